/*
 * Owns the pet's playback: a player, the shared frame store it reads from, and the catalog,
 * choreography and room scene of the current content. rebuild replaces all of these together, from
 * installed resources, a factory or the content folder. resetPlayer tears the old set down and
 * rebuild makes a new one; each emits playerChanged so holders of the player or of derived plans
 * can follow. Window hosts and the dashboard state are remembered for every new player. A
 * reduce-motion pause on the idle clip is tracked apart from a pause the user asked for.
 */
#include "app/previewapplication.h"

#include "storage/identity.h"
#include "playback/petplaybackcontroller.h"
#include "app/previewpreferences.h"
#include "playback/pack/sharedframestore.h"
#include "app/uiartwork.h"

#include <utility>

namespace {

// This is the idle clip's id; reduce motion and playWhenIdle compare the player's current action
// with it.
const QString kIdle = QStringLiteral("idle");

} // namespace

PreviewApplication::PreviewApplication(PreviewPreferences *preferences, const QString &contentDirectory, QObject *parent,
                                       Clock clock)
    : QObject(parent)
    , m_preferences(preferences)
    , m_contentDirectory(contentDirectory)
    , m_petInstanceId(preferences ? preferences->petInstanceID() : QString())
    , m_reminders(m_petInstanceId, std::move(clock), true)
{
    // Preference changes reconfigure the reminders and reapply sound and reduce motion to the
    // player.
    if (m_preferences)
        connect(m_preferences, &PreviewPreferences::changed, this, &PreviewApplication::applyPreferences);
    // No player is built here; player() stays null until a rebuild runs.
    configureReminders();
}

PreviewApplication::~PreviewApplication()
{
    // Reminders are paused before the player goes, as in shutdown.
    m_reminders.setPaused(true);
    resetPlayer();
}

QVariantMap PreviewApplication::actionGroupTitles() const
{
    QVariantMap titles;
    if (m_catalog) {
        // Each group title is copied into the map; without a catalog the map is empty.
        for (auto it = m_catalog->groupTitles.cbegin(); it != m_catalog->groupTitles.cend(); ++it)
            titles.insert(it.key(), it.value());
    }
    return titles;
}

PetPlayback::PetPlaybackController *PreviewApplication::player() const
{
    return m_player.get();
}

QVariantMap PreviewApplication::roomScene() const
{
    // Reading the room runs the deferred loader at most once; later calls return the stored scene.
    loadDeferredRoom();
    return m_roomScene;
}

PetPlayback::ResourceReader PreviewApplication::assetReader() const
{
    loadDeferredRoom();
    return m_assetReader;
}

void PreviewApplication::loadDeferredRoom() const
{
    if (!m_deferredRoom)
        return;
    // std::exchange empties m_deferredRoom before the loader runs, so a loader that throws is not
    // tried again on the next read.
    const PetPlayback::RoomLoader load = std::exchange(m_deferredRoom, {});
    try {
        PetPlayback::PreparedRoom room = load();
        m_assetReader = std::move(room.reader);
        m_roomScene = std::move(room.scene);
    } catch (const std::exception &) {
        // The pack's own room stays.
    }
}

PetPlayback::ResourceReader PreviewApplication::uiArtworkReader(const QString &assetId) const
{
    // There is no reader without a player, for example before the first build, after a failed one
    // or after shutdown.
    if (!m_player)
        return {};
    return UiArtwork::makeReader(m_contentDirectory, assetId);
}

bool PreviewApplication::reduceMotion() const
{
    return m_preferences && m_preferences->reduceMotion();
}

void PreviewApplication::configureReminders()
{
    // Without preferences the reminders keep their earlier configuration.
    if (!m_preferences)
        return;
    m_reminders.configure(m_preferences->waterEnabled(), m_preferences->waterMinutes(),
                          m_preferences->movementEnabled(), m_preferences->movementMinutes());
}

void PreviewApplication::applyPreferences()
{
    configureReminders();
    if (!m_player)
        return;
    m_player->setAudioEnabled(m_preferences && m_preferences->soundEnabled());
    // Only a pause the model made for reduce motion is lifted when reduce motion is turned off; a
    // pause the user asked for stays.
    if (!reduceMotion() && m_reduceMotionPaused) {
        m_reduceMotionPaused = false;
        m_player->resume();
    }
    // This re-runs the reduce-motion check, so turning reduce motion on pauses an idle pet at
    // once.
    onFrameChanged();
}

void PreviewApplication::onFrameChanged()
{
    // Under reduce motion the idle pet stops on the first idle frame it shows.
    if (m_player && reduceMotion() && m_player->action() == kIdle && !m_player->displayedImage().isNull()
        && !m_player->paused()) {
        m_reduceMotionPaused = true;
        m_player->pause();
    }
}

bool PreviewApplication::play(const QString &id)
{
    if (!m_player)
        return false;
    // Only a clip that starts ends the model's still pose; a refused id leaves the pause as it was.
    const bool started = m_player->playAction(id);
    if (started)
        m_reduceMotionPaused = false;
    return started;
}

bool PreviewApplication::playRequested(const QString &id)
{
    if (!m_player)
        return false;
    // Requests use the whole-run variant; as in play, m_reduceMotionPaused is cleared only when
    // the clip starts.
    const bool started = m_player->playActionWholeRun(id);
    if (started)
        m_reduceMotionPaused = false;
    return started;
}

bool PreviewApplication::playWhenIdle(const QString &id)
{
    // The request is refused unless the pet is on idle, not paused and reduce motion is off, so
    // requests never cut into another clip or wake a still pet.
    if (!m_player || m_player->action() != kIdle || m_player->paused() || reduceMotion())
        return false;
    const bool started = m_player->playActionWholeRun(id);
    if (started)
        m_reduceMotionPaused = false;
    return started;
}

void PreviewApplication::stop()
{
    if (!m_player)
        return;
    m_player->stop();
    // A stop that leaves the player on idle under reduce motion is paused there by the check.
    onFrameChanged();
}

void PreviewApplication::togglePause()
{
    if (!m_player)
        return;
    // A toggle always makes the pause the user's. Under reduce motion, a resumed idle pet is
    // paused again by onFrameChanged on the next frame change.
    m_reduceMotionPaused = false;
    if (m_player->paused())
        m_player->resume();
    else
        m_player->pause();
}

void PreviewApplication::setDashboardActive(bool active)
{
    // The state is remembered so each rebuilt player gets it too.
    m_dashboardActive = active;
    if (m_player)
        m_player->setDashboardActive(active);
}

QVariantMap PreviewApplication::actionTiming(const QString &id) const
{
    // The map is empty when there is no catalog or the id is unknown, which makes
    // buildPracticeDeskPlans return empty plans.
    if (!m_catalog)
        return {};
    const auto clip = m_catalog->clips.constFind(id);
    if (clip == m_catalog->clips.constEnd())
        return {};
    return {{QStringLiteral("frameCount"), clip->frameCount},
            {QStringLiteral("fps"), clip->fps},
            {QStringLiteral("duration"), clip->duration},
            {QStringLiteral("breathRestFrame"), clip->breathRestFrame},
            {QStringLiteral("breathPeakFrame"), clip->breathPeakFrame}};
}

std::unique_ptr<PetPlayback::PetPlaybackController> PreviewApplication::createPlayer(const QString &petInstanceId)
{
    // This makes a further player on the same frame store and catalog; it is null when no build
    // has succeeded.
    if (!m_catalog || !m_frameStore)
        return nullptr;
    return std::make_unique<PetPlayback::PetPlaybackController>(m_frameStore.get(), *m_catalog, petInstanceId, nullptr);
}

void PreviewApplication::setPetInstanceId(const QString &id)
{
    // A blank id would be refused by the frame store and leave the rebuild without a player.
    if (id.trimmed().isEmpty() || id.size() > 128 || id == m_petInstanceId)
        return;
    // For example, an id of 129 characters, or the current id, is ignored. A new valid id moves
    // the reminders to it and rebuilds, since each player is built with the pet id.
    m_petInstanceId = id;
    m_reminders.setPetInstance(id);
    reloadResources();
}

void PreviewApplication::setPetWindow(QWindow *window)
{
    // The window is stored so rebuild can give it to later players.
    m_petWindow = window;
    if (m_player)
        m_player->setPetWindowHost(window);
}

void PreviewApplication::setRoomWindow(QWindow *window)
{
    m_roomWindow = window;
    if (m_player)
        m_player->setRoomWindowHost(window);
}

void PreviewApplication::setSettingsWindow(QWindow *window)
{
    // Only this object's connections to the old window's visibleChanged are removed.
    if (m_settingsWindow)
        disconnect(m_settingsWindow, &QWindow::visibleChanged, this, nullptr);
    m_settingsWindow = window;
    if (m_player)
        m_player->setSettingsWindowHost(window);
    // The countdown texts are shown only in the settings window; while it is hidden the reminders sleep
    // until one falls due.
    if (window) {
        connect(window, &QWindow::visibleChanged, this, [this](bool visible) { m_reminders.setCountdownShown(visible); });
        // The state is synced at once, since visibleChanged fires only on later changes.
        m_reminders.setCountdownShown(window->isVisible());
    }
}

void PreviewApplication::shutdown()
{
    m_reminders.setPaused(true);
    resetPlayer();
}

std::shared_ptr<const PreviewApplication::PreparedResources>
PreviewApplication::prepareResources(PetPlayback::ResourceReader reader, PetPlayback::ResourceReader assetReader,
                                     QVariantMap roomScene)
{
    return PetPlayback::prepareResources(std::move(reader), std::move(assetReader), std::move(roomScene));
}

void PreviewApplication::resetPlayer()
{
    // Nothing is done when no build happened or a reset already ran, so playerChanged is not
    // emitted twice.
    if (!m_player && !m_frameStore)
        return;
    if (m_frameStore)
        m_frameStore->revoke();
    // The player and store move into locals so the members are already null when playerChanged
    // listeners run.
    std::unique_ptr<PetPlayback::PetPlaybackController> oldPlayer = std::move(m_player);
    std::unique_ptr<PetPlayback::SharedFrameStore> oldStore = std::move(m_frameStore);
    m_catalog.reset();
    m_choreography.clear();
    m_roomScene.clear();
    m_assetReader = {};
    m_deferredRoom = {};
    m_reduceMotionPaused = false;
    // Holders of extra players drop them here, while the old store still exists.
    emit playerChanged();
    // The player is destroyed before the store because it was built with a raw pointer to that
    // store.
    oldPlayer.reset();
    oldStore.reset();
}

void PreviewApplication::rebuild()
{
    m_buildDeferred = false;
    // Every rebuild first removes the old player, so a failed rebuild leaves none.
    resetPlayer();
    std::shared_ptr<const PreparedResources> bundle;
    try {
        // Sources are tried in this order: installed resources, then the resources factory, then
        // the reader factory, then the content folder.
        if (m_installedResources)
            bundle = m_installedResources;
        else if (m_resourcesFactory)
            bundle = m_resourcesFactory();
        else
            bundle = prepareResources(m_readerFactory ? m_readerFactory()
                                                      : PetPlayback::makeFolderReader(m_contentDirectory));
        // A null bundle is treated like a thrown error.
        if (!bundle)
            throw std::runtime_error("invalid resource catalog");
    } catch (const std::exception &) {
        // The message stays until the next successful rebuild clears it.
        m_resourceMessage = QStringLiteral("资源校验未通过，保留原文件供恢复。");
        emit changed();
        return;
    }

    // A fresh UUID after the manifest hash gives each store a new identity, even when the same
    // content is rebuilt.
    const QString identity = bundle->catalog.manifestSha256 + QLatin1Char(':')
        + Identity::newUuid();
    m_frameStore = std::make_unique<PetPlayback::SharedFrameStore>(bundle->reader, identity, nullptr,
                                                                    frameStoreBudget, frameStoreRetentionMs);
    // The catalog and choreography are set before playerChanged, since listeners such as the desk
    // plan builder read them then.
    m_catalog = bundle->catalog;
    m_choreography = bundle->choreography;
    m_roomScene = bundle->roomScene;
    m_assetReader = bundle->assetReader;
    m_deferredRoom = bundle->deferredRoom;
    m_player = std::make_unique<PetPlayback::PetPlaybackController>(m_frameStore.get(), bundle->catalog,
                                                                    m_petInstanceId, nullptr);
    // The remembered windows are handed to the new player.
    if (m_petWindow)
        m_player->setPetWindowHost(m_petWindow);
    if (m_roomWindow)
        m_player->setRoomWindowHost(m_roomWindow);
    if (m_settingsWindow)
        m_player->setSettingsWindowHost(m_settingsWindow);
    m_player->setDashboardActive(m_dashboardActive);
    connect(m_player.get(), &PetPlayback::PetPlaybackController::frameChanged, this, &PreviewApplication::onFrameChanged);
    connect(m_player.get(), &PetPlayback::PetPlaybackController::stateChanged, this, &PreviewApplication::changed);

    m_resourceMessage.clear();
    m_player->setAudioEnabled(m_preferences && m_preferences->soundEnabled());
    // playerChanged comes before the idle clip starts, so holders already see the new player when
    // idle begins.
    emit playerChanged();
    m_player->playAction(kIdle);
    emit changed();
}

void PreviewApplication::installResources(std::shared_ptr<const PreparedResources> resources)
{
    if (!resources)
        return;
    // A pause the user asked for on idle is remembered. A reduce-motion pause is not, since
    // onFrameChanged brings that back by itself.
    const bool userPausedIdle = m_player && m_player->action() == kIdle && m_player->pauseRequested()
        && !m_reduceMotionPaused;
    m_installedResources = std::move(resources);
    rebuild();
    // The pause is reapplied only if the new player is also on idle.
    if (userPausedIdle && m_player && m_player->action() == kIdle) {
        m_reduceMotionPaused = false;
        m_player->pause();
    }
}

void PreviewApplication::setReaderFactory(ReaderFactory factory)
{
    m_readerFactory = std::move(factory);
    // The rebuild runs at once unless deferBuildUntilReload was called; reloadResources also drops
    // any installed bundle.
    if (!m_buildDeferred)
        reloadResources();
}

void PreviewApplication::setResourcesFactory(ResourcesFactory factory)
{
    m_resourcesFactory = std::move(factory);
    if (!m_buildDeferred)
        reloadResources();
}

void PreviewApplication::deferBuildUntilReload()
{
    // This lets a caller set both factories and build once; the flag stays set until rebuild
    // clears it.
    m_buildDeferred = true;
}

void PreviewApplication::reloadResources()
{
    // Installed resources are dropped so that the factories or the content folder are read again.
    m_installedResources.reset();
    rebuild();
}
