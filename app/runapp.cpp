/*
 * Starts the desktop pet process: Qt setup with software rendering and alpha windows, the
 * --check-ui option, opening and checking the selected profile, building the object graph, loading
 * the QML UI, wiring the tray and windows to playback, then the event loop. The check-ui mode
 * skips the profile, preferences, application and business, loads the UI and writes a report
 * instead of attaching windows. Startup failures return an ExitCode before the loop runs. Teardown
 * runs through aboutToQuit, a ScopeExit that detaches both window controllers, and the reverse
 * destruction of ObjectGraph. processEntry wraps a run and launches the program again when it asks
 * for a restart.
 */
#include "runapp.h"

#include "appconstants.h"
#include "localbusiness.h"
#include "buildsettings.h"
#include "migratedprofile.h"
#include "petplaybackcontroller.h"
#include "practicedeskgeometry.h"
#include "practicedeskplans.h"
#include "petspriteitem.h"
#include "previewapplication.h"
#include "petwindowcontroller.h"
#include "previewpreferences.h"
#include "profileselection.h"
#include "profilewriterlock.h"
#include "petidlegate.h"
#include "qmlmodules.h"
#include "restoredscope.h"
#include "settingschrome.h"
#include "startupdialogs.h"
#include "uicheck.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QJsonObject>
#include <QMenu>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <functional>

namespace PetApp {

namespace {

// Process exit codes for the startup failures that runApp reports.
enum ExitCode {
    ExitNoRoot = 2,
    ExitPreferences = 4,
    ExitMissingWindow = 5,
    ExitProfile = 6,
    ExitPendingTransfer = 7,
};

const QString kProfileTitle = QStringLiteral("咪珀 · 本地档案");

// Flushing makes the text appear even when the process returns right after.
void printError(const char *text)
{
    std::fputs(text, stderr);
    std::fflush(stderr);
}

// Runs a callable when the scope ends; used for the ordered teardown steps.
class ScopeExit
{
public:
    // An empty function is skipped on destruction; copying is deleted so the action runs at most
    // once.
    explicit ScopeExit(std::function<void()> action) : m_action(std::move(action)) {}
    ~ScopeExit() { if (m_action) m_action(); }
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

private:
    std::function<void()> m_action;
};

// Owning slots in declaration order; destruction runs in reverse, which is the teardown order.
struct ObjectGraph
{
    // Preferences is declared first and so destroyed last: the application is built with a raw
    // pointer to it and must go first.
    std::unique_ptr<PreviewPreferences> preferences;
    std::unique_ptr<PreviewApplication> application;
    std::unique_ptr<LocalBusiness> business;
    std::unique_ptr<PetWindowController> petController;
    std::unique_ptr<PetWindowController> visitorController;
    // Asked by whatever would take the pet away (content and software updates, profile transfer).
    PetIdleGate petIsIdle;
};

// The reminders reach the pet life, and the pet's own requests play only while it rests.
void connectPetLife(PreviewApplication &application, LocalBusiness &business)
{
    // The pet's own requests go through playWhenIdle and its result is dropped. Each connection
    // has the application as its context, so the lambdas holding a reference to it are
    // disconnected when it is destroyed.
    ReminderScheduler *reminders = application.reminders();
    QObject::connect(reminders, &ReminderScheduler::due, &business, &LocalBusiness::reminderDue);
    QObject::connect(reminders, &ReminderScheduler::completed, &business, &LocalBusiness::reminderCompleted);
    QObject::connect(reminders, &ReminderScheduler::snoozed, &business, &LocalBusiness::reminderSnoozed);
    const auto playWhenIdle = [&application](const QString &actionId) { application.playWhenIdle(actionId); };
    QObject::connect(&business, &LocalBusiness::requestAction, &application, playWhenIdle);
    QObject::connect(&business, &LocalBusiness::localPlayRequested, &application, playWhenIdle);

    // New content may bring other clips and choreography; the desk keeps its default arena.
    const auto configureDesk = [&application, &business] {
        // Built on each playerChanged, not when connecting, from the choreography and the timings
        // of the three clips; when buildPracticeDeskPlans gives nothing, the business keeps the
        // plans it already had.
        const PracticeDeskTimings timings{application.actionTiming(QStringLiteral("kick")),
                                          application.actionTiming(QStringLiteral("carry")),
                                          application.actionTiming(QStringLiteral("walk"))};
        if (const auto plans = buildPracticeDeskPlans(application.choreography(), timings,
                                                         PracticeDeskGeometry::DefaultArenaWidth,
                                                         PracticeDeskGeometry::DefaultArenaHeight))
            business.setSimulationPlans(plans->kick, plans->carry, plans->walk, plans->presentationReady);
    };
    QObject::connect(&application, &PreviewApplication::playerChanged, &business, configureDesk);
}

void selectHanFallbackFont()
{
    // The default font's family is mapped to the first of the two listed families that is
    // installed; with neither present nothing changes.
    const QStringList families = QFontDatabase::families();
    for (const QString &candidate : {QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei")}) {
        if (families.contains(candidate, Qt::CaseSensitive)) {
            QFont::insertSubstitution(QGuiApplication::font().family(), candidate);
            return;
        }
    }
}

bool flagOf(const QJsonObject &object, const char *key)
{
    // A missing or non-bool key counts as false.
    return object.value(QLatin1String(key)).toBool(false);
}

bool stateAllowsOpening(const QJsonObject &inspection)
{
    // Only "none" or "installed" allow opening; any other state, including a missing one, blocks
    // it.
    const QString state = inspection.value(QLatin1String("state")).toString();
    return state == QLatin1String("none") || state == QLatin1String("installed");
}

// Opens the host profile, offering the recovery of a damaged selection record.
bool openProfile(PetMigration::ProfileSelection &selection, StartupDialogs &dialogs)
{
    QString openError;
    // If the selection record cannot even be read, this gives up without asking. The prompt
    // depends on whether the record holds a baseline, and the open error is appended to it; after
    // a recovery the host is opened again, and either step failing returns false.
    if (selection.openHost(&openError))
        return true;
    QString snapshotError;
    const QByteArray bytes = selection.snapshot(&snapshotError);
    if (!snapshotError.isEmpty())
        return false;
    const QString prompt = PetMigration::ProfileSelection::selectorHasBaseline(bytes)
        ? QStringLiteral("所选档案未能打开，所有资料均已保留。是否核对原身份并返回原本机档案？\n")
        : QStringLiteral("档案选择记录无法确认原身份。是否打开当前本机目录中现存的档案？这不表示已找回原档案，所选副本和故障记录均会保留。\n");
    if (!dialogs.askYesNo(QStringLiteral("咪珀 · 档案恢复"), prompt + openError))
        return false;
    QString recoveryError;
    return selection.recoverDamagedSelection(bytes, &recoveryError) && selection.openHost(&openError);
}

QUrl dependencyNoticesUrl(bool uiCheckMode)
{
    // An empty URL hides the notices in check mode, and also when the file is missing, is a link
    // or is not a regular file.
    if (uiCheckMode)
        return {};
    const QFileInfo notices(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                            + QLatin1String(dependencyNoticesPath));
    if (notices.isSymLink() || !notices.isFile())
        return {};
    return QUrl::fromLocalFile(notices.absoluteFilePath());
}

template <typename T>
T *rootProperty(QObject *root, const char *name)
{
    // Null when the property is missing or holds an object of another type.
    return qobject_cast<T *>(root->property(name).value<QObject *>());
}

void placePetWindow(QQuickWindow *pet)
{
    // No primary screen leaves the window where it is.
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // Bottom-right corner with a 24 px margin; example: available right edge 1919 and a 200 px
    // wide window give x = 1695.
    pet->setPosition(area.right() - pet->width() - 24, area.bottom() - pet->height() - 24);
}

void showAndActivate(QWindow *window)
{
    if (!window)
        return;
    window->show();
    window->raise();
    window->requestActivate();
}

} // namespace

int runApp(int argc, char **argv, const StartupHooks &hooks)
{
    // Both are set before QApplication exists, so every window created later uses the software
    // renderer and an alpha buffer.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickWindow::setDefaultAlphaBuffer(true);
    QApplication app(argc, argv);

    selectHanFallbackFont();
    QCoreApplication::setOrganizationName(QLatin1String(organisationName));
    QCoreApplication::setApplicationName(QLatin1String(applicationName));
    QGuiApplication::setApplicationDisplayName(applicationDisplayName());
    QGuiApplication::setWindowIcon(QIcon(QLatin1String(windowIconResource)));
    QCoreApplication::setApplicationVersion(QLatin1String(MipoBuild::version));

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption checkUiOption(
        QStringLiteral("check-ui"),
        QStringLiteral("Load the embedded UI offscreen without any preferences, identity or network access."));
    parser.addOption(checkUiOption);
    parser.process(app);
    const bool uiCheckMode = parser.isSet(checkUiOption);

    // Without a tray (or in check mode), closing the last window quits; with one, the app keeps
    // running behind the tray icon.
    const bool trayAvailable = !uiCheckMode && QSystemTrayIcon::isSystemTrayAvailable();
    QGuiApplication::setQuitOnLastWindowClosed(!trayAvailable);

    // Startup hooks may supply their own dialogs; otherwise message boxes are used.
    const std::shared_ptr<StartupDialogs> dialogs = hooks.dialogs ? hooks.dialogs : messageBoxDialogs();
    const QString dataRoot = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
        + QLatin1Char('/') + QLatin1String(dataRootFolderName);

    auto selection = std::make_unique<PetMigration::ProfileSelection>(dataRoot);
    // Check mode keeps the cleaned data root and skips every profile check below.
    QString profileDirectory = QDir::cleanPath(dataRoot);
    if (!uiCheckMode) {
        if (!openProfile(*selection, *dialogs))
            return ExitProfile;
        profileDirectory = selection->selectedDirectory();
        // Opening alone is not enough: the writer lock must own the selected directory, or the app
        // warns and exits.
        if (!selection->writerLock()->owns(profileDirectory)) {
            dialogs->warn(kProfileTitle, QString());
            return ExitProfile;
        }
        QString migrationError;
        const QJsonObject migration = PetMigration::inspectMigratedProfile(profileDirectory, &migrationError);
        // An inspection error, a state other than none or installed, or a quarantine flag stops
        // startup with the data left in place; the restore check also stops on accountScope.
        if (!migrationError.isEmpty() || !stateAllowsOpening(migration) || flagOf(migration, "quarantined")) {
            dialogs->warn(kProfileTitle,
                          QStringLiteral("旧版资料仍需完成迁移或确认所属账号，原数据已保留。请完成迁移后再打开。"));
            return ExitPendingTransfer;
        }
        QString restoreError;
        const QJsonObject restore = inspectRestoredScope(profileDirectory, &restoreError);
        if (!restoreError.isEmpty() || !stateAllowsOpening(restore) || flagOf(restore, "quarantined")
            || flagOf(restore, "accountScope")) {
            dialogs->warn(kProfileTitle, QStringLiteral("备份资料仍需完成恢复或确认所属账号，原数据已保留。"));
            return ExitPendingTransfer;
        }
    }

    ObjectGraph graph;
    if (!uiCheckMode) {
        try {
            // A thrown constructor and an unhealthy load both end with ExitPreferences; an
            // unhealthy object never saves, so the file stays as found.
            graph.preferences = std::make_unique<PreviewPreferences>(profileDirectory);
        } catch (...) {
            printError("Cannot initialize the isolated preview identity.\n");
            return ExitPreferences;
        }
        if (!graph.preferences->healthy()) {
            printError("Preview preferences are invalid; retained for recovery.\n");
            return ExitPreferences;
        }
    }
    // The window controllers exist in both modes, while application and business exist only
    // outside check mode, so those pointers are null there.
    graph.petController = std::make_unique<PetWindowController>();
    graph.visitorController = std::make_unique<PetWindowController>();
    if (!uiCheckMode) {
        graph.application = std::make_unique<PreviewApplication>(
            graph.preferences.get(), QCoreApplication::applicationDirPath() + QLatin1Char('/')
                + QLatin1String(builtinPackFolder));
        graph.business = std::make_unique<LocalBusiness>(profileDirectory + QStringLiteral("/business"),
                                                         graph.preferences->localProfileID(),
                                                         graph.preferences->petInstanceID());
        connectPetLife(*graph.application, *graph.business);
    }
    // In check mode the gate receives null application and business pointers.
    graph.petIsIdle = PetIdleGate(graph.application.get(), graph.business.get(), nullptr, graph.petController.get(),
                                  graph.visitorController.get());

    registerQmlModules();
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    std::unique_ptr<QQmlApplicationEngine> engine = std::make_unique<QQmlApplicationEngine>();
    std::unique_ptr<QSystemTrayIcon> trayIcon;
    std::unique_ptr<QMenu> trayMenu;
    // Declared after the engine, so it is destroyed first: both controllers detach before the
    // engine takes the QML windows down.
    ScopeExit detachWindows([&graph] {
        graph.visitorController->detach();
        graph.petController->detach();
    });

    QQmlContext *context = engine->rootContext();
    context->setContextProperty(QStringLiteral("applicationPetWindowTitle"), QStringLiteral("咪珀桌宠"));
    context->setContextProperty(QStringLiteral("previewPreferences"), graph.preferences.get());
    context->setContextProperty(QStringLiteral("previewApp"), graph.application.get());
    context->setContextProperty(QStringLiteral("localReminders"),
                                graph.application ? graph.application->reminders() : nullptr);
    context->setContextProperty(QStringLiteral("petWindowController"), graph.petController.get());
    // A name set to nullptr still exists in the context, so QML that reads it gets null instead of
    // a reference error.
    context->setContextProperty(QStringLiteral("offlineMailbox"), nullptr);
    context->setContextProperty(QStringLiteral("localBusiness"), graph.business.get());
    context->setContextProperty(QStringLiteral("companionJourney"), nullptr);
    context->setContextProperty(QStringLiteral("localTools"), nullptr);
    context->setContextProperty(QStringLiteral("socialSession"), nullptr);
    context->setContextProperty(QStringLiteral("petScene"), nullptr);
    context->setContextProperty(QStringLiteral("desktopActions"), nullptr);
    context->setContextProperty(QStringLiteral("profileTransfer"), nullptr);
    context->setContextProperty(QStringLiteral("resourceUpdates"), nullptr);
    context->setContextProperty(QStringLiteral("softwareUpdates"), nullptr);
    context->setContextProperty(QStringLiteral("visitorWindowController"), graph.visitorController.get());
    context->setContextProperty(QStringLiteral("uiCheckMode"), uiCheckMode);
    context->setContextProperty(QStringLiteral("trayAvailable"), trayAvailable);
    context->setContextProperty(QStringLiteral("dependencyNoticesURL"), dependencyNoticesUrl(uiCheckMode));

    bool qmlWarnings = false;
    // The flag is read only by the check-ui report.
    QObject::connect(engine.get(), &QQmlEngine::warnings, &app, [&qmlWarnings](const QList<QQmlError> &) {
        qmlWarnings = true;
    });

    engine->load(QUrl(qmlEntryUrl()));
    if (engine->rootObjects().isEmpty())
        return ExitNoRoot;
    QObject *root = engine->rootObjects().constFirst();
    auto *settingsWindow = qobject_cast<QQuickWindow *>(root);
    // The pet surface and sprite are looked up only when the root is a QQuickWindow, and the
    // message reports which of the three is missing.
    QQuickWindow *petSurface = settingsWindow ? rootProperty<QQuickWindow>(root, "petSurface") : nullptr;
    auto *petSprite = settingsWindow ? rootProperty<PetPlayback::PetSpriteItem>(root, "petSpriteItem") : nullptr;
    if (!settingsWindow || !petSurface || !petSprite) {
        std::fprintf(stderr, "UI reference check failed: settings=%d pet=%d sprite=%d\n", settingsWindow ? 1 : 0,
                     petSurface ? 1 : 0, petSprite ? 1 : 0);
        return ExitMissingWindow;
    }

    installSettingsChrome(settingsWindow, hooks.captionColours);
    // The settings window keeps no scene graph or graphics while hidden and releases its resources
    // each time it is hidden.
    settingsWindow->setPersistentSceneGraph(false);
    settingsWindow->setPersistentGraphics(false);
    QObject::connect(settingsWindow, &QWindow::visibleChanged, settingsWindow, [settingsWindow](bool visible) {
        if (!visible)
            settingsWindow->releaseResources();
    });

    auto *visitorSurface = rootProperty<QQuickWindow>(root, "visitorSurface");
    auto *visitorSprite = rootProperty<PetPlayback::PetSpriteItem>(root, "visitorSpriteItem");
    auto *roomSurface = rootProperty<QQuickWindow>(root, "roomSurface");
    // Visitor and room windows are required as well, but fail without a message.
    if (!visitorSurface || !visitorSprite || !roomSurface)
        return ExitMissingWindow;

    // The tray icon and menu are built even without a tray, and shown only when one is available.
    trayIcon = std::make_unique<QSystemTrayIcon>();
    trayMenu = std::make_unique<QMenu>();
    trayIcon->setIcon(QGuiApplication::windowIcon());
    trayIcon->setToolTip(applicationDisplayName());
    QObject::connect(trayMenu->addAction(QStringLiteral("打开咪珀设置")), &QAction::triggered, settingsWindow,
                     [settingsWindow] { showAndActivate(settingsWindow); });
    QObject::connect(trayMenu->addAction(QStringLiteral("显示桌宠")), &QAction::triggered, petSurface,
                     [&graph, petSurface] {
                         // Showing the pet is ignored until a player exists.
                         if (graph.application && graph.application->player())
                             petSurface->show();
                     });
    trayMenu->addSeparator();
    QObject::connect(trayMenu->addAction(QStringLiteral("退出")), &QAction::triggered, &app, &QCoreApplication::quit);
    trayIcon->setContextMenu(trayMenu.get());
    QObject::connect(trayIcon.get(), &QSystemTrayIcon::activated, settingsWindow,
                     [settingsWindow](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger)
                             showAndActivate(settingsWindow);
                     });
    if (trayAvailable)
        trayIcon->show();

    if (uiCheckMode) {
        // The report is written on the first pass of the event loop, after the UI has loaded and
        // reported any warnings.
        QTimer::singleShot(0, &app, [&qmlWarnings] { writeUiCheckReport(qmlWarnings); });
        return app.exec();
    }

    // The input policy of the pet window must attach, or startup ends with ExitProfile.
    if (!graph.petController->attach(petSurface, petSprite)) {
        printError("Pet window input policy failed.\n");
        return ExitProfile;
    }
    placePetWindow(petSurface);
    PreviewApplication *application = graph.application.get();
    application->setPetWindow(petSurface);
    application->setRoomWindow(roomSurface);
    application->setSettingsWindow(settingsWindow);
    // The dashboard state is read once from the root property here.
    application->setDashboardActive(root->property("dashboardPresented").toBool());
    if (!graph.visitorController->attach(visitorSurface, visitorSprite))
        return ExitProfile;

    QObject::connect(application, &PreviewApplication::playerChanged, petSurface, [application, petSurface] {
        // Through the QML property: a QML window applies its declared visibility once the event loop
        // runs, which would undo a plain show() made before that.
        if (application->player())
            petSurface->setProperty("visible", true);
        else
            petSurface->hide();
    });
    // Connected only outside check mode, where business and application exist: business data is
    // flushed, then the application shuts down, then the windows are detached.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&graph] {
        graph.business->flush();
        graph.application->shutdown();
        graph.visitorController->detach();
        graph.petController->detach();
    });
    // Loaded last, after the windows are set and playerChanged is connected, so the first player
    // built already shows the pet window and configures the desk.
    application->reloadResources();

    return app.exec();
}

int processEntry(int argc, char **argv, const std::function<int(int, char **)> &run,
                 const std::function<bool(const QString &program)> &startDetached)
{
    // The absolute program path is taken from argv[0] before the run; with no arguments it
    // resolves from an empty string.
    const QString program = QFileInfo(QString::fromLocal8Bit(argc > 0 ? argv[0] : "")).absoluteFilePath();
    const int result = run(argc, argv);
    // Any result other than exitRestart passes through; a restart returns 0 when the new process
    // started and 4 otherwise.
    if (result != exitRestart)
        return result;
    return startDetached(program) ? 0 : 4;
}

} // namespace PetApp
