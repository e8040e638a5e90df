#pragma once

#include "device/moveplan.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

#include <memory>

namespace PetDevice {

// Plans file moves on this system.
class Organizer
{
public:
    virtual ~Organizer() = default;
    // Whether this system can organize files at all.
    virtual bool supported() const = 0;
    // A plan of 1 to 20 items moving the files into the target folder, or null with a Chinese reason.
    virtual std::unique_ptr<MovePlan> planOrganize(const QStringList &files, const QString &targetFolder,
                                                   QString &error) = 0;
    // A plan of one item moving a receipt item's file from its "target" back to its "source",
    // checked against what the receipt recorded; or null with a Chinese reason.
    virtual std::unique_ptr<MovePlan> planRestore(const QVariantMap &item, QString &error) = 0;
};

} // namespace PetDevice
