#include "updates/resourcetransport.h"

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <memory>
#include <stdexcept>

namespace PetUpdates {

namespace {

constexpr qint64 kReadBufferBytes = 65536;
constexpr int kCancelPollMs = 100;

} // namespace

void appendBounded(QNetworkReply *reply, QByteArray &buffer, qint64 cap, bool &overflow)
{
    if (!reply->isOpen())
        return;
    const qint64 room = cap - buffer.size() + 1;
    if (room > 0)
        buffer.append(reply->read(room));
    if (buffer.size() > cap) {
        overflow = true;
        reply->abort();
    }
}

ResourceResponse post(const QUrl &gatewayUrl, const QString &path, const QByteArray &body, qint64 cap,
                      const std::function<bool()> &stillValid, const ResourceNetworkSeams &seams)
{
    if (!stillValid())
        throw std::runtime_error("Resource session invalidated");
    // A manager for this request alone: nothing is cached or reused between requests.
    const std::unique_ptr<QNetworkAccessManager> manager(seams.network ? seams.network() : new QNetworkAccessManager);
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    QUrl target = gatewayUrl;
    target.setPath(path, QUrl::DecodedMode);
    QNetworkRequest request(target);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(seams.deadlineMs);

    const std::unique_ptr<QNetworkReply> reply(manager->post(request, body));
    reply->setReadBufferSize(kReadBufferBytes);
    QByteArray buffer;
    bool overflow = false;
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop,
                     [&] { appendBounded(reply.get(), buffer, cap, overflow); });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The total deadline holds however much data is still arriving.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply.get(), &QNetworkReply::abort);
    QTimer cancelPoll;
    QObject::connect(&cancelPoll, &QTimer::timeout, reply.get(), [&] {
        if (!stillValid())
            reply->abort();
    });
    deadline.start(seams.deadlineMs);
    cancelPoll.start(kCancelPollMs);
    if (!reply->isFinished())
        loop.exec();
    appendBounded(reply.get(), buffer, cap, overflow);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    if (!stillValid())
        throw std::runtime_error("Resource session invalidated");
    if (overflow || buffer.size() > cap)
        throw std::runtime_error("Resource response exceeds bound");
    if (status >= 300 && status <= 399)
        throw std::runtime_error("Resource redirects are not allowed");
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError || (status == 403 && error == QNetworkReply::ContentAccessDenied))
        return {buffer, status};
    throw std::runtime_error("Resource transport failed");
}

} // namespace PetUpdates
