/*
 * Reads one resource file below a folder for playback. A bad limit or an unsafe relative path is
 * refused first; the read itself is StateFile::readBelow, which opens each segment without
 * following links and caps the bytes. Its status is then mapped to one of the fixed error texts
 * above. makeFolderReader binds a folder into a ResourceReader that calls readFolderFile for each
 * request.
 */
#include "storage/resourcereader.h"

#include "storage/statefile.h"

#include <QStringList>

namespace PetPlayback {

namespace {

const QString PathRejected = QStringLiteral("Resource path rejected");
const QString SymbolicLink = QStringLiteral("Resource is a symbolic link");
const QString Unreadable = QStringLiteral("Resource missing or unreadable");
const QString NotRegular = QStringLiteral("Resource is not a regular file");
const QString TooLarge = QStringLiteral("Resource exceeds read limit");
const QString BadLimit = QStringLiteral("Resource read limit invalid");
const QString Empty = QStringLiteral("Resource is empty");

ReadResult failure(const QString &text)
{
    return ReadResult{QByteArray(), text};
}

// Splits on '/' and checks each segment, so "a//b" gives an empty segment and is refused, as are a
// leading '/', a backslash or a NUL anywhere.
bool safeSegments(const QString &relativePath)
{
    if (relativePath.isEmpty() || relativePath.startsWith(QLatin1Char('/'))
        || relativePath.contains(QLatin1Char('\\')) || relativePath.contains(QChar(0)))
        return false;
    const QStringList segments = relativePath.split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    }
    return true;
}

} // namespace

ReadResult readFolderFile(const QString &folder, const QString &relativePath, qint64 limit)
{
    // A limit of 0 or below is refused before any path check.
    if (limit < 1)
        return failure(BadLimit);
    if (folder.isEmpty() || !safeSegments(relativePath))
        return failure(PathRejected);

    const StateFile::ReadResult read = StateFile::readBelow(folder, relativePath, limit);
    switch (read.status) {
    case StateFile::Status::Ok:
        break;
    case StateFile::Status::Link:
        return failure(SymbolicLink);
    case StateFile::Status::NotRegular:
        return failure(NotRegular);
    case StateFile::Status::TooLarge:
    // ReadOverCap means the file grew past the limit while it was read, and is reported like one
    // that was already too large.
    case StateFile::Status::ReadOverCap:
        return failure(TooLarge);
    default:
        return failure(Unreadable);
    }
    // Ok with exists false means the file, or a folder on the way to it, is missing.
    if (!read.exists)
        return failure(Unreadable);
    if (read.bytes.isEmpty())
        return failure(Empty);
    return ReadResult{read.bytes, QString()};
}

ResourceReader makeFolderReader(const QString &folder)
{
    // The folder is captured by value, so the reader keeps working after the caller's string is
    // gone.
    return [folder](const QString &relativePath, qint64 limit) { return readFolderFile(folder, relativePath, limit); };
}

} // namespace PetPlayback
