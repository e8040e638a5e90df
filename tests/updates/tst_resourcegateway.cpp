/*
 * Tests ResourceGateway against the fake HTTP service owned by UpdatesRig, which init builds fresh
 * for every test and cleanup destroys. Each fetch goes through a session taken from a gateway and
 * runs on the rig's thread pool, because a fetch on the test's main thread throws instead. The
 * tests cover which base URLs the gateway constructor accepts, how sessions stop being valid when
 * the gateway is invalidated or destroyed, requests refused before anything is sent, the exact
 * POST the service receives, and how sizes, statuses, refused connections, deadlines and
 * invalidation during a download turn into the error string of the Outcome.
 */
#include "fakehttpserver.h"
#include "updatesrig.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonObject>
#include <QtCore/QSysInfo>
#include <QTest>

using PetUpdates::ResourceGateway;
using PetUpdates::ResourceSession;

namespace {

// The one content document the request tests fetch; rows in refusedBeforeSending show that other
// files under content/ are refused.
const QString kDocument = QStringLiteral("content/protected-v1.json");
// An asset path is "assets/" plus 64 lower-case hex digits; the upper-case and 63-digit rows in
// refusedBeforeSending are refused before sending.
const QString kAsset = QStringLiteral("assets/") + QString(64, QLatin1Char('a'));

QString releaseHost()
{
    // Only the host of the build's release URL is used, so gatewayAddress can vary the scheme,
    // port, path and other parts around it.
    return QUrl(QString::fromUtf8(MipoBuild::releaseBaseUrl)).host();
}

} // namespace

class TestResourceGateway : public QObject
{
    Q_OBJECT

private:
    // The session is taken on the calling thread and its shared_ptr is copied into the worker
    // lambda, so it stays alive while the pool runs the fetch. The clientBuild default of 11 is
    // the value requestNamesTheResource expects in the request body.
    Outcome<QByteArray> fetch(ResourceGateway &gateway, const QString &path, qint64 limit, int clientBuild = 11)
    {
        const std::shared_ptr<const ResourceSession> session = gateway.session();
        return offGuiThread(m_rig->pool, [session, path, limit, clientBuild] { return session->fetch(path, limit, clientBuild); });
    }

    // Uses the rig's own gateway. Tests that need different seams build a gateway and call the
    // overload above.
    Outcome<QByteArray> fetch(const QString &path, qint64 limit) { return fetch(*m_rig->gateway, path, limit); }

    void answerWith(const FakeHttpResponse &response)
    {
        // The response is copied into the handler, so every request gets the same answer whatever
        // its path or body.
        m_rig->service.setHandler([response](const FakeHttpRequest &, const QString &) { return response; });
    }

    // Rebuilt per test, so the service's request log and handler never carry over from an earlier
    // test.
    std::unique_ptr<UpdatesRig> m_rig;

private slots:
    void init()
    {
        m_rig = std::make_unique<UpdatesRig>();
        // A rig that fails to start fails the current test here, before its body runs.
        QVERIFY(m_rig->start());
    }

    void cleanup()
    {
        // Destroying the rig also destroys its gateway, which ends every session the test took
        // from it.
        m_rig.reset();
    }

    // Only the bare https origin of the release host is accepted, with no path or just "/". Even
    // an explicit :443, any user part, query or fragment, and a host that only starts with the
    // release host are refused.
    void gatewayAddress_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        const QString host = releaseHost();
        QTest::newRow("no path") << QStringLiteral("https://%1").arg(host) << true;
        QTest::newRow("path /") << QStringLiteral("https://%1/").arg(host) << true;
        QTest::newRow("http") << QStringLiteral("http://%1").arg(host) << false;
        QTest::newRow("default port") << QStringLiteral("https://%1:443").arg(host) << false;
        QTest::newRow("other port") << QStringLiteral("https://%1:8443").arg(host) << false;
        QTest::newRow("path") << QStringLiteral("https://%1/v1").arg(host) << false;
        QTest::newRow("query") << QStringLiteral("https://%1/?channel=beta").arg(host) << false;
        QTest::newRow("user") << QStringLiteral("https://user@%1").arg(host) << false;
        QTest::newRow("fragment") << QStringLiteral("https://%1/#top").arg(host) << false;
        QTest::newRow("other host") << QStringLiteral("https://127.0.0.1") << false;
        QTest::newRow("host as a prefix") << QStringLiteral("https://%1.example.net").arg(host) << false;
        QTest::newRow("empty") << QString() << false;
    }

    void gatewayAddress()
    {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        try {
            // Construction is the whole check. QVERIFY(accepted) fails a row that should have
            // thrown, and the catch fails a row that should have been accepted.
            ResourceGateway gateway {QUrl(url)};
            QVERIFY(accepted);
        } catch (const std::runtime_error &error) {
            QVERIFY(!accepted);
            QCOMPARE(error.what(), "Invalid fixed resource gateway");
        }
    }

    // invalidate ends only the sessions issued so far, and a session taken afterwards is valid
    // again. Destroying the gateway ends every session still held, including ones taken before
    // invalidate.
    void sessionsEndWithTheirGateway()
    {
        // A separate gateway, so it can be destroyed while m_rig->gateway stays in place for
        // cleanup.
        auto gateway = std::make_unique<ResourceGateway>(QUrl(QString::fromUtf8(MipoBuild::releaseBaseUrl)), m_rig->seams());
        const std::shared_ptr<const ResourceSession> first = gateway->session();
        QVERIFY(first->valid());
        gateway->invalidate();
        QVERIFY(!first->valid());
        const std::shared_ptr<const ResourceSession> second = gateway->session();
        QVERIFY(second->valid());
        gateway.reset();
        QVERIFY(!second->valid());
        QVERIFY(!first->valid());
        // An invalid session sends nothing.
        const Outcome<QByteArray> outcome = offGuiThread(m_rig->pool, [second] { return second->fetch(kDocument, 1000, 11); });
        QVERIFY(!outcome.error.isEmpty());
        QVERIFY(m_rig->service.requests().isEmpty());
    }

    // Each row breaks one rule: digest case or length, path form, an unlisted file, climbing with
    // "..", a limit outside 1 to 32 MiB (33554433 is 32 × 1048576 + 1), or a client build of 0 or
    // 10^9.
    void refusedBeforeSending_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("clientBuild");
        QTest::newRow("upper-case digest") << QStringLiteral("assets/") + QString(64, QLatin1Char('A')) << qint64(100) << 11;
        QTest::newRow("63 digits") << QStringLiteral("assets/") + QString(63, QLatin1Char('a')) << qint64(100) << 11;
        QTest::newRow("leading slash") << QStringLiteral("/content/protected-v1.json") << qint64(100) << 11;
        QTest::newRow("other file") << QStringLiteral("content/state.json") << qint64(100) << 11;
        QTest::newRow("climbing") << QStringLiteral("assets/../content/protected-v1.json") << qint64(100) << 11;
        QTest::newRow("limit 0") << kDocument << qint64(0) << 11;
        QTest::newRow("limit 32 MiB + 1") << kDocument << qint64(33554433) << 11;
        QTest::newRow("build 0") << kDocument << qint64(100) << 0;
        QTest::newRow("build 10^9") << kDocument << qint64(100) << 1000000000;
    }

    void refusedBeforeSending()
    {
        QFETCH(QString, path);
        QFETCH(qint64, limit);
        QFETCH(int, clientBuild);
        const Outcome<QByteArray> outcome = fetch(*m_rig->gateway, path, limit, clientBuild);
        // Every refusal shares this one message, and the empty request log proves none reached the
        // service.
        QCOMPARE(outcome.error, QStringLiteral("Invalid signed resource request"));
        QVERIFY(m_rig->service.requests().isEmpty());
    }

    void refusedOnTheGuiThread()
    {
        try {
            // Called directly on the test's main thread, the fetch throws rather than returning an
            // Outcome, and sends nothing.
            m_rig->gateway->session()->fetch(kDocument, 1000, 11);
            QFAIL("fetched on the GUI thread");
        } catch (const std::runtime_error &error) {
            QCOMPARE(error.what(), "Resource network must run off GUI thread");
        }
        QVERIFY(m_rig->service.requests().isEmpty());
    }

    // Checks the request as it arrives: a POST to /v1/resource with a JSON body and no cookies.
    void requestNamesTheResource()
    {
        answerWith(FakeHttpResponse::raw(200, "the document"));
        const Outcome<QByteArray> outcome = fetch(kAsset, 1000);
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.value, QByteArray("the document"));
        QCOMPARE(m_rig->service.requests().size(), 1);
        const FakeHttpRequest request = m_rig->service.requests().constFirst();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/v1/resource"));
        QVERIFY(request.header("Content-Type").startsWith("application/json"));
        QVERIFY(!request.hasHeader("Cookie"));
        // QJsonObject keeps its keys sorted, so the compact serialisation of this object is a
        // fixed byte string that the body must match exactly.
        const QJsonObject expected {
            {QStringLiteral("clientBuild"), 11},
            {QStringLiteral("path"), kAsset},
            {QStringLiteral("product"), QStringLiteral("pet-mipo")},
            {QStringLiteral("system"), QStringLiteral("windows")},
            {QStringLiteral("systemVersion"), QSysInfo::prettyProductName()},
        };
        QCOMPARE(request.body, QJsonDocument(expected).toJson(QJsonDocument::Compact));
    }

    // Rows show two messages for an answer over its limit, chosen by the answer's size. At 32768
    // bytes or less it is "Resource request failed" (1001 or 20000 under a limit of 1000). Above
    // 32768 it is "exceeds bound" (40000 under 1000, 32769 under 32768). An answer exactly at the
    // limit is accepted.
    void answerSizes_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("error");
        QTest::newRow("exactly the limit") << qint64(40000) << 40000 << QString();
        QTest::newRow("one past a limit above 32 KiB") << qint64(40000) << 40001 << QStringLiteral("Resource response exceeds bound");
        QTest::newRow("one past 32 KiB") << qint64(32768) << 32769 << QStringLiteral("Resource response exceeds bound");
        QTest::newRow("exactly a small limit") << qint64(1000) << 1000 << QString();
        QTest::newRow("one past a small limit") << qint64(1000) << 1001 << QStringLiteral("Resource request failed");
        QTest::newRow("20000 under a limit of 1000") << qint64(1000) << 20000 << QStringLiteral("Resource request failed");
        QTest::newRow("40000 under a limit of 1000") << qint64(1000) << 40000 << QStringLiteral("Resource response exceeds bound");
        QTest::newRow("1 MiB + 1 under 1 MiB") << qint64(1048576) << 1048577 << QStringLiteral("Resource response exceeds bound");
    }

    void answerSizes()
    {
        QFETCH(qint64, limit);
        QFETCH(int, size);
        QFETCH(QString, error);
        answerWith(FakeHttpResponse::raw(200, QByteArray(size, 'r'), "application/octet-stream"));
        const Outcome<QByteArray> outcome = fetch(kDocument, limit);
        QCOMPARE(outcome.error, error);
        // On any error the value is empty, so no partial body is handed back.
        QCOMPARE(outcome.value.size(), error.isEmpty() ? size : 0);
    }

    // Every redirect is refused, 403 maps to denied, 404 and 500 map to transport failure, and a
    // 2xx other than 200, such as 202, counts as a failed request.
    void answerStatuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("301") << 301 << QStringLiteral("Resource redirects are not allowed");
        QTest::newRow("307") << 307 << QStringLiteral("Resource redirects are not allowed");
        QTest::newRow("403") << 403 << QStringLiteral("Resource request denied");
        QTest::newRow("404") << 404 << QStringLiteral("Resource transport failed");
        QTest::newRow("500") << 500 << QStringLiteral("Resource transport failed");
        QTest::newRow("202") << 202 << QStringLiteral("Resource request failed");
    }

    void answerStatuses()
    {
        QFETCH(int, status);
        QFETCH(QString, error);
        FakeHttpResponse response = FakeHttpResponse::raw(status, "{}");
        // A redirect to the service itself, which must still not be followed.
        response.withHeader("Location", QStringLiteral("https://%1/v1/resource").arg(releaseHost()).toUtf8());
        answerWith(response);
        const Outcome<QByteArray> outcome = fetch(kDocument, 1000);
        QCOMPARE(outcome.error, error);
        // Exactly one request shows the redirect was not followed.
        QCOMPARE(m_rig->service.requests().size(), 1);
    }

    void unreachableService()
    {
        // Connections are refused outright, so the failure happens before any HTTP exchange.
        m_rig->service.server().refuseConnections();
        QCOMPARE(fetch(kDocument, 1000).error, QStringLiteral("Resource transport failed"));
    }

    void deadline_data()
    {
        QTest::addColumn<FakeHttpResponse>("response");
        FakeHttpResponse silent = FakeHttpResponse::raw(200, "late");
        // Hold keeps the answer back, so the fetch waits with no bytes arriving.
        silent.deliveredAs(FakeHttpResponse::Delivery::Hold);
        QTest::newRow("nothing sent") << silent;
        // Always making progress, so only the total deadline ends it.
        FakeHttpResponse trickle = FakeHttpResponse::raw(200, QByteArray(500, 't'));
        trickle.deliveredAs(FakeHttpResponse::Delivery::Trickle).trickleIntervalMs = 20;
        QTest::newRow("still running") << trickle;
    }

    void deadline()
    {
        QFETCH(FakeHttpResponse, response);
        answerWith(response);
        // Built with seams(600) instead of using the rig's gateway. Both rows must fail as a
        // transport error in well under the 5000 ms allowed below.
        ResourceGateway gateway(QUrl(QString::fromUtf8(MipoBuild::releaseBaseUrl)), m_rig->seams(600));
        QElapsedTimer elapsed;
        elapsed.start();
        const Outcome<QByteArray> outcome = fetch(gateway, kDocument, 1000);
        QCOMPARE(outcome.error, QStringLiteral("Resource transport failed"));
        QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
    }

    void invalidationStopsARunningDownload()
    {
        // 2000 bytes trickled every 10 ms, so the download is still in progress when invalidate is
        // called.
        FakeHttpResponse trickle = FakeHttpResponse::raw(200, QByteArray(2000, 't'));
        trickle.deliveredAs(FakeHttpResponse::Delivery::Trickle).trickleIntervalMs = 10;
        answerWith(trickle);
        const std::shared_ptr<const ResourceSession> session = m_rig->gateway->session();
        // The worker catches exceptions itself and turns what() into the Outcome's error, so a
        // throw from the fetch ends up in the future's result.
        QFuture<Outcome<QByteArray>> future = QtConcurrent::run(&m_rig->pool, [session] {
            Outcome<QByteArray> outcome;
            try {
                outcome.value = session->fetch(kDocument, 4000, 11);
            } catch (const std::exception &error) {
                outcome.error = QString::fromUtf8(error.what());
            }
            return outcome;
        });
        // Waits, while spinning the event loop, until the service has logged the request, so
        // invalidate hits a download already in progress.
        QVERIFY(QTest::qWaitFor([this] { return !m_rig->service.requests().isEmpty(); }, 10000));
        m_rig->gateway->invalidate();
        QElapsedTimer elapsed;
        // The timer starts only after invalidate, so it measures how long the running fetch takes
        // to notice.
        elapsed.start();
        QVERIFY(QTest::qWaitFor([&future] { return future.isFinished(); }, 10000));
        // Polled every 100 ms; the whole answer would take 20 s.
        QVERIFY2(elapsed.elapsed() < 1500, qPrintable(QString::number(elapsed.elapsed())));
        // The stopped fetch reports an error and keeps none of the bytes it received.
        QVERIFY(!future.result().error.isEmpty());
        QVERIFY(future.result().value.isEmpty());
    }
};

// A QCoreApplication main with no GUI objects.
QTEST_GUILESS_MAIN(TestResourceGateway)
#include "tst_resourcegateway.moc"
