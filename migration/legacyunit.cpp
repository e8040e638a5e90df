#include "migration/legacyunit.h"

#include "migration/legacyjsonscanner.h"
#include "migration/stablereadhook.h"
#include "storage/filedescriptor.h"
#include "storage/identity.h"
#include "storage/sha256hex.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PetMigration {

namespace {

std::function<void(const QString &)> &beforeStableRead()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

bool lstatPath(const QString &path, struct stat *info)
{
    return ::lstat(QFile::encodeName(path).constData(), info) == 0;
}


} // namespace

namespace Testing {

void setBeforeStableRead(std::function<void(const QString &)> hook)
{
    beforeStableRead() = std::move(hook);
}

} // namespace Testing

QJsonObject parseBoundedJsonObject(const QByteArray &bytes, qint64 maximumBytes)
{
    if (bytes.isEmpty() || bytes.size() > maximumBytes)
        throw Invalid("Empty or oversized JSON");
    if (QString::fromUtf8(bytes).toUtf8() != bytes)
        throw Invalid("Invalid UTF-8; source preserved");
    LegacyJsonScanner scanner(bytes);
    scanner.parseValue(0);
    scanner.skipWhitespace();
    if (scanner.position() != bytes.size())
        throw Invalid("Trailing JSON data");
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw Invalid("Invalid JSON object");
    return document.object();
}

void checkSafePath(const QString &path, bool mayBeMissing)
{
    // Backslashes are the other edition's separators; the clean form has forward slashes only.
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || path != QDir::cleanPath(path) || path.contains(QChar(0))
        || path.contains(QLatin1Char('\\')))
        throw Invalid("Absolute clean path required");
    const QString parent = QFileInfo(path).absolutePath();
    if (isLinkOrJunction(path) || isLinkOrJunction(parent))
        throw Invalid("Symlink/junction leaf or parent rejected");
    struct stat info {};
    if (!mayBeMissing && !lstatPath(path, &info))
        throw Invalid("Path missing");
    const QFileInfo parentInfo(parent);
    if (!parentInfo.isDir() || parentInfo.canonicalFilePath().isEmpty())
        throw Invalid("Canonical parent unavailable");
}

QByteArray readStableFile(const QString &path, qint64 maximumBytes)
{
    checkSafePath(path, false);
    struct stat before {};
    if (!lstatPath(path, &before) || !S_ISREG(before.st_mode) || before.st_size <= 0 || before.st_size > maximumBytes)
        throw Invalid("Invalid source file type/size");
    if (beforeStableRead())
        beforeStableRead()(path);
    const FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        throw Invalid("Cannot read source");
    struct stat opened {};
    // What was opened must be the file whose size was taken, not one swapped in since.
    if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != before.st_dev || opened.st_ino != before.st_ino)
        throw Invalid("File changed while reading");
    // One byte past the size seen is enough to tell a file that grew; the bound caps it anyway.
    QByteArray bytes;
    bytes.resize(qMin<qint64>(before.st_size, maximumBytes) + 1);
    qint64 total = 0;
    while (total < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + total, size_t(bytes.size() - total));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw Invalid("Cannot read source");
        }
        if (got == 0)
            break;
        total += got;
    }
    bytes.truncate(total);
    if (total != before.st_size || total > maximumBytes)
        throw Invalid("File changed while reading");
    if (isLinkOrJunction(path))
        throw Invalid("Source link changed");
    return bytes;
}

QString requireUuid(const QJsonValue &value)
{
    if (!value.isString() || !Identity::matchesUuid(value.toString(), Identity::UuidAnyCase))
        throw Invalid("Invalid UUID");
    return value.toString().toLower();
}

void requireKeys(const QJsonObject &object, const QStringList &required, const QStringList &optional)
{
    for (const QString &key : required) {
        if (!object.contains(key))
            throw Invalid("Missing required field");
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!required.contains(it.key()) && !optional.contains(it.key()))
            throw Invalid("Unknown field; source preserved");
    }
}

double readBoundedNumber(const QJsonValue &value, double minimum, double maximum, bool integral)
{
    if (!value.isDouble())
        throw Invalid("Invalid numeric field");
    const double number = value.toDouble();
    if (!std::isfinite(number) || number < minimum || number > maximum || (integral && number != std::floor(number)))
        throw Invalid("Invalid numeric field");
    return number;
}

QJsonObject requireObject(const QJsonValue &value)
{
    if (!value.isObject())
        throw Invalid("Expected object");
    return value.toObject();
}

QJsonObject fileMapHashes(const FileMap &files)
{
    QJsonObject hashes;
    for (auto it = files.begin(); it != files.end(); ++it)
        hashes.insert(it.key(), sha256Hex(it.value()));
    return hashes;
}

QString runtimeFileId(const QString &profileId, const QString &ownerId, const QString &petId)
{
    return Identity::perPetFileStem(profileId, ownerId, petId);
}

QByteArray indentedJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

bool isLinkOrJunction(const QString &path)
{
    struct stat info {};
    return lstatPath(path, &info) && S_ISLNK(info.st_mode);
}

bool isGiven(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return !value.isUndefined() && !value.isNull();
}

bool isBoundedText(const QJsonValue &value, qsizetype maximum, bool nonBlank)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    return text.size() <= maximum && !text.contains(QChar(0)) && (!nonBlank || !text.trimmed().isEmpty());
}

void storeError(QString *error, const std::exception &failure)
{
    if (error)
        *error = QString::fromUtf8(failure.what());
}

} // namespace PetMigration
