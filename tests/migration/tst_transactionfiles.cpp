/*
 * Tests the transaction file helpers against real files in a temporary folder: how big a tree may
 * be, which entries a tree may hold, how a staged tree is compared, creating files and folders
 * only when new, compare-and-swap receipt updates, checks on the target path, folder emptiness and
 * conflicting transaction traces. Each test builds its files with put, then runs one helper
 * through failureOf and compares the message it yields. An empty string is expected when the call
 * succeeds. Several tests write names that are not valid UTF-8 and remove them again by their raw
 * bytes before the folder goes away.
 */
#include "migration/transactionfiles.h"
#include "migrationfixture.h"
#include "testfiles.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace PetMigration;
using MigrationFixture::failureOf;

namespace {

// Reads the permission bits of the path itself, not of a link's target, so the tests can check the
// modes the helpers set. If lstat fails, info stays zeroed and the result is 0.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

void put(const QString &path, const QByteArray &bytes)
{
    // Creates any missing parent folders first, so a path such as d7/f needs no separate mkdir.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QVERIFY only returns from put, so a failed write is recorded but the calling test keeps
    // running.
    QVERIFY(TestFiles::write(path, bytes));
}

} // namespace

class TransactionFilesTest : public QObject
{
    Q_OBJECT

private slots:
    void treeBounds_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("failure");
        QTest::newRow("5000 entries") << 5000 << QString();
        // With 5001 entries the extra top-level file odd pushes the count one past the bound, and
        // the failure names link/size instead of a separate count message.
        QTest::newRow("5001 entries") << 5001 << "Unexpected tree link/size";
    }

    void treeBounds()
    {
        QFETCH(int, entries);
        QFETCH(QString, failure);
        QTemporaryDir temp;
        // Half folders, half files inside them: both kinds count.
        for (int i = 0; i < entries / 2; ++i)
            put(temp.path() + QStringLiteral("/d%1/f").arg(i), "x");
        // For 5000 the loop makes 2500 folders d0 to d2499, each holding one file f, so 2500 +
        // 2500 = 5000 entries. An odd count adds one more file at the top.
        if (entries % 2)
            put(temp.path() + QStringLiteral("/odd"), "x");
        QSet<QString> directories;
        FileMap files;
        QCOMPARE(failureOf([&] { files = readTransactionTree(temp.path(), &directories); }), failure);
        if (failure.isEmpty()) {
            // Only folders that hold files are listed here, so the set holds 2500 names and the
            // file map holds 2500 keys.
            QCOMPARE(directories.size(), entries / 2);
            QCOMPARE(files.size(), entries / 2);
            // Keys are paths relative to the root, joined with '/', and the values are the file
            // bytes.
            QCOMPARE(files.value(QStringLiteral("d7/f")), QByteArray("x"));
        }
    }

    void treeByteTotal_data()
    {
        QTest::addColumn<int>("extra");
        QTest::addColumn<QString>("failure");
        QTest::newRow("exactly 32 MiB") << 0 << QString();
        QTest::newRow("one byte more") << 1 << "Transaction tree too large";
    }

    void treeByteTotal()
    {
        QFETCH(int, extra);
        QFETCH(QString, failure);
        QTemporaryDir temp;
        // Four files of 8388608 bytes make 33554432 bytes, exactly 32 MiB. The row with extra adds
        // one more byte in g and must fail.
        for (int i = 0; i < 4; ++i)
            put(temp.path() + QStringLiteral("/f%1").arg(i), QByteArray(8388608, 'a'));
        if (extra)
            put(temp.path() + QStringLiteral("/g"), QByteArray(extra, 'b'));
        QCOMPARE(failureOf([&] { readTransactionTree(temp.path(), nullptr); }), failure);
    }

    void treeRefusals()
    {
        QTemporaryDir temp;
        // An empty file is refused like a file of the wrong type.
        put(temp.path() + QStringLiteral("/a/empty"), QByteArray());
        QCOMPARE(failureOf([&] { readTransactionTree(temp.path() + QStringLiteral("/a"), nullptr); }), "Invalid source file type/size");

        put(temp.path() + QStringLiteral("/b/file"), "x");
        // A symbolic link anywhere in the tree is refused, even one pointing inside it.
        QVERIFY(QFile::link(temp.path() + QStringLiteral("/b/file"), temp.path() + QStringLiteral("/b/link")));
        QCOMPARE(failureOf([&] { readTransactionTree(temp.path() + QStringLiteral("/b"), nullptr); }), "Unexpected tree link/size");

        put(temp.path() + QStringLiteral("/c"), "x");
        // A root that is a regular file is reported as a missing tree, not as a bad entry.
        QCOMPARE(failureOf([&] { readTransactionTree(temp.path() + QStringLiteral("/c"), nullptr); }), "Transaction tree missing");

        // Opened without waiting for a writer: refused, never waited on.
        QVERIFY(QDir().mkdir(temp.path() + QStringLiteral("/d")));
        QCOMPARE(::mkfifo(QFile::encodeName(temp.path() + QStringLiteral("/d/fifo")).constData(), 0600), 0);
        QCOMPARE(failureOf([&] { readTransactionTree(temp.path() + QStringLiteral("/d"), nullptr); }), "Invalid source file type/size");

        put(temp.path() + QStringLiteral("/e/file"), "x");
        // A name that is not valid UTF-8 is still seen and refused. It is written with raw bytes
        // because QString paths cannot spell it.
        QVERIFY(TestFiles::writeRawName(temp.path() + QStringLiteral("/e"), "\xff\xfe.json", "x"));
        QCOMPARE(failureOf([&] { readTransactionTree(temp.path() + QStringLiteral("/e"), nullptr); }), "Unexpected tree link/size");
        // Removed by its raw bytes so the temporary folder can be deleted afterwards.
        TestFiles::removeRawName(temp.path() + QStringLiteral("/e"), "\xff\xfe.json");
    }

    void stageTreeComparison_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("matches");
        QTest::newRow("exact") << "" << true;
        // Even an empty folder that holds no file makes the trees differ.
        QTest::newRow("extra empty folder") << "mkdir" << false;
        QTest::newRow("missing file") << "remove" << false;
        QTest::newRow("extra file") << "add" << false;
        QTest::newRow("changed byte") << "change" << false;
        QTest::newRow("extra file named in no UTF-8") << "raw" << false;
    }

    void stageTreeComparison()
    {
        QFETCH(QString, change);
        QFETCH(bool, matches);
        QTemporaryDir temp;
        const QString root = temp.path() + QStringLiteral("/stage");
        FileMap expected {{QStringLiteral("top.json"), "{}"}, {QStringLiteral("business/x.json"), "[1]"},
                          {QStringLiteral("a/b/c"), "deep"}};
        // Builds the stage from the same map it is compared against, so the exact row must match.
        for (auto it = expected.begin(); it != expected.end(); ++it)
            put(root + QLatin1Char('/') + it.key(), it.value());
        if (change == QLatin1String("mkdir"))
            QDir().mkpath(root + QStringLiteral("/empty"));
        else if (change == QLatin1String("remove"))
            QFile::remove(root + QStringLiteral("/top.json"));
        else if (change == QLatin1String("add"))
            put(root + QStringLiteral("/business/y.json"), "{}");
        else if (change == QLatin1String("change"))
            put(root + QStringLiteral("/business/x.json"), "[2]");
        else if (change == QLatin1String("raw"))
            QVERIFY(TestFiles::writeRawName(root + QStringLiteral("/business"), "\xff\xfe.json", "{}"));
        // verifyStageTree gets only the hashes of the expected map, so any changed byte must
        // change the result.
        QCOMPARE(verifyStageTree(root, fileMapHashes(expected)), matches);
        // Runs for every row, not only raw, so no raw-named file is left behind for the temporary
        // folder.
        TestFiles::removeRawName(root + QStringLiteral("/business"), "\xff\xfe.json");
    }

    void atomicCreation()
    {
        QTemporaryDir temp;
        const QString file = temp.path() + QStringLiteral("/journal.json");
        QCOMPARE(failureOf([&] { createFileAtomically(file, "first"); }), QString());
        QCOMPARE(TestFiles::read(file), QByteArray("first"));
        // A new file gets owner-only read and write, whatever the umask allows.
        QCOMPARE(modeOf(file), mode_t(0600));
        // A second create on an existing path fails, and the line after it checks that the first
        // content is still there.
        QCOMPARE(failureOf([&] { createFileAtomically(file, "second"); }), "Refuse existing file");
        QCOMPARE(TestFiles::read(file), QByteArray("first"));

        const QString folder = temp.path() + QStringLiteral("/stage");
        QCOMPARE(failureOf([&] { createIsolatedDirectory(folder); }), QString());
        QCOMPARE(modeOf(folder), mode_t(0700));
        // Creating the same folder again is refused rather than reusing it.
        QCOMPARE(failureOf([&] { createIsolatedDirectory(folder); }), "Cannot create isolated directory");
    }

    void receiptCompareAndSwap()
    {
        QTemporaryDir temp;
        const QString journal = temp.path() + QStringLiteral("/journal.json");
        createFileAtomically(journal, "prepared");
        // The write happens only because the file still holds exactly the expected old bytes.
        QCOMPARE(failureOf([&] { updateReceiptCas(journal, "prepared", "staged"); }), QString());
        QCOMPARE(TestFiles::read(journal), QByteArray("staged"));
        // Someone else rewrote one byte since: their content stays.
        QVERIFY(TestFiles::write(journal, "stageD"));
        QCOMPARE(failureOf([&] { updateReceiptCas(journal, "staged", "installed"); }), "Receipt CAS conflict");
        QCOMPARE(TestFiles::read(journal), QByteArray("stageD"));
    }

    void targets()
    {
        QTemporaryDir temp;
        const QString canonical = QFileInfo(temp.path()).canonicalFilePath();
        // For a target that does not exist yet, the result is its parent's canonical path with the
        // last name appended.
        QCOMPARE(requireTargetParent(temp.path() + QStringLiteral("/profile")), canonical + QStringLiteral("/profile"));
        put(temp.path() + QStringLiteral("/file"), "x");
        QCOMPARE(failureOf([&] { requireTargetParent(temp.path() + QStringLiteral("/file")); }), "Target is not directory");
        // The root path has no parent to check, so it fails.
        QCOMPARE(failureOf([&] { requireTargetParent(QStringLiteral("/")); }), "Existing parent required");
        // The path check comes first: a missing parent is not a resolvable one.
        QCOMPARE(failureOf([&] { requireTargetParent(temp.path() + QStringLiteral("/none/profile")); }),
                 "Canonical parent unavailable");
        // The sibling sits in the same parent as the target, named with a leading dot, the
        // target's name and the suffix.
        QCOMPARE(transactionSiblingPath(temp.path() + QStringLiteral("/profile"), QStringLiteral(".mipo-migration.json")),
                 temp.path() + QStringLiteral("/.profile.mipo-migration.json"));
    }

    void emptiness()
    {
        QTemporaryDir temp;
        // A path that does not exist counts as empty.
        QVERIFY(isEmptyOrAbsentDirectory(temp.path() + QStringLiteral("/none")));
        QVERIFY(isEmptyOrAbsentDirectory(temp.path()));
        // Hidden dot files count as entries.
        put(temp.path() + QStringLiteral("/.hidden"), "x");
        QVERIFY(!isEmptyOrAbsentDirectory(temp.path()));
        // A name Qt's listing would skip still makes a folder not empty.
        const QString raw = temp.path() + QStringLiteral("/raw");
        QVERIFY(QDir().mkdir(raw));
        QVERIFY(TestFiles::writeRawName(raw, "\xff\xfe.json", "x"));
        QVERIFY(!isEmptyOrAbsentDirectory(raw));
        // Removed by raw bytes, like the other raw names, so the temporary folder can be deleted
        // afterwards.
        TestFiles::removeRawName(raw, "\xff\xfe.json");
    }

    void conflictingTransactions_data()
    {
        QTest::addColumn<QString>("trace");
        QTest::addColumn<bool>("includeBackup");
        QTest::addColumn<QString>("failure");
        QTest::newRow("adoption info only") << "profile/adoption-info.json" << false << "Conflicting transaction type requires recovery";
        QTest::newRow("adoption journal") << ".profile.mipo-account-adoption.json" << false
                                          << "Conflicting transaction type requires recovery";
        QTest::newRow("adoption stage") << ".profile.mipo-account-adoption-stage" << false
                                        << "Conflicting transaction type requires recovery";
        // A backup journal is ignored unless includeBackup is set.
        QTest::newRow("backup journal, not asked") << ".profile.mipo-backup-restore.json" << false << QString();
        QTest::newRow("backup journal") << ".profile.mipo-backup-restore.json" << true << "Conflicting backup transaction requires recovery";
        QTest::newRow("backup stage") << ".profile.mipo-backup-stage" << true << "Conflicting backup transaction requires recovery";
        QTest::newRow("own kind") << ".profile.mipo-migration.json" << true << QString();
    }

    void conflictingTransactions()
    {
        QFETCH(QString, trace);
        QFETCH(bool, includeBackup);
        QFETCH(QString, failure);
        QTemporaryDir temp;
        QDir().mkpath(temp.path() + QStringLiteral("/profile"));
        // The trace is placed relative to the profile's parent, so the dot names sit beside the
        // profile and adoption-info.json sits inside it.
        put(temp.path() + QLatin1Char('/') + trace, "{}");
        QCOMPARE(failureOf([&] {
                     checkConflictingTransactions(temp.path() + QStringLiteral("/profile"), TransactionKind::AccountAdoption,
                                                  includeBackup);
                 }),
                 failure);
    }
};

QTEST_GUILESS_MAIN(TransactionFilesTest)
#include "tst_transactionfiles.moc"
