#pragma once

#include <QUrl>

class QQmlEngine;
class PreviewPreferences;
class PreviewApplication;
class ReminderScheduler;
class PetWindowController;
class OfflineMailbox;
class LocalBusiness;
class JourneyController;
class LocalTools;
class PetSceneController;
class DesktopActions;
class ProfileTransferController;
class ResourceUpdateController;

namespace PetSocial {
class SocialClient;
}
namespace PetSoftware {
class SoftwareUpdateController;
}

namespace PetApp {

// What the QML shell reads of the object graph, handed to an engine's `Models` singleton (ShellModels).
// A model that does not exist (the UI self-check, a test that leaves it out) stays null; the QML guards
// every use.
struct ShellContext
{
    PreviewPreferences *previewPreferences = nullptr;
    PreviewApplication *previewApp = nullptr;
    ReminderScheduler *localReminders = nullptr;
    PetWindowController *petWindowController = nullptr;
    OfflineMailbox *offlineMailbox = nullptr;
    LocalBusiness *localBusiness = nullptr;
    JourneyController *companionJourney = nullptr;
    LocalTools *localTools = nullptr;
    PetSocial::SocialClient *socialSession = nullptr;
    PetSceneController *petScene = nullptr;
    DesktopActions *desktopActions = nullptr;
    ProfileTransferController *profileTransfer = nullptr;
    ResourceUpdateController *resourceUpdates = nullptr;
    PetSoftware::SoftwareUpdateController *softwareUpdates = nullptr;
    PetWindowController *visitorWindowController = nullptr;
    bool uiCheckMode = false;
    bool trayAvailable = false;
    QUrl dependencyNoticesURL;

    // What the engine's QML reads from now on; a later call replaces it.
    void publish(QQmlEngine *engine) const;
};

} // namespace PetApp
