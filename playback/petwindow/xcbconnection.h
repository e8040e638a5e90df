#pragma once

#include <QGuiApplication>

#include <xcb/xcb.h>

// Qt's own connection to the X server; null on any other platform.
inline xcb_connection_t *xcbConnection()
{
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}
