#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

// The pure rules of the room's look: where the sun stands, which weather record belongs to the room's
// place and is still current, and the atmosphere the room backdrop draws from. No state, no I/O.
namespace RoomAtmosphere {

// The sun's elevation above the horizon in degrees at that place and moment (NOAA general solar
// position formulas in UTC: fractional year, equation of time, declination, hour angle; no
// refraction). Latitude north and longitude east positive.
double solarElevation(double latitude, double longitude, const QDateTime &when);

// "39.9,116.4": both coordinates of a location with one decimal; missing or unreadable ones count as 0.
QString locationKey(const QVariantMap &location);
// An ISO 8601 date and time with or without milliseconds; without a zone it is local time.
QDateTime parseWeatherTime(const QVariant &value);
// When the record's weather was observed: observedAt when present and not null, else fetchedAt.
QDateTime observationTime(const QVariantMap &record);

// The weather record check: the schema, the room's location key, the six conditions, an intensity
// of 0 to 1, the stale flag, an optional rainstorm flag, and times after 1970 that lie at most 300 s
// ahead of now (observation at most 300 s after fetching). Age is not checked here.
bool parseWeatherCache(const QVariantMap &record, const QVariantMap &room, const QDateTime &now);
// The record is for the room's place and observed at most 300 s ahead of now and less than 6 h ago.
bool isWeatherCurrent(const QVariantMap &record, const QVariantMap &room, const QDateTime &now);

// The atmosphere map: phase, weather, daylight, intensity, hasWeatherObservation, fallback, motion.
QVariantMap computeAtmosphere(const QVariantMap &room, const QVariantMap &weatherRecord, const QDateTime &now);

} // namespace RoomAtmosphere
