/*
 * offerArrivals shows at most one candidate at a time, trying invitations first, then
 * performances, then messages, and scanning each list from its end. Invitations are shown
 * directly, while messages and performances first need a successful claim request. A watchdog
 * timer runs while an event or a local activity exists and cancels the event once canContinueEvent
 * fails. Policy and do-not-disturb changes bump syncCounter so claim replies issued earlier are
 * dropped. shutdown replaces generation, stops the timers and aborts tracked replies.
 */
#include "social/socialclientstate.h"

#include "storage/identity.h"
#include "storage/sleepingtimer.h"
#include "social/presencevisits.h"
#include "social/socialrecords.h"

#include <QtNetwork/QNetworkReply>

// Desktop presence and visits: when a friend's message, dance or invitation may reach the desktop,
// the claim that reserves it with the service, the event the scene shows, and its end.
namespace PetSocial {

namespace {

// Maximum age, in sampleAge units, of the last sync clock sample before presence is refused.
constexpr double kSyncFreshMs = 30000;

QString textOf(const QJsonObject &record, QStringView key)
{
    return record.value(key).toString();
}

} // namespace

bool SocialClient::State::presenceAllowed() const
{
    // Requires being online, a sync clock sample younger than kSyncFreshMs, no account change
    // running, do-not-disturb off and the local policy allowing it.
    return online && syncClock.hasSample() && syncClock.sampleAge() < kSyncFreshMs && !accountMutation
        && !doNotDisturb && localPolicyAllows;
}

bool SocialClient::State::canPresentMessage(const QJsonObject &record) const
{
    // The message must be valid for this user, addressed to them, unread and not past its display
    // expiry in server time.
    if (!presenceAllowed() || !normalizeMessage(record, me()) || textOf(record, u"recipientID") != me()
        || !record.value(u"readAt").isNull() || record.value(u"displayExpiresAt").toDouble() <= serverNow())
        return false;
    const QJsonObject peer = findFriend(textOf(record, u"senderID"));
    // The sender must be an accepted friend allowing text and desktop display, and no read receipt
    // may be queued, so a message being marked read is not shown again.
    return textOf(peer, u"status") == QLatin1String("accepted") && peer.value(u"receiveText") == QJsonValue(true)
        && peer.value(u"desktop") == QJsonValue(true) && !hasPendingOperation(QStringLiteral("read"), textOf(record, u"id"));
}

bool SocialClient::State::canPresentPerformance(const QJsonObject &record) const
{
    // The dance must be valid for this user, addressed to them, without a result yet, and not past
    // its display expiry.
    if (!presenceAllowed() || !normalizePerformance(record, me()) || textOf(record, u"recipientID") != me()
        || !record.value(u"result").isNull() || record.value(u"displayExpiresAt").toDouble() <= serverNow())
        return false;
    const QJsonObject peer = findFriend(textOf(record, u"senderID"));
    return textOf(peer, u"status") == QLatin1String("accepted") && peer.value(u"receiveActions") == QJsonValue(true);
}

bool SocialClient::State::canPresentActivity(const QJsonObject &record, bool invitationOnly) const
{
    // Only open activities that have not passed expiresAt qualify.
    if (!presenceAllowed() || !normalizeActivity(record, me()) || !isOpenActivity(record)
        || record.value(u"expiresAt").toDouble() <= serverNow())
        return false;
    // initiator tells which side this user is on; the peer is the other side.
    const bool initiator = record.value(u"initiator").toObject().value(u"id").toString() == me();
    // In invitation mode only activities started by others and still invited qualify.
    if (invitationOnly && (initiator || textOf(record, u"status") != QLatin1String("invited")))
        return false;
    const QJsonObject peerProfile = record.value(initiator ? u"recipient" : u"initiator").toObject();
    const QJsonObject peer = findFriend(textOf(peerProfile, u"id"));
    // The peer's friend record must grant canInvite when this user started the activity, and
    // receiveInvites otherwise.
    return textOf(peer, u"status") == QLatin1String("accepted")
        && peer.value(initiator ? u"canInvite" : u"receiveInvites") == QJsonValue(true);
}

Visit SocialClient::State::buildVisit(Visit::Kind kind, const QJsonObject &record) const
{
    Visit visit;
    visit.kind = kind;
    visit.eventId = textOf(record, u"id");
    visit.sessionId = visit.eventId;
    // Stamped with the current generation so canContinueEvent can reject a visit from an older
    // session.
    visit.generation = generation;
    visit.serverTimeGiven = true;
    // The visitor: the sender of a message or dance, or the other participant of an activity.
    const auto sender = [&visit](const QString &userId, const QJsonObject &from, QStringView pet, QStringView name) {
        visit.senderUserId = userId;
        visit.senderPetId = textOf(from, pet);
        visit.senderName = textOf(from, name);
        visit.petName = visit.senderName + QStringLiteral("的咪珀");
        visit.characterId = textOf(from, u"characterID");
        visit.appearance = textOf(from, u"appearance");
    };
    // Messages and dances expire at displayExpiresAt and carry the sync server clock.
    if (kind == Visit::Kind::Message || kind == Visit::Kind::Performance) {
        sender(textOf(record, u"senderID"), record, u"senderPetID", u"senderName");
        visit.expiresAt = record.value(u"displayExpiresAt").toDouble();
        visit.serverTime = serverNow();
        if (kind == Visit::Kind::Message) {
            visit.messageId = visit.eventId;
            visit.text = textOf(record, u"body");
        } else {
            visit.actionId = textOf(record, u"action");
        }
        return visit;
    }
    // Activities use expiresAt and the activity clock; startAt is set only when the record holds a
    // number.
    const bool initiator = record.value(u"initiator").toObject().value(u"id").toString() == me();
    const QJsonObject peer = record.value(initiator ? u"recipient" : u"initiator").toObject();
    sender(textOf(peer, u"id"), peer, u"petID", u"name");
    visit.expiresAt = record.value(u"expiresAt").toDouble();
    visit.serverTime = activityClockNow();
    visit.actionId = textOf(record, u"action");
    visit.status = textOf(record, u"status");
    visit.invitationStatus = visit.status;
    const QJsonValue startAt = record.value(u"startAt");
    if (startAt.isDouble())
        visit.startAt = startAt.toDouble();
    visit.durationMS = record.value(u"durationMS").toDouble();
    visit.localDevice = record.value(u"localDevice").toBool();
    visit.initiatorReady = record.value(u"initiatorReady").toBool();
    visit.recipientReady = record.value(u"recipientReady").toBool();
    return visit;
}

void SocialClient::State::showDesktopEvent(const Visit &visit)
{
    currentDesktopEvent = visit;
    // The event is stored first, so the watchdog update sees it and starts the timer.
    updateWatchdog();
    // The scene takes the visit before anyone else hears of it.
    emit visits->visitOffered(visit);
    emit owner->desktopEvent(visit.toEvent());
}

void SocialClient::State::cancelDesktopEvent(const QString &reason)
{
    // The id is captured before the event is cleared, so the cancellation signal can name it.
    const QString eventId = shownEventId();
    currentDesktopEvent.reset();
    updateWatchdog();
    emit owner->desktopCancelled(eventId, reason);
}

void SocialClient::State::offerArrivals(const QJsonArray &invitations, const QJsonArray &newPerformances,
                                        const QJsonArray &newMessages)
{
    // Nothing new is offered while an event is shown, a local activity runs or presence is off.
    if (currentDesktopEvent || !localActivityId.isEmpty() || !presenceAllowed())
        return;
    // Only the first eligible record per call is tried; if its claim fails, nothing appears until
    // the next offer.
    for (qsizetype i = invitations.size() - 1; i >= 0; --i) {
        const QJsonObject record = invitations.at(i).toObject();
        if (canPresentActivity(record, true)) {
            showDesktopEvent(buildVisit(Visit::Kind::Invitation, record));
            return;
        }
    }
    for (qsizetype i = newPerformances.size() - 1; i >= 0; --i) {
        const QJsonObject record = newPerformances.at(i).toObject();
        if (canPresentPerformance(record)) {
            claimPerformance(record);
            return;
        }
    }
    for (qsizetype i = newMessages.size() - 1; i >= 0; --i) {
        const QJsonObject record = newMessages.at(i).toObject();
        if (canPresentMessage(record)) {
            claimMessage(record);
            return;
        }
    }
}

void SocialClient::State::claimMessage(const QJsonObject &record)
{
    if (currentDesktopEvent || !canPresentMessage(record))
        return;
    // If syncCounter changes before the reply, for example through a policy change, the claim is
    // void.
    const quint64 sentCounter = syncCounter;
    const QString id = textOf(record, u"id");
    request(QStringLiteral("/v1/visits/claim"), QJsonObject{{QStringLiteral("messageID"), id}, {QStringLiteral("version"), 1}},
            true, token(),
            [this, sentCounter, id](const Result &result) {
                if (sentCounter != syncCounter || currentDesktopEvent)
                    return;
                if (!result.error.isEmpty()) {
                    // A 401 logs out; other errors drop the claim.
                    if (result.httpStatus == 401)
                        logout();
                    return;
                }
                const QJsonObject claimed = result.body.value(u"message").toObject();
                const QJsonValue lease = result.body.value(u"leaseExpiresAt");
                // The returned message must be the one asked for and still presentable, with a
                // safe-integer lease after server now and a safe-integer permissionVersion.
                if (textOf(claimed, u"id") != id || !canPresentMessage(claimed) || !isSafeInteger(lease)
                    || lease.toDouble() <= serverNow() || !isSafeInteger(result.body.value(u"permissionVersion")))
                    return;
                // Recorded as claimed so canContinueEvent keeps accepting it.
                activeVisits.insert(id);
                upsertById(messages, claimed);
                showDesktopEvent(buildVisit(Visit::Kind::Message, claimed));
            },
            requestTimeout(), false);
}

void SocialClient::State::claimPerformance(const QJsonObject &record)
{
    if (currentDesktopEvent || !canPresentPerformance(record))
        return;
    const quint64 sentCounter = syncCounter;
    const QString id = textOf(record, u"id");
    request(QStringLiteral("/v1/performances/claim"),
            QJsonObject{{QStringLiteral("performanceID"), id}, {QStringLiteral("version"), 1}}, true, token(),
            [this, sentCounter, id](const Result &result) {
                // Unlike message claims, a failed performance claim never logs out.
                if (sentCounter != syncCounter || currentDesktopEvent || !result.error.isEmpty())
                    return;
                const QJsonObject claimed = result.body.value(u"performance").toObject();
                if (textOf(claimed, u"id") != id || !canPresentPerformance(claimed))
                    return;
                activePerformances.insert(id);
                upsertById(performances, claimed);
                showDesktopEvent(buildVisit(Visit::Kind::Performance, claimed));
            },
            requestTimeout(), false);
}

bool SocialClient::State::canContinueEvent(const QString &eventId, const QString &eventGeneration) const
{
    // The event must be the current one from this generation, with presence still allowed.
    if (eventGeneration != generation || !currentDesktopEvent || eventId != currentDesktopEvent->eventId
        || !presenceAllowed())
        return false;
    const Visit::Kind kind = currentDesktopEvent->kind;
    // Messages and dances must still be presentable and claimed here.
    if (kind == Visit::Kind::Message)
        return canPresentMessage(findById(messages, QStringLiteral("id"), eventId)) && activeVisits.contains(eventId);
    if (kind == Visit::Kind::Performance)
        return canPresentPerformance(findById(performances, QStringLiteral("id"), eventId))
            && activePerformances.contains(eventId);
    const QJsonObject activity = findById(activities, QStringLiteral("id"), eventId);
    if (kind == Visit::Kind::Invitation)
        return canPresentActivity(activity, true);
    // Any other kind is the local activity, which must be open, on this device and backed by an
    // activity clock sample younger than kClockFreshMs.
    return eventId == localActivityId && canPresentActivity(activity, false)
        && activity.value(u"localDevice") == QJsonValue(true) && activityClock.hasSample()
        && activityClock.sampleAge() < kClockFreshMs;
}

void SocialClient::State::closeDesktopEvent(const QString &eventId)
{
    if (!currentDesktopEvent || eventId != currentDesktopEvent->eventId)
        return;
    const Visit::Kind kind = currentDesktopEvent->kind;
    // Activities end through stopActivity; a dance first queues a stopped receipt, then the event
    // is cancelled.
    if (kind == Visit::Kind::Activity) {
        stopActivity(eventId);
    } else if (kind == Visit::Kind::Performance) {
        performanceReceipt(eventId, QStringLiteral("stopped"));
        cancelDesktopEvent(QStringLiteral("closed"));
    } else {
        cancelDesktopEvent(QStringLiteral("closed"));
    }
}

void SocialClient::State::notifyDisplayed(const QString &eventId)
{
    // Only for a message event that can still continue; the reply is ignored.
    if (!canContinueEvent(eventId, generation) || currentDesktopEvent->kind != Visit::Kind::Message)
        return;
    request(QStringLiteral("/v1/visits/displayed"), QJsonObject{{QStringLiteral("messageID"), eventId}}, true, token(),
            [](const Result &) {}, requestTimeout(), false, Body::Unused);
}

void SocialClient::State::watchdogTick()
{
    // Cancels the shown event as soon as any condition of canContinueEvent fails.
    if (currentDesktopEvent && !canContinueEvent(currentDesktopEvent->eventId, generation))
        cancelDesktopEvent(QStringLiteral("expired-or-policy"));
    // A stale activity clock cancels the local activity with reason clock-stale.
    if (!localActivityId.isEmpty() && activityClock.hasSample() && activityClock.sampleAge() >= kClockFreshMs)
        cancelActivity(QStringLiteral("cancel"), QStringLiteral("clock-stale"));
    // While a local activity exists, a change is emitted on every tick.
    if (!localActivityId.isEmpty())
        emitChanged();
}

void SocialClient::State::updateWatchdog()
{
    // The timer runs only while not shutting down and while an event or local activity exists.
    runTimerWhile(watchdogTimer, !shuttingDown && (currentDesktopEvent || !localActivityId.isEmpty()));
}

void SocialClient::State::setLocalPolicy(bool allows)
{
    if (allows == localPolicyAllows)
        return;
    localPolicyAllows = allows;
    // Bumping syncCounter voids claims in flight; turning the policy off also ends any activity
    // and desktop event.
    ++syncCounter;
    if (!allows) {
        cancelActivity(QStringLiteral("cancel"), QStringLiteral("local-policy"));
        cancelDesktopEvent(QStringLiteral("local-policy"));
    }
    emitChanged();
}

void SocialClient::State::setDoNotDisturb(bool value)
{
    if (value == doNotDisturb)
        return;
    doNotDisturb = value;
    // Same rule as the local policy, with do-not-disturb on acting as a refusal.
    ++syncCounter;
    if (value) {
        cancelActivity(QStringLiteral("cancel"), QStringLiteral("do-not-disturb"));
        cancelDesktopEvent(QStringLiteral("do-not-disturb"));
    }
    emitChanged();
}

void SocialClient::State::shutdown()
{
    if (shuttingDown)
        return;
    // The activity is cancelled before shuttingDown is set; the new generation then makes pending
    // replies and visits stale.
    if (!localActivityId.isEmpty())
        cancelActivity(QStringLiteral("cancel"), QStringLiteral("shutdown"));
    shuttingDown = true;
    generation = Identity::newUuid();
    pollTimer.stop();
    pulseTimer.stop();
    watchdogTimer.stop();
    // A copy is iterated, since aborting a reply can change trackedReplies during the loop.
    const QSet<QNetworkReply *> inFlight = trackedReplies;
    for (QNetworkReply *reply : inFlight)
        reply->abort();
    emitChanged();
}

void SocialClient::showMessage(const QString &messageId)
{
    // The message is looked up locally and goes through the same claim as a new arrival.
    d->claimMessage(findById(d->messages, QStringLiteral("id"), messageId));
}

void SocialClient::closeDesktopEvent(const QString &eventId)
{
    d->closeDesktopEvent(eventId);
}

void SocialClient::notifyDisplayed(const QString &eventId)
{
    d->notifyDisplayed(eventId);
}

} // namespace PetSocial
