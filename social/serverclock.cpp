#include "social/serverclock.h"

#include <cmath>

double ServerClock::lateness(double startAt) const
{
    // std::round takes halves away from zero.
    return std::round(now() - startAt);
}
