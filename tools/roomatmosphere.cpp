/*
 * Derives a room's light and weather scene from its location, the clock and a cached weather
 * record. computeAtmosphere takes daylight from the sun's elevation when the room has a location,
 * and from the local hour otherwise. A "fixed" mode then overrides phase, weather, daylight and
 * intensity, while "weather" mode uses the record only when isWeatherCurrent accepts it.
 * parseWeatherCache is the stricter check on a stored record's fields and timestamps, and both
 * checks tie a record to its room through locationKey.
 */
#include "roomatmosphere.h"

#include <QtCore/QStringList>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// How far a timestamp may lie after now (or observed after fetched) and still be accepted, to
// allow for clock skew: 300 000 ms, five minutes.
constexpr qint64 maxAheadMs = 300 * 1000;
// An observation 21 600 000 ms (six hours) old or older no longer counts as current.
constexpr qint64 maxAgeMs = 21600 * 1000;

// The only condition texts a cached record may carry; any other text makes parseWeatherCache
// refuse the record.
const QStringList &conditions()
{
    static const QStringList list {QStringLiteral("clear"), QStringLiteral("cloudy"), QStringLiteral("rain"),
                                   QStringLiteral("rainstorm"), QStringLiteral("snow"), QStringLiteral("fog")};
    return list;
}

// A finite number that is not a boolean or a text.
bool isNumberInRange(const QVariant &value, double minimum, double maximum)
{
    const int type = value.typeId();
    if (type == QMetaType::Bool || type == QMetaType::QString || type == QMetaType::QByteArray)
        return false;
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok && std::isfinite(number) && number >= minimum && number <= maximum;
}

bool isBool(const QVariant &value)
{
    return value.typeId() == QMetaType::Bool;
}

bool isAbsentOrNull(const QVariant &value)
{
    return !value.isValid() || value.typeId() == QMetaType::Nullptr;
}

// An absent or non-numeric coordinate counts as 0.0, so a room without coordinates keys as
// "0.0,0.0".
double coordinate(const QVariant &value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? number : 0.0;
}

// Used only when the room has no location: full light for local hours 7 through 17 (up to 17:59),
// 0.4 in hours 6 and 18, dark otherwise.
double clockDaylight(const QDateTime &now)
{
    const int hour = now.toLocalTime().time().hour();
    if (hour >= 7 && hour <= 17)
        return 1.0;
    if (hour == 6 || hour == 18)
        return 0.4;
    return 0.0;
}

} // namespace

namespace RoomAtmosphere {

// g is the day and hour as a fraction of the year in radians, eqtime is in minutes and declination
// is in radians. hourAngle converts true solar time in minutes to degrees from local noon. The
// clamp keeps rounding from pushing asin's argument past ±1. For example, at solar noon on the
// equator, when declination is near 0, the argument is about 1 and the elevation is about 90°.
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
    const double hourAngle = (4 * longitude + 60 * hours + eqtime) * 0.25 - 180;
    const double radians = std::numbers::pi / 180;
    const double cosine = std::clamp(std::cos(latitude * radians) * std::cos(declination) * std::cos(hourAngle * radians)
                                         + std::sin(latitude * radians) * std::sin(declination),
                                     -1.0, 1.0);
    return std::asin(cosine) * 180 / std::numbers::pi;
}

// Rounds each coordinate to one decimal, so latitude 52.37 and longitude 4.89 give "52.4,4.9";
// nearby rooms share a key.
QString locationKey(const QVariantMap &location)
{
    return QString::number(coordinate(location.value(QStringLiteral("latitude"))), 'f', 1) + QLatin1Char(',')
        + QString::number(coordinate(location.value(QStringLiteral("longitude"))), 'f', 1);
}

// Tries the millisecond ISO form first and falls back to the plain form; an unparsable text gives
// an invalid time.
QDateTime parseWeatherTime(const QVariant &value)
{
    const QString text = value.toString();
    const QDateTime withMs = QDateTime::fromString(text, Qt::ISODateWithMs);
    return withMs.isValid() ? withMs : QDateTime::fromString(text, Qt::ISODate);
}

// Falls back to fetchedAt when observedAt is missing or null.
QDateTime observationTime(const QVariantMap &record)
{
    const QVariant observed = record.value(QStringLiteral("observedAt"));
    return parseWeatherTime(isAbsentOrNull(observed) ? record.value(QStringLiteral("fetchedAt")) : observed);
}

bool parseWeatherCache(const QVariantMap &record, const QVariantMap &room, const QDateTime &now)
{
    const QDateTime fetched = parseWeatherTime(record.value(QStringLiteral("fetchedAt")));
    const QDateTime observed = observationTime(record);
    const QVariant version = record.value(QStringLiteral("schemaVersion"));
    // Within the range [1, 1] the floor test leaves only the exact value 1.
    if (!isNumberInRange(version, 1, 1) || std::floor(version.toDouble()) != version.toDouble())
        return false;
    if (record.value(QStringLiteral("locationKey")).toString()
        != locationKey(room.value(QStringLiteral("location")).toMap()))
        return false;
    if (!conditions().contains(record.value(QStringLiteral("condition")).toString()))
        return false;
    if (!isNumberInRange(record.value(QStringLiteral("intensity")), 0, 1))
        return false;
    if (!isBool(record.value(QStringLiteral("isStale"))))
        return false;
    const QVariant rainstorm = record.value(QStringLiteral("rainstorm"));
    if (!isAbsentOrNull(rainstorm) && !isBool(rainstorm))
        return false;
    // Both times must parse and lie after the epoch.
    if (!fetched.isValid() || !observed.isValid() || fetched.toSecsSinceEpoch() <= 0
        || observed.toSecsSinceEpoch() <= 0)
        return false;
    // Neither time may be more than five minutes past now, and observed may not be more than five
    // minutes past fetched.
    return now.msecsTo(fetched) <= maxAheadMs && now.msecsTo(observed) <= maxAheadMs
        && fetched.msecsTo(observed) <= maxAheadMs;
}

bool isWeatherCurrent(const QVariantMap &record, const QVariantMap &room, const QDateTime &now)
{
    const QDateTime observed = observationTime(record);
    if (record.value(QStringLiteral("locationKey")).toString()
            != locationKey(room.value(QStringLiteral("location")).toMap())
        || !observed.isValid())
        return false;
    // With an observation two hours old, age is 7 200 000 ms, which lies inside the window of −300
    // 000 up to 21 600 000 ms.
    const qint64 age = observed.msecsTo(now);
    return age >= -maxAheadMs && age < maxAgeMs;
}

QVariantMap computeAtmosphere(const QVariantMap &room, const QVariantMap &weatherRecord, const QDateTime &now)
{
    double daylight = clockDaylight(now);
    const QVariantMap location = room.value(QStringLiteral("location")).toMap();
    if (!location.isEmpty()) {
        const double elevation = solarElevation(location.value(QStringLiteral("latitude")).toDouble(),
                                                location.value(QStringLiteral("longitude")).toDouble(), now);
        // Maps −6° of elevation to 0 and +12° to 1. At 3° daylight is 0.5, which gives "dusk",
        // since dusk covers 0.02 < daylight ≤ 0.75.
        daylight = std::clamp((elevation + 6) / 18, 0.0, 1.0);
    }
    const QString mode = room.value(QStringLiteral("mode")).toString();
    const bool fixed = mode == QLatin1String("fixed");
    const bool current = mode == QLatin1String("weather") && isWeatherCurrent(weatherRecord, room, now);

    QString phase;
    if (fixed)
        phase = room.value(QStringLiteral("fixedPhase")).toString();
    else
        phase = daylight > 0.75 ? QStringLiteral("day") : daylight > 0.02 ? QStringLiteral("dusk") : QStringLiteral("night");

    QString weather = QStringLiteral("cloudy");
    if (fixed)
        weather = room.value(QStringLiteral("fixedWeather")).toString();
    else if (current)
        weather = weatherRecord.value(QStringLiteral("condition")).toString();
    // A rain record becomes rainstorm only when its rainstorm field is a real boolean set to true.
    if (current && weather == QLatin1String("rain") && weatherRecord.value(QStringLiteral("rainstorm")).toBool()
        && isBool(weatherRecord.value(QStringLiteral("rainstorm"))))
        weather = QStringLiteral("rainstorm");

    // In fixed mode daylight follows the chosen phase; an unknown phase text gives 0.0.
    if (fixed)
        daylight = phase == QLatin1String("day") ? 1.0 : phase == QLatin1String("dusk") ? 0.4 : 0.0;

    double intensity = 0.0;
    if (fixed)
        intensity = weather == QLatin1String("rainstorm") ? 1.0 : 0.5;
    else if (current)
        intensity = weatherRecord.value(QStringLiteral("intensity")).toDouble();

    const bool observation = fixed || current;
    // When neither the fixed mode nor a current record applies, the result is the fallback: cloudy
    // weather with intensity 0. Motion defaults to "standard".
    return QVariantMap {
        {QStringLiteral("phase"), phase},
        {QStringLiteral("weather"), weather},
        {QStringLiteral("daylight"), daylight},
        {QStringLiteral("intensity"), intensity},
        {QStringLiteral("hasWeatherObservation"), observation},
        {QStringLiteral("fallback"), !observation},
        {QStringLiteral("motion"), room.value(QStringLiteral("motion"), QStringLiteral("standard"))},
    };
}

} // namespace RoomAtmosphere
