#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>

// What a restore into an account's profile needs to know of the signed-in account: which account and
// pet it is, and whether that sign-in still holds. The profile transfer makes it from the social
// client's proof, so the profile store itself never reaches up to the client.
struct OwnerProof
{
    QString accountKey;
    QString petId;
    std::function<bool()> stillCurrent;

    bool holds() const { return stillCurrent && stillCurrent(); }
};

using OwnerProofPtr = std::shared_ptr<const OwnerProof>;
