/*
 * Checks that the companion journey reads and writes its state files only under their rules. Each
 * row of the data-driven test seeds real journey and memory files through a CompanionJourney with
 * one credited touch. It then damages one file, or interferes between load and save, and checks
 * three things: every changing call is refused, the first error and writability match, and both
 * files' bytes stay as they were. Further tests cover the 131072-byte size cap, the JSON text,
 * depth and value bounds, the written file's name, form, keys and owner-only mode, and leftovers
 * from saves killed before their rename.
 */
#include "bounddocuments.h"
#include "journey/companionjourney.h"
#include "journeytestsupport.h"
#include "profile/journeyfile.h"
#include "storage/statefile.h"
#include "testfiles.h"

#include <QtCore/QTemporaryDir>
#include <QTest>

using namespace mipo::growth;
using namespace journeytest;
using BoundDocuments::Bound;

// Registers Bound with Qt's meta-type system so it can serve as a QTest data column and be fetched
// with QFETCH.
Q_DECLARE_METATYPE(BoundDocuments::Bound)

namespace {

// Expected first error for any journey file whose content is refused: a missing or mistyped key, a
// rule-breaking patch, unparsable JSON, a duplicated key, or a file past the JSON bounds.
const QString kDamaged = QStringLiteral("养成文件损坏、身份不匹配或版本较新，已保留原文件并停止写入。");
// Expected first error when the journey path is not an accepted plain file: one byte over the size
// cap, or a symbolic link.
const QString kUnsupported = QStringLiteral("养成文件不是受支持的普通文件，已保留原文件并停止写入。");
// Expected first error when the journey file was rewritten, deleted or created by someone else
// between load and the first save.
const QString kChanged = QStringLiteral("养成档案已被另一实例更改，请重新载入。");

// What a row attempts once the engine is loaded.
enum Attempts { EveryOperation, MemoryOperations, StaleRecord };

// Returns a value of a type the reader must refuse for key. scope is an array and lastKinds an
// object, as the patches below show, so they get a string and an empty array. Otherwise a number
// becomes the string "1", an array an empty object and a bool the integer 1. Anything else becomes
// false: for example a string field turns into false.
QJsonValue mistyped(const QString &key, const QJsonValue &value)
{
    if (key == QLatin1String("scope"))
        return QStringLiteral("local-profile");
    if (key == QLatin1String("lastKinds"))
        return QJsonArray();
    switch (value.type()) {
    case QJsonValue::Double:
        return QStringLiteral("1");
    case QJsonValue::Array:
        return QJsonObject();
    case QJsonValue::Bool:
        return 1;
    default:
        return false;
    }
}

// Snapshot of both files, compared with the defaulted == so a test can prove nothing on disk
// changed. Existence is kept apart from bytes, so a file that stayed deleted is told apart from an
// empty one.
struct Files
{
    bool journeyExists = false;
    QByteArray journey;
    bool memoryExists = false;
    QByteArray memory;

    static Files read(const QString &dir)
    {
        return Files{QFileInfo::exists(journeyPath(dir)), readBytes(journeyPath(dir)),
                     QFileInfo::exists(memoryPath(dir)), readBytes(memoryPath(dir))};
    }
    bool operator==(const Files &) const = default;
};

} // namespace

// Each slot runs against a fresh QTemporaryDir and FakeClocks, so no state passes between rows or
// tests.
class TestJourneyFile : public QObject
{
    Q_OBJECT

private slots:
    void badInputLeavesFilesAlone_data();
    void badInputLeavesFilesAlone();
    void sizeCap();
    void readsUpToItsBoundsAndNoFurther_data();
    void readsUpToItsBoundsAndNoFurther();
    void fileNameAndFormat();
    void savesCutOffBeforeRenameAreClearedAtLoad();
};

// Builds two rows per top-level key, one missing and one mistyped. Then come patches merged over
// the seeded file, raw bytes, and faults in files, locks or clocks. Each row names its expected
// first error and whether the engine stays writable.
void TestJourneyFile::badInputLeavesFilesAlone_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("patch");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("writable");

    const QStringList keys = journeyDocument().keys();
    // Pins the key count at 22, so a key added to journeyDocument fails here instead of going
    // without rows.
    QCOMPARE(keys.size(), 22);
    for (const QString &key : keys) {
        QTest::addRow("missing %s", qPrintable(key))
            << QStringLiteral("missing:") + key << QByteArray() << int(EveryOperation) << kDamaged << false;
        QTest::addRow("mistyped %s", qPrintable(key))
            << QStringLiteral("mistyped:") + key << QByteArray() << int(EveryOperation) << kDamaged << false;
    }
    // 64 characters, the length of a hex hash, but upper-case, so only the case rule can refuse
    // it.
    const QByteArray upperHash(64, 'A');
    // Each patch is merged key by key over the seeded document, so it changes only the keys it
    // names and keeps the rest valid.
    const QList<QPair<const char *, QByteArray>> patches{
        {"extra key", R"({"extra":1})"},
        {"schema 2", R"({"schema":2})"},
        {"stage 3", R"({"stage":3})"},
        {"lastSession -2", R"({"lastSession":-2})"},
        {"lastSession above activeTime", R"({"lastSession":101})"},
        {"activeTime above budgetTime", R"({"activeTime":101})"},
        {"moments 1.5", R"({"moments":1.5})"},
        {"credit with a third key", R"({"credits":[{"at":100,"touch":true,"x":1}]})"},
        {"credits out of order", R"({"credits":[{"at":50,"touch":true},{"at":40,"touch":false}]})"},
        {"three invites", R"({"invites":[1,2,3]})"},
        {"card twice", R"({"cards":["familiar","familiar"]})"},
        {"category in capitals", R"({"categories":["Play"]})"},
        {"upper-case event hash", R"({"events":[")" + upperHash + R"("]})"},
        {"lastKinds soothe", R"({"lastKinds":{"soothe":1}})"},
        {"lastKinds after budgetTime", R"({"lastKinds":{"touch":101}})"},
        {"quiet while memory off", R"({"memoryEnabled":false,"cards":[],"company":"quiet"})"},
        {"scope of another pet", R"({"scope":["local-profile","","pet-2"]})"},
    };
    for (const auto &[name, patch] : patches)
        QTest::newRow(name) << QStringLiteral("patch") << patch << int(EveryOperation) << kDamaged << false;

    QTest::newRow("not JSON") << "raw" << QByteArray("{\"schema\":1,") << int(EveryOperation) << kDamaged << false;
    QTest::newRow("array at top level") << "raw" << QByteArray("[]") << int(EveryOperation) << kDamaged << false;
    QTest::newRow("a key written twice") << "duplicate" << QByteArray() << int(EveryOperation) << kDamaged << false;
    // One byte past the 131072 bytes that sizeCap shows are still accepted.
    QTest::newRow("131073 bytes") << "oversized" << QByteArray() << int(EveryOperation) << kUnsupported << false;
    QTest::newRow("symbolic link") << "link" << QByteArray() << int(EveryOperation) << kUnsupported << false;
    QTest::newRow("lock path is a folder") << "lockfolder" << QByteArray() << int(EveryOperation)
                                           << QStringLiteral("养成锁文件异常，已停止写入。") << false;
    // Busy locks keep the engine writable, until turning invitations off cannot be saved: then it stops.
    QTest::newRow("locks held") << "held" << QByteArray() << int(EveryOperation)
                                << QStringLiteral("养成档案正由另一操作使用，请稍后重试。") << false;
    QTest::newRow("rewritten after load") << "rewritten" << QByteArray() << int(EveryOperation) << kChanged << false;
    QTest::newRow("deleted after load") << "deleted" << QByteArray() << int(EveryOperation) << kChanged << false;
    QTest::newRow("created before the first save") << "created" << QByteArray() << int(EveryOperation) << kChanged
                                                   << false;
    // Besides the memory rows, this is the only row expected to stay writable: the stale record
    // alone is refused.
    QTest::newRow("clocks going backwards") << "clock" << QByteArray() << int(StaleRecord)
                                            << QStringLiteral("互动来源、版本、会话或有效期不匹配。") << true;
    // In the memory rows the journey file itself is intact, so the engine stays writable and only
    // the memory calls are tried.
    QTest::newRow("memory file with 33 records")
        << "memory33" << QByteArray() << int(MemoryOperations)
        << QStringLiteral("关系记忆损坏、身份不匹配或版本较新，已保留原文件并停止读取与写入。") << true;
    QTest::newRow("memory file with a key written twice")
        << "memoryduplicate" << QByteArray() << int(MemoryOperations)
        << QStringLiteral("关系记忆损坏、身份不匹配或版本较新，已保留原文件并停止读取与写入。") << true;
    QTest::newRow("memory file is a link") << "memorylink" << QByteArray() << int(MemoryOperations)
                                           << QStringLiteral("关系记忆文件异常，已停止读写。") << true;
    QTest::newRow("memory rewritten after load") << "memoryrewritten" << QByteArray() << int(MemoryOperations)
                                                 << QStringLiteral("关系记忆已被另一实例修改，请重新载入。") << true;
}

// Seeds both files, applies the row's fault before or after load, snapshots the disk, runs the
// row's calls, then checks the first error, writability and unchanged bytes.
void TestJourneyFile::badInputLeavesFilesAlone()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, patch);
    QFETCH(int, attempts);
    QFETCH(QString, error);
    QFETCH(bool, writable);

    QTemporaryDir tmp;
    const QString dir = tmp.path();
    const QString journey = journeyPath(dir);
    const QString memory = memoryPath(dir);
    FakeClocks clk;
    QString memoryId;
    {
        // Both files as the engine writes them: one credited touch.
        CompanionJourney seed(dir, testScope(), clk.clocks());
        // The clocks move before the touch and again after the seed is gone, so the load below
        // happens later than the saved state.
        clk.advance(100);
        const InteractionRecord record = seed.makeInteraction(TouchKind, QString());
        // Kept for the deleteMemory call below, which must also be refused.
        memoryId = record.id;
        QVERIFY(seed.recordInteraction(record).credited);
    }
    // The memory rows rewrite or relink this file, and Files compares it, so the seed's credited
    // touch must have created it.
    QVERIFY(QFileInfo::exists(memory));
    clk.advance(60);

    QJsonObject document = readObject(journey);
    if (fault.startsWith(QLatin1String("missing:"))) {
        // mid(8) skips the eight characters of "missing:"; the mistyped branch uses mid(9) for
        // "mistyped:".
        document.remove(fault.mid(8));
        QVERIFY(writeBytes(journey, compact(document)));
    } else if (fault.startsWith(QLatin1String("mistyped:"))) {
        const QString key = fault.mid(9);
        document.insert(key, mistyped(key, document.value(key)));
        QVERIFY(writeBytes(journey, compact(document)));
    } else if (fault == "patch") {
        // A patch that failed to parse would leave the document untouched and the row would test
        // nothing, so it must yield a non-empty object.
        const QJsonObject changes = QJsonDocument::fromJson(patch).object();
        QVERIFY(!changes.isEmpty());
        for (auto it = changes.constBegin(); it != changes.constEnd(); ++it)
            document.insert(it.key(), it.value());
        QVERIFY(writeBytes(journey, compact(document)));
    } else if (fault == "raw") {
        QVERIFY(writeBytes(journey, patch));
    } else if (fault == "duplicate") {
        // Qt's parser alone keeps the last of the two; the strict reader refuses the file.
        QVERIFY(writeBytes(journey, compact(document).insert(1, "\"moments\":5,")));
    } else if (fault == "memoryduplicate") {
        // Inserting at offset 1 puts the extra key just after the opening brace, duplicating one
        // the document already has.
        QVERIFY(writeBytes(memory, compact(memoryDocument({QStringLiteral("touch")})).insert(1, "\"rules\":1,")));
    } else if (fault == "oversized") {
        QByteArray bytes = compact(document);
        // Spaces pad the compact file to exactly 131073 bytes. The JSON stays valid, so only the
        // size can refuse it.
        bytes.append(QByteArray(131073 - bytes.size(), ' '));
        QVERIFY(writeBytes(journey, bytes));
    } else if (fault == "link") {
        const QString target = QDir(dir).filePath(QStringLiteral("elsewhere.json"));
        // The real content moves aside and a link takes its place. The bytes read through the link
        // are valid, so only the link can be refused.
        QVERIFY(QFile::rename(journey, target));
        QVERIFY(QFile::link(target, journey));
    } else if (fault == "lockfolder") {
        // A directory at the lock path stops the lock from being taken as a file.
        QVERIFY(QDir().mkpath(StateFile::lockPath(journey)));
    } else if (fault == "created") {
        // Both files are removed before load, so the engine starts empty. A journey file is then
        // created after load, before its first save.
        QVERIFY(QFile::remove(journey));
        QVERIFY(QFile::remove(memory));
    } else if (fault == "clock") {
        clk.wall -= 5000; // the wall clock now reads earlier than the file's savedWall
    } else if (fault == "memory33") {
        QVERIFY(writeBytes(memory, compact(memoryDocument(QStringList(33, QStringLiteral("touch"))))));
    } else if (fault == "memorylink") {
        const QString target = QDir(dir).filePath(QStringLiteral("memory-elsewhere.json"));
        QVERIFY(QFile::rename(memory, target));
        QVERIFY(QFile::link(target, memory));
    }

    // File faults are already on disk at this load; the faults below act after it, as another
    // writer would.
    CompanionJourney j(dir, testScope(), clk.clocks());
    // The list includes dance, which setPreferences names below.
    j.setSupportedActivities({QStringLiteral("idle"), QStringLiteral("stretch"), QStringLiteral("dance")});
    // A StaleRecord row compares against this to show the refused record added nothing to the
    // budget.
    const qint64 budgetAtLoad = j.budgetTime();

    // Another writer acts between our read and our write.
    if (fault == "rewritten") {
        QJsonObject other = readObject(journey);
        other.insert(QStringLiteral("moments"), 7);
        QVERIFY(writeBytes(journey, compact(other)));
    } else if (fault == "deleted") {
        QVERIFY(QFile::remove(journey));
    } else if (fault == "created") {
        QVERIFY(writeBytes(journey, compact(journeyDocument())));
    } else if (fault == "memoryrewritten") {
        QVERIFY(writeBytes(memory, compact(memoryDocument({QStringLiteral("play")}))));
    }
    std::unique_ptr<StateFile::Lock> journeyLock;
    std::unique_ptr<StateFile::Lock> memoryLock;
    // Both locks are held by unique_ptr until the function returns, so every call below meets busy
    // locks.
    if (fault == "held") {
        journeyLock = std::make_unique<StateFile::Lock>(StateFile::lockPath(journey));
        memoryLock = std::make_unique<StateFile::Lock>(StateFile::lockPath(memory));
        QCOMPARE(journeyLock->tryLock(), StateFile::Status::Ok);
        QCOMPARE(memoryLock->tryLock(), StateFile::Status::Ok);
    }
    // Taken after every fault is in place, so any later difference can only come from the engine's
    // own calls.
    const Files before = Files::read(dir);
    // Passed to deleteMemory together with memoryId.
    const QString generation = j.snapshot().value(QStringLiteral("generation")).toString();

    QString firstError;
    // Only the first refusal's error is compared; every later call just has to fail.
    if (attempts == EveryOperation) {
        const InteractionOutcome outcome = touch(j);
        QVERIFY(!outcome.accepted);
        firstError = outcome.error;
        QVERIFY(!j.setPreferences(QStringLiteral("quiet"), QStringLiteral("dance")));
        QVERIFY(!j.setInvitationsEnabled(false));
        QVERIFY(!j.setMemoryEnabled(false));
        const InvitationOffer offer = j.proposeInvitation();
        // The offer may be empty; if one is made, displaying it must be refused.
        QVERIFY(offer.id.isEmpty() || !j.invitationDisplayed(offer.id, offer.generation));
    } else if (attempts == StaleRecord) {
        // A record made before the monotonic clock stepped back now looks as if from the future.
        const InteractionRecord record = j.makeInteraction(TouchKind, QString());
        // The record was made before the monotonic clock stepped back 10, so its time now lies
        // ahead of the clock.
        clk.monotonic -= 10;
        const InteractionOutcome outcome = j.recordInteraction(record);
        QVERIFY(!outcome.accepted);
        firstError = outcome.error;
        QCOMPARE(j.budgetTime(), budgetAtLoad);
    }
    if (attempts != StaleRecord) {
        // Runs for EveryOperation and MemoryOperations rows. For MemoryOperations the first error
        // is read from j.error() after this refusal.
        QVERIFY(!j.forgetMemories(true));
        if (attempts == MemoryOperations)
            firstError = j.error();
        QVERIFY(!j.deleteMemory(memoryId, generation));
        QVERIFY(!j.setDesktopInvitationsEnabled(true));
        QVERIFY(!j.resetJourney(true));
    }

    QCOMPARE(firstError, error);
    QCOMPARE(j.writable(), writable);
    // Equal snapshots show no write happened, including no recreation of a deleted file and no
    // removal of a created one.
    QVERIFY(Files::read(dir) == before);
    // The link must still be a link, not replaced by a regular file holding the same content.
    if (fault == "link")
        QVERIFY(QFileInfo(journey).isSymLink());
    if (fault == "memorylink")
        QVERIFY(QFileInfo(memory).isSymLink());
}

// A journey file padded to exactly 131072 bytes loads writable. Its savedWall equals the fake wall
// clock, so the file is not newer than now. After a touch the engine's own compact rewrite is
// under 1000 bytes, so the padding is not kept.
void TestJourneyFile::sizeCap()
{
    QTemporaryDir tmp;
    FakeClocks clk;
    QByteArray bytes = compact(journeyDocument({{"savedWall", clk.wall}}));
    bytes.append(QByteArray(131072 - bytes.size(), ' '));
    QVERIFY(writeBytes(journeyPath(tmp.path()), bytes));
    CompanionJourney j(tmp.path(), testScope(), clk.clocks());
    QVERIFY(j.writable());
    QVERIFY(touch(j).accepted);
    QVERIFY(readBytes(journeyPath(tmp.path())).size() < 1000);
}

void TestJourneyFile::readsUpToItsBoundsAndNoFurther_data()
{
    QTest::addColumn<Bound>("bound");
    QTest::addColumn<qint64>("reach");
    QTest::addColumn<bool>("inScope");
    QTest::addColumn<bool>("read");
    // The same bounds object that the test compares JourneyFile::read against.
    const JsonBounds &bounds = JourneyFile::kBounds;
    QTest::newRow("text at the bound, a scope's id") << Bound::Text << bounds.stringLength << true << true;
    // Refused by the rules: a companion that is none of the words.
    QTest::newRow("text at the bound, elsewhere") << Bound::Text << bounds.stringLength << false << false;
    QTest::newRow("one character more") << Bound::Text << bounds.stringLength + 1 << false << false;
    // Refused by the rules, as nothing of a file lies deeper than a credit's members or holds more than
    // 1,004 values: a companion that is not text.
    QTest::newRow("depth at the bound") << Bound::Depth << qint64(bounds.depth) << false << false;
    QTest::newRow("one level more") << Bound::Depth << qint64(bounds.depth) + 1 << false << false;
    QTest::newRow("values at the bound") << Bound::Values << bounds.values << false << false;
    QTest::newRow("one value more") << Bound::Values << bounds.values + 1 << false << false;
}

// The journey reads its file up to the bound of the format that a file of its rules reaches, the length
// of a scope's id, and leaves a file past any bound as it is, unread.
void TestJourneyFile::readsUpToItsBoundsAndNoFurther()
{
    QFETCH(Bound, bound);
    QFETCH(qint64, reach);
    QFETCH(bool, inScope);
    QFETCH(bool, read);
    QTemporaryDir tmp;
    FakeClocks clk;
    // With inScope the profile id is reach copies of 'x', so the scope itself carries the long
    // text. Otherwise the test scope's id is used and the filler goes into company.
    const Scope scope{inScope ? QString(reach, u'x') : testScope().profileId, QString(), testScope().petId};
    // The lambda decides where the filler supplied for bound and reach is placed: as the scope's
    // profile id, or as the company value.
    const QByteArray bytes = BoundDocuments::reaching(
        [&](const QJsonValue &filler) {
            if (inScope)
                return journeyDocument({{"savedWall", clk.wall}}, Scope{filler.toString(), scope.ownerId, scope.petId});
            return journeyDocument({{"savedWall", clk.wall}, {"company", filler}}, scope);
        },
        bound, reach);
    QVERIFY(!bytes.isEmpty());
    const QString path = journeyPath(tmp.path(), scope);
    QVERIFY(writeBytes(path, bytes));

    CompanionJourney journey(tmp.path(), scope, clk.clocks());
    QCOMPARE(journey.writable(), read);
    QCOMPARE(journey.error(), read ? QString() : kDamaged);
    // Whether loaded or refused, the file on disk keeps exactly the bytes written.
    QCOMPARE(readBytes(path), bytes);
    // The file's rules refuse what lies past the bounds too: the reading itself tells that a bound, not
    // a rule, refused it, before any tree was built.
    QJsonObject document;
    const JourneyFile::Reading reading = JourneyFile::read(bytes, &document);
    const JsonBounds &bounds = JourneyFile::kBounds;
    // Picks the limit for this row's bound. For example, stringLength + 1 gives PastBounds. A
    // value exactly at a bound gives Read, even when the file's rules then refuse the content.
    const qint64 limit = bound == Bound::Depth ? bounds.depth : bound == Bound::Values ? bounds.values : bounds.stringLength;
    QCOMPARE(reading, reach > limit ? JourneyFile::Reading::PastBounds : JourneyFile::Reading::Read);
}

// The file the engine writes: its name, compact form, owner-only mode and the 22 keys.
void TestJourneyFile::fileNameAndFormat()
{
    QTemporaryDir tmp;
    FakeClocks clk;
    const Scope scope{QStringLiteral("本机档案"), QStringLiteral("social:owner"), QStringLiteral("pet-9")};
    // The path holds an a/.. step, while the check below looks under tmp/journey, so the engine
    // must resolve it to that folder.
    CompanionJourney j(tmp.path() + QStringLiteral("/a/../journey"), scope, clk.clocks());
    QVERIFY(j.writable());
    QVERIFY(touch(j).accepted);

    const QString path = journeyPath(tmp.filePath(QStringLiteral("journey")), scope);
    const QByteArray bytes = readBytes(path);
    const QJsonObject document = QJsonDocument::fromJson(bytes).object();
    // The bytes equal their compact re-serialization. Since QJsonObject orders its keys, this also
    // shows the file has no whitespace and keys in that order.
    QCOMPARE(bytes, compact(document));
    QCOMPARE(document.size(), 22);
    QCOMPARE(document.value(QStringLiteral("scope")).toArray(), CompanionJourney::scopeArray(scope));
    QVERIFY(j.validate(document));
    const QFileDevice::Permissions permissions = QFileInfo(path).permissions();
    QVERIFY(permissions.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // 0x0077 covers the group and other read, write and execute bits of QFileDevice::Permissions,
    // so none may be set.
    QCOMPARE(int(permissions & 0x0077), 0);
    // The touch also created the memory file under the same folder and scope.
    QVERIFY(QFileInfo::exists(memoryPath(tmp.filePath(QStringLiteral("journey")), scope)));
}

// After one save, killSaveBeforeRename leaves one extra file beside each state file, as the counts
// show. The next load must remove both leftovers, restoring the exact listings, and still load
// writable with the single memory intact.
void TestJourneyFile::savesCutOffBeforeRenameAreClearedAtLoad()
{
    QTemporaryDir tmp;
    FakeClocks clk;
    {
        CompanionJourney j(tmp.path(), testScope(), clk.clocks());
        QVERIFY(touch(j).accepted);
    }
    const QString memoryDir = QFileInfo(memoryPath(tmp.path())).absolutePath();
    // Lists hidden entries too, so a dot-named leftover is also counted.
    const auto names = [](const QString &dir) { return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name); };
    const QStringList journeyFiles = names(tmp.path());
    const QStringList memoryFiles = names(memoryDir);
    // The memory folder holds only the memory file, so after the kill it must hold exactly two.
    QCOMPARE(memoryFiles.size(), 1);
    QVERIFY(TestFiles::killSaveBeforeRename(journeyPath(tmp.path())));
    QVERIFY(TestFiles::killSaveBeforeRename(memoryPath(tmp.path())));
    QCOMPARE(names(tmp.path()).size(), journeyFiles.size() + 1);
    QCOMPARE(names(memoryDir).size(), 2);

    CompanionJourney j(tmp.path(), testScope(), clk.clocks());
    QVERIFY(j.writable());
    // The one memory from the earlier touch survives the cleanup.
    QCOMPARE(j.snapshot().value(QStringLiteral("memories")).toList().size(), 1);
    QCOMPARE(names(tmp.path()), journeyFiles);
    QCOMPARE(names(memoryDir), memoryFiles);
}

// Runs the tests without a GUI application, as none of them shows a window.
QTEST_GUILESS_MAIN(TestJourneyFile)
#include "tst_journeyfile.moc"
