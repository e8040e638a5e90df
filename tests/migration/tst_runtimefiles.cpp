/*
 * Tests buildRuntimeFiles, which turns a parsed legacy configuration and development record into a
 * map from relative path to file bytes for one profile and pet. A guest conversion gives a
 * business file with an empty owner and a tools file owned by "guest". With the final flag true,
 * the map also holds preferences-v1.json. An account conversion names both files by the account
 * and has no preferences file. Later cases check carried values, filled defaults and stable
 * lower-case ids. The last case writes the map to disk and loads it with LocalBusiness, LocalTools
 * and CompanionJourney.
 */
#include "business/localbusiness.h"
#include "journey/companionjourney.h"
#include "migration/legacyconfiguration.h"
#include "migration/legacydevelopment.h"
#include "migration/runtimefiles.h"
#include "migrationfixture.h"
#include "fakedevicebackends.h"
#include "../tools/faketools.h"
#include "tools/localtools.h"

#include <QTemporaryDir>
#include <QTest>

using namespace PetMigration;
using namespace MigrationFixture;

namespace {

const QString kProfile = QStringLiteral("2b7b6eb7-2b78-4f75-ac40-a4907c5669f5");
const QString kPet = QStringLiteral("19b98f71-2479-484c-81dc-a8634309f838");
// Account owner string for the account tree; it is used as an opaque value.
const QString kAccount = QStringLiteral("social:e83ab0c96968029a1fc8ecd2b58253fd7b74b9081aaf42bbcab9d0decd5ff46c:user-42");

QJsonObject configuration()
{
    // Parsed fresh from the fixture on each call, so a test can change its copy freely.
    return parseLegacyConfiguration(readObject(dataPath(QStringLiteral("guest-export/configuration.json"))));
}

QJsonObject development()
{
    // The owner pet written back through this pointer is not used by these tests.
    QString ownerPet;
    return parseLegacyDevelopment(readObject(dataPath(QStringLiteral("guest-export/development.json"))), kProfile, kPet,
                                  QStringLiteral("guest"), &ownerPet);
}

QString businessPath(const QString &owner)
{
    // Relative key as it appears in the FileMap; the tests in tst_migratedprofile build the same
    // names under a profile folder.
    return QStringLiteral("business/") + runtimeFileId(kProfile, owner, kPet) + QStringLiteral(".json");
}

QString toolsPath(const QString &owner)
{
    return QStringLiteral("tools/tools-") + runtimeFileId(kProfile, owner, kPet) + QStringLiteral(".json");
}

QJsonObject fileObject(const FileMap &files, const QString &path)
{
    // A path missing from the map gives an empty QByteArray, which does not parse, so the result
    // is an empty object rather than a failure.
    return QJsonDocument::fromJson(files.value(path)).object();
}

QStringList idsOf(const QJsonArray &entries)
{
    QStringList ids;
    for (const QJsonValue &entry : entries)
        ids << entry.toObject().value(QStringLiteral("id")).toString();
    return ids;
}

} // namespace

class RuntimeFilesTest : public QObject
{
    Q_OBJECT

private slots:
    void guestTreeNamesItsOwnersApart()
    {
        // Guest tree, empty account, preferences flag true.
        const FileMap files = buildRuntimeFiles(configuration(), development(), kProfile, kPet, QString(), true);
        QCOMPARE(files.keys(), (QStringList {businessPath(QString()), QStringLiteral("preferences-v1.json"),
                                             toolsPath(QStringLiteral("guest"))}));
        // The business owner is the array [profile, "", pet], with the empty owner in the middle.
        QCOMPARE(fileObject(files, businessPath(QString())).value(QStringLiteral("owner")).toArray(),
                 (QJsonArray {kProfile, QString(), kPet}));
        QCOMPARE(fileObject(files, toolsPath(QStringLiteral("guest"))).value(QStringLiteral("owner")).toString(),
                 QStringLiteral("guest"));
        const QJsonObject preferences = fileObject(files, QStringLiteral("preferences-v1.json"));
        QCOMPARE(preferences.size(), 13);
        QCOMPARE(preferences.value(QStringLiteral("scalePercent")).toDouble(), 110.0);
        QCOMPARE(preferences.value(QStringLiteral("localProfileID")).toString(), kProfile);
        QCOMPARE(preferences.value(QStringLiteral("waterMinutes")).toDouble(), 45.0);
        // The stored bytes must equal indentedJson of the same object, so the output format is
        // fixed, not just the content.
        QCOMPARE(files.value(QStringLiteral("preferences-v1.json")), indentedJson(preferences));
    }

    void accountTreeUsesOneOwner()
    {
        // Account tree with the flag false: no preferences file, and both files are named by the
        // account.
        const FileMap files = buildRuntimeFiles(configuration(), development(), kProfile, kPet, kAccount, false);
        QCOMPARE(files.keys(), (QStringList {businessPath(kAccount), toolsPath(kAccount)}));
        QCOMPARE(fileObject(files, toolsPath(kAccount)).value(QStringLiteral("owner")).toString(), kAccount);
    }

    void legacyDataIsCarriedOverAsTodaysFilesHoldIt()
    {
        const FileMap files = buildRuntimeFiles(configuration(), development(), kProfile, kPet, QString(), true);
        const QJsonObject business = fileObject(files, businessPath(QString()));
        // Exact key counts (8 for business and 10 for tools below) catch any field added or
        // dropped by the conversion.
        QCOMPARE(business.size(), 8);
        const QJsonObject plan = business.value(QStringLiteral("workPlan")).toObject();
        QVERIFY(!plan.contains(QStringLiteral("dateOverrides"))); // null in the legacy plan
        QVERIFY(plan.contains(QStringLiteral("weeklyOverrides")));
        QCOMPARE(business.value(QStringLiteral("breathingMinutes")).toDouble(), 2.0);
        QCOMPARE(idsOf(business.value(QStringLiteral("icons")).toArray()),
                 (QStringList {QStringLiteral("demo-notes"), QStringLiteral("demo-photos"), QStringLiteral("demo-folder")}));
        QCOMPARE(business.value(QStringLiteral("receipt")).toObject(), QJsonObject());

        const QJsonObject tools = fileObject(files, toolsPath(QStringLiteral("guest")));
        QCOMPARE(tools.size(), 10);
        const QJsonArray shortcuts = tools.value(QStringLiteral("shortcuts")).toArray();
        QCOMPARE(shortcuts.at(0).toObject().value(QStringLiteral("target")).toString(), QStringLiteral("https://example.org/board"));
        // The second shortcut, not a website, comes out with an empty target and no bookmark key.
        // The third keeps a tagColor key whose value is null.
        QCOMPARE(shortcuts.at(1).toObject().value(QStringLiteral("target")).toString(), QString());
        QVERIFY(!shortcuts.at(1).toObject().contains(QStringLiteral("bookmark")));
        QVERIFY(shortcuts.at(2).toObject().value(QStringLiteral("tagColor")).isNull());
        const QJsonObject room = tools.value(QStringLiteral("room")).toObject();
        QCOMPARE(room.value(QStringLiteral("mode")).toString(), QStringLiteral("fixed"));
        QCOMPARE(room.value(QStringLiteral("fixedWeather")).toString(), QStringLiteral("snow"));
        QCOMPARE(room.value(QStringLiteral("location")).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("杭州"));
        // The legacy room options for device location and desktop weather are not carried into the
        // room object.
        QVERIFY(!room.contains(QStringLiteral("usesDeviceLocation")));
        QVERIFY(!room.contains(QStringLiteral("desktopWeatherMode")));
    }

    void defaultsFillWhatTheLegacyDataLacks()
    {
        QJsonObject legacy = configuration();
        // A null work plan and a room removed entirely must both fall back to defaults. Weekdays
        // default to 2 through 6.
        legacy = withValue(legacy, QStringLiteral("schedule/workPlan"), QJsonValue::Null);
        legacy = withValue(legacy, QStringLiteral("device/room"), QJsonValue::Undefined);
        const FileMap files = buildRuntimeFiles(legacy, defaultDevelopment(), kProfile, kPet, QString(), false);
        QCOMPARE(fileObject(files, businessPath(QString())).value(QStringLiteral("workPlan")).toObject(),
                 (QJsonObject {{QStringLiteral("periods"), QJsonArray()}, {QStringLiteral("weekdays"), QJsonArray {2, 3, 4, 5, 6}}}));
        QCOMPARE(fileObject(files, toolsPath(QStringLiteral("guest"))).value(QStringLiteral("room")).toObject(),
                 (QJsonObject {{QStringLiteral("mode"), QStringLiteral("daylight")}, {QStringLiteral("fixedWeather"), QStringLiteral("clear")},
                               {QStringLiteral("fixedPhase"), QStringLiteral("day")}, {QStringLiteral("motion"), QStringLiteral("standard")}}));
    }

    // Upper-case and repeated ids that the earlier edition allowed come out lower case and unique,
    // the same on every conversion.
    void idsAreWrittenAsTodaysStoresKeepThem()
    {
        const FileMap first = buildRuntimeFiles(configuration(), development(), kProfile, kPet, QString(), true);
        // Two conversions of the same input must give byte-identical maps, so any replacement ids
        // are derived, not random.
        QCOMPARE(buildRuntimeFiles(configuration(), development(), kProfile, kPet, QString(), true), first);
        const QJsonObject business = fileObject(first, businessPath(QString()));
        const QJsonObject tools = fileObject(first, toolsPath(QStringLiteral("guest")));
        const QStringList times = idsOf(business.value(QStringLiteral("offWorkTimes")).toArray());
        QCOMPARE(times.size(), 2);
        // The first off-work time keeps its id. The second is the repeated one and must come out
        // with a different id.
        QCOMPARE(times.first(), QStringLiteral("3de576f1-5d5d-402f-b7b5-51fa1835768e"));
        QVERIFY(times.at(1) != times.first());
        // The tools schedule copies the same off-work ids, in the same order, as the business
        // file.
        QCOMPARE(idsOf(tools.value(QStringLiteral("schedule")).toObject().value(QStringLiteral("legacyTimes")).toArray()), times);
        QCOMPARE(tools.value(QStringLiteral("revision")).toString(), QStringLiteral("e9820f56-dbe8-4b6c-ae6c-2ca4608768ff"));
        const QJsonObject shortcut = tools.value(QStringLiteral("shortcuts")).toArray().at(0).toObject();
        QCOMPARE(shortcut.value(QStringLiteral("id")).toString(), QStringLiteral("fdf95f47-291c-474c-9990-a471704bd4dd"));
        QCOMPARE(shortcut.value(QStringLiteral("groupID")).toString(),
                 idsOf(tools.value(QStringLiteral("groups")).toArray()).first());
        for (const QJsonValue &id : business.value(QStringLiteral("development")).toObject().value(QStringLiteral("seen")).toArray())
            QCOMPARE(id.toString(), id.toString().toLower());
    }

    // The converted files open in the real pet life, tools and journey of the migrated profile.
    void convertedFilesLoadInTheModels()
    {
        QTemporaryDir temp;
        const FileMap files = buildRuntimeFiles(configuration(), development(), kProfile, kPet, QString(), true);
        // Each key is a relative path; its parent folder is created before writing, for example
        // "business/" and "tools/".
        for (auto it = files.begin(); it != files.end(); ++it) {
            QDir().mkpath(QFileInfo(temp.path() + QLatin1Char('/') + it.key()).absolutePath());
            QVERIFY(TestFiles::write(temp.path() + QLatin1Char('/') + it.key(), it.value()));
        }
        const QJsonObject converted = fileObject(files, businessPath(QString()));

        // Both clocks stand at the record's save time, so no decay runs between saving and loading.
        const double saved = converted.value(QStringLiteral("development")).toObject().value(QStringLiteral("savedWallTime")).toDouble();
        // LocalBusiness must load the converted file with no error and give back the carried
        // vitality, interaction count and off-work ids.
        LocalBusiness business(temp.path() + QStringLiteral("/business"), kProfile, kPet,
                               LocalBusiness::Clocks {[] { return 1000.0; }, [saved] { return saved; }, false});
        QCOMPARE(business.error(), QString());
        const QVariantMap development = business.development();
        QCOMPARE(development.value(QStringLiteral("vitality")).toDouble(), 72.5);
        QCOMPARE(development.value(QStringLiteral("interactionCount")).toInt(), 137);
        QStringList kept;
        for (const QVariant &time : business.routine().value(QStringLiteral("offWorkTimes")).toList())
            kept << time.toMap().value(QStringLiteral("id")).toString();
        QCOMPARE(kept, idsOf(converted.value(QStringLiteral("offWorkTimes")).toArray()));

        DeviceTest::ScriptedOrganizer organizer;
        // The organizer lives on the stack, so the shared_ptr gets a deleter that does nothing.
        auto organizerPointer = std::shared_ptr<DeviceTest::ScriptedOrganizer>(&organizer, [](auto *) {});
        auto executor = std::make_shared<DeviceTest::FakeExecutor>();
        LocalTools tools(temp.path() + QStringLiteral("/tools"), kProfile, kPet, std::make_shared<FakeTools>(),
                         DeviceBackends {[organizerPointer] { return std::shared_ptr<PetDevice::Organizer>(organizerPointer); },
                                         [executor] { return std::shared_ptr<PetDevice::ShutdownExecutor>(executor); }});
        // tools.status() is printed when the loaded tools report as unhealthy.
        QVERIFY2(tools.healthy(), qPrintable(tools.status()));
        const QVariantList shortcuts = tools.shortcuts();
        QCOMPARE(shortcuts.size(), 3);
        QCOMPARE(shortcuts.at(0).toMap().value(QStringLiteral("name")).toString(), QStringLiteral("项目看板"));
        QCOMPARE(tools.groups().size(), 1);
        QCOMPARE(tools.room().value(QStringLiteral("fixedWeather")).toString(), QStringLiteral("snow"));

        // The map holds no journey file, so the journey folder does not exist yet. It must still
        // open with no error for this scope.
        mipo::growth::CompanionJourney journey(temp.path() + QStringLiteral("/journey"),
                                               mipo::growth::Scope {kProfile, QString(), kPet});
        QCOMPARE(journey.error(), QString());
    }
};

QTEST_GUILESS_MAIN(RuntimeFilesTest)
#include "tst_runtimefiles.moc"
