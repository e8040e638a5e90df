#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>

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
//     if (StateFile::writeAtomically(path, bytes, cap) != Status::Ok) ...      // old file kept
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
    PermissionsFailed,          // the save file cannot be restricted to owner read/write
    WriteFailed,                // not every byte was written
    CommitFailed,               // the save file cannot replace the target
};
Q_ENUM_NS(Status)

// `!status` is true for every failure, so `if (!StateFile::writeAtomically(...))` reads naturally.
constexpr bool operator!(Status status) noexcept
{
    return status != Status::Ok;
}

// Steps a test can make fail through the fault hook.
enum class Step {
    OpenRead,                // opening the file for reading (path: the file)
    Read,                    // reading it (path: the file)
    Lock,                    // taking the lock file (path: the lock file)
    MakeDirectory,           // creating the directory (path: the directory)
    SetDirectoryPermissions, // restricting the directory (path: the directory)
    OpenSave,                // opening the save file (path: the target)
    SetPermissions,          // restricting the save file (path: the target)
    Write,                   // writing the bytes (path: the target)
    Commit,                  // committing the save file, or flushing a new file (path: the target)
    Remove,                  // removing a file (path: the file)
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
// fsync of a folder, so a rename into it survives a power cut. Best effort.
bool syncDirectory(const QString &directory);
// Removes the temporary files "<file>.XXXXXX" that a save killed before its rename left behind;
// call only while holding the file's lock. Returns how many were removed.
int removeSaveLeftovers(const QString &path);
// removeSaveLeftovers for every state file of a profile whose cut-off save left one behind: in the
// profile folder, its store folders (business, tools, offline-demo, social and the social client's
// folders in it). A store removes its own only when it loads, which may be never for another owner.
// Call while holding the profile's writer lock. Links are neither followed nor removed.
int removeProfileLeftovers(const QString &profileDirectory);

// Link, NotRegular or TooLarge (cap < 0: no cap); a missing file is Ok with exists false.
Status checkFile(const QString &path, qint64 cap, bool *exists = nullptr);
// Link or NotDirectory; a missing directory is Ok with exists false.
Status checkDirectory(const QString &path, bool *exists = nullptr);
// checkDirectory, then creates it with its parents (its mode left as the system makes it).
Status makeDirectory(const QString &path);
// makeDirectory, then sets owner-only 0700 (checked last).
Status ensureDirectory(const QString &path);

// Whether a read also hashes what it read; a reader that never compares the file again skips it.
enum class ReadDigest { Compute, Skip };

// Opens with O_NOFOLLOW and checks the open descriptor (regular file, size), then reads at most
// cap + 1 bytes and refuses more (ReadOverCap). A missing file is Ok with exists false.
ReadResult readBounded(const QString &path, qint64 cap, ReadDigest digest = ReadDigest::Compute);
// Reads folder/relativePath walking the path one segment at a time with openat and O_NOFOLLOW, so no
// link anywhere below the folder is followed, then as readBounded; a file that grows while it is
// read is a failed read. A path with an empty, ".", ".." or NUL-holding segment is OpenFailed.
ReadResult readBelow(const QString &folder, const QString &relativePath, qint64 cap);
// Compare-before-write: Ok when the file matches expectedDigest (empty: the file must be missing);
// Changed on a mismatch; a failed read gives its own status.
Status verifyUnchanged(const QString &path, qint64 cap, const QByteArray &expectedDigest);

// Atomic owner-only (0600) replacement through a save file without direct-write fallback;
// the folder is synced after the rename.
// Refuses a link or non-regular target and, with cap >= 0, more than cap bytes.
Status writeAtomically(const QString &path, const QByteArray &bytes, qint64 cap = -1);
// Removes a file (never what a link points to) and syncs its folder; a missing file is Ok.
Status removeFile(const QString &path);
// Creates a file that must not exist yet (a link counts as existing), owner-only, all bytes
// written and flushed; a partly written file is removed again. Existing paths give OpenSaveFailed.
Status writeNewFile(const QString &path, const QByteArray &bytes);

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

// Returning true makes the given step fail on that path. Process-wide and thread-safe.
using FaultHook = std::function<bool(Step step, const QString &path)>;
// Installs the hook (an empty one removes it) and returns the previous one.
FaultHook setFaultHook(FaultHook hook);
// A hook that fails exactly one step on one path.
FaultHook failStep(Step step, const QString &path);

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
