/*
 * Exercises the update helper's two routines on the system platform: waitForCommit, which watches
 * a cancel event, a commit event and a parent process, and writeHandoffResult, which writes the
 * JSON result into a folder. Each waiting row creates both events under a fresh name, opens the
 * helper's own handles by that name, sets the events the row asks for and compares the returned
 * verdict. The result tests set umask 002 or a StateFile fault hook, then check the bytes, the
 * mode and the folder entries left behind.
 */
#include "updatehelper/updatehelper.h"

#include "storage/statefile.h"

#include "testfiles.h"

#include <QtCore/QDir>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <QTest>

#include <sys/stat.h>

using namespace PetSoftware;
using StateFile::Step;

// The helper's wait for Mipo's commit on this machine's events and processes, and the result it leaves.
class TestUpdateHelper : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_runtime;
    std::shared_ptr<SoftwarePlatform> m_platform = makeSystemPlatform();

private slots:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        // The folder is owner-only and set as XDG_RUNTIME_DIR before any test creates an event.
        QVERIFY(QFile::setPermissions(m_runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                            | QFileDevice::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    }

    // Only a commit lets the helper go on; a cancel set with it wins, and so does the parent's end
    // when nothing was set.
    void waitForCommit_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("commit");
        QTest::addColumn<bool>("parentEnded");
        QTest::addColumn<bool>("committed");
        QTest::newRow("commit") << false << true << false << true;
        QTest::newRow("cancel") << true << false << false << false;
        QTest::newRow("cancel and commit") << true << true << false << false;
        QTest::newRow("commit, the parent gone since") << false << true << true << true;
        QTest::newRow("the parent gone") << false << false << true << false;
        QTest::newRow("nothing within the time") << false << false << false << false;
    }

    void waitForCommit()
    {
        QFETCH(bool, cancel);
        QFETCH(bool, commit);
        QFETCH(bool, parentEnded);
        QFETCH(bool, committed);
        // The UUID keeps each row's event names apart from every other row's.
        const QString prefix = QStringLiteral("Local\\MipoR52Update-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const Handle cancelEvent = m_platform->createEvent(prefix + QStringLiteral("-cancel"));
        const Handle commitEvent = m_platform->createEvent(prefix + QStringLiteral("-commit"));
        QVERIFY(cancelEvent && commitEvent);
        Handle parent;
        if (parentEnded) {
            const Handle program = m_platform->openNoFollow(QStringLiteral("/usr/bin/true"), false);
            const Handle folder = m_platform->openNoFollow(m_runtime.path(), true);
            QVERIFY(program && folder);
            // Starts /usr/bin/true with no arguments from the runtime folder; it ends at once.
            parent = m_platform->startProcess(*program, QStringLiteral("/usr/bin/true"), {}, *folder);
        } else {
            // The current process does not end during the wait, so it never decides the outcome.
            parent = m_platform->currentProcess();
        }
        QVERIFY(parent);
        // Waits until the started process has ended, so the parent-gone rows give the helper an
        // already finished parent.
        if (parentEnded)
            QTRY_VERIFY(m_platform->signalled(*parent));
        // The helper's own handles, opened by name.
        const Handle helperCancel = openHandoffEvent(*m_platform, prefix, QStringLiteral("-cancel"));
        const Handle helperCommit = openHandoffEvent(*m_platform, prefix, QStringLiteral("-commit"));
        if (cancel)
            QVERIFY(m_platform->setEvent(*cancelEvent));
        if (commit)
            QVERIFY(m_platform->setEvent(*commitEvent));
        // 100 is the wait limit, and the nothing-within-the-time row returns false once it passes.
        QCOMPARE(PetSoftware::waitForCommit(*m_platform, *helperCancel, *helperCommit, *parent, 100), committed);
        int code = -1;
        // The ended parent's exit code must be readable.
        if (parentEnded)
            QVERIFY(m_platform->exitCode(*parent, &code));
    }

    // The result is written whole, owner-only whatever the umask, in place of an earlier one.
    void resultIsWrittenWhole()
    {
        QTemporaryDir folder;
        const QString path = folder.path() + QStringLiteral("/handoff-result.json");
        QVERIFY(TestFiles::write(path, "earlier"));
        // umask 002 would give the file group write; the result must still come out 0600.
        const mode_t previous = ::umask(002);
        const auto restore = qScopeGuard([previous] { ::umask(previous); });
        QVERIFY(writeHandoffResult(*m_platform, folder.path(), QStringLiteral("installed"), 0, true));
        // The keys are written compact and in sorted order, replacing the earlier text completely.
        QCOMPARE(TestFiles::read(path), QByteArray("{\"installerExit\":0,\"installerRemoved\":true,"
                                                   "\"schema\":\"mipo-windows-update-handoff/v1\",\"status\":\"installed\"}"));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
    }

    // A full disk or an I/O error at any write or sync of the result reports the failure and leaves the
    // earlier result as it was, with nothing beside it.
    void resultFaultsKeepTheEarlierOne_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<int>("error");
        QTest::newRow("write, full disk") << Step::Write << ENOSPC;
        QTest::newRow("write, I/O error") << Step::Write << EIO;
        QTest::newRow("sync, full disk") << Step::Sync << ENOSPC;
        QTest::newRow("sync, I/O error") << Step::Sync << EIO;
    }

    void resultFaultsKeepTheEarlierOne()
    {
        QFETCH(Step, step);
        QFETCH(int, error);
        QTemporaryDir folder;
        const QString path = folder.path() + QStringLiteral("/handoff-result.json");
        const QByteArray earlier = QJsonDocument(QJsonObject {{QStringLiteral("status"), QStringLiteral("earlier")}})
                                       .toJson(QJsonDocument::Compact);
        QVERIFY(TestFiles::write(path, earlier));
        {
            // The hook lives only in this block, so it is gone before the file is read back.
            const StateFile::ScopedFaultHook hook(StateFile::failStep(step, path, error));
            QVERIFY(!writeHandoffResult(*m_platform, folder.path(), QStringLiteral("installed"), 0, true));
        }
        QCOMPARE(TestFiles::read(path), earlier);
        // Only the result's own name remains, with no leftover save file beside it.
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("handoff-result.json")});
    }
};

QTEST_GUILESS_MAIN(TestUpdateHelper)
#include "tst_updatehelper.moc"
