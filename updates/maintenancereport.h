#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace PetUpdates {

// What one pruning run did.
struct MaintenanceReport
{
    bool busy = false;         // the store was held elsewhere; nothing was done
    qint64 reclaimedBytes = 0; // signed sizes of the removed files and documents
    QStringList removed;       // release ids removed, in walking order
    QStringList retained;      // entries of releases kept, in walking order
};

} // namespace PetUpdates
