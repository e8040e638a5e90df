#pragma once

#include "playback/pack/preparedresources.h"
#include "app/reminderscheduler.h"
#include "playback/roomcontentsource.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QWindow>

#include <functional>
#include <memory>
#include <optional>

Q_MOC_INCLUDE("playback/petplaybackcontroller.h")

class PreviewPreferences;

namespace PetPlayback {
class PetPlaybackController;
class SharedFrameStore;
}

// The hub between the content in force and playback: owns the frame store, the main player and the
// reminder scheduler, and rebuilds the player whenever the content or the pet instance changes.
class PreviewApplication : public QObject, public PetPlayback::RoomContentSource
{
    Q_OBJECT
    Q_INTERFACES(PetPlayback::RoomContentSource)
    Q_PROPERTY(PetPlayback::PetPlaybackController *player READ player NOTIFY playerChanged)
    Q_PROPERTY(QString resourceMessage READ resourceMessage NOTIFY changed)
    Q_PROPERTY(QVariantMap actionGroupTitles READ actionGroupTitles NOTIFY playerChanged)

public:
    using PreparedResources = PetPlayback::PreparedResources;
    using ReaderFactory = std::function<PetPlayback::ResourceReader()>;
    using ResourcesFactory = std::function<std::shared_ptr<const PreparedResources>()>;

    static constexpr quint64 frameStoreBudget = 201326592;
    static constexpr unsigned frameStoreRetentionMs = 15000;

    // The reminders read the clock's wall time.
    PreviewApplication(PreviewPreferences *preferences, const QString &contentDirectory, QObject *parent = nullptr,
                       Clock clock = {});
    ~PreviewApplication() override;

    PetPlayback::PetPlaybackController *player() const;
    QString resourceMessage() const { return m_resourceMessage; }
    // The content's section titles of its action groups, by group id; empty without content.
    QVariantMap actionGroupTitles() const;
    ReminderScheduler *reminders() { return &m_reminders; }
    QVariantMap choreography() const { return m_choreography; }
    QVariantMap roomScene() const;
    PetPlayback::ResourceReader assetReader() const;
    // Serves exactly one UI artwork file (Rest/Accessories beside the pack); empty without a player.
    PetPlayback::ResourceReader uiArtworkReader(const QString &assetId) const;
    QString contentDirectory() const { return m_contentDirectory; }
    QString petInstanceId() const { return m_petInstanceId; }

    Q_INVOKABLE bool play(const QString &id);
    Q_INVOKABLE void stop();
    Q_INVOKABLE void togglePause();
    Q_INVOKABLE void setDashboardActive(bool active);

    bool playRequested(const QString &id);
    bool playWhenIdle(const QString &id);
    QVariantMap actionTiming(const QString &id) const;
    std::unique_ptr<PetPlayback::PetPlaybackController> createPlayer(const QString &petInstanceId);
    void setPetInstanceId(const QString &id);
    void setPetWindow(QWindow *window);
    void setRoomWindow(QWindow *window);
    void setSettingsWindow(QWindow *window);
    void shutdown();

    static std::shared_ptr<const PreparedResources> prepareResources(PetPlayback::ResourceReader reader,
                                                                     PetPlayback::ResourceReader assetReader = {},
                                                                     QVariantMap roomScene = {});
    void installResources(std::shared_ptr<const PreparedResources> resources);
    void setReaderFactory(ReaderFactory factory);
    void setResourcesFactory(ResourcesFactory factory);
    // Until the next build, a new factory is only recorded rather than built at once.
    void deferBuildUntilReload();
    void reloadResources();

signals:
    void playerChanged();
    void changed();

private:
    void applyPreferences();
    void onFrameChanged();
    void resetPlayer();
    void rebuild();
    void configureReminders();
    bool reduceMotion() const;
    void loadDeferredRoom() const;

    PreviewPreferences *m_preferences = nullptr;
    QString m_contentDirectory;
    QString m_resourceMessage;
    QString m_petInstanceId;
    QVariantMap m_choreography;
    // The room is settled on the first read of it.
    mutable QVariantMap m_roomScene;
    mutable PetPlayback::ResourceReader m_assetReader;
    mutable PetPlayback::RoomLoader m_deferredRoom;
    std::optional<PetPlayback::ActionCatalog> m_catalog;
    ReminderScheduler m_reminders;
    std::unique_ptr<PetPlayback::SharedFrameStore> m_frameStore;
    std::unique_ptr<PetPlayback::PetPlaybackController> m_player;
    QPointer<QWindow> m_petWindow;
    QPointer<QWindow> m_roomWindow;
    QPointer<QWindow> m_settingsWindow;
    bool m_dashboardActive = false;
    bool m_buildDeferred = false;
    bool m_reduceMotionPaused = false;
    std::shared_ptr<const PreparedResources> m_installedResources;
    ReaderFactory m_readerFactory;
    ResourcesFactory m_resourcesFactory;
};
