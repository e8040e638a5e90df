/*
 * Runs this client's side of a joint activity: the public SocialClient methods forward to State,
 * which checks local preconditions and sends commands, and activityReply validates each answer,
 * samples the service clock, updates the stored record and decides whether the activity goes on.
 * beginLocalActivity and endLocalActivity bracket an activity, each giving activityRunId a new
 * UUID so replies to commands of an earlier run are dropped. cancelActivity is the way out used
 * throughout: it ends the local activity or the shown visit and queues an outbox operation for the
 * service. pulseTimer keeps pulse commands going while the activity stays open.
 */
#include "social/socialclientstate.h"

#include "storage/identity.h"
#include "social/socialerrors.h"
#include "social/socialrecords.h"

// Joint activities: two friends' pets dance together, timed to the service's clock. The client takes
// part in one activity at a time (localActivityId) and drops out as soon as the clock, the
// connection, the permissions or the local situation no longer allow a synchronous dance.
namespace PetSocial {

namespace {

// Command replies wait at most this long, or less when requestTimeout() is shorter.
constexpr int kCommandTimeoutMs = 3000;
// A slower round trip is too imprecise to sample the service clock and ends the activity.
constexpr double kMaxRoundTripMs = 750;

QString statusOf(const QJsonObject &activity)
{
    return activity.value(u"status").toString();
}

} // namespace

void SocialClient::State::activityCommand(const QString &command, const QString &activityId, const QJsonObject &fields)
{
    // Commands go only for the activity this client is in, which is why inviteActivity and
    // acceptActivity call beginLocalActivity before sending.
    if (activityId.isEmpty() || activityId != localActivityId || !signedIn() || !presenceAllowed())
        return;
    const bool pulse = command == QLatin1String("pulse");
    // At most one pulse in flight; other commands are not limited this way.
    if (pulse && pulseInFlight)
        return;
    QJsonObject body{{QStringLiteral("version"), 1}, {QStringLiteral("activityID"), activityId}};
    for (auto it = fields.begin(); it != fields.end(); ++it)
        body.insert(it.key(), it.value());
    if (pulse)
        pulseInFlight = true;
    // The run id and sync counter are captured so the reply can be matched to the state it was
    // sent from; beginAccountMutation bumps syncCounter and begin/endLocalActivity replace the run
    // id.
    const QString sentRun = activityRunId;
    const quint64 sentCounter = syncCounter;
    request(QStringLiteral("/v1/activities/") + command, body, true, token(),
            [this, sentRun, sentCounter, command, activityId](const Result &result) {
                if (sentRun != activityRunId || sentCounter != syncCounter || localActivityId != activityId)
                    return;
                activityReply(result, command, activityId);
            },
            std::min(kCommandTimeoutMs, requestTimeout()), false);
}

void SocialClient::State::activityReply(const Result &result, const QString &command, const QString &activityId)
{
    // Cleared before any check so an error reply does not leave pulses blocked.
    if (command == QLatin1String("pulse"))
        pulseInFlight = false;
    if (!result.error.isEmpty()) {
        // Any transport or service error ends the activity, since the dance can no longer stay in
        // step.
        cancelActivity(QStringLiteral("cancel"), result.error);
        setStatusFromError(result.error);
        return;
    }
    const QJsonObject activity = result.body.value(u"activity").toObject();
    // The reply must describe this same activity and mark it as taking place on this device.
    if (!normalizeActivity(activity, me()) || activity.value(u"id").toString() != activityId
        || activity.value(u"localDevice") != QJsonValue(true)) {
        cancelActivity(QStringLiteral("cancel"), QStringLiteral("protocol"));
        setStatusFromError(QStringLiteral("protocol"));
        return;
    }
    const double roundTrip = result.doneTick - result.sendTick;
    const QJsonValue serverTime = result.body.value(u"serverTime");
    // Example: sent at tick 1000 and done at 1400 gives 400 ms, accepted; 800 ms would cancel with
    // activity-latency. A negative value means the ticks went backwards.
    if (!isSafeInteger(serverTime) || roundTrip < 0 || roundTrip > kMaxRoundTripMs) {
        cancelActivity(QStringLiteral("cancel"), QStringLiteral("activity-latency"));
        setStatusFromError(QStringLiteral("activity_latency"));
        return;
    }
    // The server time is taken as falling halfway through the round trip; in the example above it
    // is paired with tick 1200.
    const double midpoint = (result.sendTick + result.doneTick) / 2;
    // Only a sample at least as recent as the current one replaces it, so a late older reply
    // cannot pull the clock back.
    if (!activityClock.hasSample() || midpoint >= activityClock.sampleTick())
        activityClock.sample(serverTime.toDouble(), midpoint);

    const QJsonObject stored = findById(activities, QStringLiteral("id"), activityId);
    // A stored record with a higher revision is newer than this reply and is kept; a missing
    // revision counts as 0.
    const bool keepStored = !stored.isEmpty()
        && stored.value(u"revision").toDouble(0) > activity.value(u"revision").toDouble(0);
    const QJsonObject kept = keepStored ? stored : activity;
    if (!keepStored)
        upsertById(activities, activity);
    // If the cache cannot be written the activity ends as failed instead of going on.
    if (!writeAccountCache()) {
        cancelActivity(QStringLiteral("failed"), QStringLiteral("storage"));
        return;
    }
    ++localChangeCounter;

    // A closed activity ends locally with a reason built from activity- and the record's status.
    if (!isOpenActivity(kept)) {
        endLocalActivity(QStringLiteral("activity-") + statusOf(kept));
        return;
    }
    // Even while open, the activity must still be presentable under local rules, or it is
    // cancelled.
    if (!canPresentActivity(kept, false)) {
        cancelActivity(QStringLiteral("cancel"), QStringLiteral("local-policy"));
        return;
    }
    if (!pulseTimer.isActive())
        pulseTimer.start();
    // A reply that left before the scene finished the dance would otherwise start it over.
    if (!localActivityDanced)
        showDesktopEvent(buildVisit(Visit::Kind::Activity, kept));
    emitChanged();
}

void SocialClient::State::cancelActivity(const QString &command, const QString &reason, const QString &activityId)
{
    // An empty activityId means the current local activity; with none either, nothing happens.
    const QString id = activityId.isEmpty() ? localActivityId : activityId;
    if (id.isEmpty())
        return;
    // endLocalActivity also hides the shown event; for another activity only its visit is hidden,
    // and only if it is the one shown.
    if (id == localActivityId)
        endLocalActivity(reason);
    else if (currentDesktopEvent && shownEventId() == id)
        cancelDesktopEvent(reason);
    const QString kind = QStringLiteral("activity.") + command;
    // At most one pending operation per kind and activity, so repeated cancels queue nothing new;
    // command must be cancel, decline or failed to give a kind isValidEntry accepts.
    if (!hasPendingOperation(kind, id))
        enqueueOperation(kind, QJsonObject{{QStringLiteral("messageID"), id}});
}

void SocialClient::State::beginLocalActivity(const QString &activityId)
{
    localActivityId = activityId;
    updateWatchdog();
    // A fresh run id and a reset clock keep replies and samples of an earlier activity out of this
    // one.
    activityRunId = Identity::newUuid();
    activityClock.reset();
    pulseInFlight = false;
    localActivityDanced = false;
}

void SocialClient::State::endLocalActivity(const QString &reason)
{
    // Clears what beginLocalActivity set, and also stops pulses and hides the shown event with the
    // given reason.
    localActivityId.clear();
    updateWatchdog();
    activityRunId = Identity::newUuid();
    activityClock.reset();
    pulseTimer.stop();
    pulseInFlight = false;
    localActivityDanced = false;
    cancelDesktopEvent(reason);
    emitChanged();
}

void SocialClient::State::recheckLocalActivity()
{
    if (localActivityId.isEmpty())
        return;
    const QJsonObject record = findById(activities, QStringLiteral("id"), localActivityId);
    // Cancels when the stored record can no longer be presented or is no longer marked as on this
    // device, for example after a permission change.
    if (!canPresentActivity(record, false) || record.value(u"localDevice") != QJsonValue(true))
        cancelActivity(QStringLiteral("cancel"), QStringLiteral("permission-or-state-changed"));
}

void SocialClient::State::pulseTick()
{
    if (!localActivityId.isEmpty() && !pulseInFlight)
        activityCommand(QStringLiteral("pulse"), localActivityId);
}

void SocialClient::State::inviteActivity(const QString &recipientId)
{
    const QJsonObject peer = findFriend(recipientId);
    // An invitation needs an accepted friend who allows invites, presence allowed, and no current
    // activity or shown event.
    if (peer.value(u"status").toString() != QLatin1String("accepted") || peer.value(u"canInvite") != QJsonValue(true)
        || !presenceAllowed() || !localActivityId.isEmpty() || currentDesktopEvent) {
        setStatusFromError(QStringLiteral("activity_not_authorized"));
        return;
    }
    // The id is made here, so the invite command already passes the localActivityId check in
    // activityCommand.
    const QString activityId = Identity::newUuid();
    beginLocalActivity(activityId);
    activityCommand(QStringLiteral("invite"), activityId,
                    QJsonObject{{QStringLiteral("recipientID"), recipientId},
                                {QStringLiteral("action"), QStringLiteral("dance_brimo")}});
    emitChanged();
}

void SocialClient::State::acceptActivity(const QString &activityId)
{
    const QJsonObject stored = findById(activities, QStringLiteral("id"), activityId);
    // Accepting needs a presentable stored invitation and no other local activity.
    if (!canPresentActivity(stored, true) || !localActivityId.isEmpty()) {
        setStatusFromError(QStringLiteral("activity_not_authorized"));
        return;
    }
    beginLocalActivity(activityId);
    // The invitation visit is hidden before accepting; the reply then shows the activity visit
    // through activityReply.
    cancelDesktopEvent(QStringLiteral("invitation-accepted"));
    activityCommand(QStringLiteral("accept"), activityId);
    emitChanged();
}

void SocialClient::State::declineActivity(const QString &activityId)
{
    const QJsonObject stored = findById(activities, QStringLiteral("id"), activityId);
    // Only the recipient may decline, and only while the status is invited.
    if (!stored.isEmpty() && stored.value(u"recipient").toObject().value(u"id").toString() == me()
        && statusOf(stored) == QLatin1String("invited"))
        cancelActivity(QStringLiteral("decline"), QStringLiteral("declined"), activityId);
}

void SocialClient::State::stopActivity(const QString &activityId)
{
    if (!activityId.isEmpty() && !findById(activities, QStringLiteral("id"), activityId).isEmpty())
        cancelActivity(QStringLiteral("cancel"), QStringLiteral("user"), activityId);
}

void SocialClient::State::activityReady(const QString &activityId)
{
    const QString status = statusOf(findById(activities, QStringLiteral("id"), activityId));
    // Ready is sent only in the preparing or scheduled states.
    if (status == QLatin1String("preparing") || status == QLatin1String("scheduled"))
        activityCommand(QStringLiteral("ready"), activityId);
}

void SocialClient::State::activityStarted(const QString &activityId)
{
    const QJsonObject stored = findById(activities, QStringLiteral("id"), activityId);
    const double lateness = activityClock.lateness(stored.value(u"startAt").toDouble());
    // Started is reported only for a scheduled activity with a valid startAt that the clock judges
    // on time; otherwise the local activity is cancelled as a late start.
    if (statusOf(stored) == QLatin1String("scheduled") && isSafeInteger(stored.value(u"startAt"))
        && ServerClock::onTime(lateness)) {
        activityCommand(QStringLiteral("started"), activityId);
        return;
    }
    if (!activityId.isEmpty() && activityId == localActivityId)
        cancelActivity(QStringLiteral("cancel"), QStringLiteral("late-start"));
}

void SocialClient::State::activityCompleted(const QString &activityId)
{
    // Marked before the command so its reply, or any later one, no longer shows the visit again.
    if (!activityId.isEmpty() && activityId == localActivityId)
        localActivityDanced = true;
    activityCommand(QStringLiteral("completed"), activityId);
}

void SocialClient::inviteActivity(const QString &recipientId)
{
    d->inviteActivity(recipientId);
}

void SocialClient::acceptActivity(const QString &activityId)
{
    d->acceptActivity(activityId);
}

void SocialClient::declineActivity(const QString &activityId)
{
    d->declineActivity(activityId);
}

void SocialClient::stopActivity(const QString &activityId)
{
    d->stopActivity(activityId);
}

void SocialClient::stopActivity()
{
    // Stops whichever activity is local; with none, the empty id is ignored.
    d->stopActivity(d->localActivityId);
}

void SocialClient::activityReady(const QString &activityId)
{
    d->activityReady(activityId);
}

void SocialClient::activityStarted(const QString &activityId)
{
    d->activityStarted(activityId);
}

void SocialClient::activityCompleted(const QString &activityId)
{
    d->activityCompleted(activityId);
}

void SocialClient::activityFailed(const QString &activityId)
{
    if (activityId.isEmpty())
        return;
    // An invitation whose visit could not be shown ends on the service too, not only here: the
    // friend would otherwise wait for an answer and the claimed visit would block the next one.
    const bool shownInvitation = d->shownEventId() == activityId
        && isOpenActivity(findById(d->activities, QStringLiteral("id"), activityId));
    // A failure report for an activity that is neither local nor the shown invitation is ignored.
    if (activityId == d->localActivityId || shownInvitation)
        d->cancelActivity(QStringLiteral("failed"), QStringLiteral("resource-unavailable"), activityId);
}

} // namespace PetSocial
