/*
 * Keeps the credential record encrypted by a DataProtection in a bounded StateFile inside the
 * given directory. The entropy includes a hash of the directory path. If the protection key is
 * lost during load, the file's digest is remembered and CredentialError Unreadable is thrown. The
 * next save first moves that file aside, but only if it still holds the same bytes. Every other
 * failure becomes the generic "social storage unavailable" error.
 */
#include "social/credentialvault.h"

#include "buildsettings.h"
#include "social/credentialerror.h"
#include "storage/sha256hex.h"
#include "social/userkeyprotection.h"

#include <stdexcept>

namespace PetSocial {

namespace {

// Twice MaxRecordBytes, which bounds the file holding the protected form of a record of at most
// MaxRecordBytes.
constexpr qint64 kMaxFileBytes = 131072;

[[noreturn]] void unavailable()
{
    throw std::runtime_error("social storage unavailable");
}

} // namespace

CredentialVault::CredentialVault(const QString &directory, std::shared_ptr<DataProtection> protection)
    : m_directory(directory)
    , m_directoryHash(sha256Hex(directory.toUtf8()))
    , m_protection(protection ? std::move(protection) : UserKeyProtection::forCurrentUser())
    , m_file(directory + QStringLiteral("/session-v1.dpapi"), kMaxFileBytes)
{
}

QByteArray CredentialVault::entropy() const
{
    // The hex digest of the directory path makes the entropy differ from one vault directory to
    // another.
    return QByteArray(MipoBuild::socialEntropyPrefix) + m_directoryHash.toUtf8();
}

QByteArray CredentialVault::load()
{
    const StateFile::ReadResult read = m_file.load();
    if (read.status != StateFile::Status::Ok)
        unavailable();
    // An empty read means there is no record, and the caller gets empty bytes instead of an error.
    if (read.bytes.isEmpty())
        return {};
    QByteArray plaintext;
    try {
        plaintext = m_protection->unprotect(read.bytes, entropy());
    } catch (const ProtectionLost &) {
        // Only a lost key is remembered; other unprotect failures leave the marker untouched.
        m_unreadable = read.digest;
        throw CredentialError(CredentialError::Unreadable);
    } catch (const std::exception &) {
        unavailable();
    }
    if (plaintext.size() > MaxRecordBytes)
        unavailable();
    // A record that reads again clears any earlier marker, so the next save replaces the file in
    // place.
    m_unreadable.clear();
    return plaintext;
}

void CredentialVault::setUnreadableAside()
{
    const StateFile::ReadResult read = StateFile::readBounded(m_file.path(), kMaxFileBytes);
    // If the file changed since the failed load (different digest), it is not moved aside. A
    // missing file has nothing to move but still clears the marker.
    if (read.status != StateFile::Status::Ok || (read.exists && read.digest != m_unreadable))
        unavailable();
    if (read.exists && StateFile::setAside(m_file.path(), QStringLiteral(".unreadable-")) != StateFile::Status::Ok)
        unavailable();
    m_file.rememberMissing();
    m_unreadable.clear();
}

void CredentialVault::save(const QByteArray &bytes)
{
    // An oversized record is rejected before anything on disk is touched.
    if (bytes.size() > MaxRecordBytes)
        throw CredentialError(CredentialError::Corrupt);
    // Both deleting and writing happen only after the unreadable file is set aside, so the old
    // bytes are moved, never overwritten.
    if (!m_unreadable.isEmpty())
        setUnreadableAside();
    if (bytes.isEmpty()) {
        if (m_file.remove() != StateFile::Status::Ok)
            unavailable();
        return;
    }
    QByteArray blob;
    try {
        blob = m_protection->protect(bytes, entropy(), QStringLiteral("Mipo Qt social session"));
    } catch (const std::exception &) {
        unavailable();
    }
    if (m_file.save(blob) != StateFile::Status::Ok)
        unavailable();
}

} // namespace PetSocial
