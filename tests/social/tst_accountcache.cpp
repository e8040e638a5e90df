/*
 * Tests the account cache file that a signed-in client writes to its state folder. Each test signs
 * in through SocialRig, locates the file, writes or provokes its contents, then starts a fresh
 * client on the same profile while the fake service refuses connections, so only the restore
 * decides what the client shows. cacheFile writes a valid file by hand and changes one piece per
 * row, checking whether the client rejects it (kDamaged shown, lists empty, file kept byte for
 * byte, writes refused) or loads it. The other tests cover failed writes, refusal codes sanitised
 * before storage, and activity lists capped at 100 records.
 */
#include "socialrig.h"
#include "statustexts.h"

#include "storage/statefile.h"
#include "testfiles.h"

#include "recordfixtures.h"
#include "fakehttpresponse.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonDocument>
#include <QTest>

using PetSocial::SocialClient;
using RecordFixtures::kFriend;
using RecordFixtures::message;

// The single message, the read entry's messageID and the seen list all use this id, so they point
// to the same message.
const QString &kShared = RecordFixtures::kMessageId;

using StatusTexts::kStorage;

namespace {

const QString kEmail = QStringLiteral("cache@example.com");
// The status a client shows when its restore rejects the file; cacheFile looks for it among every
// status emitted while restoring.
const QString kDamaged = QStringLiteral("本机账号记录损坏，已保留原文件并暂停写入");
// A queued send with recipient and body but no messageID, stamped with the current wall time as a
// double.
QJsonObject sendEntry(const QString &me)
{
    return QJsonObject{{QStringLiteral("id"), QStringLiteral("99999999-9999-4999-8999-999999999999")},
                       {QStringLiteral("ownerID"), me},
                       {QStringLiteral("kind"), QStringLiteral("send")},
                       {QStringLiteral("createdAt"), double(QDateTime::currentMSecsSinceEpoch())},
                       {QStringLiteral("recipientID"), kFriend},
                       {QStringLiteral("body"), QStringLiteral("你好")}};
}

// A queued read that names a message by messageID and carries no body; its id differs from
// sendEntry's, which the entry-twice row undoes.
QJsonObject readEntry(const QString &me)
{
    return QJsonObject{{QStringLiteral("id"), QStringLiteral("aaaaaaaa-9999-4999-8999-999999999999")},
                       {QStringLiteral("ownerID"), me},
                       {QStringLiteral("kind"), QStringLiteral("read")},
                       {QStringLiteral("createdAt"), 1000},
                       {QStringLiteral("messageID"), kShared}};
}

} // namespace

class TestAccountCache : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cacheFile_data();
    void cacheFile();
    void failedWriteKeepsTheFile();
    void refusalCodesReadBack_data();
    void refusalCodesReadBack();
    void fullListsReadBack_data();
    void fullListsReadBack();

private:
    // Rebuilt by init before each test and each data row, so every run gets a fresh temporary
    // root, configuration folder and service.
    std::unique_ptr<SocialRig> m_rig;
};

void TestAccountCache::init()
{
    m_rig = std::make_unique<SocialRig>();
    QVERIFY(m_rig->started);
}

// change names the one edit made to an otherwise valid file; damaged says whether the restore must
// reject it. The failure text passes at 200 characters and when empty, and is rejected at 201.
void TestAccountCache::cacheFile_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("damaged");
    QTest::newRow("good") << "" << false;
    QTest::newRow("failure of 200") << "failure-200" << false;
    QTest::newRow("empty failure") << "failure-empty" << false;
    QTest::newRow("failure of 201") << "failure-201" << true;
    QTest::newRow("version 2") << "version" << true;
    QTest::newRow("another owner") << "owner" << true;
    QTest::newRow("send with messageID") << "send-messageID" << true;
    QTest::newRow("read with body") << "read-body" << true;
    QTest::newRow("entry of another owner") << "entry-owner" << true;
    QTest::newRow("unknown kind") << "kind" << true;
    QTest::newRow("entry ids repeat") << "entry-twice" << true;
    QTest::newRow("message and performance share an id") << "shared-id" << true;
    // seen already holds kShared, so adding 1000 more ids makes 1001 in total.
    QTest::newRow("1001 seen") << "seen-1001" << true;
    QTest::newRow("seen holds a number") << "seen-number" << true;
    QTest::newRow("operations missing") << "no-operations" << true;
    QTest::newRow("not JSON") << "not-json" << true;
    // Other top-level keys are ignored, within the bounds of the file.
    QTest::newRow("added key at the values bound") << "added-values-65536" << false;
    QTest::newRow("added key past the values bound") << "added-values-65537" << true;
    QTest::newRow("added key at the depth bound") << "added-depth-9" << false;
    QTest::newRow("added key past the depth bound") << "added-depth-10" << true;
    QTest::newRow("added string past the length bound") << "added-string" << true;
}

void TestAccountCache::cacheFile()
{
    QFETCH(QString, change);
    QFETCH(bool, damaged);
    const SocialRig::Profile profile = m_rig->newProfile();
    auto client = m_rig->client(profile);
    QVERIFY(m_rig->signIn(*client, kEmail));
    const QString me = client->ownerId();
    // Clearing makes the client write its cache file, which only then exists for accountCacheFile
    // to find; the client is released before the file is overwritten.
    client->clearLocalCache();
    const QString file = SocialRig::accountCacheFile(profile);
    QVERIFY(!file.isEmpty());
    client.reset();

    QJsonObject send = sendEntry(me);
    QJsonObject read = readEntry(me);
    QJsonArray seen{kShared};
    QJsonArray performances;
    QJsonObject cache{{QStringLiteral("version"), 1}, {QStringLiteral("ownerID"), me}};
    if (change == QLatin1String("failure-200"))
        send.insert(QStringLiteral("failure"), QString(200, u'失'));
    else if (change == QLatin1String("failure-empty"))
        send.insert(QStringLiteral("failure"), QString());
    else if (change == QLatin1String("failure-201"))
        send.insert(QStringLiteral("failure"), QString(201, u'失'));
    else if (change == QLatin1String("version"))
        cache.insert(QStringLiteral("version"), 2);
    else if (change == QLatin1String("owner"))
        cache.insert(QStringLiteral("ownerID"), kFriend);
    else if (change == QLatin1String("send-messageID"))
        send.insert(QStringLiteral("messageID"), kShared);
    else if (change == QLatin1String("read-body"))
        read.insert(QStringLiteral("body"), QStringLiteral("x"));
    else if (change == QLatin1String("entry-owner"))
        read.insert(QStringLiteral("ownerID"), kFriend);
    else if (change == QLatin1String("kind"))
        read.insert(QStringLiteral("kind"), QStringLiteral("action.cancelled"));
    else if (change == QLatin1String("entry-twice"))
        read.insert(QStringLiteral("id"), send.value(u"id"));
    else if (change == QLatin1String("seen-number"))
        seen.append(7);
    else if (change == QLatin1String("seen-1001"))
        for (int i = 0; i < 1000; ++i)
            seen.append(Identity::newUuid());
    // performance(me) defaults to kMessageId, the same id as message(me) in the messages list.
    if (change == QLatin1String("shared-id")) {
        performances.append(RecordFixtures::performance(me));
    }
    cache.insert(QStringLiteral("messages"), QJsonArray{message(me)});
    cache.insert(QStringLiteral("performances"), performances);
    cache.insert(QStringLiteral("activities"), QJsonArray());
    cache.insert(QStringLiteral("operations"), QJsonArray{send, read});
    cache.insert(QStringLiteral("seen"), seen);
    if (change == QLatin1String("no-operations"))
        cache.remove(QStringLiteral("operations"));
    if (change.startsWith(QLatin1String("added-values-"))) {
        // Values besides the added list's elements: 8 of the file, a message of 16, entries of 7 and 6,
        // one seen id and the added key.
        const int elements = change.mid(13).toInt() - 39;
        // For added-values-65536 that gives 65497 zeros, so the file holds exactly 65536 values;
        // 65537 gives one value past the bound.
        cache.insert(QStringLiteral("extra"), QJsonArray::fromVariantList(QVariantList(elements, 0)));
    } else if (change.startsWith(QLatin1String("added-depth-"))) {
        QJsonArray nested;
        // Each pass wraps the array in one more array, so added-depth-N nests N−1 wrappers around
        // the innermost empty array.
        for (int level = 1; level < change.mid(12).toInt(); ++level)
            nested = QJsonArray{nested};
        cache.insert(QStringLiteral("extra"), nested);
    } else if (change == QLatin1String("added-string")) {
        // 16385 characters, long enough to exceed the row's string length bound.
        cache.insert(QStringLiteral("extra"), QString(16385, u'x'));
    }
    // not-json cuts the text off after the first key, leaving an unclosed object.
    const QByteArray bytes = change == QLatin1String("not-json")
        ? QByteArray("{\"version\":1,")
        : QJsonDocument(cache).toJson(QJsonDocument::Compact);
    QVERIFY(TestFiles::write(file, bytes));

    // Offline, so that the sync after the restore changes none of the lists read from the file.
    m_rig->service.server().refuseConnections();
    client = m_rig->client(profile);
    auto statuses = std::make_shared<QStringList>();
    SocialClient *watched = client.get();
    // Every status is recorded as it changes, so a status shown only during the restore is seen
    // even if a later one replaces it.
    connect(watched, &SocialClient::changed, watched, [statuses, watched] { statuses->append(watched->status()); });
    QVERIFY(SocialRig::waitRestored(*client));
    // The owner is restored in every row, so a damaged cache leaves the account signed in and
    // affects only the local lists.
    QCOMPARE(client->ownerId(), me);
    QCOMPARE(statuses->contains(kDamaged), damaged);
    // A rejected file yields empty lists, and the client refuses to write over it, so the original
    // bytes survive for inspection.
    if (damaged) {
        QVERIFY(client->messages().isEmpty());
        QVERIFY(client->operations().isEmpty());
        client->clearLocalCache();
        QCOMPARE(client->status(), kStorage);
        QCOMPARE(TestFiles::read(file), bytes);
        return;
    }
    // A file that loads yields its one message and both operations; clearing then empties the
    // messages and rewrites operations and seen exactly as they were read.
    QCOMPARE(client->messages().size(), 1);
    QCOMPARE(client->operations().size(), 2);
    client->clearLocalCache();
    QCOMPARE(client->status(), QStringLiteral("本机消息缓存已清除；待发送记录保留，服务器记录仍可同步"));
    QVERIFY(client->messages().isEmpty());
    const QJsonObject written = QJsonDocument::fromJson(TestFiles::read(file)).object();
    QCOMPARE(written.value(u"operations").toArray(), (QJsonArray{send, read}));
    QCOMPARE(written.value(u"seen").toArray(), seen);
    QVERIFY(written.value(u"messages").toArray().isEmpty());
    // keys() comes back sorted, and the list has only the seven known keys, so an added extra key
    // inside the bounds is read but not written back.
    QCOMPARE(written.keys(), (QStringList{QStringLiteral("activities"), QStringLiteral("messages"),
                                          QStringLiteral("operations"), QStringLiteral("ownerID"),
                                          QStringLiteral("performances"), QStringLiteral("seen"),
                                          QStringLiteral("version")}));
}

// A write that fails at any step leaves the file as it was and the lists as they were.
void TestAccountCache::failedWriteKeepsTheFile()
{
    const SocialRig::Profile profile = m_rig->newProfile();
    auto client = m_rig->client(profile);
    QVERIFY(m_rig->signIn(*client, kEmail));
    // The first clear writes a baseline file for the fault and tamper steps to compare against.
    client->clearLocalCache();
    const QString file = SocialRig::accountCacheFile(profile);
    QVERIFY(!file.isEmpty());
    const QByteArray before = TestFiles::read(file);
    {
        // The hook fails only the commit step for this file, and only while this scope lasts.
        StateFile::ScopedFaultHook fail(StateFile::failStep(StateFile::Step::Commit, file));
        client->clearLocalCache();
    }
    QCOMPARE(client->status(), kStorage);
    QCOMPARE(TestFiles::read(file), before);
    // A file changed behind the client's back is not overwritten either.
    QVERIFY(TestFiles::write(file, before + ' '));
    // No fault hook is active now, yet the write is still refused and the appended byte stays in
    // the file.
    client->clearLocalCache();
    QCOMPARE(client->status(), kStorage);
    QCOMPARE(TestFiles::read(file), before + ' ');
}

// What a reply can put in a refusal code reaches the file only as a text the reader takes back.
void TestAccountCache::refusalCodesReadBack_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("stored");
    QTest::newRow("U+0000") << QStringLiteral("bad") + QChar(u'\0') + QStringLiteral("code") << "bad?code";
    QTest::newRow("controls") << QStringLiteral("a\x01\x1f\x7f\tb") << "a????b";
    QTest::newRow("not ASCII") << QStringLiteral("拒绝\u00e9") << "???";
    QTest::newRow("surrogate pair") << QStringLiteral("x\U0001F600") << "x??";
    QTest::newRow("300 characters") << QString(300, u'\0') << QString(80, u'?');
    QTest::newRow("printable") << QStringLiteral("%1 \"}\\") << "%1 \"}\\";
}

void TestAccountCache::refusalCodesReadBack()
{
    QFETCH(QString, code);
    QFETCH(QString, stored);
    const SocialRig::Profile profile = m_rig->newProfile();
    auto client = m_rig->client(profile);
    QVERIFY(m_rig->signIn(*client, kEmail));
    const QString friendId = m_rig->befriend(*client);
    QVERIFY(m_rig->sync(*client));
    // The next send answers 409 with the code; the operation stays queued, and the wait ends once
    // it carries a failure text.
    m_rig->service.script("/v1/messages/send", FakeHttpResponse::error(409, code));
    QVERIFY(client->sendMessage(friendId, QStringLiteral("你好")));
    QTRY_VERIFY_WITH_TIMEOUT(client->operations().size() == 1
                                 && !client->operations().first().toMap().value(QStringLiteral("failure")).toString().isEmpty(),
                             10000);
    const QString failure = QStringLiteral("操作未完成（%1）").arg(stored);
    QCOMPARE(client->operations().first().toMap().value(QStringLiteral("failure")).toString(), failure);
    client.reset();

    // Restoring offline shows that the sanitised failure text reads back unchanged, is not taken
    // as damage, and that the file can still be rewritten.
    m_rig->service.server().refuseConnections();
    client = m_rig->client(profile);
    QVERIFY(SocialRig::waitRestored(*client));
    QVERIFY(client->status() != kDamaged);
    QCOMPARE(client->operations().size(), 1);
    QCOMPARE(client->operations().first().toMap().value(QStringLiteral("failure")).toString(), failure);
    client->clearLocalCache();
    QCOMPARE(client->status(), QStringLiteral("本机消息缓存已清除；待发送记录保留，服务器记录仍可同步"));
}

// Lists the service fills to the reader's limits, then one record more from this device: the file
// keeps to the limits, keeps the record in use and reads back.
void TestAccountCache::fullListsReadBack_data()
{
    // finished records get status completed and open ones invited; every row fills the list to 100
    // before the client's own invitation makes 101.
    QTest::addColumn<int>("finished");
    QTest::addColumn<int>("open");
    QTest::newRow("100 finished, then an invitation") << 100 << 0;
    QTest::newRow("99 finished and 1 open, then an invitation") << 99 << 1;
    QTest::newRow("100 open, then an invitation") << 0 << 100;
}

void TestAccountCache::fullListsReadBack()
{
    QFETCH(int, finished);
    QFETCH(int, open);
    const SocialRig::Profile profile = m_rig->newProfile();
    auto client = m_rig->client(profile);
    QVERIFY(m_rig->signIn(*client, kEmail));
    const QString me = client->ownerId();
    const QString friendId = m_rig->befriend(*client);
    QJsonArray filled;
    // Each record gets a fresh id, with the friend as initiator and the service's own profile of
    // me as recipient.
    for (int i = 0; i < finished + open; ++i) {
        QJsonObject record = RecordFixtures::activity(me);
        record.insert(QStringLiteral("id"), Identity::newUuid());
        record.insert(QStringLiteral("status"), i < finished ? QStringLiteral("completed") : QStringLiteral("invited"));
        record.insert(QStringLiteral("initiator"), RecordFixtures::profile(friendId));
        record.insert(QStringLiteral("recipient"), m_rig->service.profileOf(me));
        filled.append(record);
    }
    // The filter replaces the activities in every sync answer, so it is cleared right after the
    // one sync that should carry them.
    m_rig->service.setSyncFilter([filled](QJsonObject &document, const QString &) {
        document.insert(QStringLiteral("activities"), filled);
    });
    QVERIFY(m_rig->sync(*client));
    QCOMPARE(client->activities().size(), finished + open);
    m_rig->service.setSyncFilter({});

    client->inviteActivity(friendId);
    const QString invited = client->localActivityId();
    QVERIFY(!invited.isEmpty());
    const QString file = SocialRig::accountCacheFile(profile);
    QJsonArray stored;
    // fileHolds rereads the file on each poll and keeps its activities in stored, so the count can
    // be checked once the invitation appears.
    const auto fileHolds = [&] {
        stored = QJsonDocument::fromJson(TestFiles::read(file)).object().value(u"activities").toArray();
        for (const QJsonValue &record : std::as_const(stored)) {
            if (record.toObject().value(u"id").toString() == invited)
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(fileHolds(), 10000);
    // The file keeps the 100-record limit and still holds the invitation just made on this device.
    QCOMPARE(stored.size(), 100);
    client.reset();

    m_rig->service.server().refuseConnections();
    client = m_rig->client(profile);
    QVERIFY(SocialRig::waitRestored(*client));
    QVERIFY(client->status() != kDamaged);
    // Read back offline, the trimmed list loads in full, and a later clear can still write the
    // file.
    QCOMPARE(client->activities().size(), 100);
    client->clearLocalCache();
    QVERIFY(client->status() != kStorage);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestAccountCache)
#include "tst_accountcache.moc"
