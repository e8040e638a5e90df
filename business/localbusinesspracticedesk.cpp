/*
 * Runs a simulated-icon exercise in stages. A preview snapshots the icons, authorization binds a
 * time window to that snapshot, and while the record's mood is angry startMischiefRound saves a
 * receipt with one planned move and starts a pass. stepMischief, called each tick, walks the
 * phases waiting, approach, contact, transport and settle: chooseNextItem picks the next receipt
 * item, and commitMove saves the item's state, moves the icon, saves again and reads the file back
 * to confirm. An open receipt blocks new rounds until recoverMischief runs a restoring pass over
 * the same items or discardRecovery closes it. Passes stop on a change of generation, policy,
 * quiet state, deadline or, for rounds, mood; stopMischief keeps the receipt so moved icons can
 * still be restored.
 */
#include "business/localbusiness.h"
#include "business/localbusiness_p.h"

#include "profile/businessfile.h"
#include "storage/statefile.h"
#include "storage/strictjson.h"

#include <QtCore/QJsonDocument>

#include <cmath>

namespace {

// A mischief or recovery preview must be confirmed within this many monotonic seconds.
constexpr double kPreviewSeconds = 120;
// Length of an authorization; a round's pass deadline is its end.
constexpr double kAuthorizationSeconds = 1800;
// Least gap between the starts of two rounds.
constexpr double kRoundSpacing = 300;
// startMischiefRound refuses once this many episode ids are remembered.
constexpr int kMostEpisodes = 256;
// Passed to setTickInterval during a pass: the slower value with reduced motion, the faster one
// for animation.
constexpr int kIdleInterval = 1000;
constexpr int kFastInterval = 16;

// Phases a pass goes through in order; stepMischief waits stageDuration of each before moving on.
const QString kWaiting = QStringLiteral("waiting");
const QString kApproach = QStringLiteral("approach");
const QString kContact = QStringLiteral("contact");
const QString kTransport = QStringLiteral("transport");
const QString kSettle = QStringLiteral("settle");

// Receipt item states: submitting or restoring are written before a move, moved or restored after
// a confirmed read-back, conflict when the item is left as it is.
const QString kStateSubmitting = QStringLiteral("submitting");
const QString kStateMoved = QStringLiteral("moved");
const QString kStateRestoring = QStringLiteral("restoring");
const QString kStateRestored = QStringLiteral("restored");
const QString kStateConflict = QStringLiteral("conflict");

const QString kNoteSavedFirst = QStringLiteral("提交前已保存恢复依据。");
const QString kNoteReadBack = QStringLiteral("已读回确认。");
const QString kNoteMismatch = QStringLiteral("读回结果不符，停止后续提交。");
const QString kNoteReplaced = QStringLiteral("项目已删除、改名或替换，未覆盖。");
const QString kNoteAlreadyHome = QStringLiteral("已核对原位置，无需再次写入。");
const QString kNoteKeptInPlace = QStringLiteral("已被手动移动或原位被占用，保留现状。");

const QString kRoundDone = QStringLiteral("已逐项确认移动 1 个模拟图标，等待安抚或直接恢复。");

const QString kX = QStringLiteral("x");
const QString kY = QStringLiteral("y");
const QString kId = QStringLiteral("id");
const QString kItems = QStringLiteral("items");
const QString kState = QStringLiteral("state");
const QString kNote = QStringLiteral("note");
const QString kOriginal = QStringLiteral("original");
const QString kTarget = QStringLiteral("target");

// Builds a position-only object used for comparisons and positionFree.
QJsonObject place(const QJsonValue &x, const QJsonValue &y)
{
    return QJsonObject {{kX, x}, {kY, y}};
}

// Compares only x and y, so a full icon and a bare position match when they sit on the same spot.
bool samePlace(const QJsonObject &a, const QJsonObject &b)
{
    return a.value(kX) == b.value(kX) && a.value(kY) == b.value(kY);
}

} // namespace

bool LocalBusiness::hasOpenRecovery() const
{
    return PracticeDesk::hasOpenRecovery(d->receipt);
}

// Returns an empty string when refused. The snapshot must still equal the icons when
// authorizeMischief is called, and a new preview cancels any recovery preview.
QString LocalBusiness::previewMischief()
{
    PracticeDesk &desk = d->desk;
    if (!d->writable || desk.busy || hasOpenRecovery())
        return QString();
    desk.previewId = Identity::newUuid();
    desk.previewExpiresAt = monotonicNow() + kPreviewSeconds;
    desk.previewIcons = d->icons;
    desk.recoveryPreviewId.clear();
    desk.recoveryPreviewExpiresAt = 0;
    desk.status = QStringLiteral("范围已显示：当前模拟图标，最多 3 项，30 分钟内有效。");
    emit changed();
    return desk.previewId;
}

// Offered only while a receipt is open; it cancels a mischief preview, so at most one preview is
// pending at a time.
QString LocalBusiness::previewRecovery()
{
    PracticeDesk &desk = d->desk;
    if (!d->writable || desk.busy || !hasOpenRecovery())
        return QString();
    desk.recoveryPreviewId = Identity::newUuid();
    desk.recoveryPreviewExpiresAt = monotonicNow() + kPreviewSeconds;
    desk.previewId.clear();
    desk.previewExpiresAt = 0;
    desk.previewIcons = QJsonArray();
    desk.status = QStringLiteral("可单独允许恢复已参与的模拟图标；冲突项保留，其余继续。");
    emit changed();
    return desk.recoveryPreviewId;
}

// Succeeds once per preview, since the id is cleared on success; any icon change since the preview
// makes it fail.
bool LocalBusiness::authorizeMischief(const QString &previewId)
{
    PracticeDesk &desk = d->desk;
    const double now = monotonicNow();
    // Written as "still before the end" so that a preview taken under a broken clock never lasts.
    if (!d->writable || desk.busy || hasOpenRecovery() || previewId.isEmpty() || previewId != desk.previewId
        || !std::isfinite(now) || !(now < desk.previewExpiresAt) || desk.previewIcons != d->icons)
        return false;
    desk.authorized = true;
    desk.authorizedAt = now;
    desk.authorizedUntil = now + kAuthorizationSeconds;
    // Rounds plan their moves only within this snapshot.
    desk.authorizedIcons = desk.previewIcons;
    desk.previewId.clear();
    desk.previewExpiresAt = 0;
    desk.previewIcons = QJsonArray();
    desk.status = QStringLiteral("已允许当前主宠在模拟范围内捣乱与搬回；等待下一次生气。");
    emit changed();
    return true;
}

// Every condition must hold, including an angry mood and a time inside the authorization window; a
// refusal changes nothing.
void LocalBusiness::startMischiefRound(const QString &episodeId)
{
    PracticeDesk &desk = d->desk;
    const double now = monotonicNow();
    const QJsonObject &record = d->development;
    const bool petMayMisbehave = moodOf(record) == QLatin1String("angry")
        && record.value(QStringLiteral("expressionsEnabled")).toBool()
        && !record.value(QStringLiteral("growthPaused")).toBool();
    if (!d->writable || desk.busy || hasOpenRecovery() || !desk.authorized || !d->policyAllows || breathingQuiet()
        || !desk.presentationReady || !petMayMisbehave || !(desk.authorizedAt <= now && now < desk.authorizedUntil)
        || !(now >= desk.nextRoundAt) || desk.seenEpisodes.contains(episodeId)
        || desk.seenEpisodes.size() >= kMostEpisodes)
        return;

    // Only the first planned move goes into the receipt, so a round moves one icon.
    const QJsonArray plan = PracticeDesk::planMischiefMoves(d->icons, desk.authorizedIcons);
    if (plan.isEmpty()) {
        desk.status = QStringLiteral("没有足够空位或范围已变化，本轮没有移动。");
        emit changed();
        return;
    }

    d->receipt = QJsonObject {
        {QStringLiteral("schema"), 1},
        {QStringLiteral("ownerKey"), d->fileId},
        {QStringLiteral("episode"), episodeId},
        {QStringLiteral("before"), d->icons},
        {kItems, QJsonArray {plan.first()}},
    };
    // The receipt, with the icons as they were, is saved before the pass begins; if that save
    // fails the round does not start.
    if (!saveState()) {
        emit changed();
        return;
    }

    desk.seenEpisodes.insert(episodeId);
    desk.nextRoundAt = now + kRoundSpacing;
    desk.busy = true;
    desk.restoring = false;
    // A round must finish before the authorization ends; passGeneration lets stepMischief notice a
    // later generation change.
    desk.passDeadline = desk.authorizedUntil;
    desk.passGeneration = d->generation;
    desk.stepIndex = 0;
    desk.phase = kWaiting;
    desk.phaseStartedAt = now;
    setTickInterval(d->reduceMotion ? kIdleInterval : kFastInterval);
    desk.status = QStringLiteral("正在为这一轮选择模拟图标…");
    emit changed();
}

// The caller's deadline bounds the whole restoring pass; this method does not emit changed,
// leaving that to the caller.
void LocalBusiness::startRecovery(double deadline)
{
    PracticeDesk &desk = d->desk;
    if (!d->writable || !hasOpenRecovery() || !d->policyAllows || breathingQuiet())
        return;
    desk.busy = true;
    desk.restoring = true;
    desk.passDeadline = deadline;
    desk.passGeneration = d->generation;
    desk.stepIndex = 0;
    desk.phase = kWaiting;
    desk.phaseStartedAt = monotonicNow();
    setTickInterval(d->reduceMotion ? kIdleInterval : kFastInterval);
    desk.status = QStringLiteral("正在逐个恢复模拟图标…");
}

bool LocalBusiness::recoverMischief(const QString &previewId)
{
    PracticeDesk &desk = d->desk;
    const double now = monotonicNow();
    if (!d->writable || desk.busy || !d->policyAllows || breathingQuiet() || previewId.isEmpty()
        || previewId != desk.recoveryPreviewId || !(now < desk.recoveryPreviewExpiresAt))
        return false;
    // The recovery pass inherits the preview's expiry, so it has at most kPreviewSeconds from the
    // preview to finish.
    const double deadline = desk.recoveryPreviewExpiresAt;
    desk.recoveryPreviewId.clear();
    desk.recoveryPreviewExpiresAt = 0;
    startRecovery(deadline);
    emit changed();
    // False when startRecovery refused, for example because no recovery is open.
    return desk.busy;
}

void LocalBusiness::stepMischief()
{
    PracticeDesk &desk = d->desk;
    const double now = monotonicNow();

    // Expiry is checked on every tick, even with no pass running, so a lapsed authorization is
    // revoked on the next tick.
    if (desk.authorized && now >= desk.authorizedUntil) {
        revokeMischief();
        desk.status = QStringLiteral("模拟授权已到期；可单独确认恢复。");
    }
    if (!desk.busy)
        return;

    const QJsonObject &record = d->development;
    // Only mischief rounds end on a mood change; a restoring pass goes on whatever the mood.
    const bool roundEnds = !desk.restoring
        && (moodOf(record) != QLatin1String("angry") || !record.value(QStringLiteral("expressionsEnabled")).toBool()
            || record.value(QStringLiteral("growthPaused")).toBool());
    if (!d->writable || !std::isfinite(now) || desk.passGeneration != d->generation || !d->policyAllows
        || breathingQuiet() || !(now < desk.passDeadline) || roundEnds) {
        stopMischief();
        return;
    }

    const FramePlan &plan = desk.restoring ? desk.carryPlan : desk.kickPlan;
    // Each phase lasts stageDuration for the current plan; until then the tick does nothing.
    if (now - desk.phaseStartedAt < stageDuration(desk.phase, plan, desk.restoring))
        return;

    if (desk.phase == kWaiting) {
        chooseNextItem(now);
    } else if (desk.phase == kApproach) {
        restAtStage();
        desk.phase = kContact;
        desk.phaseStartedAt = now;
    } else if (desk.phase == kContact) {
        commitMove(now);
    } else if (desk.phase == kTransport) {
        restAtStage();
        desk.phase = kSettle;
        desk.phaseStartedAt = now;
    } else {
        restAtStage();
        desk.stepIndex += 1;
        desk.phase = kWaiting;
        desk.phaseStartedAt = now;
        // A round ends after its last receipt item; a restoring pass ends inside chooseNextItem
        // once no open items remain.
        if (!desk.restoring && desk.stepIndex >= d->receipt.value(kItems).toArray().size()) {
            desk.busy = false;
            desk.phase.clear();
            desk.stageMove = QJsonObject();
            desk.status = kRoundDone;
        }
    }
}

// Copies the position stageMap reports into petX and petY so the next approach starts from there;
// an empty map keeps the old position.
void LocalBusiness::restAtStage()
{
    const QVariantMap stage = stageMap();
    if (stage.isEmpty())
        return;
    d->desk.petX = stage.value(QStringLiteral("petX")).toDouble();
    d->desk.petY = stage.value(QStringLiteral("petY")).toDouble();
}

// Works through receipt items from stepIndex. For a round, the icon must still equal the receipt's
// original in every field and the target must be free, or the round stops. For recovery, an icon
// that is gone or renamed is a conflict, one already at its original spot counts as restored, one
// at the target with a free home is moved back, and anything else, such as a manual move or a
// taken home, is kept as a conflict.
void LocalBusiness::chooseNextItem(double now)
{
    PracticeDesk &desk = d->desk;
    QJsonArray items = d->receipt.value(kItems).toArray();
    while (desk.stepIndex < items.size()) {
        QJsonObject item = items.at(desk.stepIndex).toObject();
        const QJsonObject original = item.value(kOriginal).toObject();
        const QJsonObject target = item.value(kTarget).toObject();
        const QString id = original.value(kId).toString();
        const int index = PracticeDesk::indexOfIcon(d->icons, id);
        const QJsonObject current = index >= 0 ? d->icons.at(index).toObject() : QJsonObject();

        if (!desk.restoring) {
            if (index >= 0 && current == original && PracticeDesk::positionFree(target, d->icons, id)) {
                desk.stageMove = QJsonObject {{kOriginal, original}, {kTarget, target}};
                startItem(now);
                return;
            }
            stopMischief();
            desk.status = QStringLiteral("模拟图标或目标已变化，已移动部分仍可恢复。");
            return;
        }

        // Items closed by an earlier pass are passed over without a save.
        if (!PracticeDesk::isOpenItemState(item.value(kState).toString())) {
            desk.stepIndex += 1;
            continue;
        }

        const QJsonObject home = place(original.value(kX), original.value(kY));
        if (index < 0 || current.value(QStringLiteral("name")) != original.value(QStringLiteral("name"))) {
            item.insert(kState, kStateConflict);
            item.insert(kNote, kNoteReplaced);
        } else if (samePlace(current, original)) {
            item.insert(kState, kStateRestored);
            item.insert(kNote, kNoteAlreadyHome);
        } else if (samePlace(current, target) && PracticeDesk::positionFree(home, d->icons, id)) {
            // The move starts from the icon as found, so commitMove compares against its current
            // fields rather than the receipt's original.
            desk.stageMove = QJsonObject {{kOriginal, current}, {kTarget, home}};
            startItem(now);
            return;
        } else {
            item.insert(kState, kStateConflict);
            item.insert(kNote, kNoteKeptInPlace);
        }
        items.replace(desk.stepIndex, item);
        d->receipt.insert(kItems, items);
        // A failed save stops writing; the next tick then stops the pass.
        if (!saveState())
            return;
        desk.stepIndex += 1;
    }

    // Reached when no further item needs a move; the status then tells whether open items remain.
    desk.busy = false;
    desk.phase.clear();
    desk.stageMove = QJsonObject();
    if (!desk.restoring)
        desk.status = kRoundDone;
    else if (hasOpenRecovery())
        desk.status = QStringLiteral("模拟恢复：部分项目保留记录待处理。");
    else
        desk.status = QStringLiteral("模拟图标已核对回到原位。");
}

void LocalBusiness::startItem(double now)
{
    PracticeDesk &desk = d->desk;
    // The approach animation starts from wherever the pet last rested.
    desk.approachFromX = desk.petX;
    desk.approachFromY = desk.petY;
    desk.phaseStartedAt = now;
    if (d->reduceMotion || !desk.presentationReady) {
        // Backdated so that the next tick carries the move out.
        desk.phase = kContact;
        desk.phaseStartedAt = now - stageDuration(kContact, desk.restoring ? desk.carryPlan : desk.kickPlan,
                                                  desk.restoring);
    } else {
        desk.phase = kApproach;
    }
}

// The order matters: the item state is saved first, then the icon is moved and saved, then the
// file is read back and the result saved.
void LocalBusiness::commitMove(double now)
{
    PracticeDesk &desk = d->desk;
    QJsonArray items = d->receipt.value(kItems).toArray();
    if (desk.stepIndex < 0 || desk.stepIndex >= items.size()) {
        stopMischief();
        return;
    }
    QJsonObject item = items.at(desk.stepIndex).toObject();
    const QJsonObject original = desk.stageMove.value(kOriginal).toObject();
    const QJsonObject target = desk.stageMove.value(kTarget).toObject();
    const QString id = original.value(kId).toString();
    const int index = PracticeDesk::indexOfIcon(d->icons, id);

    // Checked again because the icons may have changed between chooseNextItem and this tick.
    if (index < 0 || d->icons.at(index).toObject() != original || !PracticeDesk::positionFree(target, d->icons, id)) {
        stopMischief();
        desk.status = QStringLiteral("模拟项目或目标发生变化，停止后续提交。");
        return;
    }

    // The receipt reaches the disk before the icon moves, so a crash in between is recoverable.
    item.insert(kState, desk.restoring ? kStateRestoring : kStateSubmitting);
    item.insert(kNote, kNoteSavedFirst);
    items.replace(desk.stepIndex, item);
    d->receipt.insert(kItems, items);
    if (!saveState())
        return;

    // Generation, policy and deadline are checked again after the state save, just before the icon
    // changes.
    if (desk.passGeneration != d->generation || !d->policyAllows) {
        stopMischief();
        return;
    }
    if (!(monotonicNow() < desk.passDeadline)) {
        stopMischief();
        return;
    }

    const QJsonArray backup = d->icons;
    QJsonObject moved = original;
    moved.insert(kX, target.value(kX));
    moved.insert(kY, target.value(kY));
    d->icons.replace(index, moved);
    // On a failed save the icon is put back in memory, and the receipt item keeps its pre-move
    // state.
    if (!saveState()) {
        d->icons = backup;
        return;
    }

    const bool matched = readBackMatches(index, moved);
    item.insert(kState, matched ? (desk.restoring ? kStateRestored : kStateMoved) : kStateConflict);
    item.insert(kNote, matched ? kNoteReadBack : kNoteMismatch);
    items.replace(desk.stepIndex, item);
    d->receipt.insert(kItems, items);
    if (!saveState()) {
        d->icons = backup;
        return;
    }
    // A mismatch reverts the in-memory icons and ends the pass, with the item already saved as a
    // conflict.
    if (!matched) {
        d->icons = backup;
        stopMischief();
        return;
    }

    // Without animation the transport and settle phases are skipped and the next tick picks the
    // next item.
    if (!d->reduceMotion && desk.presentationReady) {
        desk.phase = kTransport;
    } else {
        desk.stepIndex += 1;
        desk.phase = kWaiting;
    }
    desk.phaseStartedAt = now;
}

// Confirms the move on disk: the file must exist, parse within BusinessFile bounds, name the same
// profile, owner and pet, hold valid icons equal to those in memory, and hold moved at index. Any
// failure counts as a mismatch.
bool LocalBusiness::readBackMatches(int index, const QJsonObject &moved) const
{
    const StateFile::ReadResult read = StateFile::readBounded(d->filePath, BusinessFile::kLimit);
    if (read.status != StateFile::Status::Ok || !read.exists)
        return false;
    QJsonParseError parseError {};
    const QJsonDocument document = parseJsonWithinBounds(read.bytes, BusinessFile::kBounds, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject root = document.object();
    if (root.value(QStringLiteral("owner")) != QJsonValue(QJsonArray {d->profileId, d->ownerId, d->petId}))
        return false;
    const QJsonValue icons = root.value(QStringLiteral("icons"));
    if (!icons.isArray() || !PracticeDesk::validateIcons(icons.toArray()) || icons.toArray() != d->icons)
        return false;
    return index >= 0 && index < icons.toArray().size() && icons.toArray().at(index) == QJsonValue(moved);
}

// Ends only the running pass; receipt and authorization stay. With no pass running it just clears
// the phase state and emits changed.
void LocalBusiness::stopMischief()
{
    PracticeDesk &desk = d->desk;
    if (desk.busy) {
        restAtStage();
        desk.status = QStringLiteral("已停止后续步骤，已发生的模拟操作保留恢复记录。");
    }
    desk.busy = false;
    desk.phase.clear();
    desk.stageMove = QJsonObject();
    desk.passGeneration.clear();
    emit changed();
}

// Drops authorization and both previews after ending the pass; the receipt stays, so restoring
// needs a new recovery preview.
void LocalBusiness::revokeMischief()
{
    stopMischief();
    PracticeDesk &desk = d->desk;
    desk.authorized = false;
    desk.previewId.clear();
    desk.previewExpiresAt = 0;
    desk.previewIcons = QJsonArray();
    desk.recoveryPreviewId.clear();
    desk.recoveryPreviewExpiresAt = 0;
    desk.authorizedIcons = QJsonArray();
    desk.status = QStringLiteral("模拟授权已关闭；恢复记录保留，可单独确认恢复。");
    emit changed();
}

// Refused while a pass runs or when another icon holds the spot. Moving a receipt's icon away from
// its target makes a later recovery keep it in place as a conflict; moving it back to its original
// spot makes recovery mark it restored.
bool LocalBusiness::moveSimulationIcon(const QString &iconId, int x, int y)
{
    PracticeDesk &desk = d->desk;
    if (!d->writable || desk.busy)
        return false;
    const int index = PracticeDesk::indexOfIcon(d->icons, iconId);
    if (index < 0 || !PracticeDesk::positionFree(place(x, y), d->icons, iconId))
        return false;

    const QJsonArray backup = d->icons;
    QJsonObject icon = d->icons.at(index).toObject();
    icon.insert(kX, x);
    icon.insert(kY, y);
    d->icons.replace(index, icon);
    const bool result = saveState();
    // Reverts the icons in memory when the save fails.
    if (!result)
        d->icons = backup;
    desk.status = QStringLiteral("你手动挪动了一个模拟图标，恢复时会保留它的新位置。");
    emit changed();
    return result;
}

// Clears the receipt without moving anything, which closes the recovery and lets new rounds start.
bool LocalBusiness::discardRecovery(bool explicitlyConfirmed)
{
    PracticeDesk &desk = d->desk;
    if (!explicitlyConfirmed || !d->writable || desk.busy)
        return false;
    d->receipt = QJsonObject();
    desk.recoveryPreviewId.clear();
    desk.recoveryPreviewExpiresAt = 0;
    const bool result = saveState();
    desk.status = QStringLiteral("已明确结案，模拟图标保持当前位置。");
    emit changed();
    return result;
}

bool LocalBusiness::policyAllows() const
{
    return d->policyAllows;
}

bool LocalBusiness::reduceMotion() const
{
    return d->reduceMotion;
}

void LocalBusiness::setPolicyAllows(bool allows)
{
    // Repeating the current value does nothing, so the ambient deferral is not applied twice.
    if (allows == d->policyAllows)
        return;
    d->policyAllows = allows;
    // Forbidding ends a running pass at once instead of waiting for stepMischief to notice.
    if (!allows) {
        stopMischief();
        d->attentionPending = false;
    } else {
        // What every tick did while the policy forbade it, done for the sleeping ones.
        const double now = monotonicNow();
        if (std::isfinite(now))
            d->nextAmbientAt = std::max(now + Private::ambientDeferral, d->nextAmbientAt);
    }
    emit changed();
}

void LocalBusiness::setReduceMotion(bool reduce)
{
    if (reduce == d->reduceMotion)
        return;
    // A running pass is stopped before switching, since its phases and tick interval were chosen
    // for the old setting.
    stopMischief();
    d->reduceMotion = reduce;
    emit changed();
}
