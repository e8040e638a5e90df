#include "objectgraph.h"

#include "appconstants.h"
#include "localbusiness.h"
#include "petplaybackcontroller.h"
#include "petwindowcontroller.h"
#include "practicedeskplans.h"
#include "previewapplication.h"
#include "previewpreferences.h"
#include "reminderscheduler.h"
#include "shellwindows.h"
#include "translucentwindowshape.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

#include <cstdio>

namespace PetApp {

namespace {

constexpr int exitPreferences = 4;
constexpr int exitAttach = 6;

void printError(const char *text)
{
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
    const auto playWhenIdle = [&application](const QString &actionId) { application.playWhenIdle(actionId); };
    QObject::connect(&business, &LocalBusiness::requestAction, &application, playWhenIdle);
    QObject::connect(&business, &LocalBusiness::localPlayRequested, &application, playWhenIdle);

    // New content may bring other clips and choreography; the desk keeps its default arena.
    const auto configureDesk = [&application, &business] {
        const PracticeDeskTimings timings{application.actionTiming(QStringLiteral("kick")),
                                          application.actionTiming(QStringLiteral("carry")),
                                          application.actionTiming(QStringLiteral("walk"))};
        if (const auto plans = buildPracticeDeskPlans(application.choreography(), timings, 700, 470))
            business.setSimulationPlans(plans->kick, plans->carry, plans->walk, plans->presentationReady);
    };
    QObject::connect(&application, &PreviewApplication::playerChanged, &business, configureDesk);
}

// 24 px in from the bottom-right corner of the primary screen's area without the task bar.
void placePetWindow(QQuickWindow *pet)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    pet->setPosition(area.right() - pet->width() - 24, area.bottom() - pet->height() - 24);
}

} // namespace

ObjectGraph::ObjectGraph() = default;

ObjectGraph::~ObjectGraph() = default;

int ObjectGraph::create(const QString &profileDirectory, const QString &programFolder, bool uiCheckMode)
{
    if (!uiCheckMode) {
        try {
            m_preferences = std::make_unique<PreviewPreferences>(profileDirectory);
        } catch (...) {
            printError("Cannot initialize the isolated preview identity.\n");
            return exitPreferences;
        }
        if (!m_preferences->healthy()) {
            printError("Preview preferences are invalid; retained for recovery.\n");
            return exitPreferences;
        }
    }
    m_petController = std::make_unique<PetWindowController>();
    m_visitorController = std::make_unique<PetWindowController>();
    if (!uiCheckMode)
        createModels(profileDirectory, programFolder);
    return 0;
}

void ObjectGraph::createModels(const QString &profileDirectory, const QString &programFolder)
{
    const QString profileId = m_preferences->localProfileID();
    const QString petId = m_preferences->petInstanceID();

    m_application = std::make_unique<PreviewApplication>(
        m_preferences.get(), programFolder + QLatin1Char('/') + QLatin1String(builtinPackFolder));
    m_business = std::make_unique<LocalBusiness>(profileDirectory + QStringLiteral("/business"), profileId, petId);
    connectPetLife(*m_application, *m_business);

    m_petIsIdle = PetIdleGate(m_application.get(), m_business.get(), nullptr, m_petController.get(),
                              m_visitorController.get());
}

ShellContext ObjectGraph::shellContext() const
{
    ShellContext context;
    context.previewPreferences = m_preferences.get();
    context.previewApp = m_application.get();
    context.localReminders = m_application ? m_application->reminders() : nullptr;
    context.petWindowController = m_petController.get();
    context.localBusiness = m_business.get();
    context.visitorWindowController = m_visitorController.get();
    return context;
}

int ObjectGraph::attachWindows(const ShellWindows &windows)
{
    if (!m_petController->attach(windows.pet, windows.petSprite)) {
        printError("Pet window input policy failed.\n");
        return exitAttach;
    }
    placePetWindow(windows.pet);

    PreviewApplication *application = m_application.get();
    application->setPetWindow(windows.pet);
    application->setRoomWindow(windows.room);
    application->setSettingsWindow(windows.settings);
    application->setDashboardActive(windows.root->property("dashboardPresented").toBool());

    if (!m_visitorController->attach(windows.visitor, windows.visitorSprite))
        return exitAttach;
    m_windowShapes = TranslucentWindowShape::shapeShellWindows(windows.root);

    QQuickWindow *pet = windows.pet;
    QObject::connect(application, &PreviewApplication::playerChanged, pet, [application, pet] {
        // Through the QML property: a QML window applies its declared visibility once the event loop
        // runs, which would undo a plain show() made before that.
        if (application->player())
            pet->setProperty("visible", true);
        else
            pet->hide();
    });
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, m_petController.get(),
                     [this] { quit(); });
    application->reloadResources();
    return 0;
}

void ObjectGraph::quit()
{
    m_business->flush();
    m_application->shutdown();
    detachWindows();
}

void ObjectGraph::detachWindows()
{
    if (m_visitorController)
        m_visitorController->detach();
    if (m_petController)
        m_petController->detach();
}

} // namespace PetApp
