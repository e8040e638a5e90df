#pragma once

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

// The checks every part of the social client applies to what the service sends and what the
// account cache holds. They change nothing; a record that fails is not used.
namespace PetSocial {

// The whole text is a lower-case UUID without braces (the nil UUID included).
bool isLowerUuid(const QString &text);
// A JSON string that isLowerUuid accepts.
bool isLowerUuid(const QJsonValue &value);
// Exactly 64 lower-case hex characters.
bool isSessionToken(const QString &text);
// A JSON number, finite, 0 to 2^53 - 1, without fraction.
bool isSafeInteger(const QJsonValue &value);
// Null, a missing key, or isSafeInteger.
bool isNullOrSafeInteger(const QJsonValue &value);
// A JSON string without NUL, non-empty unless allowed, of at most maxCodePoints code points.
bool isBoundedText(const QJsonValue &value, int maxCodePoints, bool allowEmpty = false);

// The profile record: account id, pet id, name, friend code, character and appearance.
bool normalizeProfile(const QJsonObject &profile);
// Message, performance and activity records seen by the given owner (who must take part).
bool normalizeMessage(const QJsonObject &record, const QString &ownerId);
bool normalizePerformance(const QJsonObject &record, const QString &ownerId);
bool normalizeActivity(const QJsonObject &record, const QString &ownerId);
// "invited", "preparing" or "scheduled"; nothing else is checked.
bool isOpenActivity(const QJsonObject &record);

// The first object whose member key equals value as text, else an empty object.
QJsonObject findById(const QJsonArray &array, const QString &key, const QString &value);
// Replaces the first element with the object's id, else appends it.
void upsertById(QJsonArray &array, const QJsonObject &object);

} // namespace PetSocial
