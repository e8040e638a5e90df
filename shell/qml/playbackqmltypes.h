#pragma once

#include "playback/petplaybackcontroller.h"
#include "playback/petspriteitem.h"
#include "playback/petwindow/desktopcompositor.h"

#include <QtQml/QJSEngine>

#include <QtQml/qqmlregistration.h>

// Mipo.Playback 1.0: the sprite item QML creates, the controllers it is handed and the desktop's compositing.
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

// Whether the desktop blends translucent windows; without a compositor the windows beside the pet paint
// opaque what they would otherwise let show through.
struct DesktopCompositorQmlType
{
    Q_GADGET
    QML_FOREIGN(DesktopCompositor)
    QML_NAMED_ELEMENT(DesktopCompositor)
    QML_SINGLETON

public:
    static DesktopCompositor *create(QQmlEngine *, QJSEngine *)
    {
        DesktopCompositor *compositor = DesktopCompositor::instance();
        QJSEngine::setObjectOwnership(compositor, QJSEngine::CppOwnership);
        return compositor;
    }
};
