/*
 * Tests the client's outbox for one signed-in account that has a friend, set up anew by init()
 * before each test. Entries are queued while the service refuses connections, then inspected
 * through operations() and the account cache file. After that the service is resumed or scripted,
 * and syncs show which entries are sent, kept pending or marked failed. The tests cover queue
 * size, message rules, replies, expiry, HTTP refusals, read receipts, cancellation, activity
 * entries and sign-out midway.
 */
#include "socialrig.h"
#include "statustexts.h"

#include "testfiles.h"

#include <QtCore/QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using PetSocial::SocialClient;

using StatusTexts::kUnavailable;
using StatusTexts::kInvalidInput;

namespace {

const QString kEmail = QStringLiteral("outbox@example.com");
// The status the client shows when a send is refused because the queue is full.
const QString kQueueFull = QStringLiteral("待处理队列已满");

} // namespace

class TestSocialOutbox : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void queueHoldsAHundred();
    void messageChecks_data();
    void messageChecks();
    void replyGoesToTheSender();
    void expiry_data();
    void expiry();
    void refusals_data();
    void refusals();
    void readReceiptOncePerMessage();
    void onlyFailedEntriesCanBeCancelled();
    void activityCommandsGoToTheirPath();
    void unauthorizedMidOutbox();

private:
    // The account cache file of the test profile, where the outbox is stored under "operations".
    QString cacheFile() const { return SocialRig::accountCacheFile(m_profile); }
    // The newest outbox entry; callers must make sure the outbox is not empty.
    QVariantMap lastEntry() const { return m_client->operations().last().toMap(); }

    std::unique_ptr<SocialRig> m_rig;
    SocialRig::Profile m_profile;
    std::unique_ptr<SocialClient> m_client;
    QString m_friend;
};

void TestSocialOutbox::init()
{
    // The old client is destroyed before the rig it uses is replaced.
    m_client.reset();
    m_rig = std::make_unique<SocialRig>();
    QVERIFY(m_rig->started);
    // Fills m_profile and m_client and returns the friend's id; an empty id means the setup
    // failed.
    m_friend = m_rig->signInWithFriend(m_profile, m_client, kEmail);
    QVERIFY(!m_friend.isEmpty());
}

void TestSocialOutbox::queueHoldsAHundred()
{
    // Refused connections keep every entry in the outbox.
    m_rig->service.server().refuseConnections();
    for (int i = 0; i < 100; ++i)
        QVERIFY(m_client->sendMessage(m_friend, QStringLiteral("第%1条").arg(i)));
    // A hundred entries are accepted, with the status showing they wait for a sync.
    QCOMPARE(m_client->status(), QStringLiteral("待同步"));
    // The 101st is refused with the queue-full status, and the cache file also holds 100 entries.
    QVERIFY(!m_client->sendMessage(m_friend, QStringLiteral("多一条")));
    QCOMPARE(m_client->status(), kQueueFull);
    QCOMPARE(m_client->operations().size(), 100);
    QCOMPARE(QJsonDocument::fromJson(TestFiles::read(cacheFile())).object().value(u"operations").toArray().size(), 100);
    m_client->logout();
    // After logout a send is still refused with the queue-full status.
    QVERIFY(!m_client->sendMessage(m_friend, QStringLiteral("游客")));
    QCOMPARE(m_client->status(), kQueueFull);
}

void TestSocialOutbox::messageChecks_data()
{
    QTest::addColumn<QString>("recipient"); // "friend", "me" or an id
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("queued");
    // The character used counts as one code point and one UTF-16 unit, so 1000 repeats is exactly
    // 1000 code points.
    QTest::newRow("1000 code points") << "friend" << QString(1000, u'字') << true;
    QTest::newRow("1001 code points") << "friend" << QString(1001, u'字') << false;
    // Two spaces, 1000 letters and a newline make 1003 characters, but only the 1000 left after
    // trimming count.
    QTest::newRow("trimmed to fit") << "friend" << (QStringLiteral("  ") + QString(1000, u'a') + QStringLiteral("\n")) << true;
    QTest::newRow("spaces only") << "friend" << QStringLiteral("   ") << false;
    QTest::newRow("NUL") << "friend" << (QStringLiteral("a") + QChar(u'\0')) << false;
    QTest::newRow("to myself") << "me" << QStringLiteral("hi") << false;
    QTest::newRow("upper-case id") << "0F8FAD5B-D9CB-469F-A165-70867728950E" << QStringLiteral("hi") << false;
}

void TestSocialOutbox::messageChecks()
{
    QFETCH(QString, recipient);
    QFETCH(QString, text);
    QFETCH(bool, queued);
    // "friend" maps to the friend's id and "me" to the client's own id; any other value is used as
    // given.
    const QString to = recipient == QLatin1String("friend") ? m_friend
        : recipient == QLatin1String("me")                  ? m_client->ownerId()
                                                            : recipient;
    // With connections refused, a queued entry stays in the outbox for inspection.
    m_rig->service.server().refuseConnections();
    QCOMPARE(m_client->sendMessage(to, text), queued);
    QCOMPARE(m_client->operations().size(), queued ? 1 : 0);
    if (!queued) {
        QCOMPARE(m_client->status(), kInvalidInput);
        return;
    }
    const QVariantMap entry = lastEntry();
    QCOMPARE(entry.value(QStringLiteral("kind")).toString(), QStringLiteral("send"));
    // The stored body is the trimmed text, and the entry's id is a canonical UUID.
    QCOMPARE(entry.value(QStringLiteral("body")).toString(), text.trimmed());
    QCOMPARE(entry.value(QStringLiteral("recipientID")).toString(), m_friend);
    QCOMPARE(entry.value(QStringLiteral("ownerID")).toString(), m_client->ownerId());
    QVERIFY(Identity::isCanonicalUuid(entry.value(QStringLiteral("id")).toString()));
}

void TestSocialOutbox::replyGoesToTheSender()
{
    // The service adds a message from the friend to this client; its id is the one replied to
    // later.
    const QString received = m_rig->service.addMessage(m_friend, m_client->ownerId(), QStringLiteral("在吗")).value(u"id").toString();
    QVERIFY(m_client->sendMessage(m_friend, QStringLiteral("我先说")));
    QVERIFY(m_rig->sync(*m_client));
    QString mine;
    // Finds the id of the message this client sent itself.
    for (const QVariant &message : m_client->messages()) {
        if (message.toMap().value(QStringLiteral("senderID")).toString() == m_client->ownerId())
            mine = message.toMap().value(QStringLiteral("id")).toString();
    }
    QVERIFY(!mine.isEmpty());
    // Replying to one's own message is refused with the invalid-input status, and so is replying
    // to an unknown id.
    QVERIFY(!m_client->reply(mine, QStringLiteral("回自己")));
    QCOMPARE(m_client->status(), kInvalidInput);
    QVERIFY(!m_client->reply(Identity::newUuid(), QStringLiteral("无此消息")));
    QVERIFY(m_client->reply(received, QStringLiteral(" 在的 ")));
    QVERIFY(m_rig->sync(*m_client));
    // The reply goes to the original sender with replyTo set, the body trimmed, version 1 and a
    // numeric createdAt.
    const QJsonObject sent = m_rig->service.server().requestsTo("/v1/messages/send").last().json();
    QCOMPARE(sent.value(u"recipientID").toString(), m_friend);
    QCOMPARE(sent.value(u"replyTo").toString(), received);
    QCOMPARE(sent.value(u"body").toString(), QStringLiteral("在的"));
    QCOMPARE(sent.value(u"version").toInt(), 1);
    QVERIFY(sent.value(u"createdAt").isDouble());
}

void TestSocialOutbox::expiry_data()
{
    QTest::addColumn<bool>("dance");
    QTest::addColumn<qint64>("age");
    QTest::addColumn<QString>("failure"); // empty: sent
    // Message entries live 24 h (86400000 ms) and dance entries 2 min (120000 ms); one millisecond
    // more makes them expire.
    QTest::newRow("message at 24 h") << false << qint64(86400000) << QString();
    QTest::newRow("message at 24 h + 1 ms") << false << qint64(86400001) << QStringLiteral("待发送消息已超过24小时");
    QTest::newRow("dance at 2 min") << true << qint64(120000) << QString();
    QTest::newRow("dance at 2 min + 1 ms") << true << qint64(120001) << QStringLiteral("舞蹈已超过两分钟，不再补发");
}

void TestSocialOutbox::expiry()
{
    QFETCH(bool, dance);
    QFETCH(qint64, age);
    QFETCH(QString, failure);
    // The wall clock is frozen, so the offset set below is the entry's exact age at the next sync.
    m_rig->frozenWallMs = QDateTime::currentMSecsSinceEpoch();
    m_rig->service.server().refuseConnections();
    QVERIFY(dance ? m_client->sendPerformance(m_friend) : m_client->sendMessage(m_friend, QStringLiteral("晚安")));
    const QString id = lastEntry().value(QStringLiteral("id")).toString();
    QTRY_VERIFY_WITH_TIMEOUT(!m_client->online(), 10000);
    // The service is resumed and its requests are cleared, so only the sync below is counted.
    QVERIFY(m_rig->service.server().resume());
    m_rig->service.server().clearRequests();
    m_rig->wallOffsetMs = age;
    QVERIFY(m_rig->sync(*m_client));
    const QByteArray route = dance ? "/v1/performances/send" : "/v1/messages/send";
    // Within the limit, the entry is sent once, recorded once and removed from the outbox.
    if (failure.isEmpty()) {
        QCOMPARE(m_rig->service.server().requestsTo(route).size(), 1);
        QCOMPARE(m_rig->service.recordsWithClientId(id), 1);
        QVERIFY(m_client->operations().isEmpty());
        return;
    }
    // Once expired, nothing is sent, and the entry stays with its failure text while the client
    // reports connected.
    QVERIFY(m_rig->service.server().requestsTo(route).isEmpty());
    QCOMPARE(m_client->operations().size(), 1);
    QCOMPARE(lastEntry().value(QStringLiteral("failure")).toString(), failure);
    QCOMPARE(m_client->status(), QStringLiteral("已连接 · 消息保留30天"));
}

void TestSocialOutbox::refusals_data()
{
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<bool>("failed");
    // These statuses mark the entry failed; 401, 429, 500 and 503 leave it pending.
    for (int status : {400, 403, 404, 409, 426})
        QTest::addRow("%d marks the entry failed", status) << status << true;
    for (int status : {401, 429, 500, 503})
        QTest::addRow("%d keeps it pending", status) << status << false;
}

void TestSocialOutbox::refusals()
{
    QFETCH(int, httpStatus);
    QFETCH(bool, failed);
    m_rig->service.script("/v1/messages/send", FakeHttpResponse::error(httpStatus, QStringLiteral("not_authorized")));
    QVERIFY(m_client->sendMessage(m_friend, QStringLiteral("你好")));
    QVERIFY(m_rig->waitForRequests("/v1/messages/send", 1));
    // The wait ends when the entry carries a failure, or for pending rows when the client goes
    // offline.
    QTRY_VERIFY_WITH_TIMEOUT(failed ? !m_client->operations().isEmpty()
                                        && !lastEntry().value(QStringLiteral("failure")).toString().isEmpty()
                                    : !m_client->online(),
                             10000);
    // A 401 instead signs the client out.
    if (httpStatus == 401) {
        QVERIFY(m_client->profile().isEmpty());
        QCOMPARE(m_client->status(), QStringLiteral("登录已失效，请重新验证邮箱"));
        return;
    }
    QCOMPARE(m_client->operations().size(), 1);
    if (failed) {
        QCOMPARE(lastEntry().value(QStringLiteral("failure")).toString(), QStringLiteral("好友关系或捎话授权已变更"));
    } else {
        // A pending entry has no failure key, the status shows the refusal text, and the next sync
        // sends it and empties the outbox.
        QVERIFY(!lastEntry().contains(QStringLiteral("failure")));
        QCOMPARE(m_client->status(), QStringLiteral("好友关系或捎话授权已变更"));
        QVERIFY(m_rig->sync(*m_client));
        QVERIFY(m_client->operations().isEmpty());
    }
}

void TestSocialOutbox::readReceiptOncePerMessage()
{
    const QString id = m_rig->service.addMessage(m_friend, m_client->ownerId(), QStringLiteral("读我")).value(u"id").toString();
    QVERIFY(m_rig->sync(*m_client));
    QVERIFY(m_rig->sync(*m_client)); // the delivery receipt
    m_rig->service.server().refuseConnections();
    // Marking the same message read twice queues a single read entry.
    m_client->markRead(id);
    m_client->markRead(id);
    QCOMPARE(m_client->operations().size(), 1);
    QCOMPARE(lastEntry().value(QStringLiteral("kind")).toString(), QStringLiteral("read"));
    QVERIFY(m_rig->service.server().resume());
    // A 404 on the receipt marks the entry failed with the service's error code in its text.
    m_rig->service.script("/v1/messages/receipt", FakeHttpResponse::error(404, QStringLiteral("not_found")));
    QVERIFY(m_rig->sync(*m_client));
    QCOMPARE(lastEntry().value(QStringLiteral("failure")).toString(), QStringLiteral("操作未完成（not_found）"));
    // A failed receipt does not stop a new one, so the outbox holds two entries; the sync sends
    // the new one and leaves only the failed one.
    m_client->markRead(id);
    QCOMPARE(m_client->operations().size(), 2);
    QVERIFY(m_rig->sync(*m_client));
    QCOMPARE(m_client->operations().size(), 1);
    QVERIFY(!m_client->messages().last().toMap().value(QStringLiteral("readAt")).isNull());
    // Once the message has readAt, marking it read queues nothing.
    m_client->markRead(id); // already read
    QCOMPARE(m_client->operations().size(), 1);
}

void TestSocialOutbox::onlyFailedEntriesCanBeCancelled()
{
    m_rig->service.script("/v1/messages/send", FakeHttpResponse::error(403, QStringLiteral("not_authorized")));
    QVERIFY(m_client->sendMessage(m_friend, QStringLiteral("被拒")));
    // The 403 answer marks the first message's entry failed.
    QTRY_VERIFY_WITH_TIMEOUT(!m_client->operations().isEmpty()
                                 && !lastEntry().value(QStringLiteral("failure")).toString().isEmpty(), 10000);
    const QString failedId = lastEntry().value(QStringLiteral("id")).toString();
    // The second message stays pending because connections are refused.
    m_rig->service.server().refuseConnections();
    QVERIFY(m_client->sendMessage(m_friend, QStringLiteral("等待")));
    const QString pendingId = lastEntry().value(QStringLiteral("id")).toString();
    QSignalSpy changed(m_client.get(), &SocialClient::changed);
    // Cancelling a pending entry leaves both entries in place, although changed is still emitted
    // once.
    m_client->cancelOperation(pendingId);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(m_client->operations().size(), 2);
    // Cancelling the failed entry removes it, from memory and from the cache file alike.
    m_client->cancelOperation(failedId);
    QCOMPARE(m_client->operations().size(), 1);
    QCOMPARE(lastEntry().value(QStringLiteral("id")).toString(), pendingId);
    const QJsonArray stored = QJsonDocument::fromJson(TestFiles::read(cacheFile())).object().value(u"operations").toArray();
    QCOMPARE(stored.size(), 1);
}

// Entries of joint activities (queued by the activity commands) reach their own paths.
void TestSocialOutbox::activityCommandsGoToTheirPath()
{
    const QString file = cacheFile();
    QJsonObject stored = QJsonDocument::fromJson(TestFiles::read(file)).object();
    const QString activity = Identity::newUuid();
    // An activity.decline entry is written straight into the cached outbox, replacing any stored
    // operations.
    stored.insert(QStringLiteral("operations"),
                  QJsonArray{QJsonObject{{QStringLiteral("id"), Identity::newUuid()},
                                         {QStringLiteral("ownerID"), m_client->ownerId()},
                                         {QStringLiteral("kind"), QStringLiteral("activity.decline")},
                                         {QStringLiteral("createdAt"), 1000},
                                         {QStringLiteral("messageID"), activity}}});
    // The client is destroyed before the file is rewritten, and the client created below loads the
    // edited file.
    m_client.reset();
    QVERIFY(TestFiles::write(file, QJsonDocument(stored).toJson(QJsonDocument::Compact)));
    // The decline route answers 204 with an empty body.
    m_rig->service.addRoute("/v1/activities/decline", [](const FakeHttpRequest &, const QString &) {
        return FakeHttpResponse::raw(204, QByteArray(), QByteArray());
    });
    m_client = m_rig->client(m_profile);
    QVERIFY(SocialRig::waitRestored(*m_client));
    QVERIFY(m_rig->waitForRequests("/v1/activities/decline", 1));
    // The entry's messageID is sent as activityID, with version 1.
    QCOMPARE(m_rig->service.server().requestsTo("/v1/activities/decline").first().json(),
             (QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("activityID"), activity}}));
    QTRY_VERIFY_WITH_TIMEOUT(m_client->operations().isEmpty(), 10000);
}

// The session ends in the middle of the queue: what was not sent waits for the same account.
void TestSocialOutbox::unauthorizedMidOutbox()
{
    // Three messages are queued while connections are refused.
    m_rig->service.server().refuseConnections();
    QStringList ids;
    for (int i = 0; i < 3; ++i) {
        QVERIFY(m_client->sendMessage(m_friend, QStringLiteral("第%1条").arg(i)));
        ids.append(lastEntry().value(QStringLiteral("id")).toString());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!m_client->online(), 10000);
    QVERIFY(m_rig->service.server().resume());
    // The service is scripted to answer the send route with a 401.
    m_rig->service.script("/v1/messages/send", FakeHttpResponse::error(401, QStringLiteral("unauthorized")), 1, 1);
    m_client->refresh();
    // The client is signed out, with the first message recorded, the second not, and the
    // signed-out outbox empty.
    QTRY_VERIFY_WITH_TIMEOUT(m_client->profile().isEmpty(), 10000);
    QCOMPARE(m_rig->service.recordsWithClientId(ids.at(0)), 1);
    QCOMPARE(m_rig->service.recordsWithClientId(ids.at(1)), 0);
    QVERIFY(m_client->operations().isEmpty());

    // After signing in again with the same email, the rest of the queue is sent.
    QVERIFY(m_rig->signIn(*m_client, kEmail));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->service.recordsWithClientId(ids.at(2)), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_client->operations().isEmpty(), 10000);
    for (const QString &id : ids)
        QCOMPARE(m_rig->service.recordsWithClientId(id), 1);
    // Each id ends with one record, and the first message was posted only once, so it was not sent
    // again.
    QCOMPARE(m_rig->service.postsWithClientId(ids.at(0)), 1);
}

QTEST_GUILESS_MAIN(TestSocialOutbox)
#include "tst_socialoutbox.moc"
