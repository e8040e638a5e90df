#pragma once

#include "actions/desktopactions.h"
#include "fakedevicebackends.h"
#include "fakeidlesource.h"
#include "faketools.h"
#include "business/localbusiness.h"
#include "tools/localtools.h"
#include "playback/petplaybackcontroller.h"
#include "actions/petscenecontroller.h"
#include "playback/petwindow/petwindowcontroller.h"
#include "app/previewapplication.h"
#include "app/previewpreferences.h"
#include "app/reminderscheduler.h"
#include "scripteddialogs.h"
#include "social/socialclient.h"
#include "device/tasks.h"
#include "tools/weatherclient.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <memory>

// The desktop actions on real models of one throw-away profile: the built-in action pack (sound off),
// the pet life on stepped clocks, the tools with scripted device backends, a social client and a
// weather client that talk to no service, the scene on stepped clocks, an unattached pet window,
// scripted dialogs and an idle time the test sets. The facade's own 50 ms timer is stopped: the test
// runs each tick itself.
class ActionsRig
{
public:
    static inline const QString ProfileId = QStringLiteral("6a5e1f0c-2b3d-4e4f-9a8b-7c6d5e4f3a21");
    static inline const QString PetId = QStringLiteral("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0");

    // Without an idle source the test sets the idle time itself (`idle`).
    // A given social client takes the place of the one that talks to no service, a given pet window
    // controller that of the unattached one.
    explicit ActionsRig(const PreviewApplication::ReaderFactory &pack = {},
                        std::shared_ptr<InputIdleSource> idleSource = {},
                        std::unique_ptr<PetSocial::SocialClient> givenSocial = {},
                        std::unique_ptr<PetWindowController> givenPetWindow = {})
    {
        preferences = std::make_unique<PreviewPreferences>(root.path());
        preferences->setSoundEnabled(false);
        application = std::make_unique<PreviewApplication>(preferences.get(), QStringLiteral(MIPO_K7_DIR));
        if (pack)
            application->setReaderFactory(pack);
        else
            application->reloadResources();
        business = std::make_unique<LocalBusiness>(
            root.filePath(QStringLiteral("business")), ProfileId, PetId,
            LocalBusiness::Clocks{[this] { return monotonic; }, [this] { return wall; }, false});
        native = std::make_shared<FakeTools>();
        organizer = std::make_shared<DeviceTest::ScriptedOrganizer>();
        executor = std::make_shared<DeviceTest::FakeExecutor>();
        const DeviceBackends devices{[this] { return organizer; }, [this] { return executor; }};
        tools = std::make_unique<LocalTools>(root.filePath(QStringLiteral("tools")), ProfileId, PetId, native, devices);
        // Not the built-in address: the client is not configured and sends nothing anywhere.
        social = givenSocial ? std::move(givenSocial)
                             : std::make_unique<PetSocial::SocialClient>(root.filePath(QStringLiteral("social")),
                                                                         ProfileId, PetId,
                                                                         QUrl(QStringLiteral("https://127.0.0.1:9")));
        scene = std::make_unique<PetSceneController>(
            application.get(), nullptr,
            Clock{[this] { return sceneWall; }, [this] { return sceneMonotonic; }});
        petWindow = givenPetWindow ? std::move(givenPetWindow) : std::make_unique<PetWindowController>();
        dialogs = std::make_shared<MipoTest::ScriptedDialogs>();
        idle = std::make_shared<MipoTest::FakeIdleSource>();
        if (!idleSource)
            idleSource = idle;
        actions = std::make_unique<DesktopActions>(application.get(), preferences.get(), &weather, business.get(),
                                                   tools.get(), social.get(), scene.get(), petWindow.get(), dialogs,
                                                   idleSource);
        if (QTimer *timer = actions->findChild<QTimer *>())
            timer->stop();
    }

    ~ActionsRig()
    {
        // The facade goes first, as at the program's exit.
        actions.reset();
    }

    PetPlayback::PetPlaybackController *player() const { return application->player(); }

    // The built-in pack's frames are decoded on a worker; true once the player shows one.
    bool waitPresenting() const
    {
        return QTest::qWaitFor([this] { return player() && player()->isPresenting(); }, 10000);
    }

    // A local demo message as the demo inbox makes it: shown without asking the social client.
    QVariantMap demoMessage(const QString &id) const
    {
        return {{QStringLiteral("kind"), QStringLiteral("message")},
                {QStringLiteral("eventId"), id},
                {QStringLiteral("senderPetId"), QStringLiteral("local-demo-pet")},
                {QStringLiteral("characterId"), QStringLiteral("mipo")},
                {QStringLiteral("text"), QStringLiteral("今天也要记得喝水呀！")},
                {QStringLiteral("expiresAt"), sceneWall + 60000},
                {QStringLiteral("serverTime"), sceneWall},
                {QStringLiteral("localSimulation"), true}};
    }

    // A joint dance of the local demo pet, already scheduled to start now.
    QVariantMap demoDance(const QString &id) const
    {
        QVariantMap event = demoMessage(id);
        event.insert(QStringLiteral("kind"), QStringLiteral("activity"));
        event.insert(QStringLiteral("sessionId"), id);
        event.insert(QStringLiteral("actionId"), QStringLiteral("dance_brimo"));
        event.insert(QStringLiteral("status"), QStringLiteral("scheduled"));
        event.insert(QStringLiteral("startAt"), sceneWall + 200);
        event.insert(QStringLiteral("durationMS"), 60000);
        event.insert(QStringLiteral("localDevice"), true);
        return event;
    }

    // Authorizes the desk as it stands, teases the pet into a round and steps the pet life until the
    // pet carries or kicks an icon between its old and its new place.
    bool startDeskRoundMidMove()
    {
        const QString previewId = business->previewMischief();
        if (previewId.isEmpty() || !business->authorizeMischief(previewId) || !business->tease())
            return false;
        return stepBusinessUntil([this] {
            const QString phase = business->simulation().value(QStringLiteral("stage")).toMap()
                                      .value(QStringLiteral("phase")).toString();
            return phase == QLatin1String("transport") || phase == QLatin1String("contact");
        });
    }

    template <typename Done>
    bool stepBusinessUntil(Done done, double step = 0.016, int limit = 5000)
    {
        for (int i = 0; i < limit; ++i) {
            if (done())
                return true;
            monotonic += step;
            wall += step;
            business->tick();
        }
        return done();
    }

    QTemporaryDir root;
    double monotonic = 1000;
    double wall = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    qint64 sceneMonotonic = 5000000;
    qint64 sceneWall = QDateTime::currentMSecsSinceEpoch();
    std::unique_ptr<PreviewPreferences> preferences;
    std::unique_ptr<PreviewApplication> application;
    std::unique_ptr<LocalBusiness> business;
    std::shared_ptr<FakeTools> native;
    std::shared_ptr<DeviceTest::ScriptedOrganizer> organizer;
    std::shared_ptr<DeviceTest::FakeExecutor> executor;
    std::unique_ptr<LocalTools> tools;
    // No weather service: the tools are told they may not ask.
    WeatherClient weather{QUrl()};
    std::unique_ptr<PetSocial::SocialClient> social;
    std::unique_ptr<PetSceneController> scene;
    std::unique_ptr<PetWindowController> petWindow;
    std::shared_ptr<MipoTest::ScriptedDialogs> dialogs;
    std::shared_ptr<MipoTest::FakeIdleSource> idle;
    std::unique_ptr<DesktopActions> actions;
};
