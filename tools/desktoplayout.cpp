/*
 * Serializes a desktop layout snapshot to JSON, and to a variant map through that same JSON so
 * both forms share their keys. Geometry becomes plain arrays: position as [x, y], bounds as [x, y,
 * width, height] and clearance as [width, height]. The default bounds give [-32768, -32768, 65536,
 * 65536].
 */
#include "tools/desktoplayout.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

namespace PetTools {

QJsonObject desktopLayoutToJson(const DesktopLayout &layout)
{
    QJsonArray icons;
    // Icons keep the order of layout.icons, and a layout with no icons gives an empty icons array.
    for (const DesktopIcon &icon : layout.icons) {
        icons.append(QJsonObject {
            {QStringLiteral("identity"), icon.identity},
            {QStringLiteral("name"), icon.name},
            {QStringLiteral("locator"), icon.locator},
            {QStringLiteral("position"), QJsonArray {icon.position.x(), icon.position.y()}},
        });
    }
    return QJsonObject {
        {QStringLiteral("backend"), layout.backend},
        {QStringLiteral("rootIdentity"), layout.rootIdentity},
        {QStringLiteral("topology"), layout.topology},
        {QStringLiteral("bounds"), QJsonArray {layout.bounds.x(), layout.bounds.y(), layout.bounds.width(),
                                               layout.bounds.height()}},
        {QStringLiteral("clearance"), QJsonArray {layout.clearance.width(), layout.clearance.height()}},
        {QStringLiteral("complete"), layout.complete},
        {QStringLiteral("manual"), layout.manual},
        {QStringLiteral("icons"), icons},
    };
}

QVariantMap desktopLayoutToMap(const DesktopLayout &layout)
{
    return desktopLayoutToJson(layout).toVariantMap();
}

} // namespace PetTools
