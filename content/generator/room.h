#pragma once

#include <QImage>
#include <QJsonObject>

namespace ContentGen {

// The cozy window-side room: two full-size layers of the same room and its scene description
// (without the layer digests, which the writer adds once the PNG bytes exist).
struct RoomLayers {
    QImage base;
    QImage sunny;
    QJsonObject scene;
};

RoomLayers paintRoomLayers();

} // namespace ContentGen
