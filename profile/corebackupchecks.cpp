#include "profile/corebackupchecks.h"

#include "profile/breathingminutes.h"
#include "profile/petscale.h"
#include "profile/reminderminutes.h"
#include "profile/roomsettings.h"
#include "profile/workperiods.h"
#include "storage/strictjson.h"

#include <QtCore/QJsonValue>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QUrl>

#include <stdexcept>

namespace {

constexpr double kTimeLimit = 1e12;

[[noreturn]] void refuse(const char *text)
{
    throw std::runtime_error(text);
}

QJsonObject requireObject(const QJsonValue &value)
{
    if (!value.isObject())
        refuse("Expected object");
    return value.toObject();
}

QJsonArray requireArray(const QJsonValue &value, qsizetype maximum)
{
    if (!value.isArray())
        refuse("Invalid array");
    const QJsonArray array = value.toArray();
    if (array.size() > maximum)
        refuse("Invalid array");
    return array;
}

void requireBoolean(const QJsonValue &value)
{
    if (!value.isBool())
        refuse("Invalid boolean");
}

double integer(const QJsonValue &value, double minimum, double maximum)
{
    return readNumber(value, minimum, maximum, true);
}

double number(const QJsonValue &value, double minimum, double maximum)
{
    return readNumber(value, minimum, maximum, false);
}

bool isNumberEqualTo(const QJsonValue &value, double expected)
{
    return value.isDouble() && value.toDouble() == expected;
}

// Element by element as JSON values, so that a number never equals a text.
bool sameScope(const QJsonValue &value, const QJsonArray &scope)
{
    return value.isArray() && value.toArray() == scope;
}

// A whole number in the choices' range first ("Invalid number"), then one of the choices.
void breathingMinutes(const QJsonValue &value, const char *notOfferedText)
{
    if (!BreathingMinutes::accepts(integer(value, BreathingMinutes::kShortest, BreathingMinutes::kLongest)))
        refuse(notOfferedText);
}

bool isLowerSha256Hex(const QString &text)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{64}")));
    return pattern.match(text).hasMatch();
}

bool isWebsite(const QString &text)
{
    const QUrl url(text, QUrl::TolerantMode);
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == u"https" || scheme == u"http") && !url.host(QUrl::FullyDecoded).isEmpty()
        && url.userName().isEmpty() && url.password().isEmpty();
}

} // namespace

QJsonObject validateBusinessRole(QJsonObject document, const QJsonArray &scope)
{
    requireExactKeySet(document,
                       {QStringLiteral("schemaVersion"), QStringLiteral("owner"), QStringLiteral("development"),
                        QStringLiteral("workPlan"), QStringLiteral("offWorkTimes"), QStringLiteral("breathingMinutes"),
                        QStringLiteral("icons"), QStringLiteral("receipt")},
                       {});
    if (!isNumberEqualTo(document.value(u"schemaVersion"), 1) || !sameScope(document.value(u"owner"), scope))
        refuse("Business scope/version mismatch");
    validateDevelopment(requireObject(document.value(u"development")));
    validateScheduleOverrides(requireObject(document.value(u"workPlan")));
    validateTimes(document.value(u"offWorkTimes"));
    breathingMinutes(document.value(u"breathingMinutes"), "Invalid breathing duration");

    const QJsonArray icons = requireArray(document.value(u"icons"), 60);
    if (icons.isEmpty())
        refuse("Missing simulation icons");
    QSet<QString> iconIds;
    for (const QJsonValue &element : icons) {
        const QJsonObject icon = requireObject(element);
        requireExactKeySet(icon, {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("x"), QStringLiteral("y")},
                           {});
        const QString id = readBoundedString(icon.value(u"id"), 512, false);
        if (iconIds.contains(id))
            refuse("Duplicate icon");
        iconIds.insert(id);
        readBoundedString(icon.value(u"name"), 255, true);
        integer(icon.value(u"x"), 0, 1200);
        integer(icon.value(u"y"), 0, 800);
    }
    requireObject(document.value(u"receipt"));
    document.insert(QStringLiteral("receipt"), QJsonObject());
    return document;
}

void validateDevelopment(const QJsonObject &development)
{
    requireExactKeySet(development,
                       {QStringLiteral("schemaVersion"), QStringLiteral("rulesVersion"),
                        QStringLiteral("expressionVersion"), QStringLiteral("vitality"), QStringLiteral("joy"),
                        QStringLiteral("fatigue"), QStringLiteral("irritation"), QStringLiteral("interactionCount"),
                        QStringLiteral("expressionsEnabled"), QStringLiteral("growthPaused"),
                        QStringLiteral("lessInitiative"), QStringLiteral("logicalTime"), QStringLiteral("budgetStart"),
                        QStringLiteral("dailyCounts"), QStringLiteral("lastEvents"), QStringLiteral("seen"),
                        QStringLiteral("savedWallTime")},
                       {QStringLiteral("lastTeaseAt"), QStringLiteral("lastCareConcernAt"), QStringLiteral("careConcern")});
    for (const char *key : {"schemaVersion", "rulesVersion", "expressionVersion"}) {
        if (!isNumberEqualTo(development.value(QLatin1String(key)), 3))
            refuse("Unsupported development version");
    }
    for (const char *key : {"vitality", "joy", "fatigue", "irritation"})
        number(development.value(QLatin1String(key)), 0, 100);
    for (const char *key : {"expressionsEnabled", "growthPaused", "lessInitiative"})
        requireBoolean(development.value(QLatin1String(key)));
    const double logicalTime = number(development.value(u"logicalTime"), 0, kTimeLimit);
    number(development.value(u"budgetStart"), 0, logicalTime);
    number(development.value(u"savedWallTime"), -kTimeLimit, kTimeLimit);
    integer(development.value(u"interactionCount"), 0, 1000000);
    for (const char *key : {"lastTeaseAt", "lastCareConcernAt"}) {
        const QJsonValue value = development.value(QLatin1String(key));
        if (!value.isUndefined() && !value.isNull())
            number(value, 0, logicalTime);
    }
    const QJsonValue careConcern = development.value(u"careConcern");
    if (!careConcern.isUndefined() && !careConcern.isNull()) {
        readEnum(careConcern, {QStringLiteral("water"), QStringLiteral("movement")});
        if (!(development.value(u"irritation").toDouble() > 0))
            refuse("Invalid care concern");
    }
    const QStringList careKeys{QStringLiteral("touch"), QStringLiteral("play"), QStringLiteral("rest")};
    const QJsonObject dailyCounts = requireObject(development.value(u"dailyCounts"));
    requireExactKeySet(dailyCounts, {}, careKeys);
    for (auto it = dailyCounts.constBegin(); it != dailyCounts.constEnd(); ++it) {
        const double budget = it.key() == u"touch" ? 20 : it.key() == u"play" ? 8 : 6;
        integer(it.value(), 0, budget);
    }
    const QJsonObject lastEvents = requireObject(development.value(u"lastEvents"));
    requireExactKeySet(lastEvents, {}, careKeys);
    for (auto it = lastEvents.constBegin(); it != lastEvents.constEnd(); ++it)
        number(it.value(), 0, logicalTime);
    QSet<QString> seen;
    for (const QJsonValue &element : requireArray(development.value(u"seen"), 256)) {
        const QString id = requireCanonicalUuid(element);
        if (seen.contains(id))
            refuse("Duplicate development event");
        seen.insert(id);
    }
}

void validateScheduleOverrides(const QJsonObject &schedule)
{
    requireExactKeySet(schedule, {QStringLiteral("periods"), QStringLiteral("weekdays")},
                       {QStringLiteral("weeklyOverrides"), QStringLiteral("dateOverrides")});
    int periodCount = 0;
    validatePeriods(schedule.value(u"periods"), periodCount);
    QSet<int> days;
    for (const QJsonValue &element : requireArray(schedule.value(u"weekdays"), WorkPeriods::kWeekdays)) {
        const int day = int(integer(element, WorkPeriods::kFirstWeekday, WorkPeriods::kLastWeekday));
        if (days.contains(day))
            refuse("Duplicate day");
        days.insert(day);
    }
    for (const bool dated : {false, true}) {
        const QString key = dated ? QStringLiteral("dateOverrides") : QStringLiteral("weeklyOverrides");
        if (!schedule.contains(key))
            continue;
        const QJsonObject overrides = requireObject(schedule.value(key));
        if (overrides.size() > (dated ? WorkPeriods::kMostDateOverrides : WorkPeriods::kMostWeeklyOverrides))
            refuse("Too many overrides");
        for (auto it = overrides.constBegin(); it != overrides.constEnd(); ++it) {
            if (dated ? !WorkPeriods::isDateKey(it.key()) : !WorkPeriods::isWeekdayKey(it.key()))
                refuse("Invalid override key");
            validatePeriods(it.value(), periodCount);
        }
    }
}

void validatePeriods(const QJsonValue &value, int &periodCount)
{
    for (const QJsonValue &element : requireArray(value, WorkPeriods::kMostPeriods)) {
        if (++periodCount > WorkPeriods::kMostPeriods)
            refuse("Too many periods");
        const QJsonObject period = requireObject(element);
        requireExactKeySet(period, {QStringLiteral("start"), QStringLiteral("end"), QStringLiteral("enabled")},
                           {QStringLiteral("id")});
        const double start = integer(period.value(u"start"), WorkPeriods::kFirstMinute, WorkPeriods::kLastMinute);
        const double end = integer(period.value(u"end"), WorkPeriods::kFirstMinute, WorkPeriods::kLastMinute);
        if (!WorkPeriods::isSpan(start, end))
            refuse("Empty period");
        requireBoolean(period.value(u"enabled"));
        if (period.contains(u"id"))
            requireCanonicalUuid(period.value(u"id"));
    }
}

void validateTimes(const QJsonValue &value)
{
    for (const QJsonValue &element : requireArray(value, 100)) {
        const QJsonObject time = requireObject(element);
        requireExactKeySet(time,
                           {QStringLiteral("id"), QStringLiteral("hour"), QStringLiteral("minute"),
                            QStringLiteral("enabled")},
                           {});
        requireCanonicalUuid(time.value(u"id"));
        integer(time.value(u"hour"), 0, 23);
        integer(time.value(u"minute"), 0, 59);
        requireBoolean(time.value(u"enabled"));
    }
}

void validateJourneyRole(const QJsonObject &document, const QJsonArray &scope)
{
    requireExactKeySet(document,
                       {QStringLiteral("schema"), QStringLiteral("rules"), QStringLiteral("expression"),
                        QStringLiteral("activeTime"), QStringLiteral("budgetTime"), QStringLiteral("savedWall"),
                        QStringLiteral("lastSession"), QStringLiteral("sessions"), QStringLiteral("moments"),
                        QStringLiteral("stage"), QStringLiteral("categories"), QStringLiteral("credits"),
                        QStringLiteral("lastKinds"), QStringLiteral("invites"), QStringLiteral("events"),
                        QStringLiteral("completed"), QStringLiteral("cards"), QStringLiteral("memoryEnabled"),
                        QStringLiteral("invitationsEnabled"), QStringLiteral("company"), QStringLiteral("activity"),
                        QStringLiteral("scope")},
                       {});
    for (const char *key : {"schema", "rules", "expression"}) {
        if (!isNumberEqualTo(document.value(QLatin1String(key)), 1))
            refuse("Journey scope/version mismatch");
    }
    if (!sameScope(document.value(u"scope"), scope))
        refuse("Journey scope/version mismatch");

    const double activeTime = integer(document.value(u"activeTime"), 0, kTimeLimit);
    const double budgetTime = integer(document.value(u"budgetTime"), activeTime, kTimeLimit);
    integer(document.value(u"savedWall"), 0, kTimeLimit);
    integer(document.value(u"lastSession"), -1, activeTime);
    integer(document.value(u"sessions"), 0, 100);
    integer(document.value(u"moments"), 0, 1e9);
    integer(document.value(u"stage"), 0, 2);

    validateHashList(document.value(u"categories"), 4,
                     {QStringLiteral("affection"), QStringLiteral("play"), QStringLiteral("calm"), QStringLiteral("care")},
                     false);
    validateHashList(document.value(u"cards"), 6,
                     {QStringLiteral("first-affection"), QStringLiteral("first-play"), QStringLiteral("first-calm"),
                      QStringLiteral("first-care"), QStringLiteral("familiar"), QStringLiteral("attuned")},
                     false);
    validateHashList(document.value(u"events"), 256, {}, true);
    validateHashList(document.value(u"completed"), 512, {}, true);

    requireBoolean(document.value(u"memoryEnabled"));
    requireBoolean(document.value(u"invitationsEnabled"));
    readEnum(document.value(u"company"), {QString(), QStringLiteral("quiet"), QStringLiteral("playful")});
    readEnum(document.value(u"activity"), {QString(), QStringLiteral("stretch"), QStringLiteral("dance")});
    if (!document.value(u"memoryEnabled").toBool()
        && (!document.value(u"company").toString().isEmpty() || !document.value(u"activity").toString().isEmpty()
            || !document.value(u"cards").toArray().isEmpty()))
        refuse("Disabled memories retain private values");

    const QJsonObject lastKinds = requireObject(document.value(u"lastKinds"));
    requireExactKeySet(lastKinds, {},
                       {QStringLiteral("touch"), QStringLiteral("play"), QStringLiteral("rest"),
                        QStringLiteral("breathing"), QStringLiteral("water"), QStringLiteral("movement")});
    for (auto it = lastKinds.constBegin(); it != lastKinds.constEnd(); ++it)
        integer(it.value(), 0, budgetTime);

    double lowerBound = 0;
    for (const QJsonValue &element : requireArray(document.value(u"credits"), 64)) {
        const QJsonObject credit = requireObject(element);
        requireExactKeySet(credit, {QStringLiteral("at"), QStringLiteral("touch")}, {});
        lowerBound = integer(credit.value(u"at"), lowerBound, budgetTime);
        requireBoolean(credit.value(u"touch"));
    }
    lowerBound = 0;
    for (const QJsonValue &element : requireArray(document.value(u"invites"), 2))
        lowerBound = integer(element, lowerBound, budgetTime);
}

void validateHashList(const QJsonValue &value, int maximum, const QStringList &allowed, bool sha256Hex)
{
    QSet<QString> seen;
    for (const QJsonValue &element : requireArray(value, maximum)) {
        const QString text = readBoundedString(element, 128, false);
        if (seen.contains(text) || (!allowed.isEmpty() && !allowed.contains(text, Qt::CaseSensitive))
            || (sha256Hex && !isLowerSha256Hex(text)))
            refuse("Invalid/duplicate list value");
        seen.insert(text);
    }
}

QJsonObject validateToolsRole(QJsonObject document, const QJsonArray &scope)
{
    requireExactKeySet(document,
                       {QStringLiteral("schemaVersion"), QStringLiteral("profile"), QStringLiteral("owner"),
                        QStringLiteral("pet"), QStringLiteral("revision"), QStringLiteral("shortcuts"),
                        QStringLiteral("groups"), QStringLiteral("room")},
                       {QStringLiteral("preferences"), QStringLiteral("schedule")});
    const QJsonValue scopeOwner = scope.at(1);
    const QJsonValue expectedOwner =
        scopeOwner.isString() && scopeOwner.toString().isEmpty() ? QJsonValue(QStringLiteral("guest")) : scopeOwner;
    if (!isNumberEqualTo(document.value(u"schemaVersion"), 1) || document.value(u"profile") != scope.at(0)
        || document.value(u"owner") != expectedOwner || document.value(u"pet") != scope.at(2))
        refuse("Tools scope/version mismatch");
    requireCanonicalUuid(document.value(u"revision"));

    QSet<QString> groupIds;
    QSet<QString> groupNames;
    for (const QJsonValue &element : requireArray(document.value(u"groups"), 200)) {
        const QJsonObject group = requireObject(element);
        requireExactKeySet(group, {QStringLiteral("id"), QStringLiteral("name")}, {});
        const QString id = requireCanonicalUuid(group.value(u"id"));
        const QString folded = readBoundedString(group.value(u"name"), 500, false).trimmed().toCaseFolded();
        if (groupIds.contains(id) || groupNames.contains(folded) || folded.isEmpty())
            refuse("Duplicate group");
        groupIds.insert(id);
        groupNames.insert(folded);
    }

    QJsonArray reduced;
    QSet<QString> shortcutIds;
    int pins = 0;
    for (const QJsonValue &element : requireArray(document.value(u"shortcuts"), 2000)) {
        QJsonObject shortcut = requireObject(element);
        requireExactKeySet(shortcut,
                           {QStringLiteral("id"), QStringLiteral("kind"), QStringLiteral("name"),
                            QStringLiteral("pinned"), QStringLiteral("target")},
                           {QStringLiteral("bookmark"), QStringLiteral("identity"), QStringLiteral("tagColor"),
                            QStringLiteral("groupID")});
        const QString id = requireCanonicalUuid(shortcut.value(u"id"));
        if (shortcutIds.contains(id))
            refuse("Duplicate shortcut");
        shortcutIds.insert(id);
        readBoundedString(shortcut.value(u"name"), 500, false);
        readEnum(shortcut.value(u"kind"),
                 {QStringLiteral("website"), QStringLiteral("application"), QStringLiteral("folder"),
                  QStringLiteral("file")});
        requireBoolean(shortcut.value(u"pinned"));
        if (shortcut.value(u"pinned").toBool() && ++pins > 6)
            refuse("Too many pins");
        // A group id that is not a string at all is no group the document can name: refused too.
        const QJsonValue groupId = shortcut.value(u"groupID");
        if (!groupId.isUndefined() && !groupId.isNull() && !(groupId.isString() && groupId.toString().isEmpty())) {
            if (!groupId.isString())
                refuse("Unknown group");
            if (!groupIds.contains(readBoundedString(groupId, 512, false)))
                refuse("Unknown group");
        }
        const QJsonValue tagColor = shortcut.value(u"tagColor");
        if (!tagColor.isUndefined() && !tagColor.isNull())
            readEnum(tagColor,
                     {QStringLiteral("blue"), QStringLiteral("red"), QStringLiteral("orange"), QStringLiteral("yellow"),
                      QStringLiteral("green"), QStringLiteral("purple"), QStringLiteral("gray")});
        if (shortcut.value(u"kind").toString() == u"website") {
            if (!isWebsite(readBoundedString(shortcut.value(u"target"), 16384, false)))
                refuse("Invalid website");
        } else {
            shortcut.insert(QStringLiteral("target"), QString());
        }
        shortcut.remove(QStringLiteral("bookmark"));
        shortcut.remove(QStringLiteral("identity"));
        reduced.append(shortcut);
    }
    document.insert(QStringLiteral("shortcuts"), reduced);

    const QJsonObject room = requireObject(document.value(u"room"));
    requireExactKeySet(room,
                       {QStringLiteral("mode"), QStringLiteral("fixedWeather"), QStringLiteral("fixedPhase"),
                        QStringLiteral("motion")},
                       {QStringLiteral("location")});
    readEnum(room.value(u"mode"), RoomSettings::modeNames());
    readEnum(room.value(u"fixedWeather"), RoomSettings::weatherNames());
    readEnum(room.value(u"fixedPhase"), RoomSettings::phaseNames());
    readEnum(room.value(u"motion"), RoomSettings::motionNames());
    if (room.contains(u"location")) {
        const QJsonObject location = requireObject(room.value(u"location"));
        requireExactKeySet(location, {QStringLiteral("name"), QStringLiteral("latitude"), QStringLiteral("longitude")},
                           {});
        readBoundedString(location.value(u"name"), 60, false);
        number(location.value(u"latitude"), -90, 90);
        number(location.value(u"longitude"), -180, 180);
    }

    if (document.contains(u"preferences"))
        validatePreferenceFields(requireObject(document.value(u"preferences")));
    if (document.contains(u"schedule")) {
        const QJsonObject schedule = requireObject(document.value(u"schedule"));
        requireExactKeySet(schedule, {}, {QStringLiteral("workPlan"), QStringLiteral("legacyTimes")});
        const QJsonValue workPlan = schedule.value(u"workPlan");
        if (!workPlan.isUndefined() && !workPlan.isNull())
            validateScheduleOverrides(requireObject(workPlan));
        if (schedule.contains(u"legacyTimes"))
            validateTimes(schedule.value(u"legacyTimes"));
    }
    return document;
}

void validatePreferenceFields(const QJsonObject &preferences)
{
    requireExactKeySet(preferences, {},
                       {QStringLiteral("waterMinutes"), QStringLiteral("movementMinutes"),
                        QStringLiteral("waterEnabled"), QStringLiteral("movementEnabled"),
                        QStringLiteral("breathingMinutes"), QStringLiteral("petScale"), QStringLiteral("reduceMotion"),
                        QStringLiteral("soundEnabled"), QStringLiteral("petAssetPack")});
    for (auto it = preferences.constBegin(); it != preferences.constEnd(); ++it) {
        const QString &key = it.key();
        if (key == u"waterEnabled" || key == u"movementEnabled" || key == u"reduceMotion" || key == u"soundEnabled")
            requireBoolean(it.value());
        else if (key == u"petAssetPack") {
            if (it.value() != QJsonValue(QStringLiteral("K7")))
                refuse("Unknown asset pack");
        } else if (key == u"petScale")
            number(it.value(), PetScale::kSmallestFactor, PetScale::kLargestSharedFactor);
        else if (key == u"breathingMinutes")
            breathingMinutes(it.value(), "Invalid duration");
        else
            integer(it.value(), ReminderMinutes::kShortest, ReminderMinutes::kLongest);
    }
}
