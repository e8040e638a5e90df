/*
 * Exercises the local tools document kept for one profile and pet, using a fake native backend and
 * a temporary profile from the fixture. A document is named by a hash of its identity, is not
 * created until the first edit, and is checked at load for size, identity, shortcut and group
 * rules, links and hostile shapes; any refusal leaves the file byte for byte as it was and blocks
 * later saves. Saves take a lock, detect changes made by others, write canonical ids and names,
 * and leave no temporary files behind on failure. Session, owner and profile switches, room
 * settings, background desktop detection, the dormant trash path and the rule that changed fires
 * only on a real change are covered as well.
 */
#include "tools/localtools.h"
#include "storage/sha256hex.h"
#include "storage/statefile.h"
#include "toolsfixture.h"

#include <QFile>
#include <QPersistentModelIndex>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>
#include <QTimer>
#include <QSignalSpy>
#include <QTest>

using namespace ToolsFixture;

namespace {

// Status shown when the document's version or owning profile does not match; the next constant is
// the one for an invalid shortcut format, count or group.
const QString kForeign = QStringLiteral("原配置已保留，暂停保存：配置版本或所属档案不匹配。");
const QString kList = QStringLiteral("原配置已保留，暂停保存：快捷方式格式、数量或分组无效。");

// A folder shortcut with a fresh id that is not pinned; an empty target leaves a folder still
// waiting for one.
QVariantMap folder(const QString &target)
{
    return QVariantMap {{QStringLiteral("id"), Identity::newUuid()},
                        {QStringLiteral("kind"), QStringLiteral("folder")},
                        {QStringLiteral("name"), QStringLiteral("pad")},
                        {QStringLiteral("target"), target},
                        {QStringLiteral("pinned"), false}};
}

// A valid document whose compact form is exactly `size` bytes: half-length folder targets, then one
// target that makes up the rest. Entries of one shape all serialise to the same length.
QByteArray documentOfSize(qsizetype size)
{
    // Each full entry carries a target of 8001 characters, so only a few entries are needed to
    // reach a large size.
    const QString full = QStringLiteral("/") + QString(8000, u'a');
    QVariantMap doc = document();
    // Measuring writes the list into doc as a side effect, so doc always holds the last list that
    // was measured.
    const auto measure = [&doc](const QVariantList &list) {
        doc.insert(QStringLiteral("shortcuts"), list);
        return LocalTools::compactJson(doc).size();
    };
    // one is the size of a document with a single full entry, and step is what each further full
    // entry adds, separator included.
    const qsizetype one = measure({folder(full)});
    const qsizetype step = measure({folder(full), folder(full)}) - one;
    QVariantList list;
    // Enough full entries to reach or pass the target. Say size is 20000, one is 8100 and step is
    // 8090: (20000 - 8100) / 8090 + 1 gives 2 full entries.
    for (qsizetype i = (size - one) / step + 1; i > 0; --i)
        list.append(folder(full));
    // A short closing entry whose target is only a slash; it is widened below to make up the
    // remainder.
    list.append(folder(QStringLiteral("/")));
    // If the full entries plus the short one already pass the target, one full entry is dropped so
    // that the padding below is never negative.
    if (measure(list) > size)
        list.removeFirst();
    // Each added ASCII letter adds exactly one byte to the compact form, so padding by the current
    // shortfall lands on size exactly.
    list.last() = folder(QStringLiteral("/") + QString(size - measure(list), u'a'));
    // Measured again so the padded list is the one left in doc before its final bytes are taken.
    measure(list);
    const QByteArray bytes = LocalTools::compactJson(doc);
    // Any mismatch stops the whole run, since the size rows would then not test the limit they
    // claim to.
    if (bytes.size() != size)
        qFatal("padded document has %lld bytes", qlonglong(bytes.size()));
    return bytes;
}

} // namespace

// The tools document: its name, what a load accepts and refuses, and a save that never loses a file.
class LocalToolsTest : public QObject
{
    Q_OBJECT

private slots:
    void documentIsNamedByItsIdentity();
    void newProfileWritesNothingUntilTheFirstEdit();
    void refusedAtLoad_data();
    void refusedAtLoad();
    void acceptedAtLoad_data();
    void acceptedAtLoad();
    void linksAreNeitherReadNorWritten_data();
    void linksAreNeitherReadNorWritten();
    void refusedAtSave_data();
    void refusedAtSave();
    void savesWriteCanonicalIdsAndNames();
    void constructorRefusesUnboundedIdentities();
    void sessionOperations();
    void openProfileComparesCleanedPaths();
    void ownerUnavailableStopsWriting();
    void roomRoundTrips();
    void desktopDetectionRunsOnceAndDropsStaleResults();
    void trashStaysDormant();
    void changedOnlyOnARealChange();
};

void LocalToolsTest::documentIsNamedByItsIdentity()
{
    QTemporaryDir temp;
    LocalTools tools(temp.path(), QStringLiteral("a"), QStringLiteral("b"), std::make_shared<FakeTools>());
    // Constructing with a and b hashes this exact compact JSON with guest between them; checking
    // the length pins the spelling, with no spaces.
    const QByteArray hashed = "[\"a\",\"guest\",\"b\"]";
    QCOMPARE(hashed.size(), 17);
    QCOMPARE(tools.documentPath(), QDir(temp.path()).filePath(QStringLiteral("tools-") + sha256Hex(hashed)
                                                                 + QStringLiteral(".json")));
}

void LocalToolsTest::newProfileWritesNothingUntilTheFirstEdit()
{
    Profile profile;
    LocalTools &tools = profile.start();
    QVERIFY(tools.healthy());
    QVERIFY(tools.shortcuts().isEmpty());
    QVERIFY(tools.groups().isEmpty());
    // Starting alone does not create the profile directory; only an edit writes.
    QVERIFY(!QFileInfo::exists(profile.directory()));

    QVERIFY(tools.addShortcut(QStringLiteral("Docs"), QStringLiteral("website"), QStringLiteral("example.org/docs")));
    QCOMPARE(tools.status(), QStringLiteral("已保存到当前本机档案。"));
    const QVariantMap written = QJsonDocument::fromJson(profile.bytes()).object().toVariantMap();
    QVERIFY(Identity::isCanonicalUuid(written.value(QStringLiteral("revision")).toString()));
    // A bare address given as a website is stored with an https scheme.
    QCOMPARE(written.value(QStringLiteral("shortcuts")).toList().first().toMap().value(QStringLiteral("target")).toString(),
             QStringLiteral("https://example.org/docs"));
    // The lock file taken for the save is gone once the save has finished.
    QVERIFY(!QFileInfo::exists(profile.path() + QStringLiteral(".lock")));
    // The written file may not be read by group or others.
    QCOMPARE(QFileInfo(profile.path()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());

    // A fresh start reads back what was written.
    QCOMPARE(profile.start().shortcuts().size(), 1);
}

void LocalToolsTest::refusedAtLoad_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("status");

    const QVariantMap doc = document();
    QVariantList duplicate = websites(2);
    duplicate[1] = with(duplicate[1].toMap(), QStringLiteral("id"), duplicate[0].toMap().value(QStringLiteral("id")));
    QVariantList grey = websites(1);
    grey[0] = with(grey[0].toMap(), QStringLiteral("tagColor"), QStringLiteral("grey"));
    QVariantList orphan = websites(1);
    orphan[0] = with(orphan[0].toMap(), QStringLiteral("groupID"), Identity::newUuid());
    QVariantList script = websites(1);
    script[0] = with(script[0].toMap(), QStringLiteral("target"), QStringLiteral("javascript:alert(1)"));

    // One space past the largest accepted size: the trailing space is still valid JSON, so size is
    // the only reason for refusal.
    QTest::newRow("over 8 MiB") << documentOfSize(LocalTools::maxDocumentBytes) + ' '
                                << QStringLiteral("原配置已保留，暂停保存：配置超过 8 MB。");
    // An unknown top-level key, a missing room or another owner all count as a foreign document.
    QTest::newRow("extra key") << LocalTools::compactJson(with(doc, QStringLiteral("version"), 1)) << kForeign;
    QVariantMap noRoom = doc;
    noRoom.remove(QStringLiteral("room"));
    QTest::newRow("missing room") << LocalTools::compactJson(noRoom) << kForeign;
    QTest::newRow("other owner") << LocalTools::compactJson(document({}, {}, QStringLiteral("social:x"))) << kForeign;
    // The schema version must be the number 1: text, a boolean or 2 are refused, while 1.0 is
    // accepted by the rows further down.
    QTest::newRow("schema version as text") << LocalTools::compactJson(with(doc, QStringLiteral("schemaVersion"), QStringLiteral("1")))
                                            << kForeign;
    QTest::newRow("schema version true") << LocalTools::compactJson(with(doc, QStringLiteral("schemaVersion"), true)) << kForeign;
    QTest::newRow("schema version 2") << LocalTools::compactJson(with(doc, QStringLiteral("schemaVersion"), 2)) << kForeign;
    // The all-zero revision is refused, while a braced upper-case revision is accepted further
    // down.
    QTest::newRow("nil revision") << LocalTools::compactJson(with(doc, QStringLiteral("revision"), QStringLiteral("00000000-0000-0000-0000-000000000000")))
                                  << kForeign;
    QTest::newRow("shortcuts as object") << LocalTools::compactJson(with(doc, QStringLiteral("shortcuts"), QVariantMap()))
                                         << kForeign;
    // A second shortcut takes the first one's id, which makes the whole list invalid.
    QTest::newRow("duplicate id") << LocalTools::compactJson(document(duplicate)) << kList;
    // Saves write ids in lower case and names without control characters, so these could be read but
    // never saved again.
    QVariantList cased = websites(2);
    cased[1] = with(cased[1].toMap(), QStringLiteral("id"), cased[0].toMap().value(QStringLiteral("id")).toString().toUpper());
    QTest::newRow("ids differing in letter case") << LocalTools::compactJson(document(cased)) << kList;
    const QVariantMap work = group(QStringLiteral("Work"));
    const QVariantMap braced = with(group(QStringLiteral("Home")), QStringLiteral("id"),
                                    QStringLiteral("{") + work.value(QStringLiteral("id")).toString() + QStringLiteral("}"));
    QTest::newRow("group ids differing in braces") << LocalTools::compactJson(document({}, {work, braced})) << kList;
    QTest::newRow("group names differing in a control character")
        << LocalTools::compactJson(document({}, {work, group(QStringLiteral("Work") + QChar(u'\x01'))})) << kList;
    // One shortcut more than the list may hold.
    QTest::newRow("2001 shortcuts") << LocalTools::compactJson(document(websites(2001))) << kList;
    QTest::newRow("7 pins") << LocalTools::compactJson(document(websites(7, 7))) << kList;
    QTest::newRow("tag colour grey") << LocalTools::compactJson(document(grey)) << kList;
    QTest::newRow("group missing") << LocalTools::compactJson(document(orphan)) << kList;
    QTest::newRow("javascript address") << LocalTools::compactJson(document(script))
                                        << QStringLiteral("原配置已保留，暂停保存：仅支持 http 或 https 网页地址。");
    QTest::newRow("scale out of range")
        << LocalTools::compactJson(with(doc, QStringLiteral("preferences"), QVariantMap {{QStringLiteral("petScale"), 2}}))
        << QStringLiteral("原配置已保留，暂停保存：缩放范围无效。");
    // Hostile documents are refused before a tree is built, as unreadable: nesting deeper than any
    // document, more values than a document holds, and an address longer than a target may be,
    // which no URL parser reads first.
    const QString unreadable = QStringLiteral("原配置已保留，暂停保存：文件无法解析。");
    // Arrays nested a thousand deep inside an otherwise small document.
    QTest::newRow("1,000-deep arrays")
        << QByteArray("{\"shortcuts\":" + QByteArray(1000, '[') + QByteArray(1000, ']') + "}") << unreadable;
    // Many more groups than a document may hold, each just the number 0.
    QTest::newRow("65,536 groups")
        << LocalTools::compactJson(with(doc, QStringLiteral("groups"), QVariantList(65536, 0))) << unreadable;
    QVariantList longAddress = websites(1);
    longAddress[0] = with(longAddress[0].toMap(), QStringLiteral("target"),
                          QStringLiteral("javascript:") + QString(16384, u'a'));
    // The status is the list text rather than the http-only text of the javascript row above, so
    // length is checked before the address scheme is looked at.
    QTest::newRow("address past its length") << LocalTools::compactJson(document(longAddress)) << kList;
    QTest::newRow("not JSON") << QByteArray("{\"schemaVersion\":") << QStringLiteral("原配置已保留，暂停保存：文件无法解析。");
    QTest::newRow("array") << QByteArray("[]") << QStringLiteral("原配置已保留，暂停保存：文件无法解析。");
}

void LocalToolsTest::refusedAtLoad()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, status);
    Profile profile;
    // The bytes are written directly, so the document being loaded is exactly this row's bytes.
    QVERIFY(profile.write(bytes));
    LocalTools &tools = profile.start();
    QCOMPARE(tools.status(), status);
    QVERIFY(!tools.healthy());
    QVERIFY(tools.shortcuts().isEmpty());

    // Once a load is refused, any edit is refused with the not-writable text, and the file keeps
    // the row's bytes.
    QVERIFY(!tools.addShortcut(QStringLiteral("Docs"), QStringLiteral("website"), QStringLiteral("example.org")));
    QCOMPARE(tools.status(), QStringLiteral("配置不可写；原文件已保留。"));
    QVERIFY(!tools.saveGroup(QString(), QStringLiteral("Work")));
    QCOMPARE(profile.bytes(), bytes);
}

void LocalToolsTest::acceptedAtLoad_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QVariantMap doc = document();
    QTest::newRow("exactly 8 MiB") << documentOfSize(LocalTools::maxDocumentBytes);
    QByteArray fraction = LocalTools::compactJson(doc);
    // Rewrites the compact form so the version is spelled 1.0, which the map form could not
    // produce.
    fraction.replace("\"schemaVersion\":1", "\"schemaVersion\":1.0");
    QTest::newRow("schema version 1.0") << fraction;
    QTest::newRow("braced upper-case revision")
        << LocalTools::compactJson(with(doc, QStringLiteral("revision"),
                                        QStringLiteral("{") + Identity::newUuid().toUpper() + QStringLiteral("}")));
    // A folder with an empty target still loads.
    QTest::newRow("folder waiting for a target") << LocalTools::compactJson(document({folder(QString())}));
    const QVariantMap work = group(QStringLiteral("Work"));
    const QString upper = QStringLiteral("{") + work.value(QStringLiteral("id")).toString().toUpper() + QStringLiteral("}");
    QVariantMap grouped = with(website(QStringLiteral("Docs")), QStringLiteral("groupID"), upper);
    grouped = with(grouped, QStringLiteral("id"), grouped.value(QStringLiteral("id")).toString().toUpper());
    QTest::newRow("ids in upper case with braces")
        << LocalTools::compactJson(document({grouped}, {with(work, QStringLiteral("id"), upper)}));
    // A schedule whose work plan is null loads.
    QTest::newRow("only a schedule")
        << LocalTools::compactJson(with(doc, QStringLiteral("schedule"),
                                        QVariantMap {{QStringLiteral("workPlan"), QVariant::fromValue(nullptr)}}));
}

void LocalToolsTest::acceptedAtLoad()
{
    QFETCH(QByteArray, bytes);
    Profile profile;
    QVERIFY(profile.write(bytes));
    LocalTools &tools = profile.start();
    QVERIFY2(tools.healthy(), qPrintable(tools.status()));
    // An accepted load sets no status and leaves the file untouched, with no rewrite into
    // canonical form.
    QVERIFY(tools.status().isEmpty());
    QCOMPARE(profile.bytes(), bytes);

    // What loads can be edited.
    QVERIFY2(tools.setRoom(QStringLiteral("fixed"), QStringLiteral("rain"), QStringLiteral("night"), QStringLiteral("off")),
             qPrintable(tools.status()));
    // A fresh start reads back the saved room, proving the edit reached disk.
    QCOMPARE(profile.start().room().value(QStringLiteral("fixedWeather")).toString(), QStringLiteral("rain"));
}

void LocalToolsTest::linksAreNeitherReadNorWritten_data()
{
    QTest::addColumn<bool>("linkFolder");
    QTest::newRow("file is a link") << false;
    QTest::newRow("folder is a link") << true;
}

void LocalToolsTest::linksAreNeitherReadNorWritten()
{
    QFETCH(bool, linkFolder);
    Profile profile;
    const QString elsewhere = profile.temp.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    const QByteArray bytes = LocalTools::compactJson(document());
    // One row makes the profile directory a link to a real directory; the other keeps the
    // directory real and makes only the document file a link to a file elsewhere.
    if (linkFolder) {
        QVERIFY(QFile::link(elsewhere, profile.directory()));
        QVERIFY(TestFiles::write(profile.path(), bytes));
    } else {
        QVERIFY(QDir().mkpath(profile.directory()));
        QVERIFY(TestFiles::write(elsewhere + QStringLiteral("/real.json"), bytes));
        QVERIFY(QFile::link(elsewhere + QStringLiteral("/real.json"), profile.path()));
    }
    LocalTools &tools = profile.start();
    QVERIFY(!tools.healthy());
    QCOMPARE(tools.status(), QStringLiteral("配置目录或文件为链接，暂停读取与写入。"));
    QVERIFY(!tools.saveGroup(QString(), QStringLiteral("Work")));
    // Neither case writes, so the bytes reached through the link are still the ones put there.
    QCOMPARE(profile.bytes(), bytes);
}

void LocalToolsTest::refusedAtSave_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("status");

    QTest::newRow("lock held") << "lock" << QStringLiteral("另一进程正在修改配置，请稍后重试。");
    QTest::newRow("changed on disk") << "changed" << QStringLiteral("配置已被另一份应用修改，原文件已保留；请重新打开。");
    QTest::newRow("appeared on disk") << "appeared" << QStringLiteral("配置已被另一份应用修改，原文件已保留；请重新打开。");
    QTest::newRow("removed on disk") << "removed" << QStringLiteral("配置文件已被外部移除，暂停保存。");
    QTest::newRow("write fails") << "write"
                                 << QStringLiteral("保存失败，原配置已保留：") + StateFile::statusText(StateFile::Status::WriteFailed);
    QTest::newRow("rename fails") << "commit"
                                  << QStringLiteral("保存失败，原配置已保留：") + StateFile::statusText(StateFile::Status::CommitFailed);
    QTest::newRow("folder cannot be made") << "folder" << QStringLiteral("无法创建本机配置目录。");
}

void LocalToolsTest::refusedAtSave()
{
    QFETCH(QString, fault);
    QFETCH(QString, status);
    Profile profile;
    // In these two rows no document exists when the tools start; the others start from a saved
    // document with one shortcut.
    const bool startsEmpty = fault == QLatin1String("appeared") || fault == QLatin1String("folder");
    if (!startsEmpty)
        QVERIFY(profile.write(document({website(QStringLiteral("Kept"))})));
    LocalTools &tools = profile.start();
    QVERIFY(tools.healthy());
    const QVariantMap before = tools.document();

    // Expected disk contents after the failed save; the fault branches below replace it where they
    // change the file.
    QByteArray onDisk = startsEmpty ? QByteArray("<unreadable>") : profile.bytes();
    // Owners for the held lock and the fault hook, which stay in force until the end of the test
    // function.
    std::unique_ptr<StateFile::Lock> held;
    std::unique_ptr<StateFile::ScopedFaultHook> hook;
    if (fault == QLatin1String("lock")) {
        // The test itself holds the lock the save would need, and checks it got the lock first.
        held = std::make_unique<StateFile::Lock>(profile.path() + QStringLiteral(".lock"));
        QCOMPARE(held->tryLock(), StateFile::Status::Ok);
    } else if (fault == QLatin1String("changed") || fault == QLatin1String("appeared")) {
        onDisk = LocalTools::compactJson(document({website(QStringLiteral("Someone else's"))}));
        QVERIFY(profile.write(onDisk));
    } else if (fault == QLatin1String("removed")) {
        QVERIFY(QFile::remove(profile.path()));
        onDisk = TestFiles::read(profile.path());
    } else if (fault == QLatin1String("write")) {
        // The hook fails one named step of the state file's save for this path; the last two rows
        // fail the rename that commits and the making of the profile directory.
        hook = std::make_unique<StateFile::ScopedFaultHook>(StateFile::failStep(StateFile::Step::Write, profile.path()));
    } else if (fault == QLatin1String("commit")) {
        hook = std::make_unique<StateFile::ScopedFaultHook>(StateFile::failStep(StateFile::Step::Commit, profile.path()));
    } else if (fault == QLatin1String("folder")) {
        hook = std::make_unique<StateFile::ScopedFaultHook>(
            StateFile::failStep(StateFile::Step::MakeDirectory, profile.directory()));
    }

    // Spying starts after the fault is in place, so only the save attempt is counted.
    QSignalSpy changed(&tools, &LocalTools::changed);
    QVERIFY(!tools.saveGroup(QString(), QStringLiteral("Work")));
    QCOMPARE(tools.status(), status);
    // A failed save still announces itself once so the new status is seen, yet the in-memory
    // document and the disk are both as before.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(tools.document(), before);
    QCOMPARE(profile.bytes(), onDisk);
    // No temporary files from the failed save may remain; only names holding .json. that end in
    // .lock are allowed.
    const QStringList leftovers = QDir(profile.directory()).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : leftovers)
        QVERIFY2(!name.contains(QStringLiteral(".json.")) || name.endsWith(QStringLiteral(".lock")), qPrintable(name));
}

void LocalToolsTest::savesWriteCanonicalIdsAndNames()
{
    Profile profile;
    const QString groupId = Identity::newUuid();
    // The same group id in upper case with braces, used for the group, the shortcut's group and a
    // work-plan period so all three can be checked against one canonical form.
    const QString braced = QStringLiteral("{") + groupId.toUpper() + QStringLiteral("}");
    QVariantMap site = website(QStringLiteral("Docs"));
    site.insert(QStringLiteral("id"), Identity::newUuid().toUpper());
    site.insert(QStringLiteral("groupID"), braced);
    QVariantMap doc = document({site}, {QVariantMap {{QStringLiteral("id"), braced},
                                                     {QStringLiteral("name"), QStringLiteral(" Work\tday ")}}});
    doc.insert(QStringLiteral("revision"), QStringLiteral("{") + Identity::newUuid().toUpper() + QStringLiteral("}"));
    doc.insert(QStringLiteral("schedule"),
               QVariantMap {{QStringLiteral("legacyTimes"),
                             QVariantList {QVariantMap {{QStringLiteral("id"), Identity::newUuid().toUpper()},
                                                        {QStringLiteral("hour"), 18},
                                                        {QStringLiteral("minute"), 0},
                                                        {QStringLiteral("enabled"), true}}}},
                            {QStringLiteral("workPlan"),
                             QVariantMap {{QStringLiteral("periods"),
                                           QVariantList {QVariantMap {{QStringLiteral("id"), braced},
                                                                      {QStringLiteral("start"), 540},
                                                                      {QStringLiteral("end"), 1080},
                                                                      {QStringLiteral("enabled"), true}}}},
                                          {QStringLiteral("weekdays"), QVariantList {2, 3}}}}});
    // The map overload writes the document as given, with its non-canonical ids, so loading has to
    // accept them.
    QVERIFY(profile.write(doc));
    LocalTools &tools = profile.start();
    QVERIFY2(tools.healthy(), qPrintable(tools.status()));

    // Pinning is the edit that forces a save; every id and name below is read from what that save
    // wrote.
    QVERIFY(tools.pinShortcut(site.value(QStringLiteral("id")).toString(), true));
    const QVariantMap written = QJsonDocument::fromJson(profile.bytes()).object().toVariantMap();
    QVERIFY(Identity::isCanonicalUuid(written.value(QStringLiteral("revision")).toString()));
    const QVariantMap group = written.value(QStringLiteral("groups")).toList().first().toMap();
    QCOMPARE(group.value(QStringLiteral("id")).toString(), groupId);
    QCOMPARE(group.value(QStringLiteral("name")).toString(), QStringLiteral("Work day"));
    const QVariantMap shortcut = written.value(QStringLiteral("shortcuts")).toList().first().toMap();
    QVERIFY(Identity::isCanonicalUuid(shortcut.value(QStringLiteral("id")).toString()));
    QCOMPARE(shortcut.value(QStringLiteral("groupID")).toString(), groupId);
    const QVariantMap schedule = written.value(QStringLiteral("schedule")).toMap();
    QVERIFY(Identity::isCanonicalUuid(
        schedule.value(QStringLiteral("legacyTimes")).toList().first().toMap().value(QStringLiteral("id")).toString()));
    QCOMPARE(schedule.value(QStringLiteral("workPlan")).toMap().value(QStringLiteral("periods")).toList().first().toMap()
                 .value(QStringLiteral("id")).toString(),
             groupId);
    // What was written reads back unchanged by a second normalisation.
    QCOMPARE(LocalTools::normalizedDocument(written), written);
}

void LocalToolsTest::constructorRefusesUnboundedIdentities()
{
    const auto native = std::make_shared<FakeTools>();
    // Each call breaks one rule: an empty directory, an empty or 513-character profile, a pet
    // holding a NUL, or no native tools.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, LocalTools(QString(), kProfile, kPet, native));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, LocalTools(QStringLiteral("/tmp/x"), QString(), kPet, native));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, LocalTools(QStringLiteral("/tmp/x"), QString(513, u'p'), kPet, native));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             LocalTools(QStringLiteral("/tmp/x"), kProfile, QStringLiteral("a") + QChar(u'\0'), native));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, LocalTools(QStringLiteral("/tmp/x"), kProfile, kPet,
                                                               std::shared_ptr<PetTools::NativeTools>()));
}

void LocalToolsTest::sessionOperations()
{
    Profile profile;
    LocalTools &tools = profile.start();
    QVERIFY(tools.addShortcut(QStringLiteral("A"), QStringLiteral("website"), QStringLiteral("a.example")));
    QVERIFY(tools.removeShortcut(tools.shortcuts().first().toMap().value(QStringLiteral("id")).toString()));
    tools.setClipboardEnabled(true);
    QVERIFY(tools.canUndoShortcut());
    const QString generation = tools.sessionGeneration();

    QSignalSpy changed(&tools, &LocalTools::changed);
    // Switching to the owner and pet already in use is a no-op: no signal and the same session
    // generation.
    tools.switchOwner(QString(), kPet);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(tools.sessionGeneration(), generation);

    // An invalid pet is refused with a status and leaves the session as it was.
    tools.switchOwner(QString(), QStringLiteral("x") + QChar(u'\0'));
    QCOMPARE(tools.status(), QStringLiteral("档案身份无效，未切换。"));
    QCOMPARE(tools.sessionGeneration(), generation);

    // Renewing makes a new generation and drops the undo history and clipboard permission.
    tools.renewSession();
    QCOMPARE(tools.status(), QStringLiteral("会话已更新；剪贴板与电脑授权已清除。"));
    QVERIFY(tools.sessionGeneration() != generation);
    QVERIFY(!tools.canUndoShortcut());
    QVERIFY(!tools.clipboardEnabled());

    // A different owner opens a different document, so the shortcut added earlier does not follow.
    tools.switchOwner(QStringLiteral("social:account"), QStringLiteral("pet-b"));
    QCOMPARE(tools.status(), QStringLiteral("已切换本机档案；剪贴板与电脑授权已清除。"));
    QCOMPARE(tools.owner(), QStringLiteral("social:account"));
    QVERIFY(tools.shortcuts().isEmpty());
    QVERIFY(tools.documentPath() != profile.path());
}

void LocalToolsTest::openProfileComparesCleanedPaths()
{
    Profile profile;
    LocalTools &tools = profile.start();
    const QString generation = tools.sessionGeneration();
    // A path with a doubled slash, a dot-dot step and a trailing slash that cleans to the profile
    // directory.
    const QString spelled = profile.temp.path() + QStringLiteral("//x/../tools/");
    QSignalSpy changed(&tools, &LocalTools::changed);
    QVERIFY(tools.openProfile(profile.directory(), kProfile, QString(), kPet));
    // Both spellings count as the profile already open, so no reload happens and no signal fires.
    QVERIFY(tools.openProfile(spelled, kProfile, QString(), kPet));
    QCOMPARE(tools.sessionGeneration(), generation);
    QVERIFY(changed.isEmpty());
    // A relative directory or an empty profile is refused without touching the current session.
    QVERIFY(!tools.openProfile(QStringLiteral("relative/tools"), kProfile, QString(), kPet));
    QVERIFY(!tools.openProfile(profile.directory(), QString(), QString(), kPet));
    QCOMPARE(tools.sessionGeneration(), generation);
    QVERIFY(changed.isEmpty());
    const QString settled = generation;

    // While not healthy the same profile is read again.
    QVERIFY(profile.write(QByteArray("broken")));
    // Renewing reads the document again and finds the broken bytes, leaving the tools unhealthy.
    tools.renewSession();
    QVERIFY(!tools.healthy());
    QVERIFY(profile.write(document()));
    // The same path is reopened this time because the tools are unhealthy, which loads the
    // repaired file under a new generation.
    QVERIFY(tools.openProfile(spelled, kProfile, QString(), kPet));
    QVERIFY(tools.healthy());
    QVERIFY(tools.sessionGeneration() != settled);
}

void LocalToolsTest::ownerUnavailableStopsWriting()
{
    Profile profile;
    QVERIFY(profile.write(document(websites(2))));
    LocalTools &tools = profile.start();
    QCOMPARE(tools.shortcuts().size(), 2);
    // The given text becomes the status, the shortcuts are dropped and the tools stop writing.
    tools.markOwnerUnavailable(QStringLiteral("social:a"), QStringLiteral("pet-b"), QStringLiteral("账号档案不可用。"));
    QVERIFY(!tools.healthy());
    QVERIFY(tools.shortcuts().isEmpty());
    QCOMPARE(tools.status(), QStringLiteral("账号档案不可用。"));
    QVERIFY(!tools.saveGroup(QString(), QStringLiteral("Work")));
    QCOMPARE(tools.status(), QStringLiteral("配置不可写；原文件已保留。"));
}

void LocalToolsTest::roomRoundTrips()
{
    Profile profile;
    QVariantMap room = ToolsFixture::room();
    room.insert(QStringLiteral("mode"), QStringLiteral("weather"));
    room.insert(QStringLiteral("location"), QVariantMap {{QStringLiteral("name"), QStringLiteral("北京")},
                                                         {QStringLiteral("latitude"), 39.9},
                                                         {QStringLiteral("longitude"), 116.4}});
    QVERIFY(profile.write(with(document(), QStringLiteral("room"), room)));
    LocalTools &tools = profile.start();
    QVERIFY(tools.healthy());
    QCOMPARE(tools.room().value(QStringLiteral("mode")).toString(), QStringLiteral("weather"));

    // An unknown weather value is refused with its own status before anything is saved.
    QVERIFY(!tools.setRoom(QStringLiteral("fixed"), QStringLiteral("hail"), QStringLiteral("night"), QStringLiteral("off")));
    QCOMPARE(tools.status(), QStringLiteral("房间选项无效。"));
    QVERIFY(tools.setRoom(QStringLiteral("fixed"), QStringLiteral("rain"), QStringLiteral("night"), QStringLiteral("off")));
    const QVariantMap stored = profile.start().room();
    QCOMPARE(stored.value(QStringLiteral("fixedWeather")).toString(), QStringLiteral("rain"));
    // Setting the fixed weather keeps the stored location rather than replacing the whole room.
    QCOMPARE(stored.value(QStringLiteral("location")).toMap().value(QStringLiteral("name")).toString(), QStringLiteral("北京"));
}

void LocalToolsTest::desktopDetectionRunsOnceAndDropsStaleResults()
{
    Profile profile;
    // The fake blocks its snapshot until released, so detection stays in progress.
    profile.native->holdSnapshot = true;
    LocalTools &tools = profile.start();
    tools.detectDesktopLayout();
    // A second request while one is running starts no second snapshot: exactly one call is made.
    tools.detectDesktopLayout();
    QCOMPARE(tools.desktopStatus().value(QStringLiteral("busy")).toBool(), true);
    QCOMPARE(tools.desktopStatus().value(QStringLiteral("message")).toString(), QStringLiteral("正在只读检测桌面支持条件…"));
    QTRY_COMPARE(profile.native->snapshotCalls.load(), 1);

    // Renewing clears the desktop status at once, even with the snapshot still pending.
    tools.renewSession();
    QVERIFY(tools.desktopStatus().isEmpty());
    // Releasing the fake, then draining the pool and the event queue, gives the stale result every
    // chance to arrive; it must still be dropped.
    profile.native->release.release();
    QTest::qWait(50);
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QVERIFY(tools.desktopStatus().isEmpty());

    profile.native->holdSnapshot = false;
    tools.detectDesktopLayout();
    // A detection started after the renewal shows the fake's message and makes the second call in
    // total.
    QTRY_COMPARE(tools.desktopStatus().value(QStringLiteral("message")).toString(), QStringLiteral("scripted"));
    QCOMPARE(profile.native->snapshotCalls.load(), 2);
}

void LocalToolsTest::trashStaysDormant()
{
    Profile profile;
    LocalTools &tools = profile.start();
    QVERIFY(tools.addShortcut(QStringLiteral("A"), QStringLiteral("website"), QStringLiteral("a.example")));
    // Trashing directly is refused with a status that points to the preview route, and the file
    // stays where it is.
    tools.trashFiles({profile.path()});
    QCOMPARE(tools.status(), QStringLiteral("请使用本机文件选择和预览确认入口，不能直接执行投喂。"));
    QVERIFY(QFileInfo::exists(profile.path()));
    QVERIFY(!tools.restoreTrash(Identity::newUuid()));
    QCOMPARE(tools.status(), QStringLiteral("只可恢复当前会话中由咪珀移入废纸篓的项目。"));
    QVERIFY(tools.trashReceipts().isEmpty());
    // No receipt and no feeding file are left behind.
    QVERIFY(!QFileInfo::exists(profile.path() + QStringLiteral(".feeding")));
}

void LocalToolsTest::changedOnlyOnARealChange()
{
    Profile profile;
    QVERIFY(profile.write(document(websites(3))));
    LocalTools &tools = profile.start();
    QDateTime now(QDate(2026, 6, 1), QTime(12, 0));
    // The injected clock lets the test move the time of day without waiting.
    tools.setClock(Clock{[&now] { return now.toMSecsSinceEpoch(); }, {}});
    // The minute timer is found by object name so its timeout can be fired by hand.
    QTimer *minute = tools.findChild<QTimer *>(QStringLiteral("atmosphereTimer"));
    QVERIFY(minute && minute->isActive());
    QAbstractItemModel *shortcuts = tools.shortcutModel();
    QCOMPARE(shortcuts->rowCount(), 3);
    const QPersistentModelIndex second(shortcuts->index(1, 0));
    QSignalSpy changed(&tools, &LocalTools::changed);
    QSignalSpy rowEdits(shortcuts, &QAbstractItemModel::dataChanged);
    QSignalSpy rowsReset(shortcuts, &QAbstractItemModel::modelReset);
    QSignalSpy clipboardRows(tools.clipboardModel(), &QAbstractItemModel::rowsInserted);

    // The first volume reading is a change and fires once; the repeats in the loop below must not.
    tools.refreshVolume();
    QCOMPARE(changed.size(), 1);
    // A tick, another reading of the same device, a switch set to what it is: nothing to announce.
    for (int i = 0; i < 2; ++i) {
        QMetaObject::invokeMethod(minute, "timeout");
        tools.refreshVolume();
        tools.setClipboardEnabled(false);
    }
    QCOMPARE(changed.size(), 1);

    // The hour takes the room into the night: the next tick announces it.
    now = QDateTime(QDate(2026, 6, 1), QTime(23, 30));
    // Moving the clock to 23:30 and firing one tick changes the phase to night, which fires
    // exactly once.
    QMetaObject::invokeMethod(minute, "timeout");
    QCOMPARE(changed.size(), 2);
    QCOMPARE(tools.atmosphere().value(QStringLiteral("phase")).toString(), QStringLiteral("night"));

    // A renamed shortcut is one changed row; the other rows stay the rows they were.
    const QString id = tools.shortcuts().at(1).toMap().value(QStringLiteral("id")).toString();
    // Renaming one shortcut saves the document and announces once more.
    QVERIFY(tools.updateShortcut(id, QStringLiteral("renamed"), QStringLiteral("website"),
                                 QStringLiteral("https://example.org/"), false));
    QCOMPARE(changed.size(), 3);
    // The model reports one changed row rather than a reset, so the persistent index still points
    // at row 1.
    QCOMPARE(rowEdits.size(), 1);
    QCOMPARE(rowsReset.size(), 0);
    QCOMPARE(second.row(), 1);
    // Row data is read through the role named modelData, which holds the whole shortcut map.
    const int role = shortcuts->roleNames().key("modelData");
    QCOMPARE(shortcuts->data(second, role).toMap().value(QStringLiteral("name")).toString(), QStringLiteral("renamed"));
    // Editing a shortcut adds nothing to the clipboard model.
    QCOMPARE(clipboardRows.size(), 0);
}

QTEST_GUILESS_MAIN(LocalToolsTest)
#include "tst_localtools.moc"
