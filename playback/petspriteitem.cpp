#include "petspriteitem.h"

#include "petplaybackcontroller.h"

#include <QMutex>
#include <QMutexLocker>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSGSimpleTextureNode>
#include <QSGTexture>

namespace PetPlayback {

namespace {

// Owns its texture and remembers which frame version it shows.
class SpriteTextureNode final : public QSGSimpleTextureNode
{
public:
    SpriteTextureNode() { setOwnsTexture(true); }

    quint64 frameVersion = 0;
    bool hasTexture = false;
};

} // namespace

class PetSpriteItem::Private
{
public:
    QPointer<PetPlaybackController> controller;
    QList<QMetaObject::Connection> connections;
    QImage frame;
    QImage mask;
    ClipPresentation presentation;
    quint64 frameVersion = 0;
    mutable QMutex mutex;
    PetSpriteHitSnapshot snapshot;
};

PetSpriteItem::PetSpriteItem(QQuickItem *parent)
    : QQuickItem(parent)
    , d(std::make_unique<Private>())
{
    setFlag(ItemHasContents, true);
    setClip(true);
}

PetSpriteItem::~PetSpriteItem()
{
    for (const QMetaObject::Connection &connection : std::as_const(d->connections))
        disconnect(connection);
}

PetPlaybackController *PetSpriteItem::controller() const
{
    return d->controller;
}

void PetSpriteItem::setController(PetPlaybackController *controller)
{
    if (d->controller == controller)
        return;
    for (const QMetaObject::Connection &connection : std::as_const(d->connections))
        disconnect(connection);
    d->connections.clear();
    d->controller = controller;
    clearHitSnapshot();
    if (controller) {
        d->connections.append(
            connect(controller, &PetPlaybackController::frameChanged, this, &PetSpriteItem::frameUpdated));
        d->connections.append(connect(controller, &QObject::destroyed, this, [this] {
            d->controller = nullptr;
            d->connections.clear();
            frameUpdated();
            emit controllerChanged();
        }));
    }
    frameUpdated();
    emit controllerChanged();
}

void PetSpriteItem::frameUpdated()
{
    PetPlaybackController *controller = d->controller;
    d->frame = controller ? controller->displayedImage() : QImage();
    d->mask = d->frame.isNull() ? QImage() : alphaMaskOf(d->frame);
    d->presentation = controller ? controller->presentation() : ClipPresentation();
    ++d->frameVersion;
    if (d->frame.isNull())
        clearHitSnapshot();
    update();
}

void PetSpriteItem::clearHitSnapshot()
{
    QMutexLocker lock(&d->mutex);
    d->snapshot = PetSpriteHitSnapshot();
}

PetSpriteHitSnapshot PetSpriteItem::hitSnapshot() const
{
    QMutexLocker lock(&d->mutex);
    return d->snapshot;
}

quint64 PetSpriteItem::frameVersion() const
{
    return d->frameVersion;
}

QSGNode *PetSpriteItem::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *node = static_cast<SpriteTextureNode *>(oldNode);
    QQuickWindow *quickWindow = window();
    if (d->frame.isNull() || !quickWindow || width() <= 0 || height() <= 0) {
        delete node;
        clearHitSnapshot();
        return nullptr;
    }
    if (!node)
        node = new SpriteTextureNode;
    if (!node->hasTexture || node->frameVersion != d->frameVersion) {
        QSGTexture *texture = quickWindow->createTextureFromImage(d->frame);
        if (!texture) {
            delete node;
            clearHitSnapshot();
            return nullptr;
        }
        node->setTexture(texture);
        node->hasTexture = true;
        node->frameVersion = d->frameVersion;
    }
    const QSizeF size(width(), height());
    const QRectF paintRect = d->presentation.paintRect(size);
    node->setRect(paintRect);
    node->setSourceRect(QRectF(QPointF(0, 0), QSizeF(d->frame.size())));
    node->setFiltering(QSGTexture::Linear);

    PetSpriteHitSnapshot snapshot;
    snapshot.instanceID = d->controller ? d->controller->instanceID() : QString();
    snapshot.mask = d->mask;
    snapshot.paintRect = paintRect;
    snapshot.itemSize = size;
    snapshot.frameVersion = d->frameVersion;
    snapshot.valid = true;
    QSGRendererInterface *renderer = quickWindow->rendererInterface();
    snapshot.smooth = !renderer || renderer->graphicsApi() != QSGRendererInterface::Software;
    QMutexLocker lock(&d->mutex);
    d->snapshot = std::move(snapshot);
    return node;
}

bool PetSpriteItem::contains(const QPointF &point) const
{
    if (!isVisible() || !(opacity() > 0))
        return false;
    return hitSnapshot().hit(point, QSizeF(width(), height()));
}

bool PetSpriteItem::hit(double x, double y) const
{
    return contains(QPointF(x, y));
}

void PetSpriteItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        clearHitSnapshot();
    update();
}

void PetSpriteItem::releaseResources()
{
    clearHitSnapshot();
}

} // namespace PetPlayback
