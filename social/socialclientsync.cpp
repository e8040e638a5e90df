/*
 * Runs one sync round of the social client and folds the service's reply into the shared State.
 * flush hands the first unfailed outbox operation to outboxStep and returns; only when none
 * remains, or depth reaches 20, does it send /v1/sync through sendSync. sendSync captures
 * syncCounter, localChangeCounter and syncGeneration so that applySync can drop stale replies.
 * applySync then validates the document, merges activities by revision, finds arrivals through the
 * seen list and queues receipt operations. Messages, performances, activities, operations and seen
 * are changed before writeAccountCache and are restored from a snapshot if that write fails;
 * profile, friends, devices and blocked are replaced only after it succeeds.
 */
#include "social/socialclientstate.h"

#include "storage/identity.h"
#include "social/socialrecords.h"

#include <QtCore/QRegularExpression>

namespace PetSocial {

namespace {

// Upper bound on seen; markSeen drops the oldest ids first, so an id pushed out by 1000 newer ones
// counts as new again if the service sends it later.
constexpr qsizetype kMaxSeen = 1000;

bool isOptionalBool(const QJsonValue &value)
{
    return value.isUndefined() || value.isBool();
}

bool isValidFriend(const QJsonValue &value)
{
    const QJsonObject record = value.toObject();
    const QString status = record.value(u"status").toString();
    // toObject gives an empty object for a non-object, so the isObject test decides. Status must
    // be pending or accepted, and desktop true is refused unless receiveText is also true.
    return value.isObject() && record.value(u"profile").isObject()
        && normalizeProfile(record.value(u"profile").toObject())
        && (status == QLatin1String("pending") || status == QLatin1String("accepted"))
        && isLowerUuid(record.value(u"requestedBy")) && isSafeInteger(record.value(u"version"))
        && record.value(u"receiveText").isBool() && record.value(u"desktop").isBool()
        && record.value(u"canSend").isBool()
        && (!record.value(u"desktop").toBool() || record.value(u"receiveText").toBool())
        && isOptionalBool(record.value(u"receiveActions")) && isOptionalBool(record.value(u"canSendActions"))
        && isOptionalBool(record.value(u"receiveInvites")) && isOptionalBool(record.value(u"canInvite"));
}

bool isValidDevice(const QJsonValue &value)
{
    const QJsonObject record = value.toObject();
    return value.isObject() && isLowerUuid(record.value(u"id")) && isBoundedText(record.value(u"name"), 40)
        && isSafeInteger(record.value(u"created")) && isSafeInteger(record.value(u"expires"));
}

template <typename Check>
bool allOf(const QJsonValue &list, qsizetype most, Check check)
{
    // A missing or non-array list fails, so friends, devices and blocked must be present; an empty
    // array passes. With 51 elements against a cap of 50, the list fails before any element is
    // checked.
    if (!list.isArray() || list.toArray().size() > most)
        return false;
    for (const QJsonValue &element : list.toArray()) {
        if (!check(element))
            return false;
    }
    return true;
}

double revisionOf(const QJsonObject &activity)
{
    return activity.value(u"revision").toDouble(0);
}

QSet<QString> lowerUuids(const QJsonValue &list)
{
    QSet<QString> ids;
    for (const QJsonValue &id : list.toArray()) {
        if (isLowerUuid(id))
            ids.insert(id.toString());
    }
    return ids;
}

} // namespace

QJsonObject SocialClient::State::findFriend(const QString &peerId) const
{
    for (const QJsonValue &entry : friends) {
        const QJsonObject record = entry.toObject();
        if (record.value(u"profile").toObject().value(u"id").toString() == peerId)
            return record;
    }
    return {};
}

void SocialClient::State::flush(int depth)
{
    if (!syncing || !signedIn())
        return;
    // Operations carrying a failure text stay queued but are skipped. The first other one is
    // stepped and flush returns, so at most one operation starts per call and the sync request
    // waits until none remains.
    for (const QJsonValue &value : std::as_const(operations)) {
        const QJsonObject entry = value.toObject();
        if (!entry.value(u"failure").toString().isEmpty())
            continue;
        // Once depth reaches 20, the remaining operations stay queued and the sync request is sent
        // anyway.
        if (depth >= 20)
            break;
        outboxStep(entry, depth);
        return;
    }
    sendSync();
}

void SocialClient::State::sendSync()
{
    // These three values travel with the request; applySync compares them with the state at reply
    // time to tell a stale or overtaken reply.
    const quint64 sentCounter = syncCounter;
    const quint64 sentLocalChanges = localChangeCounter;
    const QString sentCycle = syncGeneration;
    request(QStringLiteral("/v1/sync"), QJsonObject(), false, token(),
            [this, sentCounter, sentLocalChanges, sentCycle](const Result &result) {
                applySync(result, sentCounter, sentLocalChanges, sentCycle);
            },
            requestTimeout(), false);
}

bool SocialClient::State::isValidSyncDocument(const QJsonObject &document) const
{
    const QJsonObject ownProfile = document.value(u"profile").toObject();
    return document.value(u"version") == QJsonValue(1) && document.value(u"profile").isObject()
        && normalizeProfile(ownProfile) && ownProfile.value(u"id").toString() == me()
        && isSafeInteger(document.value(u"serverTime")) && validateAccountCache(document, true)
        && allOf(document.value(u"friends"), 50, isValidFriend) && allOf(document.value(u"devices"), 8, isValidDevice)
        && allOf(document.value(u"blocked"), 100, [](const QJsonValue &id) { return isLowerUuid(id); });
}

void SocialClient::State::applySync(const Result &result, quint64 sentCounter, quint64 sentLocalChanges,
                                    const QString &sentCycle)
{
    // A reply from an older generation is ignored outright and leaves syncing as it is. A reply
    // from the same generation but with an older counter ends this round without applying
    // anything.
    if (sentCycle != syncGeneration)
        return;
    if (sentCounter != syncCounter) {
        syncing = false;
        return;
    }
    if (!result.error.isEmpty()) {
        requestFailed(result);
        return;
    }
    QJsonObject document = result.body;
    if (!document.contains(u"performances"))
        document.insert(QStringLiteral("performances"), QJsonArray());
    if (!document.contains(u"activities"))
        document.insert(QStringLiteral("activities"), QJsonArray());
    if (!isValidSyncDocument(document)) {
        requestFailed(Result{{}, QStringLiteral("protocol"), 0, result.sendTick, result.doneTick});
        return;
    }
    const QString owner = me();
    const double serverTime = document.value(u"serverTime").toDouble();

    QJsonArray merged;
    for (const QJsonValue &value : document.value(u"activities").toArray()) {
        const QJsonObject incoming = value.toObject();
        const QJsonObject stored = findById(activities, QStringLiteral("id"), incoming.value(u"id").toString());
        // The stored copy wins only with a strictly higher revision: stored 3 against incoming 2
        // keeps the stored one, while 3 against 3 takes the incoming one. A missing revision reads
        // as 0. Stored activities absent from the reply are dropped here.
        merged.append(!stored.isEmpty() && revisionOf(stored) > revisionOf(incoming) ? stored : incoming);
    }
    if (!localActivityId.isEmpty() && localChangeCounter != sentLocalChanges) {
        // An invitation made here may be newer than the document the service sent.
        const QJsonObject stored = findById(activities, QStringLiteral("id"), localActivityId);
        // The local activity is re-added only if the change counter moved since sending, the
        // activity is still open, it was made on this device, it was created after the service's
        // serverTime and it is not already in the reply.
        if (isOpenActivity(stored) && stored.value(u"localDevice") == QJsonValue(true)
            && stored.value(u"createdAt").toDouble() > serverTime
            && findById(merged, QStringLiteral("id"), localActivityId).isEmpty())
            merged.append(stored);
    }

    const QJsonObject snapshot = accountCacheSnapshot();

    const auto markSeen = [this](const QString &id) {
        if (!seen.contains(QJsonValue(id)))
            seen.append(id);
        while (seen.size() > kMaxSeen)
            seen.removeFirst();
    };
    QJsonArray newMessages;
    QJsonArray newPerformances;
    QJsonArray newInvitations;
    for (const auto &[list, arrivals] : {std::pair{document.value(u"messages").toArray(), &newMessages},
                                         std::pair{document.value(u"performances").toArray(), &newPerformances}}) {
        for (const QJsonValue &value : list) {
            const QJsonObject record = value.toObject();
            // Only records addressed to the owner count. An id not yet in seen is an arrival, and
            // it is marked seen either way so the next sync does not offer it again.
            if (record.value(u"recipientID").toString() != owner)
                continue;
            const QString id = record.value(u"id").toString();
            if (!seen.contains(QJsonValue(id)))
                arrivals->append(record);
            markSeen(id);
        }
    }
    for (const QJsonValue &value : std::as_const(merged)) {
        const QJsonObject record = value.toObject();
        const QString id = record.value(u"id").toString();
        // Every merged activity id is marked seen, but only an unseen activity in invited status
        // addressed to the owner is offered.
        if (record.value(u"recipient").toObject().value(u"id").toString() == owner
            && record.value(u"status").toString() == QLatin1String("invited") && !seen.contains(QJsonValue(id)))
            newInvitations.append(record);
        markSeen(id);
    }

    messages = document.value(u"messages").toArray();
    performances = document.value(u"performances").toArray();
    activities = merged;

    for (const auto &[list, timeKey, kind] :
         {std::tuple{&messages, u"deliveredAt", QStringLiteral("received")},
          std::tuple{&performances, u"receivedAt", QStringLiteral("action.received")}}) {
        for (const QJsonValue &value : std::as_const(*list)) {
            const QJsonObject record = value.toObject();
            const QString id = record.value(u"id").toString();
            // A receipt is queued for each own record whose delivery or receive time is an
            // explicit JSON null; a missing key is skipped. Nothing is queued once the queue holds
            // 100 operations or when the same kind and id are already pending.
            if (record.value(u"recipientID").toString() != owner || !record.value(QStringView(timeKey)).isNull()
                || operations.size() >= 100 || hasPendingOperation(kind, id))
                continue;
            operations.append(QJsonObject{{QStringLiteral("id"), Identity::newUuid()},
                                          {QStringLiteral("ownerID"), owner},
                                          {QStringLiteral("kind"), kind},
                                          {QStringLiteral("messageID"), id},
                                          {QStringLiteral("createdAt"), double(wallNow())}});
        }
    }

    if (!writeAccountCache()) {
        // Only the fields set before the write are rolled back, because profile, friends, devices
        // and blocked have not changed yet; the failure is reported as a storage error.
        messages = snapshot.value(u"messages").toArray();
        performances = snapshot.value(u"performances").toArray();
        activities = snapshot.value(u"activities").toArray();
        operations = snapshot.value(u"operations").toArray();
        seen = snapshot.value(u"seen").toArray();
        requestFailed(Result{{}, QStringLiteral("storage"), 0, result.sendTick, result.doneTick});
        return;
    }

    profile = document.value(u"profile").toObject();
    friends = document.value(u"friends").toArray();
    devices = document.value(u"devices").toArray();
    blocked = document.value(u"blocked").toArray();
    online = true;
    syncClock.sample(serverTime, result.doneTick);
    syncing = false;
    status = QStringLiteral("已连接 · 消息保留30天");
    pollTimer.setInterval(15000);
    activeVisits = lowerUuids(document.value(u"activeVisits"));
    activePerformances = lowerUuids(document.value(u"activePerformances"));

    if (currentDesktopEvent && !canContinueEvent(shownEventId(), generation))
        cancelDesktopEvent(QStringLiteral("permission-or-state-changed"));
    recheckLocalActivity();
    emitChanged();

    // Arrivals are offered only when no desktop event is showing and no local activity id is set;
    // otherwise they are already marked seen, so later syncs do not count them as new.
    if (!currentDesktopEvent && localActivityId.isEmpty())
        offerArrivals(newInvitations, newPerformances, newMessages);
}

} // namespace PetSocial
