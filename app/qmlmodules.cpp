#include "qmlmodules.h"

#include "petspriteitem.h"

#include <QtQml/qqml.h>

namespace PetApp {

void registerQmlModules()
{
    qmlRegisterType<PetPlayback::PetSpriteItem>("Mipo.Playback", 1, 0, "PetSprite");
}

} // namespace PetApp
