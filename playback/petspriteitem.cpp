#include "petspriteitem.h"

namespace PetPlayback {

PetSpriteItem::PetSpriteItem(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
    setClip(true);
}

PetSpriteItem::~PetSpriteItem() = default;

void PetSpriteItem::setController(QObject *controller)
{
    if (m_controller == controller)
        return;
    m_controller = controller;
    emit controllerChanged();
}

} // namespace PetPlayback
