/*
 * Runs the real program start-up through StartupHarness on a data root that holds a guest
 * migration installed up to a chosen Step. It checks the exit code and the printed output.
 * install() copies the guest export, stamps savedWallTime with the current time, applies an
 * optional edit and installs into dataRoot(). init() clears the data home and the export before
 * each test function and data row. A finished, clean installation must open and print its pet
 * life, tools and preferences. Unfinished, quarantined or damaged installations must exit with 7,
 * show the pending dialog on stderr and leave the data tree as it was.
 */
#include "migrationfixture.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

using namespace MigrationFixture;
using ProgramRun::printed;
using Run = StartupHarness::Run;

namespace {

// Matched as a substring of the program's stderr. It is the "dialog:" marker followed by the title
// and the message, split by '|'. Any change to the dialog wording must be copied here.
const QByteArray kPendingDialog
    = "dialog:咪珀 · 本地档案|旧版资料仍需完成迁移或确认所属账号，原数据已保留。请完成迁移后再打开。";

} // namespace

// The real start-up on a data root where a guest migration was installed, or stopped part way.
class MigrationStartupTest : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests; init() resets its data home and export folder between runs.
    StartupHarness m_harness;
    QString dataHome() const { return m_harness.dataHome(); }
    QString dataRoot() const { return m_harness.dataRoot(); }
    Run start(const QString &press = QString()) const { return m_harness.start(press); }

    // The guest export, with its development saved just now, installed as the host profile up to a step.
    void install(Step step, const std::function<void(const QString &)> &prepare = {})
    {
        const QString folder = copyExport(QStringLiteral("guest-export"), m_harness.home() + QStringLiteral("/export"));
        // Stamping the save time with now keeps decay between saving and starting to a few
        // seconds. The vitality tolerance in the first test relies on this.
        edit(folder + QStringLiteral("/development.json"), [](QJsonObject &object) {
            object.insert(QStringLiteral("savedWallTime"), double(QDateTime::currentSecsSinceEpoch()));
        });
        if (prepare)
            prepare(folder);
        QString error;
        const auto legacy = PetMigration::readLegacyExport(folder, &error);
        QVERIFY2(legacy, qPrintable(error));
        // Only the parent of the data root is created; the data root itself is left for
        // installGuestMigration to make.
        QVERIFY(QDir().mkpath(QFileInfo(dataRoot()).absolutePath()));
        QVERIFY(installGuestMigration(*legacy, dataRoot(), step));
    }

private slots:
    void init()
    {
        QDir(dataHome()).removeRecursively();
        QDir(m_harness.home() + QStringLiteral("/export")).removeRecursively();
        // The runtime folder is made fresh for every test.
        QDir().mkpath(m_harness.home() + QStringLiteral("/runtime"));
    }

    void installedGuestMigrationOpensWithItsPetLifeAndShortcuts()
    {
        install(Step::JournalInstalled);
        // Passing "settings:" makes the run print its settings output (pet life, tools and
        // preferences), which the checks below read.
        const Run run = start(QStringLiteral("settings:"));
        QVERIFY2(run.exitCode == 0, run.err.constData());

        const QJsonObject petLife = printed(run.out, "petLife:");
        // 137 is the interaction count carried over from the export's development record.
        QCOMPARE(petLife.value(QStringLiteral("interactionCount")).toInt(), 137);
        // Saved moments before the start: at most a few seconds of decay.
        QVERIFY2(qAbs(petLife.value(QStringLiteral("vitality")).toDouble() - 72.5) < 0.5, run.out.constData());

        const QJsonArray shortcuts = printed(run.out, "tools:").value(QStringLiteral("shortcuts")).toArray();
        QJsonArray websites;
        // Website shortcuts keep their targets and their order; every other kind must come out
        // with an empty target.
        for (const QJsonValue &shortcut : shortcuts) {
            if (shortcut.toObject().value(QStringLiteral("kind")).toString() == QLatin1String("website"))
                websites.append(shortcut);
            else
                QCOMPARE(shortcut.toObject().value(QStringLiteral("target")).toString(), QString());
        }
        QCOMPARE(websites,
                 (QJsonArray {QJsonObject {{QStringLiteral("name"), QStringLiteral("项目看板")}, {QStringLiteral("kind"), QStringLiteral("website")},
                                           {QStringLiteral("target"), QStringLiteral("https://example.org/board")}},
                              QJsonObject {{QStringLiteral("name"), QStringLiteral("天气")}, {QStringLiteral("kind"), QStringLiteral("website")},
                                           {QStringLiteral("target"), QStringLiteral("http://weather.example.net/today")}}}));

        const QJsonObject preferences = printed(run.out, "preferences:");
        QCOMPARE(preferences.value(QStringLiteral("waterMinutes")).toInt(), 45);
        QCOMPARE(preferences.value(QStringLiteral("movementEnabled")).toBool(), false);
        QCOMPARE(preferences.value(QStringLiteral("scalePercent")).toInt(), 110);

        // The profile keeps opening as the pet is used.
        QCOMPARE(start(QStringLiteral("settings:")).exitCode, 0);
    }

    void unfinishedInstallationsKeepTheProfileClosed_data()
    {
        QTest::addColumn<Step>("step");
        QTest::newRow("journal prepared") << Step::JournalPrepared;
        QTest::newRow("stage built") << Step::StageBuilt;
        QTest::newRow("journal staged") << Step::JournalStaged;
        QTest::newRow("stage renamed") << Step::StageRenamed;
    }

    void unfinishedInstallationsKeepTheProfileClosed()
    {
        QFETCH(Step, step);
        install(step);
        // The snapshot is taken after installing, so any file the start-up writes, apart from the
        // allowed empty data-root folder, fails the comparison.
        auto before = TestFiles::tree(dataHome());
        // Opening the host profile may create its empty folder before the check, nothing else.
        before.insert(dataRoot(), "dir");
        const Run run = start();
        // Exit code 7 is what every refused profile in this file returns.
        QCOMPARE(run.exitCode, 7);
        QVERIFY2(run.err.contains(kPendingDialog), run.err.constData());
        QCOMPARE(TestFiles::tree(dataHome()), before);
        // Up to JournalStaged the data root must still be empty or absent. From StageRenamed on,
        // the stage has already moved into place, so that step is not checked.
        if (step == Step::JournalPrepared || step == Step::StageBuilt || step == Step::JournalStaged)
            QVERIFY(PetMigration::isEmptyOrAbsentDirectory(dataRoot()));
    }

    void installedQuarantineKeepsTheProfileClosed()
    {
        // A petScale of 0.755 in the export's configuration gives a quarantined installation. The
        // profile must stay closed without any change to the files.
        install(Step::JournalInstalled, [](const QString &folder) {
            edit(folder + QStringLiteral("/configuration.json"), [](QJsonObject &object) {
                object = withValue(object, QStringLiteral("preferences/petScale"), 0.755);
            });
        });
        const auto before = TestFiles::tree(dataHome());
        const Run run = start();
        QCOMPARE(run.exitCode, 7);
        QVERIFY2(run.err.contains(kPendingDialog), run.err.constData());
        QCOMPARE(TestFiles::tree(dataHome()), before);
    }

    void damagedInstalledMigrationKeepsTheProfileClosed()
    {
        install(Step::JournalInstalled);
        // Changing the pet instance id in the installed preferences breaks the migrated identity,
        // so start-up refuses the profile.
        edit(dataRoot() + QStringLiteral("/preferences-v1.json"), [](QJsonObject &object) {
            object.insert(QStringLiteral("petInstanceID"), QStringLiteral("2fa16291-6d3e-4edb-b3a9-d35c3a30a7fe"));
        });
        const Run run = start();
        QCOMPARE(run.exitCode, 7);
        QVERIFY2(run.err.contains(kPendingDialog), run.err.constData());
    }
};

QTEST_GUILESS_MAIN(MigrationStartupTest)
#include "tst_migrationstartup.moc"
