/*
 * Tests the handoff checks against the real platform from makeSystemPlatform. The areas covered
 * are path screening, descriptor opens that refuse links, hard links and oversized files, private
 * folders and files, argument quoting, starting and inspecting processes, named events and
 * runnable-file magic. initTestCase builds a fixture tree under m_dir and points XDG_RUNTIME_DIR
 * at the owner-only m_runtime, so every later slot depends on it running first. A refusal is
 * detected by rejects, which counts only a std::runtime_error carrying exactly kHandoffRejected,
 * so another error or message makes a refusal row fail.
 */
#include "software/checks/handoffchecks.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QTest>

#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace PetSoftware;

namespace {

// True only for a std::runtime_error whose text equals kHandoffRejected. A normal return or
// another message gives false, and exceptions not derived from runtime_error propagate and end the
// test.
bool rejects(const std::function<void()> &step)
{
    try {
        step();
    } catch (const std::runtime_error &error) {
        return QByteArray(error.what()) == kHandoffRejected;
    }
    return false;
}

// Succeeds only if the open works and every byte is written. WriteOnly replaces any earlier
// content, and the file is closed when it goes out of scope.
bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

mode_t modeOf(const QString &path)
{
    // lstat reports a link's own mode rather than its target's; its result is ignored, so a failed
    // call leaves st zeroed and returns 0.
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type: a folder with
    // st_mode 040700 gives 0700.
    return st.st_mode & 07777;
}

} // namespace

class TestHandoffChecks : public QObject
{
    Q_OBJECT

private:
    // Holds the fixture tree built in initTestCase; each name passed to path lives here.
    QTemporaryDir m_dir;
    // Becomes XDG_RUNTIME_DIR, where named events are files (namedEvents plants one there).
    QTemporaryDir m_runtime;
    // One platform shared by all slots, so handles and events from one slot are opened through the
    // same object as the next.
    std::shared_ptr<SoftwarePlatform> m_platform = makeSystemPlatform();

    // Joins with a single slash, so "real/inner" yields a nested path without a doubled separator.
    QString path(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid() && m_runtime.isValid());
        // Restricts the runtime folder to owner read, write and search, mode 0700.
        QVERIFY(QFile::setPermissions(m_runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                           | QFileDevice::ExeOwner));
        // Set before any event is created, so createEvent and openEvent resolve under m_runtime.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        QVERIFY(QDir().mkpath(path(QStringLiteral("real/inner"))));
        // "link" points at "real"; the link-ancestor rows reach "inner" through it.
        QVERIFY(QFile::link(path(QStringLiteral("real")), path(QStringLiteral("link"))));
        // The text is exactly 12 bytes, the figure the size-limit rows of openNoFollow turn on.
        QVERIFY(write(path(QStringLiteral("file")), "twelve bytes"));
        // "filelink" points at the regular file, for the rows that name a link as the last part.
        QVERIFY(QFile::link(path(QStringLiteral("file")), path(QStringLiteral("filelink"))));
        QVERIFY(write(path(QStringLiteral("hard")), "x"));
        // "hard" and "hard2" share one inode with a link count of 2, which is what the hard link
        // row refuses.
        QVERIFY(::link(QFile::encodeName(path(QStringLiteral("hard"))).constData(),
                       QFile::encodeName(path(QStringLiteral("hard2"))).constData()) == 0);
    }

    void cleanLocalPath_data()
    {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("existing folder") << path(QStringLiteral("real/inner")) << true;
        // Missing trailing parts are accepted as long as the parts that exist pass.
        QTest::newRow("last parts missing") << path(QStringLiteral("real/new/deeper")) << true;
        QTest::newRow("relative") << QStringLiteral("real/inner") << false;
        QTest::newRow("backslashes") << QStringLiteral("C:\\dir\\file") << false;
        // Refused although "real/../real" names the same folder: ".." is not accepted at all.
        QTest::newRow("dot dot") << path(QStringLiteral("real/../real")) << false;
        QTest::newRow("trailing slash") << path(QStringLiteral("real/")) << false;
        // Only the inner separator is doubled; the leading single slash of m_dir stays.
        QTest::newRow("doubled slash") << m_dir.path() + QStringLiteral("//real") << false;
        QTest::newRow("network style") << QStringLiteral("//server/share") << false;
        QTest::newRow("link ancestor") << path(QStringLiteral("link/inner")) << false;
        // A link among the ancestors is refused even when the parts after it do not exist.
        QTest::newRow("link ancestor, tail missing") << path(QStringLiteral("link/missing/x")) << false;
        QTest::newRow("link itself") << path(QStringLiteral("filelink")) << false;
    }

    void cleanLocalPath()
    {
        QFETCH(QString, candidate);
        QFETCH(bool, accepted);
        // A rejection with another message counts as accepted here, so it fails the rows that
        // expect a refusal.
        QCOMPARE(!rejects([&] { PetSoftware::cleanLocalPath(*m_platform, candidate); }), accepted);
    }

    void openNoFollow_data()
    {
        QTest::addColumn<QString>("name");
        // Byte limit passed to openNoFollow; with "file" at 12 bytes, 12 passes and 11 is refused,
        // so the limit is inclusive.
        QTest::addColumn<qint64>("largest");
        QTest::addColumn<bool>("directory");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("file within the limit") << QStringLiteral("file") << qint64(12) << false << true;
        QTest::newRow("file over the limit") << QStringLiteral("file") << qint64(11) << false << false;
        QTest::newRow("link to a regular file") << QStringLiteral("filelink") << qint64(100) << false << false;
        // Refused by its link count of 2, not by its name; "hard2" is never opened.
        QTest::newRow("hard link") << QStringLiteral("hard") << qint64(100) << false << false;
        QTest::newRow("folder as a file") << QStringLiteral("real") << qint64(100) << false << false;
        QTest::newRow("file as a folder") << QStringLiteral("file") << qint64(100) << true << false;
        // A folder opens even with a limit of 0.
        QTest::newRow("folder") << QStringLiteral("real") << qint64(0) << true << true;
        QTest::newRow("missing") << QStringLiteral("absent") << qint64(100) << false << false;
    }

    void openNoFollow()
    {
        QFETCH(QString, name);
        QFETCH(qint64, largest);
        QFETCH(bool, directory);
        QFETCH(bool, accepted);
        QCOMPARE(!rejects([&] { PetSoftware::openNoFollow(*m_platform, path(name), largest, directory); }), accepted);
    }

    void readAndHash()
    {
        // A limit equal to the file size returns the whole content.
        QCOMPARE(readFileNoFollow(*m_platform, path(QStringLiteral("file")), 12), QByteArray("twelve bytes"));
        const Handle file = PetSoftware::openNoFollow(*m_platform, path(QStringLiteral("file")), 12, false);
        // Qt's toHex gives lowercase hex, so sha256OfHandle must too for the strings to compare
        // equal.
        QCOMPARE(sha256OfHandle(*m_platform, *file),
                 QString::fromLatin1(QCryptographicHash::hash("twelve bytes", QCryptographicHash::Sha256).toHex()));
    }

    // Tests run as root: ownership by someone else is made with chown, not by a missing right.
    void ownersAndPrivateFiles()
    {
        const QString folder = path(QStringLiteral("private"));
        // The new folder is created with mode 0700.
        createPrivateDirectory(*m_platform, folder);
        QCOMPARE(modeOf(folder), mode_t(0700));
        // Creating the same folder twice is refused rather than reusing it.
        QVERIFY(rejects([&] { createPrivateDirectory(*m_platform, folder); }));

        const QString file = folder + QStringLiteral("/release.json");
        QVERIFY(write(file, "{}"));
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);
        // A file readable by group and others is tightened to 0600 rather than refused.
        requirePrivateFile(*m_platform, file);
        QCOMPARE(modeOf(file), mode_t(0600));

        // Group write (0620) is refused by both checks, not tightened.
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0620) == 0);
        QVERIFY(rejects([&] { requireTrustedOwner(*m_platform, file); }));
        QVERIFY(rejects([&] { requirePrivateFile(*m_platform, file); }));
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0600) == 0);
        // With mode 0600 but owner 4242, only the owner makes both checks refuse.
        QVERIFY(::chown(QFile::encodeName(file).constData(), 4242, 4242) == 0);
        QVERIFY(rejects([&] { requireTrustedOwner(*m_platform, file); }));
        QVERIFY(rejects([&] { requirePrivateFile(*m_platform, file); }));

        // A folder that others may write is refused by requireTrustedOwner just as a file is.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        QVERIFY(rejects([&] { requireTrustedOwner(*m_platform, folder); }));
    }

    void quoting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("quoted");
        // Accepted text comes back wrapped in double quotes, spaces kept as they are.
        QTest::newRow("path with spaces") << QStringLiteral("/a b/c") << QStringLiteral("\"/a b/c\"");
        QTest::newRow("number") << QStringLiteral("42") << QStringLiteral("\"42\"");
        // An empty expected string marks a row where quoteArgument must refuse.
        QTest::newRow("trailing backslash") << QStringLiteral("C:\\dir\\") << QString();
        QTest::newRow("quote") << QStringLiteral("a\"b") << QString();
        QTest::newRow("nul") << QStringLiteral("a") + QChar(0) << QString();
    }

    void quoting()
    {
        QFETCH(QString, text);
        QFETCH(QString, quoted);
        // An empty quoted value switches the row from a comparison to a refusal check.
        if (quoted.isEmpty())
            QVERIFY(rejects([&] { quoteArgument(text); }));
        else
            QCOMPARE(quoteArgument(text), quoted);
    }

    void processes()
    {
        const Handle self = m_platform->currentProcess();
        QVERIFY(self);
        // Creation time is compared later to order processes, so it must be positive for a live
        // one.
        QVERIFY(processCreationTime(*m_platform, *self) > 0);
        QCOMPARE(processImagePath(*m_platform, *self), QCoreApplication::applicationFilePath());
        // processUserSid yields the effective uid as a number here.
        QCOMPARE(processUserSid(*m_platform, *self), quint32(::geteuid()));
        QVERIFY(!m_platform->signalled(*self));

        const QString dash = QStringLiteral("/usr/bin/dash");
        // 1 << 24 is a 16 MiB limit, enough for the shell binary.
        const Handle shell = PetSoftware::openNoFollow(*m_platform, dash, 1 << 24, false);
        const Handle folder = PetSoftware::openNoFollow(*m_platform, m_dir.path(), 0, true);
        // The child writes its working folder to "where" and exits 3, showing both the start
        // folder and the exit code come through.
        const Handle child = startProcess(*m_platform, *shell, dash,
                                          {QStringLiteral("-c"), QStringLiteral("pwd > where; exit 3")}, *folder);
        const Handle other = startProcess(*m_platform, *shell, dash, {QStringLiteral("-c"), QStringLiteral("sleep 0.2")},
                                          *folder);
        // A process started later has a creation time no earlier than this test's own.
        QVERIFY(processCreationTime(*m_platform, *other) >= processCreationTime(*m_platform, *self));
        // waitAny returns the index in its list of the handle that ended, here 0, within 10
        // seconds.
        QCOMPARE(m_platform->waitAny({child.get()}, 10000), 0);
        int code = 0;
        QVERIFY(m_platform->exitCode(*child, &code));
        QCOMPARE(code, 3);
        // trimmed drops the newline pwd writes.
        QCOMPARE(readFileNoFollow(*m_platform, path(QStringLiteral("where")), 4096).trimmed(),
                 QFile::encodeName(m_dir.path()));
        // An ended process no longer answers for its id.
        QCOMPARE(m_platform->waitAny({other.get()}, 10000), 0);
        QVERIFY(rejects([&] { processCreationTime(*m_platform, *other); }));

        // An argument with a double quote is refused, as quoteArgument refuses it.
        QVERIFY(rejects([&] { startProcess(*m_platform, *shell, dash, {QStringLiteral("a\"b")}, *folder); }));
        // A relative program path is refused.
        QVERIFY(rejects([&] { startProcess(*m_platform, *shell, QStringLiteral("bin/dash"), {}, *folder); }));
        // The program and the folder are what was opened: one for the other is refused.
        QVERIFY(rejects([&] { startProcess(*m_platform, *folder, dash, {}, *folder); }));
        QVERIFY(rejects([&] { startProcess(*m_platform, *shell, dash, {}, *shell); }));
    }

    // What runs is the file that was opened, even once another file has taken its name: a script and
    // a program alike, and neither keeps a descriptor it was not given.
    void startsTheOpenedFile_data()
    {
        QTest::addColumn<QByteArray>("program");
        // The script writes "opened" and its descriptor list into the folder it runs in.
        QTest::newRow("script") << QByteArray("#!/usr/bin/dash\necho opened > ran; ls /proc/$$/fd > fds\n");
        // An empty value makes the row copy the system dash binary instead.
        QTest::newRow("program") << QByteArray();
    }

    void startsTheOpenedFile()
    {
        QFETCH(QByteArray, program);
        // Each row gets its own folder, so "ran" and "fds" from one row cannot satisfy the other.
        QTemporaryDir folder;
        const QString started = folder.path() + QStringLiteral("/started");
        // A program of this machine that writes what the script writes: dash given the same lines.
        const QByteArray bytes = program.isEmpty() ? readFileNoFollow(*m_platform, QStringLiteral("/usr/bin/dash"), 1 << 24)
                                                   : program;
        QVERIFY(write(started, bytes));
        QVERIFY(::chmod(QFile::encodeName(started).constData(), 0700) == 0);
        // Opened before the swap, so this handle keeps the original inode after the rename.
        const Handle file = PetSoftware::openNoFollow(*m_platform, started, 1 << 24, false);
        const Handle where = PetSoftware::openNoFollow(*m_platform, folder.path(), 0, true);

        // Another program renamed into place after the check.
        const QString other = folder.path() + QStringLiteral("/other");
        QVERIFY(write(other, "#!/usr/bin/dash\necho renamed > ran\n"));
        QVERIFY(::chmod(QFile::encodeName(other).constData(), 0700) == 0);
        // rename replaces the name in one step; the path now names the other script.
        QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(started).constData()) == 0);

        // The copied dash gets the script's lines through -c; the script row needs no arguments.
        const QStringList arguments = program.isEmpty()
            ? QStringList{QStringLiteral("-c"), QStringLiteral("echo opened > ran; ls /proc/$$/fd > fds")}
            : QStringList();
        // The path names the replacement, but the handle names the original, and "ran" shows which
        // one ran.
        const Handle process = startProcess(*m_platform, *file, started, arguments, *where);
        QCOMPARE(m_platform->waitAny({process.get()}, 10000), 0);
        int code = -1;
        QVERIFY(m_platform->exitCode(*process, &code));
        QCOMPARE(code, 0);
        QCOMPARE(readFileNoFollow(*m_platform, folder.path() + QStringLiteral("/ran"), 100), QByteArray("opened\n"));
        // Below 10, where the shell keeps none of its own: the standard streams, and for a script the
        // script its shell reads.
        const QList<QByteArray> descriptors = readFileNoFollow(*m_platform, folder.path() + QStringLiteral("/fds"), 4096)
                                                  .split('\n');
        // Descriptors numbered 10 or above are ignored, and the empty piece left by the trailing
        // newline is skipped.
        const qsizetype inherited = std::count_if(descriptors.begin(), descriptors.end(), [](const QByteArray &fd) {
            return !fd.isEmpty() && fd.toInt() < 10;
        });
        QCOMPARE(inherited, program.isEmpty() ? 3 : 4);
    }

    // A program started in a folder this process holds keeps the folder held while it runs, also once
    // this process has let go: nobody takes it alone until the program has ended. A folder not held
    // gives the program nothing to hold.
    void startedProgramsKeepTheHold_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("started in a held folder") << true;
        QTest::newRow("started in a folder not held") << false;
    }

    void startedProgramsKeepTheHold()
    {
        QFETCH(bool, held);
        QTemporaryDir folder;
        const QString dash = QStringLiteral("/usr/bin/dash");
        const Handle shell = PetSoftware::openNoFollow(*m_platform, dash, 1 << 24, false);
        // Not const, because it is reset below to drop this process's hold.
        Handle where = PetSoftware::openNoFollow(*m_platform, folder.path(), 0, true);
        if (held)
            QVERIFY(m_platform->holdFolder(*where, false));
        // Runs until told to end, a minute at most.
        const Handle child = startProcess(*m_platform, *shell, dash,
                                          {QStringLiteral("-c"),
                                           QStringLiteral("i=0; while [ ! -e go ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i+1)); done")},
                                          *where);
        // Writes "go" on every exit path, so an early return from a failed check still ends the
        // child.
        const auto ended = qScopeGuard([&] { write(folder.path() + QStringLiteral("/go"), QByteArray()); });
        where.reset();
        const auto takenAlone = [&] {
            // Each probe opens a fresh handle, released when the lambda returns.
            const Handle probe = PetSoftware::openNoFollow(*m_platform, folder.path(), 0, true);
            return m_platform->holdFolder(*probe, true);
        };
        // Held row: the child still holds the folder, so taking it alone fails; the unheld row
        // succeeds.
        QCOMPARE(takenAlone(), !held);
        QVERIFY(write(folder.path() + QStringLiteral("/go"), QByteArray()));
        QCOMPARE(m_platform->waitAny({child.get()}, 10000), 0);
        int code = -1;
        QVERIFY(m_platform->exitCode(*child, &code));
        // After the child ends, the folder can be taken alone in both rows.
        QVERIFY(takenAlone());
    }

    void namedEvents()
    {
        const QString prefix = QStringLiteral("Local\\MipoR52Update-test");
        const Handle cancel = m_platform->createEvent(prefix + QStringLiteral("-cancel"));
        const Handle commit = m_platform->createEvent(prefix + QStringLiteral("-commit"));
        QVERIFY(cancel && commit);
        // A name that exists is someone else's: never shared.
        QVERIFY(!m_platform->createEvent(prefix + QStringLiteral("-cancel")));
        QVERIFY(!m_platform->openEvent(prefix + QStringLiteral("-ready")));
        // A name containing ".." is refused.
        QVERIFY(!m_platform->createEvent(QStringLiteral("Local\\../escape")));
        // Only the "Local\\" prefix is accepted; "Global\\" is refused.
        QVERIFY(!m_platform->createEvent(QStringLiteral("Global\\MipoR52Update-x")));

        // Handles opened by name see the sets made through the handles that created the events.
        const Handle cancelSeen = m_platform->openEvent(prefix + QStringLiteral("-cancel"));
        const Handle commitSeen = m_platform->openEvent(prefix + QStringLiteral("-commit"));
        QVERIFY(cancelSeen && commitSeen);
        // A zero timeout with no event set returns -1 at once.
        QCOMPARE(m_platform->waitAny({cancelSeen.get(), commitSeen.get()}, 0), -1);
        QVERIFY(m_platform->setEvent(*commit));
        QCOMPARE(m_platform->waitAny({cancelSeen.get(), commitSeen.get()}, 0), 1);
        QVERIFY(m_platform->setEvent(*cancel));
        // With both set the result is 0, the earlier entry in the list.
        QCOMPARE(m_platform->waitAny({cancelSeen.get(), commitSeen.get()}, 0), 0);

        // An event file left open to others is not trusted.
        const QString loose = m_runtime.path() + QStringLiteral("/MipoR52Update-loose");
        QVERIFY(write(loose, QByteArray()));
        QVERIFY(::chmod(QFile::encodeName(loose).constData(), 0666) == 0);
        // The file name is the event name after "Local\\", under XDG_RUNTIME_DIR.
        QVERIFY(!m_platform->openEvent(QStringLiteral("Local\\MipoR52Update-loose")));
    }

    void runnableMagic()
    {
        // The literal is split so \x7f cannot absorb the 'E' as another hex digit, and the length
        // is given explicitly.
        QVERIFY(m_platform->isRunnableMagic(QByteArray("\x7f" "E", 2)));
        QVERIFY(m_platform->isRunnableMagic("#!"));
        QVERIFY(!m_platform->isRunnableMagic("MZ"));
    }
};

// Creates a QCoreApplication without a GUI, which applicationFilePath in processes needs.
QTEST_GUILESS_MAIN(TestHandoffChecks)
#include "tst_handoffchecks.moc"
