/*
 * Tests the Linux shutdown executor against a fake login manager on a private D-Bus. The tests
 * cover how the executor identifies the user's session, when it offers a shutdown, and how its one
 * submission per process gets spent. Each test builds a LoginRig, which points the executor at the
 * private bus, a temporary machine-id file and a submitted flag. The rig then waits for the
 * executor's first asynchronous reading of the session. Some tests call submit directly. Others
 * wrap the executor in Tasks with a FakeClock, drive the countdown with runFor or nextTick, and
 * then check the stored record, the snapshot and how many PowerOff calls the fake recorded.
 */
#include "devicefixture.h"
#include "fakeloginmanager.h"
#include "device/linuxshutdown.h"
#include "privatebus.h"
#include "storage/sha256hex.h"

#include <QtCore/QSysInfo>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

using namespace DeviceTest;
using MipoTest::FakeLoginManager;
using MipoTest::PrivateBus;
using PetDevice::Tasks;

namespace {

// Passed to Tasks as its scope and to recordPath to locate the record file that the countdown
// tests read back.
const QString kScope = QStringLiteral("8d0f2a4c6e8b0d2f4a6c8e0b2d4f6a8c0e2b4d6f8a0c2e4b6d8f0a2c4e6b8d0f");
// Written into the rig's machine-id file. sessionIdentity expects deviceUser to be the sha256Hex
// of this value joined with '|' and the process uid.
const QString kMachineId = QStringLiteral("4c1f9e2d7a6b40d8a3e5f6b7c8d9e0f1");
// The text submit leaves when it refuses at the session check or after the flag is spent. It is
// compared in noLoginManager, mismatchedSessionLeavesFlagClear, submitRefusals,
// submitsOncePerProcess and processWideFlag.
const QString kChanged = QStringLiteral("本机会话已变化或本进程已经提交过请求。");

// A private bus with a fake login manager, and the access the executor gets to them.
struct LoginRig
{
    // Holds the machine-id file and lives as long as the rig, so access.machineIdPath stays valid
    // while any executor made from it runs.
    QTemporaryDir folder;
    // If this bus comes up without an address, the constructor stops early and login stays null.
    // ready() is then false, and REQUIRE_BUS fails the test with this bus's error text.
    PrivateBus bus;
    std::unique_ptr<FakeLoginManager> login;
    // Filled in by the constructor. Tests may still change fields, such as clock.wallMs or
    // submitted, before calling executor().
    PetDevice::LoginManagerAccess access;
    // The stopwatch value returned once no scripted readings remain. It stays 0 unless a test
    // changes it.
    qint64 steadyMs = 0;
    // A fixed wall time, so every wall reading is equal unless a test replaces the wall function.
    qint64 wallMs = 1700000000000;
    QList<qint64> stopwatch; // successive stopwatch readings, when set

    LoginRig()
    {
        // Without a bus there is nothing to register the fake on, so the rest of the setup is
        // skipped and ready() reports the failure.
        if (bus.address().isEmpty())
            return;
        login = std::make_unique<FakeLoginManager>(bus.address());
        TestFiles::write(folder.filePath("machine-id"), kMachineId.toUtf8() + '\n');
        access.busAddress = bus.address();
        access.machineIdPath = folder.filePath("machine-id");
        // A fresh flag per rig keeps one test's submission from blocking another. processWideFlag
        // clears it on purpose.
        access.submitted = std::make_shared<std::atomic_bool>(false);
        // Both lambdas capture this, so the rig must outlive every executor made from it. In each
        // test the rig is declared first, so it is destroyed last. Stopwatch readings are consumed
        // in order, then steadyMs is used: with {100, 5100} the executor sees 100, then 5100, then
        // 0.
        access.clock = Clock{[this] { return wallMs; },
                             [this] { return stopwatch.isEmpty() ? steadyMs : stopwatch.takeFirst(); }};
    }
    // True only when the bus had an address and the fake login manager has registered on it.
    bool ready() const { return login && login->isRegistered(); }
    // An executor once its first reading of the session has come in.
    std::shared_ptr<PetDevice::ShutdownExecutor> executor() const
    {
        // Each call makes a new executor from the same access, so two calls share the bus, the
        // machine-id file and the submitted flag.
        auto executor = PetDevice::makeLinuxShutdown(access);
        bool read = false;
        // The observer fires when the executor has read the session. It is used here only to wait
        // for that first reading.
        executor->setObserver([&read] { read = true; });
        // qFail records the failure but does not return, so an executor is still handed back even
        // if it never read the session.
        if (!QTest::qWaitFor([&read] { return read; }, 5000))
            QTest::qFail("the executor never read the session", __FILE__, __LINE__);
        // Cleared before returning because the lambda holds a reference to the local read, which
        // is gone once this call ends.
        executor->setObserver({});
        return executor;
    }
    // Counts PowerOff calls the fake received, whatever their outcome, so a refused call still
    // counts.
    int powerOffs() const { return int(login->powerOffCalls().size()); }
};

// QVERIFY2 returns from the calling function on failure. This macro therefore has to be used
// directly in a test slot, not inside a helper.
#define REQUIRE_BUS(rig) QVERIFY2((rig).ready(), qPrintable((rig).bus.error()))

} // namespace

class TestLinuxShutdown : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sessionIdentity_data();
    void sessionIdentity();
    void shutdownOfferedOnlyWithoutPassword_data();
    void shutdownOfferedOnlyWithoutPassword();
    void readingTheTasksAsksNoBus();
    void noLoginManager_data();
    void noLoginManager();
    void submitsOncePerProcess();
    void mismatchedSessionLeavesFlagClear();
    void submitRefusals_data();
    void submitRefusals();
    void processWideFlag();
    void countdownEnds_data();
    void countdownEnds();
};

// Each row configures the fake session and the environment. logon is the session id the executor
// should settle on, and valid is whether it accepts that session. The session is found by pid
// first, then through XDG_SESSION_ID, then through the user's graphical session.
void TestLinuxShutdown::sessionIdentity_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("byPid");
    QTest::addColumn<QString>("environment"); // XDG_SESSION_ID
    QTest::addColumn<bool>("display");        // the user has a graphical session
    QTest::addColumn<bool>("machineId");
    QTest::addColumn<QString>("logon");
    QTest::addColumn<bool>("valid");

    QTest::newRow("active local session of this process") << true << false << false << true << QString() << true << true << "7" << true;
    QTest::newRow("session in the background") << false << false << false << true << QString() << true << true << "7" << false;
    QTest::newRow("locked session") << true << false << true << true << QString() << true << true << "7" << false;
    QTest::newRow("remote session") << true << true << false << true << QString() << true << true << "7" << false;
    // With no session by pid and XDG_SESSION_ID set to "7", the environment names the session.
    // That session is valid even though the user has no graphical session.
    QTest::newRow("session named by the environment") << true << false << false << false << "7" << false << true << "7" << true;
    // "99" names no session, and without a graphical one to fall back on, logon stays empty and
    // the identity is invalid.
    QTest::newRow("environment names no session") << true << false << false << false << "99" << false << true << "" << false;
    QTest::newRow("no session found") << true << false << false << false << QString() << false << true << "" << false;
    // A session is found by pid, but with no machine-id file the logon stays empty and the
    // identity is invalid.
    QTest::newRow("no machine id") << true << false << false << true << QString() << true << false << "" << false;
    // Started by the user's service manager: no session of its own, none in the environment.
    QTest::newRow("outside a session: the user's graphical one") << true << false << false << false << QString() << true << true << "7" << true;
    // The same "99" as the earlier row, but now the user's graphical session "7" is the fallback,
    // so the identity is valid.
    QTest::newRow("environment names no session: the user's graphical one") << true << false << false << false << "99" << true << true << "7" << true;
    QTest::newRow("outside a session: graphical one locked") << true << false << true << false << QString() << true << true << "7" << false;
}

void TestLinuxShutdown::sessionIdentity()
{
    QFETCH(bool, active);
    QFETCH(bool, remote);
    QFETCH(bool, locked);
    QFETCH(bool, byPid);
    QFETCH(QString, environment);
    QFETCH(bool, display);
    QFETCH(bool, machineId);
    QFETCH(QString, logon);
    QFETCH(bool, valid);
    LoginRig rig;
    REQUIRE_BUS(rig);
    rig.login->setActive(active);
    rig.login->setRemote(remote);
    rig.login->setLocked(locked);
    rig.login->setSessionByPid(byPid);
    rig.login->setUserDisplay(display);
    // The environment is restored before any QCOMPARE. A failing compare returns at once and would
    // otherwise leave XDG_SESSION_ID set for later rows and tests.
    const QByteArray saved = qgetenv("XDG_SESSION_ID");
    qputenv("XDG_SESSION_ID", environment.toUtf8());
    // Removed before executor() runs, so the executor's first reading finds no machine id.
    if (!machineId)
        QFile::remove(rig.access.machineIdPath);

    const auto executor = rig.executor();
    const PetDevice::SessionIdentity identity = executor->sessionIdentity();
    const bool available = executor->available();
    const QString reason = executor->unusableReason();
    qputenv("XDG_SESSION_ID", saved);
    QCOMPARE(identity.device, QSysInfo::machineHostName());
    QCOMPARE(identity.deviceUser,
             machineId ? sha256Hex((kMachineId + u'|' + QString::number(::getuid())).toUtf8()) : QString());
    QCOMPARE(identity.logon, logon);
    // boot, like deviceUser, is only filled when the machine id could be read.
    QCOMPARE(identity.boot, machineId ? QString::fromLatin1(QSysInfo::bootUniqueId()) : QString());
    QCOMPARE(identity.valid, valid);
    // available follows the identity's validity in every row.
    QCOMPARE(available, valid);
    // A session the tasks may not act in is named as the reason their buttons are off.
    QCOMPARE(reason, valid ? QString() : QStringLiteral("当前会话不是正在使用的本地会话，或已锁屏，文件整理与本机关机暂不可用。"));
}

// Only "yes" from CanPowerOff offers a shutdown. Every other answer, including "challenge",
// withholds it.
void TestLinuxShutdown::shutdownOfferedOnlyWithoutPassword_data()
{
    QTest::addColumn<QString>("canPowerOff");
    QTest::addColumn<bool>("offered");
    QTest::newRow("allowed") << "yes" << true;
    QTest::newRow("would ask for a password") << "challenge" << false;
    QTest::newRow("not allowed") << "no" << false;
    QTest::newRow("not available") << "na" << false;
}

// Where the login manager would ask for a password or refuse, the refusal is certain before anything
// is sent: no countdown starts, nothing is recorded, and nothing blocks a later shutdown.
void TestLinuxShutdown::shutdownOfferedOnlyWithoutPassword()
{
    QFETCH(QString, canPowerOff);
    QFETCH(bool, offered);
    LoginRig rig;
    REQUIRE_BUS(rig);
    rig.login->setCanPowerOff(canPowerOff);
    QTemporaryDir dir;
    FakeClock clock;
    // Tasks takes a scripted organizer, this rig's executor and a fake clock, so the countdown
    // advances only when the test moves the clock.
    Tasks tasks(dir.path(), kScope, std::make_shared<ScriptedOrganizer>(), rig.executor(), clock.clock());
    QCOMPARE(tasks.snapshot().value("shutdownAvailable").toBool(), offered);
    // The organizer side stays available even when shutdown is not, so the two snapshot flags can
    // differ.
    QVERIFY(tasks.snapshot().value("available").toBool());
    // A 30-second countdown. The preview comes back empty when shutdown is not offered.
    const QVariantMap preview = tasks.previewShutdown(30);
    QCOMPARE(preview.isEmpty(), !offered);
    if (!offered) {
        QCOMPARE(tasks.snapshot().value("message").toString(),
                 QStringLiteral("当前无法新建关机请求；已提交或未知结果不会重复提交。"));
        // A refused preview writes no record file to the tasks folder.
        QVERIFY(!QFile::exists(recordPath(dir.path(), kScope)));
        return;
    }
    QVERIFY(tasks.confirmShutdown(preview.value("id").toString()));
    // Running the full 30 s on the fake clock lets the countdown run out and submit exactly once.
    QVERIFY(runFor(tasks, clock, 30));
    QCOMPARE(rig.powerOffs(), 1);
}

// The panel reads the tasks' snapshot many times a second during a countdown: that costs no bus
// call. The session is read again when the login manager announces a change, and on the tasks' tick
// where a change came silently.
void TestLinuxShutdown::readingTheTasksAsksNoBus()
{
    LoginRig rig;
    REQUIRE_BUS(rig);
    QTemporaryDir dir;
    FakeClock clock;
    const auto executor = rig.executor();
    Tasks tasks(dir.path(), kScope, std::make_shared<ScriptedOrganizer>(), executor, clock.clock());
    // Bus calls made while building the executor and Tasks are the baseline that the loop must not
    // add to.
    const qsizetype before = rig.login->calls().size();
    for (int i = 0; i < 20; ++i)
        QVERIFY(tasks.snapshot().value("shutdownAvailable").toBool());
    // Twenty snapshot reads leave the fake's call log unchanged, so the snapshot uses the
    // executor's cached reading.
    QCOMPARE(rig.login->calls().size(), before);

    QSignalSpy changed(&tasks, &Tasks::changed);
    rig.login->setLocked(true);
    // An announced lock makes the executor read the session again asynchronously, hence the
    // retrying check.
    QTRY_VERIFY(!tasks.snapshot().value("available").toBool());
    QVERIFY(!changed.isEmpty());
    rig.login->setLocked(false);
    QTRY_VERIFY(tasks.snapshot().value("available").toBool());

    // A 60-second countdown, so the following ticks fall well before it would run out.
    QVERIFY(tasks.confirmShutdown(tasks.previewShutdown(60).value("id").toString()));
    // Later changes happen without any announcement from the fake.
    rig.login->setAnnounceChanges(false);
    rig.login->setLocked(true);
    QVERIFY(executor->sessionIdentity().valid); // nobody said so yet
    // This tick notices nothing wrong yet but makes the executor read the session again.
    QVERIFY(nextTick(tasks));
    QTRY_VERIFY(!executor->sessionIdentity().valid);
    // The next tick sees the invalid session and cancels the countdown before any PowerOff.
    QVERIFY(nextTick(tasks));
    QCOMPARE(tasks.snapshot().value("shutdown").toMap().value("state").toString(), QStringLiteral("cancelled"));
    QCOMPARE(rig.powerOffs(), 0);
}

void TestLinuxShutdown::noLoginManager_data()
{
    QTest::addColumn<bool>("bus");
    QTest::newRow("no system bus") << false;
    QTest::newRow("a bus without the login manager") << true;
}

void TestLinuxShutdown::noLoginManager()
{
    QFETCH(bool, bus);
    PrivateBus emptyBus;
    QTemporaryDir folder;
    TestFiles::write(folder.filePath("machine-id"), kMachineId.toUtf8() + '\n');
    PetDevice::LoginManagerAccess access;
    // Either nothing listens at the address, or a bus answers without a login manager. Both rows
    // must end in the same refusal text.
    access.busAddress = bus ? emptyBus.address() : QStringLiteral("unix:path=/nonexistent/mipo-no-bus");
    access.machineIdPath = folder.filePath("machine-id");
    access.submitted = std::make_shared<std::atomic_bool>(false);
    const auto executor = PetDevice::makeLinuxShutdown(access);
    bool read = false;
    executor->setObserver([&read] { read = true; });
    // The observer still fires when the reading fails, so the executor never waits forever.
    QVERIFY(QTest::qWaitFor([&read] { return read; }, 5000));
    executor->setObserver({});
    QCOMPARE(executor->unusableReason(),
             QStringLiteral("没有找到系统的登录管理器（systemd-logind 或 elogind），无法确认这是你正在使用的本机会话，"
                            "文件整理与本机关机暂不可用。"));
    const PetDevice::SessionIdentity identity = executor->sessionIdentity();
    QVERIFY(!identity.valid);
    QVERIFY(identity.logon.isEmpty());
    QVERIFY(!executor->available());
    QString message;
    // The refusal comes before the flag is touched, so the submitted flag stays false.
    QVERIFY(!executor->submit(identity, message));
    QCOMPARE(message, kChanged);
    QVERIFY(!access.submitted->load());
}

void TestLinuxShutdown::submitsOncePerProcess()
{
    LoginRig rig;
    REQUIRE_BUS(rig);
    const auto executor = rig.executor();
    const PetDevice::SessionIdentity identity = executor->sessionIdentity();
    QVERIFY(executor->available());
    QCOMPARE(executor->actionText(), QStringLiteral("向登录管理器提交非强制关机请求"));
    QString message;
    QVERIFY(executor->submit(identity, message));
    // Exactly one PowerOff call, carrying the single boolean argument false.
    QCOMPARE(rig.login->powerOffCalls(), QList<QVariantList>{QVariantList{false}});
    // CanPowerOff appears in the fake's call log by the time submit returns.
    QVERIFY(rig.login->calls().contains(QStringLiteral("CanPowerOff")));
    // Once a request has gone out, the executor stops offering shutdown because the flag is set.
    QVERIFY(!executor->available());

    // A second submit with the same identity is refused without another PowerOff call.
    QVERIFY(!executor->submit(identity, message));
    QCOMPARE(message, kChanged);
    QCOMPARE(rig.powerOffs(), 1);
}

void TestLinuxShutdown::mismatchedSessionLeavesFlagClear()
{
    LoginRig rig;
    REQUIRE_BUS(rig);
    const auto executor = rig.executor();
    const PetDevice::SessionIdentity identity = executor->sessionIdentity();
    // The live session no longer matches the identity captured under "7", so submit refuses at the
    // session check.
    rig.login->setSessionId(QStringLiteral("8"));
    QString message;
    QVERIFY(!executor->submit(identity, message));
    QCOMPARE(message, kChanged);
    QCOMPARE(rig.powerOffs(), 0);
    // Because the mismatch left the flag clear, the same old identity can submit once the session
    // matches again.
    rig.login->setSessionId(QStringLiteral("7"));
    QVERIFY(executor->submit(identity, message));
    QCOMPARE(rig.powerOffs(), 1);
}

void TestLinuxShutdown::submitRefusals_data()
{
    QTest::addColumn<QString>("canPowerOff");
    QTest::addColumn<QString>("powerOffError");
    // Stopwatch readings in call order. wallStep is added to every wall reading after the first.
    QTest::addColumn<QList<qint64>>("stopwatch");
    QTest::addColumn<qint64>("wallStep");
    QTest::addColumn<QString>("message"); // empty: accepted
    QTest::addColumn<int>("powerOffs");

    const QString preparation = QStringLiteral("系统调用准备期间会话变化或长时间挂起，未提交。");
    QTest::newRow("accepted") << "yes" << QString() << QList<qint64>() << qint64(0) << QString() << 1;
    QTest::newRow("would need a password") << "challenge" << QString() << QList<qint64>() << qint64(0)
                                           << QStringLiteral("当前用户没有关机权限（D-Bus challenge）。") << 0;
    QTest::newRow("not allowed") << "no" << QString() << QList<qint64>() << qint64(0)
                                 << QStringLiteral("当前用户没有关机权限（D-Bus no）。") << 0;
    // PowerOff is called and fails with an error. The call still counts, and its error name
    // appears in the message.
    QTest::newRow("refused by the login manager")
        << "yes" << "org.freedesktop.DBus.Error.AccessDenied" << QList<qint64>() << qint64(0)
        << QStringLiteral("系统未接受关机请求（D-Bus org.freedesktop.DBus.Error.AccessDenied）。") << 1;
    // The stopwatch goes 100 then 5100, so 5000 ms pass and the request is accepted. With 5101 in
    // the next row, 5001 ms pass and it is refused before PowerOff, so the limit includes 5000.
    QTest::newRow("preparation took 5000 ms") << "yes" << QString() << QList<qint64>{100, 5100} << qint64(0) << QString() << 1;
    QTest::newRow("preparation took 5001 ms") << "yes" << QString() << QList<qint64>{100, 5101} << qint64(0) << preparation << 0;
    // A wall step of -1 means later wall readings fall behind the first, and any step back is
    // refused.
    QTest::newRow("wall clock went back") << "yes" << QString() << QList<qint64>() << qint64(-1) << preparation << 0;
    QTest::newRow("wall clock 5001 ms on") << "yes" << QString() << QList<qint64>() << qint64(5001) << preparation << 0;
}

// Every refusal after the session check still uses up the one request of the process.
void TestLinuxShutdown::submitRefusals()
{
    QFETCH(QString, canPowerOff);
    QFETCH(QString, powerOffError);
    QFETCH(QList<qint64>, stopwatch);
    QFETCH(qint64, wallStep);
    QFETCH(QString, message);
    QFETCH(int, powerOffs);
    LoginRig rig;
    REQUIRE_BUS(rig);
    rig.login->setCanPowerOff(canPowerOff);
    rig.login->setPowerOffError(powerOffError);
    // Consumed by the rig's steady lambda, one reading per call.
    rig.stopwatch = stopwatch;
    bool first = true;
    // The wall function is replaced before executor(), so the executor's clock sees the base time
    // first and base plus wallStep afterwards.
    rig.access.clock.wallMs = [&] {
        const qint64 now = rig.wallMs + (first ? 0 : wallStep);
        first = false;
        return now;
    };
    const auto executor = rig.executor();
    const PetDevice::SessionIdentity identity = executor->sessionIdentity();
    QString text;
    // submit succeeds exactly when the row expects no message.
    QCOMPARE(executor->submit(identity, text), message.isEmpty());
    QCOMPARE(text, message);
    QCOMPARE(rig.powerOffs(), powerOffs);
    // In every row, including "challenge" and "no", a second submit is refused with kChanged. This
    // shows the first attempt spent the process's one request.
    QVERIFY(!executor->submit(identity, text));
    QCOMPARE(text, kChanged);
    QCOMPARE(rig.powerOffs(), powerOffs);
}

void TestLinuxShutdown::processWideFlag()
{
    LoginRig rig;
    REQUIRE_BUS(rig);
    // With no flag of its own, each executor falls back to the shared flag. Later tests set their
    // own flag in LoginRig, so the spent shared flag does not block them.
    rig.access.submitted.reset(); // the flag every executor of the process shares
    const auto first = rig.executor();
    const auto second = rig.executor();
    QString message;
    QVERIFY(first->submit(first->sessionIdentity(), message));
    // The second executor sees the first one's submission through the shared flag.
    QVERIFY(!second->available());
    QVERIFY(!second->submit(second->sessionIdentity(), message));
    QCOMPARE(message, kChanged);
    QCOMPARE(rig.powerOffs(), 1);
}

void TestLinuxShutdown::countdownEnds_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("powerOffs");

    // The single message for any clock jump or session change that ends a countdown.
    const QString broken = QStringLiteral("会话变化或应用长时间挂起，任务已取消。");
    QTest::newRow("cancelled by the user") << "user" << "cancelled" << QStringLiteral("关机倒计时已取消。") << 0;
    QTest::newRow("wall clock jumps 10 s") << "clockForward" << "cancelled" << broken << 0;
    QTest::newRow("wall clock goes back") << "clockBack" << "cancelled" << broken << 0;
    QTest::newRow("session goes to the background") << "inactive" << "cancelled" << broken << 0;
    QTest::newRow("session locked") << "locked" << "cancelled" << broken << 0;
    QTest::newRow("another login session") << "otherSession" << "cancelled" << broken << 0;
    QTest::newRow("session locked without a word") << "lockedSilently" << "cancelled" << broken << 0;
    QTest::newRow("runs out") << "none" << "submitted"
                              << QStringLiteral("请求已提交给系统，尚不能确认已关机。后续取消请使用系统界面。") << 1;
}

// The device tasks with this machine's executor, on a private bus: only a countdown that runs out
// reaches the login manager, and exactly once.
void TestLinuxShutdown::countdownEnds()
{
    QFETCH(QString, ending);
    QFETCH(QString, state);
    QFETCH(QString, message);
    QFETCH(int, powerOffs);
    LoginRig rig;
    REQUIRE_BUS(rig);
    QTemporaryDir dir;
    FakeClock clock;
    const auto executor = rig.executor();
    // Captured before the countdown, so the session endings can be detected with matches().
    const PetDevice::SessionIdentity started = executor->sessionIdentity();
    Tasks tasks(dir.path(), kScope, std::make_shared<ScriptedOrganizer>(), executor, clock.clock());
    QVERIFY(tasks.snapshot().value("shutdownAvailable").toBool());
    const QVariantMap preview = tasks.previewShutdown(30);
    // The preview's action text is the executor's actionText.
    QCOMPARE(preview.value("action").toString(), QStringLiteral("向登录管理器提交非强制关机请求"));
    QCOMPARE(preview.value("device").toString(), QSysInfo::machineHostName());
    QVERIFY(tasks.confirmShutdown(preview.value("id").toString()));
    // Ten of the 30 seconds pass before the chosen ending is applied.
    QVERIFY(runFor(tasks, clock, 10));

    if (ending == QLatin1String("user"))
        tasks.cancel();
    else if (ending == QLatin1String("clockForward"))
        clock.setWall(clock.wall() + 10000);
    else if (ending == QLatin1String("clockBack"))
        clock.setWall(clock.wall() - 1000);
    else if (ending == QLatin1String("inactive"))
        rig.login->setActive(false);
    else if (ending == QLatin1String("locked"))
        rig.login->setLocked(true);
    else if (ending == QLatin1String("otherSession"))
        rig.login->setSessionId(QStringLiteral("8"));
    if (ending == QLatin1String("lockedSilently")) {
        rig.login->setAnnounceChanges(false);
        rig.login->setLocked(true);
        // Without an announcement, only a tick makes the executor read the session again.
        QVERIFY(nextTick(tasks)); // asks again
    }
    // The change reaches the executor's reading before the next tick looks.
    if (ending != QLatin1String("user") && !ending.startsWith(QLatin1String("clock")) && ending != QLatin1String("none"))
        QTRY_VERIFY(!executor->sessionIdentity().matches(started));
    // 10 plus 25 seconds passes the 30-second end, so a countdown that is still running submits
    // during this run.
    runFor(tasks, clock, 25);

    // The state is read back from the record file on disk, not from the snapshot.
    const QVariantMap stored = parsed(TestFiles::read(recordPath(dir.path(), kScope))).value("shutdown").toMap();
    QCOMPARE(stored.value("state").toString(), state);
    QCOMPARE(tasks.snapshot().value("message").toString(), message);
    QCOMPARE(rig.powerOffs(), powerOffs);
    if (powerOffs)
        QCOMPARE(rig.login->powerOffCalls().constFirst(), QVariantList{false});
    // After every ending, the tasks' timer has stopped.
    QVERIFY(!tasksTimer(tasks)->isActive());
}

QTEST_GUILESS_MAIN(TestLinuxShutdown)
#include "tst_linuxshutdown.moc"
