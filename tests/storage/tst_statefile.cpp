/*
 * Tests StateFile's file primitives, each in a fresh temporary folder. It covers bounded reads
 * that refuse links, atomic replace and create-new writes with fixed modes, moves and removals,
 * directory creation, cleanup of left-behind save files, and the lock file. Faults are injected
 * through ScopedFaultHook, whose callback receives each Step with the path it touches and returns
 * an errno to fail that step, or 0 to let it run. failStep builds a callback that fails one step
 * on one path. Most tests compare the returned Status, then compare what the folder holds
 * afterwards through entries().
 */
#include "storage/statefile.h"
#include "storage/storagepaths.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSysInfo>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QTest>

#include "testfiles.h"

#include <atomic>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using StateFile::Status;
using StateFile::Step;

namespace {

// Uses lstat, so a link reports its own mode and not its target's. The 07777 mask keeps the
// permission bits and drops the file type. A missing entry gives -1.
int modeOf(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Lists every entry, including dot files and special files, sorted by name. This is what lets a
// stray temporary such as ".name.XXXXXX" show up in the comparisons.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestStateFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void checkFile_data();
    void checkFile();
    void readBounded();
    void stepsInsideAnOpenedFolder_data();
    void stepsInsideAnOpenedFolder();
    void readStopsAfterCap();
    void readBelowFollowsNoLink_data();
    void readBelowFollowsNoLink();
    void readFaults_data();
    void readFaults();
    void readStableSeesTheFileItTook_data();
    void readStableSeesTheFileItTook();
    void setAsideReplacesNothing();
    void foldersMoveAndGoOnlyWhereTheyMay();
    void leftoversOfAnyPrefix();
    void verifyUnchanged_data();
    void verifyUnchanged();
    void ensureDirectory();
    void ensureDirectoryRefusals_data();
    void ensureDirectoryRefusals();
    void writeAtomically();
    void writeRefusals_data();
    void writeRefusals();
    void writeFaultsKeepOldFile_data();
    void writeFaultsKeepOldFile();
    void writeNewFile();
    void realWriteFailureKeepsOldFile();
    void modesIgnoreTheUmask();
    void newFileAppearsWholeOrNotAtAll();
    void removeFile();
    void openForReading_data();
    void openForReading();
    void readAtReadsWhereAsked();
    void writeNewFileFaultsLeaveNothing_data();
    void writeNewFileFaultsLeaveNothing();
    void folderIsSyncedAfterEveryRenameAndRemoval_data();
    void folderIsSyncedAfterEveryRenameAndRemoval();
    void lockIsExclusiveUntilDestroyed();
    void lockIgnoresAgeWithStaleTimeZero();
    void lockWithoutLiveHolderIsTakenOver_data();
    void lockWithoutLiveHolderIsTakenOver();
    void lockHasOneHolderAtATime();
    void lockPathAnomalies_data();
    void lockPathAnomalies();
    void lockMovesWithItsOwner();
    void faultHookIsScopedAndTargeted();
    void faultHookFromAnotherThread();
    void saveSequenceStopsOnForeignChange();
    void profileLeftoversGoAtStart();
    void saveLeftoverNames_data();
    void saveLeftoverNames();

private:
    // Replaced in init(), which QTest calls before each row. Each row gets an empty folder, and
    // replacing the pointer removes the previous folder.
    std::unique_ptr<QTemporaryDir> m_temp;
    QString m_root;
};

void TestStateFile::init()
{
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    m_root = m_temp->path();
}

// "file:N" makes a file of N bytes, and the cap in checkFile is 8, so 8 bytes pass and 9 are
// TooLarge. A link, dangling or not, is reported as Link and not as an existing file.
void TestStateFile::checkFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Status>("status");
    QTest::addColumn<bool>("exists");

    QTest::newRow("missing") << "missing" << Status::Ok << false;
    QTest::newRow("at cap") << "file:8" << Status::Ok << true;
    QTest::newRow("over cap") << "file:9" << Status::TooLarge << true;
    QTest::newRow("empty file") << "file:0" << Status::Ok << true;
    QTest::newRow("link to file") << "link" << Status::Link << false;
    QTest::newRow("dangling link") << "dangling" << Status::Link << false;
    QTest::newRow("directory") << "directory" << Status::NotRegular << true;
    QTest::newRow("fifo") << "fifo" << Status::NotRegular << true;
}

void TestStateFile::checkFile()
{
    QFETCH(QString, kind);
    QFETCH(Status, status);
    QFETCH(bool, exists);

    const QString path = m_root + QStringLiteral("/state.json");
    if (kind.startsWith(QLatin1String("file:")))
        QVERIFY(TestFiles::write(path, QByteArray(kind.mid(5).toInt(), 'x')));
    else if (kind == QLatin1String("link"))
        QVERIFY(TestFiles::write(m_root + QStringLiteral("/real"), "x") && QFile::link(QStringLiteral("real"), path));
    else if (kind == QLatin1String("dangling"))
        QVERIFY(QFile::link(QStringLiteral("nowhere"), path));
    else if (kind == QLatin1String("directory"))
        QVERIFY(QDir(m_root).mkdir(QStringLiteral("state.json")));
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

    // Starts at the opposite of the expected value, so the comparison proves checkFile wrote the
    // flag and did not just leave it.
    bool found = !exists;
    QCOMPARE(StateFile::checkFile(path, 8, &found), status);
    QCOMPARE(found, exists);
    // Only the Ok and Link rows are read again. For these the read must report the same status and
    // existence as the check.
    if (status == Status::Ok || status == Status::Link) {
        // Reading agrees with the check and never follows the link.
        const StateFile::ReadResult read = StateFile::readBounded(path, 8);
        QCOMPARE(read.status, status);
        QCOMPARE(read.exists, exists);
        // The digest is empty exactly when the read failed or there was no file; an empty file
        // still gets one.
        QCOMPARE(read.digest.isEmpty(), status != Status::Ok || !exists);
    }
}

void TestStateFile::readBounded()
{
    const QString path = m_root + QStringLiteral("/state.json");
    // A missing file is not an error: status Ok, exists false, and neither bytes nor digest.
    const StateFile::ReadResult missing = StateFile::readBounded(path, 16);
    QCOMPARE(missing.status, Status::Ok);
    QVERIFY(!missing.exists);
    QVERIFY(missing.bytes.isEmpty());
    QVERIFY(missing.digest.isEmpty());

    const QByteArray bytes(16, 'k');
    QVERIFY(TestFiles::write(path, bytes));
    const StateFile::ReadResult read = StateFile::readBounded(path, 16);
    QCOMPARE(read.status, Status::Ok);
    QVERIFY(read.exists);
    QCOMPARE(read.bytes, bytes);
    // The digest is the raw 32-byte SHA-256 of the bytes, not hex, and StateFile::digest gives the
    // same value for the same bytes.
    QCOMPARE(read.digest, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    QCOMPARE(StateFile::digest(bytes), read.digest);

    // An empty file exists and has a digest, unlike a missing one.
    QVERIFY(TestFiles::write(path, QByteArray()));
    const StateFile::ReadResult empty = StateFile::readBounded(path, 16);
    QVERIFY(empty.exists);
    // 32 bytes: the SHA-256 of empty input, which a missing file never gets.
    QCOMPARE(empty.digest.size(), 32);

    QVERIFY(TestFiles::write(path, QByteArray(17, 'k')));
    QCOMPARE(StateFile::readBounded(path, 16).status, Status::TooLarge);
    // A cap of -1 reads without a bound, so all 17 bytes come back where a cap of 16 refused them.
    QCOMPARE(StateFile::readBounded(path, -1).bytes.size(), 17);
}

void TestStateFile::stepsInsideAnOpenedFolder_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("done");
    // Every step first runs on a plain name, where it must succeed, then on "../file" and "..",
    // where it must be refused.
    for (const char *step : {"write", "write new", "write in pieces", "read", "remove", "open"})
        QTest::addRow("%s", step) << QString::fromLatin1(step) << QStringLiteral("file") << true;
    // Only a plain name is taken: nothing is reached through another folder.
    for (const char *step : {"write", "write new", "write in pieces", "read", "remove", "open"}) {
        QTest::addRow("%s, a path for a name", step) << QString::fromLatin1(step) << QStringLiteral("../file") << false;
        QTest::addRow("%s, dot-dot", step) << QString::fromLatin1(step) << QStringLiteral("..") << false;
    }
}

// A folder renamed away and replaced by another after it was opened: each step taken with the open folder
// works in that folder, never in the one now at its path.
void TestStateFile::stepsInsideAnOpenedFolder()
{
    QFETCH(QString, step);
    QFETCH(QString, name);
    QFETCH(bool, done);
    const QString path = m_root + QStringLiteral("/stage");
    const QString away = m_root + QStringLiteral("/stage.away");
    QVERIFY(QDir().mkdir(path));
    QVERIFY(TestFiles::write(path + QStringLiteral("/file"), "opened"));
    QVERIFY(TestFiles::write(m_root + QStringLiteral("/file"), "outside"));
    // The folder is opened as a descriptor before the swap, and every step below is handed that
    // descriptor, never the path.
    const int folder = StateFile::openForReading(path, true);
    QVERIFY(folder >= 0);
    const auto close = qScopeGuard([folder] { ::close(folder); });
    // The opened folder is renamed away and a new one with its own "file" takes its path. A step
    // that resolved the path again would meet "replacement".
    QVERIFY(QDir().rename(path, away));
    QVERIFY(QDir().mkdir(path));
    QVERIFY(TestFiles::write(path + QStringLiteral("/file"), "replacement"));

    Status status = Status::Ok;
    QByteArray read;
    if (step == u"write") {
        status = StateFile::writeAtomically(folder, name, "new");
    } else if (step == u"write new") {
        // writeNewFile refuses a name that exists, so the opened folder's copy is removed first.
        QVERIFY(QFile::remove(away + QStringLiteral("/file")));
        status = StateFile::writeNewFile(folder, name, "new");
    } else if (step == u"write in pieces") {
        // Open, two appends and a commit, each run only while the previous one returned Ok. The
        // committed file must hold "new", built from "ne" and "w".
        StateFile::AtomicFile file(folder, name);
        status = file.open();
        if (status == Status::Ok)
            status = file.write("ne");
        if (status == Status::Ok)
            status = file.write("w");
        if (status == Status::Ok)
            status = file.commit();
    } else if (step == u"read") {
        const StateFile::ReadResult result = StateFile::readBounded(folder, name, 100);
        status = result.status;
        read = result.bytes;
    } else if (step == u"remove") {
        status = StateFile::removeFile(folder, name);
    } else {
        // Reads up to 100 bytes from offset 0; the buffer is cut to the count readAt returned.
        const int file = StateFile::openForReading(folder, name, false, &status);
        if (file >= 0) {
            QByteArray bytes(100, Qt::Uninitialized);
            read = bytes.left(qsizetype(StateFile::readAt(file, 0, bytes.data(), bytes.size())));
            ::close(file);
        }
    }
    // Rows marked done must end Ok; refused rows may end with any other status.
    QCOMPARE(status == Status::Ok, done);
    // The folder now at the path and the one above it are never touched.
    QCOMPARE(TestFiles::read(path + QStringLiteral("/file")), QByteArray("replacement"));
    QCOMPARE(TestFiles::read(m_root + QStringLiteral("/file")), QByteArray("outside"));
    // The replacement folder still holds only its own "file": no temporary or new entry was made
    // there.
    QCOMPARE(QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("file")});
    if (!done)
        return;
    // The effect of a done step shows only in the folder that was opened, now at its "away" path.
    if (step.startsWith(u"write"))
        QCOMPARE(TestFiles::read(away + QStringLiteral("/file")), QByteArray("new"));
    else if (step == u"remove")
        QVERIFY(!QFileInfo::exists(away + QStringLiteral("/file")));
    else
        QCOMPARE(read, QByteArray("opened"));
    // The opened folder holds just "file", or nothing after a removal, so no save file was left
    // beside it.
    QCOMPARE(QDir(away).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             step == u"remove" ? QStringList() : QStringList{QStringLiteral("file")});
}

void TestStateFile::readStopsAfterCap()
{
    // Files under /proc report size 0 but hold more: only the bounded read can catch them.
    const QString path = QStringLiteral("/proc/self/status");
    // Runs only where the file reports size 0 while holding more, as procfs files do.
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() != 0)
        QSKIP("no procfs here");
    // A size of 0 passes the check, so only the count of bytes actually read can pass the cap of
    // 10. That gives ReadOverCap, not TooLarge, and the bytes read are dropped.
    const StateFile::ReadResult read = StateFile::readBounded(path, 10);
    QCOMPARE(read.status, Status::ReadOverCap);
    QVERIFY(read.bytes.isEmpty());
    QCOMPARE(StateFile::verifyUnchanged(path, 10, {}), Status::ReadOverCap);
}

void TestStateFile::readBelowFollowsNoLink_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<Status>("status");
    QTest::addColumn<bool>("exists");
    // readBelow walks each segment from the root. A link anywhere on the way gives Link, and a
    // file used as a folder, "..", or an empty segment gives OpenFailed. A missing name is Ok with
    // exists false, and the 9-byte file against a cap of 8 is TooLarge but exists.
    QTest::newRow("nested file") << "a/b/file" << Status::Ok << true;
    QTest::newRow("linked folder on the way") << "link/b/file" << Status::Link << false;
    QTest::newRow("linked file") << "a/b/filelink" << Status::Link << false;
    QTest::newRow("file on the way") << "a/b/file/x" << Status::OpenFailed << false;
    QTest::newRow("missing") << "a/missing" << Status::Ok << false;
    QTest::newRow("dot-dot") << "a/../a/b/file" << Status::OpenFailed << false;
    QTest::newRow("empty segment") << "a//b/file" << Status::OpenFailed << false;
    QTest::newRow("over the cap") << "a/big" << Status::TooLarge << true;
}

void TestStateFile::readBelowFollowsNoLink()
{
    QFETCH(QString, relative);
    QFETCH(Status, status);
    QFETCH(bool, exists);
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/a/b")));
    QVERIFY(TestFiles::write(m_root + QStringLiteral("/a/b/file"), "bytes"));
    QVERIFY(TestFiles::write(m_root + QStringLiteral("/a/big"), QByteArray(9, 'x')));
    // An absolute link to "a", so "link/b/file" would reach the real file if the walk followed it.
    QVERIFY(QFile::link(m_root + QStringLiteral("/a"), m_root + QStringLiteral("/link")));
    QVERIFY(QFile::link(m_root + QStringLiteral("/a/b/file"), m_root + QStringLiteral("/a/b/filelink")));
    const StateFile::ReadResult read = StateFile::readBelow(m_root, relative, 8);
    QCOMPARE(read.status, status);
    QCOMPARE(read.exists, exists);
    QCOMPARE(read.bytes, status == Status::Ok && exists ? QByteArray("bytes") : QByteArray());
}

void TestStateFile::readFaults_data()
{
    QTest::addColumn<Step>("step");
    QTest::addColumn<Status>("status");
    QTest::newRow("open") << Step::OpenRead << Status::OpenFailed;
    QTest::newRow("read") << Step::Read << Status::ReadFailed;
}

void TestStateFile::readFaults()
{
    QFETCH(Step, step);
    QFETCH(Status, status);
    const QString path = m_root + QStringLiteral("/state.json");
    const QString other = m_root + QStringLiteral("/other.json");
    QVERIFY(TestFiles::write(path, "{}") && TestFiles::write(other, "{}"));

    // The hook fails the step only on path. The same fault shows through verifyUnchanged, and
    // other.json still reads while the hook is installed.
    StateFile::ScopedFaultHook hook(StateFile::failStep(step, path));
    const StateFile::ReadResult read = StateFile::readBounded(path, 16);
    QCOMPARE(read.status, status);
    QVERIFY(read.bytes.isEmpty());
    QCOMPARE(StateFile::verifyUnchanged(path, 16, StateFile::digest("{}")), status);
    QCOMPARE(StateFile::readBounded(other, 16).status, Status::Ok);
}

void TestStateFile::readStableSeesTheFileItTook_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<Status>("status");
    QTest::addColumn<bool>("exists");
    QTest::newRow("untouched") << "" << Status::Ok << true;
    QTest::newRow("missing") << "missing" << Status::Ok << false;
    QTest::newRow("a link") << "link" << Status::Link << true;
    QTest::newRow("a FIFO") << "fifo" << Status::NotRegular << true;
    QTest::newRow("over the cap") << "big" << Status::TooLarge << true;
    QTest::newRow("grown after its size was taken") << "grow" << Status::Changed << true;
    QTest::newRow("cut short after its size was taken") << "shrink" << Status::Changed << true;
    QTest::newRow("another file swapped in") << "swap" << Status::Changed << true;
    QTest::newRow("a FIFO swapped in") << "swap-fifo" << Status::Changed << true;
    // A link that appears between the look and the open fails the open; exists stays true from the
    // look.
    QTest::newRow("a link swapped in") << "swap-link" << Status::OpenFailed << true;
}

// The size taken first is the size read, of the same file; a FIFO put in its place after the look
// opens without waiting for a writer and is refused, so the read never blocks.
void TestStateFile::readStableSeesTheFileItTook()
{
    QFETCH(QString, change);
    QFETCH(Status, status);
    QFETCH(bool, exists);
    const QString path = m_root + QStringLiteral("/source.json");
    const QString other = m_root + QStringLiteral("/other.json");
    QVERIFY(TestFiles::write(other, "{\"b\":2}"));
    if (change == u"link")
        QVERIFY(QFile::link(other, path));
    else if (change == u"fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (change != u"missing")
        QVERIFY(TestFiles::write(path, change == u"big" ? QByteArray(17, 'x') : QByteArray("{\"a\":1}")));
    // The hook runs at BeforeStableRead for this path. That point comes after readStable has taken
    // the size and before it reads, so the change lands in that gap.
    StateFile::ScopedFaultHook hook([&](Step step, const QString &at) {
        if (step != Step::BeforeStableRead || at != path)
            return 0;
        if (change == u"grow" || change == u"shrink")
            TestFiles::write(path, change == u"grow" ? QByteArray("{\"a\":10}") : QByteArray("{}"));
        // Made beside it first and renamed over it, so the new entry cannot reuse the old file's inode.
        const QString next = m_root + QStringLiteral("/next");
        if (change == u"swap")
            TestFiles::write(next, "{\"b\":1}");
        else if (change == u"swap-fifo")
            ::mkfifo(QFile::encodeName(next).constData(), 0600);
        else if (change == u"swap-link")
            QFile::link(other, next);
        if (change.startsWith(u"swap"))
            ::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData());
        // Returning 0 lets the step run normally after the change.
        return 0;
    });
    const StateFile::ReadResult read = StateFile::readStable(path, 16);
    QCOMPARE(read.status, status);
    QCOMPARE(read.exists, exists);
    // Bytes come back only for an Ok read of an existing file; every other outcome returns none.
    QCOMPARE(read.bytes, status == Status::Ok && exists ? QByteArray("{\"a\":1}") : QByteArray());
}

void TestStateFile::setAsideReplacesNothing()
{
    const QString path = m_root + QStringLiteral("/user.key");
    QVERIFY(TestFiles::write(path, "first"));
    QVERIFY(TestFiles::write(path + QStringLiteral(".damaged-1"), "older"));
    QString movedTo;
    // ".damaged-1" is taken, so the file moves to the first free number, 2. Nothing is
    // overwritten.
    QCOMPARE(StateFile::setAside(path, QStringLiteral(".damaged-"), &movedTo), Status::Ok);
    QCOMPARE(movedTo, path + QStringLiteral(".damaged-2"));
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(TestFiles::read(path + QStringLiteral(".damaged-1")), QByteArray("older"));
    QCOMPARE(TestFiles::read(movedTo), QByteArray("first"));

    // A missing file is nothing to do; a link is moved itself, never what it names.
    movedTo.clear();
    QCOMPARE(StateFile::setAside(path, QStringLiteral(".damaged-"), &movedTo), Status::Ok);
    QVERIFY(movedTo.isEmpty());
    // The link at path points to ".damaged-1"; with 1 and 2 taken, setting it aside must move the
    // link itself to 3.
    QVERIFY(QFile::link(movedTo = path + QStringLiteral(".damaged-1"), path));
    QCOMPARE(StateFile::setAside(path, QStringLiteral(".damaged-"), &movedTo), Status::Ok);
    QVERIFY(QFileInfo(path + QStringLiteral(".damaged-3")).isSymLink());
    QCOMPARE(TestFiles::read(path + QStringLiteral(".damaged-1")), QByteArray("older"));

    QVERIFY(TestFiles::write(path, "again"));
    // A fault on the Commit step for path fails the move, and the file stays where it was with its
    // bytes.
    StateFile::ScopedFaultHook hook(StateFile::failStep(Step::Commit, path));
    QCOMPARE(StateFile::setAside(path, QStringLiteral(".damaged-")), Status::CommitFailed);
    QCOMPARE(TestFiles::read(path), QByteArray("again"));
}

// A stage moves only where nothing is, not even an empty folder; a folder goes only while empty.
void TestStateFile::foldersMoveAndGoOnlyWhereTheyMay()
{
    const QString stage = m_root + QStringLiteral("/.target.stage");
    const QString target = m_root + QStringLiteral("/target");
    QVERIFY(QDir().mkpath(stage + QStringLiteral("/sub")));
    QVERIFY(QDir().mkdir(target));
    // The target is an existing empty folder, and even that blocks the move. The stage holds
    // "sub", so removing it is refused too.
    QCOMPARE(StateFile::renameNew(stage, target), Status::CommitFailed);
    QCOMPARE(StoragePaths::removeFolder(stage), Status::WriteFailed);
    QCOMPARE(StoragePaths::removeFolder(target), Status::Ok);
    // Removing an empty folder succeeds, and removing it again once it is gone is still Ok.
    QCOMPARE(StoragePaths::removeFolder(target), Status::Ok);
    {
        // A fault on Commit at the target's path fails the move, which shows the commit step is
        // keyed to the new name.
        StateFile::ScopedFaultHook hook(StateFile::failStep(Step::Commit, target, ENOSPC));
        QCOMPARE(StateFile::renameNew(stage, target), Status::CommitFailed);
    }
    QCOMPARE(StateFile::renameNew(stage, target), Status::Ok);
    QVERIFY(QFileInfo(target + QStringLiteral("/sub")).isDir());
    QVERIFY(!QFileInfo::exists(stage));
    // A link under the stage's name is refused as Link, and the folder it points to survives.
    QVERIFY(QFile::link(target, stage));
    QCOMPARE(StoragePaths::removeFolder(stage), Status::Link);
    QVERIFY(QFileInfo(target).isDir());
}

// Whatever the prefix, only "<prefix>" and six letters or digits that nobody holds go.
void TestStateFile::leftoversOfAnyPrefix()
{
    // Only ".mipo-write-Ab12Cd" has the prefix followed by exactly six letters or digits. The
    // other names have five, seven, a hyphen, or lack the leading dot.
    for (const char *name : {".mipo-write-Ab12Cd", ".mipo-write-Ab12C", ".mipo-write-Ab12Cd1", "mipo-write-Ab12Cd",
                             ".mipo-write-Ab-2Cd", ".mipo-write-Held01"})
        QVERIFY(TestFiles::write(m_root + QLatin1Char('/') + QLatin1String(name), "x"));
    QVERIFY(QDir().mkdir(m_root + QStringLiteral("/.mipo-write-Folder")));
    QVERIFY(QFile::link(m_root + QStringLiteral("/mipo-write-Ab12Cd"), m_root + QStringLiteral("/.mipo-write-Link01")));
    // An exclusive flock marks a writer still filling the file, so removeLeftovers must skip it
    // even though its name fits.
    QFile held(m_root + QStringLiteral("/.mipo-write-Held01"));
    QVERIFY(held.open(QIODevice::ReadOnly));
    QCOMPARE(::flock(held.handle(), LOCK_EX | LOCK_NB), 0);
    // The count is of entries removed: one, as the folder, the link and the held file stay too.
    QCOMPARE(StateFile::removeLeftovers(m_root, QStringLiteral(".mipo-write-")), 1);
    QCOMPARE(entries(m_root), (QStringList{".mipo-write-Ab-2Cd", ".mipo-write-Ab12C", ".mipo-write-Ab12Cd1",
                                           ".mipo-write-Folder", ".mipo-write-Held01", ".mipo-write-Link01",
                                           "mipo-write-Ab12Cd"}));
}

void TestStateFile::verifyUnchanged_data()
{
    QTest::addColumn<QString>("onDisk");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<Status>("status");

    const QByteArray digest = StateFile::digest("saved");
    // An empty expected digest means no file is expected: a missing file is then Ok and any file
    // at all is Changed.
    QTest::newRow("missing, none expected") << "" << QByteArray() << Status::Ok;
    QTest::newRow("missing, digest expected") << "" << digest << Status::Changed;
    QTest::newRow("appeared, none expected") << "saved" << QByteArray() << Status::Changed;
    QTest::newRow("same bytes") << "saved" << digest << Status::Ok;
    QTest::newRow("one byte changed") << "saveD" << digest << Status::Changed;
    // An empty file has a digest too, and it differs from the digest of "saved".
    QTest::newRow("emptied") << "@empty" << digest << Status::Changed;
    // 14 bytes against the cap of 8 gives TooLarge, whatever the digest would say.
    QTest::newRow("grew over cap") << "saved and more" << digest << Status::TooLarge;
    QTest::newRow("replaced by link") << "@link" << digest << Status::Link;
    QTest::newRow("replaced by directory") << "@dir" << digest << Status::NotRegular;
}

void TestStateFile::verifyUnchanged()
{
    QFETCH(QString, onDisk);
    QFETCH(QByteArray, expected);
    QFETCH(Status, status);

    const QString path = m_root + QStringLiteral("/state.json");
    if (onDisk == QLatin1String("@empty"))
        QVERIFY(TestFiles::write(path, QByteArray()));
    else if (onDisk == QLatin1String("@link"))
        QVERIFY(TestFiles::write(m_root + QStringLiteral("/real"), "saved") && QFile::link(QStringLiteral("real"), path));
    else if (onDisk == QLatin1String("@dir"))
        QVERIFY(QDir(m_root).mkdir(QStringLiteral("state.json")));
    else if (!onDisk.isEmpty())
        QVERIFY(TestFiles::write(path, onDisk.toUtf8()));

    QCOMPARE(StateFile::verifyUnchanged(path, 8, expected), status);
}

void TestStateFile::ensureDirectory()
{
    // Missing parents "a" and "b" are made on the way; the last folder ends at mode 0700.
    const QString nested = m_root + QStringLiteral("/a/b/business");
    QCOMPARE(StateFile::ensureDirectory(nested), Status::Ok);
    QVERIFY(QFileInfo(nested).isDir());
    QCOMPARE(modeOf(nested), 0700);

    // An existing directory is restricted as well.
    const QString open = m_root + QStringLiteral("/open");
    QVERIFY(QDir(m_root).mkdir(QStringLiteral("open")));
    // 0x7755 in Qt's permission flags is mode 0755, as the link row of ensureDirectoryRefusals
    // checks on disk.
    QVERIFY(QFile::setPermissions(open, QFileDevice::Permissions(0x7755)));
    QCOMPARE(StateFile::ensureDirectory(open), Status::Ok);
    QCOMPARE(modeOf(open), 0700);
}

void TestStateFile::ensureDirectoryRefusals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Status>("status");
    QTest::newRow("link to directory") << "link" << Status::Link;
    QTest::newRow("regular file") << "file" << Status::NotDirectory;
    QTest::newRow("under a file") << "under-file" << Status::MakeDirectoryFailed;
    QTest::newRow("mkdir fault") << "fault-mkdir" << Status::MakeDirectoryFailed;
    QTest::newRow("permissions fault") << "fault-permissions" << Status::DirectoryPermissionsFailed;
}

void TestStateFile::ensureDirectoryRefusals()
{
    QFETCH(QString, kind);
    QFETCH(Status, status);

    // Each kind sets up one refusal. For the link, the real folder keeps mode 0755, so no change
    // of mode went through the link.
    QString dir = m_root + QStringLiteral("/business");
    const QString real = m_root + QStringLiteral("/real");
    std::unique_ptr<StateFile::ScopedFaultHook> hook;
    if (kind == QLatin1String("link")) {
        QVERIFY(QDir(m_root).mkdir(QStringLiteral("real")));
        QVERIFY(QFile::setPermissions(real, QFileDevice::Permissions(0x7755)));
        QVERIFY(QFile::link(QStringLiteral("real"), dir));
    } else if (kind == QLatin1String("file")) {
        QVERIFY(TestFiles::write(dir, "x"));
    } else if (kind == QLatin1String("under-file")) {
        QVERIFY(TestFiles::write(dir, "x"));
        // The path now runs through a regular file, so the folder cannot be made at all.
        dir += QStringLiteral("/sub");
    } else if (kind == QLatin1String("fault-mkdir")) {
        hook = std::make_unique<StateFile::ScopedFaultHook>(StateFile::failStep(Step::MakeDirectory, dir));
    } else {
        hook = std::make_unique<StateFile::ScopedFaultHook>(
            StateFile::failStep(Step::SetDirectoryPermissions, dir));
    }
    QCOMPARE(StateFile::ensureDirectory(dir), status);
    if (kind == QLatin1String("link"))
        QCOMPARE(modeOf(real), 0755);
}

void TestStateFile::writeAtomically()
{
    const QString path = m_root + QStringLiteral("/state.json");
    QCOMPARE(StateFile::writeAtomically(path, "first"), Status::Ok);
    QCOMPARE(TestFiles::read(path), QByteArray("first"));
    // A file created by the save is owner read/write only.
    QCOMPARE(modeOf(path), 0600);

    // An existing file that others could read is replaced by an owner-only one.
    QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x6644)));
    // The third argument is a cap on the bytes: "second" is 6 bytes and fits a cap of 6.
    QCOMPARE(StateFile::writeAtomically(path, "second", 6), Status::Ok);
    QCOMPARE(TestFiles::read(path), QByteArray("second"));
    QCOMPARE(modeOf(path), 0600);
    // Only the target remains; the save file used on the way is gone.
    QCOMPARE(entries(m_root), QStringList{QStringLiteral("state.json")});

    // "too long" is 8 bytes against a cap of 6, so nothing is written and the old bytes stay.
    QVERIFY(!StateFile::writeAtomically(path, "too long", 6));
    QCOMPARE(TestFiles::read(path), QByteArray("second"));
}

void TestStateFile::writeRefusals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Status>("status");
    QTest::newRow("link") << "link" << Status::Link;
    QTest::newRow("dangling link") << "dangling" << Status::Link;
    QTest::newRow("directory") << "directory" << Status::NotRegular;
    QTest::newRow("over cap") << "cap" << Status::TooLarge;
    QTest::newRow("missing folder") << "no-folder" << Status::OpenSaveFailed;
}

void TestStateFile::writeRefusals()
{
    QFETCH(QString, kind);
    QFETCH(Status, status);

    QString path = m_root + QStringLiteral("/state.json");
    const QString target = m_root + QStringLiteral("/target");
    if (kind == QLatin1String("link")) {
        QVERIFY(TestFiles::write(target, "kept"));
        QVERIFY(QFile::link(QStringLiteral("target"), path));
    } else if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::link(QStringLiteral("target"), path));
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir(m_root).mkdir(QStringLiteral("state.json")));
    } else if (kind == QLatin1String("cap")) {
        QVERIFY(TestFiles::write(path, "kept"));
    } else {
        path = m_root + QStringLiteral("/missing/state.json");
    }
    // Each refusal must leave the folder listing exactly as it was: no temporary, and no file
    // created in place of a link.
    const QStringList before = entries(m_root);

    // In the cap row the existing 4 bytes fit, but the new 9 bytes pass the cap of 8. The row with
    // no folder must not create the folder either.
    QCOMPARE(StateFile::writeAtomically(path, kind == QLatin1String("cap") ? "new bytes" : "new", 8), status);
    QCOMPARE(entries(m_root), before);
    if (kind == QLatin1String("link"))
        QCOMPARE(TestFiles::read(target), QByteArray("kept"));
    if (kind == QLatin1String("cap"))
        QCOMPARE(TestFiles::read(path), QByteArray("kept"));
}

void TestStateFile::writeFaultsKeepOldFile_data()
{
    QTest::addColumn<Step>("step");
    QTest::addColumn<int>("error");
    QTest::addColumn<Status>("status");
    // Shared with writeNewFileFaultsLeaveNothing, so both kinds of write are failed at the same
    // steps with the same errors.
    QTest::newRow("open") << Step::OpenSave << EIO << Status::OpenSaveFailed;
    QTest::newRow("permissions") << Step::SetPermissions << EPERM << Status::PermissionsFailed;
    QTest::newRow("write, disk full") << Step::Write << ENOSPC << Status::WriteFailed;
    QTest::newRow("write, I/O error") << Step::Write << EIO << Status::WriteFailed;
    QTest::newRow("sync, disk full") << Step::Sync << ENOSPC << Status::SyncFailed;
    QTest::newRow("sync, I/O error") << Step::Sync << EIO << Status::SyncFailed;
    QTest::newRow("rename") << Step::Commit << EIO << Status::CommitFailed;
}

void TestStateFile::writeFaultsKeepOldFile()
{
    QFETCH(Step, step);
    QFETCH(int, error);
    QFETCH(Status, status);
    const QString path = m_root + QStringLiteral("/state.json");
    const QString other = m_root + QStringLiteral("/other.json");
    QVERIFY(TestFiles::write(path, "old"));

    {
        // While the hook fails this path, another path in the same folder still saves. Once the
        // hook is gone, the same save succeeds.
        StateFile::ScopedFaultHook hook(StateFile::failStep(step, path, error));
        QCOMPARE(StateFile::writeAtomically(path, "new"), status);
        QCOMPARE(TestFiles::read(path), QByteArray("old"));
        // No temporary file is left behind, and other paths are not affected.
        QCOMPARE(entries(m_root), QStringList{QStringLiteral("state.json")});
        QCOMPARE(StateFile::writeAtomically(other, "other"), Status::Ok);
    }
    QCOMPARE(StateFile::writeAtomically(path, "new"), Status::Ok);
    QCOMPARE(TestFiles::read(path), QByteArray("new"));
}

// A write the kernel itself refuses part-way (the file size limit, as a full disk would) fails the save
// and leaves the old file whole, however large the bytes.
void TestStateFile::realWriteFailureKeepsOldFile()
{
    const QString path = m_root + QStringLiteral("/preferences.json");
    const QByteArray old = QByteArray("{\"schema\":\"old\",\"keep\":1}");
    QVERIFY(TestFiles::write(path, old));
    const QByteArray large(256 * 1024, 'x');
    struct rlimit before {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // The file size limit raises SIGXFSZ, which would end the process. With the signal ignored,
    // the write that passes the limit fails with an error instead.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = before;
    // 4096 bytes against 256 KiB: the kernel refuses part of the way through the write.
    limited.rlim_cur = 4096;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const Status status = StateFile::writeAtomically(path, large);
    const Status created = StateFile::writeNewFile(m_root + QStringLiteral("/new.json"), large);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    QCOMPARE(status, Status::WriteFailed);
    QCOMPARE(created, Status::WriteFailed);
    QCOMPARE(TestFiles::read(path), old);
    // The new file was never created and the old one was not replaced: the folder holds the old
    // file and nothing else.
    QCOMPARE(entries(m_root), QStringList{QStringLiteral("preferences.json")});
}

// Files and the folders made for them get their modes whatever the umask (002 on many desktops).
void TestStateFile::modesIgnoreTheUmask()
{
    // Restored right after the calls and before any comparison, for the same reason as the size
    // limit above.
    const mode_t previous = ::umask(002);
    const QString folder = m_root + QStringLiteral("/store/inner");
    const Status folderStatus = StateFile::ensureDirectory(folder);
    const QString plain = m_root + QStringLiteral("/made/deeper");
    const Status plainStatus = StateFile::makeDirectory(plain);
    const Status saved = StateFile::writeAtomically(folder + QStringLiteral("/state.json"), "x");
    const Status created = StateFile::writeNewFile(folder + QStringLiteral("/new.json"), "y");
    // kOwnerProgram gives the file mode 0700 where the default is 0600.
    const Status program = StateFile::writeNewFile(folder + QStringLiteral("/helper"), "z", StateFile::kOwnerProgram);
    ::umask(previous);
    QCOMPARE(folderStatus, Status::Ok);
    QCOMPARE(plainStatus, Status::Ok);
    // Every folder made on the way, not only the last.
    for (const QString &made : {m_root + QStringLiteral("/store"), m_root + QStringLiteral("/made"), plain})
        QCOMPARE(modeOf(made), 0700);
    QCOMPARE(saved, Status::Ok);
    QCOMPARE(created, Status::Ok);
    QCOMPARE(program, Status::Ok);
    QCOMPARE(modeOf(folder), 0700);
    QCOMPARE(modeOf(folder + QStringLiteral("/state.json")), 0600);
    QCOMPARE(modeOf(folder + QStringLiteral("/new.json")), 0600);
    QCOMPARE(modeOf(folder + QStringLiteral("/helper")), 0700);
}

// A new file killed before its rename is not there at all, not there empty; a save file such a kill left
// beside it (where the file system cannot keep it unnamed) is removed, and one another writer still fills
// is not.
void TestStateFile::newFileAppearsWholeOrNotAtAll()
{
    const QString path = m_root + QStringLiteral("/key");
    // A child process is killed after writing the new file but before its rename. No file may
    // appear under the final name.
    QVERIFY(TestFiles::killNewFileBeforeRename(path, "secret key bytes"));
    QVERIFY(!QFileInfo::exists(path));
    const QStringList killed = entries(m_root);
    // Depending on the file system, the killed save file either had no name or lies beside the
    // target with a ".key." prefix.
    QVERIFY(killed.size() <= 1);
    for (const QString &name : killed)
        QVERIFY(name.startsWith(QStringLiteral(".key.")));

    // One unheld leftover and one still held by flock, standing for a live writer.
    QVERIFY(TestFiles::write(m_root + QStringLiteral("/.key.Left01"), "partial"));
    QFile busy(m_root + QStringLiteral("/.key.Busy01"));
    QVERIFY(busy.open(QIODevice::WriteOnly));
    QCOMPARE(::flock(busy.handle(), LOCK_EX | LOCK_NB), 0);
    // The unheld leftover and the killed one are removed and counted. The held one stays until its
    // flock goes.
    QCOMPARE(StateFile::removeNewFileLeftovers(path), 1 + int(killed.size()));
    QCOMPARE(entries(m_root), QStringList{QStringLiteral(".key.Busy01")});
    busy.close();
    // Closing the file drops its flock, so the next pass removes it.
    QCOMPARE(StateFile::removeNewFileLeftovers(path), 1);
    QCOMPARE(entries(m_root), QStringList());
    QCOMPARE(StateFile::writeNewFile(path, "whole"), Status::Ok);
    QCOMPARE(TestFiles::read(path), QByteArray("whole"));
}

void TestStateFile::removeFile()
{
    const QString path = m_root + QStringLiteral("/record.json");
    const QString target = m_root + QStringLiteral("/target.json");
    const QString link = m_root + QStringLiteral("/link.json");
    QVERIFY(TestFiles::write(path, "record"));
    QVERIFY(TestFiles::write(target, "kept"));
    QVERIFY(QFile::link(target, link));
    {
        // A fault on the Remove step gives WriteFailed, and the file keeps its bytes.
        StateFile::ScopedFaultHook hook(StateFile::failStep(Step::Remove, path));
        QCOMPARE(StateFile::removeFile(path), Status::WriteFailed);
        QCOMPARE(TestFiles::read(path), QByteArray("record"));
    }
    QCOMPARE(StateFile::removeFile(path), Status::Ok);
    QVERIFY(!QFileInfo::exists(path));
    // Removing a file that is already gone is Ok.
    QCOMPARE(StateFile::removeFile(path), Status::Ok);
    // A link goes itself; what it points to stays.
    QCOMPARE(StateFile::removeFile(link), Status::Ok);
    QVERIFY(!QFileInfo(link).isSymLink());
    QCOMPARE(TestFiles::read(target), QByteArray("kept"));
}

// How an existing entry is opened: "file" and "folder" for reading, "update" a file for reading and writing.
void TestStateFile::openForReading_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("as");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<Status>("status");
    QTest::newRow("file") << "file" << "file" << true << Status::Ok;
    QTest::newRow("folder") << "folder" << "folder" << true << Status::Ok;
    QTest::newRow("file for update") << "file" << "update" << true << Status::Ok;
    QTest::newRow("link to a file") << "link" << "file" << false << Status::Link;
    QTest::newRow("link to a file for update") << "link" << "update" << false << Status::Link;
    QTest::newRow("link to a folder") << "folderlink" << "folder" << false << Status::Link;
    QTest::newRow("file asked for as a folder") << "file" << "folder" << false << Status::OpenFailed;
    QTest::newRow("folder for update") << "folder" << "update" << false << Status::NotRegular;
    QTest::newRow("missing") << "missing" << "file" << false << Status::OpenFailed;
    QTest::newRow("missing for update") << "missing" << "update" << false << Status::OpenFailed;
    // Opened at once, never waited on: the caller sees what it is on the descriptor.
    QTest::newRow("FIFO") << "fifo" << "file" << true << Status::Ok;
    QTest::newRow("FIFO for update") << "fifo" << "update" << true << Status::Ok;
}

void TestStateFile::openForReading()
{
    QFETCH(QString, entry);
    QFETCH(QString, as);
    QFETCH(bool, opened);
    QFETCH(Status, status);
    QVERIFY(TestFiles::write(m_root + QStringLiteral("/file"), "file"));
    QVERIFY(QDir().mkdir(m_root + QStringLiteral("/folder")));
    QVERIFY(QFile::link(m_root + QStringLiteral("/file"), m_root + QStringLiteral("/link")));
    QVERIFY(QFile::link(m_root + QStringLiteral("/folder"), m_root + QStringLiteral("/folderlink")));
    QVERIFY(::mkfifo(QFile::encodeName(m_root + QStringLiteral("/fifo")).constData(), 0600) == 0);

    // Busy is a status no row expects, so the comparison proves the open set it.
    Status seen = Status::Busy;
    const QString path = m_root + QLatin1Char('/') + entry;
    const bool folder = as == QLatin1String("folder");
    const bool update = as == QLatin1String("update");
    // openForUpdate opens a file for reading and writing; openForReading opens a file, or a folder
    // when the flag is set.
    const int fd = update ? StateFile::openForUpdate(path, &seen) : StateFile::openForReading(path, folder, &seen);
    const auto closing = qScopeGuard([fd] {
        if (fd >= 0)
            ::close(fd);
    });
    QCOMPARE(fd >= 0, opened);
    QCOMPARE(seen, status);
    if (fd < 0)
        return;
    // Each descriptor is close-on-exec and has exactly the access mode asked for.
    QVERIFY(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    QCOMPARE(::fcntl(fd, F_GETFL) & O_ACCMODE, update ? O_RDWR : O_RDONLY);
    struct stat info {};
    QCOMPARE(::fstat(fd, &info), 0);
    QCOMPARE(S_ISDIR(info.st_mode), folder);
    // A FIFO is handed back open, and the caller learns its type from fstat on the descriptor.
    QCOMPARE(S_ISFIFO(info.st_mode), entry == QLatin1String("fifo"));
    if (update && entry == QLatin1String("file")) {
        // A positional write of one byte through the update descriptor changes the file in place:
        // "file" becomes "File".
        QCOMPARE(::pwrite(fd, "F", 1, 0), ssize_t(1));
        QCOMPARE(TestFiles::read(path), QByteArray("File"));
    }
}

void TestStateFile::readAtReadsWhereAsked()
{
    const QString path = m_root + QStringLiteral("/digits");
    QVERIFY(TestFiles::write(path, "0123456789"));
    const int fd = StateFile::openForReading(path, false);
    QVERIFY(fd >= 0);
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    char buffer[8] = {};
    // readAt reads at the offset given and asks nothing of the descriptor's position.
    QCOMPARE(StateFile::readAt(fd, 3, buffer, 4), qint64(4));
    QCOMPARE(QByteArray(buffer, 4), QByteArray("3456"));
    // Again from the start: nothing depends on where an earlier read stopped.
    QCOMPARE(StateFile::readAt(fd, 0, buffer, 8), qint64(8));
    QCOMPARE(QByteArray(buffer, 8), QByteArray("01234567"));
    // At offset 8 only "89" is left, so 2 bytes come back. At the end 0 come back, and a bad
    // descriptor gives -1.
    QCOMPARE(StateFile::readAt(fd, 8, buffer, 8), qint64(2));
    QCOMPARE(StateFile::readAt(fd, 10, buffer, 8), qint64(0));
    QCOMPARE(StateFile::readAt(-1, 0, buffer, 8), qint64(-1));
}

void TestStateFile::writeNewFile()
{
    const QString path = m_root + QStringLiteral("/evidence.json");
    QCOMPARE(StateFile::writeNewFile(path, "evidence"), Status::Ok);
    QCOMPARE(TestFiles::read(path), QByteArray("evidence"));
    QCOMPARE(modeOf(path), 0600);

    // An existing name is refused with OpenSaveFailed, and the first bytes stay.
    QCOMPARE(StateFile::writeNewFile(path, "again"), Status::OpenSaveFailed);
    QCOMPARE(TestFiles::read(path), QByteArray("evidence"));

    const QString link = m_root + QStringLiteral("/link.json");
    QVERIFY(QFile::link(QStringLiteral("created-through-link"), link));
    // A dangling link under the name is refused. The save is not followed through it, so the
    // link's target is never created.
    QCOMPARE(StateFile::writeNewFile(link, "x"), Status::OpenSaveFailed);
    QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/created-through-link")));
}

void TestStateFile::writeNewFileFaultsLeaveNothing_data()
{
    writeFaultsKeepOldFile_data();
}

void TestStateFile::writeNewFileFaultsLeaveNothing()
{
    QFETCH(Step, step);
    QFETCH(int, error);
    QFETCH(Status, status);
    const QString path = m_root + QStringLiteral("/evidence.json");
    StateFile::ScopedFaultHook hook(StateFile::failStep(step, path, error));
    QCOMPARE(StateFile::writeNewFile(path, "evidence"), status);
    // Every fault leaves the folder empty: no partial file under the name and no save file beside
    // it.
    QCOMPARE(entries(m_root), QStringList());
}

void TestStateFile::folderIsSyncedAfterEveryRenameAndRemoval_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("named");
    for (const char *entry : {"replace", "replace in an open folder", "replace in pieces", "new", "new in an open folder",
                              "new in pieces", "new with a save prefix"}) {
        QTest::addRow("%s", entry) << QString::fromLatin1(entry) << false;
        // Where the file system cannot keep the save file unnamed it is renamed, not linked, into place.
        QTest::addRow("%s, named save file", entry) << QString::fromLatin1(entry) << true;
    }
    for (const char *entry : {"rename to a new name", "rename into another folder", "set aside", "remove",
                              "remove in an open folder"})
        QTest::addRow("%s", entry) << QString::fromLatin1(entry) << false;
}

// Once a name has moved into place or gone, its folder is flushed (both folders when a rename crosses two)
// so the change survives a power cut. A flush that fails is reported, though what moved stays moved: the
// new bytes in place and no save file left.
void TestStateFile::folderIsSyncedAfterEveryRenameAndRemoval()
{
    QFETCH(QString, entry);
    QFETCH(bool, named);
    // Resolved through any links, since the flushed folders are compared as strings with the paths
    // the hook receives.
    const QString root = QFileInfo(m_root).canonicalFilePath();
    const QString folder = root + QStringLiteral("/folder");
    const QString other = root + QStringLiteral("/other");
    const QString target = folder + QStringLiteral("/state.json");
    const QString source = (entry == u"rename into another folder" ? other : folder) + QStringLiteral("/source.json");
    const bool removes = entry.startsWith(u"remove");
    const QStringList synced = entry == u"rename into another folder" ? QStringList{folder, other} : QStringList{folder};
    // The step that moves or removes the name, which the flush must follow.
    const Step moves = removes ? Step::Remove : Step::Commit;
    // What the folder holds once the entry is done.
    const QStringList left = removes                 ? QStringList()
        : entry == u"set aside"                      ? QStringList{QStringLiteral("state.json.aside-1")}
                                                     : QStringList{QStringLiteral("state.json")};

    // Rebuilds both folders from nothing on each call, so the same entry can be run again under
    // another hook. Returns the status of the single call under test.
    const auto run = [&] {
        QDir(folder).removeRecursively();
        QDir(other).removeRecursively();
        if (!QDir().mkpath(folder) || !QDir().mkpath(other))
            return Status::MakeDirectoryFailed;
        if (entry.startsWith(u"replace") || removes || entry == u"set aside")
            TestFiles::write(target, entry == u"set aside" ? "new" : "old");
        if (entry.startsWith(u"rename"))
            TestFiles::write(source, "new");
        // Opened for the "open folder" entries and closed by the guard whichever branch returns.
        const int opened = StateFile::openForReading(folder, true);
        const auto close = qScopeGuard([opened] { ::close(opened); });
        if (entry == u"replace")
            return StateFile::writeAtomically(target, "new");
        if (entry == u"replace in an open folder")
            return StateFile::writeAtomically(opened, QStringLiteral("state.json"), "new");
        if (entry == u"new")
            return StateFile::writeNewFile(target, "new");
        if (entry == u"new in an open folder")
            return StateFile::writeNewFile(opened, QStringLiteral("state.json"), "new");
        if (entry == u"new with a save prefix")
            return StateFile::writeNewFile(target, "new", QStringLiteral(".mipo-write-"));
        if (entry.endsWith(u"in pieces")) {
            StateFile::AtomicFile file(target, StateFile::kOwnerFile,
                                       entry.startsWith(u"new") ? StateFile::AtomicFile::Place::New
                                                                : StateFile::AtomicFile::Place::Replace);
            Status status = file.open();
            for (const char *piece : {"ne", "w"}) {
                if (status == Status::Ok)
                    status = file.write(piece);
            }
            return status == Status::Ok ? file.commit() : status;
        }
        if (entry.startsWith(u"rename"))
            return StateFile::renameNew(source, target);
        if (entry == u"set aside")
            return StateFile::setAside(target, QStringLiteral(".aside-"));
        if (entry == u"remove")
            return StateFile::removeFile(target);
        // Only "remove in an open folder" reaches here.
        return StateFile::removeFile(opened, QStringLiteral("state.json"));
    };
    // After a success or a failed flush alike, the folder must hold exactly the expected entry
    // with the new bytes, and "other" must be empty.
    const auto done = [&] {
        QCOMPARE(entries(folder), left);
        QCOMPARE(entries(other), QStringList());
        if (!left.isEmpty())
            QCOMPARE(TestFiles::read(folder + u'/' + left.first()), QByteArray("new"));
    };

    // Every step and path the hook receives during the successful run, in order.
    QList<std::pair<Step, QString>> seen;
    {
        StateFile::ScopedFaultHook hook([&](Step step, const QString &path) {
            seen.append({step, path});
            return named && step == Step::OpenSave ? EOPNOTSUPP : 0;
        });
        QCOMPARE(run(), Status::Ok);
    }
    done();
    if (QTest::currentTestFailed())
        return;
    // Looks from the first step that moves or removes the name. Every folder flushed after it must
    // match synced in order: the target's folder, then the source's when they differ.
    const auto moved = std::find_if(seen.cbegin(), seen.cend(), [&](const auto &at) { return at.first == moves; });
    QVERIFY(moved != seen.cend());
    QStringList flushed;
    for (auto at = moved; at != seen.cend(); ++at) {
        if (at->first == Step::SyncDirectory)
            flushed.append(at->second);
    }
    QCOMPARE(flushed, synced);

    // Fails each expected flush in turn with EIO. The call must report SyncFailed, yet leave the
    // same result as a success.
    for (const QString &failing : synced) {
        StateFile::ScopedFaultHook hook([&](Step step, const QString &path) {
            if (named && step == Step::OpenSave)
                return EOPNOTSUPP;
            return step == Step::SyncDirectory && path == failing ? EIO : 0;
        });
        QCOMPARE(run(), Status::SyncFailed);
        done();
        if (QTest::currentTestFailed())
            return;
    }
}

void TestStateFile::lockIsExclusiveUntilDestroyed()
{
    const QString lockPath = StateFile::lockPath(m_root + QStringLiteral("/state.json"));
    // The lock path is the file's path with ".lock" added.
    QCOMPARE(lockPath, m_root + QStringLiteral("/state.json.lock"));

    auto first = std::make_unique<StateFile::Lock>(lockPath);
    QCOMPARE(first->tryLock(), Status::Ok);
    QVERIFY(first->isLocked());
    // Asking again while holding the lock is Ok and changes nothing.
    QCOMPARE(first->tryLock(), Status::Ok);

    StateFile::Lock second(lockPath);
    QCOMPARE(second.tryLock(), Status::Busy);
    QVERIFY(!second.isLocked());

    // Destroying the holder removes the lock file, after which the second object takes the lock.
    first.reset();
    QVERIFY(!QFileInfo::exists(lockPath));
    QCOMPARE(second.tryLock(), Status::Ok);
}

void TestStateFile::lockIgnoresAgeWithStaleTimeZero()
{
    // A live holder whose lock file is an hour old.
    const QString lockPath = m_root + QStringLiteral("/state.json.lock");
    StateFile::Lock holder(lockPath);
    QCOMPARE(holder.tryLock(), Status::Ok);
    const QByteArray content = TestFiles::read(lockPath);
    // The lock file begins with the holder's process id and a newline.
    QVERIFY(content.startsWith(QByteArray::number(QCoreApplication::applicationPid()) + '\n'));
    QFile file(lockPath);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Backdated by an hour, well past the 30 second stale time used below.
    QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    file.close();

    // With the default stale time of 0, age counts for nothing: a live holder keeps the lock, and
    // the file is not rewritten.
    QCOMPARE(StateFile::Lock(lockPath).tryLock(), Status::Busy);
    QCOMPARE(TestFiles::read(lockPath), content);
    // With a stale time the same file is taken over for its age: the parameter is honoured.
    StateFile::Lock patient(lockPath, 30000);
    QCOMPARE(patient.tryLock(), Status::Ok);
    QCOMPARE(StateFile::Lock(lockPath).tryLock(), Status::Busy);
    // The old holder letting go leaves the new holder's file in place.
    holder = StateFile::Lock(lockPath);
    QVERIFY(QFileInfo::exists(lockPath));
    QCOMPARE(StateFile::Lock(lockPath).tryLock(), Status::Busy);
}

void TestStateFile::lockWithoutLiveHolderIsTakenOver_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<int>("staleMs");
    // In every row, no live process holds a lock on the file: it may be empty, unreadable,
    // read-only, or name this process without being held.
    QTest::newRow("owner killed between create and write") << "killed" << 0;
    QTest::newRow("owner killed, stale time set") << "killed" << 30000;
    QTest::newRow("unreadable content") << "garbage" << 0;
    QTest::newRow("names a live process that holds nothing") << "live pid" << 0;
    QTest::newRow("read-only file") << "read-only" << 0;
}

void TestStateFile::lockWithoutLiveHolderIsTakenOver()
{
    QFETCH(QString, left);
    QFETCH(int, staleMs);
    const QString lockPath = m_root + QStringLiteral("/state.json.lock");
    if (left == QLatin1String("killed")) {
        QVERIFY(TestFiles::createThenKill(lockPath));
        QCOMPARE(QFileInfo(lockPath).size(), 0);
    } else if (left == QLatin1String("garbage")) {
        QVERIFY(TestFiles::write(lockPath, QByteArray("\xff\xfe\0\x01", 4)));
    } else if (left == QLatin1String("live pid")) {
        // Names this very process and host, yet no lock is held on the file, so the id written in
        // it is not enough to keep it.
        QVERIFY(TestFiles::write(lockPath, QByteArray::number(QCoreApplication::applicationPid()) + "\nMipoQt\n"
                                               + QSysInfo::machineHostName().toUtf8() + '\n'));
    } else {
        QVERIFY(TestFiles::write(lockPath, "x"));
        QVERIFY(QFile::setPermissions(lockPath, QFileDevice::ReadOwner));
    }

    auto lock = std::make_unique<StateFile::Lock>(lockPath, staleMs);
    QCOMPARE(lock->tryLock(), Status::Ok);
    // After a takeover the file holds this process's id, and another lock object is then turned
    // away.
    QVERIFY(TestFiles::read(lockPath).startsWith(QByteArray::number(QCoreApplication::applicationPid()) + '\n'));
    QCOMPARE(StateFile::Lock(lockPath, staleMs).tryLock(), Status::Busy);
    lock.reset();
    QVERIFY(!QFileInfo::exists(lockPath));
}

void TestStateFile::lockHasOneHolderAtATime()
{
    // Threads keep taking and releasing their own lock objects on one path: a release removes
    // the file while others may have it open, and none of them may then hold a lock too.
    const QString lockPath = m_root + QStringLiteral("/state.json.lock");
    std::atomic<int> holders = 0;
    std::atomic<int> overlaps = 0;
    std::atomic<int> taken = 0;
    QList<QThread *> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads each try 2000 times with their own lock object. holders counts current
        // holders, and overlaps counts any time a second one got in.
        threads.append(QThread::create([&] {
            for (int i = 0; i < 2000; ++i) {
                StateFile::Lock lock(lockPath);
                if (lock.tryLock() != Status::Ok)
                    continue;
                if (holders.fetch_add(1) != 0)
                    ++overlaps;
                ++taken;
                // Holding briefly widens the window in which another thread could wrongly take the
                // lock.
                QThread::usleep(20);
                holders.fetch_sub(1);
            }
        }));
        threads.last()->start();
    }
    for (QThread *thread : threads) {
        QVERIFY(thread->wait(60000));
        delete thread;
    }
    QCOMPARE(overlaps.load(), 0);
    QVERIFY(taken.load() > 0);
    // The last release removes the file, so nothing is left once all threads are done.
    QVERIFY(!QFileInfo::exists(lockPath));
}

void TestStateFile::lockPathAnomalies_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Status>("status");
    // A folder at the path is NotRegular and a link is Link. A fault on the Lock step reads as
    // Busy, and a missing folder is LockFailed.
    QTest::newRow("directory") << "directory" << Status::NotRegular;
    QTest::newRow("link") << "link" << Status::Link;
    QTest::newRow("fault") << "fault" << Status::Busy;
    QTest::newRow("missing folder") << "no-folder" << Status::LockFailed;
}

void TestStateFile::lockPathAnomalies()
{
    QFETCH(QString, kind);
    QFETCH(Status, status);
    QString lockPath = m_root + QStringLiteral("/state.json.lock");
    std::unique_ptr<StateFile::ScopedFaultHook> hook;
    if (kind == QLatin1String("directory"))
        QVERIFY(QDir(m_root).mkdir(QStringLiteral("state.json.lock")));
    else if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(QStringLiteral("elsewhere"), lockPath));
    else if (kind == QLatin1String("fault"))
        hook = std::make_unique<StateFile::ScopedFaultHook>(StateFile::failStep(Step::Lock, lockPath));
    else
        lockPath = m_root + QStringLiteral("/missing/state.json.lock");

    StateFile::Lock lock(lockPath);
    QCOMPARE(lock.tryLock(), status);
    QVERIFY(!lock.isLocked());
    // The dangling link was not followed, so its target was never created.
    QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/elsewhere")));
}

void TestStateFile::lockMovesWithItsOwner()
{
    const QString lockPath = m_root + QStringLiteral("/state.json.lock");
    StateFile::Lock moved(lockPath);
    {
        StateFile::Lock lock(lockPath);
        QCOMPARE(lock.tryLock(), Status::Ok);
        // Moving the held lock into moved leaves the moved-from object holding nothing. Its
        // destruction at the end of the scope does not release the lock.
        moved = std::move(lock);
    }
    QVERIFY(moved.isLocked());
    QCOMPARE(StateFile::Lock(lockPath).tryLock(), Status::Busy);
}

void TestStateFile::faultHookIsScopedAndTargeted()
{
    const QString path = m_root + QStringLiteral("/state.json");
    QList<Step> seen;
    {
        // Returns false, that is 0, so every step runs and is only recorded.
        StateFile::ScopedFaultHook outer([&](Step step, const QString &) {
            seen << step;
            return false;
        });
        {
            // The inner hook replaces the outer one while in scope, and it fails Commit only for
            // this exact path.
            StateFile::ScopedFaultHook inner(StateFile::failStep(Step::Commit, path));
            QCOMPARE(StateFile::writeAtomically(path, "x"), Status::CommitFailed);
            QCOMPARE(StateFile::writeAtomically(path + QStringLiteral(".other"), "x"), Status::Ok);
        }
        QVERIFY(seen.isEmpty());
        // The outer hook is back and sees every step of a save in order.
        QCOMPARE(StateFile::writeAtomically(path, "x"), Status::Ok);
        // The steps of a successful atomic save, in the order they run.
        QCOMPARE(seen, (QList<Step>{Step::OpenSave, Step::SetPermissions, Step::Write, Step::Sync, Step::Commit,
                                    Step::SyncDirectory, Step::AfterRename}));
    }
    seen.clear();
    // With both hooks gone, nothing records the steps.
    QCOMPARE(StateFile::writeAtomically(path, "y"), Status::Ok);
    QVERIFY(seen.isEmpty());
}

void TestStateFile::faultHookFromAnotherThread()
{
    // Installed on one thread, it applies to writes on every thread.
    const QString path = m_root + QStringLiteral("/state.json");
    // Installed here, it still fails a write made on another thread.
    StateFile::ScopedFaultHook hook(StateFile::failStep(Step::Write, path));
    Status status = Status::Ok;
    std::unique_ptr<QThread> thread(QThread::create([&] { status = StateFile::writeAtomically(path, "x"); }));
    thread->start();
    QVERIFY(thread->wait(30000));
    QCOMPARE(status, Status::WriteFailed);
}

void TestStateFile::saveSequenceStopsOnForeignChange()
{
    const QString dir = m_root + QStringLiteral("/business");
    const QString path = dir + QStringLiteral("/state.json");
    // A save in the order the store uses: make the folder, take the lock, check the file is as
    // last seen, then write. The lock goes when the lambda returns.
    const auto save = [&](const QByteArray &expected, const QByteArray &bytes) {
        if (const Status s = StateFile::ensureDirectory(dir); s != Status::Ok)
            return s;
        StateFile::Lock lock(StateFile::lockPath(path));
        if (const Status s = lock.tryLock(); s != Status::Ok)
            return s;
        if (const Status s = StateFile::verifyUnchanged(path, 64, expected); s != Status::Ok)
            return s;
        return StateFile::writeAtomically(path, bytes, 64);
    };

    // The file does not exist yet, so the digest is empty, which verifyUnchanged reads as "expect
    // no file".
    const StateFile::ReadResult loaded = StateFile::readBounded(path, 64);
    QCOMPARE(loaded.status, Status::Ok);
    QCOMPARE(save(loaded.digest, "one"), Status::Ok);
    QByteArray expected = StateFile::digest("one");
    QCOMPARE(save(expected, "two"), Status::Ok);
    expected = StateFile::digest("two");
    // No lock file is left between saves.
    QVERIFY(!QFileInfo::exists(StateFile::lockPath(path)));

    // Another writer rewrites the file: the next save leaves its bytes alone.
    QVERIFY(TestFiles::write(path, "foreign"));
    QCOMPARE(save(expected, "three"), Status::Changed);
    QCOMPARE(TestFiles::read(path), QByteArray("foreign"));

    // Another writer removes it: the save does not recreate it.
    QVERIFY(QFile::remove(path));
    QCOMPARE(save(expected, "three"), Status::Changed);
    QVERIFY(!QFileInfo::exists(path));

    // Another writer holds the lock: the save gives up at once.
    StateFile::Lock other(StateFile::lockPath(path));
    QCOMPARE(other.tryLock(), Status::Ok);
    // The save stops at Busy before it looks at the file at all.
    QCOMPARE(save({}, "three"), Status::Busy);
}

// A kill during a save leaves "<file>.XXXXXX"; at start every store folder of the profile is
// cleared of them, also for owners whose store will not load this time, and so is the folder of the
// account routing's records. One a live writer still fills, or another user's, stays.
void TestStateFile::profileLeftoversGoAtStart()
{
    // The store folders scanned here are business, tools, social/<id>, the profile root and
    // adopted-accounts. elsewhere and the folder under adopted-accounts are not among them.
    const QString social = m_root + QStringLiteral("/social/social-v1-0123");
    QVERIFY(QDir().mkpath(social));
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/business")));
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/tools")));
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/elsewhere")));
    const QString routing = m_root + QStringLiteral("/adopted-accounts");
    QVERIFY(QDir().mkpath(routing + QStringLiteral("/6f1c2a9e-3b7d-4c55-9a0e-1d2f3a4b5c6d")));
    // The routing record's write cut off before its rename.
    const QString record = routing + QStringLiteral("/active-0ab1.json");
    QVERIFY(TestFiles::write(record, "{}"));
    // The killed save leaves exactly one "active-0ab1.json." file with a six-character suffix, and
    // the record itself keeps "{}".
    QVERIFY(TestFiles::killSaveBeforeRename(record, "{\"selected\":\"\"}"));
    const QStringList cutOff = QDir(routing).entryList({QStringLiteral("active-0ab1.json.??????")}, QDir::Files);
    QCOMPARE(cutOff.size(), 1);
    // Each name here must be removed. The name after it must not be.
    const QStringList leftovers{QStringLiteral("business/0ab1.json.Ab3xY9"), QStringLiteral("tools/tools-1.json.q1w2e3"),
                                QStringLiteral("tools/tools-1.json.before-import.ZZ0000"),
                                QStringLiteral("social/social-v1-0123/session-v1.dpapi.aBcDeF"),
                                QStringLiteral("social/social-v1-0123/account-9.json.123456"),
                                QStringLiteral("preferences-v1.json.kK8LmN"),
                                QStringLiteral("adopted-accounts/") + cutOff.constFirst(),
                                QStringLiteral("adopted-accounts/active-9cd2.json.Zx81Qp")};
    const QStringList kept{QStringLiteral("business/0ab1.json"), QStringLiteral("business/0ab1.json.lock"),
                           QStringLiteral("adopted-accounts/active-0ab1.json"),
                           QStringLiteral("adopted-accounts/6f1c2a9e-3b7d-4c55-9a0e-1d2f3a4b5c6d/preferences-v1.json.Ab3xY9"),
                           QStringLiteral("adopted-accounts/notes.txt.Zx81Qp"),
                           QStringLiteral("business/notes.txt.Ab3xY9"), QStringLiteral("business/0ab1.json.Ab3x-9"),
                           QStringLiteral("tools/tools-1.json.weather"),
                           QStringLiteral("social/social-v1-0123/session-v1.dpapi.unreadable-1"),
                           QStringLiteral("elsewhere/x.json.Ab3xY9")};
    // The record and the cut-off save file already exist and are not written over.
    for (const QString &name : leftovers + kept) {
        if (!QFileInfo::exists(m_root + QLatin1Char('/') + name))
            QVERIFY(TestFiles::write(m_root + QLatin1Char('/') + name, "x"));
    }
    // A link that looks like a leftover is not followed or removed; nor is what it points to.
    QVERIFY(QFile::link(m_root + QStringLiteral("/elsewhere/x.json.Ab3xY9"),
                        m_root + QStringLiteral("/business/1.json.Link00")));
    // A record being written by a live writer, and a look-alike of another user's.
    const QString held = routing + QStringLiteral("/active-0ab1.json.Held01");
    QFile writer(held);
    QVERIFY(writer.open(QIODevice::WriteOnly));
    QCOMPARE(::flock(writer.handle(), LOCK_EX | LOCK_NB), 0);
    const QString foreign = routing + QStringLiteral("/active-0ab1.json.Other1");
    QVERIFY(TestFiles::write(foreign, "theirs"));
    // As root, the look-alike is given to other ids and must stay. Otherwise it belongs to this
    // user and counts as a leftover, hence the extra 1.
    const bool asRoot = ::geteuid() == 0;
    if (asRoot)
        QVERIFY(::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0);

    // Returns how many entries were removed.
    QCOMPARE(StateFile::removeProfileLeftovers(m_root), int(leftovers.size()) + (asRoot ? 0 : 1));
    for (const QString &name : leftovers)
        QVERIFY2(!QFile::exists(m_root + QLatin1Char('/') + name), qPrintable(name));
    for (const QString &name : kept)
        QVERIFY2(QFile::exists(m_root + QLatin1Char('/') + name), qPrintable(name));
    QVERIFY(QFileInfo(m_root + QStringLiteral("/business/1.json.Link00")).isSymLink());
    QVERIFY(QFile::exists(held));
    QCOMPARE(QFile::exists(foreign), asRoot);
    QCOMPARE(TestFiles::read(record), QByteArray("{}"));
}

// The names a save of state.json cut off before its rename leaves, as a store recognises them.
void TestStateFile::saveLeftoverNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("leftover");
    // Only the file's own name, a dot, and six letters or digits count. A leading dot marks a new
    // file's save file, which is not this one.
    QTest::newRow("a save file") << QByteArray("state.json.Ab3xY9") << true;
    QTest::newRow("the file itself") << QByteArray("state.json") << false;
    QTest::newRow("five letters") << QByteArray("state.json.Ab3xY") << false;
    QTest::newRow("seven letters") << QByteArray("state.json.Ab3xY9z") << false;
    QTest::newRow("not a letter") << QByteArray("state.json.Ab3-Y9") << false;
    QTest::newRow("its lock file") << QByteArray("state.json.lock") << false;
    QTest::newRow("another file's") << QByteArray("other.json.Ab3xY9") << false;
    QTest::newRow("a new file's") << QByteArray(".state.json.Ab3xY9") << false;
}

void TestStateFile::saveLeftoverNames()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, leftover);
    // Takes the path of the file being saved and a bare entry name from its folder.
    QCOMPARE(StateFile::isSaveLeftoverName(m_root + QStringLiteral("/state.json"), name), leftover);
}

QTEST_GUILESS_MAIN(TestStateFile)
#include "tst_statefile.moc"
