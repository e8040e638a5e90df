/*
 * A QML painted item that shows one decoded artwork and reloads whenever its source, id, frame,
 * active flag, visibility or the source's player changes. Each reload drops the current image and
 * bumps a generation counter. When the item is wanted and no job is running, it then starts
 * UiArtwork::decode on a single-thread pool that the item owns. The watcher passes the result to
 * finishLoad, which keeps it only if the generation still matches and the item is still wanted;
 * otherwise it starts a fresh load. A single changed signal notifies every property.
 */
#include "app/uiartworkitem.h"

#include "app/previewapplication.h"
#include "app/uiartwork.h"

#include <QFutureWatcher>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

class ProtectedUiArtwork::Private
{
public:
    // QPointer becomes null when the application object is destroyed, so wanted() sees no source.
    QPointer<PreviewApplication> source;
    QString assetId;
    QImage image;
    QThreadPool pool;
    // Bumped on every reload, on source loss and on destruction; a finished job carrying another
    // number is stale.
    quint64 generation = 0;
    int frame = 0;
    bool active = false;
    // True from the start of a job until finishLoad, so at most one job runs at a time.
    bool loading = false;
};

ProtectedUiArtwork::ProtectedUiArtwork(QQuickItem *parent)
    : QQuickPaintedItem(parent)
    , d(std::make_unique<Private>())
{
    // A single thread runs jobs one at a time, and it exits after one idle second.
    d->pool.setMaxThreadCount(1);
    d->pool.setExpiryTimeout(1000);
    setAntialiasing(true);
    connect(this, &QQuickItem::visibleChanged, this, &ProtectedUiArtwork::reload);
}

ProtectedUiArtwork::~ProtectedUiArtwork()
{
    // Queued jobs are dropped and a running one is awaited before the pool and the rest of Private
    // are destroyed.
    ++d->generation;
    d->pool.clear();
    d->pool.waitForDone();
}

QObject *ProtectedUiArtwork::source() const
{
    return d->source.data();
}

void ProtectedUiArtwork::setSource(QObject *source)
{
    // Anything that is not a PreviewApplication is stored as null, so setting another kind of
    // object clears the source.
    PreviewApplication *application = qobject_cast<PreviewApplication *>(source);
    if (application == d->source.data())
        return;
    if (d->source)
        disconnect(d->source.data(), nullptr, this, nullptr);
    d->source = application;
    if (application) {
        connect(application, &PreviewApplication::playerChanged, this, &ProtectedUiArtwork::reload);
        connect(application, &QObject::destroyed, this, &ProtectedUiArtwork::forgetSource);
    }
    reload();
}

void ProtectedUiArtwork::forgetSource()
{
    d->source = nullptr;
    // Bumping the generation makes the result of a running job be discarded when it finishes.
    ++d->generation;
    d->image = QImage();
    update();
    emit changed();
}

QString ProtectedUiArtwork::assetId() const
{
    return d->assetId;
}

void ProtectedUiArtwork::setAssetId(const QString &assetId)
{
    if (assetId == d->assetId)
        return;
    d->assetId = assetId;
    reload();
}

int ProtectedUiArtwork::frame() const
{
    return d->frame;
}

void ProtectedUiArtwork::setFrame(int frame)
{
    if (frame == d->frame)
        return;
    d->frame = frame;
    reload();
}

bool ProtectedUiArtwork::active() const
{
    return d->active;
}

void ProtectedUiArtwork::setActive(bool active)
{
    if (active == d->active)
        return;
    d->active = active;
    reload();
}

bool ProtectedUiArtwork::ready() const
{
    return !d->image.isNull();
}

bool ProtectedUiArtwork::loading() const
{
    return d->loading;
}

qint64 ProtectedUiArtwork::decodedBytes() const
{
    return d->image.isNull() ? 0 : d->image.sizeInBytes();
}

bool ProtectedUiArtwork::wanted() const
{
    return d->active && isVisible() && d->source && d->source->player();
}

void ProtectedUiArtwork::reload()
{
    ++d->generation;
    d->image = QImage();
    update();
    emit changed();
    // A job still running is now stale; its completion starts the fresh one.
    if (!wanted() || d->loading)
        return;
    // The source decides which reader, if any, serves this id; an empty reader or an invalid frame
    // leaves the item empty and not loading.
    PetPlayback::ResourceReader reader = d->source->uiArtworkReader(d->assetId);
    if (!reader || !UiArtwork::isValidFrame(d->assetId, d->frame))
        return;

    d->loading = true;
    emit changed();
    const quint64 generation = d->generation;
    auto *watcher = new QFutureWatcher<DecodedUiArtwork>(this);
    // The watcher is a child of this item, so finished arrives on this item's thread; the result
    // is copied before deleteLater frees the watcher.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        const DecodedUiArtwork result = watcher->result();
        watcher->deleteLater();
        finishLoad(result, generation);
    });
    // The id and frame are passed by value, so later property changes do not reach a decode that
    // is already running.
    watcher->setFuture(QtConcurrent::run(&d->pool, UiArtwork::decode, d->assetId, d->frame, std::move(reader)));
}

void ProtectedUiArtwork::finishLoad(const DecodedUiArtwork &result, quint64 generation)
{
    d->loading = false;
    // A failed decode stores its null image, so ready stays false.
    if (generation == d->generation && wanted()) {
        d->image = result.image;
        update();
        emit changed();
        return;
    }
    // A stale result while the item is still wanted starts the load that reload deferred while
    // this job ran.
    if (wanted())
        reload();
    else
        emit changed();
}

void ProtectedUiArtwork::paint(QPainter *painter)
{
    // An inactive item paints nothing, even if an image is still held.
    if (!d->active || d->image.isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (d->assetId == QLatin1String("rest")) {
        QPainterPath rounded;
        rounded.addRoundedRect(boundingRect(), 12, 12);
        painter->setClipPath(rounded);
    }
    // The box is rounded to at least 1x1; for example, a 120x110 image in a 60x80 item scales to
    // 60x55 and is drawn at (0, 12.5).
    const QSize box(std::max(1, int(std::lround(width()))), std::max(1, int(std::lround(height()))));
    const QSize drawn = d->image.size().scaled(box, Qt::KeepAspectRatio);
    const QRectF target((width() - drawn.width()) / 2.0, (height() - drawn.height()) / 2.0, drawn.width(),
                        drawn.height());
    painter->drawImage(target, d->image);
}
