#pragma once

#include "fakehttprequest.h"
#include "fakehttpresponse.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslKey>

#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 for tests, plain (QTcpServer) or TLS (QSslServer). Keeps
// connections alive, records every request, and answers through a handler the test or a fake
// service sets. It can refuse connections for a while and hold answers back.
class FakeHttpServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<FakeHttpResponse(const FakeHttpRequest &)>;

    explicit FakeHttpServer(QObject *parent = nullptr);
    ~FakeHttpServer() override;

    // Port 0: any free port. False when the port cannot be bound.
    bool listen(quint16 port = 0);
    bool listenTls(const QList<QSslCertificate> &chain, const QSslKey &key, quint16 port = 0);
    quint16 port() const { return m_port; }

    void setHandler(Handler handler) { m_handler = std::move(handler); }

    // Stops listening and closes every open connection: clients see refused connections until resume.
    void refuseConnections();
    // Listens again on the same port, plain or TLS as before.
    bool resume();
    bool accepting() const;

    const QList<FakeHttpRequest> &requests() const { return m_requests; }
    QList<FakeHttpRequest> requestsTo(const QByteArray &route) const;
    void clearRequests() { m_requests.clear(); }

    int heldCount() const;
    // Sends every held answer.
    void releaseHeld();
    // Closes the connections of every held answer without answering.
    void dropHeld();

signals:
    void requestReceived(const FakeHttpRequest &request);

private:
    struct Connection;

    bool startListening(quint16 port);
    void accept();
    void readFrom(Connection *connection);
    void respond(Connection *connection, const FakeHttpResponse &response);
    void closeConnection(Connection *connection);

    Handler m_handler;
    std::unique_ptr<QTcpServer> m_server;
    bool m_tls = false;
    QList<QSslCertificate> m_chain;
    QSslKey m_key;
    quint16 m_port = 0;
    quint64 m_connectionCount = 0;
    QList<Connection *> m_connections;
    QList<FakeHttpRequest> m_requests;
};
