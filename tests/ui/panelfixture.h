#pragma once

// Real models on a throw-away profile for the panel tests: preferences, the application model with
// the built-in pack, and the pet life on a stepped clock; with the desktop actions, the program's own
// object graph. The QML's `Models` hold them, the missing models as null, so a panel loads exactly as
// it does in the program.
#include "actions/desktopactions.h"
#include "fakeclock.h"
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
#include "testgraph.h"
#include "shell/graph/shellcontext.h"
#include "social/socialclient.h"
#include "tools/weatherclient.h"

#include <QDateTime>
#include <QFileInfo>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QUrl>

#include <memory>

namespace PanelTest {

// The one clock of the models, stepped by the test.
struct SteppedClocks
{
    FakeClock fake{QDateTime::currentMSecsSinceEpoch(), 1000000};

    LocalBusiness::Clocks clocks() const { return LocalBusiness::Clocks::from(fake.clock(), false); }
    void advance(double seconds) { fake.advance(qint64(seconds * 1000 + 0.5)); }
};

inline void registerTypesOnce()
{
    static bool done = false;
    if (!done) {
        PetApp::registerQmlModules();
        done = true;
    }
}

class Fixture : public MipoTest::GraphModels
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
        std::shared_ptr<PetTools::LinuxTools> native;
        if (withTools) {
            const QString server = soundServer.isEmpty()
                ? QStringLiteral("unix:") + temp.filePath(QStringLiteral("no-sound-server"))
                : soundServer;
            native = std::make_shared<PetTools::LinuxTools>(
                [this](const QString &program) {
                    launched.append(program);
                    return true;
                },
                PulseAudioVolume(server));
        }
        if (withActions && models == AllModels) {
            buildGraph(native, withPlayer);
        } else {
            if (models != NoModels) {
                ownBusiness = std::make_unique<LocalBusiness>(temp.path() + QStringLiteral("/business"),
                                                              QStringLiteral("profile-ui"), QStringLiteral("pet-ui"),
                                                              clocks.clocks());
                business = ownBusiness.get();
            }
            if (models == AllModels) {
                ownPreferences = std::make_unique<PreviewPreferences>(temp.path());
                preferences = ownPreferences.get();
                ownApplication = std::make_unique<PreviewApplication>(preferences, QStringLiteral(MIPO_K7_DIR));
                application = ownApplication.get();
                if (withPlayer)
                    application->reloadResources();
            }
            if (native) {
                ownTools = std::make_unique<LocalTools>(temp.path() + QStringLiteral("/tools"),
                                                        QStringLiteral("profile-ui"), QStringLiteral("pet-ui"), native);
                tools = ownTools.get();
            }
        }
        harness = std::make_unique<MipoTest::QmlHarness>();
        shell.desktopActions = actions;
        shell.localTools = tools;
        shell.previewPreferences = preferences;
        shell.previewApp = application;
        shell.localReminders = application ? application->reminders() : nullptr;
        shell.localBusiness = business;
        publish();
    }

    // Hands `shell` to the engine's QML again, after a test changed it.
    void publish() { shell.publish(harness->engine()); }

    ~Fixture()
    {
        // The QML goes first: it holds bindings to the models.
        harness.reset();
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
    std::shared_ptr<MipoTest::ScriptedDialogs> dialogs = std::make_shared<MipoTest::ScriptedDialogs>();
    std::shared_ptr<MipoTest::FakeIdleSource> idle = std::make_shared<MipoTest::FakeIdleSource>();
    QStringList launched;
    // The models (GraphModels): the graph's with the desktop actions, otherwise the few the test asked for.
    PetApp::ObjectGraph graph;
    // What the fixture made itself when there is no graph.
    std::unique_ptr<PreviewPreferences> ownPreferences;
    std::unique_ptr<PreviewApplication> ownApplication;
    std::unique_ptr<LocalBusiness> ownBusiness;
    std::unique_ptr<LocalTools> ownTools;
    std::unique_ptr<MipoTest::QmlHarness> harness;
    // What the QML reads of the models; the others stay null unless a test sets them and publishes.
    PetApp::ShellContext shell;

private:
    // The program's graph on seams that reach no service, with scripted dialogs, the idle time the
    // test sets and every tick left to the test.
    void buildGraph(std::shared_ptr<PetTools::NativeTools> native, bool withPlayer)
    {
        PetApp::GraphSeams seams = quietSeams(clocks.fake.clock(), dialogs, idle);
        seams.nativeTools = std::move(native);
        QVERIFY(build(graph, temp.path(), QStringLiteral(MIPO_K7_DIR), std::move(seams)));
        if (withPlayer)
            application->reloadResources();
    }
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
