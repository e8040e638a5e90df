/*
 * Builds, wires and tears down the program's long-lived objects: preferences, the pet and visitor
 * window controllers, the social client, the preview application, the pet life's business model,
 * tools, the scene and the demo mailbox. create runs first and returns a process exit code;
 * outside UI check mode it also builds the models. attachWindows then binds them to the shell's
 * QML windows, loads resources and starts the presence tick. shellContext hands raw pointers to
 * the shell, and quit, run on aboutToQuit, shuts the parts down in a fixed order.
 */
#include "objectgraph.h"

#include "appconstants.h"
#include "cloudwhitelist.h"
#include "localbusiness.h"
#include "offlinemailbox.h"
#include "petscenecontroller.h"
#include "localtools.h"
#include "petplaybackcontroller.h"
#include "petwindowcontroller.h"
#include "practicedeskgeometry.h"
#include "practicedeskplans.h"
#include "previewapplication.h"
#include "previewpreferences.h"
#include "reminderscheduler.h"
#include "shellwindows.h"
#include "socialclient.h"
#include "translucentwindowshape.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace PetApp {

namespace {

// These are process exit codes. create returns exitPreferences when the preferences cannot be made
// or are unhealthy; attachWindows returns exitAttach when a window controller cannot attach.
constexpr int exitPreferences = 4;
constexpr int exitAttach = 6;

void printError(const char *text)
{
    // The stream is flushed at once so the message is written even when the process ends right
    // after the exit code is returned.
    std::fputs(text, stderr);
    std::fflush(stderr);
}

// The reminders reach the pet life, and the pet's own requests play only while it rests.
void connectPetLife(PreviewApplication &application, LocalBusiness &business)
{
    ReminderScheduler *reminders = application.reminders();
    QObject::connect(reminders, &ReminderScheduler::due, &business, &LocalBusiness::reminderDue);
    QObject::connect(reminders, &ReminderScheduler::completed, &business, &LocalBusiness::reminderCompleted);
    QObject::connect(reminders, &ReminderScheduler::snoozed, &business, &LocalBusiness::reminderSnoozed);
    // Both kinds of request go through playWhenIdle, so they are dropped while the pet plays
    // another clip, is paused or has reduce motion on.
    const auto playWhenIdle = [&application](const QString &actionId) { application.playWhenIdle(actionId); };
    QObject::connect(&business, &LocalBusiness::requestAction, &application, playWhenIdle);
    QObject::connect(&business, &LocalBusiness::localPlayRequested, &application, playWhenIdle);

    // New content may bring other clips and choreography; the desk keeps its default arena.
    const auto configureDesk = [&application, &business] {
        // playerChanged also fires from resetPlayer with the catalog and choreography already
        // cleared. In that case every timing is empty, buildPracticeDeskPlans returns empty plans
        // and the business gets them with presentationReady false. The rebuild's second
        // playerChanged then brings the new plans.
        const PracticeDeskTimings timings{application.actionTiming(QStringLiteral("kick")),
                                          application.actionTiming(QStringLiteral("carry")),
                                          application.actionTiming(QStringLiteral("walk"))};
        // A nullopt result, from a carry grip outside its centres, skips the call and leaves the
        // business with its earlier plans.
        if (const auto plans = buildPracticeDeskPlans(application.choreography(), timings,
                                                          PracticeDeskGeometry::DefaultArenaWidth,
                                                          PracticeDeskGeometry::DefaultArenaHeight))
            business.setSimulationPlans(plans->kick, plans->carry, plans->walk, plans->presentationReady);
    };
    QObject::connect(&application, &PreviewApplication::playerChanged, &business, configureDesk);
}

// The demo inbox brings the local demo pet to the scene and hears back what became of the visit; it
// may end only a demo visit, never a friend's.
void connectDemoInbox(OfflineMailbox &mailbox, PetSceneController &scene)
{
    QObject::connect(&mailbox, &OfflineMailbox::desktopEvent, &scene, &PetSceneController::handleDesktopEvent);
    QObject::connect(&scene, &PetSceneController::simulationReceipt, &mailbox, &OfflineMailbox::recordVisitReceipt);
    QObject::connect(&mailbox, &OfflineMailbox::dismissLocalVisit, &scene, [&scene](const QString &eventId) {
        // Only a visit marked localSimulation is cancelled; the empty second argument is passed to
        // cancelEvent as it stands.
        if (scene.visit().value(QStringLiteral("localSimulation")).toBool())
            scene.cancelEvent(eventId, QString());
    });
}

// A friend's visits and joint dances reach the scene, and what became of them goes back to the
// social client. The desktop actions will own these relays; until then they live here.
void connectSocialScene(PetSocial::SocialClient &social, PetSceneController &scene)
{
    QObject::connect(&social, &PetSocial::SocialClient::desktopEvent, &scene, &PetSceneController::handleDesktopEvent);
    QObject::connect(&social, &PetSocial::SocialClient::desktopCancelled, &scene, &PetSceneController::cancelEvent);
    // Before going on with an event, the scene asks the social client, passing the event id and
    // generation it holds.
    scene.setContinuationCheck([&social](const QString &eventId, const QString &generation) {
        return social.canContinueEvent(eventId, generation);
    });
    QObject::connect(&scene, &PetSceneController::receipt, &social, [&social, &scene](const QString &eventId, const QString &kind) {
        // A displayed performance is reported as a performance that started. Any kind other than
        // displayed or closed goes to performanceReceipt unchanged.
        if (kind == QLatin1String("displayed")) {
            if (scene.visit().value(QStringLiteral("kind")).toString() == QLatin1String("performance"))
                social.performanceReceipt(eventId, QStringLiteral("started"));
            else
                social.notifyDisplayed(eventId);
        } else if (kind == QLatin1String("closed")) {
            social.closeDesktopEvent(eventId);
        } else {
            social.performanceReceipt(eventId, kind);
        }
    });
    QObject::connect(&scene, &PetSceneController::activityFeedback, &social, [&social](const QString &activityId, const QString &kind) {
        // Each known kind maps to one social call; any unknown kind is reported as a failed
        // activity.
        if (kind == QLatin1String("ready"))
            social.activityReady(activityId);
        else if (kind == QLatin1String("started"))
            social.activityStarted(activityId);
        else if (kind == QLatin1String("completed"))
            social.activityCompleted(activityId);
        else if (kind == QLatin1String("cancelled"))
            social.stopActivity(activityId);
        else
            social.activityFailed(activityId);
    });
}

// 24 px in from the bottom-right corner of the primary screen's area without the task bar.
void placePetWindow(QQuickWindow *pet)
{
    // Without a primary screen the window keeps its position.
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // QRect::right and bottom give the last pixel inside the area. For an area of 1920 × 1040 at
    // the origin and a 200 × 200 window, this places the window at (1695, 815).
    pet->setPosition(area.right() - pet->width() - 24, area.bottom() - pet->height() - 24);
}

} // namespace

ObjectGraph::ObjectGraph() = default;

ObjectGraph::~ObjectGraph() = default;

int ObjectGraph::create(const QString &profileDirectory, const QString &programFolder, bool uiCheckMode,
                        const SocialNetworkFactory &socialNetwork)
{
    // In UI check mode no preferences or models are built. Only the two window controllers exist,
    // and the pointers shellContext hands out for the rest stay null.
    if (!uiCheckMode) {
        // Any exception from the preferences constructor becomes exit code 4 with a message, so
        // the caller can end the process without an uncaught throw.
        try {
            m_preferences = std::make_unique<PreviewPreferences>(profileDirectory);
        } catch (...) {
            printError("Cannot initialize the isolated preview identity.\n");
            return exitPreferences;
        }
        // An unhealthy preferences file also stops start-up rather than letting the program run on
        // invalid settings.
        if (!m_preferences->healthy()) {
            printError("Preview preferences are invalid; retained for recovery.\n");
            return exitPreferences;
        }
    }
    m_petController = std::make_unique<PetWindowController>();
    m_visitorController = std::make_unique<PetWindowController>();
    // The models read their identities from m_preferences, so they are built only after it has
    // passed both checks.
    if (!uiCheckMode)
        createModels(profileDirectory, programFolder, socialNetwork);
    return 0;
}

void ObjectGraph::createModels(const QString &profileDirectory, const QString &programFolder,
                               const SocialNetworkFactory &socialNetwork)
{
    const QString profileId = m_preferences->localProfileID();
    const QString petId = m_preferences->petInstanceID();

    // Nothing social reaches the desktop before the desktop actions decide what may be shown.
    PetSocial::SocialClientSeams socialSeams;
    socialSeams.cloudSectionsCheck = validateCloudPortableSections;
    socialSeams.network = socialNetwork;
    m_social = std::make_unique<PetSocial::SocialClient>(profileDirectory + QStringLiteral("/social"), profileId, petId,
                                                         PetSocial::SocialClient::defaultServiceUrl(), nullptr,
                                                         nullptr, std::move(socialSeams));
    // Local policy stays false until the presence tick in attachWindows sees the pet window
    // visible.
    m_social->setLocalPolicy(false);

    m_application = std::make_unique<PreviewApplication>(
        m_preferences.get(), programFolder + QLatin1Char('/') + QLatin1String(builtinPackFolder));
    m_business = std::make_unique<LocalBusiness>(profileDirectory + QStringLiteral("/business"), profileId, petId);
    connectPetLife(*m_application, *m_business);
    m_tools = std::make_unique<LocalTools>(profileDirectory + QStringLiteral("/tools"), profileId, petId);

    m_scene = std::make_unique<PetSceneController>(m_application.get());
    m_mailbox = std::make_unique<OfflineMailbox>(profileDirectory + QStringLiteral("/offline-demo"), profileId);
    // The demo inbox serves only while no account is signed in.
    OfflineMailbox *mailbox = m_mailbox.get();
    PetSocial::SocialClient *social = m_social.get();
    mailbox->setAvailable(social->profile().isEmpty());
    // Availability is re-checked on each ownerChanged, so signing in or out switches the demo
    // inbox on the spot.
    QObject::connect(social, &PetSocial::SocialClient::ownerChanged, mailbox,
                     [mailbox, social] { mailbox->setAvailable(social->profile().isEmpty()); });
    connectDemoInbox(*m_mailbox, *m_scene);
    connectSocialScene(*m_social, *m_scene);
    // The desk's own players follow the round's stage on every step of the pet life.
    PetSceneController *scene = m_scene.get();
    LocalBusiness *business = m_business.get();
    QObject::connect(business, &LocalBusiness::changed, scene,
                     [scene, business] { scene->syncSimulationPlayers(business->simulation()); });

    // The idle gate takes raw pointers to objects owned by this graph, so it is made last, after
    // all of them exist.
    m_petIsIdle = PetIdleGate(m_application.get(), m_business.get(), m_scene.get(), m_petController.get(),
                              m_visitorController.get());
}

ShellContext ObjectGraph::shellContext() const
{
    // Fields whose owners were not created, as in UI check mode, come out null. localReminders is
    // guarded because it is read through the application.
    ShellContext context;
    context.previewPreferences = m_preferences.get();
    context.previewApp = m_application.get();
    context.localReminders = m_application ? m_application->reminders() : nullptr;
    context.petWindowController = m_petController.get();
    context.localBusiness = m_business.get();
    context.petScene = m_scene.get();
    context.offlineMailbox = m_mailbox.get();
    context.localTools = m_tools.get();
    context.socialSession = m_social.get();
    context.visitorWindowController = m_visitorController.get();
    return context;
}

int ObjectGraph::attachWindows(const ShellWindows &windows)
{
    // The pet window is positioned only after its controller has attached; a failure here leaves
    // the other windows untouched.
    if (!m_petController->attach(windows.pet, windows.petSprite)) {
        printError("Pet window input policy failed.\n");
        return exitAttach;
    }
    placePetWindow(windows.pet);

    PreviewApplication *application = m_application.get();
    application->setPetWindow(windows.pet);
    application->setRoomWindow(windows.room);
    application->setSettingsWindow(windows.settings);
    // The dashboard state is read once from the root's dashboardPresented property; later changes
    // to that property are not followed here.
    application->setDashboardActive(windows.root->property("dashboardPresented").toBool());

    // A failing visitor controller returns exitAttach without printing a message, after the pet
    // window has already been set up.
    if (!m_visitorController->attach(windows.visitor, windows.visitorSprite))
        return exitAttach;
    m_scene->setFrameSource(windows.visitor);
    // frameSwapped may be emitted from the render thread, so a queued connection delivers
    // framePresented on the scene's own thread.
    QObject::connect(windows.visitor, &QQuickWindow::frameSwapped, m_scene.get(), &PetSceneController::framePresented,
                     Qt::QueuedConnection);
    m_windowShapes = TranslucentWindowShape::shapeShellWindows(windows.root);

    QQuickWindow *pet = windows.pet;
    // This is connected before reloadResources below, so the first build's playerChanged already
    // shows or hides the pet. A failed build leaves no player, and the pet window is hidden.
    QObject::connect(application, &PreviewApplication::playerChanged, pet, [application, pet] {
        // Through the QML property: a QML window applies its declared visibility once the event loop
        // runs, which would undo a plain show() made before that.
        if (application->player())
            pet->setProperty("visible", true);
        else
            pet->hide();
    });
    // quit runs on aboutToQuit with m_petController as the receiver, so the connection goes away
    // if that controller is destroyed first.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, m_petController.get(),
                     [this] { quit(); });
    // This is the first build of the pet's resources, since the application's constructor builds
    // none.
    application->reloadResources();

    // What the desktop may present follows the pet: while the pet is on the desktop, friends' visits
    // may come.
    m_presenceTick = std::make_unique<QTimer>();
    // Every 50 ms the social client learns whether the pet window is visible. The QPointer turns
    // null if the window is destroyed, which counts as not visible.
    m_presenceTick->setInterval(50);
    PetSocial::SocialClient *social = m_social.get();
    QObject::connect(m_presenceTick.get(), &QTimer::timeout, social, [social, pet = QPointer<QQuickWindow>(pet)] {
        social->setLocalPolicy(pet && pet->isVisible());
    });
    m_presenceTick->start();
    return 0;
}

void ObjectGraph::quit()
{
    // The tick stops first so that no setLocalPolicy call reaches the social client after its
    // shutdown.
    if (m_presenceTick)
        m_presenceTick->stop();
    m_social->shutdown();
    m_business->flush();
    m_scene->shutdown();
    // The application's shutdown resets the player, which emits playerChanged: the pet window is
    // hidden and the business receives empty desk plans, after its flush.
    m_application->shutdown();
    detachWindows();
}

void ObjectGraph::detachWindows()
{
    // Each controller is checked for null, so this also copes with a graph whose create stopped
    // before building them.
    if (m_visitorController)
        m_visitorController->detach();
    if (m_petController)
        m_petController->detach();
}

} // namespace PetApp
