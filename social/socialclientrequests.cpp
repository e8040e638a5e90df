/*
 * Sends the client's JSON requests and turns each finished exchange into a Result for a handler,
 * and moves the client between sessions. Every request captures the session generation and is kept
 * in trackedReplies until its callback runs, so resetSession can abort the ones not marked to
 * survive and drop late answers from an older session. requestFailed takes the client offline and
 * signs out on 401. adoptSession resets everything before installing a new record, then starts
 * polling and a deferred refresh. refresh starts a sync only when signed in and no sync or account
 * change is already running.
 */
#include "social/socialclientstate.h"

#include "net/jsonhttp.h"
#include "storage/identity.h"
#include "storage/strictjson.h"
#include "social/socialerrors.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkReply>

#include <memory>

namespace PetSocial {

void SocialClient::State::request(const QString &path, const QJsonObject &body, bool post, const QString &bearer,
                                  Handler handler, int timeoutMs, bool survive, Body replyBody,
                                  const JsonBounds &replyBounds)
{
    // The handler runs synchronously here, before this returns, with httpStatus 0 and no network
    // traffic.
    if (!configured || shuttingDown) {
        handler(Result{{}, QStringLiteral("not_configured"), 0, 0, 0});
        return;
    }
    // Captured so an answer arriving after resetSession has replaced the generation is dropped,
    // unless the request was sent with survive.
    const QString sentGeneration = generation;
    const double sendTick = tick();

    JsonHttp::Request outgoing;
    outgoing.url = serviceUrl.resolved(QUrl(path));
    outgoing.post = post;
    if (post)
        outgoing.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    outgoing.bearer = bearer.toUtf8();
    outgoing.timeoutMs = timeoutMs;
    outgoing.maxBytes = replyBounds.size;
    // The reply is known once sent; its answer never arrives before that.
    auto sent = std::make_shared<QNetworkReply *>(nullptr);
    QNetworkReply *reply = JsonHttp::send(*network, outgoing, owner,
                                          [this, sent, sentGeneration, survive, sendTick, handler = std::move(handler),
                                           replyBody, replyBounds](const JsonHttp::Result &exchange) {
        trackedReplies.remove(*sent);
        // In these cases the handler is never called; callers relying on it to clear a busy flag
        // depend on resetSession or shutdown clearing it instead.
        if (shuttingDown || (!survive && generation != sentGeneration))
            return;

        Result result;
        result.httpStatus = exchange.http;
        result.sendTick = sendTick;
        result.doneTick = tick();
        // An oversized body counts as a protocol error whatever the HTTP status was.
        if (exchange.code == JsonHttp::Result::Code::TooLarge) {
            result.error = QStringLiteral("protocol");
        } else {
            const QByteArray &bytes = exchange.body;
            const bool parsed = tryParseStrictJsonObject(bytes, &result.body, replyBounds);
            // The checks run in order: a non-2xx status takes the service's string "error" field,
            // else "unavailable"; a 2xx with a failed transport is "unavailable"; an unused body
            // may be empty; anything else must parse to a non-empty object. For example, a 204 on
            // a Body::Read call fails the last check and becomes "protocol".
            const bool good = exchange.http >= 200 && exchange.http <= 299;
            const bool emptyAnswer =
                exchange.http == 204 || bytes.trimmed().isEmpty() || (parsed && result.body.isEmpty());
            if (!good) {
                const QJsonValue code = result.body.value(u"error");
                result.error = code.isString() ? code.toString() : QStringLiteral("unavailable");
            } else if (!exchange.ok()) {
                result.error = QStringLiteral("unavailable");
            } else if (replyBody == Body::Unused && emptyAnswer) {
                result.body = {};
            } else if (!parsed || result.body.isEmpty()) {
                result.error = QStringLiteral("protocol");
            }
        }
        handler(result);
    });
    *sent = reply;
    // resetSession reads this property to decide which in-flight replies to abort.
    reply->setProperty("survive", survive);
    trackedReplies.insert(reply);
}

void SocialClient::State::requestFailed(const Result &result)
{
    // A fresh link epoch and a reset sync clock mark the break in the connection.
    linkEpoch = Identity::newUuid();
    online = false;
    syncClock.reset();
    syncing = false;
    cancelDesktopEvent(QStringLiteral("offline"));
    cancelActivity(QStringLiteral("cancel"), QStringLiteral("offline"));
    // A 401 means the session is no longer accepted, so it is signed out through the normal logout
    // path, which queues the token for revocation.
    if (result.httpStatus == 401) {
        logout();
        status = errorText(QStringLiteral("unauthorized"));
    } else {
        status = errorText(result.error.isEmpty() ? QStringLiteral("unavailable") : result.error);
    }
    // Polling backs off to one minute while offline.
    pollTimer.setInterval(60000);
    emitChanged();
}

void SocialClient::State::resetSession()
{
    // New ids make every callback still holding the old generation, sync generation or request id
    // ignore its reply.
    generation = Identity::newUuid();
    activityRunId = Identity::newUuid();
    syncGeneration = Identity::newUuid();
    cloudRequestId = Identity::newUuid();
    ++syncCounter;

    cloudRecord = {};
    cloudStatus.clear();
    cloudBusy = false;
    cloudLoaded = false;
    pollTimer.stop();
    pulseTimer.stop();
    localActivityId.clear();
    updateWatchdog();
    activityClock.reset();

    // Iterates over a copy, since an aborted reply's callback removes it from trackedReplies.
    const QSet<QNetworkReply *> inFlight = trackedReplies;
    for (QNetworkReply *reply : inFlight) {
        if (!reply->property("survive").toBool())
            reply->abort();
    }

    online = false;
    authBusy = false;
    syncing = false;
    accountMutation = false;
    revocationInFlight = false;
    pulseInFlight = false;
    syncClock.reset();
    activeVisits.clear();
    activePerformances.clear();

    cancelDesktopEvent(QStringLiteral("session-changed"));

    profile = {};
    emailChallenge = {};
    registrationInviteRequired = false;
    pendingEmail.clear();
    friends = messages = performances = activities = devices = operations = blocked = seen = QJsonArray();
}

void SocialClient::State::adoptSession(const QJsonObject &record)
{
    // The reset runs first so the new record and profile are not wiped by it.
    resetSession();
    active = record;
    profile = record.value(u"profile").toObject();
    readAccountCache();
    emit owner->ownerChanged(ownerId(), petId());
    emitChanged();
    pollTimer.start();
    // Deferred to the next event-loop turn, after the change signals above have been delivered.
    QTimer::singleShot(0, owner, [client = owner] { client->refresh(); });
}

void SocialClient::State::setStatusFromError(const QString &code)
{
    status = errorText(code);
    emitChanged();
}

void SocialClient::State::refresh()
{
    if (shuttingDown || !configured)
        return;
    // Queued revocations are flushed even when no sync is started below.
    flushRevocations();
    if (syncing || accountMutation || !signedIn())
        return;
    syncGeneration = Identity::newUuid();
    syncing = true;
    flush(0);
}

} // namespace PetSocial
