/*
 * Builds JSON records shaped like those of the social service: profiles, messages, performances,
 * activity invitations and sessions. Each record uses fixed ids and texts, so tests can compare
 * whole objects. message() is the base for performance(), and activity() and session() embed
 * profile() records, so a field changed in profile() or message() also appears in every record
 * built from it. A test takes a fixture, changes one key with with() or insert, and hands the
 * result to the code under test.
 */
#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>

// Well-formed records of the social service, for tests that change one key at a time.
namespace RecordFixtures {

// Fixed ids in hyphenated 8-4-4-4-12 form; kMe is the default recipient and profile id, and
// kFriend is the default sender and initiator.
inline const QString kMe = QStringLiteral("11111111-1111-4111-8111-111111111111");
inline const QString kFriend = QStringLiteral("22222222-2222-4222-8222-222222222222");
inline const QString kStranger = QStringLiteral("33333333-3333-4333-8333-333333333333");
// message() and performance() both default to this id, so a message and a performance built with
// defaults share one id, which the shared-id case in tst_accountcache relies on.
inline const QString kMessageId = QStringLiteral("55555555-5555-4555-8555-555555555555");

// Only the id varies between calls, so two profiles differ in nothing but id; activity() uses this
// for both initiator and recipient.
inline QJsonObject profile(const QString &id = kMe)
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("petID"), QStringLiteral("44444444-4444-4444-8444-444444444444")},
                       {QStringLiteral("name"), QStringLiteral("小咪")},
                       {QStringLiteral("friendCode"), QStringLiteral("0123456789ABCDEF")},
                       {QStringLiteral("characterID"), QStringLiteral("mipo")},
                       {QStringLiteral("appearance"), QStringLiteral("default")}};
}

// A message from sender to recipient, unread and undelivered.
inline QJsonObject message(const QString &recipient = kMe, const QString &sender = kFriend,
                           const QString &id = kMessageId)
{
    // deliveredAt and readAt are present as JSON null rather than left out, which is what marks
    // the message undelivered and unread; acceptedAt is set earlier than displayExpiresAt.
    return QJsonObject{{QStringLiteral("version"), 1},
                       {QStringLiteral("id"), id},
                       {QStringLiteral("clientID"), QStringLiteral("66666666-6666-4666-8666-666666666666")},
                       {QStringLiteral("conversationID"), QStringLiteral("77777777-7777-4777-8777-777777777777")},
                       {QStringLiteral("senderID"), sender},
                       {QStringLiteral("recipientID"), recipient},
                       {QStringLiteral("senderPetID"), QStringLiteral("88888888-8888-4888-8888-888888888888")},
                       {QStringLiteral("senderName"), QStringLiteral("朋友")},
                       {QStringLiteral("characterID"), QStringLiteral("mipo")},
                       {QStringLiteral("appearance"), QStringLiteral("default")},
                       {QStringLiteral("body"), QStringLiteral("喝水啦")},
                       {QStringLiteral("acceptedAt"), 1000},
                       {QStringLiteral("displayExpiresAt"), 2000},
                       {QStringLiteral("deliveredAt"), QJsonValue::Null},
                       {QStringLiteral("readAt"), QJsonValue::Null}};
}

// A dance from sender to recipient, without a result yet.
inline QJsonObject performance(const QString &recipient = kMe, const QString &sender = kFriend,
                               const QString &id = kMessageId)
{
    // The performance keeps the message's id, sender, recipient, sender pet, name, character,
    // appearance, acceptedAt and displayExpiresAt. It drops the conversation, body and
    // delivery/read stamps and adds an action; with defaults its id equals message()'s.
    QJsonObject record = message(recipient, sender, id);
    for (const char *key : {"conversationID", "body", "deliveredAt", "readAt"})
        record.remove(QLatin1String(key));
    record.insert(QStringLiteral("action"), QStringLiteral("dance_brimo"));
    return record;
}

// An invitation from initiator to recipient.
inline QJsonObject activity(const QString &recipient = kMe, const QString &initiator = kFriend)
{
    // Both parties are whole profile() records rather than bare ids, and every ready/started/done
    // flag starts false with status invited at revision 1, so a test moves the activity along by
    // setting single flags.
    return QJsonObject{{QStringLiteral("version"), 1},
                       {QStringLiteral("id"), QStringLiteral("99999999-9999-4999-8999-999999999999")},
                       {QStringLiteral("initiator"), profile(initiator)},
                       {QStringLiteral("recipient"), profile(recipient)},
                       {QStringLiteral("action"), QStringLiteral("dance_brimo")},
                       {QStringLiteral("durationMS"), 12375},
                       {QStringLiteral("status"), QStringLiteral("invited")},
                       {QStringLiteral("revision"), 1},
                       {QStringLiteral("createdAt"), 1000},
                       {QStringLiteral("expiresAt"), 2000},
                       {QStringLiteral("localDevice"), false},
                       {QStringLiteral("initiatorReady"), false},
                       {QStringLiteral("recipientReady"), false},
                       {QStringLiteral("initiatorStarted"), false},
                       {QStringLiteral("recipientStarted"), false},
                       {QStringLiteral("initiatorDone"), false},
                       {QStringLiteral("recipientDone"), false}};
}

// A session record as the service returns it from a code verification.
inline QJsonObject session(const QString &token, const QJsonObject &owner = profile(),
                           const QJsonValue &expiresAt = 4102444800000.0)
{
    // expiresAt is a QJsonValue, so a test can pass null, a string or a number of the wrong kind
    // instead of the default millisecond value, which is written as a double literal.
    return QJsonObject{{QStringLiteral("version"), 1},
                       {QStringLiteral("token"), token},
                       {QStringLiteral("expiresAt"), expiresAt},
                       {QStringLiteral("profile"), owner}};
}

// The record with one key set; an undefined value removes the key.
inline QJsonObject with(QJsonObject record, const QString &key, const QJsonValue &value)
{
    // The record is taken by value, so the caller's object stays unchanged. For example,
    // with(profile(), "name", QJsonValue(QJsonValue::Undefined)) returns a profile without a name,
    // while with(profile(), "name", 5) swaps the string for a number; a default QJsonValue() is
    // null and is inserted, not removed.
    if (value.isUndefined())
        record.remove(key);
    else
        record.insert(key, value);
    return record;
}

} // namespace RecordFixtures
