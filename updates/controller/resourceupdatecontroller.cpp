/*
 * Drives resource updates for the application: store work runs on a one-thread pool, and results
 * are applied on the controller's thread. begin starts runUpdate, which opens the account's store.
 * It then fetches a release on a manual check or reopens the active one, and prepares its
 * resources. applyResult keeps a usable result as pending, and activatePending installs it once
 * allowed, running activateSnapshot first for a release not yet active. A generation counter,
 * raised by reset and halt, makes results of older tasks be dropped, and a poll timer retries
 * while a result waits or a recheck is due.
 */
#include "updates/controller/resourceupdatecontroller.h"

#include "app/previewapplication.h"
#include "playback/petplaybackcontroller.h"
#include "storage/sha256hex.h"
#include "storage/sleepingtimer.h"
#include "social/socialclient.h"
#include "updates/actionpackcheck.h"
#include "updates/contentupdatestore.h"
#include "updates/pinnedreaders.h"
#include "updates/resourcegateway.h"
#include "updates/roommodule.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFutureWatcher>
#include <QtCore/QPointer>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>

#include <stdexcept>

namespace {

constexpr int kClientBuild = 11;
constexpr qint64 kSequenceFloor = 2;
// Interval of the poll that retries a waiting activation.
constexpr int kActivationPollMs = 300;
// Idle pool threads expire after this many milliseconds.
constexpr int kPoolExpiryMs = 1000;

// The module whose reader supplies the pack in prepareSnapshot.
const QString kPackModule = QStringLiteral("K7");

// Status texts; each is stored in statusText by the step that reaches it and read through
// status().
QString textBuiltIn() { return QStringLiteral("使用内置资源，可检查更新。"); }
QString textNotConfigured() { return QStringLiteral("此内测包未配置资源更新。"); }
QString textChecking() { return QStringLiteral("正在下载并验证资源更新…"); }
QString textVerifying() { return QStringLiteral("正在验证本机资源…"); }
QString textTaskFailed() { return QStringLiteral("资源更新未完成，继续使用当前可用资源。"); }
QString textActivationFailed() { return QStringLiteral("资源切换未完成，保留当前版本。"); }
QString textWaiting() { return QStringLiteral("资源已准备好，等待当前互动结束。"); }

using Result = ResourceUpdateController::Result;

// The built-in pack with the room read when first asked for; the plain folder only for a build
// without a compiled pin.
std::shared_ptr<const PetPlayback::PreparedResources> bundledPack(const QString &digest, const QString &folder,
                                                                  PetPlayback::RoomLoader room)
{
    // With a compiled digest, the pinned bundle is used and the room loader is passed through.
    if (!digest.isEmpty())
        return PetUpdates::preparePinnedBundle(digest, folder, std::move(room));
    // Without a digest, the folder is prepared as it stands and the room is attached to be loaded
    // later.
    auto bundle = std::make_shared<PetPlayback::PreparedResources>(
        *PreviewApplication::prepareResources(PetPlayback::makeFolderReader(folder)));
    bundle->deferredRoom = std::move(room);
    return bundle;
}

// The downloaded or stored release turned into what the application model installs.
void prepareSnapshot(Result &result)
{
    PetPlayback::ResourceReader pack = result.snapshot.reader(kPackModule);
    PetPlayback::ResourceReader room;
    QVariantMap roomMap;
    // Each room.scene module overwrites room and roomMap, so with several the last one wins. With
    // none, room stays default and roomMap empty.
    for (const PetUpdates::ContentModule &module : result.snapshot.require().modules) {
        if (module.kind != QLatin1String("room.scene"))
            continue;
        room = result.snapshot.reader(module.id);
        roomMap = PetUpdates::validateRoomModule(module, room).toVariantMap();
    }
    result.prepared = PreviewApplication::prepareResources(std::move(pack), std::move(room), std::move(roomMap));
}

// Runs on the pool thread; any exception becomes textTaskFailed in the result instead of escaping.
Result runUpdate(std::shared_ptr<const PetUpdates::ResourceSession> session,
                 PetUpdates::ContentUpdateStore::Options options, bool manual)
{
    Result result;
    result.session = session;
    try {
        result.store = PetUpdates::ContentUpdateStore::open(std::move(options));
        if (manual) {
            const PetUpdates::UpdateResult update = result.store->update(*session);
            // A busy store counts as a failed task here.
            if (update.status == PetUpdates::UpdateStatus::Busy)
                throw std::runtime_error("Store busy");
            result.snapshot = update.snapshot;
            // unchanged marks a fetched release that is already current; activatePending may then
            // skip reinstalling.
            result.unchanged = update.status == PetUpdates::UpdateStatus::Current;
        } else {
            result.snapshot = result.store->openCurrent();
            // openCurrent only returns the already active release, so it needs no activation step;
            // this holds even for an empty snapshot.
            result.activated = true;
        }
        // Also with nothing active: what a publish cut off before any activation left goes now.
        if (result.activated) {
            try {
                // Maintenance errors are swallowed, so a failed pruning never fails the update.
                result.store->maintain();
            } catch (const std::exception &) {
            }
        }
        // An empty snapshot is left unprepared; applyResult then shows the built-in text.
        if (!result.snapshot.isEmpty())
            prepareSnapshot(result);
    } catch (const std::exception &) {
        result.message = textTaskFailed();
    }
    return result;
}

// Also runs on the pool thread. On success it marks the result activated, so when it comes back,
// activatePending installs it directly.
Result activateSnapshot(Result result)
{
    try {
        result.store->activate(result.snapshot);
        result.activated = true;
        try {
            result.store->maintain();
        } catch (const std::exception &) {
        }
    } catch (const std::exception &) {
        result.message = textActivationFailed();
    }
    return result;
}

} // namespace

class ResourceUpdateController::Private
{
public:
    Private(ResourceUpdateController *owner, PreviewApplication *application, PetSocial::SocialClient *client,
            const QString &root, const QUrl &gatewayUrl, const QByteArray &key, const QString &folder,
            const QString &digest, PetUpdates::ResourceNetworkSeams seams)
        : q(owner)
        , app(application)
        , social(client)
        , gateway(std::make_shared<PetUpdates::ResourceGateway>(gatewayUrl, std::move(seams)))
        , packFolder(folder)
        , packDigest(digest)
        , dataRoot(root)
        , releaseKey(key)
    {
    }

    // Only a 32-byte key is usable, the same size ContentUpdateStore::open demands.
    bool keyUsable() const { return releaseKey.size() == 32; }

    PetUpdates::ContentUpdateStore::Options storeOptions() const
    {
        // accountKey is preferred and ownerId used only when it is empty. Hashing it into the
        // folder name gives each account its own cache root.
        const QString owner = social->accountKey().isEmpty() ? social->ownerId() : social->accountKey();
        PetUpdates::ContentUpdateStore::Options options;
        options.root = QDir(dataRoot).filePath(QStringLiteral("resource-cache-") + sha256Hex(owner.toUtf8()));
        options.publicKey = releaseKey;
        options.clientBuild = kClientBuild;
        options.sequenceFloor = kSequenceFloor;
        options.validators.insert(QStringLiteral("pet.actions"), PetUpdates::validatePetActionsModule);
        options.validators.insert(QStringLiteral("room.scene"), PetUpdates::validateRoomSceneModule);
        return options;
    }

    void emitChanged() { emit q->changed(); }

    void begin(bool manual)
    {
        // At most one task runs at a time, and nothing starts after halt or without a usable key.
        if (stopped || running || !keyUsable())
            return;
        recheck = false;
        running = true;
        // The generation is recorded now; a reset before the result arrives makes applyResult drop
        // it.
        taskGeneration = generation;
        statusText = manual ? textChecking() : textVerifying();
        emitChanged();
        const std::shared_ptr<const PetUpdates::ResourceSession> session = gateway->session();
        // Options and session are built here on the controller's thread and passed by value to the
        // worker.
        watcher.setFuture(QtConcurrent::run(&pool, runUpdate, session, storeOptions(), manual));
    }

    void applyResult(const Result &result, qint64 resultGeneration)
    {
        running = false;
        if (stopped) {
            activating = false;
            return;
        }
        // A result counts only if no reset or halt came after it started and its session is still
        // valid.
        if (resultGeneration == generation && result.session && result.session->valid()) {
            if (!result.message.isEmpty()) {
                activating = false;
                statusText = result.message;
            } else if (!result.snapshot.isEmpty()) {
                // The result is kept before activation is tried, so a refused allowed() check
                // leaves it waiting for the poll.
                pending = result;
                hasPending = true;
                activatePending();
            } else {
                activating = false;
                statusText = textBuiltIn();
            }
        } else {
            activating = false;
            // A recheck asked for while this task ran starts now.
            if (recheck)
                begin(false);
        }
        pollWhileWaiting();
        emitChanged();
    }

    // The poll has work only while a result waits or a check has to be started again.
    void pollWhileWaiting()
    {
        runTimerWhile(activationTimer, !stopped && (hasPending || recheck));
    }

    void dropPending()
    {
        pending = Result();
        hasPending = false;
    }

    void activatePending()
    {
        if (stopped || running)
            return;
        if (recheck) {
            begin(false);
            return;
        }
        if (!hasPending)
            return;
        // A session that became invalid discards everything through reset, which starts a new
        // check.
        if (!pending.session || !pending.session->valid()) {
            reset();
            return;
        }
        // Nothing to install when the check found the same release already installed in the same
        // player. installedPlayer is a QPointer, so a destroyed player makes this false and the
        // release is installed again.
        if (pending.unchanged && pending.snapshot.require().sequence == activeSequence
            && pending.snapshot.releaseId() == activeReleaseId && installedPlayer
            && installedPlayer == static_cast<QObject *>(app->player())) {
            dropPending();
            activating = false;
            statusText = QStringLiteral("资源版本 %1 · 已是最新").arg(activeSequence);
            emitChanged();
            return;
        }
        // An empty allowed function means always allowed; otherwise the poll retries until it
        // returns true.
        if (allowed && !allowed()) {
            statusText = textWaiting();
            emitChanged();
            return;
        }
        // Results already active in the store are installed here directly.
        if (pending.activated) {
            const Result result = pending;
            dropPending();
            activating = true;
            app->installResources(result.prepared);
            activeSequence = result.snapshot.require().sequence;
            activeReleaseId = result.snapshot.releaseId();
            installedPlayer = app->player();
            activating = false;
            statusText = QStringLiteral("资源版本 %1 · 已验证").arg(activeSequence);
            emitChanged();
            return;
        }
        // Otherwise the store switch runs on the pool, and its result returns through applyResult
        // marked activated.
        const Result result = pending;
        dropPending();
        running = true;
        activating = true;
        taskGeneration = generation;
        watcher.setFuture(QtConcurrent::run(&pool, activateSnapshot, result));
        emitChanged();
    }

    void reset()
    {
        // Raising the generation makes any running task's result be dropped when it arrives.
        ++generation;
        gateway->invalidate();
        dropPending();
        activeSequence = 0;
        // A running task keeps activating set until applyResult clears it.
        if (!running)
            activating = false;
        activeReleaseId.clear();
        installedPlayer.clear();
        app->reloadResources();
        recheck = keyUsable();
        // While a task runs, the recheck starts from applyResult once that task's result comes
        // back.
        if (!running && recheck)
            begin(false);
        pollWhileWaiting();
        emitChanged();
    }

    void halt()
    {
        ++generation;
        // stopped is never cleared again; begin, activatePending and applyResult all return early
        // on it.
        stopped = true;
        gateway->invalidate();
        dropPending();
        activating = false;
        activationTimer.stop();
        // Results of a still-running task no longer reach applyResult.
        QObject::disconnect(&watcher, nullptr, q, nullptr);
    }

    ResourceUpdateController *q;
    std::function<bool()> allowed;
    PreviewApplication *app;
    PetSocial::SocialClient *social;
    std::shared_ptr<PetUpdates::ResourceGateway> gateway;
    QString packFolder;
    QString packDigest;
    QString dataRoot;
    QString accountGeneration;
    QString statusText;
    QString activeReleaseId;
    QPointer<QObject> installedPlayer;
    QByteArray releaseKey;
    QThreadPool pool;
    QFutureWatcher<Result> watcher;
    QTimer activationTimer;
    Result pending;
    bool hasPending = false;
    qint64 generation = 0;
    qint64 taskGeneration = 0;
    qint64 activeSequence = 0;
    bool running = false;
    bool stopped = false;
    bool recheck = false;
    bool activating = false;
};

ResourceUpdateController::ResourceUpdateController(PreviewApplication *app, PetSocial::SocialClient *social,
                                                   const QString &dataRoot, const QUrl &gatewayUrl,
                                                   const QByteArray &releaseKey, const QString &packFolder,
                                                   const QString &packDigest, QObject *parent,
                                                   PetUpdates::ResourceNetworkSeams seams)
    : QObject(parent)
    , d(std::make_unique<Private>(this, app, social, dataRoot, gatewayUrl, releaseKey, packFolder, packDigest,
                                  std::move(seams)))
{
    // The account generation is remembered so the changed signal resets only on a real account
    // switch.
    d->accountGeneration = social->generation();
    // One thread, so runUpdate and activateSnapshot never run at the same time.
    d->pool.setMaxThreadCount(1);
    d->pool.setExpiryTimeout(kPoolExpiryMs);
    d->activationTimer.setParent(this);
    d->activationTimer.setObjectName(QStringLiteral("activationPoll"));
    d->activationTimer.setInterval(kActivationPollMs);
    d->statusText = d->keyUsable() ? textBuiltIn() : textNotConfigured();
    // With a compiled digest, readers come from the pinned bundle instead of the plain folder.
    if (!d->packDigest.isEmpty()) {
        const QString digest = d->packDigest;
        const QString folder = d->packFolder;
        app->setReaderFactory([digest, folder] { return PetUpdates::createPinnedBundleReader(digest, folder); });
    }
    connect(social, &PetSocial::SocialClient::changed, this, [this] {
        if (d->social->generation() == d->accountGeneration)
            return;
        d->accountGeneration = d->social->generation();
        d->reset();
    });
    connect(&d->watcher, &QFutureWatcher<Result>::finished, this, [this] {
        // taskGeneration is the generation captured when the finished task was started.
        const qint64 taskGeneration = d->taskGeneration;
        d->applyResult(d->watcher.future().result(), taskGeneration);
    });
    connect(&d->activationTimer, &QTimer::timeout, this, [this] {
        d->activatePending();
        d->pollWhileWaiting();
    });
    // Started at once; its first timeout stops it again when nothing waits.
    d->activationTimer.start();
    // The first automatic check is deferred to the event loop instead of running inside the
    // constructor.
    QTimer::singleShot(0, this, [this] {
        if (!d->stopped && !d->running && d->keyUsable())
            d->begin(false);
    });
}

ResourceUpdateController::~ResourceUpdateController()
{
    // Halting first stops results from arriving while the destructor waits for the pool.
    if (!d->stopped)
        d->halt();
    // A running fetch notices the invalidation within 100 ms.
    d->pool.waitForDone();
}

bool ResourceUpdateController::available() const
{
    return d->keyUsable();
}

bool ResourceUpdateController::busy() const
{
    // Busy also while a result waits for activation, not only while a task runs.
    return d->running || d->hasPending;
}

QString ResourceUpdateController::status() const
{
    return d->statusText;
}

qint64 ResourceUpdateController::sequence() const
{
    return d->activeSequence;
}

void ResourceUpdateController::check()
{
    // A manual check is ignored while a task runs, a result waits, after stop or without a usable
    // key.
    if (d->running || d->hasPending || d->stopped || !d->keyUsable())
        return;
    d->begin(true);
}

void ResourceUpdateController::setBundledRoom(const QString &roomFolder, const QString &roomDigest)
{
    // An empty room digest leaves the current resources factory in place.
    if (roomDigest.isEmpty())
        return;
    const QString packDigest = d->packDigest;
    const QString packFolder = d->packFolder;
    // A room that fails to load leaves the pack's own room description in force.
    d->app->setResourcesFactory([packDigest, packFolder, roomFolder, roomDigest] {
        return bundledPack(packDigest, packFolder, [roomFolder, roomDigest] {
            PetUpdates::LoadedRoom loaded = PetUpdates::loadRoomModule(roomDigest, roomFolder);
            return PetPlayback::PreparedRoom{std::move(loaded.reader), loaded.scene.toVariantMap()};
        });
    });
}

void ResourceUpdateController::setAllowed(std::function<bool()> allowed)
{
    d->allowed = std::move(allowed);
}

bool ResourceUpdateController::activating() const
{
    return d->activating;
}

void ResourceUpdateController::stop()
{
    // Calling stop more than once does nothing further.
    if (d->stopped)
        return;
    d->halt();
}
