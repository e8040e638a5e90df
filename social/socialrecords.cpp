/*
 * Checks the shape of records that the social service sends or the account cache holds, returning
 * only true or false. Small predicates, such as lower-case UUIDs through Identity, safe integers
 * and bounded text, are combined into checks for profiles, messages, performances and activities.
 * The last three also require the given owner to take part, either as sender or recipient or as
 * initiator or recipient. findById and upsertById are plain lookups and replacements over JSON
 * arrays, which the sync code applies to these records.
 */
#include "social/socialrecords.h"

#include "storage/identity.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <cmath>

namespace PetSocial {

namespace {

// The only characterID accepted for profiles and sender pets, and the only action accepted for
// performances and activities.
const QString kCharacter = QStringLiteral("mipo");
const QString kDance = QStringLiteral("dance_brimo");

bool isVersionOne(const QJsonValue &value)
{
    return value == QJsonValue(1);
}

bool isOwnerId(const QJsonValue &value)
{
    return isLowerUuid(value);
}

bool isBool(const QJsonValue &value)
{
    return value.isBool();
}

// The fields message and performance records share, in their order, up to the owner check.
bool hasSenderAndRecipient(const QJsonObject &record, const QString &ownerId)
{
    // Both ids are checked for form first; the owner must then be one of them, so a well-formed
    // record between two other accounts fails.
    if (!isOwnerId(record.value(u"senderID")) || !isOwnerId(record.value(u"recipientID")))
        return false;
    return ownerId == record.value(u"senderID").toString() || ownerId == record.value(u"recipientID").toString();
}

bool hasSenderPet(const QJsonObject &record)
{
    return isLowerUuid(record.value(u"senderPetID")) && isBoundedText(record.value(u"senderName"), 40)
        && record.value(u"characterID") == QJsonValue(kCharacter) && isBoundedText(record.value(u"appearance"), 100);
}

const QSet<QString> &performanceResults()
{
    // QString() is in the set because normalizePerformance maps a missing or non-string result to
    // it, so those pass, as does an empty string.
    static const QSet<QString> results{QString(), QStringLiteral("completed"), QStringLiteral("stopped"),
                                       QStringLiteral("failed"), QStringLiteral("cancelled"),
                                       QStringLiteral("expired")};
    return results;
}

const QSet<QString> &activityStatuses()
{
    static const QSet<QString> statuses{
        QStringLiteral("invited"),   QStringLiteral("preparing"), QStringLiteral("scheduled"),
        QStringLiteral("completed"), QStringLiteral("declined"),  QStringLiteral("cancelled"),
        QStringLiteral("disconnected"), QStringLiteral("failed"), QStringLiteral("expired")};
    return statuses;
}

} // namespace

bool isLowerUuid(const QString &text)
{
    return Identity::hasLowerUuidForm(text);
}

bool isLowerUuid(const QJsonValue &value)
{
    return value.isString() && isLowerUuid(value.toString());
}

bool isSessionToken(const QString &text)
{
    // \A and \z anchor the whole text, so a trailing newline fails, and upper-case hex is refused.
    static const QRegularExpression pattern(QStringLiteral("\\A[a-f0-9]{64}\\z"));
    return pattern.match(text).hasMatch();
}

bool isSafeInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // 2^53 − 1 is the largest integer a double holds exactly; NaN, infinity, negatives and
    // fractions such as 1.5 all fail.
    return std::isfinite(number) && number >= 0 && number <= 9007199254740991.0 && std::floor(number) == number;
}

bool isNullOrSafeInteger(const QJsonValue &value)
{
    return value.isNull() || value.isUndefined() || isSafeInteger(value);
}

bool isBoundedText(const QJsonValue &value, int maxCodePoints, bool allowEmpty)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    // Length is counted in code points via toUcs4, so a name of 40 emoji passes the limit of 40
    // even though it is 80 UTF-16 units.
    if ((!allowEmpty && text.isEmpty()) || text.contains(QChar(u'\0')))
        return false;
    return text.toUcs4().size() <= maxCodePoints;
}

bool normalizeProfile(const QJsonObject &profile)
{
    // A friend code must be exactly 16 upper-case hex digits; a lower-case code fails.
    static const QRegularExpression friendCode(QStringLiteral("\\A[A-F0-9]{16}\\z"));
    const QJsonValue code = profile.value(u"friendCode");
    return isLowerUuid(profile.value(u"id")) && isLowerUuid(profile.value(u"petID"))
        && isBoundedText(profile.value(u"name"), 40) && code.isString() && friendCode.match(code.toString()).hasMatch()
        && profile.value(u"characterID") == QJsonValue(kCharacter) && isBoundedText(profile.value(u"appearance"), 100);
}

bool normalizeMessage(const QJsonObject &record, const QString &ownerId)
{
    const QJsonValue replyTo = record.value(u"replyTo");
    return isVersionOne(record.value(u"version")) && isLowerUuid(record.value(u"id"))
        && isLowerUuid(record.value(u"clientID")) && isLowerUuid(record.value(u"conversationID"))
        && hasSenderAndRecipient(record, ownerId) && hasSenderPet(record)
        && isBoundedText(record.value(u"body"), 1000)
        && (replyTo.isUndefined() || replyTo.isNull() || isLowerUuid(replyTo))
        && isSafeInteger(record.value(u"acceptedAt")) && isSafeInteger(record.value(u"displayExpiresAt"))
        && isNullOrSafeInteger(record.value(u"deliveredAt")) && isNullOrSafeInteger(record.value(u"readAt"));
}

bool normalizePerformance(const QJsonObject &record, const QString &ownerId)
{
    const QJsonValue result = record.value(u"result");
    return isVersionOne(record.value(u"version")) && isLowerUuid(record.value(u"id"))
        && isLowerUuid(record.value(u"clientID")) && hasSenderAndRecipient(record, ownerId) && hasSenderPet(record)
        && record.value(u"action") == QJsonValue(kDance) && isSafeInteger(record.value(u"acceptedAt"))
        && isSafeInteger(record.value(u"displayExpiresAt")) && isNullOrSafeInteger(record.value(u"receivedAt"))
        && isNullOrSafeInteger(record.value(u"startedAt")) && isNullOrSafeInteger(record.value(u"endedAt"))
        && performanceResults().contains(result.isString() ? result.toString() : QString());
}

bool normalizeActivity(const QJsonObject &record, const QString &ownerId)
{
    // Checks run in groups and return false at the first group that fails. Both profiles must be
    // whole, and the owner must be the initiator or the recipient.
    if (!isVersionOne(record.value(u"version")) || !isLowerUuid(record.value(u"id")))
        return false;
    const QJsonValue initiator = record.value(u"initiator");
    const QJsonValue recipient = record.value(u"recipient");
    if (!initiator.isObject() || !normalizeProfile(initiator.toObject()) || !recipient.isObject()
        || !normalizeProfile(recipient.toObject()))
        return false;
    if (ownerId != initiator.toObject().value(u"id").toString()
        && ownerId != recipient.toObject().value(u"id").toString())
        return false;
    const QJsonValue status = record.value(u"status");
    const QJsonValue revision = record.value(u"revision");
    if (record.value(u"action") != QJsonValue(kDance) || record.value(u"durationMS") != QJsonValue(12375)
        || !status.isString() || !activityStatuses().contains(status.toString()) || !isSafeInteger(revision)
        || revision.toDouble() < 1 || !isSafeInteger(record.value(u"createdAt"))
        || !isSafeInteger(record.value(u"expiresAt")))
        return false;
    const QJsonValue startAt = record.value(u"startAt");
    // startAt must be an integer in scheduled status; in any other status it may also be null or
    // missing.
    if (status.toString() == QLatin1String("scheduled") ? !isSafeInteger(startAt) : !isNullOrSafeInteger(startAt))
        return false;
    // All seven flags must be present booleans; a missing one fails.
    for (const char16_t *flag : {u"localDevice", u"initiatorReady", u"recipientReady", u"initiatorStarted",
                                 u"recipientStarted", u"initiatorDone", u"recipientDone"}) {
        if (!isBool(record.value(QStringView(flag))))
            return false;
    }
    return true;
}

bool isOpenActivity(const QJsonObject &record)
{
    const QString status = record.value(u"status").toString();
    return status == QLatin1String("invited") || status == QLatin1String("preparing")
        || status == QLatin1String("scheduled");
}

QJsonObject findById(const QJsonArray &array, const QString &key, const QString &value)
{
    for (const QJsonValue &element : array) {
        const QJsonObject object = element.toObject();
        // Only string members match, so a numeric id never equals the text; the first match is
        // returned.
        if (object.value(key).isString() && object.value(key).toString() == value)
            return object;
    }
    return {};
}

void upsertById(QJsonArray &array, const QJsonObject &object)
{
    const QJsonValue id = object.value(u"id");
    for (qsizetype i = 0; i < array.size(); ++i) {
        // Ids are compared as JSON values, so a string id and a number never match; only the first
        // equal element is replaced.
        if (array.at(i).toObject().value(u"id") == id) {
            array[i] = object;
            return;
        }
    }
    array.append(object);
}

} // namespace PetSocial
