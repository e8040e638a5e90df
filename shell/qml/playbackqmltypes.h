#pragma once

#include "playback/petplaybackcontroller.h"
#include "playback/petspriteitem.h"

#include <QtQml/qqmlregistration.h>

// Mipo.Playback 1.0: the sprite item QML creates and the controllers it is handed.
struct PetSpriteQmlType
{
    Q_GADGET
    QML_FOREIGN(PetPlayback::PetSpriteItem)
    QML_NAMED_ELEMENT(PetSprite)
};

struct PetPlaybackControllerQmlType
{
    Q_GADGET
    QML_FOREIGN(PetPlayback::PetPlaybackController)
    QML_NAMED_ELEMENT(PetPlaybackController)
    QML_UNCREATABLE("Playback controllers come from the application model.")
};
