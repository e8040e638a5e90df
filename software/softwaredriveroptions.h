#pragma once

#include "storage/clock.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace PetSoftware {

struct SoftwareDriverOptions
{
    // The software release key, 32 raw bytes.
    QByteArray releaseKey;
    // "<data root>/software-cache"; the staging folders are made under it.
    QString cacheRoot;
    int currentBuild = 0;
    // The program's clock: a release expires on its wall time, the transfer and hand-off deadlines run
    // on its tick.
    Clock clock;
};

} // namespace PetSoftware
