/*
 * Keeps a record of mood values (irritation, joy, fatigue, vitality) that decay on a logical
 * clock, derives a mood and display labels from them, and applies checked interaction events to
 * it. applyEvent checks an envelope shaped like the one makeEvent builds, then calls catchUp so
 * decay up to the present is applied. After that it applies either a budgeted kind, under a
 * per-kind cooldown and daily count, or one of the unbudgeted kinds, and saves. catchUp advances
 * the record's logicalTime by elapsed monotonic time, and quietSeconds reports how long nothing
 * will change. The setters call catchUp before changing the record; setGrowthPaused and
 * resetDevelopment also replace the generation, which invalidates events and passes created
 * earlier.
 */
#include "business/localbusiness.h"
#include "business/localbusiness_p.h"

#include "profile/developmentrecord.h"

#include <cmath>

using namespace LocalBusinessText;

namespace {

// Used when a timestamp is missing, so "now minus last time" is huge and any cooldown counts as
// over: with logicalTime 0 and no lastTeaseAt, 0 minus -1e12 is well above 300.
constexpr double kAbsentTime = -1000000000000.0;
// Most seconds of monotonic time an event's createdUptime may lie in the past when applyEvent sees
// it.
constexpr double kFreshness = 120;
// Bound on remembered event ids, used both for the record's seen list and for recentEventIds of
// unbudgeted kinds.
constexpr int kRememberedIds = DevelopmentRecord::kMostSeen;

// Effect of one budgeted interaction kind on the record.
struct KindRule
{
    // Logical seconds that must pass since the last event of the same kind.
    double cooldown;
    // Added to joy, which is capped at 100.
    double joy;
    // Added to fatigue and clamped to 0..100; negative for rest, which lowers it.
    double fatigue;
    // Added to vitality and clamped to 0..100.
    double vitality;
};

// Returns nullptr for any other kind; applyEvent then accepts the kind only if it is one of the
// unbudgeted ones.
const KindRule *ruleOf(const QString &kind)
{
    static const KindRule touchRule {30, 12, 6, 0.1};
    static const KindRule playRule {60, 20, 18, 0.3};
    static const KindRule restRule {300, 4, -35, -0.2};
    if (kind == QLatin1String("touch"))
        return &touchRule;
    if (kind == QLatin1String("play"))
        return &playRule;
    if (kind == QLatin1String("rest"))
        return &restRule;
    return nullptr;
}

// Yields absent when the key is missing or holds no number, so a stored string never counts as a
// time.
double timeOr(const QJsonObject &record, const QString &key, double absent)
{
    const QJsonValue value = record.value(key);
    return value.isDouble() ? value.toDouble() : absent;
}

// A missing or non-numeric value reads as 0, so absent counters start from zero.
double number(const QJsonObject &record, const char *key)
{
    return record.value(QLatin1String(key)).toDouble();
}

// A missing or non-boolean value reads as false.
bool flag(const QJsonObject &record, const char *key)
{
    return record.value(QLatin1String(key)).toBool();
}

// Any mood other than the three named ones, including "calm", gets the fourth label.
QString moodTextOf(const QString &mood)
{
    if (mood == QLatin1String("angry"))
        return QStringLiteral("生气");
    if (mood == QLatin1String("tired"))
        return QStringLiteral("疲倦");
    if (mood == QLatin1String("happy"))
        return QStringLiteral("开心");
    return QStringLiteral("平静");
}

// Takes the list by value and trims from the front, so the oldest ids go first and at most
// kRememberedIds of the newest remain.
QJsonArray appendBounded(QJsonArray list, const QString &id)
{
    list.append(id);
    while (list.size() > kRememberedIds)
        list.removeFirst();
    return list;
}

} // namespace

QJsonObject LocalBusiness::defaultDevelopment(double wallTime)
{
    return DevelopmentRecord::defaultRecord(wallTime);
}

int LocalBusiness::dailyBudget(const QString &kind)
{
    return DevelopmentRecord::dailyBudget(kind);
}

// Checks run in priority order: irritation 25 with fatigue 80 gives angry, while irritation
// exactly 20 with fatigue 80 gives tired, since the irritation test is strict.
QString LocalBusiness::moodOf(const QJsonObject &development)
{
    if (number(development, "irritation") > 20)
        return QStringLiteral("angry");
    if (number(development, "fatigue") >= 65)
        return QStringLiteral("tired");
    if (number(development, "joy") >= 20)
        return QStringLiteral("happy");
    return QStringLiteral("calm");
}

// Non-finite or negative spans are ignored. Irritation falls 1 per 3 s, joy 1 per 60 s and fatigue
// 1 per 30 s, each floored at 0; irritation 60 from a tease drops to 20 after 120 s, ending the
// angry mood, and to 0 after 180 s.
void LocalBusiness::decayDevelopment(QJsonObject &record, double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return;
    const double logical = number(record, "logicalTime") + seconds;
    record.insert(QStringLiteral("logicalTime"), logical);
    const double irritation = std::max(number(record, "irritation") - seconds / 3, 0.0);
    record.insert(QStringLiteral("irritation"), irritation);
    // Once irritation is gone the care concern that came with it is dropped too, so a later
    // reminderCompleted no longer matches.
    if (irritation == 0)
        record.remove(QStringLiteral("careConcern"));
    record.insert(QStringLiteral("joy"), std::max(number(record, "joy") - seconds / 60, 0.0));
    record.insert(QStringLiteral("fatigue"), std::max(number(record, "fatigue") - seconds / 30, 0.0));
    // The daily window is measured on logicalTime; after 86400 logical seconds it restarts at the
    // current logical time, not at the old start plus a day, and all per-kind counts clear.
    if (logical - number(record, "budgetStart") >= 86400) {
        record.insert(QStringLiteral("budgetStart"), logical);
        record.insert(QStringLiteral("dailyCounts"), QJsonObject());
    }
}

// Returns how many seconds the record and the lines derived from it stay unchanged; 0 means the
// caller should keep ticking.
double LocalBusiness::quietSeconds(double now) const
{
    // Something runs, a reminder hook counts its overdue time, or the ambient line is held back from
    // tick to tick: every tick counts. A forbidding policy holds it back without ticks: allowing again
    // defers it once more.
    if (d->breathingState == running || d->desk.busy || !d->reminderHooks.empty() || breathingQuiet()
        || !std::isfinite(now))
        return 0;
    // A record that still decays changes with every tick.
    const QJsonObject &record = d->development;
    if (number(record, "irritation") > 0 || number(record, "joy") > 0 || number(record, "fatigue") > 0)
        return 0;
    // The work routine and the off-work line change only when the wall clock's minute does.
    const double wall = d->wall();
    if (!std::isfinite(wall))
        return 0;
    // Seconds to the next wall-clock minute, with the +60 and second fmod keeping negative times
    // in range: wall 125.4 gives 54.6, and wall -5 gives -5, then 55, so 5.
    double quiet = 60 - std::fmod(std::fmod(wall, 60) + 60, 60);
    if (d->writable && flag(record, "expressionsEnabled"))
        quiet = std::min(quiet, d->nextAmbientAt - now);
    // The record's own clock runs with the monotonic one: the tease cooldown and the daily budget end.
    const double logical = number(record, "logicalTime");
    // The tease cooldown ends 300 logical seconds after the last tease; with none recorded teaseAt
    // lies far in the past and is skipped.
    const double teaseAt = timeOr(record, QStringLiteral("lastTeaseAt"), kAbsentTime) + 300;
    if (teaseAt > logical)
        quiet = std::min(quiet, teaseAt - logical);
    // Time until decayDevelopment resets the daily counts; if already past, the final max turns it
    // into 0.
    quiet = std::min(quiet, number(record, "budgetStart") + 86400 - logical);
    return std::max(quiet, 0.0);
}

// Adds derived values to the raw record: mood and its label, a temperament label from vitality
// (below 35, 65 and above, or between), the ambient interval and canTease.
QVariantMap LocalBusiness::development() const
{
    QVariantMap map = d->development.toVariantMap();
    const QString mood = moodOf(d->development);
    const double vitality = number(d->development, "vitality");
    map.insert(QStringLiteral("mood"), mood);
    map.insert(QStringLiteral("moodText"), moodTextOf(mood));
    map.insert(QStringLiteral("temperament"),
               vitality < 35       ? QStringLiteral("慢悠悠")
                   : vitality >= 65 ? QStringLiteral("活泼")
                                    : QStringLiteral("随和"));
    map.insert(QStringLiteral("ambientInterval"), ambientInterval(d->development));
    map.insert(QStringLiteral("canTease"), canTease());
    return map;
}

QString LocalBusiness::mood() const
{
    return moodOf(d->development);
}

QString LocalBusiness::moodText() const
{
    return moodTextOf(moodOf(d->development));
}

// Uses the same 300-second cooldown as quietSeconds; applyEvent calls this after catchUp, so it is
// judged on current logical time.
bool LocalBusiness::canTease() const
{
    const QJsonObject &record = d->development;
    return d->writable && !flag(record, "growthPaused") && flag(record, "expressionsEnabled")
        && moodOf(record) != QLatin1String("angry")
        && number(record, "logicalTime") - timeOr(record, QStringLiteral("lastTeaseAt"), kAbsentTime) >= 300;
}

// Builds an envelope that passes applyEvent's checks if applied within kFreshness seconds and
// before the generation changes; the caller's origin must be "automatic" for reminderOverdue and
// "localUI" for every other kind.
QVariantMap LocalBusiness::makeEvent(const QString &kind, const QString &origin) const
{
    return QVariantMap {
        {QStringLiteral("id"), Identity::newUuid()},
        {QStringLiteral("generation"), d->generation},
        {QStringLiteral("version"), 1},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("origin"), origin},
        {QStringLiteral("createdUptime"), monotonicNow()},
    };
}

bool LocalBusiness::applyEvent(const QVariantMap &event)
{
    // Runs before any check, so even a refused event wakes the tick.
    wakeTick();
    const QJsonObject envelope = QJsonObject::fromVariantMap(event);
    const QString kind = envelope.value(QStringLiteral("kind")).toString();
    const QString id = envelope.value(QStringLiteral("id")).toString();
    const QString origin = envelope.value(QStringLiteral("origin")).toString();
    const QJsonValue created = envelope.value(QStringLiteral("createdUptime"));
    const double now = monotonicNow();

    if (!d->writable)
        return false;
    const QJsonValue generation = envelope.value(QStringLiteral("generation"));
    // The generation changes on setGrowthPaused and resetDevelopment, so events built before
    // either are refused.
    if (!generation.isString() || generation.toString() != d->generation)
        return false;
    if (!checkNumber(envelope.value(QStringLiteral("version")), 1, 1, true))
        return false;
    if (!Identity::isUuid(id))
        return false;
    if (!checkNumber(created, 0, 1e12, false))
        return false;
    const double createdUptime = created.toDouble();
    // Example: an event created at uptime 1000 and applied at 1150 is 150 s old and refused; one
    // stamped in the future is refused as well.
    if (!std::isfinite(now) || now < createdUptime || now - createdUptime > kFreshness)
        return false;
    if (origin != (kind == QLatin1String("reminderOverdue") ? QLatin1String("automatic") : QLatin1String("localUI")))
        return false;
    const KindRule *rule = ruleOf(kind);
    // These kinds skip the cooldown table and daily counts and are deduplicated through
    // recentEventIds instead of the record's seen list.
    const bool unbudgeted = kind == QLatin1String("tease") || kind == QLatin1String("soothe")
        || kind == QLatin1String("reminderOverdue") || kind == QLatin1String("reminderCompleted");
    if (!rule && !unbudgeted)
        return false;

    // Decay up to now is applied before logicalTime is read, so cooldowns and canTease see the
    // present state.
    catchUp();

    QJsonObject record = d->development;
    const double logical = number(record, "logicalTime");

    if (unbudgeted) {
        if (d->recentEventIds.contains(id))
            return false;
        const QString reminder = envelope.value(QStringLiteral("reminder")).toString();
        if (kind == QLatin1String("tease")) {
            if (!canTease())
                return false;
            record.insert(QStringLiteral("lastTeaseAt"), logical);
            // Irritation 60 keeps moodOf at angry for 120 s of decay.
            record.insert(QStringLiteral("irritation"), 60);
            record.remove(QStringLiteral("careConcern"));
        } else if (kind == QLatin1String("soothe")) {
            record.insert(QStringLiteral("irritation"), 0);
            record.remove(QStringLiteral("careConcern"));
        } else if (kind == QLatin1String("reminderOverdue")) {
            // An overdue reminder raises irritation at most once per 1800 logical seconds, only
            // with expressions on and growth running, and not while already angry.
            if (!reminderKindValid(reminder) || !flag(record, "expressionsEnabled") || flag(record, "growthPaused")
                || moodOf(record) == QLatin1String("angry")
                || logical - timeOr(record, QStringLiteral("lastCareConcernAt"), kAbsentTime) < 1800)
                return false;
            record.insert(QStringLiteral("lastCareConcernAt"), logical);
            record.insert(QStringLiteral("irritation"), 60);
            record.insert(QStringLiteral("careConcern"), reminder);
        } else {
            // reminderCompleted calms the record only when it names the same reminder that raised
            // the current concern.
            const QJsonValue concern = record.value(QStringLiteral("careConcern"));
            if (!reminderKindValid(reminder) || !concern.isString() || concern.toString() != reminder)
                return false;
            record.insert(QStringLiteral("irritation"), 0);
            record.remove(QStringLiteral("careConcern"));
        }
        d->recentEventIds.append(id);
        while (d->recentEventIds.size() > kRememberedIds)
            d->recentEventIds.removeFirst();
    } else {
        if (flag(record, "growthPaused"))
            return false;
        const QJsonArray seen = record.value(QStringLiteral("seen")).toArray();
        if (seen.contains(QJsonValue(id)))
            return false;
        QJsonObject lastEvents = record.value(QStringLiteral("lastEvents")).toObject();
        // Example for play, with its 60 s cooldown: last play at logical 1000, a new one at 1050
        // is 50 s later and refused.
        if (logical - timeOr(lastEvents, kind, kAbsentTime) < rule->cooldown)
            return false;
        QJsonObject counts = record.value(QStringLiteral("dailyCounts")).toObject();
        const int count = counts.value(kind).toInt(0);
        if (count >= DevelopmentRecord::dailyBudget(kind))
            return false;

        // Id, count and last time are written together, so a replayed event fails the seen check
        // and a quick repeat fails the cooldown.
        record.insert(QStringLiteral("seen"), appendBounded(seen, id));
        counts.insert(kind, count + 1);
        record.insert(QStringLiteral("dailyCounts"), counts);
        lastEvents.insert(kind, logical);
        record.insert(QStringLiteral("lastEvents"), lastEvents);
        // interactionCount stops at kMostInteractions instead of growing further.
        record.insert(QStringLiteral("interactionCount"),
                      std::min(number(record, "interactionCount") + 1, DevelopmentRecord::kMostInteractions));
        record.insert(QStringLiteral("joy"), std::min(number(record, "joy") + rule->joy, 100.0));
        record.insert(QStringLiteral("fatigue"), std::clamp(number(record, "fatigue") + rule->fatigue, 0.0, 100.0));
        record.insert(QStringLiteral("vitality"),
                      std::clamp(number(record, "vitality") + rule->vitality, 0.0, 100.0));
    }

    // The record in memory is replaced even when the save fails; the return value reports only the
    // save.
    d->development = record;
    d->nextAmbientAt = now + ambientInterval(record);
    const bool result = saveState();
    emit changed();
    return result;
}

void LocalBusiness::catchUp()
{
    const double now = monotonicNow();
    if (!std::isfinite(now))
        return;
    double elapsed = now - d->lastCatchUp;
    // Also turns NaN and a clock that went backward into zero elapsed time, which adds no decay.
    if (!(elapsed > 0))
        elapsed = 0;
    d->lastCatchUp = now;

    const QString mood = moodOf(d->development);
    // A read-only record does not decay, but lastCatchUp has already advanced, so the skipped span
    // is never applied later.
    if (d->writable)
        decayDevelopment(d->development, elapsed);
    // After a gap longer than a minute, such as a wake from sleep, the ambient line is held back
    // at least 60 s.
    if (elapsed > 60)
        d->nextAmbientAt = std::max(now + 60, d->nextAmbientAt);
    // Saves only when the mood changed or at least 300 s passed since the last save, limiting
    // writes from frequent ticks.
    if (moodOf(d->development) == mood && now - d->lastSave < 300)
        return;
    saveState();
}

void LocalBusiness::setVitality(double value)
{
    if (!d->writable || !std::isfinite(value))
        return;
    // Decay up to now is applied under the old values before the new vitality takes effect.
    catchUp();
    d->development.insert(QStringLiteral("vitality"), std::clamp(value, 0.0, 100.0));
    d->nextAmbientAt = monotonicNow() + ambientInterval(d->development);
    saveState();
    emit changed();
}

void LocalBusiness::setExpressionsEnabled(bool enabled)
{
    if (!d->writable)
        return;
    catchUp();
    d->development.insert(QStringLiteral("expressionsEnabled"), enabled);
    d->nextAmbientAt = monotonicNow() + ambientInterval(d->development);
    // Turning expressions off ends a running mischief pass and drops pending attention.
    if (!enabled) {
        stopMischief();
        d->attentionPending = false;
    }
    saveState();
    emit changed();
}

void LocalBusiness::setGrowthPaused(bool paused)
{
    if (!d->writable)
        return;
    catchUp();
    // A new generation makes events built earlier fail applyEvent and makes stepMischief stop any
    // pass started under the old one.
    d->generation = Identity::newUuid();
    d->development.insert(QStringLiteral("growthPaused"), paused);
    d->reminderHooks.clear();
    d->lastReminderStepAt = -1;
    d->attentionPending = false;
    d->breathingGeneration.clear();
    stopMischief();
    saveState();
    emit changed();
}

void LocalBusiness::setLessInitiative(bool enabled)
{
    if (!d->writable)
        return;
    d->development.insert(QStringLiteral("lessInitiative"), enabled);
    d->nextAmbientAt = monotonicNow() + ambientInterval(d->development);
    saveState();
    emit changed();
}

bool LocalBusiness::resetDevelopment(bool explicitlyConfirmed)
{
    if (!explicitlyConfirmed)
        return false;
    // A record that cannot be written is left untouched; only feedback is shown.
    if (!d->writable) {
        d->feedback = QStringLiteral("原记录需要单独处理，未覆盖损坏或未来版本的数据。");
        emit changed();
        return false;
    }
    catchUp();
    const QJsonObject old = d->development;
    d->generation = Identity::newUuid();
    d->recentEventIds.clear();
    d->reminderHooks.clear();
    d->lastReminderStepAt = -1;
    d->attentionPending = false;
    d->breathingGeneration.clear();
    stopMischief();

    const double wall = d->wall();
    d->development = defaultDevelopment(std::isfinite(wall) ? wall : 0);
    // The three preference flags carry over from the old record; every other value starts from the
    // default.
    for (const char *key : {"expressionsEnabled", "growthPaused", "lessInitiative"})
        d->development.insert(QLatin1String(key), old.value(QLatin1String(key)));

    // lastCatchUp is set to now so the next catchUp does not decay the fresh record by time spent
    // before the reset.
    d->lastCatchUp = monotonicNow();
    d->nextAmbientAt = d->lastCatchUp + ambientInterval(d->development);
    const bool result = saveState();
    emit changed();
    return result;
}
