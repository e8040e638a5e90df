#pragma once

#include "storage/resourcereader.h"
#include "updates/verify/contentrelease.h"

#include <QtCore/QJsonObject>
#include <QtCore/QSize>

// The room scene: two PNG layers of one room and the geometry drawn over them, from the built-in
// folder or from a signed release. Every function throws std::runtime_error and writes nothing.
namespace PetUpdates {

// The built-in room: its pinned reader and the validated scene object.
struct LoadedRoom
{
    PetPlayback::ResourceReader reader;
    QJsonObject scene;
};

// The validated scene.json of a "cozy-room" module with baseSHA256 and sunnySHA256 set to the
// digests of the layers read.
QJsonObject validateRoomModule(const ContentModule &module, PetPlayback::ResourceReader reader);
// The store's check of a room module: validateRoomModule without its result.
void validateRoomSceneModule(const ContentModule &module, PetPlayback::ResourceReader reader);
// The bytes decode as one PNG image of exactly the expected size.
void checkPngLayer(const QByteArray &bytes, const QSize &expected);
// The built-in room folder, pinned by the compiled digest of its scene.json.
LoadedRoom loadRoomModule(const QString &sceneSha256, const QString &folder);

} // namespace PetUpdates
