#pragma once

#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QSslCertificate>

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

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    QUrl m_origin;
    quint16 m_port;
    quint16 m_closedPort;
    QList<QSslCertificate> m_authorities;
    bool m_reachable = true;
};
