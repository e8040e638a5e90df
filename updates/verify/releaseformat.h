#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

class QJsonObject;
class QJsonValue;
struct JsonBounds;

// The format rules every signed release file shares. Each throws std::runtime_error with a short
// English text.
namespace PetUpdates {

// A name that may be a module or file name: 1 to 100 of [A-Za-z0-9_.-] starting with a letter or
// digit, no "..", no final ".", no reserved device name (CON, COM1.png, ...).
bool isSafeFileName(const QString &name);
// "<sequence>-<16 hex digits>", the name of a stored release.
bool isReleaseId(const QString &text);
// The bytes of a string in standard base64 with its "=" fill, refused unless encoding them again
// gives the same text: "Expected base64", "Invalid canonical base64".
QByteArray decodeCanonicalBase64(const QJsonValue &value);
// Every required key present, nothing else but the optional ones: "Missing metadata field",
// "Unknown metadata field".
void requireExactKeys(const QJsonObject &object, const QStringList &required, const QStringList &optional = {});
// One UTF-8 JSON object within the format's bounds (1 to bounds.size bytes), keys unique, nothing after it.
QJsonObject readStrictJsonObject(const QByteArray &bytes, const JsonBounds &bounds);
// A JSON number that is finite, integral and within [minimum, maximum].
bool isIntegerWithin(const QJsonValue &value, double minimum, double maximum);

} // namespace PetUpdates
