#include "playback/petwindow/windowshape.h"

#include "playback/petwindow/xcbconnection.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QWindow>

#include <cstdlib>
#include <vector>

#include <xcb/shape.h>
#include <xcb/xfixes.h>

namespace {

// Whether a compositing manager owns _NET_WM_CM_S<n> of the display's default screen (where Qt puts its
// windows), followed through XFixes selection notifies. One per program, on Qt's connection.
class CompositorWatch final : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    // Null when the platform is not xcb.
    static CompositorWatch *instance()
    {
        static QPointer<CompositorWatch> watch;
        if (!watch && xcbConnection())
            watch = new CompositorWatch(xcbConnection());
        return watch;
    }

    bool active() const { return m_active; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (m_firstEvent < 0 || eventType != "xcb_generic_event_t" || !message)
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != m_firstEvent + XCB_XFIXES_SELECTION_NOTIFY)
            return false;
        const auto *notify = static_cast<const xcb_xfixes_selection_notify_event_t *>(message);
        if (notify->selection != m_atom)
            return false;
        setActive(notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER && notify->owner != XCB_NONE);
        // Qt follows the same selection for its own needs.
        return false;
    }

signals:
    void changed();

private:
    explicit CompositorWatch(xcb_connection_t *connection)
        : QObject(QCoreApplication::instance())
    {
        int screen = 0;
        char *host = nullptr;
        int display = 0;
        if (xcb_parse_display(nullptr, &host, &display, &screen))
            std::free(host);
        xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screen && roots.rem > 1; ++i)
            xcb_screen_next(&roots);
        const xcb_window_t root = roots.data->root;

        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
        xcb_intern_atom_reply_t *atom =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()),
                                  nullptr);
        m_atom = atom ? atom->atom : XCB_NONE;
        std::free(atom);

        const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
        if (m_atom != XCB_NONE && xfixes && xfixes->present) {
            std::free(xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 5, 0), nullptr));
            m_firstEvent = xfixes->first_event;
            xcb_xfixes_select_selection_input(connection, root, m_atom,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                                  | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                                  | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
            QCoreApplication::instance()->installNativeEventFilter(this);
        }
        if (m_atom != XCB_NONE) {
            xcb_get_selection_owner_reply_t *owner =
                xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, m_atom), nullptr);
            m_active = owner && owner->owner != XCB_NONE;
            std::free(owner);
        }
    }

    ~CompositorWatch() override
    {
        if (m_firstEvent >= 0 && QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    void setActive(bool active)
    {
        if (active == m_active)
            return;
        m_active = active;
        emit changed();
    }

    xcb_atom_t m_atom = XCB_NONE;
    int m_firstEvent = -1;
    bool m_active = false;
};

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
    if (CompositorWatch *watch = CompositorWatch::instance()) {
        connect(watch, &CompositorWatch::changed, this, [this] {
            apply();
            if (xcb_connection_t *connection = xcbConnection())
                xcb_flush(connection);
        });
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
    }
    CompositorWatch *watch = CompositorWatch::instance();
    const bool composited = watch && watch->active() && m_alphaVisual;
    if (m_sent && composited == m_sentComposited && m_region == m_sentRegion)
        return;
    const bool kindChanged = !m_sent || composited != m_sentComposited;
    const qreal scale = m_window->devicePixelRatio();
    // Cut the new shape before lifting the old one, so no moment takes clicks on the whole window.
    if (composited) {
        sendRegion(connection, window, XCB_SHAPE_SK_INPUT, m_region, scale);
        if (kindChanged)
            lift(connection, window, XCB_SHAPE_SK_BOUNDING);
    } else {
        sendRegion(connection, window, XCB_SHAPE_SK_BOUNDING, m_region, scale);
        if (kindChanged)
            lift(connection, window, XCB_SHAPE_SK_INPUT);
    }
    m_sent = true;
    m_sentComposited = composited;
    m_sentRegion = m_region;
    ++m_requests;
}

#include "windowshape.moc"
