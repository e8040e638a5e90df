#include "updatehelper/updatehelper.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <QTest>

using namespace PetSoftware;

// The helper's wait for Mipo's commit on this machine's events and processes.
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
        const QString prefix = QStringLiteral("Local\\MipoR52Update-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const Handle cancelEvent = m_platform->createEvent(prefix + QStringLiteral("-cancel"));
        const Handle commitEvent = m_platform->createEvent(prefix + QStringLiteral("-commit"));
        QVERIFY(cancelEvent && commitEvent);
        Handle parent = parentEnded ? m_platform->startProcess(QStringLiteral("/bin/true"), {}, m_runtime.path())
                                    : m_platform->currentProcess();
        QVERIFY(parent);
        if (parentEnded)
            QTRY_VERIFY(m_platform->signalled(*parent));
        // The helper's own handles, opened by name.
        const Handle helperCancel = openHandoffEvent(*m_platform, prefix, QStringLiteral("-cancel"));
        const Handle helperCommit = openHandoffEvent(*m_platform, prefix, QStringLiteral("-commit"));
        if (cancel)
            QVERIFY(m_platform->setEvent(*cancelEvent));
        if (commit)
            QVERIFY(m_platform->setEvent(*commitEvent));
        QCOMPARE(PetSoftware::waitForCommit(*m_platform, *helperCancel, *helperCommit, *parent, 100), committed);
        int code = -1;
        if (parentEnded)
            QVERIFY(m_platform->exitCode(*parent, &code));
    }
};

QTEST_GUILESS_MAIN(TestUpdateHelper)
#include "tst_updatehelper.moc"
