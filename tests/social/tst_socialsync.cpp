/*
 * Checks how SocialClient takes in sync replies from the fake service that SocialRig runs, and
 * what it writes to the account cache. Before each test, init signs in a client with one friend
 * and syncs one message from that friend. Most tests then install a sync filter: a callback that
 * edits the reply's JSON document before the client reads it. The tests then check the client's
 * status and lists, its queued operations, the cache file, and the requests the fake server
 * recorded. Others hold a reply in flight, make a cache write fail, or spy on the client's list
 * models.
 */
#include "socialrig.h"
#include "statustexts.h"

#include "storage/statefile.h"
#include "testfiles.h"

#include "recordfixtures.h"

#include <QtCore/QJsonDocument>
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using PetSocial::SocialClient;

using StatusTexts::kProtocol;
using StatusTexts::kStorage;
using StatusTexts::kConnected;

namespace {

const QString kEmail = QStringLiteral("sync@example.com");

// What a list model tells the views that show it, from the moment it is made.
struct RowSignals
{
    // Each spy starts recording when it is built, so a RowSignals made just before a change counts
    // only what that change emits.
    explicit RowSignals(QAbstractItemModel *model)
        : inserted(model, &QAbstractItemModel::rowsInserted)
        , removed(model, &QAbstractItemModel::rowsRemoved)
        , moved(model, &QAbstractItemModel::rowsMoved)
        , changed(model, &QAbstractItemModel::dataChanged)
        , reset(model, &QAbstractItemModel::modelReset)
    {
    }

    // Every row a dataChanged named.
    QList<int> changedRows() const
    {
        // Each recorded dataChanged is expanded from its top-left row to its bottom-right row, and
        // columns are ignored. For example, a signal for rows 2 to 4 adds 2, 3 and 4, and a row
        // named by two signals appears twice.
        QList<int> rows;
        for (const QList<QVariant> &arguments : changed) {
            for (int row = arguments.at(0).toModelIndex().row(); row <= arguments.at(1).toModelIndex().row(); ++row)
                rows.append(row);
        }
        return rows;
    }
    // Only structural signals count here; dataChanged is left out, so callers check changed
    // separately.
    bool rowsStayed() const { return inserted.isEmpty() && removed.isEmpty() && moved.isEmpty() && reset.isEmpty(); }

    QSignalSpy inserted;
    QSignalSpy removed;
    QSignalSpy moved;
    QSignalSpy changed;
    QSignalSpy reset;
};

// Finds the role number from its name; a name the model does not list maps to role -1.
QVariant roleOf(const QAbstractItemModel *model, const QModelIndex &index, const QByteArray &name)
{
    return model->data(index, model->roleNames().key(name, -1));
}

// Scans column 0 row by row and compares the "key" role. It returns a persistent index so the row
// can be followed after later inserts, and an invalid index when no row matches.
QPersistentModelIndex rowWithKey(const QAbstractItemModel *model, const QString &key)
{
    for (int row = 0; row < model->rowCount(); ++row) {
        if (roleOf(model, model->index(row, 0), "key").toString() == key)
            return QPersistentModelIndex(model->index(row, 0));
    }
    return {};
}

} // namespace

// QtTest runs init before every slot, so each case gets a new rig, a new account and its own cache
// file.
class TestSocialSync : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void goodSyncConnects();
    void refusedDocuments_data();
    void refusedDocuments();
    void theFullestDocumentIsRead();
    void aCacheItsReaderWouldRefuseIsNotWritten();
    void optionalListsMayBeMissing();
    void activityRevisionsNeverGoBack();
    void arrivalsGetOneDeliveryReceipt();
    void seenKeepsTheNewestThousand();
    void failedCacheWriteRollsBack();
    void changeDropsATravellingSync();
    void aPolicyChangeDropsATravellingSync();
    void twentyOutboxPostsBeforeEachSync();
    void aChangeReachesItsRowOnly();

private:
    QString cacheFile() const { return SocialRig::accountCacheFile(m_profile); }
    // Reads the cache file from disk on each call; content that does not parse to an object gives
    // an empty object, so lookups then yield empty arrays.
    QJsonObject cache() const { return QJsonDocument::fromJson(TestFiles::read(cacheFile())).object(); }

    std::unique_ptr<SocialRig> m_rig;
    // Filled by signInWithFriend and passed to m_rig->client to reopen the same account and cache.
    SocialRig::Profile m_profile;
    std::unique_ptr<SocialClient> m_client;
    QString m_friend;
};

void TestSocialSync::init()
{
    // The previous client is destroyed while the rig it was made from still exists, before that
    // rig is replaced.
    m_client.reset();
    m_rig = std::make_unique<SocialRig>();
    QVERIFY(m_rig->started);
    // Fills m_profile and m_client, and returns the friend's id; an empty id means sign-in failed.
    m_friend = m_rig->signInWithFriend(m_profile, m_client, kEmail);
    QVERIFY(!m_friend.isEmpty());
    // Every test therefore starts with one received message and, as arrivalsGetOneDeliveryReceipt
    // checks, one queued "received" receipt.
    m_rig->service.addMessage(m_friend, m_client->ownerId(), QStringLiteral("早"));
    QVERIFY(m_rig->sync(*m_client));
}

void TestSocialSync::goodSyncConnects()
{
    QCOMPARE(m_client->status(), kConnected);
    QVERIFY(m_client->online());
    QCOMPARE(m_client->friends().size(), 1);
    const QVariantMap peer = m_client->friends().first().toMap();
    QCOMPARE(peer.value(QStringLiteral("profile")).toMap().value(QStringLiteral("id")).toString(), m_friend);
    QCOMPARE(m_client->messages().size(), 1);
    QCOMPARE(m_client->devices().size(), 1);
    // The only device listed is the client's own.
    QCOMPARE(m_client->devices().first().toMap().value(QStringLiteral("id")).toString(), m_client->deviceId());
    // The last sync request must be a GET with no body, carrying the first live token the service
    // holds for the owner.
    const QList<FakeHttpRequest> syncs = m_rig->service.server().requestsTo("/v1/sync");
    QCOMPARE(syncs.last().method, QByteArray("GET"));
    QVERIFY(syncs.last().body.isEmpty());
    QCOMPARE(syncs.last().bearer(), m_rig->service.liveTokens(m_client->ownerId()).value(0));
}

void TestSocialSync::refusedDocuments_data()
{
    QTest::addColumn<QString>("change");
    // Each row names one edit made by the filter in refusedDocuments. The list rows go one past
    // the counts that theFullestDocumentIsRead shows are accepted: 50 friends, 8 devices, 100
    // blocked.
    QTest::newRow("51 friends") << "friends-51";
    QTest::newRow("9 devices") << "devices-9";
    QTest::newRow("101 blocked") << "blocked-101";
    QTest::newRow("device name of 41") << "device-name";
    QTest::newRow("desktop without text") << "desktop";
    QTest::newRow("message for another recipient") << "stranger";
    QTest::newRow("duplicate ids") << "duplicate";
    QTest::newRow("messages missing") << "no-messages";
    QTest::newRow("another account's profile") << "profile";
    QTest::newRow("version 2") << "version";
    // Keys the document does not name are ignored, within the bounds of every reply.
    QTest::newRow("added key past the values bound") << "added-values";
    QTest::newRow("added key past the depth bound") << "added-depth";
    QTest::newRow("added string past the length bound") << "added-string";
}

// A document that breaks any rule changes nothing and takes the client offline.
void TestSocialSync::refusedDocuments()
{
    QFETCH(QString, change);
    // Snapshots of the lists, so any partial merge of the refused document shows up in the
    // comparisons at the end.
    const QVariantList friendsBefore = m_client->friends();
    const QVariantList messagesBefore = m_client->messages();
    const QVariantList devicesBefore = m_client->devices();
    // A new message waits on the service, so a document that was wrongly taken would change the
    // message list.
    m_rig->service.addMessage(m_friend, m_client->ownerId(), QStringLiteral("午"));
    // The three arrays are copied out, edited and written back at the end of the filter, so rows
    // that do not touch them still write them back unchanged.
    m_rig->service.setSyncFilter([change](QJsonObject &document, const QString &) {
        QJsonArray friends = document.value(u"friends").toArray();
        QJsonArray devices = document.value(u"devices").toArray();
        QJsonArray messages = document.value(u"messages").toArray();
        if (change == QLatin1String("friends-51")) {
            const QJsonObject one = friends.first().toObject();
            // Fifty copies of the first friend with fresh profile ids, next to the one real
            // friend, give 51.
            for (int i = 0; i < 50; ++i) {
                QJsonObject other = one;
                QJsonObject profile = one.value(u"profile").toObject();
                profile.insert(QStringLiteral("id"), Identity::newUuid());
                other.insert(QStringLiteral("profile"), profile);
                friends.append(other);
            }
        } else if (change == QLatin1String("devices-9")) {
            // Eight copies of the one device with fresh ids give 9.
            for (int i = 0; i < 8; ++i)
                devices.append(RecordFixtures::with(devices.first().toObject(), QStringLiteral("id"), Identity::newUuid()));
        } else if (change == QLatin1String("blocked-101")) {
            QJsonArray blocked;
            for (int i = 0; i < 101; ++i)
                blocked.append(Identity::newUuid());
            document.insert(QStringLiteral("blocked"), blocked);
        } else if (change == QLatin1String("device-name")) {
            // A device name of 41 characters.
            devices[0] = RecordFixtures::with(devices.first().toObject(), QStringLiteral("name"), QString(41, u'n'));
        } else if (change == QLatin1String("desktop")) {
            // The same friend is marked desktop while receiveText is false, a combination the
            // client must refuse.
            QJsonObject one = friends.first().toObject();
            one.insert(QStringLiteral("desktop"), true);
            one.insert(QStringLiteral("receiveText"), false);
            friends[0] = one;
        } else if (change == QLatin1String("stranger")) {
            // A message between two fixture identities, neither of them the signed-in owner.
            messages.append(RecordFixtures::message(RecordFixtures::kStranger, RecordFixtures::kFriend, Identity::newUuid()));
        } else if (change == QLatin1String("duplicate")) {
            // A performance reuses the first message's id, so one id appears in two records.
            const QString id = messages.first().toObject().value(u"id").toString();
            document.insert(QStringLiteral("performances"),
                            QJsonArray{RecordFixtures::performance(document.value(u"profile").toObject().value(u"id").toString(),
                                                                   RecordFixtures::kFriend, id)});
        } else if (change == QLatin1String("profile")) {
            document.insert(QStringLiteral("profile"), RecordFixtures::profile(RecordFixtures::kStranger));
        } else if (change == QLatin1String("version")) {
            document.insert(QStringLiteral("version"), 2);
        } else if (change == QLatin1String("added-values")) {
            // 65,536 zero values under one unknown key.
            document.insert(QStringLiteral("extra"), QJsonArray::fromVariantList(QVariantList(65536, 0)));
        } else if (change == QLatin1String("added-depth")) {
            QJsonArray nested;
            // Eight wraps around an empty array give nine nested arrays under "extra".
            for (int level = 1; level < 9; ++level)
                nested = QJsonArray{nested};
            document.insert(QStringLiteral("extra"), nested);
        } else if (change == QLatin1String("added-string")) {
            document.insert(QStringLiteral("extra"), QString(16385, u'x'));
        }
        document.insert(QStringLiteral("friends"), friends);
        document.insert(QStringLiteral("devices"), devices);
        document.insert(QStringLiteral("messages"), messages);
        if (change == QLatin1String("no-messages"))
            document.remove(QStringLiteral("messages"));
    });
    // The sync helper still succeeds; the refusal shows only in the protocol status, the offline
    // state and the unchanged lists.
    QVERIFY(m_rig->sync(*m_client));
    QCOMPARE(m_client->status(), kProtocol);
    QVERIFY(!m_client->online());
    QCOMPARE(m_client->friends(), friendsBefore);
    QCOMPARE(m_client->messages(), messagesBefore);
    QCOMPARE(m_client->devices(), devicesBefore);
}

// Every list at its limit, every text at its longest: the document is taken, and so is the cache
// written from it when the account signs in again.
void TestSocialSync::theFullestDocumentIsRead()
{
    const QString me = m_client->ownerId();
    // 1,000 copies of one code point above U+FFFF, so the QString holds 2,000 UTF-16 units.
    const QString longest = QString::fromUcs4(std::u32string(1000, U'\U0001F600').c_str());
    m_rig->service.setSyncFilter([this, me, longest](QJsonObject &document, const QString &) {
        const auto ids = [](int count) {
            QJsonArray list;
            for (int i = 0; i < count; ++i)
                list.append(Identity::newUuid());
            return list;
        };
        // Every friend is cloned from the one real friend, with only the profile id changed.
        const QJsonObject peer = document.value(u"friends").toArray().first().toObject();
        QJsonArray friends;
        for (int i = 0; i < 50; ++i) {
            QJsonObject profile = peer.value(u"profile").toObject();
            profile.insert(QStringLiteral("id"), Identity::newUuid());
            friends.append(RecordFixtures::with(peer, QStringLiteral("profile"), profile));
        }
        QJsonArray devices = document.value(u"devices").toArray();
        // Starting from the client's single device, clones are added until there are 8.
        while (devices.size() < 8)
            devices.append(RecordFixtures::with(devices.first().toObject(), QStringLiteral("id"), Identity::newUuid()));
        QJsonArray messages;
        // 500 messages, each with the longest body, all addressed to the owner.
        for (int i = 0; i < 500; ++i)
            messages.append(RecordFixtures::with(RecordFixtures::message(me, m_friend, Identity::newUuid()),
                                                 QStringLiteral("body"), longest));
        QJsonArray performances;
        for (int i = 0; i < 200; ++i)
            performances.append(RecordFixtures::performance(me, m_friend, Identity::newUuid()));
        QJsonArray activities;
        for (int i = 0; i < 100; ++i) {
            QJsonObject activity = RecordFixtures::activity(me, m_friend);
            activity.insert(QStringLiteral("id"), Identity::newUuid());
            // Each activity is set to "completed".
            activity.insert(QStringLiteral("status"), QStringLiteral("completed"));
            activities.append(activity);
        }
        document.insert(QStringLiteral("friends"), friends);
        document.insert(QStringLiteral("blocked"), ids(100));
        document.insert(QStringLiteral("devices"), devices);
        document.insert(QStringLiteral("messages"), messages);
        document.insert(QStringLiteral("performances"), performances);
        document.insert(QStringLiteral("activities"), activities);
        document.insert(QStringLiteral("activeVisits"), ids(500));
        document.insert(QStringLiteral("activePerformances"), ids(200));
    });
    QVERIFY(m_rig->sync(*m_client));
    QCOMPARE(m_client->status(), kConnected);
    QCOMPARE(m_client->friends().size(), 50);
    QCOMPARE(m_client->blocked().size(), 100);
    QCOMPARE(m_client->devices().size(), 8);
    QCOMPARE(m_client->messages().size(), 500);
    QCOMPARE(m_client->performances().size(), 200);
    QCOMPARE(m_client->activities().size(), 100);

    // The client is closed and connections are refused, so the reopened client can fill its lists
    // only from the cache that the large sync wrote.
    m_client.reset();
    m_rig->service.server().refuseConnections();
    m_client = m_rig->client(m_profile);
    QVERIFY(SocialRig::waitRestored(*m_client));
    QCOMPARE(m_client->messages().size(), 500);
    // The long body survives being written to the cache and read back.
    QCOMPARE(m_client->messages().first().toMap().value(QStringLiteral("body")).toString(), longest);
    QCOMPARE(m_client->performances().size(), 200);
    QCOMPARE(m_client->activities().size(), 100);
}

// Records keep what the service added to them; a cache that would hold more values than its reader
// takes is not written, and the sync is undone as when the write fails.
void TestSocialSync::aCacheItsReaderWouldRefuseIsNotWritten()
{
    QVERIFY(m_rig->sync(*m_client)); // the pending delivery receipt goes out first
    const QByteArray before = TestFiles::read(cacheFile());
    const QVariantList messagesBefore = m_client->messages();
    const QString me = m_client->ownerId();
    // 500 new messages of 130 values: 65,000 in a reply, and 1,100 more in the cache with their
    // delivery receipts and seen ids.
    m_rig->service.setSyncFilter([this, me](QJsonObject &document, const QString &) {
        QJsonArray messages;
        for (int i = 0; i < 500; ++i)
            messages.append(RecordFixtures::with(RecordFixtures::message(me, m_friend, Identity::newUuid()),
                                                 QStringLiteral("added"),
                                                 QJsonArray::fromVariantList(QVariantList(112, 0))));
        document.insert(QStringLiteral("messages"), messages);
    });
    QVERIFY(m_rig->sync(*m_client));
    // The storage status, the unchanged message list and the identical cache bytes together show
    // that the whole merge was undone.
    QCOMPARE(m_client->status(), kStorage);
    QCOMPARE(m_client->messages(), messagesBefore);
    QCOMPARE(TestFiles::read(cacheFile()), before);
}

void TestSocialSync::optionalListsMayBeMissing()
{
    // Unlike "messages", whose absence refusedDocuments rejects, these lists may be left out, and
    // their absence leaves the lists empty.
    m_rig->service.setSyncFilter([](QJsonObject &document, const QString &) {
        document.remove(QStringLiteral("performances"));
        document.remove(QStringLiteral("activities"));
        document.remove(QStringLiteral("activeVisits"));
    });
    QVERIFY(m_rig->sync(*m_client));
    QCOMPARE(m_client->status(), kConnected);
    QVERIFY(m_client->performances().isEmpty());
    QVERIFY(m_client->activities().isEmpty());
}

void TestSocialSync::activityRevisionsNeverGoBack()
{
    const QString me = m_client->ownerId();
    QJsonObject invitation = RecordFixtures::activity(me, m_friend);
    invitation.insert(QStringLiteral("initiator"), m_rig->service.profileOf(m_friend));
    invitation.insert(QStringLiteral("recipient"), m_rig->service.profileOf(me));
    // Each call replaces the reply's activities with this one record, then runs one sync.
    const auto serve = [this](const QJsonObject &activity) {
        m_rig->service.setSyncFilter([activity](QJsonObject &document, const QString &) {
            document.insert(QStringLiteral("activities"), QJsonArray{activity});
        });
        return m_rig->sync(*m_client);
    };
    // Reads the first activity, or an empty map when there is none.
    const auto shown = [this] { return m_client->activities().value(0).toMap(); };

    QVERIFY(serve(RecordFixtures::with(invitation, QStringLiteral("revision"), 5)));
    QCOMPARE(shown().value(QStringLiteral("revision")).toInt(), 5);
    // A lower revision, 4 after 5, is ignored without taking the client offline, so status keeps
    // its earlier value.
    QVERIFY(serve(RecordFixtures::with(RecordFixtures::with(invitation, QStringLiteral("revision"), 4),
                                       QStringLiteral("status"), QStringLiteral("declined"))));
    QCOMPARE(m_client->status(), kConnected);
    QCOMPARE(shown().value(QStringLiteral("revision")).toInt(), 5);
    QCOMPARE(shown().value(QStringLiteral("status")).toString(), QStringLiteral("invited"));
    // An equal revision is taken: only lower revisions are dropped, so the status becomes
    // "expired".
    QVERIFY(serve(RecordFixtures::with(RecordFixtures::with(invitation, QStringLiteral("revision"), 5),
                                       QStringLiteral("status"), QStringLiteral("expired"))));
    QCOMPARE(shown().value(QStringLiteral("status")).toString(), QStringLiteral("expired"));
}

void TestSocialSync::arrivalsGetOneDeliveryReceipt()
{
    // After init's sync, the one arrived message already has its receipt queued and its id
    // recorded in the cache's seen list.
    const QString messageId = m_client->messages().first().toMap().value(QStringLiteral("id")).toString();
    QCOMPARE(m_client->operations().size(), 1);
    const QVariantMap receipt = m_client->operations().first().toMap();
    QCOMPARE(receipt.value(QStringLiteral("kind")).toString(), QStringLiteral("received"));
    QCOMPARE(receipt.value(QStringLiteral("messageID")).toString(), messageId);
    QVERIFY(cache().value(u"seen").toArray().contains(QJsonValue(messageId)));

    // Two more syncs send the receipt once and must not queue another for the same message.
    QVERIFY(m_rig->sync(*m_client));
    QVERIFY(m_rig->sync(*m_client));
    const QList<FakeHttpRequest> receipts = m_rig->service.server().requestsTo("/v1/messages/receipt");
    QCOMPARE(receipts.size(), 1);
    QCOMPARE(receipts.first().json(), (QJsonObject{{QStringLiteral("kind"), QStringLiteral("received")},
                                                   {QStringLiteral("messageID"), messageId}}));
    QVERIFY(m_client->operations().isEmpty());
    QVERIFY(!m_client->messages().first().toMap().value(QStringLiteral("deliveredAt")).isNull());
    // The seen list still holds exactly one id, so a message that arrives again is not added
    // twice.
    QCOMPARE(cache().value(u"seen").toArray().count(), 1);
}

void TestSocialSync::seenKeepsTheNewestThousand()
{
    const QString file = cacheFile();
    // The cache is rewritten with 1,000 fresh seen ids and no operations, while no client is open
    // that could overwrite it.
    QJsonObject stored = cache();
    QJsonArray seen;
    for (int i = 0; i < 1000; ++i)
        seen.append(Identity::newUuid());
    stored.insert(QStringLiteral("seen"), seen);
    stored.insert(QStringLiteral("operations"), QJsonArray());
    m_client.reset();
    QVERIFY(TestFiles::write(file, QJsonDocument(stored).toJson(QJsonDocument::Compact)));
    m_client = m_rig->client(m_profile);
    QVERIFY(SocialRig::waitRestored(*m_client));
    QVERIFY(SocialRig::firstSyncDone(*m_client));
    // The id the service returns for the new message is expected as the newest seen entry.
    const QString fresh = m_rig->service.addMessage(m_friend, m_client->ownerId(), QStringLiteral("晚")).value(u"id").toString();
    QVERIFY(m_rig->sync(*m_client));
    const QJsonArray kept = cache().value(u"seen").toArray();
    // The limit is 1,000, and the list is ordered oldest first. The first two stored ids are gone
    // and the third is now first, so two ids were appended and the oldest two dropped; the last
    // one appended is the new message.
    QCOMPARE(kept.size(), 1000);
    QVERIFY(!kept.contains(seen.at(0)));
    QVERIFY(!kept.contains(seen.at(1)));
    QCOMPARE(kept.at(0), seen.at(2));
    QCOMPARE(kept.last().toString(), fresh);
}

void TestSocialSync::failedCacheWriteRollsBack()
{
    QVERIFY(m_rig->sync(*m_client)); // the pending delivery receipt goes out first
    QVERIFY(m_client->operations().isEmpty());
    const QByteArray before = TestFiles::read(cacheFile());
    m_rig->service.addMessage(m_friend, m_client->ownerId(), QStringLiteral("午"));
    {
        // For as long as this scope lasts, the commit step of writing this cache file fails.
        StateFile::ScopedFaultHook fail(StateFile::failStep(StateFile::Step::Commit, cacheFile()));
        QVERIFY(m_rig->sync(*m_client));
        QCOMPARE(m_client->status(), kStorage);
    }
    // Nothing of the merge stayed: no new message, no receipt for it, the file as it was.
    QVERIFY(!m_client->online());
    QCOMPARE(m_client->messages().size(), 1);
    QVERIFY(m_client->operations().isEmpty());
    QCOMPARE(TestFiles::read(cacheFile()), before);

    // Once the hook is gone, the same message is merged again, giving 2 messages, one new receipt
    // and 2 seen ids.
    QVERIFY(m_rig->sync(*m_client));
    QCOMPARE(m_client->status(), kConnected);
    QCOMPARE(m_client->messages().size(), 2);
    QCOMPARE(m_client->operations().size(), 1);
    QCOMPARE(cache().value(u"seen").toArray().size(), 2);
}

void TestSocialSync::changeDropsATravellingSync()
{
    // Replies to sync are held by the fake server until releaseHeld.
    m_rig->service.deliverAs("/v1/sync", FakeHttpResponse::Delivery::Hold);
    const int before = m_rig->service.server().requestsTo("/v1/sync").size();
    // refresh starts a sync whose reply is held.
    m_client->refresh();
    QVERIFY(m_rig->waitForRequests("/v1/sync", before + 1));
    // Blocking sends one change and starts a second sync request.
    m_client->blockFriend(m_friend);
    QVERIFY(m_rig->waitForRequests("/v1/sync", before + 2));
    QTRY_VERIFY_WITH_TIMEOUT(m_client->online(), 10000);
    QVERIFY(m_client->friends().isEmpty());
    QCOMPARE(m_client->blocked(), QStringList{m_friend});
    // The held reply was made before the block and still lists the friend; the friend list stays
    // empty afterwards, so that stale answer was not taken in.
    m_rig->service.server().releaseHeld();
    QVERIFY(m_rig->waitSettled(*m_client, QStringLiteral("/v1/sync")));
    QVERIFY(m_client->friends().isEmpty());
    const QList<FakeHttpRequest> changes = m_rig->service.server().requestsTo("/v1/friends/change");
    // The block goes out as exactly one change request.
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().json(), (QJsonObject{{QStringLiteral("action"), QStringLiteral("block")},
                                                  {QStringLiteral("peerID"), m_friend}}));
}

// Turning do-not-disturb on while a sync travels makes its answer stale: nothing of it is taken in,
// so the message it carried still arrives, with its receipt, from the next sync.
void TestSocialSync::aPolicyChangeDropsATravellingSync()
{
    const QString messageId = m_rig->service.addMessage(m_friend, m_client->ownerId(), QStringLiteral("晚安"))
                                  .value(u"id").toString();
    LoopbackNetworkAccessManager *network = m_rig->networkOf(m_client.get());
    const QString path = QStringLiteral("/v1/sync");
    m_rig->service.deliverAs("/v1/sync", FakeHttpResponse::Delivery::Hold);
    // Counts requests already started on this client's network, so the index "before" points at
    // the reply that refresh starts.
    const int before = network->startedTo(path);
    m_client->refresh();
    QVERIFY(m_rig->waitForRequests("/v1/sync", before + 1));
    // Waits until the server is actually holding the reply before the policy changes.
    QTRY_COMPARE(m_rig->service.server().heldCount(), 1);
    const QPointer<QNetworkReply> reply = network->repliesTo(path).value(before);
    // Do-not-disturb is turned on while the sync reply is still held.
    m_client->setDoNotDisturb(true);
    m_rig->service.server().releaseHeld();
    QTRY_VERIFY(reply.isNull());
    const auto ids = [this] {
        QStringList result;
        for (const QVariant &message : m_client->messages())
            result.append(message.toMap().value(QStringLiteral("id")).toString());
        return result;
    };
    // Neither the message list nor the cache took anything from the dropped answer.
    QVERIFY(!ids().contains(messageId));
    QVERIFY(!cache().value(u"seen").toArray().contains(QJsonValue(messageId)));

    // The next sync brings the same message in and records it as seen.
    QVERIFY(m_rig->sync(*m_client));
    QVERIFY(ids().contains(messageId));
    QVERIFY(cache().value(u"seen").toArray().contains(QJsonValue(messageId)));
}

void TestSocialSync::twentyOutboxPostsBeforeEachSync()
{
    QVERIFY(m_rig->sync(*m_client)); // the delivery receipt of the first message goes out
    // With connections refused, every sent message stays queued as an operation.
    m_rig->service.server().refuseConnections();
    QStringList queued;
    for (int i = 0; i < 25; ++i) {
        QVERIFY(m_client->sendMessage(m_friend, QStringLiteral("第%1条").arg(i)));
        // The operation's id is the clientID the later send requests carry.
        queued.append(m_client->operations().last().toMap().value(QStringLiteral("id")).toString());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!m_client->online(), 10000);
    QVERIFY(m_rig->service.server().resume());
    // Only the requests of the next sync are counted.
    m_rig->service.server().clearRequests();

    QVERIFY(m_rig->sync(*m_client));
    QList<FakeHttpRequest> sent = m_rig->service.server().requests();
    // 21 requests: the first 20 queued sends in queue order, then the sync, leaving 5 operations
    // queued.
    QCOMPARE(sent.size(), 21);
    for (int i = 0; i < 20; ++i) {
        QCOMPARE(sent.at(i).route(), QByteArray("/v1/messages/send"));
        QCOMPARE(sent.at(i).json().value(u"clientID").toString(), queued.at(i));
    }
    QCOMPARE(sent.at(20).route(), QByteArray("/v1/sync"));
    QCOMPARE(m_client->operations().size(), 5);

    m_rig->service.server().clearRequests();
    QVERIFY(m_rig->sync(*m_client));
    sent = m_rig->service.server().requests();
    // Five sends and one sync; index 4 is the last send, which carries the last queued id.
    QCOMPARE(sent.size(), 6);
    QCOMPARE(sent.at(4).json().value(u"clientID").toString(), queued.last());
    QVERIFY(m_client->operations().isEmpty());
    for (const QString &id : queued)
        QCOMPARE(m_rig->service.recordsWithClientId(id), 1);
}

// The slot defined below still runs, because it is declared in the class that moc reads.
QTEST_GUILESS_MAIN(TestSocialSync)
#include "tst_socialsync.moc"

void TestSocialSync::aChangeReachesItsRowOnly()
{
    // A second friend gives the friend model two rows, so the test can check which row a change
    // reaches.
    const QString other = m_rig->befriend(*m_client, QStringLiteral("other@example.com"));
    // The second sync sends the first message's receipt, so nothing is left in flight.
    QVERIFY(m_rig->sync(*m_client));
    QVERIFY(m_rig->sync(*m_client));
    QAbstractItemModel *friends = m_client->friendModel();
    QAbstractItemModel *messages = m_client->messageModel();
    // The testers check each model's consistency while the test runs and report violations as
    // QtTest failures.
    QAbstractItemModelTester friendsTester(friends, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester messagesTester(messages, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(friends->rowCount(), 2);
    QCOMPARE(messages->rowCount(), 1);
    // The role named "receiveText" must have the number of FriendRole::ReceiveText.
    QCOMPARE(friends->roleNames().key("receiveText"), int(SocialClient::FriendRole::ReceiveText));
    const QPersistentModelIndex friendRow = rowWithKey(friends, m_friend);
    const QPersistentModelIndex otherRow = rowWithKey(friends, other);
    QVERIFY(friendRow.isValid() && otherRow.isValid());
    const QString firstId = m_client->messages().first().toMap().value(QStringLiteral("id")).toString();
    const QPersistentModelIndex firstMessage = rowWithKey(messages, firstId);
    QVERIFY(firstMessage.isValid());
    QCOMPARE(roleOf(messages, firstMessage, "body").toString(), QStringLiteral("早"));

    {
        // These spies live only in this block, so the permission change below is counted by fresh
        // ones.
        RowSignals friendSignals(friends);
        RowSignals messageSignals(messages);
        // A message from the other friend must insert exactly one message row. It must not change
        // the first message's row or touch the friend model.
        m_rig->service.addMessage(other, m_client->ownerId(), QStringLiteral("晚"));
        QVERIFY(m_rig->sync(*m_client));
        QCOMPARE(messages->rowCount(), 2);
        QCOMPARE(messageSignals.inserted.size(), 1);
        QVERIFY(messageSignals.removed.isEmpty() && messageSignals.reset.isEmpty());
        QVERIFY(!messageSignals.changedRows().contains(firstMessage.row()));
        QCOMPARE(roleOf(messages, firstMessage, "key").toString(), firstId);
        QVERIFY(friendSignals.rowsStayed());
        QVERIFY(friendSignals.changed.isEmpty());
    }
    // Two syncs send the new message's receipt, so no pending work adds signals to what follows.
    QVERIFY(m_rig->sync(*m_client));
    QVERIFY(m_rig->sync(*m_client));

    RowSignals friendSignals(friends);
    RowSignals messageSignals(messages);
    // Afterwards only m_friend's receiveText is checked to be false.
    m_client->setFriendPermissions(m_friend, false, false, true);
    // The change reaches the model asynchronously, so the role is polled until it turns false.
    QTRY_COMPARE_WITH_TIMEOUT(roleOf(friends, friendRow, "receiveText"), QVariant(false), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_client->online(), 10000);
    // Only data changes are allowed, and only on m_friend's row; the other friend keeps
    // receiveText true and the message model stays silent.
    QVERIFY(friendSignals.rowsStayed());
    QVERIFY(!friendSignals.changedRows().isEmpty());
    QVERIFY(!friendSignals.changedRows().contains(otherRow.row()));
    QCOMPARE(roleOf(friends, otherRow, "receiveText"), QVariant(true));
    QVERIFY(messageSignals.rowsStayed());
    QVERIFY(messageSignals.changed.isEmpty());
}
