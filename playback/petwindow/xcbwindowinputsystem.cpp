/*
 * Implements the window input system over X for a pet sprite window: clicks are limited to the
 * sprite's painted pixels by shaping the X window, and capture loss, mouse presses, screen changes
 * and native window destruction are reported to a handler. installHook checks the window against
 * the one nativeHandle recorded, resets the shape state, creates a WindowShape and installs a Qt
 * event filter, a native event filter and, for a QQuickWindow, an afterRendering hook; removeHook
 * undoes them and gives the window its full shape back. The shape is rebuilt in updateShape,
 * either between render and flush or from windowFlushed, and nothing is sent while the sprite's
 * key and region are unchanged.
 */
#include "playback/petwindow/xcbwindowinputsystem.h"

#include "playback/petspriteitem.h"
#include "playback/petwindow/windowshape.h"
#include "playback/petwindow/x11windowpositions.h"
#include "playback/petwindow/xcbconnection.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QQuickWindow>
#include <QRegion>
#include <QThread>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <xcb/xcb.h>

namespace {

// XInput 2 crossing event as it arrives from xcb (the fields used here, with their wire offsets).
struct XiCrossingEvent
{
    uint8_t responseType;
    uint8_t extension;
    uint16_t sequence;
    uint32_t length;
    uint16_t eventType;
    uint16_t deviceId;
    uint32_t time;
    uint16_t sourceId;
    // mode carries the grab and ungrab values that are tested against CrossingGrab and
    // CrossingUngrab.
    uint8_t mode;
    uint8_t detail;
    uint32_t root;
    uint32_t event;
};
// Guards the layout, since the struct is laid over the event's bytes by a cast.
static_assert(offsetof(XiCrossingEvent, mode) == 18 && offsetof(XiCrossingEvent, event) == 24);

// Compared with eventType of a generic event whose extension byte is the XInput opcode.
constexpr uint16_t XiLeave = 8;
constexpr uint8_t CrossingGrab = 1;
constexpr uint8_t CrossingUngrab = 2;

// Rows of hit pixels as runs; identical neighbouring rows merge into one band, as QRegion keeps them.
QRegion regionOf(const QByteArray &footprint, const QSize &size)
{
    std::vector<QRect> rects;
    std::vector<std::pair<int, int>> previousRuns;
    size_t previousStart = 0;
    for (int y = 0; y < size.height(); ++y) {
        // The footprint is read as width bytes per row, any nonzero byte a hit; it must hold at
        // least width × height bytes.
        const char *row = footprint.constData() + qsizetype(y) * size.width();
        std::vector<std::pair<int, int>> runs;
        for (int x = 0; x < size.width();) {
            if (!row[x]) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < size.width() && row[x])
                ++x;
            runs.emplace_back(start, x - start);
        }
        // A row extends the last band only with the same runs and when that band ends on the row
        // above; an empty row starts no band. For example, rows 0 and 1 with the run (2,3) give
        // one rect at 2,0 of 3×2, and row 2 with (1,5) starts a new rect at y 2.
        if (!runs.empty() && runs == previousRuns && previousStart < rects.size()
            && rects.back().bottom() == y - 1) {
            // Every rect from previousStart onward belongs to the last band and grows by one row.
            for (size_t i = previousStart; i < rects.size(); ++i)
                rects[i].setHeight(rects[i].height() + 1);
        } else {
            previousStart = rects.size();
            for (const auto &[x, width] : runs)
                rects.emplace_back(x, y, width, 1);
        }
        previousRuns = std::move(runs);
    }
    QRegion region;
    // Bands are built top to bottom and left to right without overlap; an empty footprint leaves
    // an empty region.
    if (!rects.empty())
        region.setRects(rects.data(), int(rects.size()));
    return region;
}

} // namespace

class XcbWindowInputSystem::Private
{
public:
    QPointer<PetPlayback::PetSpriteItem> sprite;
    QPointer<QWindow> window;
    // The winId recorded by nativeHandle; removeHook, windowFlushed and the native filter compare
    // handles with it.
    quintptr handle = 0;
    quint32 lastError = NoError;
    bool hooked = false;
    bool nativeFilterInstalled = false;
    MessageHandler handler;
    // -1 while XInput is absent, and then generic events are ignored.
    int xinputOpcode = -1;
    // 0 until installHook; checkDevicePixelRatio treats 0 as not yet read.
    qreal devicePixelRatio = 0;

    // What updateShape compares to skip work: the sprite's frame, validity and visibility, and
    // where it sits in a window of this size.
    struct Key
    {
        quint64 frameVersion = 0;
        bool valid = false;
        bool shown = false;
        QSize grid;
        QPointF origin;
        QSizeF itemSize;
        bool operator==(const Key &) const = default;
    };
    Key lastKey;
    // Forces the next updateShape to send even when key and region match, and makes it invalidate
    // the WindowShape first.
    bool maskDirty = true;
    QRegion lastRegion;

    // Shapes by the cacheKey of the sprite's mask, for one geometry: a looping clip shows the same frames
    // (and so the same masks) again, and each one's shape is worked out once.
    struct Geometry
    {
        QSize grid;
        QPointF origin;
        QSizeF itemSize;
        QSizeF paintedItemSize;
        QRectF paintRect;
        bool smooth = true;
        bool operator==(const Geometry &) const = default;
    };
    // When full, the cache is emptied whole rather than trimmed.
    static constexpr qsizetype MaxCachedShapes = 64;
    Geometry shapeGeometry;
    QHash<qint64, QRegion> shapes;

    QRegion shapeOf(const PetPlayback::PetSpriteHitSnapshot &snapshot, const Key &key)
    {
        // Snapshots that are invalid or have no mask are worked out each time and never cached.
        if (!key.shown || !snapshot.valid || snapshot.mask.isNull())
            return regionOf(snapshot.footprint(key.grid, key.origin, key.itemSize), key.grid);
        const Geometry geometry{key.grid, key.origin, key.itemSize, snapshot.itemSize, snapshot.paintRect,
                                snapshot.smooth};
        // Any change of geometry makes every cached shape stale, since the same mask then covers
        // other pixels.
        if (!(geometry == shapeGeometry)) {
            shapes.clear();
            shapeGeometry = geometry;
        }
        const qint64 maskKey = snapshot.mask.cacheKey();
        const auto found = shapes.constFind(maskKey);
        if (found != shapes.constEnd())
            return *found;
        const QRegion region = regionOf(snapshot.footprint(key.grid, key.origin, key.itemSize), key.grid);
        if (shapes.size() >= MaxCachedShapes)
            shapes.clear();
        shapes.insert(maskKey, region);
        return region;
    }
    std::unique_ptr<WindowShape> shape;
    QMetaObject::Connection renderedConnection;

    // A shape that grows makes the X server expose the new pixels. When the shape goes out between the
    // render and the flush of the same frame, the flush paints them anyway, so the expose (a full
    // repaint in Qt) is dropped: it carries the sequence number of the shape request.
    bool exposeFilterArmed = false;
    // Sequence numbers of the no-ops sent just before and just after the shape request, kept to
    // the 16 bits that events carry.
    uint16_t shapeSequenceAfter = 0;
    uint16_t shapeSequenceBefore = 0;

    bool ownsHandle(quintptr candidate) const
    {
        // A handle matches only while the native window exists and is the recorded window's
        // current winId; 0 never matches.
        return window && window->handle() && candidate != 0 && candidate == window->winId();
    }

    int depth(xcb_connection_t *connection) const
    {
        // 0 when there is nothing to ask; 32 is the depth of an ARGB visual.
        if (!connection || !window || !window->handle())
            return 0;
        xcb_get_geometry_reply_t *reply =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, xcb_window_t(window->winId())), nullptr);
        const int result = reply ? reply->depth : 0;
        std::free(reply);
        return result;
    }

    bool deliver(const Message &message)
    {
        if (!hooked || !handler)
            return false;
        // The handler may remove the hook; keep it alive for this call.
        const MessageHandler current = handler;
        return current(message);
    }

    void checkDevicePixelRatio()
    {
        if (!window)
            return;
        const qreal ratio = window->devicePixelRatio();
        // The first reading only records the ratio; only a later change marks the mask dirty and
        // tells the handler.
        if (devicePixelRatio > 0 && !qFuzzyCompare(ratio, devicePixelRatio)) {
            devicePixelRatio = ratio;
            maskDirty = true;
            deliver({MessageKind::DpiChanged, false});
            return;
        }
        devicePixelRatio = ratio;
    }

    void applyShape(const QRegion &region, bool paintFollows = false)
    {
        xcb_connection_t *connection = xcbConnection();
        // The no-op before the shape request marks where the shape's sequence numbers begin.
        if (paintFollows && connection)
            shapeSequenceBefore = uint16_t(xcb_no_operation(connection).sequence);
        // Nothing was sent, so no expose can come from this shape and the filter is disarmed.
        if (!shape->setRegion(region)) {
            exposeFilterArmed = false;
            return;
        }
        exposeFilterArmed = paintFollows && connection;
        if (exposeFilterArmed)
            shapeSequenceAfter = uint16_t(xcb_no_operation(connection).sequence);
        // After a flush Qt has already sent its connection; send the shape now too.
        if (connection && !paintFollows)
            xcb_flush(connection);
    }

    bool exposeFromOwnShape(uint16_t sequence) const
    {
        // Strictly between the two no-ops around the shape request, modulo the 16-bit wrap.
        const uint16_t offset = uint16_t(sequence - shapeSequenceBefore);
        // With before 65534 and after 1 the span is 3: sequence 65535 gives offset 1 and is
        // dropped, while sequence 1 gives offset 3 and passes.
        return exposeFilterArmed && offset > 0 && offset < uint16_t(shapeSequenceAfter - shapeSequenceBefore);
    }

    // paintFollows: called between the render and the flush of a frame (software render loop).
    void updateShape(bool paintFollows)
    {
        // Runs before the hooked check, so the ratio is kept current at every flush.
        checkDevicePixelRatio();
        if (!hooked || !window || !window->isVisible())
            return;
        Key key;
        key.grid = window->size();
        PetPlayback::PetSpriteHitSnapshot snapshot;
        if (sprite) {
            snapshot = sprite->hitSnapshot();
            key.frameVersion = snapshot.frameVersion;
            key.valid = snapshot.valid;
            // A sprite at opacity 0 counts as hidden, and its window then takes no input.
            key.shown = sprite->isVisible() && sprite->opacity() > 0;
            // The scene origin in the sprite's own coordinates, which changes when the sprite
            // moves in the window.
            key.origin = sprite->mapFromScene(QPointF(0, 0));
            key.itemSize = QSizeF(sprite->width(), sprite->height());
        }
        // Same sprite state and nothing forcing a resend: the shape already sent still holds.
        if (key == lastKey && !maskDirty)
            return;
        // Only a new frame of an unchanged sprite is sure to be repainted whole by the coming flush.
        const bool newFrameOnly = lastKey.valid && key.valid && key.shown && lastKey.shown && key.grid == lastKey.grid
                                  && key.origin == lastKey.origin && key.itemSize == lastKey.itemSize
                                  && key.frameVersion != lastKey.frameVersion && !maskDirty;
        lastKey = key;
        // A hidden sprite gives an empty region, so no pixel takes clicks.
        const QRegion region = key.shown ? shapeOf(snapshot, key) : QRegion();
        if (region == lastRegion && !maskDirty)
            return;
        lastRegion = region;
        // maskDirty comes from a new hook or a ratio change; the WindowShape then forgets what it
        // sent, so the region goes out again.
        if (maskDirty)
            shape->invalidate();
        maskDirty = false;
        // Expose filtering is armed only when the coming flush is sure to paint the whole new
        // frame.
        applyShape(region, paintFollows && newFrameOnly);
    }
};

XcbWindowInputSystem::XcbWindowInputSystem(PetPlayback::PetSpriteItem *sprite)
    : d(std::make_unique<Private>())
{
    d->sprite = sprite;
}

XcbWindowInputSystem::~XcbWindowInputSystem()
{
    if (d->nativeFilterInstalled && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

// The native system is always the xcb one here; its calls report CallNotImplemented where there is
// no X connection.
std::unique_ptr<WindowInputSystem> WindowInputSystem::createNative(PetPlayback::PetSpriteItem *sprite)
{
    return std::make_unique<XcbWindowInputSystem>(sprite);
}

QPoint WindowInputSystem::windowPosition(QWindow *window)
{
    return window->position();
}

quintptr XcbWindowInputSystem::nativeHandle(QWindow *window)
{
    if (!window) {
        d->lastError = InvalidWindowHandle;
        return 0;
    }
    // Records the window so that later calls can check their handle against it; winId creates the
    // native window if there is none yet.
    d->window = window;
    d->handle = quintptr(window->winId());
    return d->handle;
}

int XcbWindowInputSystem::alphaBufferBits(QWindow *window)
{
    xcb_connection_t *connection = xcbConnection();
    if (!connection) {
        d->lastError = CallNotImplemented;
        return 0;
    }
    // Only the window last given to nativeHandle is answered for.
    if (!window || window != d->window) {
        d->lastError = InvalidWindowHandle;
        return 0;
    }
    // Only a 32-bit visual carries per-pixel alpha on X.
    return d->depth(connection) == 32 ? 8 : 0;
}

bool XcbWindowInputSystem::readStyle(quintptr handle, quint32 *style)
{
    if (!d->ownsHandle(handle)) {
        d->lastError = InvalidWindowHandle;
        return false;
    }
    const Qt::WindowFlags flags = d->window->flags();
    quint32 bits = 0;
    if (flags.testFlag(Qt::WindowTransparentForInput))
        bits |= TransparentStyle;
    if (d->window->type() == Qt::Tool)
        bits |= ToolWindowStyle;
    if (flags.testFlag(Qt::WindowDoesNotAcceptFocus))
        bits |= NoActivateStyle;
    if (d->depth(xcbConnection()) == 32)
        bits |= LayeredStyle;
    *style = bits;
    return true;
}

bool XcbWindowInputSystem::writeStyle(quintptr handle, quint32 style)
{
    quint32 current = 0;
    if (!readStyle(handle, &current))
        return false;
    // The visual is fixed when the X window is created; layering cannot be switched afterwards.
    if ((current ^ style) & LayeredStyle) {
        d->lastError = NotSupported;
        return false;
    }
    Qt::WindowFlags flags = d->window->flags();
    flags.setFlag(Qt::WindowTransparentForInput, style & TransparentStyle);
    flags.setFlag(Qt::WindowDoesNotAcceptFocus, style & NoActivateStyle);
    // Only Tool and plain Window are swapped in the type bits; any other type is left alone unless
    // Tool is asked for.
    const Qt::WindowFlags type = flags & Qt::WindowType_Mask;
    if (style & ToolWindowStyle)
        flags = (flags & ~Qt::WindowType_Mask) | Qt::Tool;
    else if (type == Qt::Tool)
        flags = (flags & ~Qt::WindowType_Mask) | Qt::Window;
    if (flags != d->window->flags())
        d->window->setFlags(flags);
    return true;
}

bool XcbWindowInputSystem::refreshFrame(quintptr handle)
{
    xcb_connection_t *connection = xcbConnection();
    if (!connection) {
        d->lastError = CallNotImplemented;
        return false;
    }
    if (!d->ownsHandle(handle)) {
        d->lastError = InvalidWindowHandle;
        return false;
    }
    // Refreshing the frame here only pushes queued requests to the server.
    xcb_flush(connection);
    return true;
}

bool XcbWindowInputSystem::installHook(quintptr handle, QWindow *window, MessageHandler handler)
{
    xcb_connection_t *connection = xcbConnection();
    if (!connection) {
        d->lastError = CallNotImplemented;
        return false;
    }
    // A second hook, a window other than the recorded one or a stale handle are all refused.
    if (d->hooked || !window || window != d->window || !d->ownsHandle(handle)) {
        d->lastError = InvalidWindowHandle;
        return false;
    }
    static const char xinputName[] = "XInputExtension";
    xcb_query_extension_reply_t *extension = xcb_query_extension_reply(
        connection, xcb_query_extension(connection, uint16_t(std::strlen(xinputName)), xinputName), nullptr);
    // The major opcode identifies XInput generic events in nativeEventFilter.
    d->xinputOpcode = extension && extension->present ? extension->major_opcode : -1;
    std::free(extension);

    d->handler = std::move(handler);
    d->hooked = true;
    d->devicePixelRatio = window->devicePixelRatio();
    // All shape state restarts, so the first update sends whatever the sprite shows.
    d->lastKey = {};
    d->lastRegion = QRegion();
    d->shapes.clear();
    d->maskDirty = true;
    d->shape = std::make_unique<WindowShape>(window);
    window->installEventFilter(this);
    d->exposeFilterArmed = false;
    // The software render loop renders and flushes on this thread: shape the window in between.
    if (auto *quickWindow = qobject_cast<QQuickWindow *>(window)) {
        // Direct, so the shape is built on the render thread between render and flush; renders on
        // any other thread are skipped by the thread check.
        d->renderedConnection = connect(quickWindow, &QQuickWindow::afterRendering, this, [this] {
            if (d->hooked && d->window && QThread::currentThread() == thread())
                d->updateShape(true);
        }, Qt::DirectConnection);
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
    d->nativeFilterInstalled = true;
    // Nothing is painted yet: no pixel takes input until the first frame reaches the screen.
    d->applyShape(QRegion());
    return true;
}

bool XcbWindowInputSystem::removeHook(quintptr handle)
{
    if (!d->hooked || handle != d->handle) {
        d->lastError = InvalidWindowHandle;
        return false;
    }
    d->hooked = false;
    d->handler = nullptr;
    disconnect(d->renderedConnection);
    d->exposeFilterArmed = false;
    if (d->nativeFilterInstalled) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
        d->nativeFilterInstalled = false;
    }
    if (d->window)
        d->window->removeEventFilter(this);
    // clear gives the window its full shapes back before the WindowShape is dropped.
    if (d->shape) {
        d->shape->clear();
        d->shape.reset();
    }
    return true;
}

bool XcbWindowInputSystem::windowExists(quintptr handle)
{
    return d->ownsHandle(handle);
}

bool XcbWindowInputSystem::leftButtonDown()
{
    xcb_connection_t *connection = xcbConnection();
    if (!connection)
        return false;
    const xcb_setup_t *setup = xcb_get_setup(connection);
    // The button state is read from the server, so a press held over another client's window
    // counts too.
    const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
    xcb_query_pointer_reply_t *reply =
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
    // A failed query reads as no button down.
    const bool down = reply && (reply->mask & XCB_KEY_BUT_MASK_BUTTON_1);
    std::free(reply);
    return down;
}

quint32 XcbWindowInputSystem::lastError() const
{
    return d->lastError;
}

void XcbWindowInputSystem::setLastError(quint32 code)
{
    d->lastError = code;
}

void XcbWindowInputSystem::windowFlushed(quintptr handle)
{
    // Called after a flush: no paint follows, so the shape request is flushed on its own.
    if (!d->hooked || handle != d->handle || !d->window)
        return;
    d->updateShape(false);
}

QPoint XcbWindowInputSystem::windowPosition(QWindow *window)
{
    // Qt's record can lag behind a window manager's move of the frame; the server's cannot.
    return X11WindowPositions::rootPosition(window).value_or(window->position());
}

QJsonObject XcbWindowInputSystem::reportOverrides() const
{
    return {{QStringLiteral("strategy"),
             QStringLiteral("Qt software QBackingStore on a 32-bit ARGB visual; X input shape (bounding shape "
                            "without a compositor) rebuilt from the painted sprite's alpha; X server hit testing")},
            {QStringLiteral("windowsPixelAlpha"), false},
            {QStringLiteral("noNativeRegionCalls"), false}};
}

quint64 XcbWindowInputSystem::maskUpdates() const
{
    // 0 while unhooked, since removeHook drops the WindowShape and its count.
    return d->shape ? d->shape->requests() : 0;
}

bool XcbWindowInputSystem::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (!d->hooked || eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_EXPOSE) {
        const auto *expose = static_cast<const xcb_expose_event_t *>(message);
        // Only exposes caused by our own shape request are consumed; every other event passes on
        // to Qt.
        return expose->window == xcb_window_t(d->handle) && d->exposeFromOwnShape(expose->sequence);
    }
    uint8_t mode = 0;
    xcb_window_t target = XCB_NONE;
    if (type == XCB_LEAVE_NOTIFY) {
        const auto *leave = static_cast<const xcb_leave_notify_event_t *>(message);
        mode = leave->mode;
        target = leave->event;
    } else if (type == XCB_GE_GENERIC && d->xinputOpcode >= 0) {
        const auto *generic = static_cast<const XiCrossingEvent *>(message);
        // Only XInput leave events matter here; other generic events pass on.
        if (generic->extension != d->xinputOpcode || generic->eventType != XiLeave)
            return false;
        mode = generic->mode;
        target = generic->event;
    } else {
        return false;
    }
    if (target != xcb_window_t(d->handle))
        return false;
    // Another client grabbing the pointer takes the capture from us; an ungrab with the pointer outside
    // the window means our capture was released to no window.
    if (mode == CrossingGrab)
        d->deliver({MessageKind::CaptureChanged, false});
    else if (mode == CrossingUngrab)
        d->deliver({MessageKind::CaptureChanged, true});
    // Crossing events always pass on to Qt as well.
    return false;
}

bool XcbWindowInputSystem::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == d->window && d->hooked) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            d->deliver({MessageKind::MouseActivate, false});
            break;
        // A screen change may bring another scale, which marks the shape for rebuilding.
        case QEvent::ScreenChangeInternal:
            d->checkDevicePixelRatio();
            break;
        case QEvent::PlatformSurface:
            // The handler hears of destruction while the native window still exists.
            if (static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType()
                == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
                d->deliver({MessageKind::NativeDestroy, false});
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
