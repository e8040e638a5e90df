// A profile as an earlier build of the program saved it (data/saved-profile/profile: a changed work plan
// with overrides at the ends of the day, breathing minutes, the largest shareable pet size, a room in
// weather mode with a fixed look and light motion, a shortcut), with that build's core backups and
// exported configurations of it before and after a restore (data/saved-profile/expected). This build
// opens the profile, backs it up, restores the backup and exports the configuration to the same bytes.
#include "transferrig.h"

#include "testfiles.h"

#include <QDirIterator>
#include <QJsonObject>
#include <QTest>

namespace {

// The saved profile's own clock stood an hour earlier; the test opens it at this wall time.
constexpr qint64 kOpenedWall = 1'780'003'600'000;

QString saved(const QString &relative)
{
    return QStringLiteral(MIPO_TEST_DATA_DIR "/saved-profile/") + relative;
}

// The saved files with the owner-only modes the program gives its own.
void copyProfile(const QString &to)
{
    const QString from = saved(QStringLiteral("profile"));
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
        QDir().mkpath(QFileInfo(target).path());
        QVERIFY(QFile::copy(path, target));
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
    }
}

// An exported configuration without the id each export draws anew.
QJsonObject configuration(const QString &path)
{
    QJsonObject object = QJsonDocument::fromJson(TestFiles::read(path)).object();
    object.remove(QStringLiteral("id"));
    return object;
}

} // namespace

class SavedProfileTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_files;

    // Backs the routed profile up and exports its configuration; both must be what the earlier build
    // wrote from the same profile.
    void compareOutputs(TransferRig &rig, const QString &suffix)
    {
        rig.actions->tick();
        const QString backup = m_files.filePath(QStringLiteral("core-backup") + suffix + QStringLiteral(".json"));
        QVERIFY2(rig.exportTo(backup), qPrintable(rig.transfer->status()));
        QCOMPARE(TestFiles::read(backup), TestFiles::read(saved(QStringLiteral("expected/core-backup") + suffix
                                                                    + QStringLiteral(".json"))));
        const QString settings = m_files.filePath(QStringLiteral("mipo-settings") + suffix + QStringLiteral(".json"));
        rig.dialogs->saveAnswer = [settings] { return settings; };
        rig.actions->exportConfiguration();
        QCOMPARE(rig.actions->status(), QStringLiteral("可分享配置已导出"));
        QCOMPARE(configuration(settings), configuration(saved(QStringLiteral("expected/mipo-settings") + suffix
                                                                 + QStringLiteral(".json"))));
    }

private slots:
    void loadsBacksUpRestoresAndExportsUnchanged()
    {
        TransferRig rig([&rig](PetApp::GraphSeams &) {
            copyProfile(rig.root());
            rig.clock.setWall(kOpenedWall);
        });
        QVERIFY(rig.opened);

        // Every saved value is read as the earlier build wrote it.
        QCOMPARE(rig.preferences->scalePercent(), 140);
        QCOMPARE(rig.preferences->movementMinutes(), 240);
        QCOMPARE(rig.business->breathing().value(QStringLiteral("minutes")).toInt(), 5);
        QVERIFY(rig.business->writable());
        const QVariantMap workPlan = rig.business->routine().value(QStringLiteral("workPlan")).toMap();
        QCOMPARE(workPlan.value(QStringLiteral("periods")).toList().size(), 2);
        QCOMPARE(workPlan.value(QStringLiteral("dateOverrides")).toMap().keys(), QStringList{QStringLiteral("2028-02-29")});
        QVERIFY(rig.tools->healthy());
        const QVariantMap room = rig.tools->room();
        QCOMPARE(room.value(QStringLiteral("mode")).toString(), QStringLiteral("weather"));
        QCOMPARE(room.value(QStringLiteral("fixedWeather")).toString(), QStringLiteral("rainstorm"));
        QCOMPARE(room.value(QStringLiteral("fixedPhase")).toString(), QStringLiteral("dusk"));
        QCOMPARE(room.value(QStringLiteral("motion")).toString(), QStringLiteral("light"));

        compareOutputs(rig, QString());

        rig.preview(m_files.filePath(QStringLiteral("core-backup.json")));
        QVERIFY2(rig.transfer->previewPending(), qPrintable(rig.transfer->status()));
        rig.transfer->confirmCoreBackup();
        QVERIFY2(rig.transfer->restartRequired(), qPrintable(rig.transfer->status()));
        QVERIFY(rig.restart());
        QVERIFY(rig.selection->selectedDirectory().startsWith(rig.root() + QStringLiteral("/restored-profiles/")));
        compareOutputs(rig, QStringLiteral("-restored"));
    }
};

QTEST_GUILESS_MAIN(SavedProfileTest)
#include "tst_savedprofile.moc"
