#pragma once

#include "storage/jsonbounds.h"

#include <QtCore/qglobal.h>

// The bounds of the content the program reads: the built-in and downloaded action pack and room, the
// releases of content and of the program. Every reader of such a file or number takes its bound from here.
namespace ContentLimits {

// An action pack's manifest.json. It may hold keys of its own, which its readers ignore, so its size
// alone bounds it: the worst manifest of that size is read well within the time a reader may take.
inline constexpr qint64 kManifestBytes = 262144;
inline constexpr JsonBounds kManifestBounds{.size = kManifestBytes};
// A room's scene.json, and one of its layer images. A scene holds at most 2,343 values (twelve members,
// two lists of 12 polygons of 32 points, the lamp), none deeper than a point's coordinate, and no
// string longer than a safe file name of 100; a string somewhat longer still meets the check that
// names its fault.
inline constexpr qint64 kSceneBytes = 65536;
inline constexpr JsonBounds kSceneBounds{.size = kSceneBytes, .depth = 4, .values = 4096, .stringLength = 1024};
inline constexpr qint64 kRoomLayerBytes = 16777216;
// Any one file of a content module (a pack's pages and sounds, a room's layers, a release's files).
inline constexpr qint64 kModuleFileBytes = 33554432;
// The largest build number a client or a release may name.
inline constexpr int kLargestBuild = 999999999;

} // namespace ContentLimits
