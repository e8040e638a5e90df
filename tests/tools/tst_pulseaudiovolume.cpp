/*
 * Tests PulseAudioVolume against PrivateSoundServer, a sound server started once for the whole run
 * with two sinks. Before each test, init makes Speakers the default and puts both sinks at 100 %
 * unmuted, so every test starts from the same levels. Reads do not block, so readingShows and
 * settledError poll with QTest::qWaitFor until a reading succeeds and matches a predicate, or
 * until an error other than the wait text comes back. Writes go through apply and are then checked
 * twice: by a later reading and directly on the server through its pactl-based accessors,
 * including proof that a refused apply moved nothing.
 */
#include "privatesoundserver.h"
#include "tools/pulseaudiovolume.h"
#include "tools/volumesnapshot.h"

#include <QtCore/QElapsedTimer>
#include <QtNetwork/QLocalServer>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

namespace {

const QString Speakers = QLatin1String(PrivateSoundServer::speakers);
const QString Headphones = QLatin1String(PrivateSoundServer::headphones);

// A marker snapshot: after a failed read the tests check that the id is still before, proving the
// snapshot was not overwritten.
VolumeSnapshot untouched()
{
    VolumeSnapshot snapshot;
    snapshot.id = QStringLiteral("before");
    snapshot.levels = {0.25f};
    return snapshot;
}

// The text a read reports while no answer has arrived yet; settledError keeps polling past it.
const QString Waiting = QStringLiteral("正在读取系统声音服务，请稍候。");

// The backend never waits for the server; the test waits until its reading shows what it wants.
bool readingShows(const PulseAudioVolume &volume, VolumeSnapshot &snapshot,
                  const std::function<bool(const VolumeSnapshot &)> &wanted = {})
{
    // qWaitFor keeps processing events and retries for up to 5000 ms, then returns false; the
    // error text is dropped here, so a timeout shows only as a failed QVERIFY.
    return QTest::qWaitFor([&] {
        QString error;
        return volume.read(snapshot, &error) && (!wanted || wanted(snapshot));
    }, 5000);
}

// The first answer that is not the wait text.
QString settledError(const PulseAudioVolume &volume, VolumeSnapshot &snapshot)
{
    QString error;
    const bool settled = QTest::qWaitFor([&] {
        error.clear();
        // A successful read keeps the loop going too; it stops only on a failure whose text is not
        // the wait text.
        return !volume.read(snapshot, &error) && error != Waiting;
    }, 5000);
    // On timeout the last error gets a still prefix, so the failing comparison shows what the
    // backend was still saying.
    return settled ? error : QStringLiteral("still: ") + error;
}

} // namespace

// The volume backend against a sound server of the test's own with two null sinks.
class TestPulseAudioVolume : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void readsTheDefaultSink();
    void writesLevelsThenMute();
    void anEmptyRequestOnlyChecksTheDevice();
    void refusesBeforeWriting_data();
    void refusesBeforeWriting();
    void aBoostAbove100ReadsAsItIs();
    void followsTheDefaultToAnotherSink();
    void failsWithoutAServer();
    void aServerThatNeverAnswersTimesOut();

private:
    // Shared by every test; init resets its state, so tests do not depend on each other's order.
    PrivateSoundServer m_server;
};

void TestPulseAudioVolume::initTestCase()
{
    QString error;
    // A server that fails to start aborts the whole run with its own error text.
    QVERIFY2(m_server.start(&error), qPrintable(error));
}

void TestPulseAudioVolume::init()
{
    QVERIFY(m_server.setDefaultSink(Speakers));
    for (const QString &sink : {Speakers, Headphones}) {
        // With one value, pactl sets every channel of the sink.
        QVERIFY(m_server.pactl({QStringLiteral("set-sink-volume"), sink, QStringLiteral("100%")}));
        QVERIFY(m_server.pactl({QStringLiteral("set-sink-mute"), sink, QStringLiteral("0")}));
    }
}

void TestPulseAudioVolume::readsTheDefaultSink()
{
    // Two values set left and right separately, so the reading must keep per-channel levels.
    QVERIFY(m_server.pactl({QStringLiteral("set-sink-volume"), Speakers, QStringLiteral("60%"), QStringLiteral("30%")}));
    const PulseAudioVolume volume(m_server.address());
    VolumeSnapshot snapshot;
    QVERIFY(readingShows(volume, snapshot));
    QCOMPARE(snapshot.id, Speakers);
    QCOMPARE(snapshot.name, QLatin1String(PrivateSoundServer::speakersDescription));
    QCOMPARE(snapshot.channels, QList<qint32>({1, 2})); // front left, front right
    QCOMPARE(snapshot.levels.size(), 2);
    QVERIFY(std::fabs(snapshot.levels.at(0) - 0.6f) < 0.0001f);
    QVERIFY(std::fabs(snapshot.levels.at(1) - 0.3f) < 0.0001f);
    QVERIFY(snapshot.hasMute);
    QVERIFY(!snapshot.muted);
    QVERIFY(snapshot.volumeWritable);
    QVERIFY(snapshot.muteWritable);
    // With levels 0.6 and 0.3 the map reports 60 rather than the average, 45.
    QCOMPARE(snapshot.toMap().value(QStringLiteral("percent")).toInt(), 60);
}

void TestPulseAudioVolume::writesLevelsThenMute()
{
    const PulseAudioVolume volume(m_server.address());
    VolumeSnapshot before;
    QVERIFY(readingShows(volume, before));
    QString error;
    QVERIFY2(volume.apply(Speakers, {0.37f, 0.37f}, true, &error), qPrintable(error));
    VolumeSnapshot target = before;
    target.levels = {0.37f, 0.37f};
    target.muted = true;
    // The write's effect comes back as a reading.
    VolumeSnapshot after;
    // The reading is compared within 0.015 rather than exactly, while the server side below must
    // show whole percents.
    QVERIFY(readingShows(volume, after, [&](const VolumeSnapshot &reading) { return reading.matches(target, 0.015f); }));
    QCOMPARE(m_server.volumePercents(Speakers), QList<int>({37, 37}));
    QCOMPARE(m_server.muted(Speakers), 1);
    // The other sink stays untouched, so apply wrote only to the device it was given.
    QCOMPARE(m_server.volumePercents(Headphones), QList<int>({100, 100}));
    QCOMPARE(m_server.muted(Headphones), 0);

    // The mute switch alone leaves the levels as they are.
    QVERIFY2(volume.apply(Speakers, {}, false, &error), qPrintable(error));
    QVERIFY(readingShows(volume, after, [](const VolumeSnapshot &reading) { return !reading.muted; }));
    QCOMPARE(m_server.volumePercents(Speakers), QList<int>({37, 37}));
    QCOMPARE(m_server.muted(Speakers), 0);
}

void TestPulseAudioVolume::anEmptyRequestOnlyChecksTheDevice()
{
    const PulseAudioVolume volume(m_server.address());
    VolumeSnapshot reading;
    QVERIFY(readingShows(volume, reading));
    QString error;
    // With neither levels nor mute there is nothing to write, yet the device is still checked: the
    // current default passes, Headphones is refused.
    QVERIFY(volume.apply(Speakers, {}, std::nullopt, &error));
    QVERIFY(!volume.apply(Headphones, {}, std::nullopt, &error));
    QCOMPARE(error, QStringLiteral("输出设备发生变化，未向新设备发送操作。"));
}

void TestPulseAudioVolume::refusesBeforeWriting_data()
{
    QTest::addColumn<QString>("defaultSink");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QList<float>>("levels");
    QTest::addColumn<QString>("error");
    const QString changed = QStringLiteral("输出设备发生变化，未向新设备发送操作。");
    const QString invalid = QStringLiteral("音量参数无效。");
    // Swapping the default before the read makes Speakers stale, and a device the server lacks
    // gets the same message.
    QTest::newRow("default swapped after the read") << Headphones << Speakers << QList<float>{0.5f, 0.5f} << changed;
    QTest::newRow("a device the server does not have")
        << Speakers << QStringLiteral("mipo_gone") << QList<float>{0.5f, 0.5f} << changed;
    // The number of levels must equal the sink's channel count, two here.
    QTest::newRow("one level for two channels") << Speakers << Speakers << QList<float>{0.5f} << invalid;
    QTest::newRow("three levels for two channels") << Speakers << Speakers << QList<float>{0.5f, 0.5f, 0.5f} << invalid;
    // Levels above the largest volume, below 0 or NaN are refused with the parameter message.
    QTest::newRow("a level beyond the largest volume") << Speakers << Speakers << QList<float>{1e5f, 0.2f} << invalid;
    QTest::newRow("a level below 0") << Speakers << Speakers << QList<float>{0.2f, -0.01f} << invalid;
    QTest::newRow("not a number")
        << Speakers << Speakers << QList<float>{std::numeric_limits<float>::quiet_NaN(), 0.5f} << invalid;
}

void TestPulseAudioVolume::refusesBeforeWriting()
{
    QFETCH(QString, defaultSink);
    QFETCH(QString, device);
    QFETCH(QList<float>, levels);
    QFETCH(QString, error);
    QVERIFY(m_server.setDefaultSink(defaultSink));
    const PulseAudioVolume volume(m_server.address());
    VolumeSnapshot reading;
    // Waiting until the reading shows the row's default makes apply compare against that sink, not
    // an older reading.
    QVERIFY(readingShows(volume, reading, [&](const VolumeSnapshot &shown) { return shown.id == defaultSink; }));
    QString reason;
    // Mute true is requested too, so the loop below also proves the switch was not sent.
    QVERIFY(!volume.apply(device, levels, true, &reason));
    QCOMPARE(reason, error);
    // Neither the levels nor the mute switch of either sink moved.
    for (const QString &sink : {Speakers, Headphones}) {
        QCOMPARE(m_server.volumePercents(sink), QList<int>({100, 100}));
        QCOMPARE(m_server.muted(sink), 0);
    }
}

void TestPulseAudioVolume::aBoostAbove100ReadsAsItIs()
{
    // Desktops let the user boost a sink past 100 %; the reading is that level, not a failure.
    QVERIFY(m_server.pactl({QStringLiteral("set-sink-volume"), Speakers, QStringLiteral("120%"), QStringLiteral("90%")}));
    const PulseAudioVolume volume(m_server.address());
    VolumeSnapshot snapshot;
    QVERIFY(readingShows(volume, snapshot));
    QCOMPARE(snapshot.levels.size(), 2);
    QVERIFY(std::fabs(snapshot.levels.at(0) - 1.2f) < 0.0001f);
    QVERIFY(std::fabs(snapshot.levels.at(1) - 0.9f) < 0.0001f);
    QCOMPARE(snapshot.toMap().value(QStringLiteral("percent")).toInt(), 120);

    // Written back, a boost is the very volume read.
    QString error;
    // Lowering the sink first and waiting for it makes the later check above 1.0 prove that apply
    // wrote the boost.
    QVERIFY(m_server.pactl({QStringLiteral("set-sink-volume"), Speakers, QStringLiteral("50%")}));
    QVERIFY(readingShows(volume, snapshot, [](const VolumeSnapshot &reading) { return reading.levels.at(0) < 0.6f; }));
    // Levels above 1.0 are accepted on write, so a read boost can be written back as it is.
    QVERIFY2(volume.apply(Speakers, {1.2f, 0.9f}, std::nullopt, &error), qPrintable(error));
    QVERIFY(readingShows(volume, snapshot, [](const VolumeSnapshot &reading) { return reading.levels.at(0) > 1.0f; }));
    QCOMPARE(m_server.volumePercents(Speakers), QList<int>({120, 90}));
}

void TestPulseAudioVolume::followsTheDefaultToAnotherSink()
{
    const PulseAudioVolume volume(m_server.address());
    QObject context;
    int told = 0;
    // The callback runs while context is alive; told counts the notifications.
    volume.watch(&context, [&told] { ++told; });
    VolumeSnapshot first;
    VolumeSnapshot second;
    QVERIFY(readingShows(volume, first));
    // At least one notification arrives once reading has started, before any change is made.
    QTRY_VERIFY(told > 0);
    // Another client moves the default: the server's change event reaches the watchers.
    const int before = told;
    QVERIFY(m_server.setDefaultSink(Headphones));
    // A notification for the external change must come after the baseline count.
    QTRY_VERIFY(told > before);
    QVERIFY(readingShows(volume, second, [](const VolumeSnapshot &reading) { return reading.id == Headphones; }));
    QCOMPARE(second.name, QLatin1String(PrivateSoundServer::headphonesDescription));
    // Readings of the two sinks must not count as the same device.
    QVERIFY(!first.sameDevice(second));
}

void TestPulseAudioVolume::failsWithoutAServer()
{
    QTemporaryDir folder;
    // The address points into an empty temporary folder, so nothing listens there.
    const PulseAudioVolume volume(QStringLiteral("unix:") + folder.filePath(QStringLiteral("nothing-here")));
    VolumeSnapshot snapshot = untouched();
    QString error = settledError(volume, snapshot);
    QCOMPARE(error, QStringLiteral("无法连接系统声音服务（没有运行中的 PulseAudio 或 PipeWire 声音服务）。"));
    QCOMPARE(snapshot.id, QStringLiteral("before"));
    // Without a successful reading, apply refuses with the device-changed message, not a
    // connection error.
    QVERIFY(!volume.apply(Speakers, {0.5f, 0.5f}, true, &error));
    QCOMPARE(error, QStringLiteral("输出设备发生变化，未向新设备发送操作。"));
}

void TestPulseAudioVolume::aServerThatNeverAnswersTimesOut()
{
    QTemporaryDir folder;
    QLocalServer silent;
    // The local server accepts connections but never writes anything back.
    QVERIFY(silent.listen(folder.filePath(QStringLiteral("silent"))));
    // The second argument is 300, and the timeout error must arrive within 2000 ms.
    const PulseAudioVolume volume(QStringLiteral("unix:") + silent.fullServerName(), 300);
    VolumeSnapshot snapshot = untouched();
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(settledError(volume, snapshot), QStringLiteral("系统声音服务没有及时响应。"));
    QVERIFY(elapsed.elapsed() < 2000);
    QCOMPARE(snapshot.id, QStringLiteral("before"));
    QString error;
    QVERIFY(!volume.apply(Speakers, {0.5f, 0.5f}, true, &error));
    QCOMPARE(error, QStringLiteral("输出设备发生变化，未向新设备发送操作。"));
}

QTEST_GUILESS_MAIN(TestPulseAudioVolume)
#include "tst_pulseaudiovolume.moc"
