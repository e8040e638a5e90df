#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>

#include <cerrno>

// The steps every JSON state file store shares. Each returns a Status; nothing throws.
// Stores map each Status to their own texts.
//
// Load:
//     const StateFile::ReadResult read = StateFile::readBounded(path, cap);
//     if (read.status != StateFile::Status::Ok)
//         return refuse(read.status);              // link, not regular, too large, open/read error
//     m_expected = read.digest;                    // empty when the file is missing
//     if (read.exists)
//         parse(read.bytes);                       // else start from defaults
//
// Save:
//     if (StateFile::ensureDirectory(dir) != Status::Ok) ...     // link/non-directory refused, 0700
//     StateFile::Lock lock(StateFile::lockPath(path));            // stale time 0: age never frees it
//     if (lock.tryLock() != Status::Ok) ...                        // Busy, or Link/NotRegular lock path
//     if (StateFile::verifyUnchanged(path, cap, m_expected) != Status::Ok) ...  // Changed or read failure
//     if (StateFile::writeAtomically(path, bytes, cap) != Status::Ok) ...      // old file kept, but see SyncFailed
//     m_expected = StateFile::digest(bytes);
//     // the lock is released when `lock` leaves scope
//
// Tests fail a step on a path with StateFile::ScopedFaultHook hook(StateFile::failStep(Step::Commit, path)).
namespace StateFile {
Q_NAMESPACE

enum class Status {
    Ok,
    Link,                       // the path is a symbolic link
    NotRegular,                 // the path exists and is not a regular file
    NotDirectory,               // the directory path exists and is not a directory
    TooLarge,                   // the file is larger than the cap, or the bytes to write are
    OpenFailed,                 // the file cannot be opened for reading
    ReadFailed,                 // a read error
    ReadOverCap,                // more than cap bytes arrived while reading
    Busy,                       // the lock file is held by another owner
    LockFailed,                 // the lock file cannot be created for another reason
    Changed,                    // the file differs from what was last read or written
    MakeDirectoryFailed,        // the directory cannot be created
    DirectoryPermissionsFailed, // the directory exists but cannot be restricted to its owner
    OpenSaveFailed,             // the save file cannot be opened
    PermissionsFailed,          // the save file cannot be given its mode
    WriteFailed,                // not every byte was written (a full disk, an I/O error)
    SyncFailed,                 // the written bytes, or the folder after a rename or removal in it, could
                                // not be flushed to the disk
    CommitFailed,               // the save file cannot replace the target
};
Q_ENUM_NS(Status)

// `!status` is true for every failure, so `if (!StateFile::writeAtomically(...))` reads naturally.
constexpr bool operator!(Status status) noexcept
{
    return status != Status::Ok;
}

// Steps a test can make fail through the fault hook, and the points of a journaled operation where a
// test can stop it as a crash would (the hook throws or kills the process there) or change the disk
// as another program would.
enum class Step {
    OpenRead,                // opening the file for reading (path: the file)
    Read,                    // reading it (path: the file)
    Lock,                    // taking the lock file (path: the lock file)
    MakeDirectory,           // creating the directory (path: the directory)
    SetDirectoryPermissions, // restricting the directory (path: the directory)
    OpenSave,                // opening the save file (path: the target); EOPNOTSUPP gives it a name from the
                             // start, as a file system that cannot keep it unnamed does
    SetPermissions,          // giving the save file its mode (path: the target)
    Write,                   // each write of the bytes (path: the target)
    Sync,                    // flushing the written bytes to the disk (path: the target)
    Commit,                  // renaming the save file onto the target (path: the target)
    Remove,                  // removing a file (path: the file)
    SyncDirectory,           // flushing a folder after a rename or removal in it (path: the folder)

    // Points only: what the hook returns is not looked at.
    AfterRename,          // a save file has replaced its target, or a new file has appeared (path: the file)
    BeforeMakeDirectory,  // a journaled operation is about to create a folder (path: the folder)
    AfterMakeDirectory,   // it has created it (path: the folder)
    BeforeJournalUpdate,  // a journal is about to be replaced (path: the journal)
    AfterJournalUpdate,   // it has been replaced (path: the journal)
    StageWritten,         // every file of a stage is written, none verified yet (path: the stage)
    BeforePublish,        // a stage is about to be moved onto its target (path: the target)
    AfterPublish,         // it has been moved (path: the target)
    BeforeRemoveDirectory, // a folder is about to be removed (path: the folder)
    AfterRemoveDirectory,  // it has been removed (path: the folder)
    BeforeStableRead,     // a read that must see the size it was given is about to open (path: the file)
};
Q_ENUM_NS(Step)

struct ReadResult
{
    Status status = Status::Ok;
    bool exists = false; // false with Ok: the file is missing
    QByteArray bytes;    // the bytes read, empty when missing
    QByteArray digest;   // SHA-256 (raw 32 bytes) of bytes; empty when missing or not asked for
};

// Raw SHA-256 (32 bytes) of the bytes.
QByteArray digest(const QByteArray &bytes);
// The sibling lock file of a state file: path + ".lock".
QString lockPath(const QString &path);
// A short English text for a status (empty for Ok); stores show it or map it to their own texts.
QString statusText(Status status);
// fsync of an open folder (path: what the fault hook sees as Step::SyncDirectory), so a rename or removal
// in it survives a power cut; SyncFailed when it cannot be flushed.
Status syncFolder(int folder, const QString &path);
// syncFolder of the folder at the path; false when it cannot be opened or flushed.
bool syncDirectory(const QString &directory);
// Removes the temporary files "<file>.XXXXXX" that a save killed before its rename left behind;
// call only while holding the file's lock. Returns how many were removed.
int removeSaveLeftovers(const QString &path);
// True when a name in the file's folder is one of those temporary files of the file.
bool isSaveLeftoverName(const QString &path, const QByteArray &name);
// removeSaveLeftovers for every state file of a profile whose cut-off save left one behind: in the
// profile folder, its store folders (business, tools, offline-demo, social and the social client's
// folders in it) and the folder of the account routing's records (adopted-accounts). A store removes its
// own only when it loads, which may be never for another owner. Call while holding the profile's writer
// lock. Links are neither followed nor removed, nor another user's files.
int removeProfileLeftovers(const QString &profileDirectory);

// Link, NotRegular or TooLarge (cap < 0: no cap); a missing file is Ok with exists false.
Status checkFile(const QString &path, qint64 cap, bool *exists = nullptr);
// Link or NotDirectory; a missing directory is Ok with exists false.
Status checkDirectory(const QString &path, bool *exists = nullptr);
// checkDirectory, then creates it with its missing parents, each 0700 whatever the umask; folders that
// exist are left as they are.
Status makeDirectory(const QString &path);
// makeDirectory, then sets owner-only 0700 on the folder (checked last).
Status ensureDirectory(const QString &path);

// The steps below that take an open folder and a name work inside that folder whatever it is called
// by now, so a folder renamed away and replaced after it was opened is never the one they touch. The
// name is a plain one (not empty, ".", ".." and without "/" or NUL): anything else fails the step. The
// fault hook sees such a step's path as the folder's current path and the name.
bool isPlainName(const QString &name);
// "<the open folder's current path>/<name>", for the fault hook and for people; nothing is opened by it.
QString pathIn(int folder, const QString &name);

// Opens an existing file (folder: a folder) for reading as readBounded does, so that whatever is checked
// next is checked on the descriptor: never through a link in its place, never waiting on a FIFO, closed
// on exec. What it opened may still be a FIFO or a device: the caller looks at the descriptor. The
// descriptor is the caller's; -1 on failure, with Link, NotRegular or OpenFailed (also for a missing
// entry) in *status.
int openForReading(const QString &path, bool folder, Status *status = nullptr);
int openForReading(int folder, const QString &name, bool isFolder, Status *status = nullptr);
// openForReading of a file, opened for writing in place as well.
int openForUpdate(const QString &path, Status *status = nullptr);
// One read of up to size bytes at offset of an open file, retried when a signal interrupts it: the byte
// count, 0 at the end, -1 on an error.
qint64 readAt(int fd, qint64 offset, char *buffer, qint64 size);

// Whether a read also hashes what it read; a reader that never compares the file again skips it.
enum class ReadDigest { Compute, Skip };

// Opens with O_NOFOLLOW and checks the open descriptor (regular file, size), then reads at most
// cap + 1 bytes and refuses more (ReadOverCap). A missing file is Ok with exists false.
ReadResult readBounded(const QString &path, qint64 cap, ReadDigest digest = ReadDigest::Compute);
ReadResult readBounded(int folder, const QString &name, qint64 cap, ReadDigest digest = ReadDigest::Compute);
// Reads folder/relativePath walking the path one segment at a time with openat and O_NOFOLLOW, so no
// link anywhere below the folder is followed, then as readBounded; a file that grows while it is
// read is a failed read. A path with an empty, ".", ".." or NUL-holding segment is OpenFailed.
ReadResult readBelow(const QString &folder, const QString &relativePath, qint64 cap,
                     ReadDigest digest = ReadDigest::Compute);
// Reads a file that must be the one, and the size, seen before it is opened: the path's own entry is
// looked at first (a link is Link, anything but a regular file NotRegular, more than cap bytes TooLarge,
// a missing file Ok with exists false), then the hook is told Step::BeforeStableRead, then the file is
// opened without following a link and without waiting (a FIFO swapped in never blocks) and read. Another
// file in its place, or other bytes than the size seen, is Changed; a failed open OpenFailed; a path that
// has become a link by the end of the read Link.
ReadResult readStable(const QString &path, qint64 cap);
// Compare-before-write: Ok when the file matches expectedDigest (empty: the file must be missing);
// Changed on a mismatch; a failed read gives its own status.
Status verifyUnchanged(const QString &path, qint64 cap, const QByteArray &expectedDigest);

// The mode of every file the program writes, whatever the umask; a program it stages is kOwnerProgram.
constexpr unsigned kOwnerFile = 0600;
constexpr unsigned kOwnerProgram = 0700;
constexpr unsigned kOwnerFolder = 0700;

// Atomic replacement: the bytes go to a save file "<file>.XXXXXX" beside the target, created with the
// given mode (not the umask's), every write and the sync checked, then renamed onto the target and the
// folder synced. Any failure before the rename removes the save file and leaves the old file whole.
// A folder that cannot be synced after the rename is SyncFailed too, but then the new bytes have replaced
// the old ones and only may not survive a power cut: a caller that remembers what the file holds finds
// out which by reading it. Refuses a link or non-regular target and, with cap >= 0, more than cap bytes.
Status writeAtomically(const QString &path, const QByteArray &bytes, qint64 cap = -1, unsigned mode = kOwnerFile);
Status writeAtomically(int folder, const QString &name, const QByteArray &bytes, qint64 cap = -1,
                       unsigned mode = kOwnerFile);
// Removes a file (never what a link points to) and syncs its folder; a missing file is Ok. SyncFailed: the
// file is gone but may come back after a power cut.
Status removeFile(const QString &path);
Status removeFile(int folder, const QString &name);
// Creates a file that must not exist yet (a link counts as existing) so that it appears whole or not
// at all: the bytes go to a hidden save file ".<file>.XXXXXX" with the given mode, are checked and
// synced, and the save file is then renamed onto the name without replacing anything. An existing path
// gives OpenSaveFailed, one that appears meanwhile CommitFailed; the save file never stays behind. As for
// writeAtomically, SyncFailed after the rename leaves the new file in place.
Status writeNewFile(const QString &path, const QByteArray &bytes, unsigned mode = kOwnerFile);
Status writeNewFile(int folder, const QString &name, const QByteArray &bytes, unsigned mode = kOwnerFile);
// writeNewFile whose save file, where the file system cannot keep it unnamed, is "<savePrefix>XXXXXX":
// in a folder of the user's, a name of the program's own whatever the target is called, so that a later
// write there can tell what a cut-off one left (removeLeftovers with that prefix).
Status writeNewFile(const QString &path, const QByteArray &bytes, const QString &savePrefix);
// Renames from to to where nothing is at to yet (a folder as well as a file; both in one file system),
// then syncs the folders of both. Whatever appears at to meanwhile is never replaced: CommitFailed.
// SyncFailed: moved, but a folder could not be synced.
Status renameNew(const QString &from, const QString &to);
// Removes "<prefix>XXXXXX" (six letters or digits) in the folder that no process holds: what a writer
// killed before its rename left there. Links and other users' files are left alone. Returns how many
// were removed.
int removeLeftovers(const QString &folder, const QString &prefix);
// Moves a file out of the way, replacing nothing: to the first free "<path><suffix><n>" (n from 1), then
// syncs its folder. A missing file is Ok with movedTo left empty; a link is moved, never followed.
// SyncFailed: moved (movedTo set), but the folder could not be synced.
Status setAside(const QString &path, const QString &suffix, QString *movedTo = nullptr);
// Removes the save files of writeNewFile for this path that a process killed before its rename left
// behind; one still being written (its writer holds it) is left. Returns how many were removed.
int removeNewFileLeftovers(const QString &path);

// A sibling lock file taken once, without waiting; released when the object is destroyed.
// The lock is an advisory flock() held on the open file for the lock's lifetime, so it ends with
// the process that holds it: a lock file that no live process holds is taken over whatever it
// contains (empty, unreadable, or naming a process). The pid, application and host written into
// it are for people only. Releasing removes the file while still holding it.
class Lock
{
public:
    // staleLockTimeMs 0: a held lock file is never taken over for its age. Otherwise a file older
    // than that is taken over even from a live holder.
    explicit Lock(const QString &lockFilePath, int staleLockTimeMs = 0);
    ~Lock();
    Lock(Lock &&other) noexcept;
    Lock &operator=(Lock &&other) noexcept;
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

    // Ok (also when already held), Link/NotRegular (lock path anomaly), Busy or LockFailed.
    Status tryLock();
    bool isLocked() const;

private:
    void release();

    QString m_path;
    int m_staleLockTimeMs = 0;
    int m_fd = -1;
};

// The atomic write of writeAtomically (Place::New: of writeNewFile) for bytes too many to hold at once:
// open() makes the save file with the given mode, write() appends and checks every piece, commit() syncs
// it and puts it in place. The first failure removes the save file and fails every later step, and the
// old file stays whole; destroyed or cancelled before its commit, it leaves nothing behind.
class AtomicFile
{
public:
    enum class Place { Replace, New };

    explicit AtomicFile(const QString &path, unsigned mode = kOwnerFile, Place place = Place::Replace);
    // Into the open folder (kept open by the file from here on), as the name.
    AtomicFile(int folder, const QString &name, unsigned mode = kOwnerFile, Place place = Place::Replace);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Before open: the save file, where it must have a name, is "<prefix>XXXXXX" beside the target
    // rather than one made from the target's name.
    void setSavePrefix(const QString &prefix);
    // Link or NotRegular for what the name holds (Place::New: OpenSaveFailed for anything there),
    // OpenSaveFailed, PermissionsFailed.
    Status open();
    // WriteFailed, also when not open.
    Status write(const char *data, qint64 size);
    Status write(const QByteArray &bytes);
    // SyncFailed or CommitFailed (Place::New: also when something appeared at the name meanwhile);
    // SyncFailed from the folder's sync leaves the file in place, as for writeAtomically.
    Status commit();
    void cancel();

private:
    class Private;
    std::unique_ptr<Private> d;
};

// A nonzero result makes the given step fail on that path as if the system had answered with that
// errno (true is EPERM). At a point only, the result is not looked at. A hook may throw, or kill the
// process, to stop an operation there as a crash would. Process-wide and thread-safe.
using FaultHook = std::function<int(Step step, const QString &path)>;
// Installs the hook (an empty one removes it) and returns the previous one.
FaultHook setFaultHook(FaultHook hook);
// A hook that fails exactly one step on one path with the given errno.
FaultHook failStep(Step step, const QString &path, int error = EIO);
// Tells the hook that an operation has reached a point (or is about to take a step) on a path; the
// errno the hook answers, 0 when none is installed.
int reach(Step step, const QString &path);

// Installs a hook for its lifetime and restores the previous one afterwards.
class ScopedFaultHook
{
public:
    explicit ScopedFaultHook(FaultHook hook);
    ~ScopedFaultHook();
    ScopedFaultHook(const ScopedFaultHook &) = delete;
    ScopedFaultHook &operator=(const ScopedFaultHook &) = delete;

private:
    FaultHook m_previous;
};

} // namespace StateFile
