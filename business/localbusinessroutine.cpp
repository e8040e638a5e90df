/*
 * Turns the stored work plan and off-work times into a routine snapshot for the current wall time.
 * The helpers check schedule JSON and give each entry a unique id. evaluateRoutine resolves
 * yesterday's, today's and tomorrow's periods into absolute spans through ZoneWindow. From those
 * spans it decides working or resting, a rest kind, a daily rotating message and the next off-work
 * instant. It also sets a one-time off-work feedback line. Each setter validates its input, saves,
 * restores the old value if the save fails, then re-evaluates and emits changed().
 */
#include "business/localbusiness.h"
#include "business/localbusiness_p.h"

#include "profile/businessfile.h"
#include "profile/workperiods.h"
#include "storage/identity.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonDocument>
#include <QtCore/QTimeZone>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace LocalBusinessText;

namespace {

constexpr qint64 kDayMs = 86400000;
// Wall times beyond this many seconds are outside any date the routine can show.
constexpr double kLargestWallSeconds = 1e13;

// Qt numbers Monday 1 to Sunday 7, so Sunday 7 becomes 1, Monday 1 becomes 2 and Saturday 6
// becomes 7.
int weekdayNumber(const QDate &date)
{
    // 1 = Sunday .. 7 = Saturday.
    return date.dayOfWeek() % 7 + 1;
}

// The system zone's offsets around the dates the routine looks at. Local wall times are resolved
// by hand: a repeated time takes its earlier instant, a skipped time is read with the offset from
// after the change, which lands it just before the change.
class ZoneWindow
{
public:
    // The UTC window runs from two days before first to three days after last. Any local wall time
    // on the dates in between, shifted by any offset, stays inside it. The initial offset applies
    // before the first listed transition.
    ZoneWindow(const QTimeZone &zone, const QDate &first, const QDate &last)
    {
        const QDateTime from(first.addDays(-2), QTime(0, 0), Qt::UTC);
        const QDateTime to(last.addDays(3), QTime(0, 0), Qt::UTC);
        m_initialOffset = zone.offsetFromUtc(from);
        for (const QTimeZone::OffsetData &transition : zone.transitions(from, to))
            m_transitions.push_back({transition.atUtc.toMSecsSinceEpoch(), transition.offsetFromUtc});
    }

    std::optional<qint64> resolve(const QDate &date, int hour, int minute) const
    {
        // The wall reading is encoded as if it were UTC, so subtracting a zone offset from it
        // gives a candidate instant.
        const QDateTime wall(date, QTime(hour, minute), Qt::UTC);
        if (!wall.isValid())
            return std::nullopt;
        const qint64 local = wall.toMSecsSinceEpoch();

        std::optional<qint64> earliest;
        // A candidate counts only if the zone really uses that offset at that instant. The
        // earliest match wins, so in a repeated hour the earlier reading is chosen.
        const auto consider = [&](int offset) {
            const qint64 instant = local - qint64(offset) * 1000;
            if (offsetAt(instant) == offset && (!earliest || instant < *earliest))
                earliest = instant;
        };
        consider(m_initialOffset);
        for (const auto &transition : m_transitions)
            consider(transition.second);
        if (earliest)
            return earliest;

        // With no match the time lies in a gap. A transition brackets it when the post-change
        // reading falls before the change and the pre-change reading falls at or after it.
        // Example: the change is at 01:00 UTC from +1h to +2h, and local 02:30 is asked for. The
        // post-change reading is 00:30 UTC and the pre-change reading is 01:30 UTC, so 00:30 UTC
        // is returned.
        int before = m_initialOffset;
        for (const auto &[at, after] : m_transitions) {
            const qint64 instant = local - qint64(after) * 1000;
            if (instant < at && local - qint64(before) * 1000 >= at)
                return instant;
            before = after;
        }
        return std::nullopt;
    }

private:
    // The scan relies on the transitions being ascending. A transition exactly at the instant
    // already applies.
    int offsetAt(qint64 instant) const
    {
        int offset = m_initialOffset;
        for (const auto &[at, after] : m_transitions) {
            if (at > instant)
                break;
            offset = after;
        }
        return offset;
    }

    int m_initialOffset = 0;
    // Each pair holds a transition's UTC milliseconds and the offset in seconds that applies from
    // then on.
    std::vector<std::pair<qint64, int>> m_transitions;
};

struct Span
{
    // The span covers epoch milliseconds from start up to end, inclusive of start and exclusive of
    // end, as the working test reads it.
    qint64 start;
    qint64 end;
};

} // namespace

QJsonObject defaultWorkPlan()
{
    return QJsonObject {{QStringLiteral("periods"), QJsonArray()},
                        {QStringLiteral("weekdays"), QJsonArray {2, 3, 4, 5, 6}}};
}

// Non-object entries pass through unchanged. An object's id is replaced when it is empty after
// normalizing or already seen in this array, so the first holder of a repeated id keeps it.
QJsonArray withEntryIds(const QJsonArray &entries)
{
    QJsonArray out;
    QSet<QString> seen;
    for (const QJsonValue &value : entries) {
        if (!value.isObject()) {
            out.append(value);
            continue;
        }
        QJsonObject entry = value.toObject();
        QString id = Identity::normalizeUuid(entry.value(QStringLiteral("id")).toString());
        if (id.isEmpty() || seen.contains(id))
            id = Identity::newUuid();
        seen.insert(id);
        entry.insert(QStringLiteral("id"), id);
        out.append(entry);
    }
    return out;
}

// Each array gets its own seen set, so ids are unique within one array, not across the whole plan.
QJsonObject withPeriodIds(const QJsonObject &source)
{
    QJsonObject plan = source;
    if (plan.value(QStringLiteral("periods")).isArray())
        plan.insert(QStringLiteral("periods"), withEntryIds(plan.value(QStringLiteral("periods")).toArray()));
    for (const QString &key : {QStringLiteral("weeklyOverrides"), QStringLiteral("dateOverrides")}) {
        if (!plan.value(key).isObject())
            continue;
        QJsonObject overrides = plan.value(key).toObject();
        for (auto it = overrides.begin(); it != overrides.end(); ++it) {
            if (it.value().isArray())
                it.value() = withEntryIds(it.value().toArray());
        }
        plan.insert(key, overrides);
    }
    return plan;
}

bool LocalBusiness::validatePeriods(const QJsonValue &value)
{
    return BusinessFile::acceptsPeriods(value);
}

bool LocalBusiness::validateWorkPlan(const QJsonObject &plan)
{
    return BusinessFile::acceptsWorkPlan(plan);
}

bool LocalBusiness::validateOffWorkTimes(const QJsonArray &times)
{
    return BusinessFile::acceptsOffWorkTimes(times);
}

// The only keys allowed are workPlan and legacyTimes, and legacyTimes must be an array. A missing
// or null workPlan is checked as the default plan. On success the error text is set to an empty
// string.
bool LocalBusiness::checkPortableSchedule(const QVariantMap &schedule, QString *error)
{
    const QJsonObject object = QJsonObject::fromVariantMap(schedule);
    bool valid = true;
    for (const QString &key : object.keys()) {
        if (key != QLatin1String("workPlan") && key != QLatin1String("legacyTimes"))
            valid = false;
    }
    const QJsonValue times = object.value(QStringLiteral("legacyTimes"));
    if (!times.isArray())
        valid = false;
    if (valid) {
        const QJsonValue plan = object.value(QStringLiteral("workPlan"));
        const QJsonObject workPlan = plan.isUndefined() || plan.isNull() ? defaultWorkPlan() : plan.toObject();
        valid = validateWorkPlan(workPlan) && validateOffWorkTimes(times.toArray());
    }
    if (error)
        *error = valid ? QString() : QStringLiteral("作息格式不受支持，未应用更改。");
    return valid;
}

// A date override wins even when its array is empty, which makes that day free. Next comes the
// weekday override keyed by the 1 = Sunday number as text. After that come the shared periods, if
// the weekday is listed. Otherwise the day has no periods.
QJsonArray LocalBusiness::scheduleOverrides(const QJsonObject &plan, const QDate &date)
{
    const QJsonObject byDate = plan.value(QStringLiteral("dateOverrides")).toObject();
    const QString dateKey = date.toString(Qt::ISODate);
    if (byDate.contains(dateKey))
        return byDate.value(dateKey).toArray();
    const QString weekday = QString::number(weekdayNumber(date));
    const QJsonObject byWeekday = plan.value(QStringLiteral("weeklyOverrides")).toObject();
    if (byWeekday.contains(weekday))
        return byWeekday.value(weekday).toArray();
    if (plan.value(QStringLiteral("weekdays")).toArray().contains(QJsonValue(weekdayNumber(date))))
        return plan.value(QStringLiteral("periods")).toArray();
    return QJsonArray();
}

QString LocalBusiness::daypartLines(const QString &restKind, const QDateTime &now)
{
    QStringList lines;
    quint64 salt = 0;
    const int hour = now.time().hour();
    if (restKind == QLatin1String("morning")) {
        if (hour < 12)
            lines = {QStringLiteral("人，早。咪的眼睛还没开机。"), QStringLiteral("咪醒啦……只有一只眼睛醒了。"),
                     QStringLiteral("人，等咪把这个哈欠打完。"), QStringLiteral("被被拉着咪，不让咪起来。"),
                     QStringLiteral("人先醒，咪随后就到。")};
        else
            lines = {QStringLiteral("人，枕头分你一半。"), QStringLiteral("人，靠过来。这里软软的。"),
                     QStringLiteral("咪躺好了，人呢？")};
    } else if (restKind == QLatin1String("midday")) {
        lines = {QStringLiteral("人，饭饭吃了吗？"), QStringLiteral("人，枕头分你一半。"),
                 QStringLiteral("咪先眯一下，人帮咪看着橘子。"), QStringLiteral("人，靠过来。这里软软的。"),
                 QStringLiteral("嘘，咪在给肚肚腾地方。")};
        // Each rest kind has its own salt, so the kinds shuffle their lists differently on the
        // same day.
        salt = 7919;
    } else if (restKind == QLatin1String("evening")) {
        lines = {QStringLiteral("人，下班啦！快跟咪走。"), QStringLiteral("人，今天的班班上完啦。")};
        // The evening list has three lines before 18:00 and four after, so both the block and the
        // pick can change at that hour.
        if (hour >= 18)
            lines.append(QStringLiteral("人，咪把被窝弄暖啦。"));
        lines.append(QStringLiteral("人回来啦，咪往旁边挪挪。"));
        salt = 15838;
    } else {
        lines = {QStringLiteral("人，今天一起当小懒豚。"), QStringLiteral("咪躺好了，人呢？"),
                 QStringLiteral("人，今天不忙，忙着躺躺。"), QStringLiteral("枕头说，它也想你啦。"),
                 QStringLiteral("人，陪咪数云朵。数丢了也没事。")};
        salt = 23757;
    }

    // Day 1 is 0001-01-01 of the proleptic Gregorian calendar.
    const qint64 day = now.date().toJulianDay() - QDate(1, 1, 1).toJulianDay() + 1;
    const qint64 n = lines.size();
    // The seed is the same across each block of n days aligned on multiples of n. The shuffled
    // order therefore holds for the block, and day % n walks through it, showing every line once
    // per block. Example: with n = 5, days 10 to 14 share the seed salt + 3 and take positions 0
    // to 4.
    quint64 seed = salt + quint64(day / n) + 1;
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        order[size_t(i)] = i;
    // A Fisher-Yates shuffle driven by a 64-bit linear congruential step, taking the upper 32 bits
    // modulo k.
    for (qint64 k = n; k >= 2; --k) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const qint64 j = qint64((seed >> 32) % quint64(k));
        std::swap(order[size_t(k - 1)], order[size_t(j)]);
    }
    return lines.at(order[size_t(day % n)]);
}

void LocalBusiness::evaluateRoutine()
{
    const double wall = d->wall();
    // A non-finite or oversized wall time leaves the previous snapshot and lastRoutineSecond
    // untouched.
    if (!std::isfinite(wall) || std::fabs(wall) > kLargestWallSeconds)
        return;
    d->lastRoutineSecond = std::floor(wall);

    QTimeZone zone = QTimeZone::systemTimeZone();
    if (!zone.isValid())
        zone = QTimeZone::utc();
    const qint64 nowMs = qint64(std::floor(wall * 1000.0));
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs, zone);
    const QDate today = now.date();
    // The window covers yesterday through two days ahead, so an overnight period starting tomorrow
    // can still end the day after.
    const ZoneWindow window(zone, today.addDays(-1), today.addDays(2));
    const auto dateOf = [&zone](qint64 instant) { return QDateTime::fromMSecsSinceEpoch(instant, zone).date(); };
    const auto isoOf = [&zone](qint64 instant) {
        return QDateTime::fromMSecsSinceEpoch(instant, zone).toString(Qt::ISODate);
    };

    const QJsonObject &plan = d->workPlan;
    std::vector<Span> spans;
    // Yesterday's periods are included so an overnight span still counts as working after
    // midnight.
    for (int offset = -1; offset <= 1; ++offset) {
        const QDate date = today.addDays(offset);
        for (const QJsonValue &value : scheduleOverrides(plan, date)) {
            const QJsonObject period = value.toObject();
            if (!period.value(QStringLiteral("enabled")).toBool())
                continue;
            // Start and end are minutes after midnight. Example: start 1320 (22:00) and end 360
            // (06:00) ends on the next date. Equal values, or a time that cannot be resolved, drop
            // the span.
            const int start = period.value(QStringLiteral("start")).toInt();
            const int end = period.value(QStringLiteral("end")).toInt();
            const auto startAt = window.resolve(date, start / 60, start % 60);
            const auto endAt = window.resolve(end < start ? date.addDays(1) : date, end / 60, end % 60);
            if (startAt && endAt && *endAt > *startAt)
                spans.push_back({*startAt, *endAt});
        }
    }
    // Overlapping or touching spans merge, so 09:00–12:00 and 12:00–18:00 report until 18:00.
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.start < b.start; });
    std::vector<Span> merged;
    for (const Span &span : spans) {
        if (!merged.empty() && span.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, span.end);
        else
            merged.push_back(span);
    }

    // The plan counts as configured when periods and weekdays are both non-empty, or when any
    // override map is non-empty. Otherwise the status stays unconfigured with no rest kind or
    // message.
    const bool configured = (!plan.value(QStringLiteral("periods")).toArray().isEmpty()
                             && !plan.value(QStringLiteral("weekdays")).toArray().isEmpty())
        || !plan.value(QStringLiteral("weeklyOverrides")).toObject().isEmpty()
        || !plan.value(QStringLiteral("dateOverrides")).toObject().isEmpty();

    QString status = QStringLiteral("unconfigured");
    QString restKind;
    QString message;
    QString until;
    if (configured) {
        status = QStringLiteral("resting");
        bool later = false;
        bool ended = false;
        // This uses the unmerged spans. An overnight span from yesterday that ended this morning
        // counts as ended today, so a day with nothing scheduled afterwards reads as evening.
        for (const Span &span : spans) {
            later = later || (span.start > nowMs && dateOf(span.start) == today);
            ended = ended || (span.end <= nowMs && dateOf(span.end) == today);
        }
        restKind = later && ended ? QStringLiteral("midday")
            : later               ? QStringLiteral("morning")
            : ended               ? QStringLiteral("evening")
                                  : QStringLiteral("holiday");
        // Working overrides the rest kind; until is the end of the merged stretch in local ISO
        // form.
        for (const Span &span : merged) {
            if (span.start <= nowMs && nowMs < span.end) {
                status = QStringLiteral("working");
                until = isoOf(span.end);
                restKind.clear();
                break;
            }
        }
        if (status == QLatin1String("resting"))
            message = daypartLines(restKind, now);
    }

    std::optional<qint64> next;
    for (const QJsonValue &value : d->offWorkTimes) {
        const QJsonObject time = value.toObject();
        if (!time.value(QStringLiteral("enabled")).toBool())
            continue;
        // Each enabled time is tried today and tomorrow, and the earliest instant strictly after
        // now wins. A time already passed today yields tomorrow's.
        for (int offset = 0; offset <= 1; ++offset) {
            const auto at = window.resolve(today.addDays(offset), time.value(QStringLiteral("hour")).toInt(),
                                           time.value(QStringLiteral("minute")).toInt());
            if (at && *at > nowMs && (!next || *at < *next))
                next = at;
        }
    }

    d->routine = QVariantMap {
        {QStringLiteral("workPlan"), plan.toVariantMap()},
        {QStringLiteral("offWorkTimes"), d->offWorkTimes.toVariantList()},
        {QStringLiteral("status"), status},
        {QStringLiteral("restKind"), restKind},
        {QStringLiteral("until"), until},
        {QStringLiteral("message"), message},
        {QStringLiteral("nextOffWork"), next ? isoOf(*next) : QString()},
    };

    const QTime clock = now.time();
    // The announcement fires only when an evaluation lands in the first five seconds of the
    // matching minute. The date-and-minute key stops repeats on later evaluations, and also when
    // two entries share a time.
    if (clock.second() < 5 && !breathingQuiet() && d->policyAllows) {
        for (const QJsonValue &value : d->offWorkTimes) {
            const QJsonObject time = value.toObject();
            if (!time.value(QStringLiteral("enabled")).toBool()
                || time.value(QStringLiteral("hour")).toInt() != clock.hour()
                || time.value(QStringLiteral("minute")).toInt() != clock.minute())
                continue;
            const QString key = today.toString(Qt::ISODate) + clock.toString(QStringLiteral("HH:mm"));
            if (d->announcedOffWork.contains(key))
                continue;
            // The set is cleared once it holds more than 255 keys, which keeps its size bounded.
            if (d->announcedOffWork.size() > 255)
                d->announcedOffWork.clear();
            d->announcedOffWork.insert(key);
            d->feedback = QStringLiteral("人，下班啦！快跟咪走。");
        }
    }
}

QVariantMap LocalBusiness::routine() const
{
    return d->routine;
}

// Ids are assigned before saving. Re-evaluation and changed() run even when the save fails, and
// the return value reports the save.
bool LocalBusiness::setWorkPlan(const QVariantMap &plan)
{
    const QJsonObject object = QJsonObject::fromVariantMap(plan);
    if (!d->writable || !validateWorkPlan(object))
        return false;
    const QJsonObject old = d->workPlan;
    d->workPlan = withPeriodIds(object);
    const bool result = saveState();
    if (!result)
        d->workPlan = old;
    evaluateRoutine();
    emit changed();
    return result;
}

bool LocalBusiness::setOffWorkTimes(const QVariantList &times)
{
    const QJsonArray array = QJsonArray::fromVariantList(times);
    if (!d->writable || !validateOffWorkTimes(array))
        return false;
    const QJsonArray old = d->offWorkTimes;
    d->offWorkTimes = withEntryIds(array);
    // Clearing the announced keys lets the new times announce within the current minute.
    d->announcedOffWork.clear();
    const bool result = saveState();
    if (!result)
        d->offWorkTimes = old;
    evaluateRoutine();
    emit changed();
    return result;
}

// Plan and times are replaced together and restored together on a failed save; announced keys are
// cleared only after a successful save.
bool LocalBusiness::applyPortableSchedule(const QVariantMap &schedule)
{
    if (!d->writable || !checkPortableSchedule(schedule))
        return false;
    const QJsonObject object = QJsonObject::fromVariantMap(schedule);
    const QJsonValue plan = object.value(QStringLiteral("workPlan"));
    const QJsonObject oldPlan = d->workPlan;
    const QJsonArray oldTimes = d->offWorkTimes;
    d->workPlan = withPeriodIds(plan.isUndefined() || plan.isNull() ? defaultWorkPlan() : plan.toObject());
    d->offWorkTimes = withEntryIds(object.value(QStringLiteral("legacyTimes")).toArray());
    const bool result = saveState();
    if (result) {
        d->announcedOffWork.clear();
    } else {
        d->workPlan = oldPlan;
        d->offWorkTimes = oldTimes;
    }
    evaluateRoutine();
    emit changed();
    return result;
}
