// Whether the pet is free and what holds it, read from the program's models in each situation that
// the tick, the relays, the journey and the idle gate take apart.
#include "actionsrig.h"

#include "actions/petavailability.h"

#include <QTest>

using Reason = PetAvailability::Reason;
using Reasons = PetAvailability::Reasons;

// Each row names a situation for whatHoldsThePet to build and the exact Reasons set the
// availability must then report. An empty set means the pet is free.
class PetAvailabilityTest : public QObject
{
    Q_OBJECT

private slots:
    // Combined rows check that reasons add up rather than replace each other. A running desk round
    // reports both DeskBusy and DeskPlayer. A joint dance reports JointDance, Visitor and Acting
    // together. Hiding the pet while it breathes keeps both flags.
    void whatHoldsThePet_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<Reasons>("reasons");
        QTest::newRow("present and idle") << "present" << Reasons();
        QTest::newRow("pet hidden") << "hidden" << Reasons(Reason::Hidden);
        QTest::newRow("do not disturb") << "dnd" << Reasons(Reason::DoNotDisturb);
        QTest::newRow("breathing") << "breathing" << Reasons(Reason::Breathing);
        QTest::newRow("own action playing") << "ownAction" << Reasons(Reason::Acting);
        QTest::newRow("a visitor") << "visitor" << Reasons(Reason::Visitor);
        QTest::newRow("desk round running") << "deskBusy" << (Reason::DeskBusy | Reason::DeskPlayer);
        QTest::newRow("a joint dance") << "dance" << (Reason::JointDance | Reason::Visitor | Reason::Acting);
        QTest::newRow("hidden while breathing") << "hiddenBreathing" << (Reason::Hidden | Reason::Breathing);
    }

    // Every row starts from a pet that is presenting and that a first tick has shown free, so any
    // reason found at the end comes from the row's own situation.
    void whatHoldsThePet()
    {
        QFETCH(QString, situation);
        QFETCH(Reasons, reasons);
        ActionsRig rig;
        QVERIFY(rig.waitPresenting());
        rig.actions->tick();
        QVERIFY(rig.actions->availability().isFree());

        // The branches are separate ifs rather than an else chain, so the combined hiddenBreathing
        // key passes through both the hidden and the breathing step.
        if (situation == QLatin1String("hidden") || situation == QLatin1String("hiddenBreathing"))
            rig.actions->setPetVisible(false);
        if (situation == QLatin1String("dnd"))
            rig.social->setDoNotDisturb(true);
        if (situation == QLatin1String("breathing") || situation == QLatin1String("hiddenBreathing"))
            rig.business->startBreathing(3);
        if (situation == QLatin1String("ownAction"))
            QVERIFY(rig.application->playRequested(QStringLiteral("drink")));
        if (situation == QLatin1String("visitor")) {
            rig.scene->handleDesktopEvent(rig.demoMessage(QStringLiteral("probe")));
            QVERIFY(rig.scene->hasVisitor());
        }
        if (situation == QLatin1String("deskBusy")) {
            rig.actions->configureSimulation(700, 470);
            QVERIFY(rig.startDeskRoundMidMove());
            // The tick puts the desk's players on the desktop.
            rig.actions->tick();
        }
        if (situation == QLatin1String("dance")) {
            rig.scene->handleDesktopEvent(rig.demoDance(QStringLiteral("dance-1")));
            QVERIFY(rig.scene->jointActive());
        }

        const PetAvailability pet = rig.actions->availability();
        QCOMPARE(pet.reasons, reasons);
        // isFree must agree with the flag set. !reasons is true only when no flag is set at all.
        QCOMPARE(pet.isFree(), !reasons);
        // The idle gate is held by all of it but the pet window's visibility and do-not-disturb.
        QCOMPARE(rig.graph.petIsIdle()(), !pet.heldBy(~Reasons(Reason::Hidden | Reason::DoNotDisturb)));
    }
};

QTEST_MAIN(PetAvailabilityTest)
#include "tst_petavailability.moc"
