/*
 * Tests StateFile::AtomicFile, which writes a file in pieces through open, write and commit,
 * either replacing what is at the path or only where nothing is. While pieces are written, the old
 * content stays readable at the path until commit. Faults are injected with
 * StateFile::ScopedFaultHook: the hook is asked at each step with the path and returns an errno to
 * fail that step or 0 to go on. Each test runs in a fresh temporary folder from init and checks
 * the returned Status values, the bytes and mode at the path, and that no other entry is left.
 */
#include "storage/statefile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QTest>

#include "testfiles.h"

#include <sys/stat.h>

using StateFile::AtomicFile;
using StateFile::Status;
using StateFile::Step;

namespace {

// Gives -1 when lstat fails, which no real mode can equal.
int modeOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

QStringList entries(const QString &dir)
{
    // Hidden and system entries are included so leftover save files are seen, and names are sorted
    // so lists compare reliably.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Fails the nth time (from 1) the step is reached on the path with the errno; counts every time.
struct NthFault
{
    Step step;
    QString path;
    int nth;
    int error;
    int reached = 0;

    StateFile::FaultHook hook()
    {
        // The lambda captures this, so the NthFault must outlive the hook; faultsKeepTheOldFile
        // declares the fault first, so it is destroyed after the hook.
        return [this](Step at, const QString &where) {
            if (at != step || where != path)
                return 0;
            // With nth 3, the first two calls get 0, the third gets the errno and any later call
            // gets 0 again.
            return ++reached == nth ? error : 0;
        };
    }
};

} // namespace

class TestAtomicFile : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_temp;
    QString m_path;

private slots:
    void init()
    {
        // Replacing the pointer deletes the previous test's folder.
        m_temp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temp->isValid());
        m_path = m_temp->path() + QStringLiteral("/file.bin");
    }

    // Pieces written one after another make the whole file, with the mode asked for whatever the umask,
    // and nothing else stays beside it.
    void piecesMakeTheWholeFile_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::addColumn<int>("mode");
        QTest::newRow("replacing, owner-only") << true << 0600;
        QTest::newRow("new, runnable by its owner") << false << 0700;
    }

    void piecesMakeTheWholeFile()
    {
        QFETCH(bool, replace);
        QFETCH(int, mode);
        if (replace)
            QVERIFY(TestFiles::write(m_path, "old"));
        const mode_t previous = ::umask(002);
        const auto restore = qScopeGuard([previous] { ::umask(previous); });
        AtomicFile file(m_path, unsigned(mode), replace ? AtomicFile::Place::Replace : AtomicFile::Place::New);
        QCOMPARE(file.open(), Status::Ok);
        QByteArray whole;
        // 40 pieces of 65536 to 65575 bytes, 2622220 bytes in all, with letters cycling, so a lost
        // or misplaced piece changes the result.
        for (int piece = 0; piece < 40; ++piece) {
            const QByteArray bytes(65536 + piece, char('a' + piece % 26));
            QCOMPARE(file.write(bytes), Status::Ok);
            whole += bytes;
            // While replacing, the path still holds the old text after every write.
            if (replace)
                QCOMPARE(TestFiles::read(m_path), QByteArray("old"));
        }
        QCOMPARE(file.commit(), Status::Ok);
        QCOMPARE(TestFiles::read(m_path), whole);
        QCOMPARE(modeOf(m_path), mode);
        QCOMPARE(entries(m_temp->path()), QStringList{QStringLiteral("file.bin")});
        // Committed once: nothing more goes to it.
        QCOMPARE(file.write("more"), Status::WriteFailed);
        QCOMPARE(file.commit(), Status::WriteFailed);
        QCOMPARE(TestFiles::read(m_path), whole);
    }

    // A full disk or an I/O error at any step before the rename fails that step and every later one,
    // leaves the old file whole and no save file behind.
    void faultsKeepTheOldFile_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::addColumn<Step>("step");
        QTest::addColumn<int>("nth");
        QTest::addColumn<int>("error");
        QTest::addColumn<Status>("status");
        // Two places times two errors times five steps gives 20 rows.
        for (const bool replace : {true, false}) {
            const char *place = replace ? "replacing" : "new";
            for (const int error : {ENOSPC, EIO}) {
                const char *what = error == ENOSPC ? "full disk" : "I/O error";
                QTest::addRow("%s, open, %s", place, what) << replace << Step::OpenSave << 1 << error << Status::OpenSaveFailed;
                QTest::addRow("%s, first write, %s", place, what) << replace << Step::Write << 1 << error << Status::WriteFailed;
                QTest::addRow("%s, third write, %s", place, what) << replace << Step::Write << 3 << error << Status::WriteFailed;
                QTest::addRow("%s, sync, %s", place, what) << replace << Step::Sync << 1 << error << Status::SyncFailed;
                QTest::addRow("%s, rename, %s", place, what) << replace << Step::Commit << 1 << error << Status::CommitFailed;
            }
        }
    }

    void faultsKeepTheOldFile()
    {
        QFETCH(bool, replace);
        QFETCH(Step, step);
        QFETCH(int, nth);
        QFETCH(int, error);
        QFETCH(Status, status);
        if (replace)
            QVERIFY(TestFiles::write(m_path, "old"));
        const QStringList before = entries(m_temp->path());
        NthFault fault {step, m_path, nth, error};
        const StateFile::ScopedFaultHook hook(fault.hook());

        AtomicFile file(m_path, StateFile::kOwnerFile, replace ? AtomicFile::Place::Replace : AtomicFile::Place::New);
        Status seen = file.open();
        // Four 1000-byte pieces, so the third-write fault is reached; the loop stops at the first
        // failure.
        for (int piece = 0; piece < 4 && seen == Status::Ok; ++piece)
            seen = file.write(QByteArray(1000, 'x'));
        if (seen == Status::Ok)
            seen = file.commit();
        QCOMPARE(seen, status);
        // reached equals nth, so the failing step was never reached again.
        QCOMPARE(fault.reached, nth);
        // Every later step fails too.
        QCOMPARE(file.write("x"), status);
        QCOMPARE(file.commit(), status);
        QCOMPARE(entries(m_temp->path()), before);
        if (replace)
            QCOMPARE(TestFiles::read(m_path), QByteArray("old"));
    }

    // A new file goes only where nothing is: not over a file, not through a link, not over one that
    // appeared while it was written.
    void newFileReplacesNothing_data()
    {
        QTest::addColumn<QString>("there");
        QTest::newRow("a file before") << "file";
        QTest::newRow("a link before") << "link";
        QTest::newRow("a file appearing meanwhile") << "meanwhile";
    }

    void newFileReplacesNothing()
    {
        QFETCH(QString, there);
        const QString target = m_temp->path() + QStringLiteral("/target");
        QVERIFY(TestFiles::write(target, "target"));
        // The link is named file.bin and points at target.
        if (there == QLatin1String("file"))
            QVERIFY(TestFiles::write(m_path, "there"));
        else if (there == QLatin1String("link"))
            QVERIFY(QFile::link(target, m_path));
        AtomicFile file(m_path, StateFile::kOwnerFile, AtomicFile::Place::New);
        if (there != QLatin1String("meanwhile")) {
            QCOMPARE(file.open(), Status::OpenSaveFailed);
        } else {
            QCOMPARE(file.open(), Status::Ok);
            QCOMPARE(file.write("new"), Status::Ok);
            QVERIFY(TestFiles::write(m_path, "there"));
            // A file that appears after open makes commit fail instead of being overwritten.
            QCOMPARE(file.commit(), Status::CommitFailed);
        }
        QCOMPARE(TestFiles::read(target), QByteArray("target"));
        if (there != QLatin1String("link"))
            QCOMPARE(TestFiles::read(m_path), QByteArray("there"));
        // In the link row, file.bin is the link itself, and target is untouched.
        QCOMPARE(entries(m_temp->path()), (QStringList{QStringLiteral("file.bin"), QStringLiteral("target")}));
    }

    // Cancelled or destroyed before its commit, a write leaves the old file as it was and nothing else.
    void unfinishedLeavesNothing_data()
    {
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("cancelled") << true;
        QTest::newRow("destroyed") << false;
    }

    void unfinishedLeavesNothing()
    {
        QFETCH(bool, cancelled);
        QVERIFY(TestFiles::write(m_path, "old"));
        {
            // Built with the default mode and place.
            AtomicFile file(m_path);
            QCOMPARE(file.open(), Status::Ok);
            QCOMPARE(file.write(QByteArray(100000, 'x')), Status::Ok);
            if (cancelled) {
                file.cancel();
                // A cancelled file refuses its commit.
                QCOMPARE(file.commit(), Status::WriteFailed);
            }
        }
        // Whether cancelled or destroyed at the end of the block, the old file stays whole and
        // nothing else is left beside it.
        QCOMPARE(TestFiles::read(m_path), QByteArray("old"));
        QCOMPARE(entries(m_temp->path()), QStringList{QStringLiteral("file.bin")});
    }
};

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"
