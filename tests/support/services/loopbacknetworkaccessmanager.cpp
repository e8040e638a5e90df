/*
 * Sends every request made through this manager to 127.0.0.1. Requests to the configured origin go
 * to the fake on m_port, or to a closed port while unreachable, and their TLS is checked against
 * the test's authorities under the origin's host name. Any other request goes to the closed port.
 * Each started reply is recorded under the path the caller asked for, held by QPointer so that
 * deleted replies drop out, and the query methods scan that record by path prefix.
 */
#include "loopbacknetworkaccessmanager.h"

#include <QtNetwork/QNetworkRequest>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QTcpServer>

namespace {

// A port that was free a moment ago and is closed again: connecting there is refused.
quint16 closedLocalPort()
{
    QTcpServer probe;
    // Port 0 lets the system choose a free port, and the probe closes when it goes out of scope on
    // return, so nothing listens there afterwards.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(443) == b.port(443);
}

} // namespace

LoopbackNetworkAccessManager::LoopbackNetworkAccessManager(const QUrl &origin, quint16 port,
                                                           const QList<QSslCertificate> &authorities, QObject *parent)
    : QNetworkAccessManager(parent)
    , m_origin(origin)
    , m_port(port)
    , m_closedPort(closedLocalPort())
    , m_authorities(authorities)
{
}

QNetworkReply *LoopbackNetworkAccessManager::createRequest(Operation operation, const QNetworkRequest &request,
                                                           QIODevice *outgoingData)
{
    QNetworkRequest routed = request;
    QUrl target = request.url();
    if (sameOrigin(target, m_origin)) {
        target.setHost(QStringLiteral("127.0.0.1"));
        target.setPort(m_reachable ? m_port : m_closedPort);
        routed.setPeerVerifyName(m_origin.host());
        QSslConfiguration tls = routed.sslConfiguration();
        tls.setCaCertificates(m_authorities);
        routed.setSslConfiguration(tls);
    } else {
        // Anything else would leave this machine: send it nowhere.
        target.setHost(QStringLiteral("127.0.0.1"));
        target.setPort(m_closedPort);
    }
    routed.setUrl(target);
    QNetworkReply *reply = QNetworkAccessManager::createRequest(operation, routed, outgoingData);
    // Keyed by the path the caller asked for, not the rewritten URL; a path requested twice keeps
    // both replies.
    m_started[request.url().path()].append(reply);
    return reply;
}

bool LoopbackNetworkAccessManager::anyReply(const QString &pathPrefix,
                                            const std::function<bool(const QNetworkReply *)> &matches) const
{
    for (auto it = m_started.begin(); it != m_started.end(); ++it) {
        if (!it.key().startsWith(pathPrefix))
            continue;
        for (const QPointer<QNetworkReply> &reply : it.value()) {
            if (reply && matches(reply))
                return true;
        }
    }
    return false;
}

bool LoopbackNetworkAccessManager::awaiting(const QString &pathPrefix) const
{
    return anyReply(pathPrefix, [](const QNetworkReply *reply) { return !reply->isFinished(); });
}

bool LoopbackNetworkAccessManager::settled(const QString &pathPrefix) const
{
    // Settled means no recorded reply under the prefix still exists, so a prefix that was never
    // requested counts as settled.
    return !anyReply(pathPrefix, [](const QNetworkReply *) { return true; });
}

int LoopbackNetworkAccessManager::started() const
{
    int count = 0;
    for (const QList<QPointer<QNetworkReply>> &replies : m_started)
        count += int(replies.size());
    return count;
}
