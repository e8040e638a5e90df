/*
 * Decodes the room scene of the source's content on a one-thread pool, then paints it as a base
 * image, a sunny overlay, tint layers, weather clipped to the window shapes, and a lamp glow. Each
 * clear bumps a generation counter. A decode carries the value it started with, and finishLoad
 * keeps the result only if that value still matches; otherwise it starts a fresh load. While the
 * item is active and precipitation shows, a timer repaints at an interval set by the motion
 * setting, and the drops move with the elapsed clock.
 */
#include "playback/roomsceneitem.h"

#include "playback/roomcontentsource.h"
#include "playback/pack/roomscene.h"
#include "profile/roomsettings.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRadialGradient>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace PetPlayback {

namespace {

const QColor kBackdrop(QStringLiteral("#c7d3d9"));

using Weather = RoomSettings::Weather;

// An unset weather (nullopt) compares unequal to every value, so it counts as neither rain nor
// precipitation.
bool isRain(std::optional<Weather> weather)
{
    return weather == Weather::Rain || weather == Weather::Rainstorm;
}

bool isPrecipitation(std::optional<Weather> weather)
{
    return isRain(weather) || weather == Weather::Snow;
}

// Fractional part in [0, 1), negatives included: fraction(-0.25) is 0.75.
double fraction(double value)
{
    return value - std::floor(value);
}

} // namespace

class RoomSceneItem::Private
{
public:
    // Set only when the object implements RoomContentSource; content is the same object cast to
    // that interface, and the two are always set or cleared together.
    QPointer<QObject> source;
    RoomContentSource *content = nullptr;
    QVariantMap atmosphere;
    DecodedRoomScene scene;
    QThreadPool pool;
    QTimer *animationTimer = nullptr;
    QElapsedTimer animationClock;
    // Bumped by every clear; a decode whose captured value no longer matches is stale.
    quint64 generation = 0;
    bool active = false;
    bool reduceMotion = false;
    // True from the start of a decode until finishLoad runs; while it is set, reload queues
    // nothing more.
    bool loading = false;
    QString status;

    QString text(const char *key) const { return atmosphere.value(QLatin1String(key)).toString(); }
};

RoomSceneItem::RoomSceneItem(QQuickItem *parent)
    : QQuickPaintedItem(parent)
    , d(std::make_unique<Private>())
{
    // One worker thread, so decodes run one at a time; the idle thread exits after a second.
    d->pool.setMaxThreadCount(1);
    d->pool.setExpiryTimeout(1000);
    d->animationTimer = new QTimer(this);
    d->animationTimer->setObjectName(QStringLiteral("animationTimer"));
    // Ticks repaint only while active; paint reads animationClock to place the moving drops.
    connect(d->animationTimer, &QTimer::timeout, this, [this] {
        if (d->active)
            update();
    });
    d->animationClock.start();
    setAntialiasing(true);
    // Opaque painting is valid because paint fills the whole bounds with kBackdrop before anything
    // else.
    setOpaquePainting(true);
}

RoomSceneItem::~RoomSceneItem()
{
    // Bumping the generation first marks any running decode stale; clear drops queued tasks and
    // waitForDone blocks until a running one ends.
    ++d->generation;
    d->animationTimer->stop();
    d->pool.clear();
    d->pool.waitForDone();
}

QObject *RoomSceneItem::source() const
{
    return d->source.data();
}

void RoomSceneItem::setSource(QObject *source)
{
    // An object that lacks the interface is stored as null, the same as clearing the source.
    RoomContentSource *content = qobject_cast<RoomContentSource *>(source);
    QObject *object = content ? source : nullptr;
    if (object == d->source.data())
        return;
    // Removes every connection from the old source to this item, including playerChanged and
    // destroyed.
    if (d->source)
        disconnect(d->source.data(), nullptr, this, nullptr);
    d->source = object;
    d->content = content;
    if (object) {
        // playerChanged is looked up by name and connected only if declared, so a new player
        // triggers reload.
        if (object->metaObject()->indexOfSignal("playerChanged()") >= 0)
            connect(object, SIGNAL(playerChanged()), this, SLOT(reload()));
        connect(object, &QObject::destroyed, this, &RoomSceneItem::forgetSource);
    }
    reload();
}

void RoomSceneItem::forgetSource()
{
    d->source = nullptr;
    d->content = nullptr;
    clearScene();
}

// A scene loads only while the source exists and currently reports a player.
bool RoomSceneItem::sourceHasPlayer() const
{
    return d->source && d->content && d->content->player();
}

QVariantMap RoomSceneItem::atmosphere() const
{
    return d->atmosphere;
}

void RoomSceneItem::setAtmosphere(const QVariantMap &atmosphere)
{
    if (atmosphere == d->atmosphere)
        return;
    d->atmosphere = atmosphere;
    updateAnimation();
    update();
    emit changed();
}

bool RoomSceneItem::active() const
{
    return d->active;
}

void RoomSceneItem::setActive(bool active)
{
    if (active == d->active)
        return;
    d->active = active;
    reload();
}

bool RoomSceneItem::reduceMotion() const
{
    return d->reduceMotion;
}

void RoomSceneItem::setReduceMotion(bool reduceMotion)
{
    if (reduceMotion == d->reduceMotion)
        return;
    d->reduceMotion = reduceMotion;
    updateAnimation();
    update();
    emit changed();
}

bool RoomSceneItem::ready() const
{
    // Both the base and sunny images must be decoded; a failed decode leaves them null, so paint
    // shows only the backdrop colour.
    return !d->scene.base.isNull() && !d->scene.sunny.isNull();
}

bool RoomSceneItem::loading() const
{
    return d->loading;
}

bool RoomSceneItem::animating() const
{
    return d->animationTimer->isActive();
}

QString RoomSceneItem::status() const
{
    return d->status;
}

qint64 RoomSceneItem::decodedBytes() const
{
    return d->scene.base.sizeInBytes() + d->scene.sunny.sizeInBytes();
}

void RoomSceneItem::clearScene()
{
    // Invalidates any in-flight decode and drops the images and status; loading stays set until
    // that decode's finish handler runs.
    ++d->generation;
    d->animationTimer->stop();
    d->scene = DecodedRoomScene();
    d->status.clear();
    update();
    emit changed();
}

void RoomSceneItem::reload()
{
    clearScene();
    // A task still in flight is now stale; its finish handler asks for a fresh load.
    if (!d->active || !sourceHasPlayer() || d->loading)
        return;
    const QVariantMap scene = d->content->roomScene();
    // When the scene map fails validation, no decode starts, and changed() announces the cleared
    // state with whatever status validation left.
    if (!validateRoomScene(scene, d->status)) {
        emit changed();
        return;
    }
    d->loading = true;
    d->status = QStringLiteral("正在布置房间…");
    emit changed();

    // Captured so finishLoad can tell whether a clear happened while this decode ran.
    const quint64 generation = d->generation;
    const ResourceReader reader = d->content->assetReader();
    // Parented to this item and deleted after delivering its one result.
    auto *watcher = new QFutureWatcher<DecodedRoomScene>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        const DecodedRoomScene result = watcher->result();
        watcher->deleteLater();
        finishLoad(result, generation);
    });
    // The pool task receives its own copies of the scene map and reader, because QtConcurrent::run
    // stores its arguments.
    watcher->setFuture(QtConcurrent::run(&d->pool, decodeRoomScene, scene, reader));
}

void RoomSceneItem::finishLoad(const DecodedRoomScene &result, quint64 generation)
{
    d->loading = false;
    // Example: a decode starts at generation 3 and setSource clears to 4 meanwhile; 3 differs from
    // 4, so the result is dropped and, if the item is still active with a player, reload decodes
    // again.
    if (generation == d->generation && d->active && sourceHasPlayer()) {
        d->scene = result;
        d->status = result.error;
        updateAnimation();
        update();
        emit changed();
        return;
    }
    if (d->active && sourceHasPlayer())
        reload();
    else
        emit changed();
}

void RoomSceneItem::updateAnimation()
{
    const std::optional<RoomSettings::Motion> motion = RoomSettings::motionNamed(d->text("motion"));
    // An unknown motion name (nullopt) is not Off, so it still animates, at the standard interval.
    const bool run = d->active && ready() && !d->reduceMotion && motion != RoomSettings::Motion::Off
        && isPrecipitation(RoomSettings::weatherNamed(d->text("weather")));
    if (!run) {
        d->animationTimer->stop();
        return;
    }
    const int interval = motion == RoomSettings::Motion::Light ? lightFrameMs : standardFrameMs;
    // Restarts only when the interval changed or the timer is stopped, so repeated calls with the
    // same settings leave the running countdown alone.
    if (d->animationTimer->interval() != interval || !d->animationTimer->isActive())
        d->animationTimer->start(interval);
}

void RoomSceneItem::paint(QPainter *painter)
{
    const QRectF bounds = boundingRect();
    painter->fillRect(bounds, kBackdrop);
    if (!d->active || !ready())
        return;

    const QVariantMap &scene = d->scene.scene;
    const double W = scene.value(QStringLiteral("width")).toInt();
    const double H = scene.value(QStringLiteral("height")).toInt();
    const QRectF room(0, 0, W, H);

    painter->save();
    painter->setClipRect(bounds);
    // The larger ratio covers the item, and the room is centred with overflow clipped. Example: a
    // 1000x500 room in a 400x400 item gives s = 0.8, an 800x400 image shifted by (-200, 0).
    const double s = std::max(bounds.height() / H, bounds.width() / W);
    painter->translate((bounds.width() - s * W) / 2, (bounds.height() - s * H) / 2);
    painter->scale(s, s);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->setRenderHint(QPainter::Antialiasing, true);

    painter->drawImage(room, d->scene.base);

    const std::optional<Weather> weather = RoomSettings::weatherNamed(d->text("weather"));
    const double daylight = atmosphereNumber(d->atmosphere, QStringLiteral("daylight"), 0, 1, 1);
    // Daylight 1 gives darkness 0, so the night tints vanish; daylight 0.25 gives a night tint of
    // alpha 0.66 * 0.75 = 0.495.
    const double darkness = 1 - daylight;

    // The sunny overlay appears only in clear weather, faded by daylight.
    if (weather == Weather::Clear) {
        painter->setOpacity(daylight);
        painter->drawImage(room, d->scene.sunny);
        painter->setOpacity(1);
    }
    painter->fillRect(room, QColor::fromRgbF(0.04f, 0.075f, 0.18f, float(0.66 * darkness)));
    if (isRain(weather))
        painter->fillRect(room, QColor::fromRgbF(0.27f, 0.34f, 0.47f, float(0.14 * daylight)));
    if (RoomSettings::phaseNamed(d->text("phase")) == RoomSettings::Phase::Dusk)
        painter->fillRect(room, QColor::fromRgbF(1.0f, 0.57f, 0.30f, 0.12f));

    const QPainterPath windows = roomWindowPath(scene);
    painter->save();
    // Window tint, fog, snow haze and drops are drawn only inside the window shapes; the inner
    // save/restore limits this clip.
    painter->setClipPath(windows, Qt::IntersectClip);
    painter->fillRect(room, QColor::fromRgbF(0.018f, 0.045f, 0.14f, float(0.65 * darkness)));
    if (weather == Weather::Fog)
        painter->fillRect(room, QColor::fromRgbF(1, 1, 1, 0.42f));
    else if (weather == Weather::Snow)
        painter->fillRect(room, QColor::fromRgbF(1, 1, 1, 0.15f));

    if (isPrecipitation(weather)) {
        const bool fullMotion
            = !d->reduceMotion && RoomSettings::motionNamed(d->text("motion")) == RoomSettings::Motion::Standard;
        // Without the timer the clock is fixed at 11 seconds, so a still frame keeps its drops in
        // fixed places.
        const double t = d->animationTimer->isActive() ? d->animationClock.elapsed() / 1000.0 : 11.0;
        const QRectF area = windows.boundingRect();
        const bool storm = weather == Weather::Rainstorm;
        const bool snow = weather == Weather::Snow;
        const double intensity = atmosphereNumber(d->atmosphere, QStringLiteral("intensity"), 0, 1, 0);
        // Example: a full-motion storm at intensity 0.5 draws int(40 + 75) = 115 drops; reduced or
        // light motion uses a fixed 50 for a storm or 35 otherwise.
        const int count = fullMotion ? int(intensity * 80 + (storm ? 75 : 45)) : (storm ? 50 : 35);
        const double speed = snow ? 0.07 : storm ? 1.0 : 0.6;
        QPen pen(QColor::fromRgbF(1, 1, 1, 0.48f), storm ? 1.1 : 0.7, Qt::SolidLine);
        const double k1 = storm ? 0.025 : 0.012;
        const double k2 = storm ? 0.04 : 0.022;
        if (snow) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor::fromRgbF(1, 1, 1, 0.8f));
        } else {
            painter->setPen(pen);
        }
        for (int j = 0; j < count; ++j) {
            const double x = area.left() + area.width() * fraction(j * 0.6180339887);
            // x depends only on the index; y adds speed * t, so each drop falls and wraps back to
            // the top through fraction.
            const double y = area.top() + area.height() * fraction(double(j) * j * 0.371 + j * 0.217 + speed * t);
            if (snow) {
                const double r = 1 + 0.5 * (j % 3);
                // Snowflakes sway sideways by up to 4 units, and each has a diameter of 1, 1.5 or
                // 2 by index.
                painter->drawEllipse(QRectF(x + 4 * std::sin(j + t), y, r, r));
            } else {
                // A rain streak slants left and down in proportion to the room size, and is longer
                // in a storm.
                painter->drawLine(QPointF(x, y), QPointF(x - k1 * W, y + k2 * H));
            }
        }
    }
    painter->restore();

    // The lamp grows with darkness and gets an extra 0.12 in rain: full darkness with rain gives
    // 0.94.
    const double lamp = 0.82 * darkness + (isRain(weather) ? 0.12 : 0);
    const QVariantMap lampPoint = scene.value(QStringLiteral("lamp")).toMap();
    const QPointF centre(lampPoint.value(QStringLiteral("x")).toDouble() * W,
                         lampPoint.value(QStringLiteral("y")).toDouble() * H);
    // Screen mode only lightens, so the glow brightens the room without covering it.
    painter->setCompositionMode(QPainter::CompositionMode_Screen);
    QRadialGradient glow(centre, scene.value(QStringLiteral("lampRadius")).toDouble() * W);
    glow.setColorAt(0, QColor::fromRgbF(1.0f, 0.77f, 0.36f, float(0.8 * lamp)));
    glow.setColorAt(1, QColor::fromRgbF(1.0f, 0.77f, 0.36f, 0));
    painter->fillRect(room, glow);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor::fromRgbF(1.0f, 0.88f, 0.61f, float(lamp)));
    painter->drawEllipse(centre, 0.045 * W, 0.0175 * H);
    painter->restore();
}

} // namespace PetPlayback
