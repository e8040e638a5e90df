#include "social/socialclientstate.h"

#include "profile/identity.h"
#include "social/socialrecords.h"

#include <QtNetwork/QNetworkReply>

// Desktop presence and visits: when a friend's message, dance or invitation may reach the desktop,
// the claim that reserves it with the service, the event the scene shows, and its end.
namespace PetSocial {

namespace {

constexpr double kSyncFreshMs = 30000;

QString textOf(const QJsonObject &record, QStringView key)
{
    return record.value(key).toString();
}

} // namespace

double SocialClient::State::serverNow() const
{
    if (syncSampleTick < 0)
        return double(wallNow());
    return syncServerTime + std::max(0.0, tick() - syncSampleTick);
}

bool SocialClient::State::presenceAllowed() const
{
    return online && syncSampleTick >= 0 && tick() - syncSampleTick < kSyncFreshMs && !accountMutation
        && !doNotDisturb && localPolicyAllows;
}

bool SocialClient::State::canPresentMessage(const QJsonObject &record) const
{
    if (!presenceAllowed() || !normalizeMessage(record, me()) || textOf(record, u"recipientID") != me()
        || !record.value(u"readAt").isNull() || record.value(u"displayExpiresAt").toDouble() <= serverNow())
        return false;
    const QJsonObject peer = findFriend(textOf(record, u"senderID"));
    return textOf(peer, u"status") == QLatin1String("accepted") && peer.value(u"receiveText") == QJsonValue(true)
        && peer.value(u"desktop") == QJsonValue(true) && !hasPendingOperation(QStringLiteral("read"), textOf(record, u"id"));
}

bool SocialClient::State::canPresentPerformance(const QJsonObject &record) const
{
    if (!presenceAllowed() || !normalizePerformance(record, me()) || textOf(record, u"recipientID") != me()
        || !record.value(u"result").isNull() || record.value(u"displayExpiresAt").toDouble() <= serverNow())
        return false;
    const QJsonObject peer = findFriend(textOf(record, u"senderID"));
    return textOf(peer, u"status") == QLatin1String("accepted") && peer.value(u"receiveActions") == QJsonValue(true);
}

bool SocialClient::State::canPresentActivity(const QJsonObject &record, bool invitationOnly) const
{
    if (!presenceAllowed() || !normalizeActivity(record, me()) || !isOpenActivity(record)
        || record.value(u"expiresAt").toDouble() <= serverNow())
        return false;
    const bool initiator = record.value(u"initiator").toObject().value(u"id").toString() == me();
    if (invitationOnly && (initiator || textOf(record, u"status") != QLatin1String("invited")))
        return false;
    const QJsonObject peerProfile = record.value(initiator ? u"recipient" : u"initiator").toObject();
    const QJsonObject peer = findFriend(textOf(peerProfile, u"id"));
    return textOf(peer, u"status") == QLatin1String("accepted")
        && peer.value(initiator ? u"canInvite" : u"receiveInvites") == QJsonValue(true);
}

QVariantMap SocialClient::State::buildDesktopEvent(const QString &kind, const QJsonObject &record) const
{
    QVariantMap event{{QStringLiteral("kind"), kind},
                      {QStringLiteral("eventId"), textOf(record, u"id")},
                      {QStringLiteral("sessionId"), textOf(record, u"id")},
                      {QStringLiteral("generation"), generation}};
    // The visitor: the sender of a message or dance, or the other participant of an activity.
    const auto sender = [&event](const QString &userId, const QJsonObject &from, QStringView pet, QStringView name) {
        event.insert(QStringLiteral("senderUserId"), userId);
        event.insert(QStringLiteral("senderPetId"), textOf(from, pet));
        event.insert(QStringLiteral("senderName"), textOf(from, name));
        event.insert(QStringLiteral("petName"), textOf(from, name) + QStringLiteral("的咪珀"));
        event.insert(QStringLiteral("characterId"), textOf(from, u"characterID"));
        event.insert(QStringLiteral("appearance"), textOf(from, u"appearance"));
    };
    if (kind == QLatin1String("message") || kind == QLatin1String("performance")) {
        sender(textOf(record, u"senderID"), record, u"senderPetID", u"senderName");
        event.insert(QStringLiteral("expiresAt"), record.value(u"displayExpiresAt").toDouble());
        event.insert(QStringLiteral("serverTime"), serverNow());
        if (kind == QLatin1String("message")) {
            event.insert(QStringLiteral("messageId"), textOf(record, u"id"));
            event.insert(QStringLiteral("text"), textOf(record, u"body"));
        } else {
            event.insert(QStringLiteral("actionId"), textOf(record, u"action"));
        }
        return event;
    }
    const bool initiator = record.value(u"initiator").toObject().value(u"id").toString() == me();
    const QJsonObject peer = record.value(initiator ? u"recipient" : u"initiator").toObject();
    sender(textOf(peer, u"id"), peer, u"petID", u"name");
    event.insert(QStringLiteral("expiresAt"), record.value(u"expiresAt").toDouble());
    event.insert(QStringLiteral("serverTime"), activityClockNow());
    event.insert(QStringLiteral("actionId"), textOf(record, u"action"));
    event.insert(QStringLiteral("status"), textOf(record, u"status"));
    event.insert(QStringLiteral("invitationStatus"), textOf(record, u"status"));
    event.insert(QStringLiteral("startAt"), record.value(u"startAt").toVariant());
    event.insert(QStringLiteral("durationMS"), record.value(u"durationMS").toDouble());
    event.insert(QStringLiteral("localDevice"), record.value(u"localDevice").toBool());
    event.insert(QStringLiteral("initiatorReady"), record.value(u"initiatorReady").toBool());
    event.insert(QStringLiteral("recipientReady"), record.value(u"recipientReady").toBool());
    return event;
}

void SocialClient::State::showDesktopEvent(const QVariantMap &event)
{
    currentDesktopEvent = QJsonObject::fromVariantMap(event);
    emit owner->desktopEvent(event);
}

void SocialClient::State::cancelDesktopEvent(const QString &reason)
{
    const QString eventId = currentDesktopEvent.value(u"eventId").toString();
    currentDesktopEvent = {};
    emit owner->desktopCancelled(eventId, reason);
}

void SocialClient::State::offerArrivals(const QJsonArray &invitations, const QJsonArray &newPerformances,
                                        const QJsonArray &newMessages)
{
    if (!currentDesktopEvent.isEmpty() || !localActivityId.isEmpty() || !presenceAllowed())
        return;
    for (qsizetype i = invitations.size() - 1; i >= 0; --i) {
        const QJsonObject record = invitations.at(i).toObject();
        if (canPresentActivity(record, true)) {
            showDesktopEvent(buildDesktopEvent(QStringLiteral("invitation"), record));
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
    if (!currentDesktopEvent.isEmpty() || !canPresentMessage(record))
        return;
    const quint64 sentCounter = syncCounter;
    const QString id = textOf(record, u"id");
    request(QStringLiteral("/v1/visits/claim"), QJsonObject{{QStringLiteral("messageID"), id}, {QStringLiteral("version"), 1}},
            true, token(),
            [this, sentCounter, id](const Result &result) {
                if (sentCounter != syncCounter || !currentDesktopEvent.isEmpty())
                    return;
                if (!result.error.isEmpty()) {
                    if (result.httpStatus == 401)
                        logout();
                    return;
                }
                const QJsonObject claimed = result.body.value(u"message").toObject();
                const QJsonValue lease = result.body.value(u"leaseExpiresAt");
                if (textOf(claimed, u"id") != id || !canPresentMessage(claimed) || !isSafeInteger(lease)
                    || lease.toDouble() <= serverNow() || !isSafeInteger(result.body.value(u"permissionVersion")))
                    return;
                activeVisits.insert(id);
                upsertById(messages, claimed);
                showDesktopEvent(buildDesktopEvent(QStringLiteral("message"), claimed));
            },
            requestTimeout(), false);
}

void SocialClient::State::claimPerformance(const QJsonObject &record)
{
    if (!currentDesktopEvent.isEmpty() || !canPresentPerformance(record))
        return;
    const quint64 sentCounter = syncCounter;
    const QString id = textOf(record, u"id");
    request(QStringLiteral("/v1/performances/claim"),
            QJsonObject{{QStringLiteral("performanceID"), id}, {QStringLiteral("version"), 1}}, true, token(),
            [this, sentCounter, id](const Result &result) {
                if (sentCounter != syncCounter || !currentDesktopEvent.isEmpty() || !result.error.isEmpty())
                    return;
                const QJsonObject claimed = result.body.value(u"performance").toObject();
                if (textOf(claimed, u"id") != id || !canPresentPerformance(claimed))
                    return;
                activePerformances.insert(id);
                upsertById(performances, claimed);
                showDesktopEvent(buildDesktopEvent(QStringLiteral("performance"), claimed));
            },
            requestTimeout(), false);
}

bool SocialClient::State::canContinueEvent(const QString &eventId, const QString &eventGeneration) const
{
    if (eventGeneration != generation || currentDesktopEvent.isEmpty()
        || eventId != textOf(currentDesktopEvent, u"eventId") || !presenceAllowed())
        return false;
    const QString kind = textOf(currentDesktopEvent, u"kind");
    if (kind == QLatin1String("message"))
        return canPresentMessage(findById(messages, QStringLiteral("id"), eventId)) && activeVisits.contains(eventId);
    if (kind == QLatin1String("performance"))
        return canPresentPerformance(findById(performances, QStringLiteral("id"), eventId))
            && activePerformances.contains(eventId);
    const QJsonObject activity = findById(activities, QStringLiteral("id"), eventId);
    if (kind == QLatin1String("invitation"))
        return canPresentActivity(activity, true);
    return eventId == localActivityId && canPresentActivity(activity, false)
        && activity.value(u"localDevice") == QJsonValue(true) && activityClockTick >= 0
        && tick() - activityClockTick < kClockFreshMs;
}

void SocialClient::State::closeDesktopEvent(const QString &eventId)
{
    if (currentDesktopEvent.isEmpty() || eventId != textOf(currentDesktopEvent, u"eventId"))
        return;
    const QString kind = textOf(currentDesktopEvent, u"kind");
    if (kind == QLatin1String("activity")) {
        stopActivity(eventId);
    } else if (kind == QLatin1String("performance")) {
        performanceReceipt(eventId, QStringLiteral("stopped"));
        cancelDesktopEvent(QStringLiteral("closed"));
    } else {
        cancelDesktopEvent(QStringLiteral("closed"));
    }
}

void SocialClient::State::notifyDisplayed(const QString &eventId)
{
    if (!canContinueEvent(eventId, generation) || textOf(currentDesktopEvent, u"kind") != QLatin1String("message"))
        return;
    request(QStringLiteral("/v1/visits/displayed"), QJsonObject{{QStringLiteral("messageID"), eventId}}, true, token(),
            [](const Result &) {}, requestTimeout(), false, Body::Unused);
}

void SocialClient::State::watchdogTick()
{
    if (!currentDesktopEvent.isEmpty() && !canContinueEvent(textOf(currentDesktopEvent, u"eventId"), generation))
        cancelDesktopEvent(QStringLiteral("expired-or-policy"));
    if (!localActivityId.isEmpty() && activityClockTick >= 0 && tick() - activityClockTick >= kClockFreshMs)
        cancelActivity(QStringLiteral("cancel"), QStringLiteral("clock-stale"));
    if (!localActivityId.isEmpty())
        emitChanged();
}

void SocialClient::State::setLocalPolicy(bool allows)
{
    if (allows == localPolicyAllows)
        return;
    localPolicyAllows = allows;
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
    if (!localActivityId.isEmpty())
        cancelActivity(QStringLiteral("cancel"), QStringLiteral("shutdown"));
    shuttingDown = true;
    generation = Identity::newUuid();
    pollTimer.stop();
    pulseTimer.stop();
    watchdogTimer.stop();
    const QSet<QNetworkReply *> inFlight = trackedReplies;
    for (QNetworkReply *reply : inFlight)
        reply->abort();
    emitChanged();
}

void SocialClient::showMessage(const QString &messageId)
{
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
