#pragma once

class QObject;
class QQuickWindow;

namespace PetPlayback {
class PetSpriteItem;
}

namespace PetApp {

// The windows and items of the loaded QML shell that start-up and the models work with.
struct ShellWindows
{
    QObject *root = nullptr;
    QQuickWindow *settings = nullptr;
    QQuickWindow *pet = nullptr;
    PetPlayback::PetSpriteItem *petSprite = nullptr;
    QQuickWindow *visitor = nullptr;
    PetPlayback::PetSpriteItem *visitorSprite = nullptr;
    QQuickWindow *room = nullptr;
};

} // namespace PetApp
