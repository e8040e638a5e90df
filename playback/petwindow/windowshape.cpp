#include "playback/petwindow/windowshape.h"

#include "playback/petwindow/desktopcompositor.h"
#include "playback/petwindow/xcbconnection.h"

#include <QCoreApplication>
#include <QWindow>

#include <cstdlib>
#include <vector>

#include <xcb/shape.h>

namespace {

// Only a 32-bit visual carries the alpha a compositor blends; any other window shows its transparent
// pixels black whoever draws the screen.
bool hasAlphaVisual(xcb_connection_t *connection, xcb_window_t window)
{
    xcb_get_geometry_reply_t *reply = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    const bool alpha = reply && reply->depth == 32;
    std::free(reply);
    return alpha;
}

void sendRegion(xcb_connection_t *connection, xcb_window_t window, xcb_shape_kind_t kind, const QRegion &region,
                qreal scale)
{
    std::vector<xcb_rectangle_t> rects;
    rects.reserve(size_t(region.rectCount()));
    for (const QRect &rect : region) {
        const QRect native(qRound(rect.x() * scale), qRound(rect.y() * scale), qRound(rect.width() * scale),
                           qRound(rect.height() * scale));
        rects.push_back({int16_t(native.x()), int16_t(native.y()), uint16_t(native.width()),
                         uint16_t(native.height())});
    }
    // QRegion iterates in y-x bands, which spares the server sorting and merging every frame's shape;
    // scaled by a fractional ratio, rounded neighbours may overlap, so those go unsorted.
    const bool banded = scale == qreal(qRound(scale));
    // No rectangles is an empty shape: nothing drawn (bounding) or nothing clickable (input).
    xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, kind,
                         banded ? XCB_CLIP_ORDERING_YX_BANDED : XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                         uint32_t(rects.size()), rects.data());
}

void lift(xcb_connection_t *connection, xcb_window_t window, xcb_shape_kind_t kind)
{
    xcb_shape_mask(connection, XCB_SHAPE_SO_SET, kind, window, 0, 0, XCB_NONE);
}

} // namespace

WindowShape::WindowShape(QWindow *window)
    : m_window(window)
{
    if (xcbConnection()) {
        const auto follow = [this] {
            apply();
            if (xcb_connection_t *connection = xcbConnection())
                xcb_flush(connection);
        };
        connect(DesktopCompositor::instance(), &DesktopCompositor::changed, this, follow);
        // A whole input shape said in words has to grow with the window (see apply).
        connect(window, &QWindow::widthChanged, this, follow);
        connect(window, &QWindow::heightChanged, this, follow);
    }
}

WindowShape::~WindowShape() = default;

bool WindowShape::setRegion(const QRegion &region)
{
    m_region = region;
    m_hasRegion = true;
    const quint64 before = m_requests;
    apply();
    return m_requests != before;
}

void WindowShape::clear()
{
    m_hasRegion = false;
    if (!m_sent || !m_window || !m_window->handle()) {
        m_sent = false;
        return;
    }
    m_sent = false;
    xcb_connection_t *connection = xcbConnection();
    if (!connection) {
        m_window->setMask(QRegion());
        return;
    }
    const auto window = xcb_window_t(m_window->winId());
    lift(connection, window, XCB_SHAPE_SK_BOUNDING);
    lift(connection, window, XCB_SHAPE_SK_INPUT);
}

void WindowShape::invalidate()
{
    m_sent = false;
    m_alphaWindow = 0;
}

bool WindowShape::composited() const
{
    return m_sent && m_sentComposited;
}

quint64 WindowShape::requests() const
{
    return m_requests;
}

void WindowShape::apply()
{
    if (!m_hasRegion || !m_window || !m_window->handle())
        return;
    xcb_connection_t *connection = xcbConnection();
    if (!connection) {
        if (m_sent && m_region == m_sentRegion)
            return;
        // An empty mask would lift the shape; a pixel outside the window keeps every pixel click-through.
        m_window->setMask(m_region.isEmpty() ? QRegion(-1, -1, 1, 1) : m_region);
        m_sent = true;
        m_sentRegion = m_region;
        ++m_requests;
        return;
    }
    const auto window = xcb_window_t(m_window->winId());
    if (m_alphaWindow != window) {
        // A native window created anew holds no shape.
        m_alphaWindow = window;
        m_alphaVisual = hasAlphaVisual(connection, window);
        m_sent = false;
        m_inputShaped = false;
    }
    const bool composited = DesktopCompositor::instance()->active() && m_alphaVisual;
    // xfwm4 copies an input shape that is set onto its frame, and keeps that copy when the shape is lifted:
    // the frame would go on taking clicks at the window's old size only. Once set, the input shape is
    // therefore never lifted but made the whole window, at every size.
    const bool wholeInput = !composited && m_inputShaped;
    const QSize size = m_window->size();
    const bool regionChanged = !m_sent || composited != m_sentComposited || m_region != m_sentRegion;
    if (!regionChanged && (!wholeInput || size == m_sentSize))
        return;
    const bool kindChanged = !m_sent || composited != m_sentComposited;
    const qreal scale = m_window->devicePixelRatio();
    // Cut the new shape before lifting the old one, so no moment takes clicks on the whole window.
    if (composited) {
        sendRegion(connection, window, XCB_SHAPE_SK_INPUT, m_region, scale);
        m_inputShaped = true;
        if (kindChanged)
            lift(connection, window, XCB_SHAPE_SK_BOUNDING);
    } else {
        if (regionChanged)
            sendRegion(connection, window, XCB_SHAPE_SK_BOUNDING, m_region, scale);
        if (wholeInput && (kindChanged || size != m_sentSize))
            sendRegion(connection, window, XCB_SHAPE_SK_INPUT, QRect(QPoint(), size), scale);
        else if (!wholeInput && kindChanged)
            lift(connection, window, XCB_SHAPE_SK_INPUT);
    }
    m_sent = true;
    m_sentComposited = composited;
    m_sentRegion = m_region;
    m_sentSize = size;
    ++m_requests;
}

