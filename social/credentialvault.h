#pragma once

#include "social/credentialstore.h"
#include "storage/statestore.h"

#include <QtCore/QString>

#include <memory>

namespace PetSocial {

class DataProtection;

// The credential record of one state directory, in "session-v1.dpapi", protected for the current
// user with entropy bound to the directory: a copy moved to another directory does not open.
class CredentialVault : public CredentialStore
{
public:
    // No protection given: this user's own (UserKeyProtection::forCurrentUser).
    explicit CredentialVault(const QString &directory, std::shared_ptr<DataProtection> protection = {});

    const QString &directory() const { return m_directory; }
    const QString &directoryHash() const { return m_directoryHash; }

    // Failures throw std::runtime_error "social storage unavailable", and CredentialError Unreadable
    // for a record that this user's key can never open (the key lost or replaced, the file moved).
    QByteArray load() override;
    // Over MaxRecordBytes: CredentialError Corrupt, nothing written. Other failures throw
    // "social storage unavailable" and leave the previous file as it was. After an Unreadable load the
    // record is first renamed to "session-v1.dpapi.unreadable-<n>", never overwritten.
    void save(const QByteArray &bytes) override;

private:
    QByteArray entropy() const;
    void setUnreadableAside();

    QString m_directory;
    QString m_directoryHash;
    std::shared_ptr<DataProtection> m_protection;
    StateStore m_file;
    QByteArray m_unreadable; // digest of the record the last load could not open

};

} // namespace PetSocial
