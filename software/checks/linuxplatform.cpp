/*
 * Linux side of SoftwarePlatform. Each handle is an FdHandle that owns one descriptor: a file or
 * folder, a process opened as a pidfd, or a named event that is a tiny owner-only file in the
 * runtime folder. Entries are described from lstat or fstat, and files are opened through the
 * StateFile and StoragePaths helpers. Facts about a process are read from /proc first and accepted
 * only if the pidfd shows the process has not ended, so a reused process id cannot answer in its
 * place. waitAny polls processes and events every 10 ms, and makeSystemPlatform hands out this
 * implementation.
 */
#include "software/checks/softwareplatform.h"

#include "storage/filedescriptor.h"
#include "storage/statefile.h"
#include "storage/storagepaths.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The process environment, passed unchanged to posix_spawn so a started program inherits it.
extern char **environ;

#ifndef P_PIDFD
// Defined only when the system headers lack it, so waitid can take a pidfd.
#define P_PIDFD 3
#endif

namespace PetSoftware {

PlatformHandle::~PlatformHandle() = default;
SoftwarePlatform::~SoftwarePlatform() = default;

namespace {

// Polling step of waitAny: a signalled object is noticed at most about this many milliseconds
// late.
constexpr int kWaitStepMs = 10;

// Owns its descriptor and closes it on destruction. The kind decides which platform calls accept
// the handle; pid, child, reaped and status matter only for processes.
class FdHandle : public PlatformHandle
{
public:
    enum class Kind { File, Process, Event };

    FdHandle(Kind kind, int fd) : kind(kind), fd(fd) {}
    ~FdHandle() override
    {
        if (fd >= 0)
            ::close(fd);
    }

    // Non-blocking: returns false while the process still runs (si_pid stays 0) or when waitid
    // fails, for example for a process that is not our child. An exit with code 3 gives status 3;
    // death by signal 9 gives 137.
    bool reap()
    {
        siginfo_t info {};
        if (::waitid(idtype_t(P_PIDFD), id_t(fd), &info, WEXITED | WNOHANG) != 0 || info.si_pid == 0)
            return false;
        reaped = true;
        status = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
        return true;
    }

    const Kind kind;
    const int fd;
    quint64 pid = 0;
    bool child = false;
    bool reaped = false;
    int status = 0;
    // A folder this process holds shared: programs started in it keep the hold.
    bool heldShared = false;
};

// A handle of another type gives null, which every caller treats as failure. The const_cast lets
// const platform methods record reaping and holds on the handle.
FdHandle *asFd(const PlatformHandle &handle)
{
    return dynamic_cast<FdHandle *>(const_cast<PlatformHandle *>(&handle));
}

// The local 8-bit file name encoding that the system calls expect.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// From lstat a link is described as a link and neither a directory nor a regular file. Write
// access counts only group and other write bits; access counts any of their bits.
EntryInfo describe(const struct stat &st)
{
    EntryInfo info;
    info.exists = true;
    info.link = S_ISLNK(st.st_mode);
    info.directory = S_ISDIR(st.st_mode);
    info.regular = S_ISREG(st.st_mode);
    info.owner = st.st_uid;
    info.groupOrOtherWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    info.groupOrOtherAccess = (st.st_mode & (S_IRWXG | S_IRWXO)) != 0;
    info.links = qint64(st.st_nlink);
    info.size = qint64(st.st_size);
    info.device = quint64(st.st_dev);
    info.inode = quint64(st.st_ino);
    return info;
}

// Ids of 0 or above INT_MAX fail before the system call, since pid_t cannot hold them.
int pidfdOpen(quint64 pid)
{
    if (pid == 0 || pid > quint64(INT_MAX))
        return -1;
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
}

// A pidfd becomes readable once its process ends. The poll with timeout 0 never waits, and a
// reaped child counts as ended without polling.
bool processEnded(const FdHandle &process)
{
    if (process.reaped)
        return true;
    pollfd entry {process.fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

// At most 65536 bytes of the /proc file, read without a digest.
QByteArray procFile(quint64 pid, const char *name)
{
    return StateFile::readBounded(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)), 65536,
                                  StateFile::ReadDigest::Skip)
        .bytes;
}

// Named events live in the user's runtime folder, which only the user may enter.
QString eventPath(const QString &name)
{
    // The name must be "Local\" followed by 1 to 200 letters, digits or hyphens, and only that
    // part becomes the file name: "Local\pet-up" maps to "<runtime>/pet-up", while "Local\a/b"
    // gives an empty path.
    static const QRegularExpression shape(QStringLiteral("\\ALocal\\\\([A-Za-z0-9-]{1,200})\\z"));
    const QRegularExpressionMatch match = shape.match(name);
    if (!match.hasMatch())
        return {};
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    struct stat st {};
    // The runtime folder must be a real directory (lstat does not follow a link), owned by the
    // effective user and without group or other bits; otherwise no path is given.
    if (folder.isEmpty() || ::lstat(native(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)
        || st.st_uid != ::geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return {};
    return folder + QLatin1Char('/') + match.captured(1);
}

class LinuxPlatform final : public SoftwarePlatform
{
public:
    EntryInfo inspect(const QString &path) const override
    {
        struct stat st {};
        // lstat describes a link itself; a failed call returns a default-constructed EntryInfo.
        if (::lstat(native(path).constData(), &st) != 0)
            return {};
        return describe(st);
    }

    EntryInfo inspect(const PlatformHandle &handle) const override
    {
        const FdHandle *open = asFd(handle);
        struct stat st {};
        // A foreign handle or a failed fstat gives the default-constructed EntryInfo as well.
        if (!open || ::fstat(open->fd, &st) != 0)
            return {};
        return describe(st);
    }

    Handle openNoFollow(const QString &path, bool directory) const override
    {
        const int fd = StateFile::openForReading(path, directory);
        if (fd < 0)
            return nullptr;
        return std::make_unique<FdHandle>(FdHandle::Kind::File, fd);
    }

    Handle openNoFollowIn(const PlatformHandle &folder, const QString &name, bool directory) const override
    {
        // A handle that is not an open folder gives -1, and then nothing is opened.
        const int at = folderDescriptor(folder);
        const int fd = at < 0 ? -1 : StateFile::openForReading(at, name, directory);
        if (fd < 0)
            return nullptr;
        return std::make_unique<FdHandle>(FdHandle::Kind::File, fd);
    }

    Handle openPrivateFolder(const QString &path) const override
    {
        const int fd = StoragePaths::openPrivateFolder(path);
        if (fd < 0)
            return nullptr;
        // Kept as a File handle so folderDescriptor, entries and startProcess accept it as a
        // folder.
        return std::make_unique<FdHandle>(FdHandle::Kind::File, fd);
    }

    int folderDescriptor(const PlatformHandle &folder) const override
    {
        const FdHandle *open = asFd(folder);
        struct stat st {};
        // Checked with fstat on every call, so a File handle opened on a regular file is never
        // taken for a folder.
        if (!open || open->kind != FdHandle::Kind::File || ::fstat(open->fd, &st) != 0 || !S_ISDIR(st.st_mode))
            return -1;
        return open->fd;
    }

    qint64 readAt(const PlatformHandle &file, qint64 offset, char *buffer, qint64 size) const override
    {
        const FdHandle *open = asFd(file);
        // A foreign handle reads nothing and gives -1.
        return open ? StateFile::readAt(open->fd, offset, buffer, size) : -1;
    }

    // The owner keeps what it may do (a program stays runnable); everyone else loses every right.
    bool makePrivate(const PlatformHandle &file) const override
    {
        const FdHandle *open = asFd(file);
        struct stat st {};
        // Group and other bits go, the owner's bits stay, and owner read and write are always
        // added: 0755 becomes 0700, and 0444 becomes 0600.
        return open && ::fstat(open->fd, &st) == 0 && ::fchmod(open->fd, (st.st_mode & S_IRWXU) | S_IRUSR | S_IWUSR) == 0;
    }

    bool createPrivateFolder(const QString &path) const override
    {
        // New, then checked and kept owner-only on what was made.
        return ::mkdir(native(path).constData(), StateFile::kOwnerFolder) == 0
            && StoragePaths::makePrivateFolders(path, path) == StoragePaths::FolderCheck::Ok;
    }

    bool entries(const PlatformHandle &folder, int limit, QStringList *names) const override
    {
        const int fd = folderDescriptor(folder);
        if (fd < 0)
            return false;
        const StoragePaths::Listing listing = StoragePaths::list(fd, limit);
        // A listing over the limit fails as a whole instead of returning part of the folder.
        if (listing.status != StateFile::Status::Ok || !listing.exists || listing.overLimit)
            return false;
        names->clear();
        for (const StoragePaths::Entry &entry : listing.entries) {
            // A name that is not UTF-8 has no path of ours to name it by.
            if (!StoragePaths::isUtf8Name(entry.name))
                return false;
            names->append(QString::fromUtf8(entry.name));
        }
        return true;
    }

    bool removeFile(const PlatformHandle &folder, const QString &name) const override
    {
        const int fd = folderDescriptor(folder);
        return fd >= 0 && StateFile::removeFile(fd, name) == StateFile::Status::Ok;
    }

    // rmdir removes only an empty folder, and it goes by path.
    bool removeFolder(const QString &path) const override { return ::rmdir(native(path).constData()) == 0; }

    QString resolvedFolder(const QString &path) const override
    {
        char resolved[PATH_MAX];
        struct stat st {};
        // realpath follows every link; a missing path or a non-folder gives empty, which makes
        // resolvedRoot climb one level.
        if (!::realpath(native(path).constData(), resolved) || ::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode))
            return {};
        return QFile::decodeName(resolved);
    }

    // An advisory lock on the open folder: it ends with the last descriptor of it, in whichever process.
    bool holdFolder(const PlatformHandle &folder, bool alone) const override
    {
        const int fd = folderDescriptor(folder);
        // LOCK_NB makes a conflicting lock fail at once instead of waiting. The shared mark is
        // recorded so startProcess can hand the started program a copy of the folder.
        if (fd < 0 || ::flock(fd, (alone ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
            return false;
        asFd(folder)->heldShared = !alone;
        return true;
    }

    // The effective user id, the same one that eventPath and openEvent compare owners with.
    quint32 currentUser() const override { return ::geteuid(); }

    QString localDataFolder() const override
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    }

    QString executablePath() const override
    {
        if (QCoreApplication::instance())
            return QCoreApplication::applicationFilePath();
        // Without an application object the link target of /proc/self/exe names the running
        // program.
        return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    }

    // A pidfd of this process, not marked as a child, so exitCode refuses it.
    Handle currentProcess() const override { return openProcess(quint64(::getpid())); }

    Handle openProcess(quint64 processId) const override
    {
        const int fd = pidfdOpen(processId);
        if (fd < 0)
            return nullptr;
        auto handle = std::make_unique<FdHandle>(FdHandle::Kind::Process, fd);
        handle->pid = processId;
        return handle;
    }

    quint64 processId(const PlatformHandle &process) const override
    {
        const FdHandle *open = asFd(process);
        // Zero for anything that is not a process handle.
        return open && open->kind == FdHandle::Kind::Process ? open->pid : 0;
    }

    // What /proc says of a process id belongs to the handle's process only while that one has not
    // ended: a reaped id may already name another.
    quint64 processStartTime(const PlatformHandle &process) const override
    {
        const FdHandle *open = asFd(process);
        if (!open || open->kind != FdHandle::Kind::Process)
            return 0;
        // Read before the ended check: if the process has not ended afterwards, what was read
        // belongs to it and not to a later process with the same id.
        const QByteArray stat = procFile(open->pid, "stat");
        // The command name in parentheses may itself hold spaces or ")", so fields are taken after
        // the last ")".
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0 || processEnded(*open))
            return 0;
        // Fields after the command name start with the third (state); the start time is the 22nd.
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() < 20)
            return 0;
        bool ok = false;
        const quint64 start = fields.at(19).toULongLong(&ok);
        return ok ? start : 0;
    }

    QString processImage(const PlatformHandle &process) const override
    {
        const FdHandle *open = asFd(process);
        if (!open || open->kind != FdHandle::Kind::Process)
            return {};
        // Same order as for the start time: the link is read first and kept only if the process is
        // still running afterwards.
        const QString image = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(open->pid));
        return processEnded(*open) ? QString() : image;
    }

    bool processUser(const PlatformHandle &process, quint32 *user) const override
    {
        const FdHandle *open = asFd(process);
        if (!open || open->kind != FdHandle::Kind::Process)
            return false;
        const QByteArray status = procFile(open->pid, "status");
        if (processEnded(*open))
            return false;
        for (const QByteArray &line : status.split('\n')) {
            if (!line.startsWith("Uid:"))
                continue;
            // The Uid line lists real, effective, saved and file-system ids;
            // "Uid:\t1000\t1001\t1000\t1000" simplifies to four numbers, and index 1 gives 1001.
            const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
            bool ok = false;
            const quint32 effective = ids.size() >= 2 ? ids.at(1).toUInt(&ok) : 0;
            if (ok)
                *user = effective;
            return ok;
        }
        return false;
    }

    bool exitCode(const PlatformHandle &process, int *code) const override
    {
        // Only children started here can be waited for. The first successful reap caches the
        // status, and later calls return it again.
        FdHandle *open = asFd(process);
        if (!open || open->kind != FdHandle::Kind::Process || !open->child)
            return false;
        if (!open->reaped && !open->reap())
            return false;
        *code = open->status;
        return true;
    }

    Handle startProcess(const PlatformHandle &program, const QString &name, const QStringList &arguments,
                        const PlatformHandle &folder) const override
    {
        // Both the program and the folder must be File handles, such as openNoFollow and
        // openPrivateFolder give.
        const FdHandle *file = asFd(program);
        const FdHandle *where = asFd(folder);
        if (!file || !where || file->kind != FdHandle::Kind::File || where->kind != FdHandle::Kind::File)
            return nullptr;
        // Our own copy above the standard streams, so that every other descriptor can be closed around it.
        const FileDescriptor started(::fcntl(file->fd, F_DUPFD_CLOEXEC, 3));
        if (started.get() < 0)
            return nullptr;
        // A script's interpreter opens the script again through /proc/self/fd, so it keeps the descriptor;
        // a program does not.
        char head[2] = {};
        // The first two bytes are read at offset 0 through the copy, so the offset of the caller's
        // descriptor does not matter.
        const bool script = StateFile::readAt(started.get(), 0, head, 2) == 2 && head[0] == '#' && head[1] == '!';

        // storage keeps the byte arrays alive while argv points into them; argv[0] is the given
        // name and the rest are the arguments in the local 8-bit encoding.
        QList<QByteArray> storage;
        storage.append(native(name));
        for (const QString &argument : arguments)
            storage.append(argument.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &item : storage)
            argv.push_back(item.data());
        argv.push_back(nullptr);

        // A held folder stays held while what runs in it runs: the program keeps a descriptor of it.
        const FileDescriptor hold(where->heldShared ? ::fcntl(where->fd, F_DUPFD_CLOEXEC, 3) : -1);
        // A held folder whose descriptor cannot be copied fails the start rather than letting the
        // program run without the hold.
        if (where->heldShared && hold.get() < 0)
            return nullptr;
        std::vector<int> kept;
        if (script)
            kept.push_back(started.get());
        if (hold.get() >= 0)
            kept.push_back(hold.get());

        posix_spawn_file_actions_t actions;
        if (::posix_spawn_file_actions_init(&actions) != 0)
            return nullptr;
        // The child starts in the open folder itself, not in whatever its path names.
        bool prepared = ::posix_spawn_file_actions_addfchdir_np(&actions, where->fd) == 0;
        // Every other descriptor above the standard streams is closed; our own two close on exec.
        const int highest = qMax(started.get(), hold.get());
        // With the program copy at 7 and no hold, 3 to 6 are closed and everything from 8 up is
        // closed too; with a hold at 9, 8 is closed as well and closing starts from 10.
        for (int other = 3; prepared && other < highest; ++other) {
            if (other != started.get() && other != hold.get())
                prepared = ::posix_spawn_file_actions_addclose(&actions, other) == 0;
        }
        prepared = prepared && ::posix_spawn_file_actions_addclosefrom_np(&actions, highest + 1) == 0;
        // The same descriptor given as both ends clears its close-on-exec flag.
        for (const int fd : kept)
            prepared = prepared && ::posix_spawn_file_actions_adddup2(&actions, fd, fd) == 0;
        // The file that was opened and checked runs, whatever its name holds by now.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(started.get());
        pid_t pid = 0;
        // The attributes are left at their defaults.
        const bool spawned = prepared && ::posix_spawn(&pid, self.constData(), &actions, nullptr, argv.data(), environ) == 0;
        ::posix_spawn_file_actions_destroy(&actions);
        if (!spawned)
            return nullptr;
        // Opened straight after the spawn; the child is not yet reaped, so its id cannot have
        // passed to another process.
        const int fd = pidfdOpen(quint64(pid));
        if (fd < 0) {
            // Without a handle nobody could wait for it: the start counts as failed.
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return nullptr;
        }
        auto handle = std::make_unique<FdHandle>(FdHandle::Kind::Process, fd);
        handle->pid = quint64(pid);
        // Marked as our child so exitCode may reap it.
        handle->child = true;
        return handle;
    }

    Handle createEvent(const QString &name) const override
    {
        // The name must fit eventPath's form, or nothing is created.
        const QString path = eventPath(name);
        if (path.isEmpty())
            return nullptr;
        // Made whole, owner-only, and only where no file of that name is.
        if (StateFile::writeNewFile(path, QByteArray()) != StateFile::Status::Ok)
            return nullptr;
        // The new file is reopened through openEvent, so it meets the same checks as an event
        // opened later.
        return openEvent(name);
    }

    Handle openEvent(const QString &name) const override
    {
        const QString path = eventPath(name);
        if (path.isEmpty())
            return nullptr;
        // The handle is made before the checks so the descriptor closes when a check fails. Size 0
        // is unset and 1 is set; anything larger is refused.
        const int fd = StateFile::openForUpdate(path);
        if (fd < 0)
            return nullptr;
        auto handle = std::make_unique<FdHandle>(FdHandle::Kind::Event, fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1
            || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 || st.st_size > 1)
            return nullptr;
        return handle;
    }

    // Setting writes the one marker byte: the size turns from 0 to 1 at once for every reader.
    bool setEvent(const PlatformHandle &event) const override
    {
        const FdHandle *open = asFd(event);
        // Always writes at offset 0, so setting twice leaves the size at 1.
        return open && open->kind == FdHandle::Kind::Event && ::pwrite(open->fd, "1", 1, 0) == 1;
    }

    // Only the user's own event file goes: anything else under its name (another user's file, a link, a
    // folder) stays. The runtime folder is the user's alone, so nobody else renames in it meanwhile.
    void removeEvent(const QString &name) const override
    {
        const QString path = eventPath(name);
        if (path.isEmpty())
            return;
        const QFileInfo event(path);
        // The folder is opened without following a link, and the file is checked and removed
        // relative to it, not by a full path; the result of the removal is not reported.
        FileDescriptor folder(::open(native(event.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (folder.get() < 0 || ::fstatat(folder.get(), native(event.fileName()).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            return;
        StateFile::removeFile(folder.get(), event.fileName());
    }

    bool signalled(const PlatformHandle &object) const override
    {
        const FdHandle *open = asFd(object);
        if (!open)
            return false;
        // A process counts as signalled once it has ended, an event once its size reaches 1; a
        // plain file or folder never does.
        if (open->kind == FdHandle::Kind::Process)
            return processEnded(*open);
        struct stat st {};
        return open->kind == FdHandle::Kind::Event && ::fstat(open->fd, &st) == 0 && st.st_size >= 1;
    }

    int waitAny(const std::vector<const PlatformHandle *> &objects, int timeoutMs) const override
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            // The lowest index among the signalled objects wins, and null entries are skipped.
            // With timeoutMs 0 each object is checked once before -1 is returned.
            for (size_t i = 0; i < objects.size(); ++i) {
                if (objects[i] && signalled(*objects[i]))
                    return int(i);
            }
            const qint64 left = deadline.remainingTime();
            if (left <= 0)
                return -1;
            // Sleeps the step or whatever is left, whichever is shorter, so the deadline is not
            // overshot by a full step.
            QThread::msleep(ulong(qMin<qint64>(left, kWaitStepMs)));
        }
    }

    bool isRunnableMagic(const QByteArray &head) const override
    {
        // Compared whole, so the head must be exactly these two bytes.
        return head == QByteArray("\x7f" "E", 2) || head == QByteArrayLiteral("#!");
    }
};

} // namespace

std::shared_ptr<SoftwarePlatform> makeSystemPlatform()
{
    // Each call makes a new platform; the instance itself keeps no state between calls.
    return std::make_shared<LinuxPlatform>();
}

} // namespace PetSoftware
