#pragma once

#include "profile/ownerproof.h"

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>
#include <memory>

namespace PetSocial {

class SocialClient;

// Proof that an account was current on the service: issued only by SocialClient::validateAccount,
// never changed afterwards. stillCurrent turns false for good after at most 30 seconds, on any
// session change, when the client goes offline, and when the session or device expires.
struct AuthenticatedAccount
{
    QPointer<SocialClient> client;
    QUrl scopeUrl;
    QString ownerId;
    QString accountKey;
    QString petId;
    QString localProfileId;
    QString sessionGeneration;
    QString validationId;
    std::function<bool()> stillCurrent;
};

// The account is non-null, was issued by this client, and its predicate holds now.
bool isAccountCurrent(const SocialClient *client, const std::shared_ptr<const AuthenticatedAccount> &account);

// What a restore into the account's profile checks of it: its key and pet, and isAccountCurrent at
// each step. Null for a null account.
OwnerProofPtr ownerProof(const SocialClient *client, const std::shared_ptr<const AuthenticatedAccount> &account);

} // namespace PetSocial
