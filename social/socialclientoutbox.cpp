/*
 * Queues the signed-in user's outgoing messages, read receipts and dance actions as JSON entries
 * in operations, persists them with writeAccountCache, and sends them one at a time. The public
 * methods validate input and call enqueueOperation, which appends an entry, rolls back if the
 * cache write fails and schedules a refresh. outboxStep turns one entry into a service path and
 * body. Its reply removes the entry on success or marks it with failure text on a permanent
 * refusal, then calls flush(depth + 1) for the next entry. Failed entries stay until
 * cancelOperation removes them, and replies from an older syncGeneration are ignored.
 */
#include "social/socialclientstate.h"

#include "storage/identity.h"
#include "social/socialerrors.h"
#include "social/socialrecords.h"

#include <QtCore/QTimer>

namespace PetSocial {

namespace {

// Cap on queued entries, failed ones included; with 100 queued, the next enqueue is refused.
constexpr qsizetype kMaxOperations = 100;
// Maximum age, in wallNow units, of an unsent message and of an unsent dance before outboxStep
// marks the entry expired instead of sending it.
constexpr double kSendLifetime = 86400000;
constexpr double kDanceLifetime = 120000;

// Statuses where retrying cannot help: the entry is marked failed and the queue moves on. Any
// other error stops the flush through requestFailed.
bool isPermanentRefusal(int httpStatus)
{
    return httpStatus == 400 || httpStatus == 403 || httpStatus == 404 || httpStatus == 409 || httpStatus == 426;
}

// Linear search by "id"; returns -1 when absent.
qsizetype indexOfEntry(const QJsonArray &entries, const QString &id)
{
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries.at(i).toObject().value(u"id").toString() == id)
            return i;
    }
    return -1;
}

} // namespace

// Only entries without failure text count, so a failed receipt does not block queueing a new one
// for the same message.
bool SocialClient::State::hasPendingOperation(const QString &kind, const QString &messageId) const
{
    for (const QJsonValue &value : operations) {
        const QJsonObject entry = value.toObject();
        if (entry.value(u"kind").toString() == kind && entry.value(u"messageID").toString() == messageId
            && entry.value(u"failure").toString().isEmpty())
            return true;
    }
    return false;
}

bool SocialClient::State::enqueueOperation(const QString &kind, const QJsonObject &payload)
{
    // Guests cannot queue; a missing user id and a full queue both report queue_full.
    if (me().isEmpty() || operations.size() >= kMaxOperations) {
        setStatusFromError(QStringLiteral("queue_full"));
        return false;
    }
    // Each entry gets a fresh id, which is later sent as clientID, plus the owner and a creation
    // time.
    QJsonObject entry{{QStringLiteral("id"), Identity::newUuid()},
                      {QStringLiteral("ownerID"), me()},
                      {QStringLiteral("kind"), kind},
                      {QStringLiteral("createdAt"), double(wallNow())}};
    // Payload fields are merged into the entry; a payload key matching a header key replaces it.
    for (auto it = payload.begin(); it != payload.end(); ++it)
        entry.insert(it.key(), it.value());
    // The array is restored if persisting fails, keeping memory and cache in step.
    const QJsonArray kept = operations;
    operations.append(entry);
    if (!writeAccountCache()) {
        operations = kept;
        return false;
    }
    status = QStringLiteral("待同步");
    emitChanged();
    // Posted with a zero-delay timer, so the refresh runs after the caller has returned.
    QTimer::singleShot(0, owner, [client = owner] { client->refresh(); });
    return true;
}

bool SocialClient::State::sendMessage(const QString &recipientId, const QString &text)
{
    const QString body = text.trimmed();
    // The recipient must be a lowercase UUID other than the user, and the trimmed body must pass
    // isBoundedText with limit 1000.
    if (!isLowerUuid(recipientId) || recipientId == me() || !isBoundedText(QJsonValue(body), 1000)) {
        setStatusFromError(QStringLiteral("invalid_input"));
        return false;
    }
    return enqueueOperation(QStringLiteral("send"),
                            QJsonObject{{QStringLiteral("recipientID"), recipientId}, {QStringLiteral("body"), body}});
}

bool SocialClient::State::reply(const QString &messageId, const QString &text)
{
    const QJsonObject message = findById(messages, QStringLiteral("id"), messageId);
    const QString body = text.trimmed();
    // Only messages addressed to this user can be answered; the reply goes to the original sender
    // and records replyTo.
    if (message.isEmpty() || message.value(u"recipientID").toString() != me()
        || !isBoundedText(QJsonValue(body), 1000)) {
        setStatusFromError(QStringLiteral("invalid_input"));
        return false;
    }
    return enqueueOperation(QStringLiteral("send"),
                            QJsonObject{{QStringLiteral("recipientID"), message.value(u"senderID")},
                                        {QStringLiteral("body"), body},
                                        {QStringLiteral("replyTo"), messageId}});
}

void SocialClient::State::markRead(const QString &messageId)
{
    const QJsonObject message = findById(messages, QStringLiteral("id"), messageId);
    // Skips unknown, foreign and already read messages, and those with a read receipt pending, so
    // repeated calls queue one receipt.
    if (message.isEmpty() || message.value(u"recipientID").toString() != me() || !message.value(u"readAt").isNull()
        || hasPendingOperation(QStringLiteral("read"), messageId))
        return;
    // If the message is the one on the desktop, the event is taken down as soon as the receipt is
    // queued.
    if (enqueueOperation(QStringLiteral("read"), QJsonObject{{QStringLiteral("messageID"), messageId}})
        && currentDesktopEvent && shownEventId() == messageId)
        cancelDesktopEvent(QStringLiteral("read-pending"));
}

bool SocialClient::State::sendPerformance(const QString &recipientId)
{
    const QJsonObject peer = findFriend(recipientId);
    // Dances go only to accepted friends whose record has canSendActions set to true.
    if (!isLowerUuid(recipientId) || peer.value(u"status").toString() != QLatin1String("accepted")
        || peer.value(u"canSendActions") != QJsonValue(true)) {
        setStatusFromError(QStringLiteral("action_not_authorized"));
        return false;
    }
    return enqueueOperation(QStringLiteral("action.send"),
                            QJsonObject{{QStringLiteral("recipientID"), recipientId},
                                        {QStringLiteral("action"), QStringLiteral("dance_brimo")}});
}

void SocialClient::State::performanceReceipt(const QString &performanceId, const QString &result)
{
    // A result such as "completed" becomes the kind "action.completed"; anything outside this list
    // is ignored.
    static const QStringList results{QStringLiteral("started"), QStringLiteral("completed"), QStringLiteral("stopped"),
                                     QStringLiteral("failed")};
    const QJsonObject performance = findById(performances, QStringLiteral("id"), performanceId);
    const QString kind = QStringLiteral("action.") + result;
    // Only for a performance addressed to this user, active here, with no unfailed receipt of the
    // same kind pending.
    if (performance.isEmpty() || performance.value(u"recipientID").toString() != me() || !results.contains(result)
        || !activePerformances.contains(performanceId) || hasPendingOperation(kind, performanceId))
        return;
    enqueueOperation(kind, QJsonObject{{QStringLiteral("messageID"), performanceId}});
    // Every result except started ends the desktop event, with a reason like
    // "performance-completed".
    if (result != QLatin1String("started") && currentDesktopEvent && shownEventId() == performanceId)
        cancelDesktopEvent(QStringLiteral("performance-") + result);
}

void SocialClient::State::cancelOperation(const QString &operationId)
{
    const QJsonArray kept = operations;
    // Only failed entries are removed; an unsent entry with the same id stays. The backward loop
    // keeps removeAt from shifting entries not yet visited.
    for (qsizetype i = operations.size() - 1; i >= 0; --i) {
        const QJsonObject entry = operations.at(i).toObject();
        if (entry.value(u"id").toString() == operationId && !entry.value(u"failure").toString().isEmpty())
            operations.removeAt(i);
    }
    // On a failed write the removal is undone, but listeners are told of a change either way.
    if (!writeAccountCache())
        operations = kept;
    emitChanged();
}

void SocialClient::State::outboxStep(const QJsonObject &entry, int depth)
{
    // An entry owned by another user is reported as a protocol failure through requestFailed, and
    // nothing is sent.
    if (entry.value(u"ownerID").toString() != me()) {
        requestFailed(Result{{}, QStringLiteral("protocol"), 0, 0, 0});
        return;
    }
    const QString id = entry.value(u"id").toString();
    const QString kind = entry.value(u"kind").toString();
    // A missing createdAt counts as 0, making the entry very old. Example: createdAt 1000 and
    // wallNow 86401001 give age 86400001, above kSendLifetime, so a send expires. Receipts have no
    // age limit here.
    const double age = double(wallNow()) - entry.value(u"createdAt").toDouble(0);
    QString expired;
    if (kind == QLatin1String("send") && age > kSendLifetime)
        expired = QStringLiteral("send_expired");
    else if (kind == QLatin1String("action.send") && age > kDanceLifetime)
        expired = QStringLiteral("action_expired");
    // An expired entry is marked failed in place and the flush goes on to the next entry; if the
    // cache write fails, syncing stops instead.
    if (!expired.isEmpty()) {
        QJsonObject marked = entry;
        marked.insert(QStringLiteral("failure"), errorText(expired));
        operations[indexOfEntry(operations, id)] = marked;
        if (writeAccountCache()) {
            flush(depth + 1);
        } else {
            syncing = false;
            emitChanged();
        }
        return;
    }

    QString path;
    QJsonObject body;
    const QJsonValue subject = entry.value(u"messageID");
    if (kind == QLatin1String("send")) {
        path = QStringLiteral("/v1/messages/send");
        // The entry id goes out as clientID, so every retry of one entry carries the same id.
        body = QJsonObject{{QStringLiteral("version"), 1},          {QStringLiteral("clientID"), id},
                           {QStringLiteral("recipientID"), entry.value(u"recipientID")},
                           {QStringLiteral("body"), entry.value(u"body")}, {QStringLiteral("createdAt"), entry.value(u"createdAt")}};
        if (entry.contains(u"replyTo"))
            body.insert(QStringLiteral("replyTo"), entry.value(u"replyTo"));
    } else if (kind == QLatin1String("action.send")) {
        path = QStringLiteral("/v1/performances/send");
        body = QJsonObject{{QStringLiteral("version"), 1},
                           {QStringLiteral("clientID"), id},
                           {QStringLiteral("recipientID"), entry.value(u"recipientID")},
                           {QStringLiteral("action"), QStringLiteral("dance_brimo")},
                           {QStringLiteral("createdAt"), entry.value(u"createdAt")}};
    } else if (kind.startsWith(QLatin1String("action."))) {
        // Keeps the part after "action.": "action.completed" sends kind "completed".
        path = QStringLiteral("/v1/performances/receipt");
        body = QJsonObject{{QStringLiteral("performanceID"), subject}, {QStringLiteral("kind"), kind.mid(7)}};
    } else if (kind.startsWith(QLatin1String("activity."))) {
        // The path ends with whatever follows "activity." in the kind.
        path = QStringLiteral("/v1/activities/") + kind.mid(9);
        body = QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("activityID"), subject}};
    } else {
        // Any other kind, such as read, goes out as a message receipt with the kind unchanged.
        path = QStringLiteral("/v1/messages/receipt");
        body = QJsonObject{{QStringLiteral("messageID"), subject}, {QStringLiteral("kind"), kind}};
    }

    // Replies are ignored once syncing stops or a new sync cycle has begun.
    const QString cycle = syncGeneration;
    request(path, body, true, token(),
            [this, id, depth, cycle](const Result &result) {
                if (!syncing || cycle != syncGeneration)
                    return;
                // Transient errors stop the flush and leave the entry queued.
                if (!result.error.isEmpty() && !isPermanentRefusal(result.httpStatus)) {
                    requestFailed(result);
                    return;
                }
                const QJsonArray kept = operations;
                // The entry is found again by id because the array may have changed while the
                // request ran; if it is gone, nothing is altered.
                const qsizetype index = indexOfEntry(operations, id);
                if (index >= 0) {
                    if (result.error.isEmpty()) {
                        operations.removeAt(index);
                    } else {
                        QJsonObject refused = operations.at(index).toObject();
                        refused.insert(QStringLiteral("failure"), errorText(result.error));
                        operations[index] = refused;
                    }
                }
                // If persisting fails, the entry is restored and syncing stops without moving on.
                if (!writeAccountCache()) {
                    operations = kept;
                    syncing = false;
                    emitChanged();
                    return;
                }
                emitChanged();
                flush(depth + 1);
            },
            requestTimeout(), false, Body::Unused);
}

bool SocialClient::sendMessage(const QString &recipientId, const QString &text)
{
    // The public methods forward to the State, which holds the queue.
    return d->sendMessage(recipientId, text);
}

bool SocialClient::reply(const QString &messageId, const QString &text)
{
    return d->reply(messageId, text);
}

void SocialClient::markRead(const QString &messageId)
{
    d->markRead(messageId);
}

bool SocialClient::sendPerformance(const QString &recipientId)
{
    return d->sendPerformance(recipientId);
}

void SocialClient::performanceReceipt(const QString &eventId, const QString &kind)
{
    d->performanceReceipt(eventId, kind);
}

void SocialClient::cancelOperation(const QString &operationId)
{
    d->cancelOperation(operationId);
}

} // namespace PetSocial
