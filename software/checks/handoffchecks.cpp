/*
 * Implements the update handoff checks; each one fails by throwing through requireHandoff, so a
 * caller gets a value only when every condition held. Paths are first held to cleanLocalPath.
 * Files and folders are then opened without following links, and ownership, type and size are
 * judged with inspect on the opened handle, so the object checked is the object used. The helpers
 * build on one another: openTrustedFileIn under openPrivateFileIn under readPrivateFileIn, and
 * requirePrivateFile combines the folder and file checks. The process helpers turn a platform
 * failure (false, zero or null) into the same throw.
 */
#include "software/checks/handoffchecks.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <limits>
#include <stdexcept>

namespace PetSoftware {

namespace {

// Paths must be shorter than this many UTF-16 code units.
constexpr qsizetype kLongestPath = 30000;
// Hashing reads 1 MiB at a time, so a large file never needs a buffer of its own size.
constexpr qint64 kHashChunk = 1048576;

// "/a/b" gives "/a", and "/a" gives "/"; cleanLocalPath stops its climb at "/".
QString parentOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

} // namespace

void requireHandoff(bool condition, const char *message)
{
    // A failed condition throws std::runtime_error with the shared rejection message unless
    // another is given.
    if (!condition)
        throw std::runtime_error(message);
}

QString cleanLocalPath(const SoftwarePlatform &platform, const QString &path)
{
    // Only absolute paths with forward slashes pass. The cleanPath comparison then refuses "//",
    // "/./", ".." and a trailing slash: "/a/../b" cleans to "/b" and is refused.
    requireHandoff(path.startsWith(QLatin1Char('/')) && !path.contains(QLatin1Char('\\')));
    requireHandoff(QDir::cleanPath(path) == path);
    requireHandoff(path.size() < kLongestPath && !path.contains(QChar(0)));
    QString current = path;
    // For "/home/u/x" the entries "/home/u/x", "/home/u" and "/home" are inspected, and "/" itself
    // is not. A missing entry passes, so a file yet to be made can be named, but any existing link
    // on the way throws.
    while (current.size() > 1) {
        const EntryInfo entry = platform.inspect(current);
        requireHandoff(!entry.exists || !entry.link);
        const QString parent = parentOf(current);
        // Throws if the parent does not shorten the path, so the loop cannot run forever.
        requireHandoff(parent != current);
        current = parent;
    }
    return path;
}

QString resolvedRoot(const SoftwarePlatform &platform, const QString &root)
{
    // "/" itself is refused as a root.
    requireHandoff(root.startsWith(QLatin1Char('/')) && QDir::cleanPath(root) == root && root.size() > 1);
    QString rest = QFileInfo(root).fileName();
    QString above = parentOf(root);
    // Climbs until an existing folder resolves and puts the missing tail back on the resolved
    // path. For root "/h/u/.local/p" with only "/h/u" present and resolving to "/d/u", the result
    // is "/d/u/.local/p". Reaching "/" without a resolution throws.
    for (;;) {
        const QString resolved = platform.resolvedFolder(above);
        if (!resolved.isEmpty())
            return cleanLocalPath(platform, (resolved == QLatin1String("/") ? QString() : resolved) + QLatin1Char('/') + rest);
        requireHandoff(above != QLatin1String("/"));
        rest = QFileInfo(above).fileName() + QLatin1Char('/') + rest;
        above = parentOf(above);
    }
}

Handle openNoFollow(const SoftwarePlatform &platform, const QString &path, qint64 largest, bool directory)
{
    // Checked by path before opening; everything after is judged on the handle that was opened.
    cleanLocalPath(platform, path);
    Handle handle = platform.openNoFollow(path, directory);
    requireHandoff(handle != nullptr);
    const EntryInfo entry = platform.inspect(*handle);
    requireHandoff(entry.exists && !entry.link);
    if (directory) {
        requireHandoff(entry.directory);
    } else {
        // A second hard link refuses the file, because the same data could then be reached under
        // another name.
        requireHandoff(entry.regular && entry.links == 1);
        requireHandoff(entry.size >= 0 && entry.size <= largest);
    }
    return handle;
}

namespace {

// Reads the whole file in one readAt from offset 0, using the size the handle reports. A short or
// failed read, for example when the file shrank after inspect, throws. An empty file skips the
// read.
QByteArray readOpened(const SoftwarePlatform &platform, const PlatformHandle &file)
{
    const qint64 size = platform.inspect(file).size;
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    const qint64 got = size == 0 ? 0 : platform.readAt(file, 0, bytes.data(), size);
    requireHandoff(got == size);
    return bytes;
}

} // namespace

QByteArray readFileNoFollow(const SoftwarePlatform &platform, const QString &path, qint64 largest)
{
    return readOpened(platform, *openNoFollow(platform, path, largest, false));
}

QByteArray readTrustedFile(const SoftwarePlatform &platform, const QString &path, qint64 largest)
{
    const Handle file = openNoFollow(platform, path, largest, false);
    const EntryInfo entry = platform.inspect(*file);
    // Ownership is judged on the opened handle, the same object readOpened then reads.
    requireHandoff(entry.owner == platform.currentUser() && !entry.groupOrOtherWrite);
    return readOpened(platform, *file);
}

QString sha256OfHandle(const SoftwarePlatform &platform, const PlatformHandle &file)
{
    QCryptographicHash digest(QCryptographicHash::Sha256);
    QByteArray chunk(qsizetype(kHashChunk), Qt::Uninitialized);
    qint64 offset = 0;
    // Reads from offset 0 whatever the handle's position. A result of 0 ends the loop and a
    // negative one throws.
    for (;;) {
        const qint64 got = platform.readAt(file, offset, chunk.data(), kHashChunk);
        requireHandoff(got >= 0);
        if (got == 0)
            break;
        digest.addData(QByteArrayView(chunk.constData(), qsizetype(got)));
        offset += got;
    }
    // toHex gives lower-case digits: 64 characters for the 32-byte digest.
    return QString::fromLatin1(digest.result().toHex());
}

void requireTrustedOwner(const SoftwarePlatform &platform, const QString &path)
{
    cleanLocalPath(platform, path);
    // Judged by path, not by a handle, so the entry may be changed after this returns.
    const EntryInfo entry = platform.inspect(path);
    requireHandoff(entry.exists && !entry.link);
    requireHandoff(entry.owner == platform.currentUser() && !entry.groupOrOtherWrite);
}

Handle openTrustedFileIn(const SoftwarePlatform &platform, const PlatformHandle &folder, const QString &name,
                         qint64 largest)
{
    // The name is opened relative to the open folder, so a later rename of the folder's path does
    // not change which file this is.
    Handle file = platform.openNoFollowIn(folder, name, false);
    requireHandoff(file != nullptr);
    const EntryInfo entry = platform.inspect(*file);
    requireHandoff(entry.exists && entry.regular && !entry.link && entry.links == 1);
    requireHandoff(entry.size >= 0 && entry.size <= largest);
    requireHandoff(entry.owner == platform.currentUser() && !entry.groupOrOtherWrite);
    return file;
}

Handle openPrivateFileIn(const SoftwarePlatform &platform, const PlatformHandle &folder, const QString &name,
                         qint64 largest)
{
    Handle file = openTrustedFileIn(platform, folder, name, largest);
    // Permissions are changed on the opened file, not by name; a failure throws.
    requireHandoff(platform.makePrivate(*file));
    return file;
}

QByteArray readPrivateFileIn(const SoftwarePlatform &platform, const PlatformHandle &folder, const QString &name,
                             qint64 largest)
{
    return readOpened(platform, *openPrivateFileIn(platform, folder, name, largest));
}

Handle openPrivateFolder(const SoftwarePlatform &platform, const QString &path)
{
    cleanLocalPath(platform, path);
    Handle folder = platform.openPrivateFolder(path);
    requireHandoff(folder != nullptr);
    return folder;
}

void requireNamesFolder(const SoftwarePlatform &platform, const QString &path, const PlatformHandle &folder)
{
    requireTrustedOwner(platform, path);
    const EntryInfo named = platform.inspect(path);
    const EntryInfo opened = platform.inspect(folder);
    // Device and inode must match, so a folder moved away and replaced by another under the same
    // path is refused.
    requireHandoff(named.directory && opened.exists && named.device == opened.device && named.inode == opened.inode);
}

void requirePrivateFile(const SoftwarePlatform &platform, const QString &path)
{
    // The folder is checked by path, opened privately, and the file is opened in it with no size
    // limit and made private. The file is then checked again by path, and the handles close on
    // return.
    cleanLocalPath(platform, path);
    const QFileInfo info(path);
    requireTrustedOwner(platform, info.absolutePath());
    const Handle folder = openPrivateFolder(platform, info.absolutePath());
    openPrivateFileIn(platform, *folder, info.fileName(), std::numeric_limits<qint64>::max());
    requireTrustedOwner(platform, path);
}

void createPrivateDirectory(const SoftwarePlatform &platform, const QString &path)
{
    cleanLocalPath(platform, path);
    // The folder must not exist yet, so an existing one, even the user's own, is refused. After
    // creation it must be the user's and closed to group and others.
    requireHandoff(!platform.inspect(path).exists);
    requireHandoff(platform.createPrivateFolder(path));
    requireTrustedOwner(platform, path);
    const EntryInfo entry = platform.inspect(path);
    requireHandoff(entry.directory && !entry.groupOrOtherAccess);
}

quint32 processUserSid(const SoftwarePlatform &platform, const PlatformHandle &process)
{
    quint32 user = 0;
    // The value is returned only after processUser reports success; otherwise this throws.
    requireHandoff(platform.processUser(process, &user));
    return user;
}

quint64 processCreationTime(const SoftwarePlatform &platform, const PlatformHandle &process)
{
    const quint64 start = platform.processStartTime(process);
    // A start time of zero is treated as failure.
    requireHandoff(start != 0);
    return start;
}

QString processImagePath(const SoftwarePlatform &platform, const PlatformHandle &process)
{
    // An empty image, as the platform gives for an ended process, fails the absolute-path check
    // and throws.
    return cleanLocalPath(platform, platform.processImage(process));
}

QString quoteArgument(const QString &text)
{
    // For input a b this returns "a b" in double quotes. A final backslash is refused because,
    // directly before the closing quote, it would escape it.
    requireHandoff(!text.contains(QLatin1Char('"')) && !text.contains(QChar(0)) && !text.endsWith(QLatin1Char('\\')));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

Handle startProcess(const SoftwarePlatform &platform, const PlatformHandle &program, const QString &programPath,
                    const QStringList &arguments, const PlatformHandle &folder)
{
    // The quoted strings are thrown away; quoting only serves as a check here, because the
    // platform receives the list itself.
    cleanLocalPath(platform, programPath);
    quoteArgument(programPath);
    for (const QString &argument : arguments)
        quoteArgument(argument);
    // The types are judged on the open handles, the objects that will actually run and be entered.
    requireHandoff(platform.inspect(program).regular && platform.inspect(folder).directory);
    Handle process = platform.startProcess(program, programPath, arguments, folder);
    requireHandoff(process != nullptr);
    return process;
}

} // namespace PetSoftware
