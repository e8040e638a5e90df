/*
 * Starts an uncached, redirect-free GET and hands the live reply to the caller's callbacks.
 * `readyRead` runs whenever data arrives. `finished` runs once with an error flag and a status
 * summary, after which the reply deletes itself.
 */
#include "net/streamedget.h"

#include "net/jsonhttp.h"

#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

namespace StreamedGet {

QNetworkReply *start(QNetworkAccessManager &network, const QUrl &url, int transferTimeoutMs,
                     const QByteArray &userAgent, QObject *context, std::function<void(QNetworkReply *)> readyRead,
                     std::function<void(QNetworkReply *, const Outcome &)> finished)
{
    QNetworkReply *reply = network.get(JsonHttp::uncachedRequest(url, transferTimeoutMs, userAgent));
    // With this cap, Qt tries to stop reading from the network once 64 KiB sit unread, until the
    // caller drains them.
    reply->setReadBufferSize(65536);
    // The reply is captured because the signal carries no arguments, so each callback still
    // receives it.
    QObject::connect(reply, &QNetworkReply::readyRead, context, [reply, readyRead = std::move(readyRead)] { readyRead(reply); });
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, finished = std::move(finished)] {
        Outcome outcome;
        outcome.failed = reply->error() != QNetworkReply::NoError;
        outcome.http = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        finished(reply, outcome);
    });
    return reply;
}

} // namespace StreamedGet
