#pragma once

#include "app/inputidlesource.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <memory>

class QSocketNotifier;

struct xcb_connection_t;

// The idle time the X server keeps for its screen saver (MIT-SCREEN-SAVER), read over a connection
// of its own so that it works whatever platform plugin Qt runs on.
//
// Readers ask often (the desktop actions at every policy tick). Without input the idle time only grows
// with the clock, so one reading is carried forward; an alarm on the server's IDLETIME counter (X SYNC)
// tells when input has set it back, and only then is the server asked again. The connection's socket
// is read only when the event loop finds something on it (the alarm), which is also reported to the
// input listener, so a reader may sleep until then. Without that extension every call asks the server.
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
    // The IDLETIME alarm is in place, so readings are carried forward between inputs.
    bool followsInputByAlarm() const { return m_alarm != 0; }

    std::optional<quint64> idleMilliseconds() override;
    // The alarm arrives through the event loop.
    bool reportsInput() const override { return m_notifier != nullptr; }

    // Reads of the connection's socket for events so far.
    quint64 eventReads() const { return m_eventReads; }

private:
    void setUpAlarm();
    bool inputSinceReading();
    bool armAlarm(quint64 below);
    bool takeAlarmEvents(bool readSocket);

    xcb_connection_t *m_connection = nullptr;
    quint32 m_root = 0;
    quint32 m_idleCounter = 0;
    quint32 m_alarm = 0;
    quint8 m_alarmEvent = 0;
    // The last reading and when it was taken; valid while the alarm stands for it.
    bool m_readingValid = false;
    quint64 m_reading = 0;
    QElapsedTimer m_readAt;
    // Set when the event loop has seen the alarm arrive; without an event loop every call reads.
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_alarmSeen = false;
    quint64 m_eventReads = 0;
};
