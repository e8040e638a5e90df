#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <stdexcept>

// The checks every legacy reader shares: nothing from an earlier edition or a journal is trusted.
namespace PetMigration {

// A refusal; the text is short English, and "source preserved" means nothing was touched.
struct Invalid : std::runtime_error
{
    explicit Invalid(const char *message) : std::runtime_error(message) {}
};

// Relative path or file name to bytes, in ascending key order.
using FileMap = QMap<QString, QByteArray>;

inline constexpr qint64 kBound4K = 4096;
inline constexpr qint64 kBound16K = 16384;
inline constexpr qint64 kBound64K = 65536;
inline constexpr qint64 kBound8M = 8388608;

QJsonObject parseBoundedJsonObject(const QByteArray &bytes, qint64 maximumBytes);
QByteArray readStableFile(const QString &path, qint64 maximumBytes);
void checkSafePath(const QString &path, bool mayBeMissing);
QString requireUuid(const QJsonValue &value);
void requireKeys(const QJsonObject &object, const QStringList &required, const QStringList &optional = {});
double readBoundedNumber(const QJsonValue &value, double minimum, double maximum, bool integral);
QJsonObject fileMapHashes(const FileMap &files);
QString runtimeFileId(const QString &profileId, const QString &ownerId, const QString &petId);

// The value as an object, or "Expected object".
QJsonObject requireObject(const QJsonValue &value);
// The indented form that file trees and digests use.
QByteArray indentedJson(const QJsonObject &object);
// True when the path itself is a symbolic link (not followed); this platform has no junctions.
bool isLinkOrJunction(const QString &path);
// A given optional key: present and not null.
bool isGiven(const QJsonObject &object, const QString &key);
// A string of at most maximum UTF-16 units, without NUL and, when asked, not blank.
bool isBoundedText(const QJsonValue &value, qsizetype maximum, bool nonBlank);
// The entry-point convention: the error text cleared on entry, any exception's text stored.
void storeError(QString *error, const std::exception &failure);

} // namespace PetMigration
