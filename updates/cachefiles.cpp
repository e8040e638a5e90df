/*
 * Wraps the storage layer's path, folder and file calls for the release cache, and turns every
 * status other than Ok into a std::runtime_error through refuse. Each entry point first runs
 * requireCleanAbsolutePath, so every later step works on a path already checked below root.
 * createRestrictedDirectory builds on isCacheFolder and requirePrivateFolder. Reads go through
 * StateFile::readBelow, relative to root.
 */
#include "updates/cachefiles.h"

#include "profile/pathoccupied.h"
#include "storage/statefile.h"
#include "storage/storagepaths.h"
#include "updates/cachestate.h"

#include <QtCore/QFileInfo>

#include <stdexcept>

namespace PetUpdates {

namespace {

// Marked noreturn so the switches below can end in refuse without a return value.
[[noreturn]] void refuse(const char *text)
{
    throw std::runtime_error(text);
}

QString relativeTo(const QString &root, const QString &path)
{
    // The path must already lie below root. For example, root "/data" and path "/data/a/b" give
    // "a/b"; root "/" only drops the leading slash.
    return root == QLatin1String("/") ? path.mid(1) : path.mid(root.size() + 1);
}

} // namespace

QString requireCleanAbsolutePath(const QString &root, const QString &path)
{
    // Link and NotDirectory get their own texts. Unclean, Outside and any other value fall through
    // to the general refusal.
    switch (StoragePaths::checkPathBelow(root, path)) {
    case StoragePaths::PathCheck::Ok:
        return path;
    case StoragePaths::PathCheck::Link:
        refuse("Symlink/junction rejected");
    case StoragePaths::PathCheck::NotDirectory:
        refuse("Parent is not directory");
    case StoragePaths::PathCheck::Unclean:
    case StoragePaths::PathCheck::Outside:
        break;
    }
    refuse("Clean absolute path required");
}

bool isCacheFolder(const QString &root, const QString &path)
{
    bool exists = false;
    // False both when the status is not Ok and when nothing is at the path; a path that fails the
    // check throws instead.
    return StateFile::checkDirectory(requireCleanAbsolutePath(root, path), &exists) == StateFile::Status::Ok && exists;
}

void requirePrivateFolder(const QString &root, const QString &path)
{
    // ForeignOwner and OpenToOthers share "Cannot restrict directory"; Unclean and MakeFailed
    // share the creation error.
    switch (StoragePaths::makePrivateFolders(root, requireCleanAbsolutePath(root, path))) {
    case StoragePaths::FolderCheck::Ok:
        return;
    case StoragePaths::FolderCheck::Link:
        refuse("Symlink/junction rejected");
    case StoragePaths::FolderCheck::NotDirectory:
        refuse("Parent is not directory");
    case StoragePaths::FolderCheck::ForeignOwner:
    case StoragePaths::FolderCheck::OpenToOthers:
        refuse("Cannot restrict directory");
    case StoragePaths::FolderCheck::Unclean:
    case StoragePaths::FolderCheck::MakeFailed:
        break;
    }
    refuse("Cannot create new directory");
}

void createRestrictedDirectory(const QString &root, const QString &path)
{
    // Its result is unused; the call is made for its throw.
    requireCleanAbsolutePath(root, path);
    // Only the last name is made: a parent that is gone is not made again.
    if (pathOccupied(path) || path == root || !isCacheFolder(root, QFileInfo(path).path()))
        refuse("Cannot create new directory");
    StateFile::reach(StateFile::Step::BeforeMakeDirectory, path);
    // The parent was checked to be a folder just above, so this makes only the last name.
    requirePrivateFolder(root, path);
    StateFile::reach(StateFile::Step::AfterMakeDirectory, path);
}

QByteArray readCacheFile(const QString &root, const QString &path, qint64 limit)
{
    requireCleanAbsolutePath(root, path);
    // The local file system only: a path under "//" may name a network location.
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("//")))
        refuse("Resource cache requires a local absolute drive path");
    // Root itself is never a file to read.
    if (path == root)
        refuse("Missing, special or oversized resource");
    // Each name from root down opened without following a link, the file checked on its descriptor; a
    // FIFO swapped in cannot block the open. The caller checks the bytes against what it expects.
    StateFile::ReadResult read = StateFile::readBelow(root, relativeTo(root, path), limit, StateFile::ReadDigest::Skip);
    switch (read.status) {
    case StateFile::Status::Ok:
        // Ok with nothing present counts as missing, with the same text as a special or oversized
        // file.
        if (!read.exists)
            refuse("Missing, special or oversized resource");
        return std::move(read.bytes);
    case StateFile::Status::Link:
        refuse("Symlink/junction rejected");
    case StateFile::Status::NotRegular:
    case StateFile::Status::TooLarge:
        refuse("Missing, special or oversized resource");
    case StateFile::Status::ReadFailed:
    case StateFile::Status::ReadOverCap:
        refuse("Resource read failed");
    // Any other status from readBelow gives "Cannot open resource".
    default:
        refuse("Cannot open resource");
    }
}

void publishStateAtomically(const QString &root, const QString &path, const QByteArray &bytes)
{
    requireCleanAbsolutePath(root, path);
    // Written right after reading under the update lock, so no compare and no sibling lock.
    if (StateFile::writeAtomically(path, bytes, kCacheStateLimit, StateFile::kOwnerFile) != StateFile::Status::Ok)
        refuse("Cannot atomically publish state");
}

void publishFileAtomically(const QString &root, const QString &destination, const QByteArray &bytes)
{
    requireCleanAbsolutePath(root, destination);
    // The occupied check comes first, so an existing destination is reported with its own text
    // before any write.
    if (pathOccupied(destination))
        refuse("Resource destination exists");
    if (StateFile::writeNewFile(destination, bytes, StateFile::kOwnerFile) != StateFile::Status::Ok)
        refuse("Cannot publish resource file");
}

} // namespace PetUpdates
