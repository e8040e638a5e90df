/*
 * Coordinates the pet's models from one object. It relays play, stop and pause requests, the pet
 * life's wishes and due reminders into the application, and checks availability before each of the
 * last two. It also moves every model to a new owner. One guarded tick reads availability,
 * preferences, the reminders' pause, playback and input idleness, then pushes permissions,
 * attention eligibility, the breathing hold and the desk players back into the models. Model
 * signals reach the tick through wakeTick, and scheduleTick then keeps the timer at 50 ms, arms it
 * once for the end of the attention window, or stops it. switchOwner and tick share m_tickGuard,
 * so the changes they cause are folded into one later tick instead of re-entering.
 */
#include "actions/desktopactions.h"

#include "app/dialogprovider.h"
#include "app/inputidlesource.h"
#include "business/localbusiness.h"
#include "tools/localtools.h"
#include "playback/petplaybackcontroller.h"
#include "actions/petscenecontroller.h"
#include "playback/petwindow/petwindowcontroller.h"
#include "app/previewapplication.h"
#include "app/previewpreferences.h"
#include "app/reminderscheduler.h"
#include "social/socialclient.h"

#include <algorithm>
#include <stdexcept>

namespace {

// The idle clip serves twice: its timing is read for breathing, and it is the clip held while
// breathing.
const QString kIdle = QStringLiteral("idle");

} // namespace

DesktopActions::DesktopActions(PreviewApplication *application, PreviewPreferences *preferences,
                               LocalBusiness *business, LocalTools *tools,
                               PetSocial::SocialClient *social, PetSceneController *scene,
                               PetWindowController *petWindow,
                               std::shared_ptr<PetApp::DialogProvider> dialogs,
                               std::shared_ptr<InputIdleSource> idleSource, QObject *parent)
    : QObject(parent)
    , m_application(application)
    , m_preferences(preferences)
    , m_business(business)
    , m_tools(tools)
    , m_social(social)
    , m_scene(scene)
    , m_petWindow(petWindow)
    , m_dialogs(std::move(dialogs))
    , m_idleSource(std::move(idleSource))
{
    // Every collaborator is later used without further checks, so a null one fails here at
    // construction and not on first use.
    if (!application || !preferences || !business || !tools || !social || !scene || !petWindow
        || !m_dialogs || !m_idleSource)
        throw std::invalid_argument("DesktopActions needs every model, a dialog provider and an idle source");
    m_tickTimer.setParent(this);
    m_tickTimer.setObjectName(QStringLiteral("policyTick"));
    m_tickTimer.setInterval(TickIntervalMs);
    // Precise: the first tick after a change and the end of the attention window come on time; a coarse
    // timer may be 5 % late, which on a minute is seconds.
    m_tickTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_tickTimer, &QTimer::timeout, this, &DesktopActions::tick);
    // Signals are followed and section hooks installed before the first owner switch, so the
    // models' changes during that switch already reach this object.
    followModels();
    installSectionHooks();
    switchOwner(m_social->ownerId(), m_social->petId());
    // Started after the switch, whatever that switch's tick scheduled, so one tick at
    // TickIntervalMs always follows construction.
    m_tickTimer.start(TickIntervalMs);
}

DesktopActions::~DesktopActions()
{
    // The idle source is shared and may outlive this object, while its listener captures this; the
    // listener is therefore cleared here.
    m_idleSource->setInputListener({});
}

void DesktopActions::followModels()
{
    connect(m_preferences, &PreviewPreferences::changed, this, &DesktopActions::changed);
    connect(m_business, &LocalBusiness::changed, this, &DesktopActions::changed);
    connect(m_tools, &LocalTools::changed, this, &DesktopActions::changed);
    // The shareable sections can only differ after one of their models announced a change.
    const auto sectionsMayDiffer = [this] { m_sectionsDirty = true; };
    connect(m_preferences, &PreviewPreferences::changed, this, sectionsMayDiffer);
    connect(m_business, &LocalBusiness::changed, this, sectionsMayDiffer);
    connect(m_social, &PetSocial::SocialClient::changed, this, &DesktopActions::changed);
    // Every social change also lets a restore that waits for its re-read go on;
    // continueCloudRestore returns at once unless one is awaited.
    connect(m_social, &PetSocial::SocialClient::changed, this, &DesktopActions::continueCloudRestore);
    // A tools change may have replaced the preview a pending restore was built on.
    connect(m_tools, &LocalTools::changed, this, &DesktopActions::checkPendingRestorePreview);
    connect(m_social, &PetSocial::SocialClient::ownerChanged, this, &DesktopActions::switchOwner);
    connect(m_business, &LocalBusiness::requestAction, this, &DesktopActions::relayActionRequest);
    connect(m_business, &LocalBusiness::localPlayRequested, this, &DesktopActions::relayLocalPlay);
    ReminderScheduler *reminders = m_application->reminders();
    connect(reminders, &ReminderScheduler::due, this, &DesktopActions::onReminderDue);
    // A replaced player gets the desk plans again, sent as new content.
    connect(m_application, &PreviewApplication::playerChanged, this, [this] { sendSimulationPlans(true); });
    connect(m_petWindow, &PetWindowController::stateChanged, this, &DesktopActions::onPetWindowStateChanged);

    // What else the tick reads announces its changes; the tick sleeps in between.
    connect(m_preferences, &PreviewPreferences::changed, this, &DesktopActions::wakeTick);
    connect(m_business, &LocalBusiness::changed, this, &DesktopActions::wakeTick);
    connect(m_tools, &LocalTools::changed, this, &DesktopActions::wakeTick);
    connect(m_social, &PetSocial::SocialClient::changed, this, &DesktopActions::wakeTick);
    connect(m_scene, &PetSceneController::changed, this, &DesktopActions::wakeTick);
    connect(reminders, &ReminderScheduler::changed, this, &DesktopActions::wakeTick);
    connect(reminders, &ReminderScheduler::due, this, &DesktopActions::wakeTick);
    // The player can be replaced, so its stateChanged is followed anew on each change, and once
    // now for the current player.
    connect(m_application, &PreviewApplication::playerChanged, this, &DesktopActions::watchPlayer);
    watchPlayer();
    // Only input opens a closed attention window; a source that reports it lets the tick sleep till then.
    // An open one is looked at again where it would close.
    m_idleSource->setInputListener([this] {
        // Input while attention is open is not needed here: the timer is already armed for the
        // window's end.
        if (m_inputAwaited)
            wakeTick();
    });
}

void DesktopActions::watchPlayer()
{
    // The old player's connection is dropped first, so a replaced player no longer wakes the tick;
    // with no player the tick is still woken.
    disconnect(m_playerWatch);
    if (PetPlayback::PetPlaybackController *player = m_application->player())
        m_playerWatch = connect(player, &PetPlayback::PetPlaybackController::stateChanged, this,
                                &DesktopActions::wakeTick);
    wakeTick();
}

bool DesktopActions::breathingShown() const
{
    // Breathing is on screen while this object holds the idle clip or while the business reports
    // breathing quiet.
    return m_breathingHold || m_business->breathingQuiet();
}

void DesktopActions::interrupt()
{
    emit localActivityInterrupted();
    // Read before m_breathingHold is cleared below, so the application is stopped only when
    // breathing was actually shown.
    const bool breathing = breathingShown();
    m_scene->close();
    m_business->resetBreathing();
    m_business->stopMischief();
    m_breathingHold = false;
    if (breathing)
        m_application->stop();
}

void DesktopActions::play(const QString &id)
{
    // Local activity, the scene event and breathing always end first; if the application refuses
    // the id, nothing is emitted.
    interrupt();
    if (!m_application->playRequested(id))
        return;
    if (PetPlayback::PetPlaybackController *player = m_application->player())
        emit localActionStarted(id, player->runSerial());
}

void DesktopActions::stop()
{
    interrupt();
    m_application->stop();
}

void DesktopActions::togglePause()
{
    interrupt();
    m_application->togglePause();
}

void DesktopActions::reminderPresented(const QString &kind)
{
    m_business->reminderPresented(kind);
}

PetAvailability DesktopActions::availability() const
{
    return PetAvailability::of({m_application, m_business, m_scene, m_social, m_petWindow, nullptr, m_petVisible});
}

// The pet life's own wishes play only while nothing else has the pet.
void DesktopActions::relayActionRequest(const QString &actionId)
{
    using Reason = PetAvailability::Reason;
    // Pet-life wishes yield to a joint dance but not to a visitor; local play from the business
    // (below) yields to a visitor but not to a joint dance. Both yield to hidden, do-not-disturb,
    // breathing and dragging.
    if (availability().heldBy(Reason::Hidden | Reason::DoNotDisturb | Reason::Breathing | Reason::JointDance
                              | Reason::Dragged))
        return;
    m_application->playWhenIdle(actionId);
}

void DesktopActions::relayLocalPlay(const QString &actionId)
{
    using Reason = PetAvailability::Reason;
    if (availability().heldBy(Reason::Hidden | Reason::DoNotDisturb | Reason::Breathing | Reason::Visitor
                              | Reason::Dragged))
        return;
    // localActionStarted follows only a play the application accepted.
    if (!m_application->playWhenIdle(actionId))
        return;
    if (PetPlayback::PetPlaybackController *player = m_application->player())
        emit localActionStarted(actionId, player->runSerial());
}

void DesktopActions::onReminderDue(const QString &kind)
{
    // The business hears every due reminder, even when its animation is suppressed below.
    m_business->reminderDue(kind);
    using Reason = PetAvailability::Reason;
    // Unlike the relays, a running practice desk also holds the reminder animation.
    if (availability().heldBy(Reason::Hidden | Reason::Breathing | Reason::DoNotDisturb | Reason::JointDance
                              | Reason::DeskBusy | Reason::Dragged))
        return;
    // "water" plays "drink"; every other kind, "movement" included, plays "stretch".
    m_application->playWhenIdle(kind == QLatin1String("water") ? QStringLiteral("drink") : QStringLiteral("stretch"));
}

void DesktopActions::onPetWindowStateChanged()
{
    // A drag interrupts local activity before the tick reads availability with the dragged state.
    if (m_petWindow->dragging())
        interrupt();
    tick();
}

void DesktopActions::setPetVisible(bool visible)
{
    // A repeated value emits nothing and does not tick.
    if (visible == m_petVisible)
        return;
    m_petVisible = visible;
    emit petVisibilityChanged(visible);
    // Hiding also interrupts local activity; showing only re-ticks.
    if (!visible)
        emit localActivityInterrupted();
    tick();
}

void DesktopActions::setOwnerSwitchHandler(OwnerSwitchHandler handler)
{
    m_ownerSwitchHandler = std::move(handler);
    // Switching at once puts the current owner under the new handler; nothing happens during
    // shutdown.
    if (!m_shuttingDown)
        switchOwner(m_social->ownerId(), m_social->petId());
}

void DesktopActions::resyncOwner()
{
    if (!m_shuttingDown)
        switchOwner(m_social->ownerId(), m_social->petId());
}

void DesktopActions::switchOwner(const QString &ownerId, const QString &petId)
{
    Q_UNUSED(ownerId)
    if (m_shuttingDown)
        return;
    // Nothing previewed for the last owner may reach the cloud copy or the profile of the next.
    dropCloudRestore();
    m_cloudBackupPreview.clear();
    // As in interrupt, read before resetBreathing so a shown hold is stopped.
    const bool breathing = breathingShown();
    // Models signal while they are being switched; wakeTick then only records it, and the tick at
    // the end sees every model already switched.
    m_tickGuard = true;
    m_scene->cancelEvent(QString(), QStringLiteral("账号已切换"));
    m_business->resetBreathing();
    if (breathing)
        m_application->stop();
    m_business->revokeMischief();
    m_tools->renewSession();

    const QString ownerKey = m_social->accountKey();
    if (m_ownerSwitchHandler) {
        QString error;
        // A failing handler leaves business and tools marked unavailable for this key and pet with
        // its error, which also becomes the status; the application still takes the pet id.
        if (!m_ownerSwitchHandler(ownerKey, petId, &error)) {
            m_business->setOwnerUnavailable(ownerKey, petId, error);
            m_tools->markOwnerUnavailable(ownerKey, petId, error);
            m_status = error;
            emit changed();
        }
    } else {
        // Without a handler the models are moved directly, with no failure path.
        m_business->setOwner(ownerKey, petId);
        m_tools->switchOwner(ownerKey, petId);
    }
    m_application->setPetInstanceId(petId);

    m_breathingHold = false;
    // The sections seen for the last owner are forgotten and marked dirty, so the coming tick
    // compares the new owner's sections afresh.
    m_lastPreferences.clear();
    m_lastSchedule.clear();
    m_sectionsDirty = true;
    // Both count as enabled, so a reminder that is off for the new owner is reported as disabled
    // once on the coming tick.
    m_waterWasEnabled = true;
    m_movementWasEnabled = true;
    m_application->reminders()->resetAll();
    emit ownerSessionChanged();
    m_tickGuard = false;
    tick();
}

void DesktopActions::wakeTick()
{
    // After shutdown no signal restarts the timer.
    if (m_shuttingDown)
        return;
    // During a tick or an owner switch, only a flag is set; the running tick reads it when
    // deciding whether to stay live.
    if (m_tickGuard) {
        m_tickAgain = true;
        return;
    }
    // Reschedules when asleep or when armed for the attention end: with the timer at 45000 ms, a
    // wake brings the next tick down to 50 ms. A live timer is left as it is.
    if (!m_tickTimer.isActive() || m_tickTimer.interval() > TickIntervalMs)
        scheduleTick(true, std::nullopt);
}

void DesktopActions::scheduleTick(bool live, std::optional<quint64> attentionEndsInMs)
{
    if (live) {
        // Restarting a live 50 ms timer would push its next tick back, so it is started only when
        // stopped or on another interval.
        if (!m_tickTimer.isActive() || m_tickTimer.interval() != TickIntervalMs)
            m_tickTimer.start(TickIntervalMs);
    } else if (attentionEndsInMs) {
        // Never sooner than one tick: 10 ms left in the window still waits 50 ms, and 45000 ms
        // left arms the timer for 45000 ms.
        m_tickTimer.start(int(std::max<quint64>(*attentionEndsInMs, TickIntervalMs)));
    } else {
        // Nothing changes with time alone and attention needs no closing: the timer sleeps until
        // wakeTick.
        m_tickTimer.stop();
    }
}

void DesktopActions::tick()
{
    // Re-entry from signals emitted during the tick is refused; wakeTick records it instead.
    if (m_tickGuard || m_shuttingDown)
        return;
    m_tickGuard = true;
    // Cleared at the start, so only changes raised during this tick keep it live.
    m_tickAgain = false;

    using Reason = PetAvailability::Reason;
    const PetAvailability pet = availability();
    const bool breathing = pet.heldBy(Reason::Breathing);
    const bool dragging = pet.heldBy(Reason::Dragged);
    PetPlayback::PetPlaybackController *player = m_application->player();
    const bool joint = pet.heldBy(Reason::JointDance);
    // An action during a joint dance belongs to the dance and does not count as the pet's own.
    const bool ownAction = pet.heldBy(Reason::Acting) && !joint;
    const bool base = !pet.heldBy(Reason::Hidden | Reason::Breathing | Reason::Dragged | Reason::DoNotDisturb);

    // The pet life may act only when base holds and nothing else plays.
    m_business->setPolicyAllows(base && !joint && !ownAction);
    m_business->setReduceMotion(m_preferences->reduceMotion());
    // The idle time is read only when it decides; an unreadable one is no recent input.
    const bool attentionAllowed = base && !m_application->reminders()->paused() && !(player && player->paused());
    const quint64 idle = attentionAllowed ? m_idleSource->idleMilliseconds().value_or(AttentionWindowMs)
                                          : AttentionWindowMs;
    // With 15000 ms idle the input is recent; when attention is not allowed, idle is forced to
    // 60000, so inputRecent is false.
    const bool inputRecent = idle < AttentionWindowMs;
    m_business->setAttentionEligible(attentionAllowed && inputRecent);

    // The pet life may have ended a desk round on hearing the policy, so the desk is read again. Its map
    // is built only while it runs: idle, every tick would rebuild it for nothing.
    const bool deskBusy = availability().heldBy(Reason::DeskBusy);
    const QVariantMap simulation = deskBusy ? m_business->simulation() : QVariantMap();
    // During a joint dance the own action is not counted, so a dancing pet keeps its visit.
    const bool desktopAllowed = base && !deskBusy && !ownAction;
    m_scene->setSoundAllowed(m_preferences->soundEnabled());
    m_scene->setDesktopAllowed(desktopAllowed);
    // The social client's local policy also needs a player to exist.
    m_social->setLocalPolicy(desktopAllowed && player);

    // Each switch-off of a reminder is reported once.
    const bool waterEnabled = m_preferences->waterEnabled();
    const bool movementEnabled = m_preferences->movementEnabled();
    // Only the step from enabled to disabled is reported; staying off reports nothing more.
    if (!waterEnabled && m_waterWasEnabled)
        m_business->reminderDisabled(QStringLiteral("water"));
    if (!movementEnabled && m_movementWasEnabled)
        m_business->reminderDisabled(QStringLiteral("movement"));
    m_waterWasEnabled = waterEnabled;
    m_movementWasEnabled = movementEnabled;

    // The business derives the held frame from the idle clip's frame count and its rest and peak
    // frames; the hold is remembered for the release below.
    if (breathing && player) {
        const QVariantMap timing = m_application->actionTiming(kIdle);
        const double position = m_business->breathingFramePosition(
            timing.value(QStringLiteral("frameCount")).toInt(), timing.value(QStringLiteral("breathRestFrame")).toInt(),
            timing.value(QStringLiteral("breathPeakFrame")).toInt());
        player->hold(kIdle, position);
        m_breathingHold = true;
    } else if (m_breathingHold) {
        m_breathingHold = false;
        m_application->stop();
    }

    // An idle desk passes an empty map.
    m_scene->syncSimulationPlayers(simulation);
    pushPortableSections();

    // What changes with time alone, or with input a source does not report, keeps the tick running.
    const bool playing = ownAction && !player->paused();
    // m_tickAgain keeps the timer live so that a change raised during this tick is read on the
    // next one.
    const bool live = m_tickAgain || breathing || m_breathingHold || dragging
        || availability().heldBy(Reason::DeskBusy | Reason::Visitor) || joint || playing
        || (attentionAllowed && !inputRecent && !m_idleSource->reportsInput());
    // The input listener wakes the tick only while this is set.
    m_inputAwaited = attentionAllowed && !inputRecent;
    std::optional<quint64> attentionEndsInMs;
    // Idle at 15000 ms leaves 45000 ms until the window closes, when a tick runs again to close
    // attention.
    if (inputRecent)
        attentionEndsInMs = AttentionWindowMs - idle;
    m_tickAgain = false;
    m_tickGuard = false;
    if (!m_shuttingDown)
        scheduleTick(live, attentionEndsInMs);
}

void DesktopActions::setStatus(const QString &text)
{
    m_status = text;
    emit changed();
}

void DesktopActions::shutdown()
{
    // Shutdown is marked before the models are stopped, so their signals neither tick nor switch
    // the owner; the business is flushed after mischief stops.
    emit localActivityInterrupted();
    m_shuttingDown = true;
    m_tools->interruptDeviceTasks();
    m_tickTimer.stop();
    m_social->shutdown();
    m_business->stopMischief();
    m_business->flush();
    m_scene->shutdown();
}
