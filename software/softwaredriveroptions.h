#pragma once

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
};

} // namespace PetSoftware
