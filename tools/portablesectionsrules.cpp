/*
 * Validates portable profile sections (preferences, schedule and shortcuts) against a Form of
 * Local, Shared or Cloud. The form decides whether ids are compared ignoring case, whether the nil
 * id and repeated names are allowed, whether sections must be complete, and which shortcut fields
 * may appear. sections() is the entry for a whole bundle and calls the section checks in turn;
 * shortcutLists and periodList are also used directly. Each check stops at the first failure and
 * writes one user-facing text through error.
 */
#include "tools/portablesectionsrules.h"

#include "storage/identity.h"
#include "profile/breathingminutes.h"
#include "profile/petscale.h"
#include "profile/reminderminutes.h"
#include "profile/workperiods.h"
#include "tools/localtools.h"
#include "tools/variantvalues.h"

#include <QtCore/QDir>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QUrl>

using namespace VariantValues;

namespace PortableRules {

namespace {

// The default user text for any shortcut refusal that gives no text of its own.
const QString kShortcutsInvalid = QStringLiteral("快捷方式格式、数量或分组无效。");

// Always returns false, so a failing check can return this call directly.
bool setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

bool hasOnlyKeys(const QVariantMap &map, const QStringList &keys)
{
    return LocalTools::hasOnlyKeys(map, keys);
}

// The cloud copy's ids are unique ignoring case; the local ones as written.
QString idKey(const QVariant &id, Form form)
{
    // In the Cloud form, ids differing only in letter case fall on the same key and count as
    // duplicates.
    return form == Form::Cloud ? id.toString().toLower() : id.toString();
}

// The cloud form: canonical in either case, nil allowed. The others: any UUID text but the nil one.
bool isIdOf(const QVariant &id, Form form)
{
    return form == Form::Cloud ? isCloudId(id) : isText(id) && Identity::isUuid(id.toString());
}

// The cloud copy's address: bounded, no white space, backslash or NUL anywhere, parsed tolerantly.
bool isCloudWebsite(const QVariant &value)
{
    // Matches any whitespace, a backslash or a NUL character.
    static const QRegularExpression forbidden(QStringLiteral("[\\s\\\\\\x{0}]"));
    if (!isText(value))
        return false;
    QString text = value.toString();
    // The 16384-character bound is checked before the URL parser reads the text.
    if (text.size() > 16384 || forbidden.match(text).hasMatch())
        return false;
    // A bare host name with no scheme is read as https, so it still parses with a host.
    if (!text.contains(QLatin1String("://")))
        text.prepend(QLatin1String("https://"));
    const QUrl url(text, QUrl::TolerantMode);
    // Only http and https are accepted, with a non-empty host and no user info.
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        && !url.host(QUrl::FullyDecoded).isEmpty() && url.userInfo().isEmpty();
}

bool preferencesSection(const QVariant &value, Form form, QString *error)
{
    static const QStringList keys {
        QStringLiteral("waterMinutes"),   QStringLiteral("movementMinutes"), QStringLiteral("waterEnabled"),
        QStringLiteral("movementEnabled"), QStringLiteral("reduceMotion"),   QStringLiteral("soundEnabled"),
        QStringLiteral("breathingMinutes"), QStringLiteral("petScale"),      QStringLiteral("petAssetPack")};
    // The cloud copy is complete.
    if (!isMap(value) || !hasOnlyKeys(value.toMap(), keys) || (form == Form::Cloud && value.toMap().size() != keys.size()))
        return setError(error, QStringLiteral("偏好包含未知或本机私有字段。"));
    const QVariantMap preferences = value.toMap();
    for (auto it = preferences.cbegin(); it != preferences.cend(); ++it) {
        const QString &key = it.key();
        const QVariant &entry = it.value();
        // This covers waterEnabled, movementEnabled, soundEnabled and reduceMotion.
        if (key.endsWith(QLatin1String("Enabled")) || key == QLatin1String("reduceMotion")) {
            if (!isBool(entry))
                return setError(error, QStringLiteral("偏好开关格式无效。"));
        } else if (key == QLatin1String("petScale")) {
            if (!LocalTools::isNumberInRange(entry, PetScale::kSmallestFactor, PetScale::kLargestSharedFactor))
                return setError(error, QStringLiteral("缩放范围无效。"));
        } else if (key == QLatin1String("petAssetPack")) {
            // OriginalVideo is accepted only in the Cloud form; every other form accepts only K7.
            const bool known = entry.toString() == QLatin1String("K7")
                || (form == Form::Cloud && entry.toString() == QLatin1String("OriginalVideo"));
            if (!isText(entry) || !known)
                return setError(error, QStringLiteral("当前仅支持已安装的 K7 角色。"));
        } else if (key == QLatin1String("breathingMinutes")) {
            // The value must be in range and must also be a value that BreathingMinutes accepts.
            if (!LocalTools::isNumberInRange(entry, BreathingMinutes::kShortest, BreathingMinutes::kLongest)
                || !BreathingMinutes::accepts(entry.toDouble()))
                return setError(error, QStringLiteral("偏好时间范围无效。"));
        } else if (!LocalTools::isIntegerInRange(entry, ReminderMinutes::kShortest, ReminderMinutes::kLongest)) {
            return setError(error, QStringLiteral("偏好时间范围无效。"));
        }
    }
    return true;
}

bool scheduleSection(const QVariant &value, Form form, QString *error)
{
    if (!isMap(value))
        return setError(error, QStringLiteral("作息格式无效。"));
    const QVariantMap schedule = value.toMap();
    // legacyTimes is optional except in the Cloud form, and workPlan is always optional.
    if (!hasOnlyKeys(schedule, {QStringLiteral("workPlan"), QStringLiteral("legacyTimes")})
        || (form == Form::Cloud && !schedule.contains(QStringLiteral("legacyTimes"))))
        return setError(error, QStringLiteral("作息包含未知字段。"));
    if (schedule.contains(QStringLiteral("legacyTimes"))) {
        const QVariant times = schedule.value(QStringLiteral("legacyTimes"));
        // At most 100 legacy times are allowed.
        if (!isList(times) || times.toList().size() > 100)
            return setError(error, QStringLiteral("下班时间数量无效。"));
        QSet<QString> ids;
        for (const QVariant &entry : times.toList()) {
            const QVariantMap time = asMap(entry);
            const QVariant id = time.value(QStringLiteral("id"));
            if (!hasOnlyKeys(time, {QStringLiteral("id"), QStringLiteral("hour"), QStringLiteral("minute"),
                                    QStringLiteral("enabled")})
                || !isIdOf(id, form) || !LocalTools::isIntegerInRange(time.value(QStringLiteral("hour")), 0, 23)
                || !LocalTools::isIntegerInRange(time.value(QStringLiteral("minute")), 0, 59)
                || !isBool(time.value(QStringLiteral("enabled"))))
                return setError(error, QStringLiteral("下班时间格式无效。"));
            // Duplicate legacy time ids are rejected only in the Cloud form.
            if (form == Form::Cloud) {
                if (ids.contains(idKey(id, form)))
                    return setError(error, QStringLiteral("下班时间格式无效。"));
                ids.insert(idKey(id, form));
            }
        }
    }
    const QVariant planValue = schedule.value(QStringLiteral("workPlan"));
    // An absent or null workPlan means there is no plan, and the schedule passes.
    if (isAbsentOrNull(planValue))
        return true;
    const QVariantMap plan = asMap(planValue);
    const QVariant weeklyValue = plan.value(QStringLiteral("weeklyOverrides"));
    const QVariant datedValue = plan.value(QStringLiteral("dateOverrides"));
    // Counted over every list before any is read; a list that is not one fails on its own below.
    qsizetype total = asList(plan.value(QStringLiteral("periods"))).size();
    for (const QVariant &overrides : {weeklyValue, datedValue}) {
        const QVariantMap map = asMap(overrides);
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            total += asList(it.value()).size();
    }
    const QVariant weekdays = plan.value(QStringLiteral("weekdays"));
    // This checks the combined period cap, the plan's keys, the base period list, and a weekday
    // list no longer than kWeekdays.
    if (total > WorkPeriods::kMostPeriods
        || !hasOnlyKeys(plan, {QStringLiteral("periods"), QStringLiteral("weekdays"), QStringLiteral("weeklyOverrides"),
                               QStringLiteral("dateOverrides")})
        || !periodList(plan.value(QStringLiteral("periods")), form) || !isList(weekdays)
        || weekdays.toList().size() > WorkPeriods::kWeekdays)
        return setError(error, QStringLiteral("工作时段无效。"));
    QSet<int> days;
    for (const QVariant &day : weekdays.toList()) {
        // Each weekday must be a number in range that WorkPeriods accepts, and may appear only
        // once, compared after toInt.
        if (!LocalTools::isNumberInRange(day, WorkPeriods::kFirstWeekday, WorkPeriods::kLastWeekday)
            || !WorkPeriods::isWeekday(day.toDouble()) || days.contains(day.toInt()))
            return setError(error, QStringLiteral("工作日无效。"));
        days.insert(day.toInt());
    }
    // Pairs each override map with its own cap on entries and its own key test.
    const struct
    {
        const QVariant &value;
        int maximum;
        bool (*keyValid)(const QString &);
    } overrides[] = {{weeklyValue, WorkPeriods::kMostWeeklyOverrides, WorkPeriods::isWeekdayKey},
                     {datedValue, WorkPeriods::kMostDateOverrides, WorkPeriods::isDateKey}};
    for (const auto &kind : overrides) {
        // An absent or null override map is skipped.
        if (isAbsentOrNull(kind.value))
            continue;
        if (!isMap(kind.value) || kind.value.toMap().size() > kind.maximum)
            return setError(error, QStringLiteral("例外作息数量无效。"));
        const QVariantMap map = kind.value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            // Each override value must itself be a valid period list. No running total is passed
            // because the total was already counted above.
            if (!kind.keyValid(it.key()) || !periodList(it.value(), form))
                return setError(error, QStringLiteral("例外作息格式无效。"));
        }
    }
    return true;
}

} // namespace

bool isCloudName(const QVariant &value)
{
    // A name passes if it is not blank after trimming, has at most 500 code points counted
    // untrimmed, and contains no NUL. For example, 500 emoji pass here even though they take 1000
    // UTF-16 units.
    if (!isText(value))
        return false;
    const QString name = value.toString();
    return !name.trimmed().isEmpty() && name.toUcs4().size() <= 500 && !name.contains(QChar(u'\0'));
}

bool isCloudId(const QVariant &value)
{
    // Any letter case is accepted, and so is the nil UUID.
    return isText(value) && Identity::matchesUuid(value.toString(), Identity::UuidAnyCase | Identity::UuidNil);
}

bool periodList(const QVariant &periods, Form form, int *total)
{
    // total is an optional running count shared across calls. This list's size is added first, and
    // the call fails once the sum exceeds kMostPeriods, even if the list itself is valid.
    if (!isList(periods))
        return false;
    const QVariantList list = periods.toList();
    if (total) {
        *total += int(list.size());
        if (*total > WorkPeriods::kMostPeriods)
            return false;
    }
    if (list.size() > WorkPeriods::kMostPeriods)
        return false;
    QSet<QString> ids;
    for (const QVariant &entry : list) {
        const QVariantMap period = asMap(entry);
        const QVariant start = period.value(QStringLiteral("start"));
        const QVariant end = period.value(QStringLiteral("end"));
        // Each period may use only these four keys, must have a start and end in the minute range
        // that form a span WorkPeriods accepts, and must have a boolean enabled.
        if (!hasOnlyKeys(period, {QStringLiteral("id"), QStringLiteral("start"), QStringLiteral("end"),
                                  QStringLiteral("enabled")})
            || !LocalTools::isNumberInRange(start, WorkPeriods::kFirstMinute, WorkPeriods::kLastMinute)
            || !LocalTools::isNumberInRange(end, WorkPeriods::kFirstMinute, WorkPeriods::kLastMinute)
            || !WorkPeriods::isSpan(start.toDouble(), end.toDouble()) || !isBool(period.value(QStringLiteral("enabled"))))
            return false;
        // Local periods may leave out their id; the cloud copy's carry one each, unique ignoring case.
        const QVariant id = period.value(QStringLiteral("id"));
        if (form == Form::Cloud) {
            // In the Cloud form every period needs an id.
            if (!isCloudId(id) || ids.contains(idKey(id, form)))
                return false;
            ids.insert(idKey(id, form));
        } else if (period.contains(QStringLiteral("id")) && !isIdOf(id, form)) {
            return false;
        }
    }
    return true;
}

bool shortcutLists(const QVariantList &shortcuts, const QVariantList &groups, Form form, QString *error, QString *rule)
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
    const bool cloud = form == Form::Cloud;
    // shared is true for both Shared and Cloud; cloud is true only for Cloud.
    const bool shared = form != Form::Local;
    const auto refuse = [error, rule](const QString &broken, const QString &text = kShortcutsInvalid) {
        if (rule)
            *rule = broken;
        return setError(error, text);
    };
    const auto idValid = [cloud](const QVariant &id) {
        // Outside the Cloud form the id is read as text and must pass Identity::isUuid.
        return cloud ? isCloudId(id) : Identity::isUuid(id.toString());
    };
    // Local names count trimmed UTF-16 units; the cloud copy's are checked untrimmed, in code points.
    const auto nameValid = [cloud](const QVariant &value) {
        if (cloud)
            return isCloudName(value);
        const QString name = value.toString().trimmed();
        return !name.isEmpty() && name.size() <= 500;
    };

    // The count caps are checked before any entry is read.
    if (shortcuts.size() > LocalTools::maxShortcuts || groups.size() > LocalTools::maxGroups)
        return refuse(QStringLiteral("快捷方式或分组数量超出上限"));

    QSet<QString> groupIds;
    QSet<QString> groupNames;
    for (const QVariant &entry : groups) {
        const QVariantMap group = entry.toMap();
        const QVariant id = group.value(QStringLiteral("id"));
        // Each group may carry only an id and a name, and its id must be valid and unique under
        // idKey.
        if (!hasOnlyKeys(group, groupKeys) || !idValid(id) || groupIds.contains(idKey(id, form)))
            return refuse(QStringLiteral("分组字段或标识无效"));
        // The cloud copy lets names repeat.
        const QString folded = group.value(QStringLiteral("name")).toString().trimmed().toCaseFolded();
        // Repeated names (trimmed and case-folded) are refused outside the Cloud form. The set is
        // still filled in the Cloud form, but there it is never consulted.
        if (!nameValid(group.value(QStringLiteral("name"))) || (!cloud && groupNames.contains(folded)))
            return refuse(QStringLiteral("分组名称为空、过长或重复"));
        groupIds.insert(idKey(id, form));
        groupNames.insert(folded);
    }

    QSet<QString> ids;
    int pinned = 0;
    for (const QVariant &entry : shortcuts) {
        const QVariantMap shortcut = entry.toMap();
        const QVariant id = shortcut.value(QStringLiteral("id"));
        const QVariant kind = shortcut.value(QStringLiteral("kind"));
        const QVariant pin = shortcut.value(QStringLiteral("pinned"));
        // The Shared and Cloud forms allow a website field and drop target, bookmark and identity;
        // the Local form is the reverse.
        if (!hasOnlyKeys(shortcut, shared ? sharedKeys : localKeys))
            return refuse(QStringLiteral("快捷方式含有不允许的字段"));
        if (!idValid(id) || ids.contains(idKey(id, form)))
            return refuse(QStringLiteral("快捷方式标识无效或重复"));
        // In the Cloud form, kind must actually be text, not just convert to one of the allowed
        // names.
        if (!kinds.contains(kind.toString()) || (cloud && !isText(kind))
            || !nameValid(shortcut.value(QStringLiteral("name"))) || !isBool(pin))
            return refuse(QStringLiteral("快捷方式类型、名称或置顶标记无效"));
        ids.insert(idKey(id, form));
        // The counter increases only for pinned entries, so the first entry beyond maxPinned is
        // refused.
        if (pin.toBool() && ++pinned > LocalTools::maxPinned)
            return refuse(QStringLiteral("置顶超过 6 项"));
        // A local group reference may be empty and must be written as the group's id; the cloud copy's
        // is a canonical id that matches a group ignoring case.
        const QVariant group = shortcut.value(QStringLiteral("groupID"));
        // Local references are compared exactly as written, while Cloud references match a group
        // ignoring case. In the other forms an empty reference counts as found.
        const bool groupFound = cloud ? isCloudId(group) && groupIds.contains(idKey(group, form))
                                      : group.toString().isEmpty() || groupIds.contains(group.toString());
        if (!isAbsentOrNull(group) && !groupFound)
            return refuse(QStringLiteral("所属分组不存在，或与分组标识的写法不一致"));
        const QVariant color = shortcut.value(QStringLiteral("tagColor"));
        // An absent or null colour is allowed; otherwise it must be one of the seven names.
        if (!isAbsentOrNull(color) && !colors.contains(color.toString()))
            return refuse(QStringLiteral("标签颜色无效"));

        if (kind.toString() == QLatin1String("website")) {
            const QVariant address = shortcut.value(shared ? QStringLiteral("website") : QStringLiteral("target"));
            // A Cloud website entry is fully checked by isCloudWebsite, and the rest of the loop
            // body is skipped.
            if (cloud) {
                if (!isCloudWebsite(address))
                    return refuse(QStringLiteral("网址无效"));
                continue;
            }
            // A stored address obeys the same length bound as every other target, checked before a URL
            // parser reads it.
            if (!shared && address.toString().size() > 16384)
                return refuse(QStringLiteral("网址过长"));
            QString reason;
            // The normaliser's reason is used as both the rule and the user text.
            if (LocalTools::normalizedWebAddress(address.toString(), &reason).isEmpty())
                return refuse(reason, reason);
        } else if (shared) {
            // In the Shared and Cloud forms, a non-website entry must not carry a website.
            if (!isAbsentOrNull(shortcut.value(QStringLiteral("website"))))
                return refuse(QStringLiteral("网页以外的项目带有网址"));
        } else {
            const QString target = shortcut.value(QStringLiteral("target")).toString();
            const QByteArray bookmark
                = QByteArray::fromBase64(shortcut.value(QStringLiteral("bookmark")).toString().toLatin1());
            // A local target must be empty or absolute and at most 16384 characters. The decoded
            // bookmark may be at most 262144 bytes, and the identity text at most 512 characters.
            if (target.size() > 16384 || (!target.isEmpty() && !QDir::isAbsolutePath(target))
                || bookmark.size() > 262144 || shortcut.value(QStringLiteral("identity")).toString().size() > 512)
                return refuse(QStringLiteral("本机目标、书签或身份无效"));
        }
    }
    return true;
}

bool sections(const QVariantMap &sections, Form form, QString *error)
{
    // The bundle must be non-empty, may use only the three section keys, and must fit in
    // maxSharedBytes once written as compact JSON. Only after that are the present sections
    // checked one by one.
    if (sections.isEmpty()
        || !hasOnlyKeys(sections, {QStringLiteral("preferences"), QStringLiteral("schedule"), QStringLiteral("shortcuts")})
        || LocalTools::compactJson(sections).size() > LocalTools::maxSharedBytes)
        return setError(error, QStringLiteral("分享配置仅允许偏好、作息和去除本机绑定的快捷方式，最大 256 KB。"));
    if (sections.contains(QStringLiteral("preferences"))
        && !preferencesSection(sections.value(QStringLiteral("preferences")), form, error))
        return false;
    if (sections.contains(QStringLiteral("schedule")) && !scheduleSection(sections.value(QStringLiteral("schedule")), form, error))
        return false;
    if (sections.contains(QStringLiteral("shortcuts"))) {
        const QVariantMap shortcuts = asMap(sections.value(QStringLiteral("shortcuts")));
        const QVariant items = shortcuts.value(QStringLiteral("items"));
        const QVariant groups = shortcuts.value(QStringLiteral("groups"));
        // Shortcuts in a bundle are always held to a shared form: Cloud stays Cloud, and both
        // Local and Shared become Shared, so local bindings are refused.
        const Form listForm = form == Form::Cloud ? Form::Cloud : Form::Shared;
        if (!hasOnlyKeys(shortcuts, {QStringLiteral("items"), QStringLiteral("groups")}) || !isList(items)
            || !isList(groups) || !shortcutLists(items.toList(), groups.toList(), listForm, nullptr))
            return setError(error, QStringLiteral("分享快捷方式格式无效；不能包含本机路径、书签或身份。"));
    }
    return true;
}

} // namespace PortableRules
