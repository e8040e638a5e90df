#include "tools/localtools.h"

#include "profile/identity.h"
#include "profile/reminderminutes.h"
#include "tools/variantvalues.h"

#include <QtCore/QDate>
#include <QtCore/QDir>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSet>
#include <QtCore/QUrl>

#include <cmath>

using namespace VariantValues;

namespace {

const QString kShortcutsInvalid = QStringLiteral("快捷方式格式、数量或分组无效。");

bool setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

bool isIsoDateKey(const QString &key)
{
    const QDate date = QDate::fromString(key, Qt::ISODate);
    return date.isValid() && date.toString(Qt::ISODate) == key;
}

bool isWeekdayKey(const QString &key)
{
    return key.size() == 1 && key.at(0) >= u'1' && key.at(0) <= u'7';
}

// Trimmed, with every control character (category Cc) turned into a space first.
QString cleanName(const QString &name)
{
    QString cleaned = name;
    for (QChar &c : cleaned) {
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }
    return cleaned.trimmed();
}

QVariant canonicalId(const QVariant &value)
{
    const QString normalized = Identity::normalizeUuid(value.toString());
    return isText(value) && !normalized.isEmpty() ? QVariant(normalized) : value;
}

QVariantList canonicalIds(const QVariantList &entries)
{
    QVariantList out;
    for (const QVariant &entry : entries) {
        if (!isMap(entry)) {
            out.append(entry);
            continue;
        }
        QVariantMap map = entry.toMap();
        if (map.contains(QStringLiteral("id")))
            map.insert(QStringLiteral("id"), canonicalId(map.value(QStringLiteral("id"))));
        out.append(map);
    }
    return out;
}

QVariant canonicalPeriodMap(const QVariant &value)
{
    if (!isMap(value))
        return value;
    QVariantMap map = value.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (isList(it.value()))
            it.value() = canonicalIds(it.value().toList());
    }
    return map;
}

} // namespace

bool LocalTools::isUuid(const QString &text)
{
    return Identity::isUuid(text);
}

QString LocalTools::normalizeUuid(const QString &text)
{
    return Identity::normalizeUuid(text);
}

bool LocalTools::hasOnlyKeys(const QVariantMap &map, const QStringList &keys)
{
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!keys.contains(it.key()))
            return false;
    }
    return true;
}

bool LocalTools::isNumberInRange(const QVariant &value, double minimum, double maximum)
{
    const int type = value.typeId();
    if (type == QMetaType::Bool || type == QMetaType::QString || type == QMetaType::QByteArray
        || type == QMetaType::QChar || isList(value) || isMap(value))
        return false;
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok && std::isfinite(number) && number >= minimum && number <= maximum;
}

bool LocalTools::isIntegerInRange(const QVariant &value, int minimum, int maximum)
{
    return isNumberInRange(value, minimum, maximum) && std::floor(value.toDouble()) == value.toDouble();
}

QByteArray LocalTools::compactJson(const QVariantMap &map)
{
    return QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact);
}

QString LocalTools::normalizedWebAddress(const QString &text, QString *error)
{
    QString address = text.trimmed();
    static const QString asciiSpace = QStringLiteral(" \t\n\v\f\r");
    bool hasSpace = false;
    for (const QChar c : address)
        hasSpace = hasSpace || asciiSpace.contains(c);
    if (address.isEmpty() || address.contains(u'\\') || hasSpace
        || address.startsWith(QLatin1String("http//"), Qt::CaseInsensitive)
        || address.startsWith(QLatin1String("https//"), Qt::CaseInsensitive)) {
        setError(error, QStringLiteral("请输入有效的网址。"));
        return QString();
    }
    if (!address.contains(QLatin1String("://"))) {
        if (address.contains(u':') || address.startsWith(u'/')) {
            setError(error, QStringLiteral("仅支持 http 或 https 网页地址。"));
            return QString();
        }
        address.prepend(QLatin1String("https://"));
    }
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host(QUrl::FullyDecoded).isEmpty() || !url.userInfo().isEmpty()) {
        setError(error, QStringLiteral("请输入没有账号密码的 http 或 https 网页地址。"));
        return QString();
    }
    return url.toString(QUrl::FullyEncoded);
}

bool LocalTools::normalizeRoom(const QVariantMap &room)
{
    static const QStringList keys {QStringLiteral("mode"), QStringLiteral("fixedWeather"), QStringLiteral("fixedPhase"),
                                   QStringLiteral("motion"), QStringLiteral("location")};
    static const QStringList modes {QStringLiteral("daylight"), QStringLiteral("weather"), QStringLiteral("fixed")};
    static const QStringList weathers {QStringLiteral("clear"), QStringLiteral("cloudy"), QStringLiteral("rain"),
                                       QStringLiteral("rainstorm"), QStringLiteral("snow"), QStringLiteral("fog")};
    static const QStringList phases {QStringLiteral("day"), QStringLiteral("dusk"), QStringLiteral("night")};
    static const QStringList motions {QStringLiteral("standard"), QStringLiteral("light"), QStringLiteral("off")};
    if (!hasOnlyKeys(room, keys) || !modes.contains(room.value(QStringLiteral("mode")).toString())
        || !weathers.contains(room.value(QStringLiteral("fixedWeather")).toString())
        || !phases.contains(room.value(QStringLiteral("fixedPhase")).toString())
        || !motions.contains(room.value(QStringLiteral("motion")).toString()))
        return false;
    if (!room.contains(QStringLiteral("location")))
        return true;
    const QVariantMap location = asMap(room.value(QStringLiteral("location")));
    const QString name = location.value(QStringLiteral("name")).toString();
    return hasOnlyKeys(location, {QStringLiteral("name"), QStringLiteral("latitude"), QStringLiteral("longitude")})
        && !name.trimmed().isEmpty() && name.size() <= 60
        && isNumberInRange(location.value(QStringLiteral("latitude")), -90, 90)
        && isNumberInRange(location.value(QStringLiteral("longitude")), -180, 180);
}

bool LocalTools::validateShortcuts(const QVariantList &shortcuts, const QVariantList &groups, bool shared,
                                   QString *error, QString *rule)
{
    static const QStringList groupKeys {QStringLiteral("id"), QStringLiteral("name")};
    static const QStringList localKeys {QStringLiteral("id"),       QStringLiteral("kind"),     QStringLiteral("name"),
                                        QStringLiteral("target"),   QStringLiteral("pinned"),   QStringLiteral("bookmark"),
                                        QStringLiteral("identity"), QStringLiteral("tagColor"), QStringLiteral("groupID")};
    static const QStringList sharedKeys {QStringLiteral("id"),     QStringLiteral("kind"),     QStringLiteral("name"),
                                         QStringLiteral("website"), QStringLiteral("pinned"), QStringLiteral("tagColor"),
                                         QStringLiteral("groupID")};
    static const QStringList kinds {QStringLiteral("website"), QStringLiteral("application"), QStringLiteral("folder"),
                                    QStringLiteral("file")};
    static const QStringList colors {QStringLiteral("blue"),   QStringLiteral("red"),    QStringLiteral("orange"),
                                     QStringLiteral("yellow"), QStringLiteral("green"), QStringLiteral("purple"),
                                     QStringLiteral("gray")};
    const auto refuse = [error, rule](const QString &broken, const QString &text = kShortcutsInvalid) {
        if (rule)
            *rule = broken;
        return setError(error, text);
    };

    if (shortcuts.size() > maxShortcuts || groups.size() > maxGroups)
        return refuse(QStringLiteral("快捷方式或分组数量超出上限"));

    QSet<QString> groupIds;
    QSet<QString> groupNames;
    for (const QVariant &entry : groups) {
        const QVariantMap group = entry.toMap();
        const QString id = group.value(QStringLiteral("id")).toString();
        const QString name = group.value(QStringLiteral("name")).toString().trimmed();
        const QString folded = name.toCaseFolded();
        if (!hasOnlyKeys(group, groupKeys) || !isUuid(id) || groupIds.contains(id))
            return refuse(QStringLiteral("分组字段或标识无效"));
        if (name.isEmpty() || name.size() > 500 || groupNames.contains(folded))
            return refuse(QStringLiteral("分组名称为空、过长或重复"));
        groupIds.insert(id);
        groupNames.insert(folded);
    }

    QSet<QString> ids;
    int pinned = 0;
    for (const QVariant &entry : shortcuts) {
        const QVariantMap shortcut = entry.toMap();
        const QString id = shortcut.value(QStringLiteral("id")).toString();
        const QString kind = shortcut.value(QStringLiteral("kind")).toString();
        const QString name = shortcut.value(QStringLiteral("name")).toString().trimmed();
        const QVariant pin = shortcut.value(QStringLiteral("pinned"));
        if (!hasOnlyKeys(shortcut, shared ? sharedKeys : localKeys))
            return refuse(QStringLiteral("快捷方式含有不允许的字段"));
        if (!isUuid(id) || ids.contains(id))
            return refuse(QStringLiteral("快捷方式标识无效或重复"));
        if (!kinds.contains(kind) || name.isEmpty() || name.size() > 500 || !isBool(pin))
            return refuse(QStringLiteral("快捷方式类型、名称或置顶标记无效"));
        ids.insert(id);
        if (pin.toBool() && ++pinned > maxPinned)
            return refuse(QStringLiteral("置顶超过 6 项"));
        const QVariant group = shortcut.value(QStringLiteral("groupID"));
        if (!isAbsentOrNull(group) && !group.toString().isEmpty() && !groupIds.contains(group.toString()))
            return refuse(QStringLiteral("所属分组不存在，或与分组标识的写法不一致"));
        const QVariant color = shortcut.value(QStringLiteral("tagColor"));
        if (!isAbsentOrNull(color) && !colors.contains(color.toString()))
            return refuse(QStringLiteral("标签颜色无效"));

        if (kind == QLatin1String("website")) {
            QString reason;
            const QString address = shortcut.value(shared ? QStringLiteral("website") : QStringLiteral("target")).toString();
            if (normalizedWebAddress(address, &reason).isEmpty())
                return refuse(reason, reason);
            // A stored address obeys the same length bound as every other target.
            if (!shared && address.size() > 16384)
                return refuse(QStringLiteral("网址过长"));
        } else if (shared) {
            if (!isAbsentOrNull(shortcut.value(QStringLiteral("website"))))
                return refuse(QStringLiteral("网页以外的项目带有网址"));
        } else {
            const QString target = shortcut.value(QStringLiteral("target")).toString();
            const QByteArray bookmark
                = QByteArray::fromBase64(shortcut.value(QStringLiteral("bookmark")).toString().toLatin1());
            if (target.size() > 16384 || (!target.isEmpty() && !QDir::isAbsolutePath(target))
                || bookmark.size() > 262144 || shortcut.value(QStringLiteral("identity")).toString().size() > 512)
                return refuse(QStringLiteral("本机目标、书签或身份无效"));
        }
    }
    return true;
}

bool LocalTools::validateSchedule(const QVariant &periods)
{
    if (!isList(periods))
        return false;
    const QVariantList list = periods.toList();
    if (list.size() > 5000)
        return false;
    for (const QVariant &entry : list) {
        const QVariantMap period = asMap(entry);
        const QVariant start = period.value(QStringLiteral("start"));
        const QVariant end = period.value(QStringLiteral("end"));
        if (!hasOnlyKeys(period, {QStringLiteral("id"), QStringLiteral("start"), QStringLiteral("end"),
                                  QStringLiteral("enabled")})
            || !isIntegerInRange(start, 0, 1439) || !isIntegerInRange(end, 0, 1439)
            || start.toDouble() == end.toDouble() || !isBool(period.value(QStringLiteral("enabled"))))
            return false;
        if (period.contains(QStringLiteral("id"))) {
            const QVariant id = period.value(QStringLiteral("id"));
            if (!isText(id) || !isUuid(id.toString()))
                return false;
        }
    }
    return true;
}

bool LocalTools::validatePortableSections(const QVariantMap &sections, QString *error)
{
    if (sections.isEmpty()
        || !hasOnlyKeys(sections, {QStringLiteral("preferences"), QStringLiteral("schedule"), QStringLiteral("shortcuts")})
        || compactJson(sections).size() > maxSharedBytes)
        return setError(error, QStringLiteral("分享配置仅允许偏好、作息和去除本机绑定的快捷方式，最大 256 KB。"));

    if (sections.contains(QStringLiteral("preferences"))) {
        static const QStringList keys {
            QStringLiteral("waterMinutes"),   QStringLiteral("movementMinutes"), QStringLiteral("waterEnabled"),
            QStringLiteral("movementEnabled"), QStringLiteral("reduceMotion"),   QStringLiteral("soundEnabled"),
            QStringLiteral("breathingMinutes"), QStringLiteral("petScale"),      QStringLiteral("petAssetPack")};
        const QVariant value = sections.value(QStringLiteral("preferences"));
        if (!isMap(value) || !hasOnlyKeys(value.toMap(), keys))
            return setError(error, QStringLiteral("偏好包含未知或本机私有字段。"));
        const QVariantMap preferences = value.toMap();
        for (auto it = preferences.cbegin(); it != preferences.cend(); ++it) {
            const QString &key = it.key();
            const QVariant &entry = it.value();
            if (key.endsWith(QLatin1String("Enabled")) || key == QLatin1String("reduceMotion")) {
                if (!isBool(entry))
                    return setError(error, QStringLiteral("偏好开关格式无效。"));
            } else if (key == QLatin1String("petScale")) {
                if (!isNumberInRange(entry, 0.75, 1.4))
                    return setError(error, QStringLiteral("缩放范围无效。"));
            } else if (key == QLatin1String("petAssetPack")) {
                if (!isText(entry) || entry.toString() != QLatin1String("K7"))
                    return setError(error, QStringLiteral("当前仅支持已安装的 K7 角色。"));
            } else if (key == QLatin1String("breathingMinutes")) {
                if (!isIntegerInRange(entry, 1, 5) || entry.toDouble() == 4)
                    return setError(error, QStringLiteral("偏好时间范围无效。"));
            } else if (!isIntegerInRange(entry, ReminderMinutes::kShortest, ReminderMinutes::kLongest)) {
                return setError(error, QStringLiteral("偏好时间范围无效。"));
            }
        }
    }

    if (sections.contains(QStringLiteral("schedule"))) {
        const QVariant value = sections.value(QStringLiteral("schedule"));
        if (!isMap(value))
            return setError(error, QStringLiteral("作息格式无效。"));
        const QVariantMap schedule = value.toMap();
        if (!hasOnlyKeys(schedule, {QStringLiteral("workPlan"), QStringLiteral("legacyTimes")}))
            return setError(error, QStringLiteral("作息包含未知字段。"));
        if (schedule.contains(QStringLiteral("legacyTimes"))) {
            const QVariant times = schedule.value(QStringLiteral("legacyTimes"));
            if (!isList(times) || times.toList().size() > 100)
                return setError(error, QStringLiteral("下班时间数量无效。"));
            for (const QVariant &entry : times.toList()) {
                const QVariantMap time = asMap(entry);
                const QVariant id = time.value(QStringLiteral("id"));
                if (!hasOnlyKeys(time, {QStringLiteral("id"), QStringLiteral("hour"), QStringLiteral("minute"),
                                        QStringLiteral("enabled")})
                    || !isText(id) || !isUuid(id.toString()) || !isIntegerInRange(time.value(QStringLiteral("hour")), 0, 23)
                    || !isIntegerInRange(time.value(QStringLiteral("minute")), 0, 59)
                    || !isBool(time.value(QStringLiteral("enabled"))))
                    return setError(error, QStringLiteral("下班时间格式无效。"));
            }
        }
        const QVariant planValue = schedule.value(QStringLiteral("workPlan"));
        if (!isAbsentOrNull(planValue)) {
            const QVariantMap plan = asMap(planValue);
            const QVariant weeklyValue = plan.value(QStringLiteral("weeklyOverrides"));
            const QVariant datedValue = plan.value(QStringLiteral("dateOverrides"));
            qsizetype total = asList(plan.value(QStringLiteral("periods"))).size();
            for (const QVariant &overrides : {weeklyValue, datedValue}) {
                const QVariantMap map = asMap(overrides);
                for (auto it = map.cbegin(); it != map.cend(); ++it)
                    total += asList(it.value()).size();
            }
            const QVariant weekdays = plan.value(QStringLiteral("weekdays"));
            if (total > 5000
                || !hasOnlyKeys(plan, {QStringLiteral("periods"), QStringLiteral("weekdays"),
                                       QStringLiteral("weeklyOverrides"), QStringLiteral("dateOverrides")})
                || !validateSchedule(plan.value(QStringLiteral("periods"))) || !isList(weekdays)
                || weekdays.toList().size() > 7)
                return setError(error, QStringLiteral("工作时段无效。"));
            QSet<int> days;
            for (const QVariant &day : weekdays.toList()) {
                if (!isIntegerInRange(day, 1, 7) || days.contains(day.toInt()))
                    return setError(error, QStringLiteral("工作日无效。"));
                days.insert(day.toInt());
            }
            const struct
            {
                const QVariant &value;
                int maximum;
                bool (*keyValid)(const QString &);
            } overrides[] = {{weeklyValue, 7, isWeekdayKey}, {datedValue, 5000, isIsoDateKey}};
            for (const auto &kind : overrides) {
                if (isAbsentOrNull(kind.value))
                    continue;
                if (!isMap(kind.value) || kind.value.toMap().size() > kind.maximum)
                    return setError(error, QStringLiteral("例外作息数量无效。"));
                const QVariantMap map = kind.value.toMap();
                for (auto it = map.cbegin(); it != map.cend(); ++it) {
                    if (!kind.keyValid(it.key()) || !validateSchedule(it.value()))
                        return setError(error, QStringLiteral("例外作息格式无效。"));
                }
            }
        }
    }

    if (sections.contains(QStringLiteral("shortcuts"))) {
        const QVariantMap shortcuts = asMap(sections.value(QStringLiteral("shortcuts")));
        const QVariant items = shortcuts.value(QStringLiteral("items"));
        const QVariant groups = shortcuts.value(QStringLiteral("groups"));
        if (!hasOnlyKeys(shortcuts, {QStringLiteral("items"), QStringLiteral("groups")}) || !isList(items)
            || !isList(groups) || !validateShortcuts(items.toList(), groups.toList(), true, nullptr))
            return setError(error, QStringLiteral("分享快捷方式格式无效；不能包含本机路径、书签或身份。"));
    }
    return true;
}

bool LocalTools::validateDocument(const QVariantMap &document, const QString &profileId, const QString &ownerId,
                                  const QString &petId, QString *error)
{
    static const QStringList keys {QStringLiteral("schemaVersion"), QStringLiteral("profile"),
                                   QStringLiteral("owner"),         QStringLiteral("pet"),
                                   QStringLiteral("revision"),      QStringLiteral("shortcuts"),
                                   QStringLiteral("groups"),        QStringLiteral("room"),
                                   QStringLiteral("preferences"),   QStringLiteral("schedule")};
    const auto check = [&](const QVariantMap &candidate) {
        const auto equalText = [&candidate](const QString &key, const QString &expected) {
            const QVariant value = candidate.value(key);
            return isText(value) && value.toString() == expected;
        };
        if (!hasOnlyKeys(candidate, keys) || !isIntegerInRange(candidate.value(QStringLiteral("schemaVersion")), 1, 1)
            || !equalText(QStringLiteral("profile"), profileId) || !equalText(QStringLiteral("owner"), ownerId)
            || !equalText(QStringLiteral("pet"), petId) || !isUuid(candidate.value(QStringLiteral("revision")).toString())
            || !isList(candidate.value(QStringLiteral("shortcuts"))) || !isList(candidate.value(QStringLiteral("groups")))
            || !normalizeRoom(asMap(candidate.value(QStringLiteral("room")))))
            return setError(error, QStringLiteral("配置版本或所属档案不匹配。"));

        if (!validateShortcuts(candidate.value(QStringLiteral("shortcuts")).toList(),
                               candidate.value(QStringLiteral("groups")).toList(), false, error))
            return false;

        QVariantMap sections;
        for (const QString &key : {QStringLiteral("preferences"), QStringLiteral("schedule")}) {
            if (candidate.contains(key))
                sections.insert(key, candidate.value(key));
        }
        return sections.isEmpty() || validatePortableSections(sections, error);
    };
    if (!check(document))
        return false;
    // Every save writes the normalised form (ids in lower case, names cleaned): a document whose
    // normalised form breaks a rule, such as two ids that differ only in letter case, could be read
    // but never saved again.
    const QVariantMap normalized = normalizedDocument(document);
    return normalized == document || check(normalized);
}

QVariantMap LocalTools::normalizedDocument(const QVariantMap &source)
{
    QVariantMap document = source;
    if (document.contains(QStringLiteral("revision")))
        document.insert(QStringLiteral("revision"), canonicalId(document.value(QStringLiteral("revision"))));

    if (isList(document.value(QStringLiteral("groups")))) {
        QVariantList groups;
        for (const QVariant &entry : document.value(QStringLiteral("groups")).toList()) {
            QVariantMap group = asMap(entry);
            if (!isMap(entry)) {
                groups.append(entry);
                continue;
            }
            group.insert(QStringLiteral("id"), canonicalId(group.value(QStringLiteral("id"))));
            if (isText(group.value(QStringLiteral("name"))))
                group.insert(QStringLiteral("name"), cleanName(group.value(QStringLiteral("name")).toString()));
            groups.append(group);
        }
        document.insert(QStringLiteral("groups"), groups);
    }

    if (isList(document.value(QStringLiteral("shortcuts")))) {
        QVariantList shortcuts;
        for (const QVariant &entry : document.value(QStringLiteral("shortcuts")).toList()) {
            if (!isMap(entry)) {
                shortcuts.append(entry);
                continue;
            }
            QVariantMap shortcut = entry.toMap();
            shortcut.insert(QStringLiteral("id"), canonicalId(shortcut.value(QStringLiteral("id"))));
            if (isText(shortcut.value(QStringLiteral("groupID"))))
                shortcut.insert(QStringLiteral("groupID"), canonicalId(shortcut.value(QStringLiteral("groupID"))));
            if (isText(shortcut.value(QStringLiteral("name"))))
                shortcut.insert(QStringLiteral("name"), cleanName(shortcut.value(QStringLiteral("name")).toString()));
            if (!shortcut.contains(QStringLiteral("target")))
                shortcut.insert(QStringLiteral("target"), QString());
            shortcuts.append(shortcut);
        }
        document.insert(QStringLiteral("shortcuts"), shortcuts);
    }

    if (isMap(document.value(QStringLiteral("room")))) {
        QVariantMap room = document.value(QStringLiteral("room")).toMap();
        if (isMap(room.value(QStringLiteral("location")))) {
            QVariantMap location = room.value(QStringLiteral("location")).toMap();
            if (isText(location.value(QStringLiteral("name"))))
                location.insert(QStringLiteral("name"), cleanName(location.value(QStringLiteral("name")).toString()));
            room.insert(QStringLiteral("location"), location);
        }
        document.insert(QStringLiteral("room"), room);
    }

    if (isMap(document.value(QStringLiteral("schedule")))) {
        QVariantMap schedule = document.value(QStringLiteral("schedule")).toMap();
        if (isList(schedule.value(QStringLiteral("legacyTimes"))))
            schedule.insert(QStringLiteral("legacyTimes"), canonicalIds(schedule.value(QStringLiteral("legacyTimes")).toList()));
        if (isMap(schedule.value(QStringLiteral("workPlan")))) {
            QVariantMap plan = schedule.value(QStringLiteral("workPlan")).toMap();
            if (isList(plan.value(QStringLiteral("periods"))))
                plan.insert(QStringLiteral("periods"), canonicalIds(plan.value(QStringLiteral("periods")).toList()));
            for (const QString &key : {QStringLiteral("weeklyOverrides"), QStringLiteral("dateOverrides")}) {
                if (plan.contains(key))
                    plan.insert(key, canonicalPeriodMap(plan.value(key)));
            }
            schedule.insert(QStringLiteral("workPlan"), plan);
        }
        document.insert(QStringLiteral("schedule"), schedule);
    }
    return document;
}
