/*
 * Checks the pet life's business document rule by rule, throwing std::runtime_error with the
 * reader's text at the first rule it breaks. check demands the eight top-level members, refuses
 * others when the Reading says so, matches version and owner, then hands the development record to
 * DevelopmentRecord and the rest to checkWorkPlan, checkOffWorkTimes, the breathing test and
 * checkIcons in that order. checkWorkPlan threads one period counter through checkPeriods for its
 * base list and every override list, so the cap covers the whole plan. The accepts wrappers run
 * one part with the backup's texts and turn a throw into false.
 */
#include "profile/businessfile.h"

#include "profile/breathingminutes.h"
#include "profile/fieldcheck.h"
#include "profile/practicedeskextent.h"
#include "profile/workperiods.h"

#include <QtCore/QSet>

#include <stdexcept>

namespace BusinessFile {

namespace {

using FieldCheck::refuse;

// Presence only: members beyond the required ones pass, and the first absent one is refused with
// the record's missing text.
void requireMembers(const QJsonObject &object, const QStringList &required, const Texts &texts)
{
    for (const QString &key : required) {
        if (!object.contains(key))
            refuse(texts.record.missing);
    }
}

// Returns the checked number so callers can test it further, as with start and end or the
// breathing length.
double integer(const QJsonValue &value, double minimum, double maximum, const Texts &texts)
{
    return FieldCheck::number(value, minimum, maximum, true, texts.record.number);
}

// A string of minimum to maximum UTF-16 units without NUL.
void text(const QJsonValue &value, int minimum, int maximum, const Texts &texts)
{
    // size counts UTF-16 units, so one character outside the Basic Multilingual Plane uses two of
    // the allowance; a non-string value fails isString.
    const QString string = value.toString();
    if (!value.isString() || string.size() < minimum || string.size() > maximum || string.contains(QChar(u'\0')))
        refuse(texts.text);
}

template <typename Check>
bool accepts(Check check)
{
    try {
        check();
        return true;
    } catch (const std::runtime_error &) {
        return false;
    }
}

} // namespace

const Texts &backupTexts()
{
    static const Texts texts{
        .record = DevelopmentRecord::backupTexts(),
        .scope = "Business scope/version mismatch",
        .breathing = "Invalid breathing duration",
        .text = "Invalid string",
        .noIcons = "Missing simulation icons",
        .duplicateIcon = "Duplicate icon",
        .duplicateDay = "Duplicate day",
        .tooManyOverrides = "Too many overrides",
        .overrideKey = "Invalid override key",
        .tooManyPeriods = "Too many periods",
        .emptyPeriod = "Empty period",
    };
    return texts;
}

void check(const QJsonObject &document, const QJsonArray &owner, const Texts &texts, const Reading &reading)
{
    const QStringList members{QStringLiteral("schemaVersion"), QStringLiteral("owner"),
                              QStringLiteral("development"),   QStringLiteral("workPlan"),
                              QStringLiteral("offWorkTimes"),  QStringLiteral("breathingMinutes"),
                              QStringLiteral("icons"),         QStringLiteral("receipt")};
    requireMembers(document, members, texts);
    // The eight names double as the allowed set, so the backup refuses a document with any extra
    // top-level member.
    if (!reading.otherTopLevelMembers) {
        for (auto it = document.constBegin(); it != document.constEnd(); ++it) {
            if (!members.contains(it.key()))
                refuse(texts.record.unknown);
        }
    }
    // A version written as 1.0 is the same double and passes; the text "1" fails isDouble.
    const QJsonValue version = document.value(u"schemaVersion");
    // Element by element as JSON values, so that a number never equals a text.
    if (!version.isDouble() || version.toDouble() != 1 || document.value(u"owner") != QJsonValue(owner))
        refuse(texts.scope);
    // development and workPlan must be objects here; offWorkTimes and icons are passed on as
    // values for their own checks to type.
    DevelopmentRecord::check(FieldCheck::object(document.value(u"development"), texts.record.object), texts.record);
    checkWorkPlan(FieldCheck::object(document.value(u"workPlan"), texts.record.object), texts);
    checkOffWorkTimes(document.value(u"offWorkTimes"), texts);
    // A whole number in the choices' range first, then one of the choices.
    if (!BreathingMinutes::accepts(integer(document.value(u"breathingMinutes"), BreathingMinutes::kShortest,
                                           BreathingMinutes::kLongest, texts)))
        refuse(texts.breathing);
    checkIcons(document.value(u"icons"), texts);
    FieldCheck::object(document.value(u"receipt"), texts.record.object);
}

void checkWorkPlan(const QJsonObject &plan, const Texts &texts)
{
    requireMembers(plan, {QStringLiteral("periods"), QStringLiteral("weekdays")}, texts);
    // One counter for the whole plan: with three base periods, an override list that adds
    // kMostPeriods - 2 more pushes the total one past the cap.
    int periodCount = 0;
    checkPeriods(plan.value(u"periods"), periodCount, texts);
    QSet<int> days;
    // Each weekday is a whole number in the weekday range and appears once; a second 3 is refused
    // as a duplicate day.
    for (const QJsonValue &element : FieldCheck::array(plan.value(u"weekdays"), WorkPeriods::kWeekdays, texts.record.array)) {
        const int day = int(integer(element, WorkPeriods::kFirstWeekday, WorkPeriods::kLastWeekday, texts));
        if (days.contains(day))
            refuse(texts.duplicateDay);
        days.insert(day);
    }
    // Weekly overrides are checked before dated ones; either object may be absent, and its size is
    // capped before any key is examined.
    for (const bool dated : {false, true}) {
        const QString key = dated ? QStringLiteral("dateOverrides") : QStringLiteral("weeklyOverrides");
        if (!plan.contains(key))
            continue;
        const QJsonObject overrides = FieldCheck::object(plan.value(key), texts.record.object);
        if (overrides.size() > (dated ? WorkPeriods::kMostDateOverrides : WorkPeriods::kMostWeeklyOverrides))
            refuse(texts.tooManyOverrides);
        for (auto it = overrides.constBegin(); it != overrides.constEnd(); ++it) {
            // Keys must pass WorkPeriods' weekday or date key test, and each value is another
            // period list feeding the same counter.
            if (dated ? !WorkPeriods::isDateKey(it.key()) : !WorkPeriods::isWeekdayKey(it.key()))
                refuse(texts.overrideKey);
            checkPeriods(it.value(), periodCount, texts);
        }
    }
}

void checkPeriods(const QJsonValue &periods, int &periodCount, const Texts &texts)
{
    for (const QJsonValue &element : FieldCheck::array(periods, WorkPeriods::kMostPeriods, texts.record.array)) {
        // Counted before anything else about the element, so the count covers every list of the plan.
        if (++periodCount > WorkPeriods::kMostPeriods)
            refuse(texts.tooManyPeriods);
        const QJsonObject period = FieldCheck::object(element, texts.record.object);
        requireMembers(period, {QStringLiteral("start"), QStringLiteral("end"), QStringLiteral("enabled")}, texts);
        const double start = integer(period.value(u"start"), WorkPeriods::kFirstMinute, WorkPeriods::kLastMinute, texts);
        const double end = integer(period.value(u"end"), WorkPeriods::kFirstMinute, WorkPeriods::kLastMinute, texts);
        // WorkPeriods::isSpan judges the two minutes; a pair it refuses is reported as an empty
        // period.
        if (!WorkPeriods::isSpan(start, end))
            refuse(texts.emptyPeriod);
        FieldCheck::boolean(period.value(u"enabled"), texts.record.boolean);
    }
}

void checkOffWorkTimes(const QJsonValue &times, const Texts &texts)
{
    for (const QJsonValue &element : FieldCheck::array(times, kMostOffWorkTimes, texts.record.array)) {
        const QJsonObject time = FieldCheck::object(element, texts.record.object);
        requireMembers(time, {QStringLiteral("hour"), QStringLiteral("minute"), QStringLiteral("enabled")}, texts);
        // Hours run 0 to 23 and minutes 0 to 59; members beyond hour, minute and enabled are not
        // refused.
        integer(time.value(u"hour"), 0, 23, texts);
        integer(time.value(u"minute"), 0, 59, texts);
        FieldCheck::boolean(time.value(u"enabled"), texts.record.boolean);
    }
}

void checkIcons(const QJsonValue &icons, const Texts &texts)
{
    const QJsonArray list = FieldCheck::array(icons, kMostIcons, texts.record.array);
    // The list may hold up to kMostIcons icons but never none.
    if (list.isEmpty())
        refuse(texts.noIcons);
    QSet<QString> ids;
    for (const QJsonValue &element : list) {
        const QJsonObject icon = FieldCheck::object(element, texts.record.object);
        requireMembers(icon, {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("x"), QStringLiteral("y")}, texts);
        // The id is 1 to kLongestIconId units without NUL; the name is only typed and capped at
        // kLongestIconName, so an empty name passes.
        text(icon.value(u"id"), 1, kLongestIconId, texts);
        // Exact comparison: ids that differ in letter case are two icons.
        const QString id = icon.value(u"id").toString();
        if (ids.contains(id))
            refuse(texts.duplicateIcon);
        ids.insert(id);
        const QJsonValue name = icon.value(u"name");
        if (!name.isString() || name.toString().size() > kLongestIconName)
            refuse(texts.text);
        integer(icon.value(u"x"), 0, PracticeDeskExtent::kWidth, texts);
        integer(icon.value(u"y"), 0, PracticeDeskExtent::kHeight, texts);
    }
}

bool acceptsWorkPlan(const QJsonObject &plan)
{
    return accepts([&plan] { checkWorkPlan(plan, backupTexts()); });
}

bool acceptsPeriods(const QJsonValue &periods)
{
    return accepts([&periods] {
        // A fresh counter, so a lone list is held to kMostPeriods by itself.
        int count = 0;
        checkPeriods(periods, count, backupTexts());
    });
}

bool acceptsOffWorkTimes(const QJsonValue &times)
{
    return accepts([&times] { checkOffWorkTimes(times, backupTexts()); });
}

bool acceptsIcons(const QJsonValue &icons)
{
    return accepts([&icons] { checkIcons(icons, backupTexts()); });
}

} // namespace BusinessFile
