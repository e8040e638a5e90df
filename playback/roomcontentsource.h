#pragma once

#include "storage/resourcereader.h"

#include <QObject>
#include <QVariantMap>

namespace PetPlayback {

class PetPlaybackController;

// What the room backdrop reads of the application model. The application model sits above this
// library, so it implements this interface (Q_INTERFACES) and the backdrop finds it with
// qobject_cast; an object without it counts as no model. The implementing QObject must also
// declare the signal playerChanged(), emitted whenever player() changes.
class RoomContentSource
{
public:
    virtual ~RoomContentSource() = default;

    virtual QVariantMap roomScene() const = 0;
    virtual ResourceReader assetReader() const = 0;
    virtual PetPlaybackController *player() const = 0;
};

} // namespace PetPlayback

#define PetPlayback_RoomContentSource_iid "mipo.PetPlayback.RoomContentSource/1.0"
Q_DECLARE_INTERFACE(PetPlayback::RoomContentSource, PetPlayback_RoomContentSource_iid)
