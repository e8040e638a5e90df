/*
 * Sends one JSON request through a QNetworkAccessManager and reports it once through done. send
 * builds an uncached request with manual redirects, then collects the body into a shared Incoming
 * capped at maxBytes on each readyRead and again at finished. A deadline, either the caller's or
 * an internal timer, aborts the reply. The finished handler sorts the outcome into too large,
 * redirect or transport failure; a reply that is an HTTP error page still carries its body.
 */
#include "net/jsonhttp.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <memory>

namespace JsonHttp {

namespace {

// Bounds how much Qt buffers ahead of each take, so memory stays near the cap even before
// readyRead is handled.
constexpr qint64 kReadBufferBytes = 65536;

struct Incoming
{
    QByteArray body;
    bool tooLarge = false;

    // Reads one byte past the cap at most, so that a reply at the cap is told from a longer one.
    void take(QNetworkReply *reply, qint64 cap)
    {
        if (tooLarge || !reply->isOpen())
            return;
        // Example: with cap 100 and an empty body, up to 101 bytes are read; if all 101 arrive the
        // reply is over the cap.
        const qint64 room = cap + 1 - body.size();
        if (room > 0)
            body.append(reply->read(room));
        if (body.size() > cap) {
            tooLarge = true;
            body.clear();
            // The abort makes finished fire; tooLarge is checked first there, so the outcome is
            // TooLarge, not a transport failure.
            reply->abort();
        }
    }
};

// Content errors (201-299) and server errors (401-499) still carry the service's own answer.
bool answeredWithStatus(QNetworkReply::NetworkError error, int status)
{
    const int code = int(error);
    // Example: status 404 with ContentNotFoundError (203) counts as answered. Status 404 with an
    // error in 401-499 does not, since that range needs a 5xx status.
    return (status >= 400 && status <= 599 && code >= 201 && code <= 299)
        || (status >= 500 && status <= 599 && code >= 401 && code <= 499);
}

} // namespace

QNetworkRequest uncachedRequest(const QUrl &url, int transferTimeoutMs, const QByteArray &userAgent)
{
    QNetworkRequest outgoing(url);
    // Redirects are not followed; a 3xx status is reported as Redirect by send.
    outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    outgoing.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    outgoing.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    outgoing.setTransferTimeout(transferTimeoutMs);
    if (!userAgent.isEmpty())
        outgoing.setRawHeader("User-Agent", userAgent);
    return outgoing;
}

QNetworkReply *send(QNetworkAccessManager &network, const Request &request, QObject *context,
                    std::function<void(const Result &)> done, const ArmDeadline &armDeadline)
{
    QNetworkRequest outgoing = uncachedRequest(request.url, request.timeoutMs, request.userAgent);
    outgoing.setRawHeader("Accept", "application/json");
    if (!request.bearer.isEmpty())
        outgoing.setRawHeader("Authorization", "Bearer " + request.bearer);

    QNetworkReply *reply = nullptr;
    if (request.post) {
        outgoing.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        reply = network.post(outgoing, request.body);
    } else {
        reply = network.get(outgoing);
    }
    // Must be set right after creation, before data arrives.
    reply->setReadBufferSize(kReadBufferBytes);

    const qint64 cap = request.maxBytes;
    auto incoming = std::make_shared<Incoming>();
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, incoming, cap] { incoming->take(reply, cap); });
    // The QPointer lets a caller-armed deadline fire after the reply is gone without touching it.
    auto fire = [guarded = QPointer<QNetworkReply>(reply)] {
        if (guarded)
            guarded->abort();
    };
    if (armDeadline) {
        armDeadline(reply, request.timeoutMs, fire);
    } else {
        // Parented to the reply, so the timer is destroyed with it.
        auto *deadline = new QTimer(reply);
        deadline->setSingleShot(true);
        QObject::connect(deadline, &QTimer::timeout, reply, fire);
        deadline->start(request.timeoutMs);
    }

    // Freed also when the context went first.
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    // Bound to context: if context is destroyed first, done is never called.
    QObject::connect(reply, &QNetworkReply::finished, context,
                     [reply, incoming, cap, done = std::move(done)] {
                         // Takes whatever arrived after the last readyRead before judging the
                         // size.
                         incoming->take(reply, cap);
                         Result result;
                         result.http = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                         const QNetworkReply::NetworkError error = reply->error();
                         if (incoming->tooLarge)
                             result.code = Result::Code::TooLarge;
                         else if (result.http >= 300 && result.http <= 399)
                             result.code = Result::Code::Redirect;
                         else if (error != QNetworkReply::NoError && !answeredWithStatus(error, result.http))
                             result.code = Result::Code::Transport;
                         // An over-cap reply leaves the body empty; otherwise the body is passed
                         // on, even for error statuses.
                         if (result.code != Result::Code::TooLarge)
                             result.body = incoming->body;
                         done(result);
                     });
    return reply;
}

} // namespace JsonHttp
