/*
 * Tests the cloud configuration round trip of SocialClient: reading with getCloudConfiguration,
 * and saving with putCloudConfiguration, which needs a fresh read. Results show up in the map from
 * cloudConfiguration(), with keys such as busy, loaded, status, revision and portable. A save
 * carries the revision last read as expectedRevision, so a second device saving on a stale
 * revision meets a conflict and must read again. Other tests feed hand-made replies to check that
 * malformed or oversized records are refused, that replies arriving after sign-out change nothing,
 * and that a 401 signs the client out.
 */
#include "socialrig.h"
#include "statustexts.h"

#include "recordfixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using PetSocial::SocialClient;

using StatusTexts::kProtocol;

namespace {

const QString kEmail = QStringLiteral("cloud@example.com");
// Status shown whenever a save is refused because no current read is loaded.
const QString kReadFirst = QStringLiteral("请先读取当前账号的云端配置，再明确保存");

// A complete preferences section, as the whitelist wants it.
QVariantMap sections(int water)
{
    // Only waterMinutes varies, so saves with different arguments produce distinguishable portable
    // sections.
    return QVariantMap{{QStringLiteral("preferences"),
                        QVariantMap{{QStringLiteral("waterMinutes"), water},
                                    {QStringLiteral("movementMinutes"), 60},
                                    {QStringLiteral("breathingMinutes"), 3},
                                    {QStringLiteral("petScale"), 1.0},
                                    {QStringLiteral("petAssetPack"), QStringLiteral("K7")},
                                    {QStringLiteral("waterEnabled"), true},
                                    {QStringLiteral("movementEnabled"), false},
                                    {QStringLiteral("reduceMotion"), false},
                                    {QStringLiteral("soundEnabled"), true}}}};
}

} // namespace

class TestCloudConfiguration : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void secondDeviceMeetsAConflict();
    void replies_data();
    void replies();
    void putNeedsAFreshRead();
    void lateRepliesAreDropped();
    void unauthorizedSignsOut();

private:
    QVariantMap cloud(const SocialClient &client) const { return client.cloudConfiguration(); }
    // Waits up to 10 s for busy to clear; true means the read finished, not that it succeeded, so
    // callers check status or loaded themselves.
    bool read(SocialClient &client)
    {
        client.getCloudConfiguration();
        return QTest::qWaitFor([&client] { return !client.cloudConfiguration().value(QStringLiteral("busy")).toBool(); },
                               10000);
    }
    bool store(SocialClient &client, const QVariantMap &portable)
    {
        // Short-circuits when the client refuses the save synchronously, so no wait happens for a
        // request never sent.
        return client.putCloudConfiguration(portable)
            && QTest::qWaitFor([&client] { return !client.cloudConfiguration().value(QStringLiteral("busy")).toBool(); },
                               10000);
    }

    std::unique_ptr<SocialRig> m_rig;
};

void TestCloudConfiguration::init()
{
    m_rig = std::make_unique<SocialRig>();
    QVERIFY(m_rig->started);
}

void TestCloudConfiguration::secondDeviceMeetsAConflict()
{
    auto desk = m_rig->client(m_rig->newProfile());
    auto laptop = m_rig->client(m_rig->newProfile());
    QVERIFY(m_rig->signIn(*desk, kEmail));
    QVERIFY(m_rig->signIn(*laptop, kEmail));

    QVERIFY(read(*desk));
    QVariantMap state = cloud(*desk);
    QVERIFY(state.value(QStringLiteral("loaded")).toBool());
    // Before any save the account has no revision, which is why the first save below carries a
    // null expectedRevision.
    QVERIFY(!state.value(QStringLiteral("revision")).isValid());
    QCOMPARE(state.value(QStringLiteral("status")).toString(), QStringLiteral("此账号还没有云端配置"));
    QCOMPARE(state.value(QStringLiteral("ownerId")).toString(), desk->ownerId());
    QCOMPARE(state.value(QStringLiteral("generation")).toString(), desk->generation());

    QVERIFY(store(*desk, sections(30)));
    const QJsonObject firstPut = m_rig->service.server().requestsTo("/v1/configuration/put").first().json();
    QVERIFY(firstPut.value(u"expectedRevision").isNull());
    QCOMPARE(firstPut.value(u"product").toString(), QStringLiteral("pet-mipo"));
    QCOMPARE(firstPut.value(u"schemaVersion").toInt(), 1);
    state = cloud(*desk);
    QCOMPARE(state.value(QStringLiteral("status")).toString(), QStringLiteral("云端配置已保存"));
    const QString first = state.value(QStringLiteral("revision")).toString();
    QVERIFY(Identity::isCanonicalUuid(first));

    QVERIFY(read(*laptop));
    QCOMPARE(cloud(*laptop).value(QStringLiteral("revision")).toString(), first);
    QCOMPARE(cloud(*laptop).value(QStringLiteral("status")).toString(),
             QStringLiteral("已读取当前云端配置；恢复仍需本机预览与确认"));

    // The desk saves again and the server's revision moves on, while the laptop still holds the
    // first one.
    QVERIFY(store(*desk, sections(45)));
    const QString second = cloud(*desk).value(QStringLiteral("revision")).toString();
    QVERIFY(second != first);

    // The save is sent and settles, so store succeeds, but the server rejects it as stale and
    // loaded drops to false.
    QVERIFY(store(*laptop, sections(60)));
    state = cloud(*laptop);
    QCOMPARE(state.value(QStringLiteral("status")).toString(), QStringLiteral("云端配置已被其他设备更新，请重新读取后预览"));
    QVERIFY(!state.value(QStringLiteral("loaded")).toBool());
    QCOMPARE(m_rig->service.server().requestsTo("/v1/configuration/put").last().json().value(u"expectedRevision").toString(),
             first);
    // After a conflict the laptop must read again; a save is refused on the spot.
    QVERIFY(!laptop->putCloudConfiguration(sections(60)));
    QCOMPARE(cloud(*laptop).value(QStringLiteral("status")).toString(), kReadFirst);

    QVERIFY(read(*laptop));
    state = cloud(*laptop);
    QCOMPARE(state.value(QStringLiteral("revision")).toString(), second);
    // The fresh read brings the desk's later save (waterMinutes 45) to the laptop.
    QCOMPARE(state.value(QStringLiteral("portable")).toMap(), sections(45));
    QCOMPARE(m_rig->service.configurationOf(laptop->ownerId()).value(u"revision").toString(), second);
}

void TestCloudConfiguration::replies_data()
{
    QTest::addColumn<QByteArray>("route");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("status");
    const QJsonObject record{{QStringLiteral("schemaVersion"), 1},
                             {QStringLiteral("revision"), QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e")},
                             {QStringLiteral("configuration"), QJsonObject::fromVariantMap(sections(30))}};
    const auto reply = [](const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); };
    // Wraps a stored record in a reply envelope; version defaults to 1, the only version these
    // rows accept.
    const auto answer = [&reply](const QJsonValue &stored, int version = 1) {
        return reply(QJsonObject{{QStringLiteral("version"), version}, {QStringLiteral("record"), stored}});
    };
    QTest::newRow("read, a record") << QByteArray("/v1/configuration/get") << answer(record)
                                    << QStringLiteral("已读取当前云端配置；恢复仍需本机预览与确认");
    QTest::newRow("save answered without a record") << QByteArray("/v1/configuration/put") << answer(QJsonValue())
                                                    << kProtocol;
    using RecordFixtures::with;
    // The same revision in upper case is refused, so revisions must arrive in canonical lower-case
    // form.
    QTest::newRow("upper-case revision")
        << QByteArray("/v1/configuration/get")
        << answer(with(record, QStringLiteral("revision"), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E")))
        << kProtocol;
    QTest::newRow("schema 2") << QByteArray("/v1/configuration/get")
                              << answer(with(record, QStringLiteral("schemaVersion"), 2)) << kProtocol;
    QTest::newRow("outside the whitelist")
        << QByteArray("/v1/configuration/get")
        << answer(with(record, QStringLiteral("configuration"), QJsonObject{{QStringLiteral("files"), QJsonObject()}}))
        << kProtocol;
    QTest::newRow("reply version 2") << QByteArray("/v1/configuration/get") << answer(record, 2) << kProtocol;
    // A reply past what a record holds is refused before a tree is built: deep nesting, more values,
    // a longer string, even beside a record that would pass.
    QTest::newRow("1,000-deep arrays")
        << QByteArray("/v1/configuration/get")
        << QByteArray("{\"version\":1,\"record\":" + QByteArray(1000, '[') + QByteArray(1000, ']') + "}") << kProtocol;
    // A valid record with an extra padding member of 65536 zeros, enough to exceed the reply's
    // value limit.
    QJsonObject stray{{QStringLiteral("version"), 1}, {QStringLiteral("record"), record}};
    stray.insert(QStringLiteral("padding"), QJsonArray::fromVariantList(QVariantList(65536, 0)));
    QTest::newRow("65,536 stray values") << QByteArray("/v1/configuration/get") << reply(stray) << kProtocol;
    // Replacing padding with a 16385-unit string tests the string-length limit on the same
    // otherwise valid reply.
    stray.insert(QStringLiteral("padding"), QString(16385, u'x'));
    QTest::newRow("a string of 16,385 units") << QByteArray("/v1/configuration/get") << reply(stray) << kProtocol;
}

void TestCloudConfiguration::replies()
{
    QFETCH(QByteArray, route);
    QFETCH(QByteArray, reply);
    QFETCH(QString, status);
    auto client = m_rig->client(m_rig->newProfile());
    QVERIFY(m_rig->signIn(*client, kEmail));
    // A save needs a prior successful read, so put rows read first with the normal reply before
    // the scripted one applies.
    if (route.endsWith("/put"))
        QVERIFY(read(*client));
    m_rig->service.script(route, FakeHttpResponse::raw(200, reply));
    if (route.endsWith("/put"))
        QVERIFY(store(*client, sections(20)));
    else
        QVERIFY(read(*client));
    QCOMPARE(cloud(*client).value(QStringLiteral("status")).toString(), status);
    // Every refused reply leaves loaded false; accepted replies leave it true.
    QCOMPARE(cloud(*client).value(QStringLiteral("loaded")).toBool(), status != kProtocol);
}

void TestCloudConfiguration::putNeedsAFreshRead()
{
    auto client = m_rig->client(m_rig->newProfile());
    QVERIFY(SocialRig::waitRestored(*client));
    // A signed-out client refuses to save and reports that a read is needed first.
    QVERIFY(!client->putCloudConfiguration(sections(30)));
    QCOMPARE(cloud(*client).value(QStringLiteral("status")).toString(), kReadFirst);
    client->getCloudConfiguration(); // signed out: nothing
    QVERIFY(m_rig->signIn(*client, kEmail));
    // Signing in alone is not enough; a read must come first.
    QVERIFY(!client->putCloudConfiguration(sections(30)));
    QCOMPARE(cloud(*client).value(QStringLiteral("status")).toString(), kReadFirst);

    QVERIFY(read(*client));
    // A map outside the whitelist is refused locally, but the loaded state from the last read
    // survives.
    QVERIFY(!client->putCloudConfiguration(QVariantMap{{QStringLiteral("credentials"), QVariantMap()}}));
    QCOMPARE(cloud(*client).value(QStringLiteral("status")).toString(),
             QStringLiteral("云端仅接受完整所选白名单字段，不能包含本机路径、凭据或授权"));
    QVERIFY(cloud(*client).value(QStringLiteral("loaded")).toBool());

    m_rig->service.deliverAs("/v1/configuration/get", FakeHttpResponse::Delivery::Hold);
    client->getCloudConfiguration();
    QCOMPARE(cloud(*client).value(QStringLiteral("status")).toString(), QStringLiteral("正在读取云端配置…"));
    QVERIFY(cloud(*client).value(QStringLiteral("busy")).toBool());
    QVERIFY(!cloud(*client).value(QStringLiteral("loaded")).toBool());
    // Two requests in total: the earlier completed read plus this held one.
    QVERIFY(m_rig->waitForRequests("/v1/configuration/get", 2));
    // A second read while one is pending and a save while busy are both refused without starting
    // requests, as the counts below confirm.
    client->getCloudConfiguration();
    QVERIFY(!client->putCloudConfiguration(sections(30)));
    QCOMPARE(m_rig->startedRequests(*client, QStringLiteral("/v1/configuration/get")), 2);
    QCOMPARE(m_rig->startedRequests(*client, QStringLiteral("/v1/configuration/put")), 0);
    m_rig->service.server().releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(cloud(*client).value(QStringLiteral("loaded")).toBool(), 10000);
    QCOMPARE(m_rig->service.server().requestsTo("/v1/configuration/get").size(), 2);
    QVERIFY(m_rig->service.server().requestsTo("/v1/configuration/put").isEmpty());
}

void TestCloudConfiguration::lateRepliesAreDropped()
{
    auto client = m_rig->client(m_rig->newProfile());
    QVERIFY(m_rig->signIn(*client, kEmail));
    m_rig->service.deliverAs("/v1/configuration/get", FakeHttpResponse::Delivery::Hold);
    client->getCloudConfiguration();
    QVERIFY(m_rig->waitForRequests("/v1/configuration/get", 1));
    // Signing out while the read is held clears busy and status at once.
    client->logout();
    const QVariantMap afterSignOut = cloud(*client);
    QVERIFY(!afterSignOut.value(QStringLiteral("busy")).toBool());
    QVERIFY(afterSignOut.value(QStringLiteral("status")).toString().isEmpty());
    m_rig->service.server().releaseHeld();
    QVERIFY(m_rig->waitSettled(*client, QStringLiteral("/v1/configuration/")));
    // The held reply, released after sign-out, must leave the state exactly as sign-out left it.
    QCOMPARE(cloud(*client), afterSignOut);
}

void TestCloudConfiguration::unauthorizedSignsOut()
{
    auto client = m_rig->client(m_rig->newProfile());
    QVERIFY(m_rig->signIn(*client, kEmail));
    m_rig->service.script("/v1/configuration/get", FakeHttpResponse::error(401, QStringLiteral("unauthorized")));
    client->getCloudConfiguration();
    // A 401 on a read clears the profile, i.e. signs the client out, and leaves nothing loaded or
    // busy.
    QTRY_VERIFY_WITH_TIMEOUT(client->profile().isEmpty(), 10000);
    QVERIFY(!cloud(*client).value(QStringLiteral("loaded")).toBool());
    QVERIFY(!cloud(*client).value(QStringLiteral("busy")).toBool());
}

QTEST_GUILESS_MAIN(TestCloudConfiguration)
#include "tst_cloudconfiguration.moc"
