/*
 * Tests how PetPlaybackController plays a clip's sound through AudioDeviceBinding. K7Rig runs the
 * built-in pack. PlaybackRig runs a test pack whose reads can be held at a gate, together with a
 * fake clock, so a test can hand a sound over itself through onAudioReady, tagged with an instance
 * and a generation. The tests follow the run's status, the audio error, the binding's device state
 * and the third argument of playbackCompleted. That argument is true only when the sound played;
 * the run goes on silently whenever the sound fails.
 */
#include "playback/audiodevicebinding.h"
#include "k7rig.h"

#include <QAudioOutput>
#include <QFutureWatcherBase>
#include <QJsonArray>
#include <QJsonObject>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QTest>

using namespace PetPlayback;

namespace {

// Clock units are nanoseconds: Ms is one millisecond and S one second.
constexpr qint64 Ms = 1000000;
constexpr qint64 S = 1000000000;

std::shared_ptr<FakeAudioOutputSource> speakers()
{
    auto source = std::make_shared<FakeAudioOutputSource>();
    source->setDevices({QByteArrayLiteral("speaker")});
    return source;
}

// Only audioOutputs is set; every other field keeps its default.
PetPlaybackController::Environment withOutputs(std::shared_ptr<AudioOutputSource> outputs)
{
    PetPlaybackController::Environment environment;
    environment.audioOutputs = std::move(outputs);
    return environment;
}

// Starts "chirp" with its sound read held back at the pack's gate, so the test hands the sound over.
bool startChirpWithHeldSound(PlaybackRig &rig)
{
    // Sound is switched on before playAction, so the new run asks the pack for chirp.wav.
    rig.c().setAudioEnabled(true);
    rig.pack.close();
    rig.pack.open(1);
    // True once frame 0 is shown, which happens while the run still waits for its sound.
    return rig.c().playAction(QStringLiteral("chirp"))
        && waitFor([&] { return rig.c().displayedFrame() == 0; });
}

QString lastEvent(const AudioDeviceBinding &binding)
{
    return binding.diagnosticLog().last().toObject().value(QStringLiteral("event")).toString();
}

} // namespace

class TestClipAudio : public QObject
{
    Q_OBJECT

private slots:
    void playsAPackSoundFromMemory();
    void takesTheFailurePathWithThisMachinesDevices();
    void aSoundThatNeverLoadsTimesOut();
    void aSoundLoadedAfterTheFirstFrameStartsTheClock();
    void ignoresSoundsOfOtherRunsAndInstances_data();
    void ignoresSoundsOfOtherRunsAndInstances();
    void limitsTheSoundSize_data();
    void limitsTheSoundSize();
    void followsTheSoundSwitch();
    void aRunInErrorFetchesNoSound();
    void joinsALoopingSoundAtTheClipPosition();
    void survivesTheDeviceGoingAway();
    void aRouteBudgetFailureSilencesTheRun();
};

// The run reports "loading" until presenting starts. The sound is fed to the player from memory at
// volume 0.35 and must reach its end without an audio error.
void TestClipAudio::playsAPackSoundFromMemory()
{
    K7Rig rig(speakers());
    auto &c = *rig.controller;
    c.setAudioEnabled(true);
    QVERIFY(c.playAction(QStringLiteral("stretch")));
    QCOMPARE(c.status(), QStringLiteral("loading"));
    QVERIFY(waitFor([&] { return c.isPresenting(); }));
    QCOMPARE(c.status(), QStringLiteral("playing"));
    AudioDeviceBinding *binding = c.audioBinding();
    QVERIFY(binding);
    QVERIFY(binding->isBound());
    QCOMPARE(binding->bindings(), 1);
    QVERIFY(binding->output());
    QCOMPARE(binding->output()->volume(), 0.35f);
    QMediaPlayer *player = binding->player();
    QCOMPARE(player->audioOutput(), binding->output());
    QCOMPARE(player->source(), QUrl(QStringLiteral("memory:///stretch.wav")));
    QVERIFY(waitFor([&] { return player->mediaStatus() == QMediaPlayer::EndOfMedia; }));
    QCOMPARE(c.audioError(), QString());

    const QList<QVariant> completion = rig.finishStretch();
    QVERIFY(!completion.isEmpty());
    // The third completion argument records that the sound played.
    QCOMPARE(completion.at(2).toBool(), true);
}

void TestClipAudio::takesTheFailurePathWithThisMachinesDevices()
{
    // No fake device source is passed, so the outcome depends on the machine. The test logs what
    // happened and only requires what holds in both cases.
    K7Rig rig(nullptr);
    auto &c = *rig.controller;
    c.setAudioEnabled(true);
    QVERIFY(c.playAction(QStringLiteral("stretch")));
    QVERIFY(waitFor([&] { return c.status() == QLatin1String("playing"); }));
    // The sound either plays to its end or fails; the run never waits on it.
    QVERIFY(waitFor([&] {
        const AudioDeviceBinding *binding = c.audioBinding();
        return !c.audioError().isEmpty()
            || (binding && binding->player()->mediaStatus() == QMediaPlayer::EndOfMedia);
    }));
    const bool hasOutput = !QMediaDevices::defaultAudioOutput().isNull();
    qInfo("default output device: %s; sound: %s", hasOutput ? "yes" : "none",
          c.audioError().isEmpty() ? "played" : qPrintable(c.audioError()));
    // With no default output the run must end up with an audio error and an unbound binding.
    if (!hasOutput) {
        // Without an output the player has nowhere to play: its own error becomes the sound's failure.
        QVERIFY(!c.audioError().isEmpty());
        QVERIFY(!c.audioBinding()->isBound());
    }
    QCOMPARE(c.error(), QString());

    // However the sound ended, the completion must agree with whether it played.
    const bool soundPlayed = c.audioError().isEmpty();
    const QList<QVariant> completion = rig.finishStretch();
    QVERIFY(!completion.isEmpty());
    QCOMPARE(completion.at(2).toBool(), soundPlayed);
}

void TestClipAudio::aSoundThatNeverLoadsTimesOut()
{
    PlaybackRig rig(withOutputs(speakers()));
    auto &c = rig.c();
    QSignalSpy completed(&c, &PetPlaybackController::playbackCompleted);
    QVERIFY(startChirpWithHeldSound(rig));
    QCOMPARE(c.status(), QStringLiteral("loading"));

    // The sound is delivered, but with no event loop the player never reports it loaded.
    c.onAudioReady(PlaybackRig::Instance, c.audioGeneration(), silentWav(300), QString());
    QVERIFY(c.audioBinding());
    QCOMPARE(c.status(), QStringLiteral("loading"));
    // From here on no event reaches the player, so it never reports the sound loaded.
    rig.clock.advance(5 * S);
    c.tick();
    QCOMPARE(c.status(), QStringLiteral("loading"));
    QCOMPARE(c.audioError(), QString());
    rig.clock.advance(1);
    c.tick();
    QCOMPARE(c.audioError(), QStringLiteral("Audio preparation timed out"));
    QVERIFY(!c.audioBinding());
    QCOMPARE(c.status(), QStringLiteral("playing"));
    QCOMPARE(c.error(), QString());
    // The run plays silently; for whoever waits on it, the sound has settled.
    QVERIFY(c.isPresenting());

    // Frames count from the moment of the timeout: 900 ms shows frame 7, and at 1 s the run
    // completes with no sound played.
    const qint64 origin = rig.clock.now();
    rig.tickAt(origin, 900 * Ms);
    QCOMPARE(c.displayedFrame(), 7);
    rig.tickAt(origin, S);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.at(0).at(2).toBool(), false);
}

// Frames advance every 125 ms from when the sound was ready. At 124999999 ns frame 0 still shows;
// at exactly 125 ms frame 1 does.
void TestClipAudio::aSoundLoadedAfterTheFirstFrameStartsTheClock()
{
    PlaybackRig rig(withOutputs(speakers()));
    auto &c = rig.c();
    QVERIFY(startChirpWithHeldSound(rig));
    c.onAudioReady(PlaybackRig::Instance, c.audioGeneration(), silentWav(300), QString());
    rig.clock.advance(2 * S);
    QVERIFY(waitFor([&] { return c.isPresenting(); }));
    QCOMPARE(c.status(), QStringLiteral("playing"));
    // The clock started when the sound was ready, not when the frame was.
    const qint64 origin = rig.clock.now();
    rig.tickAt(origin, 124999999);
    QCOMPARE(c.displayedFrame(), 0);
    rig.tickAt(origin, 125 * Ms);
    QCOMPARE(c.displayedFrame(), 1);
}

// The first row uses a generation one lower, the second another instance name, and the third a
// generation that a newer run has replaced.
void TestClipAudio::ignoresSoundsOfOtherRunsAndInstances_data()
{
    QTest::addColumn<QString>("delivery");
    QTest::newRow("older generation") << "older";
    QTest::newRow("another instance") << "instance";
    QTest::newRow("a run that was replaced") << "replaced";
}

void TestClipAudio::ignoresSoundsOfOtherRunsAndInstances()
{
    QFETCH(QString, delivery);
    PlaybackRig rig(withOutputs(speakers()));
    auto &c = rig.c();
    QVERIFY(startChirpWithHeldSound(rig));
    quint64 generation = c.audioGeneration();
    QString instance = PlaybackRig::Instance;
    if (delivery == QLatin1String("older")) {
        generation -= 1;
    } else if (delivery == QLatin1String("instance")) {
        instance = QStringLiteral("pet-visitor");
    } else {
        // Replaying chirp raises the generation, so the saved value now belongs to the old run.
        QVERIFY(c.playAction(QStringLiteral("chirp")));
        QVERIFY(c.audioGeneration() > generation);
    }
    // Each of these deliveries is dropped without creating a binding or an error.
    c.onAudioReady(instance, generation, silentWav(300), QString());
    QVERIFY(!c.audioBinding());
    QCOMPARE(c.audioError(), QString());
    c.tick();
    // The current run still waits for its own sound.
    QCOMPARE(c.status(), QStringLiteral("loading"));
}

void TestClipAudio::limitsTheSoundSize_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<QString>("audioError");
    // 32 MiB is accepted; one byte more is refused, as is an empty buffer with no error text.
    QTest::newRow("32 MiB") << qsizetype(33554432) << QString();
    QTest::newRow("one byte more") << qsizetype(33554433) << QStringLiteral("Audio buffer size invalid");
    QTest::newRow("empty without an error") << qsizetype(0) << QStringLiteral("Audio buffer size invalid");
}

// An accepted sound keeps the run loading until the player is ready; a refused one lets it present
// at once.
void TestClipAudio::limitsTheSoundSize()
{
    QFETCH(qsizetype, size);
    QFETCH(QString, audioError);
    PlaybackRig rig(withOutputs(speakers()));
    auto &c = rig.c();
    QVERIFY(startChirpWithHeldSound(rig));
    c.onAudioReady(PlaybackRig::Instance, c.audioGeneration(), QByteArray(size, 'x'), QString());
    QCOMPARE(c.audioError(), audioError);
    QCOMPARE(c.audioBinding() != nullptr, audioError.isEmpty());
    // A refused sound lets the run go on silently at once, and nothing waits for it any more.
    QCOMPARE(c.status(), audioError.isEmpty() ? QStringLiteral("loading") : QStringLiteral("playing"));
    QCOMPARE(c.isPresenting(), !audioError.isEmpty());
}

void TestClipAudio::followsTheSoundSwitch()
{
    PlaybackRig rig(withOutputs(speakers()));
    auto &c = rig.c();
    QSignalSpy state(&c, &PetPlaybackController::stateChanged);
    // Setting the same value twice emits only one stateChanged.
    c.setAudioEnabled(true);
    c.setAudioEnabled(true);
    QCOMPARE(state.count(), 1);

    QVERIFY(c.playAction(QStringLiteral("chirp")));
    QVERIFY(waitFor([&] { return c.isPresenting(); }));
    QVERIFY(c.audioBinding());
    const auto soundReads = [&rig] { return rig.pack.reads().count(QStringLiteral("chirp.wav")); };
    const qsizetype readsBefore = soundReads();

    state.clear();
    // Switching sound off drops the binding while the run keeps playing.
    c.setAudioEnabled(false);
    QVERIFY(!c.audioBinding());
    QCOMPARE(state.count(), 1);
    QCOMPARE(c.status(), QStringLiteral("playing"));

    // Switching it on again reads chirp.wav once more.
    c.setAudioEnabled(true);
    QVERIFY(waitFor([&] { return c.audioBinding() != nullptr; }));
    QCOMPARE(soundReads(), readsBefore + 1);

    // A held frame has no sound, and switching sound on again asks for none.
    QVERIFY(c.holdFrame(QStringLiteral("chirp"), 3));
    QVERIFY(!c.audioBinding());
    QVERIFY(waitFor([&] { return rig.store->findChildren<QFutureWatcherBase *>().isEmpty(); }));
    c.setAudioEnabled(false);
    c.setAudioEnabled(true);
    QVERIFY(rig.store->findChildren<QFutureWatcherBase *>().isEmpty());
    QCOMPARE(soundReads(), readsBefore + 1);
}

void TestClipAudio::aRunInErrorFetchesNoSound()
{
    PlaybackRig rig(withOutputs(speakers()));
    auto &c = rig.c();
    QVERIFY(c.playAction(QStringLiteral("chirp")));
    QVERIFY(waitFor([&] { return c.displayedFrame() == 0; }));
    const PetPlayback::AtlasPage page = rig.catalog.clips.value(QStringLiteral("chirp")).pages.first();
    // A page failure puts the run into "error".
    emit rig.store->resourceFailed(page.key(), QStringLiteral("Page plaintext digest mismatch"));
    QCOMPARE(c.status(), QStringLiteral("error"));
    QVERIFY(waitFor([&] { return rig.store->findChildren<QFutureWatcherBase *>().isEmpty(); }));

    // The store starts a sound read at once when one is asked for.
    c.setAudioEnabled(true);
    // The check follows processEvents as well, so a read queued for later would also show up in
    // the pack's read count.
    QVERIFY(rig.store->findChildren<QFutureWatcherBase *>().isEmpty());
    QCoreApplication::processEvents();
    QCOMPARE(rig.pack.reads().count(QStringLiteral("chirp.wav")), 0);
    QVERIFY(!c.audioBinding());
    QCOMPARE(c.status(), QStringLiteral("error"));
}

void TestClipAudio::joinsALoopingSoundAtTheClipPosition()
{
    PlaybackRig rig(withOutputs(speakers()));
    auto &c = rig.c();
    // hum loops; at 6.2 s it shows frame 12.
    QVERIFY(c.playAction(QStringLiteral("hum")));
    QVERIFY(waitFor([&] { return c.displayedFrame() == 0; }));
    rig.clock.advance(6200 * Ms);
    c.tick();
    QCOMPARE(c.displayedFrame(), 12);

    // The pack is closed so that the test delivers the sound itself, after the clip has already
    // been playing for a while.
    rig.pack.close();
    c.setAudioEnabled(true);
    c.onAudioReady(PlaybackRig::Instance, c.audioGeneration(), silentWav(3000), QString());
    QVERIFY(c.audioBinding());
    QMediaPlayer *player = c.audioBinding()->player();
    QCOMPARE(player->loops(), int(QMediaPlayer::Infinite));
    qint64 startedAt = -1;
    // Records the player's position the first time the media reports loaded or buffered.
    connect(player, &QMediaPlayer::mediaStatusChanged, this, [&](QMediaPlayer::MediaStatus status) {
        if (startedAt < 0 && (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia))
            startedAt = player->position();
    });
    QVERIFY(waitFor([&] { return startedAt >= 0; }));
    // 6.2 s into a 2.5 s loop.
    QCOMPARE(startedAt, qint64(1200));
    QVERIFY(waitFor([&] { return player->playbackState() == QMediaPlayer::PlayingState; }));
}

// Losing the only device mid-run detaches the output without an audio error. The run keeps its
// frames, a new device binds again, and the completion still reports the sound as played.
void TestClipAudio::survivesTheDeviceGoingAway()
{
    const auto outputs = speakers();
    PlaybackRig rig(withOutputs(outputs));
    auto &c = rig.c();
    QSignalSpy completed(&c, &PetPlaybackController::playbackCompleted);
    c.setAudioEnabled(true);
    QVERIFY(c.playAction(QStringLiteral("chirp")));
    QVERIFY(waitFor([&] { return c.isPresenting(); }));
    AudioDeviceBinding *binding = c.audioBinding();
    QVERIFY(binding->isBound());

    // From here on the test steps the binding itself; no event loop runs.
    const qint64 origin = rig.clock.now();
    rig.tickAt(origin, 250 * Ms);
    QCOMPARE(c.displayedFrame(), 2);
    outputs->setDevices({});
    outputs->announce();
    QVERIFY(binding->isRefreshPending());
    // The refresh is called by hand at 500 ms, with the device list empty.
    rig.clock.set(origin + 500 * Ms);
    binding->refresh();
    QVERIFY(!binding->isBound());
    QVERIFY(!binding->output());
    QVERIFY(!binding->player()->audioOutput());
    QCOMPARE(lastEvent(*binding), QStringLiteral("output.detached-no-device"));

    rig.tickAt(origin, 500 * Ms);
    QCOMPARE(c.displayedFrame(), 4);
    QCOMPARE(c.audioError(), QString());
    QVERIFY(c.isPresenting());

    outputs->setDevices({QByteArrayLiteral("headset")});
    outputs->announce();
    // Announcing a new device "headset" lets the refresh at 650 ms bind a second output.
    rig.clock.set(origin + 650 * Ms);
    binding->refresh();
    QVERIFY(binding->isBound());
    QCOMPARE(binding->bindings(), 2);
    QCOMPARE(binding->player()->audioOutput(), binding->output());

    rig.tickAt(origin, 900 * Ms);
    QCOMPARE(c.displayedFrame(), 7);
    rig.tickAt(origin, S);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.at(0).at(2).toBool(), true);
}

void TestClipAudio::aRouteBudgetFailureSilencesTheRun()
{
    const auto outputs = speakers();
    PlaybackRig rig(withOutputs(outputs));
    auto &c = rig.c();
    QSignalSpy completed(&c, &PetPlaybackController::playbackCompleted);
    c.setAudioEnabled(true);
    QVERIFY(c.playAction(QStringLiteral("chirp")));
    QVERIFY(waitFor([&] { return c.isPresenting(); }));
    AudioDeviceBinding *binding = c.audioBinding();

    // Paused, so that the devices can churn without the run reaching its end.
    c.pause();
    QSignalSpy state(&c, &PetPlaybackController::stateChanged);
    // The start already bound once, so MaxBindings rounds give MaxBindings - 1 rebinds plus one
    // over budget. Each round notifies 600 ms after the last bind and refreshes 150 ms later, when
    // that delay is due.
    for (int i = 0; i < AudioDeviceBinding::MaxBindings; ++i) {
        rig.clock.advance(600 * Ms);
        outputs->announce();
        rig.clock.advance(150 * Ms);
        binding->refresh();
    }
    QCOMPARE(binding->bindings(), AudioDeviceBinding::MaxBindings);
    QVERIFY(binding->isDegraded());
    // The binding's failure text becomes the run's audio error: one state change, no run error,
    // and the run stays paused.
    QCOMPARE(c.audioError(), QStringLiteral("Audio route notification budget exhausted; output detached"));
    QCOMPARE(state.count(), 1);
    QCOMPARE(c.error(), QString());
    QCOMPARE(c.status(), QStringLiteral("paused"));

    // After resuming, the run completes at 1 s, reporting the sound as not played.
    c.resume();
    const qint64 origin = rig.clock.now();
    rig.tickAt(origin, 900 * Ms);
    QCOMPARE(c.displayedFrame(), 7);
    rig.tickAt(origin, S);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.at(0).at(2).toBool(), false);
}

QTEST_MAIN(TestClipAudio)
#include "tst_clipaudio.moc"
