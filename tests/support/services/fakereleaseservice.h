#pragma once

#include "fakehttprequest.h"
#include "fakehttpresponse.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtNetwork/QSslCertificate>

#include <functional>
#include <memory>

class FakeHttpServer;
class LoopbackNetworkAccessManager;
class ReleaseFixture;
class TestCertificateAuthority;

// The release service faked on 127.0.0.1 over TLS for tests. Its resource endpoint (POST
// "/v1/resource") hands out the content release document it offers for "content/protected-v1.json"
// and every asset it has seen for "assets/<sha256>"; its software endpoint (GET "/v1/software" with
// the query item "path") the software release document and installer it offers (404 for anything
// else). A test scripts other answers.
class FakeReleaseService : public QObject
{
    Q_OBJECT

public:
    // An answer for one resource or software request; path is the "path" the request named.
    using Handler = std::function<FakeHttpResponse(const FakeHttpRequest &request, const QString &path)>;

    explicit FakeReleaseService(const QUrl &origin, QObject *parent = nullptr);
    ~FakeReleaseService() override;

    bool start();
    FakeHttpServer &server() const;
    // The transport for one client: requests to the origin reach this service. Callable from any
    // thread; the manager belongs to the calling thread.
    LoopbackNetworkAccessManager *newNetwork(QObject *parent) const;
    // What a client in another process must trust to reach it.
    QList<QSslCertificate> authorities() const;

    // The release offered from now on; its assets join the ones already offered.
    void offer(const ReleaseFixture &release);
    void offer(const QByteArray &document, const QHash<QString, QByteArray> &assets = {});
    void setAsset(const QString &sha256, const QByteArray &bytes);
    // The software release from now on: its document and the installer under the document's file name.
    void offerSoftware(const QByteArray &document, const QString &file, const QByteArray &installer);

    // Scripted answers; an empty handler restores the default one.
    void setHandler(Handler handler);
    // What the service hands out for a path by default.
    FakeHttpResponse answer(const QString &path) const;

    const QList<FakeHttpRequest> &requests() const;
    // The "path" of every resource request, in order; of every software request.
    QStringList requestedPaths() const;
    QStringList requestedSoftwarePaths() const;
    void clearRequests();

private:
    QUrl m_origin;
    std::unique_ptr<TestCertificateAuthority> m_authority;
    std::unique_ptr<FakeHttpServer> m_server;
    Handler m_handler;
    QByteArray m_document;
    QHash<QString, QByteArray> m_assets;
    QByteArray m_softwareDocument;
    QString m_installerFile;
    QByteArray m_installer;
};
