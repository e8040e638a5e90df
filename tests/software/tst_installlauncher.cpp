#include "software/installlauncher.h"

#include "installedhere.h"
#include "releasefixture.h"

#include "storage/folderhold.h"
#include "updates/contentupdatestore.h"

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
// when told to ("exit"), otherwise once cancel or commit is set ("linger": and then once
// $XDG_RUNTIME_DIR/standin-go exists, as a helper still busy installing). It gives up after a minute,
// so a failed test leaves nothing running.
const QByteArray kStandIn = "#!/usr/bin/dash\n"
                            "events=\"$XDG_RUNTIME_DIR/MipoR52Update-$4\"\n"
                            "[ \"$MIPO_STANDIN\" = wait ] || printf 1 > \"$events-ready\"\n"
                            "[ \"$MIPO_STANDIN\" = exit ] && exit 0\n"
                            "end=$(($(date +%s) + 60))\n"
                            "while [ ! -s \"$events-cancel\" ] && [ ! -s \"$events-commit\" ]; do\n"
                            "  [ $(date +%s) -lt $end ] || exit 31; sleep 0.02; done\n"
                            "[ \"$MIPO_STANDIN\" = linger ] && while [ ! -e \"$XDG_RUNTIME_DIR/standin-go\" ]; do\n"
                            "  [ $(date +%s) -lt $end ] || exit 31; sleep 0.02; done\n"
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

    Handle openNoFollowIn(const PlatformHandle &folder, const QString &name, bool directory) const override
    {
        Handle opened = InstalledHere::openNoFollowIn(folder, name, directory);
        m_opened = opened.get();
        // The same file through the folder as it is open, wherever it is by now.
        m_openedPath = QStringLiteral("/proc/self/fd/%1/").arg(folderDescriptor(folder)) + name;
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
        return launcherOn(m_platform, cache);
    }

    std::shared_ptr<WindowsInstallLauncher> launcherOn(std::shared_ptr<SoftwarePlatform> platform, const QString &cache)
    {
        LauncherSeams seams = defaultLauncherSeams();
        seams.platform = std::move(platform);
        seams.newHandoffId = [id = m_handoffId] { return id; };
        return makeInstallLauncher({ReleaseFixture::publicKey(), cache, 38}, seams);
    }

    // The event files in the runtime folder whose names start with the prefix.
    QStringList eventsOf(const QString &prefix) const
    {
        return QDir(m_installed.runtime).entryList({QStringLiteral("MipoR52Update-") + prefix + QLatin1Char('*')},
                                                   QDir::Files | QDir::Hidden | QDir::System);
    }

    // A handoff launched and committed with the stand-in, which has ended (unless it lingers), by a
    // launcher that is gone: what a committed Mipo leaves. The staging folder.
    QString committedHandoff()
    {
        const auto handoff = launcher(m_installed.cache);
        const QString folder = handoff->stage();
        handoff->launch(folder, release8());
        if (!QTest::qWaitFor([&] { return handoff->poll() == 1; }, 10000))
            return QString();
        handoff->commit();
        if (qgetenv("MIPO_STANDIN") != "linger" && !QTest::qWaitFor([&] { return handoff->poll() == 2; }, 10000))
            return QString();
        return folder;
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
        // Links above the data root are the system's set-up (a home folder on another volume).
        QTest::newRow("folder above the data root is a link") << above << "link" << true;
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

    // What a handoff that is over left (its staging folder and three events) goes at the next start, once
    // nothing holds the folder: not the launcher that staged it, nor the helper or what it started there.
    // A folder that holds what the launcher did not put there, that is another user's or that others may
    // write to stays with its events, and nothing goes while another start sweeps the cache.
    void endedHandoffsGoAtTheNextStart_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("removed");
        QTest::newRow("committed, the helper gone") << "" << true;
        QTest::newRow("committed, the helper still running") << "linger" << false;
        QTest::newRow("staged by a launcher still running") << "staging" << false;
        // Others cannot reach into the folder: a file of the user open to them (an installer's log under
        // umask 002) goes with the rest.
        QTest::newRow("a file of the user open to others in it") << "open file" << true;
        QTest::newRow("a subfolder in it") << "subfolder" << false;
        QTest::newRow("a file of another user in it") << "foreign file" << false;
        QTest::newRow("the folder another user's") << "foreign folder" << false;
        QTest::newRow("the folder open to others") << "open" << false;
        // Whoever else may write the folder could have put anything in it: group, others, both, sticky.
        QTest::newRow("the folder others may write") << "mode 0707" << false;
        QTest::newRow("the folder the group and others may write") << "mode 0777" << false;
        QTest::newRow("the folder others may write, sticky") << "mode 1707" << false;
        QTest::newRow("the cache swept by another start") << "swept" << false;
        // The folder goes; under its events' names, only the user's own files go.
        QTest::newRow("the events another user's") << "foreign events" << true;
        QTest::newRow("a folder under an event's name") << "event folder" << true;
    }

    void endedHandoffsGoAtTheNextStart()
    {
        QFETCH(QString, change);
        QFETCH(bool, removed);
        if (change.startsWith(QLatin1String("foreign")) && ::geteuid() != 0)
            QSKIP("Only root can give a file to another user");
        const QString go = m_installed.runtime + QStringLiteral("/standin-go");
        QFile::remove(go);
        qputenv("MIPO_STANDIN", change == QLatin1String("linger") ? "linger" : "ready");
        const auto released = qScopeGuard([&] { TestFiles::write(go, QByteArray()); });

        std::shared_ptr<WindowsInstallLauncher> stager;
        QString folder;
        if (change == QLatin1String("staging")) {
            stager = launcher(m_installed.cache);
            folder = stager->stage();
        } else {
            folder = committedHandoff();
            QVERIFY(!folder.isEmpty());
            QCOMPARE(eventsOf(m_handoffId).size(), 3);
        }
        const QByteArray native = QFile::encodeName(folder);
        std::unique_ptr<FolderHold> sweeping;
        if (change == QLatin1String("subfolder")) {
            QVERIFY(QDir().mkdir(folder + QStringLiteral("/notes")));
        } else if (change == QLatin1String("open file")) {
            QVERIFY(TestFiles::write(folder + QStringLiteral("/installer.log"), "x"));
            QCOMPARE(::chmod(QFile::encodeName(folder + QStringLiteral("/installer.log")).constData(), 0666), 0);
        } else if (change == QLatin1String("foreign file")) {
            QVERIFY(TestFiles::write(folder + QStringLiteral("/notes"), "x"));
            QCOMPARE(::chown(QFile::encodeName(folder + QStringLiteral("/notes")).constData(), 65534, 65534), 0);
        } else if (change == QLatin1String("foreign folder")) {
            QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
        } else if (change == QLatin1String("open")) {
            QCOMPARE(::chmod(native.constData(), 0770), 0);
        } else if (change.startsWith(QLatin1String("mode "))) {
            QCOMPARE(::chmod(native.constData(), mode_t(change.mid(5).toUInt(nullptr, 8))), 0);
        } else if (change == QLatin1String("foreign events")) {
            for (const QString &event : eventsOf(m_handoffId))
                QCOMPARE(::chown(QFile::encodeName(m_installed.runtime + QLatin1Char('/') + event).constData(), 65534, 65534), 0);
        } else if (change == QLatin1String("event folder")) {
            const QString ready = m_installed.runtime + QStringLiteral("/MipoR52Update-") + m_handoffId + QStringLiteral("-ready");
            QVERIFY(QFile::remove(ready));
            QVERIFY(QDir().mkdir(ready));
            QVERIFY(TestFiles::write(ready + QStringLiteral("/kept"), "x"));
        } else if (change == QLatin1String("swept")) {
            sweeping = std::make_unique<FolderHold>(m_installed.cache);
            QVERIFY(sweeping->isHeld());
        }
        const QStringList events = eventsOf(m_handoffId);

        sweepEndedHandoffs(m_installed.cache, *m_platform);
        QCOMPARE(QFileInfo::exists(folder), !removed);
        if (change == QLatin1String("foreign events"))
            QCOMPARE(eventsOf(m_handoffId), events);
        else if (change == QLatin1String("event folder"))
            QCOMPARE(TestFiles::read(m_installed.runtime + QStringLiteral("/MipoR52Update-") + m_handoffId
                                     + QStringLiteral("-ready/kept")),
                     QByteArray("x"));
        if (change != QLatin1String("foreign events"))
            QCOMPARE(eventsOf(m_handoffId), removed ? QStringList() : events);
        if (change != QLatin1String("linger") && change != QLatin1String("swept"))
            return;
        // Once the helper has ended, or the other start is done, the next start takes it.
        sweeping.reset();
        QVERIFY(TestFiles::write(go, QByteArray()));
        QTRY_VERIFY_WITH_TIMEOUT((sweepEndedHandoffs(m_installed.cache, *m_platform), !QFileInfo::exists(folder)), 10000);
        QCOMPARE(eventsOf(m_handoffId), QStringList());
    }

    // Only the folders the launcher names and the events of their handoffs are its to remove: other
    // names, a link or a file under a staging folder's name, and events of no staging folder stay.
    void sweepTakesOnlyWhatTheLauncherNamed_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("a folder of another name") << "update-later";
        QTest::newRow("a link named as a staging folder") << "link";
        QTest::newRow("a file named as a staging folder") << "file";
        QTest::newRow("events without a staging folder") << "events";
    }

    void sweepTakesOnlyWhatTheLauncherNamed()
    {
        QFETCH(QString, entry);
        QVERIFY(QDir().mkpath(m_installed.cache));
        const QString named = m_installed.cache + QStringLiteral("/update-") + m_handoffId;
        const QString elsewhere = m_installed.root.path() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(TestFiles::write(elsewhere + QStringLiteral("/release.json"), "{}"));
        if (entry == QLatin1String("update-later")) {
            QVERIFY(QDir().mkdir(m_installed.cache + QStringLiteral("/update-later")));
            QVERIFY(TestFiles::write(m_installed.cache + QStringLiteral("/update-later/release.json"), "{}"));
        } else if (entry == QLatin1String("link")) {
            QVERIFY(QFile::link(elsewhere, named));
        } else if (entry == QLatin1String("file")) {
            QVERIFY(TestFiles::write(named, "x"));
        }
        for (const char *suffix : {"-ready", "-cancel", "-commit"})
            QVERIFY(TestFiles::write(m_installed.runtime + QStringLiteral("/MipoR52Update-") + m_handoffId + QLatin1String(suffix), "1"));
        const auto cacheBefore = TestFiles::tree(m_installed.cache);
        const auto elsewhereBefore = TestFiles::tree(elsewhere);

        sweepEndedHandoffs(m_installed.cache, *m_platform);
        QCOMPARE(TestFiles::tree(m_installed.cache), cacheBefore);
        QCOMPARE(TestFiles::tree(elsewhere), elsewhereBefore);
        QCOMPARE(QFileInfo(named).isSymLink(), entry == QLatin1String("link"));
        QCOMPARE(eventsOf(m_handoffId).size(), 3);
    }

    // Links above the install base and the data root are the system's set-up (a home folder on another
    // volume): the software update is offered, stages and starts its helper, and the content updates open
    // their store, just as without links. A link at or below either root is refused where it touches the
    // files of that root, by both.
    void linksAroundTheRoots_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<bool>("staged");
        QTest::addColumn<bool>("contentOpens");
        const QString share = QStringLiteral("home/.local/share");
        const QString dataRoot = share + QStringLiteral("/Ostranel/MipoQt/qt-release-pet-mipo-v1");
        const QString base = share + QStringLiteral("/Programs/Ostranel/MipoQt");
        QTest::newRow("no link") << "" << true << true << true;
        QTest::newRow("home folder") << "home" << true << true << true;
        QTest::newRow("~/.local") << "home/.local" << true << true << true;
        QTest::newRow("~/.local/share") << share << true << true << true;
        QTest::newRow("a folder above the install base") << share + "/Programs" << true << true << true;
        QTest::newRow("a folder above the data root") << share + "/Ostranel" << true << true << true;
        QTest::newRow("the install base") << base << false << false << true;
        QTest::newRow("the installed program's folder")
            << base + "/versions/" + SoftwareReleaseFixture::versionDir(7, m_installed.payload) << false << false << true;
        QTest::newRow("the data root") << dataRoot << true << false << false;
        QTest::newRow("the software cache") << dataRoot + "/software-cache" << true << false << true;
        QTest::newRow("the content cache") << dataRoot + "/resource-cache-test" << true << true << false;
    }

    void linksAroundTheRoots()
    {
        QFETCH(QString, link);
        QFETCH(bool, offered);
        QFETCH(bool, staged);
        QFETCH(bool, contentOpens);
        qputenv("MIPO_STANDIN", "ready");
        const auto restore = qScopeGuard([this] {
            qputenv("XDG_DATA_HOME", QFile::encodeName(m_installed.data));
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_installed.runtime));
        });
        Installation7 home(QStringLiteral("home/.local/share"));
        QVERIFY(home.create(kStandIn));
        const QString dataRoot = QFileInfo(home.cache).path();
        const QString contentRoot = dataRoot + QStringLiteral("/resource-cache-test");
        // The data root is there from the first start on; the caches are made so that they can be links.
        QVERIFY(QDir().mkpath(home.cache) && QDir().mkpath(contentRoot));
        if (!link.isEmpty()) {
            const QString at = home.root.path() + QLatin1Char('/') + link;
            QVERIFY(QDir().rename(at, at + QStringLiteral(".real")));
            QVERIFY(QFile::link(at + QStringLiteral(".real"), at));
        }

        // The running program's path as the system gives it, every link followed.
        const auto platform = std::make_shared<LauncherPlatform>(QFileInfo(home.program).canonicalFilePath());
        std::shared_ptr<WindowsInstallLauncher> handoff;
        QCOMPARE(!rejects([&] { handoff = launcherOn(platform, home.cache); }), offered);
        if (handoff) {
            QString folder;
            QCOMPARE(!rejects([&] { folder = handoff->stage(); }), staged);
            if (staged) {
                handoff->launch(folder, release8());
                QTRY_COMPARE_WITH_TIMEOUT(handoff->poll(), 1, 10000);
                handoff->cleanup();
                QTRY_COMPARE_WITH_TIMEOUT(handoff->poll(), 2, 10000);
                handoff->cleanup();
                QCOMPARE(home.staged(), QStringList());
            }
        }

        PetUpdates::ContentUpdateStore::Options options;
        options.root = contentRoot;
        options.publicKey = ReleaseFixture::publicKey();
        options.clientBuild = 11;
        options.sequenceFloor = 1;
        options.validators.insert(QStringLiteral("pet.actions"),
                                  [](const PetUpdates::ContentModule &, PetPlayback::ResourceReader) {});
        QCOMPARE(!rejects([&] { PetUpdates::ContentUpdateStore::open(options); }), contentOpens);
    }
};

QTEST_GUILESS_MAIN(TestInstallLauncher)
#include "tst_installlauncher.moc"
