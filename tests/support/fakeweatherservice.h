#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QUrl>

#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

// The weather service faked on 127.0.0.1 over plain HTTP/1.1: records each request and answers it
// as the test scripts. By default it answers a current record for the requested place.
class FakeWeatherService : public QObject
{
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        QByteArray header(const QByteArray &name) const;
        QJsonObject json() const;
    };

    struct Reply {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        bool answered = true; // false: the connection stays open and nothing is ever sent

        static Reply json(const QJsonObject &object, int status = 200);
        static Reply raw(int status, const QByteArray &body);
        static Reply silence();
    };

    using Handler = std::function<Reply(const Request &)>;

    explicit FakeWeatherService(QObject *parent = nullptr);
    ~FakeWeatherService() override;

    bool listen();
    // Where the client sends its requests.
    QUrl baseUrl() const;
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    const QList<Request> &requests() const { return m_requests; }

    // "39.9,116.4" for the coordinates a request carried.
    static QString locationKey(const Request &request);
    // A record the service would send for that place, fetched and observed now.
    static QJsonObject currentRecord(const Request &request);

private:
    struct Connection;

    void accept();
    void readFrom(Connection *connection);

    std::unique_ptr<QTcpServer> m_server;
    Handler m_handler;
    QList<Request> m_requests;
    QList<Connection *> m_connections;
};
