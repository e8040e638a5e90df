/*
 * Table-driven tests for parseLegacyConfiguration. Each row takes the guest-export configuration
 * fixture and changes one member at a key path. It then names the exact message the thrown Invalid
 * must carry, or an empty string when parsing must succeed. The rules slot runs every row, catches
 * Invalid and compares its what() text with that message. For an accepted row it also requires the
 * returned object to equal the input unchanged. The anonymous-namespace helpers build the fixture
 * variants, work periods and shortcuts the rows need.
 */
#include "migration/legacyconfiguration.h"
#include "migrationfixture.h"

#include <QTest>

using namespace PetMigration;
using MigrationFixture::withValue;

namespace {

// Reads the fixture again on every call, so each row starts from an unmodified copy and one row's
// edits cannot leak into another.
QJsonObject base()
{
    return MigrationFixture::readObject(MigrationFixture::dataPath(QStringLiteral("guest-export/configuration.json")));
}

// Key paths are slash-separated, such as preferences/petScale, to reach nested members. Rows pass
// QJsonValue::Undefined to drop a member, which the groups missing row relies on to trigger the
// missing-field failure.
QJsonObject with(const QString &keyPath, const QJsonValue &value)
{
    return withValue(base(), keyPath, value);
}

// Every period carries the same id, so lists built from it repeat that id. The 4,999-period row
// still expects success, so repeated period ids alone are not rejected.
QJsonObject period(int start, int end)
{
    return QJsonObject {{QStringLiteral("id"), QStringLiteral("6cc6b558-ff5e-4cdd-afd6-0df6fbddad30")},
                        {QStringLiteral("start"), start}, {QStringLiteral("end"), end}, {QStringLiteral("enabled"), true}};
}

// Bulk period lists for the size-limit rows.
QJsonArray periods(int count)
{
    QJsonArray list;
    // i % 1000 keeps each start within 0..999 with the end one minute later. This way every period
    // is non-empty and ends below 1440, so only the count can fail. For example, i = 1437 gives
    // start 437 and end 438.
    for (int i = 0; i < count; ++i)
        list.append(period(i % 1000, i % 1000 + 1));
    return list;
}

// Builds a minimal shortcut with a fixed name. pinned defaults to false, so only pinnedShortcuts
// adds toward the pinned limit.
QJsonObject shortcut(const QString &id, const QString &kind, const QString &target, bool pinned = false)
{
    return QJsonObject {{QStringLiteral("id"), id}, {QStringLiteral("kind"), kind}, {QStringLiteral("name"), QStringLiteral("n")},
                        {QStringLiteral("target"), target}, {QStringLiteral("pinned"), pinned}};
}

QJsonObject withShortcuts(const QJsonArray &shortcuts)
{
    return with(QStringLiteral("shortcuts"), shortcuts);
}

// Builds a configuration holding exactly one shortcut with a fixed id, used by the rows that vary
// a single shortcut member.
QJsonObject withOneShortcut(const QString &key, const QJsonValue &value, const QString &kind = QStringLiteral("file"),
                            const QString &target = QStringLiteral("/a"))
{
    QJsonObject entry = shortcut(QStringLiteral("03944ed7-eaf8-474a-bad0-59f39f73cec4"), kind, target);
    // An empty key leaves the entry as built, which the URL and path rows use to vary only kind
    // and target. A non-empty key is inserted into the entry, and it replaces an existing member
    // such as kind.
    if (!key.isEmpty())
        entry.insert(key, value);
    return withShortcuts(QJsonArray {entry});
}

// Fresh random UUIDs keep every id distinct. The six and seven pinned rows can then fail only on
// the pinned count, never on the duplicate-ID check.
QJsonArray pinnedShortcuts(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(shortcut(QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("website"),
                             QStringLiteral("https://example.org/"), true));
    return list;
}

} // namespace

class LegacyConfigurationTest : public QObject
{
    Q_OBJECT

private slots:
    // The failure column is matched character for character against the exception text, so wording
    // changes in the parser must be mirrored here.
    void rules_data()
    {
        QTest::addColumn<QJsonObject>("configuration");
        QTest::addColumn<QString>("failure");
        const QString plan = QStringLiteral("schedule/workPlan/");
        // Baseline row: the unmodified fixture must parse and come back equal to itself.
        QTest::newRow("fixture") << base() << QString();
        QTest::newRow("schema 2") << with(QStringLiteral("schemaVersion"), 2) << "Unsupported configuration schema";
        QTest::newRow("extra key") << with(QStringLiteral("tokens"), 1) << "Unknown field; source preserved";
        QTest::newRow("groups missing") << with(QStringLiteral("groups"), QJsonValue::Undefined) << "Missing required field";
        QTest::newRow("revision nil") << with(QStringLiteral("revision"), QStringLiteral("00000000-0000-0000-0000-000000000000"))
                                      << "Invalid UUID";
        QTest::newRow("preferences not object") << with(QStringLiteral("preferences"), QJsonValue::Null) << "Expected object";
        // Value 4 fails with a breathing-specific message, while 6 and the non-integer 2.5 fail
        // the generic numeric check instead.
        QTest::newRow("breathing 4") << with(QStringLiteral("preferences/breathingMinutes"), 4) << "Invalid breathing duration";
        QTest::newRow("breathing 6") << with(QStringLiteral("preferences/breathingMinutes"), 6) << "Invalid numeric field";
        QTest::newRow("breathing 2.5") << with(QStringLiteral("preferences/breathingMinutes"), 2.5) << "Invalid numeric field";
        // Scale bounds are inclusive: 0.75 and 1.4 pass, while 1.41 fails.
        QTest::newRow("scale 1.4") << with(QStringLiteral("preferences/petScale"), 1.4) << QString();
        QTest::newRow("scale 0.75") << with(QStringLiteral("preferences/petScale"), 0.75) << QString();
        QTest::newRow("scale 1.41") << with(QStringLiteral("preferences/petScale"), 1.41) << "Invalid numeric field";
        QTest::newRow("sound as text") << with(QStringLiteral("preferences/soundEnabled"), QStringLiteral("yes")) << "Invalid boolean field";
        QTest::newRow("other pack") << with(QStringLiteral("preferences/petAssetPack"), QStringLiteral("Other")) << "Invalid enum value";
        // A null work plan is accepted, while a number fails as not an object.
        QTest::newRow("work plan null") << with(QStringLiteral("schedule/workPlan"), QJsonValue::Null) << QString();
        QTest::newRow("work plan number") << with(QStringLiteral("schedule/workPlan"), 5) << "Expected object";
        // Duplicate weekdays fail, and an empty list is allowed.
        QTest::newRow("weekday twice") << with(plan + QStringLiteral("weekdays"), QJsonArray {2, 2}) << "Duplicate weekday";
        QTest::newRow("no weekdays") << with(plan + QStringLiteral("weekdays"), QJsonArray {}) << QString();
        QTest::newRow("weekday 0") << with(plan + QStringLiteral("weekdays"), QJsonArray {0}) << "Invalid numeric field";
        // Eight entries fail as oversized rather than as a duplicate of 1, so the length check
        // decides before any duplicate check can.
        QTest::newRow("eight weekdays") << with(plan + QStringLiteral("weekdays"), QJsonArray {1, 2, 3, 4, 5, 6, 7, 1})
                                        << "Invalid or oversized array";
        // A period whose start equals its end counts as empty, and an end of 1440 is out of
        // numeric range.
        QTest::newRow("empty period") << with(plan + QStringLiteral("periods"), QJsonArray {period(480, 480)}) << "Empty work period";
        QTest::newRow("end 1440") << with(plan + QStringLiteral("periods"), QJsonArray {period(480, 1440)}) << "Invalid numeric field";
        // Override date keys must be zero-padded year-month-day and name a real calendar day.
        // 2024-02-29 passes as a leap day, 2023-02-29 fails with its own message, and 2024-2-29
        // fails the key format.
        QTest::newRow("leap day") << with(plan + QStringLiteral("dateOverrides"), QJsonObject {{QStringLiteral("2024-02-29"), QJsonArray()}})
                                  << QString();
        QTest::newRow("date that does not exist")
            << with(plan + QStringLiteral("dateOverrides"), QJsonObject {{QStringLiteral("2023-02-29"), QJsonArray()}})
            << "Invalid calendar date requires explicit mapping";
        QTest::newRow("short date key") << with(plan + QStringLiteral("dateOverrides"), QJsonObject {{QStringLiteral("2024-2-29"), QJsonArray()}})
                                        << "Invalid override key";
        // Weekly override keys 0 and 8 are both rejected as keys.
        QTest::newRow("weekday key 0") << with(plan + QStringLiteral("weeklyOverrides"), QJsonObject {{QStringLiteral("0"), QJsonArray()}})
                                       << "Invalid override key";
        QTest::newRow("weekday key 8") << with(plan + QStringLiteral("weeklyOverrides"), QJsonObject {{QStringLiteral("8"), QJsonArray()}})
                                       << "Invalid override key";
        QTest::newRow("5,000 periods") << with(plan + QStringLiteral("periods"), periods(4999)) << QString();
        // A single list above the limit fails as an oversized array.
        QTest::newRow("5,001 periods in one list") << with(plan + QStringLiteral("periods"), periods(5001))
                                                   << "Invalid or oversized array";
        // 3,000 plus 2,001 periods split between the plan and a date override fails on the total
        // instead. The work-period limit is therefore enforced across all lists of the plan, not
        // only per list.
        QTest::newRow("5,001 periods across lists")
            << withValue(with(plan + QStringLiteral("periods"), periods(3000)), plan + QStringLiteral("dateOverrides"),
                         QJsonObject {{QStringLiteral("2024-01-01"), periods(2001)}})
            << "Too many work periods";
        // A legacy time with hour 24 fails the numeric range check.
        QTest::newRow("hour 24") << with(QStringLiteral("schedule/legacyTimes"),
                                         QJsonArray {QJsonObject {{QStringLiteral("id"), QStringLiteral("3de576f1-5d5d-402f-b7b5-51fa1835768e")},
                                                                  {QStringLiteral("hour"), 24}, {QStringLiteral("minute"), 0},
                                                                  {QStringLiteral("enabled"), true}}})
                                 << "Invalid numeric field";
        // localAccountScope may be null but not an empty string.
        QTest::newRow("scope null") << with(QStringLiteral("localAccountScope"), QJsonValue::Null) << QString();
        QTest::newRow("scope empty") << with(QStringLiteral("localAccountScope"), QString()) << "Invalid string field";
        QTest::newRow("pet x as text") << with(QStringLiteral("device/petX"), QStringLiteral("1")) << "Invalid numeric field";
        QTest::newRow("room mode") << with(QStringLiteral("device/room/mode"), QStringLiteral("storm")) << "Invalid enum value";
        // A whitespace-only city name counts as blank and fails as an invalid string.
        QTest::newRow("blank city") << with(QStringLiteral("device/room/location/name"), QStringLiteral("  ")) << "Invalid string field";
        QTest::newRow("latitude 91") << with(QStringLiteral("device/room/location/latitude"), 91) << "Invalid numeric field";
        // Whitespace-only group names are rejected the same way.
        QTest::newRow("blank group name")
            << with(QStringLiteral("groups"), QJsonArray {QJsonObject {{QStringLiteral("id"), QStringLiteral("865d884b-ad8b-42dd-bee2-318c7eee2739")},
                                                                       {QStringLiteral("name"), QStringLiteral("   ")}}})
            << "Invalid string field";
        // Group ids compare without regard to letter case, so the upper-case copy counts as a
        // duplicate.
        QTest::newRow("group id twice in two cases")
            << with(QStringLiteral("groups"),
                    QJsonArray {QJsonObject {{QStringLiteral("id"), QStringLiteral("865d884b-ad8b-42dd-bee2-318c7eee2739")}, {QStringLiteral("name"), QStringLiteral("a")}},
                                QJsonObject {{QStringLiteral("id"), QStringLiteral("865D884B-AD8B-42DD-BEE2-318C7EEE2739")}, {QStringLiteral("name"), QStringLiteral("b")}}})
            << "Duplicate group ID";
        // Six pinned shortcuts pass and a seventh fails.
        QTest::newRow("six pinned") << withShortcuts(pinnedShortcuts(6)) << QString();
        QTest::newRow("seven pinned") << withShortcuts(pinnedShortcuts(7)) << "Too many pinned shortcuts";
        // Shortcut ids are also compared case-insensitively. Both entries have empty file targets,
        // yet the duplicate id is what is reported.
        QTest::newRow("shortcut id twice")
            << withShortcuts(QJsonArray {shortcut(QStringLiteral("03944ed7-eaf8-474a-bad0-59f39f73cec4"), QStringLiteral("file"), QString()),
                                         shortcut(QStringLiteral("03944ED7-EAF8-474A-BAD0-59F39F73CEC4"), QStringLiteral("file"), QString())})
            << "Duplicate shortcut ID";
        // Website targets reject embedded user information, the ftp scheme, a missing host and a
        // missing scheme.
        QTest::newRow("user information") << withOneShortcut({}, {}, QStringLiteral("website"), QStringLiteral("https://me@example.org/"))
                                          << "Unsafe website URL";
        QTest::newRow("ftp") << withOneShortcut({}, {}, QStringLiteral("website"), QStringLiteral("ftp://example.org/")) << "Unsafe website URL";
        QTest::newRow("no host") << withOneShortcut({}, {}, QStringLiteral("website"), QStringLiteral("https:///path")) << "Unsafe website URL";
        // The earlier edition kept addresses written out whole; today's editor completes a bare host, its import does not.
        QTest::newRow("no scheme") << withOneShortcut({}, {}, QStringLiteral("website"), QStringLiteral("example.org")) << "Unsafe website URL";
        // Leading space makes the URL fail, so targets are not trimmed before checking. The
        // scheme, however, is matched regardless of case, so HTTPS passes.
        QTest::newRow("space around") << withOneShortcut({}, {}, QStringLiteral("website"), QStringLiteral(" https://example.org/"))
                                      << "Unsafe website URL";
        QTest::newRow("upper-case scheme") << withOneShortcut({}, {}, QStringLiteral("website"), QStringLiteral("HTTPS://example.org/"))
                                           << QString();
        // A drive-letter path fails as a file target, whereas the default target /a used by other
        // rows passes.
        QTest::newRow("drive letter") << withOneShortcut({}, {}, QStringLiteral("file"), QStringLiteral("C:/Users/a.txt"))
                                      << "Invalid legacy absolute path";
        // An application shortcut with an empty target is accepted.
        QTest::newRow("empty target") << withOneShortcut({}, {}, QStringLiteral("application"), QString()) << QString();
        // '*' is not a base64 character, so this bookmark fails decoding.
        QTest::newRow("bookmark not base64") << withOneShortcut(QStringLiteral("bookmark"), QStringLiteral("Ym9v*21h")) << "Invalid bookmark encoding";
        // 262,145 raw bytes, one over 256 KiB, encoded as valid base64, fail under the same
        // message as bad encoding.
        QTest::newRow("bookmark too large") << withOneShortcut(QStringLiteral("bookmark"), QString::fromLatin1(QByteArray(262145, 'x').toBase64()))
                                            << "Invalid bookmark encoding";
        // A groupID that names no group of the configuration fails.
        QTest::newRow("unknown group") << withOneShortcut(QStringLiteral("groupID"), QStringLiteral("0d09ef8e-e3ed-4a09-af5a-30f25913fe1e"))
                                       << "Invalid shortcut group";
        QTest::newRow("tag colour") << withOneShortcut(QStringLiteral("tagColor"), QStringLiteral("pink")) << "Invalid enum value";
        QTest::newRow("kind") << withOneShortcut(QStringLiteral("kind"), QStringLiteral("script")) << "Invalid enum value";
    }

    // Only Invalid is caught, so any other exception escapes and fails the test. Comparing caught
    // with failure covers both directions: success must produce no message and a failure must
    // produce exactly the expected one.
    void rules()
    {
        QFETCH(QJsonObject, configuration);
        QFETCH(QString, failure);
        QString caught;
        QJsonObject result;
        try {
            result = parseLegacyConfiguration(configuration);
        } catch (const Invalid &invalid) {
            caught = QString::fromUtf8(invalid.what());
        }
        QCOMPARE(caught, failure);
        // An accepted configuration must come back unaltered, not as a normalised copy.
        if (failure.isEmpty())
            QCOMPARE(result, configuration);
    }
};

// No GUI is needed, so the slots run under QCoreApplication.
QTEST_GUILESS_MAIN(LegacyConfigurationTest)
#include "tst_legacyconfiguration.moc"
