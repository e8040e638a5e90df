/*
 * Tests the simulation choreography of LocalBusiness. It checks which kick, carry and walk frame
 * plans validateFramePlan accepts, how long stageDuration makes each phase, and how a running
 * tease or recovery pass moves through its phases under fake clocks. Each test builds a fresh
 * model over its own temporary directory and installs plans with setSimulationPlans. It then
 * advances the fake clock, calls tick() and reads the drawn stage. Support helpers write desk
 * files and receipts to disk, so the receipt state can be checked after a pass ends.
 */
#include "practicedesksupport.h"

#include "business/practicedesk.h"

using namespace DeskTest;

namespace {

// Status text the model is expected to report after new plans stop a running pass;
// newPlansStopOnlyOnChange compares against it.
const QString kStopped = QStringLiteral("已停止后续步骤，已发生的模拟操作保留恢复记录。");

// A valid kick at 24 fps with 20 frames and contact on frame 8. The offsets place the pet relative
// to the icon: kickGoesAwayFromTarget expects petX = iconX - offsetX * dir and petY = iconY -
// offsetY. Data rows vary one key at a time from this plan.
QVariantMap kickExample()
{
    return {{"actionId", "kick"}, {"fps", 24}, {"frameCount", 20}, {"contactFrame", 8}, {"offsetX", 100},
            {"offsetY", 150}};
}

// The smallest carry: contact 1, lift 2, hold end 3, release 4.
QVariantMap smallestCarry()
{
    // iconOffsetsY has one entry per frame. The validation rows require every entry to be a whole
    // number that is zero or negative, and require zero at contact (index 1) and from release
    // (index 4) to the last frame. Only the frames before contact and between contact and release
    // may lift the icon.
    return {{"actionId", "carry"},  {"fps", 12},        {"frameCount", 6},
            {"contactFrame", 1},    {"liftFrame", 2},   {"holdEndFrame", 3},
            {"releaseFrame", 4},    {"offsetY", 100},   {"iconOffsetsY", QVariantList {-4, 0, -20, -20, 0, 0}}};
}

QVariantMap walkExample()
{
    // A 16-frame walk clip that loops 8 frames starting at frame 4. The rows accept startFrame +
    // frameCount up to clipFrameCount, so 8 + 8 = 16 is accepted and 9 + 8 is refused.
    return {{"actionId", "walk"}, {"fps", 12}, {"clipFrameCount", 16}, {"frameCount", 8}, {"startFrame", 4}};
}

// Returns a copy of plan with key set to value. An invalid QVariant() removes the key instead, so
// a row can express a missing field. The plan is taken by value, so the shared base maps stay
// untouched.
QVariantMap with(QVariantMap plan, const QString &key, const QVariant &value)
{
    if (value.isValid())
        plan.insert(key, value);
    else
        plan.remove(key);
    return plan;
}

bool simulationBusy(const LocalBusiness &model)
{
    // toBool() yields false when the key is absent, so a model without simulation state counts as
    // idle.
    return model.simulation().value(QStringLiteral("busy")).toBool();
}

bool presentationReady(const LocalBusiness &model)
{
    return model.simulation().value(QStringLiteral("presentationReady")).toBool();
}

} // namespace

// Qt Test runs each slot once per row of its matching _data slot, and calls init() before every
// test function and row.
class TestPracticeDeskChoreography : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void builtInPlansAreValid_data();
    void builtInPlansAreValid();
    void validateFramePlan_data();
    void validateFramePlan();
    void stageDuration_data();
    void stageDuration();
    void phasesEndOnFirstTickAfterTheirDuration();
    void kickGoesAwayFromTarget_data();
    void kickGoesAwayFromTarget();
    void walkLoopsDuringApproach();
    void newPlansStopOnlyOnChange_data();
    void newPlansStopOnlyOnChange();

private:
    std::unique_ptr<LocalBusiness> makeModel();

    // Owns the temporary directory. Replacing it in the next init() deletes the previous test's
    // files, so no state leaks between rows.
    std::unique_ptr<QTemporaryDir> m_temp;
    // The "business" subdirectory handed both to the model and to the disk helpers, so receipts
    // written by the model can be read back from it.
    QString m_dir;
    // Reset in every init(). Every model is built on these clocks, so each test drives the model's
    // time through m_clocks.
    FakeClocks m_clocks;
};

void TestPracticeDeskChoreography::init()
{
    // The new directory is made before the old pointer is released, and the old directory is
    // deleted on release.
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    m_dir = m_temp->path() + QStringLiteral("/business");
    m_clocks = FakeClocks();
}

std::unique_ptr<LocalBusiness> TestPracticeDeskChoreography::makeModel()
{
    return std::make_unique<LocalBusiness>(m_dir, profile, pet, m_clocks.clocks());
}

void TestPracticeDeskChoreography::builtInPlansAreValid_data()
{
    // Arena sizes range from the smallest to full screen. Built-in plans must validate and turn
    // the ready flag on at each size.
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::newRow("first arena") << 700.0 << 470.0;
    QTest::newRow("smallest arena") << 300.0 << 240.0;
    QTest::newRow("window's first arena") << 768.0 << 405.0;
    QTest::newRow("window at its minimum") << 648.0 << 345.0;
    QTest::newRow("full screen") << 1920.0 << 1080.0;
    QTest::newRow("large arena") << 1900.0 << 1200.0;
}

void TestPracticeDeskChoreography::builtInPlansAreValid()
{
    QFETCH(double, width);
    QFETCH(double, height);
    const DesktopActions::SimulationPlans plans = builtInPlans(width, height);
    QVERIFY(plans.presentationReady);
    QVERIFY(LocalBusiness::validateFramePlan(QJsonObject::fromVariantMap(plans.kick), QStringLiteral("kick")));
    QVERIFY(LocalBusiness::validateFramePlan(QJsonObject::fromVariantMap(plans.carry), QStringLiteral("carry")));
    QVERIFY(LocalBusiness::validateFramePlan(QJsonObject::fromVariantMap(plans.walk), QStringLiteral("walk")));

    auto model = makeModel();
    // A fresh model is not ready until plans are installed with the ready flag set.
    QVERIFY(!presentationReady(*model));
    QVERIFY(model->setSimulationPlans(plans.kick, plans.carry, plans.walk, true));
    QVERIFY(presentationReady(*model));
}

void TestPracticeDeskChoreography::validateFramePlan_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariantMap>("plan");
    QTest::addColumn<bool>("valid");

    const QVariantMap kick = kickExample();
    const QVariantMap carry = smallestCarry();
    const QVariantMap walk = walkExample();

    // An empty plan of any kind is accepted and means no plan of that kind.
    QTest::newRow("empty kick") << "kick" << QVariantMap() << true;
    QTest::newRow("empty carry") << "carry" << QVariantMap() << true;
    QTest::newRow("empty walk") << "walk" << QVariantMap() << true;
    QTest::newRow("kick") << "kick" << kick << true;
    // A kick needs at least 3 frames, and its contact must fall strictly inside the clip. With 20
    // frames, contact 18 passes while contact 0 and contact 19 fail. A count of 241 frames is
    // refused.
    QTest::newRow("kick of 3 frames, contact 1") << "kick" << with(with(kick, "frameCount", 3), "contactFrame", 1)
                                                 << true;
    QTest::newRow("kick of 2 frames") << "kick" << with(with(kick, "frameCount", 2), "contactFrame", 1) << false;
    QTest::newRow("kick of 241 frames") << "kick" << with(kick, "frameCount", 241) << false;
    QTest::newRow("fractional frame count") << "kick" << with(kick, "frameCount", 20.5) << false;
    QTest::newRow("contact 0") << "kick" << with(kick, "contactFrame", 0) << false;
    QTest::newRow("contact on the second-last frame") << "kick" << with(kick, "contactFrame", 18) << true;
    QTest::newRow("contact on the last frame") << "kick" << with(kick, "contactFrame", 19) << false;
    // The fps bounds are inclusive: 12 and 60 pass, while 11.9, 60.1 and the text "24" fail.
    QTest::newRow("fps 12") << "kick" << with(kick, "fps", 12) << true;
    QTest::newRow("fps 11.9") << "kick" << with(kick, "fps", 11.9) << false;
    QTest::newRow("fps 60") << "kick" << with(kick, "fps", 60) << true;
    QTest::newRow("fps 60.1") << "kick" << with(kick, "fps", 60.1) << false;
    QTest::newRow("fps as text") << "kick" << with(kick, "fps", "24") << false;
    // Offsets must be whole numbers, and both offsetX and offsetY are required for a kick.
    QTest::newRow("offsetX 0.5") << "kick" << with(kick, "offsetX", 0.5) << false;
    QTest::newRow("offsetX 1000") << "kick" << with(kick, "offsetX", 1000) << true;
    QTest::newRow("offsetX missing") << "kick" << with(kick, "offsetX", QVariant()) << false;
    QTest::newRow("offsetY 1000.5") << "kick" << with(kick, "offsetY", 1000.5) << false;
    QTest::newRow("offsetY missing") << "kick" << with(kick, "offsetY", QVariant()) << false;
    // actionId must be non-empty text of at most 512 characters, with no NUL character.
    QTest::newRow("empty action") << "kick" << with(kick, "actionId", "") << false;
    QTest::newRow("action of 512") << "kick" << with(kick, "actionId", QString(512, u'k')) << true;
    QTest::newRow("action of 513") << "kick" << with(kick, "actionId", QString(513, u'k')) << false;
    QTest::newRow("NUL in action") << "kick" << with(kick, "actionId", QString(QStringLiteral("ki") + QChar(u'\0')))
                                   << false;
    QTest::newRow("action missing") << "kick" << with(kick, "actionId", QVariant()) << false;

    QTest::newRow("smallest carry") << "carry" << carry << true;
    QTest::newRow("carry of 5 frames") << "carry" << with(carry, "frameCount", 5) << false;
    // A 5-frame kick passes while a 5-frame carry fails, so the minimum frame count depends on the
    // plan kind.
    QTest::newRow("a carry needs 6 frames, a kick 3")
        << "kick" << with(with(kick, "frameCount", 5), "contactFrame", 1) << true;
    QTest::newRow("a carry does not read offsetX") << "carry" << with(carry, "offsetX", 0) << true;
    // Carry frames must strictly increase from contact to lift to hold end to release. Release may
    // not sit on the last frame: with 6 frames, release 5 fails.
    QTest::newRow("lift at contact") << "carry" << with(carry, "liftFrame", 1) << false;
    QTest::newRow("hold end at lift") << "carry" << with(carry, "holdEndFrame", 2) << false;
    QTest::newRow("release at hold end") << "carry" << with(carry, "releaseFrame", 3) << false;
    QTest::newRow("release on the last frame") << "carry" << with(carry, "releaseFrame", 5) << false;
    QTest::newRow("one offset short") << "carry" << with(carry, "iconOffsetsY", QVariantList {-4, 0, -20, -20, 0})
                                      << false;
    QTest::newRow("one offset too many")
        << "carry" << with(carry, "iconOffsetsY", QVariantList {-4, 0, -20, -20, 0, 0, 0}) << false;
    QTest::newRow("lifted at contact") << "carry" << with(carry, "iconOffsetsY", QVariantList {-4, -1, -20, -20, 0, 0})
                                       << false;
    QTest::newRow("lifted at release") << "carry" << with(carry, "iconOffsetsY", QVariantList {-4, 0, -20, -20, -1, 0})
                                       << false;
    QTest::newRow("lifted at the end") << "carry" << with(carry, "iconOffsetsY", QVariantList {-4, 0, -20, -20, 0, -1})
                                       << false;
    // -300 is accepted at any lifted frame, while -300.5 fails for being fractional and +4 fails
    // for being below the ground.
    QTest::newRow("offset -300") << "carry" << with(carry, "iconOffsetsY", QVariantList {-300, 0, -300, -20, 0, 0})
                                 << true;
    QTest::newRow("offset -300.5") << "carry" << with(carry, "iconOffsetsY", QVariantList {-300.5, 0, -20, -20, 0, 0})
                                   << false;
    QTest::newRow("offset below the ground")
        << "carry" << with(carry, "iconOffsetsY", QVariantList {4, 0, -20, -20, 0, 0}) << false;
    QTest::newRow("offset as text") << "carry" << with(carry, "iconOffsetsY", QVariantList {"-4", 0, -20, -20, 0, 0})
                                    << false;

    QTest::newRow("walk") << "walk" << walk << true;
    // The loop may start as late as frame 8, as long as it still ends inside the clip.
    QTest::newRow("walk starting at its last loop") << "walk" << with(walk, "startFrame", 8) << true;
    QTest::newRow("walk loop past the clip") << "walk" << with(walk, "startFrame", 9) << false;
    QTest::newRow("walk loop longer than the clip") << "walk" << with(walk, "frameCount", 17) << false;
    QTest::newRow("walk loop of 1 frame") << "walk" << with(walk, "frameCount", 1) << false;
    QTest::newRow("walk clip of 241 frames") << "walk" << with(walk, "clipFrameCount", 241) << false;
    QTest::newRow("walk without start") << "walk" << with(walk, "startFrame", QVariant()) << false;
}

void TestPracticeDeskChoreography::validateFramePlan()
{
    QFETCH(QString, kind);
    QFETCH(QVariantMap, plan);
    QFETCH(bool, valid);
    QCOMPARE(LocalBusiness::validateFramePlan(QJsonObject::fromVariantMap(plan), kind), valid);

    // A refused plan leaves the installed ones and the ready flag as they were.
    auto model = makeModel();
    // builtInPlans() without a size is used as a known-good baseline.
    const DesktopActions::SimulationPlans builtIn = builtInPlans();
    QVERIFY(model->setSimulationPlans(builtIn.kick, builtIn.carry, builtIn.walk, true));
    // Only the slot named by kind receives the row's plan. The other two keep the baseline, so the
    // result reflects that one plan alone.
    const QVariantMap kick = kind == QLatin1String("kick") ? plan : builtIn.kick;
    const QVariantMap carry = kind == QLatin1String("carry") ? plan : builtIn.carry;
    const QVariantMap walk = kind == QLatin1String("walk") ? plan : builtIn.walk;
    QCOMPARE(model->setSimulationPlans(kick, carry, walk, true), valid);
    // After an accepted install, ready holds only if both kick and carry are non-empty; walk may
    // be empty. For example, the "empty carry" row is accepted but clears ready. After a refusal,
    // the flag stays true from the earlier install.
    QCOMPARE(presentationReady(*model), valid ? !kick.isEmpty() && !carry.isEmpty() : true);
}

void TestPracticeDeskChoreography::stageDuration_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QVariantMap>("plan");
    QTest::addColumn<bool>("restoring");
    QTest::addColumn<double>("seconds");

    const QVariantMap kick = kickExample();
    const QVariantMap carry = builtInPlans().carry; // 12 fps, 24 frames, contact 3, lift 5, hold end 16
    QTest::newRow("waiting") << "waiting" << kick << false << 0.55;
    QTest::newRow("approach") << "approach" << kick << false << 0.9;
    // The expected values fit (contactFrame + 1) / fps: (8 + 1) / 24 = 0.375 for the kick, and (3
    // + 1) / 12 for the carry.
    QTest::newRow("kick contact") << "contact" << kick << false << 0.375;
    QTest::newRow("kick transport, short clip") << "transport" << kick << false << 1.25;
    // Transport covers the frames after contact, (frameCount - contactFrame - 1) / fps, but never
    // less than 1.25 s. With 60 frames that gives (60 - 8 - 1) / 24 = 51 / 24. With 20 frames, 11
    // / 24 falls below the floor, so the result is 1.25.
    QTest::newRow("kick transport, long clip") << "transport" << with(kick, "frameCount", 60) << false << 51.0 / 24;
    QTest::newRow("kick settle") << "settle" << kick << false << 0.75;
    QTest::newRow("carry contact") << "contact" << carry << true << 4.0 / 12;
    // For a carry, the lift frames after contact, (5 - 3) / 12, are added on top of 1.25 s.
    QTest::newRow("carry transport") << "transport" << carry << true << 2.0 / 12 + 1.25;
    QTest::newRow("carry settle") << "settle" << carry << true << 7.0 / 12;
    // Without a plan, fixed durations apply. An unknown phase name falls back to the 0.75 s used
    // for settle.
    QTest::newRow("no plan, contact") << "contact" << QVariantMap() << true << 0.35;
    QTest::newRow("no plan, transport") << "transport" << QVariantMap() << false << 1.25;
    QTest::newRow("no plan, settle") << "settle" << QVariantMap() << true << 0.75;
    QTest::newRow("unknown phase") << "dancing" << carry << true << 0.75;
}

void TestPracticeDeskChoreography::stageDuration()
{
    QFETCH(QString, phase);
    QFETCH(QVariantMap, plan);
    QFETCH(bool, restoring);
    QFETCH(double, seconds);
    // QCOMPARE on doubles compares fuzzily, so 51.0 / 24 and similar quotients match.
    QCOMPARE(LocalBusiness::stageDuration(phase, QJsonObject::fromVariantMap(plan), restoring), seconds);
}

void TestPracticeDeskChoreography::phasesEndOnFirstTickAfterTheirDuration()
{
    // 0.55 + 0.9 + 0.375 + 1.25 + 0.75 = 3.825 s of phases, each ended by the next 16 ms tick.
    auto model = makeModel();
    const DesktopActions::SimulationPlans builtIn = builtInPlans();
    // The kick example replaces the built-in kick so that the contact and transport durations are
    // the known 0.375 s and 1.25 s.
    QVERIFY(model->setSimulationPlans(kickExample(), builtIn.carry, builtIn.walk, true));
    QVERIFY(model->authorizeMischief(model->previewMischief()));
    QVERIFY(model->tease());
    QVERIFY(simulationBusy(*model));

    QStringList phases;
    QList<int> ticks;
    // Waiting draws no stage, so its 0.55 s is counted up front. Every later phase adds the
    // duration its stage reports on its first tick.
    double staged = 0.55;
    QString last = QStringLiteral("waiting");
    int count = 0;
    int ticksInPhase = 0;
    // The 1000-tick cap keeps a pass that never ends from hanging the test.
    while (simulationBusy(*model) && count < 1000) {
        m_clocks.advance(0.016);
        model->tick();
        ++count;
        ++ticksInPhase;
        const QVariantMap drawn = stage(*model);
        const QString phase = drawn.isEmpty() ? QStringLiteral("waiting") : drawn.value(QStringLiteral("phase")).toString();
        // Ending the pass records the final phase even though its name did not change. Each phase
        // begins on the tick that ended the previous one, so overshoot carries forward. For
        // example, waiting ends on tick 35 at 0.56 s. The approach then needs until 1.46 s, which
        // is reached first on tick 92, giving 57 ticks.
        if (phase != last || !simulationBusy(*model)) {
            phases.append(last);
            ticks.append(ticksInPhase);
            ticksInPhase = 0;
            last = phase;
            if (!drawn.isEmpty())
                staged += drawn.value(QStringLiteral("duration")).toDouble();
        }
    }
    QCOMPARE(phases, (QStringList {"waiting", "approach", "contact", "transport", "settle"}));
    QCOMPARE(ticks, (QList<int> {35, 57, 24, 79, 47}));
    QVERIFY(qAbs(staged - 3.825) < 1e-9);
}

void TestPracticeDeskChoreography::kickGoesAwayFromTarget_data()
{
    QTest::addColumn<int>("iconX");
    QTest::addColumn<double>("dir");
    QTest::newRow("icon at the right edge, kicked left") << 1150 << -1.0;
    QTest::newRow("icon at the left edge, kicked right") << 20 << 1.0;
}

void TestPracticeDeskChoreography::kickGoesAwayFromTarget()
{
    QFETCH(int, iconX);
    QFETCH(double, dir);
    // Writes a desk holding one icon at y 300. An icon near an edge forces the kick toward the
    // open side.
    QVERIFY(writeDesk(m_dir, m_clocks, QJsonArray {icon(QStringLiteral("lonely"), QStringLiteral("孤单"), iconX, 300)}));
    auto model = makeModel();
    const DesktopActions::SimulationPlans plans = builtInPlans();
    QVERIFY(model->setSimulationPlans(plans.kick, plans.carry, plans.walk, true));
    QVERIFY(model->authorizeMischief(model->previewMischief()));
    QVERIFY(model->tease());
    QVERIFY(tickUntilPhase(*model, m_clocks, QStringLiteral("contact")));

    const QJsonObject target = firstItem(diskReceipt(m_dir)).value(QStringLiteral("target")).toObject();
    // The receipt target lies to the right of the icon exactly when the kick goes right.
    QCOMPARE(target.value(QStringLiteral("x")).toInt() > iconX, dir > 0);
    // The pet works on the side opposite the kick direction, offsetX away from the icon, and faces
    // the way the icon will travel.
    const double workX = iconX - plans.kick.value(QStringLiteral("offsetX")).toDouble() * dir;
    const double workY = 300 - plans.kick.value(QStringLiteral("offsetY")).toDouble();
    const QVariantMap drawn = stage(*model);
    QCOMPARE(drawn.value(QStringLiteral("petX")).toDouble(), workX);
    QCOMPARE(drawn.value(QStringLiteral("petY")).toDouble(), workY);
    QCOMPARE(drawn.value(QStringLiteral("facesLeft")).toBool(), dir < 0);
    // The approach ended exactly on the work place, which became the resting place.
    QCOMPARE(model->simulation().value(QStringLiteral("petX")).toDouble(), workX);
    QCOMPARE(model->simulation().value(QStringLiteral("petY")).toDouble(), workY);
}

void TestPracticeDeskChoreography::walkLoopsDuringApproach()
{
    // A loop of 8 frames from frame 4 at 12 fps repeats every 2/3 s for as long as the approach.
    auto model = makeModel();
    const DesktopActions::SimulationPlans plans = builtInPlans();
    QVERIFY(model->setSimulationPlans(plans.kick, plans.carry, walkExample(), true));
    QVERIFY(model->authorizeMischief(model->previewMischief()));
    QVERIFY(model->tease());
    QVERIFY(tickUntilPhase(*model, m_clocks, QStringLiteral("approach")));
    // The monotonic time is set directly, without ticking, because the stage reads the clock when
    // it is drawn.
    const double start = *m_clocks.mono;
    // The expected frames match startFrame + floor(elapsed * 12) mod 8. For example, 0.67 s gives
    // 8.04, which wraps to frame 4; 0.89 s gives 10.68, so 10 mod 8 = 2 and the frame is 6.
    const QList<QPair<double, int>> expected {{0.0, 4}, {0.1, 5}, {0.6, 11}, {0.67, 4}, {0.76, 5}, {0.89, 6}};
    for (const auto &[elapsed, frame] : expected) {
        *m_clocks.mono = start + elapsed;
        const QVariantMap drawn = stage(*model);
        QCOMPARE(drawn.value(QStringLiteral("actionId")).toString(), QStringLiteral("walk"));
        QCOMPARE(drawn.value(QStringLiteral("frameOverride")).toInt(), frame);
    }
    *m_clocks.mono = start;
    QVERIFY(tickUntilPhase(*model, m_clocks, QStringLiteral("contact")));
    QCOMPARE(stage(*model).value(QStringLiteral("actionId")).toString(), QStringLiteral("kick"));
}

void TestPracticeDeskChoreography::newPlansStopOnlyOnChange_data()
{
    QTest::addColumn<bool>("firstWithCarry");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("stops");
    QTest::addColumn<bool>("readyAfter");

    // Re-sending identical plans leaves the pass running. A changed kick offset, a dropped walk
    // plan or ready=false stops it. A refused carry changes nothing. A pass started without a
    // carry plan stops even when the same plans are sent again, and stays not ready.
    QTest::newRow("the same plans again") << true << "same" << true << false << true;
    QTest::newRow("another kick offset") << true << "kick offset" << true << true << true;
    QTest::newRow("no walk plan") << true << "no walk" << true << true << true;
    QTest::newRow("not ready") << true << "not ready" << true << true << false;
    QTest::newRow("a refused carry plan") << true << "bad carry" << false << false << true;
    QTest::newRow("ready without carry, sent again") << false << "same" << true << true << false;
}

void TestPracticeDeskChoreography::newPlansStopOnlyOnChange()
{
    QFETCH(bool, firstWithCarry);
    QFETCH(QString, second);
    QFETCH(bool, accepted);
    QFETCH(bool, stops);
    QFETCH(bool, readyAfter);

    // A recovery pass from a stored receipt runs with or without a carry plan.
    const QJsonArray demo = PracticeDesk::demoIcons();
    // The first demo icon sits at 560, 488, and the receipt records it as moved there, so the
    // recovery pass has one item to restore.
    QJsonObject moved = demo.at(0).toObject();
    moved.insert(QStringLiteral("x"), 560);
    moved.insert(QStringLiteral("y"), 488);
    const QJsonObject receipt =
        receiptFor(demo, QJsonArray {receiptItem(demo.at(0).toObject(), 560, 488, QStringLiteral("moved"))});
    QVERIFY(writeDesk(m_dir, m_clocks, QJsonArray {moved, demo.at(1), demo.at(2)}, receipt));

    auto model = makeModel();
    const DesktopActions::SimulationPlans plans = builtInPlans();
    const QVariantMap carry = firstWithCarry ? plans.carry : QVariantMap();
    QVERIFY(model->setSimulationPlans(plans.kick, carry, plans.walk, true));
    // The recovery pass is started from the preview, and the plans are sent again while it is
    // still busy.
    QVERIFY(model->recoverMischief(model->previewRecovery()));
    QVERIFY(simulationBusy(*model));

    bool result = false;
    if (second == QLatin1String("same")) {
        result = model->setSimulationPlans(plans.kick, carry, plans.walk, true);
    } else if (second == QLatin1String("kick offset")) {
        result = model->setSimulationPlans(with(plans.kick, "offsetX", 200), carry, plans.walk, true);
    } else if (second == QLatin1String("no walk")) {
        result = model->setSimulationPlans(plans.kick, carry, QVariantMap(), true);
    } else if (second == QLatin1String("not ready")) {
        result = model->setSimulationPlans(plans.kick, carry, plans.walk, false);
    } else if (second == QLatin1String("bad carry")) {
        // Dropping the last entry leaves one offset too few, so validation refuses the carry plan.
        QVariantList offsets = plans.carry.value(QStringLiteral("iconOffsetsY")).toList();
        offsets.removeLast();
        result = model->setSimulationPlans(plans.kick, with(plans.carry, "iconOffsetsY", offsets), plans.walk, true);
    }
    QCOMPARE(result, accepted);
    QCOMPARE(simulationBusy(*model), !stops);
    QCOMPARE(presentationReady(*model), readyAfter);
    if (stops)
        QCOMPARE(model->simulation().value(QStringLiteral("status")).toString(), kStopped);

    // A stopped pass keeps its receipt open; a running one finishes.
    QVERIFY(tickUntilIdle(*model, m_clocks));
    const QString state = firstItem(diskReceipt(m_dir)).value(QStringLiteral("state")).toString();
    // A stopped pass leaves the item in the moved state for a later recovery. A pass that runs on
    // marks it as restored.
    QCOMPARE(state, stops ? QStringLiteral("moved") : QStringLiteral("restored"));
}

MIPO_BUSINESS_TEST_MAIN(TestPracticeDeskChoreography)
#include "tst_practicedeskchoreography.moc"
