/*
 * Offers, shows and accepts activity invitations. proposeInvitation builds an in-memory offer of
 * up to two supported choices. invitationDisplayed writes the budget time into the invites list
 * and saves, which is what uses up the allowance. acceptInvitation turns that offer into an
 * accepted invitation, and issueAcceptedTicket trades it for one activity ticket. Each step
 * rechecks canOfferInvitation and the generation, and a new offer is refused while an offer or
 * accepted invitation is pending.
 */
#include "journey/companionjourney_p.h"

#include "storage/identity.h"

namespace mipo::growth {

namespace {

// Minimum budget-time spacing between displayed invitations: 1800 normally, 7200 with less
// initiative.
constexpr qint64 kSpacingSeconds = 1800;
constexpr qint64 kLowSpacingSeconds = 7200;

const QString kIdle = QStringLiteral("idle");
const QString kStretch = QStringLiteral("stretch");
const QString kDance = QStringLiteral("dance");

} // namespace

// Needs a writable document on base schema 3, expressions on, no growth pause or care concern,
// none of the activity flags set, memory on and invitations enabled.
bool CompanionJourney::canOfferInvitation() const
{
    const JourneyContext &c = d->context;
    const ActivityFlags &f = d->flags;
    return d->writable && c.baseSchemaVersion == 3 && !c.growthPaused && c.expressionsEnabled && !c.careConcern
           && !f.busy && !f.dnd && !f.visitor && !f.drag && !f.breathing && !f.typing && d->memoryOn()
           && d->document.value(keys::invitationsEnabled).toBool();
}

// Example: last invite at budget 5000, spacing 1800 and budget now 6000 give a wait of 800
// seconds; the result is clamped to 0..7200.
int CompanionJourney::inviteWait() const
{
    const QJsonArray invites = d->array(keys::invites);
    if (invites.isEmpty())
        return 0;
    const qint64 spacing = d->context.lessInitiative ? kLowSpacingSeconds : kSpacingSeconds;
    const qint64 wait = static_cast<qint64>(invites.last().toDouble()) + spacing - d->number(keys::budgetTime);
    return static_cast<int>(qBound<qint64>(0, wait, kLowSpacingSeconds));
}

bool CompanionJourney::inviteAllowed() const
{
    // The length of the whole invites list is compared with 2, or with 1 under less initiative.
    const qsizetype limit = d->context.lessInitiative ? 1 : 2;
    return !d->invitationsPausedForSession && d->array(keys::invites).size() < limit && inviteWait() == 0;
}

InvitationOffer CompanionJourney::proposeInvitation()
{
    d->accountTime();
    if (!canOfferInvitation() || !d->offer.id.isEmpty() || !d->accepted.id.isEmpty() || !inviteAllowed())
        return {};

    const QString company = d->document.value(keys::company).toString();
    const QString activity = d->document.value(keys::activity).toString();
    const QString effective = effectiveCompany();
    QStringList choices;
    // Order: idle first for a stored quiet company, then the preferred activity, then idle when
    // quiet is only the effective company, then fillers from candidates until two choices exist.
    if (company == QLatin1String("quiet") && d->supported.contains(kIdle))
        choices.append(kIdle);
    if (!activity.isEmpty() && d->supported.contains(activity))
        choices.append(activity);
    if (company != QLatin1String("quiet") && effective == QLatin1String("quiet") && d->supported.contains(kIdle)
        && choices.size() < 2)
        choices.append(kIdle);
    const QStringList candidates = effective == QLatin1String("playful") ? QStringList{kDance, kStretch, kIdle}
                                                                         : QStringList{kStretch, kDance, kIdle};
    for (const QString &candidate : candidates) {
        if (choices.size() >= 2)
            break;
        if (d->supported.contains(candidate) && !choices.contains(candidate))
            choices.append(candidate);
    }
    // Without any supported choice no offer is made.
    if (choices.isEmpty())
        return {};

    InvitationOffer offer;
    offer.id = Identity::newUuid();
    offer.generation = d->generation;
    offer.text = effective == QLatin1String("quiet") ? QStringLiteral("要不要安静待一小会儿？稍后也没关系。")
                                                     : QStringLiteral("想一起舒展或玩一小会儿吗？按你的时间来。");
    offer.choices = choices;
    offer.expiresUptime = d->monotonicSeconds() + Private::kOfferLifeSeconds;
    d->offer = offer;
    d->offerDisplayed = false;
    return offer;
}

bool CompanionJourney::invitationDisplayed(const QString &id, const QString &generation)
{
    d->accountTime();
    if (!canOfferInvitation() || generation != d->generation || d->offer.id.isEmpty() || d->offer.id != id)
        return false;
    // Showing the same offer again returns true without recording it a second time.
    if (d->offerDisplayed)
        return true;
    // Limits are checked again at display time; if they no longer allow the offer, it is dropped.
    if (!inviteAllowed()) {
        d->clearInvitationState();
        return false;
    }
    const QJsonObject previous = d->document;
    QJsonArray invites = d->array(keys::invites);
    invites.append(d->number(keys::budgetTime));
    d->document.insert(keys::invites, invites);
    if (d->save(previous)) {
        d->offerDisplayed = true;
        return true;
    }
    // If the display cannot be saved, the offer is dropped and offers pause for the rest of this
    // session.
    d->clearInvitationState();
    d->invitationsPausedForSession = true;
    d->error += QStringLiteral(" 本次会话的主动邀请已暂停，重新载入后再尝试。");
    return false;
}

AcceptedInvitation CompanionJourney::acceptInvitation(const QString &id, const QString &choice,
                                                      const QString &generation)
{
    d->accountTime();
    // Accepting goes through invitationDisplayed, so an offer not yet marked displayed is recorded
    // and saved first; a failed save refuses the acceptance.
    if (!canOfferInvitation() || generation != d->generation || d->offer.id.isEmpty() || d->offer.id != id
        || !d->offer.choices.contains(choice) || !d->supported.contains(choice)
        || !invitationDisplayed(id, generation))
        return {};

    AcceptedInvitation accepted;
    accepted.id = Identity::newUuid();
    accepted.generation = d->generation;
    accepted.activities = QStringList{choice};
    // Idle maps to a rest activity and any other choice to play.
    accepted.kind = choice == kIdle ? RestKind : PlayKind;
    accepted.expiresUptime = d->monotonicSeconds() + Private::kOfferLifeSeconds;
    // From stage 1 on, a non-idle choice also lists idle beside it when idle is supported.
    if (d->stage() > 0 && choice != kIdle && d->supported.contains(kIdle))
        accepted.activities.append(kIdle);
    d->accepted = accepted;
    d->offer = InvitationOffer();
    d->offerDisplayed = false;
    return accepted;
}

QString CompanionJourney::issueAcceptedTicket(const QString &id, const QString &generation, const QString &eventId)
{
    d->accountTime();
    if (!canOfferInvitation() || generation != d->generation || d->accepted.id.isEmpty() || d->accepted.id != id)
        return {};
    // The accepted invitation is cleared only once a ticket is issued, so a refused event id can
    // be retried.
    const QString ticket = d->issueTicketNow(d->accepted.kind, eventId);
    if (!ticket.isEmpty())
        d->accepted = AcceptedInvitation();
    return ticket;
}

void CompanionJourney::dismissInvitation()
{
    d->clearInvitationState();
}

} // namespace mipo::growth
