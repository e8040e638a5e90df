/*
 * Builds the kick, carry and walk animation plans for the practice desk simulation and hands them
 * to the business layer. simulationPlans is a pure function of the application's choreography,
 * each action's timing and the arena size: it scales sprite offsets into arena units and packs
 * frame data into one map per action. configureSimulation records a new arena size and resends.
 * sendSimulationPlans decides whether a failed build keeps or clears the plans already in force.
 */
#include "actions/desktopactions.h"

#include "business/localbusiness.h"
#include "business/practicedeskgeometry.h"
#include "app/previewapplication.h"

#include <cmath>

using Geometry = PracticeDeskGeometry;

std::optional<DesktopActions::SimulationPlans>
DesktopActions::simulationPlans(const QVariantMap &choreography, const QVariantMap &kickTiming,
                                const QVariantMap &carryTiming, const QVariantMap &walkTiming, double width,
                                double height)
{
    // carry and walk are read before the emptiness check; from an empty choreography they are just
    // empty maps.
    const QVariantMap carry = choreography.value(QStringLiteral("carry")).toMap();
    const QVariantMap walk = choreography.value(QStringLiteral("walk")).toMap();
    if (choreography.isEmpty() || kickTiming.isEmpty() || carryTiming.isEmpty() || walkTiming.isEmpty())
        return SimulationPlans{};
    const QVariantList centersY = carry.value(QStringLiteral("centersY")).toList();
    const int grip = carry.value(QStringLiteral("contactFrame")).toInt();
    // The contact frame indexes centersY, so a grip of -1, or 5 with five centres, gives no plans
    // at all.
    if (grip < 0 || grip >= centersY.size())
        return std::nullopt;

    // Offsets are taken relative to the centre at the grip frame, so the icon's offset at the
    // contact frame is the sprite length of zero.
    const double base = centersY.at(grip).toDouble();
    const double xScale = Geometry::xScale(width);
    const double yScale = Geometry::yScale(height);
    QVariantList iconOffsetsY;
    for (const QVariant &center : centersY)
        iconOffsetsY.append(Geometry::spriteLength(center.toDouble() - base) * yScale);

    // The icon's point lies half a tile right of and below its drawn corner.
    const double carryOffsetY = (Geometry::spriteOffset(base) + Geometry::IconOffsetY) * yScale;
    // The kick offsets come from the choreography's own contact point, scaled on each axis by the
    // arena size like the carry offsets.
    const double contactX = choreography.value(QStringLiteral("contactX")).toDouble();
    const double contactY = choreography.value(QStringLiteral("contactY")).toDouble();
    const double kickOffsetX = (Geometry::spriteOffset(contactX) + Geometry::IconOffsetX) * xScale;
    const double kickOffsetY = (Geometry::spriteOffset(contactY) + Geometry::IconOffsetY) * yScale;

    const QString frameCount = QStringLiteral("frameCount");
    const QString fps = QStringLiteral("fps");
    // Only the walk plan keeps the clip's full frame count beside the walk section's own
    // startFrame, frameCount and fps; kick and carry take their frame count and fps from their
    // timing.
    const QVariantMap walkPlan{{QStringLiteral("actionId"), QStringLiteral("walk")},
                               {QStringLiteral("clipFrameCount"), walkTiming.value(frameCount)},
                               {QStringLiteral("startFrame"), walk.value(QStringLiteral("startFrame"))},
                               {frameCount, walk.value(frameCount)},
                               {fps, walk.value(fps)}};
    const QVariantMap carryPlan{{QStringLiteral("actionId"), QStringLiteral("carry")},
                                {frameCount, carryTiming.value(frameCount)},
                                {fps, carryTiming.value(fps)},
                                {QStringLiteral("contactFrame"), grip},
                                {QStringLiteral("liftFrame"), carry.value(QStringLiteral("liftFrame"))},
                                {QStringLiteral("holdEndFrame"), carry.value(QStringLiteral("holdEndFrame"))},
                                {QStringLiteral("releaseFrame"), carry.value(QStringLiteral("releaseFrame"))},
                                {QStringLiteral("offsetY"), carryOffsetY},
                                {QStringLiteral("iconOffsetsY"), iconOffsetsY}};
    const QVariantMap kickPlan{{QStringLiteral("actionId"), QStringLiteral("kick")},
                               {frameCount, kickTiming.value(frameCount)},
                               {fps, kickTiming.value(fps)},
                               {QStringLiteral("contactFrame"), choreography.value(QStringLiteral("contactFrame"))},
                               {QStringLiteral("offsetX"), kickOffsetX},
                               {QStringLiteral("offsetY"), kickOffsetY}};
    return SimulationPlans{kickPlan, carryPlan, walkPlan, true};
}

void DesktopActions::configureSimulation(double width, double height)
{
    // Sizes that are not finite, or smaller than 300 by 240, are ignored and leave the previous
    // arena size in place.
    if (!std::isfinite(width) || !std::isfinite(height) || width < 300 || height < 240)
        return;
    m_arenaWidth = width;
    m_arenaHeight = height;
    // false because the content is unchanged, so a failed build keeps the plans in force.
    sendSimulationPlans(false);
}

// A grip outside its centres leaves the plans in force only while they belong to the same content;
// after a content change they would drive clips they were not made for, so they are cleared.
void DesktopActions::sendSimulationPlans(bool newContent)
{
    const auto plans = simulationPlans(m_application->choreography(), m_application->actionTiming(QStringLiteral("kick")),
                                       m_application->actionTiming(QStringLiteral("carry")),
                                       m_application->actionTiming(QStringLiteral("walk")), m_arenaWidth, m_arenaHeight);
    if (plans)
        m_business->setSimulationPlans(plans->kick, plans->carry, plans->walk, plans->presentationReady);
    else if (newContent)
        m_business->setSimulationPlans({}, {}, {}, false);
}
