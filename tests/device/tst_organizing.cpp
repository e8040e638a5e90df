/*
 * Tests organizing real files in a scratch home through Tasks and the Linux organizer: a preview
 * plans moving chosen files into a direct subfolder, confirmFiles runs it, and the receipt saved
 * in the record file can restore the files later. Desk builds the files and a Tasks over them and
 * can restart Tasks against the same record. The tests cover refused plans, the 64 MiB batch
 * limit, the file system check, files changed between preview and move, a thread swapping names
 * during a move, failing saves through the StateFile fault hook, clock and session breaks, restore
 * conflicts and the 50-receipt limit. Assertions read the record from disk so they check what was
 * saved.
 */
#include "devicefixture.h"
#include "storage/statefile.h"

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace DeviceTest;
using PetDevice::Tasks;

namespace {

// Passed to recordPath and Tasks everywhere in this file, so every Tasks and every check use the
// same record file.
const QString kScope = QStringLiteral("c4e6a8b0d2f4a6c8e0b2d4f6a8c0e2b4d6f8a0c2e4b6d8f0a2c4e6b8d0f2a4c6");
// Run message expected whenever a run ends with at least one item refused, in conflict or
// interrupted.
const QString kPartial = QStringLiteral("部分项目未完成；冲突文件保持原状，未知结果请手动核实。");
// Item message for a file whose identity, content or place no longer matches its preview.
const QString kChanged = QStringLiteral("文件身份或内容已改变，未移动。");

QByteArray contentOf(int index)
{
    // Sizes differ per index: index 3 gives "file 3" followed by 1111 bytes of 'd'.
    return QByteArray("file ") + QByteArray::number(index) + QByteArray(1000 + index * 37, char('a' + index % 26));
}

// Real files in a temporary home folder: docs/<n>.txt and the subfolder docs/sorted.
struct Desk
{
    ScratchHome home;
    FakeClock clock;
    // Shared so it survives a restart and tests can change its session logon between runs.
    std::shared_ptr<FakeExecutor> executor = std::make_shared<FakeExecutor>();
    // A unique_ptr so tests can destroy Tasks and start a new one on the same record.
    std::unique_ptr<Tasks> tasks;
    QStringList files;
    QString sorted;
    // May be set after start, because the scope's hook looks it up on each call.
    std::function<void(const QString &)> reading; // the organizer's read hook

    // If the home is not valid, files stay empty and tasks null, so every test runs REQUIRE_HOME
    // before using the desk.
    explicit Desk(int count = 3)
    {
        if (!home.isValid())
            return;
        for (int i = 0; i < count; ++i)
            files << home.file(QStringLiteral("docs/%1.txt").arg(i), contentOf(i));
        sorted = home.folder(QStringLiteral("docs/sorted"));
        start();
    }
    void start()
    {
        PetDevice::MoveScope scope = home.scope();
        // This indirection lets a test assign reading at any time and still have it fire during
        // reads.
        scope.reading = [this](const QString &path) {
            if (reading)
                reading(path);
        };
        // Each start builds a fresh organizer and a Tasks that loads whatever record is already on
        // disk.
        tasks = std::make_unique<Tasks>(recordDir(), kScope, PetDevice::makeLinuxOrganizer(scope), executor, clock.clock());
    }
    QString recordDir() const { return home.outside(QStringLiteral("tools")); }
    QString target(int index) const { return QDir(sorted).filePath(QFileInfo(files.at(index)).fileName()); }
    QString message() const { return tasks->snapshot().value("message").toString(); }
    // Reads the record file itself, not the snapshot, so the checks see only what was saved.
    QVariantList receipts() const { return parsed(TestFiles::read(recordPath(recordDir(), kScope))).value("receipts").toList(); }
    QVariantList items(int receipt = -1) const
    {
        const QVariantList all = receipts();
        // The default -1 selects the newest receipt, the last in the list.
        return all.at(receipt < 0 ? all.size() - 1 : receipt).toMap().value("items").toList();
    }
    QString state(int item, int receipt = -1) const { return items(receipt).at(item).toMap().value("state").toString(); }
    bool organize(const QStringList &chosen)
    {
        const QVariantMap preview = tasks->previewOrganize(chosen, sorted);
        // False if the preview was refused or confirmFiles reports that not every item succeeded.
        return !preview.isEmpty() && tasks->confirmFiles(preview.value("id").toString());
    }
};

#define REQUIRE_HOME(desk) \
    if (!(desk).home.isValid()) \
        QFAIL("no temporary folder on ext4, XFS, Btrfs or tmpfs with birth times")

} // namespace

class TestOrganizing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void organizeAndRestoreByReceipt();
    void refusedPlans_data();
    void refusedPlans();
    void batchSizeLimit_data();
    void batchSizeLimit();
    void otherFileSystemRefused();
    void changesBetweenPreviewAndMove_data();
    void changesBetweenPreviewAndMove();
    void targetFolderMovedDuringRead();
    void nameExchangedDuringMove();
    void saveFailsDuringRun_data();
    void saveFailsDuringRun();
    void breakAfterIntent_data();
    void breakAfterIntent();
    void restoreOfChangedFileIsConflict();
    void restorePreviewRefusals();
    void receiptLimit();
};

void TestOrganizing::organizeAndRestoreByReceipt()
{
    Desk desk(3);
    REQUIRE_HOME(desk);
    QList<quint64> inodes;
    for (const QString &file : desk.files)
        inodes << inodeOf(file);

    const QVariantMap preview = desk.tasks->previewOrganize(desk.files, desk.sorted);
    QCOMPARE(preview.value("kind").toString(), QStringLiteral("files"));
    const QVariantList planned = preview.value("items").toList();
    QCOMPARE(planned.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QVariantMap item = planned.at(i).toMap();
        QCOMPARE(item.value("source").toString(), desk.files.at(i));
        QCOMPARE(item.value("target").toString(), desk.target(i));
        // bytes is each file's exact size, which differs per index.
        QCOMPARE(item.value("bytes").toLongLong(), qint64(contentOf(i).size()));
        QCOMPARE(item.value("state").toString(), QStringLiteral("planned"));
        QVERIFY(!item.value("identity").toString().isEmpty());
        // The fingerprint must begin with the SHA-256 hex of the content; whatever follows it is
        // not checked here.
        QVERIFY(item.value("fingerprint").toString().startsWith(
            QString::fromLatin1(QCryptographicHash::hash(contentOf(i), QCryptographicHash::Sha256).toHex())));
    }
    QVERIFY(desk.tasks->confirmFiles(preview.value("id").toString()));
    QCOMPARE(desk.message(), QStringLiteral("所选文件已核实整理；可按收据撤回。"));
    for (int i = 0; i < 3; ++i) {
        QVERIFY(!QFileInfo::exists(desk.files.at(i)));
        QCOMPARE(TestFiles::read(desk.target(i)), contentOf(i));
        // Same inode at the target: the file was renamed, not copied.
        QCOMPARE(inodeOf(desk.target(i)), inodes.at(i));
        QCOMPARE(desk.state(i), QStringLiteral("moved"));
        QCOMPARE(desk.items().at(i).toMap().value("message").toString(),
                 QStringLiteral("已通过同一文件描述符核实位置与身份。"));
    }
    const QVariantMap receipt = desk.receipts().constFirst().toMap();
    QVERIFY(QDateTime::fromString(receipt.value("created").toString(), Qt::ISODate).isValid());
    // The trailing Z marks the time as UTC.
    QVERIFY(receipt.value("created").toString().endsWith(u'Z'));
    // Stamped by the tasks' clock, not the machine's.
    QCOMPARE(QDateTime::fromString(receipt.value("created").toString(), Qt::ISODate).toMSecsSinceEpoch(),
             desk.clock.wall() / 1000 * 1000);

    // A later start restores by the receipt it finds on disk.
    desk.tasks.reset();
    // The new Tasks knows the receipt only from the record file.
    desk.start();
    const QVariantMap restore = desk.tasks->previewRestore(receipt.value("id").toString());
    QCOMPARE(restore.value("kind").toString(), QStringLiteral("restore"));
    QCOMPARE(restore.value("items").toList().size(), 3);
    QVERIFY(desk.tasks->confirmFiles(restore.value("id").toString()));
    QCOMPARE(desk.message(), QStringLiteral("所选项目已核实撤回。"));
    for (int i = 0; i < 3; ++i) {
        QVERIFY(!QFileInfo::exists(desk.target(i)));
        QCOMPARE(TestFiles::read(desk.files.at(i)), contentOf(i));
        QCOMPARE(inodeOf(desk.files.at(i)), inodes.at(i));
        QCOMPARE(desk.state(i), QStringLiteral("restored"));
    }
    // Restored items are not offered again.
    QVERIFY(desk.tasks->previewRestore(receipt.value("id").toString()).isEmpty());
    QCOMPARE(desk.message(), QStringLiteral("没有可核实撤回的项目；未知结果须手动核实。"));
}

void TestOrganizing::refusedPlans_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");

    // The same message covers batch size, places outside the home and trash or application data.
    const QString scope = QStringLiteral("选择同一文件夹中 1–20 个普通文件和已有子文件夹（仅当前用户目录、本机固定磁盘）。");
    const QString direct = QStringLiteral("目标必须是所选文件所在文件夹的直接子文件夹。");
    const QString chain = QStringLiteral("目录包含链接或无法锁定；未移动文件。");
    const QString plain = QStringLiteral("仅支持没有硬链接、符号链接的本机普通文件。");
    const QString placeOrName = QStringLiteral("文件不在同一目录或名称重复。");
    QTest::newRow("no file") << "none" << scope;
    QTest::newRow("21 files") << "twentyOne" << scope;
    QTest::newRow("target outside the home folder") << "outside" << scope;
    QTest::newRow("target in the trash") << "trash" << scope;
    QTest::newRow("target in a volume trash folder") << "volumeTrash" << scope;
    QTest::newRow("target among application data") << "appData" << scope;
    QTest::newRow("target relative") << "relative" << scope;
    QTest::newRow("target the source folder") << "sameFolder" << direct;
    QTest::newRow("target a grandchild") << "grandchild" << direct;
    // A file directly in the home folder gets its own message.
    QTest::newRow("files directly in the home folder") << "homeItself" << QStringLiteral("目录范围无效。");
    QTest::newRow("symbolic link in the folder chain") << "linkedFolder" << chain;
    QTest::newRow("target folder missing") << "missingTarget" << chain;
    QTest::newRow("target a symbolic link to a folder") << "linkedTarget" << chain;
    QTest::newRow("symbolic link among the files") << "linkedFile" << plain;
    QTest::newRow("file with two hard links") << "hardLink" << plain;
    QTest::newRow("a folder among the files") << "folderChosen" << plain;
    QTest::newRow("the same file twice") << "twice" << placeOrName;
    QTest::newRow("files of two folders") << "twoFolders" << placeOrName;
    QTest::newRow("file missing") << "missingFile" << QStringLiteral("无法锁定文件；请关闭正在编辑它的应用。");
    // Only a prefix: the test appends the taken target path.
    QTest::newRow("name taken in the target") << "taken" << QStringLiteral("目标已有同名项目，未覆盖：");
    QTest::newRow("name taken by a dangling link") << "takenByLink" << QStringLiteral("目标已有同名项目，未覆盖：");
}

// Every refusal moves nothing and writes no receipt.
void TestOrganizing::refusedPlans()
{
    QFETCH(QString, situation);
    QFETCH(QString, message);
    Desk desk(3);
    REQUIRE_HOME(desk);
    const ScratchHome &home = desk.home;
    QStringList chosen = desk.files;
    QString target = desk.sorted;
    QString expected = message;

    if (situation == QLatin1String("none")) {
        chosen.clear();
    } else if (situation == QLatin1String("twentyOne")) {
        chosen.clear();
        for (int i = 0; i < 21; ++i)
            chosen << home.file(QStringLiteral("docs/many-%1").arg(i), "x");
    } else if (situation == QLatin1String("outside")) {
        // Both the file and the target lie outside the home folder.
        chosen = {home.outside(QStringLiteral("a.txt"))};
        TestFiles::write(chosen.first(), "x");
        target = home.outside(QStringLiteral("sub"));
        QDir().mkpath(target);
    } else if (situation == QLatin1String("trash")) {
        // Trash under the home folder is refused, though it lies inside it.
        chosen = {home.file(QStringLiteral(".local/share/Trash/files/a"), "x")};
        target = home.folder(QStringLiteral(".local/share/Trash/files/sub"));
    } else if (situation == QLatin1String("volumeTrash")) {
        chosen = {home.file(QStringLiteral("media/.Trash-0/files/a"), "x")};
        target = home.folder(QStringLiteral("media/.Trash-0/files/sub"));
    } else if (situation == QLatin1String("appData")) {
        chosen = {home.file(QStringLiteral(".config/app/a"), "x")};
        target = home.folder(QStringLiteral(".config/app/sub"));
    } else if (situation == QLatin1String("relative")) {
        // A relative path is refused even though it names an existing subfolder.
        target = QStringLiteral("docs/sorted");
    } else if (situation == QLatin1String("sameFolder")) {
        // The files' own folder is not a subfolder of itself.
        target = home.path(QStringLiteral("docs"));
    } else if (situation == QLatin1String("grandchild")) {
        target = home.folder(QStringLiteral("docs/sorted/deeper"));
    } else if (situation == QLatin1String("homeItself")) {
        // The file sits directly in the home folder, not in a folder under it.
        chosen = {home.file(QStringLiteral("top.txt"), "x")};
        target = home.folder(QStringLiteral("sub"));
    } else if (situation == QLatin1String("linkedFolder")) {
        // papers is a link to docs, so the chosen paths and the target all pass through a link.
        QVERIFY(QFile::link(home.path(QStringLiteral("docs")), home.path(QStringLiteral("papers"))));
        for (QString &file : chosen)
            file.replace(QStringLiteral("/docs/"), QStringLiteral("/papers/"));
        target = home.path(QStringLiteral("papers/sorted"));
    } else if (situation == QLatin1String("missingTarget")) {
        target = home.path(QStringLiteral("docs/absent"));
    } else if (situation == QLatin1String("linkedTarget")) {
        QVERIFY(QFile::link(home.folder(QStringLiteral("docs/real")), home.path(QStringLiteral("docs/alias"))));
        target = home.path(QStringLiteral("docs/alias"));
    } else if (situation == QLatin1String("linkedFile")) {
        QVERIFY(QFile::link(desk.files.at(0), home.path(QStringLiteral("docs/link.txt"))));
        chosen = {desk.files.at(1), home.path(QStringLiteral("docs/link.txt"))};
    } else if (situation == QLatin1String("hardLink")) {
        // A second hard link elsewhere gives file 2 a link count of two.
        QCOMPARE(::link(QFile::encodeName(desk.files.at(2)).constData(),
                        QFile::encodeName(home.path(QStringLiteral("second-name"))).constData()),
                 0);
    } else if (situation == QLatin1String("folderChosen")) {
        chosen = {home.folder(QStringLiteral("docs/inner"))};
    } else if (situation == QLatin1String("twice")) {
        chosen = {desk.files.at(0), desk.files.at(1), desk.files.at(0)};
    } else if (situation == QLatin1String("twoFolders")) {
        // The second file lies in the target folder, a different parent.
        chosen = {desk.files.at(0), home.file(QStringLiteral("docs/sorted/inside.txt"), "x")};
    } else if (situation == QLatin1String("missingFile")) {
        chosen = {desk.files.at(0), home.path(QStringLiteral("docs/never.txt"))};
    } else if (situation == QLatin1String("taken")) {
        home.file(QStringLiteral("docs/sorted/1.txt"), "already here");
        expected += desk.target(1);
    } else if (situation == QLatin1String("takenByLink")) {
        // A dangling link is enough to count as a taken name.
        QVERIFY(QFile::link(home.path(QStringLiteral("nowhere")), desk.target(2)));
        expected += desk.target(2);
    }

    // Each refusal must emit changed exactly once.
    QSignalSpy changed(desk.tasks.get(), &Tasks::changed);
    // An empty map is how a refused preview is reported.
    QCOMPARE(desk.tasks->previewOrganize(chosen, target), QVariantMap());
    QCOMPARE(desk.message(), expected);
    QCOMPARE(changed.count(), 1);
    for (int i = 0; i < desk.files.size(); ++i)
        QCOMPARE(TestFiles::read(desk.files.at(i)), contentOf(i));
    // Not even an empty record is written on refusal.
    QVERIFY(!QFile::exists(recordPath(desk.recordDir(), kScope)));
    if (situation == QLatin1String("taken"))
        QCOMPARE(TestFiles::read(desk.target(1)), QByteArray("already here"));
}

void TestOrganizing::batchSizeLimit_data()
{
    QTest::addColumn<qint64>("second");
    QTest::addColumn<bool>("accepted");
    // 67108864 bytes is 64 MiB; with the 1000-byte small file this row sums to exactly 67108864
    // and is accepted, the next to 67108865 and is refused.
    QTest::newRow("64 MiB together") << qint64(67108864 - 1000) << true;
    QTest::newRow("one byte more") << qint64(67108864 - 999) << false;
}

void TestOrganizing::batchSizeLimit()
{
    QFETCH(qint64, second);
    QFETCH(bool, accepted);
    Desk desk(0);
    REQUIRE_HOME(desk);
    const QString small = desk.home.file(QStringLiteral("docs/small.bin"), QByteArray(1000, 's'));
    const QString large = desk.home.path(QStringLiteral("docs/large.bin"));
    QFile file(large);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(second)); // sparse: reads as zeros
    file.close();
    const QVariantMap preview = desk.tasks->previewOrganize({small, large}, desk.sorted);
    // Accepted exactly when the preview is not empty.
    QCOMPARE(!preview.isEmpty(), accepted);
    if (!accepted)
        QCOMPARE(desk.message(), QStringLiteral("一批文件总大小不能超过 64 MB。"));
}

void TestOrganizing::otherFileSystemRefused()
{
    // tmpfs is the one file system only tests may add; without it the home folder there is refused.
    ScratchHome home({QStringLiteral("/dev/shm")});
    if (!home.isValid() || !home.onTmpfs())
        QSKIP("/dev/shm is not a tmpfs with birth times");
    const QStringList files = {home.file(QStringLiteral("docs/a.txt"), "a")};
    const QString sorted = home.folder(QStringLiteral("docs/sorted"));
    PetDevice::MoveScope scope = home.scope();
    // Turns off the test-only tmpfs allowance, so the organizer sees an unsupported file system.
    scope.acceptTmpfs = false;
    FakeClock clock;
    Tasks tasks(home.outside(QStringLiteral("tools")), kScope, PetDevice::makeLinuxOrganizer(scope),
                std::make_shared<FakeExecutor>(), clock.clock());
    QVERIFY(tasks.previewOrganize(files, sorted).isEmpty());
    QCOMPARE(tasks.snapshot().value("message").toString(), QStringLiteral("目前仅支持本机 ext4、XFS 或 Btrfs 卷。"));
    QCOMPARE(TestFiles::read(files.first()), QByteArray("a"));
}

void TestOrganizing::changesBetweenPreviewAndMove_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("itemMessage");

    QTest::newRow("file swapped for another of the same name") << "swap" << kChanged;
    QTest::newRow("file edited in place") << "edit" << kChanged;
    QTest::newRow("file given a second link") << "link" << kChanged;
    QTest::newRow("file removed") << "remove" << kChanged;
    QTest::newRow("source folder renamed") << "renameFolder" << kChanged;
    // Only a taken target name gets a move-time message instead of kChanged.
    QTest::newRow("name taken in the target") << "taken"
                                              << QStringLiteral("移动未执行；目标可能已存在或文件正被使用（Linux 17）。");
}

// The middle file of three changes after the preview: it is refused and stays as it is, the
// others are still moved, and nothing is lost or overwritten.
void TestOrganizing::changesBetweenPreviewAndMove()
{
    QFETCH(QString, change);
    QFETCH(QString, itemMessage);
    Desk desk(3);
    REQUIRE_HOME(desk);
    const QVariantMap preview = desk.tasks->previewOrganize(desk.files, desk.sorted);
    QVERIFY(!preview.isEmpty());
    const QString middle = desk.files.at(1);
    const QString aside = desk.home.path(QStringLiteral("docs/aside.txt"));
    if (change == QLatin1String("swap")) {
        // Swap: the original goes aside and a new file with the same name and content takes its
        // place, so only its identity differs.
        QVERIFY(QFile::rename(middle, aside));
        QVERIFY(TestFiles::write(middle, contentOf(1)));
    } else if (change == QLatin1String("edit")) {
        // Edit: same name, different content.
        QVERIFY(TestFiles::write(middle, "edited"));
    } else if (change == QLatin1String("link")) {
        QCOMPARE(::link(QFile::encodeName(middle).constData(), QFile::encodeName(aside).constData()), 0);
    } else if (change == QLatin1String("remove")) {
        // Remove: the file leaves its folder for a place outside the home.
        QVERIFY(QFile::rename(middle, desk.home.outside(QStringLiteral("kept.txt"))));
    } else if (change == QLatin1String("renameFolder")) {
        // Renaming docs moves all three sources and the target at once.
        QVERIFY(QFile::rename(desk.home.path(QStringLiteral("docs")), desk.home.path(QStringLiteral("papers"))));
    } else {
        // Otherwise, taken: another file appears at item 1's target name after the preview.
        QVERIFY(TestFiles::write(desk.target(1), "someone else's"));
    }

    // Returns false because one item was refused.
    QVERIFY(!desk.tasks->confirmFiles(preview.value("id").toString()));
    QCOMPARE(desk.message(), kPartial);
    const QVariantMap item = desk.items().at(1).toMap();
    QCOMPARE(item.value("state").toString(), QStringLiteral("refused"));
    QCOMPARE(item.value("message").toString(), itemMessage);

    if (change == QLatin1String("renameFolder")) {
        // The folder moved: nothing can be verified where the preview said, so nothing moves.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(desk.state(i), QStringLiteral("refused"));
        // The file is intact inside the renamed folder.
        QCOMPARE(TestFiles::read(desk.home.path(QStringLiteral("papers/1.txt"))), contentOf(1));
        return;
    }
    // The unchanged first and last files are still moved.
    for (int i : {0, 2}) {
        QCOMPARE(desk.state(i), QStringLiteral("moved"));
        QCOMPARE(TestFiles::read(desk.target(i)), contentOf(i));
    }
    if (change == QLatin1String("swap")) {
        // Swap: neither the new file nor the original was moved.
        QCOMPARE(TestFiles::read(middle), contentOf(1));
        QCOMPARE(TestFiles::read(aside), contentOf(1));
        QVERIFY(!QFileInfo::exists(desk.target(1)));
    } else if (change == QLatin1String("edit")) {
        QCOMPARE(TestFiles::read(middle), QByteArray("edited"));
    } else if (change == QLatin1String("link")) {
        QCOMPARE(TestFiles::read(middle), contentOf(1));
        // The second link is still in place: the file was left where it was.
        QCOMPARE(inodeOf(middle), inodeOf(aside));
    } else if (change == QLatin1String("remove")) {
        QCOMPARE(TestFiles::read(desk.home.outside(QStringLiteral("kept.txt"))), contentOf(1));
    } else {
        QCOMPARE(TestFiles::read(middle), contentOf(1));
        // The preexisting target file is untouched.
        QCOMPARE(TestFiles::read(desk.target(1)), QByteArray("someone else's"));
    }
}

// The content is read again before the move, which can take long: a target folder moved out of the
// home folder meanwhile is noticed after that read, and the file stays where it was.
void TestOrganizing::targetFolderMovedDuringRead()
{
    Desk desk(1);
    REQUIRE_HOME(desk);
    const QVariantMap preview = desk.tasks->previewOrganize(desk.files, desk.sorted);
    QVERIFY(!preview.isEmpty());
    const QString elsewhere = desk.home.outside(QStringLiteral("elsewhere"));
    // The hook runs during the read before the move; the exists check makes it move the folder
    // only on the first call.
    desk.reading = [&](const QString &) {
        if (QFileInfo::exists(desk.sorted))
            QVERIFY(QFile::rename(desk.sorted, elsewhere));
    };
    QVERIFY(!desk.tasks->confirmFiles(preview.value("id").toString()));
    QCOMPARE(desk.state(0), QStringLiteral("refused"));
    QCOMPARE(desk.items().at(0).toMap().value("message").toString(), kChanged);
    QCOMPARE(TestFiles::read(desk.files.at(0)), contentOf(0));
    // Nothing arrived in the target folder at its new place.
    QVERIFY(QDir(elsewhere).isEmpty());
}

// Another process exchanges the chosen name with a link to a file outside the home folder, over
// and over, while the file is moved. Whatever the rename took, only the held file may stay in the
// target folder: another entry is moved back and the item counts as not moved. Nothing is lost.
void TestOrganizing::nameExchangedDuringMove()
{
    ScratchHome home;
    if (!home.isValid())
        QFAIL("no temporary folder on ext4, XFS, Btrfs or tmpfs with birth times");
    // A file outside the home that the decoy link points at; it must never be moved.
    const QString secret = home.outside(QStringLiteral("secret.txt"));
    QVERIFY(TestFiles::write(secret, "not the user's to move"));
    int movedRounds = 0;
    std::atomic_int exchanges {0};
    // 200 rounds, each in its own folder, make it likely that some exchange lands during a move.
    for (int round = 0; round < 200; ++round) {
        const QString folder = home.folder(QStringLiteral("r%1").arg(round));
        const QString file = home.file(QStringLiteral("r%1/a.txt").arg(round), contentOf(round));
        const QString decoy = QDir(folder).filePath(QStringLiteral("decoy"));
        const QString sorted = home.folder(QStringLiteral("r%1/sorted").arg(round));
        QVERIFY(QFile::link(secret, decoy));

        std::atomic_bool stop {false};
        std::atomic_bool running {false};
        std::thread attacker;
        int reads = 0;
        PetDevice::MoveScope scope = home.scope();
        // The first read is the preview's; on the second, the move's read, a thread starts
        // swapping names and the hook waits until it is running.
        scope.reading = [&](const QString &) {
            if (++reads != 2)
                return; // the first read is the preview's
            attacker = std::thread([&] {
                const QByteArray a = QFile::encodeName(file);
                const QByteArray b = QFile::encodeName(decoy);
                while (!stop) {
                    // RENAME_EXCHANGE swaps the two names in one step, so a.txt alternately names
                    // the file and the link.
                    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0)
                        ++exchanges;
                    running = true;
                }
            });
            while (!running) {
            }
        };
        QString error;
        // Calls the organizer directly, without Tasks and without a record.
        const auto plan = PetDevice::makeLinuxOrganizer(scope)->planOrganize({file}, sorted, error);
        QVERIFY2(plan, qPrintable(error));
        const PetDevice::MoveResult result = plan->moveItem(0);
        // The swapping thread is stopped and joined before the folders are listed.
        stop = true;
        if (attacker.joinable())
            attacker.join();

        const QStringList placed = QDir(sorted).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        // Outcome 0 means moved; the other accepted outcome means not moved.
        QVERIFY2(result.outcome == 0 || result.outcome == 1, qPrintable(result.message));
        // Whichever way the names ended up, a.txt, decoy and sorted must all still exist, with
        // nothing lost or added.
        QCOMPARE(placed.size() + left.size(), 3); // the file, the link and the target folder
        if (result.outcome == 0) {
            ++movedRounds;
            // On success the target holds only a.txt, a regular file with this round's content,
            // never the link.
            QCOMPARE(placed, QStringList{QStringLiteral("a.txt")});
            QVERIFY(!QFileInfo(QDir(sorted).filePath(placed.first())).isSymLink());
            QCOMPARE(TestFiles::read(QDir(sorted).filePath(placed.first())), contentOf(round));
        } else {
            QCOMPARE(result.message, kChanged);
            // On refusal nothing may remain in the target.
            QCOMPARE(placed, QStringList());
        }
    }
    QVERIFY(exchanges > 0);
    // At least one round ended not moved.
    QVERIFY(movedRounds < 200); // the attack did get in the way
}

void TestOrganizing::saveFailsDuringRun_data()
{
    QTest::addColumn<int>("failingSave");  // 1-based; two saves per item
    QTest::addColumn<QStringList>("states"); // what the record keeps
    QTest::addColumn<QList<bool>>("moved");  // where each file is

    // The intent of item 3 cannot be saved: it is never moved.
    QTest::newRow("intent of the third item") << 5 << QStringList{"moved", "moved", "planned", "planned", "planned"}
                                              << QList<bool>{true, true, false, false, false};
    // The outcome of item 3 cannot be saved: it moved, and the record says it was about to.
    QTest::newRow("outcome of the third item") << 6 << QStringList{"moved", "moved", "moving", "planned", "planned"}
                                               << QList<bool>{true, true, true, false, false};
    // If the very first save fails, no record file exists at all.
    QTest::newRow("first intent") << 1 << QStringList() << QList<bool>{false, false, false, false, false};
}

void TestOrganizing::saveFailsDuringRun()
{
    QFETCH(int, failingSave);
    QFETCH(QStringList, states);
    QFETCH(QList<bool>, moved);
    Desk desk(5);
    REQUIRE_HOME(desk);
    const QString path = recordPath(desk.recordDir(), kScope);
    const QVariantMap preview = desk.tasks->previewOrganize(desk.files, desk.sorted);
    QVERIFY(!preview.isEmpty());
    int saves = 0;
    // Returning true fails the failingSave-th commit of the record. Counting starts after the
    // preview, so with five items save 5 is item 2's intent and save 6 its outcome.
    StateFile::ScopedFaultHook hook([&](StateFile::Step step, const QString &on) {
        return on == path && step == StateFile::Step::Commit && ++saves == failingSave;
    });
    QVERIFY(!desk.tasks->confirmFiles(preview.value("id").toString()));
    QCOMPARE(desk.message(), QStringLiteral("收据保存中断；保留此前意向，结果须在文件管理器核实。"));
    // A failed save leaves Tasks reporting itself unavailable.
    QVERIFY(!desk.tasks->snapshot().value("available").toBool());
    if (states.isEmpty()) {
        QVERIFY(!QFile::exists(path));
    } else {
        for (int i = 0; i < states.size(); ++i)
            QCOMPARE(desk.state(i), states.at(i));
    }
    // After a failed save the run stops: later files stay at their source.
    for (int i = 0; i < moved.size(); ++i) {
        const QString place = moved.at(i) ? desk.target(i) : desk.files.at(i);
        const QString other = moved.at(i) ? desk.files.at(i) : desk.target(i);
        QCOMPARE(TestFiles::read(place), contentOf(i));
        QVERIFY(!QFileInfo::exists(other));
    }
}

void TestOrganizing::breakAfterIntent_data()
{
    QTest::addColumn<QString>("breakage");
    QTest::newRow("wall clock jumps 10 s") << "wall";
    QTest::newRow("steady clock goes back") << "steady";
    QTest::newRow("session changes") << "session";
}

// A break noticed right after the second item's intent was saved: that item is not moved and stays
// "moving" until the next start turns it into "unknown"; the run stops there.
void TestOrganizing::breakAfterIntent()
{
    QFETCH(QString, breakage);
    Desk desk(3);
    REQUIRE_HOME(desk);
    const QString path = recordPath(desk.recordDir(), kScope);
    const QVariantMap preview = desk.tasks->previewOrganize(desk.files, desk.sorted);
    int saves = 0;
    StateFile::ScopedFaultHook hook([&](StateFile::Step step, const QString &on) {
        // Save 3 is item 1's intent. The break is made while it commits, and returning false lets
        // the save itself succeed.
        if (on == path && step == StateFile::Step::Commit && ++saves == 3) {
            if (breakage == QLatin1String("wall"))
                desk.clock.setWall(desk.clock.wall() + 10000);
            else if (breakage == QLatin1String("steady"))
                desk.clock.advanceTick(-1000);
            else
                desk.executor->current.logon = QStringLiteral("logon-2");
        }
        return false;
    });
    QVERIFY(!desk.tasks->confirmFiles(preview.value("id").toString()));
    QCOMPARE(desk.message(), kPartial);
    QCOMPARE(desk.state(0), QStringLiteral("moved"));
    QCOMPARE(desk.state(1), QStringLiteral("moving"));
    QCOMPARE(desk.state(2), QStringLiteral("planned"));
    QCOMPARE(TestFiles::read(desk.target(0)), contentOf(0));
    QCOMPARE(TestFiles::read(desk.files.at(1)), contentOf(1));
    QCOMPARE(TestFiles::read(desk.files.at(2)), contentOf(2));

    desk.tasks.reset();
    // The restart runs with the logon set to logon-1 and the item is still settled as unknown.
    desk.executor->current.logon = QStringLiteral("logon-1");
    desk.start();
    // The fresh start turns the leftover moving state into unknown.
    QCOMPARE(desk.state(1), QStringLiteral("unknown"));
    QCOMPARE(desk.items().at(1).toMap().value("message").toString(),
             QStringLiteral("上次操作中断；请在文件管理器核实，禁止自动重试。"));
}

void TestOrganizing::restoreOfChangedFileIsConflict()
{
    Desk desk(2);
    REQUIRE_HOME(desk);
    QVERIFY(desk.organize(desk.files));
    const QString receipt = desk.receipts().constFirst().toMap().value("id").toString();
    // Target 0 is rewritten after organizing, so its content no longer matches the receipt.
    QVERIFY(TestFiles::write(desk.target(0), "changed after organizing"));

    const QVariantMap restore = desk.tasks->previewRestore(receipt);
    // Both items are offered; the conflict appears only when the restore runs.
    QCOMPARE(restore.value("items").toList().size(), 2);
    QVERIFY(!desk.tasks->confirmFiles(restore.value("id").toString()));
    QCOMPARE(desk.message(), kPartial);
    // The conflicting file stays at the target and no file appears at its old place.
    QCOMPARE(desk.state(0), QStringLiteral("conflict"));
    QCOMPARE(desk.items().at(0).toMap().value("message").toString(),
             QStringLiteral("文件内容、身份或原名称已改变，保留当前位置。"));
    QCOMPARE(desk.state(1), QStringLiteral("restored"));
    QCOMPARE(TestFiles::read(desk.target(0)), QByteArray("changed after organizing"));
    QVERIFY(!QFileInfo::exists(desk.files.at(0)));
    QCOMPARE(TestFiles::read(desk.files.at(1)), contentOf(1));

    // A conflict is offered again; a name taken at the old place keeps it a conflict.
    QVERIFY(TestFiles::write(desk.files.at(0), "new file at the old place"));
    const QVariantMap again = desk.tasks->previewRestore(receipt);
    // Only the conflict is offered again; item 1 is already restored.
    QCOMPARE(again.value("items").toList().size(), 1);
    QVERIFY(!desk.tasks->confirmFiles(again.value("id").toString()));
    QCOMPARE(desk.state(0), QStringLiteral("conflict"));
    // The new file at the old place is not overwritten.
    QCOMPARE(TestFiles::read(desk.files.at(0)), QByteArray("new file at the old place"));
}

void TestOrganizing::restorePreviewRefusals()
{
    Desk desk(1);
    REQUIRE_HOME(desk);
    // An id that no receipt has is refused at the preview.
    QVERIFY(desk.tasks->previewRestore(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e")).isEmpty());
    QCOMPARE(desk.message(), QStringLiteral("整理收据不存在。"));
    QVERIFY(desk.organize(desk.files));
    // Moving the subfolder away changes the folder identities the receipt recorded.
    const QString receipt = desk.receipts().constFirst().toMap().value("id").toString();
    // Same path and file afterwards, but target 0 now sits in a newly created folder, not the one
    // the receipt recorded.
    QVERIFY(QFile::rename(desk.sorted, desk.home.path(QStringLiteral("docs/old"))));
    QVERIFY(QDir().mkpath(desk.sorted));
    QVERIFY(QFile::rename(desk.home.path(QStringLiteral("docs/old/0.txt")), desk.target(0)));
    const QVariantMap restore = desk.tasks->previewRestore(receipt);
    QVERIFY(!desk.tasks->confirmFiles(restore.value("id").toString()));
    QCOMPARE(desk.state(0), QStringLiteral("conflict"));
    QCOMPARE(desk.items().at(0).toMap().value("message").toString(), QStringLiteral("原目录身份已改变，保留当前位置。"));
    QCOMPARE(TestFiles::read(desk.target(0)), contentOf(0));
}

void TestOrganizing::receiptLimit()
{
    Desk desk(2);
    REQUIRE_HOME(desk);
    desk.tasks.reset();
    QVERIFY(QDir().mkpath(desk.recordDir()));
    // A record already holding 49 receipts, written before Tasks starts.
    QVERIFY(TestFiles::write(recordPath(desk.recordDir(), kScope), compact(recordOf(kScope, 49))));
    desk.start();
    // The 50th receipt is still accepted.
    QVERIFY(desk.organize({desk.files.at(0)}));
    QCOMPARE(desk.receipts().size(), 50);
    // A 51st is refused at the preview, and its file stays unmoved.
    QVERIFY(desk.tasks->previewOrganize({desk.files.at(1)}, desk.sorted).isEmpty());
    QCOMPARE(desk.message(), QStringLiteral("整理收据已达 50 份，本版不再开始新的整理。"));
    QCOMPARE(TestFiles::read(desk.files.at(1)), contentOf(1));
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestOrganizing)
#include "tst_organizing.moc"
