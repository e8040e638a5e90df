/*
 * Tests ProfileWriterLock, which guards a profile directory with a hidden lock file placed beside
 * it in the parent directory. Each test gets a fresh canonical temporary root from init(). The
 * tests check that a second holder is refused while the first lives, in the same process or
 * another one, and that destroying the holder removes the file. They also check that a lock left
 * by a dead or killed owner is taken over, that every refusal leaves the disk unchanged, and how
 * owns() compares paths. main() lets the binary rerun itself as the child process that these tests
 * start.
 */
#include "profile/profilewriterlock.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QTest>

#include "testfiles.h"

#include <cstdio>
#include <cstring>

namespace {

// The exact texts tryLock is expected to report; tests compare whole strings, so any wording
// change in the lock must be repeated here.
const QString kBusy = QStringLiteral("这份本地档案正在使用或迁移，请先退出另一份咪珀。");
const QString kNotDirectory = QStringLiteral("本地档案必须是普通目录，原数据已保留。");
const QString kBadPath = QStringLiteral("本地档案路径无效。");
const QString kBadParent = QStringLiteral("本地档案父目录不可用。");
const QString kLockAnomaly = QStringLiteral("本地档案锁异常，原数据已保留。");

// Lock file path as the lock names it, inside the parent rather than the profile directory: parent
// "/r" and name "profile" give "/r/.profile.mipo-writer.lock".
QString lockFileOf(const QString &parent, const QString &name)
{
    return parent + QStringLiteral("/.") + name + QStringLiteral(".mipo-writer.lock");
}

// True only when the file opens and every byte is written; WriteOnly truncates an existing file,
// so content replaces what was there.
bool writeFile(const QString &path, const QByteArray &bytes = "x")
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Child modes, run by the test itself in a second process:
//   --try-lock <dir>   print the outcome, exit 0 when locked
//   --hold-lock <dir>  print "locked", keep the lock until standard input closes
int runChild(int argc, char **argv)
{
    // argv[2] is the profile directory; main routes here only when argc is 3.
    ProfileWriterLock lock(QString::fromLocal8Bit(argv[2]));
    QString error;
    const bool locked = lock.tryLock(&error);
    // One line per outcome so the parent can use readLine; the error goes out as UTF-8 to match
    // fromUtf8 on the reading side.
    std::fputs(locked ? "locked\n" : (error + QLatin1Char('\n')).toUtf8().constData(), stdout);
    // stdout is a pipe and would stay buffered while the child blocks on stdin, leaving the parent
    // waiting for "locked" forever.
    std::fflush(stdout);
    if (locked && std::strcmp(argv[1], "--hold-lock") == 0) {
        // Blocks until the parent closes the write channel; the lock lives until return, so only a
        // normal exit runs its destructor and releases it.
        while (std::fgetc(stdin) != EOF) {
        }
    }
    Q_UNUSED(argc);
    // Exit code 0 means locked and 1 means refused, as secondProcessIsBusy and
    // secondProcessHoldsLock expect.
    return locked ? 0 : 1;
}

} // namespace

class TestProfileWriterLock : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void missingDirectoryCreatesParentsOnly();
    void secondLockIsBusyUntilFirstIsDestroyed();
    void oldLockFileIsNotTakenOver();
    void lockOfKilledOwnerIsTakenOver_data();
    void lockOfKilledOwnerIsTakenOver();
    void lockFromDeadOwnerIsTakenOver();
    void heldLockAnswersWithoutChecks();
    void refusals_data();
    void refusals();
    void owns_data();
    void owns();
    void ownsNothingWithoutLock();
    void failedAttemptKeepsOtherHoldersLock();
    void secondProcessIsBusy();
    void secondProcessHoldsLock();

private:
    // Held by pointer so init() can replace it before each test; the previous directory is deleted
    // with its contents when replaced.
    std::unique_ptr<QTemporaryDir> m_temp;
    // Canonical form, so paths built from it match what the lock resolves even if the temporary
    // location lies under a symbolic link.
    QString m_root;
};

void TestProfileWriterLock::init()
{
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    m_root = QFileInfo(m_temp->path()).canonicalFilePath();
}

void TestProfileWriterLock::missingDirectoryCreatesParentsOnly()
{
    const QString parent = m_root + QStringLiteral("/a/b");
    ProfileWriterLock lock(parent + QStringLiteral("/profile"));
    // Preset to a non-empty value to prove success clears the error out-parameter.
    QString error = QStringLiteral("stale");
    QVERIFY(lock.tryLock(&error));
    QCOMPARE(error, QString());
    QVERIFY(QFileInfo(parent).isDir());
    // Only the missing parents are created, not the profile directory itself.
    QVERIFY(!QFileInfo::exists(parent + QStringLiteral("/profile")));
    QVERIFY(QFileInfo(lockFileOf(parent, QStringLiteral("profile"))).isFile());
}

void TestProfileWriterLock::secondLockIsBusyUntilFirstIsDestroyed()
{
    const QString dir = m_root + QStringLiteral("/profile");
    auto first = std::make_unique<ProfileWriterLock>(dir);
    QVERIFY(first->tryLock());

    ProfileWriterLock second(dir);
    QString error;
    QVERIFY(!second.tryLock(&error));
    QCOMPARE(error, kBusy);
    QVERIFY(!second.owns(dir));

    // Destroying the holder removes the lock file; the same refused object may then retry and
    // succeed.
    first.reset();
    QVERIFY(!QFileInfo::exists(lockFileOf(m_root, QStringLiteral("profile"))));
    QVERIFY(second.tryLock(&error));
    QCOMPARE(error, QString());
    QVERIFY(second.owns(dir));
}

void TestProfileWriterLock::oldLockFileIsNotTakenOver()
{
    // The lock file of a live holder, a day old.
    const QString dir = m_root + QStringLiteral("/profile");
    const QString lockPath = lockFileOf(m_root, QStringLiteral("profile"));
    ProfileWriterLock first(dir);
    QVERIFY(first.tryLock());
    QFile lockFile(lockPath);
    QVERIFY(lockFile.open(QIODevice::ReadWrite));
    // Back-dating by a day shows that age alone never makes a lock stale while its owner lives.
    QVERIFY(lockFile.setFileTime(QDateTime::currentDateTimeUtc().addDays(-1), QFileDevice::FileModificationTime));
    lockFile.close();

    ProfileWriterLock second(dir);
    QString error;
    QVERIFY(!second.tryLock(&error));
    QCOMPARE(error, kBusy);
    QVERIFY(QFileInfo::exists(lockPath));
    QVERIFY(first.owns(dir));
}

void TestProfileWriterLock::lockOfKilledOwnerIsTakenOver_data()
{
    QTest::addColumn<QByteArray>("content");
    // Empty row: the file exists with no content; the other row overwrites it with nine non-text
    // bytes including a NUL.
    QTest::newRow("killed between creating and writing") << QByteArray();
    QTest::newRow("unreadable") << QByteArray("\xff\0garbage", 9);
}

void TestProfileWriterLock::lockOfKilledOwnerIsTakenOver()
{
    QFETCH(QByteArray, content);
    const QString dir = m_root + QStringLiteral("/profile");
    const QString lockPath = lockFileOf(m_root, QStringLiteral("profile"));
    QVERIFY(TestFiles::createThenKill(lockPath));
    if (!content.isEmpty())
        QVERIFY(writeFile(lockPath, content));

    auto lock = std::make_unique<ProfileWriterLock>(dir);
    QString error;
    QVERIFY(lock->tryLock(&error));
    QCOMPARE(error, QString());
    QVERIFY(lock->owns(dir));
    // A fresh lock is still refused, so the takeover produced a real lock rather than just
    // ignoring the file.
    QVERIFY(!ProfileWriterLock(dir).tryLock());
    lock.reset();
    QVERIFY(!QFileInfo::exists(lockPath));
}

void TestProfileWriterLock::lockFromDeadOwnerIsTakenOver()
{
    const QString dir = m_root + QStringLiteral("/profile");
    QProcess child;
    // Reruns this binary, which main() sends to runChild in hold mode.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-lock"), dir});
    QVERIFY(child.waitForStarted(30000));
    // A read may deliver a partial line, so keep waiting until a whole line is buffered.
    while (!child.canReadLine())
        QVERIFY(child.waitForReadyRead(30000));
    QCOMPARE(child.readLine().trimmed(), QByteArray("locked"));
    // A crashed instance leaves its lock file behind; it must not keep the profile locked forever.
    child.kill();
    // Killed without closing stdin, the child never returns, so its destructor never runs and the
    // file stays behind.
    QVERIFY(child.waitForFinished(30000));
    QVERIFY(QFileInfo::exists(lockFileOf(m_root, QStringLiteral("profile"))));

    ProfileWriterLock lock(dir);
    QString error;
    QVERIFY(lock.tryLock(&error));
    QCOMPARE(error, QString());
}

void TestProfileWriterLock::heldLockAnswersWithoutChecks()
{
    const QString dir = m_root + QStringLiteral("/profile");
    ProfileWriterLock lock(dir);
    QVERIFY(lock.tryLock());
    // Once held, nothing is looked at again: not even a directory that became a file.
    QVERIFY(writeFile(dir));
    QString error = QStringLiteral("stale");
    QVERIFY(lock.tryLock(&error));
    QCOMPARE(error, QString());
}

void TestProfileWriterLock::refusals_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("error");

    // In setup, "file:X", "dir:X" and "link:X>Y" create X (relative to the root) before the attempt.
    QTest::newRow("relative") << "" << "relative/parent/profile" << kBadPath;
    // An empty path is treated like a relative one.
    QTest::newRow("empty") << "" << "" << kBadPath;
    QTest::newRow("nul") << "" << QStringLiteral("@/pro") + QChar(0) + QStringLiteral("file") << kBadPath;
    QTest::newRow("regular file") << "file:profile" << "@/profile" << kNotDirectory;
    // A link to a directory is refused as not a directory, so the profile path itself is not
    // followed.
    QTest::newRow("link to directory") << "dir:real;link:profile>real" << "@/profile" << kNotDirectory;
    QTest::newRow("dangling link") << "link:profile>missing" << "@/profile" << kNotDirectory;
    // The root has no parent to hold a lock file.
    QTest::newRow("file system root") << "" << "/" << kNotDirectory;
    QTest::newRow("parent is a file") << "file:parent" << "@/parent/profile" << kBadParent;
    QTest::newRow("parent under a file") << "file:parent" << "@/parent/sub/profile" << kBadParent;
    // A linked parent is refused here, while owns() accepts a linked parent once the lock is held.
    QTest::newRow("parent is a link") << "dir:real;link:parent>real" << "@/parent/profile" << kBadParent;
    // The name equals lockFileOf(m_root, "profile"), so the lock meets something other than a
    // regular file in its place.
    QTest::newRow("lock file is a directory") << "dir:.profile.mipo-writer.lock" << "@/profile" << kLockAnomaly;
    QTest::newRow("lock file is a link")
        << "file:elsewhere;link:.profile.mipo-writer.lock>elsewhere" << "@/profile" << kLockAnomaly;
}

void TestProfileWriterLock::refusals()
{
    QFETCH(QString, setup);
    QFETCH(QString, directory);
    QFETCH(QString, error);

    const QStringList steps = setup.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &step : steps) {
        // Everything after the first colon: "link:profile>real" gives "profile>real".
        const QString what = step.section(QLatin1Char(':'), 1);
        if (step.startsWith(QLatin1String("file:")))
            QVERIFY(writeFile(m_root + QLatin1Char('/') + what));
        else if (step.startsWith(QLatin1String("dir:")))
            QVERIFY(QDir(m_root).mkdir(what));
        else
            QVERIFY(QFile::link(what.section(QLatin1Char('>'), 1),
                                m_root + QLatin1Char('/') + what.section(QLatin1Char('>'), 0, 0)));
    }
    // Hidden entries are included so a stray dot-prefixed lock file would show in the comparison.
    const QStringList before = QDir(m_root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                      | QDir::NoDotAndDotDot);
    const QString cwd = QDir::currentPath();
    // With the root as working directory, anything a relative row wrongly created would land here
    // and be caught.
    QVERIFY(QDir::setCurrent(m_root));

    // replace changes directory in place, so owns() below gets the substituted path.
    ProfileWriterLock lock(directory.replace(QLatin1Char('@'), m_root));
    QString text;
    const bool locked = lock.tryLock(&text);
    // Restored before any check, because a failing QVERIFY returns at once and would leave later
    // tests in the wrong directory.
    QDir::setCurrent(cwd);
    QVERIFY(!locked);
    QCOMPARE(text, error);
    QVERIFY(!lock.owns(directory));
    // A refusal creates nothing: no lock file, no parent, nothing relative to the working directory.
    QCOMPARE(QDir(m_root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             before);
}

void TestProfileWriterLock::owns_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("owned");

    QTest::newRow("as locked") << "@/profiles/main" << true;
    QTest::newRow("trailing separator") << "@/profiles/main/" << true;
    QTest::newRow("doubled separators") << "@//profiles///main" << true;
    QTest::newRow("dot and dot-dot") << "@/profiles/./other/../main" << true;
    QTest::newRow("linked parent") << "@/alias/main" << true;
    // Comparison is case-sensitive.
    QTest::newRow("other case") << "@/profiles/Main" << false;
    // A link to the profile directory is not resolved to it, unlike a linked parent.
    QTest::newRow("link to it") << "@/profiles/shortcut" << false;
    QTest::newRow("sibling") << "@/profiles/other" << false;
    QTest::newRow("child") << "@/profiles/main/child" << false;
    QTest::newRow("parent") << "@/profiles" << false;
    // False although, with the root as working directory, it would name the locked directory.
    QTest::newRow("relative") << "profiles/main" << false;
}

void TestProfileWriterLock::owns()
{
    QFETCH(QString, path);
    QFETCH(bool, owned);
    const QString dir = m_root + QStringLiteral("/profiles/main");
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/profiles/other")));
    QVERIFY(QFile::link(m_root + QStringLiteral("/profiles"), m_root + QStringLiteral("/alias")));
    QVERIFY(QFile::link(dir, m_root + QStringLiteral("/profiles/shortcut")));

    ProfileWriterLock lock(dir);
    QVERIFY(lock.tryLock());
    const QString cwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_root));
    // Same working-directory switch as in refusals, restored before the comparison.
    const bool result = lock.owns(path.replace(QLatin1Char('@'), m_root));
    QDir::setCurrent(cwd);
    QCOMPARE(result, owned);
}

void TestProfileWriterLock::ownsNothingWithoutLock()
{
    const QString dir = m_root + QStringLiteral("/profile");
    ProfileWriterLock holder(dir);
    QVERIFY(holder.tryLock());
    ProfileWriterLock refused(dir);
    QVERIFY(!refused.tryLock());
    QVERIFY(!refused.owns(dir));
    // A lock never tried owns nothing.
    QVERIFY(!ProfileWriterLock(dir).owns(dir));
}

void TestProfileWriterLock::failedAttemptKeepsOtherHoldersLock()
{
    const QString dir = m_root + QStringLiteral("/profile");
    ProfileWriterLock holder(dir);
    QVERIFY(holder.tryLock());
    {
        ProfileWriterLock refused(dir);
        QVERIFY(!refused.tryLock());
        // A second refusal also fails, and destroying the refused object must not remove the
        // holder's file.
        QVERIFY(!refused.tryLock());
    }
    QVERIFY(QFileInfo(lockFileOf(m_root, QStringLiteral("profile"))).isFile());
    QVERIFY(holder.owns(dir));
    QVERIFY(!ProfileWriterLock(dir).tryLock());
}

void TestProfileWriterLock::secondProcessIsBusy()
{
    const QString dir = m_root + QStringLiteral("/profile");
    ProfileWriterLock lock(dir);
    QVERIFY(lock.tryLock());

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--try-lock"), dir});
    // Try mode does not wait on stdin, so the child ends by itself.
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), kBusy);
    QVERIFY(lock.owns(dir));
}

void TestProfileWriterLock::secondProcessHoldsLock()
{
    const QString dir = m_root + QStringLiteral("/profile");
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-lock"), dir});
    QVERIFY(child.waitForStarted(30000));
    while (!child.canReadLine())
        QVERIFY(child.waitForReadyRead(30000));
    QCOMPARE(child.readLine().trimmed(), QByteArray("locked"));

    ProfileWriterLock lock(dir);
    QString error;
    QVERIFY(!lock.tryLock(&error));
    QCOMPARE(error, kBusy);

    // Closing stdin ends the child's read loop; it returns 0 and releases its lock.
    child.closeWriteChannel();
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    // The object refused earlier retries and now succeeds.
    QVERIFY(lock.tryLock(&error));
    QCOMPARE(error, QString());
}

int main(int argc, char **argv)
{
    // Checked before QCoreApplication exists, so a child never runs the test functions.
    if (argc == 3 && (std::strcmp(argv[1], "--try-lock") == 0 || std::strcmp(argv[1], "--hold-lock") == 0))
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestProfileWriterLock test;
    // Passing argv lets QTest take its usual command-line options.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_profilewriterlock.moc"
