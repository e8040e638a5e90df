/*
 * Tests a document's number against the breathing choices and offers the choices as variants.
 */
#include "profile/breathingminutes.h"

#include <cmath>

namespace BreathingMinutes {

bool accepts(double minutes)
{
    // The finite, whole and range tests come first so the int conversion only sees values that
    // fit; 4 passes them and fails the choices.
    return std::isfinite(minutes) && std::floor(minutes) == minutes && minutes >= kShortest && minutes <= kLongest
        && accepts(int(minutes));
}

QVariantList choices()
{
    QVariantList list;
    for (const int choice : kChoices)
        list.append(choice);
    return list;
}

} // namespace BreathingMinutes
