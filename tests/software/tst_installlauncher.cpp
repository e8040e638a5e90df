#include "software/installlauncher.h"

#include "installedhere.h"
#include "releasefixture.h"

#include <QtCore/QDateTime>
#include <QtCore/QScopeGuard>
#include <QtCore/QUuid>
#include <QTest>

#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

using namespace PetSoftware;

namespace {

// In place of MipoUpdateHelper: sets ready unless told to wait ($MIPO_STANDIN "wait"), ends at once
// when told to ("exit"), otherwise once cancel or commit is set.
const QByteArray kStandIn = "#!/usr/bin/dash\n"
                            "events=\"$XDG_RUNTIME_DIR/MipoR52Update-$4\"\n"
                            "[ \"$MIPO_STANDIN\" = wait ] || printf 1 > \"$events-ready\"\n"
                            "[ \"$MIPO_STANDIN\" = exit ] && exit 0\n"
                            "while [ ! -s \"$events-cancel\" ] && [ ! -s \"$events-commit\" ]; do sleep 0.02; done\n"
                            "exit 30\n";

bool rejects(const std::function<void()> &step)
{
    try {
        step();
    } catch (const std::runtime_error &) {
        return true;
    }
    return false;
}

// Running as the installed program; the helper's copy can be changed right after it was written.
class LauncherPlatform final : public InstalledHere
{
public:
    using InstalledHere::InstalledHere;

    Handle openNoFollow(const QString &path, bool directory) const override
    {
        Handle opened = InstalledHere::openNoFollow(path, directory);
        m_opened = opened.get();
        m_openedPath = path;
        return opened;
    }

    // Another program writes into the file just before it is made private.
    bool makePrivate(const PlatformHandle &file) const override
    {
        if (changeCopies && &file == m_opened) {
            QFile copy(m_openedPath);
            if (copy.open(QIODevice::Append))
                copy.write("#");
        }
        return InstalledHere::makePrivate(file);
    }

    bool changeCopies = false;

private:
    mutable const PlatformHandle *m_opened = nullptr;
    mutable QString m_openedPath;
};

} // namespace

class TestInstallLauncher : public QObject
{
    Q_OBJECT

private:
    Installation7 m_installed;
    std::shared_ptr<LauncherPlatform> m_platform;
    // The handoff of this test function; a committed one keeps its events.
    QString m_handoffId;

    std::shared_ptr<WindowsInstallLauncher> launcher(const QString &cache)
    {
        LauncherSeams seams = defaultLauncherSeams();
        seams.platform = m_platform;
        seams.newHandoffId = [id = m_handoffId] { return id; };
        return makeInstallLauncher({ReleaseFixture::publicKey(), cache, 38}, seams);
    }

    static ReleaseManifest release8()
    {
        return verifyReleaseManifest(SoftwareReleaseFixture(8, 39, "#!x").document(), ReleaseFixture::publicKey(), 38,
                                     QDateTime::currentSecsSinceEpoch());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_installed.create(kStandIn));
    }

    void init()
    {
        m_platform = std::make_shared<LauncherPlatform>(m_installed.program);
        m_handoffId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QDir(m_installed.cache).removeRecursively();
    }

    // Commit lets the helper go on only while it runs and has said it is ready, and only once.
    void commitNeedsAReadyRunningHelper_data()
    {
        QTest::addColumn<QString>("standIn");
        QTest::addColumn<int>("polled");
        QTest::addColumn<bool>("committed");
        QTest::newRow("ready") << "ready" << 1 << true;
        QTest::newRow("before ready") << "wait" << 0 << false;
        QTest::newRow("after the helper ended") << "exit" << 2 << false;
    }

    void commitNeedsAReadyRunningHelper()
    {
        QFETCH(QString, standIn);
        QFETCH(int, polled);
        QFETCH(bool, committed);
        qputenv("MIPO_STANDIN", standIn.toUtf8());
        const auto handoff = launcher(m_installed.cache);
        const QString folder = handoff->stage();
        handoff->launch(folder, release8());
        QTRY_COMPARE_WITH_TIMEOUT(handoff->poll(), polled, 10000);
        if (standIn == QLatin1String("exit"))
            QCOMPARE(TestFiles::read(m_installed.runtime + QStringLiteral("/MipoR52Update-") + m_handoffId + QStringLiteral("-ready")),
                     QByteArray("1"));
        QCOMPARE(!rejects([&] { handoff->commit(); }), committed);
        // A second commit is refused whatever the first did.
        QVERIFY(rejects([&] { handoff->commit(); }));
        handoff->cleanup();
        if (committed) {
            // Committed is final: the helper goes on alone and its folder stays.
            QTRY_COMPARE_WITH_TIMEOUT(handoff->poll(), 2, 10000);
            handoff->cleanup();
            QCOMPARE(m_installed.staged(), QStringList{QFileInfo(folder).fileName()});
            return;
        }
        // Withdrawn: the helper sees cancel and ends; then the folder goes.
        QTRY_COMPARE_WITH_TIMEOUT(handoff->poll(), 2, 10000);
        handoff->cleanup();
        QCOMPARE(m_installed.staged(), QStringList());
    }

    // A cleanup that cannot vouch for every entry of the staging folder keeps it, and staging stays
    // blocked; a stray file of the user goes with the rest.
    void cleanupKeepsWhatItCannotCheck_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("kept");
        QTest::newRow("a file") << "file" << false;
        QTest::newRow("a subfolder") << "folder" << true;
        QTest::newRow("a symbolic link") << "link" << true;
    }

    void cleanupKeepsWhatItCannotCheck()
    {
        QFETCH(QString, entry);
        QFETCH(bool, kept);
        const auto handoff = launcher(m_installed.cache);
        const QString folder = handoff->stage();
        const QString path = folder + QStringLiteral("/notes");
        if (entry == QLatin1String("file"))
            QVERIFY(TestFiles::write(path, "x"));
        else if (entry == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(path));
        else
            QVERIFY(QFile::link(m_installed.program, path));
        handoff->cleanup();
        QCOMPARE(QFileInfo::exists(folder), kept);
        QCOMPARE(rejects([&] { handoff->stage(); }), kept);
        QVERIFY(QFileInfo::exists(m_installed.program));
    }

    // Staging refuses a cache inside the installation and a helper copy that is not the helper.
    void stagingRefusals_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("refused");
        QTest::newRow("plain") << "" << false;
        QTest::newRow("cache inside the install base") << "inside" << true;
        QTest::newRow("copy changed before it is read back") << "changed" << true;
    }

    void stagingRefusals()
    {
        QFETCH(QString, fault);
        QFETCH(bool, refused);
        const QString cache = fault == QLatin1String("inside") ? m_installed.base + QStringLiteral("/software-cache")
                                                                : m_installed.cache;
        m_platform->changeCopies = fault == QLatin1String("changed");
        const auto handoff = launcher(cache);
        QString folder;
        QCOMPARE(rejects([&] { folder = handoff->stage(); }), refused);
        if (fault == QLatin1String("inside"))
            QVERIFY(!QFileInfo::exists(cache));
        if (fault == QLatin1String("changed")) {
            // The refused folder holds only the user's files: the next staging removes it first.
            QCOMPARE(m_installed.staged().size(), 1);
            m_platform->changeCopies = false;
            folder = handoff->stage();
            QCOMPARE(m_installed.staged(), QStringList{QFileInfo(folder).fileName()});
        } else if (refused) {
            return;
        }
        QCOMPARE(QFile::permissions(folder) & 0x0077, QFileDevice::Permissions());
        QCOMPARE(TestFiles::read(folder + QStringLiteral("/MipoUpdateHelper")), kStandIn);
    }

    // The software cache and every folder from the user's data folder down to it are the user's alone:
    // one of another user (uid 65534 here, the tests run as root) or a link on the way refuses staging, a
    // folder of the user that others may write to is closed to them, and a staging folder that another
    // user put in place of the staged one is never launched.
    void foldersOnTheWay_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("staged");
        const QString data = QStringLiteral("data");
        const QString above = QStringLiteral("data/Ostranel");
        const QString cache = QStringLiteral("data/Ostranel/MipoQt/qt-release-pet-mipo-v1/software-cache");
        QTest::newRow("data folder of another user") << data << "foreign" << false;
        QTest::newRow("folder above the cache of another user") << above << "foreign" << false;
        QTest::newRow("software cache of another user") << cache << "foreign" << false;
        QTest::newRow("folder above the cache is a link") << above << "link" << false;
        QTest::newRow("software cache others may write to") << cache << "open" << true;
        QTest::newRow("staging folder of another user in place of the staged one") << cache << "replaced" << true;
    }

    void foldersOnTheWay()
    {
        QFETCH(QString, folder);
        QFETCH(QString, change);
        QFETCH(bool, staged);
        if (::geteuid() != 0 && change != QLatin1String("open") && change != QLatin1String("link"))
            QSKIP("Only root can give a folder to another user");
        const QString path = m_installed.root.path() + QLatin1Char('/') + folder;
        const QByteArray native = QFile::encodeName(path);
        const QString moved = path + QStringLiteral(".moved");
        QVERIFY(QDir().mkpath(path));
        const auto restore = qScopeGuard([&] {
            if (QFileInfo(path).isSymLink()) {
                QFile::remove(path);
                QDir().rename(moved, path);
            }
            ::chown(native.constData(), ::geteuid(), ::getegid());
        });
        if (change == QLatin1String("foreign")) {
            QVERIFY(::chown(native.constData(), 65534, 65534) == 0);
        } else if (change == QLatin1String("open")) {
            QVERIFY(::chmod(native.constData(), 0777) == 0);
        } else if (change == QLatin1String("link")) {
            QVERIFY(QDir().rename(path, moved));
            QVERIFY(QFile::link(moved, path));
        }

        const auto handoff = launcher(m_installed.cache);
        QString stage;
        QCOMPARE(rejects([&] { stage = handoff->stage(); }), !staged);
        if (!staged) {
            QCOMPARE(QDir(m_installed.cache).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
            return;
        }
        if (change == QLatin1String("open")) {
            QCOMPARE(QFile::permissions(m_installed.cache) & 0x0077, QFileDevice::Permissions());
            return;
        }
        // Another user renames the staged folder away and puts his own, with his own helper, in its place.
        QVERIFY(QDir().rename(stage, stage + QStringLiteral(".away")));
        QVERIFY(QDir().mkdir(stage));
        QVERIFY(TestFiles::write(stage + QStringLiteral("/MipoUpdateHelper"), kStandIn));
        QVERIFY(::chown(QFile::encodeName(stage).constData(), 65534, 65534) == 0);
        QVERIFY(rejects([&] { handoff->launch(stage, release8()); }));
        QCOMPARE(handoff->poll(), 2);
        QVERIFY(!QFile::exists(m_installed.runtime + QStringLiteral("/MipoR52Update-") + m_handoffId + QStringLiteral("-ready")));
    }
};

QTEST_GUILESS_MAIN(TestInstallLauncher)
#include "tst_installlauncher.moc"
