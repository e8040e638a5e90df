#include "socialclientstate.h"

#include "identity.h"

#include <QtNetwork/QNetworkReply>

// Desktop presence, visits and joint activities. This build shows no visit and runs no joint
// activity yet: what other parts call of them keeps the state consistent, the rest is idle.
namespace PetSocial {

void SocialClient::State::cancelDesktopEvent(const QString &reason)
{
    const QString eventId = currentDesktopEvent.value(u"eventId").toString();
    currentDesktopEvent = {};
    emit owner->desktopCancelled(eventId, reason);
}

void SocialClient::State::cancelActivity(const QString &, const QString &, const QString &activityId)
{
    // No joint activity can run yet, so there is never one to end.
    Q_UNUSED(activityId);
}

void SocialClient::State::offerArrivals(const QJsonArray &, const QJsonArray &, const QJsonArray &)
{
    // No visit is shown yet: new items stay in the lists (and in seen) for the panel.
}

void SocialClient::State::recheckLocalActivity()
{
}

bool SocialClient::State::canContinueEvent(const QString &, const QString &) const
{
    return false;
}

void SocialClient::State::watchdogTick()
{
    if (!currentDesktopEvent.isEmpty()
        && !canContinueEvent(currentDesktopEvent.value(u"eventId").toString(), generation))
        cancelDesktopEvent(QStringLiteral("expired-or-policy"));
}

void SocialClient::State::setLocalPolicy(bool allows)
{
    if (allows == localPolicyAllows)
        return;
    localPolicyAllows = allows;
    ++syncCounter;
    if (!allows) {
        cancelActivity(QStringLiteral("cancel"), QStringLiteral("local-policy"));
        cancelDesktopEvent(QStringLiteral("local-policy"));
    }
    emitChanged();
}

void SocialClient::State::setDoNotDisturb(bool value)
{
    if (value == doNotDisturb)
        return;
    doNotDisturb = value;
    ++syncCounter;
    if (value) {
        cancelActivity(QStringLiteral("cancel"), QStringLiteral("do-not-disturb"));
        cancelDesktopEvent(QStringLiteral("do-not-disturb"));
    }
    emitChanged();
}

void SocialClient::State::shutdown()
{
    if (shuttingDown)
        return;
    if (!localActivityId.isEmpty())
        cancelActivity(QStringLiteral("cancel"), QStringLiteral("shutdown"));
    shuttingDown = true;
    generation = Identity::newUuid();
    pollTimer.stop();
    pulseTimer.stop();
    watchdogTimer.stop();
    const QSet<QNetworkReply *> inFlight = trackedReplies;
    for (QNetworkReply *reply : inFlight)
        reply->abort();
    emitChanged();
}

void SocialClient::showMessage(const QString &)
{
}

void SocialClient::closeDesktopEvent(const QString &)
{
}

void SocialClient::notifyDisplayed(const QString &)
{
}

void SocialClient::inviteActivity(const QString &)
{
}

void SocialClient::acceptActivity(const QString &)
{
}

void SocialClient::declineActivity(const QString &)
{
}

void SocialClient::stopActivity(const QString &)
{
}

void SocialClient::stopActivity()
{
}

void SocialClient::activityReady(const QString &)
{
}

void SocialClient::activityStarted(const QString &)
{
}

void SocialClient::activityCompleted(const QString &)
{
}

void SocialClient::activityFailed(const QString &)
{
}

} // namespace PetSocial
