#include "tools/cloudwhitelist.h"

#include "profile/reminderminutes.h"

#include <QtCore/QDate>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

#include <cmath>

namespace {

bool isDateKey(const QString &key)
{
    const QDate date = QDate::fromString(key, Qt::ISODate);
    return date.isValid() && date.toString(Qt::ISODate) == key;
}

bool isWeekdayKey(const QString &key)
{
    static const QRegularExpression pattern(QStringLiteral("^[1-7]$"));
    return pattern.match(key).hasMatch();
}

// Adds the lower-case text to the set; false when it was there already.
bool insertNew(QSet<QString> &seen, const QJsonValue &id)
{
    const QString key = id.toString().toLower();
    if (seen.contains(key))
        return false;
    seen.insert(key);
    return true;
}

bool isWebsite(const QJsonValue &value)
{
    static const QRegularExpression forbidden(QStringLiteral("[\\s\\\\\\x{0}]"));
    if (!value.isString())
        return false;
    QString text = value.toString();
    if (text.size() > 16384 || forbidden.match(text).hasMatch())
        return false;
    if (!text.contains(QLatin1String("://")))
        text.prepend(QLatin1String("https://"));
    const QUrl url(text, QUrl::TolerantMode);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        && !url.host(QUrl::FullyDecoded).isEmpty() && url.userInfo().isEmpty();
}

bool validPreferences(const QJsonValue &value)
{
    static const QSet<QString> keys {QStringLiteral("waterMinutes"),    QStringLiteral("movementMinutes"),
                                     QStringLiteral("breathingMinutes"), QStringLiteral("petScale"),
                                     QStringLiteral("petAssetPack"),     QStringLiteral("waterEnabled"),
                                     QStringLiteral("movementEnabled"),  QStringLiteral("reduceMotion"),
                                     QStringLiteral("soundEnabled")};
    if (!value.isObject() || !hasOnlyAllowedKeys(value.toObject(), keys))
        return false;
    const QJsonObject preferences = value.toObject();
    const QJsonValue breathing = preferences.value(QStringLiteral("breathingMinutes"));
    const QJsonValue scale = preferences.value(QStringLiteral("petScale"));
    const QString pack = preferences.value(QStringLiteral("petAssetPack")).toString();
    return isWholeNumberInRange(preferences.value(QStringLiteral("waterMinutes")), ReminderMinutes::kShortest,
                                ReminderMinutes::kLongest)
        && isWholeNumberInRange(preferences.value(QStringLiteral("movementMinutes")), ReminderMinutes::kShortest,
                                ReminderMinutes::kLongest)
        && isWholeNumberInRange(breathing, 1, 5) && breathing.toDouble() != 4
        && scale.isDouble() && std::isfinite(scale.toDouble()) && scale.toDouble() >= 0.75 && scale.toDouble() <= 1.4
        && preferences.value(QStringLiteral("petAssetPack")).isString()
        && (pack == QLatin1String("K7") || pack == QLatin1String("OriginalVideo"))
        && preferences.value(QStringLiteral("waterEnabled")).isBool()
        && preferences.value(QStringLiteral("movementEnabled")).isBool()
        && preferences.value(QStringLiteral("reduceMotion")).isBool()
        && preferences.value(QStringLiteral("soundEnabled")).isBool();
}

bool validOverrides(const QJsonValue &value, bool (*keyValid)(const QString &), int &total)
{
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isObject() || value.toObject().size() > 5000)
        return false;
    const QJsonObject overrides = value.toObject();
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        if (!keyValid(it.key()) || !isValidSchedulePeriod(it.value(), total))
            return false;
    }
    return true;
}

bool validSchedule(const QJsonValue &value)
{
    if (!value.isObject()
        || !hasOnlyAllowedKeys(value.toObject(), {QStringLiteral("legacyTimes"), QStringLiteral("workPlan")}))
        return false;
    const QJsonObject schedule = value.toObject();
    const QJsonValue times = schedule.value(QStringLiteral("legacyTimes"));
    if (!times.isArray() || times.toArray().size() > 100)
        return false;
    QSet<QString> timeIds;
    for (const QJsonValue &entry : times.toArray()) {
        const QJsonObject time = entry.toObject();
        if (!entry.isObject()
            || !hasOnlyAllowedKeys(time, {QStringLiteral("id"), QStringLiteral("hour"), QStringLiteral("minute"),
                                          QStringLiteral("enabled")})
            || !isCanonicalUuid(time.value(QStringLiteral("id"))) || !insertNew(timeIds, time.value(QStringLiteral("id")))
            || !isWholeNumberInRange(time.value(QStringLiteral("hour")), 0, 23)
            || !isWholeNumberInRange(time.value(QStringLiteral("minute")), 0, 59)
            || !time.value(QStringLiteral("enabled")).isBool())
            return false;
    }

    const QJsonValue planValue = schedule.value(QStringLiteral("workPlan"));
    if (planValue.isUndefined() || planValue.isNull())
        return true;
    if (!planValue.isObject()
        || !hasOnlyAllowedKeys(planValue.toObject(), {QStringLiteral("periods"), QStringLiteral("weekdays"),
                                                      QStringLiteral("weeklyOverrides"), QStringLiteral("dateOverrides")}))
        return false;
    const QJsonObject plan = planValue.toObject();
    const QJsonValue weekdays = plan.value(QStringLiteral("weekdays"));
    if (!weekdays.isArray() || weekdays.toArray().size() > 7)
        return false;
    QSet<int> days;
    for (const QJsonValue &day : weekdays.toArray()) {
        if (!isWholeNumberInRange(day, 1, 7) || days.contains(day.toInt()))
            return false;
        days.insert(day.toInt());
    }
    int total = 0;
    return isValidSchedulePeriod(plan.value(QStringLiteral("periods")), total)
        && validOverrides(plan.value(QStringLiteral("weeklyOverrides")), isWeekdayKey, total)
        && validOverrides(plan.value(QStringLiteral("dateOverrides")), isDateKey, total);
}

bool validShortcuts(const QJsonValue &value)
{
    static const QSet<QString> itemKeys {QStringLiteral("id"),      QStringLiteral("kind"),   QStringLiteral("name"),
                                         QStringLiteral("website"), QStringLiteral("pinned"), QStringLiteral("tagColor"),
                                         QStringLiteral("groupID")};
    static const QSet<QString> kinds {QStringLiteral("application"), QStringLiteral("folder"), QStringLiteral("file"),
                                      QStringLiteral("website")};
    static const QSet<QString> colors {QStringLiteral("blue"),  QStringLiteral("red"),    QStringLiteral("orange"),
                                       QStringLiteral("yellow"), QStringLiteral("green"), QStringLiteral("purple"),
                                       QStringLiteral("gray")};
    if (!value.isObject() || !hasOnlyAllowedKeys(value.toObject(), {QStringLiteral("items"), QStringLiteral("groups")}))
        return false;
    const QJsonValue items = value.toObject().value(QStringLiteral("items"));
    const QJsonValue groups = value.toObject().value(QStringLiteral("groups"));
    if (!items.isArray() || items.toArray().size() > 2000 || !groups.isArray() || groups.toArray().size() > 200)
        return false;

    QSet<QString> groupIds;
    for (const QJsonValue &entry : groups.toArray()) {
        const QJsonObject group = entry.toObject();
        if (!entry.isObject() || !hasOnlyAllowedKeys(group, {QStringLiteral("id"), QStringLiteral("name")})
            || !isCanonicalUuid(group.value(QStringLiteral("id"))) || !isValidPortableName(group.value(QStringLiteral("name")))
            || !insertNew(groupIds, group.value(QStringLiteral("id"))))
            return false;
    }

    QSet<QString> itemIds;
    int pinned = 0;
    for (const QJsonValue &entry : items.toArray()) {
        const QJsonObject item = entry.toObject();
        if (!entry.isObject() || !hasOnlyAllowedKeys(item, itemKeys))
            return false;
        const QJsonValue id = item.value(QStringLiteral("id"));
        const QJsonValue pin = item.value(QStringLiteral("pinned"));
        const QJsonValue kind = item.value(QStringLiteral("kind"));
        if (!isCanonicalUuid(id) || !insertNew(itemIds, id) || !isValidPortableName(item.value(QStringLiteral("name")))
            || !pin.isBool() || !kind.isString() || !kinds.contains(kind.toString()))
            return false;
        if (pin.toBool() && ++pinned > 6)
            return false;
        const QJsonValue color = item.value(QStringLiteral("tagColor"));
        if (!color.isUndefined() && !color.isNull() && (!color.isString() || !colors.contains(color.toString())))
            return false;
        const QJsonValue group = item.value(QStringLiteral("groupID"));
        if (!group.isUndefined() && !group.isNull()
            && (!isCanonicalUuid(group) || !groupIds.contains(group.toString().toLower())))
            return false;
        const QJsonValue website = item.value(QStringLiteral("website"));
        if (kind.toString() != QLatin1String("website") ? !(website.isUndefined() || website.isNull())
                                                         : !isWebsite(website))
            return false;
    }
    return true;
}

} // namespace

bool isWholeNumberInRange(const QJsonValue &value, int minimum, int maximum)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && number >= minimum && number <= maximum && std::floor(number) == number;
}

bool hasOnlyAllowedKeys(const QJsonObject &object, const QSet<QString> &keys)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!keys.contains(it.key()))
            return false;
    }
    return true;
}

bool isValidPortableName(const QJsonValue &value)
{
    if (!value.isString())
        return false;
    const QString name = value.toString();
    return !name.trimmed().isEmpty() && name.toUcs4().size() <= 500 && !name.contains(QChar(u'\0'));
}

bool isCanonicalUuid(const QJsonValue &value)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[a-f0-9]{8}(-[a-f0-9]{4}){3}-[a-f0-9]{12}\\z"),
                                            QRegularExpression::CaseInsensitiveOption);
    return value.isString() && pattern.match(value.toString()).hasMatch();
}

bool isValidSchedulePeriod(const QJsonValue &periods, int &total)
{
    if (!periods.isArray())
        return false;
    const QJsonArray list = periods.toArray();
    total += int(list.size());
    if (total > 5000)
        return false;
    QSet<QString> ids;
    for (const QJsonValue &entry : list) {
        const QJsonObject period = entry.toObject();
        const QJsonValue start = period.value(QStringLiteral("start"));
        const QJsonValue end = period.value(QStringLiteral("end"));
        if (!entry.isObject()
            || !hasOnlyAllowedKeys(period, {QStringLiteral("id"), QStringLiteral("start"), QStringLiteral("end"),
                                            QStringLiteral("enabled")})
            || !isCanonicalUuid(period.value(QStringLiteral("id"))) || !insertNew(ids, period.value(QStringLiteral("id")))
            || !isWholeNumberInRange(start, 0, 1439) || !isWholeNumberInRange(end, 0, 1439)
            || start.toDouble() == end.toDouble() || !period.value(QStringLiteral("enabled")).isBool())
            return false;
    }
    return true;
}

bool validateCloudPortableSections(const QJsonObject &sections)
{
    if (sections.isEmpty()
        || !hasOnlyAllowedKeys(sections, {QStringLiteral("preferences"), QStringLiteral("schedule"), QStringLiteral("shortcuts")})
        || QJsonDocument(sections).toJson(QJsonDocument::Compact).size() > 262144)
        return false;
    if (sections.contains(QStringLiteral("preferences")) && !validPreferences(sections.value(QStringLiteral("preferences"))))
        return false;
    if (sections.contains(QStringLiteral("schedule")) && !validSchedule(sections.value(QStringLiteral("schedule"))))
        return false;
    return !sections.contains(QStringLiteral("shortcuts")) || validShortcuts(sections.value(QStringLiteral("shortcuts")));
}
