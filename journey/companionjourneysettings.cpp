/*
 * Settings mutators for CompanionJourney: each one changes part of the private state `d` (context,
 * activity flags, supported activities, scope or the persisted JSON document) and clears any
 * pending invitation that the change could make stale. Persisted changes copy the document first,
 * so `save(previous)` gets the prior state, and a failed save returns false. Turning memory or
 * invitations off clears invitations before saving, and a failed save there marks the journey
 * unwritable. Switching memory on and resetting the journey both erase the store through
 * `forgetAll` before the document changes.
 */
#include "journey/companionjourney_p.h"

#include "storage/identity.h"

namespace mipo::growth {

void CompanionJourney::setContext(const JourneyContext &context)
{
    // Computed before the assignment, because afterwards `d->context` already holds the new value.
    // Only a false-to-true change of `lessInitiative` counts, so repeated contexts that keep it
    // set do not clear invitations again.
    const bool newlyLow = context.lessInitiative && !d->context.lessInitiative;
    d->context = context;
    if (!canOfferInvitation() || newlyLow)
        d->clearInvitationState();
    // Any base schema version other than 3, or paused growth, invalidates every outstanding
    // ticket, not just the invitation.
    if (context.baseSchemaVersion != 3 || context.growthPaused)
        d->dropTickets();
}

void CompanionJourney::setActivities(const ActivityFlags &flags)
{
    d->flags = flags;
    if (!canOfferInvitation())
        d->clearInvitationState();
}

void CompanionJourney::setSupportedActivities(const QStringList &activities)
{
    // Names outside this list are dropped without error, so an unknown activity never reaches
    // `supported`.
    static const QStringList known{QStringLiteral("idle"), QStringLiteral("stretch"), QStringLiteral("dance")};
    d->supported.clear();
    for (const QString &activity : activities) {
        if (known.contains(activity))
            d->supported.insert(activity);
    }
    // Cleared unconditionally, even when the new list equals the old one.
    d->clearInvitationState();
}

bool CompanionJourney::rebind(const Scope &scope)
{
    d->scope = scope;
    // Context and flags return to defaults before `load()`, so the new scope carries none of the
    // old scope's pet state until the next `setContext` or `setActivities`.
    d->context = JourneyContext();
    d->flags = ActivityFlags();
    return load();
}

bool CompanionJourney::setPreferences(const QString &company, const QString &activity)
{
    // `accountTime` runs before the copy, so what `save` receives as the prior document already
    // includes the time bookkeeping.
    d->accountTime();
    const QJsonObject previous = d->document;
    static const QStringList companies{QString(), QStringLiteral("quiet"), QStringLiteral("playful")};
    static const QStringList activities{QString(), QStringLiteral("stretch"), QStringLiteral("dance")};
    // Each field accepts only the empty string or its two listed values. With memory off nothing
    // is stored and the call returns false.
    if (!d->memoryOn() || !companies.contains(company) || !activities.contains(activity))
        return false;
    d->document.insert(keys::company, company);
    d->document.insert(keys::activity, activity);
    if (!d->save(previous))
        return false;
    d->clearInvitationState();
    return true;
}

bool CompanionJourney::setMemoryEnabled(bool enabled)
{
    if (!d->writable)
        return false;
    d->accountTime();
    const QJsonObject previous = d->document;
    if (enabled && !d->memoryOn()) {
        // Records left from before must not come back with the switch.
        if (!d->store || !d->store->forgetAll()) {
            d->error = d->store ? d->store->error() : QStringLiteral("关系记忆不可用。");
            return false;
        }
    }
    d->document.insert(keys::memoryEnabled, enabled);
    if (enabled)
        return d->save(previous);

    // Disabling also blanks the stored preferences and cards, so a later snapshot shows none of
    // them.
    d->document.insert(keys::company, QString());
    d->document.insert(keys::activity, QString());
    d->document.insert(keys::cards, QJsonArray());
    d->clearInvitationState();
    // The user asked to stop: when that cannot be saved, nothing more is recorded or offered.
    if (!d->save(previous)) {
        d->writable = false;
        return false;
    }
    // `forgetAll` runs only after the disabled state is saved. If it fails, memory stays off in
    // the document but the call still reports false with the store's error.
    if (d->store && d->store->forgetAll())
        return true;
    d->error = QStringLiteral("关系记忆已关闭，旧片段尚未删除：")
               + (d->store ? d->store->error() : QStringLiteral("文件不可用。"));
    return false;
}

bool CompanionJourney::setInvitationsEnabled(bool enabled)
{
    d->accountTime();
    const QJsonObject previous = d->document;
    d->document.insert(keys::invitationsEnabled, enabled);
    if (enabled)
        return d->save(previous);
    d->clearInvitationState();
    if (d->save(previous))
        return true;
    // As with memory: an unsaved "stop" still stops every offer until the journey is loaded again.
    d->writable = false;
    return false;
}

bool CompanionJourney::setDesktopInvitationsEnabled(bool enabled)
{
    // Enabling requires memory on. Disabling needs only a writable journey with a store.
    if (!d->writable || !d->store || (enabled && !d->memoryOn()))
        return false;
    d->clearInvitationState();
    // The flag lives in the store, not in `d->document`, so no previous copy or document save is
    // involved. Success clears any earlier error.
    if (d->store->setDesktopInvitations(enabled)) {
        d->error.clear();
        return true;
    }
    d->error = d->store->error();
    return false;
}

bool CompanionJourney::resetJourney(bool confirmed)
{
    if (!confirmed || !d->writable)
        return false;
    // Store records are erased before the document is touched, so a failed `forgetAll` leaves the
    // journey as it was.
    if (!d->store || !d->store->forgetAll()) {
        d->error = d->store ? d->store->error() : QStringLiteral("关系记忆不可用。");
        return false;
    }
    d->accountTime();
    const QJsonObject previous = d->document;
    d->document = defaultDocument();
    if (!d->save(previous))
        return false;
    // A new generation is made only after the default document is saved, so snapshots from before
    // the reset carry a different generation.
    d->generation = Identity::newUuid();
    d->clearInvitationState();
    d->dropTickets();
    d->returning = false;
    return true;
}

} // namespace mipo::growth
