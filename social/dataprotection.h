#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <stdexcept>

namespace PetSocial {

// The blob can never be opened with what this user has here: the key is gone or is another one,
// or the blob was made for other entropy or is damaged. Other failures may pass; this one will not.
class ProtectionLost : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Protects a secret for the current user: only the same user, giving the same entropy, gets it back.
class DataProtection
{
public:
    virtual ~DataProtection() = default;
    // The protected blob. Throws std::runtime_error on failure.
    virtual QByteArray protect(const QByteArray &plaintext, const QByteArray &entropy,
                               const QString &description) = 0;
    // The plaintext. Throws ProtectionLost when the blob cannot be opened with this user's key
    // (other entropy, damaged blob, missing or other key), std::runtime_error when the key cannot
    // be read now.
    virtual QByteArray unprotect(const QByteArray &blob, const QByteArray &entropy) = 0;
};

} // namespace PetSocial
