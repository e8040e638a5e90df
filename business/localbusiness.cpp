/*
 * Keeps a pet's local record and its timed state (breathing session, reminder hooks, practice
 * desk, ambient lines) for one directory, profile, owner and pet, driven by a precise timer whose
 * tick advances them. Every rebinding runs the same order: catchUp and saveState for the old
 * binding, then resetState, loadState or a default record for the new one, then changed. Each
 * emission of changed bumps an announcement counter and wakes a sleeping tick. The tick compares
 * observable state before and after to decide whether to announce, caches it while nothing else
 * announced, and stretches its interval while idle.
 */
#include "business/localbusiness.h"
#include "business/localbusiness_p.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <cmath>
#include <stdexcept>

using namespace LocalBusinessText;

namespace {

// Ids longer than this, or holding a NUL character, are refused by idAcceptable.
constexpr int kMaxIdLength = 512;
constexpr int kIdleInterval = 1000;
// Milliseconds between ticks while a breathing session runs or the desk is busy without reduced
// motion; idle ticks use 1000 ms.
constexpr int kFastInterval = 16;
// A gap between two ticks longer than this adds nothing to overdue reminders, so a stalled or
// suspended process does not escalate at once.
constexpr double kLongestReminderStep = 30;
// Seconds a presented, unsnoozed reminder may stay overdue before it escalates: 900 ticks of one
// second each.
constexpr double kOverdueBeforeEscalation = 900;
// The longest sleep of an idle tick that has nothing to do: short enough that the reminder steps
// (at most 30 s) and the catch-up (deferring the ambient line after 60 s) never see a gap.
constexpr double kLongestQuiet = 29;

// mayBeEmpty lets only owner ids be empty; profile and pet ids must always have text.
bool idAcceptable(const QString &id, bool mayBeEmpty)
{
    return (mayBeEmpty || !id.isEmpty()) && id.size() <= kMaxIdLength && !id.contains(QChar(u'\0'));
}

} // namespace

LocalBusiness::Clocks LocalBusiness::Clocks::from(const Clock &clock, bool autoStart)
{
    // Converts the clock's milliseconds to seconds, e.g. a tick of 2500 becomes 2.5.
    return Clocks{[clock] { return double(clock.tick()) / 1000.0; }, [clock] { return double(clock.wall()) / 1000.0; },
                  autoStart};
}

LocalBusiness::LocalBusiness(const QString &directory, const QString &profileId, const QString &petId, Clocks clocks,
                             QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    // Throws std::invalid_argument instead of building an object with no identity.
    if (directory.isEmpty() || !idAcceptable(profileId, false) || !idAcceptable(petId, false))
        throw std::invalid_argument("LocalBusiness requires local directory, profile and pet identities");

    d->directory = QDir::cleanPath(QFileInfo(directory).absoluteFilePath());
    d->profileId = profileId;
    d->petId = petId;
    const Clocks system = Clocks::from(Clock::system());
    // Each missing function falls back to the system clock on its own, so a test may replace only
    // one.
    d->monotonic = clocks.monotonic ? std::move(clocks.monotonic) : system.monotonic;
    d->wall = clocks.wall ? std::move(clocks.wall) : system.wall;
    d->autoStart = clocks.autoStart;

    // resetState runs before loadState so generation and the save, catch-up and ambient times
    // exist before loading.
    resetState();
    loadState();

    d->timer.setTimerType(Qt::PreciseTimer);
    connect(&d->timer, &QTimer::timeout, this, &LocalBusiness::tick);
    // Every changed emission, the tick's own included, counts here; tick compares this counter to
    // learn whether a receiver changed state.
    connect(this, &LocalBusiness::changed, this, [this] {
        ++d->announcements;
        wakeTick();
    });
    // Without autoStart the timer stays stopped, and setTickInterval never starts it.
    if (d->autoStart)
        d->timer.start(kIdleInterval);
}

LocalBusiness::LocalBusiness(const QString &directory, const QString &profileId, const QString &petId,
                             QObject *parent)
    : LocalBusiness(directory, profileId, petId, Clocks {}, parent)
{
}

LocalBusiness::~LocalBusiness()
{
    // Stopping first keeps a tick from running during the final catch-up and save.
    d->timer.stop();
    catchUp();
    saveState();
    d.reset();
}

double LocalBusiness::monotonicNow() const
{
    return d->monotonic();
}

void LocalBusiness::setTickInterval(int milliseconds)
{
    // setInterval keeps a stopped timer stopped.
    if (d->timer.interval() != milliseconds)
        d->timer.setInterval(milliseconds);
}

// Whatever changed from outside the tick ends a sleep: the next tick comes at the idle rate and looks afresh.
void LocalBusiness::wakeTick()
{
    // Only cuts a sleep longer than the idle rate; during tick's own emission inTick is set, and
    // tick picks the interval itself.
    if (!d->inTick && d->timer.interval() > kIdleInterval)
        setTickInterval(kIdleInterval);
}

void LocalBusiness::resetState()
{
    if (!d->breathingSessionId.isEmpty()) {
        // Copies are passed so a receiver that changes the session cannot change the signal's
        // arguments.
        const QString sessionId = d->breathingSessionId;
        const QString sessionGeneration = d->breathingGeneration;
        emit breathingInterrupted(sessionId, sessionGeneration);
        d->breathingSessionId.clear();
    }
    // A new generation makes a breathing session started before the reset skip its rest event on
    // completion.
    d->generation = Identity::newUuid();

    d->recentEventIds.clear();
    d->reminderHooks.clear();
    d->lastReminderStepAt = -1;
    d->attentionEligible = false;
    d->attentionPending = false;
    d->breathingPresented = false;

    d->breathingState = idle;
    d->breathingGeneration.clear();
    // Minutes to seconds: 5 minutes gives 300.
    d->breathingRemaining = d->breathingMinutes * 60.0;
    d->breathingEndsAt = 0;

    d->desk.reset();

    const double now = monotonicNow();
    d->lastSave = now;
    d->lastCatchUp = now;
    d->nextAmbientAt = now + 1200;
}

bool LocalBusiness::setOwner(const QString &ownerId, const QString &petId)
{
    if (!idAcceptable(ownerId, true) || !idAcceptable(petId, false))
        return false;
    // The same owner and pet is a no-op returning true, with no save or reload.
    if (ownerId == d->ownerId && petId == d->petId)
        return true;

    catchUp();
    saveState();

    d->ownerId = ownerId;
    d->petId = petId;
    resetState();
    const bool result = loadState();

    // Set after loadState, so the desk always waits 300 s after an owner switch.
    d->desk.nextRoundAt = monotonicNow() + 300;
    d->desk.status = QStringLiteral("会话已切换：模拟授权失效，旧账号记录留在原归属。");

    d->feedback.clear();
    emit changed();
    return result;
}

bool LocalBusiness::rebind(const QString &directory, const QString &profileId, const QString &ownerId,
                           const QString &petId)
{
    // A relative directory is refused; the owner id may be empty.
    if (QDir::isRelativePath(directory) || !idAcceptable(profileId, false) || !idAcceptable(ownerId, true)
        || !idAcceptable(petId, false))
        return false;
    const QString cleaned = QDir::cleanPath(directory);
    // An unwritable binding is retried even when nothing differs.
    if (cleaned == d->directory && profileId == d->profileId && ownerId == d->ownerId && petId == d->petId
        && d->writable)
        return true;

    catchUp();
    saveState();

    d->directory = cleaned;
    d->profileId = profileId;
    d->ownerId = ownerId;
    d->petId = petId;
    resetState();
    const bool result = loadState();

    d->feedback.clear();
    emit changed();
    return result;
}

void LocalBusiness::setOwnerUnavailable(const QString &ownerId, const QString &petId, const QString &errorText)
{
    catchUp();
    saveState();
    resetState();

    d->ownerId = ownerId;
    d->petId = petId;

    // No load: a default record stamped with the current wall time fills the state, and writable
    // and loaded stay false until a later rebind.
    d->applyDefaultRecord(d->wall());

    d->writable = false;
    d->loaded = false;
    d->error = errorText;
    d->feedback.clear();

    evaluateRoutine();
    emit changed();
}

bool LocalBusiness::flush()
{
    catchUp();
    // Returns only the save's result; catchUp runs first so the saved record is current.
    return saveState();
}

QString LocalBusiness::feedback() const
{
    return d->feedback;
}

QString LocalBusiness::error() const
{
    return d->error;
}

QString LocalBusiness::generation() const
{
    return d->generation;
}

QString LocalBusiness::ownerId() const
{
    return d->ownerId;
}

QString LocalBusiness::petInstanceId() const
{
    return d->petId;
}

bool LocalBusiness::writable() const
{
    return d->writable;
}

QVariantList LocalBusiness::observableState() const
{
    // The record's fields and what is derived from them (mood, temperament, interval) change together;
    // only the tease cooldown is derived from the record's clock as well.
    QJsonObject record = d->development;
    record.remove(QStringLiteral("logicalTime"));
    // Tick compares these lists by value, so dropping logicalTime keeps a clock-only change from
    // counting as visible.
    return {record, canTease(), breathing(), d->routine, simulation(), d->feedback, error(), d->writable, breathingQuiet()};
}

void LocalBusiness::tick()
{
    // The tick runs every second; it announces a change only when one can be seen. A running breathing
    // session or a busy practice desk reads the clock in its getters, so it changes at every tick.
    const bool animated = d->breathingState == running || d->desk.busy;
    // Reuses the cached list when no announcement happened since the last tick; skipped while
    // animated, as that tick announces anyway.
    const QVariantList before = animated ? QVariantList() : d->observedAt == d->announcements ? d->observed : observableState();
    catchUp();

    const double now = monotonicNow();
    // A non-finite clock ends the tick early, leaving the interval and cache as they were.
    if (!std::isfinite(now))
        return;

    if (d->breathingState == running) {
        d->breathingRemaining = std::max(0.0, d->breathingEndsAt - now);
        // Written negated so a NaN remaining time also completes the session.
        if (!(d->breathingRemaining > 0)) {
            d->breathingState = completed;
            d->breathingEndsAt = 0;
            if (d->breathingGeneration == d->generation) {
                applyEvent(makeEvent(QStringLiteral("rest"), QStringLiteral("localUI")));
                emit breathingCompleted(d->breathingSessionId, d->breathingGeneration);
            }
            d->breathingGeneration.clear();
            d->breathingSessionId.clear();
            d->feedback = QStringLiteral("呼吸练习完成了，慢慢回来。");
        }
    }

    const bool eligible = d->attentionEligible && d->policyAllows && !breathingQuiet() && d->writable
        && d->development.value(QStringLiteral("expressionsEnabled")).toBool()
        && !d->development.value(QStringLiteral("growthPaused")).toBool();

    // The first tick after a reset gives a step of 0, which adds nothing.
    const double step = d->lastReminderStepAt >= 0 ? now - d->lastReminderStepAt : 0;
    const bool wasPending = d->attentionPending;
    d->lastReminderStepAt = now;
    d->attentionPending = eligible;

    // wasPending makes the first eligible tick after an ineligible one only start the count; the
    // break allows at most one escalation per tick, water before movement.
    if (eligible && wasPending && step > 0 && step <= kLongestReminderStep) {
        for (const QString &kind : {water, movement}) {
            const auto found = d->reminderHooks.find(kind);
            if (found == d->reminderHooks.end())
                continue;
            ReminderHook &hook = found->second;
            if (!hook.presented || hook.snoozed || hook.escalated)
                continue;
            hook.overdueSeconds += step;
            if (hook.overdueSeconds < kOverdueBeforeEscalation)
                continue;
            hook.escalated = true;

            const QString episode = hook.id;
            QVariantMap event = makeEvent(QStringLiteral("reminderOverdue"), QStringLiteral("automatic"));
            event.insert(QStringLiteral("id"), episode);
            event.insert(QStringLiteral("reminder"), kind);
            // When the event is refused the hook stays escalated and the next kind is tried.
            if (!applyEvent(event))
                continue;
            d->feedback = kind == water
                ? QStringLiteral("喝水提醒还没收到确认，我有点着急啦。喝过的话告诉我，也可以先摸摸我。")
                : QStringLiteral("起身活动的提醒还没收到确认，我有点着急啦。活动过的话告诉我，也可以先摸摸我。");
            startMischiefRound(episode);
            break;
        }
    }

    stepMischief();

    const double wall = d->wall();
    // Routine is re-evaluated once per new wall second, or on every tick while the wall clock is
    // not finite.
    if (!std::isfinite(wall) || std::floor(wall) != d->lastRoutineSecond)
        evaluateRoutine();

    if (!d->policyAllows || breathingQuiet() || d->desk.busy || !d->reminderHooks.empty()) {
        // std::max keeps an already later due time; the line is only pushed back, never brought
        // forward.
        d->nextAmbientAt = std::max(now + Private::ambientDeferral, d->nextAmbientAt);
    } else if (d->writable && d->development.value(QStringLiteral("expressionsEnabled")).toBool()
               && now >= d->nextAmbientAt) {
        d->nextAmbientAt = now + ambientInterval(d->development);
        d->feedback = ambientLine(d->development);
    }

    const bool animating = d->breathingState == running || (d->desk.busy && !d->reduceMotion);
    // Fast ticks only while something moves on screen; a busy desk with reduced motion ticks at
    // the idle rate.
    setTickInterval(animating ? kFastInterval : kIdleInterval);

    const bool stillAnimated = d->breathingState == running || d->desk.busy;
    QVariantList after = animated || stillAnimated ? QVariantList() : observableState();
    const bool announce = animated || stillAnimated || after != before;
    const quint64 mark = d->announcements;
    d->inTick = true;
    if (announce)
        emit changed();
    d->inTick = false;
    // A receiver that changed the state announced it too; then the next tick looks afresh.
    const bool untouched = d->announcements == mark + (announce ? 1 : 0);
    d->observed = std::move(after);
    // The maximum value never matches the counter, so the next tick recomputes its before state.
    d->observedAt = untouched && !animated && !stillAnimated ? d->announcements : std::numeric_limits<quint64>::max();
    // An idle tick with nothing to do until a known moment sleeps until then instead of coming back
    // every second; a receiver that changed the state has already woken it.
    if (untouched && !animating) {
        // Capped at 29 s and floored at one second: 4.2 s sleeps 4200 ms, 0.3 s sleeps 1000 ms,
        // 100 s sleeps 29000 ms.
        const double quiet = std::min(quietSeconds(now), kLongestQuiet);
        setTickInterval(std::max(kIdleInterval, int(std::ceil(quiet * 1000))));
    }
}
