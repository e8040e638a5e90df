#include "journey/companionjourney.h"
#include "profile/corebackuppackage.h"
#include "profile/corerestore.h"
#include "profile/profileselection.h"
#include "profile/profilewriterlock.h"
#include "profile/restoredscope.h"
#include "tools/localtools.h"
#include "storage/statefile.h"
#include "programrun.h"
#include "testfiles.h"
#include "x11probe.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <time.h>
#include <signal.h>
#include <sys/stat.h>

namespace {

using ProgramRun::Run;
using ProgramRun::printed;
using TestFiles::tree;

// A child that is killed when the test ends, if it still runs.
class KilledAtEnd final : public QProcess
{
public:
    ~KilledAtEnd() override
    {
        kill();
        waitForFinished();
    }
};

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QString dataHome() const { return m_home.path() + QStringLiteral("/data"); }
    QString dataRoot() const { return dataHome() + QStringLiteral("/Ostranel/MipoQt/qt-release-pet-mipo-v1"); }

    QProcessEnvironment environment(const QByteArray &answer = {}) const
    {
        QProcessEnvironment env = ProgramRun::environment(dataHome(), m_home.path() + QStringLiteral("/runtime"));
        if (!answer.isEmpty())
            env.insert(QStringLiteral("MIPO_HARNESS_ANSWER"), QString::fromLatin1(answer));
        return env;
    }

    void start(QProcess &process, const QString &program, const QStringList &arguments,
               const QByteArray &answer = {}) const
    {
        process.setProcessEnvironment(environment(answer));
        process.start(program, arguments);
        QVERIFY(process.waitForStarted());
    }

    Run run(const QString &program, const QStringList &arguments = {}, const QByteArray &answer = {}) const
    {
        return ProgramRun::run(program, arguments, environment(answer));
    }

    // Where there is no display at all and no platform is chosen.
    Run runWithoutDisplay(const QString &program, const QStringList &arguments) const
    {
        QProcessEnvironment env = environment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return ProgramRun::run(program, arguments, env);
    }

    // The first instance is settled once its pet life record exists and the tree stays still for a second.
    bool waitForRunningProgram() const
    {
        QElapsedTimer timer;
        timer.start();
        auto previous = tree(dataHome());
        while (timer.elapsed() < 30000) {
            QThread::msleep(1000);
            const auto current = tree(dataHome());
            const bool hasRecord = std::any_of(current.keyBegin(), current.keyEnd(), [](const QString &path) {
                return path.contains(QLatin1String("/business/")) && path.endsWith(QLatin1String(".json"));
            });
            // The content updates open the account's release store in the background at start.
            const bool hasContentStore = std::any_of(current.keyBegin(), current.keyEnd(), [](const QString &path) {
                return path.contains(QLatin1String("/resource-cache-")) && path.endsWith(QLatin1String("/state.json"));
            });
            if (hasRecord && hasContentStore && current == previous)
                return true;
            previous = current;
        }
        return false;
    }

    // One run of the harness on the given data home whose file choosers answer `chosen`.
    Run harness(const QString &press, const QString &chosen, const QString &home) const
    {
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), home);
        env.insert(QStringLiteral("MIPO_HARNESS_PRESS"), press);
        env.insert(QStringLiteral("MIPO_HARNESS_CHOOSE"), chosen);
        return ProgramRun::run(QStringLiteral(MIPO_STARTUP_HARNESS), {}, env);
    }

    // One run of the harness that presses the given buttons; the line it prints after `prefix`.
    QJsonObject harnessLine(const QByteArray &press, const QByteArray &prefix) const
    {
        const Run run = harness(QString::fromUtf8(press), QString(), dataHome());
        const QJsonObject line = printed(run.out, prefix);
        if (run.exitCode != 0 || line.isEmpty())
            qWarning("%s", run.err.constData());
        return line;
    }

    // The pet life's development after a run that presses the given buttons.
    QJsonObject petLife(const QByteArray &press) const { return harnessLine(press, "petLife:"); }

    // A trailing line break is not the canonical form of the selection record.
    static constexpr const char *damagedSelection =
        "{\"baseline\":{},\"current\":{},\"previous\":{},\"schema\":\"mipo-profile-selection/v1\"}\n";

    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }

private slots:
    void init()
    {
        QDir(dataHome()).removeRecursively();
        QDir().mkpath(m_home.path() + QStringLiteral("/runtime"));
        QFile::setPermissions(m_home.path() + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void checkUiPrintsOneCleanLineAndTouchesNothing()
    {
        const Run result = run(QStringLiteral(MIPO_PROGRAM), {QStringLiteral("--check-ui")});
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.out.endsWith('\n') && result.out.count('\n') == 1, result.out.constData());
        const QJsonObject report = QJsonDocument::fromJson(result.out).object();
        QCOMPARE(report.value(QLatin1String("schema")).toString(), QStringLiteral("mipo-qt-ui-check/v1"));
        QCOMPARE(report.value(QLatin1String("loaded")).toBool(), true);
        QCOMPARE(report.value(QLatin1String("qmlWarnings")).toBool(true), false);
        QCOMPARE(report.value(QLatin1String("preferencesWritten")).toBool(true), false);
        QCOMPARE(report.value(QLatin1String("productionIdentityAccessed")).toBool(true), false);
        const QString hash = report.value(QLatin1String("qmlContentHash")).toString();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(hash).hasMatch());
        QCOMPARE(report.value(QLatin1String("qmlEntryUrl")).toString(),
                 QStringLiteral("qrc:/mipo/ui/%1/Main.qml").arg(hash));
        // Keys in the serialiser's alphabetical order, compact.
        QVERIFY(result.out.startsWith("{\"loaded\":true,\"preferencesWritten\":false,"));
        QVERIFY(!QFileInfo::exists(dataHome()));
    }

    void checkUiRunsBesideARunningProgram()
    {
        QProcess first;
        start(first, QStringLiteral(MIPO_PROGRAM), {});
        QVERIFY(waitForRunningProgram());
        const Run check = run(QStringLiteral(MIPO_PROGRAM), {QStringLiteral("--check-ui")});
        QCOMPARE(check.exitCode, 0);
        first.kill();
        first.waitForFinished();
    }

    void standardOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("error");
        QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0 << QByteArray("MipoQt 0.8.4") << QByteArray();
        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0
                              << QByteArray("--check-ui     Load the embedded UI offscreen without any preferences,")
                              << QByteArray();
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")} << 1 << QByteArray()
                                        << QByteArray("未知选项“bogus”"); // the parser's own report, in Chinese
    }

    void standardOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, error);
        // They end before any window, so they need no display.
        const Run result = runWithoutDisplay(QStringLiteral(MIPO_PROGRAM), arguments);
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2(result.out.contains(output), result.out.constData());
        QVERIFY2(result.err.contains(error), result.err.constData());
        QVERIFY(!QFileInfo::exists(dataHome()));
    }

    void secondInstanceIsRefusedAndWritesNothing()
    {
        QProcess first;
        start(first, QStringLiteral(MIPO_PROGRAM), {});
        QVERIFY(waitForRunningProgram());
        // The running first instance may save its own pet life record at any time; only the
        // second one is under test, so those records count by name, not by content.
        const auto withoutLiveRecords = [this] {
            auto files = tree(dataHome());
            for (auto it = files.begin(); it != files.end(); ++it) {
                if (it.key().contains(QLatin1String("/business/")))
                    it.value() = "live";
            }
            return files;
        };
        const auto before = withoutLiveRecords();
        const Run second = run(QStringLiteral(MIPO_STARTUP_HARNESS));
        QCOMPARE(second.exitCode, 6);
        QVERIFY2(!second.err.contains("dialog:"), second.err.constData());
        QCOMPARE(QString::fromUtf8(second.err), QStringLiteral("这份本地档案正在使用或迁移，请先退出另一份咪珀。\n"));
        QCOMPARE(withoutLiveRecords(), before);
        first.kill();
        first.waitForFinished();
    }

    // Care given in one run is there in the next: the record is written and read back on the same root.
    void thePetLifeSurvivesARestart()
    {
        const QJsonObject fresh = petLife("development:");
        QVERIFY(!fresh.isEmpty());
        const QJsonObject cared = petLife("development:vitalityPreset80,careTouch");
        // The preset sets 80; the touch after it nudges vitality a little further.
        QVERIFY(cared.value(QStringLiteral("vitality")).toDouble() >= 80.0);
        QCOMPARE(cared.value(QStringLiteral("interactionCount")).toInt(),
                 fresh.value(QStringLiteral("interactionCount")).toInt() + 1);
        const QJsonObject again = petLife("development:");
        QCOMPARE(again.value(QStringLiteral("vitality")).toDouble(), cared.value(QStringLiteral("vitality")).toDouble());
        QCOMPARE(again.value(QStringLiteral("interactionCount")), cared.value(QStringLiteral("interactionCount")));
    }

    // The signals that end a desktop session run the normal quit: the care is on disk and no lock is left.
    void sessionEndSignalsQuitNormally_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void sessionEndSignalsQuitNormally()
    {
        QFETCH(int, signalNumber);
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("MIPO_HARNESS_PRESS"), QStringLiteral("development:vitalityPreset80,careTouch"));
        env.insert(QStringLiteral("MIPO_HARNESS_STAY"), QStringLiteral("1"));
        QProcess running;
        running.setProcessEnvironment(env);
        running.start(QStringLiteral(MIPO_STARTUP_HARNESS), {});
        QVERIFY(running.waitForStarted());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += running.readAllStandardOutput()).contains("petLife:"), 60000);
        const QJsonObject cared = QJsonDocument::fromJson(out.mid(out.indexOf("petLife:") + 8).split('\n').first()).object();
        QVERIFY(!cared.isEmpty());

        QCOMPARE(::kill(pid_t(running.processId()), signalNumber), 0);
        QVERIFY(running.waitForFinished(30000));
        QCOMPARE(running.exitStatus(), QProcess::NormalExit);
        QCOMPARE(running.exitCode(), 0);
        const auto files = tree(dataHome());
        for (auto it = files.keyBegin(); it != files.keyEnd(); ++it)
            QVERIFY2(!it->endsWith(QLatin1String(".lock")), qPrintable(*it));

        QProcess again;
        env.insert(QStringLiteral("MIPO_HARNESS_PRESS"), QStringLiteral("development:"));
        env.remove(QStringLiteral("MIPO_HARNESS_STAY"));
        again.setProcessEnvironment(env);
        again.start(QStringLiteral(MIPO_STARTUP_HARNESS), {});
        QVERIFY(again.waitForFinished(60000));
        const QByteArray next = again.readAllStandardOutput();
        QVERIFY2(next.contains("petLife:"), again.readAllStandardError().constData());
        const QJsonObject reread = QJsonDocument::fromJson(next.mid(next.indexOf("petLife:") + 8).split('\n').first()).object();
        QCOMPARE(reread, cared);
    }

    // A session that ends while a start-up box waits for an answer (a restore or an import still pending,
    // the recovery of a damaged selection) ends the program as it does otherwise: the box goes, the program
    // ends with the normal quit's code and the data stays as it was.
    void sessionEndSignalsEndAStartUpBox_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("signalNumber");
        const QString pending = QStringLiteral("咪珀 · 本地档案");
        const QString recovery = QStringLiteral("咪珀 · 档案恢复");
        QTest::newRow("a pending restore, SIGTERM") << QStringLiteral("../.qt-release-pet-mipo-v1.mipo-backup-restore.json")
                                                    << QByteArray("{}") << pending << int(SIGTERM);
        QTest::newRow("a pending import, SIGHUP") << QStringLiteral("migration-info.json") << QByteArray("{}") << pending
                                                  << int(SIGHUP);
        QTest::newRow("the recovery prompt, SIGTERM") << QStringLiteral("profile-selection.json") << QByteArray(damagedSelection) << recovery
                                                      << int(SIGTERM);
        QTest::newRow("the recovery prompt, SIGHUP") << QStringLiteral("profile-selection.json") << QByteArray(damagedSelection) << recovery
                                                     << int(SIGHUP);
    }

    void sessionEndSignalsEndAStartUpBox()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, title);
        QFETCH(int, signalNumber);
        writeFile(QDir::cleanPath(dataRoot() + QLatin1Char('/') + file), bytes);
        QDir().mkpath(dataRoot());
        const auto before = tree(dataHome());
        // The program's own boxes, which wait for a person.
        KilledAtEnd program;
        start(program, QStringLiteral(MIPO_PROGRAM), {});
        X11Probe probe;
        QVERIFY2(QTest::qWaitFor([&] { return probe.findWindow(title) != 0; }, 30000), "the box never showed");

        QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
        QVERIFY2(program.waitForFinished(10000), "the signal left the box waiting");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(tree(dataHome()), before);
    }

    // The self-check loads offscreen by itself: no display and no platform chosen.
    void checkUiNeedsNoDisplay()
    {
        const Run result = runWithoutDisplay(QStringLiteral(MIPO_PROGRAM), {QStringLiteral("--check-ui")});
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.out.contains("\"qmlWarnings\":false"));
    }

    // The pet needs a display: without one the program says so in one line and ends with 6, never an abort.
    void withoutADisplayItEndsWithSix()
    {
        const Run result = runWithoutDisplay(QStringLiteral(MIPO_PROGRAM), {});
        QCOMPARE(result.exitCode, 6);
        QCOMPARE(result.err, QByteArray("咪珀无法连接图形桌面：桌宠需要 X11 显示（Xorg 或 XWayland），请在桌面会话中启动。\n"));
        QVERIFY2(!QDir(dataRoot()).exists(), "nothing is written before the display is reached");
    }

    // Lock files left by an instance killed between creating and writing them lock nothing.
    void locksOfAKilledInstanceAreTakenOver()
    {
        const QJsonObject fresh = petLife("development:");
        QVERIFY(!fresh.isEmpty());
        QVERIFY(TestFiles::createThenKill(QFileInfo(dataRoot()).absolutePath()
                                          + QStringLiteral("/.qt-release-pet-mipo-v1.mipo-writer.lock")));
        const QStringList records = QDir(dataRoot() + QStringLiteral("/business")).entryList({QStringLiteral("*.json")});
        QVERIFY(!records.isEmpty());
        for (const QString &record : records)
            QVERIFY(TestFiles::createThenKill(StateFile::lockPath(dataRoot() + QStringLiteral("/business/") + record)));

        const QJsonObject cared = petLife("development:careTouch");
        QCOMPARE(cared.value(QStringLiteral("interactionCount")).toInt(),
                 fresh.value(QStringLiteral("interactionCount")).toInt() + 1);
        QCOMPARE(petLife("development:").value(QStringLiteral("interactionCount")), cared.value(QStringLiteral("interactionCount")));
    }

    // The settings page exports the shareable configuration through the save chooser; the program on
    // another profile previews it through the open chooser and applies it to its live preferences.
    void configurationTravelsBetweenProfiles()
    {
        const QString file = m_home.path() + QStringLiteral("/mipo-settings.json");
        const Run exported = harness(QStringLiteral("settings:reminderMore-water,reminderEnabled-movement,"
                                                    "configurationExportButton"), file, dataHome());
        QCOMPARE(exported.exitCode, 0);
        QVERIFY2(exported.err.contains("dialog:导出可分享配置|"), exported.err.constData());
        const QJsonObject source = printed(exported.out, "preferences:");
        QCOMPARE(source.value(QLatin1String("actionsStatus")).toString(), QStringLiteral("可分享配置已导出"));
        QVERIFY(QFileInfo(file).isFile());

        const QString otherHome = m_home.path() + QStringLiteral("/other");
        const Run fresh = harness(QStringLiteral("settings:"), QString(), otherHome);
        const QJsonObject before = printed(fresh.out, "preferences:");
        QVERIFY2(!before.isEmpty(), fresh.err.constData());
        QVERIFY(before.value(QLatin1String("waterMinutes")) != source.value(QLatin1String("waterMinutes")));
        QVERIFY(before.value(QLatin1String("movementEnabled")) != source.value(QLatin1String("movementEnabled")));

        const Run imported = harness(QStringLiteral("settings:configurationImportButton,configurationApplyButton"), file,
                                     otherHome);
        QCOMPARE(imported.exitCode, 0);
        QVERIFY2(imported.err.contains("dialog:预览配置|"), imported.err.constData());
        const QJsonObject after = printed(imported.out, "preferences:");
        QCOMPARE(after.value(QLatin1String("toolsStatus")).toString(), QStringLiteral("配置已导入。"));
        for (const char *name : {"waterMinutes", "movementMinutes", "waterEnabled", "movementEnabled", "scalePercent"})
            QCOMPARE(after.value(QLatin1String(name)), source.value(QLatin1String(name)));
    }

    // A core backup of a profile whose pet life the program wrote (care given), whose shortcuts the
    // tools wrote and whose journey the engine wrote is restored into a new managed profile, which is
    // selected and opened by the real program at its next start.
    void coreBackupOpensAsTheSelectedProfile()
    {
        const QJsonObject cared = petLife("development:vitalityPreset80,careTouch");
        QVERIFY(cared.value(QStringLiteral("vitality")).toDouble() >= 80.0);
        const QJsonObject preferences =
            QJsonDocument::fromJson(TestFiles::read(dataRoot() + QStringLiteral("/preferences-v1.json"))).object();
        const QString profile = preferences.value(QLatin1String("localProfileID")).toString();
        const QString pet = preferences.value(QLatin1String("petInstanceID")).toString();
        QVERIFY(!profile.isEmpty() && !pet.isEmpty());
        {
            LocalTools tools(dataRoot() + QStringLiteral("/tools"), profile, pet);
            QVERIFY(tools.addShortcut(QStringLiteral("Docs"), QStringLiteral("website"), QStringLiteral("https://example.org/docs")));
            QVERIFY(tools.addShortcut(QStringLiteral("Home"), QStringLiteral("folder"), m_home.path(), false));
        }
        const mipo::growth::Scope scope{profile, QString(), pet};
        QVariantMap journeyBefore;
        {
            mipo::growth::CompanionJourney journey(dataRoot() + QStringLiteral("/journey"), scope);
            QVERIFY(journey.load());
            // The program's own journey already credited the touch above; this one may fall in its cooldown.
            journey.recordInteraction(journey.makeInteraction(mipo::growth::TouchKind, QString()));
            journeyBefore = journey.snapshot();
        }
        const QJsonObject toolsBefore = harnessLine("tools:", "tools:");
        QCOMPARE(toolsBefore.value(QLatin1String("shortcuts")).toArray().size(), 2);

        CoreBackupSource source;
        source.hostRoot = source.scopeRoot = dataRoot();
        source.scopeProfileID = profile;
        source.petID = pet;
        QString error;
        const auto built = createCoreBackup(source, &error);
        QVERIFY2(built, qPrintable(error));
        const QString file = m_home.path() + QStringLiteral("/mipo-core-backup.json");
        QVERIFY2(built->writePackage(file, built->digest(), &error), qPrintable(error));
        const auto package = inspectPackage(file, &error);
        QVERIFY2(package, qPrintable(error));
        QString restored;
        {
            PetMigration::ProfileSelection selection(dataRoot());
            QVERIFY2(selection.openHost(&error), qPrintable(error));
            const QByteArray snapshot = selection.snapshot(&error);
            restored = selection.createManagedProfile(&error);
            QVERIFY2(!restored.isEmpty(), qPrintable(error));
            QVERIFY2(restoreCoreBackup(*package, restored, package->digest(), &error), qPrintable(error));
            QVERIFY2(selection.selectRestoredProfile(restored, snapshot, &error), qPrintable(error));
        }

        // The next start opens the restored copy: the same care, the shortcuts in their reduced form
        // (the folder's local target stays behind), and the journey where it was.
        const Run opened = harness(QStringLiteral("development:"), QString(), dataHome());
        QCOMPARE(opened.exitCode, 0);
        const QJsonObject petLifeAfter = printed(opened.out, "petLife:");
        QCOMPARE(petLifeAfter.value(QLatin1String("vitality")), cared.value(QLatin1String("vitality")));
        QCOMPARE(petLifeAfter.value(QLatin1String("interactionCount")), cared.value(QLatin1String("interactionCount")));
        const QJsonArray shortcuts = printed(opened.out, "tools:").value(QLatin1String("shortcuts")).toArray();
        const QJsonArray shortcutsBefore = toolsBefore.value(QLatin1String("shortcuts")).toArray();
        QCOMPARE(shortcuts.size(), 2);
        QCOMPARE(shortcuts.at(0), shortcutsBefore.at(0));
        QCOMPARE(shortcuts.at(1).toObject().value(QLatin1String("name")), shortcutsBefore.at(1).toObject().value(QLatin1String("name")));
        QVERIFY(!shortcutsBefore.at(1).toObject().value(QLatin1String("target")).toString().isEmpty());
        QCOMPARE(shortcuts.at(1).toObject().value(QLatin1String("target")).toString(), QString());
        QVERIFY(inspectRestoredScope(restored, &error).value(QLatin1String("state")) == QJsonValue(QStringLiteral("installed")));
        mipo::growth::CompanionJourney journey(restored + QStringLiteral("/journey"), scope);
        QVERIFY(journey.load());
        for (const char *key : {"stageIndex", "moments", "sessions"})
            QCOMPARE(journey.snapshot().value(QLatin1String(key)), journeyBefore.value(QLatin1String(key)));
        QVERIFY(journeyBefore.value(QStringLiteral("moments")).toInt() > 0);
    }

    // The social client runs for the opened profile, signed out, with its device file in the profile.
    // The pet reaches the desktop before the settings window is built, as a window of its own: not a
    // transient child of the settings window, which would hold it back until that window shows and
    // would take it along when that window is hidden or minimised.
    void thePetIsMappedFirstAndStandsAlone()
    {
        xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
        QVERIFY(connection && !xcb_connection_has_error(connection));
        const auto disconnect = qScopeGuard([connection] { xcb_disconnect(connection); });
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);

        KilledAtEnd program;
        start(program, QStringLiteral(MIPO_PROGRAM), {});
        QStringList order;
        xcb_window_t pet = 0;
        xcb_window_t settings = 0;
        QElapsedTimer timer;
        timer.start();
        while (order.size() < 2 && timer.elapsed() < 30000) {
            xcb_generic_event_t *event = xcb_poll_for_event(connection);
            if (!event) {
                QThread::msleep(5);
                continue;
            }
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const xcb_window_t window = reinterpret_cast<xcb_map_notify_event_t *>(event)->window;
                xcb_get_geometry_reply_t *geometry =
                    xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
                if (geometry && geometry->width == 254 && geometry->height == 254 && !order.contains(u"pet"_qs)) {
                    order << QStringLiteral("pet");
                    pet = window;
                } else if (geometry && geometry->width >= 600 && !order.contains(u"settings"_qs)) {
                    order << QStringLiteral("settings");
                    settings = window;
                }
                std::free(geometry);
            }
            std::free(event);
        }
        QCOMPARE(order, QStringList({QStringLiteral("pet"), QStringLiteral("settings")}));
        xcb_get_property_reply_t *transient = xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, pet, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr);
        QVERIFY(transient);
        // Qt names its client leader for a tool window that has no parent window.
        const xcb_window_t parent = xcb_get_property_value_length(transient) == 4
            ? *static_cast<const xcb_window_t *>(xcb_get_property_value(transient))
            : 0;
        std::free(transient);
        QVERIFY(settings != 0);
        QVERIFY(parent != settings);
    }

    void theSocialClientStartsWithTheProfile()
    {
        QProcess process;
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("MIPO_HARNESS_PRESS"), QStringLiteral("home:"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(MIPO_STARTUP_HARNESS), {});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        const QByteArray out = process.readAllStandardOutput();
        const qsizetype at = out.indexOf("social:");
        QVERIFY2(at >= 0, out.constData());
        const QJsonObject social = QJsonDocument::fromJson(out.mid(at + 7).split('\n').first()).object();
        QCOMPARE(social.value(QLatin1String("configured")).toBool(), true);
        QCOMPARE(social.value(QLatin1String("online")).toBool(true), false);

        QFile preferencesFile(dataRoot() + QStringLiteral("/preferences-v1.json"));
        QVERIFY(preferencesFile.open(QIODevice::ReadOnly));
        const QJsonObject preferences = QJsonDocument::fromJson(preferencesFile.readAll()).object();
        const QString profileId = preferences.value(QLatin1String("localProfileID")).toString();
        QCOMPARE(social.value(QLatin1String("ownerId")).toString(), QStringLiteral("guest:") + profileId);
        QCOMPARE(social.value(QLatin1String("petId")).toString(), preferences.value(QLatin1String("petInstanceID")).toString());

        const QStringList folders = QDir(dataRoot() + QStringLiteral("/social")).entryList({QStringLiteral("social-v1-*")}, QDir::Dirs);
        QCOMPARE(folders.size(), 1);
        QFile device(dataRoot() + QStringLiteral("/social/") + folders.first() + QStringLiteral("/device.json"));
        QVERIFY(device.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(device.readAll()).object().value(QLatin1String("deviceID")).toString(),
                 social.value(QLatin1String("deviceId")).toString());
    }

    // The room card of the running program keeps the room in the profile's tools, and the start-up
    // has given the tools a weather service to ask (nothing is asked here: that request would leave
    // this machine).
    void theRoomCardReachesTheTools()
    {
        const QJsonObject tools = harnessLine("room:roomMode-weather,roomCity-北京", "tools:");
        const QJsonObject room = tools.value(QLatin1String("room")).toObject();
        QCOMPARE(room.value(QLatin1String("mode")).toString(), QStringLiteral("weather"));
        const QJsonObject location = room.value(QLatin1String("location")).toObject();
        QCOMPARE(location.value(QLatin1String("name")).toString(), QStringLiteral("北京"));
        QCOMPARE(location.value(QLatin1String("latitude")).toDouble(), 39.9);
        QCOMPARE(room.value(QLatin1String("networkAvailable")).toBool(), true);
        QCOMPARE(room.value(QLatin1String("busy")).toBool(true), false);
        QVERIFY(!tools.value(QLatin1String("phase")).toString().isEmpty());
        const QStringList documents =
            QDir(dataRoot() + QStringLiteral("/tools")).entryList({QStringLiteral("tools-*.json")}, QDir::Files);
        QCOMPARE(documents.size(), 1);
    }

    void heldWriterLockEndsStartUp()
    {
        ProfileWriterLock lock(dataRoot());
        QVERIFY(lock.tryLock());
        const auto before = tree(dataHome());
        const Run result = run(QStringLiteral(MIPO_STARTUP_HARNESS));
        QCOMPARE(result.exitCode, 6);
        QCOMPARE(QString::fromUtf8(result.err), QStringLiteral("这份本地档案正在使用或迁移，请先退出另一份咪珀。\n"));
        QVERIFY(result.out.isEmpty());
        QCOMPARE(tree(dataHome()), before);
    }

    // Every folder the start-up makes on the way to the profile and in it, from the user's data folder
    // down, is the user's alone whatever the umask.
    void everyFolderMadeIsOwnerOnly_data()
    {
        QTest::addColumn<int>("mask");
        QTest::newRow("umask 002, a private group") << 002;
        QTest::newRow("umask 000") << 0;
    }

    void everyFolderMadeIsOwnerOnly()
    {
        QFETCH(int, mask);
        // The folder above the user's data folder is open to the user's own group, as umask 002 leaves
        // it where every user has a group of their own: nobody else can change it.
        if (mask == 002 && ::geteuid() == 0) {
            QVERIFY(::chown(QFile::encodeName(m_home.path()).constData(), 0, 0) == 0);
            QVERIFY(::chmod(QFile::encodeName(m_home.path()).constData(), 0775) == 0);
        }
        const auto closeHome = qScopeGuard([this] { ::chmod(QFile::encodeName(m_home.path()).constData(), 0700); });
        const mode_t previous = ::umask(mode_t(mask));
        const Run result = harness(QStringLiteral("social:"), QString(), dataHome());
        ::umask(previous);
        QCOMPARE(result.exitCode, 0);
        QStringList folders{dataHome()};
        QDirIterator it(dataHome(), QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            folders << it.next();
        const QString root = dataRoot();
        for (const QString &expected : {dataHome(), dataHome() + QStringLiteral("/Ostranel"), QFileInfo(root).path(), root,
                                        root + QStringLiteral("/business"), root + QStringLiteral("/journey"),
                                        root + QStringLiteral("/social"), root + QStringLiteral("/offline-demo")})
            QVERIFY2(folders.contains(expected), qPrintable(expected));
        QVERIFY(!folders.filter(QStringLiteral("/social/social-v1-")).isEmpty());
        QVERIFY(!folders.filter(QStringLiteral("/resource-cache-")).isEmpty());
        for (const QString &folder : std::as_const(folders)) {
            struct stat info {};
            QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
            QVERIFY2((info.st_mode & 07777) == 0700, qPrintable(QStringLiteral("%1 %2").arg(info.st_mode & 07777, 0, 8).arg(folder)));
        }
    }

    // A data folder that another user put in place (the case of a user of the same group who moved
    // the profile away and put an open folder of theirs with a preferences file there) ends the start
    // with one line that says so, and nothing in it or beside it is opened or made; one of ours that an
    // earlier run made under umask 002 is taken back and used.
    void dataFoldersOfOthersEndStartUp_data()
    {
        QTest::addColumn<QString>("folder"); // below the user's data folder
        QTest::addColumn<bool>("foreign");
        QTest::newRow("the profile another user's, open to all") << "/Ostranel/MipoQt/qt-release-pet-mipo-v1" << true;
        QTest::newRow("the program's folder another user's") << "/Ostranel/MipoQt" << true;
        QTest::newRow("the organisation's folder another user's") << "/Ostranel" << true;
        QTest::newRow("ours, made under umask 002") << "/Ostranel/MipoQt" << false;
    }

    void dataFoldersOfOthersEndStartUp()
    {
        QFETCH(QString, folder);
        QFETCH(bool, foreign);
        if (foreign && ::geteuid() != 0)
            QSKIP("Only root can give a folder to another user here");
        const QString root = dataRoot();
        const QString setUp = dataHome() + folder;
        QVERIFY(QDir().mkpath(root));
        const QByteArray native = QFile::encodeName(setUp);
        if (foreign) {
            writeFile(root + QStringLiteral("/preferences-v1.json"), "{\"theirs\":true}");
            QVERIFY(::chown(native.constData(), 65534, 65534) == 0);
            QVERIFY(::chmod(native.constData(), 0777) == 0);
        } else {
            for (const QString &made : {dataHome() + QStringLiteral("/Ostranel"), QFileInfo(root).path(), root})
                QVERIFY(::chmod(QFile::encodeName(made).constData(), 0775) == 0);
        }
        const auto before = tree(dataHome());
        const Run result = harness(QStringLiteral("social:"), QString(), dataHome());
        struct stat info {};
        QCOMPARE(::stat(native.constData(), &info), 0);
        if (foreign) {
            QCOMPARE(result.exitCode, 6);
            QCOMPARE(QString::fromUtf8(result.err),
                     QStringLiteral("咪珀拒绝打开数据文件夹 %1：它属于其他用户，其中的资料均未读取。\n").arg(setUp));
            QVERIFY(result.out.isEmpty());
            QCOMPARE(tree(dataHome()), before);
            QCOMPARE(info.st_mode & 0777, 0777u);
        } else {
            QCOMPARE(result.exitCode, 0);
            for (const QString &made : {dataHome() + QStringLiteral("/Ostranel"), QFileInfo(root).path(), root}) {
                QCOMPARE(::stat(QFile::encodeName(made).constData(), &info), 0);
                QCOMPARE(info.st_mode & 0777, 0700u);
            }
        }
    }

    // Every refusal of a folder ends the start with exit 6 and one line that names the folder and says
    // why, and nothing in it or beside it is read, changed or made. "@" is the user's data folder, "~"
    // the test's home folder. Rows for "a user" run as "nobody", who cannot enter a folder another user
    // keeps to themselves.
    void everyRefusalHasItsLine_data()
    {
        QTest::addColumn<QString>("setUp");
        QTest::addColumn<QString>("line");
        const QString profile = QStringLiteral("@/Ostranel/MipoQt/qt-release-pet-mipo-v1");
        const QString foreign = QStringLiteral("咪珀拒绝打开数据文件夹 %1：它属于其他用户，其中的资料均未读取。");
        const QString link = QStringLiteral("咪珀拒绝打开数据文件夹 %1：它是符号链接，其中的资料均未读取。");
        const QString wayForeign = QStringLiteral("咪珀拒绝启动：文件夹 %1 属于其他用户，咪珀的资料在它下面，对方可以调换它们；"
                                                  "资料均未读取。请让管理员把它交给你（sudo chown root %1）。");
        const QString wayOpen = QStringLiteral("咪珀拒绝启动：其他用户可以改动文件夹 %1，咪珀的资料在它下面；资料均未读取。"
                                               "请执行 chmod g-w,o-w %1 收回他们的写入权限。");
        QTest::newRow("the profile another user keeps to themselves, for a user")
            << QStringLiteral("closed:/Ostranel/MipoQt/qt-release-pet-mipo-v1") << foreign.arg(profile);
        QTest::newRow("the organisation's folder another user keeps to themselves, for a user")
            << QStringLiteral("closed:/Ostranel") << foreign.arg(QStringLiteral("@/Ostranel"));
        QTest::newRow("a link as the profile") << QStringLiteral("link:/Ostranel/MipoQt/qt-release-pet-mipo-v1")
                                               << link.arg(profile);
        QTest::newRow("a link as the program's folder") << QStringLiteral("link:/Ostranel/MipoQt")
                                                        << link.arg(QStringLiteral("@/Ostranel/MipoQt"));
        QTest::newRow("the user's data folder another user's") << QStringLiteral("way-foreign:@")
                                                               << wayForeign.arg(QStringLiteral("@"));
        QTest::newRow("the user's data folder open to a group of others") << QStringLiteral("way-group:@")
                                                                          << wayOpen.arg(QStringLiteral("@"));
        QTest::newRow("the home folder open to all") << QStringLiteral("way-open:~") << wayOpen.arg(QStringLiteral("~"));
        QTest::newRow("the configuration folder open to all") << QStringLiteral("way-open:~/config")
                                                              << wayOpen.arg(QStringLiteral("~/config"));
        QTest::newRow("the runtime folder below a folder open to all") << QStringLiteral("way-open:~/open")
                                                                       << wayOpen.arg(QStringLiteral("~/open"));
    }

    void everyRefusalHasItsLine()
    {
        QFETCH(QString, setUp);
        QFETCH(QString, line);
        if (::geteuid() != 0)
            QSKIP("Only root can give a folder to another user here");
        const QString kind = setUp.section(QLatin1Char(':'), 0, 0);
        QString folder = setUp.section(QLatin1Char(':'), 1);
        // The user's own home, data, configuration and runtime folders; for "nobody", theirs.
        QTemporaryDir userHome(QDir::tempPath() + QStringLiteral("/mipo-home-XXXXXX"));
        QVERIFY(userHome.isValid());
        const bool asUser = kind == QLatin1String("closed");
        const passwd *nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        const QString home = userHome.path();
        const QString data = home + QStringLiteral("/data");
        const QString runtime = home + (folder == QLatin1String("~/open") ? QStringLiteral("/open/runtime")
                                                                          : QStringLiteral("/runtime"));
        const QString root = data + QStringLiteral("/Ostranel/MipoQt/qt-release-pet-mipo-v1");
        QVERIFY(QDir().mkpath(root));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/config")));
        writeFile(root + QStringLiteral("/preferences-v1.json"), "{\"theirs\":true}");
        const auto expand = [&](QString path) {
            return path.replace(QLatin1Char('@'), data).replace(QLatin1Char('~'), home);
        };
        folder = expand(folder);
        line = expand(line);
        const auto native = [](const QString &path) { return QFile::encodeName(path); };
        if (asUser) {
            // Everything is the user's but the folder another user keeps to themselves.
            QVERIFY(ProgramRun::giveTree(home, nobody->pw_uid, nobody->pw_gid));
            QVERIFY(::chown(native(data + folder).constData(), 0, 0) == 0);
            QVERIFY(::chmod(native(data + folder).constData(), 0700) == 0);
        } else if (kind == QLatin1String("link")) {
            const QString elsewhere = home + QStringLiteral("/elsewhere");
            QVERIFY(QFile::rename(data + folder, elsewhere));
            QVERIFY(QFile::link(elsewhere, data + folder));
        } else if (kind == QLatin1String("way-foreign")) {
            QVERIFY(::chown(native(folder).constData(), nobody->pw_uid, nobody->pw_gid) == 0);
        } else if (kind == QLatin1String("way-group")) {
            // "nogroup" holds "nobody" and others besides the user.
            QVERIFY(::chown(native(folder).constData(), 0, 65534) == 0);
            QVERIFY(::chmod(native(folder).constData(), 0775) == 0);
        } else if (kind == QLatin1String("way-open")) {
            QVERIFY(::chmod(native(folder).constData(), 0777) == 0);
        }
        for (const QString &folder : {home + QStringLiteral("/runtime"), home + QStringLiteral("/open/runtime")})
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const auto before = tree(home);

        QProcessEnvironment env = ProgramRun::environment(data, runtime);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("HOME"), home);
        // A user other than the one of the X server's authority: no window is reached before the refusal.
        if (asUser)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const Run result = ProgramRun::run(QStringLiteral(MIPO_STARTUP_HARNESS), {}, env, [&](QProcess &process) {
            if (asUser)
                ProgramRun::runAs(process, nobody->pw_uid, nobody->pw_gid, 022);
        });
        QCOMPARE(result.exitCode, 6);
        QCOMPARE(QString::fromUtf8(result.err), line + QLatin1Char('\n'));
        QVERIFY(result.out.isEmpty());
        QCOMPARE(tree(home), before);
    }

    // Another user who can write a folder on the way to the data exchanges the program's folder with
    // one of theirs (or with a link to it) every 0 to 2 ms while the program starts, again and again: no
    // start reads or writes anything in the folder swapped in. Each one ends with exit 6 and the line
    // that names the folder they can write, before it opens anything below it.
    void aFolderSwappedInIsNeverOpened_data()
    {
        QTest::addColumn<QString>("way"); // how the other user can write the user's data folder
        QTest::addColumn<bool>("link");   // theirs is a link to their folder, not the folder
        QTest::newRow("their data folder, their folder swapped in") << "owner" << false;
        QTest::newRow("their data folder, a link swapped in") << "owner" << true;
        QTest::newRow("a data folder their group writes, their folder swapped in") << "group" << false;
        QTest::newRow("a data folder their group writes, a link swapped in") << "group" << true;
    }

    void aFolderSwappedInIsNeverOpened()
    {
        QFETCH(QString, way);
        QFETCH(bool, link);
        if (::geteuid() != 0)
            QSKIP("Only root can play another user here");
        constexpr int kStarts = 100;
        const passwd *nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        QTemporaryDir home(QDir::tempPath() + QStringLiteral("/mipo-swap-XXXXXX"));
        QVERIFY(home.isValid());
        // The other user passes through the user's home to the folder they can write.
        QVERIFY(::chmod(QFile::encodeName(home.path()).constData(), 0755) == 0);
        const QString data = home.path() + QStringLiteral("/share");
        const QString ours = data + QStringLiteral("/Ostranel");
        const QString swapped = data + QStringLiteral("/.theirs");
        // Their copy of the program's folders, with files of the names the program reads and writes.
        const QString theirs = link ? home.path() + QStringLiteral("/theirs") : swapped;
        const QString theirRoot = theirs + QStringLiteral("/MipoQt/qt-release-pet-mipo-v1");
        for (const QString &folder : {ours + QStringLiteral("/MipoQt/qt-release-pet-mipo-v1"), theirRoot + QStringLiteral("/business")})
            QVERIFY(QDir().mkpath(folder));
        writeFile(theirRoot + QStringLiteral("/preferences-v1.json"), "{\"theirs\":true}");
        writeFile(theirRoot + QStringLiteral("/business/state.json"), "{\"theirs\":true}");
        if (link)
            QVERIFY(QFile::link(theirs, swapped));
        QVERIFY(ProgramRun::giveTree(theirs, nobody->pw_uid, nobody->pw_gid));
        QVERIFY(::lchown(QFile::encodeName(swapped).constData(), nobody->pw_uid, nobody->pw_gid) == 0);
        if (way == QLatin1String("owner")) {
            QVERIFY(::lchown(QFile::encodeName(data).constData(), nobody->pw_uid, nobody->pw_gid) == 0);
        } else {
            QVERIFY(::chown(QFile::encodeName(data).constData(), 0, nobody->pw_gid) == 0);
            QVERIFY(::chmod(QFile::encodeName(data).constData(), 0775) == 0);
        }

        // Every opening, reading, writing, making, removing and change of mode in their folders.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
        const uint32_t touched = IN_OPEN | IN_ACCESS | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_CLOSE_WRITE
            | IN_CLOSE_NOWRITE | IN_MOVED_FROM | IN_MOVED_TO;
        for (const QString &folder : {theirs, theirs + QStringLiteral("/MipoQt"), theirRoot, theirRoot + QStringLiteral("/business")})
            QVERIFY(::inotify_add_watch(watch, QFile::encodeName(folder).constData(), touched | IN_DONT_FOLLOW) >= 0);

        // The other user's exchange loop, in a child of theirs.
        const QByteArray from = QFile::encodeName(ours);
        const QByteArray to = QFile::encodeName(swapped);
        const pid_t swapper = ::fork();
        QVERIFY(swapper >= 0);
        if (swapper == 0) {
            if (!ProgramRun::become(nobody->pw_uid, nobody->pw_gid))
                ::_exit(126);
            for (unsigned step = 0;; ++step) {
                if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) != 0)
                    ::_exit(125);
                const timespec pause {0, long(step % 3) * 1000000L};
                ::nanosleep(&pause, nullptr);
            }
        }
        const auto stopSwapper = qScopeGuard([swapper] {
            ::kill(swapper, SIGKILL);
            ::waitpid(swapper, nullptr, 0);
        });

        const QString line = way == QLatin1String("owner")
            ? QStringLiteral("咪珀拒绝启动：文件夹 %1 属于其他用户，咪珀的资料在它下面，对方可以调换它们；资料均未读取。"
                             "请让管理员把它交给你（sudo chown root %1）。").arg(data)
            : QStringLiteral("咪珀拒绝启动：其他用户可以改动文件夹 %1，咪珀的资料在它下面；资料均未读取。"
                             "请执行 chmod g-w,o-w %1 收回他们的写入权限。").arg(data);
        QProcessEnvironment env = ProgramRun::environment(data, m_home.path() + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
        // A start that gets through ends as soon as its settings window is up.
        env.insert(QStringLiteral("MIPO_HARNESS_PRESS"), QStringLiteral("social:"));
        int refused = 0;
        QByteArrayList otherEnds;
        for (int start = 0; start < kStarts && otherEnds.isEmpty(); ++start) {
            const Run result = ProgramRun::run(QStringLiteral(MIPO_STARTUP_HARNESS), {}, env);
            if (result.exitCode == 6 && QString::fromUtf8(result.err) == line + QLatin1Char('\n'))
                ++refused;
            else
                otherEnds.append(QByteArray::number(result.exitCode) + ' ' + result.err);
        }
        int status = 0;
        QCOMPARE(::waitpid(swapper, &status, WNOHANG), 0); // still exchanging

        QByteArray events(65536, '\0');
        const ssize_t length = ::read(watch, events.data(), events.size());
        QStringList seen;
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events.constData() + at);
            seen << QStringLiteral("%1 %2").arg(event->mask, 0, 16).arg(event->len ? QString::fromUtf8(event->name) : QString());
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
        QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QLatin1String(", "))));
        QVERIFY2(otherEnds.isEmpty(), otherEnds.join("; ").constData());
        QCOMPARE(refused, kStarts);
    }

    void damagedPreferencesAreKept()
    {
        const QByteArray damaged = "{\"schemaVersion\":3}";
        writeFile(dataRoot() + QStringLiteral("/preferences-v1.json"), damaged);
        const Run result = run(QStringLiteral(MIPO_STARTUP_HARNESS));
        QCOMPARE(result.exitCode, 4);
        QVERIFY(result.err.contains("Preview preferences are invalid; retained for recovery.\n"));
        QFile file(dataRoot() + QStringLiteral("/preferences-v1.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), damaged);
    }

    void pendingTransfersBlockTheProfile_data()
    {
        QTest::addColumn<QString>("trace");
        QTest::addColumn<QString>("message");
        const QString migration = QStringLiteral("旧版资料仍需完成迁移或确认所属账号，原数据已保留。请完成迁移后再打开。");
        const QString restore = QStringLiteral("备份资料仍需完成恢复或确认所属账号，原数据已保留。");
        QTest::newRow("migration stage") << QStringLiteral("../.qt-release-pet-mipo-v1.mipo-migration-stage") << migration;
        QTest::newRow("migration info") << QStringLiteral("migration-info.json") << migration;
        QTest::newRow("adoption journal") << QStringLiteral("../.qt-release-pet-mipo-v1.mipo-account-adoption.json") << migration;
        QTest::newRow("restore stage") << QStringLiteral("../.qt-release-pet-mipo-v1.mipo-backup-stage") << restore;
        QTest::newRow("restore journal") << QStringLiteral("../.qt-release-pet-mipo-v1.mipo-backup-restore.json") << restore;
        QTest::newRow("backup info") << QStringLiteral("backup-info.json") << restore;
    }

    void pendingTransfersBlockTheProfile()
    {
        QFETCH(QString, trace);
        QFETCH(QString, message);
        writeFile(QDir::cleanPath(dataRoot() + QLatin1Char('/') + trace), "{}");
        QDir().mkpath(dataRoot()); // opening the host may create its folder, nothing else
        const auto before = tree(dataHome());
        const Run result = run(QStringLiteral(MIPO_STARTUP_HARNESS));
        QCOMPARE(result.exitCode, 7);
        QVERIFY2(result.err.contains(("dialog:咪珀 · 本地档案|" + message).toUtf8()), result.err.constData());
        QCOMPARE(tree(dataHome()), before);
    }

    void damagedSelectionOffersRecovery()
    {
        writeFile(dataRoot() + QStringLiteral("/profile-selection.json"), damagedSelection);
        const QByteArray prompt = "dialog:咪珀 · 档案恢复|档案选择记录无法确认原身份。是否打开当前本机目录中现存的档案？"
                                  "这不表示已找回原档案，所选副本和故障记录均会保留。\n"
                                  "Profile selector is damaged; data preserved";

        const auto before = tree(dataHome());
        const Run declined = run(QStringLiteral(MIPO_STARTUP_HARNESS), {}, "no");
        QCOMPARE(declined.exitCode, 6);
        QVERIFY2(declined.err.contains(prompt), declined.err.constData());
        QCOMPARE(tree(dataHome()), before);

        // Accepted, but the host has no preferences to prove its identity: nothing is rewritten.
        const Run unproven = run(QStringLiteral(MIPO_STARTUP_HARNESS), {}, "yes");
        QCOMPARE(unproven.exitCode, 6);
        QCOMPARE(tree(dataHome()), before);
    }

    // Through the settings page's buttons: a core backup saved, restored as a new profile, the program
    // ended with its restart code and started again on the restored profile, and back to the previous
    // one the same way. Each run is the real start-up; the process entry starts the next.
    void transferPanelRestartsOnTheSelection()
    {
        // The home folder outlives each test; the backup is written only as a new file.
        const QString backup = m_home.path() + QStringLiteral("/panel-core-backup.json");
        const QString log = m_home.path() + QStringLiteral("/runs.log");
        for (const QString &left : {backup, log, m_home.path() + QStringLiteral("/runs.count")})
            QFile::remove(left);
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("MIPO_HARNESS_CHOOSE"), backup);
        env.insert(QStringLiteral("MIPO_HARNESS_LOG"), log);
        env.insert(QStringLiteral("MIPO_HARNESS_RUN_FILE"), m_home.path() + QStringLiteral("/runs.count"));
        env.insert(QStringLiteral("MIPO_HARNESS_RUNS"),
                   QStringLiteral("development:vitalityPreset80|settings:transferExportButton|development:vitalityPreset20"
                                  "|settings:transferRestoreButton,transferConfirmButton,transferRestartButton;"
                                  "development:|settings:transferReturnProfileButton,transferRestartButton;"
                                  "development:"));
        QProcess first;
        first.setProcessEnvironment(env);
        first.start(QStringLiteral(MIPO_STARTUP_HARNESS), {});
        QVERIFY(first.waitForFinished(60000));
        QCOMPARE(first.exitCode(), 0);

        // The runs that the entry started are no children of the test: they are followed by their log.
        QList<qint64> pids;
        const auto runLines = [&log, &pids] {
            QList<QByteArrayList> runs;
            for (const QByteArray &line : TestFiles::read(log).split('\n')) {
                if (line.startsWith("run:")) {
                    runs.append(QByteArrayList());
                    const qint64 pid = line.mid(line.indexOf("pid:") + 4).toLongLong();
                    if (!pids.contains(pid))
                        pids.append(pid);
                } else if (!runs.isEmpty() && !line.isEmpty()) {
                    runs.last().append(line);
                }
            }
            return runs;
        };
        const auto alive = [&pids] {
            return std::any_of(pids.cbegin(), pids.cend(), [](qint64 pid) { return ::kill(pid_t(pid), 0) == 0; });
        };
        const auto cleanup = qScopeGuard([&pids, &alive] {
            if (alive()) {
                for (const qint64 pid : pids)
                    ::kill(pid_t(pid), SIGKILL);
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(runLines().size() == 3 && runLines().last().size() >= 5 && !alive(), 120000);
        const QList<QByteArrayList> runs = runLines();
        const auto value = [](const QByteArrayList &lines, int step, const QByteArray &prefix) {
            // Each step prints five lines, the transfer last.
            const QByteArray line = lines.value(step * 5 + (prefix == "petLife:" ? 0 : 4));
            return QJsonDocument::fromJson(line.mid(prefix.size())).object();
        };

        // The first run saved the pet at 80, went on at 20, restored and asked for the restart.
        QVERIFY(QFileInfo(backup).isFile());
        QCOMPARE(value(runs[0], 1, "transfer:").value(u"status").toString(),
                 QStringLiteral("已保存当前宠物的本机私有核心档案备份；不含登录凭据、电脑权限或可复用的文件绑定。"));
        QCOMPARE(value(runs[0], 2, "petLife:").value(u"vitality").toDouble(), 20.0);
        const QJsonObject restored = value(runs[0], 3, "transfer:");
        QCOMPARE(restored.value(u"status").toString(), QStringLiteral("恢复已完成，退出并重新打开后采用；当前档案完整保留。"));
        QCOMPARE(restored.value(u"restartRequired").toBool(), true);

        // The second run opened the restored profile and chose the previous one for the next start.
        QCOMPARE(value(runs[1], 0, "petLife:").value(u"vitality").toDouble(), 80.0);
        QCOMPARE(value(runs[1], 1, "transfer:").value(u"status").toString(),
                 QStringLiteral("已选择上一份本机档案，重新打开后生效；两份资料均保留。"));
        const QStringList profiles = QDir(dataRoot() + QStringLiteral("/restored-profiles")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(profiles.size(), 1);

        // The third run is on the host profile again, as it was left.
        QCOMPARE(value(runs[2], 0, "petLife:").value(u"vitality").toDouble(), 20.0);
        const QJsonObject selector =
            QJsonDocument::fromJson(TestFiles::read(dataRoot() + QStringLiteral("/profile-selection.json"))).object();
        const auto names = [&selector, &profiles](const char *entry) {
            return QJsonDocument(selector.value(QLatin1String(entry)).toObject()).toJson().contains(profiles.first().toUtf8());
        };
        QVERIFY(!names("current"));
        QVERIFY(names("previous"));
    }
};

QTEST_GUILESS_MAIN(StartupTest)
#include "tst_startup.moc"
