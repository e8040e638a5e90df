#pragma once

#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

class QJsonObject;

namespace PetTools {

// One desktop icon whose file-system item was proved stable while it was read.
struct DesktopIcon
{
    QString identity;
    QString name;
    QString locator;
    QPoint position;
};

// A read-only snapshot of a desktop's icon layout, as a backend that can read one reports it.
struct DesktopLayout
{
    QString backend;
    QString rootIdentity;
    QString topology;
    QRect bounds {-32768, -32768, 65536, 65536};
    QSize clearance {160, 136};
    bool complete = false;
    bool manual = false;
    QList<DesktopIcon> icons;
};

QJsonObject desktopLayoutToJson(const DesktopLayout &layout);
QVariantMap desktopLayoutToMap(const DesktopLayout &layout);

} // namespace PetTools
