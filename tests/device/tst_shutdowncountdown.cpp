/*
 * Tests the shutdown countdown of PetDevice::Tasks through a TasksRig that holds a fake executor,
 * a controllable clock and a record file on disk. Each test schedules or previews a shutdown,
 * drives the timer with runFor and nextTick, and then checks the in-memory shutdown map, the
 * stored record and the executor's submit count. Taken together, the tests require a request to
 * reach the executor at most once. After a submission, a cancel, a restart in the same boot, a
 * failed save or a clock jump, no second submit follows. Only a new boot id clears the stored
 * record.
 */
#include "devicefixture.h"
#include "storage/statefile.h"

#include <QSignalSpy>
#include <QTest>

using namespace DeviceTest;
using PetDevice::Tasks;

namespace {

// Scope handed to every Rig in this file; the record path is derived from it, so this suite and
// tst_tasks use different values.
const QString kScope = QStringLiteral("2b4d6f8a0c2e4b6d8f0a2c4e6b8d0f2a4c6e8b0d2f4a6c8e0b2d4f6a8c0e2b4d");
// Message expected whenever previewShutdown refuses. This covers both a delay outside the accepted
// set and a stored request that is already submitted or unknown.
const QString kNoNewRequest = QStringLiteral("当前无法新建关机请求；已提交或未知结果不会重复提交。");
// Message that start() is expected to give when the record from the same boot shows a request that
// was already handed to the executor.
const QString kInFlight = QStringLiteral("上次请求已提交或结果未知。本次启动不重试；请通过系统界面核实。");

// Binds TasksRig to this file's scope; each test builds its own Rig.
struct Rig : TasksRig
{
    Rig() : TasksRig(kScope) {}
};

} // namespace

class TestShutdownCountdown : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void previewDelays_data();
    void previewDelays();
    void countdownEndsInOneSubmission();
    void cancelledByUser();
    void executorDoesNotConfirm();
    void inFlightUntilAnotherBoot();
    void savesAroundTheDeadline_data();
    void savesAroundTheDeadline();
    void breakWhileCountdownIsRecorded();
};

// The accepted delays are 30, 60, 300 and 600. The refused rows include 45 and 120, which lie
// between accepted values, so acceptance is membership in a fixed set and not a range check.
void TestShutdownCountdown::previewDelays_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<bool>("accepted");
    for (int seconds : {30, 60, 300, 600})
        QTest::addRow("%d s", seconds) << seconds << true;
    for (int seconds : {120, 0, -30, 45})
        QTest::addRow("%d s", seconds) << seconds << false;
}

void TestShutdownCountdown::previewDelays()
{
    QFETCH(int, seconds);
    QFETCH(bool, accepted);
    Rig rig;
    // A refused preview comes back as an empty map, and only the message explains why.
    const QVariantMap preview = rig.tasks->previewShutdown(seconds);
    if (!accepted) {
        QCOMPARE(preview, QVariantMap());
        QCOMPARE(rig.message(), kNoNewRequest);
        return;
    }
    // QVariantMap::keys() is sorted, so the list is in alphabetical order; the generated id is
    // present, but its value is not compared.
    QCOMPARE(preview.keys(), (QStringList{"action", "device", "id", "kind", "seconds"}));
    QCOMPARE(preview.value("kind").toString(), QStringLiteral("shutdown"));
    QCOMPARE(preview.value("seconds").toInt(), seconds);
    QCOMPARE(preview.value("device").toString(), QStringLiteral("test-pc"));
    QCOMPARE(preview.value("action").toString(), QStringLiteral("测试关机请求"));
    // The snapshot must expose the same pending preview that the call returned.
    QCOMPARE(rig.snapshot().value("preview").toMap(), preview);
}

void TestShutdownCountdown::countdownEndsInOneSubmission()
{
    Rig rig;
    // The record is written as soon as the countdown starts, with the boot id, so a later start
    // can recognise it.
    QVERIFY(rig.schedule(30));
    QCOMPARE(rig.message(), QStringLiteral("倒计时期间可取消；退出、切换账号或长时间挂起将取消。"));
    QCOMPARE(rig.shutdown().value("remaining").toInt(), 30);
    QVERIFY(rig.shutdown().value("canCancel").toBool());
    // While a countdown runs, shutdownAvailable is false, which blocks a second request.
    QVERIFY(!rig.snapshot().value("shutdownAvailable").toBool());
    const QVariantMap stored = rig.storedShutdown();
    QCOMPARE(stored.value("state").toString(), QStringLiteral("countdown"));
    QCOMPARE(stored.value("seconds").toInt(), 30);
    QCOMPARE(stored.value("boot").toString(), QStringLiteral("boot-1"));
    QCOMPARE(stored.value("action").toString(), QStringLiteral("测试关机请求"));

    // Every tick announces the remaining seconds.
    QSignalSpy changed(rig.tasks.get(), &Tasks::changed);
    // 25 of the 30 s pass, which leaves 5; the changed count is only a lower bound, not the exact
    // number of ticks.
    QVERIFY(runFor(*rig.tasks, rig.clock, 25));
    QVERIFY(changed.count() >= 6);
    QCOMPARE(rig.shutdown().value("remaining").toInt(), 5);
    // 29.75 s have now passed, so 0.25 s is left and the test expects it to show as 1, not 0; no
    // submission happens before the deadline.
    QVERIFY(runFor(*rig.tasks, rig.clock, 4.75));
    QCOMPARE(rig.shutdown().value("remaining").toInt(), 1);
    QCOMPARE(rig.executor->submits, 0);

    // The first tick at the deadline submits, once.
    rig.clock.advance(250);
    // The clock now sits exactly at 30 s, and this single tick performs the one submission.
    QVERIFY(nextTick(*rig.tasks));
    QCOMPARE(rig.executor->submits, 1);
    QCOMPARE(rig.shutdown().value("state").toString(), QStringLiteral("submitted"));
    QCOMPARE(rig.storedShutdown().value("state").toString(), QStringLiteral("submitted"));
    QCOMPARE(rig.message(), QStringLiteral("请求已提交给系统，尚不能确认已关机。后续取消请使用系统界面。"));
    QVERIFY(!rig.shutdown().value("canCancel").toBool());
    // The timer stops once the request is submitted, so later ticks cannot submit again.
    QVERIFY(!tasksTimer(*rig.tasks)->isActive());
    rig.tasks->cancel(); // too late: the request stays with the system
    QCOMPARE(rig.storedShutdown().value("state").toString(), QStringLiteral("submitted"));
    QCOMPARE(rig.executor->submits, 1);
}

void TestShutdownCountdown::cancelledByUser()
{
    Rig rig;
    QVERIFY(rig.schedule(60));
    // Ten of the sixty seconds pass before the user cancels.
    QVERIFY(runFor(*rig.tasks, rig.clock, 10));
    rig.tasks->cancel();
    QCOMPARE(rig.storedShutdown().value("state").toString(), QStringLiteral("cancelled"));
    QCOMPARE(rig.message(), QStringLiteral("关机倒计时已取消。"));
    QVERIFY(!rig.shutdown().value("canCancel").toBool());
    // After a cancel, remaining drops to 0 and shutdownAvailable is true again.
    QCOMPARE(rig.shutdown().value("remaining").toInt(), 0);
    QVERIFY(!tasksTimer(*rig.tasks)->isActive());
    QVERIFY(rig.snapshot().value("shutdownAvailable").toBool());
    // A cancelled request is replaced by the next one.
    QVERIFY(rig.schedule(30));
    // The new countdown overwrites the cancelled record instead of being blocked by it.
    QCOMPARE(rig.storedShutdown().value("state").toString(), QStringLiteral("countdown"));
    QCOMPARE(rig.executor->submits, 0);
}

void TestShutdownCountdown::executorDoesNotConfirm()
{
    Rig rig;
    // The executor refuses and gives a reply. The stored state becomes unknown, not failed, the
    // reply is kept in the record, and the reply is appended to the message.
    rig.executor->accept = false;
    rig.executor->reply = QStringLiteral("登录管理器拒绝。");
    QVERIFY(rig.schedule(30));
    QVERIFY(runFor(*rig.tasks, rig.clock, 30));
    QCOMPARE(rig.executor->submits, 1);
    QCOMPARE(rig.storedShutdown().value("state").toString(), QStringLiteral("unknown"));
    QCOMPARE(rig.storedShutdown().value("message").toString(), QStringLiteral("登录管理器拒绝。"));
    QCOMPARE(rig.message(), QStringLiteral("系统未确认接受请求，结果待核实且不会重试：登录管理器拒绝。"));
    // An unknown outcome blocks new previews just as a submitted one does.
    QVERIFY(rig.tasks->previewShutdown(30).isEmpty());
    QCOMPARE(rig.message(), kNoNewRequest);
}

void TestShutdownCountdown::inFlightUntilAnotherBoot()
{
    Rig rig;
    QVERIFY(rig.schedule(30));
    QVERIFY(runFor(*rig.tasks, rig.clock, 30));
    QCOMPARE(rig.executor->submits, 1);

    rig.start(); // the program started again in the same boot
    QCOMPARE(rig.message(), kInFlight);
    QVERIFY(!rig.snapshot().value("shutdownAvailable").toBool());
    // Only the shutdown side is blocked; the device as a whole stays available.
    QVERIFY(rig.snapshot().value("available").toBool());
    QVERIFY(rig.tasks->previewShutdown(30).isEmpty());

    rig.executor->current.boot = QStringLiteral("boot-2"); // the computer restarted
    rig.start();
    // A start on a different boot clears the message and removes the stored shutdown record.
    QCOMPARE(rig.message(), QString());
    QCOMPARE(rig.storedShutdown(), QVariantMap());
    QVERIFY(rig.schedule(30));
    QCOMPARE(rig.storedShutdown().value("boot").toString(), QStringLiteral("boot-2"));
}

void TestShutdownCountdown::savesAroundTheDeadline_data()
{
    QTest::addColumn<int>("failingSave"); // 1: the countdown, 2: submitting, 3: the outcome
    QTest::addColumn<QString>("fault");   // "commit" fails the save, "wall" jumps the clock during it
    QTest::addColumn<int>("submits");
    QTest::addColumn<QString>("memory");
    QTest::addColumn<QString>("disk");
    QTest::addColumn<QString>("message");

    // The countdown save is number 1. When save 2 (submitting) fails, nothing is submitted, memory
    // falls back to cancelled, and the disk still says countdown.
    QTest::newRow("submitting cannot be saved") << 2 << "commit" << 0 << "cancelled" << "countdown"
                                                << QStringLiteral("关机倒计时已取消。");
    // When save 3 (the outcome) fails after one submit, both memory and disk stay at submitting.
    QTest::newRow("outcome cannot be saved") << 3 << "commit" << 1 << "submitting" << "submitting"
                                             << QStringLiteral("请求结果未能保存，结果未知；不会重试。");
    // A 10 s wall jump during save 2 lets the save succeed but is treated as a break: nothing is
    // submitted, and cancelled reaches the disk.
    QTest::newRow("clock jumps while submitting is saved") << 2 << "wall" << 0 << "cancelled" << "cancelled"
                                                           << QStringLiteral("保存期间会话变化或长时间挂起，未提交关机请求。");
}

void TestShutdownCountdown::savesAroundTheDeadline()
{
    QFETCH(int, failingSave);
    QFETCH(QString, fault);
    QFETCH(int, submits);
    QFETCH(QString, memory);
    QFETCH(QString, disk);
    QFETCH(QString, message);
    Rig rig;
    int saves = 0;
    // The hook counts only Commit steps on this rig's record. Returning true fails that save. The
    // "wall" fault moves the wall clock forward during the save and still returns false.
    StateFile::ScopedFaultHook hook([&](StateFile::Step step, const QString &on) {
        if (on != rig.path() || step != StateFile::Step::Commit || ++saves != failingSave)
            return false;
        if (fault == QLatin1String("wall"))
            rig.clock.setWall(rig.clock.wall() + 10000);
        return fault == QLatin1String("commit");
    });
    QVERIFY(rig.schedule(30));
    // runFor's result is ignored here; the timer and state checks below decide the row.
    QVERIFY(runFor(*rig.tasks, rig.clock, 30) || true);
    QCOMPARE(rig.executor->submits, submits);
    QCOMPARE(rig.shutdown().value("state").toString(), memory);
    QCOMPARE(rig.storedShutdown().value("state").toString(), disk);
    QCOMPARE(rig.message(), message);
    QVERIFY(!tasksTimer(*rig.tasks)->isActive());

    // Whatever the record could not say, the next start never submits again.
    rig.start();
    // After the restart, no tick is pending, so nothing can submit.
    QVERIFY(!nextTick(*rig.tasks));
    QCOMPARE(rig.executor->submits, submits);
    // A record left at submitting turns into unknown on restart; countdown and cancelled records
    // end up cancelled.
    QCOMPARE(rig.storedShutdown().value("state").toString(), disk == QLatin1String("submitting") ? QStringLiteral("unknown")
                                                     : QStringLiteral("cancelled"));
}

// The hook changes the logon while the countdown record is committed and does not fail the save,
// so the session break is seen right after saving.
void TestShutdownCountdown::breakWhileCountdownIsRecorded()
{
    Rig rig;
    // previewShutdown writes nothing, so the hook set up afterwards only sees the save done by
    // confirmShutdown.
    const QString id = rig.tasks->previewShutdown(30).value("id").toString();
    StateFile::ScopedFaultHook hook([&](StateFile::Step step, const QString &on) {
        if (on == rig.path() && step == StateFile::Step::Commit)
            rig.executor->current.logon = QStringLiteral("logon-2");
        return false;
    });
    // confirmShutdown returns false because the session changed during its own save, and the
    // countdown never starts.
    QVERIFY(!rig.tasks->confirmShutdown(id));
    QCOMPARE(rig.storedShutdown().value("state").toString(), QStringLiteral("cancelled"));
    QCOMPARE(rig.message(), QStringLiteral("关机倒计时已取消。"));
    QVERIFY(!tasksTimer(*rig.tasks)->isActive());
    QCOMPARE(rig.executor->submits, 0);
}

QTEST_GUILESS_MAIN(TestShutdownCountdown)
#include "tst_shutdowncountdown.moc"
