#include "shell/runapp.h"

#include "app/appconstants.h"
#include "buildsettings.h"
#include "shell/chinesesystemlocale.h"
#include "shell/displayguard.h"
#include "migration/migratedprofile.h"
#include "shell/fontpages.h"
#include "shell/graph/objectgraph.h"
#include "shell/graph/shellmodels.h"
#include "playback/pack/freedmemory.h"
#include "playback/petspriteitem.h"
#include "app/previewapplication.h"
#include "storage/statefile.h"
#include "storage/storagepaths.h"
#include "profile/folderrefusal.h"
#include "profile/profileselection.h"
#include "profile/profilewriterlock.h"
#include "shell/qmlmodules.h"
#include "shell/qttranslations.h"
#include "profile/restoredscope.h"
#include "shell/sessionendsignals.h"
#include "shell/traypresence.h"
#include "shell/settingschrome.h"
#include "shell/graph/shellwindows.h"
#include "shell/widgetdialogs.h"
#include "shell/uicheck.h"
#include "shell/x11windowhints.h"
#include "ui/qmlbundle.h"
#include "playback/petwindow/x11windowpositions.h"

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
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

namespace PetApp {

namespace {

enum ExitCode {
    ExitNoRoot = 2,
    ExitMissingWindow = 5,
    ExitProfile = 6,
    ExitPendingTransfer = 7,
};

const QString kProfileTitle = QStringLiteral("咪珀 · 本地档案");

// Runs a callable when the scope ends; used for the ordered teardown steps.
class ScopeExit
{
public:
    explicit ScopeExit(std::function<void()> action) : m_action(std::move(action)) {}
    ~ScopeExit() { if (m_action) m_action(); }
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

private:
    std::function<void()> m_action;
};

// The desktop ends a session with SIGTERM, SIGINT and SIGHUP; they leave through the normal quit sequence.
// quit() does nothing before the event loop runs, so a signal that comes while a start-up box runs a loop
// of its own ends that loop, and the start-up then ends as the quit would.
class SessionEnd
{
public:
    // What the event loop returns after quit().
    static constexpr int quitCode = 0;

    SessionEnd()
    {
        m_duringStartUp = QObject::connect(&m_signals, &SessionEndSignals::received, &m_signals, [this] {
            m_ended = true;
            QCoreApplication::exit(quitCode);
        });
    }

    bool ended() const { return m_ended; }

    // Runs the event loop, where a signal quits; the normal quit's code at once when one ended the start-up.
    int exec()
    {
        QObject::disconnect(m_duringStartUp);
        QObject::connect(&m_signals, &SessionEndSignals::received, QCoreApplication::instance(), &QCoreApplication::quit);
        return m_ended ? quitCode : QCoreApplication::exec();
    }

private:
    SessionEndSignals m_signals;
    QMetaObject::Connection m_duringStartUp;
    bool m_ended = false;
};

void selectHanFallbackFont()
{
    const QStringList families = QFontDatabase::families();
    for (const QString &candidate : {QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei")}) {
        if (families.contains(candidate, Qt::CaseSensitive)) {
            QFont::insertSubstitution(QGuiApplication::font().family(), candidate);
            return;
        }
    }
}

void setApplicationNames()
{
    selectHanFallbackFont();
    QCoreApplication::setOrganizationName(QLatin1String(organisationName));
    QCoreApplication::setApplicationName(QLatin1String(applicationName));
    QGuiApplication::setApplicationDisplayName(applicationDisplayName());
    QGuiApplication::setWindowIcon(QIcon(QLatin1String(windowIconResource)));
    QCoreApplication::setApplicationVersion(QLatin1String(MipoBuild::version));
}

bool flagOf(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toBool(false);
}

bool stateAllowsOpening(const QJsonObject &inspection)
{
    const QString state = inspection.value(QLatin1String("state")).toString();
    return state == QLatin1String("none") || state == QLatin1String("installed");
}

// Every start that ends because the profile cannot be opened says why in one line.
void tellRefusal(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

// The folders the program uses beside its data: the configuration folder (the key that seals the stored
// session) and the runtime folder (the software update's hand-off). Another user must not be able to
// change the way to them either. The line that tells why, or empty.
QString refusalOfOtherFolders()
{
    StoragePaths::Refusal refused;
    if (StoragePaths::checkOwnFolders(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                                      QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation), &refused)
        == StoragePaths::FolderCheck::Ok)
        StoragePaths::checkTheWay(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation), &refused);
    return FolderRefusal::text(refused);
}

// Opens the host profile, offering the recovery of a damaged selection record.
bool openHostProfile(PetMigration::ProfileSelection &selection, DialogProvider &dialogs)
{
    QString openError;
    if (selection.openHost(&openError))
        return true;
    // A folder another user could change, and data another copy holds, are never opened, nor offered by
    // a prompt.
    if (!selection.refusal().isEmpty()) {
        tellRefusal(selection.refusal());
        return false;
    }
    QString snapshotError;
    const QByteArray bytes = selection.snapshot(&snapshotError);
    if (!snapshotError.isEmpty()) {
        tellRefusal(QStringLiteral("咪珀无法读取数据文件夹 %1 中的档案选择记录，所有资料均已保留。").arg(selection.root()));
        return false;
    }
    const QString prompt = PetMigration::ProfileSelection::selectorHasBaseline(bytes)
        ? QStringLiteral("所选档案未能打开，所有资料均已保留。是否核对原身份并返回原本机档案？\n")
        : QStringLiteral("档案选择记录无法确认原身份。是否打开当前本机目录中现存的档案？这不表示已找回原档案，所选副本和故障记录均会保留。\n");
    if (!dialogs.askYesNo(QStringLiteral("咪珀 · 档案恢复"), prompt + openError)) {
        tellRefusal(QStringLiteral("咪珀没有打开数据文件夹 %1：所选档案未能打开，也没有恢复档案选择，所有资料均已保留。")
                        .arg(selection.root()));
        return false;
    }
    QString recoveryError;
    if (selection.recoverDamagedSelection(bytes, &recoveryError) && selection.openHost(&openError))
        return true;
    tellRefusal(!selection.refusal().isEmpty()
                    ? selection.refusal()
                    : QStringLiteral("咪珀没有打开数据文件夹 %1：档案选择未能恢复，所有资料均已保留。").arg(selection.root()));
    return false;
}

// Opens and checks the profile; 0 with the profile directory set, or the exit code.
int openProfile(PetMigration::ProfileSelection &selection, DialogProvider &dialogs, QString *profileDirectory)
{
    if (const QString refused = refusalOfOtherFolders(); !refused.isEmpty()) {
        tellRefusal(refused);
        return ExitProfile;
    }
    if (!openHostProfile(selection, dialogs))
        return ExitProfile;
    *profileDirectory = selection.selectedDirectory();
    if (!selection.writerLock()->owns(*profileDirectory)) {
        const QString line = QStringLiteral("咪珀无法锁定数据文件夹 %1，所有资料均已保留。").arg(*profileDirectory);
        dialogs.warn(kProfileTitle, line);
        tellRefusal(line);
        return ExitProfile;
    }
    // Only the host or a restored profile comes here. Adopted copies (adopted-accounts/<uuid>), which
    // this check always refuses, are opened by the account routing alone, after their own inspection.
    QString migrationError;
    const QJsonObject migration = PetMigration::inspectMigratedProfile(*profileDirectory, &migrationError);
    if (!migrationError.isEmpty() || !stateAllowsOpening(migration) || flagOf(migration, "quarantined")) {
        dialogs.warn(kProfileTitle,
                     QStringLiteral("旧版资料仍需完成迁移或确认所属账号，原数据已保留。请完成迁移后再打开。"));
        return ExitPendingTransfer;
    }
    QString restoreError;
    const QJsonObject restore = inspectRestoredScope(*profileDirectory, &restoreError, selection.root());
    if (!restoreError.isEmpty() || !stateAllowsOpening(restore) || flagOf(restore, "quarantined")
        || flagOf(restore, "accountScope")) {
        dialogs.warn(kProfileTitle, QStringLiteral("备份资料仍需完成恢复或确认所属账号，原数据已保留。"));
        return ExitPendingTransfer;
    }
    return 0;
}

QUrl dependencyNoticesUrl(bool uiCheckMode)
{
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
    return qobject_cast<T *>(root->property(name).value<QObject *>());
}

// Checks that the shell offers the windows start-up needs; 0, or the exit code.
int checkShellWindows(const ShellWindows &windows)
{
    if (!windows.settings || !windows.pet || !windows.petSprite) {
        std::fprintf(stderr, "UI reference check failed: settings=%d pet=%d sprite=%d\n", windows.settings ? 1 : 0,
                     windows.pet ? 1 : 0, windows.petSprite ? 1 : 0);
        return ExitMissingWindow;
    }
    return 0;
}

// The self-check loads the whole shell, Main.qml, at once and finds the windows start-up needs; 0, or the
// exit code.
int loadWholeShell(QQmlApplicationEngine &engine, ShellWindows *windows)
{
    engine.load(qmlEntryUrl());
    if (engine.rootObjects().isEmpty())
        return ExitNoRoot;
    QObject *root = engine.rootObjects().constFirst();
    windows->root = root;
    windows->settings = qobject_cast<QQuickWindow *>(root);
    if (windows->settings) {
        windows->pet = rootProperty<QQuickWindow>(root, "petSurface");
        windows->petSprite = rootProperty<PetPlayback::PetSpriteItem>(root, "petSpriteItem");
    }
    return checkShellWindows(*windows);
}

// The pet window alone, before the rest of the shell; owned by the caller until the shell adopts it.
int createPetWindow(QQmlEngine &engine, ShellWindows *windows, std::unique_ptr<QObject> *owner)
{
    QQmlComponent component(&engine, qmlModuleFileUrl(QStringLiteral("Mipo/Home/PetWindow.qml")));
    owner->reset(component.create());
    if (!*owner) {
        for (const QQmlError &error : component.errors())
            std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return ExitNoRoot;
    }
    windows->pet = qobject_cast<QQuickWindow *>(owner->get());
    windows->petSprite = windows->pet ? rootProperty<PetPlayback::PetSpriteItem>(windows->pet, "spriteItem") : nullptr;
    if (!windows->pet || !windows->petSprite) {
        std::fprintf(stderr, "UI reference check failed: pet=%d sprite=%d\n", windows->pet ? 1 : 0,
                     windows->petSprite ? 1 : 0);
        return ExitMissingWindow;
    }
    return 0;
}

// Loads the rest of the shell around the pet window, which it adopts: Shell.qml declares every other window,
// as Main.qml does. The settings pages and the pet's dock wait until releaseSettingsPages. 0, or the exit code.
int loadShellAroundPet(QQmlApplicationEngine &engine, ShellWindows *windows, std::unique_ptr<QObject> *pet)
{
    const qsizetype loaded = engine.rootObjects().size();
    engine.setInitialProperties({{QStringLiteral("pagesDeferred"), true},
                                 {QStringLiteral("petSurface"), QVariant::fromValue<QObject *>(pet->get())}});
    engine.load(qmlModuleFileUrl(QStringLiteral("Mipo/Shell/Shell.qml")));
    if (engine.rootObjects().size() == loaded)
        return ExitNoRoot;
    QObject *root = engine.rootObjects().constLast();
    windows->root = root;
    windows->settings = qobject_cast<QQuickWindow *>(root);
    if (const int code = checkShellWindows(*windows))
        return code;
    // Owned by the settings window's content, as a window declared inside it is, so that it goes with
    // the shell; a QWindow parent would make it a child window.
    pet->release()->setParent(windows->settings->contentItem());
    return 0;
}

int findSecondaryWindows(ShellWindows *windows)
{
    windows->visitor = rootProperty<QQuickWindow>(windows->root, "visitorSurface");
    windows->visitorSprite = rootProperty<PetPlayback::PetSpriteItem>(windows->root, "visitorSpriteItem");
    windows->room = rootProperty<QQuickWindow>(windows->root, "roomSurface");
    return windows->visitor && windows->visitorSprite && windows->room ? 0 : ExitMissingWindow;
}

// The returned connection must be cut before the engine deletes the window: ~QWindow hides it once
// more, when it is no longer a Qt Quick window.
QMetaObject::Connection hookSettingsWindow(QQuickWindow *settings, std::shared_ptr<CaptionColourSystem> captionColours)
{
    installSettingsChrome(settings, std::move(captionColours));
    settings->setPersistentSceneGraph(false);
    settings->setPersistentGraphics(false);
    // Laying out and drawing a page's text touches megabytes of the CJK fonts, of which a shown page
    // then reads a few pages at most: they are dropped a moment after the window shows or turns to
    // another page, and again once it is hidden. The bubbles beside the pet draw text too (a pet's
    // line every twenty minutes, reminders), so their showing and hiding settles the same way.
    auto *settle = new QTimer(settings);
    settle->setSingleShot(true);
    settle->setInterval(2000);
    QObject::connect(settle, &QTimer::timeout, settings, [] {
        releaseFontPages();
        PetPlayback::releaseFreedMemorySoon();
    });
    if (settings->metaObject()->indexOfSignal("pageChanged()") >= 0)
        QObject::connect(settings, SIGNAL(pageChanged()), settle, SLOT(start()));
    for (QQuickWindow *window : settings->findChildren<QQuickWindow *>())
        QObject::connect(window, &QWindow::visibleChanged, settle, qOverload<>(&QTimer::start));
    return QObject::connect(settings, &QWindow::visibleChanged, settings, [settings, settle](bool visible) {
        settle->start();
        if (visible)
            return;
        settings->releaseResources();
        if (QQmlEngine *engine = qmlEngine(settings)) {
            engine->trimComponentCache();
            engine->collectGarbage();
        }
    });
}

QCommandLineOption addOptions(QCommandLineParser &parser)
{
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption checkUi(
        QStringLiteral("check-ui"),
        QStringLiteral("Load the embedded UI offscreen without any preferences, identity or network access."));
    parser.addOption(checkUi);
    return checkUi;
}

// The UI self-check loads the QML offscreen, and so do --help, --version and a command line the parser
// refuses: each ends before any window, also where there is no display at all.
bool offscreenRequested(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QCommandLineParser parser;
    const QCommandLineOption checkUi = addOptions(parser);
    if (!parser.parse(arguments))
        return true;
    return parser.isSet(checkUi) || parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))
        || parser.isSet(QStringLiteral("version"));
}

// Runs `next` once the pet has painted a frame of its own, or soon when no pet is shown, so that what
// loads after the pet never holds it back; a frame that is late holds `next` back a second at most.
void afterPetShown(const ShellWindows &windows, std::function<void()> next)
{
    auto pending = std::make_shared<std::function<void()>>(std::move(next));
    const auto run = [pending] {
        if (const std::function<void()> action = std::exchange(*pending, {}))
            action();
    };
    if (!windows.pet->isVisible()) {
        QTimer::singleShot(0, windows.pet, run);
        return;
    }
    PetPlayback::PetSpriteItem *sprite = windows.petSprite;
    auto swapped = std::make_shared<QMetaObject::Connection>();
    *swapped = QObject::connect(windows.pet, &QQuickWindow::frameSwapped, windows.pet, [sprite, swapped, run] {
        if (sprite->frameVersion() == 0)
            return;
        QObject::disconnect(*swapped);
        run();
    }, Qt::QueuedConnection);
    QTimer::singleShot(1000, windows.pet, [swapped, run] {
        QObject::disconnect(*swapped);
        run();
    });
}

// The settings window is built and shown after the pet has painted (the shell loads only then), once
// the pet's frame has gone out.
void releaseSettingsPages(const ShellWindows &windows)
{
    QObject *root = windows.root;
    QTimer::singleShot(0, root, [root] { root->setProperty("pagesDeferred", false); });
}

// The settings window's own present(): QWindow::show() would take a maximised window back to its normal size.
void presentSettings(QWindow *settings)
{
    QMetaObject::invokeMethod(settings, "present");
}

// The tray icon and its menu; the menu goes first at teardown.
struct Tray
{
    std::unique_ptr<QSystemTrayIcon> icon;
    std::unique_ptr<QMenu> menu;
};

void createTray(Tray &tray, const ShellWindows &windows, PreviewApplication *application, bool trayAvailable)
{
    QQuickWindow *settings = windows.settings;
    QQuickWindow *pet = windows.pet;
    tray.icon = std::make_unique<QSystemTrayIcon>();
    tray.menu = std::make_unique<QMenu>();
    tray.icon->setIcon(QGuiApplication::windowIcon());
    tray.icon->setToolTip(applicationDisplayName());
    QObject::connect(tray.menu->addAction(QStringLiteral("打开咪珀设置")), &QAction::triggered, settings,
                     [settings] { presentSettings(settings); });
    QObject::connect(tray.menu->addAction(QStringLiteral("显示桌宠")), &QAction::triggered, pet,
                     [application, pet] {
                         if (application && application->player())
                             pet->show();
                     });
    tray.menu->addSeparator();
    QObject::connect(tray.menu->addAction(QStringLiteral("退出")), &QAction::triggered, QCoreApplication::instance(),
                     &QCoreApplication::quit);
    tray.icon->setContextMenu(tray.menu.get());
    QObject::connect(tray.icon.get(), &QSystemTrayIcon::activated, settings,
                     [settings](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger)
                             presentSettings(settings);
                     });
    if (trayAvailable)
        tray.icon->show();
}

// Runs an action each time a window is asked to close, before the window answers.
class BeforeClose final : public QObject
{
public:
    BeforeClose(QWindow *window, std::function<void()> action, QObject *parent)
        : QObject(parent), m_action(std::move(action))
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Close)
            m_action();
        return false;
    }

private:
    std::function<void()> m_action;
};

// Whether closing the settings window ends the program is Qt's quit on the last window closed, read from
// the tray as it is: when the tray comes or goes, and again when the window is asked to close (a tray over
// D-Bus sends no notice when it goes). The shell hides the window instead exactly when that keeps the
// program; where a tray comes up after the start the icon goes there.
void followTray(TrayPresence &presence, Tray &tray, QWindow *settings, ShellModels *models)
{
    QSystemTrayIcon *icon = tray.icon.get();
    const auto follow = [&presence, icon, models] {
        const bool available = presence.available();
        QGuiApplication::setQuitOnLastWindowClosed(!available);
        models->setTrayAvailable(!QGuiApplication::quitOnLastWindowClosed());
        if (available)
            icon->show();
    };
    // The shell read the tray's presence at the start, before the pet showed.
    follow();
    QObject::connect(&presence, &TrayPresence::changed, icon, follow);
    new BeforeClose(settings, follow, icon);
}

} // namespace

int runApp(int argc, char **argv, const StartupHooks &hooks)
{
    PetPlayback::limitFreedMemoryRetention();
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickWindow::setDefaultAlphaBuffer(true);
    if (offscreenRequested(argc, argv))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without a display the application object would abort; it ends with a line of its own instead.
    DisplayGuard displayGuard;
    ChineseSystemLocale chineseLocale;
    QApplication app(argc, argv);
    chineseLocale.settle();
    displayGuard.release();
    setApplicationNames();
    // Before the first box or file chooser, which may come with the profile checks.
    installQtTranslations(&app);
    SessionEnd sessionEnd;

    QCommandLineParser parser;
    const QCommandLineOption checkUiOption = addOptions(parser);
    parser.process(app);
    const bool uiCheckMode = parser.isSet(checkUiOption);

    // Under a window manager Qt's record of where a window stands can lag behind its frame.
    const std::unique_ptr<X11WindowPositions> windowPositions = uiCheckMode ? nullptr : X11WindowPositions::install();
    const std::unique_ptr<X11WindowHints> windowHints = uiCheckMode ? nullptr : X11WindowHints::install();

    // A panel may bring its tray after the start, or be replaced: the tray is followed while the program runs.
    const std::unique_ptr<TrayPresence> trayPresence = uiCheckMode ? nullptr : std::make_unique<TrayPresence>();
    const bool trayAvailable = trayPresence && trayPresence->available();
    QGuiApplication::setQuitOnLastWindowClosed(!trayAvailable);

    const std::shared_ptr<DialogProvider> dialogs = hooks.dialogs ? hooks.dialogs : makeDialogProvider();
    const QString dataRoot = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
        + QLatin1Char('/') + QLatin1String(dataRootFolderName);

    // Open the profile.
    auto selection = std::make_unique<PetMigration::ProfileSelection>(
        dataRoot, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    QString profileDirectory = QDir::cleanPath(dataRoot);
    if (!uiCheckMode) {
        if (const int code = openProfile(*selection, *dialogs, &profileDirectory))
            return sessionEnd.ended() ? SessionEnd::quitCode : code;
        // Saves cut off by a kill leave temporary files that a store only removes when it loads.
        StateFile::removeProfileLeftovers(profileDirectory);
    }

    // Build the object graph.
    ObjectGraph graph;
    GraphSeams seams;
    seams.dialogs = dialogs;
    seams.social.network = hooks.socialNetwork;
    seams.content = {hooks.releaseNetwork, hooks.contentReleaseKey};
    seams.selection = uiCheckMode ? nullptr : selection.get();
    if (const int code = graph.create(profileDirectory, QCoreApplication::applicationDirPath(), uiCheckMode,
                                        std::move(seams)))
        return code;

    // Publish the context properties and load the shell.
    registerQmlModules();
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    auto engine = std::make_unique<QQmlApplicationEngine>();
    addQmlModules(*engine);
    // The pet window until the shell adopts it; it goes before the engine.
    std::unique_ptr<QObject> pet;
    Tray tray;
    QMetaObject::Connection releaseOnHide;
    ScopeExit detachWindows([&graph, &releaseOnHide] {
        QObject::disconnect(releaseOnHide);
        graph.detachWindows();
    });

    ShellContext shellContext = graph.shellContext();
    shellContext.uiCheckMode = uiCheckMode;
    shellContext.trayAvailable = !QGuiApplication::quitOnLastWindowClosed();
    shellContext.dependencyNoticesURL = dependencyNoticesUrl(uiCheckMode);
    shellContext.publish(engine.get());

    bool qmlWarnings = false;
    QObject::connect(engine.get(), &QQmlEngine::warnings, &app, [&qmlWarnings](const QList<QQmlError> &) {
        qmlWarnings = true;
    });

    ShellWindows windows;
    if (uiCheckMode) {
        if (const int code = loadWholeShell(*engine, &windows))
            return code;
        releaseOnHide = hookSettingsWindow(windows.settings, hooks.captionColours);
        if (const int code = findSecondaryWindows(&windows))
            return code;
        createTray(tray, windows, graph.application(), trayAvailable);
        QTimer::singleShot(0, &app, [&qmlWarnings] { writeUiCheckReport(qmlWarnings); });
        return sessionEnd.exec();
    }

    // The pet reaches the desktop first: its window is built, attached and shown on its own.
    if (const int code = createPetWindow(*engine, &windows, &pet))
        return code;
    if (const int code = graph.attachPet(windows))
        return code;

    // Then the rest of the shell, the tray and the other windows; a failure there ends the event loop
    // with the exit code.
    const auto completeShell = [&]() -> int {
        if (const int code = loadShellAroundPet(*engine, &windows, &pet))
            return code;
        releaseOnHide = hookSettingsWindow(windows.settings, hooks.captionColours);
        if (const int code = findSecondaryWindows(&windows))
            return code;
        createTray(tray, windows, graph.application(), false);
        followTray(*trayPresence, tray, windows.settings, ShellModels::of(engine.get()));
        if (const int code = graph.attachWindows(windows))
            return code;
        releaseSettingsPages(windows);
        return 0;
    };
    afterPetShown(windows, [&completeShell] {
        if (const int code = completeShell())
            QCoreApplication::exit(code);
    });
    return sessionEnd.exec();
}

int processEntry(int argc, char **argv, const std::function<int(int, char **)> &run,
                 const std::function<bool(const QString &program)> &startDetached)
{
    const QString program = QFileInfo(QString::fromLocal8Bit(argc > 0 ? argv[0] : "")).absoluteFilePath();
    const int result = run(argc, argv);
    if (result != exitRestart)
        return result;
    return startDetached(program) ? 0 : 4;
}

} // namespace PetApp
