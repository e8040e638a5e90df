#pragma once

#include "actions/petavailability.h"
#include "business/practicedeskgeometry.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class InputIdleSource;
class LocalBusiness;
class LocalTools;
class PetSceneController;
class PetWindowController;
class PreviewApplication;
class PreviewPreferences;

namespace PetApp {
class DialogProvider;
}

namespace PetSocial {
class SocialClient;
}

// The one object behind the panels' action buttons (context property desktopActions), and the
// coordinator that keeps the pet's models in step: it relays between the social client, the visit
// scene, the pet life, the reminders and the tools, decides on a 50 ms tick what each may do (the tick
// sleeps while none of its inputs can change, see wakeTick), moves every model to a new owner, and hosts the device-task choosers, the practice-desk plans and the
// configuration transfer. GUI thread only; nothing here throws and nothing is persisted.
class DesktopActions : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool cloudRestorePending READ cloudRestorePending NOTIFY changed)
    Q_PROPERTY(bool cloudBackupAvailable READ cloudBackupAvailable NOTIFY changed)
    Q_PROPERTY(QVariantMap cloudBackupPreview READ cloudBackupPreview NOTIFY changed)

public:
    // Moves the models to the profile that serves (owner key, pet id); false with the reason.
    using OwnerSwitchHandler = std::function<bool(const QString &ownerKey, const QString &petId, QString *error)>;

    // The practice desk's three frame plans for one arena size.
    struct SimulationPlans
    {
        QVariantMap kick;
        QVariantMap carry;
        QVariantMap walk;
        bool presentationReady = false;
    };

    static constexpr int TickIntervalMs = 50;
    // Attention needs input within this many milliseconds.
    static constexpr quint64 AttentionWindowMs = 60000;

    // The collaborators are not owned and must outlive this object. The constructor follows their
    // signals, installs the section appliers into the tools, switches to the social client's owner and
    // starts the tick. Connections between two of the models are the object graph's.
    DesktopActions(PreviewApplication *application, PreviewPreferences *preferences, LocalBusiness *business,
                   LocalTools *tools, PetSocial::SocialClient *social, PetSceneController *scene,
                   PetWindowController *petWindow, std::shared_ptr<PetApp::DialogProvider> dialogs,
                   std::shared_ptr<InputIdleSource> idleSource, QObject *parent = nullptr);
    ~DesktopActions() override;

    QString status() const { return m_status; }
    bool cloudRestorePending() const { return !m_pendingRestoreId.isEmpty(); }
    bool cloudBackupAvailable() const;
    QVariantMap cloudBackupPreview() const { return m_cloudBackupPreview; }

    Q_INVOKABLE void play(const QString &id);
    Q_INVOKABLE void stop();
    Q_INVOKABLE void togglePause();
    Q_INVOKABLE void interrupt();
    Q_INVOKABLE QString chooseShortcut(const QString &kind);
    Q_INVOKABLE QString chooseShortcut();
    Q_INVOKABLE void chooseFeedFiles();
    Q_INVOKABLE void organizeFiles();
    Q_INVOKABLE void restoreOrganizedFiles(const QString &receiptId);
    Q_INVOKABLE void scheduleShutdown(int seconds);
    Q_INVOKABLE void cancelDeviceTask();
    Q_INVOKABLE void exportConfiguration();
    Q_INVOKABLE void importConfiguration();
    // The account's cloud copy: a preview first, then a confirm that re-checks what the preview saw.
    Q_INVOKABLE bool prepareCloudBackup(bool preferences, bool schedule, bool shortcuts);
    Q_INVOKABLE bool confirmCloudBackup(const QString &previewId);
    Q_INVOKABLE void cancelCloudBackup();
    Q_INVOKABLE bool prepareCloudRestore(bool preferences = true, bool schedule = true, bool shortcuts = true);
    Q_INVOKABLE void applyCloudRestore();
    Q_INVOKABLE void cancelCloudRestore();
    Q_INVOKABLE void configureSimulation(double width, double height);
    Q_INVOKABLE void reminderPresented(const QString &kind);

    // The pet window's visibility, from start-up.
    void setPetVisible(bool visible);
    // Whether the pet is free now and what holds it, as the tick and the relays read it (the visitor
    // window's drag is not read here).
    PetAvailability availability() const;
    // Installed by the profile transfer; replaces any earlier handler and switches the owner once.
    void setOwnerSwitchHandler(OwnerSwitchHandler handler);
    // The profile serving the signed-in account changed: switch the owner once more.
    void resyncOwner();
    void switchOwner(const QString &ownerId, const QString &petId);
    void shutdown();
    void tick();
    // One of tick()'s inputs may have changed: the tick runs within TickIntervalMs.
    void wakeTick();
    // A confirmed restore waits for the social client's fresh read of the cloud copy.
    void continueCloudRestore();
    // Drops the pending restore once the tools' preview is no longer the one it built.
    void checkPendingRestorePreview();
    void setStatus(const QString &text);

    // The application's shareable sections as they are now.
    QVariantMap preferencesSection() const;
    QVariantMap scheduleSection() const;
    // The section appliers of an import: whether these partial sections may be applied now, and
    // applying them (also the rollback, with the sections saved before the import).
    bool preflightPortableSections(const QVariantMap &preferences, const QVariantMap &schedule, QString *error);
    bool commitPortableSections(const QVariantMap &preferences, const QVariantMap &schedule, QString *error);

    // The desk's plans from the action pack's choreography and the clips' timings (each empty when the
    // clip is missing) for an arena of width × height pixels. Empty plans without choreography or one
    // of the clips; nothing at all when the carry grip lies outside its centres.
    static std::optional<SimulationPlans> simulationPlans(const QVariantMap &choreography,
                                                          const QVariantMap &kickTiming,
                                                          const QVariantMap &carryTiming,
                                                          const QVariantMap &walkTiming, double width,
                                                          double height);

signals:
    void changed();
    void localActionStarted(const QString &actionId, qulonglong playbackRun);
    void localActivityInterrupted();
    void ownerSessionChanged();
    void petVisibilityChanged(bool visible);

private:
    // What this object hears from its collaborators; the graph connects the models among themselves.
    void followModels();
    void relayActionRequest(const QString &actionId);
    void relayLocalPlay(const QString &actionId);
    void onReminderDue(const QString &kind);
    void onPetWindowStateChanged();
    void sendSimulationPlans(bool newContent);
    void installSectionHooks();
    void dropCloudRestore();
    // The restore's preview is cancelled, when it is still the tools' preview, and the user told why.
    void abandonCloudRestore(const QString &previewId);
    void clearCloudBackupPreview();
    void pushPortableSections();
    bool breathingShown() const;
    // After a tick: on at TickIntervalMs while an input changes with time alone, once at the end of the
    // attention window, otherwise asleep until wakeTick.
    void scheduleTick(bool live, std::optional<quint64> attentionEndsInMs);
    void watchPlayer();
    bool askConfirmation(const QString &title, const QString &text);
    static QString planConfirmationText(const QVariantMap &preview);
    void confirmOrCancel(const QString &title, const QString &text, const QVariantMap &preview, bool shutdown);

    PreviewApplication *m_application;
    PreviewPreferences *m_preferences;
    LocalBusiness *m_business;
    LocalTools *m_tools;
    PetSocial::SocialClient *m_social;
    PetSceneController *m_scene;
    PetWindowController *m_petWindow;
    std::shared_ptr<PetApp::DialogProvider> m_dialogs;
    std::shared_ptr<InputIdleSource> m_idleSource;

    QTimer m_tickTimer;
    QMetaObject::Connection m_playerWatch;
    OwnerSwitchHandler m_ownerSwitchHandler;
    QString m_status;
    QVariantMap m_lastPreferences;
    QVariantMap m_lastSchedule;
    QString m_lastToolsGeneration;
    QVariantMap m_cloudBackupPreview;
    QString m_pendingRestoreId;
    QString m_pendingRestoreRevision;
    QString m_pendingRestoreGeneration;
    bool m_awaitingCloudReread = false;
    bool m_waterWasEnabled = true;
    bool m_movementWasEnabled = true;
    bool m_tickGuard = false;
    // A model changed while the tick ran: the next tick must look again.
    bool m_tickAgain = false;
    // The last tick found attention closed only for want of input.
    bool m_inputAwaited = false;
    bool m_sectionsDirty = true;
    bool m_breathingHold = false;
    bool m_shuttingDown = false;
    bool m_petVisible = true;
    double m_arenaWidth = PracticeDeskGeometry::DefaultArenaWidth;
    double m_arenaHeight = PracticeDeskGeometry::DefaultArenaHeight;
};
