/*
 * Rounds stored coordinates to one decimal place and estimates the sun's elevation for a place and
 * moment; no state is kept between calls.
 */
#include "tools/place.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Place {

double roundCoordinate(double degrees)
{
    // Example: 12.345 gives round(123.45) = 123, so 12.3. -0.04 gives -0.0, which compares equal
    // to 0.0 and is returned as plain 0.
    const double rounded = std::round(degrees * 10.0) / 10.0;
    return rounded == 0.0 ? 0.0 : rounded;
}

double solarElevation(double latitude, double longitude, const QDateTime &when)
{
    const QDateTime utc = when.toUTC();
    const QTime time = utc.time();
    const double hours = time.hour() + time.minute() / 60.0 + time.second() / 3600.0;
    const int day = utc.date().dayOfYear();
    const double g = (day - 1 + (hours - 12) / 24) * 0.01721420632103996;
    const double eqtime = 229.18
        * (0.000075 + 0.001868 * std::cos(g) - 0.032077 * std::sin(g) - 0.014615 * std::cos(2 * g)
           - 0.040849 * std::sin(2 * g));
    const double declination = 0.006918 - 0.399912 * std::cos(g) + 0.070257 * std::sin(g)
        - 0.006758 * std::cos(2 * g) + 0.000907 * std::sin(2 * g) - 0.002697 * std::cos(3 * g)
        + 0.00148 * std::sin(3 * g);
    // With longitude 0, 12:00 UTC and eqtime 0, this is 720 × 0.25 - 180 = 0, so solar noon has an
    // hour angle of zero.
    const double hourAngle = (4 * longitude + 60 * hours + eqtime) * 0.25 - 180;
    const double radians = std::numbers::pi / 180;
    // Clamped because rounding can push the sum just past ±1, where asin would return NaN.
    const double cosine = std::clamp(std::cos(latitude * radians) * std::cos(declination) * std::cos(hourAngle * radians)
                                         + std::sin(latitude * radians) * std::sin(declination),
                                     -1.0, 1.0);
    return std::asin(cosine) * 180 / std::numbers::pi;
}

} // namespace Place
