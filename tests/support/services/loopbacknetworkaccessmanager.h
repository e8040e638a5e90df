#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QSslCertificate>

#include <functional>

// The transport seam for tests: requests to one https origin go to a fake on 127.0.0.1 instead,
// with TLS verified against the test's own authority under the origin's host name. The addresses
// the code under test asks for stay as they are; nothing else is reachable through it.
class LoopbackNetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    LoopbackNetworkAccessManager(const QUrl &origin, quint16 port, const QList<QSslCertificate> &authorities,
                                 QObject *parent = nullptr);

    // Unreachable: requests go to a local port where nothing listens (connection refused).
    void setReachable(bool reachable) { m_reachable = reachable; }
    bool reachable() const { return m_reachable; }
    // Where requests to the origin go.
    void setPort(quint16 port) { m_port = port; }

    // How many requests to the path this manager has started, and the replies of them that still
    // exist (a reply is gone once its owner has handled and deleted it).
    int startedTo(const QString &path) const { return m_started.value(path).size(); }
    QList<QPointer<QNetworkReply>> repliesTo(const QString &path) const { return m_started.value(path); }
    // Whether a request to a path beginning with the prefix is still unanswered.
    bool awaiting(const QString &pathPrefix) const;
    // How many requests this manager has started, to any path.
    int started() const;
    // Whether every reply to a path beginning with the prefix is gone: answered, handled by its
    // owner and deleted (a reply whose owner never deletes it keeps this false).
    bool settled(const QString &pathPrefix) const;

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    // Whether a reply to a path beginning with the prefix still exists and matches.
    bool anyReply(const QString &pathPrefix, const std::function<bool(const QNetworkReply *)> &matches) const;

    QUrl m_origin;
    quint16 m_port;
    quint16 m_closedPort;
    QList<QSslCertificate> m_authorities;
    bool m_reachable = true;
    QHash<QString, QList<QPointer<QNetworkReply>>> m_started;
};
