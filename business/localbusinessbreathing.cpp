/*
 * Runs the timed breathing exercise as a small state machine over idle, running, paused and
 * completed. While running, the session keeps its end time in monotonic seconds; otherwise
 * breathingRemaining holds the countdown. breathing() turns elapsed time into an 8-second inhale
 * and exhale cycle, and breathingFramePosition maps that cycle onto a sprite frame. Starting a
 * session stops the practice desk and shortens the tick, and pausing brings the clock up to date
 * with a tick first.
 */
#include "business/localbusiness.h"
#include "business/localbusiness_p.h"

#include "profile/breathingminutes.h"

#include <cmath>

using namespace LocalBusinessText;

namespace {

constexpr double kCycleSeconds = 8;
constexpr double kPi = 3.14159265358979323846;

} // namespace

QVariantList LocalBusiness::breathingChoices()
{
    return BreathingMinutes::choices();
}

bool LocalBusiness::breathingQuiet() const
{
    // A completed session still counts as quiet, so the care verbs keep refusing until the session
    // is reset.
    return d->breathingPresented || d->breathingState != idle;
}

QVariantMap LocalBusiness::breathing() const
{
    double remaining = d->breathingRemaining;
    if (d->breathingState == running)
        remaining = std::max(0.0, d->breathingEndsAt - monotonicNow());
    // Worked example: with 3 minutes and 170.3 s left, elapsed is 9.7 and cycle is 1.7, so
    // inhaling is true, expansion is about 0.383, cycleProgress is 0.2125 and the text reads
    // "02:51" (ceil gives 171).
    const double elapsed = std::max(0.0, d->breathingMinutes * 60.0 - remaining);
    const double cycle = std::fmod(elapsed, kCycleSeconds);
    const int wholeSeconds = int(std::ceil(std::max(remaining, 0.0)));

    return QVariantMap {
        {QStringLiteral("state"), d->breathingState},
        {QStringLiteral("minutes"), d->breathingMinutes},
        {QStringLiteral("remainingSeconds"), remaining},
        {QStringLiteral("remainingText"), QStringLiteral("%1:%2")
                                              .arg(wholeSeconds / 60, 2, 10, QLatin1Char('0'))
                                              .arg(wholeSeconds % 60, 2, 10, QLatin1Char('0'))},
        {QStringLiteral("inhaling"), cycle < 4},
        {QStringLiteral("expansion"), (1 - std::cos(cycle * kPi * 0.25)) * 0.5},
        {QStringLiteral("elapsed"), elapsed},
        {QStringLiteral("cycleProgress"), cycle * 0.125},
    };
}

void LocalBusiness::startBreathing(int minutes)
{
    // A completed session may start again; a live one is left alone.
    if (d->breathingState == running || d->breathingState == paused)
        return;
    d->breathingMinutes = BreathingMinutes::accepts(minutes) ? minutes : BreathingMinutes::kDefault;
    d->breathingRemaining = d->breathingMinutes * 60.0;
    d->breathingEndsAt = monotonicNow() + d->breathingRemaining;
    d->breathingState = running;
    // The signals carry the generation captured here, not whatever the session holds later.
    d->breathingGeneration = d->generation;
    d->breathingSessionId = Identity::newUuid();

    stopMischief();
    d->attentionPending = false;
    // Shortens the tick to 16 ms so the animation and countdown stay smooth.
    setTickInterval(16);
    saveState();

    emit changed();
    emit breathingStarted(d->breathingSessionId, d->breathingGeneration);
}

bool LocalBusiness::setBreathingMinutes(int minutes)
{
    // The length can't change under a live session, and the change is refused while the record
    // isn't writable.
    if (!d->writable || !BreathingMinutes::accepts(minutes) || d->breathingState == running || d->breathingState == paused)
        return false;
    const int old = d->breathingMinutes;
    d->breathingMinutes = minutes;
    // Saves before resetting, so a failed save restores the old length and leaves the countdown
    // untouched; changed() still fires so views reread it.
    if (!saveState()) {
        d->breathingMinutes = old;
        emit changed();
        return false;
    }
    d->breathingRemaining = minutes * 60.0;
    d->breathingEndsAt = 0;
    d->breathingState = idle;
    d->breathingGeneration.clear();
    emit changed();
    return true;
}

void LocalBusiness::pauseBreathing()
{
    if (d->breathingState != running)
        return;
    // The tick brings the session up to now, and if that moved it out of running there is nothing
    // left to pause.
    tick();
    if (d->breathingState != running)
        return;
    d->breathingState = paused;
    d->breathingEndsAt = 0;
    emit breathingInterrupted(d->breathingSessionId, d->breathingGeneration);
    emit changed();
}

void LocalBusiness::resumeBreathing()
{
    if (d->breathingState != paused)
        return;
    // The end time is rebuilt from the stored remainder, so time spent paused doesn't count.
    d->breathingEndsAt = monotonicNow() + d->breathingRemaining;
    d->breathingState = running;
    setTickInterval(16);
    emit changed();
}

void LocalBusiness::resetBreathing()
{
    if (!d->breathingSessionId.isEmpty())
        emit breathingInterrupted(d->breathingSessionId, d->breathingGeneration);
    d->breathingSessionId.clear();
    d->breathingState = idle;
    d->breathingRemaining = d->breathingMinutes * 60.0;
    d->breathingEndsAt = 0;
    d->breathingGeneration.clear();
    d->attentionPending = false;
    emit changed();
}

void LocalBusiness::setBreathingPresented(bool presented)
{
    if (presented == d->breathingPresented)
        return;
    d->breathingPresented = presented;
    d->attentionPending = false;
    if (presented)
        stopMischief();
    emit changed();
}

double LocalBusiness::breathingFramePosition(int count, int rest, int peak) const
{
    if (count <= 1)
        return 0;
    // Out-of-range rest and peak are clamped into the sprite.
    const int restFrame = std::clamp(rest, 0, count - 1);
    if (peak < 0)
        peak = (restFrame + count / 2) % count;
    const int peakFrame = std::clamp(peak, 0, count - 1);
    // Worked example: count 12 and rest 0 give a peak of 6 and a span of 6, so x = 0.25 gives
    // frame 3, x = 0.75 gives frame 9, and x close to 1 wraps back to 0.
    const int span = (peakFrame - restFrame + count) % count;
    const double x = breathing().value(QStringLiteral("cycleProgress")).toDouble();

    double result;
    if (span == 0)
        result = count * x + restFrame;
    else if (x < 0.5)
        result = 2 * x * span + restFrame;
    else
        result = (count - span) * 2 * (x - 0.5) + restFrame + span;
    return std::fmod(result, double(count));
}
