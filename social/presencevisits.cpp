/*
 * Forwards the desktop's visit callbacks to the social client. canContinue asks the client whether
 * the visit's event and generation are still current; report turns each outcome into the client
 * call that sends the matching receipt. Activity visits answer under their session id, every other
 * kind under its event id, with the call chosen by kind and outcome.
 */
#include "social/presencevisits.h"

#include "social/socialclient.h"

namespace PetSocial {

bool PresenceVisits::canContinue(const Visit &visit) const
{
    // The answer comes wholly from the client; this class keeps nothing besides the client
    // pointer.
    return m_client->canContinueEvent(visit.eventId, visit.generation);
}

void PresenceVisits::report(const Visit &visit, Visit::Outcome outcome)
{
    using Kind = Visit::Kind;
    using Outcome = Visit::Outcome;
    // A joint dance is the activity session's; every other visit answers for its own event.
    if (visit.kind == Kind::Activity) {
        // Each case returns on its own; Closed and Expired both stop the session, and Displayed
        // and Read send nothing.
        switch (outcome) {
        case Outcome::Ready:
            m_client->activityReady(visit.sessionId);
            return;
        case Outcome::Started:
            m_client->activityStarted(visit.sessionId);
            return;
        case Outcome::Completed:
            m_client->activityCompleted(visit.sessionId);
            return;
        case Outcome::Closed:
        case Outcome::Expired:
            m_client->stopActivity(visit.sessionId);
            return;
        case Outcome::Failed:
            m_client->activityFailed(visit.sessionId);
            return;
        case Outcome::Displayed:
        case Outcome::Read:
            return;
        }
        // Reached only for a value outside the enum, so nothing is sent.
        return;
    }
    switch (outcome) {
    case Outcome::Displayed:
        // For a performance the display is reported as a "started" receipt instead of a display
        // notice.
        if (visit.kind == Kind::Performance)
            m_client->performanceReceipt(visit.eventId, QStringLiteral("started"));
        else
            m_client->notifyDisplayed(visit.eventId);
        return;
    case Outcome::Closed:
    case Outcome::Expired:
        m_client->closeDesktopEvent(visit.eventId);
        return;
    case Outcome::Completed:
    case Outcome::Failed:
        // A failure is answered in the visit's own kind: a message is closed, an invitation's
        // activity fails, a performance gets its receipt.
        if (visit.kind == Kind::Performance)
            m_client->performanceReceipt(visit.eventId, Visit::outcomeName(outcome));
        else if (visit.kind == Kind::Invitation && outcome == Outcome::Failed)
            m_client->activityFailed(visit.sessionId.isEmpty() ? visit.eventId : visit.sessionId);
        else
            m_client->closeDesktopEvent(visit.eventId);
        return;
    // These outcomes send nothing for a visit that is not an activity.
    case Outcome::Ready:
    case Outcome::Started:
    case Outcome::Read:
        return;
    }
}

} // namespace PetSocial
