#pragma once

#include "storage/resourcereader.h"
#include "updates/verify/contentrelease.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

// The checks of a release as it lies in the store. Each throws std::runtime_error with a short
// English text; the readers return the text instead. `root` is the folder that holds the store: no link
// is followed from it down (see cachefiles.h).
namespace PetUpdates {

// The directory holds exactly release.json and one directory per module, each holding exactly the
// module's signed files as regular files, with nothing linked in. Names are compared as the system
// stores them, so one that is not UTF-8 is an entry too.
void auditReleaseTree(const QString &root, const QString &directory, const ContentRelease &release);
// The file's bytes when their size and SHA-256 are the signed ones.
QByteArray verifyStoredFile(const QString &root, const QString &moduleDirectory, const ContentFile &file);
// One read of a module's signed file by its exact name; never throws.
PetPlayback::ReadResult readModuleFile(const QString &root, const QString &moduleDirectory, const ContentModule &module,
                                       const QString &path, qint64 limit);
// A reader whose calls run readModuleFile.
PetPlayback::ResourceReader moduleReader(const QString &root, const QString &moduleDirectory, const ContentModule &module);

} // namespace PetUpdates
