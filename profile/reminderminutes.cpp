/*
 * Tests a document's number as a reminder length; 30.5, infinity and 241 all fail.
 */
#include "profile/reminderminutes.h"

#include <cmath>

namespace ReminderMinutes {

bool accepts(double minutes)
{
    return std::isfinite(minutes) && std::floor(minutes) == minutes && minutes >= kShortest && minutes <= kLongest;
}

} // namespace ReminderMinutes
