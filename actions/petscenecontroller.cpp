#include "actions/petscenecontroller.h"

#include "profile/identity.h"
#include "playback/petplaybackcontroller.h"
#include "app/previewapplication.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <cmath>

namespace {

const QString kKind = QStringLiteral("kind");
const QString kEventId = QStringLiteral("eventId");
const QString kGeneration = QStringLiteral("generation");
const QString kSessionId = QStringLiteral("sessionId");
const QString kLocal = QStringLiteral("localSimulation");
const QString kMessage = QStringLiteral("message");
const QString kPerformance = QStringLiteral("performance");
const QString kInvitation = QStringLiteral("invitation");
const QString kActivity = QStringLiteral("activity");
const QString kDance = QStringLiteral("dance_brimo");
const QString kIdle = QStringLiteral("idle");
const QString kLocalDemoPet = QStringLiteral("local-demo-pet");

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

// The sender's pet id names a player instance; only short plain ids (UUIDs, "local-demo-pet") qualify.
bool isAcceptableSenderPetId(const QString &id)
{
    if (id.isEmpty() || id.size() > PetSceneController::MaxSenderPetIdLength)
        return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        const bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
            || u == u'-' || u == u'_' || u == u'.';
        if (!plain)
            return false;
    }
    return true;
}

// A number through the usual variant conversion; NaN when the value does not convert.
double numberOf(const QVariant &value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? number : std::nan("");
}

bool isLocal(const QVariantMap &visit)
{
    return visit.value(kLocal).toBool();
}

} // namespace

class PetSceneController::Private
{
public:
    QPointer<PreviewApplication> application;
    Clock clock;
    ContinuationCheck continuationCheck;
    QPointer<QObject> frameSource;
    std::unique_ptr<PetPlayback::PetPlaybackController> visitor;
    std::unique_ptr<PetPlayback::PetPlaybackController> simulationPlayer;
    std::unique_ptr<PetPlayback::PetPlaybackController> simulationHands;
    QVariantMap visit;
    QString status;
    QTimer timer;
    QMetaObject::Connection ownerFinishedConnection;
    QMetaObject::Connection ownerFlagConnection;
    double serverTimeAtReceipt = 0;
    double tickAtReceipt = 0;
    bool desktopAllowed = true;
    bool soundAllowed = true;
    bool jointActive = false;
    bool readySent = false;
    bool danceStarted = false;
    bool ownerDanceFinished = false;
    bool visitorDanceFinished = false;
    bool presented = false;
    bool ending = false;

    qint64 monotonicNow() const { return clock.tick(); }
    qint64 wallNow() const { return clock.wall(); }

    PetPlayback::PetPlaybackController *ownPlayer() const { return application ? application->player() : nullptr; }
    QWindow *frameWindow() const { return qobject_cast<QWindow *>(frameSource.data()); }
    QString visitString(const QString &key) const { return visit.value(key).toString(); }
};

PetSceneController::PetSceneController(PreviewApplication *application, QObject *parent, Clock clock)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->application = application;
    d->clock = std::move(clock);
    d->timer.setInterval(TickIntervalMs);
    d->timer.setTimerType(Qt::PreciseTimer);
    connect(&d->timer, &QTimer::timeout, this, &PetSceneController::tick);
    if (application)
        connect(application, &PreviewApplication::playerChanged, this, &PetSceneController::onPlayerReplaced);
}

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

QVariantMap PetSceneController::visit() const
{
    return d->visit;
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

void PetSceneController::handleDesktopEvent(const QVariantMap &event)
{
    const QString kind = event.value(kKind).toString();
    const QString eventId = event.value(kEventId).toString();
    const QVariant serverTimeValue = event.value(QStringLiteral("serverTime"));
    const double serverTime = serverTimeValue.isNull() ? static_cast<double>(d->wallNow()) : numberOf(serverTimeValue);
    const double expiresAt = numberOf(event.value(QStringLiteral("expiresAt")));

    if (!d->desktopAllowed || eventId.isEmpty() || eventId.size() > 128 || !std::isfinite(serverTime)
        || !std::isfinite(expiresAt) || serverTime >= expiresAt)
        return;
    if (event.value(QStringLiteral("characterId")).toString() != QLatin1String("mipo")
        || !isAcceptableSenderPetId(event.value(QStringLiteral("senderPetId")).toString())
        || event.value(QStringLiteral("text")).toString().size() > 4000
        || (kind != kMessage && kind != kPerformance && kind != kInvitation && kind != kActivity))
        return;
    if (!isLocal(event)
        && (!d->continuationCheck || !d->continuationCheck(eventId, event.value(kGeneration).toString())))
        return;
    if ((kind == kPerformance || kind == kActivity) && event.value(QStringLiteral("actionId")).toString() != kDance)
        return;
    if (kind == kActivity && !event.value(QStringLiteral("localDevice")).toBool())
        return;

    const bool same = d->visitString(kEventId) == eventId && d->visit.value(kGeneration) == event.value(kGeneration);
    const bool update = same && d->visitString(kKind) == kind;
    const bool invitationAccepted = same && d->visitString(kKind) == kInvitation && kind == kActivity;
    if (!update && !invitationAccepted)
        endVisit(true);

    d->visit = event;
    d->serverTimeAtReceipt = serverTime;
    d->tickAtReceipt = static_cast<double>(d->monotonicNow());

    if (kind != kActivity) {
        if (!update && !beginVisit(kind == kPerformance ? kDance : kIdle, false)) {
            failVisit(kVisitorUnavailable);
            return;
        }
    } else {
        const QString activityStatus = event.value(QStringLiteral("status")).toString();
        if (activityStatus != QLatin1String("preparing") && activityStatus != QLatin1String("scheduled")) {
            endVisit(false);
            return;
        }
        if (!update && !beginVisit(kDance, true)) {
            failVisit(kDanceUnavailable);
            return;
        }
    }
    d->status = kind == kActivity ? kPreparing : QString();
    emit changed();
    tick();
}

bool PetSceneController::beginVisit(const QString &actionId, bool joint)
{
    if (!d->ownPlayer() || d->application->actionTiming(actionId).isEmpty())
        return false;
    const QString instance = QStringLiteral("visit:") + d->visitString(QStringLiteral("senderPetId"))
        + QLatin1Char(':') + Identity::newUuid();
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
    d->visitor = std::move(player);
    d->jointActive = joint;
    d->readySent = false;
    d->danceStarted = false;
    d->presented = false;

    PetPlayback::PetPlaybackController *visitor = d->visitor.get();
    visitor->setAudioEnabled(d->soundAllowed && !joint && d->visitString(kKind) == kPerformance);
    if (QWindow *window = d->frameWindow())
        visitor->setPetWindowHost(window);
    const QString eventId = d->visitString(kEventId);
    const QString generation = d->visitString(kGeneration);
    // The flag is set as the clip ends, so that no tick in between mistakes the end for leaving the
    // dance; the rest waits until the player has finished its own completion handling.
    connect(visitor, &PetPlayback::PetPlaybackController::actionFinished, this,
            [this, eventId, generation](const QString &id) {
                if (id == kDance && d->jointActive && isCurrentVisit(eventId, generation))
                    d->visitorDanceFinished = true;
            });
    connect(
        visitor, &PetPlayback::PetPlaybackController::actionFinished, this,
        [this, eventId, generation](const QString &id) { onVisitorActionFinished(id, eventId, generation); },
        Qt::QueuedConnection);
    if (!visitor->playAction(actionId))
        return false;

    if (joint) {
        visitor->pause();
        d->application->play(kDance);
        PetPlayback::PetPlaybackController *own = d->ownPlayer();
        if (!own || own->action() != kDance)
            return false;
        own->pause();
        d->ownerFlagConnection = connect(own, &PetPlayback::PetPlaybackController::actionFinished, this,
                                         [this, eventId, generation](const QString &id) {
                                             if (id == kDance && d->jointActive && isCurrentVisit(eventId, generation))
                                                 d->ownerDanceFinished = true;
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

bool PetSceneController::endVisit(bool notify)
{
    if (d->ending || (d->visit.isEmpty() && !d->visitor && !d->jointActive))
        return false;
    d->ending = true;
    const QVariantMap ended = d->visit;
    const bool wasJoint = d->jointActive;
    d->visit.clear();
    d->jointActive = false;
    d->readySent = false;
    d->danceStarted = false;
    d->presented = false;
    d->ownerDanceFinished = false;
    d->visitorDanceFinished = false;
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

    if (notify && !ended.isEmpty()) {
        if (isLocal(ended))
            emit simulationReceipt(ended.value(kEventId).toString(), QStringLiteral("closed"));
        else if (ended.value(kKind).toString() == kActivity)
            emit activityFeedback(ended.value(kSessionId).toString(), QStringLiteral("cancelled"));
        else
            emit receipt(ended.value(kEventId).toString(), QStringLiteral("closed"));
    }
    return true;
}

void PetSceneController::failVisit(const QString &message)
{
    if (d->visit.isEmpty())
        return;
    d->status = message;
    const QVariantMap failed = d->visit;
    endVisit(false);
    if (isLocal(failed))
        emit simulationReceipt(failed.value(kEventId).toString(), QStringLiteral("failed"));
    else if (failed.value(kKind).toString() == kActivity)
        emit activityFeedback(failed.value(kSessionId).toString(), QStringLiteral("failed"));
    else
        emit receipt(failed.value(kEventId).toString(), QStringLiteral("failed"));
    emit changed();
}

void PetSceneController::close()
{
    endVisit(true);
}

void PetSceneController::cancelEvent(const QString &eventId, const QString &message)
{
    if (!eventId.isEmpty() && eventId != d->visitString(kEventId))
        return;
    const bool statusChanged = d->status != message;
    d->status = message;
    if (!endVisit(false) && statusChanged)
        emit changed();
}

void PetSceneController::finishLocalDemo()
{
    if (!isLocal(d->visit))
        return;
    d->status = kLocalDemoRead;
    const QString eventId = d->visitString(kEventId);
    endVisit(false);
    emit simulationReceipt(eventId, QStringLiteral("read"));
}

void PetSceneController::framePresented()
{
    QWindow *window = d->frameWindow();
    if (d->presented || !d->visitor || !window || !window->isVisible() || d->visitor->displayedImage().isNull())
        return;
    d->presented = true;
    if (isLocal(d->visit))
        emit simulationReceipt(d->visitString(kEventId), QStringLiteral("displayed"));
    else
        emit receipt(d->visitString(kEventId), QStringLiteral("displayed"));
}

void PetSceneController::simulateMessage(const QString &text)
{
    if (text.trimmed().isEmpty() || text.size() > 1000)
        return;
    handleDesktopEvent({{kKind, kMessage},
                        {kEventId, Identity::newUuid()},
                        {QStringLiteral("senderPetId"), kLocalDemoPet},
                        {QStringLiteral("senderName"), QStringLiteral("演示好友")},
                        {QStringLiteral("characterId"), QStringLiteral("mipo")},
                        {QStringLiteral("text"), text},
                        {QStringLiteral("expiresAt"), d->wallNow() + 60000},
                        {kLocal, true}});
}

void PetSceneController::setDesktopAllowed(bool allowed)
{
    if (allowed == d->desktopAllowed)
        return;
    d->desktopAllowed = allowed;
    if (!allowed)
        endVisit(true);
}

void PetSceneController::setSoundAllowed(bool allowed)
{
    if (allowed == d->soundAllowed)
        return;
    d->soundAllowed = allowed;
    if (d->visitor)
        d->visitor->setAudioEnabled(allowed && !d->jointActive && d->visitString(kKind) == kPerformance);
}

void PetSceneController::setFrameSource(QObject *window)
{
    d->frameSource = window;
    if (d->visitor)
        d->visitor->setPetWindowHost(d->frameWindow());
}

void PetSceneController::setContinuationCheck(ContinuationCheck check)
{
    d->continuationCheck = std::move(check);
}

bool PetSceneController::isCurrentVisit(const QString &eventId, const QString &generation) const
{
    return !d->visit.isEmpty() && d->visitString(kEventId) == eventId && d->visitString(kGeneration) == generation;
}

void PetSceneController::tick()
{
    if (d->visit.isEmpty() || !d->visitor)
        return;
    const bool local = isLocal(d->visit);
    if (!local
        && (!d->continuationCheck || !d->continuationCheck(d->visitString(kEventId), d->visitString(kGeneration)))) {
        endVisit(false);
        return;
    }
    const double est = std::max(static_cast<double>(d->monotonicNow()) - d->tickAtReceipt, 0.0) + d->serverTimeAtReceipt;
    if (numberOf(d->visit.value(QStringLiteral("expiresAt"))) <= est) {
        if (local) {
            const QString eventId = d->visitString(kEventId);
            endVisit(false);
            emit simulationReceipt(eventId, QStringLiteral("expired"));
        } else {
            endVisit(true);
        }
        return;
    }
    if (!d->visitor->error().isEmpty()) {
        failVisit(kVisitorActionFailed);
        return;
    }
    if (d->jointActive)
        jointTick(est);
}

void PetSceneController::jointTick(double est)
{
    PetPlayback::PetPlaybackController *own = d->ownPlayer();
    PetPlayback::PetPlaybackController *visitor = d->visitor.get();
    if (!own || !own->error().isEmpty() || (own->action() != kDance && !d->ownerDanceFinished)
        || (visitor->action() != kDance && !d->visitorDanceFinished)) {
        failVisit(kDanceStopped);
        return;
    }
    const QString eventId = d->visitString(kEventId);
    const QString generation = d->visitString(kGeneration);
    const QString sessionId = d->visitString(kSessionId);
    if (!d->readySent && own->isPresenting() && visitor->isPresenting()) {
        d->readySent = true;
        emit activityFeedback(sessionId, QStringLiteral("ready"));
        if (!isCurrentVisit(eventId, generation) || !d->visitor)
            return;
    }

    if (!d->danceStarted && d->visitString(QStringLiteral("status")) == QLatin1String("scheduled")) {
        const double startAt = numberOf(d->visit.value(QStringLiteral("startAt")));
        if (!std::isfinite(startAt) || startAt <= 0) {
            failVisit(kDanceTimeInvalid);
            return;
        }
        // std::round takes halves away from zero.
        const double lateness = std::round(est - startAt);
        if (lateness > MaxLatenessMs) {
            failVisit(kDanceLate);
            return;
        }
        if (lateness >= 0 && d->readySent && own->isPresenting() && visitor->isPresenting()) {
            const qint64 position = static_cast<qint64>(lateness);
            if (!own->seek(position) || !visitor->seek(position)) {
                failVisit(kDanceSeekFailed);
                return;
            }
            d->danceStarted = true;
            own->resume();
            visitor->resume();
            d->status = kDancing;
            emit activityFeedback(sessionId, QStringLiteral("started"));
            if (!isCurrentVisit(eventId, generation))
                return;
            emit changed();
            if (!isCurrentVisit(eventId, generation))
                return;
        }
    }

    if (d->danceStarted) {
        const double end = numberOf(d->visit.value(QStringLiteral("startAt")))
            + numberOf(d->visit.value(QStringLiteral("durationMS")));
        if (end <= est) {
            endVisit(false);
            emit activityFeedback(sessionId, QStringLiteral("completed"));
        }
    }
}

void PetSceneController::onVisitorActionFinished(const QString &actionId, const QString &eventId,
                                                 const QString &generation)
{
    if (actionId != kDance || !isCurrentVisit(eventId, generation))
        return;
    if (d->jointActive) {
        d->visitorDanceFinished = true;
        tick();
        return;
    }
    if (d->visitString(kKind) == kPerformance) {
        endVisit(false);
        emit receipt(eventId, QStringLiteral("completed"));
    }
}

void PetSceneController::onOwnerDanceFinished(const QString &actionId, const QString &eventId,
                                              const QString &generation)
{
    if (actionId != kDance || !d->jointActive || !isCurrentVisit(eventId, generation))
        return;
    d->ownerDanceFinished = true;
    tick();
}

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
    if (actionId != kIdle && actionId != QLatin1String("kick") && actionId != QLatin1String("carry")
        && actionId != QLatin1String("walk"))
        return;
    d->simulationPlayer->holdFrame(actionId, stage.value(QStringLiteral("frameOverride")).toInt());
    const int handFrame = stage.value(QStringLiteral("handFrame"), -1).toInt();
    if (actionId == QLatin1String("carry") && handFrame >= 0)
        d->simulationHands->holdFrame(QStringLiteral("carry_hands"), handFrame);
    else if (!d->simulationHands->action().isEmpty())
        d->simulationHands->clear();
}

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

void PetSceneController::onPlayerReplaced()
{
    endVisit(false);
    dropSimulationPlayers();
    emit changed();
}

void PetSceneController::shutdown()
{
    d->timer.stop();
    endVisit(false);
    dropSimulationPlayers();
    emit changed();
}
