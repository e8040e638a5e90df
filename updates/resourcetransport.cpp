/*
 * Runs one POST synchronously, spinning a private QEventLoop until JsonHttp::send reports a
 * result. Meanwhile a 100 ms timer aborts the reply once stillValid turns false. The outcome is
 * mapped to exceptions, leaving only success statuses and 403 for the caller to read.
 */
#include "updates/resourcetransport.h"

#include "net/jsonhttp.h"

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

#include <memory>
#include <stdexcept>

namespace PetUpdates {

namespace {

constexpr int kCancelPollMs = 100;

} // namespace

ResourceResponse post(const QUrl &gatewayUrl, const QString &path, const QByteArray &body, qint64 cap,
                      const std::function<bool()> &stillValid, const ResourceNetworkSeams &seams)
{
    if (!stillValid())
        throw std::runtime_error("Resource session invalidated");
    // A manager for this request alone: nothing is cached or reused between requests.
    const std::unique_ptr<QNetworkAccessManager> manager(seams.network ? seams.network() : new QNetworkAccessManager);
    // Redirects come back as results instead of being followed, and the switch below refuses them.
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    QUrl target = gatewayUrl;
    target.setPath(path, QUrl::DecodedMode);
    JsonHttp::Request request;
    request.url = target;
    request.body = body;
    request.timeoutMs = seams.deadlineMs;
    request.maxBytes = cap;

    QEventLoop loop;
    JsonHttp::Result result;
    // Set by the callback; if send has already answered, exec is skipped, since a quit issued
    // before exec would not end the loop.
    bool finished = false;
    QNetworkReply *reply = JsonHttp::send(*manager, request, &loop, [&](const JsonHttp::Result &answer) {
        result = answer;
        finished = true;
        loop.quit();
    });
    QTimer cancelPoll;
    // Polling lets an invalidation made on another thread stop the transfer at the next tick, at
    // most 100 ms later.
    QObject::connect(&cancelPoll, &QTimer::timeout, reply, [&] {
        if (!stillValid())
            reply->abort();
    });
    cancelPoll.start(kCancelPollMs);
    if (!finished)
        loop.exec();
    cancelPoll.stop();

    // Validity is checked before the result code, so a transfer aborted by the poll surfaces as
    // invalidation, not as a transport failure.
    if (!stillValid())
        throw std::runtime_error("Resource session invalidated");
    switch (result.code) {
    case JsonHttp::Result::Code::TooLarge:
        throw std::runtime_error("Resource response exceeds bound");
    case JsonHttp::Result::Code::Redirect:
        throw std::runtime_error("Resource redirects are not allowed");
    case JsonHttp::Result::Code::Transport:
        throw std::runtime_error("Resource transport failed");
    case JsonHttp::Result::Code::Ok:
        break;
    }
    // Of the service's error answers only "denied" is one the gateway reads.
    if (result.http >= 400 && result.http != 403)
        throw std::runtime_error("Resource transport failed");
    return {result.body, result.http};
}

} // namespace PetUpdates
