#include "profile/developmentrecord.h"

#include <QtCore/QJsonArray>

QJsonObject defaultDevelopmentRecord(double savedWallTime)
{
    return QJsonObject {
        {QStringLiteral("schemaVersion"), 3},
        {QStringLiteral("rulesVersion"), 3},
        {QStringLiteral("expressionVersion"), 3},
        {QStringLiteral("vitality"), 50},
        {QStringLiteral("joy"), 0},
        {QStringLiteral("fatigue"), 0},
        {QStringLiteral("irritation"), 0},
        {QStringLiteral("interactionCount"), 0},
        {QStringLiteral("expressionsEnabled"), true},
        {QStringLiteral("growthPaused"), false},
        {QStringLiteral("lessInitiative"), false},
        {QStringLiteral("logicalTime"), 0},
        {QStringLiteral("budgetStart"), 0},
        {QStringLiteral("dailyCounts"), QJsonObject()},
        {QStringLiteral("lastEvents"), QJsonObject()},
        {QStringLiteral("seen"), QJsonArray()},
        {QStringLiteral("savedWallTime"), savedWallTime},
    };
}
