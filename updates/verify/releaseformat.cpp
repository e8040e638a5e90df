/*
 * Shared checks for release and module metadata: safe file names, release ids, canonical base64,
 * exact key sets, strict JSON objects and bounded integers. The predicates return false and the
 * other checks throw std::runtime_error, with the JSON checks passing fixed texts to the strict
 * parser.
 */
#include "updates/verify/releaseformat.h"

#include "storage/strictjson.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QRegularExpression>

#include <cmath>
#include <stdexcept>

namespace PetUpdates {

bool isSafeFileName(const QString &name)
{
    // A name is one letter or digit followed by up to 99 letters, digits, underscores, dots or
    // hyphens, so 1 to 100 characters. The further tests refuse "a..b", names ending in a dot, and
    // device names such as nul.png or COM1.
    static const QRegularExpression shape(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9_.-]{0,99}\\z"));
    static const QRegularExpression device(QStringLiteral("\\A(?i:CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(?:\\..*)?\\z"));
    return shape.match(name).hasMatch() && !name.contains(QLatin1String("..")) && !name.endsWith(QLatin1Char('.'))
        && !device.match(name).hasMatch();
}

bool isReleaseId(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[1-9][0-9]{0,15}-[a-f0-9]{16}\\z"));
    return pattern.match(text).hasMatch();
}

QByteArray decodeCanonicalBase64(const QJsonValue &value)
{
    if (!value.isString())
        throw std::runtime_error("Expected base64");
    const QByteArray text = value.toString().toLatin1();
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Re-encoding must reproduce the text exactly, so each byte string has one accepted spelling.
    // "QQ" without padding, or "QR==" with stray low bits, either fails to decode or re-encodes
    // differently, and is refused.
    if (!decoded || decoded.decoded.toBase64(QByteArray::Base64Encoding) != text)
        throw std::runtime_error("Invalid canonical base64");
    return decoded.decoded;
}

void requireExactKeys(const QJsonObject &object, const QStringList &required, const QStringList &optional)
{
    requireExactKeySet(object, required, optional, "Missing metadata field", "Unknown metadata field");
}

QJsonObject readStrictJsonObject(const QByteArray &bytes, const JsonBounds &bounds)
{
    return parseStrictJsonObject(bytes, bounds,
                                 {"Invalid metadata size", "Invalid UTF8", "Invalid metadata JSON", "Trailing JSON data"});
}

bool isIntegerWithin(const QJsonValue &value, double minimum, double maximum)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // Only whole numbers pass: 2.5 fails the floor test, and infinities or values outside the
    // bounds fail before it.
    return std::isfinite(number) && number >= minimum && number <= maximum && std::floor(number) == number;
}

} // namespace PetUpdates
