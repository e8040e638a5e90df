/*
 * Makes the native playback, room backdrop and protected UI artwork items available to QML under
 * their module URIs, version 1.0.
 */
#include "qmlmodules.h"

#include "petspriteitem.h"
#include "roomsceneitem.h"
#include "uiartworkitem.h"

#include <QtQml/qqml.h>

namespace PetApp {

void registerQmlModules()
{
    PetPlayback::registerPlaybackQmlTypes();
    qmlRegisterType<PetPlayback::RoomSceneItem>("Mipo.Room", 1, 0, "RoomBackdrop");
    qmlRegisterType<ProtectedUiArtwork>("Mipo.UiArt", 1, 0, "ProtectedUiArtwork");
}

} // namespace PetApp
