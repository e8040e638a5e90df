// The idle gate that updates and the profile transfer ask before they take the pet away (drags are
// covered with the window controller's fixture), on the real scene of the built-in action pack.
#include "scenerig.h"

#include "business/localbusiness.h"
#include "shell/graph/petidlegate.h"
#include "playback/petwindow/petwindowcontroller.h"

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
        SceneRig rig;
        QVERIFY(rig.own());
        QCOMPARE(rig.own()->action(), QStringLiteral("idle"));
        double now = 1000;
        LocalBusiness business(rig.root.path() + QStringLiteral("/business"), QStringLiteral("profile"),
                               QStringLiteral("pet"),
                               LocalBusiness::Clocks {[&now] { return now; }, [&now] { return 1.8e9 + now; }, false});
        PetWindowController petWindow;
        PetWindowController visitorWindow;
        const PetIdleGate gate(rig.application.get(), &business, rig.scene.get(), &petWindow, &visitorWindow);
        QVERIFY(gate());

        if (busy == QLatin1String("stretch")) {
            QVERIFY(rig.application->play(busy));
        } else if (busy == QLatin1String("breathing")) {
            business.startBreathing(1);
        } else if (busy == QLatin1String("visitor")) {
            rig.scene->simulateMessage(QStringLiteral("你好"));
            QVERIFY(rig.scene->hasVisitor());
        } else if (busy == QLatin1String("simulationPlayer")) {
            rig.scene->syncSimulationPlayers(
                {{QStringLiteral("busy"), true},
                 {QStringLiteral("stage"), QVariantMap {{QStringLiteral("actionId"), QStringLiteral("idle")}}}});
            QVERIFY(rig.scene->simulationPlayer());
        } else if (busy == QLatin1String("jointActive")) {
            rig.scene->handleDesktopEvent(rig.event(QStringLiteral("activity"), QStringLiteral("dance-1")));
            QVERIFY(rig.scene->jointActive());
        }
        QCOMPARE(gate(), busy.isEmpty());

        // Once the visitor has gone, the pet is free again.
        if (busy == QLatin1String("visitor")) {
            rig.scene->close();
            QVERIFY(gate());
        }
    }

    // Start-up builds the gate before some of its references exist; a missing one holds nothing up, and
    // one that goes away stops holding.
    void missingReferencesCountAsIdle()
    {
        QVERIFY(PetIdleGate()());
        SceneRig rig;
        rig.scene->simulateMessage(QStringLiteral("你好"));
        const PetIdleGate gate(nullptr, nullptr, rig.scene.get(), nullptr, nullptr);
        QVERIFY(!gate());
        rig.scene.reset();
        QVERIFY(gate());
    }
};

QTEST_MAIN(PetIdleGateTest)
#include "tst_petidlegate.moc"
