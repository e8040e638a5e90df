/*
 * Drives the practice desk inside LocalBusiness through whole mischief rounds and recoveries with
 * fake clocks. It checks the stage drawn at chosen moments, the receipt and icons written to the
 * state file, and the status texts. The usual order is previewMischief, authorizeMischief with
 * that id, then tease to start a round. Ticks then pass the phases approach, contact, transport
 * and settle, and soothe or recoverMischief carries icons back through the same phases. Fault
 * hooks on StateFile steps and outside edits of the file test that a round stops, keeps its
 * receipt and can be recovered after reload. The static PracticeDesk checks for planning, free
 * places and record validation run directly and against loading.
 */
#include "practicedesksupport.h"

#include "business/practicedesk.h"

#include <cmath>
#include <limits>

using namespace DeskTest;

namespace {

// Status texts shown in simulation().status after each step; every test compares them verbatim.
const QString kPreviewed = QStringLiteral("范围已显示：当前模拟图标，最多 3 项，30 分钟内有效。");
const QString kAuthorized = QStringLiteral("已允许当前主宠在模拟范围内捣乱与搬回；等待下一次生气。");
const QString kRoundStarted = QStringLiteral("正在为这一轮选择模拟图标…");
const QString kRoundDone = QStringLiteral("已逐项确认移动 1 个模拟图标，等待安抚或直接恢复。");
const QString kRecovering = QStringLiteral("正在逐个恢复模拟图标…");
const QString kRecovered = QStringLiteral("模拟图标已核对回到原位。");
const QString kPartlyRecovered = QStringLiteral("模拟恢复：部分项目保留记录待处理。");
const QString kRevoked = QStringLiteral("模拟授权已关闭；恢复记录保留，可单独确认恢复。");
const QString kExpired = QStringLiteral("模拟授权已到期；可单独确认恢复。");
const QString kNoRoom = QStringLiteral("没有足够空位或范围已变化，本轮没有移动。");
const QString kHandMoved = QStringLiteral("你手动挪动了一个模拟图标，恢复时会保留它的新位置。");
const QString kDiscarded = QStringLiteral("已明确结案，模拟图标保持当前位置。");
// Same text that the local business test expects from model.error() once writing stops.
const QString kStoppedWriting = QStringLiteral("本地记录保存失败或被另一会话修改，已停止写入并保留原文件。");

// Item notes as the tests below match them: a written and confirmed icon, an icon found already at
// its original place, an icon kept where it is, and an icon that was removed or renamed.
const QString kNoteReadBack = QStringLiteral("已读回确认。");
const QString kNoteAlreadyHome = QStringLiteral("已核对原位置，无需再次写入。");
const QString kNoteKeptInPlace = QStringLiteral("已被手动移动或原位被占用，保留现状。");
const QString kNoteReplaced = QStringLiteral("项目已删除、改名或替换，未覆盖。");

// Positions and durations come from interpolation, so doubles are compared within 1e-6.
bool near(double actual, double expected)
{
    return std::abs(actual - expected) < 1e-6;
}

// Reads two keys as doubles and fails the test with both the actual and the expected pair printed
// to six decimals; do/while(false) makes it one statement after an if.
#define COMPARE_POINT(map, xKey, yKey, ex, ey)                                                                         \
    do {                                                                                                               \
        const double ax_ = (map).value(QStringLiteral(xKey)).toDouble();                                               \
        const double ay_ = (map).value(QStringLiteral(yKey)).toDouble();                                               \
        if (!near(ax_, (ex)) || !near(ay_, (ey)))                                                                      \
            QFAIL(qPrintable(QStringLiteral("%1,%2 is (%3, %4), expected (%5, %6)")                                    \
                                 .arg(QStringLiteral(xKey), QStringLiteral(yKey))                                      \
                                 .arg(ax_, 0, 'f', 6)                                                                  \
                                 .arg(ay_, 0, 'f', 6)                                                                  \
                                 .arg(double(ex), 0, 'f', 6)                                                           \
                                 .arg(double(ey), 0, 'f', 6)));                                                        \
    } while (false)

double numberIn(const QVariantMap &map, const char *key)
{
    return map.value(QLatin1String(key)).toDouble();
}

QString statusOf(const LocalBusiness &model)
{
    return model.simulation().value(QStringLiteral("status")).toString();
}

bool busy(const LocalBusiness &model)
{
    return model.simulation().value(QStringLiteral("busy")).toBool();
}

bool hasRecovery(const LocalBusiness &model)
{
    return model.simulation().value(QStringLiteral("hasRecovery")).toBool();
}

// Converted to QJsonArray so memory icons compare directly with diskIcons.
QJsonArray memoryIcons(const LocalBusiness &model)
{
    return QJsonArray::fromVariantList(model.simulation().value(QStringLiteral("icons")).toList());
}

QJsonObject memoryReceipt(const LocalBusiness &model)
{
    return QJsonObject::fromVariantMap(model.simulation().value(QStringLiteral("receipt")).toMap());
}

// QJsonValue::toInt returns 0 for a missing or fractional value.
int x(const QJsonObject &object)
{
    return object.value(QStringLiteral("x")).toInt();
}

int y(const QJsonObject &object)
{
    return object.value(QStringLiteral("y")).toInt();
}

} // namespace

class TestPracticeDesk : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void wholeRoundAndRecovery();
    void interruptedMoveRecoversAfterReload_data();
    void interruptedMoveRecoversAfterReload();
    void authorizationRefusals_data();
    void authorizationRefusals();
    void roundNeedsEveryGate_data();
    void roundNeedsEveryGate();
    void revokeMidRoundKeepsReceipt_data();
    void revokeMidRoundKeepsReceipt();
    void clockJumps_data();
    void clockJumps();
    void receiptChangedOnDiskStopsWriting();
    void unconfirmedReadBackStopsTheRound();
    void handMovesBecomeConflicts();
    void recoveryExaminesEachItem_data();
    void recoveryExaminesEachItem();
    void reducedMotionRoundEndsTickAfterCommit();
    void crowdedDesk();
    void positionFree_data();
    void positionFree();
    void recordChecks_data();
    void recordChecks();

private:
    std::unique_ptr<LocalBusiness> makeModel();
    // Authorizes the desk as it stands and teases the pet into a round.
    bool startRound(LocalBusiness &model);
    void checkPhaseEnded(double phaseStart, double duration);
    QVariantMap probe(const LocalBusiness &model, double phaseStart, double elapsed);

    // Recreated in init(), so every test function starts with an empty temporary tree.
    std::unique_ptr<QTemporaryDir> m_temp;
    QString m_dir;
    // Reset per test; tests move the monotonic clock by advance, by tick helpers or by writing
    // through mono.
    FakeClocks m_clocks;
};

void TestPracticeDesk::init()
{
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    m_dir = m_temp->path() + QStringLiteral("/business");
    m_clocks = FakeClocks();
}

std::unique_ptr<LocalBusiness> TestPracticeDesk::makeModel()
{
    return std::make_unique<LocalBusiness>(m_dir, profile, pet, m_clocks.clocks());
}

bool TestPracticeDesk::startRound(LocalBusiness &model)
{
    // Stops at the first failed gate, so false can leave plans installed or a preview pending.
    if (!installBuiltInPlans(model))
        return false;
    const QString previewId = model.previewMischief();
    return !previewId.isEmpty() && model.authorizeMischief(previewId) && model.tease() && busy(model);
}

// A phase ends at the first 16 ms tick at which its duration has passed.
void TestPracticeDesk::checkPhaseEnded(double phaseStart, double duration)
{
    // The phase must have run its full duration, and one 16 ms tick earlier it must not have; e.g.
    // start 0 and duration 0.55 put now in [0.55, 0.566).
    const double now = *m_clocks.mono;
    QVERIFY2(now - phaseStart >= duration, qPrintable(QString::number(now - phaseStart)));
    QVERIFY2(now - 0.016 - phaseStart < duration, qPrintable(QString::number(now - phaseStart)));
}

// The stage as drawn `elapsed` seconds into the phase, without letting the desk step.
QVariantMap TestPracticeDesk::probe(const LocalBusiness &model, double phaseStart, double elapsed)
{
    // stage reads the monotonic clock, so setting it briefly and restoring it shows any moment of
    // the phase without a tick.
    const double saved = *m_clocks.mono;
    *m_clocks.mono = phaseStart + elapsed;
    const QVariantMap drawn = stage(model);
    *m_clocks.mono = saved;
    return drawn;
}

void TestPracticeDesk::wholeRoundAndRecovery()
{
    auto model = makeModel();
    // Plans must be installed before the desk reports presentationReady.
    QVERIFY(installBuiltInPlans(*model));
    const DesktopActions::SimulationPlans plans = builtInPlans();
    QVERIFY(model->simulation().value(QStringLiteral("presentationReady")).toBool());

    const QString previewId = model->previewMischief();
    QVERIFY(!previewId.isEmpty());
    QCOMPARE(statusOf(*model), kPreviewed);
    // Sixty seconds pass between preview and authorization, inside the window that
    // authorizationRefusals puts just below 120 s.
    m_clocks.advance(60);
    QVERIFY(model->authorizeMischief(previewId));
    QCOMPARE(statusOf(*model), kAuthorized);
    QVERIFY(model->simulation().value(QStringLiteral("authorized")).toBool());
    // Authorizing consumes the preview, so its id is cleared.
    QVERIFY(model->simulation().value(QStringLiteral("previewId")).toString().isEmpty());

    // The receipt is on disk before anything moves.
    const QJsonArray before = diskIcons(m_dir);
    // The demo desk holds three icons.
    QCOMPARE(before.size(), 3);
    QVERIFY(model->tease());
    // The round's waiting phase counts from this moment.
    const double roundStart = *m_clocks.mono;
    QVERIFY(busy(*model));
    QCOMPARE(statusOf(*model), kRoundStarted);
    // Nothing is drawn while the round waits.
    QVERIFY(stage(*model).isEmpty());
    // The planned receipt has schema 1, the owner key for this profile and pet without an owner,
    // the icons as they were, and one planned item with an empty note; the icons on disk are
    // unchanged.
    const QJsonObject planned = diskReceipt(m_dir);
    QCOMPARE(planned.value(QStringLiteral("schema")).toInt(), 1);
    QCOMPARE(planned.value(QStringLiteral("ownerKey")).toString(), LocalBusiness::fileIdFor(profile, QString(), pet));
    QCOMPARE(planned.value(QStringLiteral("before")).toArray(), before);
    QCOMPARE(planned.value(QStringLiteral("items")).toArray().size(), 1);
    QCOMPARE(firstItem(planned).value(QStringLiteral("state")).toString(), QStringLiteral("planned"));
    QCOMPARE(firstItem(planned).value(QStringLiteral("note")).toString(), QString());
    QCOMPARE(diskIcons(m_dir), before);

    const QJsonObject original = firstItem(planned).value(QStringLiteral("original")).toObject();
    const QJsonObject target = firstItem(planned).value(QStringLiteral("target")).toObject();
    const QString iconId = original.value(QStringLiteral("id")).toString();
    QVERIFY(before.contains(original));
    const double ox = x(original), oy = y(original), tx = x(target), ty = y(target);
    // +1 when the target is to the right of the icon or in its column, otherwise -1.
    const double dir = tx >= ox ? 1 : -1;
    // The work spot is the kick plan's offsetX away from the icon on the side opposite the target;
    // e.g. an icon at 150 with the target to the right and offsetX 40 gives workX 110. Its y is oy
    // minus offsetY.
    const double workX = ox - numberIn(plans.kick, "offsetX") * dir;
    const double workY = oy - numberIn(plans.kick, "offsetY");

    // Waiting, then the walk to the icon on the looping walk clip.
    QVERIFY(tickUntilPhase(*model, m_clocks, QStringLiteral("approach")));
    // Waiting lasts 0.55 s before the approach.
    checkPhaseEnded(roundStart, 0.55);
    double phaseStart = *m_clocks.mono;
    QVariantMap drawn = probe(*model, phaseStart, 0);
    // The pet starts the walk from (240, 620).
    COMPARE_POINT(drawn, "petX", "petY", 240, 620);
    COMPARE_POINT(drawn, "iconX", "iconY", ox, oy);
    QCOMPARE(drawn.value(QStringLiteral("iconId")).toString(), iconId);
    QCOMPARE(drawn.value(QStringLiteral("actionId")).toString(), QStringLiteral("walk"));
    // The walk begins on frame 0 with no hand frame (-1), outside recovery and unverified; the
    // approach lasts 0.9 s.
    QCOMPARE(drawn.value(QStringLiteral("frameOverride")).toInt(), 0);
    QCOMPARE(drawn.value(QStringLiteral("handFrame")).toInt(), -1);
    QCOMPARE(drawn.value(QStringLiteral("recovery")).toBool(), false);
    QCOMPARE(drawn.value(QStringLiteral("verified")).toBool(), false);
    QCOMPARE(drawn.value(QStringLiteral("duration")).toDouble(), 0.9);
    // The stage map has exactly 15 keys, so adding a key means updating this count.
    QCOMPARE(drawn.size(), 15);
    // At 0.45 of 0.9 s the pet is at the midpoint between start and work spot, on walk frame 5; at
    // the end it reaches frame 10.
    drawn = probe(*model, phaseStart, 0.45);
    COMPARE_POINT(drawn, "petX", "petY", (240 + workX) / 2, (620 + workY) / 2);
    QCOMPARE(drawn.value(QStringLiteral("frameOverride")).toInt(), 5);
    // facesLeft is true when the midpoint lies left of the start.
    QCOMPARE(drawn.value(QStringLiteral("facesLeft")).toBool(), 240 > (240 + workX) / 2);
    drawn = probe(*model, phaseStart, 0.9);
    COMPARE_POINT(drawn, "petX", "petY", workX, workY);
    QCOMPARE(drawn.value(QStringLiteral("frameOverride")).toInt(), 10);

    // The kick: the pet stands behind the icon, away from the target, and the clip reaches contact.
    QVERIFY(tickUntilPhase(*model, m_clocks, QStringLiteral("contact")));
    // The approach lasted 0.9 s.
    checkPhaseEnded(phaseStart, 0.9);
    COMPARE_POINT(model->simulation(), "petX", "petY", workX, workY);
    phaseStart = *m_clocks.mono;
    // Contact lasts 7/12 s. Probes at 0.29 s and just before the end give frames 3 and 6, which
    // fits 12 frames a second rounded down (0.29 × 12 = 3.48).
    const double contactDuration = 7.0 / 12;
    drawn = probe(*model, phaseStart, 0);
    COMPARE_POINT(drawn, "petX", "petY", workX, workY);
    COMPARE_POINT(drawn, "iconX", "iconY", ox, oy);
    QCOMPARE(drawn.value(QStringLiteral("actionId")).toString(), QStringLiteral("kick"));
    QCOMPARE(drawn.value(QStringLiteral("frameOverride")).toInt(), 0);
    // During the kick the pet faces the target: left when the icon is right of it.
    QCOMPARE(drawn.value(QStringLiteral("facesLeft")).toBool(), ox > tx);
    QVERIFY(near(drawn.value(QStringLiteral("duration")).toDouble(), contactDuration));
    QCOMPARE(probe(*model, phaseStart, 0.29).value(QStringLiteral("frameOverride")).toInt(), 3);
    QCOMPARE(probe(*model, phaseStart, contactDuration - 0.001).value(QStringLiteral("frameOverride")).toInt(), 6);
    // Nothing is written while the kick plays.
    QCOMPARE(diskIcons(m_dir), before);

    // Contact commits the move: written, read back and recorded before the icon is drawn moving.
    QVERIFY(tickUntilPhase(*model, m_clocks, QStringLiteral("transport")));
    checkPhaseEnded(phaseStart, contactDuration);
    // After the commit the item is moved with the read-back note, and the before list is kept as
    // it was.
    const QJsonObject moved = diskReceipt(m_dir);
    QCOMPARE(firstItem(moved).value(QStringLiteral("state")).toString(), QStringLiteral("moved"));
    QCOMPARE(firstItem(moved).value(QStringLiteral("note")).toString(), kNoteReadBack);
    QCOMPARE(moved.value(QStringLiteral("before")).toArray(), before);
    const QJsonArray afterMove = diskIcons(m_dir);
    // The icons in memory equal those on disk after the commit.
    QCOMPARE(afterMove, memoryIcons(*model));
    // Only the kicked icon moved, to its target with the same set of keys; every other icon is
    // identical to its snapshot.
    for (const QJsonValue &value : before) {
        const QJsonObject was = value.toObject();
        const QJsonObject now = iconById(afterMove, was.value(QStringLiteral("id")).toString());
        if (was == original) {
            QCOMPARE(x(now), int(tx));
            QCOMPARE(y(now), int(ty));
            QCOMPARE(now.keys(), was.keys());
        } else {
            QCOMPARE(now, was);
        }
    }
    phaseStart = *m_clocks.mono;
    drawn = probe(*model, phaseStart, 0);
    COMPARE_POINT(drawn, "iconX", "iconY", ox, oy);
    // Transport starts on kick frame 7, right after contact's last frame 6, and is marked verified
    // now that the move is committed.
    QCOMPARE(drawn.value(QStringLiteral("frameOverride")).toInt(), 7);
    QCOMPARE(drawn.value(QStringLiteral("verified")).toBool(), true);
    // Halfway through the 1.25 s slide the icon has covered 0.875 of the distance, so it covers
    // more ground in the first half; the pet stays at the work spot.
    drawn = probe(*model, phaseStart, 0.625);
    COMPARE_POINT(drawn, "iconX", "iconY", ox + (tx - ox) * 0.875, oy + (ty - oy) * 0.875);
    COMPARE_POINT(drawn, "petX", "petY", workX, workY);
    QCOMPARE(drawn.value(QStringLiteral("frameOverride")).toInt(), 11);
    drawn = probe(*model, phaseStart, 1.25);
    // At 1.25 s the icon is drawn on its target.
    COMPARE_POINT(drawn, "iconX", "iconY", tx, ty);

    QVERIFY(tickUntilPhase(*model, m_clocks, QStringLiteral("settle")));
    checkPhaseEnded(phaseStart, 1.25);
    phaseStart = *m_clocks.mono;
    // Settle holds the icon on its target and the pet at the work spot, on frame 11.
    drawn = probe(*model, phaseStart, 0.4);
    COMPARE_POINT(drawn, "iconX", "iconY", tx, ty);
    COMPARE_POINT(drawn, "petX", "petY", workX, workY);
    QCOMPARE(drawn.value(QStringLiteral("frameOverride")).toInt(), 11);

    QVERIFY(tickUntilIdle(*model, m_clocks));
    // Settle lasts 0.75 s, after which the round is idle with an open recovery.
    checkPhaseEnded(phaseStart, 0.75);
    QCOMPARE(statusOf(*model), kRoundDone);
    QVERIFY(stage(*model).isEmpty());
    COMPARE_POINT(model->simulation(), "petX", "petY", workX, workY);
    QVERIFY(hasRecovery(*model));
    // The simulation reports no real desktop writes.
    QCOMPARE(model->simulation().value(QStringLiteral("realDesktopWrites")).toInt(), 0);

    // Soothing the pet carries the icon home on the carry clip while the authorization lasts.
    QVERIFY(model->soothe());
    QVERIFY(busy(*model));
    QVERIFY(model->simulation().value(QStringLiteral("restoring")).toBool());
    QCOMPARE(statusOf(*model), kRecovering);
    // The carry plan's offsetY places the pet above the icon it lifts; iconOffsetsY gives the
    // icon's drawn offset per carry frame.
    const double carryOffY = numberIn(plans.carry, "offsetY");
    const QVariantList offsets = plans.carry.value(QStringLiteral("iconOffsetsY")).toList();
    // Pick-up spot (tx, ty - offsetY) and put-down spot (ox, oy - offsetY).
    const double ax = tx, ay = ty - carryOffY, bx = ox, by = oy - carryOffY;

    phaseStart = *m_clocks.mono;
    // Recovery also waits 0.55 s before walking.
    QVERIFY(tickUntilPhase(*model, m_clocks, QStringLiteral("approach")));
    checkPhaseEnded(phaseStart, 0.55);
    phaseStart = *m_clocks.mono;
    drawn = probe(*model, phaseStart, 0);
    COMPARE_POINT(drawn, "petX", "petY", workX, workY);
    COMPARE_POINT(drawn, "iconX", "iconY", tx, ty);
    QCOMPARE(drawn.value(QStringLiteral("recovery")).toBool(), true);
    QCOMPARE(drawn.value(QStringLiteral("actionId")).toString(), QStringLiteral("walk"));
    QCOMPARE(drawn.value(QStringLiteral("handFrame")).toInt(), -1);
    QCOMPARE(drawn.value(QStringLiteral("lifted")).toBool(), false);
    // The approach ends at the pick-up spot.
    COMPARE_POINT(probe(*model, phaseStart, 0.9), "petX", "petY", ax, ay);

    QVERIFY(tickUntilPhase(*model, m_clocks, QStringLiteral("contact")));
    checkPhaseEnded(phaseStart, 0.9);
    phaseStart = *m_clocks.mono;
    drawn = probe(*model, phaseStart, 0);
    COMPARE_POINT(drawn, "petX", "petY", ax, ay);
    COMPARE_POINT(drawn, "iconX", "iconY", tx, ty);
    QCOMPARE(drawn.value(QStringLiteral("actionId")).toString(), QStringLiteral("carry"));
    // In carry contact the icon is lifted and the hand frame follows the clip: 0 at the start, 3
    // at 0.3 s.
    QCOMPARE(drawn.value(QStringLiteral("lifted")).toBool(), true);
    QCOMPARE(drawn.value(QStringLiteral("handFrame")).toInt(), 0);
    drawn = probe(*model, phaseStart, 0.3);
    QCOMPARE(drawn.value(QStringLiteral("frameOverride")).toInt(), 3);
    QCOMPARE(drawn.value(QStringLiteral("handFrame")).toInt(), 3);

    QVERIFY(tickUntilPhase(*model, m_clocks, QStringLiteral("transport")));
    // Carry contact lasts 4/12 s; the restore is committed when it ends, before the icon is drawn
    // travelling, so disk icons already equal the snapshot and the item reads restored.
    checkPhaseEnded(phaseStart, 4.0 / 12);
    QCOMPARE(diskIcons(m_dir), before);
    QCOMPARE(firstItem(diskReceipt(m_dir)).value(QStringLiteral("state")).toString(), QStringLiteral("restored"));
    QCOMPARE(firstItem(diskReceipt(m_dir)).value(QStringLiteral("note")).toString(), kNoteReadBack);
    phaseStart = *m_clocks.mono;
    // The icon waits 2/12 s before it travels for 1.25 s, so transport lasts about 1.417 s.
    const double liftDelay = 2.0 / 12;
    const double transportDuration = liftDelay + 1.25;
    drawn = probe(*model, phaseStart, 0);
    COMPARE_POINT(drawn, "petX", "petY", ax, ay);
    // Transport starts on carry frame 4 with the icon drawn at its target plus that frame's
    // iconOffsetsY entry.
    COMPARE_POINT(drawn, "iconX", "iconY", tx, ty + offsets.at(4).toDouble());
    QCOMPARE(drawn.value(QStringLiteral("frameOverride")).toInt(), 4);
    QVERIFY(near(drawn.value(QStringLiteral("duration")).toDouble(), transportDuration));
    // Halfway through the travel, at liftDelay + 0.625 s, pet and icon are at the midpoints of
    // their paths, on frame 13.
    drawn = probe(*model, phaseStart, liftDelay + 0.625);
    QCOMPARE(drawn.value(QStringLiteral("frameOverride")).toInt(), 13);
    // Frame 13's offset must be below -30, so the midpoint check compares against a clearly offset
    // icon.
    QVERIFY(offsets.at(13).toDouble() < -30);
    COMPARE_POINT(drawn, "petX", "petY", (ax + bx) / 2, (ay + by) / 2);
    COMPARE_POINT(drawn, "iconX", "iconY", (tx + ox) / 2, (ty + oy) / 2 + offsets.at(13).toDouble());
    drawn = probe(*model, phaseStart, transportDuration);
    COMPARE_POINT(drawn, "petX", "petY", bx, by);
    COMPARE_POINT(drawn, "iconX", "iconY", ox, oy + offsets.at(16).toDouble());
    QCOMPARE(drawn.value(QStringLiteral("frameOverride")).toInt(), 16);

    QVERIFY(tickUntilPhase(*model, m_clocks, QStringLiteral("settle")));
    checkPhaseEnded(phaseStart, transportDuration);
    phaseStart = *m_clocks.mono;
    drawn = probe(*model, phaseStart, 0);
    // Settle runs from frame 17 to frame 23 at 7/12 s, when the icon sits on its original place
    // with no offset.
    QCOMPARE(drawn.value(QStringLiteral("frameOverride")).toInt(), 17);
    COMPARE_POINT(drawn, "iconX", "iconY", ox, oy + offsets.at(17).toDouble());
    drawn = probe(*model, phaseStart, 7.0 / 12);
    QCOMPARE(drawn.value(QStringLiteral("frameOverride")).toInt(), 23);
    COMPARE_POINT(drawn, "iconX", "iconY", ox, oy);
    COMPARE_POINT(drawn, "petX", "petY", bx, by);

    QVERIFY(tickUntilIdle(*model, m_clocks));
    // After recovery no item is open, memory and disk icons equal the snapshot, the receipt in
    // memory equals the one on disk, and the pet stays at the put-down spot.
    QCOMPARE(statusOf(*model), kRecovered);
    QVERIFY(!hasRecovery(*model));
    QCOMPARE(memoryIcons(*model), before);
    QCOMPARE(diskIcons(m_dir), before);
    QCOMPARE(memoryReceipt(*model), diskReceipt(m_dir));
    COMPARE_POINT(model->simulation(), "petX", "petY", bx, by);
}

void TestPracticeDesk::interruptedMoveRecoversAfterReload_data()
{
    QTest::addColumn<bool>("duringRecovery");
    QTest::addColumn<int>("failingCommit");
    QTest::addColumn<QString>("diskState");
    QTest::addColumn<bool>("diskIconMoved");
    QTest::addColumn<QString>("recoveredNote");

    // A commit writes the receipt, then the icon, then the receipt again.
    QTest::newRow("round, receipt save fails") << false << 1 << "planned" << false << QString();
    QTest::newRow("round, between receipt saves, icon unwritten") << false << 2 << "submitting" << false
                                                                  << kNoteAlreadyHome;
    QTest::newRow("round, between receipt saves, icon written") << false << 3 << "submitting" << true
                                                               << kNoteReadBack;
    // During recovery the icon starts at its target, so an unwritten icon is still moved and a
    // written one is already home.
    QTest::newRow("recovery, receipt save fails") << true << 1 << "moved" << true << kNoteReadBack;
    QTest::newRow("recovery, between receipt saves, icon unwritten") << true << 2 << "restoring" << true
                                                                     << kNoteReadBack;
    QTest::newRow("recovery, between receipt saves, icon written") << true << 3 << "restoring" << false
                                                                   << kNoteAlreadyHome;
}

void TestPracticeDesk::interruptedMoveRecoversAfterReload()
{
    QFETCH(bool, duringRecovery);
    QFETCH(int, failingCommit);
    QFETCH(QString, diskState);
    QFETCH(bool, diskIconMoved);
    QFETCH(QString, recoveredNote);

    QJsonArray before;
    QJsonObject target;
    QString iconId;
    {
        auto model = makeModel();
        before = memoryIcons(*model);
        QVERIFY(startRound(*model));
        const QJsonObject item = firstItem(memoryReceipt(*model));
        target = item.value(QStringLiteral("target")).toObject();
        iconId = item.value(QStringLiteral("original")).toObject().value(QStringLiteral("id")).toString();
        // Recovery rows finish the round and start a recovery before reaching the contact phase.
        if (duringRecovery) {
            QVERIFY(tickUntilIdle(*model, m_clocks));
            const QString recoveryId = model->previewRecovery();
            QVERIFY(model->recoverMischief(recoveryId));
        }
        QVERIFY(tickUntilPhase(*model, m_clocks, QStringLiteral("contact")));

        // Fails the chosen commit on the state file for as long as the hook lives.
        StateFile::ScopedFaultHook crash(failNth(StateFile::Step::Commit, statePath(m_dir), failingCommit));
        // Ticks up to 100 times until the model stops writing; the round ends at the same moment.
        QVERIFY(tickUntil(*model, m_clocks, [&model] { return !model->writable(); }, 100));
        QVERIFY(!busy(*model));
        QCOMPARE(model->error(), kStoppedWriting);
    }

    // What the interrupted session left behind.
    const QJsonObject leftReceipt = diskReceipt(m_dir);
    QCOMPARE(leftReceipt.value(QStringLiteral("before")).toArray(), before);
    QCOMPARE(firstItem(leftReceipt).value(QStringLiteral("state")).toString(), diskState);
    const QJsonObject leftIcon = iconById(diskIcons(m_dir), iconId);
    // diskIconMoved says whether the icon differs from its snapshot; when it does, it sits exactly
    // on the target.
    QCOMPARE(leftIcon == iconById(before, iconId), !diskIconMoved);
    if (diskIconMoved) {
        QCOMPARE(x(leftIcon), x(target));
        QCOMPARE(y(leftIcon), y(target));
    }

    // A fresh model on the same files stays writable and offers recovery only when an item is left
    // open.
    auto reloaded = makeModel();
    QVERIFY(reloaded->writable());
    QCOMPARE(hasRecovery(*reloaded), !recoveredNote.isEmpty());
    if (recoveredNote.isEmpty()) {
        // With nothing open, mischief can be previewed again and the icons match the snapshot.
        QVERIFY(reloaded->previewRecovery().isEmpty());
        QVERIFY(!reloaded->previewMischief().isEmpty());
        QCOMPARE(memoryIcons(*reloaded), before);
        return;
    }

    // An open receipt blocks new mischief until it is recovered.
    QVERIFY(reloaded->previewMischief().isEmpty());
    const QString recoveryId = reloaded->previewRecovery();
    QVERIFY(!recoveryId.isEmpty());
    QVERIFY(reloaded->recoverMischief(recoveryId));
    QVERIFY(tickUntilIdle(*reloaded, m_clocks));
    QCOMPARE(statusOf(*reloaded), kRecovered);
    QVERIFY(!hasRecovery(*reloaded));
    QCOMPARE(memoryIcons(*reloaded), before);
    QCOMPARE(diskIcons(m_dir), before);
    const QJsonObject item = firstItem(diskReceipt(m_dir));
    QCOMPARE(item.value(QStringLiteral("state")).toString(), QStringLiteral("restored"));
    // The note shows whether the recovery wrote the icon or found it already home.
    QCOMPARE(item.value(QStringLiteral("note")).toString(), recoveredNote);
}

void TestPracticeDesk::authorizationRefusals_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("fresh preview") << "none" << true;
    // A preview can be authorized below 120 s: 119.9 s passes and exactly 120 s fails.
    QTest::newRow("preview 119.9 s old") << "age 119.9" << true;
    QTest::newRow("preview 120 s old") << "age 120" << false;
    QTest::newRow("another id") << "other id" << false;
    QTest::newRow("empty id") << "empty id" << false;
    // A hand move after the preview makes the shown desk differ from the current one.
    QTest::newRow("icon moved since the preview") << "hand move" << false;
    QTest::newRow("replaced by a newer preview") << "previewed again" << false;
    // The file is altered from outside, so the next flush fails and writing stops.
    QTest::newRow("record stopped writing") << "not writable" << false;
}

void TestPracticeDesk::authorizationRefusals()
{
    QFETCH(QString, change);
    QFETCH(bool, accepted);

    auto model = makeModel();
    QString previewId = model->previewMischief();
    QVERIFY(!previewId.isEmpty());
    if (change == QLatin1String("age 119.9")) {
        m_clocks.advance(119.9);
    } else if (change == QLatin1String("age 120")) {
        m_clocks.advance(120);
    } else if (change == QLatin1String("other id")) {
        // A well-formed id that this model did not issue.
        previewId = QStringLiteral("8d3c2b1a-0f9e-4d7c-8b6a-5f4e3d2c1b0a");
    } else if (change == QLatin1String("empty id")) {
        previewId.clear();
    } else if (change == QLatin1String("hand move")) {
        QVERIFY(model->moveSimulationIcon(QStringLiteral("demo-folder"), 850, 500));
    } else if (change == QLatin1String("previewed again")) {
        // A second preview replaces the first, whose id is then refused.
        QVERIFY(!model->previewMischief().isEmpty());
    } else if (change == QLatin1String("not writable")) {
        QVERIFY(writeAll(statePath(m_dir), readAll(statePath(m_dir)) + ' '));
        QVERIFY(!model->flush());
    }

    // A refused authorization leaves the status text as it was.
    const QString statusBefore = statusOf(*model);
    QCOMPARE(model->authorizeMischief(previewId), accepted);
    QCOMPARE(model->simulation().value(QStringLiteral("authorized")).toBool(), accepted);
    QCOMPARE(statusOf(*model), accepted ? kAuthorized : statusBefore);
}

void TestPracticeDesk::roundNeedsEveryGate_data()
{
    QTest::addColumn<QString>("gate");
    QTest::addColumn<bool>("starts");
    QTest::newRow("all gates open") << "none" << true;
    QTest::newRow("no plans") << "no plans" << false;
    QTest::newRow("ready without a carry plan") << "no carry" << false;
    QTest::newRow("not authorized") << "not authorized" << false;
    QTest::newRow("policy forbids") << "policy" << false;
    QTest::newRow("authorization ran out") << "expired" << false;
}

void TestPracticeDesk::roundNeedsEveryGate()
{
    QFETCH(QString, gate);
    QFETCH(bool, starts);

    auto model = makeModel();
    const DesktopActions::SimulationPlans plans = builtInPlans();
    // Kick and walk plans without carry are accepted by setSimulationPlans, yet tease starts no
    // round.
    if (gate == QLatin1String("no carry"))
        QVERIFY(model->setSimulationPlans(plans.kick, QVariantMap(), plans.walk, true));
    else if (gate != QLatin1String("no plans"))
        QVERIFY(model->setSimulationPlans(plans.kick, plans.carry, plans.walk, true));
    // Every row but one authorizes a fresh preview.
    if (gate != QLatin1String("not authorized"))
        QVERIFY(model->authorizeMischief(model->previewMischief()));
    if (gate == QLatin1String("policy"))
        model->setPolicyAllows(false);
    // 1800 s ends the authorization before the tease.
    if (gate == QLatin1String("expired"))
        m_clocks.advance(1800);

    // tease returns true in every row; only busy and a receipt on disk show that a round started.
    QVERIFY(model->tease());
    QCOMPARE(busy(*model), starts);
    QCOMPARE(diskReceipt(m_dir).isEmpty(), !starts);
}

void TestPracticeDesk::revokeMidRoundKeepsReceipt_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QString>("itemState");
    // Revoking during the approach leaves the item planned; revoking while the icon slides leaves
    // it moved.
    QTest::newRow("while walking to the icon") << "approach" << "planned";
    QTest::newRow("while the kicked icon slides") << "transport" << "moved";
}

void TestPracticeDesk::revokeMidRoundKeepsReceipt()
{
    QFETCH(QString, phase);
    QFETCH(QString, itemState);

    auto model = makeModel();
    const QJsonArray before = memoryIcons(*model);
    QVERIFY(startRound(*model));
    QVERIFY(tickUntilPhase(*model, m_clocks, phase));
    // 0.2 s into the phase, so the pet has left the phase's start position.
    m_clocks.advance(0.2);
    const QVariantMap drawn = stage(*model);
    const QJsonObject receipt = memoryReceipt(*model);

    model->revokeMischief();
    QVERIFY(!busy(*model));
    QVERIFY(!model->simulation().value(QStringLiteral("authorized")).toBool());
    QCOMPARE(statusOf(*model), kRevoked);
    // Revoking stops the round where it is: the pet stays at the position last drawn, and the
    // receipt in memory and on disk is unchanged.
    COMPARE_POINT(model->simulation(), "petX", "petY", numberIn(drawn, "petX"), numberIn(drawn, "petY"));
    QCOMPARE(memoryReceipt(*model), receipt);
    QCOMPARE(diskReceipt(m_dir), receipt);
    QCOMPARE(firstItem(receipt).value(QStringLiteral("state")).toString(), itemState);

    // Only a moved item leaves an open recovery; a planned one has nothing to undo.
    const bool open = itemState != QLatin1String("planned");
    QCOMPARE(hasRecovery(*model), open);
    // A further 1.6 s of ticks neither resumes the round nor changes the receipt.
    for (int i = 0; i < 100; ++i) {
        m_clocks.advance(0.016);
        model->tick();
    }
    QVERIFY(!busy(*model));
    QCOMPARE(diskReceipt(m_dir), receipt);
    if (!open) {
        QCOMPARE(diskIcons(m_dir), before);
        return;
    }
    // Recovery needs no authorization.
    QVERIFY(model->recoverMischief(model->previewRecovery()));
    QVERIFY(tickUntilIdle(*model, m_clocks));
    QCOMPARE(statusOf(*model), kRecovered);
    QCOMPARE(diskIcons(m_dir), before);
}

void TestPracticeDesk::clockJumps_data()
{
    QTest::addColumn<QString>("phaseAtJump");
    QTest::addColumn<double>("jump");
    QTest::addColumn<QString>("phaseAfter");

    // Jumping 1800 s during the approach ends the authorization.
    QTest::newRow("forward past the authorization") << "approach" << 1800.0 << QString();
    // A 10 s jump within the authorization ends the approach but only moves on to contact.
    QTest::newRow("forward within the authorization") << "approach" << 10.0 << "contact";
    // A jump back by 100 s during transport keeps the phase and draws it at elapsed 0.
    QTest::newRow("backward") << "transport" << -100.0 << "transport";
    // A NaN clock keeps the phase and still draws finite values.
    QTest::newRow("not a number") << "transport" << std::numeric_limits<double>::quiet_NaN() << "transport";
}

void TestPracticeDesk::clockJumps()
{
    QFETCH(QString, phaseAtJump);
    QFETCH(double, jump);
    QFETCH(QString, phaseAfter);

    auto model = makeModel();
    const QJsonArray before = memoryIcons(*model);
    QVERIFY(startRound(*model));
    QVERIFY(tickUntilPhase(*model, m_clocks, phaseAtJump));
    const QJsonObject receipt = diskReceipt(m_dir);

    const double steady = *m_clocks.mono;
    *m_clocks.mono = std::isnan(jump) ? jump : steady + jump;
    model->tick();

    if (phaseAfter.isEmpty()) {
        // The authorization ended: the round stops, the planned item leaves no open receipt.
        QVERIFY(!busy(*model));
        QVERIFY(!model->simulation().value(QStringLiteral("authorized")).toBool());
        QCOMPARE(statusOf(*model), kExpired);
        // The planned item's receipt stays on disk as it was and no icon moved.
        QCOMPARE(diskReceipt(m_dir), receipt);
        QCOMPARE(diskIcons(m_dir), before);
        return;
    }

    // One tick ends at most one phase; a clock running backwards or broken ends none.
    QVERIFY(busy(*model));
    const QVariantMap drawn = stage(*model);
    QCOMPARE(drawn.value(QStringLiteral("phase")).toString(), phaseAfter);
    // Positions and elapsed stay finite whatever the clock did.
    for (const char *key : {"petX", "petY", "iconX", "iconY", "elapsed"})
        QVERIFY(std::isfinite(numberIn(drawn, key)));
    if (jump < 0)
        QCOMPARE(numberIn(drawn, "elapsed"), 0.0);
    // The steady clock is restored so the remaining phases can finish; the forward row keeps its
    // later clock.
    if (jump < 0 || std::isnan(jump))
        *m_clocks.mono = steady;

    // The round then finishes as usual with the icon on its target.
    QVERIFY(tickUntilIdle(*model, m_clocks));
    QCOMPARE(statusOf(*model), kRoundDone);
    const QJsonObject item = firstItem(diskReceipt(m_dir));
    QCOMPARE(item.value(QStringLiteral("state")).toString(), QStringLiteral("moved"));
    const QJsonObject target = item.value(QStringLiteral("target")).toObject();
    const QJsonObject moved =
        iconById(diskIcons(m_dir), item.value(QStringLiteral("original")).toObject().value(QStringLiteral("id")).toString());
    QCOMPARE(x(moved), x(target));
    QCOMPARE(y(moved), y(target));
}

void TestPracticeDesk::receiptChangedOnDiskStopsWriting()
{
    auto model = makeModel();
    QVERIFY(startRound(*model));
    QVERIFY(tickUntilPhase(*model, m_clocks, QStringLiteral("approach")));

    // Another writer edits the receipt's note; the commit must not overwrite it.
    QJsonObject document = readState(statePath(m_dir));
    QJsonObject receipt = document.value(QStringLiteral("receipt")).toObject();
    QJsonArray items = receipt.value(QStringLiteral("items")).toArray();
    QJsonObject item = items.first().toObject();
    item.insert(QStringLiteral("note"), QStringLiteral("edited elsewhere"));
    items.replace(0, item);
    receipt.insert(QStringLiteral("items"), items);
    document.insert(QStringLiteral("receipt"), receipt);
    // Written in compact form straight over the state file.
    const QByteArray edited = compact(document);
    QVERIFY(writeAll(statePath(m_dir), edited));

    // The next commit finds the file changed and stops writing instead of overwriting it.
    QVERIFY(tickUntil(*model, m_clocks, [&model] { return !model->writable(); }));
    QVERIFY(!busy(*model));
    // The receipt stays open in memory, yet previews, hand moves and discarding are all refused
    // while stopped.
    QVERIFY(hasRecovery(*model));
    QCOMPARE(model->error(), kStoppedWriting);
    QVERIFY(model->previewMischief().isEmpty());
    QVERIFY(model->previewRecovery().isEmpty());
    QVERIFY(!model->moveSimulationIcon(QStringLiteral("demo-notes"), 560, 488));
    QVERIFY(!model->discardRecovery(true));
    // Ten more seconds of ticks write nothing.
    for (int i = 0; i < 10; ++i) {
        m_clocks.advance(1);
        model->tick();
    }
    // Destroying the model writes nothing either: the file holds the edited bytes.
    model.reset();
    QCOMPARE(readAll(statePath(m_dir)), edited);
}

void TestPracticeDesk::unconfirmedReadBackStopsTheRound()
{
    auto model = makeModel();
    const QJsonArray before = memoryIcons(*model);
    QVERIFY(startRound(*model));
    QVERIFY(tickUntilPhase(*model, m_clocks, QStringLiteral("contact")));
    {
        // A commit reads the file before each of its three saves and once to read the move back.
        StateFile::ScopedFaultHook unreadable(failNth(StateFile::Step::OpenRead, statePath(m_dir), 3));
        // Failing the third open-for-read leaves the move unconfirmed; ticks run up to 100 times
        // until the round ends.
        QVERIFY(tickUntil(*model, m_clocks, [&model] { return !busy(*model); }, 100));
    }
    // Unlike a failed save, an unconfirmed read keeps the record writable; the status differs from
    // kStoppedWriting.
    QVERIFY(model->writable());
    QCOMPARE(statusOf(*model), QStringLiteral("已停止后续步骤，已发生的模拟操作保留恢复记录。"));
    const QJsonObject item = firstItem(diskReceipt(m_dir));
    // The item ends in conflict with its own note, and the icons in memory stay at the snapshot.
    QCOMPARE(item.value(QStringLiteral("state")).toString(), QStringLiteral("conflict"));
    QCOMPARE(item.value(QStringLiteral("note")).toString(), QStringLiteral("读回结果不符，停止后续提交。"));
    QCOMPARE(memoryIcons(*model), before);
    QVERIFY(hasRecovery(*model));

    // The open item is settled by a recovery that finds the icon where the desk last knew it.
    QVERIFY(model->recoverMischief(model->previewRecovery()));
    QVERIFY(tickUntilIdle(*model, m_clocks));
    QCOMPARE(statusOf(*model), kRecovered);
    // The recovery finds the icon at its original place, so the move never reached the file.
    QCOMPARE(firstItem(diskReceipt(m_dir)).value(QStringLiteral("note")).toString(), kNoteAlreadyHome);
    QCOMPARE(diskIcons(m_dir), before);
}

void TestPracticeDesk::handMovesBecomeConflicts()
{
    auto model = makeModel();
    QVERIFY(startRound(*model));
    QVERIFY(tickUntilPhase(*model, m_clocks, QStringLiteral("approach")));
    const QJsonArray duringRound = memoryIcons(*model);
    // During a round a hand move is refused and the desk is unchanged.
    QVERIFY(!model->moveSimulationIcon(QStringLiteral("demo-notes"), 560, 488));
    QCOMPARE(memoryIcons(*model), duringRound);
    QVERIFY(tickUntilIdle(*model, m_clocks));

    const QJsonObject item = firstItem(diskReceipt(m_dir));
    const QString iconId = item.value(QStringLiteral("original")).toObject().value(QStringLiteral("id")).toString();
    const QJsonObject target = item.value(QStringLiteral("target")).toObject();
    const QJsonArray icons = memoryIcons(*model);
    QJsonObject handPlace;
    // Searches the 7 × 5 grid for the first free place other than the target, ignoring the kicked
    // icon's own spot; the steps of 160 and 136 match positionFree's spacing.
    for (int px : {80, 240, 400, 560, 720, 880, 1040}) {
        for (int py : {80, 216, 352, 488, 624}) {
            const QJsonObject candidate {{QStringLiteral("x"), px}, {QStringLiteral("y"), py}};
            if (handPlace.isEmpty() && candidate != target && PracticeDesk::positionFree(candidate, icons, iconId))
                handPlace = candidate;
        }
    }
    QVERIFY(!handPlace.isEmpty());
    // After the round a hand move of the kicked icon is accepted and written to disk.
    QVERIFY(model->moveSimulationIcon(iconId, x(handPlace), y(handPlace)));
    QCOMPARE(statusOf(*model), kHandMoved);
    const QJsonArray afterHand = diskIcons(m_dir);
    QCOMPARE(x(iconById(afterHand, iconId)), x(handPlace));

    // Soothing runs a recovery that leaves the hand-moved icon where the user put it.
    QVERIFY(model->soothe());
    QVERIFY(busy(*model));
    QVERIFY(tickUntilIdle(*model, m_clocks));
    // Recovery leaves the hand-moved icon where it is: the item is a conflict with the
    // kept-in-place note, and the desk on disk is unchanged.
    QCOMPARE(statusOf(*model), kPartlyRecovered);
    QCOMPARE(firstItem(diskReceipt(m_dir)).value(QStringLiteral("state")).toString(), QStringLiteral("conflict"));
    QCOMPARE(firstItem(diskReceipt(m_dir)).value(QStringLiteral("note")).toString(), kNoteKeptInPlace);
    QCOMPARE(diskIcons(m_dir), afterHand);
    QVERIFY(hasRecovery(*model));
    // The item stays open, so new mischief is blocked.
    QVERIFY(model->previewMischief().isEmpty());

    // Without true the discard is refused and the receipt stays.
    QVERIFY(!model->discardRecovery(false));
    QVERIFY(!diskReceipt(m_dir).isEmpty());
    QVERIFY(!model->previewRecovery().isEmpty());
    // Discarding with true clears the receipt and the recovery preview, leaves the icons where
    // they are and allows a new mischief preview.
    QVERIFY(model->discardRecovery(true));
    QCOMPARE(statusOf(*model), kDiscarded);
    QVERIFY(diskReceipt(m_dir).isEmpty());
    QVERIFY(model->simulation().value(QStringLiteral("recoveryPreviewId")).toString().isEmpty());
    QCOMPARE(diskIcons(m_dir), afterHand);
    QVERIFY(!hasRecovery(*model));
    QVERIFY(!model->previewMischief().isEmpty());
}

void TestPracticeDesk::recoveryExaminesEachItem_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("note");
    QTest::addColumn<int>("finalX");
    QTest::addColumn<int>("finalY");

    // finalX and finalY give where demo-notes ends up: home at (150, 170) when restored, unchanged
    // on a conflict, and -1 when it is gone.
    QTest::newRow("at its target") << "at target" << "restored" << kNoteReadBack << 150 << 170;
    QTest::newRow("already home") << "home" << "restored" << kNoteAlreadyHome << 150 << 170;
    QTest::newRow("moved elsewhere by hand") << "elsewhere" << "conflict" << kNoteKeptInPlace << 900 << 620;
    QTest::newRow("home taken by another icon") << "home taken" << "conflict" << kNoteKeptInPlace << 560 << 488;
    QTest::newRow("renamed") << "renamed" << "conflict" << kNoteReplaced << 560 << 488;
    QTest::newRow("removed") << "removed" << "conflict" << kNoteReplaced << -1 << -1;
}

void TestPracticeDesk::recoveryExaminesEachItem()
{
    QFETCH(QString, situation);
    QFETCH(QString, state);
    QFETCH(QString, note);
    QFETCH(int, finalX);
    QFETCH(int, finalY);

    const QJsonObject notes = icon(QStringLiteral("demo-notes"), QStringLiteral("工作笔记 · 模拟"), 150, 170);
    const QJsonObject photos = icon(QStringLiteral("demo-photos"), QStringLiteral("旅行照片 · 模拟"), 500, 170);
    const QJsonObject folder = icon(QStringLiteral("demo-folder"), QStringLiteral("项目资料 · 模拟"), 850, 170);
    const QJsonArray before {notes, photos, folder};

    // By default the notes icon sits on its target (560, 488).
    QJsonObject current = notes;
    current.insert(QStringLiteral("x"), 560);
    current.insert(QStringLiteral("y"), 488);
    QJsonObject extra;
    if (situation == QLatin1String("home")) {
        current = notes;
    } else if (situation == QLatin1String("elsewhere")) {
        current.insert(QStringLiteral("x"), 900);
        current.insert(QStringLiteral("y"), 620);
    } else if (situation == QLatin1String("home taken")) {
        // The new icon at (200, 230) is 50 sideways and 60 down from the notes' home (150, 170),
        // well inside the 160 by 136 spacing, so home is taken.
        extra = icon(QStringLiteral("new-icon"), QStringLiteral("新建"), 200, 230);
    } else if (situation == QLatin1String("renamed")) {
        // Same id with another name counts as replaced.
        current.insert(QStringLiteral("name"), QStringLiteral("改过的名字"));
    }
    // A closed item earlier in the receipt is passed over and left as it was.
    QJsonArray icons {photos, folder};
    if (situation != QLatin1String("removed"))
        icons.append(current);
    if (!extra.isEmpty())
        icons.append(extra);
    // The photos item is only planned; recovery passes over it.
    const QJsonObject closed = receiptItem(photos, 880, 624, QStringLiteral("planned"));
    // The notes item is moved to (560, 488) with the read-back note.
    const QJsonObject receipt =
        receiptFor(before, QJsonArray {closed, receiptItem(notes, 560, 488, QStringLiteral("moved"), kNoteReadBack)});
    // Icons and receipt go straight into the state file before the model loads it.
    QVERIFY(writeDesk(m_dir, m_clocks, icons, receipt));

    auto model = makeModel();
    QVERIFY(model->writable());
    QVERIFY(hasRecovery(*model));
    const QString recoveryId = model->previewRecovery();
    QVERIFY(!recoveryId.isEmpty());
    QVERIFY(model->recoverMischief(recoveryId));
    QVERIFY(tickUntilIdle(*model, m_clocks));

    const QJsonArray items = diskReceipt(m_dir).value(QStringLiteral("items")).toArray();
    // The planned item is left exactly as written.
    QCOMPARE(items.at(0).toObject(), closed);
    QCOMPARE(items.at(1).toObject().value(QStringLiteral("state")).toString(), state);
    QCOMPARE(items.at(1).toObject().value(QStringLiteral("note")).toString(), note);
    QCOMPARE(statusOf(*model), state == QLatin1String("restored") ? kRecovered : kPartlyRecovered);
    QCOMPARE(hasRecovery(*model), state != QLatin1String("restored"));
    const QJsonObject finalIcon = iconById(diskIcons(m_dir), QStringLiteral("demo-notes"));
    if (finalX < 0) {
        QVERIFY(finalIcon.isEmpty());
    } else {
        QCOMPARE(x(finalIcon), finalX);
        QCOMPARE(y(finalIcon), finalY);
    }
    // The model's icons match the file after recovery.
    QCOMPARE(memoryIcons(*model), diskIcons(m_dir));
}

void TestPracticeDesk::reducedMotionRoundEndsTickAfterCommit()
{
    auto model = makeModel();
    // With reduced motion nothing is drawn and each tick takes one step of the round.
    model->setReduceMotion(true);
    QVERIFY(startRound(*model));
    const auto step = [this, &model] {
        m_clocks.advance(1);
        model->tick();
        QVERIFY(stage(*model).isEmpty());
    };
    step(); // the item is chosen
    QCOMPARE(firstItem(diskReceipt(m_dir)).value(QStringLiteral("state")).toString(), QStringLiteral("planned"));
    step(); // the move is committed
    QCOMPARE(firstItem(diskReceipt(m_dir)).value(QStringLiteral("state")).toString(), QStringLiteral("moved"));
    QVERIFY(busy(*model));
    // The tick after the commit ends the round.
    step();
    QVERIFY(!busy(*model));
    QCOMPARE(statusOf(*model), kRoundDone);
}

void TestPracticeDesk::crowdedDesk()
{
    QJsonArray full;
    // A 7 × 5 grid of 35 icons leaves no target, so nothing is planned.
    for (int px : {80, 240, 400, 560, 720, 880, 1040}) {
        for (int py : {80, 216, 352, 488, 624})
            full.append(icon(QStringLiteral("icon-%1-%2").arg(px).arg(py), QStringLiteral("图标"), px, py));
    }
    QVERIFY(PracticeDesk::planMischiefMoves(full, full).isEmpty());

    // One grid place left: three candidates, one move.
    QJsonArray oneFree = full;
    // Removing the first icon frees (80, 80).
    oneFree.removeFirst();
    // Three authorized candidates share the single free place, so only one is moved there.
    const QJsonArray authorized {oneFree.at(3), oneFree.at(10), oneFree.at(20)};
    const QJsonArray plan = PracticeDesk::planMischiefMoves(oneFree, authorized);
    QCOMPARE(plan.size(), 1);
    QCOMPARE(plan.first().toObject().value(QStringLiteral("target")).toObject(),
             (QJsonObject {{QStringLiteral("x"), 80}, {QStringLiteral("y"), 80}}));
    QVERIFY(authorized.contains(plan.first().toObject().value(QStringLiteral("original"))));

    // On the demo desk every authorized icon gets a place clear of every icon and other target.
    const QJsonArray demo = PracticeDesk::demoIcons();
    // Repeats planning 50 times; each target must be clear of every icon and of the earlier
    // targets in the same plan.
    for (int round = 0; round < 50; ++round) {
        const QJsonArray moves = PracticeDesk::planMischiefMoves(demo, demo);
        QCOMPARE(moves.size(), 3);
        QJsonArray occupied = demo;
        for (const QJsonValue &move : moves) {
            const QJsonObject target = move.toObject().value(QStringLiteral("target")).toObject();
            QVERIFY(PracticeDesk::positionFree(target, occupied, QString()));
            occupied.append(target);
        }
    }

    QJsonArray renamed = demo;
    QJsonObject changedName = renamed.at(1).toObject();
    changedName.insert(QStringLiteral("name"), QStringLiteral("别的名字"));
    renamed.replace(1, changedName);
    // A renamed icon no longer matches its authorized entry, so nothing is planned.
    QVERIFY(PracticeDesk::planMischiefMoves(renamed, demo).isEmpty());
    // With only the first demo icon on the desk and all three authorized, the plan is empty.
    QVERIFY(PracticeDesk::planMischiefMoves(QJsonArray {demo.at(0)}, demo).isEmpty());

    // A round on a full desk moves nothing and writes no receipt.
    QVERIFY(writeDesk(m_dir, m_clocks, full));
    auto model = makeModel();
    QVERIFY(installBuiltInPlans(*model));
    QVERIFY(model->authorizeMischief(model->previewMischief()));
    // tease is accepted but starts nothing: the status says there is no room and no receipt is
    // written.
    QVERIFY(model->tease());
    QVERIFY(!busy(*model));
    QCOMPARE(statusOf(*model), kNoRoom);
    QVERIFY(diskReceipt(m_dir).isEmpty());
}

void TestPracticeDesk::positionFree_data()
{
    QTest::addColumn<int>("px");
    QTest::addColumn<int>("py");
    QTest::addColumn<QString>("exceptId");
    QTest::addColumn<bool>("free");

    // One icon at (600, 400).
    QTest::newRow("left edge") << 48 << 100 << QString() << true;
    QTest::newRow("past the left edge") << 47 << 100 << QString() << false;
    QTest::newRow("right edge") << 1152 << 100 << QString() << true;
    QTest::newRow("past the right edge") << 1153 << 100 << QString() << false;
    QTest::newRow("top edge") << 100 << 48 << QString() << true;
    QTest::newRow("bottom edge") << 100 << 716 << QString() << true;
    QTest::newRow("past the bottom edge") << 100 << 717 << QString() << false;
    QTest::newRow("159 apart sideways") << 759 << 400 << QString() << false;
    QTest::newRow("160 apart sideways") << 760 << 400 << QString() << true;
    QTest::newRow("135 apart vertically") << 600 << 535 << QString() << false;
    QTest::newRow("136 apart vertically") << 600 << 536 << QString() << true;
    // exceptId names the icon to ignore, so a place close to that icon is free.
    QTest::newRow("close but excepted") << 610 << 410 << "icon" << true;
    QTest::newRow("close, other id excepted") << 610 << 410 << "other" << false;
}

void TestPracticeDesk::positionFree()
{
    QFETCH(int, px);
    QFETCH(int, py);
    QFETCH(QString, exceptId);
    QFETCH(bool, free);
    const QJsonArray icons {icon(QStringLiteral("icon"), QString(), 600, 400)};
    const QJsonObject position {{QStringLiteral("x"), px}, {QStringLiteral("y"), py}};
    QCOMPARE(PracticeDesk::positionFree(position, icons, exceptId), free);
    // A fractional place counts as 0 and is never free.
    const QJsonObject fractional {{QStringLiteral("x"), px + 0.5}, {QStringLiteral("y"), py}};
    QVERIFY(!PracticeDesk::positionFree(fractional, icons, exceptId));
}

void TestPracticeDesk::recordChecks_data()
{
    QTest::addColumn<QJsonArray>("icons");
    QTest::addColumn<QJsonObject>("receipt");
    QTest::addColumn<bool>("valid");

    // Owner key of this profile and pet without an owner, which validateReceipt needs to match.
    const QString key = LocalBusiness::fileIdFor(profile, QString(), pet);
    const QJsonArray demo = PracticeDesk::demoIcons();
    const QJsonObject a = demo.at(0).toObject();
    const QJsonObject b = demo.at(1).toObject();
    const QJsonObject c = demo.at(2).toObject();
    // A valid receipt moving the first demo icon to (560, 488).
    const QJsonObject good = receiptFor(demo, QJsonArray {receiptItem(a, 560, 488, QStringLiteral("moved"))});
    // Passing an undefined value removes the key instead of inserting it.
    const auto with = [](QJsonObject object, const QString &name, const QJsonValue &value) {
        if (value.isUndefined())
            object.remove(name);
        else
            object.insert(name, value);
        return object;
    };
    const auto withItems = [&good](const QJsonArray &items) {
        QJsonObject receipt = good;
        receipt.insert(QStringLiteral("items"), items);
        return receipt;
    };
    const QJsonObject item = receiptItem(a, 560, 488, QStringLiteral("moved"));

    QTest::newRow("demo desk, no receipt") << demo << QJsonObject() << true;
    QTest::newRow("one receipt item") << demo << good << true;
    // Up to three items are accepted; four, none or the same icon twice are refused.
    QTest::newRow("three items") << demo
                                 << withItems({item, receiptItem(b, 80, 624, QStringLiteral("planned")),
                                               receiptItem(c, 1040, 624, QStringLiteral("unchanged"))})
                                 << true;
    QTest::newRow("four items") << demo
                                << withItems({item, receiptItem(b, 80, 624, QStringLiteral("planned")),
                                              receiptItem(c, 1040, 624, QStringLiteral("planned")), item})
                                << false;
    QTest::newRow("no items") << demo << withItems({}) << false;
    QTest::newRow("same icon twice") << demo << withItems({item, receiptItem(a, 80, 624, QStringLiteral("planned"))})
                                     << false;
    QTest::newRow("missing note") << demo << withItems({with(item, QStringLiteral("note"), QJsonValue::Undefined)})
                                  << false;
    QTest::newRow("note of 401 characters")
        << demo << withItems({with(item, QStringLiteral("note"), QString(401, u'x'))}) << false;
    // A target equal to the original place (150, 170) is refused; moving one pixel down is enough.
    QTest::newRow("target is the original place")
        << demo << withItems({receiptItem(a, 150, 170, QStringLiteral("moved"))}) << false;
    QTest::newRow("target moves only vertically")
        << demo << withItems({receiptItem(a, 150, 171, QStringLiteral("moved"))}) << true;
    // A target x of 1201 is refused.
    QTest::newRow("target off the desk") << demo << withItems({receiptItem(a, 1201, 170, QStringLiteral("moved"))})
                                         << false;
    QTest::newRow("unknown state") << demo << withItems({receiptItem(a, 560, 488, QStringLiteral("lost"))}) << false;
    // An original at x 151 no longer matches its entry in before.
    QTest::newRow("original not in before")
        << demo << withItems({receiptItem(with(a, QStringLiteral("x"), 151), 560, 488, QStringLiteral("moved"))})
        << false;
    // Only the owner key of this record is accepted.
    QTest::newRow("another record's owner key") << demo << with(good, QStringLiteral("ownerKey"), QString(64, u'a'))
                                                << false;
    QTest::newRow("owner key matches") << demo << with(good, QStringLiteral("ownerKey"), key) << true;
    // A UUID in braces is accepted as episode; other text is refused, and only schema 1 is known.
    QTest::newRow("episode with braces") << demo
                                         << with(good, QStringLiteral("episode"),
                                                 QStringLiteral("{6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f}"))
                                         << true;
    QTest::newRow("episode not a UUID") << demo << with(good, QStringLiteral("episode"), QStringLiteral("tease-1"))
                                        << false;
    QTest::newRow("schema 2") << demo << with(good, QStringLiteral("schema"), 2) << false;

    // Sixty icons with x up to 1180 and y 800 are accepted; a sixty-first, or an empty list, is
    // refused.
    QJsonArray sixty;
    for (int i = 0; i < 60; ++i)
        sixty.append(icon(QStringLiteral("i%1").arg(i), QString(), i * 20, 800));
    QTest::newRow("sixty icons at the edges") << sixty << QJsonObject() << true;
    QJsonArray sixtyOne = sixty;
    sixtyOne.append(icon(QStringLiteral("extra"), QString(), 0, 0));
    QTest::newRow("sixty-one icons") << sixtyOne << QJsonObject() << false;
    QTest::newRow("no icons") << QJsonArray() << QJsonObject() << false;
    // Two icons may not share an id.
    QTest::newRow("duplicate id") << QJsonArray {a, with(b, QStringLiteral("id"), QStringLiteral("demo-notes"))}
                                  << QJsonObject() << false;
    // Ids may hold up to 512 characters but must not be empty or contain NUL; a 256-character
    // name, an x of 1201 and a fractional y are refused, and unknown keys are kept.
    QTest::newRow("id of 512") << QJsonArray {with(a, QStringLiteral("id"), QString(512, u'i'))} << QJsonObject()
                               << true;
    QTest::newRow("id of 513") << QJsonArray {with(a, QStringLiteral("id"), QString(513, u'i'))} << QJsonObject()
                               << false;
    QTest::newRow("empty id") << QJsonArray {with(a, QStringLiteral("id"), QString())} << QJsonObject() << false;
    QTest::newRow("NUL in id") << QJsonArray {with(a, QStringLiteral("id"), QString(QChar(u'\0')))} << QJsonObject()
                               << false;
    QTest::newRow("name of 256") << QJsonArray {with(a, QStringLiteral("name"), QString(256, u'n'))} << QJsonObject()
                                 << false;
    QTest::newRow("x of 1201") << QJsonArray {with(a, QStringLiteral("x"), 1201)} << QJsonObject() << false;
    QTest::newRow("fractional y") << QJsonArray {with(a, QStringLiteral("y"), 170.5)} << QJsonObject() << false;
    QTest::newRow("other keys are kept") << QJsonArray {with(a, QStringLiteral("colour"), QStringLiteral("red"))}
                                         << QJsonObject() << true;
}

void TestPracticeDesk::recordChecks()
{
    QFETCH(QJsonArray, icons);
    QFETCH(QJsonObject, receipt);
    QFETCH(bool, valid);
    const QString key = LocalBusiness::fileIdFor(profile, QString(), pet);
    // Both static checks must pass for the record to be valid.
    QCOMPARE(PracticeDesk::validateIcons(icons) && PracticeDesk::validateReceipt(receipt, key), valid);

    // The state file refuses what the checks refuse, and keeps it untouched.
    QVERIFY(writeDesk(m_dir, m_clocks, icons, receipt));
    const QByteArray written = readAll(statePath(m_dir));
    auto model = makeModel();
    QCOMPARE(model->writable(), valid);
    if (!valid)
        QCOMPARE(readAll(statePath(m_dir)), written);
}

MIPO_BUSINESS_TEST_MAIN(TestPracticeDesk)
#include "tst_practicedesk.moc"
