#include "playback/petspriteitem.h"

#include "playback/pack/freedmemory.h"
#include "playback/petplaybackcontroller.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSGSimpleTextureNode>
#include <QSGTexture>

#include <algorithm>
#include <functional>
#include <chrono>

namespace PetPlayback {

namespace {

// Bytes of scaled frames a node keeps: one idle loop of the pet window (24 frames of 254 px) fits.
constexpr qsizetype TextureCacheBytes = 8 * 1024 * 1024;
// Bytes of alpha masks an item keeps, for the same loop at the pack's 320 px.
constexpr qsizetype MaskCacheBytes = 4 * 1024 * 1024;
// A frame not shown for this long gives back its kept mask and scaled copy, as the frame store gives
// back a page that nobody shows: an action that has ended holds no memory until it plays again, while
// the idle loop comes back every two seconds.
constexpr qint64 KeptFrameMs = 15000;
constexpr qint64 PruneEveryMs = 1000;

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Kept entries by frame, dropped when not used for KeptFrameMs (looked at once a second) or, least
// recently used first, when over the byte budget.
template<typename Value>
class KeptFrames
{
public:
    explicit KeptFrames(qsizetype budget, std::function<void(Value &)> release = {})
        : m_budget(budget)
        , m_release(std::move(release))
    {
    }
    ~KeptFrames() { clear(); }
    KeptFrames(const KeptFrames &) = delete;
    KeptFrames &operator=(const KeptFrames &) = delete;

    const Value *find(qint64 key, qint64 now)
    {
        prune(now);
        auto found = m_entries.find(key);
        if (found == m_entries.end())
            return nullptr;
        found->lastUse = now;
        found->order = ++m_clock;
        return &found->value;
    }

    // False when the value is larger than the whole budget; it is then not kept (nor released).
    bool insert(qint64 key, Value value, qsizetype bytes, qint64 now)
    {
        if (bytes > m_budget)
            return false;
        while (m_bytes + bytes > m_budget && !m_entries.isEmpty()) {
            auto oldest = m_entries.begin();
            for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
                if (it->order < oldest->order)
                    oldest = it;
            }
            erase(oldest);
        }
        m_entries.insert(key, Entry{std::move(value), now, ++m_clock, bytes});
        m_bytes += bytes;
        return true;
    }

    void clear()
    {
        for (auto it = m_entries.begin(); it != m_entries.end();)
            it = erase(it);
    }

    qsizetype size() const { return m_entries.size(); }

private:
    struct Entry
    {
        Value value;
        qint64 lastUse = 0;
        quint64 order = 0;
        qsizetype bytes = 0;
    };

    typename QHash<qint64, Entry>::iterator erase(typename QHash<qint64, Entry>::iterator it)
    {
        m_bytes -= it->bytes;
        if (m_release)
            m_release(it->value);
        return m_entries.erase(it);
    }

    void prune(qint64 now)
    {
        if (now - m_lastPrune < PruneEveryMs)
            return;
        m_lastPrune = now;
        const qsizetype before = m_entries.size();
        for (auto it = m_entries.begin(); it != m_entries.end();)
            it = now - it->lastUse > KeptFrameMs ? erase(it) : std::next(it);
        if (m_entries.size() < before)
            releaseFreedMemorySoon();
    }

    QHash<qint64, Entry> m_entries;
    qsizetype m_budget = 0;
    qsizetype m_bytes = 0;
    quint64 m_clock = 0;
    qint64 m_lastPrune = 0;
    std::function<void(Value &)> m_release;
};

// Shows one frame at a time. With the software renderer the frame is scaled once to the pixels it covers,
// cut to its visible pixels, and that texture is kept, by frame, so a looping clip is neither rescaled nor
// reconverted on every frame, and only the pet's own pixels are blitted; the node owns every texture.
class SpriteTextureNode final : public QSGSimpleTextureNode
{
public:
    ~SpriteTextureNode() override { clearCache(); }

    struct Scaled {
        QSGTexture *texture = nullptr;
        QRect pixels; // where the texture lies within the scaled frame; the whole frame when not cut
    };

    quint64 frameVersion = 0;
    bool hasTexture = false;
    QRect shownPixels;  // of the texture shown
    QSize shownFrame;   // size of the frame (scaled or not) that shownPixels lie in

    // The node may still point at a texture deleted here; its caller sets a new one before anything draws
    // (QSGSimpleTextureNode takes no null texture, and reads only the one it is given).
    void clearCache()
    {
        cache.clear();
        delete single;
        single = nullptr;
    }

    // The kept texture of `key` at `size`, made by `make` when missing; a null texture when `make` fails.
    template<typename Make>
    Scaled textureFor(qint64 key, const QSize &size, Make make)
    {
        if (size != cachedSize) {
            clearCache();
            cachedSize = size;
        }
        const qint64 now = steadyMs();
        if (const Scaled *kept = cache.find(key, now))
            return *kept;
        const Scaled made = make();
        if (!made.texture)
            return made;
        const qsizetype bytes = qsizetype(made.pixels.width()) * made.pixels.height() * 4;
        if (!cache.insert(key, made, bytes, now))
            keepSingle(made.texture);
        return made;
    }

    // A texture shown once and not kept; it replaces the previous such texture.
    void keepSingle(QSGTexture *made)
    {
        delete single;
        single = made;
    }

private:
    KeptFrames<Scaled> cache{TextureCacheBytes, [](Scaled &scaled) { delete scaled.texture; }};
    QSize cachedSize;
    QSGTexture *single = nullptr;
};

// The frame drawn into `size` pixels as the software renderer draws a texture node into that rectangle:
// by the nearest pixel, whatever the node's filtering says, so a blit of this image shows the same pixels.
// The result is cut to the pixels that are not fully transparent (at least one pixel), returned in `cut`.
QImage scaledFrame(const QImage &frame, const QSize &size, QRect *cut)
{
    QImage scaled(size, QImage::Format_ARGB32_Premultiplied);
    if (scaled.isNull())
        return scaled;
    scaled.fill(Qt::transparent);
    QPainter painter(&scaled);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), frame, QRectF(frame.rect()));
    painter.end();
    int left = size.width(), right = -1, top = size.height(), bottom = -1;
    for (int y = 0; y < size.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(scaled.constScanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            if (qAlpha(line[x]) == 0)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    *cut = right < 0 ? QRect(0, 0, 1, 1) : QRect(QPoint(left, top), QPoint(right, bottom));
    return *cut == scaled.rect() ? scaled : scaled.copy(*cut);
}

} // namespace

class PetSpriteItem::Private
{
public:
    QPointer<PetPlaybackController> controller;
    QList<QMetaObject::Connection> connections;
    QImage frame;
    QImage mask;
    QPoint maskOffset;
    ClipPresentation presentation;
    quint64 frameVersion = 0;
    mutable QMutex mutex;
    PetSpriteHitSnapshot snapshot;
    // Alpha masks (cut to the visible pixels) by the frame's cacheKey; a frame shown again (the store
    // hands out the same image for the same cell) reuses its mask.
    struct Mask
    {
        QImage image;
        QPoint offset;
    };
    KeptFrames<Mask> masks{MaskCacheBytes};

    Mask maskOf(const QImage &image)
    {
        if (image.isNull())
            return {};
        const qint64 now = steadyMs();
        if (const Mask *kept = masks.find(image.cacheKey(), now))
            return *kept;
        Mask mask;
        mask.image = visibleAlphaOf(image, &mask.offset);
        masks.insert(image.cacheKey(), mask, qMax<qsizetype>(1, mask.image.sizeInBytes()), now);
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
    const Private::Mask mask = d->maskOf(d->frame);
    d->mask = mask.image;
    d->maskOffset = mask.offset;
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
        SpriteTextureNode::Scaled shown;
        if (prescale) {
            shown = node->textureFor(d->frame.cacheKey(), pixels, [&] {
                QRect cut;
                const QImage scaled = scaledFrame(d->frame, pixels, &cut);
                return SpriteTextureNode::Scaled{scaled.isNull() ? nullptr : quickWindow->createTextureFromImage(scaled), cut};
            });
            node->shownFrame = pixels;
        } else {
            node->clearCache();
            shown = {quickWindow->createTextureFromImage(d->frame), d->frame.rect()};
            if (shown.texture)
                node->keepSingle(shown.texture);
            node->shownFrame = d->frame.size();
        }
        if (!shown.texture) {
            delete node;
            clearHitSnapshot();
            return nullptr;
        }
        node->setTexture(shown.texture);
        node->shownPixels = shown.pixels;
        node->hasTexture = true;
        node->frameVersion = d->frameVersion;
    }
    // The texture's part of the paint rectangle, in the same proportions as its pixels in the frame.
    const double sx = paintRect.width() / node->shownFrame.width();
    const double sy = paintRect.height() / node->shownFrame.height();
    const QRect cut = node->shownPixels;
    node->setRect(QRectF(paintRect.x() + cut.x() * sx, paintRect.y() + cut.y() * sy, cut.width() * sx, cut.height() * sy));
    node->setSourceRect(QRectF(QPointF(0, 0), QSizeF(node->texture()->textureSize())));
    node->setFiltering(QSGTexture::Linear);

    PetSpriteHitSnapshot snapshot;
    snapshot.instanceID = d->controller ? d->controller->instanceID() : QString();
    snapshot.mask = d->mask;
    snapshot.maskOffset = d->maskOffset;
    snapshot.frameSize = d->frame.size();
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
