#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace PetSocial {

// Protects a secret for the current user: only the same user, giving the same entropy, gets it back.
class DataProtection
{
public:
    virtual ~DataProtection() = default;
    // The protected blob. Throws std::runtime_error on failure.
    virtual QByteArray protect(const QByteArray &plaintext, const QByteArray &entropy,
                               const QString &description) = 0;
    // The plaintext. Throws std::runtime_error when the blob cannot be unprotected (other user,
    // other entropy, damaged blob, missing or other key).
    virtual QByteArray unprotect(const QByteArray &blob, const QByteArray &entropy) = 0;
};

} // namespace PetSocial
