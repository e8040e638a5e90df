#include "practicedeskplans.h"

#include <cmath>

namespace {

// A pack frame is 320 px wide, centred at 160, drawn as a 132 px sprite; icons sit 11 px left and 13 px up.
double spriteOffset(double framePixel)
{
    return (framePixel - 160.0) * 132.0 / 320.0;
}

} // namespace

bool isPracticeArenaSize(double width, double height)
{
    return std::isfinite(width) && std::isfinite(height) && width >= 300 && height >= 240;
}

std::optional<PracticeDeskPlans> buildPracticeDeskPlans(const QVariantMap &choreography, const PracticeDeskTimings &timings,
                                                        double width, double height)
{
    const QVariantMap carry = choreography.value(QStringLiteral("carry")).toMap();
    const QVariantMap walk = choreography.value(QStringLiteral("walk")).toMap();
    if (choreography.isEmpty() || timings.kick.isEmpty() || timings.carry.isEmpty() || timings.walk.isEmpty())
        return PracticeDeskPlans{};
    const QVariantList centersY = carry.value(QStringLiteral("centersY")).toList();
    const int grip = carry.value(QStringLiteral("contactFrame")).toInt();
    if (grip < 0 || grip >= centersY.size())
        return std::nullopt;

    const double base = centersY.at(grip).toDouble();
    const double xScale = 1200.0 / (width - 152.0);
    const double yScale = 800.0 / (height - 158.0);
    QVariantList iconOffsetsY;
    for (const QVariant &center : centersY)
        iconOffsetsY.append((center.toDouble() - base) * 132.0 / 320.0 * yScale);

    const QString frameCount = QStringLiteral("frameCount");
    const QString fps = QStringLiteral("fps");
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
                                {QStringLiteral("offsetY"), (spriteOffset(base) + 13.0) * yScale},
                                {QStringLiteral("iconOffsetsY"), iconOffsetsY}};
    const double contactX = choreography.value(QStringLiteral("contactX")).toDouble();
    const double contactY = choreography.value(QStringLiteral("contactY")).toDouble();
    const QVariantMap kickPlan{{QStringLiteral("actionId"), QStringLiteral("kick")},
                               {frameCount, timings.kick.value(frameCount)},
                               {fps, timings.kick.value(fps)},
                               {QStringLiteral("contactFrame"), choreography.value(QStringLiteral("contactFrame"))},
                               {QStringLiteral("offsetX"), (spriteOffset(contactX) + 11.0) * xScale},
                               {QStringLiteral("offsetY"), (spriteOffset(contactY) + 13.0) * yScale}};
    return PracticeDeskPlans{kickPlan, carryPlan, walkPlan, true};
}
