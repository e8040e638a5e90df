/*
 * Runs two reminder slots, water at index 0 and movement at index 1, against the wall time of an
 * injected Clock. A running, enabled slot holds an absolute due time; tick turns a slot whose time
 * has come into a due one with a fresh episode id, and complete, snooze, configure and resetAll
 * clear it and start a new period through restart. Pausing keeps each remaining time and zeroes
 * the due times, and resuming rebuilds them from it. scheduleTick sets the single QTimer's next
 * wake from the slots, or every second while a countdown is shown.
 */
#include "app/reminderscheduler.h"

#include "storage/identity.h"
#include "profile/reminderminutes.h"

#include <QDateTime>

#include <stdexcept>

namespace {

// A snooze waits 5 minutes; the tick interval while a countdown is shown is one second.
constexpr qint64 kSnoozeMs = 300000;
constexpr int kTickMs = 1000;
// The longest sleep while no countdown is shown: a wall clock set forward is noticed within it.
constexpr qint64 kLongestSleepMs = 60000;

} // namespace

ReminderScheduler::ReminderScheduler(const QString &petInstanceID, Clock clock, bool autoStart, QObject *parent)
    : QObject(parent)
    , m_petInstanceID(petInstanceID)
    , m_clock(std::move(clock))
{
    // The id tags each confirmed episode, so a scheduler without one is refused by throwing.
    if (m_petInstanceID.isEmpty())
        throw std::invalid_argument("Reminder scheduler requires a pet instance");
    // Movement starts at 60 minutes, water keeps the slot default of 45. m_autoStart is still
    // false during these restarts, so scheduleTick leaves the timer alone until it is started
    // below.
    m_slots[1].minutes = 60;
    for (ReminderSlot &slot : m_slots)
        restart(slot, qint64(slot.minutes) * 60000);
    connect(&m_timer, &QTimer::timeout, this, &ReminderScheduler::tick);
    m_autoStart = autoStart;
    if (autoStart)
        m_timer.start(kTickMs);
}

int ReminderScheduler::kindIndex(const QString &kind)
{
    if (kind == QLatin1String("water"))
        return 0;
    if (kind == QLatin1String("movement"))
        return 1;
    return -1;
}

QString ReminderScheduler::kindName(int index)
{
    return index == 0 ? QStringLiteral("water") : QStringLiteral("movement");
}

// A disabled or paused slot gets dueAtMs 0, which every check reads as having no deadline, while
// remainingMs keeps the period for the countdown text and for resuming.
void ReminderScheduler::restart(ReminderSlot &slot, qint64 periodMs)
{
    slot.remainingMs = periodMs;
    slot.dueAtMs = slot.enabled && !m_paused ? m_clock.wall() + periodMs : 0;
    scheduleTick();
}

void ReminderScheduler::scheduleTick()
{
    // Without autoStart the timer is never touched, so a caller must drive tick itself.
    if (!m_autoStart)
        return;
    // A paused scheduler's tick does nothing; calls that change the slots schedule it again.
    if (m_paused) {
        m_timer.stop();
        return;
    }
    if (m_countdownShown) {
        // The timer is restarted only when it is stopped or at another interval, so repeated calls
        // do not push the next one-second tick back.
        if (!m_timer.isActive() || m_timer.interval() != kTickMs)
            m_timer.start(kTickMs);
        return;
    }
    // Otherwise sleep until the earliest pending due time, at most 60 s; a time already passed
    // gives 0 and fires at once. Example: due in 20 s and in 5 minutes waits 20000 ms.
    qint64 wait = kLongestSleepMs;
    const qint64 now = m_clock.wall();
    for (const ReminderSlot &slot : m_slots) {
        if (slot.enabled && !slot.due && slot.dueAtMs != 0)
            wait = std::min(wait, std::max<qint64>(0, slot.dueAtMs - now));
    }
    m_timer.start(int(wait));
}

void ReminderScheduler::setCountdownShown(bool shown)
{
    if (shown == m_countdownShown)
        return;
    m_countdownShown = shown;
    // Showing the countdown ticks at once, so the texts are current before the one-second cadence
    // begins.
    if (shown)
        tick();
    scheduleTick();
}

void ReminderScheduler::clearDue(ReminderSlot &slot)
{
    slot.due = false;
    slot.episodeId.clear();
}

void ReminderScheduler::refreshRemaining()
{
    const qint64 now = m_clock.wall();
    for (ReminderSlot &slot : m_slots) {
        // Slots without a deadline (paused, disabled or already due) keep the remainingMs they
        // had.
        if (slot.dueAtMs != 0)
            slot.remainingMs = std::max<qint64>(0, slot.dueAtMs - now);
    }
}

void ReminderScheduler::tick()
{
    if (m_paused)
        return;
    // Announce only what a reader can see change: the countdown texts (whole seconds) or a due reminder.
    const QString waterBefore = statusText(0);
    const QString movementBefore = statusText(1);
    refreshRemaining();
    bool fellDue = false;
    for (int i = 0; i < 2; ++i) {
        ReminderSlot &slot = m_slots[size_t(i)];
        // A slot fires once per period: its dueAtMs is zeroed here, so it is not picked up again
        // until restart gives it a new deadline.
        if (!slot.enabled || slot.due || slot.dueAtMs == 0 || m_clock.wall() < slot.dueAtMs)
            continue;
        slot.dueAtMs = 0;
        slot.due = true;
        slot.episodeId = Identity::newUuid();
        fellDue = true;
        emit due(kindName(i));
    }
    if (fellDue || statusText(0) != waterBefore || statusText(1) != movementBefore)
        emit changed();
    scheduleTick();
}

void ReminderScheduler::complete(const QString &kind)
{
    // Any known kind restarts its full period, even when it was not due; completed and
    // confirmedEpisode follow only for a due slot. Episode, pet and epoch are copied first because
    // clearDue wipes the id and receivers may change the rest.
    const int index = kindIndex(kind);
    if (index < 0)
        return;
    ReminderSlot &slot = m_slots[size_t(index)];
    const bool wasDue = slot.due;
    const QString episode = slot.episodeId;
    const QString pet = m_petInstanceID;
    const qint64 epoch = m_epoch;
    clearDue(slot);
    restart(slot, qint64(slot.minutes) * 60000);
    emit changed();
    if (!wasDue)
        return;
    emit completed(kind);
    // Receivers of `completed` may have switched the pet or reset the reminders meanwhile.
    if (!episode.isEmpty() && m_petInstanceID == pet && m_epoch == epoch)
        emit confirmedEpisode(kind, episode, pet);
}

void ReminderScheduler::snooze(const QString &kind)
{
    const int index = kindIndex(kind);
    // Only a due slot can be snoozed; it restarts with the snooze delay instead of its full
    // period.
    if (index < 0 || !m_slots[size_t(index)].due)
        return;
    ReminderSlot &slot = m_slots[size_t(index)];
    clearDue(slot);
    restart(slot, kSnoozeMs);
    emit changed();
    emit snoozed(kind);
}

void ReminderScheduler::configure(bool waterEnabled, int waterMinutes, bool movementEnabled, int movementMinutes)
{
    // Both intervals must be accepted or the whole call is ignored. Only a slot whose flag or
    // minutes changed drops its due state and restarts with its new period; an unchanged slot
    // keeps its countdown.
    if (!ReminderMinutes::accepts(waterMinutes) || !ReminderMinutes::accepts(movementMinutes))
        return;
    const std::array<std::pair<bool, int>, 2> wanted{{{waterEnabled, waterMinutes}, {movementEnabled, movementMinutes}}};
    bool anyChanged = false;
    for (size_t i = 0; i < 2; ++i) {
        ReminderSlot &slot = m_slots[i];
        if (slot.enabled == wanted[i].first && slot.minutes == wanted[i].second)
            continue;
        slot.enabled = wanted[i].first;
        slot.minutes = wanted[i].second;
        clearDue(slot);
        restart(slot, qint64(slot.minutes) * 60000);
        anyChanged = true;
    }
    if (anyChanged)
        emit changed();
}

void ReminderScheduler::resetAll()
{
    // Bumping the epoch stops a complete that is still emitting from confirming an episode of the
    // period before this reset.
    ++m_epoch;
    for (ReminderSlot &slot : m_slots) {
        clearDue(slot);
        restart(slot, qint64(slot.minutes) * 60000);
    }
    emit changed();
}

void ReminderScheduler::setPetInstance(const QString &id)
{
    if (id.isEmpty() || id == m_petInstanceID)
        return;
    m_petInstanceID = id;
    resetAll();
}

void ReminderScheduler::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    // Pausing reads the remaining times before dropping the deadlines; resuming gives each enabled
    // slot that is not due now plus that time. Example: 12 minutes left at the pause, resumed at
    // T, falls due at T plus 12 minutes. A due slot stays due with no deadline.
    if (paused) {
        refreshRemaining();
        m_paused = true;
        for (ReminderSlot &slot : m_slots)
            slot.dueAtMs = 0;
    } else {
        m_paused = false;
        for (ReminderSlot &slot : m_slots) {
            if (slot.enabled && !slot.due)
                slot.dueAtMs = m_clock.wall() + slot.remainingMs;
        }
    }
    scheduleTick();
    emit changed();
}

QString ReminderScheduler::statusText(int index) const
{
    // Checks run in order: disabled, paused, due, then the countdown as minutes and seconds
    // rounded up to whole seconds. Example: remainingMs 61500 gives 62499 / 60000 = 1 minute and
    // 62499 / 1000 - 60 = 2 seconds, shown as 01:02.
    const ReminderSlot &slot = m_slots[index == 0 ? 0 : 1];
    if (!slot.enabled)
        return QStringLiteral("已关闭");
    if (m_paused)
        return QStringLiteral("已暂停");
    if (slot.due)
        return QStringLiteral("该休息啦");
    const qint64 minutes = (slot.remainingMs + 999) / 60000;
    const qint64 seconds = (slot.remainingMs + 999) / 1000 - minutes * 60;
    return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(seconds, 2, 10, QLatin1Char('0'));
}

QString ReminderScheduler::pendingKind() const
{
    // Empty while paused; otherwise the first enabled due slot, water before movement.
    if (m_paused)
        return {};
    for (int i = 0; i < 2; ++i) {
        if (m_slots[size_t(i)].enabled && m_slots[size_t(i)].due)
            return kindName(i);
    }
    return {};
}
