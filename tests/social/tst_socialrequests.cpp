/*
 * Qt Test cases for how SocialClient starts up and talks to its service over HTTP, run against a
 * SocialRig that supplies profiles, clients and a scripted fake service. A fresh rig is made
 * before every test slot. Each test asks it for a client for a new profile, waits for the
 * credential restore where needed, scripts replies on a route and drives the client through
 * refresh() or requestCode(). It then checks the status text, the busy state, the files in the
 * profile's state directory and the requests the fake server recorded. The device file, the
 * accepted service address, reply validation, header handling and the overall request deadline are
 * covered in turn.
 */
#include "recordfixtures.h"
#include "socialrig.h"
#include "statustexts.h"

#include "testfiles.h"

#include <QtCore/QJsonDocument>
#include <QTest>

using PetSocial::SocialClient;

using StatusTexts::kProtocol;
using StatusTexts::kUnavailable;
using StatusTexts::kSignedOut;

namespace {

// Status texts the client shows when its secure store is unusable and when the service address is
// not the built-in one.
const QString kStoreUnusable = QStringLiteral("系统安全存储不可用，未保存登录凭据");
const QString kNotConfigured = QStringLiteral("好友服务配置不可用，离线桌宠仍可使用");

// Builds the exact compact bytes expected in device.json. Tests compare the file byte for byte, so
// the keys and version must match what the client writes.
QByteArray deviceJson(const QString &deviceId, const QString &profileId, int version = 1)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("deviceID"), deviceId},
                                     {QStringLiteral("localProfileID"), profileId},
                                     {QStringLiteral("version"), version}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

class TestSocialRequests : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void firstStartWritesTheDeviceFile();
    void deviceFile_data();
    void deviceFile();
    void onlyTheBuiltInAddressIsConfigured_data();
    void onlyTheBuiltInAddressIsConfigured();
    void replies_data();
    void replies();
    void cookiesAreNeitherKeptNorSent();
    void deadlineEndsATricklingReply();

private:
    std::unique_ptr<SocialRig> m_rig;
};

void TestSocialRequests::init()
{
    // Qt Test calls init() before each test slot, so every test gets its own rig and fake service.
    // started reports whether the rig came up.
    m_rig = std::make_unique<SocialRig>();
    QVERIFY(m_rig->started);
}

void TestSocialRequests::firstStartWritesTheDeviceFile()
{
    const SocialRig::Profile profile = m_rig->newProfile();
    auto client = m_rig->client(profile);
    QVERIFY(client->configured());
    QVERIFY(SocialRig::waitRestored(*client));
    // A new profile starts signed out: the owner is the guest id built from the profile id, the
    // pet is the profile's own, and there is no account key.
    QCOMPARE(client->status(), kSignedOut);
    QCOMPARE(client->ownerId(), QStringLiteral("guest:") + profile.profileId);
    QCOMPARE(client->petId(), profile.petId);
    QVERIFY(client->accountKey().isEmpty());

    const QString state = SocialRig::stateDirectory(profile);
    QVERIFY(!state.isEmpty());
    // 0x0077 masks the group and other permission bits of QFileDevice::Permissions. The state
    // directory must therefore grant nothing to anyone but its owner.
    QCOMPARE(QFileInfo(state).permissions() & 0x0077, QFileDevice::Permissions());
    const QByteArray device = TestFiles::read(state + QStringLiteral("/device.json"));
    // The device file holds exactly the client's device id, the profile id and version 1, and the
    // device id is a canonical UUID.
    QCOMPARE(device, deviceJson(client->deviceId(), profile.profileId));
    QVERIFY(Identity::isCanonicalUuid(client->deviceId()));

    // The same profile finds the same device, whatever address scopes its folder.
    const QString deviceId = client->deviceId();
    // Dropping the client before making another forces the second client to read the device file
    // from disk.
    client.reset();
    auto again = m_rig->client(profile);
    QCOMPARE(again->deviceId(), deviceId);
    QCOMPARE(SocialRig::stateDirectory(profile), state);
}

void TestSocialRequests::deviceFile_data()
{
    QTest::addColumn<QByteArray>("content"); // "<dir>" makes a directory; %1 the profile id
    QTest::addColumn<bool>("configured");
    QTest::addColumn<bool>("keptAsItWas");
    // A fixed lower-case device id. The %1 placeholder in content is replaced by the test's
    // profile id before writing.
    const QString device = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    QTest::newRow("valid") << deviceJson(device, QStringLiteral("%1")) << true << true;
    QTest::newRow("extra key ignored")
        << QByteArray("{\"deviceID\":\"" + device.toUtf8() + "\",\"localProfileID\":\"%1\",\"version\":1,\"x\":2}")
        << true << true;
    // Only an empty file is rewritten with a fresh device record. Every other bad content leaves
    // the client unconfigured and the file untouched.
    QTest::newRow("empty file replaced") << QByteArray() << true << false;
    // A record naming another profile, version 2, or an upper-case device id is refused, not
    // repaired.
    QTest::newRow("other profile") << deviceJson(device, Identity::newUuid()) << false << true;
    QTest::newRow("version 2") << deviceJson(device, QStringLiteral("%1"), 2) << false << true;
    QTest::newRow("upper-case device") << deviceJson(device.toUpper(), QStringLiteral("%1")) << false << true;
    QTest::newRow("not JSON") << QByteArray("device") << false << true;
    // The trailing spaces keep the JSON valid, so only the file's size can make it refused.
    QTest::newRow("1025 bytes") << (deviceJson(device, QStringLiteral("%1")) + QByteArray(1025, ' ')) << false << true;
    // The content "<dir>" puts a directory where the file should be.
    QTest::newRow("a directory") << QByteArray("<dir>") << false << true;
}

void TestSocialRequests::deviceFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, configured);
    QFETCH(bool, keptAsItWas);
    const SocialRig::Profile profile = m_rig->newProfile();
    // A first client creates the state directory and a real device file. That file is then removed
    // and replaced by the row's content.
    m_rig->client(profile).reset();
    const QString file = SocialRig::stateDirectory(profile) + QStringLiteral("/device.json");
    QVERIFY(QFile::remove(file));
    if (content == "<dir>")
        QVERIFY(QDir().mkpath(file));
    else
        QVERIFY(TestFiles::write(file, QString::fromUtf8(content).replace(QStringLiteral("%1"), profile.profileId).toUtf8()));
    // Snapshot taken before the second client starts, to tell whether the client rewrote the file.
    const QByteArray before = TestFiles::read(file);

    auto client = m_rig->client(profile);
    QCOMPARE(client->configured(), configured);
    if (!configured) {
        // When the device file is refused, the client reports the unusable-store text and does not
        // start restoring credentials.
        QCOMPARE(client->status(), kStoreUnusable);
        QVERIFY(!client->restoringCredentials());
    }
    QCOMPARE(TestFiles::read(file) == before, keptAsItWas);
    // A replaced file must hold the new client's device id in the same layout as on a first start.
    if (configured && !keptAsItWas)
        QCOMPARE(TestFiles::read(file), deviceJson(client->deviceId(), profile.profileId));
}

void TestSocialRequests::onlyTheBuiltInAddressIsConfigured_data()
{
    QTest::addColumn<QUrl>("address");
    QTest::addColumn<bool>("configured");
    const QUrl builtIn = SocialClient::defaultServiceUrl();
    // An empty URL selects the built-in address. The built-in address with a path, another host,
    // or plain http are all treated as not configured.
    QTest::newRow("empty means built-in") << QUrl() << true;
    QTest::newRow("built-in") << builtIn << true;
    QTest::newRow("with a path") << builtIn.resolved(QUrl(QStringLiteral("/api"))) << false;
    QTest::newRow("another host") << QUrl(QStringLiteral("https://elsewhere.example")) << false;
    QTest::newRow("plain http") << QUrl(QStringLiteral("http://") + builtIn.host()) << false;
}

void TestSocialRequests::onlyTheBuiltInAddressIsConfigured()
{
    QFETCH(QUrl, address);
    QFETCH(bool, configured);
    auto client = m_rig->client(m_rig->newProfile(), {}, address);
    QCOMPARE(client->configured(), configured);
    if (configured)
        return;
    QCOMPARE(client->status(), kNotConfigured);
    QVERIFY(!client->restoringCredentials());
    // An unconfigured client must start no request for refresh() or requestCode(). This is checked
    // both on the client's side and in the server's log.
    client->refresh();
    client->requestCode(QStringLiteral("a@b.example"));
    QCOMPARE(m_rig->startedRequests(*client), 0);
    QVERIFY(m_rig->service.server().requests().isEmpty());
}

void TestSocialRequests::replies_data()
{
    QTest::addColumn<FakeHttpResponse>("response");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("challenge");
    // A valid challenge reply: version 1, a lower-case challenge id, an expiry in milliseconds and
    // a retry delay. Every refused row breaks one part of it or of the envelope around it.
    const QJsonObject good{{QStringLiteral("version"), 1},
                           {QStringLiteral("challengeID"), QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e")},
                           {QStringLiteral("expiresAt"), 4102444800000.0},
                           {QStringLiteral("retryAfter"), 60}};
    const QString sent = QStringLiteral("验证码已发送，请在10分钟内填写");
    QTest::newRow("good") << FakeHttpResponse::json(200, good) << sent << true;
    // A redirect leads to the unavailable text. The route check in replies() confirms the Location
    // target was never requested.
    QTest::newRow("redirect not followed")
        << FakeHttpResponse::raw(302, QByteArray()).withHeader("Location", "/v1/auth/elsewhere") << kUnavailable << false;
    QTest::newRow("array") << FakeHttpResponse::raw(200, "[]") << kProtocol << false;
    QTest::newRow("empty object") << FakeHttpResponse::raw(200, "{}") << kProtocol << false;
    // A 204 with no body is refused as a protocol error, because this route needs a JSON object
    // back.
    QTest::newRow("no content") << FakeHttpResponse::raw(204, QByteArray(), QByteArray()) << kProtocol << false;
    QTest::newRow("not JSON") << FakeHttpResponse::raw(200, "challenge") << kProtocol << false;
    // A known error code shows its own text, and a non-string error field falls back to the
    // unavailable text. An unknown code is shown inside the generic template.
    QTest::newRow("service code") << FakeHttpResponse::error(500, QStringLiteral("rate_limited"))
                                  << QStringLiteral("请求较频繁，请稍后重试") << false;
    QTest::newRow("code not a string") << FakeHttpResponse::json(500, QJsonObject{{QStringLiteral("error"), 42}})
                                       << kUnavailable << false;
    QTest::newRow("unknown code") << FakeHttpResponse::error(400, QStringLiteral("odd"))
                                  << QStringLiteral("操作未完成（odd）") << false;
    // The prefix {"version":1,"pad":" is 20 bytes and the closing "} is 2. So 20 + (4194305 - 22)
    // + 2 = 4194305 bytes, one more than 4 MiB.
    const QByteArray padded = "{\"version\":1,\"pad\":\"" + QByteArray(4194305 - 22, 'x') + "\"}";
    QTest::newRow("4 MiB + 1") << FakeHttpResponse::raw(200, padded) << kProtocol << false;
    // The server closes the connection without a reply, which shows as unavailable, not as a
    // protocol error.
    QTest::newRow("connection closed") << FakeHttpResponse().deliveredAs(FakeHttpResponse::Delivery::Close)
                                       << kUnavailable << false;
    // The service may add keys of its own to a reply, within the bounds of every reply: 65,536 values,
    // depth 8, strings of 16,384 units.
    const auto withExtra = [&good](const QJsonValue &extra) {
        // Adds the given value under an extra key of the good reply and leaves its required fields
        // intact.
        return FakeHttpResponse::json(200, RecordFixtures::with(good, QStringLiteral("extra"), extra));
    };
    // An array of count zeros, each of which counts as one value.
    const auto zeros = [](int count) { return QJsonArray::fromVariantList(QVariantList(count, 0)); };
    // Wraps an empty array depth - 1 times, so nested(depth) has depth levels of arrays.
    const auto nested = [](int depth) {
        QJsonArray array;
        for (int level = 1; level < depth; ++level)
            array = QJsonArray{array};
        return array;
    };
    // The root object, its four fields and the extra array make 6 values. So 65530 zeros reach
    // exactly 65536, and 65531 zeros go past it.
    QTest::newRow("added key at the values bound") << withExtra(zeros(65536 - 6)) << sent << true;
    QTest::newRow("added key past the values bound") << withExtra(zeros(65536 - 5)) << kProtocol << false;
    QTest::newRow("added key at the depth bound") << withExtra(nested(8)) << sent << true;
    QTest::newRow("added key past the depth bound") << withExtra(nested(9)) << kProtocol << false;
    // A character of one UTF-16 unit repeated 16384 times sits at the string bound; 16385 of them
    // is one past it.
    QTest::newRow("added string at the length bound") << withExtra(QString(16384, u'长')) << sent << true;
    QTest::newRow("added string past the length bound") << withExtra(QString(16385, u'长')) << kProtocol << false;
    QJsonObject upper = good;
    upper.insert(QStringLiteral("challengeID"), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    // An upper-case challenge id or a missing retryAfter turns an otherwise good reply into a
    // protocol error.
    QTest::newRow("challenge id upper case") << FakeHttpResponse::json(200, upper) << kProtocol << false;
    QJsonObject noRetry = good;
    noRetry.remove(QStringLiteral("retryAfter"));
    QTest::newRow("retry time missing") << FakeHttpResponse::json(200, noRetry) << kProtocol << false;
}

void TestSocialRequests::replies()
{
    QFETCH(FakeHttpResponse, response);
    QFETCH(QString, status);
    QFETCH(bool, challenge);
    auto client = m_rig->client(m_rig->newProfile());
    QVERIFY(SocialRig::waitRestored(*client));
    m_rig->service.script("/v1/auth/request", response, 5);
    // The mixed-case address is sent lower-cased, as the check on the first request's email field
    // shows.
    client->requestCode(QStringLiteral("Someone@Example.COM"));
    // The request runs asynchronously: the client is busy right after the call and must settle
    // within the 10-second wait.
    QVERIFY(client->busy());
    QTRY_VERIFY_WITH_TIMEOUT(!client->busy(), 10000);
    QCOMPARE(client->status(), status);
    QCOMPARE(client->emailChallenge().isEmpty(), !challenge);
    const QList<FakeHttpRequest> sent = m_rig->service.server().requests();
    QVERIFY(!sent.isEmpty());
    QCOMPARE(sent.first().route(), QByteArray("/v1/auth/request"));
    QCOMPARE(sent.first().json().value(u"email").toString(), QStringLiteral("someone@example.com"));
    // Every recorded request went to the same route, so no redirect was followed and no other call
    // was made.
    for (const FakeHttpRequest &request : sent)
        QCOMPARE(request.route(), QByteArray("/v1/auth/request"));
}

void TestSocialRequests::cookiesAreNeitherKeptNorSent()
{
    auto client = m_rig->client(m_rig->newProfile());
    QVERIFY(SocialRig::waitRestored(*client));
    // The refusal carries two Set-Cookie headers. The second request then shows whether the client
    // kept them and sent them back.
    m_rig->service.script("/v1/auth/request",
                          FakeHttpResponse::error(429, QStringLiteral("rate_limited"))
                              .withHeader("Set-Cookie", "session=abc; Path=/; Secure")
                              .withHeader("Set-Cookie", "tracker=1"));
    client->requestCode(QStringLiteral("a@b.example"));
    QTRY_VERIFY_WITH_TIMEOUT(!client->busy(), 10000);
    // The rig's requestCode makes a second, successful request, so exactly two requests reach the
    // server.
    QVERIFY(m_rig->requestCode(*client, QStringLiteral("a@b.example")));
    QCOMPARE(m_rig->service.server().requests().size(), 2);
    for (const FakeHttpRequest &request : m_rig->service.server().requests()) {
        // Neither request carries a Cookie or Authorization header, and both declare JSON for
        // Accept and Content-Type.
        QVERIFY(!request.hasHeader("Cookie"));
        QVERIFY(!request.hasHeader("Authorization"));
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    }
    // Any protocol violations the fake service noticed are printed as the failure message.
    QVERIFY2(m_rig->service.violations().isEmpty(), qPrintable(m_rig->service.violations().join(u'\n')));
}

// The transfer timeout alone would wait while bytes keep coming; the deadline ends the request.
void TestSocialRequests::deadlineEndsATricklingReply()
{
    // A 1.5 s deadline for the whole request, shorter than the time the trickled body takes to
    // arrive.
    m_rig->requestTimeoutMs = 1500;
    auto client = m_rig->client(m_rig->newProfile());
    QVERIFY(SocialRig::waitRestored(*client));
    // 2000 spaces before an empty object, sent piece by piece every 50 ms, so bytes keep arriving
    // throughout.
    FakeHttpResponse slow = FakeHttpResponse::raw(200, QByteArray(2000, ' ') + "{}");
    slow.delivery = FakeHttpResponse::Delivery::Trickle;
    slow.trickleIntervalMs = 50;
    m_rig->service.script("/v1/auth/request", slow);
    QElapsedTimer elapsed;
    elapsed.start();
    client->requestCode(QStringLiteral("a@b.example"));
    QTRY_VERIFY_WITH_TIMEOUT(!client->busy(), 10000);
    // The 1400 ms lower bound leaves 100 ms of timer slack below the deadline. The 5000 ms upper
    // bound shows the request stopped near the deadline, well before the 10 s wait ran out.
    QVERIFY(elapsed.elapsed() >= 1400);
    QVERIFY(elapsed.elapsed() < 5000);
    // A request ended by the deadline reports the unavailable text.
    QCOMPARE(client->status(), kUnavailable);
}

QTEST_GUILESS_MAIN(TestSocialRequests)
#include "tst_socialrequests.moc"
