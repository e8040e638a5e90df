/*
 * Tests the checks that validateRole applies to each role file. Each data row loads one role
 * document from the test data, changes one member through a dotted path with mutated, and expects
 * either acceptance (an empty text) or the exact message of the std::runtime_error it is refused
 * with; validate turns that exception into text so rows compare strings. projections checks the
 * bytes validateRole returns and that they validate again unchanged. The last test checks that
 * validateScheduleOverrides counts periods across the base list and every override together.
 */
#include "corebackupfixture.h"

#include "profile/corebackupchecks.h"
#include "profile/corebackuppackage.h"

#include <QTest>

#include <stdexcept>

using namespace CoreBackupFixture;

namespace {

// Formats n + 1 as eight hex digits in the first group, so n = 0 gives
// "00000001-0000-4000-8000-000000000000" and n = 9 gives "0000000a-…". Each n gives a distinct id.
QString uuidNumber(int n)
{
    return QStringLiteral("%1-0000-4000-8000-000000000000").arg(n + 1, 8, 16, QLatin1Char('0'));
}

// Joins element(0) … element(count - 1) with commas inside brackets to form JSON array text; a
// count of 0 gives "[]".
QString listOf(int count, const std::function<QString(int)> &element)
{
    QStringList parts;
    for (int i = 0; i < count; ++i)
        parts << element(i);
    return u'[' + parts.join(u',') + u']';
}

// Each icon gets a distinct id "i0", "i1", … with an empty name and position 0,0, so only the
// number of icons varies and no duplicate icon is made.
QString icons(int count)
{
    return listOf(count, [](int i) { return QStringLiteral("{\"id\":\"i%1\",\"name\":\"\",\"x\":0,\"y\":0}").arg(i); });
}

// Each period is one minute long with start i % 1000, so i = 1500 gives start 500 and end 501. The
// values repeat after 1000 entries, and the schedule test still expects 5000 such periods to be
// accepted.
QString periods(int count)
{
    return listOf(count, [](int i) { return QStringLiteral("{\"start\":%1,\"end\":%2,\"enabled\":true}").arg(i % 1000).arg(i % 1000 + 1); });
}

// Adds no escaping, so the text must not contain a quote or a backslash.
QString quoted(const QString &text)
{
    return u'"' + text + u'"';
}

// Formats i as 64 lowercase hex digits, so i = 255 gives 62 zeros followed by "ff": distinct
// entries of the length and case that the journey event rows accept.
QString hashes(int count)
{
    return listOf(count, [](int i) { return quoted(QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0'))); });
}

// Serialises the document and checks it against a guest source with no owner. Returns an empty
// string when the document is accepted, or the exception text when it is refused.
QString validate(const QString &role, const QJsonObject &document)
{
    try {
        validateRole(role, QJsonDocument(document).toJson(), source(QStringLiteral("/unused")));
        return QString();
    } catch (const std::runtime_error &e) {
        return QString::fromUtf8(e.what());
    }
}

} // namespace

class TestCoreBackupChecks : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test feeds each row added here to roleFile by the name_data convention.
    void roleFile_data();
    void roleFile();
    void projections();
    void scheduleCountsEveryPeriodOfTheSchedule();
};

// One change to a valid role file and the text it is refused with (empty: still accepted).
void TestCoreBackupChecks::roleFile_data()
{
    // The column order must match the order of the << chain in row.
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    const auto row = [](const char *name, const char *role, const QString &path, const QString &value, const char *expected) {
        QTest::newRow(name) << QString::fromLatin1(role) << path << value << QString::fromUtf8(expected);
    };
    // The guest scope triple as the business owner holds it: profile, empty owner, pet. reversed
    // keeps the same shape but swaps profile and pet, so only the order can cause its refusal.
    const QString owner = QStringLiteral("[\"%1\",\"\",\"%2\"]").arg(kProfile, kPet);
    const QString reversed = QStringLiteral("[\"%2\",\"\",\"%1\"]").arg(kProfile, kPet);

    // An empty path makes mutated return the document unchanged, so this row checks the data file
    // exactly as stored.
    row("business as written", "business", {}, {}, "");
    row("business ninth key", "business", QStringLiteral("extra"), QStringLiteral("1"), "Unknown field/version; original preserved");
    row("business without receipt", "business", QStringLiteral("receipt"), QStringLiteral("<remove>"), "Missing field");
    // The JSON number 1.0 is accepted where the text "1" is not, so the version is compared as a
    // number, not as text.
    row("business version 1.0", "business", QStringLiteral("schemaVersion"), QStringLiteral("1.0"), "");
    row("business version as text", "business", QStringLiteral("schemaVersion"), QStringLiteral("\"1\""), "Business scope/version mismatch");
    row("business owner reordered", "business", QStringLiteral("owner"), reversed, "Business scope/version mismatch");
    // Writing the signed-in owner into the middle of the triple is refused because the guest
    // source has an empty owner.
    row("business owner as signed in", "business", QStringLiteral("owner.1"), quoted(kOwner), "Business scope/version mismatch");
    // Both 2.5 and 6 fail the number check first; 4 passes that check but is not an accepted
    // breathing length, so it gets its own message.
    row("breathing 4", "business", QStringLiteral("breathingMinutes"), QStringLiteral("4"), "Invalid breathing duration");
    row("breathing 2.5", "business", QStringLiteral("breathingMinutes"), QStringLiteral("2.5"), "Invalid number");
    row("breathing 6", "business", QStringLiteral("breathingMinutes"), QStringLiteral("6"), "Invalid number");
    row("60 icons", "business", QStringLiteral("icons"), icons(60), "");
    // The icon list is capped at 60 entries.
    row("61 icons", "business", QStringLiteral("icons"), icons(61), "Invalid array");
    row("no icons", "business", QStringLiteral("icons"), QStringLiteral("[]"), "Missing simulation icons");
    // An id differing only in letter case from an existing one is accepted, while an exact repeat
    // is refused: icon ids are compared case-sensitively.
    row("icon ids differ in case", "business", QStringLiteral("icons.1"), QStringLiteral("{\"id\":\"FOLDER\",\"name\":\"\",\"x\":0,\"y\":0}"), "");
    row("icon id twice", "business", QStringLiteral("icons.1"), QStringLiteral("{\"id\":\"folder\",\"name\":\"\",\"x\":0,\"y\":0}"), "Duplicate icon");
    // A whole value written as 1200.0 passes; a fraction fails.
    row("icon x 1200.0", "business", QStringLiteral("icons.0.x"), QStringLiteral("1200.0"), "");
    row("icon x 1200.5", "business", QStringLiteral("icons.0.x"), QStringLiteral("1200.5"), "Invalid number");
    row("icon name 256", "business", QStringLiteral("icons.0.name"), quoted(QString(256, u'n')), "Invalid string");
    row("receipt not an object", "business", QStringLiteral("receipt"), QStringLiteral("[]"), "Expected object");
    // Vitality may be fractional, up to 100.
    row("vitality 99.5", "business", QStringLiteral("development.vitality"), QStringLiteral("99.5"), "");
    row("vitality 101", "business", QStringLiteral("development.vitality"), QStringLiteral("101"), "Invalid number");
    row("development version 2", "business", QStringLiteral("development.rulesVersion"), QStringLiteral("2"), "Unsupported development version");
    row("interactions 3.5", "business", QStringLiteral("development.interactionCount"), QStringLiteral("3.5"), "Invalid number");
    // The rows put the limit for budgetStart between 1000 and 1001; lastTeaseAt may not go past it
    // either.
    row("budget start at logical time", "business", QStringLiteral("development.budgetStart"), QStringLiteral("1000"), "");
    row("budget start after it", "business", QStringLiteral("development.budgetStart"), QStringLiteral("1001"), "Invalid number");
    row("saved wall time -5", "business", QStringLiteral("development.savedWallTime"), QStringLiteral("-5"), "");
    row("tease after logical time", "business", QStringLiteral("development.lastTeaseAt"), QStringLiteral("1000.5"), "Invalid number");
    // The enum check is case-sensitive and comes first; a valid concern is still refused while
    // there is no irritation, and null means no concern.
    row("care concern without irritation", "business", QStringLiteral("development.careConcern"), QStringLiteral("\"water\""), "Invalid care concern");
    row("care concern null", "business", QStringLiteral("development.careConcern"), QStringLiteral("null"), "");
    row("care concern capitalised", "business", QStringLiteral("development.careConcern"), QStringLiteral("\"Water\""), "Invalid enum");
    row("flag as text", "business", QStringLiteral("development.growthPaused"), QStringLiteral("\"false\""), "Invalid boolean");
    row("touch 21", "business", QStringLiteral("development.dailyCounts.touch"), QStringLiteral("21"), "Invalid number");
    row("play 8", "business", QStringLiteral("development.dailyCounts.play"), QStringLiteral("8"), "");
    row("daily soothe", "business", QStringLiteral("development.dailyCounts.soothe"), QStringLiteral("1"), "Unknown field/version; original preserved");
    // lastEvents times may be fractional; dailyCounts values must be whole numbers.
    row("rest event 12.25", "business", QStringLiteral("development.lastEvents.rest"), QStringLiteral("12.25"), "");
    row("rest count 12.25", "business", QStringLiteral("development.dailyCounts.rest"), QStringLiteral("12.25"), "Invalid number");
    // The seen list holds at most 256 distinct ids.
    row("256 seen", "business", QStringLiteral("development.seen"), listOf(256, [](int i) { return quoted(uuidNumber(i)); }), "");
    row("257 seen", "business", QStringLiteral("development.seen"), listOf(257, [](int i) { return quoted(uuidNumber(i)); }), "Invalid array");
    row("seen twice", "business", QStringLiteral("development.seen"), listOf(2, [](int) { return quoted(uuidNumber(7)); }), "Duplicate development event");
    // The pet life keeps a seen id in either letter case or in braces; the nil UUID is none.
    row("seen upper case", "business", QStringLiteral("development.seen"), QStringLiteral("[\"%1\"]").arg(uuidNumber(10).toUpper()), "");
    // The all-zero UUID is refused even though its form is valid.
    row("seen nil", "business", QStringLiteral("development.seen"), QStringLiteral("[\"00000000-0000-0000-0000-000000000000\"]"), "Canonical UUID required");
    // Empty periods and weekdays are accepted; the override maps may be left out.
    row("empty schedule", "business", QStringLiteral("workPlan"), QStringLiteral("{\"periods\":[],\"weekdays\":[]}"), "");
    row("weekday twice", "business", QStringLiteral("workPlan.weekdays"), QStringLiteral("[2,2]"), "Duplicate day");
    row("weekday 0", "business", QStringLiteral("workPlan.weekdays"), QStringLiteral("[0]"), "Invalid number");
    // Weekly override keys are single digits for the weekdays; both 8 and the zero-padded "01" are
    // refused.
    row("weekly key 8", "business", QStringLiteral("workPlan.weeklyOverrides"), QStringLiteral("{\"8\":[]}"), "Invalid override key");
    row("weekly key 01", "business", QStringLiteral("workPlan.weeklyOverrides"), QStringLiteral("{\"01\":[]}"), "Invalid override key");
    // Date keys must be real calendar days written yyyy-MM-dd: 2024 is a leap year, 2023 is not,
    // and a one-digit month is refused.
    row("29 February 2024", "business", QStringLiteral("workPlan.dateOverrides"), QStringLiteral("{\"2024-02-29\":[]}"), "");
    row("29 February 2023", "business", QStringLiteral("workPlan.dateOverrides"), QStringLiteral("{\"2023-02-29\":[]}"), "Invalid override key");
    row("date with one-digit month", "business", QStringLiteral("workPlan.dateOverrides"), QStringLiteral("{\"2024-2-09\":[]}"), "Invalid override key");
    // Periods are minutes of the day, from 0 to 1439. A period may wrap past midnight, here from
    // 1380 to 60, but a zero-length period is refused.
    row("period over midnight", "business", QStringLiteral("workPlan.periods.0"), QStringLiteral("{\"start\":1380,\"end\":60,\"enabled\":true}"), "");
    row("empty period", "business", QStringLiteral("workPlan.periods.0.end"), QStringLiteral("540"), "Empty period");
    row("period start 1440", "business", QStringLiteral("workPlan.periods.0.start"), QStringLiteral("1440"), "Invalid number");
    // All 100 entries share one id and are still accepted, so only the count, at most 100, is
    // limited here.
    row("100 times", "business", QStringLiteral("offWorkTimes"), listOf(100, [](int) { return QStringLiteral("{\"id\":\"%1\",\"hour\":1,\"minute\":2,\"enabled\":false}").arg(uuidNumber(1)); }), "");
    row("101 times", "business", QStringLiteral("offWorkTimes"), listOf(101, [](int) { return QStringLiteral("{\"id\":\"%1\",\"hour\":1,\"minute\":2,\"enabled\":false}").arg(uuidNumber(1)); }), "Invalid array");
    // Hours run from 0 to 23 and minutes from 0 to 59.
    row("hour 24", "business", QStringLiteral("offWorkTimes.0.hour"), QStringLiteral("24"), "Invalid number");
    row("minute 60", "business", QStringLiteral("offWorkTimes.0.minute"), QStringLiteral("60"), "Invalid number");

    row("journey as written", "journey", {}, {}, "");
    // lastSession accepts -1 but nothing lower. Like budgetTime, it is bounded by the active time,
    // which the rows place at 500.
    row("last session -1 kept", "journey", QStringLiteral("lastSession"), QStringLiteral("-1"), "");
    row("last session -2", "journey", QStringLiteral("lastSession"), QStringLiteral("-2"), "Invalid number");
    row("last session after active time", "journey", QStringLiteral("lastSession"), QStringLiteral("501"), "Invalid number");
    row("budget equal to active", "journey", QStringLiteral("budgetTime"), QStringLiteral("500"), "");
    row("budget below active", "journey", QStringLiteral("budgetTime"), QStringLiteral("499"), "Invalid number");
    // Changing only the profile in the journey scope is enough for the mismatch.
    row("journey scope of another profile", "journey", QStringLiteral("scope.0"), quoted(uuidNumber(3)), "Journey scope/version mismatch");
    // Categories must be distinct, exact lower-case names; five entries exceed the size limit.
    row("play twice", "journey", QStringLiteral("categories"), QStringLiteral("[\"play\",\"play\"]"), "Invalid/duplicate list value");
    row("Play", "journey", QStringLiteral("categories"), QStringLiteral("[\"Play\"]"), "Invalid/duplicate list value");
    row("five categories", "journey", QStringLiteral("categories"), QStringLiteral("[\"play\",\"calm\",\"care\",\"affection\",\"x\"]"), "Invalid array");
    // An event is refused by its form when it is upper-case and by its length when it has 129
    // characters; up to 256 lowercase hashes are accepted.
    row("upper-case event", "journey", QStringLiteral("events"), QStringLiteral("[\"%1\"]").arg(QString(64, u'A')), "Invalid/duplicate list value");
    row("event of 129", "journey", QStringLiteral("events"), QStringLiteral("[\"%1\"]").arg(QString(129, u'a')), "Invalid string");
    row("256 events", "journey", QStringLiteral("events"), hashes(256), "");
    row("257 events", "journey", QStringLiteral("events"), hashes(257), "Invalid array");
    // Turning memory off is refused while the stored document still holds remembered values.
    row("memory off keeps company", "journey", QStringLiteral("memoryEnabled"), QStringLiteral("false"), "Disabled memories retain private values");
    // Credits must be ordered by their at times, and at most 64 are allowed.
    row("credits out of order", "journey", QStringLiteral("credits.1.at"), QStringLiteral("9"), "Invalid number");
    row("credit third key", "journey", QStringLiteral("credits.0.extra"), QStringLiteral("1"), "Unknown field/version; original preserved");
    row("65 credits", "journey", QStringLiteral("credits"), listOf(65, [](int) { return QStringLiteral("{\"at\":1,\"touch\":true}"); }), "Invalid array");
    // Two equal invites are accepted; a third entry is refused.
    row("invites equal", "journey", QStringLiteral("invites"), QStringLiteral("[20,20]"), "");
    row("three invites", "journey", QStringLiteral("invites"), QStringLiteral("[1,2,3]"), "Invalid array");
    row("last kind soothe", "journey", QStringLiteral("lastKinds.soothe"), QStringLiteral("1"), "Unknown field/version; original preserved");
    row("last kind fraction", "journey", QStringLiteral("lastKinds.touch"), QStringLiteral("1.5"), "Invalid number");
    row("company loud", "journey", QStringLiteral("company"), QStringLiteral("\"loud\""), "Invalid enum");

    row("tools as written", "tools", {}, {}, "");
    // An empty tools owner does not match the scope.
    row("tools empty owner", "tools", QStringLiteral("owner"), QStringLiteral("\"\""), "Tools scope/version mismatch");
    row("tools weather key", "tools", QStringLiteral("weather"), QStringLiteral("{}"), "Unknown field/version; original preserved");
    // The preferences member of tools is optional, and an empty preferences object is also
    // accepted.
    row("tools without options", "tools", QStringLiteral("preferences"), QStringLiteral("<remove>"), "");
    // A group whose name differs only by surrounding spaces, or whose name is all spaces, is
    // refused as a duplicate even though its id is new.
    row("group names differ in case", "tools", QStringLiteral("groups.1"), QStringLiteral("{\"id\":\"%1\",\"name\":\" 工作 \"}").arg(uuidNumber(1)), "Duplicate group");
    row("group of spaces", "tools", QStringLiteral("groups.1"), QStringLiteral("{\"id\":\"%1\",\"name\":\"   \"}").arg(uuidNumber(1)), "Duplicate group");
    row("group id twice", "tools", QStringLiteral("groups.1"), QStringLiteral("{\"id\":\"66666666-6666-4666-8666-666666666666\",\"name\":\"B\"}"), "Duplicate group");
    // A list of 200 groups passes the size check but is refused at the group lookup, because the
    // data's shortcuts still refer to groups the new list lacks; 201 groups fail the size check.
    row("200 groups", "tools", QStringLiteral("groups"), listOf(200, [](int i) { return QStringLiteral("{\"id\":\"%1\",\"name\":\"g%2\"}").arg(uuidNumber(i)).arg(i); }), "Unknown group");
    row("201 groups", "tools", QStringLiteral("groups"), listOf(201, [](int i) { return QStringLiteral("{\"id\":\"%1\",\"name\":\"g%2\"}").arg(uuidNumber(i)).arg(i); }), "Invalid array");
    row("shortcut id twice", "tools", QStringLiteral("shortcuts.1.id"), QStringLiteral("\"55555555-5555-4555-8555-555555555555\""), "Duplicate shortcut");
    // More than six pinned shortcuts are refused. The count is checked before the numeric target
    // is looked at.
    row("seven pins", "tools", QStringLiteral("shortcuts"), listOf(7, [](int i) { return QStringLiteral("{\"id\":\"%1\",\"kind\":\"file\",\"name\":\"f\",\"pinned\":true,\"target\":1}").arg(uuidNumber(i)); }), "Too many pins");
    row("six pins", "tools", QStringLiteral("shortcuts"), listOf(6, [](int i) { return QStringLiteral("{\"id\":\"%1\",\"kind\":\"file\",\"name\":\"f\",\"pinned\":true,\"target\":null}").arg(uuidNumber(i)); }), "");
    // An empty groupID means no group. An unknown id is refused, and so is a number in its place.
    row("group id empty", "tools", QStringLiteral("shortcuts.0.groupID"), QStringLiteral("\"\""), "");
    row("unknown group", "tools", QStringLiteral("shortcuts.0.groupID"), quoted(uuidNumber(9)), "Unknown group");
    row("group id a number", "tools", QStringLiteral("shortcuts.0.groupID"), QStringLiteral("5"), "Unknown group");
    row("ftp website", "tools", QStringLiteral("shortcuts.0.target"), QStringLiteral("\"ftp://example.com/\""), "Invalid website");
    row("website without host", "tools", QStringLiteral("shortcuts.0.target"), QStringLiteral("\"https:///path\""), "Invalid website");
    row("website with a user", "tools", QStringLiteral("shortcuts.0.target"), QStringLiteral("\"https://me@example.com/\""), "Invalid website");
    row("website of 16385", "tools", QStringLiteral("shortcuts.0.target"), quoted(QStringLiteral("https://e.com/") + QString(16371, u'a')), "Invalid string");
    row("tag colour pink", "tools", QStringLiteral("shortcuts.0.tagColor"), QStringLiteral("\"pink\""), "Invalid enum");
    // The enum values are case-sensitive.
    row("mode Fixed", "tools", QStringLiteral("room.mode"), QStringLiteral("\"Fixed\""), "Invalid enum");
    // A null location is refused; the location must be an object.
    row("location null", "tools", QStringLiteral("room.location"), QStringLiteral("null"), "Expected object");
    row("latitude 90", "tools", QStringLiteral("room.location.latitude"), QStringLiteral("90"), "");
    row("latitude 90.5", "tools", QStringLiteral("room.location.latitude"), QStringLiteral("90.5"), "Invalid number");
    row("options empty", "tools", QStringLiteral("preferences"), QStringLiteral("{}"), "");
    // The pet scale may go up to 1.4.
    row("scale 1.4", "tools", QStringLiteral("preferences.petScale"), QStringLiteral("1.4"), "");
    row("scale 1.41", "tools", QStringLiteral("preferences.petScale"), QStringLiteral("1.41"), "Invalid number");
    // Breathing in the tools preferences is refused with a different text from the business field.
    row("options breathing 4", "tools", QStringLiteral("preferences.breathingMinutes"), QStringLiteral("4"), "Invalid duration");
    row("water 241", "tools", QStringLiteral("preferences.waterMinutes"), QStringLiteral("241"), "Invalid number");
    row("another pack", "tools", QStringLiteral("preferences.petAssetPack"), QStringLiteral("\"K8\""), "Unknown asset pack");
    row("schedule empty", "tools", QStringLiteral("schedule"), QStringLiteral("{}"), "");
    // legacyTimes may be left out of the schedule, but a null value is refused.
    row("legacy times null", "tools", QStringLiteral("schedule.legacyTimes"), QStringLiteral("null"), "Invalid array");

    row("preferences as written", "preferences", {}, {}, "");
    // Version 1 of the preferences file is refused outright.
    row("preferences version 1 with reminders", "preferences", QStringLiteral("schemaVersion"), QStringLiteral("1"), "Unsupported preferences version");
}

void TestCoreBackupChecks::roleFile()
{
    QFETCH(QString, role);
    QFETCH(QString, path);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    // dataObject reloads the file for each row, so no change carries over to another row.
    QCOMPARE(validate(role, mutated(dataObject(role), path, value)), expected);
}

// The business receipt is emptied and the tools shortcuts lose what is local to this computer;
// a projection is a fixed point of its check.
void TestCoreBackupChecks::projections()
{
    // validateRole returns the projected bytes; a projection that validates again to the same
    // bytes is stable.
    const CoreBackupSource guest = source(QStringLiteral("/unused"));
    const QByteArray business = validateRole(QStringLiteral("business"), dataFile(QStringLiteral("business.json")), guest);
    // The receipt is kept as an empty object, not removed.
    QCOMPARE(QJsonDocument::fromJson(business).object().value(u"receipt").toObject(), QJsonObject());
    QCOMPARE(validateRole(QStringLiteral("business"), business, guest), business);

    const QByteArray tools = validateRole(QStringLiteral("tools"), dataFile(QStringLiteral("tools.json")), guest);
    const QJsonArray shortcuts = QJsonDocument::fromJson(tools).object().value(u"shortcuts").toArray();
    // A website shortcut keeps its target and colour. The folder shortcut loses its target,
    // bookmark and identity, but keeps groupID.
    QCOMPARE(shortcuts.at(0).toObject().value(u"target").toString(), QStringLiteral("https://example.com/docs"));
    QCOMPARE(shortcuts.at(0).toObject().value(u"tagColor").toString(), QStringLiteral("blue"));
    const QJsonObject folder = shortcuts.at(1).toObject();
    QCOMPARE(folder.value(u"target").toString(), QString());
    QVERIFY(!folder.contains(u"bookmark") && !folder.contains(u"identity"));
    QVERIFY(folder.contains(u"groupID"));
    QCOMPARE(validateRole(QStringLiteral("tools"), tools, guest), tools);

    const QByteArray journey = dataFile(QStringLiteral("journey.json"));
    // The journey file comes back unchanged, byte for byte.
    QCOMPARE(validateRole(QStringLiteral("journey"), journey, guest), journey);
    // Padding with 131072 spaces keeps the JSON valid but makes the input too large, so it is
    // still refused.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             validateRole(QStringLiteral("journey"), journey + QByteArray(131072, ' '), guest));
    // An unknown role name throws rather than passing.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, validateRole(QStringLiteral("notes"), journey, guest));
}

void TestCoreBackupChecks::scheduleCountsEveryPeriodOfTheSchedule()
{
    const auto check = [](const QString &schedule) {
        try {
            validateScheduleOverrides(QJsonDocument::fromJson(schedule.toUtf8()).object());
            return QString();
        } catch (const std::runtime_error &e) {
            return QString::fromUtf8(e.what());
        }
    };
    // %1 is the base period list, %2 the override for weekday 1 and %3 the override for one date.
    const QString split = QStringLiteral("{\"periods\":%1,\"weekdays\":[],\"weeklyOverrides\":{\"1\":%2},"
                                         "\"dateOverrides\":{\"2024-01-01\":%3}}");
    // 2000 + 2000 + 1000 = 5000 periods are accepted and one more is refused, so the limit applies
    // to the schedule's total, not to each list.
    QCOMPARE(check(split.arg(periods(2000), periods(2000), periods(1000))), QString());
    QCOMPARE(check(split.arg(periods(2000), periods(2000), periods(1001))), QStringLiteral("Too many periods"));
}

// Runs the tests under a QCoreApplication. The moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestCoreBackupChecks)
#include "tst_corebackupchecks.moc"
