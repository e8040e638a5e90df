/*
 * Serves HTTP/1.1 on localhost from one QTcpServer or QSslServer, wrapping each accepted socket in
 * a Connection that buffers its bytes. readFrom cuts complete requests out of the buffer, records
 * and signals them, asks the handler for an answer and passes it to respond, which writes it now
 * or holds, delays, trickles or closes instead. While an answer is pending the connection is busy
 * and later requests stay buffered; whatever clears busy calls readFrom again to serve them in
 * order. Connections are freed only through closeConnection, so every callback checks membership
 * in m_connections before touching one.
 */
#include "fakehttpserver.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslServer>
#include <QtNetwork/QSslSocket>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <optional>

// Freed by closeConnection; the socket pointer is guarded because the socket is only deleted
// later.
struct FakeHttpServer::Connection
{
    QPointer<QTcpSocket> socket;
    quint64 number = 0;
    QByteArray buffer;
    bool busy = false; // an answer is held or still trickling; later requests wait
    std::optional<FakeHttpResponse> held;
};

namespace {

// An unlisted code gets the word "Status", which still forms a well-formed status line.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

QByteArray headBlock(const FakeHttpResponse &response)
{
    // The head always says keep-alive and, except for 204, gives the length of the whole body, so
    // a client knows where the answer ends even while it trickles.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    if (response.status != 204)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    head += "Connection: keep-alive\r\n\r\n";
    return head;
}

} // namespace

FakeHttpServer::FakeHttpServer(QObject *parent)
    : QObject(parent)
{
}

FakeHttpServer::~FakeHttpServer()
{
    refuseConnections();
}

bool FakeHttpServer::listen(quint16 port)
{
    m_tls = false;
    return startListening(port);
}

bool FakeHttpServer::listenTls(const QList<QSslCertificate> &chain, const QSslKey &key, quint16 port)
{
    // The chain and key are kept so resume can build the same TLS server again.
    m_tls = true;
    m_chain = chain;
    m_key = key;
    return startListening(port);
}

bool FakeHttpServer::startListening(quint16 port)
{
    if (m_tls) {
        auto server = std::make_unique<QSslServer>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificateChain(m_chain);
        configuration.setPrivateKey(m_key);
        // No client certificate is asked for.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(configuration);
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    // A TLS server has a connection to hand out only once its handshake is done, which it tells
    // through pendingConnectionAvailable; newConnection comes before that.
    connect(m_server.get(), &QTcpServer::newConnection, this, &FakeHttpServer::accept);
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &FakeHttpServer::accept);
    if (!m_server->listen(QHostAddress::LocalHost, port))
        return false;
    // Kept from the bound port, so after listening on 0 resume binds the same number again.
    m_port = m_server->serverPort();
    return true;
}

bool FakeHttpServer::accepting() const
{
    return m_server && m_server->isListening();
}

void FakeHttpServer::refuseConnections()
{
    // Dropping the server also drops the connections it has not handed out yet (a TLS handshake
    // still running), which would otherwise be served once it ends.
    m_server.reset();
    // Copied because closeConnection removes entries from the list being walked.
    const QList<Connection *> open = m_connections;
    for (Connection *connection : open)
        closeConnection(connection);
}

bool FakeHttpServer::resume()
{
    // While still listening nothing changes and the answer is true.
    return accepting() || startListening(m_port);
}

QList<FakeHttpRequest> FakeHttpServer::requestsTo(const QByteArray &route) const
{
    QList<FakeHttpRequest> matching;
    for (const FakeHttpRequest &request : m_requests) {
        if (request.route() == route)
            matching.append(request);
    }
    return matching;
}

int FakeHttpServer::heldCount() const
{
    int count = 0;
    // At most one per connection, since a held answer leaves it busy and no later request there is
    // answered.
    for (const Connection *connection : m_connections)
        count += connection->held ? 1 : 0;
    return count;
}

void FakeHttpServer::releaseHeld()
{
    const QList<Connection *> open = m_connections;
    for (Connection *connection : open) {
        if (!connection->held)
            continue;
        FakeHttpResponse response = *connection->held;
        connection->held.reset();
        connection->busy = false;
        // Sent at once; readFrom then serves requests that arrived while it was held, which may
        // hold or close the connection again.
        response.delivery = FakeHttpResponse::Delivery::Now;
        respond(connection, response);
        readFrom(connection);
    }
}

void FakeHttpServer::dropHeld()
{
    const QList<Connection *> open = m_connections;
    for (Connection *connection : open) {
        if (connection->held)
            closeConnection(connection);
    }
}

void FakeHttpServer::accept()
{
    // Drains every pending socket; both signals lead here, so a call that finds nothing pending
    // does nothing.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // Reparented so that resetting m_server in refuseConnections does not delete sockets
        // already handed out.
        socket->setParent(this);
        auto *connection = new Connection;
        connection->socket = socket;
        // Numbers start at 1 and keep rising across refuse and resume.
        connection->number = ++m_connectionCount;
        m_connections.append(connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] { readFrom(connection); });
        connect(socket, &QTcpSocket::disconnected, this, [this, connection] { closeConnection(connection); });
        // Serves bytes that arrived before readyRead was connected.
        readFrom(connection);
    }
}

void FakeHttpServer::readFrom(Connection *connection)
{
    if (!connection->socket)
        return;
    connection->buffer += connection->socket->readAll();
    while (!connection->busy) {
        // A request is cut out only once headEnd + 4 + Content-Length bytes are buffered; with a
        // 3-byte body the loop returns until all three are in. Only Content-Length frames a body,
        // so without it the body is empty.
        const qsizetype headEnd = connection->buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = connection->buffer.left(headEnd).split('\n');
        FakeHttpRequest request;
        // The head is split on LF and each line trimmed, which also drops the CR of each CRLF.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        request.connection = connection->number;
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            // A line with no colon, or one that starts with a colon, is not a header and is
            // skipped.
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        if (connection->buffer.size() < headEnd + 4 + length)
            return;
        request.body = connection->buffer.mid(headEnd + 4, length);
        // Any bytes left over begin a later pipelined request, parsed on the next turn of the
        // loop.
        connection->buffer.remove(0, headEnd + 4 + length);
        m_requests.append(request);
        emit requestReceived(request);
        // Without a handler every request gets 404 with error "not_found".
        const FakeHttpResponse response = m_handler ? m_handler(request) : FakeHttpResponse::error(404, QStringLiteral("not_found"));
        if (!m_connections.contains(connection))
            return; // the handler refused connections
        respond(connection, response);
        // A Close delivery frees the connection inside respond, so the loop must not touch it
        // again.
        if (!m_connections.contains(connection))
            return;
    }
}

void FakeHttpServer::respond(Connection *connection, const FakeHttpResponse &response)
{
    QTcpSocket *socket = connection->socket;
    if (!socket)
        return;
    switch (response.delivery) {
    case FakeHttpResponse::Delivery::Now:
        // A 204 goes out without its body, matching a head that gives no length.
        socket->write(headBlock(response) + (response.status == 204 ? QByteArray() : response.body));
        break;
    case FakeHttpResponse::Delivery::Hold:
        connection->held = response;
        connection->busy = true;
        break;
    case FakeHttpResponse::Delivery::Close:
        closeConnection(connection);
        break;
    case FakeHttpResponse::Delivery::Delay: {
        connection->busy = true;
        FakeHttpResponse later = response;
        later.delivery = FakeHttpResponse::Delivery::Now;
        // The socket is the timer's context, so the callback is dropped with the socket; the
        // membership check covers a connection closed while its socket awaits deletion.
        QTimer::singleShot(response.delayMs, socket, [this, connection, later] {
            if (!m_connections.contains(connection) || !connection->socket)
                return;
            connection->busy = false;
            respond(connection, later);
            readFrom(connection);
        });
        break;
    }
    case FakeHttpResponse::Delivery::Trickle: {
        socket->write(headBlock(response));
        connection->busy = true;
        auto *timer = new QTimer(socket);
        // Shared so every copy of the callback works on the same remaining bytes; an empty body
        // ends at the first tick, writing nothing.
        auto remaining = std::make_shared<QByteArray>(response.body);
        connect(timer, &QTimer::timeout, socket, [this, connection, timer, remaining] {
            if (!m_connections.contains(connection) || !connection->socket)
                return;
            connection->socket->write(remaining->left(1));
            remaining->remove(0, 1);
            if (remaining->isEmpty()) {
                timer->stop();
                connection->busy = false;
                readFrom(connection);
            }
        });
        timer->start(response.trickleIntervalMs);
        break;
    }
    }
}

void FakeHttpServer::closeConnection(Connection *connection)
{
    // A connection already closed is not in the list, so a second close does nothing.
    if (!m_connections.removeOne(connection))
        return;
    if (QTcpSocket *socket = connection->socket) {
        // Cutting the signals first keeps the disconnected signal from abort out of this method;
        // deleteLater because this may run inside one of the socket's own signals.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    delete connection;
}
