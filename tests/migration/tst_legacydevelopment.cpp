/*
 * Tests parseLegacyDevelopment against guest and account fixtures. A record must be validated and
 * its owner checked against the given profile, pet and scope. The owning pet is reported through
 * an out-parameter, and the record is returned with its owner block removed and its versions
 * lifted to 3. The parse helper wraps each call and turns Invalid into its message, so rows state
 * the exact failure or an empty string for success. Further slots cover care concerns, account
 * ownership by scope, lifting older records and the record from defaultDevelopment.
 */
#include "migration/legacydevelopment.h"
#include "migrationfixture.h"

#include <QTest>

using namespace PetMigration;
using MigrationFixture::withValue;

namespace {

// kPet is passed as the pet of every parse and must come back as the owner pet for guest records.
// kDigest also serves as the service part of account scopes, written as kDigest:user-42.
const QString kProfile = QStringLiteral("2b7b6eb7-2b78-4f75-ac40-a4907c5669f5");
const QString kPet = QStringLiteral("19b98f71-2479-484c-81dc-a8634309f838");
const QString kAccountProfile = QStringLiteral("8da23d32-bae0-48ab-83c7-f3ff7d258bf5");
const QString kDigest = QStringLiteral("e83ab0c96968029a1fc8ecd2b58253fd7b74b9081aaf42bbcab9d0decd5ff46c");

QJsonObject guest()
{
    return MigrationFixture::readObject(MigrationFixture::dataPath(QStringLiteral("guest-export/development.json")));
}

QJsonObject account()
{
    return MigrationFixture::readObject(MigrationFixture::dataPath(QStringLiteral("account-export/development.json")));
}

QJsonObject guestWith(const QString &keyPath, const QJsonValue &value)
{
    return withValue(guest(), keyPath, value);
}

// Sets all three version numbers to 1 and adds irritation 55, a non-numeric lastCareConcernAt and
// careConcern hunger. liftingToVersion3 shows these stale values parse, with irritation reset to 0
// and the two care keys dropped.
QJsonObject version1()
{
    QJsonObject record = guest();
    for (const char *key : {"schemaVersion", "rulesVersion", "expressionVersion"})
        record.insert(QLatin1String(key), 1);
    record.insert(QStringLiteral("irritation"), 55);
    record.insert(QStringLiteral("lastCareConcernAt"), QStringLiteral("later"));
    record.insert(QStringLiteral("careConcern"), QStringLiteral("hunger"));
    return record;
}

// Random ids keep entries distinct, so the 257-entry row fails only on array size.
QJsonArray seenIds(int count)
{
    QJsonArray ids;
    for (int i = 0; i < count; ++i)
        ids.append(QUuid::createUuid().toString(QUuid::WithoutBraces));
    return ids;
}

// Only one side is filled per parse: record and ownerPet on success, failure on exception. The
// rest stay default-constructed.
struct Outcome
{
    QJsonObject record;
    QString ownerPet;
    QString failure;
};

// ownerPet is written through a pointer into the outcome, so it is meaningful only when failure is
// empty.
Outcome parse(const QJsonObject &record, const QString &profile, const QString &scope)
{
    Outcome outcome;
    try {
        outcome.record = parseLegacyDevelopment(record, profile, kPet, scope, &outcome.ownerPet);
    } catch (const Invalid &invalid) {
        outcome.failure = QString::fromUtf8(invalid.what());
    }
    return outcome;
}

} // namespace

class LegacyDevelopmentTest : public QObject
{
    Q_OBJECT

private slots:
    void guestRules_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("failure");
        QTest::newRow("fixture") << guest() << QString();
        QTest::newRow("version 1 with stale keys") << version1() << QString();
        // A lastTeaseAt of 90000 lies beyond the record's clock and fails even in version 1,
        // although that key is dropped on success.
        QTest::newRow("version 1 tease after its clock") << withValue(version1(), QStringLiteral("lastTeaseAt"), 90000)
                                                         << "Invalid numeric field";
        QTest::newRow("version 2 without irritation") << guestWith(QStringLiteral("irritation"), QJsonValue::Undefined)
                                                      << "Invalid numeric field";
        // Version 4 fails as a bad number, while rulesVersion below the schema version fails with
        // its own message.
        QTest::newRow("version 4") << guestWith(QStringLiteral("schemaVersion"), 4) << "Invalid numeric field";
        QTest::newRow("rules behind schema") << guestWith(QStringLiteral("rulesVersion"), 1) << "Unsupported development rules";
        QTest::newRow("owner not object") << guestWith(QStringLiteral("owner"), QStringLiteral("me")) << "Expected object";
        // A foreign profile gets a distinct message, whereas a foreign pet is reported as an
        // ownership mismatch.
        QTest::newRow("other profile") << guestWith(QStringLiteral("owner/localProfile/value"), QStringLiteral("0d09ef8e-e3ed-4a09-af5a-30f25913fe1e"))
                                       << "Development belongs to different profile";
        QTest::newRow("other pet") << guestWith(QStringLiteral("owner/petID/value"), QStringLiteral("0d09ef8e-e3ed-4a09-af5a-30f25913fe1e"))
                                   << "Guest development ownership mismatch";
        // Guest records must carry neither a userID nor a serviceScope.
        QTest::newRow("guest with a user") << guestWith(QStringLiteral("owner/userID"), QStringLiteral("u")) << "Guest development ownership mismatch";
        QTest::newRow("guest with a service") << guestWith(QStringLiteral("owner/serviceScope"), kDigest)
                                              << "Guest development ownership mismatch";
        // A blank serviceScope fails the string check rather than as an ownership mismatch.
        QTest::newRow("blank service") << guestWith(QStringLiteral("owner/serviceScope"), QStringLiteral(" ")) << "Invalid string field";
        QTest::newRow("vitality 101") << guestWith(QStringLiteral("vitality"), 101) << "Invalid numeric field";
        QTest::newRow("flag as number") << guestWith(QStringLiteral("growthPaused"), 0) << "Invalid boolean field";
        // These rows place the clock at 86400: budgetStart equal to it passes, and one second
        // later fails.
        QTest::newRow("budget at the clock") << guestWith(QStringLiteral("budgetStart"), 86400) << QString();
        QTest::newRow("budget after the clock") << guestWith(QStringLiteral("budgetStart"), 86401) << "Invalid numeric field";
        // Daily limits differ per action: touch 20 passes while play 9 fails.
        QTest::newRow("touch 20") << guestWith(QStringLiteral("dailyCounts/touch"), 20) << QString();
        QTest::newRow("play 9") << guestWith(QStringLiteral("dailyCounts/play"), 9) << "Invalid numeric field";
        // A tease count is not a known daily counter.
        QTest::newRow("tease count") << guestWith(QStringLiteral("dailyCounts/tease"), 1) << "Unknown field; source preserved";
        QTest::newRow("event after the clock") << guestWith(QStringLiteral("lastEvents/rest"), 90000) << "Invalid numeric field";
        QTest::newRow("257 seen") << guestWith(QStringLiteral("seen"), seenIds(257)) << "Invalid or oversized array";
        // Seen ids differing only in letter case count as the same event.
        QTest::newRow("seen twice in two cases")
            << guestWith(QStringLiteral("seen"), QJsonArray {QStringLiteral("7e9aa8ed-d84a-4e77-8367-d48240b19a49"),
                                                            QStringLiteral("7E9AA8ED-D84A-4E77-8367-D48240B19A49")})
            << "Duplicate development event";
    }

    void guestRules()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QString, failure);
        // Guest records are parsed with the literal scope guest.
        const Outcome outcome = parse(record, kProfile, QStringLiteral("guest"));
        QCOMPARE(outcome.failure, failure);
        if (failure.isEmpty())
            QCOMPARE(outcome.ownerPet, kPet);
    }

    // Care concern rules checked on the account fixture, which the liftingToVersion3 slot returns
    // unchanged apart from owner.
    void careConcernInVersion3_data()
    {
        QTest::addColumn<QJsonValue>("concern");
        QTest::addColumn<double>("irritation");
        QTest::addColumn<QString>("failure");
        // water needs nonzero irritation: 20 passes and 0 fails. null is fine when calm, and
        // hunger is no longer a valid value.
        QTest::newRow("water while irritated") << QJsonValue(QStringLiteral("water")) << 20.0 << QString();
        QTest::newRow("water while calm") << QJsonValue(QStringLiteral("water")) << 0.0 << "Invalid care concern";
        QTest::newRow("null while calm") << QJsonValue(QJsonValue::Null) << 0.0 << QString();
        QTest::newRow("hunger") << QJsonValue(QStringLiteral("hunger")) << 20.0 << "Invalid enum value";
    }

    void careConcernInVersion3()
    {
        QFETCH(QJsonValue, concern);
        QFETCH(double, irritation);
        QFETCH(QString, failure);
        QJsonObject record = account();
        record.insert(QStringLiteral("careConcern"), concern);
        record.insert(QStringLiteral("irritation"), irritation);
        const Outcome outcome = parse(record, kAccountProfile, kDigest + QStringLiteral(":user-42"));
        QCOMPARE(outcome.failure, failure);
        // An accepted concern is returned exactly as given.
        if (failure.isEmpty())
            QCOMPARE(outcome.record.value(QStringLiteral("careConcern")), concern);
    }

    void accountOwnership_data()
    {
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("failure");
        QTest::newRow("same service and user") << kDigest + QStringLiteral(":user-42") << QString();
        // The user part of the scope is compared with case, so USER-42 fails.
        QTest::newRow("user in other case") << kDigest + QStringLiteral(":USER-42") << "Account development ownership mismatch";
        QTest::newRow("another account") << kDigest + QStringLiteral(":user-43") << "Account development ownership mismatch";
    }

    void accountOwnership()
    {
        QFETCH(QString, scope);
        QFETCH(QString, failure);
        const Outcome outcome = parse(account(), kAccountProfile, scope);
        QCOMPARE(outcome.failure, failure);
        // For account records the reported owner pet comes from the record, not from the kPet
        // passed in.
        if (failure.isEmpty())
            QCOMPARE(outcome.ownerPet, QStringLiteral("2fa16291-6d3e-4edb-b3a9-d35c3a30a7fe"));
    }

    // Even with a matching scope, an account record without a userID is refused.
    void accountRecordWithoutUserIsRefused()
    {
        const Outcome outcome = parse(withValue(account(), QStringLiteral("owner/userID"), QJsonValue::Undefined), kAccountProfile,
                                      kDigest + QStringLiteral(":user-42"));
        QCOMPARE(outcome.failure, QStringLiteral("Account development ownership mismatch"));
    }

    void liftingToVersion3()
    {
        const Outcome one = parse(version1(), kProfile, QStringLiteral("guest"));
        QCOMPARE(one.failure, QString());
        // A version 1 record comes back with irritation 0, with owner and the stale tease and care
        // keys removed, and with every version set to 3.
        QCOMPARE(one.record.value(QStringLiteral("irritation")).toDouble(), 0.0);
        for (const char *gone : {"owner", "lastTeaseAt", "lastCareConcernAt", "careConcern"})
            QVERIFY2(!one.record.contains(QLatin1String(gone)), gone);
        for (const char *key : {"schemaVersion", "rulesVersion", "expressionVersion"})
            QCOMPARE(one.record.value(QLatin1String(key)).toDouble(), 3.0);

        // The guest fixture changes only by losing owner and having its versions raised to 3.
        const Outcome two = parse(guest(), kProfile, QStringLiteral("guest"));
        QJsonObject expected = guest();
        expected.remove(QStringLiteral("owner"));
        for (const char *key : {"schemaVersion", "rulesVersion", "expressionVersion"})
            expected.insert(QLatin1String(key), 3);
        // Every other member keeps its value, letter case of seen ids included.
        QCOMPARE(two.record, expected);

        // The account fixture comes back with only owner removed, so its versions already satisfy
        // the lift.
        const Outcome three = parse(account(), kAccountProfile, kDigest + QStringLiteral(":user-42"));
        expected = account();
        expected.remove(QStringLiteral("owner"));
        QCOMPARE(three.record, expected);
    }

    void defaultRecordClaimsNoGrowth()
    {
        // The default record starts at vitality 50 with savedWallTime 0 and carries no tease time
        // or care concern.
        const QJsonObject record = defaultDevelopment();
        QCOMPARE(record.value(QStringLiteral("vitality")).toDouble(), 50.0);
        QCOMPARE(record.value(QStringLiteral("savedWallTime")).toDouble(), 0.0);
        QVERIFY(!record.contains(QStringLiteral("lastTeaseAt")));
        QVERIFY(!record.contains(QStringLiteral("careConcern")));
    }
};

// No GUI is needed, so the slots run under QCoreApplication.
QTEST_GUILESS_MAIN(LegacyDevelopmentTest)
#include "tst_legacydevelopment.moc"
