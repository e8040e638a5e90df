/*
 * Drives VolumeControl directly against a FakeVolumeDevice whose reads and writes the tests
 * script, without any event loop. The timers are only inspected; their work is stepped by hand
 * through verifyTick and refresh. A Rig wires the control to the device's reader and writer and
 * records every refused signal. The usual order is refresh to show a device, grant to authorize
 * it, then setVolume, setMuted or restore. Each of these re-reads, writes once and reads back
 * until the target is met or the check gives up. Tests pin the texts, the write log and the read
 * counts.
 */
#include "fakevolumedevice.h"
#include "tools/volumecontrol.h"

#include <QtCore/QTimer>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace {

const QString Speakers = QStringLiteral("speakers");

// The volume flow over a scripted device, with what it sent to the tools' status.
struct Rig
{
    // Only the scripted device state is set here. The other members are built from their
    // initializers before this body runs, in declaration order, with device first.
    explicit Rig(const VolumeSnapshot &initial)
    {
        device.state = initial;
    }

    // The status is the first argument of the latest refused signal, or empty when none came since
    // the spy was made or cleared.
    QString status() const { return refused.isEmpty() ? QString() : refused.constLast().at(0).toString(); }
    QString message() const { return control.map().value(QStringLiteral("message")).toString(); }
    // Shows the device, then grants it; true only when the grant was accepted.
    bool shownAndGranted()
    {
        control.refresh();
        return control.grant();
    }
    // Runs read-backs until the check ends; how many ran.
    int finishCheck()
    {
        int ticks = 0;
        // The cap of 20 ends the loop even if the control never leaves busy. Tests compare read
        // counts rather than this return value.
        while (control.busy() && ticks < 20) {
            control.verifyTick();
            ++ticks;
        }
        return ticks;
    }
    QTimer *timer(const char *name) { return control.findChild<QTimer *>(QLatin1String(name)); }

    // Declared before control, because the control's initializer takes this device's reader and
    // writer.
    FakeVolumeDevice device;
    VolumeControl control {device.reader(), device.writer()};
    // Each refusal's first argument is the status text that status() returns.
    QSignalSpy refused {&control, &VolumeControl::refused};
};

// Compares level lists element by element within 1e-6, because levels are floats scaled by a
// percent. Lists of different sizes never match.
bool near(const QList<float> &actual, const QList<float> &expected)
{
    if (actual.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < actual.size(); ++i) {
        if (std::fabs(actual.at(i) - expected.at(i)) > 1e-6f)
            return false;
    }
    return true;
}

// Joins levels with commas for the failure text.
QString describe(const QList<float> &levels)
{
    QStringList parts;
    for (const float level : levels)
        parts.append(QString::number(level));
    return parts.join(QLatin1Char(','));
}

} // namespace

class TestVolumeControl : public QObject
{
    Q_OBJECT

private slots:
    void grantsOnlyTheDeviceShown();
    void refusesToGrantADeviceThatCannotBeWritten();
    void keepsTheBalanceOfTheChannels_data();
    void keepsTheBalanceOfTheChannels();
    void refusesBeforeReading_data();
    void refusesBeforeReading();
    void writesNothingForTheStateItHas();
    void readsBackUntilTheTargetOrEightMisses_data();
    void readsBackUntilTheTargetOrEightMisses();
    void restoresOnce();
    void leavesALaterChangeAlone();
    void revokesWhenTheDefaultDeviceChanges();
    void stopsWhenTheDeviceIsSwapped_data();
    void stopsWhenTheDeviceIsSwapped();
    void aDeviceWithoutMute();
    void aRefusedWriteIsNotRetried_data();
    void aRefusedWriteIsNotRetried();
    void waitsWhileAWriteIsChecked();
    void aSessionResetEndsEverything();
    void aFailedReadShowsItsReason();
    void followsTheDeviceOnceLookedAt();
};

void TestVolumeControl::grantsOnlyTheDeviceShown()
{
    Rig rig(FakeVolumeDevice::device(Speakers, {0.8f}));
    // No device has been read yet, so grant refuses and the map holds only the four bare keys.
    QVERIFY(!rig.control.grant());
    QCOMPARE(rig.status(), QStringLiteral("请先查看输出设备，再明确授权。"));
    const QStringList bare {QStringLiteral("authorized"), QStringLiteral("busy"), QStringLiteral("canRestore"),
                            QStringLiteral("message")};
    QCOMPARE(rig.control.map().keys(), bare);

    rig.control.refresh();
    QCOMPARE(rig.control.map().value(QStringLiteral("percent")).toInt(), 80);
    // The device changes between the read and the grant. Grant re-reads, sees another id, refuses,
    // revokes and drops the device fields again.
    rig.device.state = FakeVolumeDevice::device(QStringLiteral("headset"), {0.8f});
    QVERIFY(!rig.control.grant());
    QCOMPARE(rig.status(), QStringLiteral("输出设备已变化，请刷新后重新授权。"));
    QCOMPARE(rig.message(), QStringLiteral("已撤销系统音量授权。"));
    QCOMPARE(rig.control.map().keys(), bare);
    QVERIFY(!rig.control.authorized());

    // After a fresh read, the grant matches the shown device and starts the one-second refresh.
    rig.control.refresh();
    QVERIFY(rig.control.grant());
    QCOMPARE(rig.message(), QStringLiteral("已允许当前会话控制此输出设备；切换账号、设备或撤销后失效。"));
    QVERIFY(rig.timer("volumeRefreshTimer")->isActive());
    QCOMPARE(rig.timer("volumeRefreshTimer")->interval(), 1000);
}

void TestVolumeControl::refusesToGrantADeviceThatCannotBeWritten()
{
    VolumeSnapshot locked = FakeVolumeDevice::device(Speakers, {0.5f});
    // With neither volume nor mute writable, the device cannot be granted.
    locked.volumeWritable = false;
    locked.muteWritable = false;
    Rig rig(locked);
    QVERIFY(!rig.shownAndGranted());
    QCOMPARE(rig.status(), QStringLiteral("此输出设备不支持系统音量控制。"));
    QVERIFY(!rig.control.authorized());
}

void TestVolumeControl::keepsTheBalanceOfTheChannels_data()
{
    // The rows show the rule: the loudest channel goes to the percent and the others keep their
    // ratio to it. For example, {0.6, 0.3} at 50 scales by 0.5/0.6 to {0.5, 0.25}. All-silent
    // channels have no ratio, so each is set to the percent.
    QTest::addColumn<QList<float>>("levels");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QList<float>>("written");
    QTest::newRow("one channel") << QList<float>{0.8f} << 50 << QList<float>{0.5f};
    QTest::newRow("two channels keep their balance") << QList<float>{0.6f, 0.3f} << 50 << QList<float>{0.5f, 0.25f};
    QTest::newRow("all silent") << QList<float>{0.0f, 0.0f} << 50 << QList<float>{0.5f, 0.5f};
    QTest::newRow("0 is accepted") << QList<float>{0.8f} << 0 << QList<float>{0.0f};
    // {0.3, 0.6} at 100: the louder channel goes to 1.0 and the other to 0.3/0.6 of it, which is
    // 0.5.
    QTest::newRow("100 is accepted") << QList<float>{0.3f, 0.6f} << 100 << QList<float>{0.5f, 1.0f};
}

void TestVolumeControl::keepsTheBalanceOfTheChannels()
{
    QFETCH(QList<float>, levels);
    QFETCH(int, percent);
    QFETCH(QList<float>, written);
    Rig rig(FakeVolumeDevice::device(Speakers, levels));
    QVERIFY(rig.shownAndGranted());
    QVERIFY(rig.control.setVolume(percent));
    QCOMPARE(rig.device.writes.size(), 1);
    QVERIFY2(near(rig.device.writes.at(0).levels, written), qPrintable(describe(rig.device.writes.at(0).levels)));
    // A volume change sends no mute value: the write's optional mute is empty.
    QVERIFY(!rig.device.writes.at(0).mute);
    QCOMPARE(rig.device.writes.at(0).id, Speakers);
    // The device took it: the first read-back ends the check.
    QVERIFY(!rig.control.busy());
    QCOMPARE(rig.message(), QStringLiteral("已核对系统音量调整结果。"));
    QCOMPARE(rig.control.map().value(QStringLiteral("percent")).toInt(), percent);
    QVERIFY(rig.control.map().value(QStringLiteral("canRestore")).toBool());
}

void TestVolumeControl::refusesBeforeReading_data()
{
    QTest::addColumn<bool>("granted");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("status");
    // The range check, the restore check and the grant check all come before any device read, as
    // the read count below proves.
    QTest::newRow("below 0") << true << "volume -1" << QStringLiteral("音量必须在 0–100 之间。");
    QTest::newRow("above 100") << true << "volume 101" << QStringLiteral("音量必须在 0–100 之间。");
    QTest::newRow("nothing to restore") << true << "restore" << QStringLiteral("暂无当前会话可恢复的音量操作。");
    QTest::newRow("mute without a grant") << false << "mute" << QStringLiteral("请先允许当前会话控制所显示设备的音量。");
    QTest::newRow("volume without a grant")
        << false << "volume 40" << QStringLiteral("请先允许当前会话控制所显示设备的音量。");
}

void TestVolumeControl::refusesBeforeReading()
{
    QFETCH(bool, granted);
    QFETCH(QString, action);
    QFETCH(QString, status);
    Rig rig(FakeVolumeDevice::device(Speakers, {0.8f}));
    rig.control.refresh();
    if (granted)
        QVERIFY(rig.control.grant());
    const int reads = rig.device.reads;
    bool result = true;
    if (action == QLatin1String("mute"))
        result = rig.control.setMuted(true);
    else if (action == QLatin1String("restore"))
        result = rig.control.restore();
    else
        result = rig.control.setVolume(action.section(QLatin1Char(' '), 1).toInt());
    QVERIFY(!result);
    QCOMPARE(rig.status(), status);
    // Equal read counts show that the refusal never touched the device.
    QCOMPARE(rig.device.reads, reads);
    QVERIFY(rig.device.writes.isEmpty());
}

void TestVolumeControl::writesNothingForTheStateItHas()
{
    // 0.50004 counts as 50 % and its ratio to 0.25 is kept, so the target equals the state and no
    // write is sent. Unmuting an unmuted device is skipped the same way, and with nothing changed
    // there is no undo.
    Rig rig(FakeVolumeDevice::device(Speakers, {0.50004f, 0.25f}));
    QVERIFY(rig.shownAndGranted());
    QVERIFY(rig.control.setVolume(50));
    QVERIFY(rig.control.setMuted(false));
    QVERIFY(rig.device.writes.isEmpty());
    QCOMPARE(rig.message(), QStringLiteral("当前已是所选状态。"));
    QVERIFY(!rig.control.map().value(QStringLiteral("canRestore")).toBool());
}

void TestVolumeControl::readsBackUntilTheTargetOrEightMisses_data()
{
    QTest::addColumn<int>("reachedAtReadBack"); // 0: never
    QTest::addColumn<int>("readBacks");
    QTest::addColumn<QString>("message");
    // Each row counts read-backs from the write. The check ends at the first read-back close
    // enough to the target, or after eight.
    QTest::newRow("at once") << 1 << 1 << QStringLiteral("已核对系统音量调整结果。");
    QTest::newRow("at the third") << 3 << 3 << QStringLiteral("已核对系统音量调整结果。");
    QTest::newRow("at the eighth") << 8 << 8 << QStringLiteral("已核对系统音量调整结果。");
    QTest::newRow("never: eight misses end it")
        << 0 << 8 << QStringLiteral("系统读回与目标不一致，已保留实际结果；不会自动重试写入。");
    // A target reached only on a ninth read-back is too late: the check already gave up after
    // eight. It reports a miss and offers no undo.
    QTest::newRow("a ninth would be too late")
        << 9 << 8 << QStringLiteral("系统读回与目标不一致，已保留实际结果；不会自动重试写入。");
}

void TestVolumeControl::readsBackUntilTheTargetOrEightMisses()
{
    QFETCH(int, reachedAtReadBack);
    QFETCH(int, readBacks);
    QFETCH(QString, message);
    Rig rig(FakeVolumeDevice::device(Speakers, {0.8f}));
    QVERIFY(rig.shownAndGranted());
    // Ignored writes leave the state alone, so only beforeRead can bring the level to the target.
    rig.device.effect = FakeVolumeDevice::WriteEffect::Ignored;
    const int readsBefore = rig.device.reads + 1; // the fresh read before the write
    // Read-back n is read minus readsBefore, and at the chosen one the level becomes 0.31. For
    // example, with readsBefore at 3, read-back 3 is read 6.
    rig.device.beforeRead = [&](int read) {
        if (reachedAtReadBack > 0 && read - readsBefore == reachedAtReadBack)
            rig.device.state.levels = {0.3f + 0.01f}; // within 0.015 of the target
    };
    QVERIFY(rig.control.setVolume(30));
    QCOMPARE(rig.device.writes.size(), 1);
    // A target met at the first read-back ends the check inside setVolume. Busy and the 40 ms
    // check timer are therefore seen only when more read-backs follow.
    if (readBacks > 1) {
        QVERIFY(rig.control.busy());
        QCOMPARE(rig.message(), QStringLiteral("已提交，正在核对实际音量…"));
        QVERIFY(rig.timer("volumeCheckTimer")->isActive());
        QCOMPARE(rig.timer("volumeCheckTimer")->interval(), 40);
        QVERIFY(rig.control.map().value(QStringLiteral("busy")).toBool());
    }
    // finishCheck stands in for the 40 ms check timer.
    rig.finishCheck();
    QCOMPARE(rig.device.reads - readsBefore, readBacks);
    QCOMPARE(rig.message(), message);
    QVERIFY(!rig.timer("volumeCheckTimer")->isActive());
    QCOMPARE(rig.device.writes.size(), 1);
    // Nothing moved while every read-back missed: there is nothing to undo.
    const bool moved = reachedAtReadBack > 0 && reachedAtReadBack <= 8;
    QCOMPARE(rig.control.map().value(QStringLiteral("canRestore")).toBool(), moved);
    // A tick after the check ended must not read again.
    rig.control.verifyTick();
    QCOMPARE(rig.device.reads - readsBefore, readBacks);
}

void TestVolumeControl::restoresOnce()
{
    Rig rig(FakeVolumeDevice::device(Speakers, {0.8f, 0.4f}));
    QVERIFY(rig.shownAndGranted());
    // Two writes: the mute, then the volume with its balance, where {0.8, 0.4} at 37 gives {0.37,
    // 0.185}.
    QVERIFY(rig.control.setMuted(true));
    QVERIFY(rig.control.setVolume(37));
    QVERIFY(rig.device.state.muted);
    QVERIFY(near(rig.device.state.levels, {0.37f, 0.185f}));
    QVERIFY(rig.control.map().value(QStringLiteral("canRestore")).toBool());

    // Back to the levels found before the last change, with the mute state it had then.
    QVERIFY(rig.control.restore());
    // The restore is the third write, and its read-back completes before restore returns.
    QCOMPARE(rig.device.writes.size(), 3);
    QVERIFY(near(rig.device.writes.at(2).levels, {0.8f, 0.4f}));
    QCOMPARE(rig.device.writes.at(2).mute, std::optional<bool>(true));
    QCOMPARE(rig.message(), QStringLiteral("已核对并恢复上次音量状态。"));
    QVERIFY(!rig.control.map().value(QStringLiteral("canRestore")).toBool());
    // The undo is spent, so a second restore is refused and writes nothing.
    QVERIFY(!rig.control.restore());
    QCOMPARE(rig.status(), QStringLiteral("暂无当前会话可恢复的音量操作。"));
    QCOMPARE(rig.device.writes.size(), 3);
}

void TestVolumeControl::leavesALaterChangeAlone()
{
    Rig rig(FakeVolumeDevice::device(Speakers, {0.8f}));
    QVERIFY(rig.shownAndGranted());
    QVERIFY(rig.control.setVolume(40));
    rig.device.state.levels = {0.9f}; // another program
    // The refresh sees 0.9 where 0.4 was written, so the undo is dropped rather than overwrite the
    // later change. The grant stays, since the device is the same.
    rig.control.refresh();
    QVERIFY(!rig.control.map().value(QStringLiteral("canRestore")).toBool());
    QVERIFY(!rig.control.restore());
    QCOMPARE(rig.status(), QStringLiteral("当前音量已被其他操作改变，未覆盖后续调整。"));
    QCOMPARE(rig.device.writes.size(), 1);
    QVERIFY(rig.control.authorized());
}

void TestVolumeControl::revokesWhenTheDefaultDeviceChanges()
{
    Rig rig(FakeVolumeDevice::device(Speakers, {0.8f}));
    QVERIFY(rig.shownAndGranted());
    rig.device.state = FakeVolumeDevice::device(QStringLiteral("headset"), {0.8f});
    rig.control.refresh(); // what the running refresh timer does each second
    QVERIFY(!rig.control.authorized());
    QCOMPARE(rig.message(), QStringLiteral("输出设备发生变化，请重新授权。"));
    QCOMPARE(rig.control.map().value(QStringLiteral("id")).toString(), QStringLiteral("headset"));
    // Revocation also stops the refresh timer.
    QVERIFY(!rig.timer("volumeRefreshTimer")->isActive());
    // The same channels in another order are another device too.
    VolumeSnapshot swapped = FakeVolumeDevice::device(Speakers, {0.8f, 0.8f});
    Rig stereo(swapped);
    QVERIFY(stereo.shownAndGranted());
    // Swapping the channel positions changes the device's identity even though the id is the same.
    stereo.device.state.channels = {2, 1};
    stereo.control.refresh();
    QVERIFY(!stereo.control.authorized());
}

void TestVolumeControl::stopsWhenTheDeviceIsSwapped_data()
{
    QTest::addColumn<int>("swapAtRead"); // counted from the first read of the change
    QTest::addColumn<int>("writes");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("message");
    // Read 1 is the fresh read before the write, so a swap there stops the change before any write
    // and sets a status. Read 2 is the first read-back: the write is already out, nothing is
    // refused, and the message says the result is unverified.
    QTest::newRow("between the read and the write")
        << 1 << 0 << QStringLiteral("输出设备已变化，未提交操作。") << QStringLiteral("已撤销系统音量授权。");
    QTest::newRow("during the read-back")
        << 2 << 1 << QString() << QStringLiteral("结果待核实，输出设备已变化；不会自动重试写入。");
}

void TestVolumeControl::stopsWhenTheDeviceIsSwapped()
{
    QFETCH(int, swapAtRead);
    QFETCH(int, writes);
    QFETCH(QString, status);
    QFETCH(QString, message);
    Rig rig(FakeVolumeDevice::device(Speakers, {0.8f}));
    QVERIFY(rig.shownAndGranted());
    const int first = rig.device.reads + 1;
    rig.device.beforeRead = [&](int read) {
        if (read - first + 1 == swapAtRead)
            rig.device.state = FakeVolumeDevice::device(QStringLiteral("headset"), {0.8f});
    };
    // Cleared so that status stays empty unless this change itself is refused.
    rig.refused.clear();
    rig.control.setVolume(20);
    QCOMPARE(rig.device.writes.size(), writes);
    QCOMPARE(rig.status(), status);
    QCOMPARE(rig.message(), message);
    QVERIFY(!rig.control.authorized());
    QVERIFY(!rig.control.busy());
    // In both rows the grant ends and the device fields are dropped.
    QVERIFY(!rig.control.map().contains(QStringLiteral("id")));
}

void TestVolumeControl::aDeviceWithoutMute()
{
    // Built with the third argument false, this device turns setMuted away.
    Rig rig(FakeVolumeDevice::device(Speakers, {0.8f}, false));
    QVERIFY(rig.shownAndGranted());
    QVERIFY(!rig.control.setMuted(true));
    QCOMPARE(rig.status(), QStringLiteral("设备不支持这项音量操作。"));
    QVERIFY(rig.device.writes.isEmpty());
    QVERIFY(rig.control.setVolume(30));
    QVERIFY(rig.control.restore());
    QCOMPARE(rig.device.writes.size(), 2);
    // The restore sends only levels, with no mute value, and they return to 0.8.
    QVERIFY(!rig.device.writes.at(1).mute);
    QVERIFY(near(rig.device.state.levels, {0.8f}));
}

void TestVolumeControl::aRefusedWriteIsNotRetried_data()
{
    QTest::addColumn<int>("effect");
    QTest::addColumn<bool>("deviceGone");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("canRestore");
    QTest::addColumn<bool>("authorized");
    // A fully refused write moves nothing, so there is no undo. A partly refused one moved some
    // channels, so the actual state is kept and can be restored. A failed read-back ends the
    // grant.
    QTest::newRow("nothing moved") << int(FakeVolumeDevice::WriteEffect::Refused) << false
                                   << QStringLiteral("未确认调整生效，读回状态未改变。") << false << true;
    QTest::newRow("part moved") << int(FakeVolumeDevice::WriteEffect::PartlyRefused) << false
                                << QStringLiteral("调整部分完成，已记录实际状态，可尝试恢复。") << true << true;
    QTest::newRow("the device is gone") << int(FakeVolumeDevice::WriteEffect::Refused) << true
                                        << QStringLiteral("结果待核实，设备已变化；不会自动重试写入。") << false << false;
}

void TestVolumeControl::aRefusedWriteIsNotRetried()
{
    QFETCH(int, effect);
    QFETCH(bool, deviceGone);
    QFETCH(QString, message);
    QFETCH(bool, canRestore);
    QFETCH(bool, authorized);
    Rig rig(FakeVolumeDevice::device(Speakers, {0.8f}));
    QVERIFY(rig.shownAndGranted());
    rig.device.effect = FakeVolumeDevice::WriteEffect(effect);
    if (deviceGone) {
        // The second read after the grant is the first read-back, after the fresh read and the
        // write. Its failure stands for the device vanishing.
        const int writeRead = rig.device.reads + 2;
        rig.device.beforeRead = [&rig, writeRead](int read) {
            if (read == writeRead)
                rig.device.readError = QStringLiteral("无法连接系统声音服务（没有运行中的 PulseAudio 或 PipeWire 声音服务）。");
        };
    }
    // setVolume reports failure in every row, after exactly one write.
    QVERIFY(!rig.control.setVolume(30));
    QCOMPARE(rig.device.writes.size(), 1);
    QCOMPARE(rig.message(), message);
    QVERIFY(!rig.control.busy());
    QCOMPARE(rig.control.map().value(QStringLiteral("canRestore")).toBool(), canRestore);
    QCOMPARE(rig.control.authorized(), authorized);
    // The refresh keeps running, so the next one shows whatever device is there then.
    QVERIFY(rig.timer("volumeRefreshTimer")->isActive());
    // Further ticks after the check ended send no second write.
    rig.finishCheck();
    QCOMPARE(rig.device.writes.size(), 1);
}

void TestVolumeControl::waitsWhileAWriteIsChecked()
{
    Rig rig(FakeVolumeDevice::device(Speakers, {0.8f}));
    QVERIFY(rig.shownAndGranted());
    // Ignored writes keep the check running, so the control stays busy.
    rig.device.effect = FakeVolumeDevice::WriteEffect::Ignored;
    QVERIFY(rig.control.setVolume(30));
    QVERIFY(rig.control.busy());
    rig.refused.clear();
    const int reads = rig.device.reads;
    // While busy, refresh, grant and both setters are turned away silently: no refused signal and
    // no read.
    rig.control.refresh();
    QVERIFY(!rig.control.grant());
    QVERIFY(!rig.control.setMuted(true));
    QVERIFY(!rig.control.setVolume(50));
    QVERIFY(rig.refused.isEmpty());
    QCOMPARE(rig.device.reads, reads);
    // The range check still runs first and still reports its status.
    QVERIFY(!rig.control.setVolume(150));
    QCOMPARE(rig.status(), QStringLiteral("音量必须在 0–100 之间。"));
    QCOMPARE(rig.device.writes.size(), 1);

    // revoke ends the check in progress, stopping its timer.
    rig.control.revoke();
    QVERIFY(!rig.control.busy());
    QVERIFY(!rig.control.authorized());
    QVERIFY(!rig.timer("volumeCheckTimer")->isActive());
    QCOMPARE(rig.message(), QStringLiteral("已撤销系统音量授权。"));
}

void TestVolumeControl::aSessionResetEndsEverything()
{
    Rig rig(FakeVolumeDevice::device(Speakers, {0.8f}));
    QCOMPARE(rig.message(), QString());
    QVERIFY(rig.shownAndGranted());
    rig.device.effect = FakeVolumeDevice::WriteEffect::Ignored;
    QVERIFY(rig.control.setVolume(30));
    // The spy is made after setVolume, so only signals from reset onward count.
    QSignalSpy changed(&rig.control, &VolumeControl::changed);
    // reset stops both timers and clears the grant and the device fields without emitting changed.
    rig.control.reset();
    QCOMPARE(changed.count(), 0);
    QVERIFY(!rig.timer("volumeCheckTimer")->isActive());
    QVERIFY(!rig.timer("volumeRefreshTimer")->isActive());
    const int reads = rig.device.reads;
    // A stray tick after reset reads nothing.
    rig.control.verifyTick();
    QCOMPARE(rig.device.reads, reads);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(rig.message(), QStringLiteral("当前会话尚未授权系统音量。"));
    QVERIFY(!rig.control.map().contains(QStringLiteral("id")));
    QVERIFY(!rig.control.authorized());
    QVERIFY(!rig.control.busy());
}

void TestVolumeControl::aFailedReadShowsItsReason()
{
    Rig rig(FakeVolumeDevice::device(Speakers, {0.8f}));
    QVERIFY(rig.shownAndGranted());
    rig.device.readError = QStringLiteral("无法连接系统声音服务（没有运行中的 PulseAudio 或 PipeWire 声音服务）。");
    // The read error becomes the message word for word, and the grant ends.
    rig.control.refresh();
    QCOMPARE(rig.message(), rig.device.readError);
    QVERIFY(!rig.control.authorized());
    QVERIFY(!rig.control.map().contains(QStringLiteral("id")));
}

void TestVolumeControl::followsTheDeviceOnceLookedAt()
{
    Rig rig(FakeVolumeDevice::device(Speakers, {0.8f}));
    // Nobody looked yet: a change of the device shows nothing.
    rig.control.deviceChanged();
    // deviceChanged reads only once a refresh has been asked for.
    QCOMPARE(rig.device.reads, 0);
    QVERIFY(!rig.control.map().contains(QStringLiteral("id")));

    // The first read fails with a please-wait message, yet the control now counts as looking.
    rig.device.readError = QStringLiteral("正在读取系统声音服务，请稍候。");
    rig.control.refresh();
    QCOMPARE(rig.message(), QStringLiteral("正在读取系统声音服务，请稍候。"));
    // The reading arrives: the device shows without another press.
    rig.device.readError.clear();
    rig.control.deviceChanged();
    QCOMPARE(rig.control.map().value(QStringLiteral("percent")).toInt(), 80);

    // While a write is checked only the read-backs read; a new session stops following.
    QVERIFY(rig.control.grant());
    rig.device.effect = FakeVolumeDevice::WriteEffect::Ignored;
    QVERIFY(rig.control.setVolume(30));
    const int reads = rig.device.reads;
    // During the check, deviceChanged adds no read. After reset it stops following the device
    // altogether.
    rig.control.deviceChanged();
    QCOMPARE(rig.device.reads, reads);
    rig.control.reset();
    rig.control.deviceChanged();
    QCOMPARE(rig.device.reads, reads);
}

QTEST_GUILESS_MAIN(TestVolumeControl)
#include "tst_volumecontrol.moc"
