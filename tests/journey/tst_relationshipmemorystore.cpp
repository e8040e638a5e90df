/*
 * Qt Test cases for RelationshipMemoryStore, each run against its own QTemporaryDir. A case writes
 * a memory document with the journeytest helpers or lets the store create one, opens the store
 * with testScope(), and checks usable(), error(), personality() and snapshot(). Every write entry
 * point (addRecord, deleteRecord, forgetAll, setDesktopInvitations) is also driven in states the
 * store must refuse: a rejected file, a held lock, a file changed by another instance, an injected
 * StateFile fault. In those states the test compares the file's bytes before and after to prove
 * nothing was written. Locks and fault hooks are scoped, so later calls in the same case see them
 * gone.
 */
#include "journeytestsupport.h"
#include "journey/relationshipmemorystore.h"
#include "storage/statefile.h"

#include <QtCore/QTemporaryDir>
#include <QTest>

using namespace mipo::growth;
using namespace journeytest;

namespace {

// Expected error for every file rejected at load; fileValidation also checks that refused writes
// leave exactly this text in place.
const QString kDamaged = QStringLiteral("关系记忆损坏、身份不匹配或版本较新，已保留原文件并停止读取与写入。");

// Builds a lower-case, version-4-shaped id with n zero-padded to 12 decimal digits in the last
// group, e.g. uuid(5) gives "00000000-0000-4000-8000-000000000005".
QString uuid(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Ids in the order snapshot() lists them; the tests compare this order, which is newest first.
QStringList memoryIds(const RelationshipMemoryStore &store)
{
    QStringList ids;
    for (const QVariant &entry : store.snapshot().value(QStringLiteral("memories")).toList())
        ids.append(entry.toMap().value(QStringLiteral("id")).toString());
    return ids;
}

} // namespace

class TestRelationshipMemoryStore : public QObject
{
    Q_OBJECT

private slots:
    void personality_data();
    void personality();
    void fileValidation_data();
    void fileValidation();
    void keepsNewest32();
    void snapshotOrderAndTexts();
    void deleteUnknownId();
    void otherInstanceStopsWrites();
    void writeFaults_data();
    void writeFaults();
    void unusableDirectory();
};

// Each row gives the kinds of the stored records and the personality word and label expected from
// them; the rows pin the tie and priority cases rather than a formula.
void TestRelationshipMemoryStore::personality_data()
{
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("label");

    // No records at all still yields a personality, the same one as an even calm/play split.
    QTest::newRow("none") << QStringList() << "balanced" << QStringLiteral("自在相处");
    QTest::newRow("3 calm, 2 play") << QStringList{"calm", "calm", "calm", "play", "play"} << "quiet"
                                    << QStringLiteral("慢慢悠悠");
    QTest::newRow("4 play, 3 calm") << QStringList{"play", "play", "play", "play", "calm", "calm", "calm"}
                                    << "playful" << QStringLiteral("爱凑热闹");
    QTest::newRow("3 calm, 3 play, 3 touch")
        << QStringList{"calm", "calm", "calm", "play", "play", "play", "touch", "touch", "touch"} << "warm"
        << QStringLiteral("亲近温和");
    QTest::newRow("3 calm, 3 play") << QStringList{"calm", "calm", "calm", "play", "play", "play"} << "balanced"
                                    << QStringLiteral("自在相处");
    QTest::newRow("calm wins over touch") << QStringList{"touch", "touch", "touch", "touch", "calm", "calm", "calm"}
                                          << "quiet" << QStringLiteral("慢慢悠悠");
    // Water and movement records are kept but move the result no more than an empty list does.
    QTest::newRow("care counts nowhere") << QStringList{"water", "water", "movement", "movement", "water"}
                                         << "balanced" << QStringLiteral("自在相处");
}

// The count check proves that every record, whatever its kind, appears in the snapshot's memories.
void TestRelationshipMemoryStore::personality()
{
    QFETCH(QStringList, kinds);
    QFETCH(QString, word);
    QFETCH(QString, label);

    QTemporaryDir tmp;
    QVERIFY(writeBytes(memoryPath(tmp.path()), compact(memoryDocument(kinds))));
    const RelationshipMemoryStore store(tmp.path(), testScope());
    QVERIFY(store.usable());
    QCOMPARE(store.personality(), word);
    const QVariantMap snapshot = store.snapshot();
    QCOMPARE(snapshot.value(QStringLiteral("personality")).toString(), word);
    QCOMPARE(snapshot.value(QStringLiteral("personalityLabel")).toString(), label);
    QCOMPARE(snapshot.value(QStringLiteral("memories")).toList().size(), kinds.size());
}

// recordPatch is merged into the last record and documentPatch into the document root; records is
// how many touch records the base document holds.
void TestRelationshipMemoryStore::fileValidation_data()
{
    QTest::addColumn<QByteArray>("recordPatch");
    QTest::addColumn<QByteArray>("documentPatch");
    QTest::addColumn<int>("records");
    QTest::addColumn<bool>("usable");

    const QByteArray none;
    QTest::newRow("32 records") << none << none << 32 << true;
    // 1000000000000 is the largest accepted "at"; the row one above it must be refused.
    QTest::newRow("at the time limit") << QByteArray(R"({"at":1000000000000})") << none << 1 << true;
    // 32 records load, 33 do not, matching the cap that keepsNewest32 shows for writes.
    QTest::newRow("33 records") << none << none << 33 << false;
    QTest::newRow("upper-case id") << QByteArray(R"({"id":"0000000A-0000-4000-8000-000000000001"})") << none << 1
                                   << false;
    QTest::newRow("id with braces") << QByteArray(R"({"id":"{00000000-0000-4000-8000-000000000001}"})") << none << 1
                                    << false;
    QTest::newRow("nil id") << QByteArray(R"({"id":"00000000-0000-0000-0000-000000000000"})") << none << 1 << false;
    // With two records, the patch gives the last record the id the row name says is repeated, so
    // the file holds a duplicate.
    QTest::newRow("repeated id") << QByteArray(R"({"id":"00000000-0000-4000-8000-000000000001"})") << none << 2
                                 << false;
    QTest::newRow("at 1.5") << QByteArray(R"({"at":1.5})") << none << 1 << false;
    QTest::newRow("at -1") << QByteArray(R"({"at":-1})") << none << 1 << false;
    QTest::newRow("at beyond the limit") << QByteArray(R"({"at":1000000000001})") << none << 1 << false;
    QTest::newRow("kind in capitals") << QByteArray(R"({"kind":"Touch"})") << none << 1 << false;
    // The row names count keys: one extra key in a record or in the document is enough for
    // refusal.
    QTest::newRow("fourth key in a record") << QByteArray(R"({"x":1})") << none << 1 << false;
    QTest::newRow("sixth key") << none << QByteArray(R"({"x":1})") << 1 << false;
    QTest::newRow("schema 2") << none << QByteArray(R"({"schema":2})") << 1 << false;
    QTest::newRow("desktopInvitations not a boolean") << none << QByteArray(R"({"desktopInvitations":1})") << 1
                                                      << false;
    QTest::newRow("scope of another owner") << none << QByteArray(R"({"scope":["local-profile","other","pet-1"]})")
                                            << 1 << false;
}

void TestRelationshipMemoryStore::fileValidation()
{
    QFETCH(QByteArray, recordPatch);
    QFETCH(QByteArray, documentPatch);
    QFETCH(int, records);
    QFETCH(bool, usable);

    // Every base record is touch, so only the patch can make a record invalid.
    QJsonObject document = memoryDocument(QStringList(records, QStringLiteral("touch")));
    QJsonArray list = document.value(QStringLiteral("records")).toArray();
    if (!recordPatch.isEmpty()) {
        // The patch goes into the last record.
        QJsonObject last = list.last().toObject();
        const QJsonObject changes = QJsonDocument::fromJson(recordPatch).object();
        for (auto it = changes.constBegin(); it != changes.constEnd(); ++it)
            last.insert(it.key(), it.value());
        list.replace(list.size() - 1, last);
        document.insert(QStringLiteral("records"), list);
    }
    // An empty documentPatch parses to an empty object, so this loop then changes nothing.
    const QJsonObject changes = QJsonDocument::fromJson(documentPatch).object();
    for (auto it = changes.constBegin(); it != changes.constEnd(); ++it)
        document.insert(it.key(), it.value());

    QTemporaryDir tmp;
    const QString path = memoryPath(tmp.path());
    QVERIFY(writeBytes(path, compact(document)));
    // Saved before the store opens so the test can show that a rejected file is never rewritten or
    // repaired.
    const QByteArray before = readBytes(path);
    RelationshipMemoryStore store(tmp.path(), testScope());
    QCOMPARE(store.usable(), usable);
    QCOMPARE(store.error(), usable ? QString() : kDamaged);
    // A refused store must expose no memories, report memoryAvailable false, refuse every write
    // with the same error, and leave the file byte for byte as found.
    if (!usable) {
        const QVariantMap snapshot = store.snapshot();
        QVERIFY(snapshot.value(QStringLiteral("memories")).toList().isEmpty());
        QCOMPARE(snapshot.value(QStringLiteral("memoryAvailable")).toBool(), false);
        QVERIFY(!store.addRecord(uuid(99), TouchKind, 1));
        QVERIFY(!store.forgetAll());
        QVERIFY(!store.setDesktopInvitations(true));
        QCOMPARE(store.error(), kDamaged);
        QCOMPARE(readBytes(path), before);
    }
}

void TestRelationshipMemoryStore::keepsNewest32()
{
    QTemporaryDir tmp;
    RelationshipMemoryStore store(tmp.path(), testScope());
    QVERIFY(store.usable());
    // Opening the store on an empty directory creates no file; the first successful addRecord
    // does.
    QVERIFY(!QFileInfo::exists(memoryPath(tmp.path())));
    // 33 adds at increasing times 1700000001 to 1700000033: the snapshot keeps uuid(33) down to
    // uuid(2), and uuid(1), the oldest, is dropped.
    for (int i = 1; i <= 33; ++i)
        QVERIFY(store.addRecord(uuid(i), TouchKind, 1700000000 + i));
    const QStringList ids = memoryIds(store);
    QCOMPARE(ids.size(), 32);
    QCOMPARE(ids.first(), uuid(33));
    QCOMPARE(ids.last(), uuid(2));

    // The same interaction twice keeps one record; soothe and tease keep none.
    const QByteArray before = readBytes(memoryPath(tmp.path()));
    // Re-adding an existing id reports success but must not touch the file; soothe and tease are
    // refused outright.
    QVERIFY(store.addRecord(uuid(33), TouchKind, 1));
    QVERIFY(!store.addRecord(uuid(40), SootheKind, 1));
    QVERIFY(!store.addRecord(uuid(41), TeaseKind, 1));
    QCOMPARE(readBytes(memoryPath(tmp.path())), before);

    const QJsonObject file = readObject(memoryPath(tmp.path()));
    QCOMPARE(file.value(QStringLiteral("records")).toArray().size(), 32);
    // A second store reading the file must see the same 32 ids in the same order, so the cap and
    // order are persisted, not only held in memory.
    const RelationshipMemoryStore reread(tmp.path(), testScope());
    QVERIFY(reread.usable());
    QCOMPARE(memoryIds(reread), ids);
}

void TestRelationshipMemoryStore::snapshotOrderAndTexts()
{
    QTemporaryDir tmp;
    RelationshipMemoryStore store(tmp.path(), testScope());
    // Rest and breathing share one text, so the text alone cannot tell them apart; the kind check
    // below does.
    const QList<QPair<int, QString>> kinds{
        {TouchKind, QStringLiteral("你轻轻摸了摸咪珀。")},
        {PlayKind, QStringLiteral("你选择的一段演出播放完成了。")},
        {RestKind, QStringLiteral("你完成了一次呼吸练习。")},
        {BreathingKind, QStringLiteral("你完成了一次呼吸练习。")},
        {WaterKind, QStringLiteral("你确认了这次喝水提醒。")},
        {MovementKind, QStringLiteral("你确认了这次活动提醒。")},
    };
    for (int i = 0; i < kinds.size(); ++i)
        QVERIFY(store.addRecord(uuid(i + 1), kinds.at(i).first, 1700000000 + i));
    QVERIFY(store.setDesktopInvitations(true));

    const QVariantMap snapshot = store.snapshot();
    // The snapshot has exactly ten keys, so adding or removing one breaks this test.
    QCOMPARE(snapshot.size(), 10);
    const QVariantList memories = snapshot.value(QStringLiteral("memories")).toList();
    QCOMPARE(memories.size(), kinds.size());
    for (int i = 0; i < kinds.size(); ++i) {
        // Records were added oldest first and the snapshot lists newest first, so entry i is read
        // from the reversed index.
        const QVariantMap memory = memories.at(kinds.size() - 1 - i).toMap();
        QCOMPARE(memory.value(QStringLiteral("text")).toString(), kinds.at(i).second);
        QCOMPARE(memory.value(QStringLiteral("at")).toLongLong(), 1700000000 + i);
    }
    // Reversed index 3 is i = 2, the RestKind record, which the snapshot reports as "calm".
    QCOMPARE(memories.at(3).toMap().value(QStringLiteral("kind")).toString(), QStringLiteral("calm"));
    // These scores are what one record of each of the six kinds produces.
    QCOMPARE(snapshot.value(QStringLiteral("calmness")).toInt(), 2);
    QCOMPARE(snapshot.value(QStringLiteral("warmth")).toInt(), 1);
    QCOMPARE(snapshot.value(QStringLiteral("desktopInvitationsEnabled")).toBool(), true);

    // forgetAll also turns desktop invitations back off, not only the memories.
    QVERIFY(store.forgetAll());
    QCOMPARE(store.snapshot().value(QStringLiteral("desktopInvitationsEnabled")).toBool(), false);
    QVERIFY(memoryIds(store).isEmpty());
}

void TestRelationshipMemoryStore::deleteUnknownId()
{
    QTemporaryDir tmp;
    QVERIFY(writeBytes(memoryPath(tmp.path()), compact(memoryDocument({"touch", "play"}))));
    RelationshipMemoryStore store(tmp.path(), testScope());
    {
        // Another holder takes the lock inside this block, so deleteRecord fails as busy; the lock
        // is released when the block ends.
        StateFile::Lock other(StateFile::lockPath(memoryPath(tmp.path())));
        QCOMPARE(other.tryLock(), StateFile::Status::Ok);
        QVERIFY(!store.deleteRecord(uuid(1)));
    }
    const QString busy = store.error();
    QCOMPARE(busy, QStringLiteral("关系记忆正被另一操作使用，请稍后重试。"));
    const QByteArray before = readBytes(memoryPath(tmp.path()));
    // An unknown id fails without replacing the busy error and without writing.
    QVERIFY(!store.deleteRecord(uuid(9)));
    QCOMPARE(store.error(), busy);
    QCOMPARE(readBytes(memoryPath(tmp.path())), before);

    // Relies on the written document giving its first record uuid(1); after the delete only the
    // play record is left, which reads as balanced.
    QVERIFY(store.deleteRecord(uuid(1)));
    QVERIFY(store.error().isEmpty());
    QCOMPARE(memoryIds(store), QStringList{uuid(2)});
    QCOMPARE(store.personality(), QStringLiteral("balanced"));
}

void TestRelationshipMemoryStore::otherInstanceStopsWrites()
{
    QTemporaryDir tmp;
    RelationshipMemoryStore first(tmp.path(), testScope());
    // Both stores open before any file exists, so each starts from the same empty state.
    RelationshipMemoryStore second(tmp.path(), testScope());
    QVERIFY(first.addRecord(uuid(1), TouchKind, 1));
    const QByteArray written = readBytes(memoryPath(tmp.path()));

    // The second store finds the file changed by the first at write time, becomes unusable, and
    // refuses every later write.
    QVERIFY(!second.addRecord(uuid(2), PlayKind, 2));
    QCOMPARE(second.error(), QStringLiteral("关系记忆已被另一实例修改，请重新载入。"));
    QVERIFY(!second.usable());
    QVERIFY(!second.forgetAll());
    QCOMPARE(readBytes(memoryPath(tmp.path())), written);
    QVERIFY(second.snapshot().value(QStringLiteral("memories")).toList().isEmpty());

    // The first instance is unaffected until someone else writes.
    QVERIFY(first.addRecord(uuid(3), PlayKind, 3));
}

// Commit and write faults leave the store usable with a save-failed error; a folder at the lock
// path or a failed re-read makes it unusable.
void TestRelationshipMemoryStore::writeFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("usable");

    QTest::newRow("commit fails") << "commit" << QStringLiteral("关系记忆保存失败，本次片段变更未生效。") << true;
    QTest::newRow("write fails") << "write" << QStringLiteral("关系记忆保存失败，本次片段变更未生效。") << true;
    QTest::newRow("lock path is a folder") << "lockfolder" << QStringLiteral("关系记忆锁文件异常。") << false;
    QTest::newRow("file unreadable at write time") << "read" << QStringLiteral("关系记忆已被另一实例修改，请重新载入。")
                                                   << false;
}

void TestRelationshipMemoryStore::writeFaults()
{
    QFETCH(QString, fault);
    QFETCH(QString, error);
    QFETCH(bool, usable);

    QTemporaryDir tmp;
    const QString path = memoryPath(tmp.path());
    QVERIFY(writeBytes(path, compact(memoryDocument({"touch"}))));
    const QByteArray before = readBytes(path);
    RelationshipMemoryStore store(tmp.path(), testScope());
    QVERIFY(store.usable());

    // Held in a unique_ptr so hook.reset() lifts the fault before the retry; the lock folder is
    // not undone, so that retry still fails.
    std::unique_ptr<StateFile::ScopedFaultHook> hook;
    if (fault == "commit")
        hook = std::make_unique<StateFile::ScopedFaultHook>(StateFile::failStep(StateFile::Step::Commit, path));
    else if (fault == "write")
        hook = std::make_unique<StateFile::ScopedFaultHook>(StateFile::failStep(StateFile::Step::Write, path));
    else if (fault == "read")
        hook = std::make_unique<StateFile::ScopedFaultHook>(StateFile::failStep(StateFile::Step::Read, path));
    else if (fault == "lockfolder")
        QVERIFY(QDir().mkpath(StateFile::lockPath(path)));

    QVERIFY(!store.addRecord(uuid(5), PlayKind, 5));
    QCOMPARE(store.error(), error);
    QCOMPARE(store.usable(), usable);
    QCOMPARE(readBytes(path), before);
    hook.reset();
    // The retry succeeds exactly when the store stayed usable; the new record then sits before the
    // document's uuid(1).
    QCOMPARE(store.addRecord(uuid(5), PlayKind, 5), usable);
    if (usable)
        QCOMPARE(memoryIds(store), (QStringList{uuid(5), uuid(1)}));
}

void TestRelationshipMemoryStore::unusableDirectory()
{
    QTemporaryDir tmp;
    // A plain file takes the path where the store expects its directory, so construction already
    // marks the store unusable.
    QVERIFY(writeBytes(tmp.filePath(QStringLiteral("private-memory")), "a file, not a folder"));
    RelationshipMemoryStore store(tmp.path(), testScope());
    QVERIFY(!store.usable());
    QCOMPARE(store.error(), QStringLiteral("关系记忆目录不可用，未读取或记录片段。"));
    QVERIFY(!store.addRecord(uuid(1), TouchKind, 1));
}

QTEST_GUILESS_MAIN(TestRelationshipMemoryStore)
#include "tst_relationshipmemorystore.moc"
