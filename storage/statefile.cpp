#include "storage/statefile.h"

#include "storage/filedescriptor.h"
#include "storage/profilelayout.h"
#include "storage/sha256hex.h"
#include "storage/storagepaths.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QSet>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMutex>
#include <QtCore/QRandomGenerator>
#include <QtCore/QSysInfo>

#include <algorithm>
#include <limits>
#include <utility>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace StateFile {

namespace {

constexpr qint64 kReadChunk = 65536;

using Descriptor = FileDescriptor;

// Another holder may release (and remove) the file between our open and our flock, or a stale
// file may be replaced; each round starts again with whatever the path names then.
constexpr int kLockRounds = 16;

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when the path still names the file open on fd.
bool pathNames(const QByteArray &native, int fd)
{
    struct stat opened {};
    struct stat current {};
    return ::fstat(fd, &opened) == 0 && ::lstat(native.constData(), &current) == 0 && sameFile(opened, current);
}

qint64 ageMs(const struct stat &info)
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec - info.st_mtim.tv_sec) * 1000 + (now.tv_nsec - info.st_mtim.tv_nsec) / 1000000;
}

void writeHolderInfo(int fd)
{
    const QByteArray info = QByteArray::number(qint64(::getpid())) + '\n'
        + (QCoreApplication::instance() ? QCoreApplication::applicationName().toUtf8() : QByteArray()) + '\n'
        + QSysInfo::machineHostName().toUtf8() + '\n';
    // For people reading the file only; the flock is the lock.
    if (::ftruncate(fd, 0) == 0)
        (void)!::pwrite(fd, info.constData(), size_t(info.size()), 0);
}

QMutex &hookMutex()
{
    static QMutex mutex;
    return mutex;
}

FaultHook &hookSlot()
{
    static FaultHook hook;
    return hook;
}

// The errno a test's hook answers for this step, 0 when none: the callers treat it as the system's.
int faulted(Step step, const QString &path)
{
    FaultHook hook;
    {
        QMutexLocker locker(&hookMutex());
        hook = hookSlot();
    }
    // Called outside the mutex so a hook may itself use the API.
    const int error = hook ? hook(step, path) : 0;
    if (error != 0)
        errno = error;
    return error;
}

} // namespace

bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString pathIn(int folder, const QString &name)
{
    // What the open folder is called now, for the fault hook and for people; nothing is opened by it.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(folder);
    char target[4096];
    const ssize_t length = ::readlink(self.constData(), target, sizeof target);
    const QString at = length > 0 && length < qsizetype(sizeof target) ? QFile::decodeName(QByteArray(target, qsizetype(length)))
                                                                        : QString::fromLatin1(self);
    return at + QLatin1Char('/') + name;
}

QByteArray digest(const QByteArray &bytes)
{
    return sha256(bytes);
}

QString lockPath(const QString &path)
{
    return path + QLatin1String(".lock");
}

Status syncFolder(int folder, const QString &path)
{
    return faulted(Step::SyncDirectory, path) != 0 || ::fsync(folder) != 0 ? Status::SyncFailed : Status::Ok;
}

bool syncDirectory(const QString &directory)
{
    Descriptor folder(::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.get() >= 0 && syncFolder(folder.get(), directory) == Status::Ok;
}

namespace {

// Removes a save file that no writer holds any more. Only plain files of ours; a link is left alone
// rather than followed or guessed at, and another user's file is never taken for one we made.
bool removeUnusedSaveFile(const QByteArray &native)
{
    Descriptor file(::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()
        || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0 || !pathNames(native, file.get()))
        return false;
    return ::unlink(native.constData()) == 0;
}

bool isSaveSuffix(QStringView suffix)
{
    return suffix.size() == 6 && std::all_of(suffix.begin(), suffix.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    });
}

} // namespace

int removeLeftovers(const QString &folder, const QString &prefix)
{
    // A folder of any size may hold them; only the names are kept while it is read.
    const StoragePaths::Listing listing = StoragePaths::list(folder, std::numeric_limits<int>::max() - 1);
    const QByteArray rawPrefix = QFile::encodeName(prefix);
    const QByteArray base = QFile::encodeName(folder) + '/';
    int removed = 0;
    for (const StoragePaths::Entry &entry : listing.entries) {
        if (entry.type != StoragePaths::Entry::Type::File || entry.name.size() != rawPrefix.size() + 6
            || !entry.name.startsWith(rawPrefix) || !isSaveSuffix(QString::fromLatin1(entry.name.mid(rawPrefix.size()))))
            continue;
        if (removeUnusedSaveFile(base + entry.name))
            ++removed;
    }
    return removed;
}

bool isSaveLeftoverName(const QString &path, const QByteArray &name)
{
    const QByteArray prefix = QFile::encodeName(QFileInfo(path).fileName()) + '.';
    return name.size() == prefix.size() + 6 && name.startsWith(prefix)
        && isSaveSuffix(QString::fromLatin1(name.mid(prefix.size())));
}

int removeSaveLeftovers(const QString &path)
{
    // A save cut off before its rename leaves "<file>.XXXXXX" (six letters or digits) beside the file.
    const QFileInfo target(path);
    return removeLeftovers(target.absolutePath(), target.fileName() + QLatin1Char('.'));
}

int removeProfileLeftovers(const QString &profileDirectory)
{
    // A profile's store folders hold a few dozen files; more than this is not one of ours to sweep whole.
    constexpr int kListLimit = 65536;
    static const QList<QByteArray> stateSuffixes{".json", ".dpapi", ".before-import", ".pending-import",
                                                 ".weather", ".feeding"};
    QStringList folders{profileDirectory};
    for (const QString &name : {ProfileLayout::kBusinessFolder, ProfileLayout::kToolsFolder,
                                ProfileLayout::kOfflineDemoFolder, ProfileLayout::kSocialFolder,
                                ProfileLayout::kAdoptedAccounts})
        folders.append(profileDirectory + QLatin1Char('/') + name);
    const QString social = profileDirectory + QLatin1Char('/') + ProfileLayout::kSocialFolder;
    for (const StoragePaths::Entry &entry : StoragePaths::list(social, kListLimit).entries) {
        if (entry.type == StoragePaths::Entry::Type::Folder && entry.name.startsWith("social-v1-")
            && StoragePaths::isUtf8Name(entry.name))
            folders.append(social + QLatin1Char('/') + QString::fromUtf8(entry.name));
    }

    int removed = 0;
    for (const QString &path : std::as_const(folders)) {
        QSet<QByteArray> files;
        // A link in a folder's place is neither listed nor followed.
        for (const StoragePaths::Entry &entry : StoragePaths::list(path, kListLimit).entries) {
            if (entry.type != StoragePaths::Entry::Type::File || entry.name.size() < 7
                || entry.name.at(entry.name.size() - 7) != '.' || !StoragePaths::isUtf8Name(entry.name))
                continue;
            const QByteArray stateFile = entry.name.left(entry.name.size() - 7);
            if (std::any_of(stateSuffixes.begin(), stateSuffixes.end(),
                            [&stateFile](const QByteArray &suffix) { return stateFile.endsWith(suffix); }))
                files.insert(stateFile);
        }
        for (const QByteArray &file : std::as_const(files))
            removed += removeSaveLeftovers(path + QLatin1Char('/') + QString::fromUtf8(file));
    }
    return removed;
}

QString statusText(Status status)
{
    switch (status) {
    case Status::Ok:
        return QString();
    case Status::Link:
        return QStringLiteral("File is a symbolic link");
    case Status::NotRegular:
        return QStringLiteral("File is not a regular file");
    case Status::NotDirectory:
        return QStringLiteral("Folder is not a directory");
    case Status::TooLarge:
    case Status::ReadOverCap:
        return QStringLiteral("File too large");
    case Status::OpenFailed:
    case Status::ReadFailed:
        return QStringLiteral("File cannot be read");
    case Status::Busy:
        return QStringLiteral("File is locked by another writer");
    case Status::LockFailed:
        return QStringLiteral("Lock file cannot be created");
    case Status::Changed:
        return QStringLiteral("File changed on disk");
    case Status::MakeDirectoryFailed:
    case Status::DirectoryPermissionsFailed:
        return QStringLiteral("Folder cannot be prepared");
    case Status::OpenSaveFailed:
    case Status::PermissionsFailed:
    case Status::WriteFailed:
    case Status::SyncFailed:
    case Status::CommitFailed:
        return QStringLiteral("File cannot be written");
    }
    return QStringLiteral("File cannot be written");
}

Status checkFile(const QString &path, qint64 cap, bool *exists)
{
    if (exists)
        *exists = false;
    const QFileInfo info(path);
    if (info.isSymLink())
        return Status::Link;
    if (!info.exists())
        return Status::Ok;
    if (exists)
        *exists = true;
    if (!info.isFile())
        return Status::NotRegular;
    if (cap >= 0 && info.size() > cap)
        return Status::TooLarge;
    return Status::Ok;
}

Status checkDirectory(const QString &path, bool *exists)
{
    if (exists)
        *exists = false;
    const QFileInfo info(path);
    if (info.isSymLink())
        return Status::Link;
    if (!info.exists())
        return Status::Ok;
    if (exists)
        *exists = true;
    return info.isDir() ? Status::Ok : Status::NotDirectory;
}

namespace {

// Makes the folder and its missing parents (each 0700 whatever the umask) and opens it; -1 on failure.
int madeFolder(const QString &path)
{
    if (faulted(Step::MakeDirectory, path))
        return -1;
    return StoragePaths::makeFolders(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

} // namespace

Status makeDirectory(const QString &path)
{
    const Status status = checkDirectory(path);
    if (status != Status::Ok)
        return status;
    const Descriptor folder(madeFolder(path));
    return folder.get() < 0 ? Status::MakeDirectoryFailed : Status::Ok;
}

Status ensureDirectory(const QString &path)
{
    if (const Status status = checkDirectory(path); status != Status::Ok)
        return status;
    const Descriptor folder(madeFolder(path));
    if (folder.get() < 0)
        return Status::MakeDirectoryFailed;
    // Restricted on what was opened, so a name swapped meanwhile never changes another folder.
    if (faulted(Step::SetDirectoryPermissions, path) || ::fchmod(folder.get(), kOwnerFolder) != 0)
        return Status::DirectoryPermissionsFailed;
    return Status::Ok;
}

namespace {

// Opens name below dirfd (AT_FDCWD: a path) without following a link in its place. On failure the
// result holds why; a missing entry leaves it Ok with exists false.
int openNoFollow(int dirfd, const QByteArray &name, int flags, ReadResult &result)
{
    const int fd = ::openat(dirfd, name.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    const int error = errno;
    if (error == ENOENT)
        return -1;
    // ELOOP for a link; a FIFO or socket that refuses the open is still not a regular file.
    struct stat info {};
    if (error == ELOOP || ::fstatat(dirfd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        result.status = error == ELOOP ? Status::Link : Status::OpenFailed;
    } else if (S_ISLNK(info.st_mode)) {
        result.status = Status::Link;
    } else if (!(flags & O_DIRECTORY) && !S_ISREG(info.st_mode)) {
        result.exists = true;
        result.status = Status::NotRegular;
    } else {
        result.status = Status::OpenFailed;
    }
    return -1;
}

} // namespace

namespace {

int openExisting(const QString &path, int flags, Status *status)
{
    ReadResult result;
    int fd = -1;
    if (faulted(Step::OpenRead, path))
        result.status = Status::OpenFailed;
    else
        fd = openNoFollow(AT_FDCWD, QFile::encodeName(path), flags, result);
    if (fd < 0 && result.status == Status::Ok)
        result.status = Status::OpenFailed;
    if (status)
        *status = result.status;
    return fd;
}

} // namespace

int openForReading(const QString &path, bool folder, Status *status)
{
    return openExisting(path, O_RDONLY | (folder ? O_DIRECTORY : 0), status);
}

int openForReading(int folder, const QString &name, bool isFolder, Status *status)
{
    ReadResult result;
    int fd = -1;
    if (!isPlainName(name) || faulted(Step::OpenRead, pathIn(folder, name)))
        result.status = Status::OpenFailed;
    else
        fd = openNoFollow(folder, QFile::encodeName(name), O_RDONLY | (isFolder ? O_DIRECTORY : 0), result);
    if (fd < 0 && result.status == Status::Ok)
        result.status = Status::OpenFailed;
    if (status)
        *status = result.status;
    return fd;
}

int openForUpdate(const QString &path, Status *status)
{
    return openExisting(path, O_RDWR, status);
}

qint64 readAt(int fd, qint64 offset, char *buffer, qint64 size)
{
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, size_t(size), off_t(offset));
        if (got >= 0 || errno != EINTR)
            return qint64(got);
    }
}

namespace {

// Checks the open descriptor (a regular file within the cap) and reads at most cap + 1 bytes, so a
// file that grew since fstat cannot make us hold more. With stopAtStatSize a file that grew while it
// was read is a failed read.
void readOpenFile(int fd, const QString &path, qint64 cap, bool stopAtStatSize, ReadDigest digestWanted,
                  ReadResult &result)
{
    result.exists = true;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        result.status = Status::OpenFailed;
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        result.status = Status::NotRegular;
        return;
    }
    if (cap >= 0 && info.st_size > cap) {
        result.status = Status::TooLarge;
        return;
    }
    if (faulted(Step::Read, path)) {
        result.status = Status::ReadFailed;
        return;
    }
    const qint64 limit = cap < 0 ? std::numeric_limits<qint64>::max() - 1 : cap;
    // Read straight into one buffer of the size fstat gave and a byte more, which shows a file that
    // grew since; only such a file (or one that reports no size, as under /proc) makes it grow.
    QByteArray bytes(qMin<qint64>(info.st_size, limit) + 1, Qt::Uninitialized);
    qint64 filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > limit)
                break;
            bytes.resize(qMin<qint64>(limit + 1, filled + qMax(filled, kReadChunk)));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            result.status = Status::ReadFailed;
            return;
        }
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > limit) {
        result.status = Status::ReadOverCap;
        return;
    }
    if (stopAtStatSize && filled > info.st_size) {
        result.status = Status::ReadFailed;
        return;
    }
    bytes.truncate(filled);
    if (digestWanted == ReadDigest::Compute)
        result.digest = digest(bytes);
    result.bytes = std::move(bytes);
}

} // namespace

namespace {

// One open of name at `at` that refuses a link in its place, then checks on the open descriptor: nothing
// can be swapped in between a check and the open.
ReadResult readNamed(int at, const QByteArray &name, const QString &path, qint64 cap, ReadDigest digestWanted)
{
    ReadResult result;
    if (faulted(Step::OpenRead, path)) {
        result.status = Status::OpenFailed;
        return result;
    }
    Descriptor file(openNoFollow(at, name, O_RDONLY, result));
    if (file.get() >= 0)
        readOpenFile(file.get(), path, cap, false, digestWanted, result);
    return result;
}

} // namespace

ReadResult readBounded(const QString &path, qint64 cap, ReadDigest digestWanted)
{
    return readNamed(AT_FDCWD, QFile::encodeName(path), path, cap, digestWanted);
}

ReadResult readBounded(int folder, const QString &name, qint64 cap, ReadDigest digestWanted)
{
    if (!isPlainName(name)) {
        ReadResult result;
        result.status = Status::OpenFailed;
        return result;
    }
    return readNamed(folder, QFile::encodeName(name), pathIn(folder, name), cap, digestWanted);
}

ReadResult readBelow(const QString &folder, const QString &relativePath, qint64 cap, ReadDigest digestWanted)
{
    ReadResult result;
    const QStringList segments = relativePath.split(QLatin1Char('/'));
    const bool safe = !folder.isEmpty() && std::none_of(segments.begin(), segments.end(), [](const QString &segment) {
        return segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..")
            || segment.contains(QChar(0));
    });
    const QString path = folder + QLatin1Char('/') + relativePath;
    if (!safe || faulted(Step::OpenRead, path)) {
        result.status = Status::OpenFailed;
        return result;
    }
    Descriptor directory(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) {
        if (errno != ENOENT)
            result.status = Status::OpenFailed;
        return result;
    }
    // One segment at a time, each opened below the last without following a link.
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        const int next = openNoFollow(directory.get(), QFile::encodeName(segments.at(i)), O_RDONLY | O_DIRECTORY, result);
        if (next < 0)
            return result;
        directory.reset(next);
    }
    Descriptor file(openNoFollow(directory.get(), QFile::encodeName(segments.constLast()), O_RDONLY, result));
    if (file.get() >= 0)
        readOpenFile(file.get(), path, cap, true, digestWanted, result);
    return result;
}

ReadResult readStable(const QString &path, qint64 cap)
{
    ReadResult result;
    const QByteArray native = QFile::encodeName(path);
    struct stat seen {};
    if (::lstat(native.constData(), &seen) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            result.status = Status::OpenFailed;
        return result;
    }
    result.exists = true;
    if (S_ISLNK(seen.st_mode))
        result.status = Status::Link;
    else if (!S_ISREG(seen.st_mode))
        result.status = Status::NotRegular;
    else if (cap >= 0 && seen.st_size > cap)
        result.status = Status::TooLarge;
    if (result.status != Status::Ok)
        return result;
    reach(Step::BeforeStableRead, path);
    if (faulted(Step::OpenRead, path)) {
        result.status = Status::OpenFailed;
        return result;
    }
    Descriptor file(::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (file.get() < 0) {
        result.status = Status::OpenFailed;
        return result;
    }
    // What was opened must be the file whose size was taken, not one swapped in since.
    if (::fstat(file.get(), &opened) != 0 || !sameFile(opened, seen)) {
        result.status = Status::Changed;
        return result;
    }
    readOpenFile(file.get(), path, cap, false, ReadDigest::Compute, result);
    if (result.status == Status::ReadOverCap || (result.status == Status::Ok && result.bytes.size() != seen.st_size))
        result.status = Status::Changed;
    struct stat after {};
    if (result.status == Status::Ok && ::lstat(native.constData(), &after) == 0 && S_ISLNK(after.st_mode))
        result.status = Status::Link;
    if (result.status != Status::Ok) {
        result.bytes.clear();
        result.digest.clear();
    }
    return result;
}

Status verifyUnchanged(const QString &path, qint64 cap, const QByteArray &expectedDigest)
{
    const ReadResult read = readBounded(path, cap);
    if (read.status != Status::Ok)
        return read.status;
    // A missing file matches only an empty digest; an existing one only its own digest.
    if (read.exists != !expectedDigest.isEmpty() || read.digest != expectedDigest)
        return Status::Changed;
    return Status::Ok;
}

namespace {

constexpr int kSaveNameRounds = 16;
constexpr qint64 kWriteChunk = 1 << 20;

QByteArray saveSuffix()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray suffix(6, Qt::Uninitialized);
    for (char &c : suffix)
        c = letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)];
    return suffix;
}

// A save file being written beside its target. Where the file system allows it, it has no name until it
// is complete (O_TMPFILE), so a process killed while writing leaves nothing behind; elsewhere it is
// "<prefix>XXXXXX", flocked while it is written so that the removal of leftovers never takes a file another
// writer is still filling.
struct SaveFile
{
    Descriptor folder{-1};
    Descriptor file{-1};
    QByteArray name;     // the target's name in the folder
    QByteArray saveName; // the save file's name while it has one

    // Removes the save file; never after its rename.
    void drop()
    {
        if (!saveName.isEmpty())
            ::unlinkat(folder.get(), saveName.constData(), 0);
        saveName.clear();
        file.reset(-1);
    }

    // Gives the complete unnamed file a name: the target itself when nothing may be replaced (linkat
    // never replaces), else a fresh "<prefix>XXXXXX" to rename from.
    bool linkAs(const QByteArray &wanted)
    {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(file.get());
        return ::linkat(AT_FDCWD, self.constData(), folder.get(), wanted.constData(), AT_SYMLINK_FOLLOW) == 0;
    }
};

// Checks what the name holds now in the save's open folder: Link, NotRegular, or Ok with *exists. The
// name itself is never followed.
Status checkTarget(SaveFile &save, bool *exists)
{
    if (save.folder.get() < 0 || save.name.isEmpty())
        return Status::OpenSaveFailed;
    struct stat current {};
    *exists = ::fstatat(save.folder.get(), save.name.constData(), &current, AT_SYMLINK_NOFOLLOW) == 0;
    if (*exists && S_ISLNK(current.st_mode))
        return Status::Link;
    if (*exists && !S_ISREG(current.st_mode))
        return Status::NotRegular;
    return Status::Ok;
}

int openNamedSaveFile(SaveFile &save, const QByteArray &prefix)
{
    for (int round = 0; round < kSaveNameRounds; ++round) {
        const QByteArray candidate = prefix + saveSuffix();
        const int fd = ::openat(save.folder.get(), candidate.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            save.saveName = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Creates the save file with exactly the given mode. On failure the save file is gone again.
Status openSaveFile(SaveFile &save, const QByteArray &prefix, const QString &path, unsigned mode)
{
    // A hook answering EOPNOTSUPP stands for a file system that cannot keep the save file unnamed.
    const int refused = faulted(Step::OpenSave, path);
    if (refused != 0 && refused != EOPNOTSUPP)
        return Status::OpenSaveFailed;
    if (refused == 0)
        save.file.reset(::openat(save.folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (save.file.get() < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT))
        save.file.reset(openNamedSaveFile(save, prefix));
    if (save.file.get() < 0)
        return Status::OpenSaveFailed;
    // The mode is set on the descriptor, so neither the umask nor a replaced name changes what it gets.
    if (::flock(save.file.get(), LOCK_EX | LOCK_NB) != 0 || faulted(Step::SetPermissions, path)
        || ::fchmod(save.file.get(), mode) != 0) {
        save.drop();
        return Status::PermissionsFailed;
    }
    return Status::Ok;
}

// Appends the bytes to the open save file. Every write is checked: a full disk or an I/O error is a
// failed save, never a shorter file. On failure the save file is gone again.
Status appendToSaveFile(SaveFile &save, const QString &path, const char *data, qint64 size)
{
    for (qint64 written = 0; written < size;) {
        const size_t chunk = size_t(qMin<qint64>(size - written, kWriteChunk));
        const ssize_t done = faulted(Step::Write, path) ? -1 : ::write(save.file.get(), data + written, chunk);
        if (done > 0) {
            written += done;
        } else if (done < 0 && errno == EINTR) {
            continue;
        } else {
            save.drop();
            return Status::WriteFailed;
        }
    }
    return Status::Ok;
}

// Flushes the written bytes to the disk. On failure the save file is gone again.
Status syncSaveFile(SaveFile &save, const QString &path)
{
    if (faulted(Step::Sync, path) || ::fsync(save.file.get()) != 0) {
        save.drop();
        return Status::SyncFailed;
    }
    return Status::Ok;
}

// Puts the filled save file in the target's place (replace false: only where nothing is), then syncs
// the folder so the change survives a power cut.
Status publishSaveFile(SaveFile &save, const QByteArray &prefix, const QString &path, bool replace)
{
    bool published = false;
    if (save.saveName.isEmpty() && !replace) {
        published = !faulted(Step::Commit, path) && save.linkAs(save.name);
    } else {
        if (save.saveName.isEmpty()) {
            // Named only for the rename, under a name leftover removal leaves alone while we hold the flock.
            for (int round = 0; round < kSaveNameRounds && save.saveName.isEmpty(); ++round) {
                const QByteArray candidate = prefix + saveSuffix();
                if (save.linkAs(candidate))
                    save.saveName = candidate;
                else if (errno != EEXIST)
                    break;
            }
        }
        published = !save.saveName.isEmpty() && !faulted(Step::Commit, path)
            && ::renameat2(save.folder.get(), save.saveName.constData(), save.folder.get(), save.name.constData(),
                           replace ? 0 : RENAME_NOREPLACE)
                == 0;
    }
    if (!published) {
        save.drop();
        return Status::CommitFailed;
    }
    save.saveName.clear();
    save.file.reset(-1);
    // The new bytes are in place now: a folder that cannot be synced is reported, as the rename may not
    // survive a power cut, but there is nothing to undo.
    const Status synced = syncFolder(save.folder.get(), QFileInfo(path).absolutePath());
    reach(Step::AfterRename, path);
    return synced;
}

Status writeWhole(AtomicFile &file, const QByteArray &bytes)
{
    Status status = file.open();
    if (status == Status::Ok)
        status = file.write(bytes);
    if (status == Status::Ok)
        status = file.commit();
    return status;
}

} // namespace

Status writeAtomically(const QString &path, const QByteArray &bytes, qint64 cap, unsigned mode)
{
    if (cap >= 0 && bytes.size() > cap)
        return Status::TooLarge;
    AtomicFile file(path, mode, AtomicFile::Place::Replace);
    return writeWhole(file, bytes);
}

Status writeAtomically(int folder, const QString &name, const QByteArray &bytes, qint64 cap, unsigned mode)
{
    if (cap >= 0 && bytes.size() > cap)
        return Status::TooLarge;
    AtomicFile file(folder, name, mode, AtomicFile::Place::Replace);
    return writeWhole(file, bytes);
}

Status writeNewFile(const QString &path, const QByteArray &bytes, unsigned mode)
{
    AtomicFile file(path, mode, AtomicFile::Place::New);
    return writeWhole(file, bytes);
}

Status writeNewFile(int folder, const QString &name, const QByteArray &bytes, unsigned mode)
{
    AtomicFile file(folder, name, mode, AtomicFile::Place::New);
    return writeWhole(file, bytes);
}

Status writeNewFile(const QString &path, const QByteArray &bytes, const QString &savePrefix)
{
    AtomicFile file(path, kOwnerFile, AtomicFile::Place::New);
    file.setSavePrefix(savePrefix);
    return writeWhole(file, bytes);
}

int removeNewFileLeftovers(const QString &path)
{
    const QFileInfo target(path);
    return removeLeftovers(target.absolutePath(), QLatin1Char('.') + target.fileName() + QLatin1Char('.'));
}

namespace {

bool renameWithoutReplacing(const QString &from, const QString &to)
{
    return ::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                       RENAME_NOREPLACE)
        == 0;
}

} // namespace

Status renameNew(const QString &from, const QString &to)
{
    if (faulted(Step::Commit, to) || !renameWithoutReplacing(from, to))
        return Status::CommitFailed;
    const QString fromFolder = QFileInfo(from).absolutePath();
    const QString toFolder = QFileInfo(to).absolutePath();
    bool synced = syncDirectory(toFolder);
    if (fromFolder != toFolder)
        synced = syncDirectory(fromFolder) && synced;
    return synced ? Status::Ok : Status::SyncFailed;
}

Status setAside(const QString &path, const QString &suffix, QString *movedTo)
{
    constexpr int kAsideNames = 100;
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT ? Status::Ok : Status::OpenFailed;
    if (faulted(Step::Commit, path))
        return Status::CommitFailed;
    for (int n = 1; n <= kAsideNames; ++n) {
        const QString candidate = path + suffix + QString::number(n);
        if (renameWithoutReplacing(path, candidate)) {
            if (movedTo)
                *movedTo = candidate;
            return syncDirectory(QFileInfo(path).absolutePath()) ? Status::Ok : Status::SyncFailed;
        }
        if (errno != EEXIST)
            break;
    }
    return Status::CommitFailed;
}

namespace {

Status removeNamed(int folder, const QByteArray &name, const QString &path)
{
    if (faulted(Step::Remove, path))
        return Status::WriteFailed;
    if (::unlinkat(folder, name.constData(), 0) != 0)
        return errno == ENOENT ? Status::Ok : Status::WriteFailed;
    return syncFolder(folder, QFileInfo(path).absolutePath());
}

} // namespace

Status removeFile(const QString &path)
{
    const QFileInfo info(path);
    Descriptor folder(::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        // Nothing can be named below a folder that is not there.
        if ((errno == ENOENT || errno == ENOTDIR) && !faulted(Step::Remove, path))
            return Status::Ok;
        return Status::WriteFailed;
    }
    return removeNamed(folder.get(), QFile::encodeName(info.fileName()), path);
}

Status removeFile(int folder, const QString &name)
{
    if (!isPlainName(name))
        return Status::WriteFailed;
    return removeNamed(folder, QFile::encodeName(name), pathIn(folder, name));
}

Lock::Lock(const QString &lockFilePath, int staleLockTimeMs)
    : m_path(lockFilePath)
    , m_staleLockTimeMs(staleLockTimeMs)
{
}

Lock::~Lock()
{
    release();
}

Lock::Lock(Lock &&other) noexcept
    : m_path(std::move(other.m_path))
    , m_staleLockTimeMs(other.m_staleLockTimeMs)
    , m_fd(std::exchange(other.m_fd, -1))
{
}

Lock &Lock::operator=(Lock &&other) noexcept
{
    if (this != &other) {
        release();
        m_path = std::move(other.m_path);
        m_staleLockTimeMs = other.m_staleLockTimeMs;
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

Status Lock::tryLock()
{
    if (isLocked())
        return Status::Ok;
    const QByteArray native = QFile::encodeName(m_path);
    struct stat info {};
    if (::lstat(native.constData(), &info) == 0) {
        if (S_ISLNK(info.st_mode))
            return Status::Link;
        if (!S_ISREG(info.st_mode))
            return Status::NotRegular;
    }
    if (faulted(Step::Lock, m_path))
        return Status::Busy;

    for (int round = 0; round < kLockRounds; ++round) {
        bool writable = true;
        int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EACCES) {
            // A lock file we may not write can still be locked, then replaced by one of our own.
            writable = false;
            fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        }
        if (fd < 0) {
            if (errno == ELOOP)
                return Status::Link;
            return errno == EISDIR ? Status::NotRegular : Status::LockFailed;
        }
        Descriptor file(fd);
        struct stat opened {};
        if (::fstat(file.get(), &opened) != 0)
            return Status::LockFailed;
        if (!S_ISREG(opened.st_mode))
            return Status::NotRegular;
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                return Status::LockFailed;
            if (m_staleLockTimeMs > 0 && ageMs(opened) > m_staleLockTimeMs) {
                // Too old to wait for: the holder keeps its lock on a file that is no longer there.
                if (pathNames(native, file.get()))
                    ::unlink(native.constData());
                continue;
            }
            return Status::Busy;
        }
        // Locked what we opened; it is the lock only while the path still names it.
        if (!pathNames(native, file.get()))
            continue;
        if (!writable) {
            ::unlink(native.constData());
            continue;
        }
        writeHolderInfo(file.get());
        m_fd = file.release();
        return Status::Ok;
    }
    return Status::Busy;
}

bool Lock::isLocked() const
{
    return m_fd >= 0;
}

void Lock::release()
{
    if (m_fd < 0)
        return;
    // Removed while still held, so nobody can lock this file after we let it go; a file that has
    // replaced ours (taken over for its age) is not ours to remove.
    const QByteArray native = QFile::encodeName(m_path);
    if (pathNames(native, m_fd))
        ::unlink(native.constData());
    ::close(m_fd);
    m_fd = -1;
}

class AtomicFile::Private
{
public:
    QString path;
    // The folder it goes into when it was given open (a duplicate of it, ours to close), else -1: the
    // target's folder is opened from the path.
    int givenFolder = -1;
    QString givenName;
    unsigned mode = kOwnerFile;
    bool replace = true;
    QByteArray prefix;
    QByteArray givenPrefix;
    SaveFile save;
    // Ok until a step fails; then every later step fails too.
    Status status = Status::Ok;
    bool opened = false;
};

AtomicFile::AtomicFile(const QString &path, unsigned mode, Place place)
    : d(std::make_unique<Private>())
{
    d->path = path;
    d->mode = mode;
    d->replace = place == Place::Replace;
}

AtomicFile::AtomicFile(int folder, const QString &name, unsigned mode, Place place)
    : d(std::make_unique<Private>())
{
    d->path = pathIn(folder, name);
    d->mode = mode;
    d->replace = place == Place::Replace;
    // Held from here, so the file goes where the folder was when it was given, whatever it is called later.
    d->givenFolder = isPlainName(name) ? ::fcntl(folder, F_DUPFD_CLOEXEC, 0) : -1;
    d->givenName = name;
    if (d->givenFolder < 0)
        d->status = Status::OpenSaveFailed;
}

AtomicFile::~AtomicFile()
{
    cancel();
    if (d->givenFolder >= 0)
        ::close(d->givenFolder);
}

void AtomicFile::setSavePrefix(const QString &prefix)
{
    if (!d->opened)
        d->givenPrefix = QFile::encodeName(prefix);
}

Status AtomicFile::open()
{
    if (d->opened || d->status != Status::Ok)
        return d->opened ? Status::OpenSaveFailed : d->status;
    d->opened = true;
    if (d->givenFolder >= 0) {
        d->save.folder.reset(std::exchange(d->givenFolder, -1));
        d->save.name = QFile::encodeName(d->givenName);
    } else {
        // The path form: the target's folder, reached through whatever links lie above the name.
        const QFileInfo info(d->path);
        d->save.folder.reset(::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        d->save.name = QFile::encodeName(info.fileName());
    }
    bool exists = false;
    d->status = checkTarget(d->save, &exists);
    // A new file goes only where nothing is, a link included.
    if ((!d->replace && (d->status != Status::Ok || exists))
        || (!d->givenPrefix.isEmpty() && !isPlainName(QFile::decodeName(d->givenPrefix))))
        d->status = Status::OpenSaveFailed;
    if (d->status != Status::Ok)
        return d->status;
    d->prefix = !d->givenPrefix.isEmpty() ? d->givenPrefix
        : d->replace                     ? d->save.name + '.'
                                         : '.' + d->save.name + '.';
    d->status = openSaveFile(d->save, d->prefix, d->path, d->mode);
    return d->status;
}

Status AtomicFile::write(const char *data, qint64 size)
{
    if (d->status == Status::Ok && d->save.file.get() < 0)
        d->status = Status::WriteFailed;
    if (d->status == Status::Ok)
        d->status = appendToSaveFile(d->save, d->path, data, size);
    return d->status;
}

Status AtomicFile::write(const QByteArray &bytes)
{
    return write(bytes.constData(), bytes.size());
}

Status AtomicFile::commit()
{
    // After a commit, as before an open, there is no save file: a second commit fails.
    if (d->status == Status::Ok && d->save.file.get() < 0)
        d->status = Status::CommitFailed;
    if (d->status == Status::Ok)
        d->status = syncSaveFile(d->save, d->path);
    if (d->status == Status::Ok)
        d->status = publishSaveFile(d->save, d->prefix, d->path, d->replace);
    return d->status;
}

void AtomicFile::cancel()
{
    d->save.drop();
    if (d->status == Status::Ok)
        d->status = Status::WriteFailed;
}

FaultHook setFaultHook(FaultHook hook)
{
    QMutexLocker locker(&hookMutex());
    std::swap(hookSlot(), hook);
    return hook;
}

FaultHook failStep(Step step, const QString &path, int error)
{
    return [step, path, error](Step s, const QString &p) { return s == step && p == path ? error : 0; };
}

int reach(Step step, const QString &path)
{
    return faulted(step, path);
}

ScopedFaultHook::ScopedFaultHook(FaultHook hook)
    : m_previous(setFaultHook(std::move(hook)))
{
}

ScopedFaultHook::~ScopedFaultHook()
{
    setFaultHook(std::move(m_previous));
}

} // namespace StateFile
