/*
 * Holds the checks every legacy reader shares, each throwing Invalid with a short English refusal.
 * Bytes pass through parseBoundedJsonObject, which checks size, checks UTF-8 by a round trip, runs
 * a structural scan and only then calls Qt's parser. Paths pass through checkSafePath before
 * readStableFile reads them. JSON members are judged by requireKeys, requireUuid,
 * readBoundedNumber and the text and presence tests. The remaining helpers hash file maps, name
 * per-pet files, format JSON and store an exception's text for entry points.
 */
#include "migration/legacyunit.h"

#include "migration/legacyjsonscanner.h"
#include "profile/pathoccupied.h"
#include "storage/identity.h"
#include "storage/sha256hex.h"
#include "storage/statefile.h"
#include "storage/storagepaths.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <cmath>
#include <sys/stat.h>

namespace PetMigration {

QJsonObject parseBoundedJsonObject(const QByteArray &bytes, qint64 maximumBytes)
{
    // Empty input is refused along with oversized input, so a zero-byte file never reaches the
    // parsers.
    if (bytes.isEmpty() || bytes.size() > maximumBytes)
        throw Invalid("Empty or oversized JSON");
    // Decoding and re-encoding must give back the same bytes; invalid sequences come back as
    // replacement characters and so differ.
    if (QString::fromUtf8(bytes).toUtf8() != bytes)
        throw Invalid("Invalid UTF-8; source preserved");
    // The scanner refuses duplicate keys and excess depth or value count before Qt parses. It must
    // also consume all input except trailing whitespace: "{}x" stops at position 2 of 3 and is
    // refused.
    LegacyJsonScanner scanner(bytes);
    scanner.parseValue(0);
    scanner.skipWhitespace();
    if (scanner.position() != bytes.size())
        throw Invalid("Trailing JSON data");
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // A valid array or scalar still fails here, because only an object is accepted.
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
    // The parent is derived from the path. For the root path itself, the link check below its
    // parent is skipped.
    const QString parent = QFileInfo(path).absolutePath();
    // Only the leaf and its parent are looked at: from the parent down.
    if (path != QLatin1String("/") && StoragePaths::checkPathBelow(parent, path) == StoragePaths::PathCheck::Link)
        throw Invalid("Symlink/junction leaf or parent rejected");
    // An absent path is refused unless mayBeMissing is set; either way, the parent must exist as a
    // directory with a canonical form.
    if (!mayBeMissing && !pathOccupied(path))
        throw Invalid("Path missing");
    const QFileInfo parentInfo(parent);
    if (!parentInfo.isDir() || parentInfo.canonicalFilePath().isEmpty())
        throw Invalid("Canonical parent unavailable");
}

QByteArray readStableFile(const QString &path, qint64 maximumBytes)
{
    checkSafePath(path, false);
    // The size seen first must be the size read, of the same file, opened without waiting: a FIFO
    // swapped in after the look is refused, never waited on.
    const StateFile::ReadResult read = StateFile::readStable(path, maximumBytes);
    // Ok with no file or no bytes is refused like a bad type, so an empty source never passes.
    // Every non-Ok status maps to a refusal, and any unlisted status gives the generic read
    // failure.
    switch (read.status) {
    case StateFile::Status::Ok:
        if (!read.exists || read.bytes.isEmpty())
            throw Invalid("Invalid source file type/size");
        return read.bytes;
    case StateFile::Status::NotRegular:
    case StateFile::Status::TooLarge:
        throw Invalid("Invalid source file type/size");
    case StateFile::Status::Link:
        throw Invalid("Source link changed");
    case StateFile::Status::Changed:
    case StateFile::Status::ReadOverCap:
        throw Invalid("File changed while reading");
    default:
        throw Invalid("Cannot read source");
    }
}

QString requireUuid(const QJsonValue &value)
{
    if (!value.isString() || !Identity::matchesUuid(value.toString(), Identity::UuidAnyCase))
        throw Invalid("Invalid UUID");
    // Matched in either case but returned lowercased, so ids compare equal however the export
    // spelled them.
    return value.toString().toLower();
}

void requireKeys(const QJsonObject &object, const QStringList &required, const QStringList &optional)
{
    // Required keys are checked first, so an object that both lacks a required key and has an
    // unknown one reports the missing key.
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
    // NaN and infinities fail the finite test. integral demands a whole number: 2.0 passes and 2.5
    // fails.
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
    // Keys stay as in the file map, and each value becomes its sha256Hex digest.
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
    // lstat does not follow the link, so only the path's own entry is judged; a failed lstat
    // counts as not a link.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool isGiven(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    // Both an absent key, read as undefined, and an explicit null count as not given.
    return !value.isUndefined() && !value.isNull();
}

bool isBoundedText(const QJsonValue &value, qsizetype maximum, bool nonBlank)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    // The size counts UTF-16 units, and nonBlank refuses text that is only whitespace.
    return text.size() <= maximum && !text.contains(QChar(0)) && (!nonBlank || !text.trimmed().isEmpty());
}

void storeError(QString *error, const std::exception &failure)
{
    // With a null error pointer, the text is dropped.
    if (error)
        *error = QString::fromUtf8(failure.what());
}

} // namespace PetMigration
