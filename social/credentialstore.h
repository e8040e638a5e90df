#pragma once

#include <QtCore/QByteArray>

namespace PetSocial {

// Where the stored credential record lives. Shared by the client and its restore thread.
class CredentialStore
{
public:
    // The largest plaintext record, written or read.
    static constexpr qsizetype MaxRecordBytes = 65536;

    virtual ~CredentialStore() = default;
    // The stored plaintext record, empty when there is none. Throws on failure.
    virtual QByteArray load() = 0;
    // Stores the plaintext record; empty bytes delete it. Throws on failure. After a load that threw
    // CredentialError Unreadable, a record that still holds those bytes is first set aside, never lost.
    virtual void save(const QByteArray &bytes) = 0;
};

} // namespace PetSocial
