#pragma once

#include "playback/pack/actioncatalog.h"
#include "playback/pack/resourcereader.h"

#include <QVariantMap>

#include <memory>

namespace PetPlayback {

// The content in force as one immutable bundle; always held as std::shared_ptr<const PreparedResources>.
struct PreparedResources {
    ActionCatalog catalog;
    ResourceReader reader;      // the action pack's files
    ResourceReader assetReader; // the room images: the room's own reader, else a copy of reader
    QVariantMap choreography;
    QVariantMap roomScene;
};

// Reads and parses the pack's manifest through reader; touches no other state, so any thread may call it.
// Throws std::runtime_error "missing resource reader" or "invalid resource catalog".
std::shared_ptr<const PreparedResources> prepareResources(ResourceReader reader, ResourceReader assetReader = {},
                                                          QVariantMap roomScene = {});

} // namespace PetPlayback
