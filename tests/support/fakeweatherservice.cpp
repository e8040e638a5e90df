/*
 * Serves HTTP/1.1 on a loopback port. Each accepted socket gets a Connection that buffers bytes
 * until the headers and the Content-Length body have arrived. The parsed Request is then recorded
 * and passed to the handler, and the handler's Reply is written before the socket closes. By
 * default the handler answers a JSON current record built from the request's coordinates. The
 * service, not the server, owns the sockets and frees them only in the destructor.
 */
#include "fakeweatherservice.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonDocument>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

struct FakeWeatherService::Connection
{
    QTcpSocket *socket = nullptr;
    QByteArray received;
};

namespace {

// The reason phrase for the status line; any status not listed, such as 401, gets "Status".
QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

QByteArray FakeWeatherService::Request::header(const QByteArray &name) const
{
    // Searches from the end, so the last value wins when a header repeats. Names match without
    // regard to case, and a missing header gives an empty array.
    for (auto it = headers.crbegin(); it != headers.crend(); ++it) {
        if (it->first.compare(name, Qt::CaseInsensitive) == 0)
            return it->second;
    }
    return {};
}

QJsonObject FakeWeatherService::Request::json() const
{
    // A body that is not a JSON object yields an empty object.
    return QJsonDocument::fromJson(body).object();
}

FakeWeatherService::Reply FakeWeatherService::Reply::json(const QJsonObject &object, int status)
{
    return raw(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

FakeWeatherService::Reply FakeWeatherService::Reply::raw(int status, const QByteArray &body)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

FakeWeatherService::Reply FakeWeatherService::Reply::silence()
{
    Reply reply;
    // Status and body keep their defaults, but they are never sent.
    reply.answered = false;
    return reply;
}

FakeWeatherService::FakeWeatherService(QObject *parent)
    : QObject(parent)
    , m_server(std::make_unique<QTcpServer>())
    , m_handler([](const Request &request) { return Reply::json(currentRecord(request)); })
{
    connect(m_server.get(), &QTcpServer::newConnection, this, &FakeWeatherService::accept);
}

FakeWeatherService::~FakeWeatherService()
{
    for (Connection *connection : std::as_const(m_connections)) {
        // Disconnecting first keeps readyRead from reaching readFrom while the socket is torn
        // down; abort drops any bytes not yet sent.
        connection->socket->disconnect(this);
        connection->socket->abort();
        delete connection->socket;
        delete connection;
    }
}

bool FakeWeatherService::listen()
{
    // Port 0 lets the system pick a free port, which baseUrl reads back.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

QUrl FakeWeatherService::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort()));
}

QString FakeWeatherService::locationKey(const Request &request)
{
    const QJsonObject body = request.json();
    // One decimal place, so 39.91 and 116.38 give "39.9,116.4"; a missing field counts as 0.0.
    return QStringLiteral("%1,%2")
        .arg(body.value(QStringLiteral("latitude")).toDouble(), 0, 'f', 1)
        .arg(body.value(QStringLiteral("longitude")).toDouble(), 0, 'f', 1);
}

QJsonObject FakeWeatherService::currentRecord(const Request &request)
{
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    return QJsonObject {
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("locationKey"), locationKey(request)},
        {QStringLiteral("condition"), QStringLiteral("rain")},
        {QStringLiteral("intensity"), 0.6},
        {QStringLiteral("isStale"), false},
        {QStringLiteral("rainstorm"), true},
        {QStringLiteral("fetchedAt"), now},
        {QStringLiteral("observedAt"), now},
    };
}

void FakeWeatherService::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // Detaches the socket from the server, so only m_connections and the destructor govern its
        // lifetime.
        socket->setParent(nullptr);
        auto *connection = new Connection {socket, {}};
        m_connections.append(connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] { readFrom(connection); });
    }
}

void FakeWeatherService::readFrom(Connection *connection)
{
    connection->received.append(connection->socket->readAll());
    // Until the blank line that ends the headers arrives, this waits for more data, and the buffer
    // grows across readyRead calls.
    const qsizetype headerEnd = connection->received.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    Request request;
    // Splits on LF only; the trimming below removes the CR left at the end of each line.
    const QList<QByteArray> lines = connection->received.left(headerEnd).split('\n');
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    request.method = start.value(0);
    request.path = start.value(1);
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = lines.at(i).left(colon).trimmed();
        const QByteArray value = lines.at(i).mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            length = value.toLongLong();
    }
    // Headers ending at index 100 with Content-Length 20 need 124 bytes in the buffer before the
    // request is complete.
    if (connection->received.size() < headerEnd + 4 + length)
        return;
    request.body = connection->received.mid(headerEnd + 4, length);
    // Any bytes received past the body are discarded along with it.
    connection->received.clear();
    m_requests.append(request);

    const Reply reply = m_handler(request);
    // With silence, the request stays recorded, but the socket stays open and nothing is written
    // to it.
    if (!reply.answered)
        return;
    // Content-Type is always application/json, whatever the body. The reply's own headers follow
    // the defaults, so a header with the same name is sent twice.
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
    bytes += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(reply.body.size())
        + "\r\nConnection: close\r\n";
    for (const auto &header : reply.headers)
        bytes += header.first + ": " + header.second + "\r\n";
    bytes += "\r\n" + reply.body;
    connection->socket->write(bytes);
    // Closes once the written bytes are flushed, as the Connection: close header announces.
    connection->socket->disconnectFromHost();
}
