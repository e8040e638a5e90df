#pragma once

#include "playback/sessionnotifications.h"

namespace PetPlayback {

// This machine has no desktop-session notification service: every call fails with the system's
// "not supported" code and no message is ever decoded.
class UnavailableSessionNotifications : public SessionNotifications
{
public:
    static constexpr quint32 NotSupported = 120; // ERROR_CALL_NOT_IMPLEMENTED

    bool processSessionId(quint32 *sessionId, quint32 *error) override;
    bool registerWindow(quintptr window, quint32 *error) override;
    bool unregisterWindow(quintptr window, quint32 *error) override;
    SessionInfo querySessionInfo(quint32 sessionId) override;
    std::optional<Message> decode(void *nativeMessage) const override;
};

} // namespace PetPlayback
