/*
 * Exposes the room scene item to QML as a creatable RoomBackdrop element.
 */
#pragma once

#include "playback/roomsceneitem.h"

#include <QtQml/qqmlregistration.h>

// Mipo.Room 1.0: the room backdrop.
struct RoomBackdropQmlType
{
    Q_GADGET
    QML_FOREIGN(PetPlayback::RoomSceneItem)
    QML_NAMED_ELEMENT(RoomBackdrop)
};
