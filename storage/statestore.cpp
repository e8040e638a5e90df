/*
 * Carries out the shared state-file steps for one path. load reads the file within the cap and
 * records its digest. save, saveHoldingLock and remove compare the file against that digest before
 * changing it, then record what it now holds. The sibling lock, the compare and the folder
 * creation are taken only when the store's rules name them. Each write step resets m_failure to
 * None and records the step that failed, so lastFailure reports only the latest call.
 */
#include "storage/statestore.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <stdexcept>

StateStore::StateStore(const QString &path, qint64 cap)
    : StateStore(path, cap, Options())
{
}

StateStore::StateStore(const QString &path, qint64 cap, Options options)
    : m_path(path)
    , m_cap(cap)
    , m_options(options)
{
    // Any path left after this check is absolute, so the folder and lock paths derived from it
    // never depend on the working directory.
    if (path.isEmpty() || !QFileInfo(path).isAbsolute())
        throw std::invalid_argument("State file path must be absolute");
}

StateFile::ReadResult StateStore::load()
{
    if (m_options.rules & Rule::SiblingLock) {
        StateFile::Lock leftovers = lock();
        // The lock is only tried, never waited for. While another holder has it, the leftovers
        // stay in place.
        if (leftovers.tryLock() == StateFile::Status::Ok)
            StateFile::removeSaveLeftovers(m_path);
    } else {
        // Without a lock of its own the file is covered by the profile's writer lock.
        StateFile::removeSaveLeftovers(m_path);
    }
    StateFile::ReadResult read = StateFile::readBounded(m_path, m_cap);
    // A failed read keeps the previous expectation rather than clearing it.
    if (read.status == StateFile::Status::Ok)
        m_expected = read.digest;
    return read;
}

void StateStore::remember(const QByteArray &bytes)
{
    m_expected = StateFile::digest(bytes);
}

StateFile::Status StateStore::fail(Failure failure, StateFile::Status status)
{
    // A status of Ok maps to Failure::None, so callers can pass every status through here
    // unchecked.
    m_failure = status == StateFile::Status::Ok ? Failure::None : failure;
    return status;
}

StateFile::Status StateStore::lockForWrite(StateFile::Lock *held)
{
    // Without SiblingLock, `held` is never taken and the write proceeds unlocked.
    if (!(m_options.rules & Rule::SiblingLock))
        return StateFile::Status::Ok;
    const StateFile::Status status = held->tryLock();
    // Link or NotRegular means something other than a lock file sits at the lock path. Any other
    // failure, such as a lock held elsewhere, is Busy.
    const bool anomaly = status == StateFile::Status::Link || status == StateFile::Status::NotRegular;
    return fail(anomaly ? Failure::LockAnomaly : Failure::Busy, status);
}

StateFile::Status StateStore::save(const QByteArray &bytes)
{
    m_failure = Failure::None;
    if (m_options.rules & Rule::CreateFolder) {
        // The folder holding the file, e.g. "/a/b/state.json" gives "/a/b".
        const QString folder = QFileInfo(m_path).absolutePath();
        if (m_options.rules & Rule::PrivateFolder) {
            const StateFile::Status status = StateFile::ensureDirectory(folder);
            // The file itself is written owner-only; a folder we may not restrict still holds it safely.
            if (status != StateFile::Status::Ok && status != StateFile::Status::DirectoryPermissionsFailed)
                return fail(Failure::Folder, status);
        } else if (const StateFile::Status status = StateFile::makeDirectory(folder); status != StateFile::Status::Ok) {
            return fail(Failure::Folder, status);
        }
    }
    // `held` keeps the lock until save returns, so the compare and write in saveHoldingLock run
    // under it.
    StateFile::Lock held = lock();
    if (const StateFile::Status status = lockForWrite(&held); status != StateFile::Status::Ok)
        return status;
    return saveHoldingLock(bytes);
}

StateFile::Status StateStore::saveHoldingLock(const QByteArray &bytes)
{
    m_failure = Failure::None;
    if (m_options.rules & Rule::CompareBeforeWrite) {
        // An empty m_expected means the file must be missing. Changed maps to Failure::Changed,
        // and any other failure maps to Unreadable.
        if (const StateFile::Status status = StateFile::verifyUnchanged(m_path, m_cap, m_expected);
            status != StateFile::Status::Ok)
            return fail(status == StateFile::Status::Changed ? Failure::Changed : Failure::Unreadable, status);
    }
    if (const StateFile::Status status = StateFile::writeAtomically(m_path, bytes, m_cap);
        status != StateFile::Status::Ok) {
        // A folder that could not be synced after the rename leaves the new bytes in place: the next
        // compare must expect them, or the retry would take our own write for another writer's.
        if (status == StateFile::Status::SyncFailed
            && StateFile::verifyUnchanged(m_path, m_cap, StateFile::digest(bytes)) == StateFile::Status::Ok)
            remember(bytes);
        return fail(Failure::Write, status);
    }
    // The written bytes become the expectation for the next compare.
    remember(bytes);
    return StateFile::Status::Ok;
}

StateFile::Status StateStore::remove()
{
    m_failure = Failure::None;
    StateFile::Lock held = lock();
    // The lock is taken before the compare, in the same order as save.
    if (const StateFile::Status status = lockForWrite(&held); status != StateFile::Status::Ok)
        return status;
    if (m_options.rules & Rule::CompareBeforeWrite) {
        if (const StateFile::Status status = StateFile::verifyUnchanged(m_path, m_cap, m_expected);
            status != StateFile::Status::Ok)
            return fail(status == StateFile::Status::Changed ? Failure::Changed : Failure::Unreadable, status);
    }
    // A dangling link, which exists() reports as absent, still counts as present and is removed.
    const bool present = QFileInfo::exists(m_path) || QFileInfo(m_path).isSymLink();
    if (present && !QFile::remove(m_path))
        return fail(Failure::Write, StateFile::Status::WriteFailed);
    // Gone whatever the folder's sync says, so a retry expects it missing.
    m_expected.clear();
    // The folder is synced only when an entry was actually removed.
    if (present && !StateFile::syncDirectory(QFileInfo(m_path).absolutePath()))
        return fail(Failure::Write, StateFile::Status::SyncFailed);
    return StateFile::Status::Ok;
}
