#pragma once

#include "storage/resourcereader.h"

#include <QImage>
#include <QString>
#include <QVariantMap>

class QPainterPath;

namespace PetPlayback {

// One decode of a room: both layers premultiplied and the map they came from, or the error text
// with null layers and an empty map.
struct DecodedRoomScene {
    QImage base;
    QImage sunny;
    QVariantMap scene;
    QString error;
};

namespace RoomScene {
inline constexpr qint64 maxLayerDecodedBytes = 6291456;
inline constexpr qint64 maxPixels = 1572864;
} // namespace RoomScene

// Checks the room scene map before any file is read. On failure writes "房间资源参数不受支持。"
// into status and returns false; on success leaves status alone.
bool validateRoomScene(const QVariantMap &scene, QString &status);

// Reads both layers through the reader, checks their digests and sizes and decodes them.
// Runs on a worker thread; touches nothing but its arguments.
DecodedRoomScene decodeRoomScene(QVariantMap scene, ResourceReader reader);

// The map's value as a double when it is a finite number within [minimum, maximum]; else fallback.
double atmosphereNumber(const QVariantMap &map, const QString &key, double minimum, double maximum, double fallback);

// The window outlines of a validated scene in room pixels (winding fill).
QPainterPath roomWindowPath(const QVariantMap &scene);

} // namespace PetPlayback
