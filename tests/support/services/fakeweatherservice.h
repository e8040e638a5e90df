#pragma once

#include "fakehttprequest.h"
#include "fakehttpresponse.h"

#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QUrl>

#include <functional>
#include <memory>

class FakeHttpServer;
class LoopbackNetworkAccessManager;
class TestCertificateAuthority;

// The weather service faked on 127.0.0.1 over TLS for tests. By default it answers each request with
// a current record for the requested place; a test scripts any other answer with setHandler, and
// holds an answer back for good with FakeHttpResponse::Delivery::Hold.
class FakeWeatherService : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<FakeHttpResponse(const FakeHttpRequest &request)>;

    explicit FakeWeatherService(const QUrl &origin, QObject *parent = nullptr);
    ~FakeWeatherService() override;

    bool start();
    FakeHttpServer &server() const;
    // The transport for one client: requests to the origin reach this service.
    LoopbackNetworkAccessManager *newNetwork(QObject *parent) const;

    void setHandler(Handler handler);
    const QList<FakeHttpRequest> &requests() const;

    // "39.9,116.4" for the coordinates a request carried.
    static QString locationKey(const FakeHttpRequest &request);
    // What the service sends for that place: rain in a storm, fetched and observed now.
    static QJsonObject currentRecord(const FakeHttpRequest &request);

private:
    QUrl m_origin;
    std::unique_ptr<TestCertificateAuthority> m_authority;
    std::unique_ptr<FakeHttpServer> m_server;
};
