/*
 * Works out the practice desk's staged movements. It checks the kick, carry and walk frame plans,
 * gives how long each phase of a pass lasts, and, on every read, computes from the monotonic clock
 * where the pet and the moved icon are drawn and which clip frame is shown. Mischief rounds use
 * the kick plan and recovery passes use the carry plan, while the walk plan loops during the
 * approach. simulation() bundles this stage with the desk's icons, receipt and flags for QML.
 */
#include "business/localbusiness.h"
#include "business/localbusiness_p.h"
#include "business/practicedeskgeometry.h"

#include <algorithm>
#include <cmath>

namespace {

// Seconds the icon spends travelling; it is also the least a transport phase lasts.
constexpr double kIconTravel = 1.25;
// Far above any frame count; keeps a jumped clock from overflowing the frame arithmetic.
constexpr double kFrameCeiling = 1000000;

// Phase names, compared with desk.phase.
const QString kWaiting = QStringLiteral("waiting");
const QString kApproach = QStringLiteral("approach");
const QString kContact = QStringLiteral("contact");
const QString kTransport = QStringLiteral("transport");
const QString kSettle = QStringLiteral("settle");

bool integralWithin(const QJsonObject &plan, const char *key, double minimum, double maximum)
{
    return LocalBusiness::checkNumber(plan.value(QLatin1String(key)), minimum, maximum, true);
}

int intOf(const QJsonObject &plan, const char *key)
{
    return plan.value(QLatin1String(key)).toInt();
}

// A missing or non-numeric key gives `absent`, which lets an empty plan fall back to the built-in
// offsets.
double numberOf(const QJsonObject &plan, const char *key, double absent = 0)
{
    const QJsonValue value = plan.value(QLatin1String(key));
    return value.isDouble() ? value.toDouble() : absent;
}

// Eases with zero slope at both ends. Example: p = 0.25 gives 0.15625 and p = 0.5 gives 0.5.
double smoothstep(double p)
{
    return (3 - 2 * p) * p * p;
}

// Exact at both ends, so a finished approach leaves the pet exactly on its work place.
double mix(double from, double to, double t)
{
    return from * (1 - t) + to * t;
}

// Negative frame counts become frame 0.
int wholeFrames(double frames)
{
    return int(std::floor(std::clamp(frames, 0.0, kFrameCeiling)));
}

// A frame outside the offsets list adds no vertical offset.
double offsetAt(const QJsonArray &offsets, int frame)
{
    return frame >= 0 && frame < offsets.size() ? offsets.at(frame).toDouble() : 0;
}

} // namespace

bool LocalBusiness::validateFramePlan(const FramePlan &plan, const QString &kind)
{
    // An empty object means no plan and is accepted for every kind.
    if (plan.isEmpty())
        return true;

    const QJsonValue actionId = plan.value(QStringLiteral("actionId"));
    if (!actionId.isString() || actionId.toString().isEmpty() || actionId.toString().size() > 512
        || actionId.toString().contains(QChar(u'\0')))
        return false;
    if (!checkNumber(plan.value(QStringLiteral("fps")), 12, 60, false))
        return false;

    // A walk is a loop cut from a longer clip. Example: with clipFrameCount 24 and frameCount 8,
    // startFrame may range from 0 to 16 so the loop fits.
    if (kind == QLatin1String("walk")) {
        if (!integralWithin(plan, "clipFrameCount", 2, 240))
            return false;
        const int clipFrames = intOf(plan, "clipFrameCount");
        if (!integralWithin(plan, "frameCount", 2, clipFrames))
            return false;
        return integralWithin(plan, "startFrame", 0, clipFrames - intOf(plan, "frameCount"));
    }

    // Any kind other than kick or walk gets the carry checks.
    const bool carry = kind != QLatin1String("kick");
    if (!integralWithin(plan, "frameCount", kind == QLatin1String("carry") ? 6 : 3, 240))
        return false;
    const int frames = intOf(plan, "frameCount");
    if (!integralWithin(plan, "contactFrame", 1, frames - 2))
        return false;
    if (!checkNumber(plan.value(QStringLiteral("offsetY")), 1, 1000, false))
        return false;
    if (!carry)
        return checkNumber(plan.value(QStringLiteral("offsetX")), 1, 1000, false);

    const int contact = intOf(plan, "contactFrame");
    // Carry frames must keep the order contact < lift < holdEnd < release ≤ frameCount−2. Example:
    // with 6 frames the only choice is 1, 2, 3, 4.
    if (!integralWithin(plan, "liftFrame", contact + 1, frames - 4))
        return false;
    const int lift = intOf(plan, "liftFrame");
    if (!integralWithin(plan, "holdEndFrame", lift + 1, frames - 3))
        return false;
    const int holdEnd = intOf(plan, "holdEndFrame");
    if (!integralWithin(plan, "releaseFrame", holdEnd + 1, frames - 2))
        return false;
    const int release = intOf(plan, "releaseFrame");

    // There is one vertical offset per frame, and each lies between −300 and 0, so the icon is
    // only ever raised.
    const QJsonValue offsets = plan.value(QStringLiteral("iconOffsetsY"));
    if (!offsets.isArray() || offsets.toArray().size() != frames)
        return false;
    const QJsonArray list = offsets.toArray();
    for (const QJsonValue &offset : list) {
        if (!checkNumber(offset, -300, 0, false))
            return false;
    }
    // The icon rests on the ground when it is taken, when it is set down and at the end.
    return list.at(contact).toDouble() == 0 && list.at(release).toDouble() == 0 && list.at(frames - 1).toDouble() == 0;
}

double LocalBusiness::stageDuration(const QString &phase, const FramePlan &plan, bool restoring)
{
    if (phase == kWaiting)
        return 0.55;
    if (phase == kApproach)
        return 0.9;
    // Without a plan the phases use fixed default lengths.
    if (plan.isEmpty()) {
        if (phase == kContact)
            return 0.35;
        if (phase == kTransport)
            return kIconTravel;
        return 0.75;
    }

    // Example: fps 24, frameCount 20 and contact 5 give a contact phase of 6/24 = 0.25 s, and a
    // kick transport of max(14/24, 1.25) = 1.25 s.
    const double fps = numberOf(plan, "fps");
    const int frames = intOf(plan, "frameCount");
    const int contact = intOf(plan, "contactFrame");
    if (phase == kContact)
        return (contact + 1) / fps;
    if (phase == kTransport) {
        if (restoring)
            return (intOf(plan, "liftFrame") - contact) / fps + kIconTravel;
        return std::max((frames - contact - 1) / fps, kIconTravel);
    }
    if (phase == kSettle && restoring)
        return (frames - intOf(plan, "holdEndFrame") - 1) / fps;
    return 0.75;
}

bool LocalBusiness::setSimulationPlans(const QVariantMap &kick, const QVariantMap &carry, const QVariantMap &walk,
                                       bool ready)
{
    const FramePlan kickPlan = QJsonObject::fromVariantMap(kick);
    const FramePlan carryPlan = QJsonObject::fromVariantMap(carry);
    const FramePlan walkPlan = QJsonObject::fromVariantMap(walk);
    // All three plans are checked before anything changes, so one bad plan leaves the desk as it
    // was.
    if (!validateFramePlan(kickPlan, QStringLiteral("kick")) || !validateFramePlan(carryPlan, QStringLiteral("carry"))
        || !validateFramePlan(walkPlan, QStringLiteral("walk")))
        return false;

    PracticeDesk &desk = d->desk;
    if (kickPlan != desk.kickPlan || carryPlan != desk.carryPlan || walkPlan != desk.walkPlan
        || ready != desk.presentationReady)
        stopMischief();

    desk.kickPlan = kickPlan;
    desk.carryPlan = carryPlan;
    desk.walkPlan = walkPlan;
    // The desk is ready only if both kick and carry plans exist.
    desk.presentationReady = ready && !kickPlan.isEmpty() && !carryPlan.isEmpty();
    emit changed();
    return true;
}

QVariantMap LocalBusiness::stageMap() const
{
    const PracticeDesk &desk = d->desk;
    // An empty map tells the view there is no staged movement, including whenever reduceMotion is
    // set.
    if (!desk.busy || desk.phase.isEmpty() || desk.phase == kWaiting || desk.stageMove.isEmpty() || d->reduceMotion)
        return QVariantMap();

    const FramePlan &plan = desk.restoring ? desk.carryPlan : desk.kickPlan;
    double elapsed = monotonicNow() - desk.phaseStartedAt;
    // A negative or NaN elapsed time counts as zero.
    if (!(elapsed >= 0))
        elapsed = 0;
    const double duration = stageDuration(desk.phase, plan, desk.restoring);
    // A zero duration counts as a finished phase.
    const double p = duration > 0 ? std::clamp(elapsed / duration, 0.0, 1.0) : 1.0;
    const double s = smoothstep(p);

    const QJsonObject original = desk.stageMove.value(QStringLiteral("original")).toObject();
    const QJsonObject target = desk.stageMove.value(QStringLiteral("target")).toObject();
    const double ox = original.value(QStringLiteral("x")).toDouble();
    const double oy = original.value(QStringLiteral("y")).toDouble();
    const double tx = target.value(QStringLiteral("x")).toDouble();
    const double ty = target.value(QStringLiteral("y")).toDouble();
    const double fx = desk.approachFromX;
    const double fy = desk.approachFromY;

    const double fps = numberOf(plan, "fps");
    const int frames = intOf(plan, "frameCount");
    const int contact = intOf(plan, "contactFrame");
    const bool approach = desk.phase == kApproach;

    double petX = 0;
    double petY = 0;
    double iconX = ox;
    double iconY = oy;
    int frame = 0;
    bool lifted = false;

    // In recovery the pet stands offsetY above the icon, moving from above its original place (a)
    // to above its target (b).
    if (desk.restoring && !desk.carryPlan.isEmpty()) {
        const double offY = numberOf(plan, "offsetY");
        const int lift = intOf(plan, "liftFrame");
        const int holdEnd = intOf(plan, "holdEndFrame");
        const QJsonArray offsets = plan.value(QStringLiteral("iconOffsetsY")).toArray();
        const double ax = ox;
        const double ay = oy - offY;
        const double bx = tx;
        const double by = ty - offY;
        const int k = wholeFrames(std::min(fps * elapsed, double(frames)));
        if (approach) {
            petX = mix(fx, ax, s);
            petY = mix(fy, ay, s);
        } else if (desk.phase == kContact) {
            petX = ax;
            petY = ay;
            frame = std::min(k, contact);
            lifted = true;
        } else if (desk.phase == kTransport) {
            // The icon stays put until the lift frame and then travels for kIconTravel, which
            // matches stageDuration's recovery transport.
            const double liftDelay = fps > 0 ? (lift - contact) / fps : 0;
            const double m = smoothstep(std::clamp((elapsed - liftDelay) / kIconTravel, 0.0, 1.0));
            petX = mix(ax, bx, m);
            petY = mix(ay, by, m);
            // The frame carries on from contact+1 and holds at holdEndFrame while the icon
            // travels.
            frame = std::min(k + contact + 1, holdEnd);
            iconX = mix(ox, tx, m);
            iconY = mix(oy, ty, m) + offsetAt(offsets, frame);
            lifted = true;
        } else {
            petX = bx;
            petY = by;
            // Settle plays the frames after the hold, up to the last one.
            frame = std::min(k + holdEnd + 1, frames - 1);
            iconX = tx;
            iconY = ty + offsetAt(offsets, frame);
            lifted = true;
        }
    } else {
        // Without a kick plan, offsets of 180 and 115 apply, and the pet stands on the far side
        // from the icon's direction of travel. Example: ox 400 and tx 600 give dir 1, so workX is
        // 285.
        const double offY = numberOf(plan, "offsetY", 180);
        const double offX = numberOf(plan, "offsetX", 115);
        const double dir = tx >= ox ? 1 : -1;
        const double workX = ox - offX * dir;
        const double workY = oy - offY;
        const int k = wholeFrames(fps * elapsed);
        if (approach) {
            petX = mix(fx, workX, s);
            petY = mix(fy, workY, s);
        } else {
            petX = workX;
            petY = workY;
            if (desk.phase == kContact) {
                frame = std::min(k, contact);
            } else if (desk.phase == kTransport) {
                // The icon eases out on a cubic, so p = 0.5 already gives 0.875 of the way.
                const double q = std::clamp(1 - std::pow(1 - p, 3), 0.0, 1.0);
                // With an empty plan frames is 0, and the max keeps the frame at 0.
                frame = std::max(0, std::min(k + contact + 1, frames - 1));
                iconX = mix(ox, tx, q);
                iconY = mix(oy, ty, q);
            } else {
                frame = std::max(frames - 1, 0);
                iconX = tx;
                iconY = ty;
            }
        }
    }

    QString actionId = plan.value(QStringLiteral("actionId")).toString();
    // During the approach the walk clip loops. Example: fps 12, frameCount 8, startFrame 4 and
    // elapsed 1.0 wrap to 0.333 s and give frame 8.
    if (approach && !desk.walkPlan.isEmpty()) {
        const FramePlan &walk = desk.walkPlan;
        const double walkFps = numberOf(walk, "fps");
        const int loopFrames = intOf(walk, "frameCount");
        actionId = walk.value(QStringLiteral("actionId")).toString();
        frame = intOf(walk, "startFrame")
            + std::min(wholeFrames(walkFps * std::fmod(elapsed, loopFrames / walkFps)), loopFrames - 1);
    }

    // While approaching, the pet faces left when it comes from the right. After that, kicks face
    // left when the icon moves left, and a recovery never faces left.
    const bool facesLeft = approach ? desk.approachFromX > petX : (!desk.restoring && ox > tx);
    // A hand frame of −1 means none; only recovery phases after the approach have one.
    const int handFrame = desk.restoring && !approach ? frame : -1;
    // Transport and settle begin only after the move has been committed, so the stage reports them
    // as verified.
    const bool verified = desk.phase == kTransport || desk.phase == kSettle;

    return QVariantMap {
        {QStringLiteral("phase"), desk.phase},
        {QStringLiteral("recovery"), desk.restoring},
        {QStringLiteral("iconId"), original.value(QStringLiteral("id")).toString()},
        {QStringLiteral("petX"), petX},
        {QStringLiteral("petY"), petY},
        {QStringLiteral("iconX"), iconX},
        {QStringLiteral("iconY"), iconY},
        {QStringLiteral("facesLeft"), facesLeft},
        {QStringLiteral("actionId"), actionId},
        {QStringLiteral("frameOverride"), frame},
        {QStringLiteral("handFrame"), handFrame},
        {QStringLiteral("lifted"), lifted},
        {QStringLiteral("verified"), verified},
        {QStringLiteral("duration"), duration},
        {QStringLiteral("elapsed"), elapsed},
    };
}

QVariantMap LocalBusiness::simulation() const
{
    const PracticeDesk &desk = d->desk;
    return QVariantMap {
        {QStringLiteral("width"), PracticeDeskGeometry::DeskWidth},
        {QStringLiteral("height"), PracticeDeskGeometry::DeskHeight},
        {QStringLiteral("icons"), d->icons.toVariantList()},
        {QStringLiteral("receipt"), d->receipt.toVariantMap()},
        {QStringLiteral("stage"), stageMap()},
        {QStringLiteral("authorized"), desk.authorized},
        {QStringLiteral("busy"), desk.busy},
        {QStringLiteral("restoring"), desk.restoring},
        {QStringLiteral("hasRecovery"), hasOpenRecovery() || !d->writable},
        {QStringLiteral("previewId"), desk.previewId},
        {QStringLiteral("recoveryPreviewId"), desk.recoveryPreviewId},
        {QStringLiteral("status"), desk.status},
        {QStringLiteral("petX"), desk.petX},
        {QStringLiteral("petY"), desk.petY},
        {QStringLiteral("presentationReady"), desk.presentationReady},
        {QStringLiteral("realDesktopWrites"), 0},
    };
}

bool LocalBusiness::deskBusy() const
{
    return d->desk.busy;
}

QVariantMap LocalBusiness::deskGeometry()
{
    using G = PracticeDeskGeometry;
    // These values come from the geometry constants alone, which is why the property is declared
    // CONSTANT.
    return QVariantMap {
        {QStringLiteral("deskWidth"), G::DeskWidth},
        {QStringLiteral("deskHeight"), G::DeskHeight},
        {QStringLiteral("originX"), G::OriginX},
        {QStringLiteral("originY"), G::OriginY},
        {QStringLiteral("marginX"), G::MarginX},
        {QStringLiteral("marginY"), G::MarginY},
        {QStringLiteral("spriteSize"), G::SpriteSize},
        {QStringLiteral("iconWidth"), G::IconWidth},
        {QStringLiteral("iconHeight"), G::IconHeight},
        {QStringLiteral("iconOffsetX"), G::IconOffsetX},
        {QStringLiteral("iconOffsetY"), G::IconOffsetY},
    };
}
