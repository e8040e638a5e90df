#pragma once

#include "playback/pack/actioncatalog.h"
#include "storage/resourcereader.h"

#include <QVariantMap>

#include <memory>

namespace PetPlayback {

// A room of its own beside the pack: the reader of its files and its checked scene.
struct PreparedRoom {
    ResourceReader reader;
    QVariantMap scene;
};

// Reads and checks a room; throws std::runtime_error when the room cannot be used.
using RoomLoader = std::function<PreparedRoom()>;

// The content in force as one immutable bundle; always held as std::shared_ptr<const PreparedResources>.
struct PreparedResources {
    ActionCatalog catalog;
    ResourceReader reader;      // the action pack's files
    ResourceReader assetReader; // the room images: the room's own reader, else a copy of reader
    QVariantMap choreography;
    QVariantMap roomScene;
    // A room read only once it is first asked for (checking one decodes its layers); until then, and
    // when it fails, assetReader and roomScene apply.
    RoomLoader deferredRoom;
};

// Reads and parses the pack's manifest through reader; touches no other state, so any thread may call it.
// Throws std::runtime_error "missing resource reader" or "invalid resource catalog".
std::shared_ptr<const PreparedResources> prepareResources(ResourceReader reader, ResourceReader assetReader = {},
                                                          QVariantMap roomScene = {});

// The same from the manifest's bytes, already read through reader by its caller.
std::shared_ptr<PreparedResources> prepareFromManifest(const QByteArray &manifest, ResourceReader reader,
                                                       ResourceReader assetReader = {}, QVariantMap roomScene = {});

} // namespace PetPlayback
