/*
 * Builds JSON objects in memory for the pet's stored formats, with their lists filled and their
 * values at extremes, so the format bound tests can serialize them and read them back. Small
 * helpers make fixed text from an index. uuid and hash give a different id for each index, and
 * periodAt and offWorkTimes stamp records whose optional extra members are merged over their
 * defaults. fullPlan, edgeDevelopment, businessDocument and journeyDocument assemble whole
 * documents from these helpers, and compact turns any of them into the compact bytes a reader
 * parses. The functions keep no state, so the same arguments give the same objects.
 */
#pragma once

// Documents of the pet's stores at the edges of their rules, built in the test: the largest lists, the
// extreme values, members a later version keeps.
#include <QtCore/QDate>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include "profile/petscale.h"

namespace EdgeDocuments {

// A fixed wall-clock value shared by the development and journey documents as their saved wall
// time.
inline constexpr double kWall = 1700000000;

// Formats n+1 as eight hex digits and n as twelve, both zero padded, so n = 5 gives
// 00000006-0000-4000-8000-000000000005. With upper the hex letters are capitalised, so n = 10 ends
// in 00000000000A.
inline QString uuid(int n, bool upper = false)
{
    const QString text = QStringLiteral("%1-0000-4000-8000-%2").arg(n + 1, 8, 16, QLatin1Char('0')).arg(n, 12, 16, QLatin1Char('0'));
    return upper ? text.toUpper() : text;
}

// Pads n in hex to 64 digits, so each small n gives its own 64-character hex text; n = 7 is 63
// zeros followed by 7.
inline QString hash(int n)
{
    return QStringLiteral("%1").arg(n, 64, 16, QLatin1Char('0'));
}

// Start and end are minutes of the day taken mod 1440, so n = 1439 gives start 1439 and end 0, a
// period that ends before it starts. enabled alternates with the parity of n. Members of extra are
// inserted last, so they replace any default with the same key.
inline QJsonObject periodAt(int n, const QJsonObject &extra = {})
{
    QJsonObject period{{QStringLiteral("id"), uuid(n)},
                       {QStringLiteral("start"), n % 1440},
                       {QStringLiteral("end"), (n + 1) % 1440},
                       {QStringLiteral("enabled"), n % 2 == 0}};
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        period.insert(it.key(), it.value());
    return period;
}

// Covers the indices first to first+count-1, so ids do not repeat inside one range.
inline QJsonArray periodsFrom(int first, int count, const QJsonObject &extra = {})
{
    QJsonArray list;
    for (int i = first; i < first + count; ++i)
        list.append(periodAt(i, extra));
    return list;
}

// A plan holding every period it may: the periods, seven weekly overrides and 5000 dated ones together
// hold 5000 periods; ends before starts run past midnight.
inline QJsonObject fullPlan(int total, const QJsonObject &extra = {})
{
    // Integer division: for total 5000, each is 500. The periods take indices 0–499, day d takes
    // 500d to 500d+499 (3500 in all), and the first 1000 dated overrides take one period each from
    // 4000 to 4999, which makes 5000. A total that is not a multiple of ten loses its remainder.
    const int each = total / 10;
    QJsonObject weekly;
    for (int day = 1; day <= 7; ++day)
        weekly.insert(QString::number(day), periodsFrom(each * day, each, extra));
    QJsonObject dated;
    // Consecutive days give 5000 distinct ISO date keys. Past the first 2*each keys they hold
    // empty arrays, so the map is full while the period count stays at total.
    QDate date(2024, 1, 1);
    for (int i = 0; i < 5000; ++i, date = date.addDays(1))
        dated.insert(date.toString(Qt::ISODate), i < 2 * each ? periodsFrom(8 * each + i, 1, extra) : QJsonArray());
    return QJsonObject{{QStringLiteral("periods"), periodsFrom(0, each, extra)},
                       {QStringLiteral("weekdays"), QJsonArray{1, 2, 3, 4, 5, 6, 7}},
                       {QStringLiteral("weeklyOverrides"), weekly},
                       {QStringLiteral("dateOverrides"), dated}};
}

// Ids start at index 9000, away from the plan period indices these tests use. Even entries are
// 0:00 and odd entries 23:59, the two ends of the day. extra is merged over each entry as in
// periodAt.
inline QJsonArray offWorkTimes(int count, const QJsonObject &extra = {})
{
    QJsonArray times;
    for (int i = 0; i < count; ++i) {
        QJsonObject time{{QStringLiteral("id"), uuid(9000 + i)}, {QStringLiteral("hour"), i % 2 ? 23 : 0},
                         {QStringLiteral("minute"), i % 2 ? 59 : 0}, {QStringLiteral("enabled"), true}};
        for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
            time.insert(it.key(), it.value());
        times.append(time);
    }
    return times;
}

// Sets the minute settings to 240 and 1, and the scale to PetScale::kLargestSharedFactor. The
// tools document test uses this as its preferences section.
inline QJsonObject fullPreferences()
{
    return QJsonObject{{QStringLiteral("waterMinutes"), 240},   {QStringLiteral("movementMinutes"), 1},
                       {QStringLiteral("waterEnabled"), true},  {QStringLiteral("movementEnabled"), false},
                       {QStringLiteral("breathingMinutes"), 5}, {QStringLiteral("petScale"), PetScale::kLargestSharedFactor},
                       {QStringLiteral("reduceMotion"), true},  {QStringLiteral("soundEnabled"), false},
                       {QStringLiteral("petAssetPack"), QStringLiteral("K7")}};
}

// Compact output has no whitespace, so its size is the byte count that the room calculation in the
// bound tests measures.
inline QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Sets the four counters to 100 and the interaction count to a million. A logical time just below
// 10^12 serves as the logical time, the budget start, one last event and the last care concern.
inline QJsonObject edgeDevelopment()
{
    constexpr double logical = 999999000000.0;
    QJsonArray seen;
    // Builds 256 ids. The first is wrapped in braces; after it, odd indices are upper case and
    // even ones lower case, so several spellings of the id form appear in one list.
    for (int i = 0; i < 256; ++i)
        seen.append(i == 0 ? u'{' + uuid(500 + i) + u'}' : uuid(500 + i, i % 2));
    return QJsonObject{
        {QStringLiteral("schemaVersion"), 3},
        {QStringLiteral("rulesVersion"), 3},
        {QStringLiteral("expressionVersion"), 3},
        {QStringLiteral("vitality"), 100},
        {QStringLiteral("joy"), 100},
        {QStringLiteral("fatigue"), 100},
        {QStringLiteral("irritation"), 100},
        {QStringLiteral("interactionCount"), 1000000},
        {QStringLiteral("expressionsEnabled"), false},
        {QStringLiteral("growthPaused"), true},
        {QStringLiteral("lessInitiative"), true},
        {QStringLiteral("logicalTime"), logical},
        {QStringLiteral("budgetStart"), logical},
        {QStringLiteral("dailyCounts"), QJsonObject{{QStringLiteral("touch"), 20}, {QStringLiteral("play"), 8}, {QStringLiteral("rest"), 6}}},
        {QStringLiteral("lastEvents"), QJsonObject{{QStringLiteral("touch"), logical}, {QStringLiteral("play"), 0}, {QStringLiteral("rest"), 12.25}}},
        {QStringLiteral("seen"), seen},
        {QStringLiteral("savedWallTime"), kWall},
        {QStringLiteral("lastTeaseAt"), QJsonValue::Null},
        {QStringLiteral("lastCareConcernAt"), logical},
        {QStringLiteral("careConcern"), QStringLiteral("movement")},
        // A later version's member, which this version keeps as it is.
        {QStringLiteral("moodHistory"), QJsonArray{1, 2, 3}},
    };
}

// The owner's middle entry is an empty string. The work plan and the other lists are empty, and
// the single icon has a 512-character id and a 255-character name. Callers replace members to fill
// them.
inline QJsonObject businessDocument(const QString &profile, const QString &pet, const QJsonObject &development)
{
    return QJsonObject{
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("owner"), QJsonArray{profile, QString(), pet}},
        {QStringLiteral("development"), development},
        {QStringLiteral("workPlan"), QJsonObject{{QStringLiteral("periods"), QJsonArray()}, {QStringLiteral("weekdays"), QJsonArray()}}},
        {QStringLiteral("offWorkTimes"), QJsonArray()},
        {QStringLiteral("breathingMinutes"), 1},
        {QStringLiteral("icons"), QJsonArray{QJsonObject{{QStringLiteral("id"), QString(512, u'i')},
                                                         {QStringLiteral("name"), QString(255, u'n')},
                                                         {QStringLiteral("x"), 1200},
                                                         {QStringLiteral("y"), 800}}}},
        {QStringLiteral("receipt"), QJsonObject()},
    };
}

// The 256 event hashes (indices 0–255) and the 512 completed hashes (1000–1511) never share an
// index.
inline QJsonObject journeyDocument(const QString &profile, const QString &pet)
{
    constexpr qint64 budget = 1000000000000;
    QJsonArray events;
    for (int i = 0; i < 256; ++i)
        events.append(hash(i));
    QJsonArray completed;
    for (int i = 0; i < 512; ++i)
        completed.append(hash(1000 + i));
    // i / 2 is integer division, so credits come in pairs at one time: i = 0 and 1 sit at budget −
    // 64, and i = 62 and 63 at budget − 33. touch is true for the even entry of each pair.
    QJsonArray credits;
    for (int i = 0; i < 64; ++i)
        credits.append(QJsonObject{{QStringLiteral("at"), double(budget - 64 + i / 2)}, {QStringLiteral("touch"), i % 2 == 0}});
    QJsonObject lastKinds;
    // All six kinds share the same last time, the budget value.
    for (const char *kind : {"touch", "play", "rest", "breathing", "water", "movement"})
        lastKinds.insert(QLatin1String(kind), double(budget));
    return QJsonObject{
        {QStringLiteral("schema"), 1},
        {QStringLiteral("rules"), 1},
        {QStringLiteral("expression"), 1},
        {QStringLiteral("scope"), QJsonArray{profile, QString(), pet}},
        {QStringLiteral("activeTime"), 500000000000.0},
        {QStringLiteral("budgetTime"), double(budget)},
        {QStringLiteral("savedWall"), kWall},
        {QStringLiteral("lastSession"), 500000000000.0},
        {QStringLiteral("sessions"), 100},
        {QStringLiteral("moments"), 1000000000},
        {QStringLiteral("stage"), 2},
        {QStringLiteral("categories"), QJsonArray{QStringLiteral("affection"), QStringLiteral("play"), QStringLiteral("calm"), QStringLiteral("care")}},
        {QStringLiteral("credits"), credits},
        {QStringLiteral("lastKinds"), lastKinds},
        {QStringLiteral("invites"), QJsonArray{double(budget - 1), double(budget)}},
        {QStringLiteral("events"), events},
        {QStringLiteral("completed"), completed},
        {QStringLiteral("cards"), QJsonArray{QStringLiteral("first-affection"), QStringLiteral("first-play"), QStringLiteral("first-calm"),
                                             QStringLiteral("first-care"), QStringLiteral("familiar"), QStringLiteral("attuned")}},
        {QStringLiteral("memoryEnabled"), true},
        {QStringLiteral("invitationsEnabled"), true},
        {QStringLiteral("company"), QStringLiteral("quiet")},
        {QStringLiteral("activity"), QStringLiteral("stretch")},
    };
}

} // namespace EdgeDocuments
