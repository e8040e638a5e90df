#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <vector>

namespace PetSoftware {

// An open file, folder, process or named event of the platform; closed when destroyed.
class PlatformHandle
{
public:
    virtual ~PlatformHandle();
};
using Handle = std::unique_ptr<PlatformHandle>;

// What the platform tells of one entry without following a link.
struct EntryInfo
{
    bool exists = false;
    bool link = false;
    bool directory = false;
    bool regular = false;
    quint32 owner = 0;
    // Permission bits: who besides the owner may write.
    bool groupOrOtherWrite = false;
    bool groupOrOtherAccess = false;
    qint64 links = 0;
    qint64 size = 0;
    // Which file it is: two entries with the same device and inode are one file.
    quint64 device = 0;
    quint64 inode = 0;
};

// Every operating-system primitive the software update needs, and nothing of its rules: the checks
// around it (paths, owners, the handoff) are written once above this interface.
class SoftwarePlatform
{
public:
    virtual ~SoftwarePlatform();

    // Files. `inspect` of a path never follows a final link; of a handle it describes what is open.
    virtual EntryInfo inspect(const QString &path) const = 0;
    virtual EntryInfo inspect(const PlatformHandle &handle) const = 0;
    // Opens an existing file or folder for reading without following a link; null on failure.
    virtual Handle openNoFollow(const QString &path, bool directory) const = 0;
    // The same open of a name inside an open folder, wherever that folder is by now.
    virtual Handle openNoFollowIn(const PlatformHandle &folder, const QString &name, bool directory) const = 0;
    // An existing folder of the current user that nobody else may write to, opened without following a
    // link and checked on what was opened; null when it is anything else.
    virtual Handle openPrivateFolder(const QString &path) const = 0;
    // The descriptor of an open folder, for the storage steps that work inside it (it stays the handle's);
    // -1 for any other handle.
    virtual int folderDescriptor(const PlatformHandle &folder) const = 0;
    // Reads up to `size` bytes at `offset`; -1 on failure, 0 at the end.
    virtual qint64 readAt(const PlatformHandle &file, qint64 offset, char *buffer, qint64 size) const = 0;
    // Only the owner may use the open file from now on.
    virtual bool makePrivate(const PlatformHandle &file) const = 0;
    // A new folder only the current user may enter; false when anything is already there.
    virtual bool createPrivateFolder(const QString &path) const = 0;
    // The names in an open folder, at most `limit` of them; false when it cannot be listed, holds more,
    // or a name is not UTF-8 (no path of ours names such an entry).
    virtual bool entries(const PlatformHandle &folder, int limit, QStringList *names) const = 0;
    // Removes a file (never what a link points to) from an open folder.
    virtual bool removeFile(const PlatformHandle &folder, const QString &name) const = 0;
    virtual bool removeFolder(const QString &path) const = 0;
    // An existing folder as the system names it, every link on the way followed; empty when there is none.
    virtual QString resolvedFolder(const QString &path) const = 0;
    // Holds an open folder, without waiting, until the handle is closed. Shared: any number of processes
    // hold it together, and a program started in the folder keeps this hold while it runs. Alone: only
    // while nobody else holds the folder in either way. False when it cannot be had now.
    virtual bool holdFolder(const PlatformHandle &folder, bool alone) const = 0;

    // The user this process runs as.
    virtual quint32 currentUser() const = 0;
    // The user's own data folder (where programs of the user are installed).
    virtual QString localDataFolder() const = 0;
    // The running program's file.
    virtual QString executablePath() const = 0;

    // Processes. A handle keeps its process's identity: a reused id is another process.
    virtual Handle currentProcess() const = 0;
    virtual Handle openProcess(quint64 processId) const = 0;
    virtual quint64 processId(const PlatformHandle &process) const = 0;
    // The start time of the process; 0 when it cannot be read.
    virtual quint64 processStartTime(const PlatformHandle &process) const = 0;
    // The executable of the process; empty when it cannot be read.
    virtual QString processImage(const PlatformHandle &process) const = 0;
    // False when the owner cannot be read.
    virtual bool processUser(const PlatformHandle &process, quint32 *user) const = 0;
    // The exit code of a started process that has ended (which frees what is left of it); false while
    // it runs or when unknown.
    virtual bool exitCode(const PlatformHandle &process, int *code) const = 0;
    // Starts the program file open on `program` (never a path again: what was checked is what runs) under
    // the name `name`, with exactly these arguments, in the folder open on `folder`, with nothing inherited
    // but the environment and a shared hold on that folder; null on failure.
    virtual Handle startProcess(const PlatformHandle &program, const QString &name, const QStringList &arguments,
                                const PlatformHandle &folder) const = 0;

    // Named events of the user: made by one process, opened by another, set once for good.
    // Creating fails when the name exists, opening when it does not.
    virtual Handle createEvent(const QString &name) const = 0;
    virtual Handle openEvent(const QString &name) const = 0;
    virtual bool setEvent(const PlatformHandle &event) const = 0;
    // Forgets the name of an event that nobody uses any more.
    virtual void removeEvent(const QString &name) const = 0;

    // Whether a process has ended or an event is set.
    virtual bool signalled(const PlatformHandle &object) const = 0;
    // The index of the first signalled object in list order (so an earlier one wins when several are),
    // -1 when none was within the time.
    virtual int waitAny(const std::vector<const PlatformHandle *> &objects, int timeoutMs) const = 0;

    // Whether the first bytes of a file start a program this platform can run.
    virtual bool isRunnableMagic(const QByteArray &head) const = 0;
};

// This machine's implementation.
std::shared_ptr<SoftwarePlatform> makeSystemPlatform();

} // namespace PetSoftware
