#pragma once

#include <QtCore/QDateTime>

// A place on the earth as the room keeps it, and the sun as seen from there.
namespace Place {

// round(x × 10) / 10 with halves away from zero; a negative zero becomes 0.
double roundCoordinate(double degrees);

// The sun's elevation above the horizon in degrees at that place and moment (NOAA general solar
// position formulas in UTC: fractional year, equation of time, declination, hour angle; no
// refraction). Latitude north and longitude east positive.
double solarElevation(double latitude, double longitude, const QDateTime &when);

} // namespace Place
