#pragma once

#include "actions/desktopactions.h"
#include "actions/offlinemailbox.h"
#include "actions/petscenecontroller.h"
#include "app/previewapplication.h"
#include "app/previewpreferences.h"
#include "app/reminderscheduler.h"
#include "business/localbusiness.h"
#include "journey/controller/journeycontroller.h"
#include "playback/petwindow/petwindowcontroller.h"
#include "shell/graph/shellcontext.h"
#include "social/socialclient.h"
#include "software/softwareupdatecontroller.h"
#include "tools/localtools.h"
#include "transfer/profiletransfercontroller.h"
#include "updates/controller/resourceupdatecontroller.h"

#include <QObject>
#include <QString>
#include <QUrl>

class QQmlEngine;

namespace PetApp {

// What the QML shell reads of the object graph, one instance per engine: the QML singleton `Models`
// (module Mipo.Models) is this object of the engine it is created for. The graph keeps owning the
// models; a model that does not exist (the UI self-check, a test that leaves it out) stays null and the
// QML guards every use. Each is its own type, declared to the module as an uncreatable type, so that
// qmlcachegen and qmllint check every member the QML uses.
class ShellModels : public QObject
{
    Q_OBJECT
    Q_PROPERTY(PreviewPreferences *previewPreferences READ previewPreferences NOTIFY changed)
    Q_PROPERTY(PreviewApplication *previewApp READ previewApp NOTIFY changed)
    Q_PROPERTY(ReminderScheduler *localReminders READ localReminders NOTIFY changed)
    Q_PROPERTY(PetWindowController *petWindowController READ petWindowController NOTIFY changed)
    Q_PROPERTY(OfflineMailbox *offlineMailbox READ offlineMailbox NOTIFY changed)
    Q_PROPERTY(LocalBusiness *localBusiness READ localBusiness NOTIFY changed)
    Q_PROPERTY(JourneyController *companionJourney READ companionJourney NOTIFY changed)
    Q_PROPERTY(LocalTools *localTools READ localTools NOTIFY changed)
    Q_PROPERTY(PetSocial::SocialClient *socialSession READ socialSession NOTIFY changed)
    Q_PROPERTY(PetSceneController *petScene READ petScene NOTIFY changed)
    Q_PROPERTY(DesktopActions *desktopActions READ desktopActions NOTIFY changed)
    Q_PROPERTY(ProfileTransferController *profileTransfer READ profileTransfer NOTIFY changed)
    Q_PROPERTY(ResourceUpdateController *resourceUpdates READ resourceUpdates NOTIFY changed)
    Q_PROPERTY(PetSoftware::SoftwareUpdateController *softwareUpdates READ softwareUpdates NOTIFY changed)
    Q_PROPERTY(PetWindowController *visitorWindowController READ visitorWindowController NOTIFY changed)
    Q_PROPERTY(bool uiCheckMode READ uiCheckMode NOTIFY changed)
    Q_PROPERTY(bool trayAvailable READ trayAvailable NOTIFY trayAvailableChanged)
    Q_PROPERTY(QUrl dependencyNoticesURL READ dependencyNoticesURL NOTIFY changed)
    Q_PROPERTY(QString applicationPetWindowTitle MEMBER m_applicationPetWindowTitle CONSTANT)

public:
    // The engine's instance, made (as the engine's child) the first time it is asked for.
    static ShellModels *of(QQmlEngine *engine);

    PreviewPreferences *previewPreferences() const { return m_context.previewPreferences; }
    PreviewApplication *previewApp() const { return m_context.previewApp; }
    ReminderScheduler *localReminders() const { return m_context.localReminders; }
    PetWindowController *petWindowController() const { return m_context.petWindowController; }
    OfflineMailbox *offlineMailbox() const { return m_context.offlineMailbox; }
    LocalBusiness *localBusiness() const { return m_context.localBusiness; }
    JourneyController *companionJourney() const { return m_context.companionJourney; }
    LocalTools *localTools() const { return m_context.localTools; }
    PetSocial::SocialClient *socialSession() const { return m_context.socialSession; }
    PetSceneController *petScene() const { return m_context.petScene; }
    DesktopActions *desktopActions() const { return m_context.desktopActions; }
    ProfileTransferController *profileTransfer() const { return m_context.profileTransfer; }
    ResourceUpdateController *resourceUpdates() const { return m_context.resourceUpdates; }
    PetSoftware::SoftwareUpdateController *softwareUpdates() const { return m_context.softwareUpdates; }
    PetWindowController *visitorWindowController() const { return m_context.visitorWindowController; }
    bool uiCheckMode() const { return m_context.uiCheckMode; }
    bool trayAvailable() const { return m_context.trayAvailable; }
    QUrl dependencyNoticesURL() const { return m_context.dependencyNoticesURL; }

    void assign(const ShellContext &context);
    // A tray may come or go while the program runs.
    void setTrayAvailable(bool available);

signals:
    void changed();
    void trayAvailableChanged();

private:
    explicit ShellModels(QQmlEngine *engine);

    ShellContext m_context;
    QString m_applicationPetWindowTitle;
};

} // namespace PetApp
