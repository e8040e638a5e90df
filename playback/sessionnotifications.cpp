/*
 * Out-of-line virtual destructor for the session notification interface.
 */
#include "playback/sessionnotifications.h"

namespace PetPlayback {

SessionNotifications::~SessionNotifications() = default;

} // namespace PetPlayback
