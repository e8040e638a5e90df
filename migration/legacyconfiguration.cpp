/*
 * Validates, without changing it, the configuration object an earlier edition saved. It checks
 * keys, types, ranges, enum names, identifiers and counts for preferences, schedule, device,
 * groups and shortcuts. Every helper throws Invalid at the first failure, so a normal return means
 * the whole object passed. Work periods share one counter across the base list and every override
 * list. Groups are checked before shortcuts because a shortcut's groupID must name one of them.
 */
#include "migration/legacyconfiguration.h"

#include "migration/legacyunit.h"
#include "profile/breathingminutes.h"
#include "profile/petscale.h"
#include "profile/reminderminutes.h"
#include "profile/roomsettings.h"
#include "profile/webaddress.h"
#include "profile/workperiods.h"

#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

namespace PetMigration {

namespace {

QJsonArray requireArray(const QJsonValue &value, qsizetype maximum)
{
    // An array of exactly maximum elements passes, and one more throws. A missing or null value is
    // not an array and throws.
    if (!value.isArray() || value.toArray().size() > maximum)
        throw Invalid("Invalid or oversized array");
    return value.toArray();
}

bool requireBool(const QJsonValue &value)
{
    // Only JSON true or false passes. The number 1 or the string "true" throws. The value is
    // returned so callers can act on it, as checkShortcuts does with pinned.
    if (!value.isBool())
        throw Invalid("Invalid boolean field");
    return value.toBool();
}

QString requireEnum(const QJsonValue &value, const QStringList &allowed)
{
    // The match is exact and case-sensitive. A non-string throws before the list is searched.
    if (!value.isString() || !allowed.contains(value.toString()))
        throw Invalid("Invalid enum value");
    return value.toString();
}

QString requireText(const QJsonValue &value, qsizetype maximum, bool nonBlank)
{
    if (!isBoundedText(value, maximum, nonBlank))
        throw Invalid("Invalid string field");
    return value.toString();
}

int requireInteger(const QJsonValue &value, int minimum, int maximum)
{
    // readBoundedNumber applies the minimum and maximum before the result is narrowed to int.
    return int(readBoundedNumber(value, minimum, maximum, true));
}

// One counter runs over every period list of a work plan.
void checkPeriods(const QJsonValue &value, int *total)
{
    // requireArray caps each list at kMostPeriods on its own, while total counts every list seen
    // so far. If the base periods already number kMostPeriods, the first period of any override
    // list throws.
    for (const QJsonValue &element : requireArray(value, WorkPeriods::kMostPeriods)) {
        const QJsonObject period = requireObject(element);
        requireKeys(period, {QStringLiteral("id"), QStringLiteral("start"), QStringLiteral("end"), QStringLiteral("enabled")});
        requireUuid(period.value(QStringLiteral("id")));
        const int start = requireInteger(period.value(QStringLiteral("start")), WorkPeriods::kFirstMinute,
                                         WorkPeriods::kLastMinute);
        const int end = requireInteger(period.value(QStringLiteral("end")), WorkPeriods::kFirstMinute,
                                       WorkPeriods::kLastMinute);
        // isSpan decides which start and end pairs form a period. Any pair it refuses is reported
        // as empty.
        if (!WorkPeriods::isSpan(start, end))
            throw Invalid("Empty work period");
        requireBool(period.value(QStringLiteral("enabled")));
        // Counted only after the period's fields pass, so a malformed period reports its own error
        // first.
        if (++*total > WorkPeriods::kMostPeriods)
            throw Invalid("Too many work periods");
    }
}

void checkOverrides(const QJsonValue &value, int maximum, bool byDate, int *total)
{
    // Static, so the pattern is compiled once and reused across calls.
    static const QRegularExpression dateKey(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    const QJsonObject overrides = requireObject(value);
    // The key count is limited before any key is examined.
    if (overrides.size() > maximum)
        throw Invalid("Too many overrides");
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        // Date keys must have the four-two-two digit shape. Weekly keys are judged by
        // WorkPeriods::isWeekdayKey.
        if (byDate ? !dateKey.match(it.key()).hasMatch() : !WorkPeriods::isWeekdayKey(it.key()))
            throw Invalid("Invalid override key");
        // A key of the right shape can still name no real calendar day. The separate message tells
        // that case apart from a malformed key.
        if (byDate && !WorkPeriods::isDateKey(it.key()))
            throw Invalid("Invalid calendar date requires explicit mapping");
        // Each override's periods go through the same counter as the base list.
        checkPeriods(it.value(), total);
    }
}

void checkPreferences(const QJsonValue &value)
{
    const QJsonObject preferences = requireObject(value);
    requireKeys(preferences, {QStringLiteral("waterMinutes"), QStringLiteral("movementMinutes"),
                              QStringLiteral("waterEnabled"), QStringLiteral("movementEnabled"),
                              QStringLiteral("breathingMinutes"), QStringLiteral("petScale"),
                              QStringLiteral("reduceMotion"), QStringLiteral("soundEnabled"),
                              QStringLiteral("petAssetPack")});
    // The water and movement intervals share one range.
    for (const char *key : {"waterMinutes", "movementMinutes"})
        requireInteger(preferences.value(QLatin1String(key)), ReminderMinutes::kShortest, ReminderMinutes::kLongest);
    // The value must lie within the range and also be accepted by BreathingMinutes::accepts. A
    // value in range that accepts refuses throws the breathing error.
    if (!BreathingMinutes::accepts(requireInteger(preferences.value(QStringLiteral("breathingMinutes")),
                                                  BreathingMinutes::kShortest, BreathingMinutes::kLongest)))
        throw Invalid("Invalid breathing duration");
    readBoundedNumber(preferences.value(QStringLiteral("petScale")), PetScale::kSmallestFactor,
                      PetScale::kLargestSharedFactor, false);
    for (const char *key : {"waterEnabled", "movementEnabled", "reduceMotion", "soundEnabled"})
        requireBool(preferences.value(QLatin1String(key)));
    // Only these two asset pack names are accepted.
    requireEnum(preferences.value(QStringLiteral("petAssetPack")), {QStringLiteral("K7"), QStringLiteral("OriginalVideo")});
}

void checkSchedule(const QJsonValue &value)
{
    const QJsonObject schedule = requireObject(value);
    // workPlan may be absent, but legacyTimes is always required.
    requireKeys(schedule, {QStringLiteral("legacyTimes")}, {QStringLiteral("workPlan")});
    if (isGiven(schedule, QStringLiteral("workPlan"))) {
        const QJsonObject plan = requireObject(schedule.value(QStringLiteral("workPlan")));
        requireKeys(plan, {QStringLiteral("periods"), QStringLiteral("weekdays")},
                    {QStringLiteral("weeklyOverrides"), QStringLiteral("dateOverrides")});
        // The counter starts at zero and runs over the base periods, then the weekly overrides,
        // then the date overrides.
        int total = 0;
        checkPeriods(plan.value(QStringLiteral("periods")), &total);
        QSet<int> days;
        // At most kWeekdays entries, each within the weekday range and each appearing only once.
        for (const QJsonValue &day : requireArray(plan.value(QStringLiteral("weekdays")), WorkPeriods::kWeekdays)) {
            const int number = requireInteger(day, WorkPeriods::kFirstWeekday, WorkPeriods::kLastWeekday);
            if (days.contains(number))
                throw Invalid("Duplicate weekday");
            days.insert(number);
        }
        if (isGiven(plan, QStringLiteral("weeklyOverrides")))
            checkOverrides(plan.value(QStringLiteral("weeklyOverrides")), WorkPeriods::kMostWeeklyOverrides, false, &total);
        if (isGiven(plan, QStringLiteral("dateOverrides")))
            checkOverrides(plan.value(QStringLiteral("dateOverrides")), WorkPeriods::kMostDateOverrides, true, &total);
    }
    // At most 100 legacy times. 23:59 passes, while hour 24 or minute 60 throws.
    for (const QJsonValue &element : requireArray(schedule.value(QStringLiteral("legacyTimes")), 100)) {
        const QJsonObject time = requireObject(element);
        requireKeys(time, {QStringLiteral("id"), QStringLiteral("hour"), QStringLiteral("minute"), QStringLiteral("enabled")});
        requireUuid(time.value(QStringLiteral("id")));
        requireInteger(time.value(QStringLiteral("hour")), 0, 23);
        requireInteger(time.value(QStringLiteral("minute")), 0, 59);
        requireBool(time.value(QStringLiteral("enabled")));
    }
}

void checkRoom(const QJsonValue &value)
{
    const QJsonObject room = requireObject(value);
    requireKeys(room,
                {QStringLiteral("mode"), QStringLiteral("fixedWeather"), QStringLiteral("fixedPhase"),
                 QStringLiteral("motion"), QStringLiteral("usesDeviceLocation")},
                {QStringLiteral("location"), QStringLiteral("desktopWeatherMode"), QStringLiteral("desktopWeatherActions")});
    // The four enum fields take their allowed names from RoomSettings.
    requireEnum(room.value(QStringLiteral("mode")), RoomSettings::modeNames());
    requireEnum(room.value(QStringLiteral("fixedWeather")), RoomSettings::weatherNames());
    requireEnum(room.value(QStringLiteral("fixedPhase")), RoomSettings::phaseNames());
    requireEnum(room.value(QStringLiteral("motion")), RoomSettings::motionNames());
    requireBool(room.value(QStringLiteral("usesDeviceLocation")));
    // The desktop weather fields are checked only when isGiven reports them.
    if (isGiven(room, QStringLiteral("desktopWeatherMode")))
        requireEnum(room.value(QStringLiteral("desktopWeatherMode")),
                    {QStringLiteral("off"), QStringLiteral("always"), QStringLiteral("dynamic")});
    if (isGiven(room, QStringLiteral("desktopWeatherActions")))
        requireBool(room.value(QStringLiteral("desktopWeatherActions")));
    // When a location is present, it needs a non-blank name of at most 60 characters and
    // coordinates inside the usual latitude and longitude ranges.
    if (isGiven(room, QStringLiteral("location"))) {
        const QJsonObject location = requireObject(room.value(QStringLiteral("location")));
        requireKeys(location, {QStringLiteral("name"), QStringLiteral("latitude"), QStringLiteral("longitude")});
        requireText(location.value(QStringLiteral("name")), 60, true);
        readBoundedNumber(location.value(QStringLiteral("latitude")), -90, 90, false);
        readBoundedNumber(location.value(QStringLiteral("longitude")), -180, 180, false);
    }
}

void checkDevice(const QJsonValue &value)
{
    const QJsonObject device = requireObject(value);
    requireKeys(device, {QStringLiteral("accessoryLayoutV1"), QStringLiteral("accessoriesCollapsed")},
                {QStringLiteral("petX"), QStringLiteral("petY"), QStringLiteral("room")});
    requireBool(device.value(QStringLiteral("accessoryLayoutV1")));
    requireBool(device.value(QStringLiteral("accessoriesCollapsed")));
    // The pet position is optional per axis, and any given value must lie within ±1e12.
    for (const char *key : {"petX", "petY"}) {
        if (isGiven(device, QLatin1String(key)))
            readBoundedNumber(device.value(QLatin1String(key)), -1e12, 1e12, false);
    }
    if (isGiven(device, QStringLiteral("room")))
        checkRoom(device.value(QStringLiteral("room")));
}

QSet<QString> checkGroups(const QJsonValue &value)
{
    QSet<QString> ids;
    // At most 200 groups. The returned ID set lets checkShortcuts validate groupID references.
    for (const QJsonValue &element : requireArray(value, 200)) {
        const QJsonObject group = requireObject(element);
        requireKeys(group, {QStringLiteral("id"), QStringLiteral("name")});
        const QString id = requireUuid(group.value(QStringLiteral("id")));
        // A repeated group ID throws even when the names differ.
        if (ids.contains(id))
            throw Invalid("Duplicate group ID");
        ids.insert(id);
        requireText(group.value(QStringLiteral("name")), 500, true);
    }
    return ids;
}

void checkBookmark(const QJsonValue &value)
{
    // Up to 350000 characters. Base64 for the 262144-byte limit below takes 349528 characters
    // (87382 groups of 4), so every bookmark under the decoded limit fits.
    const QString text = requireText(value, 350000, false);
    // Base64 text is plain ASCII. Rejecting anything above 0x7f also keeps toLatin1 from replacing
    // characters it cannot represent.
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            throw Invalid("Invalid bookmark encoding");
    }
    // Decoding aborts on any invalid base64, and the decoded bytes may not exceed 262144.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() > 262144)
        throw Invalid("Invalid bookmark encoding");
}

void checkWebsite(const QString &target)
{
    if (!WebAddress::isWrittenOut(target))
        throw Invalid("Unsafe website URL");
}

void checkShortcuts(const QJsonValue &value, const QSet<QString> &groups)
{
    QSet<QString> ids;
    int pinned = 0;
    // At most 2000 shortcuts, each with a unique UUID.
    for (const QJsonValue &element : requireArray(value, 2000)) {
        const QJsonObject shortcut = requireObject(element);
        requireKeys(shortcut,
                    {QStringLiteral("id"), QStringLiteral("kind"), QStringLiteral("name"), QStringLiteral("target"),
                     QStringLiteral("pinned")},
                    {QStringLiteral("bookmark"), QStringLiteral("tagColor"), QStringLiteral("groupID")});
        const QString id = requireUuid(shortcut.value(QStringLiteral("id")));
        if (ids.contains(id))
            throw Invalid("Duplicate shortcut ID");
        ids.insert(id);
        requireText(shortcut.value(QStringLiteral("name")), 500, true);
        const QString kind = requireEnum(shortcut.value(QStringLiteral("kind")),
                                         {QStringLiteral("application"), QStringLiteral("folder"),
                                          QStringLiteral("file"), QStringLiteral("website")});
        // The target may be empty here. The kind-specific check below decides what a non-empty
        // target must look like.
        const QString target = requireText(shortcut.value(QStringLiteral("target")), 16384, false);
        // The counter advances only for pinned shortcuts, so the seventh pinned one throws however
        // many unpinned shortcuts there are.
        if (requireBool(shortcut.value(QStringLiteral("pinned"))) && ++pinned > 6)
            throw Invalid("Too many pinned shortcuts");
        // A groupID must be a UUID that was listed in groups.
        if (isGiven(shortcut, QStringLiteral("groupID"))
            && !groups.contains(requireUuid(shortcut.value(QStringLiteral("groupID")))))
            throw Invalid("Invalid shortcut group");
        if (isGiven(shortcut, QStringLiteral("tagColor")))
            requireEnum(shortcut.value(QStringLiteral("tagColor")),
                        {QStringLiteral("blue"), QStringLiteral("red"), QStringLiteral("orange"),
                         QStringLiteral("yellow"), QStringLiteral("green"), QStringLiteral("purple"),
                         QStringLiteral("gray")});
        if (isGiven(shortcut, QStringLiteral("bookmark")))
            checkBookmark(shortcut.value(QStringLiteral("bookmark")));
        // Website targets must pass WebAddress::isWrittenOut. Every other kind needs an empty
        // target or one starting with "/".
        if (kind == QLatin1String("website"))
            checkWebsite(target);
        else if (!target.isEmpty() && !target.startsWith(QLatin1Char('/')))
            throw Invalid("Invalid legacy absolute path");
    }
}

} // namespace

QJsonObject parseLegacyConfiguration(const QJsonObject &configuration)
{
    // These top-level keys are checked before any of their contents. localAccountScope is the only
    // one checked just when present.
    requireKeys(configuration,
                {QStringLiteral("schemaVersion"), QStringLiteral("revision"), QStringLiteral("preferences"),
                 QStringLiteral("device"), QStringLiteral("schedule"), QStringLiteral("shortcuts"),
                 QStringLiteral("groups")},
                {QStringLiteral("localAccountScope")});
    const QJsonValue schema = configuration.value(QStringLiteral("schemaVersion"));
    // The version must be a JSON number equal to 1. The number 1.0 passes, and the string "1"
    // throws.
    if (!schema.isDouble() || schema.toDouble() != 1)
        throw Invalid("Unsupported configuration schema");
    requireUuid(configuration.value(QStringLiteral("revision")));
    checkPreferences(configuration.value(QStringLiteral("preferences")));
    checkSchedule(configuration.value(QStringLiteral("schedule")));
    if (isGiven(configuration, QStringLiteral("localAccountScope")))
        requireText(configuration.value(QStringLiteral("localAccountScope")), 512, true);
    checkDevice(configuration.value(QStringLiteral("device")));
    // Groups are validated first because the shortcut check needs their IDs.
    const QSet<QString> groups = checkGroups(configuration.value(QStringLiteral("groups")));
    checkShortcuts(configuration.value(QStringLiteral("shortcuts")), groups);
    // The object is returned unchanged once every check has passed.
    return configuration;
}

} // namespace PetMigration
