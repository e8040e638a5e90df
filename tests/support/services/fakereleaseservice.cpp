/*
 * Serves a fake release backend over TLS. The constructor reduces each GET "/v1/software" or POST
 * "/v1/resource" request to one path. answer() maps that path onto whatever offer(), setAsset()
 * and offerSoftware() last stored, unless a handler set through setHandler() answers instead.
 * start() must run before clients connect, because it issues the server certificate for the
 * origin's host and begins listening. newNetwork() then hands out transports that trust the
 * generated authority, and the requested* methods read the server's recorded requests back.
 */
#include "fakereleaseservice.h"

#include "fakehttpserver.h"
#include "loopbacknetworkaccessmanager.h"
#include "releasefixture.h"
#include "testcertificateauthority.h"

#include <QtCore/QUrlQuery>

namespace {

// Prefix shared by the software document and installer paths, so the document answers at
// "app/qt/windows-x64/releases-v1.json".
const QString kSoftwareFolder = QStringLiteral("app/qt/windows-x64/");

// Takes the "path" query item from the raw request target, fully decoded;
// "/v1/software?path=a%2Fb" yields "a/b". A target with no '?' yields an empty path, which
// answer() reports as 404.
QString softwarePath(const FakeHttpRequest &request)
{
    const QByteArray target = request.path;
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? QString()
                    : QUrlQuery(QString::fromLatin1(target.mid(mark + 1)))
                          .queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
}

} // namespace

FakeReleaseService::FakeReleaseService(const QUrl &origin, QObject *parent)
    : QObject(parent)
    , m_origin(origin)
    , m_authority(std::make_unique<TestCertificateAuthority>())
    , m_server(std::make_unique<FakeHttpServer>())
{
    // Both endpoints share one dispatch: the scripted handler if set, else the default answer. Any
    // other method or route, including a GET to the resource route, gets 404.
    m_server->setHandler([this](const FakeHttpRequest &request) {
        if (request.method == "GET" && request.route() == "/v1/software") {
            const QString path = softwarePath(request);
            return m_handler ? m_handler(request, path) : answer(path);
        }
        if (request.method != "POST" || request.route() != "/v1/resource")
            return FakeHttpResponse::error(404, QStringLiteral("not_found"));
        // A body without a string "path" gives an empty path, which matches none of answer()'s
        // cases.
        const QString path = request.json().value(QLatin1String("path")).toString();
        return m_handler ? m_handler(request, path) : answer(path);
    });
}

FakeReleaseService::~FakeReleaseService() = default;

bool FakeReleaseService::start()
{
    // The leaf is issued for the origin's host so the client's host-name check passes, and the
    // authority certificate is sent along as the chain.
    const TestCertificateAuthority::Issued issued = m_authority->issue(m_origin.host());
    return m_server->listenTls({issued.certificate, m_authority->certificate()}, issued.key);
}

FakeHttpServer &FakeReleaseService::server() const
{
    return *m_server;
}

LoopbackNetworkAccessManager *FakeReleaseService::newNetwork(QObject *parent) const
{
    // The transport sends requests for the origin to the server's local port and trusts the test
    // authority, so the issued leaf validates.
    return new LoopbackNetworkAccessManager(m_origin, m_server->port(), {m_authority->certificate()}, parent);
}

QList<QSslCertificate> FakeReleaseService::authorities() const
{
    return {m_authority->certificate()};
}

void FakeReleaseService::offer(const ReleaseFixture &release)
{
    offer(release.document(), release.assets());
}

void FakeReleaseService::offer(const QByteArray &document, const QHash<QString, QByteArray> &assets)
{
    // The document is replaced while assets accumulate: inserting a hash overwrites equal keys and
    // keeps all others.
    m_document = document;
    m_assets.insert(assets);
}

void FakeReleaseService::setAsset(const QString &sha256, const QByteArray &bytes)
{
    m_assets.insert(sha256, bytes);
}

void FakeReleaseService::offerSoftware(const QByteArray &document, const QString &file, const QByteArray &installer)
{
    m_softwareDocument = document;
    m_installerFile = file;
    m_installer = installer;
}

void FakeReleaseService::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

FakeHttpResponse FakeReleaseService::answer(const QString &path) const
{
    // Each case needs its data offered first, so an empty document or installer file name falls
    // through to 404.
    if (path == QLatin1String("content/protected-v1.json") && !m_document.isEmpty())
        return FakeHttpResponse::raw(200, m_document);
    if (path == kSoftwareFolder + QLatin1String("releases-v1.json") && !m_softwareDocument.isEmpty())
        return FakeHttpResponse::raw(200, m_softwareDocument);
    if (!m_installerFile.isEmpty() && path == kSoftwareFolder + m_installerFile)
        return FakeHttpResponse::raw(200, m_installer, "application/octet-stream");
    // mid(7) strips the seven characters of "assets/", so "assets/ab12" looks up the key "ab12".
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
    // Only requests recorded on the resource route count, in recorded order, and each path is
    // re-read from its JSON body.
    for (const FakeHttpRequest &request : m_server->requestsTo("/v1/resource"))
        paths.append(request.json().value(QLatin1String("path")).toString());
    return paths;
}

QStringList FakeReleaseService::requestedSoftwarePaths() const
{
    QStringList paths;
    for (const FakeHttpRequest &request : m_server->requestsTo("/v1/software"))
        paths.append(softwarePath(request));
    return paths;
}

void FakeReleaseService::clearRequests()
{
    m_server->clearRequests();
}
