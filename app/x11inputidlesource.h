#pragma once

#include "inputidlesource.h"

#include <QByteArray>

struct xcb_connection_t;

// The idle time the X server keeps for its screen saver (MIT-SCREEN-SAVER), read over a connection
// of its own so that it works whatever platform plugin Qt runs on.
class X11InputIdleSource final : public InputIdleSource
{
public:
    // Opens the display (an empty name means $DISPLAY); check isOpen afterwards.
    explicit X11InputIdleSource(const QByteArray &display = QByteArray());
    ~X11InputIdleSource() override;
    X11InputIdleSource(const X11InputIdleSource &) = delete;
    X11InputIdleSource &operator=(const X11InputIdleSource &) = delete;

    // Connected, and the server offers the screen-saver extension.
    bool isOpen() const { return m_connection != nullptr; }

    std::optional<quint64> idleMilliseconds() override;

private:
    xcb_connection_t *m_connection = nullptr;
    quint32 m_root = 0;
};
