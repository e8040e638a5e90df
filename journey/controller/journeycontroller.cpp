/*
 * Bridges the app's live models to the CompanionJourney engine. Signals from the business model,
 * actions, player, scene, window, social client and preferences funnel into `refresh()`.
 * `refresh()` rebuilds the journey context and activity flags, clears the offer or drops pending
 * tickets when the pet cannot be engaged, and emits `changed`. Play and breathing earn credit
 * through tickets taken when they start and recorded only when the matching completion arrives for
 * a still-current generation; otherwise the ticket is dropped. A periodic timer proposes
 * invitations and may sleep while `timerMaySleep` holds, and a single-shot timeout dismisses an
 * unanswered offer.
 */
#include "journey/controller/journeycontroller.h"

#include "actions/desktopactions.h"
#include "actions/petscenecontroller.h"
#include "app/inputidlesource.h"
#include "app/previewapplication.h"
#include "app/previewpreferences.h"
#include "app/reminderscheduler.h"
#include "business/localbusiness.h"
#include "journey/companionjourney.h"
#include "journey/controller/memorylistmodel.h"
#include "playback/petplaybackcontroller.h"
#include "playback/petwindow/petwindowcontroller.h"
#include "storage/identity.h"
#include "storage/sleepingtimer.h"
#include "social/socialclient.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QVariantList>

#include <stdexcept>

using namespace mipo::growth;

namespace {

const QString kIdle = QStringLiteral("idle");
const QString kStretch = QStringLiteral("stretch");
const QString kDance = QStringLiteral("dance");
// The dance activity is played by this clip name, while the journey and invitations use `kDance`.
// `bindPlayer` and `acceptInvitation` translate between the two.
const QString kDanceClip = QStringLiteral("dance_brimo");

// Thresholds given to every engine built by `buildEngine`; `sessionGapSeconds` of 3600 is one hour
// between counted sessions.
Rules journeyRules()
{
    Rules rules;
    rules.familiarMoments = 6;
    rules.attunedMoments = 18;
    rules.requiredCategories = 3;
    rules.requiredSessions = 3;
    rules.sessionGapSeconds = 3600;
    rules.creditsPerDay = 8;
    rules.touchCreditsPerDay = 2;
    return rules;
}

// Anything other than idle or stretch gets the dance label, unknown ids included.
QString choiceLabel(const QString &choice)
{
    if (choice == kIdle)
        return QStringLiteral("安静呼吸 1 分钟");
    if (choice == kStretch)
        return QStringLiteral("舒展一下");
    return QStringLiteral("一起跳舞");
}

} // namespace

class JourneyController::Private
{
public:
    JourneyController *q = nullptr;
    QString journeyDirectory;
    Clocks clocks;
    // Set by `suspend` or a failed `rebindProfile`. While true, public calls return early and
    // `journey()` reports a fixed error map.
    bool unavailable = false;
    QString profileId;
    // Identity captured at the last owner-session change. `refresh` compares these four values
    // against the live models and rebinds on any difference.
    QString businessGeneration;
    QString ownerId;
    QString petId;
    QString socialGeneration;
    QString feedback;
    PreviewApplication *application = nullptr;
    LocalBusiness *business = nullptr;
    DesktopActions *actions = nullptr;
    PetSocial::SocialClient *social = nullptr;
    PetSceneController *scene = nullptr;
    PetWindowController *petWindow = nullptr;
    PreviewPreferences *preferences = nullptr;
    std::unique_ptr<CompanionJourney> journey;
    MemoryListModel *memories = nullptr; // a child of the controller
    // QPointer, so a destroyed player reads as null, which `bindPlayer` detects through
    // `playerWasBound`.
    QPointer<PetPlayback::PetPlaybackController> player;
    QTimer timer;
    QTimer invitationTimeout;
    // The offer the timeout was started for. The timeout dismisses only while this offer is still
    // the one shown.
    QString timeoutInvitationId;
    IdleClock idleClock;
    bool desktopSurfaceAvailable = false;
    int verifiedActionCount = 0;
    QElapsedTimer typingTimer;
    QElapsedTimer refreshTimer;
    InvitationOffer invitation;
    AcceptedInvitation accepted;
    QString bindingId;
    // These tie the play ticket to one run: a completion is credited only when both the action id
    // and the run serial match.
    QString playTicket;
    QString playActionId;
    QString playGeneration;
    quint64 playRunSerial = 0;
    QString calmTicket;
    QString calmSessionId;
    QString calmGeneration;
    // BreathingKind, or RestKind when the session starts while an accepted invitation is held.
    int calmKind = BreathingKind;
    bool panelActive = false;
    bool petVisible = true;
    // The timer was started by the constructor, so it may sleep and wake on its own.
    bool timerOwned = false;
    bool refreshing = false;
    bool shutDown = false;
    // True only while `acceptInvitation` starts its activity. Synchronous signals meanwhile
    // neither refresh nor drop the accepted invitation.
    bool accepting = false;
    // The previous `lessInitiative`, kept so `refresh` can react only to its false-to-true edge.
    bool lastLessInitiative = false;
    bool playerErrorSeen = false;
    bool playerWasBound = false;

    void buildEngine()
    {
        // Replaces the engine, and with it any tickets the old one held; the scope is read from
        // the business model at this moment.
        journey = std::make_unique<CompanionJourney>(journeyDirectory, Scope{profileId, business->ownerId(),
                                                                             business->petInstanceId()},
                                                     clocks, journeyRules());
    }

    void clearInvitation() { invitation = InvitationOffer(); }
    void clearAccepted() { accepted = AcceptedInvitation(); }

    bool isCurrent(const QString &generation) const
    {
        // Besides shutdown and availability, the generation must match the live business
        // generation and the stored owner, pet and social ids must still hold. This way an event
        // from before a session change earns nothing.
        if (shutDown || unavailable || !business->writable())
            return false;
        return generation == business->generation() && ownerId == business->ownerId()
               && petId == business->petInstanceId() && socialGeneration == social->generation();
    }

    // Nothing a timer run does can be seen: no ticket waits for its completion, nothing is offered or
    // accepted, the panel is closed, and no invitation can come before a signal changes that.
    bool timerMaySleep() const
    {
        return playTicket.isEmpty() && calmTicket.isEmpty() && invitation.id.isEmpty() && accepted.id.isEmpty()
               && !accepting && !panelActive
               && (!petVisible || !desktopSurfaceAvailable
                   || !journey->snapshot().value(QStringLiteral("desktopInvitationsEnabled")).toBool());
    }

    void updateTimer()
    {
        // Only a timer started by the constructor is put to sleep or woken here, and never after
        // shutdown.
        if (!timerOwned || shutDown)
            return;
        runTimerWhile(timer, !timerMaySleep());
    }

    bool refreshedRecently() const
    {
        // Completions are credited only if `refresh` ran within FreshRefreshMs, so one arriving
        // after a long gap is dropped instead.
        return refreshTimer.isValid() && refreshTimer.elapsed() <= FreshRefreshMs;
    }

    void cancelPlayTicket()
    {
        journey->dropTicket(playTicket);
        playTicket.clear();
        playActionId.clear();
        playGeneration.clear();
        playRunSerial = 0;
    }

    void dropPending()
    {
        cancelPlayTicket();
        journey->dropTicket(calmTicket);
        calmTicket.clear();
        calmSessionId.clear();
        // While `acceptInvitation` is starting an activity, the accepted invitation must survive
        // so `takeTicket` can still issue an accepted ticket; only the tickets go.
        if (accepting)
            return;
        clearAccepted();
        clearInvitation();
        journey->dismissInvitation();
    }

    bool applyResult(bool ok)
    {
        // A failure shows the engine's error, and any offer on screen is cleared whether or not
        // the call succeeded.
        feedback = ok ? QString() : journey->error();
        clearInvitation();
        emit q->changed();
        return ok;
    }

    void showOutcome(const InteractionOutcome &outcome)
    {
        // A credited outcome gets a fixed suffix after the line; a rejected one shows the engine's
        // error instead.
        if (outcome.accepted)
            feedback = outcome.credited ? outcome.line + QStringLiteral(" · 陪伴经历 +1") : outcome.line;
        else
            feedback = outcome.error;
        emit q->changed();
    }

    void record(int kind, const QString &reference)
    {
        showOutcome(journey->recordInteraction(journey->makeInteraction(kind, reference)));
    }

    // A ticket from the accepted invitation while one is held, else a plain one of this kind.
    QString takeTicket(int kind, const QString &eventId)
    {
        if (accepted.id.isEmpty())
            return journey->issueTicket(kind, eventId);
        return journey->issueAcceptedTicket(accepted.id, accepted.generation, eventId);
    }

    void bindPlayer();
    void onOwnerSessionChanged();
    void onLocalActionStarted(const QString &actionId, qulonglong runSerial);
    void onPlaybackCompleted(const QString &actionId, quint64 runSerial, bool successful);
    void onPlayerStateChanged();
    void onBreathingStarted(const QString &sessionId, const QString &generation);
    void onBreathingCompleted(const QString &sessionId, const QString &generation);
    void onBreathingInterrupted(const QString &sessionId);
    void onTouchAccepted(const QString &eventId, const QString &generation);
    void onReminderConfirmed(const QString &kind, const QString &episodeId, const QString &petInstanceId);
};

// True for idle times in [60000, 300000) ms. For example, 120000 gives 60000 < 240000, true; 30000
// wraps to a huge value, false; 300000 gives exactly 240000, false. An unknown idle time is never
// idle.
bool JourneyController::isBrieflyIdle(std::optional<quint64> idleMilliseconds)
{
    if (!idleMilliseconds)
        return false;
    // Unsigned: below a minute wraps far above the window.
    return *idleMilliseconds - 60000u < 240000u;
}

JourneyController::IdleClock JourneyController::idleClockFor(std::shared_ptr<InputIdleSource> source)
{
    // The lambda shares ownership of the source, so the clock keeps working after the caller's
    // pointer goes; a null source is never idle.
    return [source = std::move(source)] { return source && isBrieflyIdle(source->idleMilliseconds()); };
}

JourneyController::JourneyController(const QString &journeyDirectory, const QString &profileId,
                                     PreviewApplication *application, LocalBusiness *business,
                                     DesktopActions *actions, PetSocial::SocialClient *social,
                                     PetSceneController *scene, PetWindowController *petWindow,
                                     PreviewPreferences *preferences, const Clocks &clocks, bool startTimer,
                                     QObject *parent, IdleClock idleClock)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    // Every collaborator must be non-null, because the rest of the class dereferences them without
    // checks.
    if (!application || !business || !actions || !social || !scene || !petWindow || !preferences)
        throw std::invalid_argument("JourneyController needs every model it watches");
    d->q = this;
    d->journeyDirectory = journeyDirectory;
    d->profileId = profileId;
    d->clocks = clocks;
    d->application = application;
    d->business = business;
    d->actions = actions;
    d->social = social;
    d->scene = scene;
    d->petWindow = petWindow;
    d->preferences = preferences;
    // An injected clock is used as given; otherwise one backed by the platform input idle source
    // is made.
    d->idleClock = idleClock ? std::move(idleClock) : idleClockFor(makeInputIdleSource());

    d->memories = new MemoryListModel(this);
    // Every change of the journey reaches the memories' rows before QML hears of it.
    connect(this, &JourneyController::changed, d->memories,
            [this] { d->memories->setRows(journey().value(QStringLiteral("memories")).toList()); });
    // The engine must exist before `refresh` and `bindPlayer` run, since both use it.
    d->buildEngine();
    // Captured after the engine is built, so the first `refresh` finds them equal and does not
    // rebind at once.
    d->ownerId = business->ownerId();
    d->petId = business->petInstanceId();
    d->businessGeneration = business->generation();
    d->socialGeneration = social->generation();

    // Business, scene, window and social changes all simply re-run `refresh`.
    connect(business, &LocalBusiness::changed, this, &JourneyController::refresh);
    connect(business, &LocalBusiness::localTouchAccepted, this,
            [this](const QString &eventId, const QString &generation) { d->onTouchAccepted(eventId, generation); });
    connect(business, &LocalBusiness::breathingStarted, this,
            [this](const QString &sessionId, const QString &generation) {
                d->onBreathingStarted(sessionId, generation);
            });
    connect(business, &LocalBusiness::breathingCompleted, this,
            [this](const QString &sessionId, const QString &generation) {
                d->onBreathingCompleted(sessionId, generation);
            });
    connect(business, &LocalBusiness::breathingInterrupted, this,
            [this](const QString &sessionId, const QString &) { d->onBreathingInterrupted(sessionId); });
    connect(application->reminders(), &ReminderScheduler::confirmedEpisode, this,
            [this](const QString &kind, const QString &episodeId, const QString &petInstanceId) {
                d->onReminderConfirmed(kind, episodeId, petInstanceId);
            });
    connect(actions, &DesktopActions::localActionStarted, this,
            [this](const QString &actionId, qulonglong run) { d->onLocalActionStarted(actionId, run); });
    connect(actions, &DesktopActions::localActivityInterrupted, this, [this] { d->dropPending(); });
    connect(actions, &DesktopActions::ownerSessionChanged, this, [this] { d->onOwnerSessionChanged(); });
    connect(actions, &DesktopActions::petVisibilityChanged, this, [this](bool visible) {
        d->petVisible = visible;
        refresh();
    });
    connect(application, &PreviewApplication::playerChanged, this, [this] { d->bindPlayer(); });
    connect(scene, &PetSceneController::changed, this, &JourneyController::refresh);
    connect(petWindow, &PetWindowController::stateChanged, this, &JourneyController::refresh);
    connect(social, &PetSocial::SocialClient::changed, this, &JourneyController::refresh);
    connect(preferences, &PreviewPreferences::changed, this, [this] { d->bindPlayer(); });

    // An application-wide filter, so any key press counts as typing. It is removed in both
    // `shutdown` and the destructor.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);

    // Started before the first `refresh`, so the long-gap check there does not drop anything.
    d->refreshTimer.start();
    d->bindPlayer();
    refresh();
    d->memories->setRows(journey().value(QStringLiteral("memories")).toList());
    // The greeting replaces whatever feedback the initial refresh left.
    d->feedback = d->journey->greeting();

    d->invitationTimeout.setParent(this);
    d->invitationTimeout.setObjectName(QStringLiteral("invitationTimeout"));
    d->invitationTimeout.setSingleShot(true);
    d->invitationTimeout.setTimerType(Qt::CoarseTimer);
    d->invitationTimeout.setInterval(InvitationTimeoutMs);
    connect(&d->invitationTimeout, &QTimer::timeout, this, [this] {
        // Dismisses only if the same offer is still shown; an offer already dismissed or replaced
        // is left alone.
        if (!d->invitation.id.isEmpty() && d->invitation.id == d->timeoutInvitationId)
            dismissInvitation();
    });

    d->timer.setParent(this);
    d->timer.setObjectName(QStringLiteral("journeyTimer"));
    d->timer.setInterval(TimerIntervalMs);
    connect(&d->timer, &QTimer::timeout, this, &JourneyController::onTimer);
    // What can end the sleep changes the journey or its tickets; both are followed.
    connect(this, &JourneyController::changed, this, [this] { d->updateTimer(); });
    // With `startTimer` false the timer is never started here and `updateTimer` leaves it
    // untouched.
    d->timerOwned = startTimer;
    if (startTimer)
        d->timer.start();
}

JourneyController::~JourneyController()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

QVariantMap JourneyController::journey() const
{
    // While unavailable, this fixed two-key map replaces the engine snapshot.
    if (d->unavailable)
        return QVariantMap{{QStringLiteral("writable"), false},
                           {QStringLiteral("error"), QStringLiteral("请先验证所选档案")}};
    return d->journey->snapshot();
}

QAbstractItemModel *JourneyController::memoryModel() const
{
    return d->memories;
}

QVariantMap JourneyController::invitation() const
{
    QVariantList choices;
    for (const QString &choice : d->invitation.choices)
        choices.append(QVariantMap{{QStringLiteral("id"), choice}, {QStringLiteral("label"), choiceLabel(choice)}});
    return QVariantMap{
        {QStringLiteral("visible"), !d->invitation.id.isEmpty()},
        {QStringLiteral("id"), d->invitation.id},
        {QStringLiteral("generation"), d->invitation.generation},
        {QStringLiteral("text"), d->invitation.text},
        {QStringLiteral("choices"), choices},
    };
}

QString JourneyController::feedback() const
{
    return d->feedback;
}

bool JourneyController::desktopSurfaceAvailable() const
{
    return d->desktopSurfaceAvailable;
}

void JourneyController::setDesktopSurfaceAvailable(bool available)
{
    if (available == d->desktopSurfaceAvailable)
        return;
    d->desktopSurfaceAvailable = available;
    refresh();
}

void JourneyController::setPanelActive(bool active)
{
    d->panelActive = active;
    refresh();
}

bool JourneyController::setPreferences(const QString &company, const QString &activity)
{
    // The `&&` short-circuits, so an unavailable controller neither calls the engine nor emits
    // `changed`; the same holds for the setters below.
    return !d->unavailable && d->applyResult(d->journey->setPreferences(company, activity));
}

bool JourneyController::setMemoryEnabled(bool enabled)
{
    return !d->unavailable && d->applyResult(d->journey->setMemoryEnabled(enabled));
}

bool JourneyController::forgetMemories(bool confirmed)
{
    return !d->unavailable && d->applyResult(d->journey->forgetMemories(confirmed));
}

bool JourneyController::deleteMemory(const QString &id, const QString &generation)
{
    return !d->unavailable && d->applyResult(d->journey->deleteMemory(id, generation));
}

bool JourneyController::setDesktopInvitationsEnabled(bool enabled)
{
    return !d->unavailable && d->applyResult(d->journey->setDesktopInvitationsEnabled(enabled));
}

bool JourneyController::setInvitationsEnabled(bool enabled)
{
    return !d->unavailable && d->applyResult(d->journey->setInvitationsEnabled(enabled));
}

bool JourneyController::resetJourney(bool confirmed)
{
    if (!confirmed || d->unavailable)
        return false;
    // Pending tickets and offers are dropped before the reset, so none of them carries into the
    // new generation.
    d->dropPending();
    return d->applyResult(d->journey->resetJourney(true));
}

void JourneyController::refresh()
{
    // Signals emitted by what `refresh` calls can lead back here. The `refreshing` flag stops that
    // re-entry, and `accepting` keeps the accepted invitation intact.
    if (d->refreshing || d->shutDown || d->accepting || d->unavailable)
        return;
    d->refreshing = true;
    // A gap this long (a suspended machine) leaves nothing pending from before it.
    if (d->refreshTimer.isValid() && d->refreshTimer.elapsed() > FreshRefreshMs)
        d->dropPending();
    d->refreshTimer.restart();

    LocalBusiness *business = d->business;
    // Any identity change is handed to `onOwnerSessionChanged`, which rebinds and calls `refresh`
    // itself. `refreshing` is reset first so that inner call is not blocked.
    if (business->ownerId() != d->ownerId || business->petInstanceId() != d->petId
        || business->generation() != d->businessGeneration || d->social->generation() != d->socialGeneration) {
        d->refreshing = false;
        d->onOwnerSessionChanged();
        return;
    }

    const QVariantMap development = business->development();
    JourneyContext context;
    // A read-only business reports schema 0, which `setContext` and the drop check below treat as
    // unsupported.
    context.baseSchemaVersion =
        business->writable() ? development.value(QStringLiteral("schemaVersion")).toInt() : 0;
    context.mood = development.value(QStringLiteral("mood")).toString();
    context.careConcern = !development.value(QStringLiteral("careConcern")).toString().isEmpty();
    context.growthPaused = development.value(QStringLiteral("growthPaused")).toBool();
    context.expressionsEnabled = development.value(QStringLiteral("expressionsEnabled")).toBool();
    context.lessInitiative = development.value(QStringLiteral("lessInitiative")).toBool();
    const bool becameLow = context.lessInitiative && !d->lastLessInitiative;
    d->lastLessInitiative = context.lessInitiative;
    d->journey->setContext(context);

    const bool desktopOptIn =
        d->journey->snapshot().value(QStringLiteral("desktopInvitationsEnabled")).toBool();
    const bool shown = !d->invitation.id.isEmpty();
    // The idle time is asked for only when a desktop presentation is possible at all.
    const bool idleEligible = d->desktopSurfaceAvailable && desktopOptIn && !shown && d->idleClock();
    const bool desktopReady = d->desktopSurfaceAvailable && desktopOptIn && (shown || idleEligible);

    PetPlayback::PetPlaybackController *player = d->player.data();
    const bool reduceMotion = d->preferences->reduceMotion();
    using Reason = PetAvailability::Reason;
    const PetAvailability pet = d->actions->availability();
    ActivityFlags flags;
    // The pet counts as calm only when all of these hold: a player exists, there is no desk-busy
    // or acting hold, no reminder is pending, the player has no error or host suspension, and it
    // is not paused unless reduce motion is on.
    const bool calmPet = player && !pet.heldBy(Reason::DeskBusy | Reason::Acting)
                         && d->application->reminders()->pendingKind().isEmpty()
                         && player->status() != QLatin1String("error") && !player->hostSuspended()
                         && (!player->paused() || reduceMotion);
    // `busy` is set unless the panel is open or the desktop is ready, and the pet is also visible
    // and calm.
    flags.busy = !((d->panelActive || desktopReady) && d->petVisible && calmPet);
    flags.dnd = pet.heldBy(Reason::DoNotDisturb);
    flags.visitor = pet.heldBy(Reason::Visitor);
    flags.drag = pet.heldBy(Reason::Dragged);
    flags.breathing = pet.heldBy(Reason::Breathing);
    flags.typing = d->typingTimer.isValid() && d->typingTimer.elapsed() < TypingWindowMs;
    d->journey->setActivities(flags);

    bool skipDrop = false;
    // These conditions clear only the shown offer, so running tickets survive typing, busyness or
    // breathing. Paused growth drops everything at once, and `skipDrop` stops the next block from
    // repeating that.
    if (flags.busy || flags.dnd || flags.visitor || flags.drag || flags.breathing || flags.typing
        || context.growthPaused || becameLow || context.careConcern || !context.expressionsEnabled) {
        d->clearInvitation();
        if (context.growthPaused) {
            d->dropPending();
            skipDrop = true;
        }
    }
    // A schema mismatch, do-not-disturb, a visitor, dragging, a hidden pet or a suspended host
    // drop pending tickets as well as the offer.
    if (!skipDrop
        && (context.baseSchemaVersion != 3 || flags.dnd || flags.visitor || flags.drag || !d->petVisible
            || (player && player->hostSuspended())))
        d->dropPending();

    d->refreshing = false;
    emit changed();
}

void JourneyController::onTimer()
{
    refresh();
    // An offer still shown blocks a new proposal; the `refresh` above may already have cleared it.
    if (d->shutDown || d->unavailable || !d->invitation.id.isEmpty())
        return;
    const InvitationOffer offer = d->journey->proposeInvitation();
    if (offer.id.isEmpty())
        return;
    d->invitation = offer;
    d->timeoutInvitationId = offer.id;
    // Each new offer restarts the timeout for its own id.
    d->invitationTimeout.start();
    emit changed();
}

void JourneyController::invitationDisplayed(const QString &id, const QString &generation, const QString &surface)
{
    refresh();
    // Stale or mismatched display reports are ignored. The reporting surface must also be one that
    // can show offers now.
    if (!d->isCurrent(d->businessGeneration) || d->invitation.id.isEmpty() || id != d->invitation.id
        || generation != d->invitation.generation)
        return;
    const bool counts = (surface == QLatin1String("panel") && d->panelActive)
                        || (surface == QLatin1String("desktop") && d->desktopSurfaceAvailable);
    if (!counts)
        return;
    // If the engine rejects the display, the offer is withdrawn and the engine's error is shown.
    if (!d->journey->invitationDisplayed(id, generation)) {
        d->clearInvitation();
        d->feedback = d->journey->error();
    }
    emit changed();
}

void JourneyController::acceptInvitation(const QString &id, const QString &choice, const QString &generation)
{
    refresh();
    if (d->shutDown || d->unavailable)
        return;
    d->accepted = d->journey->acceptInvitation(id, choice, generation);
    d->clearInvitation();
    if (d->accepted.id.isEmpty()) {
        d->feedback = QStringLiteral("邀请已过期或此刻不适合，按你的时间来。");
        emit changed();
        return;
    }
    // Starting the activity emits the start signals synchronously. Their handlers turn the
    // accepted invitation into a ticket through `takeTicket`, which the `started` check below
    // relies on.
    d->accepting = true;
    if (choice == kIdle) {
        d->actions->stop();
        d->business->startBreathing(1);
    } else {
        d->actions->play(choice == kDance ? kDanceClip : kStretch);
    }
    d->accepting = false;
    const bool started = !d->playTicket.isEmpty() || !d->calmTicket.isEmpty();
    // The accepted invitation is used up here, whether its ticket was taken or the start failed.
    d->clearAccepted();
    d->journey->dismissInvitation();
    refresh();
    d->feedback = started ? QStringLiteral("开始啦，活动完成后才留下共同经历。")
                          : QStringLiteral("活动未能开始，未增加经历。");
    emit changed();
}

void JourneyController::dismissInvitation()
{
    d->clearInvitation();
    d->clearAccepted();
    d->journey->dismissInvitation();
    emit changed();
}

void JourneyController::startCalm()
{
    // Any running action is stopped before breathing starts; the ticket comes later from
    // `onBreathingStarted`.
    d->actions->stop();
    d->business->startBreathing(1);
}

void JourneyController::suspend()
{
    // Tickets are dropped while the controller is still available; afterwards only `rebindProfile`
    // clears `unavailable`.
    d->dropPending();
    d->unavailable = true;
    d->feedback.clear();
    emit changed();
}

bool JourneyController::rebindProfile(const QString &journeyDirectory, const QString &profileId)
{
    if (d->shutDown || journeyDirectory.isEmpty() || profileId.isEmpty())
        return false;
    d->dropPending();
    // The engine is rebuilt only when the directory or profile differs; otherwise the existing one
    // is rebound.
    if (journeyDirectory != d->journeyDirectory || profileId != d->profileId) {
        d->journeyDirectory = journeyDirectory;
        d->profileId = profileId;
        d->buildEngine();
    }
    // `unavailable` must be cleared first, because `onOwnerSessionChanged` returns early while it
    // is set.
    d->unavailable = false;
    d->onOwnerSessionChanged();
    if (d->journey->writable())
        return true;
    d->unavailable = true;
    d->feedback = d->journey->error();
    emit changed();
    return false;
}

void JourneyController::shutdown()
{
    // After this, `refresh` returns early and `isCurrent` is false, so late completions drop their
    // tickets instead of recording them.
    d->shutDown = true;
    d->timer.stop();
    d->invitationTimeout.stop();
    d->dropPending();
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool JourneyController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        // Each key press restarts the typing window, which `refresh` turns into the typing flag
        // that clears offers; the event itself still passes on.
        d->typingTimer.restart();
        refresh();
    }
    return QObject::eventFilter(watched, event);
}

void JourneyController::Private::bindPlayer()
{
    PetPlayback::PetPlaybackController *current = application->player();
    // A bound player that was destroyed leaves a null pointer: that is a change too.
    if (bindingId.isEmpty() || current != player.data() || (playerWasBound && !player)) {
        dropPending();
        if (player)
            QObject::disconnect(player.data(), nullptr, q, nullptr);
        player = current;
        playerWasBound = current != nullptr;
        // A fresh `bindingId` keeps this player's run-serial event ids distinct from any earlier
        // player's.
        bindingId = Identity::newUuid();
        playerErrorSeen = false;
        if (current) {
            QObject::connect(current, &PetPlayback::PetPlaybackController::playbackCompleted, q,
                             [this](const QString &actionId, quint64 run, bool successful) {
                                 onPlaybackCompleted(actionId, run, successful);
                             });
            QObject::connect(current, &PetPlayback::PetPlaybackController::stateChanged, q,
                             [this] { onPlayerStateChanged(); });
        }
    }

    QStringList activities;
    // Only activities whose action timing is known are offered, and reduce motion leaves just
    // idle.
    if (player) {
        if (!application->actionTiming(kIdle).isEmpty())
            activities.append(kIdle);
        if (!preferences->reduceMotion()) {
            if (!application->actionTiming(kStretch).isEmpty())
                activities.append(kStretch);
            if (!application->actionTiming(kDanceClip).isEmpty())
                activities.append(kDance);
        }
    }
    verifiedActionCount = int(activities.size());
    journey->setSupportedActivities(activities);
    // Any offer is cleared, since it may name an activity that is no longer supported.
    clearInvitation();
    q->refresh();
}

void JourneyController::Private::onOwnerSessionChanged()
{
    // Does nothing while unavailable, so `rebindProfile` clears that flag before calling here.
    if (unavailable)
        return;
    dropPending();
    clearInvitation();
    clearAccepted();
    ownerId = business->ownerId();
    petId = business->petInstanceId();
    businessGeneration = business->generation();
    socialGeneration = social->generation();
    // The engine rebinds to the new owner and pet, resetting its context and flags before loading.
    journey->rebind(Scope{profileId, ownerId, petId});
    feedback.clear();
    bindPlayer();
    q->refresh();
    emit q->changed();
}

void JourneyController::Private::onLocalActionStarted(const QString &actionId, qulonglong runSerial)
{
    q->refresh();
    cancelPlayTicket();
    PetPlayback::PetPlaybackController *current = player.data();
    // Credit needs all of these: the current generation, the live player on this very run, no
    // pause, and a stretch or dance clip. The earlier ticket was already cancelled, so a new start
    // always replaces it.
    if (!isCurrent(businessGeneration) || !current || runSerial != current->runSerial()
        || current->action() != actionId || current->paused()
        || (actionId != kStretch && actionId != kDanceClip))
        return;
    // The event id is the binding id, a colon and the run serial (run 7 gives bindingId + ":7"),
    // so each run is ticketed at most once.
    const QString eventId = bindingId + QLatin1Char(':') + QString::number(runSerial);
    playTicket = takeTicket(PlayKind, eventId);
    if (playTicket.isEmpty())
        return;
    playActionId = actionId;
    playRunSerial = runSerial;
    playGeneration = business->generation();
    updateTimer();
}

void JourneyController::Private::onPlaybackCompleted(const QString &actionId, quint64 runSerial, bool successful)
{
    // Completions for other runs or actions leave the current ticket untouched.
    if (playTicket.isEmpty() || actionId != playActionId || runSerial != playRunSerial)
        return;
    const QString ticket = playTicket;
    const QString generation = playGeneration;
    playTicket.clear();
    playActionId.clear();
    playGeneration.clear();
    playRunSerial = 0;
    PetPlayback::PetPlaybackController *current = player.data();
    // The ticket is cleared first, then recorded only if playback succeeded, a refresh ran
    // recently, the generation is current and the same run is still live and unpaused; otherwise
    // it is dropped.
    if (successful && refreshedRecently() && isCurrent(generation) && current && runSerial == current->runSerial()
        && !current->paused())
        record(PlayKind, ticket);
    else
        journey->dropTicket(ticket);
}

void JourneyController::Private::onPlayerStateChanged()
{
    PetPlayback::PetPlaybackController *current = player.data();
    // `playerErrorSeen` makes one error drop pending state only once, until the player presents
    // again.
    if (current && current->status() == QLatin1String("error") && !playerErrorSeen) {
        playerErrorSeen = true;
        dropPending();
    } else if (current && current->isPresenting()) {
        playerErrorSeen = false;
    }
    // Any pause, error or change of run or action invalidates the play ticket before completion.
    if (!playTicket.isEmpty()
        && (!current || current->paused() || current->status() == QLatin1String("error")
            || current->runSerial() != playRunSerial || current->action() != playActionId))
        cancelPlayTicket();
    q->refresh();
}

void JourneyController::Private::onBreathingStarted(const QString &sessionId, const QString &generation)
{
    q->refresh();
    if (!isCurrent(generation) || sessionId.isEmpty())
        return;
    // A session started while an accepted invitation is held is recorded as rest instead of
    // breathing.
    calmKind = accepted.id.isEmpty() ? BreathingKind : RestKind;
    calmTicket = takeTicket(calmKind, sessionId);
    if (calmTicket.isEmpty())
        return;
    calmSessionId = sessionId;
    calmGeneration = generation;
    updateTimer();
}

void JourneyController::Private::onBreathingCompleted(const QString &sessionId, const QString &generation)
{
    // Only the session and generation the ticket was taken for can complete it.
    if (calmTicket.isEmpty() || sessionId != calmSessionId || generation != calmGeneration)
        return;
    const QString ticket = calmTicket;
    calmTicket.clear();
    calmSessionId.clear();
    if (refreshedRecently() && isCurrent(generation))
        record(calmKind, ticket);
    else
        journey->dropTicket(ticket);
}

void JourneyController::Private::onBreathingInterrupted(const QString &sessionId)
{
    // Only the session id is matched here; an interruption of any other session is ignored.
    if (sessionId != calmSessionId)
        return;
    journey->dropTicket(calmTicket);
    calmTicket.clear();
    calmSessionId.clear();
}

void JourneyController::Private::onTouchAccepted(const QString &eventId, const QString &generation)
{
    q->refresh();
    if (!isCurrent(generation))
        return;
    InteractionRecord interaction = journey->makeInteraction(TouchKind, QString());
    // The pet life's event id, so that one touch is recorded once.
    interaction.id = eventId;
    showOutcome(journey->recordInteraction(interaction));
}

void JourneyController::Private::onReminderConfirmed(const QString &kind, const QString &episodeId,
                                                     const QString &petInstanceId)
{
    q->refresh();
    // A reminder for another pet, or from a stale generation, earns nothing.
    if (petInstanceId != petId || !isCurrent(businessGeneration))
        return;
    int interactionKind = -1;
    if (kind == QLatin1String("water"))
        interactionKind = WaterKind;
    else if (kind == QLatin1String("movement"))
        interactionKind = MovementKind;
    else
        return;
    // Reminder confirmations have no completion step: the ticket keyed by the episode id is
    // recorded at once, and an empty ticket means the engine refused it.
    const QString ticket = journey->issueTicket(interactionKind, episodeId);
    if (!ticket.isEmpty())
        record(interactionKind, ticket);
}
