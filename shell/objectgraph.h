#pragma once

#include "shell/petidlegate.h"
#include "shell/shellcontext.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class DesktopActions;
class QNetworkAccessManager;
class QObject;
class InputIdleSource;
class JourneyController;
class LocalBusiness;
class OfflineMailbox;
class PetSceneController;
class LocalTools;
class PetWindowController;
namespace PetSocial {
class SocialClient;
}
namespace PetSoftware {
class SoftwareUpdateController;
}
class PreviewApplication;
class PreviewPreferences;
class ProfileTransferController;
namespace PetMigration {
class ProfileSelection;
}
class TranslucentWindowShape;
class WeatherClient;

namespace PetApp {

class DialogProvider;
struct ShellWindows;

// Every long-lived object of the program, created once in a fixed order and owned here. To add a
// model: declare its slot below at its place in the teardown order, create and wire it in
// createModels(), publish it in shellContext() and, if it has one, call its shutdown in quit().
class ObjectGraph
{
public:
    ObjectGraph();
    ~ObjectGraph();
    ObjectGraph(const ObjectGraph &) = delete;
    ObjectGraph &operator=(const ObjectGraph &) = delete;

    // The preferences (normal mode only), both window controllers, then (normal mode) every model
    // with the callbacks and connections that need no window. 0, or the exit code when the
    // preferences cannot be used. The dialogs serve every box the models open.
    // The social client's transport: empty for the machine's network (tests route it to a fake).
    using SocialNetworkFactory = std::function<QNetworkAccessManager *(QObject *parent)>;
    // The selection is the opened profile's (null under the self-check).
    int create(const QString &profileDirectory, const QString &programFolder, bool uiCheckMode,
               std::shared_ptr<DialogProvider> dialogs, const SocialNetworkFactory &socialNetwork = {},
               PetMigration::ProfileSelection *selection = nullptr);

    // The objects as the QML shell sees them; the flags are left for the caller.
    ShellContext shellContext() const;

    // Attaches the pet and visitor windows, places the pet, hands the windows to the models, makes
    // the window connections and the quit connection, and builds the main player. 0 or the exit code.
    int attachWindows(const ShellWindows &windows);

    // The quit sequence, on the application's aboutToQuit.
    void quit();

    // Both window controllers let go of their windows; safe to repeat.
    void detachWindows();

    PreviewApplication *application() const { return m_application.get(); }
    const PetIdleGate &petIsIdle() const { return m_petIsIdle; }

private:
    void createModels(const QString &profileDirectory, const QString &programFolder,
                      std::shared_ptr<DialogProvider> dialogs, const SocialNetworkFactory &socialNetwork,
                      PetMigration::ProfileSelection *selection);

    // Declared in the order whose reverse is the teardown order:
    // preferences, application model, profile transfer, pet life, tools, weather client, social client, scene,
    // desktop actions, mailbox, the two window controllers, journey, content updates, software update.
    // The journey watches the window controller, so it goes before it.
    std::unique_ptr<PreviewPreferences> m_preferences;
    std::unique_ptr<PreviewApplication> m_application;
    std::unique_ptr<ProfileTransferController> m_transfer;
    std::unique_ptr<LocalBusiness> m_business;
    std::unique_ptr<LocalTools> m_tools;
    std::unique_ptr<WeatherClient> m_weather;
    std::unique_ptr<PetSocial::SocialClient> m_social;
    std::unique_ptr<PetSceneController> m_scene;
    std::unique_ptr<DesktopActions> m_desktopActions;
    std::unique_ptr<OfflineMailbox> m_mailbox;
    std::unique_ptr<PetWindowController> m_petController;
    std::unique_ptr<PetWindowController> m_visitorController;
    std::unique_ptr<JourneyController> m_journey;
    std::unique_ptr<PetSoftware::SoftwareUpdateController> m_software;

    // The small windows beside the pet, shaped to what they paint.
    std::vector<std::unique_ptr<TranslucentWindowShape>> m_windowShapes;

    // The time since the last input, for the desktop actions' attention window.
    std::shared_ptr<InputIdleSource> m_idleSource;

    // Asked by whatever would take the pet away (content and software updates, profile transfer).
    PetIdleGate m_petIsIdle;
};

} // namespace PetApp
