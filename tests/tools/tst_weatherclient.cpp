/*
 * Tests WeatherClient against a fake weather service reached through a loopback network manager,
 * with the client set at the build's own service address. Each test builds a Rig, whose timer hook
 * records the abort timers the client asks for instead of starting them, so a test can fire the 15
 * s timeout at once. Rig::fetch calls fetchWeather and waits on the weatherFinished spy for the
 * (id, snapshot, error) answer. m_service is started once in initTestCase and shared by every
 * test. Each test sets its own handler and counts requests from the total before it, because the
 * service's request log keeps growing across tests.
 */
#include "buildsettings.h"
#include "fakehttpserver.h"
#include "fakeweatherservice.h"
#include "loopbacknetworkaccessmanager.h"
#include "tools/weatherclient.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSysInfo>
#include <QtNetwork/QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

using Reply = FakeHttpResponse;

// The same origin is given to the client and to the fake, so the client uses its real address
// while the loopback transport routes it to the fake.
const QUrl Origin(QString::fromLatin1(MipoBuild::weatherBaseUrl));

// Error text expected when the transport itself fails: a refused connection, a timeout abort, a
// redirect or the 40000-byte body. A bad status or bad JSON gives other texts.
const QString TransportFailure = QStringLiteral("天气更新失败，保留本地氛围。");

// A JSON object of exactly `size` bytes.
QByteArray objectOfSize(qsizetype size)
{
    // The frame is 28 bytes, and its keys are already compact and in QJsonObject's sorted order,
    // so the result survives a parse and re-serialise round trip byte for byte.
    const QByteArray frame = R"({"pad":"","schemaVersion":1})";
    QByteArray body = frame;
    // The padding goes between the empty string's quotes, after index 7, so the body stays valid
    // JSON; e.g. size 16384 inserts 16356 'x'. The size must be at least the frame's 28 bytes.
    body.insert(frame.indexOf(R"("",)") + 1, QByteArray(size - frame.size(), 'x'));
    return body;
}

// The client under test, at the build's own service address, reaching the fake through the loopback
// transport; with the abort timers it armed: firing one is what its clock would do at 15 s.
struct Rig
{
    // The members are built in declaration order: armed and network exist before client, which
    // takes network.get() and a hook that appends to armed, and the spy is built last, on the
    // finished client.
    explicit Rig(const FakeWeatherService &service)
        : network(service.newNetwork(nullptr))
        , client(Origin, network.get(), [this](QNetworkReply *reply, int ms, std::function<void()> fire) {
            armed.append({QPointer<QNetworkReply>(reply), ms, std::move(fire)});
        })
    {
    }

    struct Armed {
        // QPointer turns null if the reply is deleted, so a test can still hold an entry after the
        // client is done with the reply.
        QPointer<QNetworkReply> reply;
        int ms;
        std::function<void()> fire;
    };

    // Fetches and waits for the answer to that id: (snapshot, error).
    QPair<QVariantMap, QString> fetch(const QString &id, double latitude, double longitude)
    {
        // Reads the first answer after this call, not the last one, so a refusal emitted earlier
        // by an overlapping call is not mistaken for this one.
        const qsizetype before = finished.size();
        client.fetchWeather(id, latitude, longitude);
        // Waits up to 10 s, far longer than the fake needs. The sentinel texts make a QCOMPARE on
        // the error fail visibly.
        if (!QTest::qWaitFor([&] { return finished.size() > before; }, 10000))
            return {{}, QStringLiteral("<no answer>")};
        const QList<QVariant> answer = finished.at(before);
        if (answer.at(0).toString() != id)
            return {{}, QStringLiteral("<answer for another id>")};
        return {answer.at(1).toMap(), answer.at(2).toString()};
    }

    QList<Armed> armed;
    std::unique_ptr<LoopbackNetworkAccessManager> network;
    WeatherClient client;
    // Each emission records three values: the id, the snapshot map and the error string.
    QSignalSpy finished {&client, &WeatherClient::weatherFinished};
};

} // namespace

class TestWeatherClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void postsOneRequestForTheRoundedPlace_data();
    void postsOneRequestForTheRoundedPlace();
    void checksEveryReply_data();
    void checksEveryReply();
    void aRefusedConnectionIsATransportFailure();
    void aServerThatNeverAnswersIsAbortedAt15Seconds();
    void oneRequestAtATime();
    void refusesBadRequestsAtOnce_data();
    void refusesBadRequestsAtOnce();

private:
    // Shared by every test for the whole run; only its handler changes between tests.
    FakeWeatherService m_service {Origin};
};

void TestWeatherClient::initTestCase()
{
    QVERIFY(m_service.start());
}

void TestWeatherClient::postsOneRequestForTheRoundedPlace_data()
{
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<double>("sentLatitude");
    QTest::addColumn<double>("sentLongitude");
    QTest::newRow("Beijing") << 39.9 << 116.4 << 39.9 << 116.4;
    // Coordinates are rounded to one decimal, with halves going away from zero: 22.25 → 22.3 and
    // -73.35 → -73.4.
    QTest::newRow("halves away from zero") << 22.25 << -73.35 << 22.3 << -73.4;
    QTest::newRow("Shanghai, two decimals") << 31.24 << 121.47 << 31.2 << 121.5;
    // -0.04 rounds to -0.0, and the client must send plain 0.
    QTest::newRow("a negative zero is sent as 0") << -0.04 << 0.0 << 0.0 << 0.0;
}

void TestWeatherClient::postsOneRequestForTheRoundedPlace()
{
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(double, sentLatitude);
    QFETCH(double, sentLongitude);
    // With no handler the fake gives its default answer, which this test expects to succeed.
    m_service.setHandler({});
    const qsizetype before = m_service.requests().size();
    Rig rig(m_service);
    const auto [snapshot, error] = rig.fetch(QStringLiteral("generation:request"), latitude, longitude);
    QCOMPARE(error, QString());
    QCOMPARE(m_service.requests().size(), before + 1);
    const FakeHttpRequest request = m_service.requests().constLast();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/v1/weather"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    const QJsonObject body = request.json();
    // The raw body must equal the compact serialisation of what it parses to, so no spaces and no
    // other number forms are allowed.
    QCOMPARE(request.body, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // QJsonObject::keys() is sorted, so this checks that exactly these six keys are present.
    QCOMPARE(body.keys(), QStringList({QStringLiteral("action"), QStringLiteral("latitude"), QStringLiteral("longitude"),
                                       QStringLiteral("product"), QStringLiteral("system"),
                                       QStringLiteral("systemVersion")}));
    QCOMPARE(body.value(QStringLiteral("product")).toString(), QStringLiteral("pet-mipo"));
    QCOMPARE(body.value(QStringLiteral("action")).toString(), QStringLiteral("/v1/weather"));
    QCOMPARE(body.value(QStringLiteral("latitude")).toDouble(), sentLatitude);
    QCOMPARE(body.value(QStringLiteral("longitude")).toDouble(), sentLongitude);
    // This is checked on the raw text because -0.0 == 0.0, so the double comparison above cannot
    // tell a sent negative zero apart.
    QVERIFY(!request.body.contains("-0,") && !request.body.contains("-0}"));
    QCOMPARE(body.value(QStringLiteral("system")).toString(), QStringLiteral("windows"));
    QCOMPARE(body.value(QStringLiteral("systemVersion")).toString(), QSysInfo::prettyProductName());
    // The reply object comes back whole, numbers as doubles.
    QCOMPARE(snapshot.value(QStringLiteral("locationKey")).toString(), FakeWeatherService::locationKey(request));
    QCOMPARE(snapshot.value(QStringLiteral("schemaVersion")).typeId(), QMetaType::Double);
    // Each request arms exactly one abort timer, of 15000 ms. After an answer the client no longer
    // counts as in flight.
    QCOMPARE(rig.armed.size(), 1);
    QCOMPARE(rig.armed.at(0).ms, 15000);
    QVERIFY(!rig.client.inFlight());
}

void TestWeatherClient::checksEveryReply_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("error");
    const QJsonObject record {{QStringLiteral("schemaVersion"), 1}, {QStringLiteral("condition"), QStringLiteral("fog")}};
    QTest::newRow("200 object") << Reply::json(200, record) << QString();
    // The body size boundary: 16384 bytes is accepted and 16385 is refused. Rows up to 32768 give
    // one refusal text, and 40000 ends as a transport failure.
    QTest::newRow("200 object of 16384 bytes") << Reply::raw(200, objectOfSize(16384)) << QString();
    QTest::newRow("200 object of 16385 bytes") << Reply::raw(200, objectOfSize(16385)) << QStringLiteral("天气响应无效。");
    QTest::newRow("200 object of 20000 bytes") << Reply::raw(200, objectOfSize(20000)) << QStringLiteral("天气响应无效。");
    QTest::newRow("200 of 32768 bytes") << Reply::raw(200, objectOfSize(32768)) << QStringLiteral("天气响应无效。");
    QTest::newRow("200 of 40000 bytes") << Reply::raw(200, objectOfSize(40000)) << TransportFailure;
    QTest::newRow("200 array") << Reply::raw(200, "[1,2]") << QStringLiteral("天气数据无效。");
    QTest::newRow("200 not JSON") << Reply::raw(200, "sunny") << QStringLiteral("天气数据无效。");
    QTest::newRow("200 empty") << Reply::raw(200, "") << QStringLiteral("天气数据无效。");
    // The 302 carries a valid JSON object, but the redirect is neither followed nor read as data;
    // it ends as a transport failure.
    Reply redirect = Reply::json(302, record);
    redirect.withHeader("Location", "https://weather.mipo.example/v2/weather");
    QTest::newRow("302 with a body") << redirect << TransportFailure;
    QTest::newRow("404") << Reply::raw(404, "{}") << QStringLiteral("天气响应无效。");
    QTest::newRow("500") << Reply::raw(500, "{}") << QStringLiteral("天气响应无效。");
    QTest::newRow("503") << Reply::raw(503, "") << QStringLiteral("天气响应无效。");
}

void TestWeatherClient::checksEveryReply()
{
    QFETCH(Reply, reply);
    QFETCH(QString, error);
    m_service.setHandler([reply](const FakeHttpRequest &) { return reply; });
    Rig rig(m_service);
    const auto [snapshot, answer] = rig.fetch(QStringLiteral("id-1"), 39.9, 116.4);
    QCOMPARE(answer, error);
    // A snapshot comes back only when there is no error, and it is empty when there is one.
    QCOMPARE(snapshot.isEmpty(), !error.isEmpty());
    if (error.isEmpty())
        QCOMPARE(QJsonDocument(QJsonObject::fromVariantMap(snapshot)).toJson(QJsonDocument::Compact), reply.body);
    QCOMPARE(rig.finished.size(), 1);
    QVERIFY(!rig.client.inFlight());
}

void TestWeatherClient::aRefusedConnectionIsATransportFailure()
{
    Rig rig(m_service);
    // The loopback transport now refuses the connection, so the handler is never reached.
    rig.network->setReachable(false);
    const auto [snapshot, error] = rig.fetch(QStringLiteral("id-1"), 39.9, 116.4);
    QCOMPARE(error, TransportFailure);
    QVERIFY(snapshot.isEmpty());
}

void TestWeatherClient::aServerThatNeverAnswersIsAbortedAt15Seconds()
{
    // Hold keeps the request open with no answer, leaving only the abort timer to end it.
    m_service.setHandler([](const FakeHttpRequest &) { return Reply().deliveredAs(Reply::Delivery::Hold); });
    const qsizetype before = m_service.requests().size();
    Rig rig(m_service);
    rig.client.fetchWeather(QStringLiteral("id-1"), 39.9, 116.4);
    // Waiting until the fake has seen the request ensures the abort hits a request that is really
    // in flight.
    QTRY_COMPARE(m_service.requests().size(), before + 1);
    QCOMPARE(rig.finished.size(), 0);
    QVERIFY(rig.client.inFlight());
    QCOMPARE(rig.armed.size(), 1);
    QCOMPARE(rig.armed.at(0).ms, 15000);
    // Firing the recorded callback stands in for the 15 s expiry without waiting for it.
    rig.armed.at(0).fire();
    QTRY_COMPARE(rig.finished.size(), 1);
    QCOMPARE(rig.finished.at(0).at(2).toString(), TransportFailure);
    QVERIFY(!rig.client.inFlight());
    // After a short wait there must still be only one answer, so the abort and the reply's own end
    // do not both emit.
    QTest::qWait(50);
    QCOMPARE(rig.finished.size(), 1);
}

void TestWeatherClient::oneRequestAtATime()
{
    m_service.setHandler([](const FakeHttpRequest &) { return Reply().deliveredAs(Reply::Delivery::Hold); });
    Rig rig(m_service);
    rig.client.fetchWeather(QStringLiteral("first"), 39.9, 116.4);
    // While "first" is held, "second" is refused at once, before this line returns and without
    // waiting.
    rig.client.fetchWeather(QStringLiteral("second"), 31.2, 121.5);
    QCOMPARE(rig.finished.size(), 1);
    QCOMPARE(rig.finished.at(0).at(0).toString(), QStringLiteral("second"));
    QVERIFY(!rig.finished.at(0).at(2).toString().isEmpty());
    // The refusal leaves the first request in flight.
    QVERIFY(rig.client.inFlight());
    rig.armed.at(0).fire();
    QTRY_COMPARE(rig.finished.size(), 2);
    QCOMPARE(rig.finished.at(1).at(0).toString(), QStringLiteral("first"));
    // Still one timer: the refused call armed none.
    QCOMPARE(rig.armed.size(), 1);
}

void TestWeatherClient::refusesBadRequestsAtOnce_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    // An empty expected text accepts any non-empty refusal.
    QTest::addColumn<QString>("error"); // empty: any refusal text
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("empty id") << QString() << 39.9 << 116.4 << QStringLiteral("天气请求标识无效。");
    // 129 characters is refused, so the id length limit lies below 129.
    QTest::newRow("id of 129") << QString(129, QLatin1Char('a')) << 39.9 << 116.4 << QStringLiteral("天气请求标识无效。");
    QTest::newRow("latitude 90.01") << QStringLiteral("id") << 90.01 << 0.0 << QString();
    QTest::newRow("longitude -180.5") << QStringLiteral("id") << 0.0 << -180.5 << QString();
    QTest::newRow("not a number") << QStringLiteral("id") << nan << 0.0 << QString();
}

void TestWeatherClient::refusesBadRequestsAtOnce()
{
    QFETCH(QString, id);
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(QString, error);
    m_service.setHandler({});
    const qsizetype before = m_service.requests().size();
    Rig rig(m_service);
    rig.client.fetchWeather(id, latitude, longitude);
    // The refusal is emitted before fetchWeather returns; nothing waits here.
    QCOMPARE(rig.finished.size(), 1);
    QCOMPARE(rig.finished.at(0).at(0).toString(), id);
    QVERIFY(rig.finished.at(0).at(1).toMap().isEmpty());
    if (error.isEmpty())
        QVERIFY(!rig.finished.at(0).at(2).toString().isEmpty());
    else
        QCOMPARE(rig.finished.at(0).at(2).toString(), error);
    QVERIFY(!rig.client.inFlight());
    // The client is as it was: the next good request goes.
    QCOMPARE(rig.fetch(QStringLiteral("next"), 39.9, 116.4).second, QString());
    // Only "next" reached the service; the refused call sent nothing.
    QCOMPARE(m_service.requests().size(), before + 1);
}

QTEST_GUILESS_MAIN(TestWeatherClient)
#include "tst_weatherclient.moc"
