#include "social/socialclientstate.h"

#include "profile/identity.h"
#include "social/socialerrors.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

namespace PetSocial {

namespace {

constexpr qsizetype kMaxReplyBytes = 4194304;

// The reply's bytes as they stream in, shared by its readyRead and finished handlers.
struct ReplyBuffer
{
    QByteArray bytes;
    bool overflow = false;

    void take(QNetworkReply *reply)
    {
        bytes += reply->readAll();
        if (bytes.size() > kMaxReplyBytes && !overflow) {
            overflow = true;
            bytes.clear();
            reply->abort();
        }
    }
};

} // namespace

void SocialClient::State::request(const QString &path, const QJsonObject &body, bool post, const QString &bearer,
                                  Handler handler, int timeoutMs, bool survive, Body replyBody)
{
    if (!configured || shuttingDown) {
        handler(Result{{}, QStringLiteral("not_configured"), 0, 0, 0});
        return;
    }
    const QString sentGeneration = generation;
    const double sendTick = tick();

    QNetworkRequest outgoing(serviceUrl.resolved(QUrl(path)));
    outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    outgoing.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    outgoing.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    outgoing.setTransferTimeout(timeoutMs);
    if (!bearer.isEmpty())
        outgoing.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    outgoing.setRawHeader("Accept", "application/json");
    QNetworkReply *reply = nullptr;
    if (post) {
        outgoing.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        reply = network->post(outgoing, QJsonDocument(body).toJson(QJsonDocument::Compact));
    } else {
        reply = network->get(outgoing);
    }
    reply->setProperty("survive", survive);
    trackedReplies.insert(reply);

    auto buffer = std::make_shared<ReplyBuffer>();
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, buffer] { buffer->take(reply); });
    // The transfer timeout only fires while no data flows; this ends a trickling reply as well.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline->start(timeoutMs);

    QObject::connect(reply, &QNetworkReply::finished, owner, [this, reply, buffer, sentGeneration, survive, sendTick,
                                                             handler = std::move(handler), replyBody] {
        trackedReplies.remove(reply);
        if (reply->isOpen() && !buffer->overflow)
            buffer->take(reply);
        const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int httpStatus = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
        const QNetworkReply::NetworkError networkError = reply->error();
        reply->deleteLater();
        if (shuttingDown || (!survive && generation != sentGeneration))
            return;

        Result result;
        result.httpStatus = httpStatus;
        result.sendTick = sendTick;
        result.doneTick = tick();
        const QByteArray &bytes = buffer->bytes;
        if (buffer->overflow || bytes.size() > kMaxReplyBytes) {
            result.error = QStringLiteral("protocol");
        } else {
            QJsonParseError parse;
            const QJsonDocument document = QJsonDocument::fromJson(bytes, &parse);
            result.body = document.object();
            const bool good = httpStatus >= 200 && httpStatus <= 299;
            const bool emptyAnswer = httpStatus == 204 || bytes.trimmed().isEmpty()
                || (parse.error == QJsonParseError::NoError && document.isObject() && result.body.isEmpty());
            if (!good) {
                const QJsonValue code = result.body.value(u"error");
                result.error = code.isString() ? code.toString() : QStringLiteral("unavailable");
            } else if (networkError != QNetworkReply::NoError) {
                result.error = QStringLiteral("unavailable");
            } else if (replyBody == Body::Unused && emptyAnswer) {
                result.body = {};
            } else if (parse.error != QJsonParseError::NoError || result.body.isEmpty()) {
                result.error = QStringLiteral("protocol");
            }
        }
        handler(result);
    });
}

void SocialClient::State::requestFailed(const Result &result)
{
    linkEpoch = Identity::newUuid();
    online = false;
    syncSampleTick = -1;
    syncing = false;
    cancelDesktopEvent(QStringLiteral("offline"));
    cancelActivity(QStringLiteral("cancel"), QStringLiteral("offline"));
    if (result.httpStatus == 401) {
        logout();
        status = errorText(QStringLiteral("unauthorized"));
    } else {
        status = errorText(result.error.isEmpty() ? QStringLiteral("unavailable") : result.error);
    }
    pollTimer.setInterval(60000);
    emitChanged();
}

void SocialClient::State::resetSession()
{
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
    activityClockTick = -1;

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
    syncSampleTick = -1;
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
    resetSession();
    active = record;
    profile = record.value(u"profile").toObject();
    readAccountCache();
    emit owner->ownerChanged(ownerId(), petId());
    emitChanged();
    pollTimer.start();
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
    flushRevocations();
    if (syncing || accountMutation || !signedIn())
        return;
    syncGeneration = Identity::newUuid();
    syncing = true;
    flush(0);
}

} // namespace PetSocial
