#include "fakereleaseservice.h"

#include "fakehttpserver.h"
#include "loopbacknetworkaccessmanager.h"
#include "releasefixture.h"
#include "testcertificateauthority.h"

FakeReleaseService::FakeReleaseService(const QUrl &origin, QObject *parent)
    : QObject(parent)
    , m_origin(origin)
    , m_authority(std::make_unique<TestCertificateAuthority>())
    , m_server(std::make_unique<FakeHttpServer>())
{
    m_server->setHandler([this](const FakeHttpRequest &request) {
        if (request.method != "POST" || request.route() != "/v1/resource")
            return FakeHttpResponse::error(404, QStringLiteral("not_found"));
        const QString path = request.json().value(QLatin1String("path")).toString();
        return m_handler ? m_handler(request, path) : answer(path);
    });
}

FakeReleaseService::~FakeReleaseService() = default;

bool FakeReleaseService::start()
{
    const TestCertificateAuthority::Issued issued = m_authority->issue(m_origin.host());
    return m_server->listenTls({issued.certificate, m_authority->certificate()}, issued.key);
}

FakeHttpServer &FakeReleaseService::server() const
{
    return *m_server;
}

LoopbackNetworkAccessManager *FakeReleaseService::newNetwork(QObject *parent) const
{
    return new LoopbackNetworkAccessManager(m_origin, m_server->port(), {m_authority->certificate()}, parent);
}

void FakeReleaseService::offer(const ReleaseFixture &release)
{
    offer(release.document(), release.assets());
}

void FakeReleaseService::offer(const QByteArray &document, const QHash<QString, QByteArray> &assets)
{
    m_document = document;
    m_assets.insert(assets);
}

void FakeReleaseService::setAsset(const QString &sha256, const QByteArray &bytes)
{
    m_assets.insert(sha256, bytes);
}

void FakeReleaseService::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

FakeHttpResponse FakeReleaseService::answer(const QString &path) const
{
    if (path == QLatin1String("content/protected-v1.json") && !m_document.isEmpty())
        return FakeHttpResponse::raw(200, m_document);
    if (path.startsWith(QLatin1String("assets/")) && m_assets.contains(path.mid(7)))
        return FakeHttpResponse::raw(200, m_assets.value(path.mid(7)), "application/octet-stream");
    return FakeHttpResponse::error(404, QStringLiteral("not_found"));
}

const QList<FakeHttpRequest> &FakeReleaseService::requests() const
{
    return m_server->requests();
}

QStringList FakeReleaseService::requestedPaths() const
{
    QStringList paths;
    for (const FakeHttpRequest &request : m_server->requestsTo("/v1/resource"))
        paths.append(request.json().value(QLatin1String("path")).toString());
    return paths;
}

void FakeReleaseService::clearRequests()
{
    m_server->clearRequests();
}
