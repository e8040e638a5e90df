// `cmake --install` lays the program out in the install base its software update reads: the update's own
// checks find the installed release and its program, and the installed program starts on an X server.
#include "software/checks/releasemanifest.h"
#include "software/checks/softwareplatform.h"
#include "x11probe.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QTest>

using namespace PetSoftware;

class TestInstallation : public QObject
{
    Q_OBJECT

private slots:
    void theInstalledProgramIsTheOneTheUpdateFinds()
    {
        QTemporaryDir dataFolder;
        // Matches what installBaseDirectory reports once XDG_DATA_HOME points at dataFolder.
        const QString base = dataFolder.filePath(QStringLiteral("Programs/Ostranel/MipoQt"));
        QProcess install;
        // Merged output, so a failed install shows both streams in the message.
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(MIPO_CMAKE), {QStringLiteral("--install"), QStringLiteral(MIPO_BINARY_DIR),
                                                   QStringLiteral("--prefix"), base});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
                 install.readAll().constData());

        // The update reads the data folder of the user it runs for.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataFolder.path()));
        // Made after XDG_DATA_HOME is set, so it reads the test's data folder.
        const std::shared_ptr<SoftwarePlatform> platform = makeSystemPlatform();
        QCOMPARE(installBaseDirectory(*platform), base);
        InstallState state;
        // Any std::exception becomes a named failure instead of ending the run.
        try {
            state = readCurrentInstallState(*platform);
        } catch (const std::exception &) {
            QFAIL("the update refuses the installation recorded in install-state.ini");
        }
        QCOMPARE(state.build, MIPO_BUILD_NUMBER);
        const QString program = installedExecutablePath(*platform, state);
        // The program sits at versions/<versionDir>/Mipo under the base.
        QCOMPARE(program, base + QStringLiteral("/versions/") + state.versionDir + QStringLiteral("/Mipo"));
        // These files must sit in the program's folder.
        for (const char *beside : {"MipoUpdateHelper", "K7/manifest.json", "Rooms/scene.json",
                                   "dependency-notices/THIRD_PARTY_NOTICES.txt"})
            QVERIFY2(QFileInfo::exists(QFileInfo(program).dir().filePath(QLatin1String(beside))), beside);

        // Started from there, it shows the pet and ends normally when the session ends.
        X11Probe probe;
        // Fails rather than skips without an X server.
        QVERIFY2(probe.isOpen(), "needs an X server");
        QDir(dataFolder.path()).mkpath(QStringLiteral("runtime"));
        // Runtime folder restricted to its owner, mode 0700.
        QFile::setPermissions(dataFolder.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dataFolder.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dataFolder.filePath(QStringLiteral("config")));
        // Forces the xcb platform so the probe can see the window on the X server.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess mipo;
        mipo.setProcessEnvironment(environment);
        mipo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mipo.start(program, {});
        QVERIFY(mipo.waitForStarted());
        // Polls up to 30 seconds for a window with this exact title.
        QVERIFY2(QTest::qWaitFor([&] { return probe.findWindow(QStringLiteral("咪珀桌宠")) != 0; }, 30000),
                 "the installed program showed no pet");
        // terminate sends SIGTERM; the checks below need the program to end normally with code 0.
        mipo.terminate();
        QVERIFY(mipo.waitForFinished(15000));
        QCOMPARE(mipo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(mipo.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestInstallation)
#include "tst_installation.moc"
