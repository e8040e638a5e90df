#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkRequest;
class QNetworkReply;
class QObject;

// One JSON exchange over HTTP, as every service client of the program makes it: redirects never
// followed, nothing cached, the reply read up to a cap, and one deadline for the whole exchange.
namespace JsonHttp {

struct Request
{
    QUrl url;
    bool post = true;
    // Sent as application/json with a POST.
    QByteArray body;
    // "Authorization: Bearer …" when not empty.
    QByteArray bearer;
    // The User-Agent header when not empty.
    QByteArray userAgent;
    // The whole exchange, however slowly data keeps arriving.
    int timeoutMs = 15000;
    // A reply longer than this ends as TooLarge, without its body.
    qint64 maxBytes = 0;
};

struct Result
{
    enum class Code { Ok, TooLarge, Redirect, Transport };
    // Ok also when the server answered with an error status: its answer is in the body.
    Code code = Code::Ok;
    // 0 when no HTTP status arrived.
    int http = 0;
    QByteArray body;

    bool ok() const { return code == Code::Ok; }
};

// Arms the deadline of one reply; calling `fire` aborts it. The default is a single-shot timer owned
// by the reply; tests that keep their own clock keep `fire` instead.
using ArmDeadline = std::function<void(QNetworkReply *reply, int ms, std::function<void()> fire)>;

// A request that follows no redirect and neither uses nor fills a cache; the transfer ends after
// the given time without data.
QNetworkRequest uncachedRequest(const QUrl &url, int transferTimeoutMs, const QByteArray &userAgent = {});

// Starts the exchange. `done` runs exactly once, in `context`'s thread, unless `context` is destroyed
// first; aborting the returned reply ends it as Transport. The reply deletes itself afterwards.
QNetworkReply *send(QNetworkAccessManager &network, const Request &request, QObject *context,
                    std::function<void(const Result &)> done, const ArmDeadline &armDeadline = {});

} // namespace JsonHttp
