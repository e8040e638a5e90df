/*
 * Gives SocialClient's profile, friend, device, outbox and cloud-configuration methods empty
 * bodies. Each void method does nothing, each bool method returns false, and cloudConfiguration
 * returns an empty map.
 */
#include "socialclientstate.h"

namespace PetSocial {

void SocialClient::updateProfile(const QString &)
{
}

void SocialClient::requestFriend(const QString &)
{
}

void SocialClient::acceptFriend(const QString &)
{
}

void SocialClient::removeFriend(const QString &)
{
}

void SocialClient::blockFriend(const QString &)
{
}

void SocialClient::unblockFriend(const QString &)
{
}

void SocialClient::setFriendPermissions(const QString &, bool, bool, bool)
{
}

void SocialClient::setActivityPermission(const QString &, bool)
{
}

void SocialClient::revokeDevice(const QString &)
{
}

bool SocialClient::sendMessage(const QString &, const QString &)
{
    // False tells the caller that nothing was queued.
    return false;
}

bool SocialClient::reply(const QString &, const QString &)
{
    return false;
}

void SocialClient::markRead(const QString &)
{
}

bool SocialClient::sendPerformance(const QString &)
{
    return false;
}

void SocialClient::performanceReceipt(const QString &, const QString &)
{
}

void SocialClient::cancelOperation(const QString &)
{
}

void SocialClient::getCloudConfiguration()
{
}

bool SocialClient::putCloudConfiguration(const QVariantMap &)
{
    // Reports that no configuration was stored.
    return false;
}

QVariantMap SocialClient::cloudConfiguration() const
{
    // An empty map, whether or not getCloudConfiguration was called.
    return {};
}

} // namespace PetSocial
