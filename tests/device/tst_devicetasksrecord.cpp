/*
 * Checks what the device tasks accept as their record, both as a map given to
 * validateDeviceTasksRecord and as bytes at recordPath read by a newly built Tasks. It also checks
 * what construction settles and rewrites, and how saves behave on first use, through a linked
 * folder and when a step fails. The validation rows start from fullRecord and change one slash
 * path with changedAt. The read tests write bytes first, then build Tasks and compare its snapshot
 * and the file afterwards. recordOfSize builds records of an exact byte length for the 1 MiB
 * bounds.
 */
#include "devicefixture.h"
#include "device/devicetasksrecord.h"
#include "storage/statefile.h"
#include "testfiles.h"

#include <QtCore/QLockFile>
#include <QTest>

using namespace DeviceTest;
using PetDevice::Tasks;

namespace {

// The scope passed to every Tasks here; recordPath names the record file after its hash, so each
// test's file is found at the same place.
const QString kScope = QStringLiteral("9b2d6f0c1e4a7d3b5c8e0f2a4b6d8e1f3a5c7e9b0d2f4a6c8e1b3d5f7a9c0e2b");
// A lowercase hyphenated UUID; the validation rows derive the upper-case and braced forms from it,
// and both are refused.
const QString kUuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

// One receipt of one moved item plus a shutdown request with all five required keys, so the
// unchanged record validates (the "complete" row). Its scope is the word "scope": validation
// judges form only, and matching a Tasks' own scope is tested by the read rows.
QVariantMap fullRecord()
{
    QVariantMap record = recordOf(QStringLiteral("scope"), 1, 1);
    record.insert(QStringLiteral("shutdown"), QVariantMap{{QStringLiteral("id"), kUuid},
                                                          {QStringLiteral("state"), QStringLiteral("cancelled")},
                                                          {QStringLiteral("seconds"), 30},
                                                          {QStringLiteral("boot"), QStringLiteral("boot-1")},
                                                          {QStringLiteral("action"), QStringLiteral("关机")}});
    return record;
}

// Sets (or, with an invalid value, removes) the value at a path like "receipts/0/items/0/bytes".
QVariant changedAt(const QVariant &node, QStringList path, const QVariant &value)
{
    // Each level consumes one segment, so "receipts/0/items/0/bytes" descends five levels before
    // the value is set.
    const QString key = path.takeFirst();
    // In a list the segment is an index, and the element is replaced; an invalid value is stored
    // there as is rather than removing the element.
    if (node.metaType().id() == QMetaType::QVariantList) {
        QVariantList list = node.toList();
        const int index = key.toInt();
        if (path.isEmpty())
            list[index] = value;
        else
            list[index] = changedAt(list.at(index), path, value);
        // Containers in a QVariant are values, so each level returns a rebuilt copy and callers
        // must assign the result back.
        return list;
    }
    // Any node that is not a list is read as a map; a missing key gives an empty map, so
    // changedAt(QVariant(), {"a", "b"}, 1) yields {a: {b: 1}}.
    QVariantMap map = node.toMap();
    if (path.isEmpty()) {
        // An invalid value removes the key, which is how the table's "value" column encodes a
        // missing key.
        if (value.isValid())
            map.insert(key, value);
        else
            map.remove(key);
    } else {
        map.insert(key, changedAt(map.value(key), path, value));
    }
    return map;
}

// Equal copies of one value, used to give a receipt exactly 20 or 21 items.
QVariantList copies(const QVariant &value, int count)
{
    QVariantList list;
    for (int i = 0; i < count; ++i)
        list.append(value);
    return list;
}

// A valid record whose compact form is exactly `size` bytes long.
QByteArray recordOfSize(qint64 size)
{
    // The compact size of a record with 50 receipts of 5 items whose texts are `length` long.
    const auto sizeAt = [](int length) { return qint64(compact(recordOf(kScope, 50, 5, length)).size()); };
    const qint64 at100 = sizeAt(100);
    // Growth per unit of length, measured over 100 units; the next line assumes the growth is
    // linear and estimates the length that reaches `size`, rounding down.
    const qint64 perUnit = (sizeAt(200) - at100) / 100;
    int length = int(100 + (size - at100) / perUnit);
    // Step back until the record is no larger than `size`, so the shortfall added below is never
    // negative.
    while (sizeAt(length) > size)
        --length;
    const QVariantMap record = recordOf(kScope, 50, 5, length);
    // The shortfall size - sizeAt(length) becomes extra ASCII 'x' characters in the first item's
    // identity, one byte each in compact JSON; for example, at 1048570 bytes with a target of
    // 1048576, the identity gets length + 6 characters.
    const QString padded = QString(int(length + size - sizeAt(length)), QLatin1Char('x'));
    return compact(changedAt(record, {"receipts", "0", "items", "0", "identity"}, padded).toMap());
}

} // namespace

// Each slot with a _data twin runs once per row that the twin adds.
class TestDeviceTasksRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void validation_data();
    void validation();
    void receiptCount();
    void readsBoundedAndExactForm_data();
    void readsBoundedAndExactForm();
    void settlesLeftovers_data();
    void settlesLeftovers();
    void settledRecordIsNotRewritten();
    void firstSaveCreatesOwnerOnlyFiles();
    void linkInRecordPath();
    void saveFailures_data();
    void saveFailures();
    void cancelStopsCountdownWhenSaveFails();
    void fullRecordRefused();
};

// Each row names a slash path into fullRecord, the value put there and whether the changed record
// must still validate.
void TestDeviceTasksRecord::validation_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QVariant>("value"); // invalid: the key is removed
    QTest::addColumn<bool>("valid");

    // An invalid QVariant, which changedAt treats as removal.
    const QVariant removed;
    // An empty path leaves fullRecord untouched; the validation slot skips changedAt for it.
    QTest::newRow("complete") << QString() << QVariant() << true;
    for (const QString &key : {"schema", "scope", "deviceUser", "receipts", "shutdown"})
        QTest::addRow("missing %s", qPrintable(key)) << key << removed << false;
    QTest::newRow("extra top-level key") << QStringLiteral("extra") << QVariant(1) << false;
    QTest::newRow("schema 1.0 as a number") << QStringLiteral("schema") << QVariant(1.0) << true;
    QTest::newRow("schema 2") << QStringLiteral("schema") << QVariant(2) << false;
    QTest::newRow("schema as text") << QStringLiteral("schema") << QVariant(QStringLiteral("1")) << false;
    QTest::newRow("schema as bool") << QStringLiteral("schema") << QVariant(true) << false;
    QTest::newRow("scope empty") << QStringLiteral("scope") << QVariant(QString()) << false;
    QTest::newRow("scope a number") << QStringLiteral("scope") << QVariant(42) << false;
    // 512 characters pass and 513 fail, which pins the scope's upper length bound.
    QTest::newRow("scope 512") << QStringLiteral("scope") << QVariant(QString(512, u'a')) << true;
    QTest::newRow("scope 513") << QStringLiteral("scope") << QVariant(QString(513, u'a')) << false;
    QTest::newRow("deviceUser with NUL") << QStringLiteral("deviceUser") << QVariant(QString::fromUtf16(u"a\0b", 3)) << false;
    QTest::newRow("receipts an object") << QStringLiteral("receipts") << QVariant(QVariantMap()) << false;
    QTest::newRow("shutdown a list") << QStringLiteral("shutdown") << QVariant(QVariantList()) << false;
    // An empty shutdown map is valid, while a non-empty one needs all five keys, as the next rows
    // show.
    QTest::newRow("shutdown empty") << QStringLiteral("shutdown") << QVariant(QVariantMap()) << true;

    for (const QString &key : {"id", "state", "seconds", "boot", "action"})
        QTest::addRow("shutdown without %s", qPrintable(key)) << QStringLiteral("shutdown/") + key << removed << false;
    QTest::newRow("shutdown extra key") << QStringLiteral("shutdown/extra") << QVariant(1) << false;
    QTest::newRow("shutdown id upper case") << QStringLiteral("shutdown/id") << QVariant(kUuid.toUpper()) << false;
    QTest::newRow("shutdown id in braces") << QStringLiteral("shutdown/id") << QVariant(u'{' + kUuid + u'}') << false;
    // The nil UUID is refused even in the accepted lowercase form.
    QTest::newRow("shutdown id nil") << QStringLiteral("shutdown/id")
                                     << QVariant(QStringLiteral("00000000-0000-0000-0000-000000000000")) << false;
    // 120 is refused while 30 and 600 pass, so seconds is checked against particular values, not a
    // range.
    QTest::newRow("seconds 120") << QStringLiteral("shutdown/seconds") << QVariant(120) << false;
    QTest::newRow("seconds 600") << QStringLiteral("shutdown/seconds") << QVariant(600) << true;
    QTest::newRow("seconds as text") << QStringLiteral("shutdown/seconds") << QVariant(QStringLiteral("30")) << false;
    QTest::newRow("request state unheard of") << QStringLiteral("shutdown/state") << QVariant(QStringLiteral("armed")) << false;
    QTest::newRow("request state failed") << QStringLiteral("shutdown/state") << QVariant(QStringLiteral("failed")) << true;
    // message is optional in a request: absent or empty both pass, and only length is bounded, as
    // 4097 fails.
    QTest::newRow("request message empty") << QStringLiteral("shutdown/message") << QVariant(QString()) << true;
    QTest::newRow("request message 4097") << QStringLiteral("shutdown/message") << QVariant(QString(4097, u'm')) << false;
    QTest::newRow("request boot empty") << QStringLiteral("shutdown/boot") << QVariant(QString()) << false;
    QTest::newRow("request action 513") << QStringLiteral("shutdown/action") << QVariant(QString(513, u'a')) << false;

    for (const QString &key : {"id", "created", "items"})
        QTest::addRow("receipt without %s", qPrintable(key)) << QStringLiteral("receipts/0/") + key << removed << false;
    QTest::newRow("receipt extra key") << QStringLiteral("receipts/0/note") << QVariant(QStringLiteral("x")) << false;
    QTest::newRow("receipt not an object") << QStringLiteral("receipts/0") << QVariant(QStringLiteral("x")) << false;
    QTest::newRow("receipt created not a date") << QStringLiteral("receipts/0/created")
                                                << QVariant(QStringLiteral("yesterday")) << false;
    // An empty item list is refused; with the 20 and 21 rows this gives 1 to 20 items per receipt.
    QTest::newRow("receipt without items") << QStringLiteral("receipts/0/items") << QVariant(QVariantList()) << false;
    // Twenty copies of fullRecord's only item, so only the count differs from a valid record.
    QTest::newRow("receipt with 20 items") << QStringLiteral("receipts/0/items")
                                           << QVariant(copies(fullRecord().value("receipts").toList().first().toMap().value("items").toList().first(), 20))
                                           << true;
    QTest::newRow("receipt with 21 items") << QStringLiteral("receipts/0/items")
                                           << QVariant(copies(fullRecord().value("receipts").toList().first().toMap().value("items").toList().first(), 21))
                                           << false;

    // All eight keys are required in an item; message is optional, as the "item message empty" row
    // shows.
    for (const QString &key : {"source", "target", "identity", "fingerprint", "bytes", "sourceParentIdentity",
                               "targetParentIdentity", "state"})
        QTest::addRow("item without %s", qPrintable(key)) << QStringLiteral("receipts/0/items/0/") + key << removed << false;
    QTest::newRow("item extra key") << QStringLiteral("receipts/0/items/0/mode") << QVariant(1) << false;
    QTest::newRow("bytes 1.5") << QStringLiteral("receipts/0/items/0/bytes") << QVariant(1.5) << false;
    QTest::newRow("bytes -1") << QStringLiteral("receipts/0/items/0/bytes") << QVariant(-1) << false;
    // 64 MiB is 67108864 bytes; the bound is inclusive, and the next row is one past it.
    QTest::newRow("bytes 64 MiB") << QStringLiteral("receipts/0/items/0/bytes") << QVariant(67108864) << true;
    QTest::newRow("bytes 64 MiB + 1") << QStringLiteral("receipts/0/items/0/bytes") << QVariant(67108865) << false;
    QTest::newRow("bytes as text") << QStringLiteral("receipts/0/items/0/bytes") << QVariant(QStringLiteral("1")) << false;
    QTest::newRow("item state unheard of") << QStringLiteral("receipts/0/items/0/state") << QVariant(QStringLiteral("lost")) << false;
    QTest::newRow("item message empty") << QStringLiteral("receipts/0/items/0/message") << QVariant(QString()) << true;
    QTest::newRow("item message 4097") << QStringLiteral("receipts/0/items/0/message") << QVariant(QString(4097, u'm')) << false;
    QTest::newRow("item source 4096") << QStringLiteral("receipts/0/items/0/source") << QVariant(QString(4096, u's')) << true;
    QTest::newRow("item source 4097") << QStringLiteral("receipts/0/items/0/source") << QVariant(QString(4097, u's')) << false;
    QTest::newRow("item target a number") << QStringLiteral("receipts/0/items/0/target") << QVariant(7) << false;
    QTest::newRow("item identity empty") << QStringLiteral("receipts/0/items/0/identity") << QVariant(QString()) << false;
}

// Applies the row's change, then judges both the map and what a compact JSON round trip gives
// back.
void TestDeviceTasksRecord::validation()
{
    QFETCH(QString, path);
    QFETCH(QVariant, value);
    QFETCH(bool, valid);
    QVariantMap record = fullRecord();
    if (!path.isEmpty())
        record = changedAt(record, path.split(QLatin1Char('/')), value).toMap();
    QCOMPARE(PetDevice::validateDeviceTasksRecord(record), valid);
    // What Qt's JSON conversion gives back must be judged the same way.
    if (!path.isEmpty() && path != QLatin1String("schema"))
        QCOMPARE(PetDevice::validateDeviceTasksRecord(parsed(compact(record))), valid);
}

// Fifty receipts are the most a record may hold.
void TestDeviceTasksRecord::receiptCount()
{
    QVERIFY(PetDevice::validateDeviceTasksRecord(recordOf(kScope, 50)));
    QVERIFY(!PetDevice::validateDeviceTasksRecord(recordOf(kScope, 51)));
    // Receipt ids are unique.
    QVariantMap record = recordOf(kScope, 2);
    QVariantList receipts = record.value("receipts").toList();
    // The copy repeats the first receipt's id while staying valid otherwise, so the refusal comes
    // from the duplicate id.
    receipts[1] = receipts[0];
    record.insert("receipts", receipts);
    QVERIFY(!PetDevice::validateDeviceTasksRecord(record));
}

// Rows of file contents and whether a Tasks built on them accepts the record: only the compact
// form, the Tasks' own scope and the fake executor's device user, and at most 1 MiB.
void TestDeviceTasksRecord::readsBoundedAndExactForm_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");

    const QByteArray good = compact(recordOf(kScope, 1));
    QTest::newRow("compact") << good << true;
    QTest::newRow("indented") << QJsonDocument(QJsonObject::fromVariantMap(recordOf(kScope, 1))).toJson() << false;
    QTest::newRow("trailing newline") << good + '\n' << false;
    // A double 1.0 passes validation as a map, yet the text 1.0 on disk is refused, so reading
    // judges the bytes' form, not only the parsed values.
    QTest::newRow("schema written 1.0") << QByteArray(good).replace("\"schema\":1", "\"schema\":1.0") << false;
    QTest::newRow("another scope") << compact(recordOf(QStringLiteral("other-scope"), 1)) << false;
    QVariantMap stranger = recordOf(kScope, 1);
    stranger.insert("deviceUser", QStringLiteral("someone-else"));
    // The device user must equal the one FakeExecutor reports.
    QTest::newRow("another device user") << compact(stranger) << false;
    QTest::newRow("empty file") << QByteArray() << false;
    QTest::newRow("not an object") << QByteArray("[]") << false;
    // Exactly 1 MiB is accepted; the last row shows one byte more is refused.
    QTest::newRow("exactly 1 MiB") << recordOfSize(1048576) << true;
    // The most values and the longest texts the record can hold.
    QVariantMap fullest = fullRecord();
    fullest.insert("scope", kScope);
    // Adds the optional empty request message, so every optional key is present.
    fullest.insert("shutdown", changedAt(fullest.value("shutdown"), {"message"}, QString()));
    QVariantList receipts = recordOf(kScope, 50, 20).value("receipts").toList();
    for (QVariant &receipt : receipts) {
        QVariantList items = receipt.toMap().value("items").toList();
        for (QVariant &item : items)
            item = changedAt(item, {"message"}, QStringLiteral("已移动"));
        receipt = changedAt(receipt, {"items"}, items);
    }
    fullest.insert("receipts", receipts);
    QTest::newRow("50 receipts of 20 items, every message") << compact(fullest) << true;
    QVariantMap longest = recordOf(kScope, 1);
    for (const char *key : {"identity", "message"})
        longest = changedAt(longest, {"receipts", "0", "items", "0", key}, QString(4096, u'长')).toMap();
    QTest::newRow("texts of 4096") << compact(longest) << true;
    QTest::newRow("1 MiB + 1") << recordOfSize(1048577) << false;
}

// A refused file must stay as written: both its bytes and its modification time are compared after
// construction.
void TestDeviceTasksRecord::readsBoundedAndExactForm()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const QString path = recordPath(dir.path(), kScope);
    QVERIFY(TestFiles::write(path, bytes));
    const QFileInfo before(path);

    Tasks tasks(dir.path(), kScope, std::make_shared<ScriptedOrganizer>(), std::make_shared<FakeExecutor>(), {});
    const QVariantMap snapshot = tasks.snapshot();
    QCOMPARE(snapshot.value("available").toBool(), accepted);
    QCOMPARE(snapshot.value("message").toString(),
             accepted ? QString() : QStringLiteral("设备任务记录无法验证，已保留原文件并停用。"));
    // An accepted file shows as many receipts as it holds; a refused one shows none.
    QCOMPARE(snapshot.value("receipts").toList().size(), accepted ? parsed(bytes).value("receipts").toList().size() : 0);
    QCOMPARE(TestFiles::read(path), bytes);
    QCOMPARE(QFileInfo(path).lastModified(), before.lastModified());
}

// A stored request and a state for the second item, with what the record must hold once the Tasks
// is built. Rows take boot-1 as the current boot.
void TestDeviceTasksRecord::settlesLeftovers_data()
{
    QTest::addColumn<QString>("requestState");
    QTest::addColumn<QString>("requestBoot");
    QTest::addColumn<QString>("itemState");
    QTest::addColumn<QString>("settledRequest"); // empty: no request any more
    QTest::addColumn<QString>("settledItem");
    QTest::addColumn<QString>("message");

    // The message expected when a request may already have reached the system.
    const QString inFlight = QStringLiteral("上次请求已提交或结果未知。本次启动不重试；请通过系统界面核实。");
    // A countdown from this boot is cancelled without a message, while submitting and submitted
    // requests block further shutdowns.
    QTest::newRow("countdown of this boot") << "countdown" << "boot-1" << "moved" << "cancelled" << "moved" << QString();
    QTest::newRow("submitting of this boot") << "submitting" << "boot-1" << "moved" << "unknown" << "moved" << inFlight;
    QTest::newRow("submitted of this boot") << "submitted" << "boot-1" << "moved" << "submitted" << "moved" << inFlight;
    // Any request from another boot is dropped, leaving an empty shutdown map.
    QTest::newRow("submitted of another boot") << "submitted" << "boot-0" << "moved" << QString() << "moved" << QString();
    QTest::newRow("countdown of another boot") << "countdown" << "boot-0" << "moved" << QString() << "moved" << QString();
    // An item cut off in a moving or restoring state becomes unknown, with the fixed message
    // checked below.
    QTest::newRow("item interrupted while moving") << "cancelled" << "boot-1" << "moving" << "cancelled" << "unknown" << QString();
    QTest::newRow("item interrupted while restoring") << "cancelled" << "boot-1" << "restoring" << "cancelled" << "unknown" << QString();
}

void TestDeviceTasksRecord::settlesLeftovers()
{
    QFETCH(QString, requestState);
    QFETCH(QString, requestBoot);
    QFETCH(QString, itemState);
    QFETCH(QString, settledRequest);
    QFETCH(QString, settledItem);
    QFETCH(QString, message);

    QTemporaryDir dir;
    const QString path = recordPath(dir.path(), kScope);
    // Two items, so item 1 changes state while item 0 stays moved.
    QVariantMap record = recordOf(kScope, 1, 2);
    record = changedAt(record, {"receipts", "0", "items", "1", "state"}, itemState).toMap();
    record.insert("shutdown", QVariantMap{{"id", kUuid}, {"state", requestState}, {"seconds", 60},
                                          {"boot", requestBoot}, {"action", QStringLiteral("关机")}});
    QVERIFY(TestFiles::write(path, compact(record)));
    // A save cut off before its rename left its temporary file behind.
    QVERIFY(TestFiles::write(path + QStringLiteral(".Ab3xYz"), "{\"partial"));

    Tasks tasks(dir.path(), kScope, std::make_shared<ScriptedOrganizer>(), std::make_shared<FakeExecutor>(), {});
    // The file is read after construction because settling saves it then.
    const QVariantMap stored = parsed(TestFiles::read(path));
    QCOMPARE(stored.value("shutdown").toMap().value("state").toString(), settledRequest);
    // An empty state string would also come from a request that only lacks "state", so the map
    // itself is checked for emptiness.
    if (settledRequest.isEmpty())
        QVERIFY(stored.value("shutdown").toMap().isEmpty());
    const QVariantMap item = stored.value("receipts").toList().first().toMap().value("items").toList().at(1).toMap();
    QCOMPARE(item.value("state").toString(), settledItem);
    if (settledItem == QLatin1String("unknown"))
        QCOMPARE(item.value("message").toString(), QStringLiteral("上次操作中断；请在文件管理器核实，禁止自动重试。"));
    // Construction also deletes a temporary file left from an interrupted save.
    QVERIFY(!QFile::exists(path + QStringLiteral(".Ab3xYz")));

    const QVariantMap snapshot = tasks.snapshot();
    QCOMPARE(snapshot.value("message").toString(), message);
    QCOMPARE(snapshot.value("available").toBool(), true);
    // Shutdown stays available exactly when no message is shown, which here means no request in
    // flight.
    QCOMPARE(snapshot.value("shutdownAvailable").toBool(), message.isEmpty());
    // The snapshot's receipts are the stored ones, each item with its stateText added.
    QCOMPARE(snapshot.value("receipts").toList(), shownReceipts(stored.value("receipts").toList()));
}

// A record with nothing to settle is left alone: a save through a rename would give the path a new
// inode, so an equal inode and equal bytes show that no save happened.
void TestDeviceTasksRecord::settledRecordIsNotRewritten()
{
    QTemporaryDir dir;
    const QString path = recordPath(dir.path(), kScope);
    const QByteArray bytes = compact(recordOf(kScope, 2));
    QVERIFY(TestFiles::write(path, bytes));
    const quint64 inode = inodeOf(path);
    Tasks tasks(dir.path(), kScope, std::make_shared<ScriptedOrganizer>(), std::make_shared<FakeExecutor>(), {});
    QVERIFY(tasks.snapshot().value("available").toBool());
    QCOMPARE(inodeOf(path), inode);
    QCOMPARE(TestFiles::read(path), bytes);
}

// The record folder is two levels down and does not exist yet; neither construction nor preview
// creates anything, and the first confirm creates the folder as 0700 and the file as 0600.
void TestDeviceTasksRecord::firstSaveCreatesOwnerOnlyFiles()
{
    QTemporaryDir base;
    const QString dir = base.filePath(QStringLiteral("profile/tools"));
    const QString path = recordPath(dir, kScope);
    FakeClock clock;
    auto executor = std::make_shared<FakeExecutor>();
    Tasks tasks(dir, kScope, std::make_shared<ScriptedOrganizer>(), executor, clock.clock());
    QVERIFY(!QFileInfo::exists(dir));
    const QVariantMap preview = tasks.previewShutdown(30);
    // A preview alone writes nothing.
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(tasks.confirmShutdown(preview.value("id").toString()));

    QCOMPARE(modeOf(dir), 0700);
    QCOMPARE(modeOf(path), 0600);
    const QVariantMap stored = parsed(TestFiles::read(path));
    QCOMPARE(stored.value("schema").toInt(), 1);
    QCOMPARE(stored.value("scope").toString(), kScope);
    QCOMPARE(stored.value("deviceUser").toString(), executor->current.deviceUser);
    QCOMPARE(stored.value("receipts").toList(), QVariantList());
    QCOMPARE(stored.value("shutdown").toMap().value("state").toString(), QStringLiteral("countdown"));
    QCOMPARE(stored.value("shutdown").toMap().value("boot").toString(), executor->current.boot);
    // The stored bytes equal the compact form of their own parse, the form the reader demands.
    QCOMPARE(compact(stored), TestFiles::read(path));
}

// The record folder lies under a symbolic link; the Tasks disables its record and shutdown while
// file support is still reported.
void TestDeviceTasksRecord::linkInRecordPath()
{
    QTemporaryDir base;
    QVERIFY(QDir().mkpath(base.filePath("real")));
    QVERIFY(QFile::link(base.filePath("real"), base.filePath("linked")));
    const QString dir = base.filePath("linked/tools");
    Tasks tasks(dir, kScope, std::make_shared<ScriptedOrganizer>(), std::make_shared<FakeExecutor>(), {});
    const QVariantMap snapshot = tasks.snapshot();
    QCOMPARE(snapshot.value("message").toString(), QStringLiteral("设备任务记录路径包含链接，已停用。"));
    QVERIFY(!snapshot.value("available").toBool());
    QVERIFY(!snapshot.value("shutdownAvailable").toBool());
    QVERIFY(snapshot.value("supportedFiles").toBool());
    QVERIFY(tasks.previewShutdown(30).isEmpty());
    // Nothing is created through the link.
    QVERIFY(!QFileInfo::exists(base.filePath("real/tools")));
}

// Each fault's name picks the setup in saveFailures, together with the message then expected.
void TestDeviceTasksRecord::saveFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");

    QTest::newRow("lock held elsewhere") << "lock" << QStringLiteral("另一进程正在修改设备任务，操作已停止。");
    QTest::newRow("file edited meanwhile") << "edit" << QStringLiteral("设备任务记录已被外部修改，操作已停止。");
    QTest::newRow("file removed meanwhile") << "remove" << QStringLiteral("设备任务记录已被外部修改，操作已停止。");
    QTest::newRow("file replaced by a link") << "link" << QStringLiteral("设备任务记录不可写，操作已停止。");
    QTest::newRow("commit fails") << "commit" << QStringLiteral("无法保存设备任务收据，操作已停止。");
    QTest::newRow("write fails") << "write" << QStringLiteral("无法保存设备任务收据，操作已停止。");
    QTest::newRow("folder is a file") << "folder" << QStringLiteral("无法创建设备任务目录。");
}

// Two saves work (a countdown and its cancel); the third meets the fault: it fails at once, the
// object is disabled for good and the file keeps what it held.
void TestDeviceTasksRecord::saveFailures()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QTemporaryDir base;
    const QString dir = base.filePath("tools");
    const QString path = recordPath(dir, kScope);
    FakeClock clock;
    Tasks tasks(dir, kScope, std::make_shared<ScriptedOrganizer>(), std::make_shared<FakeExecutor>(), clock.clock());
    // The countdown and its cancel are the two saves that work; the file then holds the cancelled
    // request as the baseline.
    QVERIFY(tasks.confirmShutdown(tasks.previewShutdown(60).value("id").toString()));
    tasks.cancel();
    QByteArray onDisk = TestFiles::read(path);
    QCOMPARE(parsed(onDisk).value("shutdown").toMap().value("state").toString(), QStringLiteral("cancelled"));

    // The "lock" row takes this lock first, so the Tasks' save finds it held; tryLock(0) does not
    // wait.
    QLockFile otherWriter(path + QStringLiteral(".lock"));
    std::unique_ptr<StateFile::ScopedFaultHook> hook;
    if (fault == QLatin1String("lock")) {
        QVERIFY(otherWriter.tryLock(0));
    } else if (fault == QLatin1String("edit")) {
        // Changes the file behind the Tasks' back, so its contents differ from what the Tasks last
        // saved.
        onDisk.replace("\"seconds\":60", "\"seconds\":30");
        QVERIFY(TestFiles::write(path, onDisk));
    } else if (fault == QLatin1String("remove")) {
        QVERIFY(QFile::remove(path));
        // The comparison at the end expects this value when the path cannot be read.
        onDisk = "<unreadable>";
    } else if (fault == QLatin1String("link")) {
        // The path becomes a link to the renamed original.
        QVERIFY(QFile::rename(path, path + ".elsewhere"));
        QVERIFY(QFile::link(path + ".elsewhere", path));
    } else if (fault == QLatin1String("commit")) {
        // While the hook lives, the StateFile save fails at the named step for this path;
        // hook.reset() below lifts it.
        hook = std::make_unique<StateFile::ScopedFaultHook>(StateFile::failStep(StateFile::Step::Commit, path));
    } else if (fault == QLatin1String("write")) {
        hook = std::make_unique<StateFile::ScopedFaultHook>(StateFile::failStep(StateFile::Step::Write, path));
    } else {
        // A regular file now takes the record folder's name.
        QVERIFY(QDir(dir).removeRecursively());
        QVERIFY(TestFiles::write(dir, "occupied"));
        onDisk = "<unreadable>";
    }

    const QString id = tasks.previewShutdown(30).value("id").toString();
    QVERIFY(!id.isEmpty());
    // Confirm must fail within a second, so a held lock or a fault causes no waiting or retry.
    QElapsedTimer waited;
    waited.start();
    QVERIFY(!tasks.confirmShutdown(id));
    QVERIFY(waited.elapsed() < 1000);
    QVariantMap snapshot = tasks.snapshot();
    QCOMPARE(snapshot.value("message").toString(), message);
    // The preview is dropped, the snapshot still shows the cancelled request and the timer is
    // stopped.
    QCOMPARE(snapshot.value("preview").toMap(), QVariantMap());
    QCOMPARE(snapshot.value("shutdown").toMap().value("state").toString(), QStringLiteral("cancelled"));
    QVERIFY(!snapshot.value("available").toBool());
    QVERIFY(!snapshot.value("shutdownAvailable").toBool());
    QVERIFY(!tasksTimer(tasks)->isActive());
    QCOMPARE(TestFiles::read(path), onDisk);

    // Disabled for good, even once the fault is gone.
    hook.reset();
    otherWriter.unlock();
    // Lifting the hook and the lock does not bring the record back: the disabled state stays.
    QVERIFY(tasks.previewShutdown(30).isEmpty());
    QCOMPARE(TestFiles::read(path), onDisk);
}

// Cancel must stop the countdown even when its save fails: the file keeps the countdown while
// memory shows it cancelled.
void TestDeviceTasksRecord::cancelStopsCountdownWhenSaveFails()
{
    QTemporaryDir dir;
    const QString path = recordPath(dir.path(), kScope);
    FakeClock clock;
    auto executor = std::make_shared<FakeExecutor>();
    Tasks tasks(dir.path(), kScope, std::make_shared<ScriptedOrganizer>(), executor, clock.clock());
    QVERIFY(tasks.confirmShutdown(tasks.previewShutdown(30).value("id").toString()));
    const QByteArray onDisk = TestFiles::read(path);
    {
        // The hook lives only for this block, so only cancel's save fails.
        StateFile::ScopedFaultHook hook(StateFile::failStep(StateFile::Step::Commit, path));
        tasks.cancel();
    }
    QCOMPARE(TestFiles::read(path), onDisk);
    const QVariantMap snapshot = tasks.snapshot();
    QCOMPARE(snapshot.value("shutdown").toMap().value("state").toString(), QStringLiteral("cancelled"));
    QCOMPARE(snapshot.value("message").toString(), QStringLiteral("关机倒计时已取消。"));
    QVERIFY(!tasksTimer(tasks)->isActive());
    // 31000 ms is one second past the 30-second countdown; no tick comes and nothing is submitted.
    clock.advance(31000);
    QVERIFY(!nextTick(tasks));
    QCOMPARE(executor->submits, 0);
}

void TestDeviceTasksRecord::fullRecordRefused()
{
    QTemporaryDir dir;
    const QString path = recordPath(dir.path(), kScope);
    // 49 receipts of long texts, so one more receipt of 20 long items passes 1 MiB.
    const QByteArray bytes = compact(recordOf(kScope, 49, 5, 600));
    // The starting file stays under 1 MiB, so it is read and accepted.
    QVERIFY(bytes.size() < 1048576);
    QVERIFY(TestFiles::write(path, bytes));
    auto organizer = std::make_shared<ScriptedOrganizer>();
    // Twenty items with 4000-character texts, so the new receipt is large.
    for (int i = 0; i < 20; ++i)
        organizer->items.append(ScriptedOrganizer::item(i, 4000));
    FakeClock clock;
    Tasks tasks(dir.path(), kScope, organizer, std::make_shared<FakeExecutor>(), clock.clock());
    const QVariantMap preview = tasks.previewOrganize({QStringLiteral("/x")}, QStringLiteral("/y"));
    QVERIFY(!preview.isEmpty());
    // Logging starts after the preview, so only messages from confirm are recorded.
    MessageLog log(tasks);
    QVERIFY(!tasks.confirmFiles(preview.value("id").toString()));
    QVERIFY(log.messages().contains(QStringLiteral("设备任务记录已满，操作已停止。")));
    // The full record stops the work before any move and before any save.
    QCOMPARE(organizer->moves, 0);
    QCOMPARE(TestFiles::read(path), bytes);
    QCOMPARE(tasks.snapshot().value("message").toString(),
             QStringLiteral("收据保存中断；保留此前意向，结果须在文件管理器核实。"));
}

// Runs the tests under a QCoreApplication; the moc include that follows is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestDeviceTasksRecord)
#include "tst_devicetasksrecord.moc"
