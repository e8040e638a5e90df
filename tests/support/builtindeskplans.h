#pragma once

#include "actions/desktopactions.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace MipoTest {

// The practice-desk plans of an action pack for an arena, made by the desktop actions' plan builder from what the
// pack's manifest holds: its choreography and the kick, carry and walk clips' frame counts and rates.
// Empty plans when the pack cannot be read or the builder sends nothing.
inline DesktopActions::SimulationPlans packDeskPlans(const QString &packDir, double width, double height)
{
    QFile file(packDir + QStringLiteral("/manifest.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject manifest = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject clips = manifest.value(QStringLiteral("clips")).toObject();
    const auto timing = [&clips](const char *id) {
        const QJsonObject clip = clips.value(QLatin1String(id)).toObject();
        if (clip.isEmpty())
            return QVariantMap();
        return QVariantMap {{QStringLiteral("frameCount"), clip.value(QStringLiteral("frameCount")).toInt()},
                            {QStringLiteral("fps"), clip.value(QStringLiteral("fps")).toDouble()}};
    };
    const QVariantMap choreography = manifest.value(QStringLiteral("choreography")).toObject().toVariantMap();
    return DesktopActions::simulationPlans(choreography, timing("kick"), timing("carry"), timing("walk"), width, height)
        .value_or(DesktopActions::SimulationPlans {});
}

} // namespace MipoTest
