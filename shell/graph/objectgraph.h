#pragma once

#include "app/previewapplication.h"
#include "playback/petwindow/petwindowcontroller.h"
#include "storage/clock.h"
#include "shell/graph/petidlegate.h"
#include "shell/graph/shellcontext.h"
#include "social/socialclientseams.h"
#include "tools/devicebackends.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DesktopActions;
class QNetworkAccessManager;
class ResourceUpdateController;
class QObject;
class InputIdleSource;
class JourneyController;
class LocalBusiness;
class OfflineMailbox;
class PetSceneController;
class LocalTools;
namespace PetSocial {
class SocialClient;
}
namespace PetSoftware {
class SoftwareUpdateController;
}
namespace PetTools {
class NativeTools;
}
class PreviewApplication;
class PreviewPreferences;
class ProfileTransferController;
class TranslucentWindowShapes;
namespace PetMigration {
class ProfileSelection;
}
class WeatherClient;

namespace PetApp {

class DialogProvider;
struct ShellWindows;

// Everything the graph takes from its surroundings. An empty member means the real one of this
// desktop; tests give fakes and build the same graph the program runs.
struct GraphSeams
{
    // The time every model reads.
    Clock clock;
    // Answers every box a model opens.
    std::shared_ptr<DialogProvider> dialogs;
    // The social client's transport and deadline; its clock and whitelist come from the graph.
    PetSocial::SocialClientSeams social;
    // The web services; unset means the built-in addresses, an empty address no service at all.
    std::optional<QUrl> socialService;
    std::optional<QUrl> weatherService;
    std::optional<QUrl> releaseService;
    // The software release key (base64); unset means the built-in one. Not 32 bytes switches
    // software updates off.
    std::optional<QByteArray> releaseKey;
    // The content updates' transport and release key (raw bytes); empty members mean the program's own.
    struct ContentUpdates
    {
        std::function<QNetworkAccessManager *()> network;
        QByteArray releaseKey;
    } content;
    // The time since the last input; null means the X server's.
    std::shared_ptr<InputIdleSource> idle;
    // The local tools' programs, clipboard and volume; null means this machine's.
    std::shared_ptr<PetTools::NativeTools> nativeTools;
    DeviceBackends devices = DeviceBackends::thisMachine();
    // The action pack's reader; empty means the built-in pack from the program folder.
    PreviewApplication::ReaderFactory pack;
    // The pet window's input and the clock its events are stamped with; empty means this desktop's.
    WindowInputSystem::Factory petWindowInput;
    PetWindowController::TickClock petWindowEvents;
    // False leaves the pet life's and the journey's timers to the caller, which steps them.
    bool timers = true;
    // The selection that opened the profile; the profile transfer, which routes every owner switch
    // under the selection's writer lock, is built only with one.
    PetMigration::ProfileSelection *selection = nullptr;
};

// Every long-lived object of the program, created once in a fixed order and owned here. To add a
// model: declare its slot below at its place in the teardown order, create it in createModels(),
// connect it to the other models in connectModels(), publish it in shellContext() and, if it has
// one, call its shutdown in quit().
class ObjectGraph
{
public:
    ObjectGraph();
    ~ObjectGraph();
    ObjectGraph(const ObjectGraph &) = delete;
    ObjectGraph &operator=(const ObjectGraph &) = delete;

    // The preferences (normal mode only), both window controllers, then (normal mode) every model
    // with the callbacks and connections that need no window. 0, or the exit code when the
    // preferences cannot be used.
    int create(const QString &profileDirectory, const QString &programFolder, bool uiCheckMode, GraphSeams seams);

    // The objects as the QML shell sees them; the flags are left for the caller.
    ShellContext shellContext() const;

    // Attaches the pet window (windows.pet and windows.petSprite), places it, makes its connections and
    // the quit connection, and builds the main player, which shows the pet. 0 or the exit code.
    int attachPet(const ShellWindows &windows);

    // Once the rest of the shell is loaded: hands the room and settings windows to the models and
    // attaches the visitor window. 0 or the exit code.
    int attachWindows(const ShellWindows &windows);

    // The quit sequence, on the application's aboutToQuit.
    void quit();

    // Both window controllers let go of their windows; safe to repeat.
    void detachWindows();

    PreviewPreferences *preferences() const { return m_preferences.get(); }
    PreviewApplication *application() const { return m_application.get(); }
    LocalBusiness *business() const { return m_business.get(); }
    LocalTools *tools() const { return m_tools.get(); }
    WeatherClient *weather() const { return m_weather.get(); }
    PetSocial::SocialClient *social() const { return m_social.get(); }
    PetSceneController *scene() const { return m_scene.get(); }
    DesktopActions *desktopActions() const { return m_desktopActions.get(); }
    OfflineMailbox *mailbox() const { return m_mailbox.get(); }
    PetWindowController *petWindow() const { return m_petController.get(); }
    PetWindowController *visitorWindow() const { return m_visitorController.get(); }
    JourneyController *journey() const { return m_journey.get(); }
    const PetIdleGate &petIsIdle() const { return m_petIsIdle; }

private:
    void createModels(const QString &profileDirectory, const QString &programFolder, GraphSeams seams);
    // Every connection between two models. A model follows the collaborators its constructor takes
    // itself; what one model tells another is connected here, and nowhere else.
    void connectModels();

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
    std::unique_ptr<ResourceUpdateController> m_resources;
    std::unique_ptr<PetSoftware::SoftwareUpdateController> m_software;

    // The small windows beside the pet, shaped to what they paint.
    std::unique_ptr<TranslucentWindowShapes> m_windowShapes;


    // The time since the last input, for the desktop actions' attention window.
    std::shared_ptr<InputIdleSource> m_idleSource;

    // Asked by whatever would take the pet away (content and software updates, profile transfer).
    PetIdleGate m_petIsIdle;
};

} // namespace PetApp
