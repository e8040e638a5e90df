#pragma once

#include "playback/pack/resourcereader.h"

#include <QtCore/QString>

// Readers of the built-in content beside the program. Each trusts its folder only when the entry
// file has the digest compiled into the program, serves only the names that entry file lists, and
// checks the entry file's digest again on every read of it. Making one throws std::runtime_error;
// the readers themselves never throw.
namespace PetUpdates {

// The action pack folder, pinned by the digest of its manifest.json.
PetPlayback::ResourceReader createPinnedBundleReader(const QString &manifestSha256, const QString &folder);
// The room folder, pinned by the digest of its scene.json.
PetPlayback::ResourceReader createPinnedRoomReader(const QString &sceneSha256, const QString &folder);

} // namespace PetUpdates
