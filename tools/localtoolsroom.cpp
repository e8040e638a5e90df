/*
 * Works out how the room looks (phase, weather, daylight, intensity) from the room settings, an
 * optional weather record and the clock, and manages fetching and caching that record.
 * requestWeather checks the network, the mode and the location, throttles, stamps a request id and
 * emits weatherRequested. applyWeatherResult accepts only the reply whose id matches the
 * outstanding one, checks it with parseWeatherCache, keeps listed keys and writes them beside the
 * document file; loadWeatherCache reads that file back under the same checks. computeAtmosphere
 * uses the record only while isWeatherCurrent holds, and setWeatherLocation clears the record and
 * request state when the place changes.
 */
#include "tools/localtools.h"

#include "profile/roomsettings.h"
#include "storage/identity.h"
#include "tools/place.h"
#include "tools/weatherclient.h"
#include "storage/statefile.h"
#include "storage/strictjson.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>
#include <cmath>

namespace {

// Timestamps may run at most five minutes ahead; a record counts as current for under six hours
// after it was observed.
constexpr qint64 maxAheadMs = 300 * 1000;
constexpr qint64 maxAgeMs = 21600 * 1000;

// What of an accepted reply is kept and written: the record's own keys, those present.
const QStringList &recordKeys()
{
    static const QStringList list {QStringLiteral("schemaVersion"), QStringLiteral("locationKey"),
                                   QStringLiteral("condition"),     QStringLiteral("intensity"),
                                   QStringLiteral("observedAt"),    QStringLiteral("fetchedAt"),
                                   QStringLiteral("isStale"),       QStringLiteral("rainstorm")};
    return list;
}

// Strict type check, so a string "true" or a number 1 is not taken as a boolean.
bool isBool(const QVariant &value)
{
    return value.typeId() == QMetaType::Bool;
}

// A missing key and a JSON null count alike as absent.
bool isAbsentOrNull(const QVariant &value)
{
    return !value.isValid() || value.typeId() == QMetaType::Nullptr;
}

// A value that does not convert to a number counts as 0.0.
double coordinate(const QVariant &value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? number : 0.0;
}

QString roomLocationKey(const QVariantMap &room)
{
    return LocalTools::parseCoordinate(room.value(QStringLiteral("location")).toMap());
}

// Without a place the room follows the local clock.
double clockDaylight(const QDateTime &now)
{
    // Hours 7 to 17 inclusive give full daylight and hours 6 and 18 give 0.4; for example 18:59
    // gives 0.4 and 19:00 gives 0.
    const int hour = now.toLocalTime().time().hour();
    if (hour >= 7 && hour <= 17)
        return 1.0;
    if (hour == 6 || hour == 18)
        return 0.4;
    return 0.0;
}

} // namespace

// Both values are rounded to one decimal; for example latitude 31.234 and longitude 121.47 give
// "31.2,121.5", and a missing location gives "0.0,0.0".
QString LocalTools::parseCoordinate(const QVariantMap &location)
{
    return QString::number(coordinate(location.value(QStringLiteral("latitude"))), 'f', 1) + QLatin1Char(',')
        + QString::number(coordinate(location.value(QStringLiteral("longitude"))), 'f', 1);
}

// Tries ISO with milliseconds, then plain ISO; the result is invalid if neither parses.
QDateTime LocalTools::parseWeatherTime(const QVariant &value)
{
    const QString text = value.toString();
    const QDateTime withMs = QDateTime::fromString(text, Qt::ISODateWithMs);
    return withMs.isValid() ? withMs : QDateTime::fromString(text, Qt::ISODate);
}

// Uses observedAt unless it is absent or null, then falls back to fetchedAt.
QDateTime LocalTools::weatherTimes(const QVariantMap &record)
{
    const QVariant observed = record.value(QStringLiteral("observedAt"));
    return parseWeatherTime(isAbsentOrNull(observed) ? record.value(QStringLiteral("fetchedAt")) : observed);
}

bool LocalTools::parseWeatherCache(const QVariantMap &record, const QVariantMap &room, const QDateTime &now)
{
    const QDateTime fetched = parseWeatherTime(record.value(QStringLiteral("fetchedAt")));
    const QDateTime observed = weatherTimes(record);
    if (!isIntegerInRange(record.value(QStringLiteral("schemaVersion")), 1, 1)
        || record.value(QStringLiteral("locationKey")).toString() != roomLocationKey(room)
        || !RoomSettings::weatherNamed(record.value(QStringLiteral("condition")).toString())
        || !isNumberInRange(record.value(QStringLiteral("intensity")), 0, 1)
        || !isBool(record.value(QStringLiteral("isStale"))))
        return false;
    const QVariant rainstorm = record.value(QStringLiteral("rainstorm"));
    if (!isAbsentOrNull(rainstorm) && !isBool(rainstorm))
        return false;
    // Both times must parse and lie after the epoch.
    if (!fetched.isValid() || !observed.isValid() || fetched.toSecsSinceEpoch() <= 0
        || observed.toSecsSinceEpoch() <= 0)
        return false;
    // No lower age bound here: an old but well-formed record is accepted, and staleness is left to
    // isWeatherCurrent.
    return now.msecsTo(fetched) <= maxAheadMs && now.msecsTo(observed) <= maxAheadMs
        && fetched.msecsTo(observed) <= maxAheadMs;
}

QVariantMap LocalTools::roomChoices()
{
    return RoomSettings::choices();
}

// For example, a record observed 5 h 59 min ago is current and one observed exactly 6 h ago is
// not; it also has to match the room's rounded location key.
bool LocalTools::isWeatherCurrent(const QVariantMap &record, const QVariantMap &room, const QDateTime &now)
{
    const QDateTime observed = weatherTimes(record);
    if (record.value(QStringLiteral("locationKey")).toString() != roomLocationKey(room) || !observed.isValid())
        return false;
    const qint64 age = observed.msecsTo(now);
    return age >= -maxAheadMs && age < maxAgeMs;
}

QVariantMap LocalTools::computeAtmosphere(const QVariantMap &room, const QVariantMap &weatherRecord,
                                          const QDateTime &now)
{
    // With a location, solar elevation replaces the clock: -6° or lower gives 0, 3° gives 0.5, and
    // 12° or higher gives 1.
    double daylight = clockDaylight(now);
    const QVariantMap location = room.value(QStringLiteral("location")).toMap();
    if (!location.isEmpty()) {
        const double elevation = Place::solarElevation(location.value(QStringLiteral("latitude")).toDouble(),
                                                       location.value(QStringLiteral("longitude")).toDouble(), now);
        daylight = std::clamp((elevation + 6) / 18, 0.0, 1.0);
    }
    using Phase = RoomSettings::Phase;
    using Weather = RoomSettings::Weather;
    const std::optional<RoomSettings::Mode> mode = RoomSettings::modeNamed(room.value(QStringLiteral("mode")).toString());
    const bool fixed = mode == RoomSettings::Mode::Fixed;
    // The record is used only in weather mode and while it is current; fixed mode ignores it.
    const bool current = mode == RoomSettings::Mode::Weather && isWeatherCurrent(weatherRecord, room, now);

    // The room's names are checked where they are stored; what is read here is used as it is.
    QString phase;
    // For example, a clock daylight of 0.4 at hour 6 gives Dusk, and 0.02 or less gives Night.
    if (fixed)
        phase = room.value(QStringLiteral("fixedPhase")).toString();
    else
        phase = RoomSettings::name(daylight > 0.75 ? Phase::Day : daylight > 0.02 ? Phase::Dusk : Phase::Night);

    // Cloudy is the default when the room is neither fixed nor backed by a current record.
    QString weather = RoomSettings::name(Weather::Cloudy);
    if (fixed)
        weather = room.value(QStringLiteral("fixedWeather")).toString();
    else if (current)
        weather = weatherRecord.value(QStringLiteral("condition")).toString();
    const QVariant rainstorm = weatherRecord.value(QStringLiteral("rainstorm"));
    // Rain becomes Rainstorm only when the current record holds rainstorm as a real true boolean.
    if (current && RoomSettings::weatherNamed(weather) == Weather::Rain && isBool(rainstorm) && rainstorm.toBool())
        weather = RoomSettings::name(Weather::Rainstorm);

    // Fixed mode sets daylight from the fixed phase: 1 for Day, 0.4 for Dusk, and 0 for anything
    // else, including a name that is not recognised.
    if (fixed) {
        const std::optional<Phase> fixedPhase = RoomSettings::phaseNamed(phase);
        daylight = fixedPhase == Phase::Day ? 1.0 : fixedPhase == Phase::Dusk ? 0.4 : 0.0;
    }

    double intensity = 0.0;
    if (fixed)
        intensity = RoomSettings::weatherNamed(weather) == Weather::Rainstorm ? 1.0 : 0.5;
    else if (current)
        intensity = weatherRecord.value(QStringLiteral("intensity")).toDouble();

    // fallback is always the opposite of hasWeatherObservation.
    const bool observation = fixed || current;
    return QVariantMap {
        {QStringLiteral("phase"), phase},
        {QStringLiteral("weather"), weather},
        {QStringLiteral("daylight"), daylight},
        {QStringLiteral("intensity"), intensity},
        {QStringLiteral("hasWeatherObservation"), observation},
        {QStringLiteral("fallback"), !observation},
        {QStringLiteral("motion"), room.value(QStringLiteral("motion"), RoomSettings::name(RoomSettings().motion))},
    };
}

void LocalTools::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

QDateTime LocalTools::now() const
{
    // Wall time from the injected clock, so tests can set it with setClock.
    return QDateTime::fromMSecsSinceEpoch(m_clock.wall());
}

QVariantMap LocalTools::atmosphere() const
{
    return computeAtmosphere(m_document.value(QStringLiteral("room")).toMap(), m_weatherRecord, now());
}

void LocalTools::forgetWeatherRequest()
{
    m_weatherRequestId.clear();
    m_weatherBusy = false;
}

// The name must be non-empty after trimming and within maxLocationName, and the coordinates finite
// and within ±90 and ±180; the stored coordinates are rounded through Place::roundCoordinate.
bool LocalTools::setWeatherLocation(const QString &name, double latitude, double longitude)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > maxLocationName || !std::isfinite(latitude)
        || !std::isfinite(longitude) || std::fabs(latitude) > 90 || std::fabs(longitude) > 180) {
        m_status = QStringLiteral("请输入有效的城市和坐标。");
        announce();
        return false;
    }
    QVariantMap room = m_document.value(QStringLiteral("room")).toMap();
    room.insert(QStringLiteral("location"),
                QVariantMap {{QStringLiteral("name"), trimmed},
                             {QStringLiteral("latitude"), Place::roundCoordinate(latitude)},
                             {QStringLiteral("longitude"), Place::roundCoordinate(longitude)}});
    QVariantMap document = m_document;
    document.insert(QStringLiteral("room"), room);
    // If saving fails, the weather record and request state are left untouched.
    if (!saveDocument(document, false, QString()))
        return false;
    // The record of the old place no longer applies, and the new place may be asked for at once.
    m_weatherRecord.clear();
    forgetWeatherRequest();
    m_weatherRequestedAt.reset();
    announce();
    return true;
}

void LocalTools::requestWeather()
{
    const QVariantMap room = m_document.value(QStringLiteral("room")).toMap();
    const QVariantMap location = room.value(QStringLiteral("location")).toMap();
    // The refusals come in a fixed order: no network, then wrong mode or no place, then a silent
    // return while busy, then the throttle.
    if (!m_networkAvailable) {
        m_status = QStringLiteral("天气服务当前不可用，继续显示本地昼夜。");
        announce();
        return;
    }
    if (room.value(QStringLiteral("mode")).toString() != QLatin1String("weather") || location.isEmpty()) {
        m_status = QStringLiteral("请先选择跟随天气并设置城市。");
        announce();
        return;
    }
    if (m_weatherBusy)
        return;
    // The throttle uses tick(), not wall time, against the tick of the last accepted request.
    const qint64 nowMs = m_clock.tick();
    if (m_weatherRequestedAt && nowMs - *m_weatherRequestedAt < weatherThrottleMs) {
        m_status = QStringLiteral("天气刚刚更新，请稍后重试。");
        announce();
        return;
    }
    // Busy and the request id are set before the emit, since a reply that arrives during the
    // emission would otherwise fail the id check in applyWeatherResult.
    m_weatherRequestedAt = nowMs;
    m_weatherBusy = true;
    // The id joins the session generation and a fresh uuid.
    m_weatherRequestId = m_sessionGeneration + QLatin1Char(':') + Identity::newUuid();
    m_status = QStringLiteral("正在更新所选城市天气…");
    announce();
    // The client may answer inside this emission (a refusal comes back at once).
    emit weatherRequested(m_weatherRequestId, location.value(QStringLiteral("latitude")).toDouble(),
                          location.value(QStringLiteral("longitude")).toDouble());
}

void LocalTools::applyWeatherResult(const QString &requestId, const QVariantMap &snapshot, const QString &error)
{
    // Replies that come late, that carry another id, or that arrive when no request is out are
    // ignored.
    if (!m_weatherBusy || requestId != m_weatherRequestId)
        return;
    // The request is forgotten whatever the outcome, so a new request waits only on the throttle.
    forgetWeatherRequest();
    if (!error.isEmpty()) {
        // The client's transport failure already says the update failed: it is shown as it is, not after
        // a second "天气更新失败".
        m_status = error == WeatherClient::transportFailureText()
            ? error
            : QStringLiteral("天气更新失败，继续使用可用缓存或本地昼夜：") + error;
        announce();
        return;
    }
    const QVariantMap room = m_document.value(QStringLiteral("room")).toMap();
    const QDateTime checkedAt = now().toUTC();
    if (!parseWeatherCache(snapshot, room, checkedAt)) {
        m_status = QStringLiteral("天气响应无效，继续使用可用缓存或本地昼夜。");
        announce();
        return;
    }
    // Only the listed record keys are kept, so extra keys in the reply are neither held nor
    // written.
    QVariantMap record;
    for (const QString &key : recordKeys()) {
        if (snapshot.contains(key))
            record.insert(key, snapshot.value(key));
    }
    m_weatherRecord = record;

    bool writeFailed = false;
    const QByteArray bytes = compactJson(record);
    // The record stays in memory in every case; the file is written only when it fits the cap and
    // the store is healthy, and the note about memory is added only when an attempted write fails.
    if (bytes.size() <= maxWeatherBytes && m_healthy)
        writeFailed = !StateFile::writeAtomically(documentPath() + QStringLiteral(".weather"), bytes, maxWeatherBytes);
    m_status = isWeatherCurrent(record, room, checkedAt) ? QStringLiteral("天气已更新。")
                                                         : QStringLiteral("天气数据已过期，继续显示本地昼夜。");
    if (writeFailed)
        m_status += QStringLiteral(" 本次天气仅保存在内存中。");
    announce();
}

// On any failure the record already in memory is kept as it is.
void LocalTools::loadWeatherCache()
{
    // A link, a file that is not plain, one over the cap or one that fails the check is never trusted.
    const StateFile::ReadResult read =
        StateFile::readBounded(documentPath() + QStringLiteral(".weather"), maxWeatherBytes);
    if (read.status != StateFile::Status::Ok || !read.exists)
        return;
    QJsonObject json;
    if (!tryParseStrictJsonObject(read.bytes, &json, WeatherClient::recordBounds))
        return;
    const QVariantMap record = json.toVariantMap();
    if (parseWeatherCache(record, m_document.value(QStringLiteral("room")).toMap(), now().toUTC()))
        m_weatherRecord = record;
}
