/*
 * Sets up a scene controller over a real preview application, with fake clocks, a continuation
 * check and spies on the scene's receipt, feedback and simulation signals. The constructor keeps a
 * fixed order: preferences first, then the application on them, then the pack loaded (or the
 * edited factory installed), then the scene on the application, and the spies last. Tests steer
 * the scene by assigning wall, monotonic, continuing or generation, build events with event(), and
 * read the spies back through lines().
 */
#pragma once

#include "editedpack.h"
#include "storage/identity.h"
#include "playback/petplaybackcontroller.h"
#include "actions/petscenecontroller.h"
#include "app/previewapplication.h"
#include "app/previewpreferences.h"
#include "storage/resourcereader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

// The scene on the real application model and the built-in action pack (the pet's sound off unless
// asked, so that a player presents as soon as its frames are decoded), with fake clocks and a continuation check the test steers.
class SceneRig
{
public:
    using ClipsEdit = std::function<void(QJsonObject &clips)>;

    // Starting value of the fake wall clock; event() stamps serverTime and expiresAt from the
    // current wall.
    static constexpr qint64 ServerStart = 1800000000000;

    explicit SceneRig(const ClipsEdit &edit = {}, bool sound = false)
    {
        preferences = std::make_unique<PreviewPreferences>(root.path());
        preferences->setSoundEnabled(sound);
        application = std::make_unique<PreviewApplication>(preferences.get(), QStringLiteral(MIPO_K7_DIR));
        // Without an edit the built-in pack is simply reloaded; with one, the edited reader
        // factory is installed in place of that reload.
        if (edit)
            application->setReaderFactory(editedPack(edit));
        else
            application->reloadResources();
        scene = std::make_unique<PetSceneController>(
            application.get(), nullptr,
            Clock{[this] { return wall; }, [this] { return monotonic; }});
        // Every query is counted in checks. The answer is true only while continuing is set, the
        // event's generation equals the rig's current one and the event id is non-empty. Assigning
        // a new generation therefore fails events built before it.
        scene->setContinuationCheck([this](const QString &eventId, const QString &eventGeneration) {
            ++checks;
            return continuing && eventGeneration == generation && !eventId.isEmpty();
        });
        receipts = std::make_unique<QSignalSpy>(scene.get(), &PetSceneController::receipt);
        feedback = std::make_unique<QSignalSpy>(scene.get(), &PetSceneController::activityFeedback);
        simulation = std::make_unique<QSignalSpy>(scene.get(), &PetSceneController::simulationReceipt);
    }

    // The pack with its clip table changed.
    static PreviewApplication::ReaderFactory editedPack(const ClipsEdit &edit)
    {
        // The leading :: picks the free function from editedpack.h, not this static overload of
        // the same name.
        return ::editedPack([edit](QJsonObject &manifest) {
            QJsonObject clips = manifest.value(QStringLiteral("clips")).toObject();
            edit(clips);
            manifest.insert(QStringLiteral("clips"), clips);
        });
    }

    // A dance of 16 frames at 120 fps: 133 ms, shorter than the latest start the scene catches up on.
    static void shortDance(QJsonObject &clips)
    {
        QJsonObject dance = clips.value(QStringLiteral("dance_brimo")).toObject();
        dance.insert(QStringLiteral("frameCount"), 16);
        dance.insert(QStringLiteral("fps"), 120);
        // Only the first page entry is kept; the clip's other fields stay as the pack has them.
        dance.insert(QStringLiteral("pages"), QJsonArray{dance.value(QStringLiteral("pages")).toArray().first()});
        clips.insert(QStringLiteral("dance_brimo"), dance);
    }

    PetPlayback::PetPlaybackController *own() const { return application->player(); }
    PetPlayback::PetPlaybackController *visitor() const { return scene->visitor(); }

    // A social desktop event as the social client makes it.
    QVariantMap event(const QString &kind, const QString &id) const
    {
        // eventId and sessionId are the same id. generation, serverTime and expiresAt come from
        // the rig when the event is built, so an event made before a generation change keeps the
        // old generation.
        QVariantMap map{{QStringLiteral("kind"), kind},
                        {QStringLiteral("eventId"), id},
                        {QStringLiteral("sessionId"), id},
                        {QStringLiteral("generation"), generation},
                        {QStringLiteral("serverTime"), wall},
                        {QStringLiteral("expiresAt"), wall + 60000},
                        {QStringLiteral("characterId"), QStringLiteral("mipo")},
                        {QStringLiteral("senderPetId"), QStringLiteral("0c9a1e52-7d3b-4f4e-8a2c-6b5d4e3f2a10")},
                        {QStringLiteral("senderUserId"), QStringLiteral("6f0e2d1c-3b4a-4958-8776-a5b4c3d2e1f0")},
                        {QStringLiteral("senderName"), QStringLiteral("小林")},
                        {QStringLiteral("petName"), QStringLiteral("小林的咪珀")},
                        {QStringLiteral("appearance"), QStringLiteral("classic")}};
        // Messages carry a messageId and text; every other kind names the dance action instead.
        if (kind == QLatin1String("message")) {
            map.insert(QStringLiteral("messageId"), id);
            map.insert(QStringLiteral("text"), QStringLiteral("周末一起去公园吗？"));
        } else {
            map.insert(QStringLiteral("actionId"), QStringLiteral("dance_brimo"));
        }
        // Activities and invitations also start unready on both sides, with no start time and a
        // 4000 duration, as though prepared on this device.
        if (kind == QLatin1String("activity") || kind == QLatin1String("invitation")) {
            map.insert(QStringLiteral("status"), QStringLiteral("preparing"));
            map.insert(QStringLiteral("invitationStatus"), QStringLiteral("preparing"));
            map.insert(QStringLiteral("startAt"), QVariant());
            map.insert(QStringLiteral("durationMS"), 4000);
            map.insert(QStringLiteral("localDevice"), true);
            map.insert(QStringLiteral("initiatorReady"), false);
            map.insert(QStringLiteral("recipientReady"), false);
        }
        return map;
    }

    // The arguments of every emission of a spy, as "first:second" lines.
    static QStringList lines(const QSignalSpy &spy)
    {
        QStringList result;
        for (const QList<QVariant> &arguments : spy)
            result.append(arguments.value(0).toString() + QLatin1Char(':') + arguments.value(1).toString());
        return result;
    }

    // Members are destroyed in reverse order. The spies go before the scene, the scene before the
    // application, and the temporary directory after the preferences that were opened on its path.
    QTemporaryDir root;
    std::unique_ptr<PreviewPreferences> preferences;
    std::unique_ptr<PreviewApplication> application;
    qint64 monotonic = 50000;
    qint64 wall = ServerStart;
    QString generation = Identity::newUuid();
    bool continuing = true;
    int checks = 0;
    // The scene is declared after the clock and check fields its lambdas read through this, so
    // those fields outlive it.
    std::unique_ptr<PetSceneController> scene;
    std::unique_ptr<QSignalSpy> receipts;
    std::unique_ptr<QSignalSpy> feedback;
    std::unique_ptr<QSignalSpy> simulation;
};
