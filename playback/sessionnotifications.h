#pragma once

#include <QtGlobal>

#include <optional>

namespace PetPlayback {

// The operating system's session-change and power notifications for one window, as the window
// lifecycle observer needs them. Every call reports failure with the system's error code.
class SessionNotifications
{
public:
    // A window message, decoded from the native event the application's event filter received.
    struct Message {
        quintptr window = 0;
        quint32 message = 0;
        quintptr wParam = 0;
        qintptr lParam = 0;
        qint64 time = 0;
    };

    struct SessionInfo {
        bool ok = false;
        quint32 error = 0;
        qint64 bytes = 0; // size of the returned record
        int level = 0;
        int connectState = 0;
        qint64 sessionFlags = 0;
    };

    virtual ~SessionNotifications();

    virtual bool processSessionId(quint32 *sessionId, quint32 *error) = 0;
    virtual bool registerWindow(quintptr window, quint32 *error) = 0;
    virtual bool unregisterWindow(quintptr window, quint32 *error) = 0;
    virtual SessionInfo querySessionInfo(quint32 sessionId) = 0;
    // The window message behind a native event of the system's message type, else nothing.
    virtual std::optional<Message> decode(void *nativeMessage) const = 0;
};

} // namespace PetPlayback
