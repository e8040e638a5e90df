/*
 * Guards one state file: StateStore holds its path, a size cap and the digest of the bytes last
 * read or written, and save and remove compare the file with that digest under the sibling lock
 * before changing it. load() sets the digest after a good read; saves replace it only after the
 * atomic write succeeds.
 */
#include "statestore.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <stdexcept>

StateStore::StateStore(const QString &path, qint64 cap)
    : m_path(path)
    , m_cap(cap)
{
    // Empty or relative paths are refused at construction.
    if (path.isEmpty() || !QFileInfo(path).isAbsolute())
        throw std::invalid_argument("State file path must be absolute");
}

StateFile::ReadResult StateStore::load()
{
    {
        // The lock object lives only for this block; leftovers are removed only while no one else
        // holds the lock.
        StateFile::Lock leftovers = lock();
        if (leftovers.tryLock() == StateFile::Status::Ok)
            StateFile::removeSaveLeftovers(m_path);
    }
    StateFile::ReadResult read = StateFile::readBounded(m_path, m_cap);
    if (read.status == StateFile::Status::Ok)
        m_expected = read.digest;
    return read;
}

void StateStore::remember(const QByteArray &bytes)
{
    m_expected = StateFile::digest(bytes);
}

StateFile::Status StateStore::save(const QByteArray &bytes)
{
    const StateFile::Status folder = StateFile::ensureDirectory(QFileInfo(m_path).absolutePath());
    // The file itself is written owner-only; a folder we may not restrict still holds it safely.
    if (folder != StateFile::Status::Ok && folder != StateFile::Status::DirectoryPermissionsFailed)
        return folder;
    StateFile::Lock held = lock();
    if (const StateFile::Status status = held.tryLock(); status != StateFile::Status::Ok)
        return status;
    return saveHoldingLock(bytes);
}

StateFile::Status StateStore::saveHoldingLock(const QByteArray &bytes)
{
    // Oversize bytes are refused before the file is compared; a negative cap disables the limit.
    if (m_cap >= 0 && bytes.size() > m_cap)
        return StateFile::Status::TooLarge;
    if (const StateFile::Status status = StateFile::verifyUnchanged(m_path, m_cap, m_expected);
        status != StateFile::Status::Ok)
        return status;
    if (const StateFile::Status status = StateFile::writeAtomically(m_path, bytes, m_cap);
        status != StateFile::Status::Ok)
        return status;
    // Updated only after a successful write, so a failure keeps the old expectation.
    remember(bytes);
    return StateFile::Status::Ok;
}

StateFile::Status StateStore::remove()
{
    StateFile::Lock held = lock();
    if (const StateFile::Status status = held.tryLock(); status != StateFile::Status::Ok)
        return status;
    if (const StateFile::Status status = StateFile::verifyUnchanged(m_path, m_cap, m_expected);
        status != StateFile::Status::Ok)
        return status;
    // With no expected digest nothing is deleted.
    if (!m_expected.isEmpty()) {
        if (!QFile::remove(m_path))
            return StateFile::Status::WriteFailed;
        StateFile::syncDirectory(QFileInfo(m_path).absolutePath());
    }
    m_expected.clear();
    return StateFile::Status::Ok;
}
