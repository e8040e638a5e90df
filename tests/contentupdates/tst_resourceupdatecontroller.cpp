/*
 * Tests the resource update controller in-process on a real PreviewApplication, with a fake social
 * rig and a fake release service on loopback. `init` builds the rig, the release service, a
 * temporary data root, a restored client, preferences with sound off and the application on the
 * built-in K7 folder; each test then calls `makeController`, which routes the controller's network
 * through the fake release service, pins the bundled room and reads its activation gate from
 * `m_gateOpen`. Tests drive `check()`, wait for exact status strings with `waitStatus`, and
 * inspect `sequence`, `busy`, the player pointer, room scene and idle frames. `cleanup` destroys
 * the controller first and the social rig last.
 */
#include "buildsettings.h"
#include "fakehttpserver.h"
#include "fakereleaseservice.h"
#include "loopbacknetworkaccessmanager.h"
#include "recolouredpack.h"
#include "socialrig.h"
#include "testfiles.h"

#include "app/previewapplication.h"
#include "app/previewpreferences.h"
#include "playback/petplaybackcontroller.h"
#include "storage/folderhold.h"
#include "storage/identity.h"
#include "updates/controller/resourceupdatecontroller.h"

#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Every status here is compared exactly with `status()`, so each must match the controller's text
// character for character.
const QString kBuiltIn = QStringLiteral("使用内置资源，可检查更新。");
const QString kFailed = QStringLiteral("资源更新未完成，继续使用当前可用资源。");
const QString kWaiting = QStringLiteral("资源已准备好，等待当前互动结束。");
const QString kUnusable = QStringLiteral("资源校验未通过，保留原文件供恢复。");
// The release document the fake service logs when a release is fetched; its absence from
// `requestedPaths` shows a start read nothing from the service.
const QString kDocument = QStringLiteral("content/protected-v1.json");

// E.g. `source("K7")` gives MIPO_CONTENT_DIR followed by "/K7".
QString source(const char *folder)
{
    return QStringLiteral(MIPO_CONTENT_DIR) + QLatin1Char('/') + QLatin1String(folder);
}

// E.g. `installed(3)` puts 3 in place of %1 in the verified status text.
QString installed(qint64 sequence)
{
    return QStringLiteral("资源版本 %1 · 已验证").arg(sequence);
}

// The first idle frame of the main player, as the pet window would show it.
QImage idleFrame(PreviewApplication &app)
{
    PetPlayback::PetPlaybackController *player = app.player();
    // No player, or a refused hold, gives a null image at once without waiting.
    if (!player || !player->holdFrame(QStringLiteral("idle"), 0))
        return QImage();
    QImage frame;
    // A frame that never shows comes back null, which the callers check.
    (void)QTest::qWaitFor([&] {
        frame = player->displayedImage();
        return !frame.isNull();
    }, 10000);
    // Converted to ARGB32 so QCOMPARE and `rgbSwapped` compare frames in one format.
    return frame.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// The content-update controller on a real application model: the social client and the release
// service are fakes on 127.0.0.1, releases are signed with the test key and the built-in content is
// read through the readers pinned to the compiled digests.
class ResourceUpdateControllerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<SocialRig> m_social;
    // Each member is rebuilt for every test in `init`; the controller is given raw pointers to the
    // application and client, so it must go before them.
    std::unique_ptr<FakeReleaseService> m_releases;
    std::unique_ptr<QTemporaryDir> m_dataRoot;
    std::unique_ptr<PetSocial::SocialClient> m_client;
    std::unique_ptr<PreviewPreferences> m_preferences;
    std::unique_ptr<PreviewApplication> m_app;
    std::unique_ptr<ResourceUpdateController> m_controller;
    // Read by the controller's activation gate on every call; closing it keeps a checked release
    // waiting.
    bool m_gateOpen = true;

    // An empty `dataRoot` means the test's temporary data root; the defaults are the test public
    // key and the built-in K7 folder.
    void makeController(const QByteArray &key = ReleaseFixture::publicKey(), const QString &pack = source("K7"),
                        const QString &dataRoot = QString())
    {
        PetUpdates::ResourceNetworkSeams seams;
        // Each call of the seam asks the fake release service for a new network access manager, so
        // every controller request reaches the fake service.
        seams.network = [releases = m_releases.get()] {
            return static_cast<QNetworkAccessManager *>(releases->newNetwork(nullptr));
        };
        m_controller = std::make_unique<ResourceUpdateController>(
            m_app.get(), m_client.get(), dataRoot.isEmpty() ? m_dataRoot->path() : dataRoot, QUrl(QString::fromLatin1(MipoBuild::releaseBaseUrl)), key,
            pack, QString::fromLatin1(MipoBuild::builtinPackSha256), nullptr, seams);
        // The bundled room is the Rooms folder beside the pack, e.g. ".../K7/../Rooms" cleaned to
        // ".../Rooms", checked against the compiled room digest.
        m_controller->setBundledRoom(QDir::cleanPath(pack + QStringLiteral("/../Rooms")),
                                     QString::fromLatin1(MipoBuild::builtinRoomSha256));
        // The lambda captures `this`, so the gate always reflects the current `m_gateOpen` rather
        // than its value now.
        m_controller->setAllowed([this] { return m_gateOpen; });
    }

    bool waitStatus(const QString &status)
    {
        // Waits up to a minute and logs the status the controller stayed at, so a failing test
        // shows where it stopped.
        const bool reached = QTest::qWaitFor([&] { return m_controller->status() == status; }, 60000);
        if (!reached)
            qWarning() << "status stayed" << m_controller->status();
        return reached;
    }

    // The controller started and its first local verification over.
    bool settled()
    {
        // False also when the controller goes idle on any status other than the built-in one.
        return QTest::qWaitFor([&] { return !m_controller->busy(); }, 60000) && m_controller->status() == kBuiltIn;
    }

    static RecolouredPack::Files roomFiles()
    {
        return RecolouredPack::readFolder(source("Rooms"));
    }

    // Takes the release by value and returns it with an added "cozy-room" room.scene module
    // holding every room file.
    static ReleaseFixture withRoom(ReleaseFixture release, const RecolouredPack::Files &room)
    {
        release.module(QStringLiteral("cozy-room"), QStringLiteral("room.scene"));
        for (auto it = room.cbegin(); it != room.cend(); ++it)
            release.file(it.key(), it.value());
        return release;
    }

private slots:
    void init()
    {
        // The social rig and release service are started before the client and application so
        // failures stop the test early with a clear check.
        m_social = std::make_unique<SocialRig>();
        QVERIFY(m_social->started);
        m_releases = std::make_unique<FakeReleaseService>(QUrl(QString::fromLatin1(MipoBuild::releaseBaseUrl)));
        QVERIFY(m_releases->start());
        m_dataRoot = std::make_unique<QTemporaryDir>();
        m_client = m_social->client(m_social->newProfile());
        QVERIFY(SocialRig::waitRestored(*m_client));
        // Preferences live in a "profile" folder under the data root; sound is turned off for the
        // test run.
        m_preferences = std::make_unique<PreviewPreferences>(m_dataRoot->filePath(QStringLiteral("profile")));
        m_preferences->setSoundEnabled(false);
        m_app = std::make_unique<PreviewApplication>(m_preferences.get(), source("K7"));
        // The gate is reopened for each test so a test that closed it cannot affect the next.
        m_gateOpen = true;
    }

    // Controller first, since it holds raw pointers to the application and client; the social rig
    // last, since the client came from it.
    void cleanup()
    {
        m_controller.reset();
        m_app.reset();
        m_preferences.reset();
        m_client.reset();
        m_releases.reset();
        m_social.reset();
    }

    void withoutUsableKey()
    {
        // A key cut to 31 bytes must leave the controller unavailable, so `check()` sends nothing
        // and the built-in content stays.
        makeController(ReleaseFixture::publicKey().left(31));
        QVERIFY(!m_controller->available());
        QCOMPARE(m_controller->status(), QStringLiteral("此内测包未配置资源更新。"));
        m_controller->check();
        // Gives a wrongly started request 400 ms to reach the fake service before checking the log
        // is empty.
        QTest::qWait(400);
        QVERIFY(!m_controller->busy());
        QVERIFY(m_releases->requestedPaths().isEmpty());
        QVERIFY(m_app->player());
        QCOMPARE(m_app->roomScene().value(QStringLiteral("title")).toString(), QStringLiteral("窗边小屋"));
    }

    // A recoloured release waits while the pet is busy and replaces the built-in pack and room
    // at the first tick the pet is idle; checking again finds it current.
    void releaseInstalledOnceIdle()
    {
        makeController();
        QVERIFY(settled());
        const QImage before = idleFrame(*m_app);
        QVERIFY(!before.isNull());
        // The activation poll runs only while a release waits for the gate.
        const QTimer *poll = m_controller->findChild<QTimer *>(QStringLiteral("activationPoll"));
        // After settling, no release is waiting, so the activation poll must stop.
        QTRY_VERIFY(!poll->isActive());

        RecolouredPack::Files room = roomFiles();
        QJsonObject scene = QJsonDocument::fromJson(room.value(QStringLiteral("scene.json"))).object();
        // Changing the room title makes the installed room visible through `roomScene()`.
        scene.insert(QStringLiteral("title"), QStringLiteral("午后小屋"));
        room.insert(QStringLiteral("scene.json"), QJsonDocument(scene).toJson());
        const RecolouredPack::Files pack = RecolouredPack::recoloured(source("K7"));
        m_releases->offer(withRoom(RecolouredPack::release(3, pack), room));

        // With the gate closed, the checked release must stop at the waiting status instead of
        // being activated.
        m_gateOpen = false;
        // The QPointer turns null once the player is destroyed, which shows whether the model
        // rebuilt its player.
        QPointer<PetPlayback::PetPlaybackController> player = m_app->player();
        m_controller->check();
        QVERIFY(waitStatus(kWaiting));
        QVERIFY(m_controller->busy());
        QVERIFY(poll->isActive());
        // A second check while a release waits must send no new requests and change nothing in the
        // next 700 ms.
        const int requests = m_releases->requestedPaths().size();
        m_controller->check();
        QTest::qWait(700);
        QCOMPARE(m_releases->requestedPaths().size(), requests);
        QCOMPARE(m_controller->status(), kWaiting);
        QCOMPARE(m_app->player(), player.data());
        // The sequence stays 0 until the waiting release is activated.
        QCOMPARE(m_controller->sequence(), 0);

        // Opening the gate lets the running poll activate the release without another check.
        m_gateOpen = true;
        QVERIFY(waitStatus(installed(3)));
        QCOMPARE(m_controller->sequence(), 3);
        QVERIFY(!m_controller->busy());
        QVERIFY(!poll->isActive());
        // The old player is gone, so the model rebuilt its player on the new pack.
        QVERIFY(player.isNull());
        QCOMPARE(m_app->roomScene().value(QStringLiteral("title")).toString(), QStringLiteral("午后小屋"));
        QCOMPARE(m_app->roomScene().value(QStringLiteral("baseSHA256")).toString(),
                 sha256Hex(room.value(QStringLiteral("room-base.png"))));
        const QImage after = idleFrame(*m_app);
        // The pages were swapped with `rgbSwapped`, so the new idle frame must equal the old one
        // swapped exactly.
        QCOMPARE(after, before.rgbSwapped());

        m_controller->check();
        // Checking again with the same release offered gives the up-to-date status instead of a
        // new install.
        QVERIFY(waitStatus(QStringLiteral("资源版本 3 · 已是最新")));
        QVERIFY(!m_controller->busy());

        // Once the model has rebuilt its player, the same release is installed again.
        m_app->reloadResources();
        m_controller->check();
        QVERIFY(waitStatus(installed(3)));
        QCOMPARE(idleFrame(*m_app), before.rgbSwapped());

        // The next start verifies the stored release without downloading it and uses it at once.
        m_controller.reset();
        m_app->reloadResources();
        // Clearing the log lets the check below see only what this new start requested.
        m_releases->clearRequests();
        makeController();
        QVERIFY(waitStatus(installed(3)));
        // The stored release is verified from disk, so the release document is never fetched
        // again.
        QVERIFY(!m_releases->requestedPaths().contains(kDocument));
        QCOMPARE(idleFrame(*m_app), before.rgbSwapped());
    }

    // A home folder on a linked volume, as many systems set it up: the data root and the program's own
    // folder are reached through links above them. Links are refused only from those folders down.
    void installsBelowALinkedHome()
    {
        QTemporaryDir system;
        QVERIFY(QDir().mkpath(system.filePath(QStringLiteral("volume/home/.local/share/data"))));
        // Links above the data root and the program folder: "home" points to "volume/home" and
        // "program" to the compiled content directory.
        QVERIFY(QFile::link(system.filePath(QStringLiteral("volume/home")), system.filePath(QStringLiteral("home"))));
        QVERIFY(QFile::link(QStringLiteral(MIPO_CONTENT_DIR), system.filePath(QStringLiteral("program"))));
        const QString dataRoot = system.filePath(QStringLiteral("home/.local/share/data"));
        // Both the pack and the data root are reached only through those links.
        makeController(ReleaseFixture::publicKey(), system.filePath(QStringLiteral("program/K7")), dataRoot);
        QVERIFY(settled());
        const QImage builtIn = idleFrame(*m_app);
        QVERIFY(!builtIn.isNull());
        QCOMPARE(m_app->roomScene().value(QStringLiteral("title")).toString(), QStringLiteral("窗边小屋"));

        m_releases->offer(RecolouredPack::release(3, RecolouredPack::recoloured(source("K7"))));
        m_controller->check();
        QVERIFY(waitStatus(installed(3)));
        QCOMPARE(idleFrame(*m_app), builtIn.rgbSwapped());
        // Exactly one cache folder is made below the linked data root.
        QCOMPARE(QDir(dataRoot).entryList({QStringLiteral("resource-cache-*")}, QDir::Dirs).size(), 1);
    }

    // A publish cut off before any release was ever active leaves its stage: the next start takes it,
    // and keeps a stage that a live publish still holds.
    void stageOfACutOffFirstPublishGoesAtTheNextStart()
    {
        makeController();
        // Lists the resource-cache-* folders in the data root each time it is called.
        const auto caches = [this] {
            return QDir(m_dataRoot->path()).entryList({QStringLiteral("resource-cache-*")}, QDir::Dirs);
        };
        // The first start opened the account's store and found nothing active.
        QVERIFY(QTest::qWaitFor([&] { return caches().size() == 1 && !m_controller->busy(); }, 60000));
        QCOMPARE(m_controller->status(), kBuiltIn);
        // The stages are planted in the releases folder of the single cache made by the first
        // start.
        const QString releases = m_dataRoot->filePath(caches().constFirst() + QStringLiteral("/releases"));
        // The controller is destroyed before the stages are planted, so the next `makeController`
        // is a fresh start that finds them.
        m_controller.reset();
        const QString cutOff = releases + QStringLiteral("/stage-") + Identity::newUuid();
        QVERIFY(QDir().mkpath(cutOff + QStringLiteral("/K7")));
        // The cut-off stage holds a partial page file as an interrupted publish would leave.
        QVERIFY(TestFiles::write(cutOff + QStringLiteral("/K7/page_01.png"), "half"));
        const QString live = releases + QStringLiteral("/stage-") + Identity::newUuid();
        QVERIFY(QDir().mkpath(live));
        // The hold lasts until the test ends, standing in for a publish still under way.
        const FolderHold held(live);
        QVERIFY(held.isHeld());

        makeController();
        // The cut-off stage must vanish within 20 seconds of the new start.
        QVERIFY(QTest::qWaitFor([&] { return !QFileInfo::exists(cutOff); }, 20000));
        QVERIFY(QTest::qWaitFor([&] { return !m_controller->busy(); }, 60000));
        QCOMPARE(m_controller->status(), kBuiltIn);
        // The held stage must survive the same start.
        QVERIFY(QFileInfo::exists(live));
    }

    // Each release here fails a check of its content: the status says so and the pet keeps what it
    // plays, without a rebuild of its player.
    void refusedReleaseKeepsContent_data()
    {
        // Each row holds a factory, so its release is built only when that row runs.
        QTest::addColumn<std::function<ReleaseFixture()>>("release");
        using Make = std::function<ReleaseFixture()>;
        QTest::newRow("no K7 module") << Make([] {
            // The pack's files under another module id, so the release has no K7 module.
            return RecolouredPack::release(4, RecolouredPack::readFolder(source("K7")), 4, QStringLiteral("OriginalVideo"));
        });
        QTest::newRow("catalog schema differs from the module's") << Make([] {
            // Schema version 2 instead of the default 4 used by the other rows.
            return RecolouredPack::release(4, RecolouredPack::readFolder(source("K7")), 2);
        });
        QTest::newRow("a listed page swapped") << Make([] {
            RecolouredPack::Files files = RecolouredPack::readFolder(source("K7"));
            // kick-p01.png gets walk-p01.png's bytes, so its content no longer matches the
            // manifest's digest for it.
            files.insert(QStringLiteral("kick-p01.png"), files.value(QStringLiteral("walk-p01.png")));
            return RecolouredPack::release(4, files);
        });
        QTest::newRow("a room layer of the wrong size") << Make([] {
            RecolouredPack::Files room = roomFiles();
            // The sunny layer becomes a 320 by 480 yellow image with red and blue swapped, and the
            // scene loses its sunnySHA256 entry.
            room.insert(QStringLiteral("room-sunny.png"), RecolouredPack::swappedColours(
                QImage(320, 480, QImage::Format_ARGB32).isNull() ? QByteArray() : [] {
                    QImage image(320, 480, QImage::Format_ARGB32);
                    image.fill(Qt::yellow);
                    QByteArray bytes;
                    QBuffer buffer(&bytes);
                    buffer.open(QIODevice::WriteOnly);
                    image.save(&buffer, "PNG");
                    return bytes;
                }()));
            QJsonObject scene = QJsonDocument::fromJson(room.value(QStringLiteral("scene.json"))).object();
            scene.remove(QStringLiteral("sunnySHA256"));
            room.insert(QStringLiteral("scene.json"), QJsonDocument(scene).toJson());
            return withRoom(RecolouredPack::release(4, RecolouredPack::readFolder(source("K7"))), room);
        });
        QTest::newRow("a room layer of another digest") << Make([] {
            RecolouredPack::Files room = roomFiles();
            // The sunny layer is recoloured while the scene keeps its old digest for it.
            room.insert(QStringLiteral("room-sunny.png"), RecolouredPack::swappedColours(room.value(QStringLiteral("room-sunny.png"))));
            return withRoom(RecolouredPack::release(4, RecolouredPack::readFolder(source("K7"))), room);
        });
    }

    void refusedReleaseKeepsContent()
    {
        QFETCH(std::function<ReleaseFixture()>, release);
        makeController();
        QVERIFY(settled());
        // Player and room are recorded so the test can show neither was replaced after the
        // refusal.
        QPointer<PetPlayback::PetPlaybackController> player = m_app->player();
        const QVariantMap room = m_app->roomScene();
        m_releases->offer(release());
        m_controller->check();
        QVERIFY(waitStatus(kFailed));
        QVERIFY(!m_controller->busy());
        // A refused release leaves the sequence at 0 and the same player object in place.
        QCOMPARE(m_controller->sequence(), 0);
        QVERIFY(!player.isNull());
        QCOMPARE(m_app->player(), player.data());
        QCOMPARE(m_app->roomScene(), room);
    }

    // A sign-in changes the account: the installed release gives way to the built-in content and
    // the new account's own store is verified.
    void accountChangeFallsBackToBuiltIn()
    {
        makeController();
        QVERIFY(settled());
        const QImage builtIn = idleFrame(*m_app);
        QVERIFY(!builtIn.isNull());
        m_releases->offer(RecolouredPack::release(3, RecolouredPack::recoloured(source("K7"))));
        m_controller->check();
        // The release is installed for the first account before the sign-in.
        QVERIFY(waitStatus(installed(3)));

        QVERIFY(m_social->signIn(*m_client, QStringLiteral("owner@example.com")));
        QVERIFY(waitStatus(kBuiltIn));
        QCOMPARE(m_controller->sequence(), 0);
        QCOMPARE(idleFrame(*m_app), builtIn);
        // Two cache folders, one for each account's store.
        QVERIFY(QDir(m_dataRoot->path()).entryList({QStringLiteral("resource-cache-*")}, QDir::Dirs).size() == 2);
    }

    // A sign-in while a download is under way: the download's result belongs to the earlier session
    // and is dropped as it arrives, so its failure is never shown; the new account's store is verified.
    void resultOfAnEarlierSessionIsDropped()
    {
        makeController();
        QVERIFY(settled());
        m_releases->offer(RecolouredPack::release(3, RecolouredPack::recoloured(source("K7"))));
        // Every response is held, so the download cannot finish before the sign-in.
        m_releases->setHandler([this](const FakeHttpRequest &, const QString &path) {
            return m_releases->answer(path).deliveredAs(FakeHttpResponse::Delivery::Hold);
        });
        QStringList statuses;
        // Records each distinct status in order; on an empty list `value(-1)` gives an empty
        // string, so the first status is always added.
        connect(m_controller.get(), &ResourceUpdateController::changed, this, [&] {
            if (statuses.value(statuses.size() - 1) != m_controller->status())
                statuses.append(m_controller->status());
        });
        m_controller->check();
        // At least one held request shows the download was under way when the sign-in happens.
        QTRY_VERIFY_WITH_TIMEOUT(m_releases->server().heldCount() > 0, 10000);

        QVERIFY(m_social->signIn(*m_client, QStringLiteral("owner@example.com")));
        QVERIFY(waitStatus(kBuiltIn));
        QVERIFY(!m_controller->busy());
        QCOMPARE(m_controller->sequence(), 0);
        // The held responses arrive only after the new account's store has settled on the built-in
        // status.
        m_releases->server().releaseHeld();
        QTest::qWait(400);
        QCOMPARE(m_controller->status(), kBuiltIn);
        // The old session's result must never show the failed status, and the last status stays
        // the built-in one.
        QVERIFY2(!statuses.contains(kFailed), qPrintable(statuses.join(QLatin1Char('|'))));
        QCOMPARE(statuses.constLast(), kBuiltIn);
        QVERIFY(QDir(m_dataRoot->path()).entryList({QStringLiteral("resource-cache-*")}, QDir::Dirs).size() == 2);
    }

    // The built-in pack changed after the build: the pinned reader refuses it and the model shows
    // its resource message; the untouched copy plays.
    void changedBuiltInManifestRefused()
    {
        // The built-in files are copied into a temporary program folder so the manifest can be
        // changed without touching the shipped copy.
        QTemporaryDir program;
        for (const char *folder : {"K7", "Rooms"}) {
            const RecolouredPack::Files files = RecolouredPack::readFolder(source(folder));
            QVERIFY(QDir().mkpath(program.filePath(QLatin1String(folder))));
            for (auto it = files.cbegin(); it != files.cend(); ++it) {
                QFile file(program.filePath(QLatin1String(folder) + QLatin1Char('/') + it.key()));
                QVERIFY(file.open(QIODevice::WriteOnly) && file.write(it.value()) == it.value().size());
            }
        }
        // The room is derived from the pack path, so the copied Rooms folder beside the copied K7
        // is used.
        makeController(ReleaseFixture::publicKey(), program.filePath(QStringLiteral("K7")));
        QVERIFY(m_app->player());
        QVERIFY(m_app->resourceMessage().isEmpty());

        QFile manifest(program.filePath(QStringLiteral("K7/manifest.json")));
        QVERIFY(manifest.open(QIODevice::ReadWrite));
        QByteArray bytes = manifest.readAll();
        // Flips the lowest bit of byte 100; the file keeps its length.
        bytes[100] = char(bytes.at(100) ^ 0x01);
        QVERIFY(manifest.seek(0) && manifest.write(bytes) == bytes.size());
        manifest.close();
        // Reloading reads the changed pack again through the pinned reader, which must refuse it.
        m_app->reloadResources();
        QVERIFY(!m_app->player());
        QCOMPARE(m_app->resourceMessage(), kUnusable);
    }

    // Quitting while a release waits drops it: nothing is installed afterwards.
    void stopDropsWaitingRelease()
    {
        makeController();
        QVERIFY(settled());
        m_releases->offer(RecolouredPack::release(3, RecolouredPack::recoloured(source("K7"))));
        // With the gate closed the release stays at the waiting status until `stop()` is called.
        m_gateOpen = false;
        m_controller->check();
        QVERIFY(waitStatus(kWaiting));
        QPointer<PetPlayback::PetPlaybackController> player = m_app->player();
        m_controller->stop();
        QVERIFY(!m_controller->busy());
        QVERIFY(!m_controller->activating());
        m_gateOpen = true;
        // The gate is open again and a check runs, yet after 700 ms the sequence is still 0 and
        // the player unchanged.
        m_controller->check();
        QTest::qWait(700);
        QCOMPARE(m_controller->sequence(), 0);
        QCOMPARE(m_app->player(), player.data());
    }
};

QTEST_MAIN(ResourceUpdateControllerTest)
#include "tst_resourceupdatecontroller.moc"
