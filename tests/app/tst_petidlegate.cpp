// The idle gate that updates and the profile transfer ask before they take the pet away (drags are
// covered with the window controller's fixture).
#include "business/localbusiness.h"
#include "shell/graph/petidlegate.h"
#include "playback/petplaybackcontroller.h"
#include "actions/petscenecontroller.h"
#include "playback/petwindow/petwindowcontroller.h"
#include "app/previewapplication.h"
#include "app/previewpreferences.h"

#include <QTemporaryDir>
#include <QTest>

class PetIdleGateTest : public QObject
{
    Q_OBJECT

private slots:
    void anythingBusyKeepsThePetFromBeingTaken_data()
    {
        QTest::addColumn<QString>("busy");
        QTest::newRow("nothing") << QString();
        QTest::newRow("the main player plays another clip") << QStringLiteral("stretch");
        QTest::newRow("a breathing session is shown") << QStringLiteral("breathing");
        QTest::newRow("a visitor is on the desktop") << QStringLiteral("visitor");
        QTest::newRow("the desk pet is on the desktop") << QStringLiteral("simulationPlayer");
        QTest::newRow("a joint dance runs") << QStringLiteral("jointActive");
    }

    void anythingBusyKeepsThePetFromBeingTaken()
    {
        QFETCH(QString, busy);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        PreviewPreferences preferences(root.path());
        PreviewApplication application(&preferences, QStringLiteral(MIPO_K7_DIR));
        application.reloadResources();
        QVERIFY(application.player());
        QCOMPARE(application.player()->action(), QStringLiteral("idle"));
        double now = 1000;
        LocalBusiness business(root.path() + QStringLiteral("/business"), QStringLiteral("profile"), QStringLiteral("pet"),
                               LocalBusiness::Clocks {[&now] { return now; }, [&now] { return 1.8e9 + now; }, false});
        QObject scene;
        QObject visitor;
        scene.setProperty("visitor", QVariant::fromValue<QObject *>(nullptr));
        scene.setProperty("simulationPlayer", QVariant::fromValue<QObject *>(nullptr));
        scene.setProperty("jointActive", false);
        PetWindowController petWindow;
        PetWindowController visitorWindow;
        const PetIdleGate gate(&application, &business, &scene, &petWindow, &visitorWindow);
        QVERIFY(gate());

        if (busy == QLatin1String("stretch"))
            QVERIFY(application.play(busy));
        else if (busy == QLatin1String("breathing"))
            business.startBreathing(1);
        else if (busy == QLatin1String("visitor") || busy == QLatin1String("simulationPlayer"))
            scene.setProperty(qPrintable(busy), QVariant::fromValue(&visitor));
        else if (busy == QLatin1String("jointActive"))
            scene.setProperty("jointActive", true);
        QCOMPARE(gate(), busy.isEmpty());
    }

    // The gate reads the real scene through its properties: a visitor or a desk pet holds the pet.
    void theScenesPlayersHoldThePet()
    {
        QTemporaryDir root;
        PreviewPreferences preferences(root.path());
        PreviewApplication application(&preferences, QStringLiteral(MIPO_K7_DIR));
        application.reloadResources();
        PetSceneController scene(&application);
        const PetIdleGate gate(&application, nullptr, &scene, nullptr, nullptr);
        QVERIFY(gate());
        scene.simulateMessage(QStringLiteral("你好"));
        QVERIFY(scene.hasVisitor());
        QVERIFY(!gate());
        scene.close();
        QVERIFY(gate());
        scene.syncSimulationPlayers({{QStringLiteral("busy"), true},
                                     {QStringLiteral("stage"), QVariantMap{{QStringLiteral("actionId"), QStringLiteral("idle")}}}});
        QVERIFY(scene.simulationPlayer());
        QVERIFY(!gate());
    }

    // Start-up builds the gate before some of its references exist; a missing one holds nothing up, and
    // one that goes away stops holding.
    void missingReferencesCountAsIdle()
    {
        QVERIFY(PetIdleGate()());
        PetIdleGate gate;
        auto scene = std::make_unique<QObject>();
        scene->setProperty("jointActive", true);
        gate.setScene(scene.get());
        QVERIFY(!gate());
        scene.reset();
        QVERIFY(gate());
    }
};

QTEST_MAIN(PetIdleGateTest)
#include "tst_petidlegate.moc"
