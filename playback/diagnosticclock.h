#pragma once

#include <QtGlobal>

namespace PetPlayback {

// Nanoseconds of a monotonic clock since a process-wide base taken at the first call; orders the
// records of the in-memory diagnostic logs against each other.
qint64 diagnosticNs();

} // namespace PetPlayback
