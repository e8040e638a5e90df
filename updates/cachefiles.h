#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

// The file-system steps of the release store and its readers, on the storage layer. Each throws
// std::runtime_error with a short English text; a text ending in "; preserved" means nothing on disk was
// changed. `root` is the folder that links are refused from: the data root that holds a store, or a
// built-in content folder. Links above it (a home folder on a linked volume) are the system's set-up.
namespace PetUpdates {

// Absolute, already clean, no NUL, not "/", at or below root, and no symbolic link from root down to it.
QString requireCleanAbsolutePath(const QString &root, const QString &path);
// A new directory restricted to its owner; every folder from root down to it must be ours and closed
// to others, and all but the last must exist.
void createRestrictedDirectory(const QString &root, const QString &path);
// A regular file of at most limit bytes, reached from root without following a link and checked on the
// open descriptor. The only way the store and its readers read a file.
QByteArray readCacheFile(const QString &root, const QString &path, qint64 limit);
// Replaces state.json atomically, owner-only; a failed write leaves the old state whole.
void publishStateAtomically(const QString &root, const QString &path, const QByteArray &bytes);
// Every folder from root down to path (made when missing) is ours, owner-only and closed to others.
void requirePrivateFolder(const QString &root, const QString &path);
// Creates a new owner-only file that appears whole or not at all; never replaces anything:
// "Resource destination exists", "Cannot publish resource file".
void publishFileAtomically(const QString &root, const QString &destination, const QByteArray &bytes);
// True when the path (checked as above) is a folder.
bool isCacheFolder(const QString &root, const QString &path);

} // namespace PetUpdates
