#include "playback/petwindow/x11windowpositions.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QSet>
#include <QWindow>

#include <cstdlib>
#include <optional>

#include <xcb/xcb.h>

namespace {

xcb_connection_t *xcbConnection()
{
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootOf(xcb_connection_t *connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

QWindow *ownWindow(xcb_window_t id)
{
    if (id == XCB_NONE)
        return nullptr;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->handle() && xcb_window_t(window->winId()) == id)
            return window;
    }
    return nullptr;
}

} // namespace

class X11WindowPositions::Private
{
public:
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = XCB_NONE;
    // The windows between each of our windows and the root (the window manager's frames), and back.
    QHash<xcb_window_t, QList<xcb_window_t>> ancestorsOf;
    QHash<xcb_window_t, QSet<xcb_window_t>> clientsOf;

    void forgetAncestors(xcb_window_t client)
    {
        for (xcb_window_t ancestor : ancestorsOf.take(client)) {
            auto found = clientsOf.find(ancestor);
            if (found == clientsOf.end())
                continue;
            found->remove(client);
            if (found->isEmpty())
                clientsOf.erase(found);
        }
    }

    // Watches the frames around the window, so that a move of any of them is heard of.
    void watchAncestors(xcb_window_t client)
    {
        forgetAncestors(client);
        QList<xcb_window_t> ancestors;
        xcb_window_t current = client;
        while (ancestors.size() < 16) {
            xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, current), nullptr);
            const xcb_window_t parent = tree ? tree->parent : XCB_NONE;
            std::free(tree);
            if (parent == XCB_NONE || parent == root)
                break;
            ancestors.append(parent);
            current = parent;
        }
        for (xcb_window_t ancestor : std::as_const(ancestors)) {
            if (!clientsOf.contains(ancestor)) {
                const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                // A frame may be gone before the request arrives; its error is of no interest.
                xcb_discard_reply(connection, xcb_change_window_attributes_checked(connection, ancestor,
                                                                                  XCB_CW_EVENT_MASK, &mask).sequence);
            }
            clientsOf[ancestor].insert(client);
        }
        if (!ancestors.isEmpty())
            ancestorsOf.insert(client, ancestors);
    }

    // Compares the server's root geometry of the window with what Qt believes, or will believe once it
    // has handled the sent configure event in hand, and sends Qt the server's when they differ.
    void check(QWindow *window, std::optional<QRect> believed = std::nullopt)
    {
        if (!window || !window->handle())
            return;
        const xcb_window_t id = xcb_window_t(window->winId());
        const xcb_translate_coordinates_cookie_t translateCookie = xcb_translate_coordinates(connection, id, root, 0, 0);
        const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(connection, id);
        xcb_translate_coordinates_reply_t *translated = xcb_translate_coordinates_reply(connection, translateCookie, nullptr);
        xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(connection, geometryCookie, nullptr);
        if (translated && geometry) {
            const QRect actual(translated->dst_x, translated->dst_y, geometry->width, geometry->height);
            // Qt's positions are the server's divided by the scale; only an unscaled window can be compared.
            const bool differs = believed ? *believed != actual
                                          : window->devicePixelRatio() != 1.0 || window->geometry() != actual;
            if (differs) {
                xcb_configure_notify_event_t event{};
                event.response_type = XCB_CONFIGURE_NOTIFY;
                event.event = id;
                event.window = id;
                event.above_sibling = XCB_NONE;
                event.x = int16_t(actual.x());
                event.y = int16_t(actual.y());
                event.width = uint16_t(actual.width());
                event.height = uint16_t(actual.height());
                event.border_width = geometry->border_width;
                // No event mask: the server delivers it to the window's creator only, this program.
                xcb_send_event(connection, 0, id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
                xcb_flush(connection);
            }
        }
        std::free(translated);
        std::free(geometry);
    }

    void checkClientsOf(xcb_window_t ancestor)
    {
        const QSet<xcb_window_t> clients = clientsOf.value(ancestor);
        for (xcb_window_t client : clients)
            check(ownWindow(client));
    }
};

X11WindowPositions::X11WindowPositions()
    : d(std::make_unique<Private>())
{
}

X11WindowPositions::~X11WindowPositions()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

std::unique_ptr<X11WindowPositions> X11WindowPositions::install()
{
    xcb_connection_t *connection = xcbConnection();
    if (!connection)
        return nullptr;
    std::unique_ptr<X11WindowPositions> positions(new X11WindowPositions);
    positions->d->connection = connection;
    positions->d->root = rootOf(connection);
    QCoreApplication::instance()->installNativeEventFilter(positions.get());
    return positions;
}

std::optional<QPoint> X11WindowPositions::rootPosition(QWindow *window)
{
    xcb_connection_t *connection = xcbConnection();
    if (!connection || !window || !window->handle())
        return std::nullopt;
    xcb_translate_coordinates_reply_t *translated = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, xcb_window_t(window->winId()), rootOf(connection), 0, 0),
        nullptr);
    if (!translated)
        return std::nullopt;
    const QPoint position(translated->dst_x, translated->dst_y);
    std::free(translated);
    return position;
}

bool X11WindowPositions::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    switch (event->response_type & 0x7f) {
    case XCB_CONFIGURE_NOTIFY: {
        const auto *configure = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
        if (event->response_type & 0x80) {
            // Qt takes a sent one (the window manager's or ours) as it is, but the frame may have moved
            // since it was sent: what it says is checked as it arrives, so the last one Qt takes is true.
            if (configure->event == configure->window)
                d->check(ownWindow(configure->window),
                         QRect(configure->x, configure->y, configure->width, configure->height));
            break;
        }
        if (d->clientsOf.contains(configure->window))
            d->checkClientsOf(configure->window);
        else if (configure->event == configure->window)
            d->check(ownWindow(configure->window));
        break;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto *reparent = reinterpret_cast<const xcb_reparent_notify_event_t *>(event);
        if (reparent->event != reparent->window)
            break;
        if (QWindow *window = ownWindow(reparent->window)) {
            d->watchAncestors(reparent->window);
            d->check(window);
        } else if (d->clientsOf.contains(reparent->window)) {
            // A frame moved into another frame: the chains through it change.
            const QSet<xcb_window_t> clients = d->clientsOf.value(reparent->window);
            for (xcb_window_t client : clients) {
                d->watchAncestors(client);
                d->check(ownWindow(client));
            }
        }
        break;
    }
    case XCB_MAP_NOTIFY: {
        const auto *map = reinterpret_cast<const xcb_map_notify_event_t *>(event);
        if (map->event == map->window)
            d->check(ownWindow(map->window));
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto *destroy = reinterpret_cast<const xcb_destroy_notify_event_t *>(event);
        d->forgetAncestors(destroy->window);
        if (const QSet<xcb_window_t> clients = d->clientsOf.take(destroy->window); !clients.isEmpty()) {
            for (xcb_window_t client : clients)
                d->ancestorsOf[client].removeAll(destroy->window);
        }
        break;
    }
    default:
        break;
    }
    return false;
}
