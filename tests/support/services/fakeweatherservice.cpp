/*
 * Runs the fake weather service: a test certificate authority issues a certificate for the
 * origin's host, and the fake HTTP server listens over TLS with it. newNetwork gives a client a
 * transport bound to that origin and server port that trusts only this authority, so it belongs
 * after start. Until a test sets its own handler, each request gets a 200 JSON record built from
 * its coordinates.
 */
#include "fakeweatherservice.h"

#include "fakehttpserver.h"
#include "loopbacknetworkaccessmanager.h"
#include "testcertificateauthority.h"

#include <QtCore/QDateTime>

FakeWeatherService::FakeWeatherService(const QUrl &origin, QObject *parent)
    : QObject(parent)
    , m_origin(origin)
    , m_authority(std::make_unique<TestCertificateAuthority>())
    , m_server(std::make_unique<FakeHttpServer>())
{
    // Installs the default answer at once, so the server replies even if a test never calls
    // setHandler.
    setHandler({});
}

FakeWeatherService::~FakeWeatherService() = default;

bool FakeWeatherService::start()
{
    const TestCertificateAuthority::Issued issued = m_authority->issue(m_origin.host());
    // Sends the issued certificate followed by the authority's own, and reports whether listening
    // succeeded.
    return m_server->listenTls({issued.certificate, m_authority->certificate()}, issued.key);
}

FakeHttpServer &FakeWeatherService::server() const
{
    return *m_server;
}

LoopbackNetworkAccessManager *FakeWeatherService::newNetwork(QObject *parent) const
{
    return new LoopbackNetworkAccessManager(m_origin, m_server->port(), {m_authority->certificate()}, parent);
}

void FakeWeatherService::setHandler(Handler handler)
{
    // An empty handler restores the default, so setHandler({}) undoes a test's scripted answer.
    if (!handler)
        handler = [](const FakeHttpRequest &request) { return FakeHttpResponse::json(200, currentRecord(request)); };
    m_server->setHandler(std::move(handler));
}

const QList<FakeHttpRequest> &FakeWeatherService::requests() const
{
    return m_server->requests();
}

QString FakeWeatherService::locationKey(const FakeHttpRequest &request)
{
    const QJsonObject body = request.json();
    // Rounds each coordinate to one decimal: latitude 39.94 and longitude 116.36 give
    // "39.9,116.4"; a missing coordinate reads as 0.0.
    return QStringLiteral("%1,%2")
        .arg(body.value(QStringLiteral("latitude")).toDouble(), 0, 'f', 1)
        .arg(body.value(QStringLiteral("longitude")).toDouble(), 0, 'f', 1);
}

QJsonObject FakeWeatherService::currentRecord(const FakeHttpRequest &request)
{
    // One timestamp fills both fetchedAt and observedAt, so the two are always equal.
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
