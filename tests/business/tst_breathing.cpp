/*
 * Tests the breathing session of LocalBusiness: its allowed lengths and the saving of the chosen
 * one, pausing, resuming and resetting with their signals, the remaining-time text, the shape of
 * the breathing cycle, the frame of an animation clip, and how a completed session counts as rest.
 * Every test builds a model on clocks that it steps by hand; state that depends on time moves only
 * on tick(), except where a test reads breathing() directly after advancing the clocks. Each test
 * starts in a new temporary folder that init() prepares.
 */
#include "businesstestsupport.h"

#include "storage/statefile.h"

#include <QtTest/QSignalSpy>

using namespace BusinessTest;

class TestBreathing : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void startUsesAllowedLength();
    void pauseKeepsRemainingTime();
    void pauseAtTheEndCompletes();
    void remainingText_data();
    void remainingText();
    void cycleShape();
    void completionCountsAsRest();
    void sessionOfAnOldGenerationEndsSilently();
    void framePosition_data();
    void framePosition();
    void minutesChangeOnlyBetweenSessions();

private:
    // Made fresh by init() for each test and removed when the next one replaces it.
    std::unique_ptr<QTemporaryDir> m_temp;
    // A subfolder that is never created here; the model makes it on its first save.
    QString m_dir;
    // Reset in init(), so each test starts from the same monotonic and wall times.
    FakeClocks m_clocks;
};

void TestBreathing::init()
{
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    m_dir = m_temp->path() + QStringLiteral("/business");
    m_clocks = FakeClocks();
}

void TestBreathing::startUsesAllowedLength()
{
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    // Five minutes is accepted and saved at once; four is refused at 583.
    QVERIFY(model.setBreathingMinutes(5));
    QCOMPARE(readState(statePath(m_dir)).value(QStringLiteral("breathingMinutes")).toInt(), 5);
    QVERIFY(!model.setBreathingMinutes(4));

    QSignalSpy started(&model, &LocalBusiness::breathingStarted);
    // A refused length runs a 3-minute session, not the saved 5, and 3 is then saved as well.
    model.startBreathing(4);
    QCOMPARE(model.breathing().value(QStringLiteral("minutes")).toInt(), 3);
    QCOMPARE(model.breathing().value(QStringLiteral("state")).toString(), QStringLiteral("running"));
    QCOMPARE(readState(statePath(m_dir)).value(QStringLiteral("breathingMinutes")).toInt(), 3);
    QCOMPARE(started.count(), 1);
    // The first argument is a UUID for the session and the second is the model's generation.
    QVERIFY(!QUuid::fromString(started.at(0).at(0).toString()).isNull());
    QCOMPARE(started.at(0).at(1).toString(), model.generation());
    QVERIFY(model.breathingQuiet());

    model.pauseBreathing();
    // Starting while a session is paused changes nothing: the state stays paused and no second
    // start is sent.
    model.startBreathing(1);
    QCOMPARE(model.breathing().value(QStringLiteral("state")).toString(), QStringLiteral("paused"));
    QCOMPARE(started.count(), 1);
}

void TestBreathing::pauseKeepsRemainingTime()
{
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    model.startBreathing(1);
    // 20 s into a one-minute session, so the pause keeps 60 - 20 = 40 s.
    m_clocks.advance(20);
    QSignalSpy interrupted(&model, &LocalBusiness::breathingInterrupted);
    model.pauseBreathing();
    QCOMPARE(interrupted.count(), 1);
    QCOMPARE(model.breathing().value(QStringLiteral("remainingSeconds")).toDouble(), 40.0);
    // Ten minutes of ticks while paused spend none of the 40 s.
    for (int i = 0; i < 10; ++i) {
        m_clocks.advance(60);
        model.tick();
    }
    QCOMPARE(model.breathing().value(QStringLiteral("remainingSeconds")).toDouble(), 40.0);
    QCOMPARE(model.breathing().value(QStringLiteral("state")).toString(), QStringLiteral("paused"));
    model.resumeBreathing();
    // After resuming, 39 s leaves the session running; the 40th second completes it.
    m_clocks.advance(39);
    model.tick();
    QCOMPARE(model.breathing().value(QStringLiteral("state")).toString(), QStringLiteral("running"));
    m_clocks.advance(1);
    model.tick();
    QCOMPARE(model.breathing().value(QStringLiteral("state")).toString(), QStringLiteral("completed"));

    // Closing the window reports a session only while one is set.
    model.resetBreathing();
    // A reset after completion sends nothing, so the count stays at 1.
    QCOMPARE(interrupted.count(), 1);
    model.startBreathing(1);
    model.pauseBreathing();
    model.resetBreathing();
    // Pausing sends one interruption (count 2) and resetting the paused session sends one more
    // (3).
    QCOMPARE(interrupted.count(), 3);
    QVERIFY(!model.breathingQuiet());
}

// A pause that lands when no time is left completes the session instead of interrupting it.
void TestBreathing::pauseAtTheEndCompletes()
{
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    model.startBreathing(1);
    m_clocks.advance(60);
    QSignalSpy interrupted(&model, &LocalBusiness::breathingInterrupted);
    QSignalSpy completed(&model, &LocalBusiness::breathingCompleted);
    model.pauseBreathing();
    QCOMPARE(interrupted.count(), 0);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(model.breathing().value(QStringLiteral("state")).toString(), QStringLiteral("completed"));
}

void TestBreathing::remainingText_data()
{
    QTest::addColumn<int>("minutes");
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<QString>("text");
    QTest::newRow("1 minute at the start") << 1 << 0.0 << "01:00";
    // Remaining time is rounded up to whole seconds: 0.4 s shows 00:01 and 59.2 s shows 01:00;
    // after the end the text stays at 00:00.
    QTest::newRow("0.4 s left") << 1 << 59.6 << "00:01";
    QTest::newRow("completed") << 1 << 61.0 << "00:00";
    QTest::newRow("59.2 s left") << 3 << 120.8 << "01:00";
    QTest::newRow("5 minutes") << 5 << 0.0 << "05:00";
}

void TestBreathing::remainingText()
{
    QFETCH(int, minutes);
    QFETCH(double, elapsed);
    QFETCH(QString, text);
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    model.startBreathing(minutes);
    m_clocks.advance(elapsed);
    model.tick();
    QCOMPARE(model.breathing().value(QStringLiteral("remainingText")).toString(), text);
}

void TestBreathing::cycleShape()
{
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    // The values are read straight from breathing() without tick(), so they follow the clock
    // itself.
    model.startBreathing(2);
    const struct
    {
        double at;
        bool inhaling;
        double expansion;
        double progress;
    } points[] = {{0, true, 0, 0}, {2, true, 0.5, 0.25}, {4, false, 1, 0.5}, {6, false, 0.5, 0.75}, {8, true, 0, 0}};
    double elapsed = 0;
    for (const auto &point : points) {
        m_clocks.advance(point.at - elapsed);
        elapsed = point.at;
        const QVariantMap breathing = model.breathing();
        QCOMPARE(breathing.value(QStringLiteral("inhaling")).toBool(), point.inhaling);
        // Expansion is checked within 1e-12; progress and elapsed must match exactly.
        QVERIFY(qAbs(breathing.value(QStringLiteral("expansion")).toDouble() - point.expansion) < 1e-12);
        QCOMPARE(breathing.value(QStringLiteral("cycleProgress")).toDouble(), point.progress);
        QCOMPARE(breathing.value(QStringLiteral("elapsed")).toDouble(), point.at);
    }
}

void TestBreathing::completionCountsAsRest()
{
    QVERIFY(QDir().mkpath(m_dir));
    QJsonObject development = LocalBusiness::defaultDevelopment(*m_clocks.wall);
    development.insert(QStringLiteral("fatigue"), 80);
    QVERIFY(writeAll(statePath(m_dir), compact(stateDocument(development))));
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());

    QSignalSpy started(&model, &LocalBusiness::breathingStarted);
    QSignalSpy completed(&model, &LocalBusiness::breathingCompleted);
    model.startBreathing(1);
    m_clocks.advance(30);
    model.tick();
    QCOMPARE(completed.count(), 0);
    m_clocks.advance(30);
    model.tick();
    QCOMPARE(completed.count(), 1);
    // Completion carries the same arguments as the start, that is the session id and the
    // generation.
    QCOMPARE(completed.at(0), started.at(0));
    QCOMPARE(model.feedback(), QStringLiteral("呼吸练习完成了，慢慢回来。"));
    const QVariantMap after = model.development();
    // 80 - 60/30 of decay, then the rest: -35.
    QCOMPARE(after.value(QStringLiteral("fatigue")).toDouble(), 43.0);
    QCOMPARE(after.value(QStringLiteral("dailyCounts")).toMap(), (QVariantMap {{"rest", 1}}));
    QCOMPARE(stateDevelopment(statePath(m_dir)).value(QStringLiteral("fatigue")).toDouble(), 43.0);

    // The model stays quiet after completion and refuses a touch until the session is reset.
    QVERIFY(model.breathingQuiet());
    QVERIFY(!model.touch());
    model.resetBreathing();
    QVERIFY(!model.breathingQuiet());
    QVERIFY(model.touch());
}

void TestBreathing::sessionOfAnOldGenerationEndsSilently()
{
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    QSignalSpy completed(&model, &LocalBusiness::breathingCompleted);
    model.startBreathing(1);
    // Growth is paused during the session; it still completes with its feedback, but sends no
    // completion signal and counts no rest.
    model.setGrowthPaused(true);
    m_clocks.advance(60);
    model.tick();
    QCOMPARE(model.breathing().value(QStringLiteral("state")).toString(), QStringLiteral("completed"));
    QCOMPARE(model.feedback(), QStringLiteral("呼吸练习完成了，慢慢回来。"));
    QCOMPARE(completed.count(), 0);
    QCOMPARE(model.development().value(QStringLiteral("dailyCounts")).toMap(), QVariantMap());
}

void TestBreathing::framePosition_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("rest");
    QTest::addColumn<int>("peak");
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<double>("frame");
    // With 10 frames and no peak, the frame follows the cycle's progress times the count: 2 s
    // gives 0.25 x 10 = 2.5, and 6 s gives 7.5.
    QTest::newRow("single frame") << 1 << 0 << -1 << 2.0 << 0.0;
    QTest::newRow("empty lungs") << 10 << 0 << -1 << 0.0 << 0.0;
    QTest::newRow("breathing in") << 10 << 0 << -1 << 2.0 << 2.5;
    QTest::newRow("full lungs") << 10 << 0 << -1 << 4.0 << 5.0;
    QTest::newRow("breathing out") << 10 << 0 << -1 << 6.0 << 7.5;
    // With rest and peak both at 2, the clip plays once from frame 2: at 2 s that is 2 + 0.25 x 8
    // = 4, and at 7 s it is 2 + 7 = 9, which wraps to 1.
    QTest::newRow("whole clip once, quarter") << 8 << 2 << 2 << 2.0 << 4.0;
    QTest::newRow("whole clip once, wraps") << 8 << 2 << 2 << 7.0 << 1.0;
    // From rest 8 forward to peak 3 is five frames, passing the end; half expansion at 2 s gives 8
    // + 2.5 = 10.5, which wraps to 0.5.
    QTest::newRow("peak before rest") << 10 << 8 << 3 << 2.0 << 0.5;
    // Rest 12 and peak 30 are clamped to frame 9, so this row plays like the whole-clip rows: 9 +
    // 2.5 = 11.5, which wraps to 1.5.
    QTest::newRow("out of range frames") << 10 << 12 << 30 << 2.0 << 1.5;
}

void TestBreathing::framePosition()
{
    QFETCH(int, count);
    QFETCH(int, rest);
    QFETCH(int, peak);
    QFETCH(double, elapsed);
    QFETCH(double, frame);
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    // Before any session, the position is the rest frame clamped into range (rest 12 of 10 frames
    // gives 9), or 0 for a clip of one frame or none.
    QCOMPARE(model.breathingFramePosition(count, rest, peak), count <= 1 ? 0.0 : double(std::clamp(rest, 0, count - 1)));
    model.startBreathing(5);
    m_clocks.advance(elapsed);
    QCOMPARE(model.breathingFramePosition(count, rest, peak), frame);
}

void TestBreathing::minutesChangeOnlyBetweenSessions()
{
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    model.startBreathing(2);
    // The length cannot change while a session is running or paused; once completed, 782 accepts
    // it and the session returns to idle showing the new length.
    QVERIFY(!model.setBreathingMinutes(1));
    model.pauseBreathing();
    QVERIFY(!model.setBreathingMinutes(1));
    model.resumeBreathing();
    m_clocks.advance(120);
    model.tick();
    QVERIFY(model.setBreathingMinutes(1));
    QCOMPARE(model.breathing().value(QStringLiteral("state")).toString(), QStringLiteral("idle"));
    QCOMPARE(model.breathing().value(QStringLiteral("remainingText")).toString(), QStringLiteral("01:00"));

    // Another holder of the record's lock makes the save fail, so the change is refused, the
    // minutes stay at 1 and the model stops writing.
    StateFile::Lock lock(StateFile::lockPath(statePath(m_dir)));
    QCOMPARE(lock.tryLock(), StateFile::Status::Ok);
    QVERIFY(!model.setBreathingMinutes(5));
    QCOMPARE(model.breathing().value(QStringLiteral("minutes")).toInt(), 1);
    QVERIFY(!model.writable());
}

MIPO_BUSINESS_TEST_MAIN(TestBreathing)
#include "tst_breathing.moc"
