#pragma once

#include "social/dataprotection.h"

#include <memory>

namespace PetSocial {

// This machine's data protection: AES-256-GCM under a random 32-byte key of the current user,
// kept in an owner-only file outside the program's data. The entropy and the description are
// authenticated with the ciphertext, so a blob only opens with the entropy it was made with.
// A missing or different key makes every older blob fail to open (ProtectionLost); it is never
// replaced silently. A key of any size but 32 bytes is damaged and counts as lost: the next protect
// sets it aside ("<key>.damaged-<n>") and makes a new one. A new key appears whole or not at all.
// The key is read without following a link in its folder, and a key or folder that others could
// read is restricted to its owner again before use. The program's own folders from ownFoldersBase (the
// user's configuration folder) down to the key's are made 0700 and must be the user's alone.
class UserKeyProtection : public DataProtection
{
public:
    explicit UserKeyProtection(const QString &keyPath, const QString &ownFoldersBase = QString());

    // The per-user key file: the program's configuration folder + "/data-protection/user-v1.key".
    static QString defaultKeyPath();
    static std::shared_ptr<DataProtection> forCurrentUser();

    QByteArray protect(const QByteArray &plaintext, const QByteArray &entropy, const QString &description) override;
    QByteArray unprotect(const QByteArray &blob, const QByteArray &entropy) override;

private:
    enum class KeyState { Read, Missing, Damaged };

    bool restrictKey() const;
    KeyState loadKey(QByteArray *key) const;
    QByteArray readKey() const;
    QByteArray readOrCreateKey() const;

    QString m_keyPath;
    QString m_ownFoldersBase;
    QString m_configFolder; // the key is read below it: "<folder name>/<file name>"
    QString m_keyBelowConfig;
};

} // namespace PetSocial
