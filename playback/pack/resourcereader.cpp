/*
 * Reads one file below a folder as a bounded byte array. The relative path is walked one segment
 * at a time with openat, so no symbolic link below the folder is followed and no segment can climb
 * out of it. Each failure maps to one fixed error text. makeFolderReader binds a folder into a
 * ResourceReader.
 */
#include "resourcereader.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PetPlayback {

namespace {

const QString PathRejected = QStringLiteral("Resource path rejected");
const QString SymbolicLink = QStringLiteral("Resource is a symbolic link");
const QString Unreadable = QStringLiteral("Resource missing or unreadable");
const QString NotRegular = QStringLiteral("Resource is not a regular file");
const QString TooLarge = QStringLiteral("Resource exceeds read limit");
const QString BadLimit = QStringLiteral("Resource read limit invalid");
const QString Empty = QStringLiteral("Resource is empty");

// Owns one file descriptor and closes it on reset or destruction; copying is deleted so two owners
// cannot close the same descriptor.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(-1); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

ReadResult failure(const QString &text)
{
    return ReadResult{QByteArray(), text};
}

bool safeSegments(const QString &relativePath, QStringList *segments)
{
    // Rejects empty, absolute and backslash paths and embedded NULs. Every segment must then be a
    // plain name, so "a//b", "./a" and "a/../b" all fail.
    if (relativePath.isEmpty() || relativePath.startsWith(QLatin1Char('/'))
        || relativePath.contains(QLatin1Char('\\')) || relativePath.contains(QChar(0)))
        return false;
    *segments = relativePath.split(QLatin1Char('/'));
    for (const QString &segment : *segments) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    }
    return true;
}

// Opens one entry below dirfd without following a link in its place.
int openEntry(int dirfd, const QByteArray &name, int flags, QString *error)
{
    struct stat info {};
    // The no-follow stat gives a clear error for a link; O_NOFOLLOW on the open still refuses a
    // link swapped in between the two calls, reported through ELOOP.
    if (::fstatat(dirfd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        *error = Unreadable;
        return -1;
    }
    if (S_ISLNK(info.st_mode)) {
        *error = SymbolicLink;
        return -1;
    }
    const int fd = ::openat(dirfd, name.constData(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        *error = errno == ELOOP ? SymbolicLink : Unreadable;
    return fd;
}

} // namespace

ReadResult readFolderFile(const QString &folder, const QString &relativePath, qint64 limit)
{
    if (limit < 1)
        return failure(BadLimit);
    QStringList segments;
    if (folder.isEmpty() || !safeSegments(relativePath, &segments))
        return failure(PathRejected);

    Descriptor directory(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0)
        return failure(Unreadable);
    QString error;
    // Each segment but the last is opened as a directory, and reset closes the previous
    // descriptor.
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        const int next = openEntry(directory.get(), QFile::encodeName(segments.at(i)), O_RDONLY | O_DIRECTORY, &error);
        if (next < 0)
            return failure(error);
        directory.reset(next);
    }
    // Non-blocking so that a FIFO in place of a file cannot stall the reader.
    Descriptor file(openEntry(directory.get(), QFile::encodeName(segments.constLast()), O_RDONLY | O_NONBLOCK, &error));
    if (file.get() < 0)
        return failure(error);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return failure(Unreadable);
    if (!S_ISREG(info.st_mode))
        return failure(NotRegular);
    if (info.st_size > limit)
        return failure(TooLarge);

    // One byte past the limit tells a file that grew since fstat.
    const qint64 capacity = qMin<qint64>(limit, info.st_size) + 1;
    QByteArray bytes;
    bytes.resize(capacity);
    qint64 total = 0;
    while (total < capacity) {
        const ssize_t got = ::read(file.get(), bytes.data() + total, static_cast<size_t>(capacity - total));
        if (got < 0) {
            // An interrupted read is retried; any other error ends the read.
            if (errno == EINTR)
                continue;
            return failure(Unreadable);
        }
        if (got == 0)
            break;
        total += got;
    }
    if (total > limit)
        return failure(TooLarge);
    if (total > info.st_size)
        return failure(Unreadable);
    // An empty file is an error, so a successful result never has empty bytes.
    if (total == 0)
        return failure(Empty);
    bytes.truncate(total);
    return ReadResult{bytes, QString()};
}

ResourceReader makeFolderReader(const QString &folder)
{
    return [folder](const QString &relativePath, qint64 limit) { return readFolderFile(folder, relativePath, limit); };
}

} // namespace PetPlayback
