/*
 * Runs one visit at a time on the desktop. A visit enters through showVisit, which ends any other
 * visit, creates a visitor player in beginVisit and starts the timer. tick then checks consent,
 * expiry and player errors, and jointTick leads a joint dance from paused to Ready, a server-timed
 * seek, Started and Completed. Every ending goes through endVisit, and report hands the outcome to
 * the visit's source and to one notice signal. The practice-desk players are kept apart from
 * visits and are dropped when a round stops being busy or the main player is replaced.
 */
#include "actions/petscenecontroller.h"

#include "storage/identity.h"
#include "playback/petplaybackcontroller.h"
#include "app/previewapplication.h"
#include "social/serverclock.h"
#include "social/visitsource.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <optional>
#include <utility>

namespace {

const QString kDance = Visit::DanceAction;
const QString kIdle = QStringLiteral("idle");
const QString kLocalDemoPet = QStringLiteral("local-demo-pet");

// Status texts. kPreparing and kDancing follow a joint dance; failVisit or finishLocalDemo leave
// the others in place after the visit has ended.
const QString kPreparing = QStringLiteral("正在准备一起跳舞");
const QString kDancing = QStringLiteral("正在一起跳舞");
const QString kVisitorUnavailable = QStringLiteral("来访角色资源暂不可用，请从收件箱查看");
const QString kDanceUnavailable = QStringLiteral("共同表演资源暂不可用");
const QString kVisitorActionFailed = QStringLiteral("来访动作未能加载");
const QString kDanceStopped = QStringLiteral("共同表演已停止");
const QString kDanceTimeInvalid = QStringLiteral("共同表演时间无效");
const QString kDanceLate = QStringLiteral("未能及时就绪，请重新邀请");
const QString kDanceSeekFailed = QStringLiteral("共同表演准备未完成");
const QString kLocalDemoRead = QStringLiteral("本机演示已读，没有发送真实回执");

using Kind = Visit::Kind;
using Outcome = Visit::Outcome;

// A social visit asked through a bare continuation check; it hears no reports.
class CheckedSource : public VisitSource
{
public:
    explicit CheckedSource(PetSceneController::ContinuationCheck check) : m_check(std::move(check)) {}
    bool canContinue(const Visit &visit) const override { return m_check(visit.eventId, visit.generation); }
    // Reports are dropped, so a social visit checked this way tells no source its outcome; the
    // notice signals in report still fire.
    void report(const Visit &, Visit::Outcome) override {}

private:
    PetSceneController::ContinuationCheck m_check;
};

} // namespace

// All controller state. visit, source, visitor, dance and the flags describe the one shown visit,
// and endVisit resets them together.
class PetSceneController::Private
{
public:
    // How far a joint dance has come.
    struct DanceProgress
    {
        // readySent means Ready was reported once and started means the seek was done. Each
        // finished flag means that pet's dance clip ended, so jointTick does not read the clip's
        // end as leaving the dance.
        bool readySent = false;
        bool started = false;
        bool ownerFinished = false;
        bool visitorFinished = false;
    };

    QPointer<PreviewApplication> application;
    Clock clock;
    // These are QPointers, so a destroyed source reads as null. A social visit then cannot
    // continue, while a local one runs on through mayContinue.
    QPointer<VisitSource> socialSource;
    QPointer<VisitSource> demoSource;
    // Owns the CheckedSource made by setContinuationCheck; socialSource then points at it.
    std::unique_ptr<VisitSource> checkedSource;
    // Any QObject. It is used as the visitor's window host, and for framePresented's visibility
    // check, only when it is a QWindow.
    QPointer<QObject> frameSource;
    std::unique_ptr<PetPlayback::PetPlaybackController> visitor;
    std::unique_ptr<PetPlayback::PetPlaybackController> simulationPlayer;
    std::unique_ptr<PetPlayback::PetPlaybackController> simulationHands;
    std::optional<Visit> visit;
    // Where the shown visit came from; it hears what became of it.
    QPointer<VisitSource> source;
    // The server's time, anchored at the shown visit's arrival.
    ServerClock serverClock;
    QString status;
    QTimer timer;
    QMetaObject::Connection ownerFinishedConnection;
    QMetaObject::Connection ownerFlagConnection;
    DanceProgress dance;
    bool desktopAllowed = true;
    bool soundAllowed = true;
    bool jointActive = false;
    // Displayed is reported at most once per begun visitor; beginVisit and endVisit clear this
    // flag.
    bool presented = false;
    // Set while endVisit runs. A nested call, for instance from a slot of changed or from player
    // teardown, returns false instead of ending twice.
    bool ending = false;

    PetPlayback::PetPlaybackController *ownPlayer() const { return application ? application->player() : nullptr; }
    QWindow *frameWindow() const { return qobject_cast<QWindow *>(frameSource.data()); }
    // The source is chosen by the visit's localSimulation flag, not by which object offered it.
    VisitSource *sourceOf(const Visit &visit) const
    {
        return visit.localSimulation ? demoSource.data() : socialSource.data();
    }
    // A social visit needs its source's consent; a local one without a source runs on its own.
    bool mayContinue(const Visit &visit, VisitSource *from) const
    {
        return from ? from->canContinue(visit) : visit.localSimulation;
    }
    // Only a Performance visit outside a joint dance plays the visitor's audio, and only while
    // sound is allowed.
    bool soundFor(const Visit &visit) const
    {
        return soundAllowed && !jointActive && visit.kind == Kind::Performance;
    }
};

// One clock is kept for wall time and also moved into the ServerClock. PreciseTimer keeps the 16
// ms ticks close to their interval. A player change in the application runs onPlayerReplaced.
PetSceneController::PetSceneController(PreviewApplication *application, QObject *parent, Clock clock)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->application = application;
    d->clock = clock;
    d->serverClock = ServerClock(std::move(clock));
    d->timer.setInterval(TickIntervalMs);
    d->timer.setTimerType(Qt::PreciseTimer);
    connect(&d->timer, &QTimer::timeout, this, &PetSceneController::tick);
    if (application)
        connect(application, &PreviewApplication::playerChanged, this, &PetSceneController::onPlayerReplaced);
}

// The timer stops first so no tick runs during teardown. The visit ends without notifying, so its
// source hears nothing.
PetSceneController::~PetSceneController()
{
    d->timer.stop();
    endVisit(false);
    dropSimulationPlayers();
    emit changed();
}

PetPlayback::PetPlaybackController *PetSceneController::visitor() const
{
    return d->visitor.get();
}

PetPlayback::PetPlaybackController *PetSceneController::simulationPlayer() const
{
    return d->simulationPlayer.get();
}

PetPlayback::PetPlaybackController *PetSceneController::simulationHands() const
{
    return d->simulationHands.get();
}

// An empty map while nothing is shown.
QVariantMap PetSceneController::visit() const
{
    return d->visit ? d->visit->toEvent() : QVariantMap();
}

QString PetSceneController::status() const
{
    return d->status;
}

bool PetSceneController::hasVisitor() const
{
    return d->visitor != nullptr;
}

bool PetSceneController::jointActive() const
{
    return d->jointActive;
}

// Events that Visit::fromEvent cannot read are dropped. The wall time is passed in for events that
// carry no server time.
void PetSceneController::handleDesktopEvent(const QVariantMap &event)
{
    if (const std::optional<Visit> visit = Visit::fromEvent(event, d->clock.wall()))
        showVisit(*visit);
}

// A visit is accepted only while the desktop is allowed, the visit is valid and its source
// consents. A repeat of the shown event with the same kind is an update: the state is replaced,
// but the players keep going. The only other continuation is an invitation becoming an activity of
// the same event. It still begins a joint player, but the invitation is not reported closed. Any
// other visit first ends the shown one with a Closed report.
void PetSceneController::showVisit(const Visit &visit)
{
    VisitSource *from = d->sourceOf(visit);
    if (!d->desktopAllowed || !visit.isValid() || !d->mayContinue(visit, from))
        return;

    const bool same = d->visit && d->visit->sameEvent(visit);
    const bool update = same && d->visit->kind == visit.kind;
    const bool invitationAccepted = same && d->visit->kind == Kind::Invitation && visit.kind == Kind::Activity;
    if (!update && !invitationAccepted)
        endVisit(true);

    d->visit = visit;
    d->source = from;
    // The server clock is re-anchored on every accepted visit, updates included, so expiry and
    // start times follow the latest server time.
    d->serverClock.sampleNow(visit.serverTime);

    // Any kind but an activity gets a visitor playing the dance for a performance, or idle
    // otherwise. An activity must be open to be shown, and one that is not open ends the visit
    // without a report.
    if (visit.kind != Kind::Activity) {
        if (!update && !beginVisit(visit.kind == Kind::Performance ? kDance : kIdle, false)) {
            failVisit(kVisitorUnavailable);
            return;
        }
    } else {
        if (!visit.isOpenActivity()) {
            endVisit(false);
            return;
        }
        if (!update && !beginVisit(kDance, true)) {
            failVisit(kDanceUnavailable);
            return;
        }
    }
    // Each accepted visit resets the status: kPreparing for an activity, empty for the others.
    d->status = visit.kind == Kind::Activity ? kPreparing : QString();
    emit changed();
    // Ticks at once, so consent, expiry and dance timing are checked without waiting for the
    // timer.
    tick();
}

// Needs d->visit already set, which showVisit does first, and a main player with timing for the
// action. It returns false with no new visitor when the player cannot be made, including when
// createPlayer throws. A false after the visitor is installed is torn down by the caller's
// failVisit.
bool PetSceneController::beginVisit(const QString &actionId, bool joint)
{
    if (!d->ownPlayer() || d->application->actionTiming(actionId).isEmpty())
        return false;
    // A fresh uuid keeps each visitor instance distinct, even for repeated visits from the same
    // sender pet.
    const QString instance = QStringLiteral("visit:") + d->visit->senderPetId + QLatin1Char(':') + Identity::newUuid();
    std::unique_ptr<PetPlayback::PetPlaybackController> player;
    try {
        player = d->application->createPlayer(instance);
    } catch (...) {
        player.reset();
    }
    if (!player)
        return false;
    if (d->visitor) {
        // An invitation's pet gives way to the dance; QML lets go of it before it is destroyed.
        std::unique_ptr<PetPlayback::PetPlaybackController> previous = std::move(d->visitor);
        emit changed();
        previous.reset();
    }
    // readySent and started restart for the new player. The finished flags are set only while
    // jointActive, and endVisit clears them, so they are still clear here.
    d->visitor = std::move(player);
    d->jointActive = joint;
    d->dance.readySent = false;
    d->dance.started = false;
    d->presented = false;

    PetPlayback::PetPlaybackController *visitor = d->visitor.get();
    visitor->setAudioEnabled(d->soundFor(*d->visit));
    if (QWindow *window = d->frameWindow())
        visitor->setPetWindowHost(window);
    // Captured so that a late signal from an ended or replaced visit fails isCurrentVisit and is
    // ignored.
    const QString eventId = d->visit->eventId;
    const QString generation = d->visit->generation;
    // The flag is set as the clip ends, so that no tick in between mistakes the end for leaving the
    // dance; the rest waits until the player has finished its own completion handling.
    connect(visitor, &PetPlayback::PetPlaybackController::actionFinished, this,
            [this, eventId, generation](const QString &id) {
                if (id == kDance && d->jointActive && isCurrentVisit(eventId, generation))
                    d->dance.visitorFinished = true;
            });
    connect(
        visitor, &PetPlayback::PetPlaybackController::actionFinished, this,
        [this, eventId, generation](const QString &id) { onVisitorActionFinished(id, eventId, generation); },
        Qt::QueuedConnection);
    if (!visitor->playAction(actionId))
        return false;

    // Both players start the dance and are paused at once; jointTick seeks them to the
    // server-timed position and resumes them together.
    if (joint) {
        visitor->pause();
        d->application->play(kDance);
        PetPlayback::PetPlaybackController *own = d->ownPlayer();
        // If the main player is gone or is not on the dance after play, the joint visit cannot
        // begin.
        if (!own || own->action() != kDance)
            return false;
        own->pause();
        // Kept so that endVisit can disconnect them. Unlike the visitor's connections, these sit
        // on the main player, which endVisit does not destroy.
        d->ownerFlagConnection = connect(own, &PetPlayback::PetPlaybackController::actionFinished, this,
                                         [this, eventId, generation](const QString &id) {
                                             if (id == kDance && d->jointActive && isCurrentVisit(eventId, generation))
                                                 d->dance.ownerFinished = true;
                                         });
        d->ownerFinishedConnection = connect(
            own, &PetPlayback::PetPlaybackController::actionFinished, this,
            [this, eventId, generation](const QString &id) { onOwnerDanceFinished(id, eventId, generation); },
            Qt::QueuedConnection);
    }
    emit changed();
    d->timer.start();
    return true;
}

// Returns false when nothing is shown or an end is already running. Every per-visit field is
// cleared before the visitor is destroyed, so any slot reached during teardown sees no visit.
// changed is emitted while the detached visitor still lives, so QML can drop it first. A joint
// dance also stops the main player if it is still dancing. The outcome, Closed by default, is
// reported last, and only when notify is set and a visit existed.
bool PetSceneController::endVisit(bool notify, Visit::Outcome ending)
{
    if (d->ending || (!d->visit && !d->visitor && !d->jointActive))
        return false;
    d->ending = true;
    const std::optional<Visit> ended = std::exchange(d->visit, std::nullopt);
    // Copied before anything is cleared, because report runs after the fields are gone.
    const QPointer<VisitSource> source = d->source;
    const bool wasJoint = d->jointActive;
    d->jointActive = false;
    d->dance = {};
    d->presented = false;
    d->timer.stop();
    disconnect(d->ownerFinishedConnection);
    disconnect(d->ownerFlagConnection);

    std::unique_ptr<PetPlayback::PetPlaybackController> detached = std::move(d->visitor);
    emit changed();
    detached.reset();

    if (wasJoint) {
        if (PetPlayback::PetPlaybackController *own = d->ownPlayer(); own && own->action() == kDance)
            d->application->stop();
    }
    d->ending = false;

    if (notify && ended)
        report(*ended, source, ending);
    return true;
}

// The failure status is set before endVisit, which leaves the status alone. The source hears
// Failed and not Closed, because endVisit is told not to report.
void PetSceneController::failVisit(const QString &message)
{
    if (!d->visit)
        return;
    d->status = message;
    const Visit failed = *d->visit;
    const QPointer<VisitSource> source = d->source;
    endVisit(false);
    report(failed, source, Outcome::Failed);
    emit changed();
}

// The source hears every outcome; the notice signals carry it in the words of the visit's kind.
void PetSceneController::report(const Visit &visit, VisitSource *source, Visit::Outcome outcome)
{
    // Sources hear the outcome as it is; only the signals below rename it.
    if (source)
        source->report(visit, outcome);
    const bool activity = visit.kind == Kind::Activity;
    switch (outcome) {
    // Only jointTick reports these, so they always go out as activity feedback under the session
    // id.
    case Outcome::Ready:
    case Outcome::Started:
        emit activityFeedback(visit.sessionId, Visit::outcomeName(outcome));
        return;
    case Outcome::Completed:
        if (activity)
            emit activityFeedback(visit.sessionId, Visit::outcomeName(outcome));
        else
            emit receipt(visit.eventId, Visit::outcomeName(outcome));
        return;
    // Read comes only from finishLocalDemo, which requires a local visit.
    case Outcome::Read:
        emit simulationReceipt(visit.eventId, Visit::outcomeName(outcome));
        return;
    case Outcome::Displayed:
        if (visit.localSimulation)
            emit simulationReceipt(visit.eventId, Visit::outcomeName(outcome));
        else
            emit receipt(visit.eventId, Visit::outcomeName(outcome));
        return;
    case Outcome::Closed:
    case Outcome::Expired:
    case Outcome::Failed: {
        // A friend's visit that ran out is closed; only the demo inbox records the expiry.
        const Outcome told = outcome == Outcome::Expired && !visit.localSimulation ? Outcome::Closed : outcome;
        // An activity folds three endings into two feedback words: Failed becomes failed, while
        // Closed and Expired become cancelled. For example, a friend's expiring message reaches
        // its source as Expired but the receipt signal as Closed.
        if (visit.localSimulation)
            emit simulationReceipt(visit.eventId, Visit::outcomeName(told));
        else if (activity)
            emit activityFeedback(visit.sessionId, told == Outcome::Failed ? QStringLiteral("failed")
                                                                           : QStringLiteral("cancelled"));
        else
            emit receipt(visit.eventId, Visit::outcomeName(told));
        return;
    }
    }
}

void PetSceneController::close()
{
    endVisit(true);
}

// An empty eventId cancels whatever is shown; a non-empty one must match the shown visit, or
// nothing happens. The message becomes the status, and no outcome is reported. changed is emitted
// here only when endVisit had nothing to end, since endVisit emits it itself.
void PetSceneController::cancelEvent(const QString &eventId, const QString &message)
{
    if (!eventId.isEmpty() && (!d->visit || eventId != d->visit->eventId))
        return;
    const bool statusChanged = d->status != message;
    d->status = message;
    if (!endVisit(false) && statusChanged)
        emit changed();
}

// Ends the demo visit as Read instead of Closed, with a status saying no real receipt was sent.
void PetSceneController::finishLocalDemo()
{
    if (!d->visit || !d->visit->localSimulation)
        return;
    d->status = kLocalDemoRead;
    const Visit read = *d->visit;
    const QPointer<VisitSource> source = d->source;
    endVisit(false);
    report(read, source, Outcome::Read);
}

// Reports Displayed at most once per visitor. The frame window must be visible and the visitor
// must have an image; until then, and after the report, calls are ignored.
void PetSceneController::framePresented()
{
    QWindow *window = d->frameWindow();
    if (d->presented || !d->visitor || !window || !window->isVisible() || d->visitor->displayedImage().isNull())
        return;
    d->presented = true;
    report(*d->visit, d->source, Outcome::Displayed);
}

// Builds a local demo message that needs no network. Blank text and text over 1000 characters are
// dropped. The message goes through showVisit like any visit, so it replaces the shown one and
// needs the desktop allowed. Without a demo source, mayContinue still lets it run. It expires
// 60000 clock units after the wall time at which it was made.
void PetSceneController::simulateMessage(const QString &text)
{
    if (text.trimmed().isEmpty() || text.size() > 1000)
        return;
    Visit visit;
    visit.kind = Kind::Message;
    visit.eventId = Identity::newUuid();
    visit.senderPetId = kLocalDemoPet;
    visit.senderName = QStringLiteral("演示好友");
    visit.characterId = QStringLiteral("mipo");
    visit.text = text;
    visit.serverTime = double(d->clock.wall());
    visit.expiresAt = visit.serverTime + 60000;
    visit.localSimulation = true;
    showVisit(visit);
}

// Forbidding the desktop ends the shown visit with a Closed report. Allowing it again shows
// nothing until the next visit arrives.
void PetSceneController::setDesktopAllowed(bool allowed)
{
    if (allowed == d->desktopAllowed)
        return;
    d->desktopAllowed = allowed;
    if (!allowed)
        endVisit(true);
}

// Applies at once to a running visitor; soundFor still refuses sound during a joint dance.
void PetSceneController::setSoundAllowed(bool allowed)
{
    if (allowed == d->soundAllowed)
        return;
    d->soundAllowed = allowed;
    if (d->visitor)
        d->visitor->setAudioEnabled(d->soundFor(*d->visit));
}

// An object that is not a window gives the visitor a null host.
void PetSceneController::setFrameSource(QObject *window)
{
    d->frameSource = window;
    if (d->visitor)
        d->visitor->setPetWindowHost(d->frameWindow());
}

void PetSceneController::setSocialSource(VisitSource *source)
{
    replaceSource(d->socialSource, source);
}

void PetSceneController::setDemoSource(VisitSource *source)
{
    replaceSource(d->demoSource, source);
}

// Rewires visitOffered so that only a slot's current source reaches showVisit. A destroyed old
// source reads as null and is skipped, since Qt removed its connections when it was destroyed.
void PetSceneController::replaceSource(QPointer<VisitSource> &slot, VisitSource *source)
{
    if (slot)
        disconnect(slot, &VisitSource::visitOffered, this, &PetSceneController::showVisit);
    slot = source;
    if (source)
        connect(source, &VisitSource::visitOffered, this, &PetSceneController::showVisit);
}

// The old CheckedSource lives until the slot is rewired, so the disconnect never touches a
// destroyed object. An empty check leaves no social source at all, which also displaces one given
// to setSocialSource.
void PetSceneController::setContinuationCheck(ContinuationCheck check)
{
    std::unique_ptr<VisitSource> previous = std::move(d->checkedSource);
    if (check)
        d->checkedSource = std::make_unique<CheckedSource>(std::move(check));
    setSocialSource(d->checkedSource.get());
}

bool PetSceneController::isCurrentVisit(const QString &eventId, const QString &generation) const
{
    return d->visit && d->visit->eventId == eventId && d->visit->generation == generation;
}

// The order matters. Lost consent ends the visit silently, expiry ends it with Expired, and a
// visitor error fails it. Only a visit that survives all three advances a joint dance. Expiry is
// measured on the server clock anchored at the last accepted visit.
void PetSceneController::tick()
{
    if (!d->visit || !d->visitor)
        return;
    if (!d->mayContinue(*d->visit, d->source)) {
        endVisit(false);
        return;
    }
    if (d->visit->expiresAt <= d->serverClock.now()) {
        endVisit(true, Outcome::Expired);
        return;
    }
    if (!d->visitor->error().isEmpty()) {
        failVisit(kVisitorActionFailed);
        return;
    }
    if (d->jointActive)
        jointTick();
}

// Fails when the main player is gone or in error, or when either pet left the dance before its
// clip finished. Ready goes out once both players present frames. A report can reach a source that
// ends or replaces the visit, so after each report the current visit is checked again.
void PetSceneController::jointTick()
{
    PetPlayback::PetPlaybackController *own = d->ownPlayer();
    PetPlayback::PetPlaybackController *visitor = d->visitor.get();
    if (!own || !own->error().isEmpty() || (own->action() != kDance && !d->dance.ownerFinished)
        || (visitor->action() != kDance && !d->dance.visitorFinished)) {
        failVisit(kDanceStopped);
        return;
    }
    const Visit visit = *d->visit;
    const QPointer<VisitSource> source = d->source;
    if (!d->dance.readySent && own->isPresenting() && visitor->isPresenting()) {
        d->dance.readySent = true;
        report(visit, source, Outcome::Ready);
        if (!isCurrentVisit(visit.eventId, visit.generation) || !d->visitor)
            return;
    }

    // A scheduled dance starts once it is on time and Ready was sent. For example, a lateness of
    // 250 seeks both players to 250 in the clip, so they join the dance where the other side
    // already is.
    if (!d->dance.started && d->visit->status == QLatin1String("scheduled")) {
        const double startAt = d->visit->startAt;
        // A start time that is not finite, or is zero or negative, fails the dance instead of
        // starting it.
        if (!std::isfinite(startAt) || startAt <= 0) {
            failVisit(kDanceTimeInvalid);
            return;
        }
        const double lateness = d->serverClock.lateness(startAt);
        if (ServerClock::tooLate(lateness)) {
            failVisit(kDanceLate);
            return;
        }
        if (ServerClock::onTime(lateness) && d->dance.readySent && own->isPresenting() && visitor->isPresenting()) {
            const qint64 position = static_cast<qint64>(lateness);
            if (!own->seek(position) || !visitor->seek(position)) {
                failVisit(kDanceSeekFailed);
                return;
            }
            d->dance.started = true;
            own->resume();
            visitor->resume();
            d->status = kDancing;
            report(visit, source, Outcome::Started);
            if (!isCurrentVisit(visit.eventId, visit.generation))
                return;
            emit changed();
            if (!isCurrentVisit(visit.eventId, visit.generation))
                return;
        }
    }

    // Completion is timed on the server clock, not by the clips. Once startAt plus durationMS has
    // passed, the visit ends as Completed, even if a clip is still playing.
    if (d->dance.started && d->visit->startAt + d->visit->durationMS <= d->serverClock.now()) {
        const Visit completed = *d->visit;
        endVisit(false);
        report(completed, source, Outcome::Completed);
    }
}

// Queued, so it runs after the player's own completion handling. In a joint dance it only records
// the visitor's end and leaves the decision to tick. A solo performance completes when its dance
// clip ends; other kinds keep their visitor until expiry or close.
void PetSceneController::onVisitorActionFinished(const QString &actionId, const QString &eventId,
                                                 const QString &generation)
{
    if (actionId != kDance || !isCurrentVisit(eventId, generation))
        return;
    if (d->jointActive) {
        d->dance.visitorFinished = true;
        tick();
        return;
    }
    if (d->visit->kind == Kind::Performance) {
        const Visit completed = *d->visit;
        const QPointer<VisitSource> source = d->source;
        endVisit(false);
        report(completed, source, Outcome::Completed);
    }
}

// Queued after the direct connection has already set the flag; this call lets tick judge the dance
// once the player's completion handling is done.
void PetSceneController::onOwnerDanceFinished(const QString &actionId, const QString &eventId,
                                              const QString &generation)
{
    if (actionId != kDance || !d->jointActive || !isCurrentVisit(eventId, generation))
        return;
    d->dance.ownerFinished = true;
    tick();
}

// A round is busy only with a non-empty stage and busy set; anything else drops both desk players.
// While a round is busy, a shown visit is closed, the desk pet is made once and the hands are made
// or retried on each call. Only idle, kick, carry and walk frames are held.
void PetSceneController::syncSimulationPlayers(const QVariantMap &simulation)
{
    const QVariantMap stage = simulation.value(QStringLiteral("stage")).toMap();
    const bool busy = !stage.isEmpty() && simulation.value(QStringLiteral("busy")).toBool();
    if (!busy) {
        dropSimulationPlayers();
        return;
    }
    PetPlayback::PetPlaybackController *own = d->ownPlayer();
    if (!own)
        return;
    // A visit and a practice round never share the screen.
    endVisit(true);

    const auto make = [this](const QString &instance) -> std::unique_ptr<PetPlayback::PetPlaybackController> {
        try {
            return d->application->createPlayer(instance);
        } catch (...) {
            return nullptr;
        }
    };
    const QString id = own->instanceID();
    bool made = false;
    // A new desk pet drops any old hands first, so the hands never outlive the desk pet they were
    // made beside.
    if (!d->simulationPlayer) {
        d->simulationHands.reset();
        d->simulationPlayer = make(QStringLiteral("simulation:") + id);
        if (!d->simulationPlayer)
            return;
        made = true;
    }
    // The hands are tried again on later ticks when they could not be made with the desk pet.
    if (!d->simulationHands) {
        d->simulationHands = make(QStringLiteral("simulation-hands:") + id);
        made = made || d->simulationHands;
    }
    if (made && d->simulationPlayer && d->simulationHands)
        emit changed();
    if (!d->simulationPlayer || !d->simulationHands)
        return;

    const QString actionId = stage.value(QStringLiteral("actionId")).toString();
    // Any other action id leaves both players on their last held frame.
    if (actionId != kIdle && actionId != QLatin1String("kick") && actionId != QLatin1String("carry")
        && actionId != QLatin1String("walk"))
        return;
    d->simulationPlayer->holdFrame(actionId, stage.value(QStringLiteral("frameOverride")).toInt());
    // The hands follow only a carry with a frame of zero or more. A missing handFrame reads as -1
    // and clears any hands action.
    const int handFrame = stage.value(QStringLiteral("handFrame"), -1).toInt();
    if (actionId == QLatin1String("carry") && handFrame >= 0)
        d->simulationHands->holdFrame(QStringLiteral("carry_hands"), handFrame);
    else if (!d->simulationHands->action().isEmpty())
        d->simulationHands->clear();
}

// Both are moved out first, so the getters already return null when changed is emitted.
void PetSceneController::dropSimulationPlayers()
{
    std::unique_ptr<PetPlayback::PetPlaybackController> hands = std::move(d->simulationHands);
    std::unique_ptr<PetPlayback::PetPlaybackController> desk = std::move(d->simulationPlayer);
    if (!hands && !desk)
        return;
    // QML lets go of both before they are destroyed, the hands first.
    emit changed();
    hands.reset();
    desk.reset();
}

// Ends the visit silently and drops the desk players, whose instance ids came from the old main
// player.
void PetSceneController::onPlayerReplaced()
{
    endVisit(false);
    dropSimulationPlayers();
    emit changed();
}

// Does the same teardown as the destructor while the object lives on; a later visit can start the
// timer again.
void PetSceneController::shutdown()
{
    d->timer.stop();
    endVisit(false);
    dropSimulationPlayers();
    emit changed();
}
