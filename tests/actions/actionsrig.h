#pragma once

#include "actions/desktopactions.h"
#include "fakeclock.h"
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
#include "testgraph.h"
#include "social/socialclient.h"
#include "device/tasks.h"
#include "tools/weatherclient.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <functional>
#include <memory>

// The program's object graph on one throw-away profile of fixed identities: the built-in action pack
// (sound off), one stepped clock for every model, the tools with scripted device backends, a social
// client and a weather client that talk to no service, software updates off, an unattached pet
// window, scripted dialogs and an idle time the test sets. The pet life's and the journey's timers
// are stopped, and so is the desktop actions' unless timedTick: the test runs each tick itself.
class ActionsRig : public MipoTest::GraphModels
{
public:
    static inline const QString ProfileId = QStringLiteral("6a5e1f0c-2b3d-4e4f-9a8b-7c6d5e4f3a21");
    static inline const QString PetId = QStringLiteral("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0");

    // Without an idle source the test sets the idle time itself (`idle`). `adjust` changes the test
    // seams before the graph is built (a social service, a pet window input).
    explicit ActionsRig(const PreviewApplication::ReaderFactory &pack = {},
                        std::shared_ptr<InputIdleSource> idleSource = {},
                        const std::function<void(PetApp::GraphSeams &)> &adjust = {}, bool timedTick = false)
    {
        seedIdentity(root.path());
        native = std::make_shared<FakeTools>();
        organizer = std::make_shared<DeviceTest::ScriptedOrganizer>();
        executor = std::make_shared<DeviceTest::FakeExecutor>();
        dialogs = std::make_shared<MipoTest::ScriptedDialogs>();
        idle = std::make_shared<MipoTest::FakeIdleSource>();

        PetApp::GraphSeams seams = quietSeams(clock.clock(), dialogs, idleSource ? idleSource : idle);
        seams.nativeTools = native;
        seams.devices = DeviceBackends{[this] { return organizer; }, [this] { return executor; }};
        seams.pack = pack;
        if (adjust)
            adjust(seams);
        QVERIFY(build(graph, root.path(), QStringLiteral(MIPO_K7_DIR), std::move(seams), timedTick));
        preferences->setSoundEnabled(false);
        if (!pack)
            application->reloadResources();
    }

    // The preferences file names the profile and the pet; the rig's fixed ones are written into it.
    static void seedIdentity(const QString &profileDirectory)
    {
        { PreviewPreferences written(profileDirectory); }
        const QString path = profileDirectory + QLatin1Char('/') + PreviewPreferences::fileName();
        QFile in(path);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QJsonObject object = QJsonDocument::fromJson(in.readAll()).object();
        in.close();
        object.insert(QStringLiteral("localProfileID"), ProfileId);
        object.insert(QStringLiteral("petInstanceID"), PetId);
        QSaveFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QJsonDocument(object).toJson());
        QVERIFY(out.commit());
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
                {QStringLiteral("expiresAt"), clock.wall() + 60000},
                {QStringLiteral("serverTime"), clock.wall()},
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
        event.insert(QStringLiteral("startAt"), clock.wall() + 200);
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
            clock.advance(qint64(step * 1000 + 0.5));
            business->tick();
        }
        return done();
    }

    QTemporaryDir root;
    // Every model's time: the pet life, the scene, the journey, the social client.
    FakeClock clock{QDateTime::currentMSecsSinceEpoch(), 5000000};
    std::shared_ptr<FakeTools> native;
    std::shared_ptr<DeviceTest::ScriptedOrganizer> organizer;
    std::shared_ptr<DeviceTest::FakeExecutor> executor;
    std::shared_ptr<MipoTest::ScriptedDialogs> dialogs;
    std::shared_ptr<MipoTest::FakeIdleSource> idle;
    PetApp::ObjectGraph graph;
};
