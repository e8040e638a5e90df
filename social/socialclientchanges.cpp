/*
 * Sends account changes (profile, friends, permissions, device revocation) to the service one at a
 * time. Each public method checks its input and hands a path and body to change, which first
 * invalidates the running sync and the current activity through beginAccountMutation. When the
 * reply arrives the mutation flag clears, and a successful change triggers a fresh refresh.
 */
#include "social/socialclientstate.h"

#include "storage/identity.h"
#include "social/socialrecords.h"

#include <QtCore/QRegularExpression>

namespace PetSocial {

// A change or the account deletion: whatever the running sync would apply is stale from here on.
void SocialClient::State::beginAccountMutation(const QString &reason)
{
    cancelActivity(QStringLiteral("cancel"), reason);
    // Bumping syncCounter and replacing syncGeneration make replies tied to the earlier values,
    // such as pending activity commands, be dropped.
    ++syncCounter;
    syncGeneration = Identity::newUuid();
    syncing = false;
    accountMutation = true;
    online = false;
    syncClock.reset();
    activeVisits.clear();
    activePerformances.clear();
    cancelDesktopEvent(reason);
}

void SocialClient::State::change(const QString &path, const QJsonObject &body)
{
    // Only one change at a time: while accountMutation is set, further calls are ignored without a
    // status.
    if (accountMutation || !signedIn() || !configured)
        return;
    beginAccountMutation(QStringLiteral("account-mutation"));
    emitChanged();
    request(path, body, true, token(),
            [this](const Result &result) {
                // Cleared on every outcome, so a failed change does not block the next one.
                accountMutation = false;
                if (result.error.isEmpty()) {
                    syncing = false;
                    refresh();
                } else if (result.httpStatus == 401) {
                    // 401 means the session is no longer valid, so the client signs out.
                    logout();
                } else {
                    setStatusFromError(result.error);
                }
            },
            requestTimeout(), false, Body::Unused);
}

void SocialClient::updateProfile(const QString &name)
{
    const QString trimmed = name.trimmed();
    // The name is trimmed first and must pass isBoundedText with a limit of 40.
    if (!isBoundedText(QJsonValue(trimmed), 40)) {
        d->setStatusFromError(QStringLiteral("invalid_input"));
        return;
    }
    d->change(QStringLiteral("/v1/profile"), QJsonObject{{QStringLiteral("name"), trimmed}});
}

void SocialClient::requestFriend(const QString &friendCode)
{
    // Exactly 16 hex digits anchored to the whole string; the code is sent uppercased, so lower
    // and upper case input send the same value.
    static const QRegularExpression code(QStringLiteral("\\A[A-Fa-f0-9]{16}\\z"));
    const QString trimmed = friendCode.trimmed();
    if (!code.match(trimmed).hasMatch()) {
        d->setStatusFromError(QStringLiteral("invalid_input"));
        return;
    }
    d->change(QStringLiteral("/v1/friends/request"), QJsonObject{{QStringLiteral("friendCode"), trimmed.toUpper()}});
}

namespace {

QJsonObject friendChange(const QString &peerId, const char *action)
{
    return QJsonObject{{QStringLiteral("peerID"), peerId}, {QStringLiteral("action"), QLatin1String(action)}};
}

} // namespace

void SocialClient::acceptFriend(const QString &peerId)
{
    // Invalid peer ids are ignored without a status, unlike in setFriendPermissions.
    if (isLowerUuid(peerId))
        d->change(QStringLiteral("/v1/friends/change"), friendChange(peerId, "accept"));
}

void SocialClient::removeFriend(const QString &peerId)
{
    if (isLowerUuid(peerId))
        d->change(QStringLiteral("/v1/friends/change"), friendChange(peerId, "remove"));
}

void SocialClient::blockFriend(const QString &peerId)
{
    if (isLowerUuid(peerId))
        d->change(QStringLiteral("/v1/friends/change"), friendChange(peerId, "block"));
}

void SocialClient::unblockFriend(const QString &peerId)
{
    if (isLowerUuid(peerId))
        d->change(QStringLiteral("/v1/friends/change"), friendChange(peerId, "unblock"));
}

void SocialClient::setFriendPermissions(const QString &peerId, bool receiveText, bool desktop, bool receiveActions)
{
    // Desktop display requires text to be received: desktop true with receiveText false is refused
    // as invalid_input.
    if (!isLowerUuid(peerId) || (desktop && !receiveText)) {
        d->setStatusFromError(QStringLiteral("invalid_input"));
        return;
    }
    QJsonObject body = friendChange(peerId, "permissions");
    body.insert(QStringLiteral("receiveText"), receiveText);
    body.insert(QStringLiteral("desktop"), desktop);
    body.insert(QStringLiteral("receiveActions"), receiveActions);
    d->change(QStringLiteral("/v1/friends/change"), body);
}

void SocialClient::setActivityPermission(const QString &peerId, bool enabled)
{
    if (isLowerUuid(peerId))
        d->change(QStringLiteral("/v1/friends/activity-permission"),
                  QJsonObject{{QStringLiteral("peerID"), peerId}, {QStringLiteral("enabled"), enabled}});
}

void SocialClient::revokeDevice(const QString &deviceId)
{
    if (isLowerUuid(deviceId))
        d->change(QStringLiteral("/v1/devices/revoke"), QJsonObject{{QStringLiteral("deviceID"), deviceId}});
}

} // namespace PetSocial
