// The desktop actions on real models: what the 50 ms tick lets the pet life, the visits and the
// reminders do, play and its interruptions, the pet life's own requests, and the owner switch with
// a visit, a joint dance and a practice-desk round running.
#include "actionsrig.h"
#include "fakewindowinputsystem.h"
#include "playback/petspriteitem.h"

#include <QCursor>
#include <QQuickWindow>

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Action name the player reports while the joint dance runs; the tests compare the player's action
// against it to tell whether the dance is still playing.
const QString kDance = QStringLiteral("dance_brimo");

// Reads the busy flag from the pet life's simulation map. A missing key gives an invalid QVariant,
// which converts to false.
bool deskBusy(const LocalBusiness &business)
{
    return business.simulation().value(QStringLiteral("busy")).toBool();
}

// Runs the scene's own timer until the joint dance has started on both players.
bool danceUntilStarted(ActionsRig &rig)
{
    // Checks visitor() for null before using it, since there is no visitor until the scene shows
    // one. Waits up to 10 s for both the visitor and the local player to be presenting.
    if (!QTest::qWaitFor([&rig] { return rig.scene->visitor() && rig.scene->visitor()->isPresenting()
                                         && rig.player()->isPresenting(); }, 10000))
        return false;
    // The rig's clock moves 300 ms on only once both are presenting. Then the scene's dance status
    // string is awaited for up to 5 s. A timeout in either wait returns false, so the caller's
    // QVERIFY fails.
    rig.clock.advanceTick(300);
    return QTest::qWaitFor([&rig] { return rig.scene->status() == QStringLiteral("正在一起跳舞"); }, 5000);
}

// The pet window attached to a shown window whose input is scripted, for a press and a drag as a
// user makes them. Declared before the rig, which it outlives.
struct DraggablePet
{
    // Shared with the input factory handed over in seams(), so the pet window's input system and
    // this struct script one and the same Script object.
    std::shared_ptr<FakeWindowInputSystem::Script> script = std::make_shared<FakeWindowInputSystem::Script>();
    // The value the petWindowEvents seam returns. The seam's lambda reads it on each call, so
    // raising it later changes what the pet window sees from then on.
    quint64 now = 1000000;
    QQuickWindow window;
    // Press point in window coordinates, inside the 160×160 window. drag() and release() both
    // measure from it.
    const QPoint local{40, 50};

    // The returned lambda captures this. The struct must therefore stay where it is and outlive
    // the rig that calls the seams, which the declaration order in each test ensures.
    std::function<void(PetApp::GraphSeams &)> seams()
    {
        return [this](PetApp::GraphSeams &seams) {
            seams.petWindowInput = FakeWindowInputSystem::factory(script);
            seams.petWindowEvents = [this] { return now; };
        };
    }

    bool attach(ActionsRig &rig)
    {
        // Placed at (300, 200): a drag of 25 px right and 10 px up then leaves the window at (325,
        // 190), as the drag test checks.
        window.setGeometry(QRect(QPoint(300, 200), QSize(160, 160)));
        // Created as a child of the content item, so the window's item tree owns the sprite and
        // deletes it with the window.
        auto *sprite = new PetPlayback::PetSpriteItem(window.contentItem());
        sprite->setSize(QSizeF(160, 160));
        // If the pet window refuses the window and sprite, attach reports failure, and the
        // caller's QVERIFY stops the test before anything is shown.
        if (!rig.petWindow->attach(&window, sprite))
            return false;
        now = 5000000; // presses below come after the drag end that attaching records
        window.show();
        // Mouse events need an exposed window. False if exposure does not come within QTest's
        // default wait.
        return QTest::qWaitForWindowExposed(&window);
    }

    // Pressed and moved 25 px right and 10 px up.
    bool drag(ActionsRig &rig)
    {
        // The drag is measured from the cursor. So the cursor is put on the press point before
        // beginDrag and moved by the offset before updateDrag.
        QCursor::setPos(window.mapToGlobal(local));
        // QTest stamps each following mouse event from lastMouseTimestamp. Setting it here bases
        // the press's timestamp just below the now value of 5000000 that attach set.
        QTest::lastMouseTimestamp = 4999990 - 1;
        QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, local);
        // A refused drag start returns false, so the caller fails at once instead of checking
        // positions that never moved.
        if (!rig.petWindow->beginDrag())
            return false;
        QCursor::setPos(window.mapToGlobal(local) + QPoint(25, -10));
        // Moves the window by the cursor's offset since beginDrag: 25 right and 10 up, giving
        // (325, 190) from (300, 200).
        rig.petWindow->updateDrag();
        return true;
    }

    // Released at the moved point. The drag ends on this release alone; the tests check dragging()
    // right after it without calling any drag-end method.
    void release() { QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, local + QPoint(25, -10)); }
};

// The facade's tick timer. Asleep: stopped, or waiting only for the end of the attention window.
QTimer *tickTimer(const ActionsRig &rig)
{
    // Looked up among the facade's children by the object name policyTick. Every helper below goes
    // through this lookup.
    return rig.actions->findChild<QTimer *>(QStringLiteral("policyTick"));
}

bool tickAsleep(const ActionsRig &rig)
{
    const QTimer *timer = tickTimer(rig);
    // An active timer with an interval above TickIntervalMs counts as asleep. Example: the
    // attention test expects interval 1500, which is asleep although the timer runs.
    return !timer->isActive() || timer->interval() > DesktopActions::TickIntervalMs;
}

bool tickDueWithin(const ActionsRig &rig, int ms)
{
    const QTimer *timer = tickTimer(rig);
    // isActive is checked first because remainingTime is -1 for a stopped timer, which would
    // otherwise always pass the comparison.
    return timer->isActive() && timer->remainingTime() <= ms;
}

// The tick timer's interval is up (once, or until it sleeps): the tick runs as the timer runs it.
void fireTick(const ActionsRig &rig)
{
    // Emitting timeout through invokeMethod runs the connected slots synchronously on this thread.
    // The timer's own schedule is left as it was.
    QMetaObject::invokeMethod(tickTimer(rig), "timeout");
}

bool tickUntilAsleep(const ActionsRig &rig)
{
    // At most ten ticks. A tick that never settles makes the helper return false instead of
    // looping forever.
    for (int i = 0; i < 10 && !tickAsleep(rig); ++i)
        fireTick(rig);
    return tickAsleep(rig);
}

// Notes, at every signal of the models, the first moment each fact holds.
class Journal
{
public:
    using Fact = std::function<bool()>;

    // Facts are kept in the order added. When several first hold during the same look, they enter
    // order in that order.
    void add(const QString &name, Fact fact) { m_facts.append({name, std::move(fact)}); }

    // Called from signal handlers during a run of model changes. Each call checks every fact not
    // yet recorded.
    void look()
    {
        for (const auto &[name, fact] : m_facts) {
            // A name already in order is skipped. A fact that turns false again stays listed, so
            // order holds each name at most once, at its first moment of truth.
            if (!order.contains(name) && fact())
                order.append(name);
        }
    }

    // Public so each test compares the whole sequence with one QCOMPARE after the run.
    QStringList order;

private:
    QList<std::pair<QString, Fact>> m_facts;
};

} // namespace

class DesktopActionsTest : public QObject
{
    Q_OBJECT

private slots:
    // Columns after the situation: policy is policyAllows after one tick, attention is
    // attentionEligible after it, and desktop is whether a visit offered afterwards is shown.
    void tickDecidesWhatEachMayDo_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("policy");
        QTest::addColumn<bool>("attention");
        QTest::addColumn<bool>("desktop");
        QTest::newRow("present and idle") << "present" << true << true << true;
        QTest::newRow("pet hidden") << "hidden" << false << false << false;
        QTest::newRow("do not disturb") << "dnd" << false << false << false;
        QTest::newRow("breathing") << "breathing" << false << false << false;
        // These two rows straddle the boundary: 59999 ms of idle keeps attention, 60000 ms ends
        // it, and the policy stays allowed in both.
        QTest::newRow("last input 59.999 s ago") << "input59999" << true << true << true;
        QTest::newRow("last input 60 s ago") << "input60000" << true << false << true;
        // Idle time that cannot be read closes attention without blocking the policy or the
        // desktop.
        QTest::newRow("idle time unreadable") << "unreadable" << true << false << true;
        QTest::newRow("reminders paused") << "remindersPaused" << true << false << true;
        QTest::newRow("player paused") << "playerPaused" << false << false << false;
        // The pet's own action blocks the policy and the desktop but keeps attention. A paused
        // player, in the row before, blocks all three.
        QTest::newRow("own action playing") << "ownAction" << false << true << false;
        // A running desk round keeps policy and attention but refuses a visit.
        QTest::newRow("desk round running") << "deskBusy" << true << true << false;
    }

    void tickDecidesWhatEachMayDo()
    {
        QFETCH(QString, situation);
        QFETCH(bool, policy);
        QFETCH(bool, attention);
        QFETCH(bool, desktop);
        ActionsRig rig;
        QVERIFY(rig.waitPresenting());
        // Each situation is set up before a single tick. "present" matches no branch, so it is the
        // baseline with everything allowed.
        if (situation == QLatin1String("hidden"))
            rig.actions->setPetVisible(false);
        else if (situation == QLatin1String("dnd"))
            rig.social->setDoNotDisturb(true);
        else if (situation == QLatin1String("breathing"))
            rig.business->startBreathing(3);
        else if (situation == QLatin1String("input59999"))
            rig.idle->idle = 59999;
        else if (situation == QLatin1String("input60000"))
            rig.idle->idle = 60000;
        else if (situation == QLatin1String("unreadable"))
            rig.idle->idle = std::nullopt;
        else if (situation == QLatin1String("remindersPaused"))
            rig.application->reminders()->setPaused(true);
        else if (situation == QLatin1String("playerPaused") || situation == QLatin1String("ownAction"))
            QVERIFY(rig.application->playRequested(QStringLiteral("drink")));
        // playerPaused starts drink in the branch above, like ownAction, and then pauses it. The
        // two rows differ only by this pause.
        if (situation == QLatin1String("playerPaused"))
            rig.application->togglePause();
        if (situation == QLatin1String("deskBusy")) {
            // Every test that starts a desk round calls configureSimulation with these two values
            // first.
            rig.actions->configureSimulation(700, 470);
            QVERIFY(rig.startDeskRoundMidMove());
        }
        // A single tick decides everything below; nothing else runs the facade between setup and
        // the checks.
        rig.actions->tick();

        QCOMPARE(rig.business->policyAllows(), policy);
        QCOMPARE(rig.business->attentionEligible(), attention);
        // A visit is shown only while the tick allows the desktop.
        rig.scene->handleDesktopEvent(rig.demoMessage(QStringLiteral("probe")));
        QCOMPARE(rig.scene->hasVisitor(), desktop);
    }

    void hidingThePetEndsTheVisitOnce()
    {
        ActionsRig rig;
        QVERIFY(rig.waitPresenting());
        rig.actions->tick();
        rig.scene->handleDesktopEvent(rig.demoMessage(QStringLiteral("visit-1")));
        QVERIFY(rig.scene->hasVisitor());
        QSignalSpy visibility(rig.actions, &DesktopActions::petVisibilityChanged);
        QSignalSpy interrupted(rig.actions, &DesktopActions::localActivityInterrupted);
        QSignalSpy receipts(rig.scene, &PetSceneController::simulationReceipt);
        // Hidden twice. The single count below shows that the repeated call emits and interrupts
        // nothing more.
        rig.actions->setPetVisible(false);
        rig.actions->setPetVisible(false);
        // The tick after hiding closes the visit: one receipt whose second argument is "closed",
        // and no policy allowance.
        rig.actions->tick();
        QCOMPARE(visibility.count(), 1);
        QCOMPARE(visibility.first().first().toBool(), false);
        QCOMPARE(interrupted.count(), 1);
        QVERIFY(!rig.scene->hasVisitor());
        QCOMPARE(receipts.count(), 1);
        QCOMPARE(receipts.first().value(1).toString(), QStringLiteral("closed"));
        QVERIFY(!rig.business->policyAllows());
    }

    // A real press and drag of the attached pet window: the visit ends, the pet's own plays wait, and
    // everything is allowed again once the release ends the drag.
    void draggingThePetEndsTheVisitAndHoldsItsPlays()
    {
        DraggablePet pet;
        // The pet's seams go in as the third rig argument, so the pet window uses the scripted
        // input and clock. The empty braces leave the first two arguments at their defaults.
        ActionsRig rig({}, {}, pet.seams());
        // Attached before waiting for presentation, so the pet window already has the window when
        // the player starts.
        QVERIFY(pet.attach(rig));
        QVERIFY(rig.waitPresenting());
        rig.actions->tick();
        QVERIFY(rig.business->policyAllows());
        rig.scene->handleDesktopEvent(rig.demoMessage(QStringLiteral("visit-drag")));
        QVERIFY(rig.scene->hasVisitor());
        QSignalSpy interrupted(rig.actions, &DesktopActions::localActivityInterrupted);
        QSignalSpy receipts(rig.scene, &PetSceneController::simulationReceipt);

        QVERIFY(pet.drag(rig));
        QCOMPARE(pet.window.position(), QPoint(325, 190));
        // The tick sees the running drag, ends the visit with a "closed" receipt and withdraws the
        // policy.
        rig.actions->tick();
        QCOMPARE(interrupted.count(), 1);
        QVERIFY(!rig.scene->hasVisitor());
        QCOMPARE(receipts.count(), 1);
        QCOMPARE(receipts.first().value(1).toString(), QStringLiteral("closed"));
        QVERIFY(!rig.business->policyAllows());
        // Both the local play request and the requested action arrive during the drag and leave
        // the player on idle.
        emit rig.business->localPlayRequested(QStringLiteral("drink"));
        emit rig.business->requestAction(QStringLiteral("stretch"));
        QCOMPARE(rig.player()->action(), QStringLiteral("idle"));

        pet.release();
        // The release alone ends the drag. One tick then restores the policy, and the same drink
        // request plays.
        QVERIFY(!rig.petWindow->dragging());
        rig.actions->tick();
        QVERIFY(rig.business->policyAllows());
        emit rig.business->localPlayRequested(QStringLiteral("drink"));
        QCOMPARE(rig.player()->action(), QStringLiteral("drink"));
        // The window is handed back explicitly before the test ends.
        rig.petWindow->detach();
    }

    void breathingHoldsTheIdleFrameAndReleasesItOnce()
    {
        ActionsRig rig;
        QVERIFY(rig.waitPresenting());
        // While breathing is held, each of three ticks leaves the player on the idle frame and not
        // playing.
        rig.business->startBreathing(3);
        for (int i = 0; i < 3; ++i) {
            rig.actions->tick();
            QCOMPARE(rig.player()->action(), QStringLiteral("idle"));
            QVERIFY(!rig.player()->playing());
        }
        rig.business->resetBreathing();
        // The tick after the reset releases the held frame; the player is still on idle at that
        // point.
        rig.actions->tick();
        QCOMPARE(rig.player()->action(), QStringLiteral("idle"));
        // Released once: an action started afterwards is not stopped by the next tick.
        QVERIFY(rig.application->playRequested(QStringLiteral("drink")));
        // The drink started after the release survives this tick. The release was not repeated.
        rig.actions->tick();
        QCOMPARE(rig.player()->action(), QStringLiteral("drink"));
    }

    void playInterruptsAndAnnounces()
    {
        ActionsRig rig;
        QVERIFY(rig.waitPresenting());
        rig.actions->tick();
        rig.scene->handleDesktopEvent(rig.demoMessage(QStringLiteral("visit-2")));
        rig.business->startBreathing(3);
        QSignalSpy started(rig.actions, &DesktopActions::localActionStarted);
        QSignalSpy interrupted(rig.actions, &DesktopActions::localActivityInterrupted);
        // play ends the visit and the breathing, emits one interruption, and then one start
        // carrying the action name and the player's run serial.
        rig.actions->play(QStringLiteral("drink"));
        QCOMPARE(interrupted.count(), 1);
        QVERIFY(!rig.scene->hasVisitor());
        QVERIFY(!rig.business->breathingQuiet());
        QCOMPARE(started.count(), 1);
        QCOMPARE(started.first().value(0).toString(), QStringLiteral("drink"));
        QCOMPARE(started.first().value(1).toULongLong(), rig.player()->runSerial());
        // An unknown action emits no start; the count stays at 1.
        rig.actions->play(QStringLiteral("no-such-action"));
        QCOMPARE(started.count(), 1);
        // stop returns the player to idle.
        rig.actions->stop();
        QCOMPARE(rig.player()->action(), QStringLiteral("idle"));
    }

    // During a joint dance the desktop stays allowed (the visit goes on) but the pet life may not act;
    // the pet life's own wishes do not interrupt the dance.
    void jointDanceKeepsItsVisit()
    {
        ActionsRig rig;
        QVERIFY(rig.waitPresenting());
        // This tick allows the desktop, so the scene accepts the dance event that follows.
        rig.actions->tick();
        rig.scene->handleDesktopEvent(rig.demoDance(QStringLiteral("dance-1")));
        QVERIFY(danceUntilStarted(rig));
        // The tick during the dance keeps the joint activity but withdraws the policy.
        rig.actions->tick();
        QVERIFY(rig.scene->jointActive());
        QVERIFY(!rig.business->policyAllows());
        // Neither requestAction nor localPlayRequested replaces the dance, and no start is
        // announced.
        emit rig.business->requestAction(QStringLiteral("drink"));
        QCOMPARE(rig.player()->action(), kDance);
        QSignalSpy started(rig.actions, &DesktopActions::localActionStarted);
        emit rig.business->localPlayRequested(QStringLiteral("drink"));
        QCOMPARE(started.count(), 0);
        QCOMPARE(rig.player()->action(), kDance);
    }

    void dueRemindersPlayUnlessTheDeskIsBusy_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("deskBusy");
        QTest::addColumn<QString>("played");
        // water plays drink and movement plays stretch. While the desk is busy the player stays
        // idle.
        QTest::newRow("water") << "water" << false << "drink";
        QTest::newRow("movement") << "movement" << false << "stretch";
        QTest::newRow("water while the desk runs") << "water" << true << "idle";
    }

    void dueRemindersPlayUnlessTheDeskIsBusy()
    {
        QFETCH(QString, kind);
        QFETCH(bool, deskBusy);
        QFETCH(QString, played);
        ActionsRig rig;
        QVERIFY(rig.waitPresenting());
        if (deskBusy) {
            rig.actions->configureSimulation(700, 470);
            QVERIFY(rig.startDeskRoundMidMove());
        }
        // due is emitted on the scheduler directly, without waiting for its own timing.
        emit rig.application->reminders()->due(kind);
        QCOMPARE(rig.player()->action(), played);
    }

    // A due reminder keeps the pet's ambient lines back; switching it off must let them come again,
    // and the switch-off is reported once per owner session.
    void switchedOffReminderIsReportedOncePerOwner()
    {
        ActionsRig rig;
        QVERIFY(rig.waitPresenting());
        rig.actions->tick();
        // Water is made due and then switched off. The spy is created after both, so it counts
        // only what the ticks report.
        rig.business->reminderDue(QStringLiteral("water"));
        rig.preferences->setWaterEnabled(false);
        QSignalSpy changes(rig.business, &LocalBusiness::changed);
        // The first tick reports the switch-off once. The next two ticks report nothing more.
        rig.actions->tick();
        QCOMPARE(changes.count(), 1);
        rig.actions->tick();
        rig.actions->tick();
        QCOMPARE(changes.count(), 1);

        // The feedback must come back to the ambient line that LocalBusiness derives from the
        // current development map.
        QVERIFY(rig.stepBusinessUntil([&rig] {
            return rig.business->feedback()
                == LocalBusiness::ambientLine(QJsonObject::fromVariantMap(rig.business->development()));
        }, 5, 2000));

        // The handler keeps the models where they are; the switch-off is reported once more.
        rig.actions->setOwnerSwitchHandler([](const QString &, const QString &, QString *) { return true; });
        int afterSwitch = 0;
        bool counting = false;
        // counting turns on only at the announcement, so changes emitted earlier in the switch are
        // not counted.
        connect(rig.actions, &DesktopActions::ownerSessionChanged, rig.business, [&counting] { counting = true; });
        connect(rig.business, &LocalBusiness::changed, rig.business, [&counting, &afterSwitch] {
            afterSwitch += counting ? 1 : 0;
        });
        // After the announcement exactly one change arrives: the switch-off is reported again for
        // the new session, and a later tick adds nothing.
        rig.actions->resyncOwner();
        QCOMPARE(afterSwitch, 1);
        rig.actions->tick();
        QCOMPARE(afterSwitch, 1);
    }

    // The owner switch with a joint dance (a visitor shown, both pets dancing) and a practice-desk
    // round carrying an icon: every step in its order, a tick forced from inside the switch does
    // nothing, and the round's receipt stays with the old owner.
    void ownerSwitchStepsInOrder()
    {
        ActionsRig rig;
        QVERIFY(rig.waitPresenting());
        rig.actions->configureSimulation(700, 470);
        rig.actions->tick();
        rig.scene->handleDesktopEvent(rig.demoDance(QStringLiteral("dance-2")));
        QVERIFY(danceUntilStarted(rig));
        QVERIFY(rig.startDeskRoundMidMove());
        QVERIFY(rig.scene->hasVisitor() && rig.scene->jointActive() && deskBusy(*rig.business));
        QCOMPARE(rig.player()->action(), kDance);
        // Path of the old owner's business record under the rig root. The receipt of the round is
        // read from it at the end.
        const QString oldRecord = rig.root.filePath(QStringLiteral("business/"))
            + LocalBusiness::fileIdFor(ActionsRig::ProfileId, QString(), ActionsRig::PetId) + QStringLiteral(".json");
        // Captured before the switch, so the journal can tell when the tools have been renewed.
        const QString oldGeneration = rig.tools->sessionGeneration();
        const QString newPet = QStringLiteral("3c2b1a09-8f7e-4d6c-9b5a-493827160504");
        // Attention is cleared so that the "13 ticked" fact can only become true through a tick
        // run by the switch itself.
        rig.business->setAttentionEligible(false);

        Journal journal;
        journal.add("4 visit ended", [&] { return rig.scene->status() == QStringLiteral("账号已切换") && !rig.scene->hasVisitor(); });
        // The player is checked for null because the application may replace it during the switch
        // (playerChanged is watched below).
        journal.add("4 dance stopped", [&] { return rig.player() && rig.player()->action() != kDance; });
        journal.add("6 desk revoked", [&] {
            const QVariantMap desk = rig.business->simulation();
            return !desk.value(QStringLiteral("busy")).toBool() && !desk.value(QStringLiteral("authorized")).toBool();
        });
        journal.add("7 tools renewed", [&] { return rig.tools->sessionGeneration() != oldGeneration; });
        journal.add("8 pet life moved", [&] { return rig.business->petInstanceId() == newPet; });
        journal.add("8 tools moved", [&] { return rig.tools->petId() == newPet; });
        journal.add("9 player's pet", [&] { return rig.application->petInstanceId() == newPet; });
        bool announced = false;
        journal.add("12 announced", [&] { return announced; });
        journal.add("13 ticked", [&] { return rig.business->attentionEligible(); });

        // The journal looks at every signal of the scene, the business, the tools, the application
        // and the player, so each fact is caught at the first signal after it holds.
        const auto look = [&journal] { journal.look(); };
        connect(rig.scene, &PetSceneController::changed, rig.actions, look);
        connect(rig.business, &LocalBusiness::changed, rig.actions, look);
        connect(rig.tools, &LocalTools::changed, rig.actions, look);
        connect(rig.application, &PreviewApplication::playerChanged, rig.actions, look);
        connect(rig.player(), &PetPlayback::PetPlaybackController::stateChanged, rig.actions, look);
        QStringList reminderResets;
        // A snapshot of the order at each scheduler change records how far the switch had got when
        // the scheduler was reset.
        connect(rig.application->reminders(), &ReminderScheduler::changed, rig.actions, [&] {
            journal.look();
            reminderResets.append(journal.order.join(QLatin1Char(',')));
        });
        connect(rig.actions, &DesktopActions::ownerSessionChanged, rig.actions, [&] {
            announced = true;
            journal.look();
        });
        // The pet window's state changing inside the switch asks for a tick, which must wait.
        bool nudged = false;
        // Fires once, at the first scene change showing the status string. It asks for a tick from
        // inside the switch, and the expected order still puts "13 ticked" after the announcement.
        connect(rig.scene, &PetSceneController::changed, rig.actions, [&] {
            if (!nudged && rig.scene->status() == QStringLiteral("账号已切换")) {
                nudged = true;
                emit rig.petWindow->stateChanged();
                journal.look();
            }
        });
        QSignalSpy demoReceipts(rig.scene, &PetSceneController::simulationReceipt);
        QSignalSpy feedback(rig.scene, &PetSceneController::activityFeedback);

        // The switch runs synchronously inside this emit; everything is checked right after,
        // without waiting.
        emit rig.social->ownerChanged(QStringLiteral("someone"), newPet);
        journal.look();

        QVERIFY(nudged);
        QCOMPARE(journal.order, (QStringList{"4 visit ended", "4 dance stopped", "6 desk revoked", "7 tools renewed",
                                             "8 pet life moved", "8 tools moved", "9 player's pet", "12 announced",
                                             "13 ticked"}));
        // The scheduler is reset for the new pet (9) and again on its own step (11), both before the
        // announcement.
        const QString beforeAnnouncement = QStringLiteral("4 visit ended,4 dance stopped,6 desk revoked,7 tools renewed,"
                                                          "8 pet life moved,8 tools moved,9 player's pet");
        // QStringList::count matches whole entries, so at least two scheduler changes must have
        // happened while the order stood exactly at "9 player's pet".
        QVERIFY(reminderResets.count(beforeAnnouncement) >= 2);
        // Ended without receipts; the round's receipt is kept for a later recovery under the old owner.
        QCOMPARE(demoReceipts.count(), 0);
        QCOMPARE(feedback.count(), 0);
        QFile file(oldRecord);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The old owner's record still holds the round's receipt with one item, the icon the round
        // carried.
        const QJsonObject receipt = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("receipt")).toObject();
        QCOMPARE(receipt.value(QStringLiteral("items")).toArray().size(), 1);
    }

    // A breathing exercise shown at the switch ends before the tools are renewed, and the player
    // leaves the held breathing frame there.
    void ownerSwitchEndsBreathing()
    {
        ActionsRig rig;
        QVERIFY(rig.waitPresenting());
        // Breathing is started and then ticked, so it is holding the frame when the switch begins.
        rig.business->startBreathing(3);
        rig.actions->tick();
        QVERIFY(rig.business->breathingQuiet());
        QVERIFY(!rig.player()->playing());
        const QString oldGeneration = rig.tools->sessionGeneration();

        Journal journal;
        journal.add("5 breathing ended", [&] { return !rig.business->breathingQuiet(); });
        journal.add("5 player released", [&] { return rig.player()->playing(); });
        journal.add("7 tools renewed", [&] { return rig.tools->sessionGeneration() != oldGeneration; });
        bool announced = false;
        journal.add("12 announced", [&] { return announced; });
        const auto look = [&journal] { journal.look(); };
        connect(rig.scene, &PetSceneController::changed, rig.actions, look);
        connect(rig.business, &LocalBusiness::changed, rig.actions, look);
        connect(rig.tools, &LocalTools::changed, rig.actions, look);
        connect(rig.player(), &PetPlayback::PetPlaybackController::stateChanged, rig.actions, look);
        connect(rig.actions, &DesktopActions::ownerSessionChanged, rig.actions, [&] {
            announced = true;
            journal.look();
        });

        // An empty owner name with the same pet id still runs the whole switch, announcement
        // included.
        emit rig.social->ownerChanged(QString(), ActionsRig::PetId);
        journal.look();
        QCOMPARE(journal.order, (QStringList{"5 breathing ended", "5 player released",
                                             "7 tools renewed", "12 announced"}));
        // After the switch a tick leaves the player on idle and playing, so the hold does not
        // return.
        rig.actions->tick();
        QCOMPARE(rig.player()->action(), QStringLiteral("idle"));
        QVERIFY(rig.player()->playing());
    }

    void refusedOwnerSwitchLeavesTheModelsUnavailable()
    {
        ActionsRig rig;
        QSignalSpy announced(rig.actions, &DesktopActions::ownerSessionChanged);
        QSignalSpy resets(rig.application->reminders(), &ReminderScheduler::changed);
        // Setting the handler is enough to run the switch: status and signals are checked right
        // after, with no resyncOwner. The handler writes its message through error and refuses.
        rig.actions->setOwnerSwitchHandler([](const QString &, const QString &, QString *error) {
            *error = QStringLiteral("账号档案暂不可用");
            return false;
        });
        // A refused switch still announces once and resets the scheduler. It leaves the business
        // unwritable and the tools unhealthy, both showing the handler's message.
        QCOMPARE(rig.actions->status(), QStringLiteral("账号档案暂不可用"));
        QCOMPARE(announced.count(), 1);
        QVERIFY(resets.count() >= 1);
        QVERIFY(!rig.business->writable());
        QVERIFY(!rig.tools->healthy());
        QCOMPARE(rig.tools->status(), QStringLiteral("账号档案暂不可用"));
    }

    // The tick sleeps while nothing it reads can change. Each change that can wake it: the first tick
    // comes within 50 ms, and once the change has run its course the tick sleeps again.
    void tickWakesForEachChange_data()
    {
        QTest::addColumn<QString>("change");
        // What the first tick decides: the pet life's policy and attention.
        QTest::addColumn<bool>("policy");
        // attention is attentionEligible after the first tick following the change.
        QTest::addColumn<bool>("attention");
        QTest::newRow("visit offered") << "visit" << true << true;
        QTest::newRow("joint dance") << "dance" << false << false;
        QTest::newRow("desk round") << "desk" << true << true;
        QTest::newRow("breathing started") << "breathing" << false << false;
        QTest::newRow("drag begun") << "drag" << false << false;
        // Playing an action and a due reminder withdraw the policy but keep attention.
        QTest::newRow("action played") << "play" << false << true;
        QTest::newRow("reminder due") << "reminder" << false << true;
        QTest::newRow("input after idle") << "input" << true << true;
        QTest::newRow("preference changed") << "preference" << true << true;
        QTest::newRow("do not disturb") << "dnd" << false << false;
        QTest::newRow("pet shown") << "shown" << true << true;
    }

    void tickWakesForEachChange()
    {
        QFETCH(QString, change);
        QFETCH(bool, policy);
        QFETCH(bool, attention);
        DraggablePet pet;
        // The fourth rig argument is set in both tests that watch the tick timer sleep. Only the
        // drag row passes the pet's seams.
        ActionsRig rig({}, {}, change == QLatin1String("drag") ? pet.seams() : nullptr, true);
        if (change == QLatin1String("drag"))
            QVERIFY(pet.attach(rig));
        QVERIFY(rig.waitPresenting());
        rig.actions->configureSimulation(700, 470);
        if (change == QLatin1String("input"))
            rig.idle->idle = DesktopActions::AttentionWindowMs;
        if (change == QLatin1String("shown"))
            rig.actions->setPetVisible(false);
        // One tick settles the starting state, and the tick must be asleep before the change is
        // made.
        fireTick(rig);
        QVERIFY(tickUntilAsleep(rig));

        if (change == QLatin1String("visit"))
            rig.scene->handleDesktopEvent(rig.demoMessage(QStringLiteral("visit-wake")));
        else if (change == QLatin1String("dance"))
            rig.scene->handleDesktopEvent(rig.demoDance(QStringLiteral("dance-wake")));
        else if (change == QLatin1String("desk"))
            QVERIFY(rig.startDeskRoundMidMove());
        else if (change == QLatin1String("breathing"))
            rig.business->startBreathing(1);
        else if (change == QLatin1String("drag"))
            QVERIFY(pet.drag(rig));
        else if (change == QLatin1String("play"))
            QVERIFY(rig.application->playRequested(QStringLiteral("drink")));
        else if (change == QLatin1String("reminder"))
            emit rig.application->reminders()->due(QStringLiteral("water"));
        else if (change == QLatin1String("input"))
            rig.idle->touch();
        else if (change == QLatin1String("preference"))
            rig.preferences->setWaterEnabled(false);
        else if (change == QLatin1String("dnd"))
            rig.social->setDoNotDisturb(true);
        else if (change == QLatin1String("shown"))
            rig.actions->setPetVisible(true);
        // Every change must bring the next tick within one regular interval of 50 ms.
        QVERIFY(tickDueWithin(rig, DesktopActions::TickIntervalMs));
        fireTick(rig);
        QCOMPARE(rig.business->policyAllows(), policy);
        QCOMPARE(rig.business->attentionEligible(), attention);

        // What runs on keeps the tick awake until it ends.
        if (change == QLatin1String("visit") || change == QLatin1String("dance")) {
            QVERIFY(rig.scene->hasVisitor());
            fireTick(rig);
            QVERIFY(!tickAsleep(rig));
            rig.scene->close();
        } else if (change == QLatin1String("desk") || change == QLatin1String("breathing")) {
            fireTick(rig);
            QVERIFY(!tickAsleep(rig));
            if (change == QLatin1String("desk"))
                rig.business->stopMischief();
            else
                rig.business->resetBreathing();
        } else if (change == QLatin1String("drag")) {
            fireTick(rig);
            QVERIFY(!tickAsleep(rig));
            pet.release();
        } else if (change == QLatin1String("play") || change == QLatin1String("reminder")) {
            QCOMPARE(rig.player()->action(), QStringLiteral("drink"));
            fireTick(rig);
            QVERIFY(!tickAsleep(rig));
            rig.application->stop();
        }
        // Once the change has ended, ten ticks at most bring the tick back to sleep.
        QVERIFY(tickUntilAsleep(rig));
        if (change == QLatin1String("drag"))
            rig.petWindow->detach();
    }

    // Attention closes with time alone: the sleeping tick wakes once where the window ends. A source that
    // cannot report input is asked every 50 ms while the window is closed.
    void attentionWindowEndsOnItsOwn_data()
    {
        QTest::addColumn<bool>("reports");
        QTest::newRow("input reported") << true;
        QTest::newRow("input not reported") << false;
    }

    void attentionWindowEndsOnItsOwn()
    {
        QFETCH(bool, reports);
        ActionsRig rig({}, {}, {}, true);
        // Whether the idle source reports input is set before the rig presents.
        rig.idle->reports = reports;
        QVERIFY(rig.waitPresenting());
        // Idle is set 1500 ms short of the window's end. After settling, the timer sleeps with a
        // precise 1500 ms interval, exactly what is left of the window.
        rig.idle->idle = DesktopActions::AttentionWindowMs - 1500;
        fireTick(rig);
        QVERIFY(tickUntilAsleep(rig));
        QVERIFY(rig.business->attentionEligible());
        QTimer *timer = tickTimer(rig);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 1500);
        QCOMPARE(timer->timerType(), Qt::PreciseTimer);
        // Input while the window is open changes nothing before the window's end is looked at.
        rig.idle->touch();
        QCOMPARE(timer->interval(), 1500);

        // Idle at the window's end closes attention on the next tick; the policy stays allowed.
        rig.idle->idle = DesktopActions::AttentionWindowMs;
        fireTick(rig);
        QVERIFY(!rig.business->attentionEligible());
        QVERIFY(rig.business->policyAllows());
        // When input is reported the tick stops fully. When it is not, it keeps polling every 50
        // ms, so ten ticks do not bring it to sleep.
        QVERIFY(tickUntilAsleep(rig) == reports);
        if (reports)
            QVERIFY(!timer->isActive());
        else
            QCOMPARE(timer->interval(), DesktopActions::TickIntervalMs);

        // A touch wakes the tick within 50 ms and reopens attention. The next sleep then lasts a
        // whole AttentionWindowMs, counted from the touch.
        rig.idle->touch();
        QVERIFY(tickDueWithin(rig, DesktopActions::TickIntervalMs));
        fireTick(rig);
        QVERIFY(rig.business->attentionEligible());
        QVERIFY(tickUntilAsleep(rig));
        QCOMPARE(timer->interval(), int(DesktopActions::AttentionWindowMs));
    }

    void nothingRunsAfterShutdown()
    {
        ActionsRig rig;
        QVERIFY(rig.waitPresenting());
        QSignalSpy interrupted(rig.actions, &DesktopActions::localActivityInterrupted);
        // shutdown interrupts the local activity once.
        rig.actions->shutdown();
        QCOMPARE(interrupted.count(), 1);
        QSignalSpy announced(rig.actions, &DesktopActions::ownerSessionChanged);
        int handled = 0;
        rig.actions->setOwnerSwitchHandler([&handled](const QString &, const QString &, QString *) {
            ++handled;
            return true;
        });
        // After shutdown neither resyncOwner nor an owner change reaches the handler or announces
        // a session.
        rig.actions->resyncOwner();
        emit rig.social->ownerChanged(QString(), ActionsRig::PetId);
        QCOMPARE(handled, 0);
        QCOMPARE(announced.count(), 0);
        // The policy is set to false by hand. The tick after shutdown leaves it false, showing the
        // tick no longer decides anything.
        rig.business->setPolicyAllows(false);
        rig.actions->tick();
        QVERIFY(!rig.business->policyAllows());
    }
};

// QTEST_MAIN creates the application object and runs each private slot as a test, with the slots
// ending in _data supplying its rows.
QTEST_MAIN(DesktopActionsTest)
#include "tst_desktopactions.moc"
