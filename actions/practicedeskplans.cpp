/*
 * Turns the action pack's choreography and the kick, carry and walk clip timings into three
 * frame-plan maps for the practice desk. Artwork pixel offsets become desk units through the x and
 * y scales of the given arena size. There are three outcomes: empty plans with presentationReady
 * false when the choreography or any clip timing is missing, no value when the carry's contact
 * frame has no centre, and full plans otherwise. isPracticeArenaSize is a separate check on the
 * arena size.
 */
#include "practicedeskplans.h"

#include "practicedeskgeometry.h"

#include <cmath>

using Geometry = PracticeDeskGeometry;

bool isPracticeArenaSize(double width, double height)
{
    // std::isfinite rejects NaN and infinities before the size test; for example, 300 × 239 fails
    // on the height alone.
    return std::isfinite(width) && std::isfinite(height) && width >= 300 && height >= 240;
}

std::optional<PracticeDeskPlans> buildPracticeDeskPlans(const QVariantMap &choreography, const PracticeDeskTimings &timings,
                                                        double width, double height)
{
    const QVariantMap carry = choreography.value(QStringLiteral("carry")).toMap();
    const QVariantMap walk = choreography.value(QStringLiteral("walk")).toMap();
    // The carry and walk sub-maps are read before this check but used only after it. An empty
    // result here differs from nullopt: the caller in the object graph still replaces its plans
    // with these empty ones.
    if (choreography.isEmpty() || timings.kick.isEmpty() || timings.carry.isEmpty() || timings.walk.isEmpty())
        return PracticeDeskPlans{};
    const QVariantList centersY = carry.value(QStringLiteral("centersY")).toList();
    const int grip = carry.value(QStringLiteral("contactFrame")).toInt();
    // contactFrame indexes centersY, so with 5 centres only 0 to 4 pass. A missing key reads as 0,
    // which still fails when centersY is empty.
    if (grip < 0 || grip >= centersY.size())
        return std::nullopt;

    // Every icon offset is measured from the centre at the grip frame, so the grip frame's own
    // entry comes from a difference of zero.
    const double base = centersY.at(grip).toDouble();
    const double xScale = Geometry::xScale(width);
    const double yScale = Geometry::yScale(height);
    QVariantList iconOffsetsY;
    // iconOffsetsY gets one entry per centre, in the same frame order as centersY.
    for (const QVariant &center : centersY)
        iconOffsetsY.append(Geometry::spriteLength(center.toDouble() - base) * yScale);

    // The icon's point lies half a tile right of and below its drawn corner.
    const double carryOffsetY = (Geometry::spriteOffset(base) + Geometry::IconOffsetY) * yScale;
    const double contactX = choreography.value(QStringLiteral("contactX")).toDouble();
    const double contactY = choreography.value(QStringLiteral("contactY")).toDouble();
    // The kick offsets use the choreography's top-level contact point, scaled separately on each
    // axis.
    const double kickOffsetX = (Geometry::spriteOffset(contactX) + Geometry::IconOffsetX) * xScale;
    const double kickOffsetY = (Geometry::spriteOffset(contactY) + Geometry::IconOffsetY) * yScale;

    const QString frameCount = QStringLiteral("frameCount");
    const QString fps = QStringLiteral("fps");
    // walkPlan mixes sources: clipFrameCount comes from the walk clip's timing, while startFrame,
    // frameCount and fps come from the choreography's walk entry.
    const QVariantMap walkPlan{{QStringLiteral("actionId"), QStringLiteral("walk")},
                               {QStringLiteral("clipFrameCount"), timings.walk.value(frameCount)},
                               {QStringLiteral("startFrame"), walk.value(QStringLiteral("startFrame"))},
                               {frameCount, walk.value(frameCount)},
                               {fps, walk.value(fps)}};
    const QVariantMap carryPlan{{QStringLiteral("actionId"), QStringLiteral("carry")},
                                {frameCount, timings.carry.value(frameCount)},
                                {fps, timings.carry.value(fps)},
                                {QStringLiteral("contactFrame"), grip},
                                {QStringLiteral("liftFrame"), carry.value(QStringLiteral("liftFrame"))},
                                {QStringLiteral("holdEndFrame"), carry.value(QStringLiteral("holdEndFrame"))},
                                {QStringLiteral("releaseFrame"), carry.value(QStringLiteral("releaseFrame"))},
                                {QStringLiteral("offsetY"), carryOffsetY},
                                {QStringLiteral("iconOffsetsY"), iconOffsetsY}};
    // The kick plan takes its contact frame from the choreography's top level, not from the
    // carry's grip, and passes it on without a range check.
    const QVariantMap kickPlan{{QStringLiteral("actionId"), QStringLiteral("kick")},
                               {frameCount, timings.kick.value(frameCount)},
                               {fps, timings.kick.value(fps)},
                               {QStringLiteral("contactFrame"), choreography.value(QStringLiteral("contactFrame"))},
                               {QStringLiteral("offsetX"), kickOffsetX},
                               {QStringLiteral("offsetY"), kickOffsetY}};
    // presentationReady is true only on this path.
    return PracticeDeskPlans{kickPlan, carryPlan, walkPlan, true};
}
