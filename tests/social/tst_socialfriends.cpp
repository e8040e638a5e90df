/*
 * Tests friend handling on a fresh rig per test: two clients befriend and exchange a message
 * across an outage, then local input checks, one-change-at-a-time behaviour, change failures and
 * device revocation. Each test builds its clients from new rig profiles and drives them against
 * the rig's fake service. It then checks client state (status text, busy, online, friends, outbox)
 * against the requests the service recorded.
 */
#include "socialrig.h"
#include "statustexts.h"

#include <QTest>

using PetSocial::SocialClient;

using StatusTexts::kInvalidInput;
using StatusTexts::kConnected;

namespace {


// Reads the "id" entry of a record given as a variant map; a missing key gives an empty string.
QString idOf(const QVariant &record)
{
    return record.toMap().value(QStringLiteral("id")).toString();
}

} // namespace

class TestSocialFriends : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void twoFriendsExchangeAMessageAcrossAnOutage();
    void localChecks_data();
    void localChecks();
    void oneChangeAtATime();
    void changeFailures_data();
    void changeFailures();
    void revokedDeviceIsSignedOut();

private:
    // Replaced by init() before every test, so no state carries over between tests or data rows.
    std::unique_ptr<SocialRig> m_rig;
};

void TestSocialFriends::init()
{
    m_rig = std::make_unique<SocialRig>();
    QVERIFY(m_rig->started);
}

void TestSocialFriends::twoFriendsExchangeAMessageAcrossAnOutage()
{
    auto alice = m_rig->client(m_rig->newProfile());
    auto bob = m_rig->client(m_rig->newProfile());
    QVERIFY(m_rig->signIn(*alice, QStringLiteral("alice@example.com")));
    QVERIFY(m_rig->signIn(*bob, QStringLiteral("bob@example.com")));
    QVERIFY(m_rig->sync(*alice));
    QVERIFY(m_rig->sync(*bob));
    const QString aliceId = alice->ownerId();
    const QString bobId = bob->ownerId();
    const QString bobCode = bob->profile().value(QStringLiteral("friendCode")).toString();

    // The friend code is given lower-cased and padded with spaces; the request checked below must
    // carry exactly Bob's code, so the client trims it and restores its case.
    alice->requestFriend(QStringLiteral(" ") + bobCode.toLower() + QStringLiteral(" "));
    QVERIFY(alice->busy());
    QVERIFY(m_rig->waitForRequests("/v1/friends/request", 1));
    QCOMPARE(m_rig->service.server().requestsTo("/v1/friends/request").first().json().value(u"friendCode").toString(), bobCode);
    // The client is busy while the request is in flight and comes back online once it completes.
    QTRY_VERIFY_WITH_TIMEOUT(alice->online(), 10000);
    QCOMPARE(alice->friends().size(), 1);
    QCOMPARE(alice->friends().first().toMap().value(QStringLiteral("status")).toString(), QStringLiteral("pending"));

    QVERIFY(m_rig->sync(*bob));
    // Bob sees the pending request, with Alice recorded as the one who asked.
    QVariantMap request = bob->friends().value(0).toMap();
    QCOMPARE(request.value(QStringLiteral("requestedBy")).toString(), aliceId);
    bob->acceptFriend(aliceId);
    QTRY_VERIFY_WITH_TIMEOUT(bob->online(), 10000);
    QCOMPARE(bob->friends().first().toMap().value(QStringLiteral("status")).toString(), QStringLiteral("accepted"));
    QVERIFY(m_rig->sync(*alice));
    const QVariantMap bobAsFriend = alice->friends().first().toMap();
    QCOMPARE(bobAsFriend.value(QStringLiteral("status")).toString(), QStringLiteral("accepted"));
    QVERIFY(bobAsFriend.value(QStringLiteral("canSend")).toBool());

    // Alice's service is out of reach while she writes; the message waits in her outbox.
    m_rig->networkOf(alice.get())->setReachable(false);
    // With the service unreachable, sendMessage still returns true because the message is only
    // queued.
    QVERIFY(alice->sendMessage(bobId, QStringLiteral("想你了")));
    QTRY_COMPARE_WITH_TIMEOUT(alice->status(), QStringLiteral("暂未连接，消息与待处理记录保留在本机"), 10000);
    QCOMPARE(alice->operations().size(), 1);
    // The id of the outbox entry becomes the message's clientID on Bob's side.
    const QString clientId = idOf(alice->operations().first());
    QVERIFY(m_rig->sync(*bob));
    // Nothing has reached the service yet, so Bob's sync brings no message.
    QVERIFY(bob->messages().isEmpty());

    m_rig->networkOf(alice.get())->setReachable(true);
    QVERIFY(m_rig->sync(*alice));
    // Once reachable, a single sync drains the outbox and restores the connected status.
    QVERIFY(alice->operations().isEmpty());
    QCOMPARE(alice->status(), kConnected);

    QVERIFY(m_rig->sync(*bob));
    QCOMPARE(bob->messages().size(), 1);
    const QVariantMap received = bob->messages().first().toMap();
    QCOMPARE(received.value(QStringLiteral("body")).toString(), QStringLiteral("想你了"));
    QCOMPARE(received.value(QStringLiteral("clientID")).toString(), clientId);
    QCOMPARE(received.value(QStringLiteral("senderID")).toString(), aliceId);
    // Marking the message read queues a receipt, which Bob's next sync sends and removes from his
    // outbox.
    bob->markRead(idOf(received));
    QVERIFY(m_rig->sync(*bob));
    QVERIFY(bob->operations().isEmpty());

    QVERIFY(m_rig->sync(*alice));
    const QVariantMap sent = alice->messages().first().toMap();
    // Alice's copy shows both the delivery and the read receipt.
    QVERIFY(!sent.value(QStringLiteral("deliveredAt")).isNull());
    QVERIFY(!sent.value(QStringLiteral("readAt")).isNull());
    // Exactly one service record exists for the client id, so the resend after the outage did not
    // duplicate it.
    QCOMPARE(m_rig->service.recordsWithClientId(clientId), 1);
    QVERIFY2(m_rig->service.violations().isEmpty(), qPrintable(m_rig->service.violations().join(u'\n')));
}

// Each row names a client call, its argument, the route it must reach and the status it must
// leave. Rows with an empty route must be refused before any request is started.
void TestSocialFriends::localChecks_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("argument"); // "friend" stands for the friend's id
    QTest::addColumn<QByteArray>("route"); // empty: nothing may be sent
    QTest::addColumn<QString>("status");   // empty: the status must not change
    QTest::newRow("friend code too short") << "requestFriend" << "0123" << QByteArray() << kInvalidInput;
    QTest::newRow("friend code not hex") << "requestFriend" << "0123456789ABCDEG" << QByteArray() << kInvalidInput;
    // A well-formed but unknown code does reach the service; the service's refusal sets the status
    // text.
    QTest::newRow("unknown friend code") << "requestFriend" << " 0123456789abcdef " << QByteArray("/v1/friends/request")
                                         << QStringLiteral("好友码无效或当前不能添加");
    // Desktop delivery on while text is off is refused locally.
    QTest::newRow("desktop without text") << "permissions-desktop" << "friend" << QByteArray() << kInvalidInput;
    QTest::newRow("all permissions off") << "permissions-off" << "friend" << QByteArray("/v1/friends/change") << kConnected;
    // The upper-case id rows expect no request and an unchanged status.
    QTest::newRow("accept an upper-case id") << "acceptFriend" << "0F8FAD5B-D9CB-469F-A165-70867728950E" << QByteArray() << QString();
    QTest::newRow("revoke an upper-case id") << "revokeDevice" << "0F8FAD5B-D9CB-469F-A165-70867728950E" << QByteArray() << QString();
    // Forty-one characters is one over the accepted name length.
    QTest::newRow("name of 41") << "updateProfile" << QString(41, u'名') << QByteArray() << kInvalidInput;
    QTest::newRow("name of spaces") << "updateProfile" << "   " << QByteArray() << kInvalidInput;
    QTest::newRow("name trimmed") << "updateProfile" << " 新名字 " << QByteArray("/v1/profile") << kConnected;
    QTest::newRow("invitations on") << "setActivityPermission" << "friend" << QByteArray("/v1/friends/activity-permission") << kConnected;
}

void TestSocialFriends::localChecks()
{
    QFETCH(QString, call);
    QFETCH(QString, argument);
    QFETCH(QByteArray, route);
    QFETCH(QString, status);
    auto client = m_rig->client(m_rig->newProfile());
    QVERIFY(m_rig->signIn(*client, QStringLiteral("me@example.com")));
    const QString friendId = m_rig->befriend(*client);
    QVERIFY(m_rig->sync(*client));
    // "friend" is replaced by the id of the friend that befriend() created.
    const QString peer = argument == QLatin1String("friend") ? friendId : argument;
    const QString statusBefore = client->status();
    // Requests from sign-in, befriend and sync are cleared, so only this call's requests are
    // checked.
    m_rig->service.server().clearRequests();
    const int requestsBefore = m_rig->startedRequests(*client);

    if (call == QLatin1String("requestFriend"))
        client->requestFriend(peer);
    else if (call == QLatin1String("permissions-desktop"))
        client->setFriendPermissions(peer, false, true, false);
    else if (call == QLatin1String("permissions-off"))
        client->setFriendPermissions(peer, false, false, false);
    else if (call == QLatin1String("acceptFriend"))
        client->acceptFriend(peer);
    else if (call == QLatin1String("revokeDevice"))
        client->revokeDevice(peer);
    else if (call == QLatin1String("updateProfile"))
        client->updateProfile(peer);
    else
        client->setActivityPermission(peer, true);

    // Local rejection: the status is the expected one (or unchanged when empty), the client is not
    // busy, and neither the client nor the service saw a new request.
    if (route.isEmpty()) {
        QCOMPARE(client->status(), status.isEmpty() ? statusBefore : status);
        QVERIFY(!client->busy());
        QCOMPARE(m_rig->startedRequests(*client), requestsBefore);
        QVERIFY(m_rig->service.server().requests().isEmpty());
        return;
    }
    QVERIFY(m_rig->waitForRequests(route, 1));
    // A change takes the client offline until the sync that follows it.
    QTRY_VERIFY_WITH_TIMEOUT(!client->busy() && client->status() == status && client->online() == (status == kConnected),
                             10000);
    const QJsonObject body = m_rig->service.server().requestsTo(route).first().json();
    if (call == QLatin1String("requestFriend")) {
        // The padded lower-case code " 0123456789abcdef " is sent trimmed and upper-cased.
        QCOMPARE(body, (QJsonObject{{QStringLiteral("friendCode"), QStringLiteral("0123456789ABCDEF")}}));
        QVERIFY(!client->online());
    } else if (call == QLatin1String("permissions-off")) {
        QCOMPARE(body, (QJsonObject{{QStringLiteral("action"), QStringLiteral("permissions")},
                                    {QStringLiteral("desktop"), false},
                                    {QStringLiteral("peerID"), friendId},
                                    {QStringLiteral("receiveActions"), false},
                                    {QStringLiteral("receiveText"), false}}));
        // The local friend entry already reflects the permission change.
        QVERIFY(!client->friends().first().toMap().value(QStringLiteral("receiveText")).toBool());
    } else if (call == QLatin1String("updateProfile")) {
        QCOMPARE(body, (QJsonObject{{QStringLiteral("name"), QStringLiteral("新名字")}}));
        QCOMPARE(client->profile().value(QStringLiteral("name")).toString(), QStringLiteral("新名字"));
    } else {
        // This branch covers the "invitations on" row.
        QCOMPARE(body, (QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("peerID"), friendId}}));
        QVERIFY(client->friends().first().toMap().value(QStringLiteral("receiveInvites")).toBool());
    }
    // A finished change is followed by a fresh sync at once; a refused one is not.
    QCOMPARE(m_rig->service.server().requestsTo("/v1/sync").isEmpty(), status != kConnected);
}

// The service holds the change request, so the first call stays in flight while the others are
// made.
void TestSocialFriends::oneChangeAtATime()
{
    auto client = m_rig->client(m_rig->newProfile());
    QVERIFY(m_rig->signIn(*client, QStringLiteral("me@example.com")));
    const QString friendId = m_rig->befriend(*client);
    QVERIFY(m_rig->sync(*client));
    m_rig->service.deliverAs("/v1/friends/change", FakeHttpResponse::Delivery::Hold);
    client->blockFriend(friendId);
    client->blockFriend(friendId);
    client->removeFriend(friendId);
    QVERIFY(client->busy());
    QVERIFY(!client->online());
    QVERIFY(m_rig->waitForRequests("/v1/friends/change", 1));
    // Of the three calls, only one change request has been started.
    QCOMPARE(m_rig->startedRequests(*client, QStringLiteral("/v1/friends/change")), 1);
    const int syncs = m_rig->startedRequests(*client, QStringLiteral("/v1/sync"));
    // refresh() while the change is in flight starts no sync, as the unchanged count below
    // confirms.
    client->refresh(); // no sync while a change is in flight
    QCOMPARE(m_rig->startedRequests(*client, QStringLiteral("/v1/sync")), syncs);
    m_rig->service.server().releaseHeld();
    // After the held answer is released, the friend ends up blocked and no longer in the friends
    // list.
    QTRY_VERIFY_WITH_TIMEOUT(client->online(), 10000);
    QCOMPARE(client->blocked(), QStringList{friendId});
    QVERIFY(client->friends().isEmpty());
}

void TestSocialFriends::changeFailures_data()
{
    // Each row scripts the service's answer to a friend change and the status and sign-in state it
    // must leave.
    QTest::addColumn<FakeHttpResponse>("answer");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("signedIn");
    // A 401 signs the client out.
    QTest::newRow("unauthorized") << FakeHttpResponse::error(401, QStringLiteral("unauthorized"))
                                  << QStringLiteral("已退出本机，联网后同步撤销此设备会话") << false;
    // A 409 refusal keeps it signed in.
    QTest::newRow("refused") << FakeHttpResponse::error(409, QStringLiteral("not_authorized"))
                             << QStringLiteral("好友关系或捎话授权已变更") << true;
    // A dropped connection also keeps it signed in, with the offline status.
    QTest::newRow("connection lost") << FakeHttpResponse().deliveredAs(FakeHttpResponse::Delivery::Close)
                                     << QStringLiteral("暂未连接，消息与待处理记录保留在本机") << true;
}

void TestSocialFriends::changeFailures()
{
    QFETCH(FakeHttpResponse, answer);
    QFETCH(QString, status);
    QFETCH(bool, signedIn);
    auto client = m_rig->client(m_rig->newProfile());
    QVERIFY(m_rig->signIn(*client, QStringLiteral("me@example.com")));
    const QString friendId = m_rig->befriend(*client);
    QVERIFY(m_rig->sync(*client));
    m_rig->service.script("/v1/friends/change", answer, 5);
    client->removeFriend(friendId);
    // Waits until the client stops being busy.
    QTRY_VERIFY_WITH_TIMEOUT(!client->busy(), 10000);
    QCOMPARE(client->status(), status);
    // An empty profile means the client was signed out.
    QCOMPARE(!client->profile().isEmpty(), signedIn);
    // Every failure leaves the client offline.
    QVERIFY(!client->online());
    if (signedIn) {
        // While signed in, the friend is still listed, and a further sync brings the client back
        // online.
        QCOMPARE(client->friends().size(), 1);
        QVERIFY(m_rig->sync(*client));
        QVERIFY(client->online());
    }
}

void TestSocialFriends::revokedDeviceIsSignedOut()
{
    // Both profiles sign in with the same email, so the account has two devices.
    auto desk = m_rig->client(m_rig->newProfile());
    auto laptop = m_rig->client(m_rig->newProfile());
    QVERIFY(m_rig->signIn(*desk, QStringLiteral("me@example.com")));
    QVERIFY(m_rig->signIn(*laptop, QStringLiteral("me@example.com")));
    QVERIFY(m_rig->sync(*desk));
    QCOMPARE(desk->devices().size(), 2);
    // The desk revokes the laptop's device id.
    desk->revokeDevice(laptop->deviceId());
    QTRY_VERIFY_WITH_TIMEOUT(desk->online(), 10000);
    QCOMPARE(desk->devices().size(), 1);
    // Only the desk itself remains in its device list.
    QCOMPARE(idOf(desk->devices().first()), desk->deviceId());
    QVERIFY(m_rig->sync(*laptop));
    // The laptop learns of the revocation on its next sync: its profile is cleared and it asks for
    // the email to be verified again.
    QVERIFY(laptop->profile().isEmpty());
    QCOMPARE(laptop->status(), QStringLiteral("登录已失效，请重新验证邮箱"));
}

QTEST_GUILESS_MAIN(TestSocialFriends)
#include "tst_socialfriends.moc"
