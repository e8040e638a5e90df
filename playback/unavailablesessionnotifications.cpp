/*
 * Every call fails with NotSupported. Out-parameters receive a zero session id and that code,
 * querySessionInfo returns a record with ok false, and decode never yields a message.
 */
#include "playback/unavailablesessionnotifications.h"

namespace PetPlayback {

bool UnavailableSessionNotifications::processSessionId(quint32 *sessionId, quint32 *error)
{
    *sessionId = 0;
    *error = NotSupported;
    return false;
}

bool UnavailableSessionNotifications::registerWindow(quintptr, quint32 *error)
{
    *error = NotSupported;
    return false;
}

bool UnavailableSessionNotifications::unregisterWindow(quintptr, quint32 *error)
{
    *error = NotSupported;
    return false;
}

SessionNotifications::SessionInfo UnavailableSessionNotifications::querySessionInfo(quint32)
{
    SessionInfo info;
    info.error = NotSupported;
    return info;
}

std::optional<SessionNotifications::Message> UnavailableSessionNotifications::decode(void *) const
{
    return std::nullopt;
}

} // namespace PetPlayback
