#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>

namespace PetDevice {

class Organizer;

// Where this machine's organizer may move files: strictly below the home folder, outside the
// application-data and trash folders, on a local ext4, XFS or Btrfs file system.
struct MoveScope
{
    QString home;
    QStringList excluded;     // folders below home that are never touched
    bool acceptTmpfs = false; // for tests that keep their home folder in memory
    // Called with a file's path as its content is about to be read through the held descriptor;
    // tests change the folders here, the way another process could during a long read.
    std::function<void(const QString &path)> reading;

    // The home folder with its default data, configuration and cache folders excluded.
    static MoveScope forHome(const QString &home);
    // This user's home folder, also excluding the data, configuration and cache folders the
    // environment names.
    static MoveScope forThisUser();
};

// Plans that hold the folders and files open (O_PATH, no links followed), identify them by statx
// (device, inode, birth time) and a content fingerprint, and move with renameat2(RENAME_NOREPLACE)
// through the held folders, checking before and after each rename that the held file is the one
// previewed and now stands where it was meant to go.
std::shared_ptr<Organizer> makeLinuxOrganizer(MoveScope scope = MoveScope::forThisUser());

} // namespace PetDevice
