#pragma once

#include "playback/pack/preparedresources.h"
#include "storage/resourcereader.h"

#include <QtCore/QString>

#include <memory>

// Readers of the built-in content beside the program. Each trusts its folder only when the entry
// file has the digest compiled into the program, serves only the names that entry file lists, and
// checks the entry file's digest again on every read of it. Making one throws std::runtime_error;
// the readers themselves never throw.
namespace PetUpdates {

// The action pack folder, pinned by the digest of its manifest.json.
PetPlayback::ResourceReader createPinnedBundleReader(const QString &manifestSha256, const QString &folder);
// The same pack prepared for playback from the manifest its reader checked, which is read once; a
// given room is read when first asked for. Throws as createPinnedBundleReader and prepareResources do.
std::shared_ptr<const PetPlayback::PreparedResources> preparePinnedBundle(const QString &manifestSha256,
                                                                          const QString &folder,
                                                                          PetPlayback::RoomLoader room = {});
// The room folder, pinned by the digest of its scene.json.
PetPlayback::ResourceReader createPinnedRoomReader(const QString &sceneSha256, const QString &folder);

} // namespace PetUpdates
