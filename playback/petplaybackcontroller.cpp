/*
 * Plays one pet's action clips from a shared frame store. startRun, hold and clear begin a new
 * run: each bumps runSerial, tells the store which pages to keep, and starts a tick. The tick
 * picks the frame from a pausable clock, prefetches that frame's page and the next, and publishes
 * the image. The clock starts only once the first frame is on show and the clip's sound has loaded
 * or failed; a non-looping run that passes its end reports playbackCompleted and falls back to the
 * idle clip. Sound bytes arrive through the store's audioReady and play through a QMediaPlayer
 * over a memory buffer; audioGeneration makes callbacks of a replaced sound stale. Hidden pet,
 * room and settings windows set hostSuspended, which freezes the clock like a requested pause;
 * because signals emitted mid-method can start another run, methods recheck isCurrent after such
 * calls.
 */
#include "playback/petplaybackcontroller.h"

#include "playback/audiodevicebinding.h"
#include "playback/mediadevicesaudiooutputsource.h"
#include "playback/pack/filepages.h"
#include "playback/pack/freedmemory.h"
#include "playback/pack/sharedframestore.h"
#include "playback/windowlifecycleobserver.h"
#include "storage/contentlimits.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMediaPlayer>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace PetPlayback {

namespace {

// Values of status(); StatusHeld is set only by hold.
const QString StatusCleared = QStringLiteral("cleared");
const QString StatusLoading = QStringLiteral("loading");
const QString StatusPlaying = QStringLiteral("playing");
const QString StatusPaused = QStringLiteral("paused");
const QString StatusHeld = QStringLiteral("held");
const QString StatusError = QStringLiteral("error");
// The clip every catalog must have; runs fall back to it at their end and on stop.
const QString IdleClip = QStringLiteral("idle");

constexpr double NsPerSecond = 1000000000.0;
// Wait for a held or frozen run, 60 s, which is also the upper clamp of every timer interval.
constexpr qint64 StillWaitNs = 60000000000;

enum HostSlot { PetHost = 0, RoomHost = 1, SettingsHost = 2, HostCount = 3 };

qint64 durationNs(const ActionClip &clip)
{
    // Clip duration in seconds rounded to whole nanoseconds: 1.5 s gives 1500000000.
    return std::llround(clip.duration * NsPerSecond);
}

// Both images premultiplied ARGB32 of the same size; each 8-bit channel is mixed on its own.
void blendInPlace(QImage &current, const QImage &next, double fraction)
{
    // The fraction becomes a weight out of 65536: fraction 0.25 gives w = 16384 and v = 49152, so
    // a byte of 200 mixed with 0 gives (49152 × 200 + 32768) >> 16 = 150, rounded to nearest.
    const quint32 w = static_cast<quint32>(std::llround(fraction * 65536.0));
    const quint32 v = 65536u - w;
    for (int y = 0; y < current.height(); ++y) {
        uchar *out = current.scanLine(y);
        const uchar *in = next.constScanLine(y);
        // Both rows are read as width × 4 bytes, so both images need 32 bits per pixel and at
        // least current's size.
        const int bytes = current.width() * 4;
        for (int i = 0; i < bytes; ++i)
            out[i] = static_cast<uchar>((v * out[i] + w * in[i] + 32768u) >> 16);
    }
}

bool isVisibleHost(const QPointer<QWindow> &window)
{
    // A host counts as visible only when it exists, is exposed and is not minimised.
    return window && window->isExposed() && window->visibility() != QWindow::Minimized;
}

// Players of all controllers, on the GUI thread.
int playersHeld = 0;

// The files mapped before the program's first sound.
const QSet<QByteArray> &filesBeforeFirstSound()
{
    // The snapshot is taken on the first call, which prepareAudio makes just before creating the
    // first player, so files mapped later count as belonging to sound.
    static const QSet<QByteArray> files = mappedFiles();
    return files;
}

// What only a playing sound reads, several megabytes: Qt Multimedia with its back ends, GStreamer with
// its plug-ins and the sound server's client, also where the program loaded them before its first sound
// (a look at the devices, the system volume), and whatever else was first mapped for a sound (the
// libraries they link).
bool isSoundStackFile(const QByteArray &path)
{
    static const char *const stack[] = {"/libQt6Multimedia", "/plugins/multimedia/", "/libgst", "/gstreamer-1.0/",
                                        "/libpulse", "/pulseaudio/"};
    // A path belongs to the sound stack when it contains any listed part, or when it was not
    // mapped before the first sound.
    return std::any_of(std::begin(stack), std::end(stack), [&path](const char *part) { return path.contains(part); })
        || !filesBeforeFirstSound().contains(path);
}

// Sounds are rare (an action, a reminder): once none has played for two seconds, the sound stack's
// pages and the heap its player freed go back to the system. GStreamer stays initialised, so the next
// sound only faults those pages back in from the page cache.
void releaseSoundStackSoon()
{
    // One shared single-shot timer, parented to the application; each restart pushes the release
    // back, so it happens two seconds after the last player was discarded.
    static QPointer<QTimer> settle;
    if (!settle) {
        // Without an application instance, nothing is released.
        if (!QCoreApplication::instance())
            return;
        settle = new QTimer(QCoreApplication::instance());
        settle->setSingleShot(true);
        settle->setInterval(2000);
        QObject::connect(settle, &QTimer::timeout, [] {
            // A player created in the meantime keeps the stack in use, so nothing is released.
            if (playersHeld > 0)
                return;
            releaseFilePages(isSoundStackFile);
            releaseFreedMemorySoon();
        });
    }
    settle->start();
}

} // namespace

class PetPlaybackController::Private
{
public:
    ActionCatalog catalog;
    QString instanceID;
    QString action;
    QString status = StatusCleared;
    QString error;
    QString audioError;
    // Pausable run clock: elapsed time is clockAccumulatedNs plus, unless frozen, the time since
    // clockStartNs; clockStarted stays false until the first frame is shown and the sound has
    // settled.
    qint64 clockStartNs = 0;
    qint64 clockAccumulatedNs = 0;
    bool clockStarted = false;
    bool clockFrozen = false;
    QImage displayedImage;
    ClipPresentation presentation;
    // runSerial grows with each new run or clear and is the token passed to retainRun;
    // audioGeneration grows on every releaseAudio and tags sound requests and player callbacks.
    quint64 runSerial = 0;
    quint64 audioGeneration = 0;
    quint64 frameSerial = 0;
    int displayedFrame = -1;
    // heldFrame is -1 unless holding; holdFraction is how far a hold blends toward the next frame;
    // shownFraction is the fraction of the image on show, and -1 forces a redraw.
    int heldFrame = -1;
    double holdFraction = 0.0;
    double shownFraction = -1.0;
    bool cleared = false;
    bool pauseRequested = false;
    bool hostSuspended = false;
    bool audioEnabled = false;
    bool audioPending = false;
    bool audioLoaded = false;
    bool wholeRun = false;
    qint64 audioPrepareStartNs = 0;
    float volume = 0.35f;
    QPointer<QWindow> hosts[HostCount];
    QMetaObject::Connection hostConnections[HostCount];
    bool dashboardActive = false;
    // False until a room or settings host is set; until then only the pet window decides
    // suspension.
    bool extraHostsConfigured = false;
    std::unique_ptr<WindowLifecycleObserver> observer;
    // Owned pointers; prepareAudio creates all three and discardSoundObjects frees them together.
    QBuffer *buffer = nullptr;
    QMediaPlayer *player = nullptr;
    AudioDeviceBinding *binding = nullptr;
    // Above zero while a media player or binding callback runs: their objects must not be deleted then.
    int audioCallbackDepth = 0;

    QPointer<SharedFrameStore> store;
    QTimer *timer = nullptr;
    bool ticking = false; // the run's tick is wanted: from an accepted run until clear, an error or the end
    MonotonicClock clock;
    // Created on the first sound when the environment supplied none.
    std::shared_ptr<AudioOutputSource> audioOutputs;

    qint64 now() const { return clock(); }
    bool holding() const { return heldFrame >= 0; }
    // The run's sound is ready, or there is none to wait for: not wanted, or failed, so the run plays silently.
    bool soundSettled() const { return !audioPending && (!player || audioLoaded || !audioError.isEmpty()); }
    bool storeUsable() const { return store && !store->isRevoked(); }

    // Keys of one clip's pages, worked out once rather than on every tick (the catalog never changes).
    const ActionClip *keyedClip = nullptr;
    QStringList pageKeys;
    // Cached by clip address, so switching to another clip rebuilds the list; index must be a
    // valid page index of that clip.
    const QString &pageKey(const ActionClip &clip, int index)
    {
        if (keyedClip != &clip) {
            pageKeys.clear();
            for (const AtlasPage &page : clip.pages)
                pageKeys.append(page.key());
            keyedClip = &clip;
        }
        return pageKeys.at(index);
    }

    // The pages the tick last asked the store to keep ready; it is asked again only when they change.
    struct WantedPages
    {
        quint64 run = 0;
        const ActionClip *clip = nullptr;
        int page = -1;
        int next = -1;
        bool operator==(const WantedPages &) const = default;
    };
    WantedPages prefetched;
    // Any other call that sets the run's wanted pages in the store.
    void forgetPrefetched() { prefetched = {}; }

    const ActionClip *clip(const QString &id) const
    {
        const auto it = catalog.clips.constFind(id);
        return it == catalog.clips.constEnd() ? nullptr : &it.value();
    }

    qint64 elapsedNs(qint64 at) const
    {
        // Zero before the clock starts; a frozen clock gives just the accumulated time, and a
        // reading before clockStartNs adds nothing.
        if (!clockStarted)
            return 0;
        return clockAccumulatedNs + (clockFrozen ? 0 : std::max<qint64>(0, at - clockStartNs));
    }

    int frameAt(const ActionClip &clip, qint64 at) const
    {
        // Looping clips wrap the elapsed time by the duration, and the frame is elapsed × fps
        // capped at the last frame: at 12 fps with a 1 s loop, 1.25 s wraps to 0.25 s, which is
        // frame 3.
        qint64 elapsed = elapsedNs(at);
        if (clip.loop) {
            qint64 period = durationNs(clip);
            // A period under 2 ns becomes 1, which keeps the modulo defined for a zero duration.
            if (period < 2)
                period = 1;
            elapsed %= period;
        }
        const double position = std::min(static_cast<double>(elapsed) * clip.fps / NsPerSecond,
                                          static_cast<double>(clip.frameCount - 1));
        return std::max(std::min(static_cast<int>(position), clip.frameCount - 1), 0);
    }

    // Nanoseconds until the running clock reaches the next frame, the end of a loop or the end of the run.
    qint64 nsUntilNextFrame(const ActionClip &clip, qint64 at) const
    {
        // The boundary is the start of frame + 1, or the clip's end for the last frame: at 12 fps
        // and 0.1 s elapsed, frame 2 starts at ceil(2e9 / 12) = 166666667 ns, so 66666667 ns
        // remain.
        qint64 elapsed = elapsedNs(at);
        qint64 end = durationNs(clip);
        if (clip.loop) {
            end = std::max<qint64>(end, 1);
            elapsed %= end;
        }
        const double position = std::min(static_cast<double>(elapsed) * clip.fps / NsPerSecond,
                                          static_cast<double>(clip.frameCount - 1));
        const int frame = std::max(std::min(static_cast<int>(position), clip.frameCount - 1), 0);
        qint64 boundary = end;
        if (frame + 1 < clip.frameCount && clip.fps > 0)
            boundary = std::min(end, static_cast<qint64>(std::ceil((frame + 1) * NsPerSecond / clip.fps)));
        return std::max<qint64>(0, boundary - elapsed);
    }

    // The tick polls every 8 ms only while a run is loading; once the clock runs it sleeps until the next
    // frame is due. A held or frozen run changes only through calls and signals that run the tick
    // themselves, so its timer, still running, comes back only rarely, or at the sound time-out.
    void scheduleNextTick()
    {
        if (!timer || !ticking)
            return;
        const qint64 at = now();
        // The default while loading is the tick interval.
        qint64 waitNs = qint64(PetPlaybackController::TickIntervalMs) * 1000000;
        const ActionClip *current = clip(action);
        if (!cleared && current && status != StatusError && clockStarted)
            waitNs = holding() || clockFrozen ? StillWaitNs : nsUntilNextFrame(*current, at);
        // While a player is preparing, the tick wakes no later than 1 ns after the prepare
        // time-out, so it can report the time-out.
        if (player && !audioLoaded && audioError.isEmpty())
            waitNs = std::min(waitNs, std::max<qint64>(0, AudioPrepareTimeoutNs - (at - audioPrepareStartNs)) + 1);
        // Rounds up to whole milliseconds, at least 1 and at most 60000: 66666667 ns gives 67 ms.
        timer->start(static_cast<int>(std::clamp<qint64>((waitNs + 999999) / 1000000, 1, StillWaitNs / 1000000)));
    }

    void startTicking()
    {
        ticking = true;
        // start() reuses the timer's current interval; each later tick sets its own through
        // scheduleNextTick.
        timer->start();
    }

    void stopTicking()
    {
        ticking = false;
        timer->stop();
    }

    void freezeClock(qint64 at)
    {
        // Folds the running stretch into the accumulated time; callers check clockStarted and
        // clockFrozen first, as a second call would count the stretch twice.
        clockAccumulatedNs += std::max<qint64>(0, at - clockStartNs);
        clockFrozen = true;
    }

    // A sound that already ran to its end is not started again by a resume.
    void playSound()
    {
        if (player && audioLoaded && player->mediaStatus() != QMediaPlayer::EndOfMedia)
            player->play();
    }
};

namespace {

// Raises audioCallbackDepth for its lifetime, so a discardSoundObjects call made inside a media
// callback defers its deletes.
struct CallbackScope {
    explicit CallbackScope(int &depth)
        : depth(depth)
    {
        ++depth;
    }
    ~CallbackScope() { --depth; }
    int &depth;
};

} // namespace

PetPlaybackController::PetPlaybackController(SharedFrameStore *store, ActionCatalog catalog, QString instanceID,
                                             QObject *parent, Environment environment)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->store = store;
    d->timer = new QTimer(this);
    d->timer->setObjectName(QStringLiteral("playbackTick"));
    d->timer->setInterval(TickIntervalMs);
    d->timer->setTimerType(Qt::PreciseTimer);
    // An injected clock, in nanoseconds, replaces the elapsed timer.
    if (environment.clock) {
        d->clock = std::move(environment.clock);
    } else {
        QElapsedTimer elapsed;
        elapsed.start();
        d->clock = [elapsed] { return elapsed.nsecsElapsed(); };
    }
    d->audioOutputs = std::move(environment.audioOutputs);

    // Throws without a store, without an idle clip, or when the store refuses the instance id; no
    // store signal is connected at that point.
    if (!store || !catalog.clips.contains(IdleClip) || !store->registerInstance(instanceID))
        throw std::invalid_argument("Valid catalog, unique pet instance and live frame store required");
    d->catalog = std::move(catalog);
    d->instanceID = std::move(instanceID);

    const MonotonicClock clock = d->clock;
    // The observer, and later the audio binding, get a millisecond clock derived from the same
    // nanosecond clock.
    d->observer = std::make_unique<WindowLifecycleObserver>(nullptr, std::move(environment.sessionNotifications),
                                                            Clock{{}, [clock] { return clock() / 1000000; }});

    connect(d->timer, &QTimer::timeout, this, &PetPlaybackController::tick);
    // A newly decoded page runs the tick at once, so a loading run shows its frame without waiting
    // for the timer.
    connect(store, &SharedFrameStore::resourceReady, this, &PetPlaybackController::tick);
    connect(store, &SharedFrameStore::resourceFailed, this, &PetPlaybackController::onResourceFailed);
    connect(store, &SharedFrameStore::audioReady, this, &PetPlaybackController::onAudioReady);
    connect(store, &SharedFrameStore::revoked, this, &PetPlaybackController::clear);
    connect(store, &QObject::destroyed, this, &PetPlaybackController::onStoreDestroyed);
}

PetPlaybackController::~PetPlaybackController()
{
    // The tick stops first, so nothing runs while hosts and sound are taken down.
    d->stopTicking();
    if (d->hosts[PetHost])
        d->hosts[PetHost]->removeEventFilter(this);
    disconnect(d->hostConnections[PetHost]);
    d->observer->detach();
    for (int slot : {RoomHost, SettingsHost}) {
        if (d->hosts[slot])
            d->hosts[slot]->removeEventFilter(this);
        disconnect(d->hostConnections[slot]);
    }
    releaseAudio();
    if (d->store) {
        // Releasing may make the store report on other instances' work; none of it is ours any more.
        disconnect(d->store, nullptr, this, nullptr);
        d->store->releaseInstance(d->instanceID);
    }
}

QString PetPlaybackController::instanceID() const
{
    return d->instanceID;
}

QString PetPlaybackController::action() const
{
    return d->action;
}

QString PetPlaybackController::status() const
{
    return d->status;
}

QString PetPlaybackController::error() const
{
    return d->error;
}

bool PetPlaybackController::playing() const
{
    return !d->cleared && d->clockStarted && !d->pauseRequested && !d->hostSuspended && d->status != StatusError;
}

bool PetPlaybackController::paused() const
{
    return d->pauseRequested || d->hostSuspended;
}

bool PetPlaybackController::audioEnabled() const
{
    return d->audioEnabled;
}

void PetPlaybackController::setAudioEnabled(bool enabled)
{
    if (enabled == d->audioEnabled)
        return;
    // Any sound on or off change drops the current sound; turning it on requests the clip's sound
    // again under the new generation, except while holding, cleared or in error.
    d->audioEnabled = enabled;
    releaseAudio();
    const ActionClip *clip = d->clip(d->action);
    // A run in error shows no more frames, so it gets no sound either.
    if (enabled && !d->holding() && !d->cleared && d->status != StatusError && d->store && clip
        && !clip->audio.isEmpty()) {
        d->audioPending = true;
        d->store->requestAudio(d->instanceID, clip->audio, d->audioGeneration);
    }
    emit stateChanged();
}

QVariantList PetPlaybackController::actions() const
{
    return d->catalog.actionList();
}

int PetPlaybackController::displayedFrame() const
{
    return d->displayedFrame;
}

bool PetPlaybackController::playAction(const QString &id)
{
    return startRun(id, false);
}

void PetPlaybackController::pause()
{
    d->pauseRequested = true;
    updateState();
}

void PetPlaybackController::resume()
{
    d->pauseRequested = false;
    updateState();
}

void PetPlaybackController::stop()
{
    // Returns to the idle clip; a cleared controller stays cleared.
    if (!d->cleared)
        startRun(IdleClip, false);
}

void PetPlaybackController::clear()
{
    // Ends the run without starting another; runSerial still grows, so the store gets a new token
    // with no pages and an empty prefetch, and the old pages start their retention time.
    ++d->runSerial;
    releaseAudio();
    d->stopTicking();
    d->cleared = true;
    d->wholeRun = false;
    d->action.clear();
    d->status = StatusCleared;
    d->error.clear();
    d->displayedImage = QImage();
    d->displayedFrame = -1;
    d->heldFrame = -1;
    d->holdFraction = 0.0;
    d->shownFraction = -1.0;
    ++d->frameSerial;
    d->clockStartNs = d->now();
    d->clockAccumulatedNs = 0;
    d->clockStarted = false;
    d->clockFrozen = false;
    if (d->store) {
        d->forgetPrefetched();
        d->store->retainRun(d->instanceID, d->runSerial, {}, false);
        d->store->prefetch(d->instanceID, {});
    }
    emit frameChanged();
    emit stateChanged();
}

bool PetPlaybackController::startRun(const QString &id, bool wholeRun)
{
    // Fails without a usable store or a known clip; otherwise it resets the run state, retains the
    // clip's pages under the new serial, prefetches the first page and requests sound before the
    // first tick.
    const ActionClip *clip = d->clip(id);
    if (!d->storeUsable() || !clip)
        return false;

    const quint64 run = ++d->runSerial;
    releaseAudio();
    d->heldFrame = -1;
    d->holdFraction = 0.0;
    d->shownFraction = -1.0;
    d->action = id;
    d->error.clear();
    d->audioError.clear();
    d->cleared = false;
    d->pauseRequested = false;
    d->status = StatusLoading;
    d->clockStartNs = d->now();
    d->clockAccumulatedNs = 0;
    d->clockStarted = false;
    d->clockFrozen = false;
    d->displayedFrame = -1;
    // Pinning applies only to non-looping clips whose every page is paged; any other clip plays as
    // an ordinary run.
    d->wholeRun = wholeRun && !clip->loop
        && std::all_of(clip->pages.cbegin(), clip->pages.cend(), [](const AtlasPage &page) { return page.paged; });

    d->forgetPrefetched();
    // A refusal leaves the controller in error under the new serial.
    if (!d->store->retainRun(d->instanceID, run, clip->pages, d->wholeRun)) {
        setError(QStringLiteral("Playback run unavailable"));
        return false;
    }
    d->store->prefetch(d->instanceID, clip->pages.mid(0, 1));
    // prefetch and requestAudio may emit signals whose receivers start another run or clear this
    // one; each check stops work for a run that is no longer current, and still returns true
    // because the run was accepted.
    if (!isCurrent(run, id))
        return true;
    if (d->audioEnabled && !clip->audio.isEmpty()) {
        d->audioPending = true;
        d->store->requestAudio(d->instanceID, clip->audio, d->audioGeneration);
    }
    if (!isCurrent(run, id))
        return true;
    d->startTicking();
    emit stateChanged();
    tick();
    return true;
}

bool PetPlaybackController::playActionWholeRun(const QString &id)
{
    return startRun(id, true);
}

bool PetPlaybackController::hold(const QString &action, double position)
{
    const ActionClip *clip = d->clip(action);
    if (!d->storeUsable() || !clip || !std::isfinite(position) || position < 0.0 || position >= clip->frameCount
        || (!clip->loop && position > clip->frameCount - 1))
        return false;

    // A run that failed is never continued: holding its action again starts over.
    const bool newRun = !(action == d->action && d->holding() && d->status != StatusError);
    const qint64 now = d->now();
    if (newRun) {
        ++d->runSerial;
        releaseAudio();
        d->action = action;
        d->error.clear();
        d->audioError.clear();
        d->cleared = false;
        d->wholeRun = false;
        d->clockStartNs = now;
        d->clockAccumulatedNs = 0;
        d->clockStarted = false;
        d->clockFrozen = false;
        d->displayedFrame = -1;
        d->shownFraction = -1.0;
        d->forgetPrefetched();
        if (!d->store->retainRun(d->instanceID, d->runSerial, clip->pages, false)) {
            setError(QStringLiteral("Playback run unavailable"));
            return false;
        }
    }
    d->heldFrame = static_cast<int>(std::floor(position));
    d->holdFraction = position - d->heldFrame;
    // A hold counts as a requested pause and freezes a running clock.
    d->pauseRequested = true;
    if (d->clockStarted && !d->clockFrozen)
        d->freezeClock(now);
    const bool statusChanged = d->status != StatusHeld;
    d->status = StatusHeld;
    if (newRun) {
        d->startTicking();
        emit stateChanged();
    } else if (statusChanged) {
        emit stateChanged();
    }
    tick();
    return true;
}

bool PetPlaybackController::holdFrame(const QString &action, int frame)
{
    return hold(action, frame);
}

bool PetPlaybackController::seek(qint64 ms)
{
    const ActionClip *clip = d->clip(d->action);
    // Refused when cleared, in a whole run, while holding, before the clock starts, or outside [0,
    // duration); otherwise the clock restarts at the given time and the sound moves to match.
    if (d->cleared || d->wholeRun || d->holding() || !d->clockStarted || !clip)
        return false;
    if (ms < 0 || ms >= std::llround(clip->duration * 1000.0))
        return false;
    d->clockStartNs = d->now();
    d->clockStarted = true;
    d->clockAccumulatedNs = std::max<qint64>(0, ms * 1000000);
    if (d->player)
        d->player->setPosition(ms);
    tick();
    return true;
}

quint64 PetPlaybackController::runSerial() const
{
    return d->runSerial;
}

bool PetPlaybackController::isPresenting() const
{
    // A failed sound counts as settled: without an output device every run would otherwise never be ready.
    return !d->cleared && d->error.isEmpty() && d->displayedFrame >= 0 && d->clockStarted && d->soundSettled();
}

bool PetPlaybackController::pauseRequested() const
{
    return d->pauseRequested;
}

bool PetPlaybackController::hostSuspended() const
{
    return d->hostSuspended;
}

QImage PetPlaybackController::displayedImage() const
{
    return d->displayedImage;
}

ClipPresentation PetPlaybackController::presentation() const
{
    return d->presentation;
}

void PetPlaybackController::setPetWindowHost(QWindow *window)
{
    replaceHost(PetHost, window);
    // With only a pet host, suspension is re-evaluated on that window's next show, hide, state or
    // expose event.
    if (d->extraHostsConfigured)
        evaluateHosts();
}

void PetPlaybackController::setRoomWindowHost(QWindow *window)
{
    replaceHost(RoomHost, window);
    d->extraHostsConfigured = true;
    evaluateHosts();
}

void PetPlaybackController::setSettingsWindowHost(QWindow *window)
{
    replaceHost(SettingsHost, window);
    d->extraHostsConfigured = true;
    evaluateHosts();
}

void PetPlaybackController::setDashboardActive(bool active)
{
    d->dashboardActive = active;
    evaluateHosts();
}

bool PetPlaybackController::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::Expose:
        for (const QPointer<QWindow> &host : d->hosts) {
            if (host && host == watched) {
                // Queued, so that the window has taken its new state by then.
                QMetaObject::invokeMethod(this, [this] { evaluateHosts(); }, Qt::QueuedConnection);
                break;
            }
        }
        break;
    default:
        break;
    }
    // The event is never consumed.
    return false;
}

QString PetPlaybackController::audioError() const
{
    return d->audioError;
}

quint64 PetPlaybackController::audioGeneration() const
{
    return d->audioGeneration;
}

AudioDeviceBinding *PetPlaybackController::audioBinding() const
{
    return d->binding;
}

WindowLifecycleObserver *PetPlaybackController::lifecycleObserver() const
{
    return d->observer.get();
}

void PetPlaybackController::tick()
{
    // The guard reschedules the timer on every return path.
    const auto reschedule = qScopeGuard([this] { d->scheduleNextTick(); });
    if (d->cleared || !d->storeUsable() || d->action.isEmpty() || d->status == StatusError)
        return;
    const quint64 run = d->runSerial;
    const QString action = d->action;
    const ActionClip *clip = d->clip(action);
    if (!clip)
        return;
    const qint64 now = d->now();

    // A player that has not loaded within AudioPrepareTimeoutNs is dropped, and with audioError
    // set the run goes on without sound.
    if (d->player && !d->audioLoaded && d->audioError.isEmpty() && now - d->audioPrepareStartNs > AudioPrepareTimeoutNs) {
        d->audioError = QStringLiteral("Audio preparation timed out");
        releaseAudio();
        emit stateChanged();
        if (!isCurrent(run, action))
            return;
    }

    int frame = 0;
    if (d->holding()) {
        frame = d->heldFrame;
    } else {
        // A non-looping run past its end counts as successful only when its last frame was on
        // show, its sound settled without error, and nothing was paused or failed.
        if (d->clockStarted && !clip->loop && d->elapsedNs(now) >= durationNs(*clip)) {
            const bool successful = !d->cleared && d->error.isEmpty() && d->displayedFrame >= 0 && d->clockStarted
                && !d->audioPending && d->audioError.isEmpty() && (!d->player || d->audioLoaded)
                && !d->pauseRequested && !d->hostSuspended && d->displayedFrame == clip->frameCount - 1;
            emit playbackCompleted(action, run, successful);
            // Receivers of playbackCompleted may have started another run; the idle clip starts
            // only if they did not.
            if (d->runSerial == run && !d->cleared)
                startRun(IdleClip, false);
            emit actionFinished(action);
            return;
        }
        frame = d->frameAt(*clip, now);
    }

    const int pageIndex = clip->pageForFrame(frame);
    // A frame with no page covering it puts the run in error.
    if (pageIndex < 0) {
        setError(QStringLiteral("Frame descriptor missing"));
        return;
    }
    const AtlasPage &page = clip->pages.at(pageIndex);
    const QString pageKey = d->pageKey(*clip, pageIndex);
    int nextIndex = -1;
    // The next page wraps to the first only for looping clips; a one-page clip prefetches just
    // itself.
    if (clip->pages.size() > 1)
        nextIndex = pageIndex + 1 < clip->pages.size() ? pageIndex + 1 : (clip->loop ? 0 : -1);
    const Private::WantedPages wanted{run, clip, pageIndex, nextIndex};
    // The store is asked again only when the run, clip or page pair changes, not on every tick.
    if (!(wanted == d->prefetched)) {
        d->prefetched = wanted;
        QList<AtlasPage> pages{page};
        if (nextIndex >= 0)
            pages.append(clip->pages.at(nextIndex));
        d->store->prefetch(d->instanceID, pages);
        if (!isCurrent(run, action))
            return;
    }

    // A page whose decode failed puts the run in error.
    const QString pageError = d->store->pageError(pageKey);
    if (!pageError.isEmpty()) {
        setError(pageError);
        return;
    }

    const double fraction = d->holding() ? d->holdFraction : 0.0;
    // Redraws on a new frame or a new hold fraction; an undecoded page gives a null image, so the
    // old frame stays until resourceReady or the timer ticks again.
    if (frame != d->displayedFrame || fraction != d->shownFraction) {
        QImage image = d->store->frameImage(page, pageKey, frame, d->catalog.frameSize);
        if (!image.isNull() && fraction > 0.0) {
            // The neighbour wraps to frame 0 after the last frame.
            const int next = (frame + 1) % clip->frameCount;
            const int nextPageIndex = clip->pageForFrame(next);
            QImage nextImage;
            if (nextPageIndex >= 0) {
                const AtlasPage &nextPage = clip->pages.at(nextPageIndex);
                const QString nextKey = d->pageKey(*clip, nextPageIndex);
                const QString nextError = d->store->pageError(nextKey);
                if (!nextError.isEmpty()) {
                    setError(nextError);
                    return;
                }
                nextImage = d->store->frameImage(nextPage, nextKey, next, d->catalog.frameSize);
            }
            // If the neighbour is not decoded yet or differs in size, nothing is shown this tick
            // instead of an unblended frame.
            if (nextImage.isNull() || nextImage.size() != image.size()) {
                image = QImage();
            } else {
                // blendInPlace needs both images premultiplied ARGB32.
                image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
                blendInPlace(image, nextImage.convertToFormat(QImage::Format_ARGB32_Premultiplied), fraction);
            }
        }
        if (!image.isNull()) {
            d->displayedImage = image;
            d->presentation = clip->presentation;
            d->displayedFrame = frame;
            d->shownFraction = fraction;
            ++d->frameSerial;
            // A whole run reports each shown frame, so the store frees the pages playback has left
            // behind.
            if (d->wholeRun)
                d->store->frameShown(d->instanceID, run, frame);
            emit frameChanged();
            if (!isCurrent(run, action))
                return;
        }
    }

    // The clock starts on the first shown frame once the sound has settled, and is frozen at once
    // if paused, so timing begins when the first frame appears.
    if (!d->clockStarted && d->displayedFrame >= 0 && d->soundSettled()) {
        d->clockStartNs = now;
        d->clockAccumulatedNs = 0;
        d->clockStarted = true;
        d->clockFrozen = false;
        const bool paused = d->pauseRequested || d->hostSuspended;
        if (paused)
            d->freezeClock(now);
        d->status = paused ? StatusPaused : StatusPlaying;
        if (!paused)
            d->playSound();
        emit stateChanged();
    }
}

void PetPlaybackController::onAudioReady(const QString &instance, quint64 generation, const QByteArray &bytes,
                                         const QString &error)
{
    // Ignores answers for another instance, an older generation, a cleared run, disabled sound or
    // no pending request; an error lets the run play without sound.
    if (instance != d->instanceID || generation != d->audioGeneration || d->cleared || !d->audioEnabled
        || !d->audioPending)
        return;
    d->audioPending = false;
    if (error.isEmpty()) {
        prepareAudio(bytes, generation);
        tick();
    } else {
        d->audioError = error;
        tick();
        emit stateChanged();
    }
}

void PetPlaybackController::onResourceFailed(const QString &key, const QString &text)
{
    const ActionClip *clip = d->clip(d->action);
    if (d->cleared || !clip)
        return;
    // Only a failure of the page on show, or of the next page a fractional hold blends toward,
    // puts the run in error.
    const int frame = d->holding() ? d->heldFrame : d->frameAt(*clip, d->now());
    const int pageIndex = clip->pageForFrame(frame);
    bool affected = pageIndex >= 0 && clip->pages.at(pageIndex).key() == key;
    if (!affected && d->holding() && d->holdFraction > 0.0) {
        const int nextPageIndex = clip->pageForFrame((d->heldFrame + 1) % clip->frameCount);
        affected = nextPageIndex >= 0 && clip->pages.at(nextPageIndex).key() == key;
    }
    if (affected)
        setError(text);
}

void PetPlaybackController::onStoreDestroyed()
{
    // The store is forgotten first, so clear only resets local state.
    d->store = nullptr;
    clear();
}

void PetPlaybackController::onMediaStatusChanged(int status, quint64 generation)
{
    if (generation != d->audioGeneration || !d->player)
        return;
    // Acts once per player, on its first loaded or buffered status.
    if ((status != QMediaPlayer::LoadedMedia && status != QMediaPlayer::BufferedMedia) || d->audioLoaded)
        return;
    CallbackScope scope(d->audioCallbackDepth);
    d->audioLoaded = true;
    if (d->clockStarted) {
        // If the clock already runs, the sound is moved to the clock's position, wrapped for a
        // looping clip: 3.2 s into a 1.5 s loop starts the player at 200 ms.
        double position = static_cast<double>(d->elapsedNs(d->now())) / NsPerSecond;
        const ActionClip *clip = d->clip(d->action);
        if (clip && clip->loop)
            position = std::fmod(position, clip->duration);
        d->player->setPosition(static_cast<qint64>(position * 1000.0));
        if (!d->pauseRequested && !d->hostSuspended)
            d->playSound();
    }
    tick();
}

void PetPlaybackController::onMediaError(const QString &text, quint64 generation)
{
    if (generation != d->audioGeneration)
        return;
    CallbackScope scope(d->audioCallbackDepth);
    // An error of the current player settles the sound as failed, so a loading run can start its
    // clock.
    d->audioError = text.isEmpty() ? QStringLiteral("Audio playback failed") : text;
    d->audioLoaded = false;
    tick();
    emit stateChanged();
}

void PetPlaybackController::prepareAudio(const QByteArray &bytes, quint64 generation)
{
    // Byte counts outside 1..kModuleFileBytes fail the sound at once.
    if (bytes.isEmpty() || bytes.size() > ContentLimits::kModuleFileBytes) {
        d->audioError = QStringLiteral("Audio buffer size invalid");
        return;
    }
    const ActionClip *clip = d->clip(d->action);
    if (!clip)
        return;

    // Any earlier player goes before the new one is made.
    discardSoundObjects();

    d->buffer = new QBuffer;
    d->buffer->setData(bytes);
    d->buffer->open(QIODevice::ReadOnly);
    d->audioPrepareStartNs = d->now();
    // Takes the file snapshot before the player maps the sound stack.
    filesBeforeFirstSound();
    d->player = new QMediaPlayer;
    ++playersHeld;

    if (!d->audioOutputs)
        d->audioOutputs = std::make_shared<MediaDevicesAudioOutputSource>();
    const MonotonicClock clock = d->clock;
    d->binding = new AudioDeviceBinding(d->player, d->instanceID, nullptr, d->audioOutputs,
                                        Clock{{}, [clock] { return clock() / 1000000; }});
    Private *state = d.get();
    // The binding reads the current generation masked to 31 bits so it fits an int.
    d->binding->setCurrentGeneration([state] { return static_cast<int>(state->audioGeneration & 0x7fffffffu); });
    d->binding->setOnFailure([this](const QString &text) {
        CallbackScope scope(d->audioCallbackDepth);
        d->audioError = text;
        emit stateChanged();
    });
    d->binding->setVolume(d->volume);
    d->binding->start(true);

    // The generation captured here lets the handlers ignore a player that has been replaced.
    connect(d->player, &QMediaPlayer::mediaStatusChanged, this,
            [this, generation](QMediaPlayer::MediaStatus status) { onMediaStatusChanged(status, generation); });
    connect(d->player, &QMediaPlayer::errorOccurred, this,
            [this, generation](QMediaPlayer::Error, const QString &text) { onMediaError(text, generation); });
    d->player->setLoops(clip->loop ? QMediaPlayer::Infinite : QMediaPlayer::Once);
    d->player->setSourceDevice(d->buffer, QUrl(QStringLiteral("memory:///") + clip->audio));
}

void PetPlaybackController::releaseAudio()
{
    // A new generation makes every outstanding sound request and callback stale, and the store's
    // queued request is dropped.
    ++d->audioGeneration;
    if (d->store)
        d->store->cancelAudio(d->instanceID);
    discardSoundObjects();
    d->audioPending = false;
    d->audioLoaded = false;
}

void PetPlaybackController::discardSoundObjects()
{
    // The pointers are taken out first, so the controller no longer refers to the objects while
    // they are torn down.
    QMediaPlayer *player = std::exchange(d->player, nullptr);
    AudioDeviceBinding *binding = std::exchange(d->binding, nullptr);
    QBuffer *buffer = std::exchange(d->buffer, nullptr);
    if (player) {
        disconnect(player, nullptr, this, nullptr);
        player->stop();
        player->setSourceDevice(nullptr, QUrl());
        // The counter and the delayed release let the sound stack go once no controller holds a
        // player.
        --playersHeld;
        releaseSoundStackSoon();
    }
    if (binding) {
        binding->setCurrentGeneration({});
        binding->setOnFailure({});
    }
    if (d->audioCallbackDepth > 0) {
        // Still inside one of their signals: they go when control is back in the event loop.
        if (binding) {
            binding->stop();
            binding->deleteLater();
        }
        if (player)
            player->deleteLater();
        if (buffer)
            buffer->deleteLater();
    } else {
        delete binding;
        delete player;
        delete buffer;
    }
}

void PetPlaybackController::updateState()
{
    const bool paused = d->pauseRequested || d->hostSuspended;
    // Pausing folds the running time into the total; resuming restarts the running stretch from
    // now.
    if (d->clockStarted && paused != d->clockFrozen) {
        const qint64 now = d->now();
        if (paused) {
            d->freezeClock(now);
        } else {
            d->clockStartNs = now;
            d->clockFrozen = false;
        }
    }
    if (d->player) {
        if (paused)
            d->player->pause();
        else if (d->clockStarted)
            d->playSound();
    }
    // Status follows the pause state unless the run is cleared or in error.
    if (!d->cleared && d->status != StatusError)
        d->status = paused ? StatusPaused : (d->clockStarted ? StatusPlaying : StatusLoading);
    emit stateChanged();
    tick();
}

void PetPlaybackController::setError(const QString &text)
{
    d->error = text;
    d->status = StatusError;
    // Freezes the clock so the run keeps its position; only a new run leaves the error.
    if (d->clockStarted && !d->clockFrozen)
        d->freezeClock(d->now());
    d->stopTicking();
    releaseAudio();
    emit stateChanged();
}

void PetPlaybackController::evaluateHosts()
{
    bool suspended = false;
    if (!d->extraHostsConfigured) {
        if (!d->hosts[PetHost])
            return;
        suspended = !isVisibleHost(d->hosts[PetHost]);
    } else {
        // With extra hosts, the run is suspended only when neither the pet nor the room window is
        // visible and the settings window is not visible with the dashboard active.
        suspended = !isVisibleHost(d->hosts[PetHost]) && !isVisibleHost(d->hosts[RoomHost])
            && !(d->dashboardActive && isVisibleHost(d->hosts[SettingsHost]));
    }
    // updateState runs only when suspension actually changes.
    if (suspended != d->hostSuspended) {
        d->hostSuspended = suspended;
        updateState();
    }
}

void PetPlaybackController::replaceHost(int slot, QWindow *window)
{
    // Unhooks the previous window's filter, its destroyed connection and, for the pet slot, the
    // observer, before hooking the new window; a null window leaves the slot empty.
    QPointer<QWindow> &host = d->hosts[slot];
    if (host)
        host->removeEventFilter(this);
    disconnect(d->hostConnections[slot]);
    if (slot == PetHost)
        d->observer->detach();
    host = window;
    if (!window)
        return;
    window->installEventFilter(this);
    if (slot == PetHost)
        d->observer->attach(window);
    // A destroyed host empties its slot and re-evaluates suspension.
    d->hostConnections[slot] = connect(window, &QObject::destroyed, this, [this, slot] {
        d->hosts[slot] = nullptr;
        evaluateHosts();
    });
}

bool PetPlaybackController::isCurrent(quint64 run, const QString &action) const
{
    // True while the store exists and no clear or newer run has happened since the run began.
    return d->store && !d->cleared && d->runSerial == run && d->action == action;
}

} // namespace PetPlayback
