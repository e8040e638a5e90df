/*
 * Tracks water and movement reminders through a per-kind hook map in the private data, and picks
 * ambient timing and lines from the development record's vitality and mood. reminderDue creates or
 * re-arms a hook. reminderPresented marks it only while it is due and quiet breathing and policy
 * allow. A snooze clears it, and disabling or completing removes it. Each change emits changed().
 * Completing also feeds an event to applyEvent and, when that event is accepted, may restart
 * recovery inside the desk's authorized window.
 */
#include "business/localbusiness.h"
#include "business/localbusiness_p.h"

using namespace LocalBusinessText;

bool LocalBusiness::reminderKindValid(const QString &kind)
{
    return kind == water || kind == movement;
}

// Vitality below 35 gives 1800 seconds, 35 up to 65 gives 1200, and 65 or more gives 600.
// lessInitiative triples the result, so vitality 50 with lessInitiative gives 3600.
double LocalBusiness::ambientInterval(const QJsonObject &development)
{
    const double vitality = development.value(QStringLiteral("vitality")).toDouble();
    const double interval = vitality < 35 ? 1800 : vitality < 65 ? 1200 : 600;
    return development.value(QStringLiteral("lessInitiative")).toBool() ? interval * 3 : interval;
}

QString LocalBusiness::ambientLine(const QJsonObject &development)
{
    const QString mood = moodOf(development);
    const double vitality = development.value(QStringLiteral("vitality")).toDouble();
    if (mood == QLatin1String("angry"))
        return QStringLiteral("我缓一缓，一会儿就好。");
    if (mood == QLatin1String("tired"))
        return QStringLiteral("我先安静歇一会儿，你按自己的节奏来。");
    if (mood == QLatin1String("happy"))
        return vitality >= 65 ? QStringLiteral("今天的开心，分你一点点。") : QStringLiteral("安安静静陪着你，也很开心。");
    return vitality < 35 ? QStringLiteral("我在这儿，慢慢陪着你。") : QStringLiteral("路过打个招呼，你继续忙。");
}

void LocalBusiness::reminderDue(const QString &kind)
{
    if (!reminderKindValid(kind))
        return;
    // A missing hook is created with a fresh id, so repeated due calls reuse one hook and only set
    // due again.
    auto found = d->reminderHooks.find(kind);
    if (found == d->reminderHooks.end())
        found = d->reminderHooks.emplace(kind, ReminderHook {Identity::newUuid()}).first;
    found->second.due = true;
    emit changed();
}

void LocalBusiness::reminderPresented(const QString &kind)
{
    if (!reminderKindValid(kind))
        return;
    const auto found = d->reminderHooks.find(kind);
    // Presentation needs an existing hook that is still due; otherwise nothing changes and no
    // signal is emitted.
    if (found == d->reminderHooks.end() || !found->second.due || breathingQuiet() || !d->policyAllows)
        return;
    found->second.presented = true;
    found->second.snoozed = false;
    d->lastReminderStepAt = -1;
    emit changed();
}

void LocalBusiness::reminderSnoozed(const QString &kind)
{
    if (!reminderKindValid(kind))
        return;
    const auto found = d->reminderHooks.find(kind);
    if (found == d->reminderHooks.end())
        return;
    found->second.snoozed = true;
    // Clearing due means a later reminderPresented for this kind is ignored until reminderDue
    // marks it again.
    found->second.due = false;
    emit changed();
}

void LocalBusiness::reminderDisabled(const QString &kind)
{
    // Erasing an absent kind leaves the map as it was, and changed() is emitted either way.
    d->reminderHooks.erase(kind);
    emit changed();
}

void LocalBusiness::reminderCompleted(const QString &kind)
{
    if (!reminderKindValid(kind))
        return;
    // The hook is removed before the event is applied, so it is gone whether or not the event is
    // accepted.
    d->reminderHooks.erase(kind);

    QVariantMap event = makeEvent(QStringLiteral("reminderCompleted"), QStringLiteral("localUI"));
    event.insert(QStringLiteral("reminder"), kind);
    const bool accepted = applyEvent(event);
    if (accepted) {
        stopMischief();
        const PracticeDesk &desk = d->desk;
        // Recovery restarts only while desk authorization has not passed its monotonic deadline,
        // policy allows it and an open recovery exists.
        if (desk.authorized && monotonicNow() < desk.authorizedUntil && d->policyAllows && hasOpenRecovery())
            startRecovery(desk.authorizedUntil);
    }

    d->feedback = accepted ? QStringLiteral("收到你的确认啦，放心了，不生气了。") : QStringLiteral("好耶，照顾好自己。");
    emit changed();
    if (!d->reduceMotion && !breathingQuiet())
        emit requestAction(QStringLiteral("jump"));
}

bool LocalBusiness::attentionEligible() const
{
    return d->attentionEligible;
}

void LocalBusiness::setAttentionEligible(bool eligible)
{
    // Turning eligibility off also drops any pending attention, so re-enabling later starts with
    // none pending.
    d->attentionEligible = eligible;
    if (!eligible)
        d->attentionPending = false;
}
