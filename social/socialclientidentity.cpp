/*
 * Checks that the signed-in account is still the one the client holds, and hands out a
 * time-limited proof of it. validateAccount asks the service for /v1/sync and checks the reply's
 * profile, device list, server time and session expiry against values captured when the request
 * was issued. On success it builds an AuthenticatedAccount whose stillCurrent closure re-tests the
 * live client state on every call. isAccountCurrent and ownerProof wrap that closure so holders
 * can recheck before acting. A failed validation rotates linkEpoch, so no account issued before
 * the rotation passes stillCurrent again.
 */
#include "social/socialclientstate.h"

#include "social/authenticatedaccount.h"
#include "storage/identity.h"
#include "storage/sha256hex.h"
#include "social/socialerrors.h"
#include "social/socialrecords.h"

#include <QtCore/QThread>

#include <algorithm>

namespace PetSocial {

namespace {

// Message returned to callers when validation cannot start because the client is not configured,
// not signed in, busy or holding a bad session.
const QString kSignInFirst = QStringLiteral("请先登录原邮箱账号，再重新验证。");

} // namespace

QString SocialClient::State::ownerId() const
{
    // Signed-in users use their server id; otherwise the owner is the local profile under a
    // "guest:" prefix, so guest owners are told apart from account owners.
    const QString id = me();
    return id.isEmpty() ? QStringLiteral("guest:") + localProfileId : id;
}

QString SocialClient::State::petId() const
{
    // Guests use the locally stored pet; signed-in users use the petID from the server profile.
    if (me().isEmpty())
        return localPetId;
    return profile.value(u"petID").toString();
}

QString SocialClient::State::accountKey() const
{
    const QString id = me();
    // Empty when signed out; otherwise "social:", the SHA-256 hex of the scope URL, and the user
    // id, so one user on two service scopes gets two keys.
    if (id.isEmpty())
        return {};
    return QStringLiteral("social:") + sha256Hex(scopeUrl.toString().toUtf8()) + QLatin1Char(':') + id;
}

void SocialClient::State::validateAccount(QObject *context, AccountCallback callback)
{
    // With no context or callback there is nobody to answer, so the call is dropped without a
    // reply.
    if (!context || !callback)
        return;
    // Refuses before any network traffic while unconfigured, shutting down, signed out, busy with
    // auth or an account change, or holding a malformed profile or token.
    if (!configured || shuttingDown || !signedIn() || !normalizeProfile(profile) || authBusy || accountMutation
        || !isSessionToken(token())) {
        callback(nullptr, kSignInFirst);
        return;
    }
    // Snapshot of who asked; the reply is judged against these values, not against whatever the
    // state holds when it arrives.
    const QPointer<QObject> guard(context);
    const QString issuedOwner = me();
    const QString pet = petId();
    const QString issuedGeneration = generation;

    request(QStringLiteral("/v1/sync"), QJsonObject(), false, token(),
            [this, guard, issuedOwner, pet, issuedGeneration, callback](const Result &result) {
                // If the context is gone or the session generation has moved on, the reply is
                // dropped and the callback is not called.
                if (!guard || generation != issuedGeneration)
                    return;
                if (!result.error.isEmpty()) {
                    // A fresh linkEpoch makes every earlier account fail stillCurrent; a 401 also
                    // goes through the common request-failure path.
                    linkEpoch = Identity::newUuid();
                    if (result.httpStatus == 401)
                        requestFailed(result);
                    callback(nullptr, errorText(result.error));
                    return;
                }
                const QJsonObject &document = result.body;
                const QJsonObject replyProfile = document.value(u"profile").toObject();
                const QJsonValue serverTime = document.value(u"serverTime");
                const QJsonValue deviceList = document.value(u"devices");
                int ownDevices = 0;
                QJsonValue deviceExpires;
                // Counts list entries for this device id that carry a safe-integer expiry; the
                // check below demands exactly one.
                for (const QJsonValue &device : deviceList.toArray()) {
                    const QJsonObject record = device.toObject();
                    if (device.isObject() && record.value(u"id") == QJsonValue(deviceId)
                        && isSafeInteger(record.value(u"expires"))) {
                        ++ownDevices;
                        deviceExpires = record.value(u"expires");
                    }
                }
                const QJsonValue sessionExpires = active.value(u"expiresAt");
                // Round trip measured on the local tick clock.
                const double roundTrip = result.doneTick - result.sendTick;
                // The reply must be version 1 and describe the same user and pet as at issue. It
                // may list at most 8 devices, with this one exactly once. Device and session
                // expiry must both fall after server time, and a round trip of 15000 or more is
                // refused.
                const bool valid = document.value(u"version") == QJsonValue(1) && normalizeProfile(replyProfile)
                    && replyProfile.value(u"id") == QJsonValue(issuedOwner) && replyProfile.value(u"petID") == QJsonValue(pet)
                    && isSafeInteger(serverTime) && deviceList.isArray() && deviceList.toArray().size() <= 8
                    && ownDevices == 1 && deviceExpires.toDouble() > serverTime.toDouble()
                    && isSafeInteger(sessionExpires) && sessionExpires.toDouble() > serverTime.toDouble()
                    && roundTrip >= 0 && roundTrip < 15000;
                if (!valid) {
                    linkEpoch = Identity::newUuid();
                    callback(nullptr, errorText(QStringLiteral("protocol")));
                    return;
                }

                auto account = std::make_shared<AuthenticatedAccount>();
                account->client = owner;
                account->scopeUrl = scopeUrl;
                account->ownerId = issuedOwner;
                account->accountKey = accountKey();
                account->petId = pet;
                account->localProfileId = localProfileId;
                account->sessionGeneration = issuedGeneration;
                account->validationId = Identity::newUuid();
                // The window is on the local tick clock: at most 30000 after the reply, and no
                // later than the earlier expiry mapped from server time onto the send tick.
                // Example: sendTick 4800, doneTick 5000, serverTime 1000000, expiry 1060000 give
                // min(35000, 64800) = 35000.
                const double validFrom = result.doneTick;
                const double expiry = std::min(deviceExpires.toDouble(), sessionExpires.toDouble());
                const double validUntil =
                    std::min(result.doneTick + 30000, expiry - serverTime.toDouble() + result.sendTick);
                // Captures values rather than the State and reads the live State through the
                // client pointer. It returns false for a null client or when called off the
                // client's thread.
                account->stillCurrent = [client = account->client, issuedOwner, pet, issuedGeneration,
                                         scope = account->scopeUrl, key = account->accountKey, epoch = linkEpoch,
                                         validFrom, validUntil] {
                    if (!client || QThread::currentThread() != client->thread())
                        return false;
                    const State &state = *client->d;
                    const double now = state.tick();
                    return !state.shuttingDown && state.configured && !state.accountMutation && !state.authBusy
                        && state.signedIn() && state.generation == issuedGeneration && state.linkEpoch == epoch
                        && state.scopeUrl == scope && state.me() == issuedOwner && state.petId() == pet
                        && state.accountKey() == key && now >= validFrom && now < validUntil;
                };
                // Checked once before handing out, so an account whose window is already empty,
                // with doneTick past validUntil, is reported as expired.
                if (!account->stillCurrent()) {
                    callback(nullptr, QStringLiteral("账号验证已过期，请重试。"));
                    return;
                }
                callback(account, QString());
            },
            requestTimeout(), false);
}

bool isAccountCurrent(const SocialClient *client, const std::shared_ptr<const AuthenticatedAccount> &account)
{
    // The account must belong to this very client, and its closure must exist and still pass.
    return client && account && account->client == client && account->stillCurrent && account->stillCurrent();
}

OwnerProofPtr ownerProof(const SocialClient *client, const std::shared_ptr<const AuthenticatedAccount> &account)
{
    // The proof carries the key and pet plus a check that holds the account and only a weak
    // pointer to the client, so the check turns false once the client is destroyed.
    if (!account)
        return nullptr;
    return std::make_shared<const OwnerProof>(
        OwnerProof{account->accountKey, account->petId,
                     [client = QPointer<const SocialClient>(client), account] { return isAccountCurrent(client, account); }});
}

} // namespace PetSocial
