#include "petspriteitem.h"

#include "petplaybackcontroller.h"

#include <QCache>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSGSimpleTextureNode>
#include <QSGTexture>

namespace PetPlayback {

namespace {

// Bytes of scaled frames a node keeps: one idle loop of the pet window (24 frames of 254 px) fits.
constexpr qsizetype TextureCacheBytes = 8 * 1024 * 1024;
// Bytes of alpha masks an item keeps, for the same loop at the pack's 320 px.
constexpr qsizetype MaskCacheBytes = 4 * 1024 * 1024;

// Shows one frame at a time. With the software renderer the frame is scaled once to the pixels it covers
// and that texture is kept, by frame, so a looping clip is neither rescaled nor reconverted on every frame;
// the node owns every texture it keeps.
class SpriteTextureNode final : public QSGSimpleTextureNode
{
public:
    ~SpriteTextureNode() override { clearCache(); }

    quint64 frameVersion = 0;
    bool hasTexture = false;

    struct Entry {
        QSGTexture *texture = nullptr;
        qint64 lastUse = 0;
        qsizetype bytes = 0;
    };
    QHash<qint64, Entry> cache;
    QSize cachedPixels;
    qsizetype cachedBytes = 0;
    qint64 useClock = 0;
    QSGTexture *single = nullptr; // the texture of a frame that is not kept

    // The node may still point at a texture deleted here; its caller sets a new one before anything draws
    // (QSGSimpleTextureNode takes no null texture, and reads only the one it is given).
    void clearCache()
    {
        for (const Entry &entry : std::as_const(cache))
            delete entry.texture;
        cache.clear();
        cachedBytes = 0;
        delete single;
        single = nullptr;
    }

    // The kept texture of `key` at `pixels`, made by `make` when missing; null when `make` fails.
    template<typename Make>
    QSGTexture *textureFor(qint64 key, const QSize &pixels, qsizetype bytes, Make make)
    {
        if (pixels != cachedPixels) {
            clearCache();
            cachedPixels = pixels;
        }
        auto found = cache.find(key);
        if (found != cache.end()) {
            found->lastUse = ++useClock;
            return found->texture;
        }
        QSGTexture *made = make();
        if (!made)
            return nullptr;
        if (bytes > TextureCacheBytes) {
            keepSingle(made);
            return made;
        }
        while (cachedBytes + bytes > TextureCacheBytes && !cache.isEmpty()) {
            auto oldest = cache.begin();
            for (auto it = cache.begin(); it != cache.end(); ++it) {
                if (it->lastUse < oldest->lastUse)
                    oldest = it;
            }
            cachedBytes -= oldest->bytes;
            delete oldest->texture;
            cache.erase(oldest);
        }
        cache.insert(key, Entry{made, ++useClock, bytes});
        cachedBytes += bytes;
        return made;
    }

    // A texture shown once and not kept; it replaces the previous such texture.
    void keepSingle(QSGTexture *made)
    {
        delete single;
        single = made;
    }
};

// The frame drawn into `pixels` as the software renderer draws a texture node into that rectangle: by the
// nearest pixel, whatever the node's filtering says, so the blit of this image shows the same pixels.
QImage scaledFrame(const QImage &frame, const QSize &pixels)
{
    QImage scaled(pixels, QImage::Format_ARGB32_Premultiplied);
    if (scaled.isNull())
        return scaled;
    scaled.fill(Qt::transparent);
    QPainter painter(&scaled);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(pixels)), frame, QRectF(frame.rect()));
    painter.end();
    return scaled;
}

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
    // Alpha masks by the frame's cacheKey; a frame shown again (the store hands out the same image for the
    // same cell) reuses its mask.
    QCache<qint64, QImage> masks{MaskCacheBytes};

    QImage maskOf(const QImage &image)
    {
        if (image.isNull())
            return {};
        if (const QImage *cached = masks.object(image.cacheKey()))
            return *cached;
        QImage mask = alphaMaskOf(image);
        masks.insert(image.cacheKey(), new QImage(mask), qMax<qsizetype>(1, mask.sizeInBytes()));
        return mask;
    }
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
    d->masks.clear();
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
    d->mask = d->maskOf(d->frame);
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
    const QSizeF size(width(), height());
    const QRectF paintRect = d->presentation.paintRect(size);
    QSGRendererInterface *renderer = quickWindow->rendererInterface();
    const bool software = renderer && renderer->graphicsApi() == QSGRendererInterface::Software;
    // The software renderer converts and scales the texture on every repaint; scaled once here and kept,
    // a frame shown again is only blitted.
    const QSize pixels = (paintRect.size() * quickWindow->effectiveDevicePixelRatio()).toSize();
    const bool prescale = software && !pixels.isEmpty() && pixels != d->frame.size();
    if (!node->hasTexture || node->frameVersion != d->frameVersion) {
        QSGTexture *texture = nullptr;
        if (prescale) {
            texture = node->textureFor(d->frame.cacheKey(), pixels, qsizetype(pixels.width()) * pixels.height() * 4,
                                       [&] { return quickWindow->createTextureFromImage(scaledFrame(d->frame, pixels)); });
        } else {
            node->clearCache();
            texture = quickWindow->createTextureFromImage(d->frame);
            if (texture)
                node->keepSingle(texture);
        }
        if (!texture) {
            delete node;
            clearHitSnapshot();
            return nullptr;
        }
        node->setTexture(texture);
        node->hasTexture = true;
        node->frameVersion = d->frameVersion;
    }
    node->setRect(paintRect);
    node->setSourceRect(QRectF(QPointF(0, 0), QSizeF(node->texture()->textureSize())));
    node->setFiltering(QSGTexture::Linear);

    PetSpriteHitSnapshot snapshot;
    snapshot.instanceID = d->controller ? d->controller->instanceID() : QString();
    snapshot.mask = d->mask;
    snapshot.paintRect = paintRect;
    snapshot.itemSize = size;
    snapshot.frameVersion = d->frameVersion;
    snapshot.valid = true;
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
