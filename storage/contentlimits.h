#pragma once

#include <QtCore/qglobal.h>

// The bounds of the content the program reads: the built-in and downloaded action pack and room, the
// releases of content and of the program. Every reader of such a file or number takes its bound from here.
namespace ContentLimits {

// An action pack's manifest.json.
inline constexpr qint64 kManifestBytes = 262144;
// A room's scene.json, and one of its layer images.
inline constexpr qint64 kSceneBytes = 65536;
inline constexpr qint64 kRoomLayerBytes = 16777216;
// Any one file of a content module (a pack's pages and sounds, a room's layers, a release's files).
inline constexpr qint64 kModuleFileBytes = 33554432;
// The largest build number a client or a release may name.
inline constexpr int kLargestBuild = 999999999;

} // namespace ContentLimits
