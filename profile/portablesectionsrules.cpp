/*
 * Checks the portable sections of a configuration (preferences, schedule and shortcuts) in the
 * local, shared or cloud form. The cloud copy must be complete in places, allows nil and any-case
 * ids, and compares ids ignoring case. Each check stops at the first broken rule and reports it
 * through a Report, which fills whichever of message, rule words and Fault the caller supplied and
 * returns false. sections checks a whole set: it bounds the set's size, then hands each present
 * section to its own check. shortcutLists and periodList are also called on their own, with their
 * own out-pointers.
 */
#include "profile/portablesectionsrules.h"

#include "profile/breathingminutes.h"
#include "profile/petscale.h"
#include "profile/reminderminutes.h"
#include "profile/variantvalues.h"
#include "profile/webaddress.h"
#include "profile/workperiods.h"
#include "storage/identity.h"

#include <QtCore/QDir>
#include <QtCore/QSet>

using namespace VariantValues;

namespace PortableRules {

namespace {

// Every refusal from shortcutLists carries this message, except a web address refusal, which puts
// its own reason in its place.
const QString kShortcutsInvalid = QStringLiteral("快捷方式格式、数量或分组无效。");

// Where a check writes a refusal: the message, the few words of the broken rule and its fault.
struct Report
{
    QString *error = nullptr;
    QString *rule = nullptr;
    Fault *fault = nullptr;

    // Always returns false, so a check can record the refusal and fail in one return statement;
    // out-pointers left null are skipped.
    bool operator()(Fault what, const QString &text, const QString &broken = QString()) const
    {
        if (error)
            *error = text;
        if (rule)
            *rule = broken;
        if (fault)
            *fault = what;
        return false;
    }
};

// The members a map must have before any of them is read.
bool hasKeys(const QVariantMap &map, const QStringList &keys)
{
    // An empty key list holds trivially. Callers run hasOnlyKeys first, so an unknown member is
    // reported before a missing one.
    for (const QString &key : keys) {
        if (!map.contains(key))
            return false;
    }
    return true;
}

// The cloud copy's ids are unique ignoring case; the local ones as written.
QString idKey(const QVariant &id, Form form)
{
    // Example: two cloud ids that differ only in letter case give the same key and count as a
    // repeat; locally they stay distinct.
    return form == Form::Cloud ? id.toString().toLower() : id.toString();
}

// The cloud form: canonical in either case, nil allowed. The others: any UUID text but the nil one.
bool isIdOf(const QVariant &id, Form form)
{
    return form == Form::Cloud ? isCloudId(id) : isText(id) && Identity::isUuid(id.toString());
}

// Checks the preferences object: only the nine listed keys, all nine in the cloud copy, and each
// value of its own kind.
bool preferencesSection(const QVariant &value, Form form, const Report &report)
{
    static const QStringList keys {
        QStringLiteral("waterMinutes"),   QStringLiteral("movementMinutes"), QStringLiteral("waterEnabled"),
        QStringLiteral("movementEnabled"), QStringLiteral("reduceMotion"),   QStringLiteral("soundEnabled"),
        QStringLiteral("breathingMinutes"), QStringLiteral("petScale"),      QStringLiteral("petAssetPack")};
    const QString foreign = QStringLiteral("偏好包含未知或本机私有字段。");
    if (!isMap(value))
        return report(Fault::NotObject, foreign);
    const QVariantMap preferences = value.toMap();
    if (!hasOnlyKeys(preferences, keys))
        return report(Fault::UnknownMember, foreign);
    // The cloud copy is complete.
    if (form == Form::Cloud && preferences.size() != keys.size())
        return report(Fault::MissingMember, foreign);
    const QString timeRange = QStringLiteral("偏好时间范围无效。");
    // A QVariantMap iterates in key order, so when several members are bad the alphabetically
    // first is reported: a bad breathingMinutes wins over a bad waterMinutes.
    for (auto it = preferences.cbegin(); it != preferences.cend(); ++it) {
        const QString &key = it.key();
        const QVariant &entry = it.value();
        // This branch takes waterEnabled, movementEnabled, soundEnabled and reduceMotion; the
        // final else is left with waterMinutes and movementMinutes, the reminder lengths.
        if (key.endsWith(QLatin1String("Enabled")) || key == QLatin1String("reduceMotion")) {
            if (!isBool(entry))
                return report(Fault::NotSwitch, QStringLiteral("偏好开关格式无效。"));
        } else if (key == QLatin1String("petScale")) {
            // Only the range 0.75 to 1.4 is asked here, not a whole percent as
            // PetScale::acceptsFactor asks.
            if (!isNumberInRange(entry, PetScale::kSmallestFactor, PetScale::kLargestSharedFactor))
                return report(Fault::NotNumber, QStringLiteral("缩放范围无效。"));
        } else if (key == QLatin1String("petAssetPack")) {
            const bool known = entry.toString() == QLatin1String("K7")
                || (form == Form::Cloud && entry.toString() == QLatin1String("OriginalVideo"));
            // The isText test keeps a non-string whose text happens to read K7 from passing;
            // OriginalVideo is known only in the cloud copy.
            if (!isText(entry) || !known)
                return report(Fault::UnknownPack, QStringLiteral("当前仅支持已安装的 K7 角色。"));
        } else if (key == QLatin1String("breathingMinutes")) {
            // A whole number in the choices' range first, then one of the choices.
            if (!isIntegerInRange(entry, BreathingMinutes::kShortest, BreathingMinutes::kLongest))
                return report(Fault::NotNumber, timeRange);
            if (!BreathingMinutes::accepts(entry.toDouble()))
                return report(Fault::BreathingLength, timeRange);
        } else if (!isIntegerInRange(entry, ReminderMinutes::kShortest, ReminderMinutes::kLongest)) {
            return report(Fault::NotNumber, timeRange);
        }
    }
    return true;
}

// Checks the legacy off-work times: a bounded list whose entries hold exactly id, hour, minute and
// enabled, with hour 0 to 23 and minute 0 to 59. Ids must be unique only in the cloud copy.
bool offWorkTimes(const QVariant &times, Form form, const Report &report)
{
    static const QStringList keys {QStringLiteral("id"), QStringLiteral("hour"), QStringLiteral("minute"),
                                   QStringLiteral("enabled")};
    if (!isList(times))
        return report(Fault::NotList, QStringLiteral("下班时间数量无效。"));
    // The count is refused before any entry is read, so an overlong list fails as TooLong even
    // when its entries are also malformed.
    if (times.toList().size() > kMostOffWorkTimes)
        return report(Fault::TooLong, QStringLiteral("下班时间数量无效。"));
    const QString invalid = QStringLiteral("下班时间格式无效。");
    QSet<QString> ids;
    for (const QVariant &entry : times.toList()) {
        if (!isMap(entry))
            return report(Fault::NotObject, invalid);
        const QVariantMap time = entry.toMap();
        const QVariant id = time.value(QStringLiteral("id"));
        if (!hasOnlyKeys(time, keys))
            return report(Fault::UnknownMember, invalid);
        if (!hasKeys(time, keys))
            return report(Fault::MissingMember, invalid);
        if (!isIdOf(id, form))
            return report(Fault::NotUuid, invalid);
        if (!isIntegerInRange(time.value(QStringLiteral("hour")), 0, 23)
            || !isIntegerInRange(time.value(QStringLiteral("minute")), 0, 59))
            return report(Fault::NotNumber, invalid);
        if (!isBool(time.value(QStringLiteral("enabled"))))
            return report(Fault::NotSwitch, invalid);
        if (form == Form::Cloud) {
            if (ids.contains(idKey(id, form)))
                return report(Fault::RepeatedId, invalid);
            ids.insert(idKey(id, form));
        }
    }
    return true;
}

// Checks the schedule: legacyTimes, required in the cloud copy, and an optional workPlan of
// periods, weekdays and weekly and dated overrides, each override being a list of periods.
bool scheduleSection(const QVariant &value, Form form, const Report &report)
{
    if (!isMap(value))
        return report(Fault::NotObject, QStringLiteral("作息格式无效。"));
    const QVariantMap schedule = value.toMap();
    if (!hasOnlyKeys(schedule, {QStringLiteral("workPlan"), QStringLiteral("legacyTimes")}))
        return report(Fault::UnknownMember, QStringLiteral("作息包含未知字段。"));
    if (form == Form::Cloud && !schedule.contains(QStringLiteral("legacyTimes")))
        return report(Fault::MissingMember, QStringLiteral("作息包含未知字段。"));
    // legacyTimes is checked before workPlan, and offWorkTimes writes straight into the same
    // report.
    if (schedule.contains(QStringLiteral("legacyTimes")) && !offWorkTimes(schedule.value(QStringLiteral("legacyTimes")), form, report))
        return false;
    const QVariant planValue = schedule.value(QStringLiteral("workPlan"));
    // An absent or null workPlan means no plan and passes once legacyTimes has been checked.
    if (isAbsentOrNull(planValue))
        return true;
    const QString invalidPlan = QStringLiteral("工作时段无效。");
    if (!isMap(planValue))
        return report(Fault::NotObject, invalidPlan);
    const QVariantMap plan = planValue.toMap();
    const QVariant weeklyValue = plan.value(QStringLiteral("weeklyOverrides"));
    const QVariant datedValue = plan.value(QStringLiteral("dateOverrides"));
    // Counted over every list before any is read; a list that is not one fails on its own below.
    qsizetype total = asList(plan.value(QStringLiteral("periods"))).size();
    for (const QVariant &overrides : {weeklyValue, datedValue}) {
        const QVariantMap map = asMap(overrides);
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            total += asList(it.value()).size();
    }
    // Example: 10 periods, two weekly lists of 5 and one dated list of 3 total 23, refused only
    // when kMostPeriods is below 23. periodList is later called without a total, since the sum is
    // already known.
    if (total > WorkPeriods::kMostPeriods)
        return report(Fault::TooManyPeriods, invalidPlan);
    if (!hasOnlyKeys(plan, {QStringLiteral("periods"), QStringLiteral("weekdays"), QStringLiteral("weeklyOverrides"),
                            QStringLiteral("dateOverrides")}))
        return report(Fault::UnknownMember, invalidPlan);
    if (!hasKeys(plan, {QStringLiteral("periods"), QStringLiteral("weekdays")}))
        return report(Fault::MissingMember, invalidPlan);
    Fault periodFault = Fault::None;
    // periodList reports only a Fault, so the plan's message is supplied here.
    if (!periodList(plan.value(QStringLiteral("periods")), form, nullptr, &periodFault))
        return report(periodFault, invalidPlan);
    const QVariant weekdays = plan.value(QStringLiteral("weekdays"));
    if (!isList(weekdays))
        return report(Fault::NotList, invalidPlan);
    if (weekdays.toList().size() > WorkPeriods::kWeekdays)
        return report(Fault::TooLong, invalidPlan);
    QSet<int> days;
    // Each day must be a number in the weekday range that WorkPeriods::isWeekday accepts; the set
    // catches a list naming the same day twice at its second mention.
    for (const QVariant &day : weekdays.toList()) {
        if (!isNumberInRange(day, WorkPeriods::kFirstWeekday, WorkPeriods::kLastWeekday)
            || !WorkPeriods::isWeekday(day.toDouble()))
            return report(Fault::NotNumber, QStringLiteral("工作日无效。"));
        if (days.contains(day.toInt()))
            return report(Fault::RepeatedDay, QStringLiteral("工作日无效。"));
        days.insert(day.toInt());
    }
    // A small table pairs each override map with its cap and key test, so weekly keys go through
    // isWeekdayKey and dated keys through isDateKey in one loop. It holds references to the two
    // values read above.
    const struct
    {
        const QVariant &value;
        int maximum;
        bool (*keyValid)(const QString &);
    } overrides[] = {{weeklyValue, WorkPeriods::kMostWeeklyOverrides, WorkPeriods::isWeekdayKey},
                     {datedValue, WorkPeriods::kMostDateOverrides, WorkPeriods::isDateKey}};
    for (const auto &kind : overrides) {
        if (isAbsentOrNull(kind.value))
            continue;
        if (!isMap(kind.value))
            return report(Fault::NotObject, QStringLiteral("例外作息数量无效。"));
        // This cap counts keys; the periods under each key were already counted in the total
        // above.
        if (kind.value.toMap().size() > kind.maximum)
            return report(Fault::TooManyOverrides, QStringLiteral("例外作息数量无效。"));
        const QVariantMap map = kind.value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!kind.keyValid(it.key()))
                return report(Fault::OverrideKey, QStringLiteral("例外作息格式无效。"));
            // periodFault is reused; it is read only right after a failing call, and every failing
            // path of periodList has set it.
            if (!periodList(it.value(), form, nullptr, &periodFault))
                return report(periodFault, QStringLiteral("例外作息格式无效。"));
        }
    }
    return true;
}

} // namespace

// A cloud name is a string that is not blank after trimming, at most kLongestName code points
// counted untrimmed, and free of NUL. Characters outside the BMP count once each, not as two
// UTF-16 units.
bool isCloudName(const QVariant &value)
{
    if (!isText(value))
        return false;
    const QString name = value.toString();
    return !name.trimmed().isEmpty() && name.toUcs4().size() <= kLongestName && !name.contains(QChar(u'\0'));
}

// Accepts a UUID in either letter case, and the nil one, as long as the value is a string.
bool isCloudId(const QVariant &value)
{
    return isText(value) && Identity::matchesUuid(value.toString(), Identity::UuidAnyCase | Identity::UuidNil);
}

// Checks one list of work periods and reports only a Fault. When total is given it is a running
// count shared across calls: this list's size is added first, and TooManyPeriods fires once the
// sum passes kMostPeriods, even when this list alone is short.
bool periodList(const QVariant &periods, Form form, int *total, Fault *fault)
{
    const Report report{nullptr, nullptr, fault};
    if (!isList(periods))
        return report(Fault::NotList, QString());
    const QVariantList list = periods.toList();
    if (total) {
        *total += int(list.size());
        if (*total > WorkPeriods::kMostPeriods)
            return report(Fault::TooManyPeriods, QString());
    }
    if (list.size() > WorkPeriods::kMostPeriods)
        return report(Fault::TooLong, QString());
    QSet<QString> ids;
    for (const QVariant &entry : list) {
        if (!isMap(entry))
            return report(Fault::NotObject, QString());
        const QVariantMap period = entry.toMap();
        const QVariant start = period.value(QStringLiteral("start"));
        const QVariant end = period.value(QStringLiteral("end"));
        if (!hasOnlyKeys(period, {QStringLiteral("id"), QStringLiteral("start"), QStringLiteral("end"),
                                  QStringLiteral("enabled")}))
            return report(Fault::UnknownMember, QString());
        if (!hasKeys(period, {QStringLiteral("start"), QStringLiteral("end"), QStringLiteral("enabled")}))
            return report(Fault::MissingMember, QString());
        // Range comes before isMinute, so isSpan only ever compares two accepted minutes; an empty
        // span has its own fault.
        if (!isNumberInRange(start, WorkPeriods::kFirstMinute, WorkPeriods::kLastMinute)
            || !isNumberInRange(end, WorkPeriods::kFirstMinute, WorkPeriods::kLastMinute)
            || !WorkPeriods::isMinute(start.toDouble()) || !WorkPeriods::isMinute(end.toDouble()))
            return report(Fault::NotNumber, QString());
        if (!WorkPeriods::isSpan(start.toDouble(), end.toDouble()))
            return report(Fault::EmptyPeriod, QString());
        if (!isBool(period.value(QStringLiteral("enabled"))))
            return report(Fault::NotSwitch, QString());
        // Local periods may leave out their id; the cloud copy's carry one each, unique ignoring case.
        const QVariant id = period.value(QStringLiteral("id"));
        if (form == Form::Cloud) {
            if (!isCloudId(id))
                return report(Fault::NotUuid, QString());
            if (ids.contains(idKey(id, form)))
                return report(Fault::RepeatedId, QString());
            ids.insert(idKey(id, form));
        } else if (period.contains(QStringLiteral("id")) && !isIdOf(id, form)) {
            return report(Fault::NotUuid, QString());
        }
    }
    return true;
}

// Checks shortcut groups and then shortcut items, since items refer to groups by id. The shared
// and cloud forms drop the local bindings (target, bookmark, identity) and carry a website member
// instead; only the local form checks those bindings.
bool shortcutLists(const QVariantList &shortcuts, const QVariantList &groups, Form form, QString *error, QString *rule,
                   Fault *fault)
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
    const bool shared = form == Form::Shared || cloud;
    const Report report{error, rule, fault};
    const auto refuse = [&report](Fault what, const QString &broken) { return report(what, kShortcutsInvalid, broken); };
    const auto idValid = [cloud](const QVariant &id) {
        return cloud ? isCloudId(id) : Identity::isUuid(id.toString());
    };

    // Both counts are refused before any element is read.
    if (shortcuts.size() > kMostShortcuts || groups.size() > kMostGroups)
        return refuse(Fault::TooLong, QStringLiteral("快捷方式或分组数量超出上限"));

    const QString groupFields = QStringLiteral("分组字段或标识无效");
    const QString groupName = QStringLiteral("分组名称为空、过长或重复");
    QSet<QString> groupIds;
    QSet<QString> groupNames;
    // Groups come first so that each item's groupID can be looked up in groupIds; a group's id and
    // name enter the sets only after all its checks pass.
    for (const QVariant &entry : groups) {
        if (!isMap(entry))
            return refuse(Fault::NotObject, groupFields);
        const QVariantMap group = entry.toMap();
        const QVariant id = group.value(QStringLiteral("id"));
        if (!hasOnlyKeys(group, groupKeys))
            return refuse(Fault::UnknownMember, groupFields);
        if (!group.contains(QStringLiteral("id")))
            return refuse(Fault::MissingMember, groupFields);
        if (!idValid(id))
            return refuse(Fault::NotUuid, groupFields);
        if (groupIds.contains(idKey(id, form)))
            return refuse(Fault::RepeatedGroup, groupFields);
        if (!group.contains(QStringLiteral("name")))
            return refuse(Fault::MissingMember, groupName);
        // Local names count trimmed UTF-16 units; the cloud copy's are checked untrimmed, in code points.
        const QVariant name = group.value(QStringLiteral("name"));
        // Names are compared trimmed and case-folded, so Work and work repeat in the local form.
        // In the cloud form a blank name is already refused by isCloudName, so BlankGroupName is
        // met only by local and shared names.
        const QString folded = name.toString().trimmed().toCaseFolded();
        if (cloud ? !isCloudName(name) : name.toString().trimmed().size() > kLongestName)
            return refuse(Fault::NotText, groupName);
        if (folded.isEmpty())
            return refuse(Fault::BlankGroupName, groupName);
        // The cloud copy lets names repeat.
        if (!cloud && groupNames.contains(folded))
            return refuse(Fault::RepeatedGroup, groupName);
        groupIds.insert(idKey(id, form));
        groupNames.insert(folded);
    }

    const QString fields = QStringLiteral("快捷方式类型、名称或置顶标记无效");
    const QString idRule = QStringLiteral("快捷方式标识无效或重复");
    QSet<QString> ids;
    int pinned = 0;
    // Items are checked in this order: members, id present, id valid, id unique, kind, name,
    // pinned, pin count, group, color, then the kind's own members. The first failure ends the
    // loop.
    for (const QVariant &entry : shortcuts) {
        if (!isMap(entry))
            return refuse(Fault::NotObject, idRule);
        const QVariantMap shortcut = entry.toMap();
        const QVariant id = shortcut.value(QStringLiteral("id"));
        const QVariant kind = shortcut.value(QStringLiteral("kind"));
        const QVariant name = shortcut.value(QStringLiteral("name"));
        const QVariant pin = shortcut.value(QStringLiteral("pinned"));
        if (!hasOnlyKeys(shortcut, shared ? sharedKeys : localKeys))
            return refuse(Fault::UnknownMember, QStringLiteral("快捷方式含有不允许的字段"));
        if (!shortcut.contains(QStringLiteral("id")))
            return refuse(Fault::MissingMember, idRule);
        if (!idValid(id))
            return refuse(Fault::NotUuid, idRule);
        if (ids.contains(idKey(id, form)))
            return refuse(Fault::RepeatedShortcut, idRule);
        if (!hasKeys(shortcut, {QStringLiteral("kind"), QStringLiteral("name"), QStringLiteral("pinned")}))
            return refuse(Fault::MissingMember, fields);
        // Outside the cloud copy any value whose text is one of the kinds passes; the cloud copy
        // also asks for a string.
        if (!kinds.contains(kind.toString()) || (cloud && !isText(kind)))
            return refuse(Fault::NotChoice, fields);
        const QString trimmed = name.toString().trimmed();
        // Locally the name is trimmed, then must be non-empty and at most kLongestName UTF-16
        // units; the cloud copy uses isCloudName.
        if (cloud ? !isCloudName(name) : trimmed.isEmpty() || trimmed.size() > kLongestName)
            return refuse(Fault::NotText, fields);
        if (!isBool(pin))
            return refuse(Fault::NotSwitch, fields);
        ids.insert(idKey(id, form));
        // Because of the short-circuit the counter grows only for pinned items, so the refusal
        // comes at the first pinned item past kMostPinned.
        if (pin.toBool() && ++pinned > kMostPinned)
            return refuse(Fault::TooManyPinned, QStringLiteral("置顶超过 6 项"));
        // A local group reference may be empty and must be written as the group's id; the cloud copy's
        // is a canonical id that matches a group ignoring case.
        const QVariant group = shortcut.value(QStringLiteral("groupID"));
        // Example: a group whose id is written in upper-case hex, and a groupID holding the same
        // id in lower case, match in the cloud copy but not in the local or shared forms, where
        // the text must be identical.
        const bool groupFound = cloud ? isCloudId(group) && groupIds.contains(idKey(group, form))
                                      : group.toString().isEmpty() || groupIds.contains(group.toString());
        if (!isAbsentOrNull(group) && !groupFound)
            return refuse(Fault::UnknownGroup, QStringLiteral("所属分组不存在，或与分组标识的写法不一致"));
        const QVariant color = shortcut.value(QStringLiteral("tagColor"));
        // The color is optional; when given, its text must be one of the seven names.
        if (!isAbsentOrNull(color) && !colors.contains(color.toString()))
            return refuse(Fault::NotChoice, QStringLiteral("标签颜色无效"));

        if (kind.toString() == QLatin1String("website")) {
            const QVariant address = shortcut.value(shared ? QStringLiteral("website") : QStringLiteral("target"));
            if (cloud) {
                if (!isText(address) || !WebAddress::isCloudForm(address.toString()))
                    return refuse(Fault::WebAddress, QStringLiteral("网址无效"));
                // A cloud website is checked only by WebAddress::isCloudForm, and this ends the
                // item's checks.
                continue;
            }
            // A stored address obeys the same length bound as every other target, checked before a URL
            // parser reads it.
            if (!shared && address.toString().size() > WebAddress::kLongest)
                return refuse(Fault::NotText, QStringLiteral("网址过长"));
            WebAddress::Fault webFault = WebAddress::Fault::None;
            // The web address's own reason replaces the shortcuts message and also serves as the
            // rule words.
            if (WebAddress::normalized(address.toString(), &webFault).isEmpty()) {
                const QString reason = WebAddress::faultText(webFault);
                return report(Fault::WebAddress, reason, reason);
            }
        } else if (shared) {
            // A shared or cloud item of another kind may carry no website, though an explicit null
            // is let through.
            if (!isAbsentOrNull(shortcut.value(QStringLiteral("website"))))
                return refuse(Fault::UnknownMember, QStringLiteral("网页以外的项目带有网址"));
        } else if (form == Form::Local) {
            const QString target = shortcut.value(QStringLiteral("target")).toString();
            // The bookmark is bounded after base64 decoding, so kLongestBookmark counts raw bytes;
            // a target must be absolute unless it is empty.
            const QByteArray bookmark
                = QByteArray::fromBase64(shortcut.value(QStringLiteral("bookmark")).toString().toLatin1());
            if (target.size() > kLongestTarget || (!target.isEmpty() && !QDir::isAbsolutePath(target))
                || bookmark.size() > kLongestBookmark
                || shortcut.value(QStringLiteral("identity")).toString().size() > kLongestIdentity)
                return refuse(Fault::LocalBinding, QStringLiteral("本机目标、书签或身份无效"));
        }
    }
    return true;
}

// Checks a whole set of portable sections. It refuses an empty set, unknown section names and a
// compact JSON size over kSharedLimit, then checks preferences, schedule and shortcuts in that
// order, stopping at the first refusal. It leaves the rule words unset.
bool sections(const QVariantMap &sections, Form form, QString *error, Fault *fault)
{
    const Report report{error, nullptr, fault};
    const QString outline = QStringLiteral("分享配置仅允许偏好、作息和去除本机绑定的快捷方式，最大 256 KB。");
    if (sections.isEmpty())
        return report(Fault::MissingMember, outline);
    if (!hasOnlyKeys(sections, {QStringLiteral("preferences"), QStringLiteral("schedule"), QStringLiteral("shortcuts")}))
        return report(Fault::UnknownMember, outline);
    // The size is measured on the whole set before any section is read, so an oversized set fails
    // even when every section is valid.
    if (compactJson(sections).size() > kSharedLimit)
        return report(Fault::SectionsTooLarge, outline);
    if (sections.contains(QStringLiteral("preferences"))
        && !preferencesSection(sections.value(QStringLiteral("preferences")), form, report))
        return false;
    if (sections.contains(QStringLiteral("schedule")) && !scheduleSection(sections.value(QStringLiteral("schedule")), form, report))
        return false;
    if (sections.contains(QStringLiteral("shortcuts"))) {
        const QString invalid = QStringLiteral("分享快捷方式格式无效；不能包含本机路径、书签或身份。");
        const QVariantMap shortcuts = asMap(sections.value(QStringLiteral("shortcuts")));
        const QVariant items = shortcuts.value(QStringLiteral("items"));
        const QVariant groups = shortcuts.value(QStringLiteral("groups"));
        if (!hasOnlyKeys(shortcuts, {QStringLiteral("items"), QStringLiteral("groups")}))
            return report(Fault::UnknownMember, invalid);
        if (!isList(items) || !isList(groups))
            return report(Fault::NotList, invalid);
        // Every non-cloud form checks shortcuts as shared, so a local target, bookmark or identity
        // is refused here even when form is local.
        const Form listForm = form == Form::Cloud ? Form::Cloud : Form::Shared;
        Fault listFault = Fault::None;
        // shortcutLists' own message and rule words are dropped; only its Fault is kept, paired
        // with the shortcuts message.
        if (!shortcutLists(items.toList(), groups.toList(), listForm, nullptr, nullptr, &listFault))
            return report(listFault, invalid);
    }
    return true;
}

} // namespace PortableRules
