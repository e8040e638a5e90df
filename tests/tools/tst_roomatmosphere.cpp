/*
 * Tests LocalTools' room atmosphere, which turns a room configuration, a weather record and an
 * instant into a map of phase, weather, daylight, intensity, two observation flags and motion,
 * together with the sun position and the weather-record helpers it relies on. All time rows hang
 * off the fixed instant Now, and record() builds one well-formed record for the Beijing key,
 * fetched and observed at Now, which rows vary one key at a time. Solar rows compare elevation and
 * daylight after rounding to a stated number of decimals. Several tests repeat a call with the
 * same instant given in another UTC offset and require an identical result, so only the instant
 * counts.
 */
#include "tools/localtools.h"
#include "tools/place.h"

#include <QTest>

#include <cmath>

namespace {

QDateTime utc(const char *text)
{
    // An unreadable text yields an invalid QDateTime rather than a failure.
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC();
}

// A NaN latitude leaves out the location, so the same builder serves both the sun-driven case and
// the clock-driven case.
QVariantMap room(const QString &mode, double latitude = qQNaN(), double longitude = qQNaN())
{
    // The fixed look and motion are always set, so rows in daylight and weather mode show that
    // those modes ignore them.
    QVariantMap map {{QStringLiteral("mode"), mode},
                     {QStringLiteral("fixedWeather"), QStringLiteral("clear")},
                     {QStringLiteral("fixedPhase"), QStringLiteral("day")},
                     {QStringLiteral("motion"), QStringLiteral("light")}};
    if (!std::isnan(latitude)) {
        map.insert(QStringLiteral("location"), QVariantMap {{QStringLiteral("name"), QStringLiteral("北京")},
                                                            {QStringLiteral("latitude"), latitude},
                                                            {QStringLiteral("longitude"), longitude}});
    }
    return map;
}

// Shared by the record, the at helper and the weather rows, so freshness windows are measured from
// the same instant.
const QDateTime Now = utc("2024-06-21T04:00:00Z");

QString at(qint64 secondsFromNow)
{
    // Seconds relative to Now, written with milliseconds; at(-21600) is six hours earlier.
    return Now.addSecs(secondsFromNow).toString(Qt::ISODateWithMs);
}

// A record the weather service would send for Beijing, fetched and observed at `now`.
QVariantMap record()
{
    // The key is written as parseCoordinate writes 39.9,116.4, so this record matches rooms built
    // at that location.
    return QVariantMap {{QStringLiteral("schemaVersion"), 1.0},
                        {QStringLiteral("locationKey"), QStringLiteral("39.9,116.4")},
                        {QStringLiteral("condition"), QStringLiteral("rain")},
                        {QStringLiteral("intensity"), 0.7},
                        {QStringLiteral("isStale"), false},
                        {QStringLiteral("fetchedAt"), at(0)},
                        {QStringLiteral("observedAt"), at(0)}};
}

} // namespace

class TestRoomAtmosphere : public QObject
{
    Q_OBJECT

private slots:
    void reproducesTheWorkedSolarExamples_data();
    void reproducesTheWorkedSolarExamples();
    void phaseAroundTheWorld_data();
    void phaseAroundTheWorld();
    void followsTheClockWithoutAPlace_data();
    void followsTheClockWithoutAPlace();
    void aFixedLookIgnoresPlaceAndClock_data();
    void aFixedLookIgnoresPlaceAndClock();
    void showsOnlyACurrentRecordInWeatherMode_data();
    void showsOnlyACurrentRecordInWeatherMode();
    void currentMeansThisPlaceAndRecent_data();
    void currentMeansThisPlaceAndRecent();
    void checksTheRecord_data();
    void checksTheRecord();
    void writesTheLocationKey_data();
    void writesTheLocationKey();
    void readsWeatherTimes();
};

void TestRoomAtmosphere::reproducesTheWorkedSolarExamples_data()
{
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<double>("elevation");
    QTest::addColumn<int>("elevationDecimals");
    QTest::addColumn<double>("daylight");
    QTest::addColumn<int>("daylightDecimals");
    QTest::addColumn<QString>("phase");
    // The decimal columns set the precision: 73.2 with 1 decimal accepts any elevation that rounds
    // to 73.2.
    QTest::newRow("Beijing, June solstice noon") << 39.9 << 116.4 << utc("2024-06-21T04:00:00Z") << 73.2 << 1 << 1.0 << 3
                                                 << "day";
    // Near the horizon daylight is fractional and the phase is dusk; at about -7° daylight is 0
    // and the phase is night.
    QTest::newRow("Beijing, December sunset") << 39.9 << 116.4 << utc("2024-12-21T08:45:00Z") << 0.44 << 2 << 0.358 << 3
                                              << "dusk";
    QTest::newRow("Beijing, December after dusk") << 39.9 << 116.4 << utc("2024-12-21T09:30:00Z") << -7.17 << 2 << 0.0
                                                  << 3 << "night";
    QTest::newRow("0, 0 at the March equinox sunset") << 0.0 << 0.0 << utc("2024-03-20T18:00:00Z") << 1.95 << 2
                                                      << 0.441 << 3 << "dusk";
}

void TestRoomAtmosphere::reproducesTheWorkedSolarExamples()
{
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(QDateTime, when);
    QFETCH(double, elevation);
    QFETCH(int, elevationDecimals);
    QFETCH(double, daylight);
    QFETCH(int, daylightDecimals);
    QFETCH(QString, phase);
    // The elevation comes straight from Place, the phase and daylight from computeAtmosphere with
    // an empty record, so both paths are checked on the same instant.
    const double computed = Place::solarElevation(latitude, longitude, when);
    const QVariantMap atmosphere = LocalTools::computeAtmosphere(room(QStringLiteral("daylight"), latitude, longitude), {}, when);
    const double shownDaylight = atmosphere.value(QStringLiteral("daylight")).toDouble();
    // The log line lets a reader compare the computed values with the table when a row fails.
    qInfo("%.1f,%.1f %s: elevation %.4f°, daylight %.4f, %s", latitude, longitude,
          qPrintable(when.toString(Qt::ISODate)), computed, shownDaylight,
          qPrintable(atmosphere.value(QStringLiteral("phase")).toString()));
    // Both sides go through QString::number with the same precision, so the comparison is
    // rounding, not a tolerance.
    QCOMPARE(QString::number(computed, 'f', elevationDecimals), QString::number(elevation, 'f', elevationDecimals));
    QCOMPARE(QString::number(shownDaylight, 'f', daylightDecimals), QString::number(daylight, 'f', daylightDecimals));
    QCOMPARE(atmosphere.value(QStringLiteral("phase")).toString(), phase);
}

void TestRoomAtmosphere::phaseAroundTheWorld_data()
{
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("phase");
    // Rows named dawn expect dusk: the phase has no separate dawn value, and twilight on either
    // side of day reports dusk.
    QTest::newRow("Beijing dawn") << 39.9 << 116.4 << utc("2024-03-19T22:15:00Z") << "dusk";
    QTest::newRow("Beijing noon") << 39.9 << 116.4 << utc("2024-03-20T04:10:00Z") << "day";
    QTest::newRow("Beijing dusk") << 39.9 << 116.4 << utc("2024-03-20T10:20:00Z") << "dusk";
    QTest::newRow("Beijing midnight") << 39.9 << 116.4 << utc("2024-03-20T16:10:00Z") << "night";
    QTest::newRow("Sydney dawn") << -33.9 << 151.2 << utc("2024-12-20T18:30:00Z") << "dusk";
    QTest::newRow("Sydney noon") << -33.9 << 151.2 << utc("2024-12-21T01:55:00Z") << "day";
    QTest::newRow("Sydney dusk") << -33.9 << 151.2 << utc("2024-12-21T09:10:00Z") << "dusk";
    QTest::newRow("London dusk") << 51.5 << -0.1 << utc("2024-12-21T16:00:00Z") << "dusk";
    QTest::newRow("Quito noon") << -0.2 << -78.5 << utc("2024-03-20T17:20:00Z") << "day";
    // At polar latitudes the sun alone decides: a noon that stays in twilight is dusk, a deeper
    // polar night stays night, and midnight sun at 23:00 UTC is day.
    QTest::newRow("Tromsø polar night, noon twilight") << 69.6 << 18.9 << utc("2024-12-21T11:00:00Z") << "dusk";
    QTest::newRow("Longyearbyen polar night, noon") << 78.2 << 15.6 << utc("2024-12-21T11:00:00Z") << "night";
    QTest::newRow("South Pole polar night") << -90.0 << 0.0 << utc("2024-06-21T12:00:00Z") << "night";
    QTest::newRow("Longyearbyen midnight sun") << 78.2 << 15.6 << utc("2024-06-21T23:00:00Z") << "day";
}

void TestRoomAtmosphere::phaseAroundTheWorld()
{
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(QDateTime, when);
    QFETCH(QString, phase);
    const QVariantMap atmosphere = LocalTools::computeAtmosphere(room(QStringLiteral("daylight"), latitude, longitude), {}, when);
    qInfo("%6.1f,%6.1f %s -> elevation %7.2f°, daylight %.3f, %s", latitude, longitude,
          qPrintable(when.toString(Qt::ISODate)), Place::solarElevation(latitude, longitude, when),
          atmosphere.value(QStringLiteral("daylight")).toDouble(),
          qPrintable(atmosphere.value(QStringLiteral("phase")).toString()));
    QCOMPARE(atmosphere.value(QStringLiteral("phase")).toString(), phase);
    // The same instant given in another zone is the same sun.
    QCOMPARE(LocalTools::computeAtmosphere(room(QStringLiteral("daylight"), latitude, longitude), {},
                               when.toOffsetFromUtc(8 * 3600)),
             atmosphere);
}

void TestRoomAtmosphere::followsTheClockWithoutAPlace_data()
{
    QTest::addColumn<int>("hour");
    QTest::addColumn<QString>("phase");
    QTest::addColumn<double>("daylight");
    // Rows sample half past each hour, so only these half-hours are pinned: 5:30 night, 6:30 and
    // 18:30 dusk at 0.4, 7:30 to 17:30 day.
    QTest::newRow("5") << 5 << "night" << 0.0;
    QTest::newRow("6") << 6 << "dusk" << 0.4;
    QTest::newRow("7") << 7 << "day" << 1.0;
    QTest::newRow("12") << 12 << "day" << 1.0;
    QTest::newRow("17") << 17 << "day" << 1.0;
    QTest::newRow("18") << 18 << "dusk" << 0.4;
    QTest::newRow("19") << 19 << "night" << 0.0;
}

void TestRoomAtmosphere::followsTheClockWithoutAPlace()
{
    QFETCH(int, hour);
    QFETCH(QString, phase);
    QFETCH(double, daylight);
    // Without a location the local clock decides, so the time is built in local time rather than
    // UTC.
    const QDateTime local(QDate(2024, 12, 21), QTime(hour, 30), Qt::LocalTime);
    // A current record is passed, yet the expected map shows cloudy with intensity 0 and fallback
    // true, so daylight mode ignores the record.
    const QVariantMap atmosphere = LocalTools::computeAtmosphere(room(QStringLiteral("daylight")), record(), local);
    const QVariantMap expected {{QStringLiteral("phase"), phase},
                                {QStringLiteral("weather"), QStringLiteral("cloudy")},
                                {QStringLiteral("daylight"), daylight},
                                {QStringLiteral("intensity"), 0.0},
                                {QStringLiteral("hasWeatherObservation"), false},
                                {QStringLiteral("fallback"), true},
                                {QStringLiteral("motion"), QStringLiteral("light")}};
    QCOMPARE(atmosphere, expected);
}

void TestRoomAtmosphere::aFixedLookIgnoresPlaceAndClock_data()
{
    QTest::addColumn<QString>("fixedPhase");
    QTest::addColumn<QString>("fixedWeather");
    QTest::addColumn<double>("daylight");
    QTest::addColumn<double>("intensity");
    // The fixed phase sets daylight at 1.0, 0.4 or 0.0; intensity is 1.0 for rainstorm and 0.5 for
    // the other rows.
    QTest::newRow("dusk, rainstorm") << "dusk" << "rainstorm" << 0.4 << 1.0;
    QTest::newRow("dusk, snow") << "dusk" << "snow" << 0.4 << 0.5;
    QTest::newRow("night, fog") << "night" << "fog" << 0.0 << 0.5;
    QTest::newRow("day, clear") << "day" << "clear" << 1.0 << 0.5;
}

void TestRoomAtmosphere::aFixedLookIgnoresPlaceAndClock()
{
    QFETCH(QString, fixedPhase);
    QFETCH(QString, fixedWeather);
    QFETCH(double, daylight);
    QFETCH(double, intensity);
    QVariantMap fixed = room(QStringLiteral("fixed"), 78.2, 15.6);
    fixed.insert(QStringLiteral("fixedPhase"), fixedPhase);
    fixed.insert(QStringLiteral("fixedWeather"), fixedWeather);
    // Without a motion key the result reports standard.
    fixed.remove(QStringLiteral("motion"));
    // The room sits at a polar latitude, and these two instants give polar night and midnight sun
    // there, yet the fixed look changes with neither.
    for (const QDateTime &when : {utc("2024-12-21T11:00:00Z"), utc("2024-06-21T23:00:00Z")}) {
        const QVariantMap atmosphere = LocalTools::computeAtmosphere(fixed, record(), when);
        QCOMPARE(atmosphere.value(QStringLiteral("phase")).toString(), fixedPhase);
        QCOMPARE(atmosphere.value(QStringLiteral("weather")).toString(), fixedWeather);
        QCOMPARE(atmosphere.value(QStringLiteral("daylight")).toDouble(), daylight);
        QCOMPARE(atmosphere.value(QStringLiteral("intensity")).toDouble(), intensity);
        QCOMPARE(atmosphere.value(QStringLiteral("hasWeatherObservation")).toBool(), true);
        QCOMPARE(atmosphere.value(QStringLiteral("fallback")).toBool(), false);
        // Fixed mode counts as an observation and never as a fallback.
        QCOMPARE(atmosphere.value(QStringLiteral("motion")).toString(), QStringLiteral("standard"));
    }
}

void TestRoomAtmosphere::showsOnlyACurrentRecordInWeatherMode_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QVariantMap>("record");
    QTest::addColumn<QString>("weather");
    QTest::addColumn<double>("intensity");
    QVariantMap storm = record();
    // Variants of the record: a rainstorm flag on and off, snow with the flag, another location
    // key, and an observation six hours old.
    storm.insert(QStringLiteral("rainstorm"), true);
    QVariantMap shower = record();
    shower.insert(QStringLiteral("rainstorm"), false);
    QVariantMap snow = storm;
    snow.insert(QStringLiteral("condition"), QStringLiteral("snow"));
    QVariantMap elsewhere = storm;
    elsewhere.insert(QStringLiteral("locationKey"), QStringLiteral("31.2,121.5"));
    QVariantMap old = storm;
    old.insert(QStringLiteral("observedAt"), at(-21600));
    // Rain becomes rainstorm only when the flag is true; absent or false leaves rain, and snow
    // ignores the flag.
    QTest::newRow("rain with rainstorm") << "weather" << storm << "rainstorm" << 0.7;
    QTest::newRow("rain without rainstorm") << "weather" << shower << "rain" << 0.7;
    QTest::newRow("rain, rainstorm absent") << "weather" << record() << "rain" << 0.7;
    QTest::newRow("snow ignores the rainstorm flag") << "weather" << snow << "snow" << 0.7;
    // A record for another key, one six hours old, or none at all shows cloudy at intensity 0.
    QTest::newRow("another place") << "weather" << elsewhere << "cloudy" << 0.0;
    QTest::newRow("six hours old") << "weather" << old << "cloudy" << 0.0;
    QTest::newRow("no record") << "weather" << QVariantMap() << "cloudy" << 0.0;
    QTest::newRow("daylight mode leaves it out") << "daylight" << storm << "cloudy" << 0.0;
}

void TestRoomAtmosphere::showsOnlyACurrentRecordInWeatherMode()
{
    QFETCH(QString, mode);
    QFETCH(QVariantMap, record);
    QFETCH(QString, weather);
    QFETCH(double, intensity);
    const QVariantMap atmosphere = LocalTools::computeAtmosphere(room(mode, 39.9, 116.4), record, Now);
    QCOMPARE(atmosphere.value(QStringLiteral("weather")).toString(), weather);
    QCOMPARE(atmosphere.value(QStringLiteral("intensity")).toDouble(), intensity);
    // In these rows an intensity above 0 is exactly the case where the record was shown.
    const bool shown = intensity > 0;
    QCOMPARE(atmosphere.value(QStringLiteral("hasWeatherObservation")).toBool(), shown);
    QCOMPARE(atmosphere.value(QStringLiteral("fallback")).toBool(), !shown);
    // The sun still decides the phase.
    QCOMPARE(atmosphere.value(QStringLiteral("phase")).toString(), QStringLiteral("day"));
}

void TestRoomAtmosphere::currentMeansThisPlaceAndRecent_data()
{
    QTest::addColumn<QVariantMap>("record");
    QTest::addColumn<bool>("current");
    auto observedAt = [](const QString &time) {
        QVariantMap r = record();
        r.insert(QStringLiteral("observedAt"), time);
        return r;
    };
    auto observed = [&observedAt](qint64 seconds) { return observedAt(at(seconds)); };
    // A record counts as current while it is less than six hours old; exactly six hours is too
    // old, and up to 300 s in the future is allowed but 301 s is not.
    QTest::newRow("5 h 59 min 59 s ago") << observed(-21599) << true;
    QTest::newRow("exactly 6 h ago") << observed(-21600) << false;
    QTest::newRow("300 s ahead") << observed(300) << true;
    QTest::newRow("301 s ahead") << observed(301) << false;
    // Without observedAt the check falls back to fetchedAt, which is six hours old here and so not
    // current.
    QVariantMap fetchedOnly = record();
    fetchedOnly.remove(QStringLiteral("observedAt"));
    fetchedOnly.insert(QStringLiteral("fetchedAt"), at(-21600));
    QTest::newRow("fetchedAt stands in for observedAt") << fetchedOnly << false;
    QVariantMap twoDecimals = record();
    twoDecimals.insert(QStringLiteral("locationKey"), QStringLiteral("39.90,116.40"));
    // The key is compared as text: 39.90,116.40 names the same point but does not match.
    QTest::newRow("a key with two decimals") << twoDecimals << false;
    QTest::newRow("observation unreadable") << observedAt(QStringLiteral("now")) << false;
}

void TestRoomAtmosphere::currentMeansThisPlaceAndRecent()
{
    QFETCH(QVariantMap, record);
    QFETCH(bool, current);
    QCOMPARE(LocalTools::isWeatherCurrent(record, room(QStringLiteral("weather"), 39.9, 116.4), Now), current);
    // The zone the time is given in does not matter.
    QCOMPARE(LocalTools::isWeatherCurrent(record, room(QStringLiteral("weather"), 39.9, 116.4), Now.toOffsetFromUtc(-5 * 3600)),
             current);
}

void TestRoomAtmosphere::checksTheRecord_data()
{
    QTest::addColumn<QString>("key");
    // An invalid QVariant removes the key instead of setting it, as the test slot shows.
    QTest::addColumn<QVariant>("value"); // invalid: the key is removed
    QTest::addColumn<bool>("accepted");
    const QVariant removed;
    QTest::newRow("as the service sends it") << "condition" << QVariant(QStringLiteral("rain")) << true;
    // schemaVersion must be the number 1, as an integer or a double; text, true, 1.5 and 2 are
    // refused.
    QTest::newRow("schemaVersion 1.0") << "schemaVersion" << QVariant(1.0) << true;
    QTest::newRow("schemaVersion 1 as integer") << "schemaVersion" << QVariant(1) << true;
    QTest::newRow("schemaVersion as text") << "schemaVersion" << QVariant(QStringLiteral("1")) << false;
    QTest::newRow("schemaVersion true") << "schemaVersion" << QVariant(true) << false;
    QTest::newRow("schemaVersion 1.5") << "schemaVersion" << QVariant(1.5) << false;
    QTest::newRow("schemaVersion 2") << "schemaVersion" << QVariant(2.0) << false;
    // The key must match the room's key exactly, digit for digit.
    QTest::newRow("locationKey of another place") << "locationKey" << QVariant(QStringLiteral("39.9,116.5")) << false;
    QTest::newRow("locationKey with two decimals") << "locationKey" << QVariant(QStringLiteral("39.90,116.40")) << false;
    // The condition is required and case-sensitive; rainstorm is accepted as a condition.
    QTest::newRow("condition rainstorm") << "condition" << QVariant(QStringLiteral("rainstorm")) << true;
    QTest::newRow("condition Rain") << "condition" << QVariant(QStringLiteral("Rain")) << false;
    QTest::newRow("condition missing") << "condition" << removed << false;
    // Intensity is a number within 0 and 1 inclusive; text and booleans fail.
    QTest::newRow("intensity 0") << "intensity" << QVariant(0.0) << true;
    QTest::newRow("intensity 1") << "intensity" << QVariant(1.0) << true;
    QTest::newRow("intensity 1.01") << "intensity" << QVariant(1.01) << false;
    QTest::newRow("intensity 1.2") << "intensity" << QVariant(1.2) << false;
    QTest::newRow("intensity -0.1") << "intensity" << QVariant(-0.1) << false;
    QTest::newRow("intensity as text") << "intensity" << QVariant(QStringLiteral("0.5")) << false;
    QTest::newRow("intensity true") << "intensity" << QVariant(true) << false;
    // isStale must be present and a boolean; either value is accepted, and 0 or a string fails.
    QTest::newRow("isStale missing") << "isStale" << removed << false;
    QTest::newRow("isStale 0") << "isStale" << QVariant(0.0) << false;
    QTest::newRow("isStale as text") << "isStale" << QVariant(QStringLiteral("false")) << false;
    QTest::newRow("isStale true") << "isStale" << QVariant(true) << true;
    // The rainstorm flag may be null or a boolean, but not text; unknown extra keys are accepted.
    QTest::newRow("rainstorm null") << "rainstorm" << QVariant::fromValue(nullptr) << true;
    QTest::newRow("rainstorm true") << "rainstorm" << QVariant(true) << true;
    QTest::newRow("rainstorm as text") << "rainstorm" << QVariant(QStringLiteral("true")) << false;
    QTest::newRow("an extra key") << "source" << QVariant(QStringLiteral("station 54511")) << true;
    // fetchedAt may lie at most 300 s ahead and must be readable; the epoch and a week ago are
    // refused.
    QTest::newRow("fetchedAt 300 s ahead") << "fetchedAt" << QVariant(at(300)) << true;
    QTest::newRow("fetchedAt 301 s ahead") << "fetchedAt" << QVariant(at(301)) << false;
    QTest::newRow("fetchedAt unreadable") << "fetchedAt" << QVariant(QStringLiteral("today")) << false;
    QTest::newRow("fetchedAt at the epoch") << "fetchedAt" << QVariant(QStringLiteral("1970-01-01T00:00:00Z")) << false;
    QTest::newRow("fetchedAt a week ago, observed then too") << "fetchedAt" << QVariant(at(-7 * 86400)) << false;
    // observedAt is optional and may be null; seven hours ago is accepted here, though
    // isWeatherCurrent would call it stale, while the epoch is still refused.
    QTest::newRow("observedAt 299 s ahead") << "observedAt" << QVariant(at(299)) << true;
    QTest::newRow("observedAt 301 s ahead") << "observedAt" << QVariant(at(301)) << false;
    QTest::newRow("observedAt unreadable") << "observedAt" << QVariant(QStringLiteral("soon")) << false;
    QTest::newRow("observedAt null") << "observedAt" << QVariant::fromValue(nullptr) << true;
    QTest::newRow("observedAt missing") << "observedAt" << removed << true;
    QTest::newRow("observedAt seven hours ago") << "observedAt" << QVariant(at(-7 * 3600)) << true;
    QTest::newRow("observedAt at the epoch") << "observedAt" << QVariant(QStringLiteral("1970-01-01T00:00:00Z")) << false;
}

void TestRoomAtmosphere::checksTheRecord()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(bool, accepted);
    QVariantMap candidate = record();
    if (value.isValid())
        candidate.insert(key, value);
    else
        candidate.remove(key);
    // The helper's result is compared as a plain verdict on the candidate record.
    QCOMPARE(LocalTools::parseWeatherCache(candidate, room(QStringLiteral("weather"), 39.9, 116.4), Now), accepted);
}

void TestRoomAtmosphere::writesTheLocationKey_data()
{
    QTest::addColumn<QVariantMap>("location");
    QTest::addColumn<QString>("key");
    auto place = [](const QVariant &latitude, const QVariant &longitude) {
        return QVariantMap {{QStringLiteral("latitude"), latitude}, {QStringLiteral("longitude"), longitude}};
    };
    // Coordinates are written with one decimal, so 30 becomes 30.0.
    QTest::newRow("Beijing") << place(39.9, 116.4) << "39.9,116.4";
    QTest::newRow("Sydney") << place(-33.9, 151.2) << "-33.9,151.2";
    QTest::newRow("Shanghai") << place(31.2, 121.5) << "31.2,121.5";
    QTest::newRow("whole numbers") << place(30, -0.5) << "30.0,-0.5";
    QTest::newRow("null island") << place(0.0, 0.0) << "0.0,0.0";
    // A missing location writes 0.0,0.0, the same key as a real point at 0, 0; an unreadable
    // latitude becomes 0.0 while the longitude keeps its value.
    QTest::newRow("no location") << QVariantMap() << "0.0,0.0";
    QTest::newRow("an unreadable latitude") << place(QStringLiteral("north"), 10.0) << "0.0,10.0";
}

void TestRoomAtmosphere::writesTheLocationKey()
{
    QFETCH(QVariantMap, location);
    QFETCH(QString, key);
    QCOMPARE(LocalTools::parseCoordinate(location), key);
}

void TestRoomAtmosphere::readsWeatherTimes()
{
    const QDateTime reference = utc("2024-06-21T04:00:00Z");
    // Milliseconds survive, and a Z or a +08:00 suffix gives the same instant.
    QCOMPARE(LocalTools::parseWeatherTime(QStringLiteral("2024-06-21T04:00:00.250Z")), reference.addMSecs(250));
    QCOMPARE(LocalTools::parseWeatherTime(QStringLiteral("2024-06-21T04:00:00Z")), reference);
    QCOMPARE(LocalTools::parseWeatherTime(QStringLiteral("2024-06-21T12:00:00+08:00")), reference);
    // Without a zone the time stays in local time instead of being taken as UTC.
    const QDateTime local = LocalTools::parseWeatherTime(QStringLiteral("2024-06-21T12:00:00"));
    QCOMPARE(local.timeSpec(), Qt::LocalTime);
    QCOMPARE(local, QDateTime(QDate(2024, 6, 21), QTime(12, 0), Qt::LocalTime));
    // An empty value and a non-ISO date both give an invalid QDateTime.
    QVERIFY(!LocalTools::parseWeatherTime(QVariant()).isValid());
    QVERIFY(!LocalTools::parseWeatherTime(QStringLiteral("21.06.2024")).isValid());
    QVariantMap fetchedOnly {{QStringLiteral("fetchedAt"), QStringLiteral("2024-06-21T04:00:00Z")}};
    // With only fetchedAt the record's time is fetchedAt; once observedAt is added it wins, here
    // one hour earlier.
    QCOMPARE(LocalTools::weatherTimes(fetchedOnly), reference);
    fetchedOnly.insert(QStringLiteral("observedAt"), QStringLiteral("2024-06-21T03:00:00Z"));
    QCOMPARE(LocalTools::weatherTimes(fetchedOnly), reference.addSecs(-3600));
}

QTEST_GUILESS_MAIN(TestRoomAtmosphere)
#include "tst_roomatmosphere.moc"
