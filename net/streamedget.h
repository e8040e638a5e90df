#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

// A download too large to hold: the same request as a JSON exchange (no redirects, no cache), but
// the caller reads the reply as data arrives, at most 64 KiB buffered at a time, and keeps its own
// deadline.
namespace StreamedGet {

struct Outcome
{
    // A network error, including an aborted reply.
    bool failed = false;
    // 0 when no HTTP status arrived.
    int http = 0;
};

// `readyRead` and `finished` run in `context`'s thread while the reply lives; the reply deletes
// itself after `finished`.
QNetworkReply *start(QNetworkAccessManager &network, const QUrl &url, int transferTimeoutMs,
                     const QByteArray &userAgent, QObject *context, std::function<void(QNetworkReply *)> readyRead,
                     std::function<void(QNetworkReply *, const Outcome &)> finished);

} // namespace StreamedGet
