#include "updatehelper/updatehelper.h"

#include "storage/statefile.h"

#include "testfiles.h"

#include <QtCore/QDir>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace PetSoftware;
using StateFile::Step;

class TestUpdateHelper : public QObject
{
    Q_OBJECT

private:
    std::shared_ptr<SoftwarePlatform> m_platform = makeSystemPlatform();

private slots:
    // The result is written whole, owner-only whatever the umask, in place of an earlier one.
    void resultIsWrittenWhole()
    {
        QTemporaryDir folder;
        const QString path = folder.path() + QStringLiteral("/handoff-result.json");
        QVERIFY(TestFiles::write(path, "earlier"));
        const mode_t previous = ::umask(002);
        const auto restore = qScopeGuard([previous] { ::umask(previous); });
        QVERIFY(writeHandoffResult(*m_platform, folder.path(), QStringLiteral("installed"), 0, true));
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
            const StateFile::ScopedFaultHook hook(StateFile::failStep(step, path, error));
            QVERIFY(!writeHandoffResult(*m_platform, folder.path(), QStringLiteral("installed"), 0, true));
        }
        QCOMPARE(TestFiles::read(path), earlier);
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("handoff-result.json")});
    }
};

QTEST_GUILESS_MAIN(TestUpdateHelper)
#include "tst_updatehelper.moc"
