/*
 * Tests PetDevice::Tasks apart from the countdown deadline: constructor checks, the idle timer,
 * preview lifetime, confirmation rules, clock and session breaks, deactivation and destruction,
 * the snapshot's shape, organizer outcomes and receipts, refusals, and the tables that map state
 * names to texts. Every test builds a Rig, which wraps TasksRig with a ScriptedOrganizer, a
 * FakeExecutor and a clock that the test advances by hand. Several tests assert that the record
 * file does not exist. This shows that refused, expired or unconfirmed work leaves nothing on
 * disk. Pending work is only checked on a timer tick, so most tests advance the clock and then
 * call nextTick or runFor before reading the state.
 */
#include "devicefixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace DeviceTest;
using PetDevice::Tasks;

namespace {

// This suite's own scope, so its record path differs from the countdown suite's.
const QString kScope = QStringLiteral("5e0c2a4b6d8f1a3c5e7b9d0f2a4c6e8b1d3f5a7c9e0b2d4f6a8c1e3b5d7f9a0c");
// Message set when a clock or session break cancels pending work on a tick.
const QString kBroken = QStringLiteral("会话变化或应用长时间挂起，任务已取消。");

struct Rig : TasksRig
{
    // Each test constructs a fresh Rig bound to this scope.
    Rig() : TasksRig(kScope) {}
};

} // namespace

class TestTasks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refusesMissingCollaborators();
    void idleObjectRunsNoTimer();
    void previewExpiresAfter120Seconds();
    void lateOrForeignConfirmation_data();
    void lateOrForeignConfirmation();
    void clockBreakVoidsPendingWork_data();
    void clockBreakVoidsPendingWork();
    void sessionChangeVoidsPendingWork_data();
    void sessionChangeVoidsPendingWork();
    void newPreviewDropsPendingOne();
    void cancelWithNothingPending();
    void deactivateAndDestroy();
    void snapshotOfShutdownMap();
    void organizerOutcomes_data();
    void organizerOutcomes();
    void refusedPreviews_data();
    void refusedPreviews();
    void stateTexts_data();
    void stateTexts();
};

// The constructor must throw std::invalid_argument when either the organizer or the executor is
// null.
void TestTasks::refusesMissingCollaborators()
{
    QTemporaryDir dir;
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             Tasks(dir.path(), kScope, nullptr, std::make_shared<FakeExecutor>(), {}));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             Tasks(dir.path(), kScope, std::make_shared<ScriptedOrganizer>(), nullptr, {}));
}

// The timer object exists with a 250 ms interval but stays stopped while nothing is pending.
void TestTasks::idleObjectRunsNoTimer()
{
    Rig rig;
    QTimer *timer = tasksTimer(*rig.tasks);
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 250);
    QVERIFY(!timer->isActive());
    const QVariantMap snapshot = rig.snapshot();
    QVERIFY(snapshot.value("available").toBool());
    QVERIFY(snapshot.value("shutdownAvailable").toBool());
    QVERIFY(snapshot.value("supportedFiles").toBool());
    QCOMPARE(snapshot.value("device").toString(), QStringLiteral("test-pc"));
    QCOMPARE(snapshot.value("action").toString(), QStringLiteral("测试关机请求"));
    // keys() is sorted, so this list fixes exactly which fields the snapshot exposes.
    QCOMPARE(snapshot.keys(), (QStringList{"action", "available", "device", "message", "preview", "receipts",
                                            "shutdown", "shutdownAvailable", "supportedFiles"}));
    // Nothing is written before the first change.
    QVERIFY(!QFile::exists(recordPath(rig.dir.path(), kScope)));
}

// A preview starts the timer. At exactly 120 s it is still kept, which makes the limit inclusive;
// at 121 s it is dropped, the expiry message is set and the timer stops.
void TestTasks::previewExpiresAfter120Seconds()
{
    Rig rig;
    const QVariantMap preview = rig.tasks->previewOrganize({"/a"}, "/b");
    QCOMPARE(preview.value("kind").toString(), QStringLiteral("files"));
    QVERIFY(tasksTimer(*rig.tasks)->isActive());
    QVERIFY(runFor(*rig.tasks, rig.clock, 120));
    QCOMPARE(rig.snapshot().value("preview").toMap(), preview); // exactly 120 s: still valid
    QVERIFY(runFor(*rig.tasks, rig.clock, 1));
    QCOMPARE(rig.snapshot().value("preview").toMap(), QVariantMap());
    QCOMPARE(rig.message(), QStringLiteral("预览已过期。"));
    QVERIFY(!tasksTimer(*rig.tasks)->isActive());
    // The expired id is rejected, and the organizer is never asked to move anything.
    QVERIFY(!rig.tasks->confirmFiles(preview.value("id").toString()));
    QCOMPARE(rig.organizer->moves, 0);
}

// Each kind is tried five ways. When a preview is confirmed through the other kind's method, the
// message is that method's message; for example, a files preview confirmed through confirmShutdown
// gets the shutdown text.
void TestTasks::lateOrForeignConfirmation_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("message");

    const QString files = QStringLiteral("整理预览已失效，请重新选择。");
    const QString shutdown = QStringLiteral("关机预览已失效，请重新确认。");
    for (const QString &kind : {QStringLiteral("files"), QStringLiteral("shutdown")}) {
        const QString text = kind == QLatin1String("files") ? files : shutdown;
        QTest::addRow("%s after 121 s", qPrintable(kind)) << kind << "late" << text;
        QTest::addRow("%s with another id", qPrintable(kind)) << kind << "other" << text;
        QTest::addRow("%s with an empty id", qPrintable(kind)) << kind << "empty" << text;
        QTest::addRow("%s after cancel", qPrintable(kind)) << kind << "cancelled" << text;
        QTest::addRow("%s confirmed as the other kind", qPrintable(kind)) << kind << "crossed" << (kind == QLatin1String("files") ? shutdown : files);
    }
}

// Every failed confirmation must also drop the preview and leave no record on disk.
void TestTasks::lateOrForeignConfirmation()
{
    QFETCH(QString, kind);
    QFETCH(QString, how);
    QFETCH(QString, message);
    Rig rig;
    const bool files = kind == QLatin1String("files");
    const QVariantMap preview = files ? rig.tasks->previewOrganize({"/a"}, "/b") : rig.tasks->previewShutdown(30);
    QString id = preview.value("id").toString();
    if (how == QLatin1String("late")) {
        // 121 s of continuous time; the confirmation comes before the tick that would drop it.
        QVERIFY(runFor(*rig.tasks, rig.clock, 120));
        // 120 s of ticks plus 1000 ms with no tick makes 121 s, so the confirmation itself must
        // notice that the preview is stale.
        rig.clock.advance(1000);
    } else if (how == QLatin1String("other")) {
        // A well-formed id that no preview carries.
        id = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    } else if (how == QLatin1String("empty")) {
        id.clear();
    } else if (how == QLatin1String("cancelled")) {
        rig.tasks->cancel();
    }
    // files differs from crossed when the matching method is used, except for the crossed rows.
    // For example, a shutdown preview with how "crossed" gives false != true, so confirmFiles is
    // called.
    const bool confirmed = (files != (how == QLatin1String("crossed"))) ? rig.tasks->confirmFiles(id)
                                                                         : rig.tasks->confirmShutdown(id);
    QVERIFY(!confirmed);
    QCOMPARE(rig.message(), message);
    QCOMPARE(rig.snapshot().value("preview").toMap(), QVariantMap());
    QCOMPARE(rig.organizer->moves, 0);
    QVERIFY(!QFile::exists(recordPath(rig.dir.path(), kScope)));
}

// steady is in seconds for the tick clock, and wall is in milliseconds added to the wall clock. A
// 5 s gap on both clocks is tolerated, but 6 s is not, even when only the steady clock shows it.
void TestTasks::clockBreakVoidsPendingWork_data()
{
    QTest::addColumn<double>("steady");
    QTest::addColumn<qint64>("wall");
    QTest::addColumn<bool>("broken");

    QTest::newRow("wall clock 10 s ahead") << 0.25 << qint64(10000) << true;
    QTest::newRow("wall clock back") << 0.25 << qint64(-1) << true;
    // A steady clock that moves back by just 1 ms (-0.001 s) already counts as a break.
    QTest::newRow("steady clock back") << -0.001 << qint64(250) << true;
    QTest::newRow("suspended 6 s") << 6.0 << qint64(6000) << true;
    QTest::newRow("suspend only the boot-time tick sees") << 6.0 << qint64(250) << true;
    QTest::newRow("5 s on both clocks") << 5.0 << qint64(5000) << false;
}

// A countdown and a preview meet the same break at the next tick.
void TestTasks::clockBreakVoidsPendingWork()
{
    QFETCH(double, steady);
    QFETCH(qint64, wall);
    QFETCH(bool, broken);
    Rig rig;
    QVERIFY(rig.schedule(60));
    // The first tick records the clock baseline that the jump is measured against.
    QVERIFY(nextTick(*rig.tasks));
    // Seconds are turned into milliseconds; for example, 0.25 becomes 250 and -0.001 becomes -1.
    rig.clock.advanceTick(qint64(steady * 1000));
    rig.clock.setWall(rig.clock.wall() + wall);
    QVERIFY(nextTick(*rig.tasks));
    const QVariantMap shutdown = rig.snapshot().value("shutdown").toMap();
    // A break cancels the countdown in memory and on disk, and the two must agree.
    QCOMPARE(shutdown.value("state").toString(), broken ? QStringLiteral("cancelled") : QStringLiteral("countdown"));
    QCOMPARE(rig.storedShutdown().value("state"), shutdown.value("state"));
    QCOMPARE(tasksTimer(*rig.tasks)->isActive(), !broken);
    if (broken)
        QCOMPARE(rig.message(), kBroken);
    // The countdown is cleared so that previewOrganize is not refused for it.
    rig.tasks->cancel();

    const QVariantMap preview = rig.tasks->previewOrganize({"/a"}, "/b");
    QVERIFY(nextTick(*rig.tasks));
    rig.clock.advanceTick(qint64(steady * 1000));
    rig.clock.setWall(rig.clock.wall() + wall);
    if (broken) {
        // The snapshot already reports the break before any tick handles it.
        QVERIFY(!rig.snapshot().value("available").toBool());
        // Either no further tick runs, or the tick has already dropped the preview.
        QVERIFY(!nextTick(*rig.tasks) || rig.snapshot().value("preview").toMap().isEmpty());
        QCOMPARE(rig.snapshot().value("preview").toMap(), QVariantMap());
        QCOMPARE(rig.message(), kBroken);
    } else {
        QVERIFY(nextTick(*rig.tasks));
        // Without a break, the preview survives the gap and can still be confirmed.
        QVERIFY(rig.tasks->confirmFiles(preview.value("id").toString()));
    }
}

// A change in any one of the four session fields is enough to break pending work.
void TestTasks::sessionChangeVoidsPendingWork_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("another login") << "logon";
    QTest::newRow("another user") << "deviceUser";
    QTest::newRow("another boot") << "boot";
    QTest::newRow("session no longer usable") << "valid";
}

void TestTasks::sessionChangeVoidsPendingWork()
{
    QFETCH(QString, change);
    Rig rig;
    QVERIFY(rig.schedule(30));
    PetDevice::SessionIdentity &now = rig.executor->current;
    if (change == QLatin1String("logon"))
        now.logon = QStringLiteral("logon-2");
    else if (change == QLatin1String("deviceUser"))
        now.deviceUser = QStringLiteral("other");
    else if (change == QLatin1String("boot"))
        now.boot = QStringLiteral("boot-2");
    else
        now.valid = false;
    // The snapshot sees the change at once, but the cancel, the message and the disk write only
    // happen on the next tick.
    QVERIFY(!rig.snapshot().value("available").toBool());
    QVERIFY(nextTick(*rig.tasks));
    QCOMPARE(rig.message(), kBroken);
    QCOMPARE(rig.storedShutdown().value("state").toString(), QStringLiteral("cancelled"));
    QVERIFY(!tasksTimer(*rig.tasks)->isActive());
    // After the break, an organize preview is refused, and its message replaces kBroken.
    QVERIFY(rig.tasks->previewOrganize({"/a"}, "/b").isEmpty());
    QCOMPARE(rig.message(), QStringLiteral("当前设备会话不可用，或关机正在倒计时。"));
    QCOMPARE(rig.executor->submits, 0);
}

void TestTasks::newPreviewDropsPendingOne()
{
    Rig rig;
    // 30 is an accepted delay; 45 is not.
    const QVariantMap first = rig.tasks->previewShutdown(30);
    QVERIFY(rig.tasks->previewShutdown(45).isEmpty()); // refused, and the first is gone too
    QCOMPARE(rig.snapshot().value("preview").toMap(), QVariantMap());
    QVERIFY(!rig.tasks->confirmShutdown(first.value("id").toString()));
    QVERIFY(!tasksTimer(*rig.tasks)->isActive());
}

// With nothing pending, cancel still emits changed exactly once and keeps the organizer's refusal
// message.
void TestTasks::cancelWithNothingPending()
{
    Rig rig;
    rig.organizer->refusal = QStringLiteral("规划者的理由。");
    QVERIFY(rig.tasks->previewOrganize({"/a"}, "/b").isEmpty());
    QSignalSpy changed(rig.tasks.get(), &Tasks::changed);
    rig.tasks->cancel();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(rig.message(), QStringLiteral("规划者的理由。"));
}

void TestTasks::deactivateAndDestroy()
{
    Rig rig;
    QVERIFY(rig.schedule(60));
    QSignalSpy changed(rig.tasks.get(), &Tasks::changed);
    // Deactivating stores the countdown as cancelled and stops the timer.
    rig.tasks->deactivate();
    QVERIFY(changed.count() >= 1);
    QCOMPARE(rig.storedShutdown().value("state").toString(), QStringLiteral("cancelled"));
    QVERIFY(!tasksTimer(*rig.tasks)->isActive());
    changed.clear();
    // A second deactivate does nothing and emits no signal.
    rig.tasks->deactivate();
    QCOMPARE(changed.count(), 0);
    const QVariantMap snapshot = rig.snapshot(); // still answers
    QVERIFY(!snapshot.value("available").toBool());
    QVERIFY(rig.tasks->previewShutdown(30).isEmpty());

    // Destroying an active object cancels its countdown on disk.
    Rig other;
    QVERIFY(other.schedule(30));
    // Resetting the pointer destroys the Tasks object while its countdown is still running.
    other.tasks.reset();
    QCOMPARE(other.storedShutdown().value("state").toString(), QStringLiteral("cancelled"));
    QCOMPARE(other.executor->submits, 0);
}

void TestTasks::snapshotOfShutdownMap()
{
    Rig rig;
    // The shutdown map with nothing pending.
    const QVariantMap none{{"remaining", 0}, {"canCancel", false}, {"text", QStringLiteral("尚未安排关机")}};
    QCOMPARE(rig.snapshot().value("shutdown").toMap(), none);
    rig.tasks->previewShutdown(300);
    // A pending shutdown preview can be cancelled, although nothing is counting down yet.
    QCOMPARE(rig.snapshot().value("shutdown").toMap(),
             (QVariantMap{{"remaining", 0}, {"canCancel", true}, {"text", QStringLiteral("尚未安排关机")}}));
    rig.tasks->previewOrganize({"/a"}, "/b");
    // An organize preview replaces the shutdown preview, so cancelling is no longer offered for
    // the shutdown.
    QCOMPARE(rig.snapshot().value("shutdown").toMap().value("canCancel").toBool(), false);
}

// Outcome code 0 maps to moved, 1 to refused and 2 to unknown. Any other code, such as 7, is
// stored as refused.
void TestTasks::organizerOutcomes_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("message");

    QTest::newRow("moved") << 0 << "moved" << true << QStringLiteral("所选文件已核实整理；可按收据撤回。");
    QTest::newRow("not moved") << 1 << "refused" << false << QStringLiteral("部分项目未完成；冲突文件保持原状，未知结果请手动核实。");
    QTest::newRow("not verified") << 2 << "unknown" << false << QStringLiteral("部分项目未完成；冲突文件保持原状，未知结果请手动核实。");
    QTest::newRow("anything else") << 7 << "refused" << false << QStringLiteral("部分项目未完成；冲突文件保持原状，未知结果请手动核实。");
}

// The first item gets the outcome; the second is still moved after it.
void TestTasks::organizerOutcomes()
{
    QFETCH(int, outcome);
    QFETCH(QString, state);
    QFETCH(bool, result);
    QFETCH(QString, message);
    Rig rig;
    // Only the first move is scripted; the second move uses the organizer's default and is
    // expected to end as moved.
    rig.organizer->outcomes = {PetDevice::MoveResult{outcome, QStringLiteral("第一项的说明")}};
    const QVariantMap preview = rig.tasks->previewOrganize({"/a"}, "/b");
    // confirmFiles returns true only when every item is moved; any other first outcome gives the
    // shared partial message.
    QCOMPARE(rig.tasks->confirmFiles(preview.value("id").toString()), result);
    QCOMPARE(rig.message(), message);
    QCOMPARE(rig.organizer->moves, 2);
    // Items are read from the first stored receipt, so the outcome must be written to disk and not
    // only kept in memory.
    const QVariantList items = rig.stored().value("receipts").toList().constFirst().toMap().value("items").toList();
    QCOMPARE(items.at(0).toMap().value("state").toString(), state);
    QCOMPARE(items.at(0).toMap().value("message").toString(), QStringLiteral("第一项的说明"));
    QCOMPARE(items.at(1).toMap().value("state").toString(), QStringLiteral("moved"));
    QVERIFY(!tasksTimer(*rig.tasks)->isActive());
}

// Four reasons to refuse an organize preview; countdown and deactivation share one message.
void TestTasks::refusedPreviews_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");

    QTest::newRow("platform unsupported") << "unsupported"
                                          << QStringLiteral("此平台暂不支持按稳定文件身份整理；请使用系统文件管理器。");
    QTest::newRow("planner refuses") << "refusal" << QStringLiteral("规划者的理由。");
    QTest::newRow("countdown running") << "countdown" << QStringLiteral("当前设备会话不可用，或关机正在倒计时。");
    QTest::newRow("deactivated") << "inactive" << QStringLiteral("当前设备会话不可用，或关机正在倒计时。");
}

void TestTasks::refusedPreviews()
{
    QFETCH(QString, situation);
    QFETCH(QString, message);
    Rig rig;
    if (situation == QLatin1String("unsupported"))
        rig.organizer->isSupported = false;
    else if (situation == QLatin1String("refusal"))
        rig.organizer->refusal = QStringLiteral("规划者的理由。");
    else if (situation == QLatin1String("countdown"))
        QVERIFY(rig.schedule(30));
    else
        rig.tasks->deactivate();
    // The spy is created after setup, so only the signal from previewOrganize is counted.
    QSignalSpy changed(rig.tasks.get(), &Tasks::changed);
    QCOMPARE(rig.tasks->previewOrganize({"/a"}, "/b"), QVariantMap());
    QCOMPARE(rig.message(), message);
    QCOMPARE(changed.count(), 1);
    // supportedFiles is false only when the organizer reports the platform as unsupported.
    QCOMPARE(rig.snapshot().value("supportedFiles").toBool(), situation != QLatin1String("unsupported"));

    // A restore preview refused for readiness changes nothing and says nothing.
    if (situation == QLatin1String("countdown") || situation == QLatin1String("inactive")) {
        changed.clear();
        // A well-formed id that matches no receipt; the test expects no signal and an unchanged
        // message.
        QCOMPARE(rig.tasks->previewRestore(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e")), QVariantMap());
        QCOMPARE(changed.count(), 0);
        QCOMPARE(rig.message(), message);
    }
}

// The lookup of names is case-sensitive, so "Moved" falls back to the generic item text. For
// shutdown states, an empty or unknown name gets the no-request text.
void TestTasks::stateTexts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("text");

    QTest::newRow("planned") << "item" << "planned" << QStringLiteral("未执行");
    QTest::newRow("moving") << "item" << "moving" << QStringLiteral("结果待核实");
    QTest::newRow("restoring") << "item" << "restoring" << QStringLiteral("撤回结果待核实");
    QTest::newRow("moved") << "item" << "moved" << QStringLiteral("已整理");
    QTest::newRow("restored") << "item" << "restored" << QStringLiteral("已撤回");
    QTest::newRow("refused") << "item" << "refused" << QStringLiteral("未移动");
    QTest::newRow("conflict") << "item" << "conflict" << QStringLiteral("冲突：保留当前位置");
    QTest::newRow("unknown item") << "item" << "unknown" << QStringLiteral("结果未知：请手动核实");
    QTest::newRow("no such item state") << "item" << "Moved" << QStringLiteral("记录待核实");
    // 42 is the remaining value passed to shutdownText below.
    QTest::newRow("countdown") << "shutdown" << "countdown" << QStringLiteral("剩余 42 秒");
    QTest::newRow("submitted") << "shutdown" << "submitted"
                               << QStringLiteral("请求已提交，尚未确认关机完成。后续取消请使用系统界面。");
    QTest::newRow("unknown request") << "shutdown" << "unknown" << QStringLiteral("上次请求结果未知，不会自动重试。");
    QTest::newRow("submitting") << "shutdown" << "submitting" << QStringLiteral("请求结果待核实，不会自动重试。");
    QTest::newRow("cancelled") << "shutdown" << "cancelled" << QStringLiteral("倒计时已取消");
    QTest::newRow("failed") << "shutdown" << "failed" << QStringLiteral("请求未被接受");
    QTest::newRow("no request") << "shutdown" << "" << QStringLiteral("尚未安排关机");
    QTest::newRow("no such request state") << "shutdown" << "pending" << QStringLiteral("尚未安排关机");
}

// Each stored name and the panel's text of it; the name is the one the record keeps.
void TestTasks::stateTexts()
{
    QFETCH(QString, kind);
    QFETCH(QString, state);
    QFETCH(QString, text);
    if (kind == QLatin1String("item")) {
        // An unknown name gives an empty optional, which itemStateText still maps to a text.
        const std::optional<Tasks::ItemState> named = Tasks::itemStateNamed(state);
        QCOMPARE(Tasks::itemStateText(named), text);
        // Known names must give back the same name, so stored records keep their exact spelling.
        if (named)
            QCOMPARE(Tasks::name(*named), state);
    } else {
        const std::optional<Tasks::ShutdownState> named = Tasks::shutdownStateNamed(state);
        // 42 is passed as the remaining seconds that the countdown text shows.
        QCOMPARE(Tasks::shutdownText(named, 42), text);
        if (named)
            QCOMPARE(Tasks::name(*named), state);
    }
}

QTEST_GUILESS_MAIN(TestTasks)
#include "tst_tasks.moc"
