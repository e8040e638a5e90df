#include "sessionnotifications.h"

namespace PetPlayback {

SessionNotifications::~SessionNotifications() = default;

} // namespace PetPlayback
