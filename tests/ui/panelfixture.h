#pragma once

// Real models on a throw-away profile for the panel tests: preferences, the application model with
// the built-in pack, and the pet life on stepped clocks. Every context property the QML reads is set,
// the missing models as null, so a panel loads exactly as it does in the program.
#include "actions/desktopactions.h"
#include "fakeidlesource.h"
#include "tools/linuxtools.h"
#include "business/localbusiness.h"
#include "tools/localtools.h"
#include "app/previewapplication.h"
#include "app/previewpreferences.h"
#include "qmlharness.h"
#include "shell/qmlmodules.h"
#include "actions/petscenecontroller.h"
#include "playback/petwindow/petwindowcontroller.h"
#include "app/reminderscheduler.h"
#include "scripteddialogs.h"
#include "shell/shellcontext.h"
#include "social/socialclient.h"
#include "tools/weatherclient.h"

#include <QDateTime>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QUrl>

#include <memory>

namespace PanelTest {

// Both pet-life clocks, stepped by the test.
struct SteppedClocks
{
    std::shared_ptr<double> mono = std::make_shared<double>(1000.0);
    std::shared_ptr<double> wall = std::make_shared<double>(QDateTime::currentMSecsSinceEpoch() / 1000.0);

    LocalBusiness::Clocks clocks() const
    {
        auto m = mono;
        auto w = wall;
        return LocalBusiness::Clocks {[m] { return *m; }, [w] { return *w; }, false};
    }
    void advance(double seconds)
    {
        *mono += seconds;
        *wall += seconds;
    }
};

inline void registerTypesOnce()
{
    static bool done = false;
    if (!done) {
        PetApp::registerQmlModules();
        done = true;
    }
}

class Fixture
{
public:
    enum Models { NoModels, PetLifeOnly, AllModels };

    // withTools adds the local tools on this machine's backend, whose programs start through `launched`
    // and whose sound server is the one given; none given means none at all, never the desktop's own.
    // withActions (with all models) adds the tools, a weather client without a service, a social client
    // that talks to no service, the scene and the desktop actions with scripted dialogs, their tick left
    // to the test.
    explicit Fixture(Models models = AllModels, bool withPlayer = false, bool withTools = false,
                     const QString &soundServer = QString(), bool withActions = false)
    {
        withTools = withTools || withActions;
        registerTypesOnce();
        QQuickWindow::setDefaultAlphaBuffer(true);
        QVERIFY(temp.isValid());
        if (models != NoModels) {
            business = std::make_unique<LocalBusiness>(temp.path() + QStringLiteral("/business"),
                                                       QStringLiteral("profile-ui"), QStringLiteral("pet-ui"),
                                                       clocks.clocks());
        }
        if (models == AllModels) {
            preferences = std::make_unique<PreviewPreferences>(temp.path());
            application = std::make_unique<PreviewApplication>(preferences.get(), QStringLiteral(MIPO_K7_DIR));
            if (withPlayer)
                application->reloadResources();
        }
        if (withTools) {
            const QString server = soundServer.isEmpty()
                ? QStringLiteral("unix:") + temp.filePath(QStringLiteral("no-sound-server"))
                : soundServer;
            auto native = std::make_shared<PetTools::LinuxTools>(
                [this](const QString &program) {
                    launched.append(program);
                    return true;
                },
                PulseAudioVolume(server));
            tools = std::make_unique<LocalTools>(temp.path() + QStringLiteral("/tools"), QStringLiteral("profile-ui"),
                                                 QStringLiteral("pet-ui"), native);
        }
        if (withActions && application) {
            social = std::make_unique<PetSocial::SocialClient>(temp.path() + QStringLiteral("/social"),
                                                               QStringLiteral("profile-ui"), QStringLiteral("pet-ui"),
                                                               QUrl(QStringLiteral("https://127.0.0.1:9")));
            scene = std::make_unique<PetSceneController>(application.get());
            petWindow = std::make_unique<PetWindowController>();
            weather = std::make_unique<WeatherClient>(QUrl());
            actions = std::make_unique<DesktopActions>(application.get(), preferences.get(), weather.get(),
                                                       business.get(), tools.get(), social.get(), scene.get(),
                                                       petWindow.get(), dialogs, idle);
            if (QTimer *timer = actions->findChild<QTimer *>())
                timer->stop();
        }
        harness = std::make_unique<MipoTest::QmlHarness>();
        PetApp::ShellContext context;
        context.desktopActions = actions.get();
        context.localTools = tools.get();
        context.previewPreferences = preferences.get();
        context.previewApp = application.get();
        context.localReminders = application ? application->reminders() : nullptr;
        context.localBusiness = business.get();
        context.publish(harness->engine()->rootContext());
    }

    ~Fixture()
    {
        // The QML goes first: it holds bindings to the models; then the facade that connects them.
        harness.reset();
        actions.reset();
    }

    // A panel file as an item in its own shown window.
    QQuickItem *panel(const QString &fileName, const QSize &size, const QVariantMap &properties = {})
    {
        auto *item = qobject_cast<QQuickItem *>(harness->create(MipoTest::QmlHarness::uiUrl(fileName), properties));
        if (item)
            harness->host(item, size);
        return item;
    }

    // A window file, shown and exposed.
    QQuickWindow *window(const QString &fileName)
    {
        auto *shown = qobject_cast<QQuickWindow *>(harness->create(MipoTest::QmlHarness::uiUrl(fileName)));
        if (shown) {
            shown->show();
            if (!QTest::qWaitForWindowExposed(shown))
                return nullptr;
        }
        return shown;
    }

    // Every warning but the offscreen platform's note that it cannot raise windows.
    QStringList takeWarnings()
    {
        QStringList warnings = harness->warnings();
        harness->clearWarnings();
        warnings.removeAll(QStringLiteral("This plugin does not support raise()"));
        return warnings;
    }

    // Steps the pet life on its fast tick until done holds; false after limit steps.
    template <typename Done>
    bool tickUntil(Done done, double step = 0.016, int limit = 20000)
    {
        for (int i = 0; i < limit; ++i) {
            if (done())
                return true;
            clocks.advance(step);
            business->tick();
        }
        return done();
    }

    QTemporaryDir temp;
    SteppedClocks clocks;
    std::unique_ptr<PreviewPreferences> preferences;
    std::unique_ptr<PreviewApplication> application;
    std::unique_ptr<LocalBusiness> business;
    std::unique_ptr<LocalTools> tools;
    std::unique_ptr<WeatherClient> weather;
    std::unique_ptr<PetSocial::SocialClient> social;
    std::unique_ptr<PetSceneController> scene;
    std::unique_ptr<PetWindowController> petWindow;
    std::shared_ptr<MipoTest::ScriptedDialogs> dialogs = std::make_shared<MipoTest::ScriptedDialogs>();
    std::shared_ptr<MipoTest::FakeIdleSource> idle = std::make_shared<MipoTest::FakeIdleSource>();
    std::unique_ptr<DesktopActions> actions;
    QStringList launched;
    std::unique_ptr<MipoTest::QmlHarness> harness;
};

// The item's text property, for buttons (label) and plain texts alike.
inline QString textOf(QQuickItem *item)
{
    if (!item)
        return QString();
    const QVariant label = item->property("label");
    return label.isValid() ? label.toString() : item->property("text").toString();
}

// Activates a kit control the way a click does (its `activated` signal checks `enabled`).
inline bool activate(QQuickItem *item)
{
    if (!item || !item->isEnabled() || !item->isVisible())
        return false;
    MipoTest::clickItem(item);
    return true;
}

} // namespace PanelTest
