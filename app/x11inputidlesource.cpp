#include "x11inputidlesource.h"

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>

X11InputIdleSource::X11InputIdleSource(const QByteArray &display)
{
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        return;
    }
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, &xcb_screensaver_id);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (!extension || !extension->present || screens.rem == 0) {
        xcb_disconnect(connection);
        return;
    }
    m_root = screens.data->root;
    m_connection = connection;
}

X11InputIdleSource::~X11InputIdleSource()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

std::optional<quint64> X11InputIdleSource::idleMilliseconds()
{
    if (!m_connection || xcb_connection_has_error(m_connection))
        return std::nullopt;
    xcb_generic_error_t *error = nullptr;
    xcb_screensaver_query_info_reply_t *reply = xcb_screensaver_query_info_reply(
        m_connection, xcb_screensaver_query_info(m_connection, m_root), &error);
    std::free(error);
    if (!reply)
        return std::nullopt;
    const quint64 idle = reply->ms_since_user_input;
    std::free(reply);
    return idle;
}
