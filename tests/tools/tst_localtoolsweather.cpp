/*
 * Tests how the tools ask for the weather of their stored place through a WeatherClient that
 * reaches a fake HTTP weather service over a loopback network, and what they keep from the
 * answers: the record, the atmosphere derived from it, the status and the cache file beside the
 * tools document. Rig owns one throw-away profile, the loopback network and the client. The
 * client's abort timers are captured rather than run, and the throttle's monotonic clock is a
 * plain field. So a test builds a Rig, starts the tools (optionally with a Beijing room already on
 * disk), then advances `monotonicMs` or fires timers by hand. The fake service is shared by every
 * test; `init` resets its handler and drops held requests so no answer leaks into the next test.
 */
#include "buildsettings.h"
#include "fakehttpserver.h"
#include "fakeweatherservice.h"
#include "tools/localtools.h"
#include "loopbacknetworkaccessmanager.h"
#include "toolsfixture.h"
#include "tools/weatherclient.h"
#include "tools/weatherrelay.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtNetwork/QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace ToolsFixture;

namespace {

// Both the client's default base and the fake service's address; refusesWithoutServiceOrCity
// treats any other base as no usable service.
const QUrl Origin(QString::fromLatin1(MipoBuild::weatherBaseUrl));
// A prefix: the tools append the reason of the failure to it, as the 404 and array rows show.
const QString Failed = QStringLiteral("天气更新失败，继续使用可用缓存或本地昼夜：");
// A whole status, used when a well-formed record is refused after reading.
const QString Refused = QStringLiteral("天气响应无效，继续使用可用缓存或本地昼夜。");

// A UTC timestamp with milliseconds, offset from now by `seconds`; negative values lie in the
// past.
QString isoIn(qint64 seconds)
{
    return QDateTime::currentDateTimeUtc().addSecs(seconds).toString(Qt::ISODateWithMs);
}

// A record for the request's place with one key changed (an invalid value removes it).
FakeHttpResponse recordWith(const FakeHttpRequest &request, const QString &key, const QJsonValue &value)
{
    // The record already matches the request's place, so the one changed key is the only thing
    // that can make it wrong.
    QJsonObject record = FakeWeatherService::currentRecord(request);
    if (value.isUndefined())
        record.remove(key);
    else
        record.insert(key, value);
    return FakeHttpResponse::json(200, record);
}

// Good answers, held back until the test lets them go.
void holdGoodAnswers(FakeWeatherService &service)
{
    // Every request is held until the test calls `releaseHeld`, or until `init` drops it before
    // the next test.
    service.setHandler([](const FakeHttpRequest &request) {
        return FakeHttpResponse::json(200, FakeWeatherService::currentRecord(request))
            .deliveredAs(FakeHttpResponse::Delivery::Hold);
    });
}

QVariantMap roomAt(const QString &mode, const QString &name, double latitude, double longitude)
{
    QVariantMap room = ToolsFixture::room();
    room.insert(QStringLiteral("mode"), mode);
    room.insert(QStringLiteral("location"), QVariantMap {{QStringLiteral("name"), name},
                                                         {QStringLiteral("latitude"), latitude},
                                                         {QStringLiteral("longitude"), longitude}});
    return room;
}

// The tools of a throw-away profile wired to a weather client that reaches the fake service, as the
// start-up wires them; the monotonic clock of the throttle and the client's abort timers are the test's.
struct Rig
{
    // `client` is built from `network.get()`, so `network` must be declared before `client`, as it
    // is below; the third argument records each abort timer instead of starting one.
    explicit Rig(const FakeWeatherService &service, const QUrl &base = Origin)
        : network(service.newNetwork(nullptr))
        , client(base, network.get(), [this](QNetworkReply *, int ms, std::function<void()> fire) {
            abortTimers.append({ms, std::move(fire)});
        })
    {
    }

    LocalTools &start()
    {
        // Each call builds fresh tools on the same profile, so a second start reads what the first
        // one wrote.
        LocalTools &tools = profile.start();
        // The wall clock stands still, so the daylight part of two atmospheres taken apart is the same.
        tools.setClock(Clock{[now = QDateTime::currentMSecsSinceEpoch()] { return now; }, [this] { return monotonicMs; }});
        // The relay links the tools' weather requests to the client and its answers back to the
        // tools; without it a request never reaches the service.
        WeatherRelay::connect(tools, client);
        return tools;
    }

    // A stored room that follows the weather in Beijing.
    LocalTools &startInBeijing()
    {
        // QVERIFY returns from a void function and cannot be used in one that returns a reference,
        // so a failed write aborts the run.
        if (!profile.write(with(document(), QStringLiteral("room"), roomAt("weather", "北京", 39.9, 116.4))))
            qFatal("cannot write the tools document");
        return start();
    }

    LocalTools &tools() { return *profile.tools; }
    // The busy flag lives in the room snapshot, not in the atmosphere.
    bool busy() { return tools().room().value(QStringLiteral("busy")).toBool(); }
    QString weather() { return tools().atmosphere().value(QStringLiteral("weather")).toString(); }
    // The cache file is the tools document's path with ".weather" appended.
    QString cachePath() const { return profile.path() + QStringLiteral(".weather"); }

    // Asks for the weather and waits for the answer.
    bool update()
    {
        tools().requestWeather();
        // Returns false only if the busy flag stays set for 10 s; the outcome of the update is
        // left for the caller to check.
        return QTest::qWaitFor([this] { return !busy(); }, 10000);
    }

    struct Timer {
        int ms;
        std::function<void()> fire;
    };

    Profile profile;
    std::unique_ptr<LoopbackNetworkAccessManager> network;
    WeatherClient client;
    QList<Timer> abortTimers;
    // Tests only ever add to this value, so the throttle sees the time since the last update grow
    // by exactly what they add.
    qint64 monotonicMs = 1000000;
};

} // namespace

class TestLocalToolsWeather : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void updatesFromTheServiceAndCachesTheRecord();
    void badAnswersKeepTheLastGoodAtmosphere_data();
    void badAnswersKeepTheLastGoodAtmosphere();
    void throttlesAndKeepsOneRequest();
    void refusesWithoutServiceOrCity_data();
    void refusesWithoutServiceOrCity();
    void ignoresAnswersToForgottenRequests_data();
    void ignoresAnswersToForgottenRequests();
    void keepsAnOldRecordWithoutShowingIt();
    void keepsTheRecordInMemoryWhenTheCacheCannotBeWritten();
    void readsTheCacheAtLoad_data();
    void readsTheCacheAtLoad();
    void storesTheRoundedPlace_data();
    void storesTheRoundedPlace();
    void refusesABadPlace_data();
    void refusesABadPlace();

private:
    // Started once in initTestCase and shared by every test function and data row.
    FakeWeatherService m_service {Origin};
};

void TestLocalToolsWeather::initTestCase()
{
    QVERIFY(m_service.start());
}

void TestLocalToolsWeather::init()
{
    // An empty handler lets the service give its default good record.
    m_service.setHandler({});
    m_service.server().dropHeld();
}

void TestLocalToolsWeather::updatesFromTheServiceAndCachesTheRecord()
{
    Rig rig(m_service);
    LocalTools &tools = rig.start();
    // Before any answer the atmosphere is the fallback, and "cloudy" is what that fallback shows.
    QVERIFY(tools.setRoom(QStringLiteral("weather"), QStringLiteral("clear"), QStringLiteral("day"),
                          QStringLiteral("standard")));
    QVERIFY(tools.setWeatherLocation(QStringLiteral("北京"), 39.9, 116.4));
    QCOMPARE(rig.weather(), QStringLiteral("cloudy"));
    QVERIFY(tools.atmosphere().value(QStringLiteral("fallback")).toBool());

    // An extra key the tools must drop when they keep the record.
    m_service.setHandler([](const FakeHttpRequest &request) {
        return recordWith(request, QStringLiteral("source"), QStringLiteral("station 54511"));
    });
    QSignalSpy requested(&tools, &LocalTools::weatherRequested);
    tools.requestWeather();
    QCOMPARE(tools.status(), QStringLiteral("正在更新所选城市天气…"));
    QVERIFY(rig.busy());
    QCOMPARE(requested.size(), 1);
    // The request's id, as emitted with the signal, before any answer arrives.
    const QString id = requested.at(0).at(0).toString();
    // The id is 73 characters and begins with the session generation and a colon.
    QCOMPARE(id.size(), 73);
    QVERIFY(id.startsWith(tools.sessionGeneration() + QLatin1Char(':')));
    QCOMPARE(requested.at(0).at(1).toDouble(), 39.9);
    QCOMPARE(requested.at(0).at(2).toDouble(), 116.4);
    // QTRY_VERIFY spins the event loop so the reply can be delivered.
    QTRY_VERIFY(!rig.busy());

    QCOMPARE(tools.status(), QStringLiteral("天气已更新。"));
    const QVariantMap atmosphere = tools.atmosphere();
    // The fake record's condition "rain" shows up in the atmosphere as "rainstorm" at intensity
    // 0.6.
    QCOMPARE(atmosphere.value(QStringLiteral("weather")).toString(), QStringLiteral("rainstorm"));
    QCOMPARE(atmosphere.value(QStringLiteral("intensity")).toDouble(), 0.6);
    QVERIFY(atmosphere.value(QStringLiteral("hasWeatherObservation")).toBool());
    QCOMPARE(m_service.requests().constLast().json().value(QStringLiteral("latitude")).toDouble(), 39.9);

    // Only the record's own keys are kept and written, as compact JSON, for the owner alone.
    QVERIFY(!tools.weatherRecord().contains(QStringLiteral("source")));
    // Eight keys remain once "source" is gone.
    QCOMPARE(tools.weatherRecord().size(), 8);
    const QByteArray cached = TestFiles::read(rig.cachePath());
    QCOMPARE(cached, LocalTools::compactJson(tools.weatherRecord()));
    // Every group and other permission bit; none may be set on the cache file.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(QFile::permissions(rig.cachePath()) & others, QFile::Permissions());

    // A fresh start reads it back.
    LocalTools &again = rig.start();
    // `rig.weather()` now reads the new tools, because `profile.tools` follows the latest start.
    QCOMPARE(again.weatherRecord().value(QStringLiteral("condition")).toString(), QStringLiteral("rain"));
    QCOMPARE(rig.weather(), QStringLiteral("rainstorm"));
}

void TestLocalToolsWeather::badAnswersKeepTheLastGoodAtmosphere_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("status");
    // A transport failure says the failure once: the client's text, not after the tools' own.
    const QString transport = QStringLiteral("天气更新失败，保留本地氛围。");
    // Statuses other than a redirect arrive as an invalid response, with that reason after the
    // tools' prefix.
    const QString invalid = Failed + QStringLiteral("天气响应无效。");
    // A redirect is not followed; it ends as a transport failure like a refused connection.
    QTest::newRow("302") << "302" << transport;
    QTest::newRow("404") << "404" << invalid;
    QTest::newRow("503") << "503" << invalid;
    // A 40000-byte body also ends as a transport failure rather than as invalid data.
    QTest::newRow("40 KB") << "40KB" << transport;
    QTest::newRow("a 200 that is no object") << "array" << Failed + QStringLiteral("天气数据无效。");
    // These three parse as records but are refused: the place key differs from the request's,
    // fetchedAt is 301 s ahead, or observedAt is 301 s after fetchedAt.
    QTest::newRow("locationKey of another request") << "otherPlace" << Refused;
    QTest::newRow("fetchedAt in the future") << "future" << Refused;
    QTest::newRow("observedAt after fetchedAt + 300 s") << "observedLate" << Refused;
    QTest::newRow("a refused connection") << "refused" << transport;
    QTest::newRow("a server that never answers") << "silent" << transport;
}

void TestLocalToolsWeather::badAnswersKeepTheLastGoodAtmosphere()
{
    QFETCH(QString, answer);
    QFETCH(QString, status);
    Rig rig(m_service);
    LocalTools &tools = rig.startInBeijing();
    // A first good update sets the baseline that every bad answer must leave untouched.
    QVERIFY(rig.update());
    QCOMPARE(tools.status(), QStringLiteral("天气已更新。"));
    const QVariantMap good = tools.weatherRecord();
    const QVariantMap atmosphere = tools.atmosphere();
    const QByteArray cached = TestFiles::read(rig.cachePath());
    QCOMPARE(atmosphere.value(QStringLiteral("weather")).toString(), QStringLiteral("rainstorm"));

    m_service.setHandler([answer](const FakeHttpRequest &request) -> FakeHttpResponse {
        if (answer == QLatin1String("302"))
            return FakeHttpResponse::json(302, FakeWeatherService::currentRecord(request))
                .withHeader("Location", "https://weather.mipo.example/v1/elsewhere");
        if (answer == QLatin1String("404") || answer == QLatin1String("503"))
            return FakeHttpResponse::raw(answer.toInt(), "{}");
        if (answer == QLatin1String("40KB"))
            return FakeHttpResponse::raw(200, "{\"pad\":\"" + QByteArray(40000, 'x') + "\"}");
        if (answer == QLatin1String("array"))
            return FakeHttpResponse::raw(200, QJsonDocument(QJsonArray {FakeWeatherService::currentRecord(request)})
                                                  .toJson(QJsonDocument::Compact));
        if (answer == QLatin1String("otherPlace"))
            return recordWith(request, QStringLiteral("locationKey"), QStringLiteral("31.2,121.5"));
        if (answer == QLatin1String("future"))
            return recordWith(request, QStringLiteral("fetchedAt"), isoIn(301));
        if (answer == QLatin1String("observedLate")) {
            QJsonObject record = FakeWeatherService::currentRecord(request);
            record.insert(QStringLiteral("fetchedAt"), isoIn(-3600));
            record.insert(QStringLiteral("observedAt"), isoIn(-3600 + 301));
            return FakeHttpResponse::json(200, record);
        }
        if (answer == QLatin1String("silent"))
            return FakeHttpResponse().deliveredAs(FakeHttpResponse::Delivery::Hold);
        return FakeHttpResponse::json(200, FakeWeatherService::currentRecord(request));
    });
    if (answer == QLatin1String("refused"))
        rig.network->setReachable(false);
    // 30000 ms is exactly where throttlesAndKeepsOneRequest shows a new request is allowed again.
    rig.monotonicMs += 30000;
    tools.requestWeather();
    QVERIFY(rig.busy());
    if (answer == QLatin1String("silent")) {
        // Once the request is held, two abort timers have been recorded; the last one, at 15000
        // ms, is fired by hand to stand in for the timeout.
        QTRY_COMPARE(m_service.server().heldCount(), 1);
        QVERIFY(rig.busy());
        QCOMPARE(rig.abortTimers.size(), 2);
        QCOMPARE(rig.abortTimers.constLast().ms, 15000);
        rig.abortTimers.constLast().fire(); // what the 15 s timer does
    }
    QTRY_VERIFY(!rig.busy());
    QCOMPARE(tools.status(), status);
    // The record, the atmosphere and the cache bytes are all as they were before the bad answer.
    QCOMPARE(tools.weatherRecord(), good);
    QCOMPARE(tools.atmosphere(), atmosphere);
    QCOMPARE(TestFiles::read(rig.cachePath()), cached);
}

void TestLocalToolsWeather::throttlesAndKeepsOneRequest()
{
    Rig rig(m_service);
    LocalTools &tools = rig.startInBeijing();
    holdGoodAnswers(m_service);
    QSignalSpy requested(&tools, &LocalTools::weatherRequested);
    QSignalSpy changed(&tools, &LocalTools::changed);
    tools.requestWeather();
    // The first request is held, so a second one finds one already pending and is swallowed: no
    // signal, no change, the same status.
    QTRY_COMPARE(m_service.server().heldCount(), 1);
    changed.clear();
    tools.requestWeather();
    QCOMPARE(requested.size(), 1);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(tools.status(), QStringLiteral("正在更新所选城市天气…"));

    // The held answers were already built as good ones; clearing the handler keeps later requests
    // from being held.
    m_service.setHandler({});
    m_service.server().releaseHeld();
    QTRY_VERIFY(!rig.busy());
    QCOMPARE(tools.status(), QStringLiteral("天气已更新。"));

    // Throttle trace: 10000 ms after the update is refused with its own status, 29999 ms is still
    // refused, and 30000 ms goes through as the second request.
    rig.monotonicMs += 10000;
    tools.requestWeather();
    QCOMPARE(tools.status(), QStringLiteral("天气刚刚更新，请稍后重试。"));
    QCOMPARE(requested.size(), 1);
    rig.monotonicMs += 19999;
    tools.requestWeather();
    QCOMPARE(requested.size(), 1);
    rig.monotonicMs += 1;
    QVERIFY(rig.update());
    QCOMPARE(requested.size(), 2);

    // A new place may be asked for at once.
    QVERIFY(tools.setWeatherLocation(QStringLiteral("上海"), 31.2, 121.5));
    // A new place clears the old record, and its first update ignores the throttle.
    QVERIFY(tools.weatherRecord().isEmpty());
    QVERIFY(rig.update());
    QCOMPARE(requested.size(), 3);
    QCOMPARE(tools.status(), QStringLiteral("天气已更新。"));
    QCOMPARE(tools.weatherRecord().value(QStringLiteral("locationKey")).toString(), QStringLiteral("31.2,121.5"));
}

void TestLocalToolsWeather::refusesWithoutServiceOrCity_data()
{
    QTest::addColumn<QUrl>("base");
    QTest::addColumn<QVariantMap>("room");
    QTest::addColumn<QString>("status");
    // A room that follows the weather at a valid place, so only the service address decides these
    // rows.
    const QVariantMap weatherAtBeijing = roomAt("weather", "北京", 39.9, 116.4);
    QVariantMap weatherWithoutCity = ToolsFixture::room();
    weatherWithoutCity.insert(QStringLiteral("mode"), QStringLiteral("weather"));
    const QString unavailable = QStringLiteral("天气服务当前不可用，继续显示本地昼夜。");
    // A missing address and a plain-HTTP address both count as no service.
    QTest::newRow("no service address") << QUrl() << weatherAtBeijing << unavailable;
    QTest::newRow("a service address without TLS") << QUrl(QStringLiteral("http://weather.mipo.example"))
                                                   << weatherAtBeijing << unavailable;
    // Daylight mode, fixed mode and a weather room without a location all give the same status,
    // whatever the service.
    QTest::newRow("following the daylight") << Origin << roomAt("daylight", "北京", 39.9, 116.4)
                                            << QStringLiteral("请先选择跟随天气并设置城市。");
    QTest::newRow("a fixed look") << Origin << roomAt("fixed", "北京", 39.9, 116.4)
                                  << QStringLiteral("请先选择跟随天气并设置城市。");
    QTest::newRow("no city") << Origin << weatherWithoutCity << QStringLiteral("请先选择跟随天气并设置城市。");
}

void TestLocalToolsWeather::refusesWithoutServiceOrCity()
{
    QFETCH(QUrl, base);
    QFETCH(QVariantMap, room);
    QFETCH(QString, status);
    Rig rig(m_service, base);
    // The room is on disk before the start, so the tools load it rather than get it through
    // setRoom.
    QVERIFY(rig.profile.write(with(document(), QStringLiteral("room"), room)));
    LocalTools &tools = rig.start();
    // Only the two rows with Origin as base report the network as available.
    QCOMPARE(tools.room().value(QStringLiteral("networkAvailable")).toBool(), base == Origin);
    QSignalSpy requested(&tools, &LocalTools::weatherRequested);
    tools.requestWeather();
    QCOMPARE(tools.status(), status);
    // The refusal comes before any request: no signal, and the busy flag never set.
    QCOMPARE(requested.size(), 0);
    QVERIFY(!rig.busy());
}

void TestLocalToolsWeather::ignoresAnswersToForgottenRequests_data()
{
    QTest::addColumn<QString>("forget");
    QTest::newRow("the room was changed") << "setRoom";
    QTest::newRow("the place was changed") << "setWeatherLocation";
    QTest::newRow("the service went away") << "offline";
    QTest::newRow("the session was renewed") << "renewSession";
}

void TestLocalToolsWeather::ignoresAnswersToForgottenRequests()
{
    QFETCH(QString, forget);
    Rig rig(m_service);
    LocalTools &tools = rig.startInBeijing();
    holdGoodAnswers(m_service);
    tools.requestWeather();
    QTRY_COMPARE(m_service.server().heldCount(), 1);
    // Each branch changes something the pending request depended on, so its answer must be
    // dropped.
    if (forget == QLatin1String("setRoom"))
        QVERIFY(tools.setRoom(QStringLiteral("weather"), QStringLiteral("snow"), QStringLiteral("night"),
                              QStringLiteral("light")));
    else if (forget == QLatin1String("setWeatherLocation"))
        QVERIFY(tools.setWeatherLocation(QStringLiteral("北京西"), 39.9, 116.3));
    else if (forget == QLatin1String("offline"))
        tools.setNetworkAvailable(false);
    else
        tools.renewSession();
    // The change clears the busy flag at once, before the held answer arrives.
    QVERIFY(!rig.busy());
    const QString status = tools.status();
    QSignalSpy changed(&tools, &LocalTools::changed);

    m_service.setHandler({});
    m_service.server().releaseHeld();
    // Waits for the client to finish the reply, which the tools must then ignore.
    QTRY_VERIFY(!rig.client.inFlight());
    // No status change, no announcement, no record and no cache file come from the late answer.
    QCOMPARE(tools.status(), status);
    QCOMPARE(changed.size(), 0);
    QVERIFY(tools.weatherRecord().isEmpty());
    QVERIFY(!QFile::exists(rig.cachePath()));
}

void TestLocalToolsWeather::keepsAnOldRecordWithoutShowingIt()
{
    Rig rig(m_service);
    LocalTools &tools = rig.startInBeijing();
    m_service.setHandler([](const FakeHttpRequest &request) {
        QJsonObject record = FakeWeatherService::currentRecord(request);
        // fetchedAt seven hours ago and no observedAt: the record is stored and cached, yet the
        // atmosphere stays on the fallback.
        record.insert(QStringLiteral("fetchedAt"), isoIn(-7 * 3600));
        record.remove(QStringLiteral("observedAt"));
        return FakeHttpResponse::json(200, record);
    });
    QVERIFY(rig.update());
    QCOMPARE(tools.status(), QStringLiteral("天气数据已过期，继续显示本地昼夜。"));
    QCOMPARE(tools.weatherRecord().value(QStringLiteral("condition")).toString(), QStringLiteral("rain"));
    QVERIFY(QFile::exists(rig.cachePath()));
    QCOMPARE(rig.weather(), QStringLiteral("cloudy"));
    QVERIFY(tools.atmosphere().value(QStringLiteral("fallback")).toBool());
}

void TestLocalToolsWeather::keepsTheRecordInMemoryWhenTheCacheCannotBeWritten()
{
    Rig rig(m_service);
    // A directory in the cache file's place makes the cache write fail while the update itself
    // succeeds.
    QVERIFY(QDir().mkpath(rig.cachePath())); // a folder where the file would go
    LocalTools &tools = rig.startInBeijing();
    QVERIFY(rig.update());
    // The success status gains a second sentence, and the record still drives the atmosphere.
    QCOMPARE(tools.status(), QStringLiteral("天气已更新。 本次天气仅保存在内存中。"));
    QCOMPARE(rig.weather(), QStringLiteral("rainstorm"));
}

void TestLocalToolsWeather::readsTheCacheAtLoad_data()
{
    QTest::addColumn<QByteArray>("cache");
    QTest::addColumn<bool>("link");
    QTest::addColumn<bool>("trusted");
    // One timestamp for all rows, taken when the data is built, so each record is current when
    // read.
    const QString now = isoIn(0);
    QJsonObject record {{QStringLiteral("schemaVersion"), 1},    {QStringLiteral("locationKey"), "39.9,116.4"},
                        {QStringLiteral("condition"), "snow"},   {QStringLiteral("intensity"), 0.3},
                        {QStringLiteral("isStale"), false},      {QStringLiteral("fetchedAt"), now},
                        {QStringLiteral("observedAt"), now}};
    const QByteArray plain = QJsonDocument(record).toJson(QJsonDocument::Compact);
    // Padded with a key of its own to an exact size: a record read back stays whole.
    const auto padded = [&record](qsizetype size) {
        QJsonObject copy = record;
        copy.insert(QStringLiteral("note"), QString());
        const qsizetype base = QJsonDocument(copy).toJson(QJsonDocument::Compact).size();
        copy.insert(QStringLiteral("note"), QString(size - base, QLatin1Char('n')));
        return QJsonDocument(copy).toJson(QJsonDocument::Compact);
    };
    QJsonObject elsewhere = record;
    // The same place written with two decimals; the key no longer matches the "39.9,116.4" of the
    // stored room, so the record is refused.
    elsewhere.insert(QStringLiteral("locationKey"), QStringLiteral("39.90,116.40"));
    QTest::newRow("a current record") << plain << false << true;
    QTest::newRow("16384 bytes") << padded(16384) << false << true;
    QTest::newRow("16385 bytes") << padded(16385) << false << false;
    // Cutting the last five bytes leaves JSON that does not parse.
    QTest::newRow("damaged") << plain.left(plain.size() - 5) << false << false;
    QTest::newRow("an array") << QByteArray("[" + plain + "]") << false << false;
    QTest::newRow("another place") << QJsonDocument(elsewhere).toJson(QJsonDocument::Compact) << false << false;
    // The good record reached through a symbolic link is not read.
    QTest::newRow("a link to a good record") << plain << true << false;
}

void TestLocalToolsWeather::readsTheCacheAtLoad()
{
    QFETCH(QByteArray, cache);
    QFETCH(bool, link);
    QFETCH(bool, trusted);
    Rig rig(m_service);
    QVERIFY(QDir().mkpath(rig.profile.directory()));
    if (link) {
        const QString target = rig.profile.temp.filePath(QStringLiteral("elsewhere.json"));
        QVERIFY(TestFiles::write(target, cache));
        QVERIFY(QFile::link(target, rig.cachePath()));
    } else {
        QVERIFY(TestFiles::write(rig.cachePath(), cache));
    }
    LocalTools &tools = rig.startInBeijing();
    // A trusted cache shows its "snow" from the start; any other is ignored and the fallback
    // shows.
    QCOMPARE(!tools.weatherRecord().isEmpty(), trusted);
    QCOMPARE(rig.weather(), trusted ? QStringLiteral("snow") : QStringLiteral("cloudy"));
    if (trusted)
        QCOMPARE(LocalTools::compactJson(tools.weatherRecord()), cache);
    // A refused cache leaves the tools healthy.
    QVERIFY(tools.healthy());
}

void TestLocalToolsWeather::storesTheRoundedPlace_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<QString>("storedName");
    QTest::addColumn<double>("storedLatitude");
    QTest::addColumn<double>("storedLongitude");
    QTest::addColumn<QString>("key");
    // 31.24 rounds to 31.2 and 121.47 to 121.5; the name loses its spaces.
    QTest::newRow("trimmed, to 0.1 degree") << "  上海 " << 31.24 << 121.47 << "上海" << 31.2 << 121.5 << "31.2,121.5";
    // 22.25 rounds up to 22.3 and -73.35 away from zero to -73.4.
    QTest::newRow("halves away from zero") << "somewhere" << 22.25 << -73.35 << "somewhere" << 22.3 << -73.4
                                           << "22.3,-73.4";
    // -0.04 rounds to 0.0 without a sign, so the key reads "0.0,0.0" and not "-0.0,0.0".
    QTest::newRow("no negative zero") << "on the equator" << -0.04 << 0.0 << "on the equator" << 0.0 << 0.0
                                      << "0.0,0.0";
    // The bounds are accepted: a 60-code-unit name, latitude 90 and longitude -180.
    QTest::newRow("60 code units") << QString(60, QLatin1Char('n')) << 90.0 << -180.0 << QString(60, QLatin1Char('n'))
                                   << 90.0 << -180.0 << "90.0,-180.0";
}

void TestLocalToolsWeather::storesTheRoundedPlace()
{
    QFETCH(QString, name);
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(QString, storedName);
    QFETCH(double, storedLatitude);
    QFETCH(double, storedLongitude);
    QFETCH(QString, key);
    Rig rig(m_service);
    LocalTools &tools = rig.start();
    QVERIFY(tools.setWeatherLocation(name, latitude, longitude));
    const QVariantMap room = tools.room();
    // Setting a place does not change the mode; the fresh profile's room stays in daylight.
    QCOMPARE(room.value(QStringLiteral("mode")).toString(), QStringLiteral("daylight"));
    const QVariantMap location = room.value(QStringLiteral("location")).toMap();
    QCOMPARE(location.value(QStringLiteral("name")).toString(), storedName);
    QCOMPARE(location.value(QStringLiteral("latitude")).toDouble(), storedLatitude);
    QCOMPARE(location.value(QStringLiteral("longitude")).toDouble(), storedLongitude);
    // QCOMPARE treats -0.0 as equal to 0.0, so the sign bit is checked on its own.
    QVERIFY(!std::signbit(location.value(QStringLiteral("latitude")).toDouble()) || storedLatitude < 0);
    QCOMPARE(LocalTools::parseCoordinate(location), key);
    // The file holds it, and a room change keeps it.
    QVERIFY(tools.setRoom(QStringLiteral("weather"), QStringLiteral("fog"), QStringLiteral("dusk"),
                          QStringLiteral("off")));
    // Reads the tools document as it is on disk after the room change.
    const QVariantMap stored = QJsonDocument::fromJson(rig.profile.bytes()).object().toVariantMap();
    QCOMPARE(stored.value(QStringLiteral("room")).toMap().value(QStringLiteral("location")).toMap(), location);
    QCOMPARE(stored.value(QStringLiteral("room")).toMap().value(QStringLiteral("mode")).toString(),
             QStringLiteral("weather"));
}

void TestLocalToolsWeather::refusesABadPlace_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    const double inf = std::numeric_limits<double>::infinity();
    // Each row crosses one limit: a name one code unit too long, a name that trims to nothing, a
    // coordinate out of range, NaN or infinity.
    QTest::newRow("61 code units") << QString(61, QLatin1Char('n')) << 30.0 << 120.0;
    QTest::newRow("only spaces") << "   " << 30.0 << 120.0;
    QTest::newRow("latitude 90.1") << "north" << 90.1 << 0.0;
    QTest::newRow("longitude -180.01") << "west" << 0.0 << -180.01;
    QTest::newRow("not a number") << "nowhere" << std::numeric_limits<double>::quiet_NaN() << 0.0;
    QTest::newRow("infinite") << "far" << 0.0 << inf;
}

void TestLocalToolsWeather::refusesABadPlace()
{
    QFETCH(QString, name);
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    Rig rig(m_service);
    LocalTools &tools = rig.start();
    const QVariantMap before = tools.room();
    QVERIFY(!tools.setWeatherLocation(name, latitude, longitude));
    QCOMPARE(tools.status(), QStringLiteral("请输入有效的城市和坐标。"));
    QCOMPARE(tools.room(), before);
    // A refused place writes nothing, so a fresh profile still has no tools document.
    QVERIFY(!QFile::exists(rig.profile.path()));
}

QTEST_GUILESS_MAIN(TestLocalToolsWeather)
#include "tst_localtoolsweather.moc"
