/*
 * Data-driven Qt Test cases for the PetSocial record validators and helpers: single-value rules,
 * the profile, message, performance and activity normalizers, error-text mapping and id lookups.
 * Each `_data` slot builds rows, usually by changing one key of a RecordFixtures record through
 * with(). The paired slot fetches a row, dispatches on a string column to the function under test
 * and compares its boolean or text result with the expected one. Rows marked true show what each
 * validator must keep accepting, so a rule made stricter breaks them.
 */
#include "social/socialerrors.h"
#include "social/socialrecords.h"

#include "recordfixtures.h"

#include <QtCore/QJsonDocument>
#include <QTest>

using namespace PetSocial;

using namespace RecordFixtures;

namespace {

// One code point above the Basic Multilingual Plane, stored as a surrogate pair of two QChars.
// Forty of them are 80 UTF-16 units but only 40 code points, which shows what the length rules
// count.
const QString kAstral = QString::fromUcs4(U"\U0001F431");

} // namespace

class TestSocialRecords : public QObject
{
    Q_OBJECT

private slots:
    void valueRules_data();
    void valueRules();
    void profile_data();
    void profile();
    void records_data();
    void records();
    void errorTexts_data();
    void errorTexts();
    void lookups();
};

void TestSocialRecords::valueRules_data()
{
    // The rule column picks the validator in valueRules(). Any name other than uuid, token, safe
    // or nullsafe falls through to the 40-character text check.
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("accepted");
    // Only the lower-case hyphenated form passes. The nil UUID is accepted; upper case, braces or
    // a non-string value are refused.
    QTest::newRow("uuid lower") << "uuid" << QJsonValue(kMe) << true;
    QTest::newRow("uuid nil") << "uuid" << QJsonValue(QStringLiteral("00000000-0000-0000-0000-000000000000")) << true;
    QTest::newRow("uuid upper") << "uuid" << QJsonValue(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E")) << false;
    QTest::newRow("uuid braces") << "uuid" << QJsonValue(u'{' + kMe + u'}') << false;
    QTest::newRow("uuid number") << "uuid" << QJsonValue(1) << false;
    // A session token must be exactly 64 lower-case hex characters. Sixty-three characters, upper
    // case, or a trailing newline are each refused.
    QTest::newRow("token 64 hex") << "token" << QJsonValue(QString(64, u'a')) << true;
    QTest::newRow("token 63 hex") << "token" << QJsonValue(QString(63, u'a')) << false;
    QTest::newRow("token upper") << "token" << QJsonValue(QString(64, u'A')) << false;
    QTest::newRow("token newline") << "token" << QJsonValue(QString(64, u'a') + u'\n') << false;
    QTest::newRow("safe 0") << "safe" << QJsonValue(0) << true;
    // 9007199254740991 is 2^53 - 1, the largest integer a double holds exactly, and 2^53 is the
    // first value refused. Negatives, fractions and numeric strings are refused too.
    QTest::newRow("safe max") << "safe" << QJsonValue(9007199254740991.0) << true;
    QTest::newRow("safe over max") << "safe" << QJsonValue(9007199254740992.0) << false;
    QTest::newRow("safe negative") << "safe" << QJsonValue(-1) << false;
    QTest::newRow("safe fraction") << "safe" << QJsonValue(1.5) << false;
    QTest::newRow("safe text") << "safe" << QJsonValue(QStringLiteral("1")) << false;
    // A null value and a missing (Undefined) one both pass, but a non-integer number is still
    // refused.
    QTest::newRow("null-safe null") << "nullsafe" << QJsonValue(QJsonValue::Null) << true;
    QTest::newRow("null-safe missing") << "nullsafe" << QJsonValue(QJsonValue::Undefined) << true;
    QTest::newRow("null-safe fraction") << "nullsafe" << QJsonValue(0.5) << false;
    // Forty astral characters pass although they fill 80 QChars, while 41 ASCII characters fail,
    // so the limit counts code points. An empty string and an embedded NUL are refused as well.
    QTest::newRow("text 40 astral") << "text40" << QJsonValue(QString(kAstral).repeated(40)) << true;
    QTest::newRow("text 41 code points") << "text40" << QJsonValue(QString(41, u'x')) << false;
    QTest::newRow("text empty") << "text40" << QJsonValue(QString()) << false;
    QTest::newRow("text NUL") << "text40" << QJsonValue(QStringLiteral("a") + QChar(u'\0')) << false;
}

void TestSocialRecords::valueRules()
{
    QFETCH(QString, rule);
    QFETCH(QJsonValue, value);
    QFETCH(bool, accepted);
    bool result = false;
    // Dispatches on the rule name. The token rule takes a QString, so it is handed the value's
    // string form.
    if (rule == QLatin1String("uuid"))
        result = isLowerUuid(value);
    else if (rule == QLatin1String("token"))
        result = isSessionToken(value.toString());
    else if (rule == QLatin1String("safe"))
        result = isSafeInteger(value);
    else if (rule == QLatin1String("nullsafe"))
        result = isNullOrSafeInteger(value);
    else
        result = isBoundedText(value, 40);
    QCOMPARE(result, accepted);
}

void TestSocialRecords::profile_data()
{
    QTest::addColumn<QJsonObject>("profile");
    QTest::addColumn<bool>("accepted");
    // The valid fixture profile for kMe. Each refused row changes one field of it through with().
    const QJsonObject good = RecordFixtures::profile(kMe);
    // An unknown key next to valid fields does not make the profile fail.
    QTest::newRow("good, extra key kept") << with(good, QStringLiteral("bio"), QStringLiteral("x")) << true;
    QTest::newRow("no pet") << with(good, QStringLiteral("petID"), QJsonValue::Undefined) << false;
    // Friend codes with lower-case letters, or 15 characters long, are refused.
    QTest::newRow("lower-case friend code") << with(good, QStringLiteral("friendCode"), QStringLiteral("0123456789abcdef")) << false;
    QTest::newRow("friend code 15") << with(good, QStringLiteral("friendCode"), QStringLiteral("0123456789ABCDE")) << false;
    QTest::newRow("other character") << with(good, QStringLiteral("characterID"), QStringLiteral("Mipo")) << false;
    // A name over 40 characters and an appearance over 100 characters are refused.
    QTest::newRow("name 41") << with(good, QStringLiteral("name"), QString(41, u'n')) << false;
    QTest::newRow("appearance 101") << with(good, QStringLiteral("appearance"), QString(101, u'a')) << false;
}

void TestSocialRecords::profile()
{
    QFETCH(QJsonObject, profile);
    QFETCH(bool, accepted);
    // normalizeProfile reports acceptance as a bool. Whatever it does to the object itself is not
    // checked here.
    QCOMPARE(normalizeProfile(profile), accepted);
}

void TestSocialRecords::records_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QJsonObject>("record");
    // The owner column is the local account on whose behalf the record is checked.
    QTest::addColumn<QString>("owner");
    QTest::addColumn<bool>("accepted");
    const QJsonObject m = message();
    // The same message passes for kMe and kFriend but fails for kStranger. A message is therefore
    // only accepted for an owner who takes part in it.
    QTest::newRow("message") << "message" << m << kMe << true;
    QTest::newRow("message seen by its sender") << "message" << m << kFriend << true;
    QTest::newRow("message of others") << "message" << m << kStranger << false;
    // readAt may be absent but not a string. replyTo may be null, but when set it must be a
    // lower-case UUID.
    QTest::newRow("message readAt missing") << "message" << with(m, QStringLiteral("readAt"), QJsonValue::Undefined) << kMe << true;
    QTest::newRow("message readAt text") << "message" << with(m, QStringLiteral("readAt"), QStringLiteral("1")) << kMe << false;
    QTest::newRow("message replyTo null") << "message" << with(m, QStringLiteral("replyTo"), QJsonValue::Null) << kMe << true;
    QTest::newRow("message replyTo upper") << "message" << with(m, QStringLiteral("replyTo"), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E")) << kMe << false;
    // A textual version, a 1001-character body and a 41-character sender name are refused. Forty
    // astral characters in the name pass, as in the value rules.
    QTest::newRow("message version text") << "message" << with(m, QStringLiteral("version"), QStringLiteral("1")) << kMe << false;
    QTest::newRow("message body 1001") << "message" << with(m, QStringLiteral("body"), QString(1001, u'b')) << kMe << false;
    QTest::newRow("message name 40 astral") << "message" << with(m, QStringLiteral("senderName"), kAstral.repeated(40)) << kMe << true;
    QTest::newRow("message name 41") << "message" << with(m, QStringLiteral("senderName"), QString(41, u'n')) << kMe << false;

    const QJsonObject p = performance();
    // The performance result is optional: "completed" passes and "done" does not. An action other
    // than the fixture's is refused.
    QTest::newRow("performance without result") << "performance" << p << kMe << true;
    QTest::newRow("performance completed") << "performance" << with(p, QStringLiteral("result"), QStringLiteral("completed")) << kMe << true;
    QTest::newRow("performance result done") << "performance" << with(p, QStringLiteral("result"), QStringLiteral("done")) << kMe << false;
    QTest::newRow("performance other dance") << "performance" << with(p, QStringLiteral("action"), QStringLiteral("wave")) << kMe << false;

    const QJsonObject a = activity();
    // Activities follow the same owner rule as messages: accepted for kMe, refused for kStranger.
    QTest::newRow("activity") << "activity" << a << kMe << true;
    QTest::newRow("activity of others") << "activity" << a << kStranger << false;
    // Durations of 12374 ms and 12376 ms are both refused, while the fixture's own duration
    // passes.
    QTest::newRow("activity 12374 ms") << "activity" << with(a, QStringLiteral("durationMS"), 12374) << kMe << false;
    QTest::newRow("activity 12376 ms") << "activity" << with(a, QStringLiteral("durationMS"), 12376) << kMe << false;
    QTest::newRow("activity other dance") << "activity" << with(a, QStringLiteral("action"), QStringLiteral("wave")) << kMe << false;
    // A scheduled activity needs a start time, while one still preparing may have startAt null.
    QTest::newRow("scheduled without start")
        << "activity" << with(with(a, QStringLiteral("status"), QStringLiteral("scheduled")), QStringLiteral("startAt"), QJsonValue::Null) << kMe << false;
    QTest::newRow("preparing without start")
        << "activity" << with(with(a, QStringLiteral("status"), QStringLiteral("preparing")), QStringLiteral("startAt"), QJsonValue::Null) << kMe << true;
    // revision must be a positive integer, so 0 and 1.5 fail. A negative createdAt, an unknown
    // status name and a missing boolean flag are refused too.
    QTest::newRow("revision 0") << "activity" << with(a, QStringLiteral("revision"), 0) << kMe << false;
    QTest::newRow("revision 1.5") << "activity" << with(a, QStringLiteral("revision"), 1.5) << kMe << false;
    QTest::newRow("negative createdAt") << "activity" << with(a, QStringLiteral("createdAt"), -1) << kMe << false;
    QTest::newRow("unknown status") << "activity" << with(a, QStringLiteral("status"), QStringLiteral("Invited")) << kMe << false;
    QTest::newRow("flag missing") << "activity" << with(a, QStringLiteral("recipientDone"), QJsonValue::Undefined) << kMe << false;
}

void TestSocialRecords::records()
{
    QFETCH(QString, kind);
    QFETCH(QJsonObject, record);
    QFETCH(QString, owner);
    QFETCH(bool, accepted);
    // Dispatches on kind. Any kind other than message or performance goes to normalizeActivity.
    if (kind == QLatin1String("message"))
        QCOMPARE(normalizeMessage(record, owner), accepted);
    else if (kind == QLatin1String("performance"))
        QCOMPARE(normalizePerformance(record, owner), accepted);
    else
        QCOMPARE(normalizeActivity(record, owner), accepted);
}

void TestSocialRecords::errorTexts_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("text");
    // A known code maps to its fixed text. Any other code, including one that differs only in case
    // or is empty, is shown inside a generic template.
    QTest::newRow("known") << "protocol" << QStringLiteral("服务数据不符合当前协议");
    QTest::newRow("case matters") << "Protocol" << QStringLiteral("操作未完成（Protocol）");
    QTest::newRow("empty") << "" << QStringLiteral("操作未完成（）");
    // A 100-character code is cut to its first 80 characters before it goes into the template.
    QTest::newRow("cut to 80") << QString(100, u'x') << QStringLiteral("操作未完成（%1）").arg(QString(80, u'x'));
}

void TestSocialRecords::errorTexts()
{
    QFETCH(QString, code);
    QFETCH(QString, text);
    QCOMPARE(errorText(code), text);
}

void TestSocialRecords::lookups()
{
    QJsonArray list{QJsonObject{{QStringLiteral("id"), kMe}, {QStringLiteral("n"), 1}},
                    QJsonObject{{QStringLiteral("id"), kFriend}, {QStringLiteral("n"), 2}}};
    // findById matches on the named key and returns that element's object. For an id not in the
    // list it returns an empty object.
    QCOMPARE(findById(list, QStringLiteral("id"), kFriend).value(u"n").toInt(), 2);
    QVERIFY(findById(list, QStringLiteral("id"), kStranger).isEmpty());
    // upsertById replaces the element with the same id in place, so index 1 now holds n = 3. It
    // appends an element with a new id at the end, so the list grows from 2 to 3.
    upsertById(list, QJsonObject{{QStringLiteral("id"), kFriend}, {QStringLiteral("n"), 3}});
    upsertById(list, QJsonObject{{QStringLiteral("id"), kStranger}, {QStringLiteral("n"), 4}});
    QCOMPARE(list.size(), 3);
    QCOMPARE(list.at(1).toObject().value(u"n").toInt(), 3);
    QCOMPARE(list.at(2).toObject().value(u"n").toInt(), 4);
}

QTEST_GUILESS_MAIN(TestSocialRecords)
#include "tst_socialrecords.moc"
