#include "updates/cachefiles.h"

#include "profile/pathoccupied.h"
#include "storage/statestore.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryFile>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace PetUpdates {

namespace {

constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerDirectory = kOwnerFile | QFileDevice::ExeOwner;
constexpr qint64 kStateLimit = 4096;

[[noreturn]] void refuse(const char *text)
{
    throw std::runtime_error(text);
}

// Closes the descriptor on every path out of the read.
struct OpenFile
{
    int fd;
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

QString requireCleanAbsolutePath(const QString &path)
{
    if (QFileInfo(path).isRelative() || path != QDir::cleanPath(path) || path.contains(QChar(0))
        || path == QLatin1String("/"))
        refuse("Clean absolute path required");
    QString entry = path;
    for (;;) {
        const QFileInfo info(entry);
        if (info.isSymLink())
            refuse("Symlink/junction rejected");
        if (entry != path && info.exists() && !info.isDir())
            refuse("Parent is not directory");
        const QString parent = info.absolutePath();
        if (parent == entry)
            break;
        entry = parent;
    }
    return path;
}

void createRestrictedDirectory(const QString &path)
{
    requireCleanAbsolutePath(path);
    if (pathOccupied(path) || !QDir().mkdir(path, kOwnerDirectory))
        refuse("Cannot create new directory");
    if (!QFile::setPermissions(path, kOwnerDirectory))
        refuse("Cannot restrict directory");
}

QByteArray readCacheFile(const QString &path, qint64 limit)
{
    requireCleanAbsolutePath(path);
    const QByteArray native = QFile::encodeName(path);
    struct stat named {};
    if (::lstat(native.constData(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_size > limit)
        refuse("Missing, special or oversized resource");
    // The local file system only: a path under "//" may name a network location.
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("//")))
        refuse("Resource cache requires a local absolute drive path");
    // No link is followed; a FIFO swapped in meanwhile cannot block the open.
    const OpenFile file {::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0)
        refuse("Cannot open resource");
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size < 0 || opened.st_size > limit)
        refuse("Special resource rejected");
    ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    QByteArray bytes(qsizetype(opened.st_size), Qt::Uninitialized);
    ssize_t got = 0;
    do {
        got = ::read(file.fd, bytes.data(), size_t(bytes.size()));
    } while (got < 0 && errno == EINTR);
    if (got != ssize_t(bytes.size()))
        refuse("Resource read failed");
    return bytes;
}

void publishStateAtomically(const QString &path, const QByteArray &bytes)
{
    requireCleanAbsolutePath(path);
    // Written right after reading under the update lock, so no compare and no sibling lock.
    StateStore state(path, kStateLimit, {StateStore::Rules()});
    if (state.save(bytes) != StateFile::Status::Ok)
        refuse("Cannot atomically publish state");
}

void publishFileAtomically(const QString &destination, const QByteArray &bytes)
{
    requireCleanAbsolutePath(destination);
    if (pathOccupied(destination))
        refuse("Resource destination exists");
    QTemporaryFile file(QFileInfo(destination).absolutePath() + QStringLiteral("/.resource-write-XXXXXX"));
    if (!file.open() || !file.setPermissions(kOwnerFile) || file.write(bytes) != bytes.size() || !file.flush()
        || !file.rename(destination))
        refuse("Cannot publish resource file");
    file.setAutoRemove(false);
}

} // namespace PetUpdates
