#include "shell/graph/objectgraph.h"

#include "app/appconstants.h"
#include "buildsettings.h"
#include "storage/profilelayout.h"
#include "tools/cloudwhitelist.h"
#include "actions/desktopactions.h"
#include "app/dialogprovider.h"
#include "app/inputidlesource.h"
#include "business/localbusiness.h"
#include "journey/controller/journeycontroller.h"
#include "actions/offlinemailbox.h"
#include "actions/petscenecontroller.h"
#include "tools/localtools.h"
#include "playback/petplaybackcontroller.h"
#include "playback/petwindow/petwindowcontroller.h"
#include "app/previewapplication.h"
#include "app/previewpreferences.h"
#include "app/reminderscheduler.h"
#include "profile/profileselection.h"
#include "transfer/profiletransfercontroller.h"
#include "shell/graph/shellwindows.h"
#include "social/socialclient.h"
#include "software/softwaredriver.h"
#include "software/softwareupdatecontroller.h"
#include "shell/graph/translucentwindowshapes.h"
#include "tools/weatherclient.h"
#include "tools/weatherrelay.h"
#include "updates/controller/resourceupdatecontroller.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QStandardPaths>

#include <cstdio>
#include <utility>

namespace PetApp {

namespace {

constexpr int exitPreferences = 4;
constexpr int exitAttach = 6;

void printError(const char *text)
{
    std::fputs(text, stderr);
    std::fflush(stderr);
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

int ObjectGraph::create(const QString &profileDirectory, const QString &programFolder, bool uiCheckMode,
                        GraphSeams seams)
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
    m_petController = std::make_unique<PetWindowController>(seams.petWindowInput, seams.petWindowEvents);
    m_visitorController = std::make_unique<PetWindowController>();
    if (!uiCheckMode) {
        createModels(profileDirectory, programFolder, std::move(seams));
        connectModels();
    }
    return 0;
}

void ObjectGraph::createModels(const QString &profileDirectory, const QString &programFolder, GraphSeams seams)
{
    const QString profileId = m_preferences->localProfileID();
    const QString petId = m_preferences->petInstanceID();
    const Clock clock = seams.clock;
    const auto folder = [&profileDirectory](const QString &name) { return profileDirectory + QLatin1Char('/') + name; };

    // Nothing social reaches the desktop before the desktop actions decide what may be shown.
    PetSocial::SocialClientSeams socialSeams = std::move(seams.social);
    socialSeams.cloudSectionsCheck = validateCloudPortableSections;
    socialSeams.clock = clock;
    m_social = std::make_unique<PetSocial::SocialClient>(
        folder(ProfileLayout::kSocialFolder), profileId, petId,
        seams.socialService.value_or(PetSocial::SocialClient::defaultServiceUrl()), nullptr, nullptr,
        std::move(socialSeams));
    m_social->setLocalPolicy(false);

    m_application = std::make_unique<PreviewApplication>(
        m_preferences.get(), programFolder + QLatin1Char('/') + QLatin1String(builtinPackFolder), nullptr, clock);
    // The content sources below are only recorded: the main player is built once, with the pet window.
    m_application->deferBuildUntilReload();
    if (seams.pack)
        m_application->setReaderFactory(seams.pack);
    m_business = std::make_unique<LocalBusiness>(folder(ProfileLayout::kBusinessFolder), profileId, petId,
                                                 LocalBusiness::Clocks::from(clock, seams.timers));
    m_tools = seams.nativeTools
        ? std::make_unique<LocalTools>(folder(ProfileLayout::kToolsFolder), profileId, petId, seams.nativeTools,
                                       seams.devices)
        : std::make_unique<LocalTools>(folder(ProfileLayout::kToolsFolder), profileId, petId);
    m_tools->setClock(clock);
    m_weather = std::make_unique<WeatherClient>(
        seams.weatherService.value_or(QUrl(QString::fromLatin1(MipoBuild::weatherBaseUrl))));

    m_scene = std::make_unique<PetSceneController>(m_application.get(), nullptr, clock);
    m_mailbox = std::make_unique<OfflineMailbox>(folder(ProfileLayout::kOfflineDemoFolder), profileId, nullptr, clock);

    const std::shared_ptr<DialogProvider> dialogs = seams.dialogs;
    m_idleSource = seams.idle ? seams.idle : makeInputIdleSource();
    m_desktopActions = std::make_unique<DesktopActions>(m_application.get(), m_preferences.get(), m_business.get(),
                                                        m_tools.get(), m_social.get(), m_scene.get(),
                                                        m_petController.get(), std::move(seams.dialogs), m_idleSource);
    // The journey's idle time is the same reading the desktop actions' attention window uses.
    m_journey = std::make_unique<JourneyController>(
        folder(ProfileLayout::kJourneyFolder), profileId, m_application.get(), m_business.get(),
        m_desktopActions.get(), m_social.get(), m_scene.get(), m_petController.get(), m_preferences.get(),
        mipo::growth::Clocks::from(clock), seams.timers, nullptr, JourneyController::idleClockFor(m_idleSource));

    m_petIsIdle = PetIdleGate(m_application.get(), m_business.get(), m_scene.get(), m_petController.get(),
                              m_visitorController.get());

    // Installing its route hook makes the desktop actions route the signed-in account at once. A
    // switch of the host profile takes effect at the next start, once the pet may be left.
    if (PetMigration::ProfileSelection *selection = seams.selection) {
        m_transfer = std::make_unique<ProfileTransferController>(
            profileDirectory, m_preferences.get(), m_business.get(), m_tools.get(), m_desktopActions.get(),
            m_social.get(), selection->writerLock(), nullptr, m_journey.get(), selection, dialogs);
        m_transfer->setMayLeave([this] { return m_petIsIdle(); });
        m_transfer->setRestart([] { QCoreApplication::exit(exitRestart); });
    }

    const QString dataRoot = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
        + QLatin1Char('/') + QLatin1String(dataRootFolderName);
    const QUrl releaseService = seams.releaseService.value_or(QUrl(QString::fromLatin1(MipoBuild::releaseBaseUrl)));

    // The built-in pack and room are read through readers pinned to the digests compiled in; the
    // account's verified release replaces them while the pet is idle. Its gateway is the fixed build
    // address: tests replace the transport, never the address.
    // A pack the caller gives (a test's edited pack) is the one played: no release replaces it.
    if (!seams.pack) {
        const QString packFolder = QDir::cleanPath(QDir(programFolder).filePath(QLatin1String(builtinPackFolder)));
        const QByteArray contentKey = seams.content.releaseKey.isEmpty()
            ? QByteArray::fromBase64(QByteArray(MipoBuild::contentReleaseKey))
            : seams.content.releaseKey;
        PetUpdates::ResourceNetworkSeams releaseSeams;
        releaseSeams.network = seams.content.network;
        m_resources = std::make_unique<ResourceUpdateController>(
            m_application.get(), m_social.get(), QDir::cleanPath(dataRoot), QUrl(QString::fromLatin1(MipoBuild::releaseBaseUrl)),
            contentKey, packFolder,
            QString::fromLatin1(MipoBuild::builtinPackSha256), nullptr, std::move(releaseSeams));
        m_resources->setBundledRoom(QDir::cleanPath(QDir(packFolder).filePath(QStringLiteral("../Rooms"))),
                                    QString::fromLatin1(MipoBuild::builtinRoomSha256));
        m_resources->setAllowed([this] { return m_petIsIdle() && !(m_software && m_software->busy()); });
    }

    // Software updates are switched off unless the release key is 32 bytes.
    PetSoftware::SoftwareDriverOptions softwareOptions;
    softwareOptions.releaseKey
        = QByteArray::fromBase64(seams.releaseKey.value_or(QByteArray(MipoBuild::softwareReleaseKey)));
    softwareOptions.cacheRoot = dataRoot + QStringLiteral("/software-cache");
    softwareOptions.currentBuild = MipoBuild::buildNumber;
    softwareOptions.clock = clock;
    m_software = std::make_unique<PetSoftware::SoftwareUpdateController>(
        releaseService, softwareOptions.releaseKey.size() == 32, softwareOptions, nullptr,
        PetSoftware::makeSoftwareDriver);
    m_software->setHostGate([this] { return m_petIsIdle() && !(m_resources && m_resources->activating()); });
}

void ObjectGraph::connectModels()
{
    PetSocial::SocialClient *social = m_social.get();
    PetSceneController *scene = m_scene.get();
    OfflineMailbox *mailbox = m_mailbox.get();
    LocalBusiness *business = m_business.get();
    ReminderScheduler *reminders = m_application->reminders();

    // The client's visits come to the scene, which tells the client what became of each.
    scene->setSocialSource(social->visitSource());
    QObject::connect(social, &PetSocial::SocialClient::desktopCancelled, scene, &PetSceneController::cancelEvent);

    // The demo inbox brings the local demo pet to the scene and hears back what became of the visit; it
    // may end only a demo visit, never a friend's. It serves only while no account is signed in.
    scene->setDemoSource(mailbox);
    QObject::connect(mailbox, &OfflineMailbox::dismissLocalVisit, scene, [scene](const QString &eventId) {
        if (scene->visit().value(QStringLiteral("localSimulation")).toBool())
            scene->cancelEvent(eventId, QString());
    });
    mailbox->setAvailable(social->profile().isEmpty());
    QObject::connect(social, &PetSocial::SocialClient::ownerChanged, mailbox,
                     [mailbox, social] { mailbox->setAvailable(social->profile().isEmpty()); });

    // A reminder the user answered counts for the pet life.
    QObject::connect(reminders, &ReminderScheduler::completed, business, &LocalBusiness::reminderCompleted);
    QObject::connect(reminders, &ReminderScheduler::snoozed, business, &LocalBusiness::reminderSnoozed);

    // The tools may ask for the weather while the client has a service to ask.
    WeatherRelay::connect(*m_tools, *m_weather);

    // An account switch cancels a software update in progress.
    QObject::connect(social, &PetSocial::SocialClient::ownerChanged, m_software.get(),
                     &PetSoftware::SoftwareUpdateController::reset);
}

ShellContext ObjectGraph::shellContext() const
{
    ShellContext context;
    context.previewPreferences = m_preferences.get();
    context.previewApp = m_application.get();
    context.localReminders = m_application ? m_application->reminders() : nullptr;
    context.petWindowController = m_petController.get();
    context.localBusiness = m_business.get();
    context.petScene = m_scene.get();
    context.desktopActions = m_desktopActions.get();
    context.offlineMailbox = m_mailbox.get();
    context.localTools = m_tools.get();
    context.socialSession = m_social.get();
    context.companionJourney = m_journey.get();
    context.visitorWindowController = m_visitorController.get();
    context.resourceUpdates = m_resources.get();
    context.softwareUpdates = m_software.get();
    context.profileTransfer = m_transfer.get();
    return context;
}

int ObjectGraph::attachPet(const ShellWindows &windows)
{
    if (!m_petController->attach(windows.pet, windows.petSprite)) {
        printError("Pet window input policy failed.\n");
        return exitAttach;
    }
    placePetWindow(windows.pet);

    PreviewApplication *application = m_application.get();
    application->setPetWindow(windows.pet);
    QQuickWindow *pet = windows.pet;
    DesktopActions *actions = m_desktopActions.get();
    actions->setPetVisible(pet->isVisible());
    QObject::connect(pet, &QWindow::visibleChanged, actions, &DesktopActions::setPetVisible);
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

int ObjectGraph::attachWindows(const ShellWindows &windows)
{
    PreviewApplication *application = m_application.get();
    application->setRoomWindow(windows.room);
    application->setSettingsWindow(windows.settings);
    application->setDashboardActive(windows.root->property("dashboardPresented").toBool());

    if (!m_visitorController->attach(windows.visitor, windows.visitorSprite))
        return exitAttach;
    m_scene->setFrameSource(windows.visitor);
    QObject::connect(windows.visitor, &QQuickWindow::frameSwapped, m_scene.get(), &PetSceneController::framePresented,
                     Qt::QueuedConnection);
    m_windowShapes = std::make_unique<TranslucentWindowShapes>(windows.root);
    return 0;
}

void ObjectGraph::quit()
{
    if (m_resources)
        m_resources->stop();
    m_software->stop();
    if (m_transfer)
        m_transfer->shutdown();
    if (m_journey)
        m_journey->shutdown();
    m_desktopActions->shutdown();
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
