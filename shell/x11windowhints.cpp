#include "shell/x11windowhints.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <xcb/xcb.h>

namespace {

xcb_connection_t *xcbConnection()
{
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

} // namespace

class X11WindowHints::Private
{
public:
    xcb_connection_t *connection = nullptr;
    xcb_atom_t state = XCB_ATOM_NONE;
    xcb_atom_t skipTaskbar = XCB_ATOM_NONE;
    xcb_atom_t skipPager = XCB_ATOM_NONE;
    xcb_atom_t name = XCB_ATOM_NONE;
    xcb_atom_t utf8 = XCB_ATOM_NONE;

    // Called while the window is still withdrawn: the window manager reads the state when it maps the
    // window, and Qt adds its own states to what it finds there.
    void skipTaskbarAndPager(xcb_window_t window) const
    {
        std::vector<xcb_atom_t> atoms;
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, state, XCB_ATOM_ATOM, 0, 1024), nullptr);
        if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto *values = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
            atoms.assign(values, values + xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t)));
        }
        std::free(reply);
        for (xcb_atom_t wanted : {skipTaskbar, skipPager}) {
            if (std::find(atoms.cbegin(), atoms.cend(), wanted) == atoms.cend())
                atoms.push_back(wanted);
        }
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32,
                            uint32_t(atoms.size()), atoms.data());
    }

    // Qt puts every window into the group of its client leader. xfwm4 stacks a utility window of a
    // group with the group's other windows, in their layer: once the settings window was hidden and
    // shown again, any ordinary window raised afterwards covered the always-on-top pet. A tool window
    // has no owner, so it leaves the group; Qt's later changes of these hints keep what they find.
    void leaveWindowGroup(xcb_window_t window) const
    {
        constexpr uint32_t windowGroupHint = 1u << 6;
        constexpr int groupField = 8;
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), nullptr);
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 9 * 4) {
            uint32_t hints[9];
            std::memcpy(hints, xcb_get_property_value(reply), sizeof(hints));
            if (hints[0] & windowGroupHint) {
                hints[0] &= ~windowGroupHint;
                hints[groupField] = 0;
                xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS,
                                    XCB_ATOM_WM_HINTS, 32, 9, hints);
            }
        }
        std::free(reply);
    }
};

X11WindowHints::X11WindowHints()
    : d(std::make_unique<Private>())
{
}

X11WindowHints::~X11WindowHints() = default;

std::unique_ptr<X11WindowHints> X11WindowHints::install()
{
    xcb_connection_t *connection = xcbConnection();
    if (!connection)
        return nullptr;
    std::unique_ptr<X11WindowHints> hints(new X11WindowHints);
    hints->d->connection = connection;
    hints->d->state = internAtom(connection, "_NET_WM_STATE");
    hints->d->skipTaskbar = internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    hints->d->skipPager = internAtom(connection, "_NET_WM_STATE_SKIP_PAGER");
    hints->d->name = internAtom(connection, "_NET_WM_NAME");
    hints->d->utf8 = internAtom(connection, "UTF8_STRING");
    QCoreApplication::instance()->installEventFilter(hints.get());
    return hints;
}

void X11WindowHints::writeTitle(QWindow *window)
{
    if (!window->handle())
        return;
    const QByteArray title = window->title().toUtf8();
    const auto id = xcb_window_t(window->winId());
    for (xcb_atom_t property : {d->name, xcb_atom_t(XCB_ATOM_WM_NAME)})
        xcb_change_property(d->connection, XCB_PROP_MODE_REPLACE, id, property, d->utf8, 8, uint32_t(title.size()),
                            title.constData());
    xcb_flush(d->connection);
}

void X11WindowHints::titleChanged()
{
    if (auto *window = qobject_cast<QWindow *>(sender()))
        writeTitle(window);
}

bool X11WindowHints::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && watched->isWindowType()) {
        auto *window = static_cast<QWindow *>(watched);
        if (window->handle() && !window->parent()) {
            if (window->type() == Qt::Tool) {
                d->skipTaskbarAndPager(xcb_window_t(window->winId()));
                d->leaveWindowGroup(xcb_window_t(window->winId()));
            }
            // Qt wrote its own form of the title when it created the window and writes it on every change.
            writeTitle(window);
            connect(window, &QWindow::windowTitleChanged, this, &X11WindowHints::titleChanged, Qt::UniqueConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}
