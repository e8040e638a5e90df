/*
 * Tests the preview model that builds the main pet player from an action pack. Each test makes a
 * Model: preferences and the model on a throw-away root, with the model's playerChanged and
 * changed signals recorded in a log. The tests then rebuild the player through reloadResources,
 * the reader and resources factories, installResources or setPetInstanceId. They check which
 * source wins, that an old player is dropped before its successor appears, and how user pauses,
 * reduce motion and hidden hosts stop the pet. Failed verification, a damaged atlas and shutdown
 * must each leave the model in a usable state.
 */
#include "playback/petplaybackcontroller.h"
#include "app/previewapplication.h"
#include "app/previewpreferences.h"
#include "app/reminderscheduler.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>
#include <QTest>

#include <memory>
#include <stdexcept>

using PetPlayback::PetPlaybackController;

namespace {

const QString Idle = QStringLiteral("idle");
const QString Stretch = QStringLiteral("stretch");
const QString Wave = QStringLiteral("wave");
// The exact resourceMessage the model must report whenever no bundle could be built, whatever the
// cause.
const QString Verification = QStringLiteral("资源校验未通过，保留原文件供恢复。");
const QString Manifest = QStringLiteral("manifest.json");
// Byte cap handed to every manifest read, both here and in the pinned reader below.
constexpr qint64 ManifestLimit = 262144;

// The pack's folder is fixed at build time; Model::BuiltInPack reads it in place, so tests that
// change pack files use Model::OwnCopy instead.
QString builtInPack()
{
    return QStringLiteral(MIPO_K7_DIR);
}

// Gives an empty array when the file cannot be opened, so a comparison against a missing file sees
// empty bytes.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only if the file opened, was truncated and took every byte.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Hex digest, so it compares directly with the pinned value that pinnedPack captures.
QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Stands in for the content updates' pinned reader: the pack is served only while its manifest
// still has the digest it shipped with.
PreviewApplication::ReaderFactory pinnedPack(const QString &folder, const QByteArray &manifestSha)
{
    // Each call makes a fresh folder reader and re-reads the manifest, so damage made after the
    // factory was installed shows on the next rebuild; a read error or a changed digest throws
    // instead of returning a reader.
    return [folder, manifestSha] {
        PetPlayback::ResourceReader reader = PetPlayback::makeFolderReader(folder);
        const PetPlayback::ReadResult manifest = reader(Manifest, ManifestLimit);
        if (!manifest.error.isEmpty() || sha256(manifest.bytes) != manifestSha)
            throw std::runtime_error("built-in pack does not match its digest");
        return reader;
    };
}

// The third argument becomes the room scene, so roomScene()["source"] tells which bundle the model
// is using: "factory", "installed" or, in deferredRoomIsReadOnFirstUse, "pack".
std::shared_ptr<const PreviewApplication::PreparedResources> bundleTagged(const QString &tag)
{
    return PreviewApplication::prepareResources(PetPlayback::makeFolderReader(builtInPack()), {},
                                                {{QStringLiteral("source"), tag}});
}

// Preferences and the model on a throw-away data root. Sound is off so that no run waits for an
// audio device. `log` records the model's signals, "player:new" or "player:none" for playerChanged.
class Model
{
public:
    // BuiltInPack reads the shared pack in place, OwnCopy copies its top-level files into the root
    // so a test may damage them, and MissingFolder names a folder that is never created.
    enum Content { BuiltInPack, OwnCopy, MissingFolder };

    explicit Model(Content content = BuiltInPack)
    {
        // Failing here stops the test before anything is written outside a private root.
        if (!root.isValid())
            throw std::runtime_error("no temporary data root");
        contentDirectory = builtInPack();
        if (content == OwnCopy) {
            contentDirectory = root.filePath(QStringLiteral("K7"));
            QDir().mkpath(contentDirectory);
            const QDir source(builtInPack());
            // Only plain files are copied (QDir::Files); an OwnCopy therefore holds no subfolders.
            for (const QString &name : source.entryList(QDir::Files)) {
                if (!QFile::copy(source.filePath(name), contentDirectory + QLatin1Char('/') + name))
                    throw std::runtime_error("cannot copy the built-in pack");
            }
        } else if (content == MissingFolder) {
            contentDirectory = root.filePath(QStringLiteral("absent"));
        }
        preferences = std::make_unique<PreviewPreferences>(root.filePath(QStringLiteral("profile")));
        preferences->setSoundEnabled(false);
        // preferences is declared before app, so app is destroyed first and never outlives the
        // preferences it was given.
        app = std::make_unique<PreviewApplication>(preferences.get(), contentDirectory);
        PreviewApplication *model = app.get();
        // The model is the connection context, so both loggers disconnect when app is destroyed;
        // the first logger tells a rebuild's drop (player:none) from its new player (player:new).
        QObject::connect(model, &PreviewApplication::playerChanged, model,
                         [this, model] { log << (model->player() ? "player:new" : "player:none"); });
        QObject::connect(model, &PreviewApplication::changed, model, [this] { log << "changed"; });
    }

    PetPlaybackController *player() const { return app->player(); }
    QString packFile(const QString &name) const { return contentDirectory + QLatin1Char('/') + name; }

    // The main player is on "idle" with its clock running and a frame shown.
    bool showsIdle(int timeoutMs = 3000)
    {
        // Polled until the timeout: a player must exist, be on idle, report "playing" and have a
        // non-negative displayed frame.
        return QTest::qWaitFor([this] {
            PetPlaybackController *p = app->player();
            return p && p->action() == Idle && p->status() == QLatin1String("playing") && p->displayedFrame() >= 0;
        }, timeoutMs);
    }

    // root comes first so it is destroyed last, after the preferences and model that keep files
    // inside it.
    QTemporaryDir root;
    QString contentDirectory;
    QStringList log;
    std::unique_ptr<PreviewPreferences> preferences;
    std::unique_ptr<PreviewApplication> app;
};

// Ways of asking for a rebuild; the last five change the pet instance id, and only NewPetInstance
// is expected to rebuild.
enum class Trigger { Reload, ReaderFactory, ResourcesFactory, Install, NewPetInstance, SamePetInstance,
                     EmptyPetInstance, TooLongPetInstance, BlankPetInstance };
// Ways a working source is made to fail before the next reload.
enum class Damage { ManifestByteChanged, ManifestMissing, ManifestDigestMismatch, ReaderFactoryThrows,
                    ResourcesFactoryThrows };
// States in which playWhenIdle is tried; only Idle lets it start.
enum class Situation { Idle, OtherClipRuns, UserPaused, HostSuspended, ReduceMotion };
// The kind of pause in force when a new bundle is installed.
enum class PauseKind { None, User, ReduceMotion };

} // namespace

// Needed so QTest::addColumn and QFETCH can carry these enums as data columns.
Q_DECLARE_METATYPE(Trigger)
Q_DECLARE_METATYPE(Damage)
Q_DECLARE_METATYPE(Situation)
Q_DECLARE_METATYPE(PauseKind)

class PreviewApplicationTest : public QObject
{
    Q_OBJECT

private slots:
    void withoutContentNothingHappens();
    void playsIdleAndReturnsToItAfterARun();
    void unknownClipIdsChangeNothing_data();
    void unknownClipIdsChangeNothing();
    void playWhenIdleNeverInterrupts_data();
    void playWhenIdleNeverInterrupts();
    void stopAndTogglePause();
    void actionTimingOfClips_data();
    void actionTimingOfClips();
    void reduceMotionStillsOnlyTheIdlePet();
    void userPauseOutlivesPreferenceChanges();
    void rebuildReplacesThePlayer_data();
    void rebuildReplacesThePlayer();
    void bundleSourcesInOrderOfPrecedence();
    void deferredRoomIsReadOnFirstUse_data();
    void deferredRoomIsReadOnFirstUse();
    void failedVerificationLeavesNoPlayer_data();
    void failedVerificationLeavesNoPlayer();
    void damagedAtlasFailsOnlyItsClip();
    void installKeepsOnlyTheUserPause_data();
    void installKeepsOnlyTheUserPause();
    void newPlayersGetHostsAndDashboard_data();
    void newPlayersGetHostsAndDashboard();
    void shutdownDropsThePlayer();
};

// No reload has happened, so there is no player: every call must be a no-op that returns false or
// empty and emits nothing.
void PreviewApplicationTest::withoutContentNothingHappens()
{
    Model m;
    QVERIFY(!m.player());
    QVERIFY(!m.app->play(Idle));
    QVERIFY(!m.app->playRequested(Stretch));
    QVERIFY(!m.app->playWhenIdle(Stretch));
    m.app->stop();
    m.app->togglePause();
    m.app->setDashboardActive(true);
    m.preferences->setReduceMotion(true);
    QVERIFY(m.app->actionTiming(Idle).isEmpty());
    QVERIFY(!m.app->createPlayer(QStringLiteral("visitor")));
    QVERIFY(!m.app->assetReader());
    QVERIFY(!m.app->uiArtworkReader(QStringLiteral("any")));
    QVERIFY(m.app->choreography().isEmpty());
    QVERIFY(m.app->roomScene().isEmpty());
    m.app->shutdown();
    QVERIFY(m.log.isEmpty());
    QVERIFY(m.app->resourceMessage().isEmpty());

    // Without a pet instance the reminder scheduler refuses to exist, and so does the model.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, PreviewApplication(nullptr, builtInPack()));
}

// The player has no clock of its own to inject here, so the run takes its real 2 s.
void PreviewApplicationTest::playsIdleAndReturnsToItAfterARun()
{
    Model m;
    // One reload gives exactly one player:new and no player:none, and the last signal is changed.
    m.app->reloadResources();
    QCOMPARE(m.log.count(QStringLiteral("player:new")), 1);
    QCOMPARE(m.log.count(QStringLiteral("player:none")), 0);
    QCOMPARE(m.log.constFirst(), QStringLiteral("player:new"));
    QCOMPARE(m.log.constLast(), QStringLiteral("changed"));
    QVERIFY(m.player());
    QCOMPARE(m.player()->instanceID(), m.preferences->petInstanceID());
    // Audio is off because Model turns sound off in the preferences.
    QVERIFY(!m.player()->audioEnabled());
    QVERIFY(m.app->resourceMessage().isEmpty());
    QVERIFY(m.app->choreography().contains(QStringLiteral("carry")));
    QVERIFY(m.app->roomScene().contains(QStringLiteral("base")));
    QVERIFY(m.app->assetReader());
    // The asset reader reads from the same pack: its manifest matches the file byte for byte.
    QCOMPARE(m.app->assetReader()(Manifest, ManifestLimit).bytes, fileBytes(m.packFile(Manifest)));
    QVERIFY(m.showsIdle());

    QSignalSpy completed(m.player(), &PetPlaybackController::playbackCompleted);
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(m.app->play(Stretch));
    QCOMPARE(m.player()->action(), Stretch);
    const quint64 run = m.player()->runSerial();
    QTRY_VERIFY_WITH_TIMEOUT(m.player()->displayedFrame() >= 16, 4000); // into the second page
    QCOMPARE(m.player()->action(), Stretch);
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 4000);
    // 24 frames at 12 fps are 2 s, so a completion sooner than that means frames were skipped.
    QVERIFY2(elapsed.elapsed() >= 2000, "the run ended before the clip's 24 frames at 12 fps");
    QCOMPARE(completed.constFirst().at(0).toString(), Stretch);
    // playbackCompleted carries the action and the run serial of the run that ended, here the
    // serial read when stretch started.
    QCOMPARE(completed.constFirst().at(1).toULongLong(), run);
    // After completing, the player goes back to idle on its own.
    QCOMPARE(m.player()->action(), Idle);
    QVERIFY(m.showsIdle());
}

void PreviewApplicationTest::unknownClipIdsChangeNothing_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("id");
    QTest::newRow("play, unknown") << "play" << "somersault";
    QTest::newRow("play, empty") << "play" << "";
    // Clip ids are case-sensitive: "Stretch" is not the known "stretch".
    QTest::newRow("play, other case") << "play" << "Stretch";
    QTest::newRow("requested, unknown") << "playRequested" << "somersault";
    QTest::newRow("when idle, unknown") << "playWhenIdle" << "somersault";
}

void PreviewApplicationTest::unknownClipIdsChangeNothing()
{
    QFETCH(QString, call);
    QFETCH(QString, id);
    Model m;
    m.app->reloadResources();
    QVERIFY(m.showsIdle());
    const quint64 run = m.player()->runSerial();
    const int frame = m.player()->displayedFrame();
    m.log.clear();

    // started begins true, so a call that never ran would fail the check below.
    bool started = true;
    if (call == QLatin1String("play"))
        started = m.app->play(id);
    else if (call == QLatin1String("playRequested"))
        started = m.app->playRequested(id);
    else
        started = m.app->playWhenIdle(id);
    QVERIFY(!started);
    QCOMPARE(m.player()->action(), Idle);
    QCOMPARE(m.player()->runSerial(), run);
    QCOMPARE(m.player()->status(), QStringLiteral("playing"));
    // The idle run went on playing: same serial, frame not reset.
    QVERIFY(m.player()->displayedFrame() >= frame);
    // A refused request emits neither playerChanged nor changed.
    QVERIFY(m.log.isEmpty());
}

void PreviewApplicationTest::playWhenIdleNeverInterrupts_data()
{
    QTest::addColumn<Situation>("situation");
    QTest::addColumn<bool>("starts");
    QTest::newRow("idle") << Situation::Idle << true;
    QTest::newRow("another clip runs") << Situation::OtherClipRuns << false;
    QTest::newRow("paused by the user") << Situation::UserPaused << false;
    QTest::newRow("suspended by its hidden host") << Situation::HostSuspended << false;
    // Reduce motion stills the idle pet; after the user's toggle it is briefly neither paused nor
    // free to start clips.
    QTest::newRow("reduce motion, idle not yet stilled") << Situation::ReduceMotion << false;
}

void PreviewApplicationTest::playWhenIdleNeverInterrupts()
{
    QFETCH(Situation, situation);
    QFETCH(bool, starts);
    Model m;
    // A window that is never shown counts as hidden; it is shown and exposed first so the later
    // hide is a real change the player follows.
    QWindow hiddenHost;
    m.app->reloadResources();
    QVERIFY(m.showsIdle());
    PetPlaybackController *p = m.player();

    switch (situation) {
    case Situation::Idle:
        break;
    case Situation::OtherClipRuns:
        QVERIFY(m.app->play(Stretch));
        break;
    case Situation::UserPaused:
        m.app->togglePause();
        QVERIFY(p->pauseRequested());
        break;
    case Situation::HostSuspended:
        hiddenHost.resize(64, 64);
        m.app->setPetWindow(&hiddenHost);
        hiddenHost.show();
        QVERIFY(QTest::qWaitForWindowExposed(&hiddenHost));
        hiddenHost.hide();
        QTRY_VERIFY(p->hostSuspended());
        // Host suspension is separate from a user pause: the pause request stays false.
        QVERIFY(!p->pauseRequested());
        break;
    case Situation::ReduceMotion:
        m.preferences->setReduceMotion(true);
        QTRY_VERIFY(p->paused());
        // The user's toggle resumes the idle pet until its next frame; in between it is neither
        // paused nor allowed to start anything on its own.
        m.app->togglePause();
        QVERIFY(!p->paused());
        break;
    }
    const QString before = p->action();
    const quint64 run = p->runSerial();

    // A start switches the action and raises the run serial by exactly one; a refusal changes
    // neither.
    QCOMPARE(m.app->playWhenIdle(Wave), starts);
    QCOMPARE(p->action(), starts ? Wave : before);
    QCOMPARE(p->runSerial(), starts ? run + 1 : run);
}

void PreviewApplicationTest::stopAndTogglePause()
{
    Model m;
    m.app->reloadResources();
    QVERIFY(m.showsIdle());
    PetPlaybackController *p = m.player();

    QVERIFY(m.app->play(Stretch));
    QTRY_COMPARE(p->status(), QStringLiteral("playing"));
    const quint64 run = p->runSerial();
    // stop starts a new idle run, so the serial rises by one.
    m.app->stop();
    QCOMPARE(p->action(), Idle);
    QCOMPARE(p->runSerial(), run + 1);
    QVERIFY(m.showsIdle());

    // A user pause sets both paused and pauseRequested and shows as status "paused"; a second
    // toggle clears it.
    m.app->togglePause();
    QVERIFY(p->paused());
    QVERIFY(p->pauseRequested());
    QCOMPARE(p->status(), QStringLiteral("paused"));
    m.app->togglePause();
    QVERIFY(!p->paused());
    QCOMPARE(p->status(), QStringLiteral("playing"));

    // Stopping a paused clip leaves a running idle pet.
    QVERIFY(m.app->play(Stretch));
    m.app->togglePause();
    QCOMPARE(p->action(), Stretch);
    QVERIFY(p->paused());
    // Stopping a paused clip clears the pause as well as the action.
    m.app->stop();
    QCOMPARE(p->action(), Idle);
    QVERIFY(!p->paused());
    QVERIFY(m.showsIdle());
}

void PreviewApplicationTest::actionTimingOfClips_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("known");
    QTest::addColumn<int>("frameCount");
    QTest::addColumn<double>("fps");
    QTest::addColumn<double>("duration");
    QTest::addColumn<int>("breathRest");
    QTest::addColumn<int>("breathPeak");
    // Idle: 24 frames at 12 fps give 2.0 s, with breath rest on frame 0 and peak on frame 12.
    // Jump: 16 / 12 ≈ 1.33 s. -1 marks a clip without breath frames. The zeros of the unknown rows
    // are never fetched.
    QTest::newRow("idle, with breath frames") << "idle" << true << 24 << 12.0 << 2.0 << 0 << 12;
    QTest::newRow("stretch") << "stretch" << true << 24 << 12.0 << 2.0 << -1 << -1;
    QTest::newRow("jump") << "jump" << true << 16 << 12.0 << 16 / 12.0 << -1 << -1;
    QTest::newRow("unknown") << "somersault" << false << 0 << 0.0 << 0.0 << 0 << 0;
    QTest::newRow("empty id") << "" << false << 0 << 0.0 << 0.0 << 0 << 0;
}

void PreviewApplicationTest::actionTimingOfClips()
{
    QFETCH(QString, id);
    QFETCH(bool, known);
    Model m;
    m.app->reloadResources();
    QVERIFY(m.player());
    const QVariantMap timing = m.app->actionTiming(id);
    if (!known) {
        QVERIFY2(timing.isEmpty(), "an unknown clip has no timing, not a timing of zeros");
        return;
    }
    QFETCH(int, frameCount);
    QFETCH(double, fps);
    QFETCH(double, duration);
    QFETCH(int, breathRest);
    QFETCH(int, breathPeak);
    // QVariantMap keys come sorted, so this exact list also rules out any extra key.
    QCOMPARE(timing.keys(), (QStringList{QStringLiteral("breathPeakFrame"), QStringLiteral("breathRestFrame"),
                                         QStringLiteral("duration"), QStringLiteral("fps"),
                                         QStringLiteral("frameCount")}));
    // The types are checked too: a count must be an Int and the times Doubles, not merely
    // convertible.
    QCOMPARE(timing.value(QStringLiteral("frameCount")).typeId(), int(QMetaType::Int));
    QCOMPARE(timing.value(QStringLiteral("fps")).typeId(), int(QMetaType::Double));
    QCOMPARE(timing.value(QStringLiteral("duration")).typeId(), int(QMetaType::Double));
    QCOMPARE(timing.value(QStringLiteral("frameCount")).toInt(), frameCount);
    QCOMPARE(timing.value(QStringLiteral("fps")).toDouble(), fps);
    QCOMPARE(timing.value(QStringLiteral("duration")).toDouble(), duration);
    QCOMPARE(timing.value(QStringLiteral("breathRestFrame")).toInt(), breathRest);
    QCOMPARE(timing.value(QStringLiteral("breathPeakFrame")).toInt(), breathPeak);
}

void PreviewApplicationTest::reduceMotionStillsOnlyTheIdlePet()
{
    Model m;
    // Reduce motion is set before the first build, so the new player stills itself from the start.
    m.preferences->setReduceMotion(true);
    m.app->reloadResources();
    QVERIFY(m.player());
    PetPlaybackController *p = m.player();

    // The idle pet stops on the first frame it shows.
    QTRY_VERIFY(p->paused());
    QVERIFY(p->pauseRequested());
    QCOMPARE(p->action(), Idle);
    // It stops on the very first frame it shows, frame 0.
    QCOMPARE(p->displayedFrame(), 0);

    // The user's toggle resumes it, but the next idle frame stills it again.
    m.app->togglePause();
    QVERIFY(!p->paused());
    QTRY_VERIFY(p->paused());
    QVERIFY(p->displayedFrame() > 0);
    QCOMPARE(p->action(), Idle);

    // Other clips play through.
    QVERIFY(m.app->play(Wave));
    QVERIFY(!p->paused());
    QTRY_VERIFY(p->displayedFrame() >= 3);
    QCOMPARE(p->action(), Wave);
    QVERIFY(!p->paused());

    // Stopping returns to a still idle pose at once.
    m.app->stop();
    QCOMPARE(p->action(), Idle);
    QVERIFY(p->paused());

    // A request that starts nothing leaves the pause the model's own, so it is still released below.
    QVERIFY(!m.app->play(QStringLiteral("no-such-clip")));
    QVERIFY(!m.app->playRequested(QStringLiteral("no-such-clip")));
    QVERIFY(p->paused());

    // Turning reduce motion off releases the model's own pause.
    m.preferences->setReduceMotion(false);
    QVERIFY(!p->paused());
    QVERIFY(m.showsIdle());
    const int frame = p->displayedFrame();
    QTRY_VERIFY(p->displayedFrame() != frame);
    QVERIFY(!p->paused());
}

void PreviewApplicationTest::userPauseOutlivesPreferenceChanges()
{
    Model m;
    m.app->reloadResources();
    QVERIFY(m.showsIdle());
    PetPlaybackController *p = m.player();

    // The pause comes from the user; neither a reduce motion round trip nor sound changes may
    // release it, though sound changes still reach the player at once.
    m.app->togglePause();
    QVERIFY(p->paused());
    m.preferences->setReduceMotion(true);
    m.preferences->setReduceMotion(false);
    QVERIFY(p->paused());
    m.preferences->setSoundEnabled(true);
    QVERIFY(p->audioEnabled());
    QVERIFY(p->paused());
    m.preferences->setSoundEnabled(false);
    QVERIFY(!p->audioEnabled());
    QVERIFY(p->paused());
    QCOMPARE(p->action(), Idle);
}

void PreviewApplicationTest::rebuildReplacesThePlayer_data()
{
    QTest::addColumn<Trigger>("trigger");
    QTest::addColumn<bool>("rebuilds");
    QTest::newRow("reload") << Trigger::Reload << true;
    QTest::newRow("reader factory installed") << Trigger::ReaderFactory << true;
    QTest::newRow("resources factory installed") << Trigger::ResourcesFactory << true;
    QTest::newRow("bundle installed") << Trigger::Install << true;
    // 128 characters is the longest accepted id; 129, empty and blank ids are refused with no
    // rebuild.
    QTest::newRow("new pet instance, 128 characters") << Trigger::NewPetInstance << true;
    QTest::newRow("same pet instance") << Trigger::SamePetInstance << false;
    QTest::newRow("empty pet instance") << Trigger::EmptyPetInstance << false;
    QTest::newRow("pet instance of 129 characters") << Trigger::TooLongPetInstance << false;
    // The frame store refuses such an id; the rebuild would be left without a player.
    QTest::newRow("pet instance of spaces only") << Trigger::BlankPetInstance << false;
}

void PreviewApplicationTest::rebuildReplacesThePlayer()
{
    QFETCH(Trigger, trigger);
    QFETCH(bool, rebuilds);
    Model m;
    m.app->reloadResources();
    QVERIFY(m.showsIdle());
    // QPointer turns null when the old player is deleted, which shows the rebuild destroyed it.
    const QPointer<PetPlaybackController> old = m.player();
    // An extra player the test owns, built from the same store with its own instance id; it must
    // let go of the store before the old one goes.
    std::unique_ptr<PetPlaybackController> visitor = m.app->createPlayer(QStringLiteral("visitor-1"));
    QVERIFY(visitor);
    QCOMPARE(visitor->instanceID(), QStringLiteral("visitor-1"));
    QVERIFY(visitor->playAction(Idle));

    // A holder of an extra player drops it on the first signal, while the old store still exists.
    QStringList seen;
    QObject listener; // goes before everything the handler touches
    // Expected order: first playerChanged with no player while the old one still exists and the
    // visitor reports "cleared", then the visitor is dropped; the second signal brings the new
    // player.
    connect(m.app.get(), &PreviewApplication::playerChanged, &listener, [&] {
        if (!m.player()) {
            seen << (old ? QStringLiteral("dropped, old player alive") : QStringLiteral("dropped, old player gone"));
            seen << QStringLiteral("visitor ") + (visitor ? visitor->status() : QStringLiteral("gone"));
            visitor.reset();
        } else {
            seen << QStringLiteral("new player");
        }
    });
    m.log.clear();

    // Exactly 128 characters, the longest accepted length.
    const QString newId = QString(128, QLatin1Char('p'));
    switch (trigger) {
    case Trigger::Reload:
        m.app->reloadResources();
        break;
    case Trigger::ReaderFactory:
        m.app->setReaderFactory([] { return PetPlayback::makeFolderReader(builtInPack()); });
        break;
    case Trigger::ResourcesFactory:
        m.app->setResourcesFactory([] { return bundleTagged(QStringLiteral("factory")); });
        break;
    case Trigger::Install:
        m.app->installResources(bundleTagged(QStringLiteral("installed")));
        break;
    case Trigger::NewPetInstance:
        m.app->setPetInstanceId(newId);
        break;
    case Trigger::SamePetInstance:
        m.app->setPetInstanceId(m.preferences->petInstanceID());
        break;
    case Trigger::EmptyPetInstance:
        m.app->setPetInstanceId(QString());
        break;
    case Trigger::TooLongPetInstance:
        m.app->setPetInstanceId(QString(129, QLatin1Char('p')));
        break;
    case Trigger::BlankPetInstance:
        m.app->setPetInstanceId(QStringLiteral(" \t "));
        break;
    }

    // A refused id leaves everything as it was: no signals, same player, unchanged id, visitor
    // still on idle.
    if (!rebuilds) {
        QVERIFY(seen.isEmpty());
        QVERIFY(m.log.isEmpty());
        QCOMPARE(m.player(), old.data());
        QCOMPARE(m.app->petInstanceId(), m.preferences->petInstanceID());
        QVERIFY(visitor);
        QCOMPARE(visitor->action(), Idle);
        return;
    }
    QCOMPARE(seen, (QStringList{QStringLiteral("dropped, old player alive"), QStringLiteral("visitor cleared"),
                                QStringLiteral("new player")}));
    QCOMPARE(m.log.count(QStringLiteral("player:none")), 1);
    QCOMPARE(m.log.count(QStringLiteral("player:new")), 1);
    // The drop is always signalled before the new player, and changed comes last.
    QVERIFY(m.log.indexOf(QStringLiteral("player:none")) < m.log.indexOf(QStringLiteral("player:new")));
    QCOMPARE(m.log.constLast(), QStringLiteral("changed"));
    QVERIFY(old.isNull());
    QVERIFY(m.player());
    QCOMPARE(m.player()->action(), Idle);
    // Only NewPetInstance changes the id; every other rebuild keeps the preferences' id.
    QCOMPARE(m.player()->instanceID(), trigger == Trigger::NewPetInstance ? newId : m.preferences->petInstanceID());
    QVERIFY(m.showsIdle());
}

// Precedence from high to low: installed bundle, resources factory, reader factory, content
// folder. The counters show which factory each rebuild calls.
void PreviewApplicationTest::bundleSourcesInOrderOfPrecedence()
{
    // The content folder is missing, so the plain-folder fallback can only fail.
    Model m(Model::MissingFolder);
    int readerCalls = 0;
    int resourcesCalls = 0;
    const auto readerFactory = [&readerCalls] {
        ++readerCalls;
        return PetPlayback::makeFolderReader(builtInPack());
    };
    const auto resourcesFactory = [&resourcesCalls] {
        ++resourcesCalls;
        return bundleTagged(QStringLiteral("factory"));
    };
    const auto source = [&m] { return m.app->roomScene().value(QStringLiteral("source")).toString(); };

    // With no factories and no folder the build fails: no player, verification message.
    m.app->reloadResources();
    QVERIFY(!m.player());
    QCOMPARE(m.app->resourceMessage(), Verification);

    // Setting a factory rebuilds at once, calling it exactly once.
    m.app->setReaderFactory(readerFactory);
    QCOMPARE(readerCalls, 1);
    QVERIFY(m.player());
    QVERIFY(m.app->resourceMessage().isEmpty());
    QVERIFY(m.app->roomScene().contains(QStringLiteral("base"))); // the manifest's own room

    // The resources factory outranks the reader factory, which is not called again.
    m.app->setResourcesFactory(resourcesFactory);
    QCOMPARE(resourcesCalls, 1);
    QCOMPARE(readerCalls, 1);
    QCOMPARE(source(), QStringLiteral("factory"));

    // An install uses the given bundle directly and calls neither factory.
    m.app->installResources(bundleTagged(QStringLiteral("installed")));
    QCOMPARE(resourcesCalls, 1);
    QCOMPARE(readerCalls, 1);
    QCOMPARE(source(), QStringLiteral("installed"));

    // A reload drops the installed bundle.
    m.app->reloadResources();
    QCOMPARE(resourcesCalls, 2);
    QCOMPARE(source(), QStringLiteral("factory"));

    // A new reader factory drops it too, and still ranks below the resources factory.
    m.app->installResources(bundleTagged(QStringLiteral("installed")));
    // The new reader factory discards the install, but the rebuild still goes through the higher
    // resources factory (third call); the reader factory is not called.
    m.app->setReaderFactory(readerFactory);
    QCOMPARE(resourcesCalls, 3);
    QCOMPARE(readerCalls, 1);
    QCOMPARE(source(), QStringLiteral("factory"));

    // With the resources factory cleared, the reader factory is next: second call, manifest room
    // again.
    m.app->setResourcesFactory({});
    QCOMPARE(readerCalls, 2);
    QCOMPARE(resourcesCalls, 3);
    QVERIFY(m.player());
    QVERIFY(m.app->roomScene().contains(QStringLiteral("base")));

    // Clearing the reader factory too leaves only the missing folder, so the build fails again.
    m.app->setReaderFactory({});
    QCOMPARE(readerCalls, 2);
    QVERIFY(!m.player());
    QCOMPARE(m.app->resourceMessage(), Verification);
}

void PreviewApplicationTest::deferredRoomIsReadOnFirstUse_data()
{
    QTest::addColumn<bool>("loads");
    QTest::addColumn<QString>("source");
    QTest::newRow("room loads") << true << QStringLiteral("room");
    QTest::newRow("room fails: the pack's own stays") << false << QStringLiteral("pack");
}

void PreviewApplicationTest::deferredRoomIsReadOnFirstUse()
{
    QFETCH(bool, loads);
    QFETCH(QString, source);
    Model m;
    int loaderCalls = 0;
    // The bundle carries a room loader that is not called while building; the counter shows when
    // it runs.
    m.app->setResourcesFactory([&loaderCalls, loads] {
        auto bundle = std::make_shared<PreviewApplication::PreparedResources>(*bundleTagged(QStringLiteral("pack")));
        bundle->deferredRoom = [&loaderCalls, loads] {
            ++loaderCalls;
            if (!loads)
                throw std::runtime_error("room layer does not decode");
            // The room's reader returns "room" for any name, so an asset read shows whether the
            // loaded room is in use.
            return PetPlayback::PreparedRoom{[](const QString &, qint64) { return PetPlayback::ReadResult{"room", {}}; },
                                             {{QStringLiteral("source"), QStringLiteral("room")}}};
        };
        return std::shared_ptr<const PreviewApplication::PreparedResources>(bundle);
    });
    // The factory build made a player without touching the room loader.
    QVERIFY(m.player());
    QCOMPARE(loaderCalls, 0);

    // The first room query runs the loader; on failure the bundle's own room ("pack") stays in
    // force.
    QCOMPARE(m.app->roomScene().value(QStringLiteral("source")).toString(), source);
    const QByteArray asset = m.app->assetReader()(QStringLiteral("room-base.png"), 1 << 24).bytes;
    QCOMPARE(asset == "room", loads);
    // Both the room query and the asset read were served by a single loader call.
    QCOMPARE(loaderCalls, 1);

    // A new player comes with the bundle's room unread again.
    m.app->reloadResources();
    QCOMPARE(loaderCalls, 1);
    QCOMPARE(m.app->roomScene().value(QStringLiteral("source")).toString(), source);
    QCOMPARE(loaderCalls, 2);
}

void PreviewApplicationTest::failedVerificationLeavesNoPlayer_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::newRow("manifest byte changed") << Damage::ManifestByteChanged;
    QTest::newRow("manifest missing") << Damage::ManifestMissing;
    QTest::newRow("manifest digest differs from the pinned one") << Damage::ManifestDigestMismatch;
    QTest::newRow("reader factory throws") << Damage::ReaderFactoryThrows;
    QTest::newRow("resources factory throws") << Damage::ResourcesFactoryThrows;
}

void PreviewApplicationTest::failedVerificationLeavesNoPlayer()
{
    QFETCH(Damage, damage);
    Model m(Model::OwnCopy);
    const QString manifestPath = m.packFile(Manifest);
    const QByteArray original = fileBytes(manifestPath);
    QVERIFY(!original.isEmpty());
    bool broken = false;

    // The source that will fail, first while it still works.
    switch (damage) {
    case Damage::ManifestByteChanged:
    case Damage::ManifestMissing:
        m.app->reloadResources();
        break;
    case Damage::ManifestDigestMismatch:
        m.app->setReaderFactory(pinnedPack(m.contentDirectory, sha256(original)));
        break;
    case Damage::ReaderFactoryThrows:
        m.app->setReaderFactory([&broken, dir = m.contentDirectory] {
            if (broken)
                throw std::runtime_error("pack folder unreadable");
            return PetPlayback::makeFolderReader(dir);
        });
        break;
    case Damage::ResourcesFactoryThrows:
        m.app->setResourcesFactory([&broken, dir = m.contentDirectory] {
            if (broken)
                throw std::runtime_error("room scene unreadable");
            return PreviewApplication::prepareResources(PetPlayback::makeFolderReader(dir));
        });
        break;
    }
    QVERIFY(m.player());
    QVERIFY(m.app->resourceMessage().isEmpty());

    QByteArray damaged = original;
    switch (damage) {
    case Damage::ManifestByteChanged:
        // Changes only the manifest's first byte.
        damaged[0] = '[';
        QVERIFY(writeFile(manifestPath, damaged));
        break;
    case Damage::ManifestMissing:
        QVERIFY(QFile::rename(manifestPath, manifestPath + QStringLiteral(".away")));
        break;
    case Damage::ManifestDigestMismatch: {
        // Still a valid manifest, one byte off.
        const QByteArray from = "\"sortOrder\": 80";
        QVERIFY(damaged.contains(from));
        damaged.replace(from, "\"sortOrder\": 70");
        QVERIFY(PetPlayback::parseActionCatalog(damaged).has_value());
        QVERIFY(writeFile(manifestPath, damaged));
        break;
    }
    case Damage::ReaderFactoryThrows:
    case Damage::ResourcesFactoryThrows:
        // broken is captured by reference, so the installed factory throws on its next call.
        broken = true;
        break;
    }
    // Cleared so the counts below refer only to the failing reload.
    m.log.clear();
    m.app->reloadResources();

    QCOMPARE(m.app->resourceMessage(), Verification);
    QVERIFY(!m.player());
    // The old player is dropped (one player:none) and no new one comes; changed is still the last
    // signal.
    QCOMPARE(m.log.count(QStringLiteral("player:none")), 1);
    QCOMPARE(m.log.count(QStringLiteral("player:new")), 0);
    QCOMPARE(m.log.constLast(), QStringLiteral("changed"));
    QVERIFY(m.app->actionTiming(Idle).isEmpty());
    QVERIFY(m.app->choreography().isEmpty());
    QVERIFY(m.app->roomScene().isEmpty());
    QVERIFY(!m.app->assetReader());
    QVERIFY(!m.app->createPlayer(QStringLiteral("visitor")));
    QVERIFY(!m.app->play(Idle));
    // The files are left as they are, for recovery.
    if (damage == Damage::ManifestMissing) {
        QVERIFY(!QFile::exists(manifestPath));
        QCOMPARE(fileBytes(manifestPath + QStringLiteral(".away")), original);
    } else {
        QCOMPARE(fileBytes(manifestPath), damaged);
    }

    // Once the cause is gone a reload builds normally and clears the message.
    broken = false;
    if (damage == Damage::ManifestMissing)
        QVERIFY(QFile::rename(manifestPath + QStringLiteral(".away"), manifestPath));
    else
        QVERIFY(writeFile(manifestPath, original));
    m.app->reloadResources();
    QVERIFY(m.player());
    QVERIFY(m.app->resourceMessage().isEmpty());
    QVERIFY(m.showsIdle());
}

// Only the manifest is pinned; each page is checked against its digest as it is read, so a damaged
// atlas stops the clip that uses it and nothing else.
void PreviewApplicationTest::damagedAtlasFailsOnlyItsClip()
{
    Model m(Model::OwnCopy);
    const QString atlas = m.packFile(QStringLiteral("stretch-p01.png"));
    QByteArray damaged = fileBytes(atlas);
    QVERIFY(damaged.size() > 1000);
    // Flips the lowest bit of the middle byte, so the file keeps its size but not its digest.
    damaged[damaged.size() / 2] = char(damaged.at(damaged.size() / 2) ^ 0x01);
    QVERIFY(writeFile(atlas, damaged));
    // The pinned digest is taken from the unchanged manifest, so the build itself passes.
    m.app->setReaderFactory(pinnedPack(m.contentDirectory, sha256(fileBytes(m.packFile(Manifest)))));
    QVERIFY(m.player());
    QVERIFY(m.app->resourceMessage().isEmpty());
    QVERIFY(m.showsIdle());

    PetPlaybackController *p = m.player();
    QVERIFY(m.app->play(Stretch));
    // The damage shows only once the clip reads its page: that player reports an error while
    // resourceMessage stays empty.
    QTRY_COMPARE(p->status(), QStringLiteral("error"));
    QCOMPARE(p->error(), QStringLiteral("Page plaintext digest mismatch"));
    QCOMPARE(p->action(), Stretch);
    QVERIFY(m.app->resourceMessage().isEmpty());
    QCOMPARE(fileBytes(atlas), damaged);

    // Stopping returns to idle and clears the clip's error.
    m.app->stop();
    QVERIFY(m.showsIdle());
    QVERIFY(p->error().isEmpty());
}

void PreviewApplicationTest::installKeepsOnlyTheUserPause_data()
{
    QTest::addColumn<PauseKind>("pause");
    QTest::newRow("running") << PauseKind::None;
    QTest::newRow("paused by the user") << PauseKind::User;
    QTest::newRow("stilled by reduce motion") << PauseKind::ReduceMotion;
}

void PreviewApplicationTest::installKeepsOnlyTheUserPause()
{
    QFETCH(PauseKind, pause);
    Model m;
    m.app->reloadResources();
    QVERIFY(m.showsIdle());
    if (pause == PauseKind::User)
        m.app->togglePause();
    if (pause == PauseKind::ReduceMotion)
        m.preferences->setReduceMotion(true);
    // Polled because a reduce motion pause comes only on the next idle frame.
    QTRY_COMPARE(m.player()->paused(), pause != PauseKind::None);

    // A null bundle is ignored.
    const QPointer<PetPlaybackController> old = m.player();
    m.log.clear();
    // A null bundle must change nothing: no signals, same player.
    m.app->installResources(nullptr);
    QVERIFY(m.log.isEmpty());
    QCOMPARE(m.player(), old.data());

    m.app->installResources(bundleTagged(QStringLiteral("installed")));
    QVERIFY(old.isNull());
    PetPlaybackController *p = m.player();
    QVERIFY(p);
    QCOMPARE(p->action(), Idle);
    // Only a user pause carries over to the new player as a pause request.
    QCOMPARE(p->pauseRequested(), pause == PauseKind::User);
    if (pause == PauseKind::None) {
        QVERIFY(m.showsIdle());
    } else if (pause == PauseKind::ReduceMotion) {
        // Not carried over: the new player stills itself on its own first frame.
        QTRY_VERIFY(p->paused());
        QCOMPARE(p->displayedFrame(), 0);
    } else {
        QTRY_COMPARE(p->displayedFrame(), 0);
        QCOMPARE(p->status(), QStringLiteral("paused"));
        // The user's pause is the user's to end, not the preferences'.
        m.preferences->setReduceMotion(false);
        QVERIFY(p->paused());
        m.app->togglePause();
        QVERIFY(m.showsIdle());
    }
}

void PreviewApplicationTest::newPlayersGetHostsAndDashboard_data()
{
    QTest::addColumn<bool>("dashboard");
    QTest::newRow("dashboard presented") << true;
    QTest::newRow("dashboard not presented") << false;
}

// With a room or settings host set, a player runs while any host is visible; the settings window
// counts only while the dashboard is presented.
void PreviewApplicationTest::newPlayersGetHostsAndDashboard()
{
    QFETCH(bool, dashboard);
    Model m;
    // The pet window is never shown, so only the exposed settings window can keep a player
    // running.
    QWindow pet;
    QWindow settings;
    settings.resize(64, 64);
    settings.show();
    QVERIFY(QTest::qWaitForWindowExposed(&settings));
    m.app->setPetWindow(&pet);
    m.app->setSettingsWindow(&settings);
    m.app->setDashboardActive(dashboard);

    m.app->reloadResources();
    QVERIFY(m.player());
    // With the dashboard off the settings window does not count, so the player is suspended.
    QCOMPARE(m.player()->hostSuspended(), !dashboard);
    // Flipping the flag updates the running player at once.
    m.app->setDashboardActive(!dashboard);
    QCOMPARE(m.player()->hostSuspended(), dashboard);

    // A rebuild hands the same hosts and the latest flag to the next player.
    m.app->reloadResources();
    QCOMPARE(m.player()->hostSuspended(), dashboard);
}

void PreviewApplicationTest::shutdownDropsThePlayer()
{
    Model m;
    m.app->reloadResources();
    QVERIFY(m.showsIdle());
    const QPointer<PetPlaybackController> old = m.player();
    QVERIFY(!m.app->reminders()->paused());
    m.log.clear();

    // Shutdown deletes the player, emits a single player:none and pauses the reminder scheduler.
    m.app->shutdown();
    QVERIFY(!m.player());
    QVERIFY(old.isNull());
    QVERIFY(m.app->reminders()->paused());
    QCOMPARE(m.log.count(QStringLiteral("player:none")), 1);
    QVERIFY(!m.app->play(Idle));

    m.log.clear();
    // A second shutdown has nothing left to drop and emits nothing.
    m.app->shutdown();
    QVERIFY(m.log.isEmpty());
}

// A full application object is needed because the tests create and show QWindows.
QTEST_MAIN(PreviewApplicationTest)
#include "tst_previewapplication.moc"
