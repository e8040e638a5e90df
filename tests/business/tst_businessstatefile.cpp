/*
 * Tests how LocalBusiness reads and saves its per-owner state file. A record that is malformed,
 * belongs to another owner, is too large, is reached through a link or has a backup that does not
 * match is left byte for byte, and the model shows a default pet that cannot change. Faults found
 * while saving stop all writing but leave the file as it was. Older versions and unknown top-level
 * keys are rewritten after a single backup that is kept. Further tests cover the size and JSON
 * bounds, the one-day cap on offline decay, the owner in the file name, the exact saved form, and
 * recovery from writers that were killed.
 */
#include "businesstestsupport.h"

#include "bounddocuments.h"
#include "profile/businessfile.h"
#include "storage/statefile.h"
#include "testfiles.h"

using namespace BusinessTest;
using BoundDocuments::Bound;

Q_DECLARE_METATYPE(BoundDocuments::Bound)

namespace {

// The error the model reports when it refuses a record it read; kStopped is the one it reports
// after a failed or contested save, as the data rows pair them.
const QString kUnreadable = QStringLiteral("本地记录无法读取，原数据已保留；未继续写入。");
const QString kStopped = QStringLiteral("本地记录保存失败或被另一会话修改，已停止写入并保留原文件。");

QJsonObject fixtureDevelopment(double wall)
{
    // Vitality 77 sets a loaded record apart from the default pet's 50, which the tests check
    // after refusals.
    QJsonObject development = LocalBusiness::defaultDevelopment(wall);
    development.insert(QStringLiteral("vitality"), 77);
    return development;
}

// An older record: the three versions are set to the given one and it holds the irritation, tease
// and care-concern fields that migration treats by version.
QJsonObject legacyDevelopment(int version, double wall)
{
    QJsonObject development = fixtureDevelopment(wall);
    development.insert(QStringLiteral("schemaVersion"), version);
    development.insert(QStringLiteral("rulesVersion"), version);
    development.insert(QStringLiteral("expressionVersion"), version);
    development.insert(QStringLiteral("logicalTime"), 1000);
    development.insert(QStringLiteral("irritation"), 40);
    development.insert(QStringLiteral("lastTeaseAt"), 900);
    development.insert(QStringLiteral("lastCareConcernAt"), 800);
    development.insert(QStringLiteral("careConcern"), QStringLiteral("water"));
    return development;
}

} // namespace

class TestBusinessStateFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void faultsLeaveFileUntouched_data();
    void faultsLeaveFileUntouched();
    void unsyncedFolderStopsWritingWithTheRecordSaved();
    void migratesOlderRecordsWithOneBackup_data();
    void migratesOlderRecordsWithOneBackup();
    void failedSaveAfterMigrationIsRetriedWithSameBackup();
    void unknownTopLevelKeysAreDroppedWithOneBackup_data();
    void unknownTopLevelKeysAreDroppedWithOneBackup();
    void readsFileAtSizeCap();
    void readsUpToItsBoundsAndNoFurther_data();
    void readsUpToItsBoundsAndNoFurther();
    void offlineDecayIsCappedAtOneDay();
    void ownerIsPartOfFileName();
    void writesExactKeySet();
    void lockOfAKilledWriterIsTakenOver();
    void saveCutOffBeforeRenameIsClearedAtOpen();

private:
    std::unique_ptr<QTemporaryDir> m_temp;
    QString m_dir;
    FakeClocks m_clocks;
};

void TestBusinessStateFile::init()
{
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    m_dir = m_temp->path() + QStringLiteral("/business");
    QVERIFY(QDir().mkpath(m_dir));
    m_clocks = FakeClocks();
}

void TestBusinessStateFile::faultsLeaveFileUntouched_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("error");

    // Found when the record is read.
    QTest::newRow("missing key") << "missing key" << kUnreadable;
    QTest::newRow("wrong type") << "wrong type" << kUnreadable;
    QTest::newRow("wrong type in development") << "wrong development type" << kUnreadable;
    QTest::newRow("future development version") << "future version" << kUnreadable;
    QTest::newRow("version 2 with rules 3") << "half migrated" << kUnreadable;
    QTest::newRow("care concern without irritation") << "care concern" << kUnreadable;
    QTest::newRow("breathing 4 minutes") << "breathing 4" << kUnreadable;
    QTest::newRow("breathing 2.5 minutes") << "breathing 2.5" << kUnreadable;
    QTest::newRow("other owner") << "other owner" << kUnreadable;
    QTest::newRow("ids reordered") << "reordered owner" << kUnreadable;
    QTest::newRow("receipt of another record") << "foreign receipt" << kUnreadable;
    QTest::newRow("invalid json") << "invalid json" << kUnreadable;
    // 8388609 bytes is one byte more than 8 MiB (8388608).
    QTest::newRow("one byte over 8 MiB") << "oversized" << kUnreadable;
    QTest::newRow("state file is a link") << "file link" << kUnreadable;
    QTest::newRow("folder is a link") << "folder link" << kUnreadable;
    QTest::newRow("differing migration backup") << "backup differs" << kUnreadable;
    QTest::newRow("migration backup is a link") << "backup link" << kUnreadable;
    // Found when the record is written.
    QTest::newRow("lock held by another writer") << "lock held" << kStopped;
    QTest::newRow("file changed on disk") << "changed" << kStopped;
    QTest::newRow("file removed") << "removed" << kStopped;
    QTest::newRow("commit fails") << "commit fails" << kStopped;
    QTest::newRow("wall clock not finite") << "wall nan" << kStopped;
    // Clocks that jump back are absorbed.
    QTest::newRow("monotonic clock backwards") << "monotonic back" << QString();
    QTest::newRow("wall clock backwards") << "wall back" << QString();
}

void TestBusinessStateFile::faultsLeaveFileUntouched()
{
    QFETCH(QString, fault);
    QFETCH(QString, error);

    const QString path = statePath(m_dir);
    const double wall = *m_clocks.wall;
    // Saved ten seconds before the current wall time.
    QJsonObject document = stateDocument(fixtureDevelopment(wall - 10));
    QJsonObject development = document.value(QStringLiteral("development")).toObject();
    QByteArray bytes;

    if (fault == QLatin1String("missing key")) {
        document.remove(QStringLiteral("icons"));
    } else if (fault == QLatin1String("wrong type")) {
        document.insert(QStringLiteral("breathingMinutes"), QStringLiteral("3"));
    } else if (fault == QLatin1String("wrong development type")) {
        development.insert(QStringLiteral("joy"), QStringLiteral("12"));
    } else if (fault == QLatin1String("future version")) {
        // Version 4 is newer than the 3 that migration writes.
        for (const char *key : {"schemaVersion", "rulesVersion", "expressionVersion"})
            development.insert(QLatin1String(key), 4);
    } else if (fault == QLatin1String("half migrated")) {
        development = legacyDevelopment(2, wall - 10);
        // A version-2 record whose rules claim version 3 is a mix of the two and is refused.
        development.insert(QStringLiteral("rulesVersion"), 3);
    } else if (fault == QLatin1String("care concern")) {
        // A care concern in a current record, which holds no irritation, is refused.
        development.insert(QStringLiteral("careConcern"), QStringLiteral("water"));
    } else if (fault == QLatin1String("breathing 4")) {
        document.insert(QStringLiteral("breathingMinutes"), 4);
    } else if (fault == QLatin1String("breathing 2.5")) {
        document.insert(QStringLiteral("breathingMinutes"), 2.5);
    } else if (fault == QLatin1String("other owner")) {
        document.insert(QStringLiteral("owner"), QJsonArray {profile, QStringLiteral("someone"), pet});
    } else if (fault == QLatin1String("reordered owner")) {
        // The same three ids in another order are still a different owner.
        document.insert(QStringLiteral("owner"), QJsonArray {pet, QString(), profile});
    } else if (fault == QLatin1String("foreign receipt")) {
        const QJsonArray icons = document.value(QStringLiteral("icons")).toArray();
        // The receipt's ownerKey belongs to owner "x", so the receipt belongs to another record.
        document.insert(QStringLiteral("receipt"),
                        QJsonObject {{QStringLiteral("schema"), 1},
                                     {QStringLiteral("ownerKey"), LocalBusiness::fileIdFor(profile, QStringLiteral("x"), pet)},
                                     {QStringLiteral("episode"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                     {QStringLiteral("before"), icons},
                                     {QStringLiteral("items"),
                                      QJsonArray {QJsonObject {{QStringLiteral("original"), icons.at(0)},
                                                               {QStringLiteral("target"), QJsonObject {{QStringLiteral("x"), 400},
                                                                                                       {QStringLiteral("y"), 352}}},
                                                               {QStringLiteral("state"), QStringLiteral("moved")},
                                                               {QStringLiteral("note"), QString()}}}}});
    } else if (fault == QLatin1String("backup differs") || fault == QLatin1String("backup link")) {
        // A version-1 record, so loading would migrate it and need the backup that 979 or 981
        // spoils.
        development = legacyDevelopment(1, wall - 10);
    }
    document.insert(QStringLiteral("development"), development);
    bytes = compact(document);
    // Dropping the last byte removes the closing brace.
    if (fault == QLatin1String("invalid json"))
        bytes.chop(1);
    if (fault == QLatin1String("oversized"))
        bytes += QByteArray(8388609 - bytes.size(), ' ');

    const QString elsewhere = m_temp->path() + QStringLiteral("/elsewhere.json");
    const QString backup = path + QStringLiteral(".migration-v1-backup");
    QString folder = m_dir;
    // The state path is a symbolic link to a file elsewhere that holds valid bytes; 1048 checks
    // the target is never written.
    if (fault == QLatin1String("file link")) {
        QVERIFY(writeAll(elsewhere, bytes));
        QVERIFY(QFile::link(elsewhere, path));
    } else if (fault == QLatin1String("folder link")) {
        const QString real = m_temp->path() + QStringLiteral("/real-business");
        QVERIFY(QDir().mkpath(real));
        QVERIFY(writeAll(statePath(real), bytes));
        // The model is given a folder that is itself a link to the real one, so its path, file and
        // listing are all checked through the link.
        folder = m_temp->path() + QStringLiteral("/linked-business");
        QVERIFY(QFile::link(real, folder));
    } else {
        QVERIFY(writeAll(path, bytes));
    }
    if (fault == QLatin1String("backup differs"))
        QVERIFY(writeAll(backup, "older bytes"));
    // Even a link to identical bytes is refused as a backup.
    if (fault == QLatin1String("backup link")) {
        QVERIFY(writeAll(elsewhere, bytes));
        QVERIFY(QFile::link(elsewhere, backup));
    }

    const QString watched = fault == QLatin1String("folder link") ? statePath(folder) : path;
    // Listing taken before the model opens, so any file added or removed afterwards shows up at
    // 1047.
    const QStringList before = entries(fault == QLatin1String("folder link") ? folder : m_dir);
    const QByteArray elsewhereBefore = readAll(elsewhere);

    LocalBusiness model(folder, profile, pet, m_clocks.clocks());
    // Read after the model has opened, which is the state every later check compares against.
    QByteArray expected = readAll(watched);
    QStringList expectedEntries = before;

    if (error == kUnreadable) {
        // A refused record is never rewritten: it still holds exactly the bytes written above.
        QCOMPARE(expected, bytes);
        // A default pet is shown and nothing changes it.
        QCOMPARE(model.development().value(QStringLiteral("vitality")).toDouble(), 50.0);
        QVERIFY(!model.touch());
        QVERIFY(!model.flush());
        QVERIFY(!model.resetDevelopment(true));
        // The refusal is also reported in the simulation as a recovery to offer.
        QVERIFY(model.simulation().value(QStringLiteral("hasRecovery")).toBool());
    } else {
        QVERIFY(model.writable());
        expected = readAll(watched);
        std::unique_ptr<StateFile::Lock> lock;
        std::unique_ptr<StateFile::ScopedFaultHook> hook;
        if (fault == QLatin1String("lock held")) {
            lock = std::make_unique<StateFile::Lock>(StateFile::lockPath(path));
            QCOMPARE(lock->tryLock(), StateFile::Status::Ok);
        } else if (fault == QLatin1String("changed")) {
            // Another session's edit on disk: joy 0 becomes 5, and the model must notice the
            // change and not overwrite it.
            expected.replace("\"joy\":0", "\"joy\":5");
            QVERIFY(writeAll(path, expected));
        } else if (fault == QLatin1String("removed")) {
            // After deletion the model must not bring the file back, so the expected bytes are
            // empty and the entry is gone.
            QVERIFY(QFile::remove(path));
            expected.clear();
            expectedEntries.removeOne(QFileInfo(path).fileName());
        } else if (fault == QLatin1String("commit fails")) {
            hook = std::make_unique<StateFile::ScopedFaultHook>(StateFile::failStep(StateFile::Step::Commit, path));
        } else if (fault == QLatin1String("wall nan")) {
            *m_clocks.wall = std::numeric_limits<double>::quiet_NaN();
        } else if (fault == QLatin1String("monotonic back")) {
            *m_clocks.mono -= 5000;
        } else if (fault == QLatin1String("wall back")) {
            *m_clocks.wall -= 30 * 86400;
        }

        if (error.isEmpty()) {
            model.tick();
            QVERIFY(model.flush());
        } else {
            // Each write fault makes this touch's save fail and sets the error.
            QVERIFY(!model.touch());
            // The accepted touch stays in memory, but nothing more is written.
            QCOMPARE(model.development().value(QStringLiteral("interactionCount")).toInt(), 1);
            QVERIFY(!model.flush());
            // Refused once writing has stopped: vitality stays at the 77.1 the touch left.
            model.setVitality(10);
            QCOMPARE(model.development().value(QStringLiteral("vitality")).toDouble(), 77.1);
        }
        // Lock and hook are released before the final checks read the folder.
        lock.reset();
        hook.reset();
        if (fault == QLatin1String("wall back"))
            QCOMPARE(stateDevelopment(path).value(QStringLiteral("savedWallTime")).toDouble(), wall);
    }

    QCOMPARE(model.writable(), error.isEmpty());
    QCOMPARE(model.error(), error);
    // The file, the folder listing and any link target are all as expected, whatever the fault
    // was.
    QCOMPARE(readAll(watched), expected);
    QCOMPARE(entries(fault == QLatin1String("folder link") ? folder : m_dir), expectedEntries);
    QCOMPARE(readAll(elsewhere), elsewhereBefore);
    if (fault == QLatin1String("backup differs"))
        QCOMPARE(readAll(backup), QByteArray("older bytes"));
}

// A folder that cannot be synced after the record's rename stops writing, as any failed save does, though
// the record on disk is the one just saved: the reload that lets writing go on reads it and saves on.
void TestBusinessStateFile::unsyncedFolderStopsWritingWithTheRecordSaved()
{
    const QString path = statePath(m_dir);
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    QVERIFY(model.writable());
    {
        // Scoped so that only the touch's save meets the sync failure.
        StateFile::ScopedFaultHook hook(StateFile::failStep(StateFile::Step::SyncDirectory, m_dir));
        QVERIFY(!model.touch());
    }
    QCOMPARE(model.error(), kStopped);
    QVERIFY(!model.writable());
    // The rename had already happened, so the file holds this touch.
    QCOMPARE(stateDevelopment(path).value(QStringLiteral("interactionCount")).toInt(), 1);

    // Binding again to the same owner reloads the file and lets writing go on.
    QVERIFY(model.rebind(m_dir, profile, QString(), pet));
    QVERIFY(model.writable());
    QCOMPARE(model.development().value(QStringLiteral("interactionCount")).toInt(), 1);
    m_clocks.advance(60);
    QVERIFY(model.touch());
    QCOMPARE(stateDevelopment(path).value(QStringLiteral("interactionCount")).toInt(), 2);
}

void TestBusinessStateFile::migratesOlderRecordsWithOneBackup_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<double>("irritation");
    QTest::addColumn<bool>("keepsTease");
    // Version 1 ends with irritation 0 and no tease time; version 2 keeps its irritation of 40 and
    // its tease time.
    QTest::newRow("version 1") << 1 << 0.0 << false;
    QTest::newRow("version 2") << 2 << 40.0 << true;
}

void TestBusinessStateFile::migratesOlderRecordsWithOneBackup()
{
    QFETCH(int, version);
    QFETCH(double, irritation);
    QFETCH(bool, keepsTease);

    const QString path = statePath(m_dir);
    QJsonObject development = legacyDevelopment(version, *m_clocks.wall);
    // An unrelated field, to show that migration keeps it.
    development.insert(QStringLiteral("petNickname"), QStringLiteral("团团"));
    const QByteArray original = compact(stateDocument(development));
    QVERIFY(writeAll(path, original));

    // The backup name carries the version it came from: ".migration-v1-backup" or
    // ".migration-v2-backup".
    const QString backup = path + QStringLiteral(".migration-v%1-backup").arg(version);
    {
        // Scoped so the model is gone before the files are checked.
        LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
        QVERIFY(model.writable());
        QCOMPARE(model.development().value(QStringLiteral("irritation")).toDouble(), irritation);
    }
    QCOMPARE(readAll(backup), original);
    // 0x0077 covers all group and other permission bits; none may be set, so only the owner can
    // read the backup.
    QCOMPARE(QFile::permissions(backup) & 0x0077, QFileDevice::Permissions());

    const QJsonObject migrated = stateDevelopment(path);
    // All three versions become 3 after migration.
    for (const char *key : {"schemaVersion", "rulesVersion", "expressionVersion"})
        QCOMPARE(migrated.value(QLatin1String(key)).toDouble(), 3.0);
    QCOMPARE(migrated.value(QStringLiteral("irritation")).toDouble(), irritation);
    QCOMPARE(migrated.contains(QStringLiteral("lastTeaseAt")), keepsTease);
    QVERIFY(!migrated.contains(QStringLiteral("lastCareConcernAt")));
    QVERIFY(!migrated.contains(QStringLiteral("careConcern")));
    QCOMPARE(migrated.value(QStringLiteral("petNickname")).toString(), QStringLiteral("团团"));
    QCOMPARE(migrated.value(QStringLiteral("vitality")).toDouble(), 77.0);

    // A version-3 file never looks at the backup again, whatever it holds.
    QVERIFY(writeAll(backup, "replaced"));
    LocalBusiness again(m_dir, profile, pet, m_clocks.clocks());
    QVERIFY(again.writable());
    QCOMPARE(readAll(backup), QByteArray("replaced"));
}

void TestBusinessStateFile::failedSaveAfterMigrationIsRetriedWithSameBackup()
{
    const QString path = statePath(m_dir);
    const QByteArray original = compact(stateDocument(legacyDevelopment(1, *m_clocks.wall)));
    QVERIFY(writeAll(path, original));
    const QString backup = path + QStringLiteral(".migration-v1-backup");
    {
        // The save after migration fails at its commit: the model is left not writable, and both
        // the file and the new backup hold the original bytes.
        StateFile::ScopedFaultHook hook(StateFile::failStep(StateFile::Step::Commit, path));
        LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
        QVERIFY(!model.writable());
        QCOMPARE(model.error(), kStopped);
    }
    QCOMPARE(readAll(path), original);
    QCOMPARE(readAll(backup), original);

    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    QVERIFY(model.writable());
    QCOMPARE(stateDevelopment(path).value(QStringLiteral("schemaVersion")).toDouble(), 3.0);
    // The next open migrates and saves, and keeps the backup from the failed try because its bytes
    // are the same.
    QCOMPARE(readAll(backup), original);
}

void TestBusinessStateFile::unknownTopLevelKeysAreDroppedWithOneBackup_data()
{
    QTest::addColumn<QString>("backup");   // what lies at the backup path before the load
    QTest::addColumn<bool>("readable");
    QTest::newRow("no backup yet") << "none" << true;
    QTest::newRow("same bytes from an earlier attempt") << "same" << true;
    QTest::newRow("other bytes") << "other" << false;
    QTest::newRow("a link") << "link" << false;
}

void TestBusinessStateFile::unknownTopLevelKeysAreDroppedWithOneBackup()
{
    QFETCH(QString, backup);
    QFETCH(bool, readable);
    const QString path = statePath(m_dir);
    QJsonObject document = stateDocument(fixtureDevelopment(*m_clocks.wall - 10));
    // Two top-level keys the model does not know; both are dropped on the first save.
    document.insert(QStringLiteral("journal"), QJsonArray {1, 2});
    document.insert(QStringLiteral("zodiac"), QStringLiteral("cat"));
    const QByteArray original = compact(document);
    QVERIFY(writeAll(path, original));
    const QString backupPath = path + QStringLiteral(".unknown-keys-backup");
    const QString elsewhere = m_temp->path() + QStringLiteral("/elsewhere");
    if (backup == QLatin1String("same"))
        QVERIFY(writeAll(backupPath, original));
    else if (backup == QLatin1String("other"))
        QVERIFY(writeAll(backupPath, "older bytes"));
    else if (backup == QLatin1String("link"))
        QVERIFY(QFile::link(elsewhere, backupPath));
    const QByteArray backupBefore = readAll(backupPath);

    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    QCOMPARE(model.writable(), readable);
    if (!readable) {
        QCOMPARE(model.error(), kUnreadable);
        QCOMPARE(readAll(path), original);
        QCOMPARE(readAll(backupPath), backupBefore);
        QVERIFY(!QFileInfo::exists(elsewhere));
        return;
    }
    // The pet is the stored one and can be cared for; the unknown keys are gone from the record.
    QCOMPARE(model.development().value(QStringLiteral("vitality")).toDouble(), 77.0);
    QVERIFY(model.touch());
    // Only the known keys are left, listed in sorted order.
    QCOMPARE(readState(path).keys(), (QStringList {"breathingMinutes", "development", "icons", "offWorkTimes",
                                                   "owner", "receipt", "schemaVersion", "workPlan"}));
    QCOMPARE(readAll(backupPath), original);
    // Owner-only permissions are checked only on a backup the model made; the "same" row's backup
    // was written by the test.
    if (backup == QLatin1String("none"))
        QCOMPARE(QFile::permissions(backupPath) & 0x0077, QFileDevice::Permissions());

    // The backup is kept once: a record without unknown keys never looks at it again.
    QVERIFY(writeAll(backupPath, "replaced"));
    LocalBusiness again(m_dir, profile, pet, m_clocks.clocks());
    QVERIFY(again.writable());
    QCOMPARE(readAll(backupPath), QByteArray("replaced"));
}

void TestBusinessStateFile::readsFileAtSizeCap()
{
    const QString path = statePath(m_dir);
    QByteArray bytes = compact(stateDocument(fixtureDevelopment(*m_clocks.wall)));
    // Padded with spaces to exactly 8 MiB, the largest size still read.
    bytes += QByteArray(8388608 - bytes.size(), ' ');
    QVERIFY(writeAll(path, bytes));

    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    QVERIFY(model.writable());
    QCOMPARE(model.development().value(QStringLiteral("vitality")).toDouble(), 77.0);
    // The first save rewrites it in compact form without the padding.
    QVERIFY(readAll(path).size() < 4096);
}

void TestBusinessStateFile::readsUpToItsBoundsAndNoFurther_data()
{
    QTest::addColumn<Bound>("bound");
    QTest::addColumn<qint64>("reach");
    QTest::addColumn<bool>("read");
    // The format's limits on nesting depth, number of values and string length; each bound is
    // tried at its value and one past it.
    const JsonBounds &bounds = BusinessFile::kBounds;
    QTest::newRow("depth at the bound") << Bound::Depth << qint64(bounds.depth) << true;
    QTest::newRow("one level more") << Bound::Depth << qint64(bounds.depth) + 1 << false;
    QTest::newRow("values at the bound") << Bound::Values << bounds.values << true;
    QTest::newRow("one value more") << Bound::Values << bounds.values + 1 << false;
    QTest::newRow("text at the bound") << Bound::Text << bounds.stringLength << true;
    QTest::newRow("one character more") << Bound::Text << bounds.stringLength + 1 << false;
}

// The pet life reads its state file up to each bound of the format and refuses it one past, untouched:
// a work period's member of a later version, which the rules keep unexamined, fills it to the bound.
void TestBusinessStateFile::readsUpToItsBoundsAndNoFurther()
{
    QFETCH(Bound, bound);
    QFETCH(qint64, reach);
    QFETCH(bool, read);
    const QJsonObject document = stateDocument(fixtureDevelopment(*m_clocks.wall));
    const QByteArray bytes = BoundDocuments::reaching(
        [&document](const QJsonValue &later) {
            QJsonObject plan = document.value(QStringLiteral("workPlan")).toObject();
            plan.insert(QStringLiteral("periods"), QJsonArray {QJsonObject {{QStringLiteral("start"), 540},
                                                                           {QStringLiteral("end"), 1080},
                                                                           {QStringLiteral("enabled"), true},
                                                                           {QStringLiteral("later"), later}}});
            QJsonObject planned = document;
            planned.insert(QStringLiteral("workPlan"), plan);
            return planned;
        },
        bound, reach);
    // Guards that a document reaching the bound was built before the load is tested.
    QVERIFY(!bytes.isEmpty());
    const QString path = statePath(m_dir);
    QVERIFY(writeAll(path, bytes));

    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    QCOMPARE(model.error(), read ? QString() : kUnreadable);
    QCOMPARE(model.writable(), read);
    // A refused file shows the default pet's 50, and the file stays byte for byte.
    QCOMPARE(model.development().value(QStringLiteral("vitality")).toDouble(), read ? 77.0 : 50.0);
    if (!read)
        QCOMPARE(readAll(path), bytes);
}

void TestBusinessStateFile::offlineDecayIsCappedAtOneDay()
{
    const QString path = statePath(m_dir);
    // Last saved three days ago, yet only one day of decay is applied.
    QJsonObject development = fixtureDevelopment(*m_clocks.wall - 3 * 86400);
    development.insert(QStringLiteral("joy"), 100);
    development.insert(QStringLiteral("fatigue"), 100);
    development.insert(QStringLiteral("logicalTime"), 500);
    development.insert(QStringLiteral("budgetStart"), 400);
    development.insert(QStringLiteral("dailyCounts"), QJsonObject {{QStringLiteral("touch"), 20}});
    // Null tease and care-concern values are accepted in a current record.
    development.insert(QStringLiteral("lastTeaseAt"), QJsonValue::Null);
    development.insert(QStringLiteral("careConcern"), QJsonValue::Null);
    QVERIFY(writeAll(path, compact(stateDocument(development))));

    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    QVERIFY(model.writable());
    const QJsonObject saved = stateDevelopment(path);
    // Logical time moves on by 86400 s only, 500 + 86400 = 86900; the budget start moves with it
    // and the daily counts are cleared.
    QCOMPARE(saved.value(QStringLiteral("logicalTime")).toDouble(), 500.0 + 86400);
    QCOMPARE(saved.value(QStringLiteral("budgetStart")).toDouble(), 500.0 + 86400);
    QCOMPARE(saved.value(QStringLiteral("dailyCounts")).toObject(), QJsonObject());
    QCOMPARE(saved.value(QStringLiteral("joy")).toDouble(), 0.0);
    QCOMPARE(saved.value(QStringLiteral("savedWallTime")).toDouble(), *m_clocks.wall);
}

void TestBusinessStateFile::ownerIsPartOfFileName()
{
    {
        LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
        // Saving under an account writes a second file; the guest file stays as it was.
        QVERIFY(model.setOwner(QStringLiteral("account-1"), pet));
    }
    const QString guest = statePath(m_dir);
    const QString account = statePath(m_dir, QStringLiteral("account-1"));
    QVERIFY(guest != account);
    QCOMPARE(readState(guest).value(QStringLiteral("owner")).toArray(), (QJsonArray {profile, QString(), pet}));
    QCOMPARE(readState(account).value(QStringLiteral("owner")).toArray(),
             (QJsonArray {profile, QStringLiteral("account-1"), pet}));
    // The file id is the hex SHA-256 of the compact JSON array [profile, owner, pet], with an
    // empty owner for a guest.
    QCOMPARE(LocalBusiness::fileIdFor(profile, QString(), pet),
             QString::fromLatin1(QCryptographicHash::hash(R"(["profile-a","","pet-a"])", QCryptographicHash::Sha256).toHex()));
}

void TestBusinessStateFile::writesExactKeySet()
{
    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    const QString path = statePath(m_dir);
    const QByteArray bytes = readAll(path);
    // Keys are saved in sorted order, so the compact bytes begin with breathingMinutes.
    QVERIFY(bytes.startsWith(R"({"breathingMinutes":3,"development":{)"));
    const QJsonObject document = readState(path);
    QCOMPARE(document.keys(), (QStringList {"breathingMinutes", "development", "icons", "offWorkTimes", "owner",
                                            "receipt", "schemaVersion", "workPlan"}));
    QCOMPARE(document.value(QStringLiteral("development")).toObject().keys().size(), 17);
    // A new record holds three icons, unlike the single icon of stateDocument.
    QCOMPARE(document.value(QStringLiteral("icons")).toArray().size(), 3);
    QCOMPARE(QFile::permissions(path) & 0x0077, QFileDevice::Permissions());
    // No lock, temporary or backup file is left beside the record.
    QCOMPARE(entries(m_dir), QStringList {QFileInfo(path).fileName()});
}

void TestBusinessStateFile::lockOfAKilledWriterIsTakenOver()
{
    const QString path = statePath(m_dir);
    {
        LocalBusiness first(m_dir, profile, pet, m_clocks.clocks());
        QVERIFY(first.writable());
    }
    // A writer killed right after creating its lock file leaves it empty, and nobody holds it.
    QVERIFY(TestFiles::createThenKill(StateFile::lockPath(path)));

    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    QVERIFY(model.writable());
    QCOMPARE(model.error(), QString());
    QVERIFY(model.touch());
    QCOMPARE(stateDevelopment(path).value(QStringLiteral("interactionCount")).toInt(), 1);
    QCOMPARE(entries(m_dir), QStringList {QFileInfo(path).fileName()});
}

void TestBusinessStateFile::saveCutOffBeforeRenameIsClearedAtOpen()
{
    const QString path = statePath(m_dir);
    {
        LocalBusiness first(m_dir, profile, pet, m_clocks.clocks());
        QVERIFY(first.touch());
    }
    const QByteArray saved = readAll(path);
    // Kills a save before its rename, which leaves a second file beside the record.
    QVERIFY(TestFiles::killSaveBeforeRename(path));
    QCOMPARE(entries(m_dir).size(), 2);

    LocalBusiness model(m_dir, profile, pet, m_clocks.clocks());
    QVERIFY(model.writable());
    QCOMPARE(model.development().value(QStringLiteral("interactionCount")).toInt(), 1);
    // Opening removes the leftover file and keeps the record saved before it, with its single
    // interaction.
    QCOMPARE(entries(m_dir), QStringList {QFileInfo(path).fileName()});
}

MIPO_BUSINESS_TEST_MAIN(TestBusinessStateFile)
#include "tst_businessstatefile.moc"
