#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

// The file-system steps of the release store and its readers. Each throws std::runtime_error with a
// short English text; a text ending in "; preserved" means nothing on disk was changed.
namespace PetUpdates {

// Absolute, already clean, no NUL, not "/", and no symbolic link on the path or above it.
QString requireCleanAbsolutePath(const QString &path);
// A new directory (its parent must exist) restricted to its owner.
void createRestrictedDirectory(const QString &path);
// A regular file of at most limit bytes, opened without following a link, checked on the open
// descriptor and read in one read of exactly its size. The only way the store reads a file.
QByteArray readCacheFile(const QString &path, qint64 limit);
// Replaces state.json through a save file without a direct-write fallback, owner-only.
void publishStateAtomically(const QString &path, const QByteArray &bytes);
// Writes a new owner-only file beside its destination and renames it into place; never replaces
// anything: "Resource destination exists", "Cannot publish resource file".
void publishFileAtomically(const QString &destination, const QByteArray &bytes);

} // namespace PetUpdates
