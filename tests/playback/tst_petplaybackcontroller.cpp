/*
 * Exercises PetPlaybackController through a PlaybackRig, which supplies the catalog, a shared
 * frame store, a pack whose pages can be closed or opened, and a clock the tests set by hand. Each
 * case starts a run (playAction, playActionWholeRun, hold or holdFrame), waits for the first frame
 * to decode, then moves the clock and ticks. It checks the displayed frame, its top-left colour,
 * the status string and the emitted signals. Status moves among "cleared", "loading", "playing",
 * "held", "paused" and "error". Offsets passed to tickAt are nanoseconds after an origin read from
 * rig.clock, usually taken just after frame 0 appears.
 */
#include "playbackrig.h"

#include <QSignalSpy>
#include <QTimer>
#include <QWindow>
#include <QTest>

#include <limits>
#include <stdexcept>

using namespace PetPlayback;

namespace {

// Nanoseconds per millisecond and per second, so 750 * Ms is 750000000, matching the nanosecond
// offsets written out literally elsewhere.
constexpr qint64 Ms = 1000000;
constexpr qint64 S = 1000000000;

// Expected ARGB value of a frame's cell, for comparison with shownColour.
QRgb colourOf(int frame)
{
    return PackFixture::cellColour(frame).rgba();
}

// Samples only pixel (0, 0) of the current image; a null image, as after clear, has no such pixel.
QRgb shownColour(const PetPlaybackController &c)
{
    return c.displayedImage().pixel(0, 0);
}

// Frames appear only once their page has decoded, which happens outside tick, so this polls with
// waitFor and returns false if the frame never shows in time.
bool showsFrame(PetPlaybackController &c, int frame)
{
    return waitFor([&] { return c.displayedFrame() == frame; });
}

// Finds the controller's timer by object name; a rename returns null, and the callers dereference
// the result without checking.
QTimer *tickTimer(PetPlaybackController &c)
{
    return c.findChild<QTimer *>(QStringLiteral("playbackTick"));
}

} // namespace

// Each private slot is one case, and each *_data slot feeds rows to the slot of the same name.
class TestPetPlaybackController : public QObject
{
    Q_OBJECT

private slots:
    void refusesWhatItCannotPlay_data();
    void refusesWhatItCannotPlay();
    void startsClearedAndStaysClearedAfterClear();
    void followsTheClockThroughARun_data();
    void followsTheClockThroughARun();
    void countsNoTimeBeforeTheFirstFrame();
    void reportsHowARunEnded_data();
    void reportsHowARunEnded();
    void wrapsLoopingClips_data();
    void wrapsLoopingClips();
    void holdAcceptsPositionsInsideTheClip_data();
    void holdAcceptsPositionsInsideTheClip();
    void holdShowsHeldAndBlendedFrames();
    void resumeKeepsTheHeldFrame();
    void pauseFreezesTheClock();
    void seekMovesOnlyARunningClock_data();
    void seekMovesOnlyARunningClock();
    void anotherRunInterruptsTheCurrentOne();
    void aCompletionListenerMayStartTheNextRun();
    void unknownClipsChangeNothing();
    void failuresStopTheRun_data();
    void failuresStopTheRun();
    void ignoresFailuresOfPagesItDoesNotShow();
    void revokedOrDestroyedStoreClears();
    void hidingTheOnlyHostSuspends();
    void extraHostsCountWhileVisible();
};

// Each row breaks exactly one constructor precondition.
void TestPetPlaybackController::refusesWhatItCannotPlay_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::newRow("no store") << "store";
    QTest::newRow("catalog without idle") << "catalog";
    QTest::newRow("instance already registered") << "instance";
}

// The three refusals share one std::invalid_argument message. Reusing PlaybackRig::Instance fails
// because the rig's own controller already holds that name in the store.
void TestPetPlaybackController::refusesWhatItCannotPlay()
{
    QFETCH(QString, refusal);
    PlaybackRig rig;
    ActionCatalog catalog = rig.catalog;
    SharedFrameStore *store = rig.store.get();
    QString instance = QStringLiteral("pet-visitor");
    if (refusal == QLatin1String("store"))
        store = nullptr;
    else if (refusal == QLatin1String("catalog"))
        catalog.clips.remove(QStringLiteral("idle"));
    else
        instance = PlaybackRig::Instance;

    // Stays empty if the constructor does not throw, so the comparison below then fails.
    QString message;
    try {
        PetPlaybackController controller(store, catalog, instance);
    } catch (const std::invalid_argument &error) {
        message = QString::fromLatin1(error.what());
    }
    // Re-registering "pet-visitor" succeeding shows the refused constructor left no registration
    // behind; the "instance" row never used that name.
    QCOMPARE(message, QStringLiteral("Valid catalog, unique pet instance and live frame store required"));
    // Nothing was left registered by the refused controller.
    if (refusal != QLatin1String("instance"))
        QVERIFY(rig.store->registerInstance(QStringLiteral("pet-visitor")));
}

// A new controller shows nothing (frame -1) and its 8 ms precise tick timer is idle until a run
// starts.
void TestPetPlaybackController::startsClearedAndStaysClearedAfterClear()
{
    PlaybackRig rig;
    auto &c = rig.c();
    QCOMPARE(c.status(), QStringLiteral("cleared"));
    QCOMPARE(c.displayedFrame(), -1);
    QVERIFY(!c.playing());
    QVERIFY(!tickTimer(c)->isActive());
    QCOMPARE(tickTimer(c)->interval(), 8);
    QCOMPARE(tickTimer(c)->timerType(), Qt::PreciseTimer);

    // From the initial cleared state, stop falls back to the idle clip, which must load before it
    // plays.
    c.stop();
    QCOMPARE(c.action(), QStringLiteral("idle"));
    QCOMPARE(c.status(), QStringLiteral("loading"));
    QVERIFY(tickTimer(c)->isActive());
    QVERIFY(showsFrame(c, 0));
    QCOMPARE(c.status(), QStringLiteral("playing"));

    c.pause();
    // Pausing keeps the tick timer running; only clear, failure and suspension cases stop it here.
    QVERIFY(tickTimer(c)->isActive());

    QSignalSpy frames(&c, &PetPlaybackController::frameChanged);
    // clear emits frameChanged exactly once, for the switch to a null image.
    c.clear();
    QCOMPARE(c.status(), QStringLiteral("cleared"));
    QCOMPARE(c.action(), QString());
    QCOMPARE(c.displayedFrame(), -1);
    QVERIFY(c.displayedImage().isNull());
    QCOMPARE(frames.count(), 1);
    QVERIFY(!tickTimer(c)->isActive());

    // After an explicit clear, stop no longer falls back to idle, but a new playAction still
    // starts a run.
    c.stop();
    QCOMPARE(c.status(), QStringLiteral("cleared"));
    QCOMPARE(c.action(), QString());

    QVERIFY(c.playAction(QStringLiteral("jump")));
    QCOMPARE(c.status(), QStringLiteral("loading"));
}

void TestPetPlaybackController::followsTheClockThroughARun_data()
{
    QTest::addColumn<bool>("wholeRun");
    QTest::newRow("run") << false;
    QTest::newRow("whole run") << true;
}

// Both ordinary and whole runs of "wave" must follow the clock identically; they differ only in
// page retention.
void TestPetPlaybackController::followsTheClockThroughARun()
{
    QFETCH(bool, wholeRun);
    PlaybackRig rig;
    auto &c = rig.c();
    QSignalSpy completed(&c, &PetPlaybackController::playbackCompleted);
    QSignalSpy finished(&c, &PetPlaybackController::actionFinished);

    QVERIFY(wholeRun ? c.playActionWholeRun(QStringLiteral("wave")) : c.playAction(QStringLiteral("wave")));
    const quint64 run = c.runSerial();
    QCOMPARE(c.status(), QStringLiteral("loading"));
    QCOMPARE(c.displayedFrame(), -1);
    QVERIFY(showsFrame(c, 0));
    QCOMPARE(c.status(), QStringLiteral("playing"));
    QVERIFY(c.isPresenting());
    QCOMPARE(shownColour(c), colourOf(0));
    QCOMPARE(c.presentation().scale, 0.8);
    QCOMPARE(c.presentation().offsetY, 0.05);
    QVERIFY(rig.decoded(QStringLiteral("wave"), 1));

    // Frame index is elapsed time over 100 ms, floored: 1599999999 ns gives 15, and exactly
    // 1600000000 gives 16, so each boundary belongs to the later frame.
    const qint64 origin = rig.clock.now();
    const QList<QPair<qint64, int>> steps{
        {99999999, 0}, {100000000, 1}, {1599999999, 15}, {1600000000, 16}, {2950000000, 29}};
    for (const auto &[at, frame] : steps) {
        rig.tickAt(origin, at);
        QCOMPARE(c.displayedFrame(), frame);
        QCOMPARE(shownColour(c), colourOf(frame));
    }
    QCOMPARE(completed.count(), 0);
    // A pinned run gives its pages back as soon as playback has passed them.
    QCOMPARE(rig.store->isDecoded(rig.page(QStringLiteral("wave"), 0)), !wholeRun);

    // At 3 s the run ends: playbackCompleted carries (clip, run serial, success), then the
    // controller starts idle under the next serial.
    rig.tickAt(origin, 3 * S);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.at(0).at(0).toString(), QStringLiteral("wave"));
    QCOMPARE(completed.at(0).at(1).value<quint64>(), run);
    QCOMPARE(completed.at(0).at(2).toBool(), true);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("wave"));
    QCOMPARE(c.action(), QStringLiteral("idle"));
    QCOMPARE(c.runSerial(), run + 1);
    QVERIFY(showsFrame(c, 0));
    QCOMPARE(c.status(), QStringLiteral("playing"));
}

// While the pack is closed, frame 0 cannot decode, so 5 s of clock time passes during loading
// without advancing anything.
void TestPetPlaybackController::countsNoTimeBeforeTheFirstFrame()
{
    PlaybackRig rig;
    auto &c = rig.c();
    rig.pack.close();
    QVERIFY(c.playAction(QStringLiteral("wave")));
    rig.clock.advance(5 * S);
    c.tick();
    QCOMPARE(c.status(), QStringLiteral("loading"));
    QCOMPARE(c.displayedFrame(), -1);
    QVERIFY(!c.playing());

    // The run's clock starts when frame 0 appears, not when playAction was called, so 99999999 ns
    // after decoding still shows frame 0.
    const qint64 decodedAt = rig.clock.now();
    rig.pack.open(1000);
    QVERIFY(showsFrame(c, 0));
    QCOMPARE(c.status(), QStringLiteral("playing"));
    rig.tickAt(decodedAt, 99999999);
    QCOMPARE(c.displayedFrame(), 0);
    rig.tickAt(decodedAt, 100000000);
    QCOMPARE(c.displayedFrame(), 1);
}

void TestPetPlaybackController::reportsHowARunEnded_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<bool>("successful");
    QTest::newRow("last frame shown") << "clean" << true;
    QTest::newRow("paused at its end") << "paused" << false;
    QTest::newRow("last frame never shown") << "skipped" << false;
    QTest::newRow("sound failed") << "sound" << false;
}

// "chirp" reaches frame 7 at 900 ms and frame 4 at 500 ms. Success requires the last frame to have
// been displayed and the run to end by the clock without a sound failure.
void TestPetPlaybackController::reportsHowARunEnded()
{
    QFETCH(QString, ending);
    QFETCH(bool, successful);
    PlaybackRig rig;
    auto &c = rig.c();
    QSignalSpy completed(&c, &PetPlaybackController::playbackCompleted);
    // An empty chirp.wav with audio enabled sets audioError while error() stays empty and frames
    // still play; only the success flag reports it.
    if (ending == QLatin1String("sound")) {
        rig.pack.setFile(QStringLiteral("chirp.wav"), QByteArray());
        c.setAudioEnabled(true);
    }
    QVERIFY(c.playAction(QStringLiteral("chirp")));
    QVERIFY(waitFor([&] { return c.status() == QLatin1String("playing"); }));
    QCOMPARE(c.audioError().isEmpty(), ending != QLatin1String("sound"));
    QCOMPARE(c.error(), QString());

    const qint64 origin = rig.clock.now();
    // The "skipped" row jumps from frame 4 straight to the 1 s end, so frame 7 is never shown.
    rig.tickAt(origin, ending == QLatin1String("skipped") ? 500 * Ms : 900 * Ms);
    QCOMPARE(c.displayedFrame(), ending == QLatin1String("skipped") ? 4 : 7);
    if (ending == QLatin1String("paused")) {
        // Setting the clock to the end and then pausing still completes the run, but as
        // unsuccessful.
        rig.clock.set(origin + S);
        c.pause();
    } else {
        rig.tickAt(origin, S);
    }
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.at(0).at(2).toBool(), successful);
    QCOMPARE(c.action(), QStringLiteral("idle"));
}

void TestPetPlaybackController::wrapsLoopingClips_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<int>("frame");
    QTest::newRow("second period") << "idle" << qint64(1250000000) << 1;
    QTest::newRow("end of a period") << "idle" << qint64(2999999999) << 3;
    QTest::newRow("period of 1 ns") << "blink" << qint64(123456789) << 0;
    QTest::newRow("period rounding to 0 ns") << "flicker" << qint64(987654321) << 0;
}

// A looping clip wraps its time instead of completing. The one-nanosecond "blink" and the
// zero-rounding "flicker" must both resolve to frame 0 at an arbitrary time rather than failing.
void TestPetPlaybackController::wrapsLoopingClips()
{
    QFETCH(QString, clip);
    QFETCH(qint64, at);
    QFETCH(int, frame);
    PlaybackRig rig;
    auto &c = rig.c();
    QSignalSpy completed(&c, &PetPlaybackController::playbackCompleted);
    QVERIFY(c.playAction(clip));
    QVERIFY(showsFrame(c, 0));
    rig.tickAt(rig.clock.now(), at);
    QCOMPARE(c.displayedFrame(), frame);
    QCOMPARE(completed.count(), 0);
}

void TestPetPlaybackController::holdAcceptsPositionsInsideTheClip_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<double>("position");
    QTest::addColumn<bool>("accepted");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    QTest::newRow("last frame") << "ten" << 9.0 << true;
    QTest::newRow("past the last frame") << "ten" << 9.5 << false;
    QTest::newRow("frame count") << "ten" << 10.0 << false;
    QTest::newRow("looping: last into first") << "spin" << 9.5 << true;
    QTest::newRow("looping: frame count") << "spin" << 10.0 << false;
    QTest::newRow("not a number") << "ten" << nan << false;
    QTest::newRow("infinite") << "ten" << infinity << false;
    QTest::newRow("negative") << "ten" << -0.1 << false;
    QTest::newRow("unknown clip") << "nope" << 0.0 << false;
}

// Hold positions are fractional frame indices. A non-looping clip accepts [0, last frame]; a
// looping one accepts up to, but not including, its frame count, because the part past the last
// frame blends into frame 0.
void TestPetPlaybackController::holdAcceptsPositionsInsideTheClip()
{
    QFETCH(QString, clip);
    QFETCH(double, position);
    QFETCH(bool, accepted);
    PlaybackRig rig;
    auto &c = rig.c();
    QCOMPARE(c.hold(clip, position), accepted);
    // A refused hold starts no run, so the serial stays 0 and the status stays cleared.
    if (!accepted) {
        QCOMPARE(c.status(), QStringLiteral("cleared"));
        QCOMPARE(c.runSerial(), quint64(0));
        return;
    }
    // Both accepted rows floor to frame 9 for display.
    QCOMPARE(c.status(), QStringLiteral("held"));
    QVERIFY(showsFrame(c, 9));
    // The held run's first frame starts its clock frozen.
    QCOMPARE(c.status(), QStringLiteral("paused"));
}

// The blend weights the next frame by the fractional part in 16-bit fixed point.
void TestPetPlaybackController::holdShowsHeldAndBlendedFrames()
{
    PlaybackRig rig;
    auto &c = rig.c();
    QVERIFY(c.hold(QStringLiteral("fade"), 0.25));
    QCOMPARE(c.status(), QStringLiteral("held"));
    QVERIFY(c.pauseRequested());
    QVERIFY(showsFrame(c, 0));
    QCOMPARE(c.status(), QStringLiteral("paused"));
    // red 200 and 100 at a quarter of the way: (49152 * 200 + 16384 * 100 + 32768) >> 16
    QCOMPARE(qRed(shownColour(c)), 175);
    QCOMPARE(qAlpha(shownColour(c)), 255);

    const quint64 run = c.runSerial();
    QSignalSpy state(&c, &PetPlaybackController::stateChanged);
    // Holding another position in the same clip reuses the current run instead of taking a new
    // serial.
    QVERIFY(c.hold(QStringLiteral("fade"), 1.5));
    QCOMPARE(c.runSerial(), run);
    QCOMPARE(c.status(), QStringLiteral("held"));
    QVERIFY(state.count() >= 1);
    QCOMPARE(c.displayedFrame(), 1);
    // A looping clip blends its last frame into its first.
    QCOMPARE(qRed(shownColour(c)), 150);
    QVERIFY(c.holdFrame(QStringLiteral("fade"), 1));
    QCOMPARE(qRed(shownColour(c)), 100);

    // Across pages: frame 9 lies on the second page, frame 0 on the first.
    QVERIFY(c.hold(QStringLiteral("spin"), 9.5));
    // Holding a different clip starts a new run.
    QCOMPARE(c.runSerial(), run + 1);
    QVERIFY(showsFrame(c, 9));
    const QRgb a = colourOf(9);
    const QRgb b = colourOf(0);
    // At a weight of one half the fixed-point blend reduces to (a + b + 1) / 2 per channel,
    // rounding halves up.
    QCOMPARE(shownColour(c), qRgba((qRed(a) + qRed(b) + 1) / 2, (qGreen(a) + qGreen(b) + 1) / 2,
                                   (qBlue(a) + qBlue(b) + 1) / 2, 255));
}

// Resuming a run started by holdFrame keeps the held frame: 10 s later it still shows frame 5 and
// never completes.
void TestPetPlaybackController::resumeKeepsTheHeldFrame()
{
    PlaybackRig rig;
    auto &c = rig.c();
    QSignalSpy completed(&c, &PetPlaybackController::playbackCompleted);
    QVERIFY(c.holdFrame(QStringLiteral("ten"), 5));
    QVERIFY(showsFrame(c, 5));
    c.resume();
    QCOMPARE(c.status(), QStringLiteral("playing"));
    QVERIFY(c.playing());
    rig.clock.advance(10 * S);
    c.tick();
    QCOMPARE(c.displayedFrame(), 5);
    QCOMPARE(c.action(), QStringLiteral("ten"));
    QCOMPARE(completed.count(), 0);

    // A fresh run afterwards times normally again: 500 ms into "jump" is frame 4.
    QVERIFY(c.playAction(QStringLiteral("jump")));
    QVERIFY(showsFrame(c, 0));
    rig.tickAt(rig.clock.now(), 500 * Ms);
    QCOMPARE(c.displayedFrame(), 4);
}

// A pause stops the run's clock, and resume continues from the frame where it stopped.
void TestPetPlaybackController::pauseFreezesTheClock()
{
    PlaybackRig rig;
    auto &c = rig.c();
    QVERIFY(c.playAction(QStringLiteral("wave")));
    QVERIFY(showsFrame(c, 0));
    QVERIFY(rig.decoded(QStringLiteral("wave"), 1));
    const qint64 origin = rig.clock.now();
    rig.tickAt(origin, 550 * Ms);
    QCOMPARE(c.displayedFrame(), 5);

    c.pause();
    QCOMPARE(c.status(), QStringLiteral("paused"));
    QVERIFY(c.paused());
    QVERIFY(!c.playing());
    rig.clock.advance(2 * S);
    c.tick();
    QCOMPARE(c.displayedFrame(), 5);

    // A seek while paused shows its frame but leaves the clock frozen.
    QVERIFY(c.seek(2000));
    QCOMPARE(c.displayedFrame(), 20);
    rig.clock.advance(S);
    c.tick();
    QCOMPARE(c.displayedFrame(), 20);

    c.resume();
    QCOMPARE(c.status(), QStringLiteral("playing"));
    QVERIFY(c.playing());
    rig.clock.advance(100 * Ms);
    c.tick();
    QCOMPARE(c.displayedFrame(), 21);
}

void TestPetPlaybackController::seekMovesOnlyARunningClock_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("inside") << "running" << qint64(1500) << true;
    QTest::newRow("last millisecond") << "running" << qint64(2999) << true;
    QTest::newRow("at the duration") << "running" << qint64(3000) << false;
    QTest::newRow("past the end") << "running" << qint64(60000) << false;
    QTest::newRow("negative") << "running" << qint64(-1) << false;
    QTest::newRow("loading") << "loading" << qint64(1000) << false;
    QTest::newRow("holding") << "holding" << qint64(1000) << false;
    QTest::newRow("whole run") << "whole" << qint64(1000) << false;
    QTest::newRow("cleared") << "cleared" << qint64(1000) << false;
}

// A seek succeeds only while an ordinary run is playing. The target must lie in [0, 3000) ms,
// landing on ms / 100 (1500 gives 15, 2999 gives 29). A refused seek leaves the displayed frame as
// it was, including -1 while loading.
void TestPetPlaybackController::seekMovesOnlyARunningClock()
{
    QFETCH(QString, scenario);
    QFETCH(qint64, ms);
    QFETCH(bool, accepted);
    PlaybackRig rig;
    auto &c = rig.c();
    if (scenario == QLatin1String("loading")) {
        rig.pack.close();
        QVERIFY(c.playAction(QStringLiteral("wave")));
    } else if (scenario == QLatin1String("holding")) {
        QVERIFY(c.holdFrame(QStringLiteral("wave"), 3));
        QVERIFY(showsFrame(c, 3));
        // Resuming a held run still leaves it a hold, which seek refuses.
        c.resume();
    } else {
        QVERIFY(scenario == QLatin1String("whole") ? c.playActionWholeRun(QStringLiteral("wave"))
                                                   : c.playAction(QStringLiteral("wave")));
        QVERIFY(showsFrame(c, 0));
        QVERIFY(rig.decoded(QStringLiteral("wave"), 1));
        if (scenario == QLatin1String("cleared"))
            c.clear();
    }
    const int before = c.displayedFrame();
    QCOMPARE(c.seek(ms), accepted);
    QCOMPARE(c.displayedFrame(), accepted ? int(ms / 100) : before);
}

// Starting another run replaces the current one at once: the serial advances, display resets to
// -1, and the interrupted run reports no completion.
void TestPetPlaybackController::anotherRunInterruptsTheCurrentOne()
{
    PlaybackRig rig;
    auto &c = rig.c();
    QSignalSpy completed(&c, &PetPlaybackController::playbackCompleted);
    QSignalSpy finished(&c, &PetPlaybackController::actionFinished);
    QVERIFY(c.playAction(QStringLiteral("wave")));
    QVERIFY(showsFrame(c, 0));
    const quint64 waveRun = c.runSerial();
    rig.tickAt(rig.clock.now(), 750 * Ms);
    QCOMPARE(c.displayedFrame(), 7);

    QVERIFY(c.playAction(QStringLiteral("jump")));
    QCOMPARE(c.runSerial(), waveRun + 1);
    QCOMPARE(c.action(), QStringLiteral("jump"));
    QCOMPARE(c.status(), QStringLiteral("loading"));
    QCOMPARE(c.displayedFrame(), -1);
    // The interrupted run is not reported as completed.
    QCOMPARE(completed.count(), 0);

    QVERIFY(showsFrame(c, 0));
    const qint64 origin = rig.clock.now();
    rig.tickAt(origin, 500 * Ms);
    QCOMPARE(c.displayedFrame(), 4);
    rig.tickAt(origin, 875 * Ms);
    QCOMPARE(c.displayedFrame(), 7);
    rig.tickAt(origin, S);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.at(0).at(0).toString(), QStringLiteral("jump"));
    QCOMPARE(completed.at(0).at(1).value<quint64>(), waveRun + 1);
    QCOMPARE(completed.at(0).at(2).toBool(), true);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(c.action(), QStringLiteral("idle"));
}

// The listener takes only the clip id, which Qt allows for a signal with more arguments. Its
// playAction inside playbackCompleted must win over the controller's own fallback to idle.
void TestPetPlaybackController::aCompletionListenerMayStartTheNextRun()
{
    PlaybackRig rig;
    auto &c = rig.c();
    QSignalSpy finished(&c, &PetPlaybackController::actionFinished);
    connect(&c, &PetPlaybackController::playbackCompleted, &c, [&c](const QString &id) {
        if (id == QLatin1String("jump"))
            c.playAction(QStringLiteral("ten"));
    });
    QVERIFY(c.playAction(QStringLiteral("jump")));
    QVERIFY(showsFrame(c, 0));
    const quint64 run = c.runSerial();
    rig.tickAt(rig.clock.now(), S);
    // The listener's run stands; the controller does not fall back to idle over it.
    QCOMPARE(c.action(), QStringLiteral("ten"));
    // Only one new serial is used, so idle never started in between, while actionFinished still
    // reports "jump" once.
    QCOMPARE(c.runSerial(), run + 1);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("jump"));
}

// Lookup is exact and case-sensitive, so "Wave" is unknown. Refused calls emit no signals and
// leave the current run intact.
void TestPetPlaybackController::unknownClipsChangeNothing()
{
    PlaybackRig rig;
    auto &c = rig.c();
    QVERIFY(c.playAction(QStringLiteral("wave")));
    QVERIFY(showsFrame(c, 0));
    const quint64 run = c.runSerial();
    QSignalSpy state(&c, &PetPlaybackController::stateChanged);
    QSignalSpy frames(&c, &PetPlaybackController::frameChanged);
    QVERIFY(!c.playAction(QStringLiteral("nope")));
    QVERIFY(!c.playActionWholeRun(QStringLiteral("Wave")));
    QVERIFY(!c.playAction(QString()));
    QVERIFY(!c.hold(QStringLiteral("nope"), 0));
    QCOMPARE(c.runSerial(), run);
    QCOMPARE(c.action(), QStringLiteral("wave"));
    QCOMPARE(c.status(), QStringLiteral("playing"));
    QCOMPARE(state.count(), 0);
    QCOMPARE(frames.count(), 0);
}

void TestPetPlaybackController::failuresStopTheRun_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("message");
    QTest::newRow("page digest wrong") << "broken" << "Page plaintext digest mismatch";
    QTest::newRow("no page for the frame") << "gap" << "Frame descriptor missing";
    QTest::newRow("store refuses the run") << "released" << "Playback run unavailable";
}

// Three causes — a page failing its digest, a frame with no page descriptor, and a store that no
// longer knows the instance — all end in "error". Each stops the timer and carries the store's
// message.
void TestPetPlaybackController::failuresStopTheRun()
{
    QFETCH(QString, scenario);
    QFETCH(QString, message);
    PlaybackRig rig;
    auto &c = rig.c();
    if (scenario == QLatin1String("broken")) {
        QVERIFY(c.playAction(QStringLiteral("broken")));
        QVERIFY(waitFor([&] { return c.status() == QLatin1String("error"); }));
    } else if (scenario == QLatin1String("gap")) {
        QVERIFY(c.playAction(QStringLiteral("gap")));
        QVERIFY(showsFrame(c, 0));
        const qint64 origin = rig.clock.now();
        rig.tickAt(origin, 750 * Ms);
        // "gap" shows frame 9 at 750 ms; its failure comes at the next tick, when the following
        // frame has no descriptor.
        QCOMPARE(c.displayedFrame(), 9);
        rig.tickAt(origin, 850 * Ms);
    } else {
        rig.store->releaseInstance(PlaybackRig::Instance);
        QVERIFY(!c.playAction(QStringLiteral("jump")));
    }
    QCOMPARE(c.status(), QStringLiteral("error"));
    QCOMPARE(c.error(), message);
    QVERIFY(!c.playing());
    QVERIFY(!c.isPresenting());
    QVERIFY(!tickTimer(c)->isActive());
    // Pausing and resuming do not leave the error; only a new run does.
    c.pause();
    c.resume();
    QCOMPARE(c.status(), QStringLiteral("error"));
}

// resourceFailed only matters for pages the current display depends on. "wave" page 1 is not shown
// yet, while page 0 holds frame 0.
void TestPetPlaybackController::ignoresFailuresOfPagesItDoesNotShow()
{
    PlaybackRig rig;
    auto &c = rig.c();
    QVERIFY(c.playAction(QStringLiteral("wave")));
    QVERIFY(showsFrame(c, 0));
    emit rig.store->resourceFailed(rig.page(QStringLiteral("wave"), 1).key(), QStringLiteral("elsewhere"));
    QCOMPARE(c.status(), QStringLiteral("playing"));
    emit rig.store->resourceFailed(rig.page(QStringLiteral("wave"), 0).key(), QStringLiteral("gone"));
    QCOMPARE(c.status(), QStringLiteral("error"));
    QCOMPARE(c.error(), QStringLiteral("gone"));

    // A blended hold also depends on the page of the next frame.
    QVERIFY(c.hold(QStringLiteral("spin"), 4.5));
    QVERIFY(showsFrame(c, 4));
    emit rig.store->resourceFailed(rig.page(QStringLiteral("spin"), 1).key(), QStringLiteral("next gone"));
    QCOMPARE(c.error(), QStringLiteral("next gone"));
}

// Both revoking the store and destroying it clear the display and refuse later runs. After
// destruction, stop does not fall back to idle either.
void TestPetPlaybackController::revokedOrDestroyedStoreClears()
{
    {
        PlaybackRig rig;
        auto &c = rig.c();
        QVERIFY(c.playAction(QStringLiteral("wave")));
        QVERIFY(showsFrame(c, 0));
        QSignalSpy frames(&c, &PetPlaybackController::frameChanged);
        rig.store->revoke();
        QCOMPARE(c.status(), QStringLiteral("cleared"));
        QVERIFY(c.displayedImage().isNull());
        // One frameChanged for the switch to a null image.
        QCOMPARE(frames.count(), 1);
        QVERIFY(!c.playAction(QStringLiteral("wave")));
        QVERIFY(!c.hold(QStringLiteral("wave"), 1));
        QCOMPARE(c.status(), QStringLiteral("cleared"));
    }
    {
        PlaybackRig rig;
        auto &c = rig.c();
        QVERIFY(c.playAction(QStringLiteral("wave")));
        QVERIFY(showsFrame(c, 0));
        rig.store.reset();
        QCOMPARE(c.status(), QStringLiteral("cleared"));
        QVERIFY(!c.playAction(QStringLiteral("wave")));
        c.stop();
        QCOMPARE(c.status(), QStringLiteral("cleared"));
    }
}

// Hiding the only host window suspends playback as a pause, without setting pauseRequested.
// Showing it again resumes from the same frame (3, then 4 after 100 ms). QTRY waits because
// visibility changes arrive as window events.
void TestPetPlaybackController::hidingTheOnlyHostSuspends()
{
    PlaybackRig rig;
    auto &c = rig.c();
    QVERIFY(c.playAction(QStringLiteral("wave")));
    QVERIFY(showsFrame(c, 0));
    QVERIFY(rig.decoded(QStringLiteral("wave"), 1));

    QWindow pet;
    pet.resize(64, 64);
    c.setPetWindowHost(&pet);
    pet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pet));
    QTRY_VERIFY(!c.hostSuspended());

    rig.tickAt(rig.clock.now(), 300 * Ms);
    QCOMPARE(c.displayedFrame(), 3);
    pet.hide();
    QTRY_VERIFY(c.hostSuspended());
    QVERIFY(c.paused());
    QVERIFY(!c.playing());
    QVERIFY(!c.pauseRequested());
    QCOMPARE(c.status(), QStringLiteral("paused"));
    rig.clock.advance(2 * S);
    c.tick();
    QCOMPARE(c.displayedFrame(), 3);

    pet.show();
    QTRY_VERIFY(!c.hostSuspended());
    QCOMPARE(c.status(), QStringLiteral("playing"));
    rig.clock.advance(100 * Ms);
    c.tick();
    QCOMPARE(c.displayedFrame(), 4);
}

// The pet host alone, never shown, does not suspend, but adding a hidden room host does. A shown
// settings host counts only while the dashboard is active, and a shown room lifts suspension until
// it is minimized.
void TestPetPlaybackController::extraHostsCountWhileVisible()
{
    PlaybackRig rig;
    auto &c = rig.c();
    QVERIFY(c.playAction(QStringLiteral("idle")));
    QVERIFY(showsFrame(c, 0));

    QWindow pet;
    QWindow room;
    QWindow settings;
    settings.resize(64, 64);
    settings.show();
    QVERIFY(QTest::qWaitForWindowExposed(&settings));

    c.setPetWindowHost(&pet);
    QVERIFY(!c.hostSuspended());
    c.setRoomWindowHost(&room);
    QVERIFY(c.hostSuspended());
    // The settings window keeps the pet playing only while it shows the dashboard.
    c.setSettingsWindowHost(&settings);
    QVERIFY(c.hostSuspended());
    c.setDashboardActive(true);
    QVERIFY(!c.hostSuspended());
    QCOMPARE(c.status(), QStringLiteral("playing"));
    c.setDashboardActive(false);
    QVERIFY(c.hostSuspended());

    room.resize(64, 64);
    room.show();
    QTRY_VERIFY(!c.hostSuspended());
    room.showMinimized();
    QTRY_VERIFY(c.hostSuspended());
}

// Creates the Qt application object that the QWindow cases need, then runs each private slot with
// its data rows.
QTEST_MAIN(TestPetPlaybackController)
#include "tst_petplaybackcontroller.moc"
