#pragma once

#include "actions/desktopactions.h"
#include "shell/graph/objectgraph.h"

#include <QByteArray>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace MipoTest {

// The models of the program's object graph as a test reaches them.
struct GraphModels
{
    PreviewPreferences *preferences = nullptr;
    PreviewApplication *application = nullptr;
    LocalBusiness *business = nullptr;
    LocalTools *tools = nullptr;
    WeatherClient *weather = nullptr;
    PetSocial::SocialClient *social = nullptr;
    PetSceneController *scene = nullptr;
    PetWindowController *petWindow = nullptr;
    DesktopActions *actions = nullptr;
    OfflineMailbox *mailbox = nullptr;
    JourneyController *journey = nullptr;

    // Leaves the desktop actions' tick to the test: its timer, which starts again at every change it
    // hears of, no longer runs it.
    static void takeTick(DesktopActions &actions)
    {
        if (QTimer *timer = actions.findChild<QTimer *>(QStringLiteral("policyTick"))) {
            timer->stop();
            QObject::disconnect(timer, &QTimer::timeout, &actions, nullptr);
        }
    }

    // Builds the graph on the profile folder with the built-in pack of the source tree (packFolder is
    // its K7 folder) and reads its models; the desktop actions' tick is left to the test unless
    // timedTick. False when it cannot.
    bool build(PetApp::ObjectGraph &graph, const QString &profileDirectory, const QString &packFolder,
               PetApp::GraphSeams seams, bool timedTick = false)
    {
        if (graph.create(profileDirectory, QFileInfo(packFolder).path(), false, std::move(seams)) != 0)
            return false;
        // The program builds the main player when it attaches the pet window; a test has no window.
        graph.application()->reloadResources();
        preferences = graph.preferences();
        application = graph.application();
        business = graph.business();
        tools = graph.tools();
        weather = graph.weather();
        social = graph.social();
        scene = graph.scene();
        petWindow = graph.petWindow();
        actions = graph.desktopActions();
        mailbox = graph.mailbox();
        journey = graph.journey();
        if (!timedTick)
            takeTick(*actions);
        return true;
    }

    // Seams that reach no service: a social client that is not configured, no weather service,
    // software updates off, and the pet life's and the journey's timers left to the test.
    static PetApp::GraphSeams quietSeams(const Clock &clock, std::shared_ptr<PetApp::DialogProvider> dialogs,
                                         std::shared_ptr<InputIdleSource> idle)
    {
        PetApp::GraphSeams seams;
        seams.clock = clock;
        seams.dialogs = std::move(dialogs);
        // Not the built-in address: the client is not configured and sends nothing anywhere.
        seams.socialService = QUrl(QStringLiteral("https://127.0.0.1:9"));
        seams.weatherService = QUrl();
        seams.releaseKey = QByteArray();
        seams.releaseService = QUrl();
        seams.idle = std::move(idle);
        seams.timers = false;
        return seams;
    }
};

} // namespace MipoTest
