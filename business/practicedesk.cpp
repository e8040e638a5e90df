/*
 * Implements the practice desk's state reset, a fixed demo icon set, checks on a stored receipt of
 * one mischief round, and the planner that picks up to three authorized icons and free grid places
 * for them. validateReceipt ties each receipt item to an entry of the receipt's own `before`
 * snapshot and to a target that really moves it. positionFree keeps places inside the desk margins
 * and clear of other icons. planMischiefMoves calls positionFree against a working copy that grows
 * with each reserved target, so later moves avoid earlier ones. Randomness comes from the shared
 * QRandomGenerator64 instance.
 */
#include "business/practicedesk.h"

#include "storage/identity.h"
#include "business/localbusiness.h"
#include "business/practicedeskgeometry.h"
#include "profile/businessfile.h"

#include <QtCore/QRandomGenerator64>

#include <cmath>

namespace {

// Desk size in desk units: the target bounds in validateReceipt and the outer margins in
// positionFree.
constexpr int kDeskWidth = PracticeDeskGeometry::DeskWidth;
constexpr int kDeskHeight = PracticeDeskGeometry::DeskHeight;

// A missing or fractional coordinate counts as 0, which no free place can have.
double wholeCoordinate(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // NaN and infinities fail isfinite and also give 0; for example 160 stays 160 and 160.5
    // becomes 0.
    return std::isfinite(number) && number == std::floor(number) ? number : 0;
}

// Fisher–Yates shuffle from the last index down: each step swaps item i with a uniformly drawn j
// in [0, i], so every order is equally likely. Lists of 0 or 1 items are left as they are.
template<typename List>
void shuffle(List &list)
{
    for (qsizetype i = list.size() - 1; i >= 1; --i) {
        const qsizetype j = QRandomGenerator64::global()->bounded(int(i + 1));
        list.swapItemsAt(i, j);
    }
}

// Builds one icon record in the id/name/x/y shape that indexOfIcon, positionFree and
// planMischiefMoves read.
QJsonObject demoIcon(const char *id, const QString &name, int x, int y)
{
    return QJsonObject {{QStringLiteral("id"), QLatin1String(id)},
                        {QStringLiteral("name"), name},
                        {QStringLiteral("x"), x},
                        {QStringLiteral("y"), y}};
}

} // namespace

// Fields not touched here keep their values: authorizedAt, authorizedUntil, passDeadline,
// stepIndex, phaseStartedAt and the approach point. The pet goes back to the geometry's rest point
// (240, 620).
void PracticeDesk::reset()
{
    authorized = false;
    busy = false;
    restoring = false;
    previewId.clear();
    previewExpiresAt = 0;
    previewIcons = QJsonArray();
    recoveryPreviewId.clear();
    recoveryPreviewExpiresAt = 0;
    phase.clear();
    stageMove = QJsonObject();
    seenEpisodes.clear();
    authorizedIcons = QJsonArray();
    nextRoundAt = 0;
    petX = PracticeDeskGeometry::RestX;
    petY = PracticeDeskGeometry::RestY;
    passGeneration.clear();
}

// Three fixed icons on one row at y 170, spaced 350 units apart, which is wider than
// positionFree's 160-unit horizontal clearance.
QJsonArray PracticeDesk::demoIcons()
{
    return QJsonArray {
        demoIcon("demo-notes", QStringLiteral("工作笔记 · 模拟"), 150, 170),
        demoIcon("demo-photos", QStringLiteral("旅行照片 · 模拟"), 500, 170),
        demoIcon("demo-folder", QStringLiteral("项目资料 · 模拟"), 850, 170),
    };
}

// Icon lists are judged by BusinessFile::acceptsIcons alone; validateReceipt applies this to its
// `before` snapshot.
bool PracticeDesk::validateIcons(const QJsonArray &icons)
{
    return BusinessFile::acceptsIcons(icons);
}

// An item counts as open once its move has started and until it is settled. planned, restored and
// unchanged are not open. hasOpenRecovery asks this for each item.
bool PracticeDesk::isOpenItemState(const QString &state)
{
    return state == QLatin1String("submitting") || state == QLatin1String("moved")
        || state == QLatin1String("restoring") || state == QLatin1String("conflict");
}

bool PracticeDesk::validateReceipt(const QJsonObject &receipt, const QString &ownerKey)
{
    // An empty object stands for no receipt and is accepted.
    if (receipt.isEmpty())
        return true;
    if (!LocalBusiness::checkNumber(receipt.value(QStringLiteral("schema")), 1, 1, true))
        return false;
    const QJsonValue owner = receipt.value(QStringLiteral("ownerKey"));
    // A receipt written under another owner key is rejected.
    if (!owner.isString() || owner.toString() != ownerKey)
        return false;
    const QJsonValue episode = receipt.value(QStringLiteral("episode"));
    if (!episode.isString() || !Identity::isUuid(episode.toString()))
        return false;
    const QJsonValue before = receipt.value(QStringLiteral("before"));
    if (!before.isArray() || !validateIcons(before.toArray()))
        return false;
    const QJsonValue items = receipt.value(QStringLiteral("items"));
    // One to three items, the most that planMischiefMoves produces.
    if (!items.isArray() || items.toArray().isEmpty() || items.toArray().size() > 3)
        return false;

    static const QStringList states {
        QStringLiteral("planned"),  QStringLiteral("submitting"), QStringLiteral("moved"),    QStringLiteral("restoring"),
        QStringLiteral("restored"), QStringLiteral("unchanged"),  QStringLiteral("conflict"),
    };
    QSet<QString> itemIds;
    for (const QJsonValue &value : items.toArray()) {
        const QJsonObject item = value.toObject();
        const QJsonValue original = item.value(QStringLiteral("original"));
        // The original must equal a whole entry of the before snapshot, since QJsonArray::contains
        // compares complete values.
        if (!original.isObject() || !before.toArray().contains(original))
            return false;
        const QJsonObject icon = original.toObject();
        const QString id = icon.value(QStringLiteral("id")).toString();
        // Two items for the same icon id are rejected. An original without an id reads as an empty
        // string, which can therefore appear once.
        if (itemIds.contains(id))
            return false;
        itemIds.insert(id);
        const QJsonObject target = item.value(QStringLiteral("target")).toObject();
        const QJsonValue x = target.value(QStringLiteral("x"));
        const QJsonValue y = target.value(QStringLiteral("y"));
        if (!LocalBusiness::checkNumber(x, 0, kDeskWidth, true) || !LocalBusiness::checkNumber(y, 0, kDeskHeight, true))
            return false;
        // A target equal to the icon's own position is no move and makes the receipt invalid. For
        // example, original (400, 216) with target (400, 216) fails, while target (400, 352)
        // passes.
        if (x.toDouble() == icon.value(QStringLiteral("x")).toDouble()
            && y.toDouble() == icon.value(QStringLiteral("y")).toDouble())
            return false;
        const QJsonValue state = item.value(QStringLiteral("state"));
        if (!state.isString() || !states.contains(state.toString()))
            return false;
        const QJsonValue note = item.value(QStringLiteral("note"));
        // The note must be a string of at most 400 UTF-16 code units; planMischiefMoves writes an
        // empty one.
        if (!note.isString() || note.toString().size() > 400)
            return false;
    }
    return true;
}

bool PracticeDesk::hasOpenRecovery(const QJsonObject &receipt)
{
    // A receipt without an items array iterates over nothing and reports no open recovery.
    for (const QJsonValue &item : receipt.value(QStringLiteral("items")).toArray()) {
        if (isOpenItemState(item.toObject().value(QStringLiteral("state")).toString()))
            return true;
    }
    return false;
}

// Linear search that returns the first icon whose id matches, or -1. An icon without an id matches
// an empty id.
int PracticeDesk::indexOfIcon(const QJsonArray &icons, const QString &id)
{
    for (qsizetype i = 0; i < icons.size(); ++i) {
        if (icons.at(i).toObject().value(QStringLiteral("id")).toString() == id)
            return int(i);
    }
    return -1;
}

bool PracticeDesk::positionFree(const QJsonObject &position, const QJsonArray &icons, const QString &exceptId)
{
    const double x = wholeCoordinate(position.value(QStringLiteral("x")));
    const double y = wholeCoordinate(position.value(QStringLiteral("y")));
    // The allowed band runs from 48 to DeskWidth-48 across and from 48 to DeskHeight-84 down, so
    // more room is kept at the bottom.
    if (x < 48 || x > kDeskWidth - 48 || y < 48 || y > kDeskHeight - 84)
        return false;
    for (const QJsonValue &value : icons) {
        const QJsonObject icon = value.toObject();
        // An empty exceptId skips nothing, so every icon counts.
        if (!exceptId.isEmpty() && icon.value(QStringLiteral("id")).toString() == exceptId)
            continue;
        // A place is blocked only when it is within 160 across and 136 down of an icon at the same
        // time. With an icon at (240, 216), the place (399, 300) is blocked, but (400, 216) is
        // free, since 160 is not below 160.
        if (std::abs(x - wholeCoordinate(icon.value(QStringLiteral("x")))) < 160
            && std::abs(y - wholeCoordinate(icon.value(QStringLiteral("y")))) < 136)
            return false;
    }
    return true;
}

QJsonArray PracticeDesk::planMischiefMoves(const QJsonArray &icons, const QJsonArray &authorizedIcons)
{
    QList<QJsonObject> places;
    // A 7 by 5 grid of 35 places, stepped 160 across and 136 down, the same as the clearance box,
    // so a reserved place never blocks its grid neighbours.
    for (int x : {80, 240, 400, 560, 720, 880, 1040}) {
        for (int y : {80, 216, 352, 488, 624})
            places.append(QJsonObject {{QStringLiteral("x"), x}, {QStringLiteral("y"), y}});
    }
    // Shuffled so each call tries places in a new random order.
    shuffle(places);

    QList<QJsonObject> candidates;
    for (const QJsonValue &value : authorizedIcons) {
        const QJsonObject authorized = value.toObject();
        const int index = indexOfIcon(icons, authorized.value(QStringLiteral("id")).toString());
        // Any authorized icon missing from the current desk cancels the whole plan, not just that
        // icon.
        if (index < 0)
            return QJsonArray();
        const QJsonObject current = icons.at(index).toObject();
        // A renamed icon also cancels the plan. The JSON values are compared, so a name missing on
        // both sides still matches.
        if (current.value(QStringLiteral("name")) != authorized.value(QStringLiteral("name")))
            return QJsonArray();
        // The current record, with its current position, becomes the plan item's original.
        candidates.append(current);
    }
    // When more than three icons are authorized, which ones move is random.
    shuffle(candidates);

    // The icon's own record stays in `working`, so no target lands next to where it stands.
    QJsonArray working = icons;
    QJsonArray plan;
    for (const QJsonObject &icon : std::as_const(candidates)) {
        for (const QJsonObject &place : std::as_const(places)) {
            // Each place is checked against every real icon and every target reserved so far.
            if (!positionFree(place, working, QString()))
                continue;
            plan.append(QJsonObject {{QStringLiteral("original"), icon},
                                     {QStringLiteral("target"), place},
                                     {QStringLiteral("state"), QStringLiteral("planned")},
                                     {QStringLiteral("note"), QString()}});
            // The reserved marker gets an id of its own, so it never matches the real icon by id.
            QJsonObject reserved = place;
            reserved.insert(QStringLiteral("id"),
                            QStringLiteral("reserved-") + icon.value(QStringLiteral("id")).toString());
            working.append(reserved);
            break;
        }
        // An icon that finds no free place is skipped and the next one is tried, so fewer than
        // three moves may come back.
        if (plan.size() == 3)
            break;
    }
    return plan;
}
