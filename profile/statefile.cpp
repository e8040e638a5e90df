/*
 * Carries out the shared state-file steps: bounded reads, compare-before-write, atomic and
 * create-only writes, directory creation and a sibling lock, each reporting a Status instead of
 * throwing. A store reads with readBounded, keeps the digest, checks verifyUnchanged against it
 * while holding a Lock, then writes with writeAtomically. Each filesystem step first asks faulted,
 * which consults one process-wide hook guarded by a mutex, so tests can fail any step on any path.
 * setFaultHook and ScopedFaultHook swap that hook.
 */
#include "statefile.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLockFile>
#include <QtCore/QMutex>
#include <QtCore/QSaveFile>

#include <limits>

namespace StateFile {

namespace {

// This is the most bytes readBounded asks for in one read call.
constexpr qint64 kReadChunk = 65536;

QMutex &hookMutex()
{
    static QMutex mutex;
    return mutex;
}

// Function-local statics give one hook and one mutex for the whole process, created on first use.
FaultHook &hookSlot()
{
    static FaultHook hook;
    return hook;
}

bool faulted(Step step, const QString &path)
{
    FaultHook hook;
    {
        QMutexLocker locker(&hookMutex());
        hook = hookSlot();
    }
    // Called outside the mutex so a hook may itself use the API.
    return hook && hook(step, path);
}

} // namespace

QByteArray digest(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QString lockPath(const QString &path)
{
    return path + QLatin1String(".lock");
}

Status checkFile(const QString &path, qint64 cap, bool *exists)
{
    if (exists)
        *exists = false;
    const QFileInfo info(path);
    // The link test comes before exists because QFileInfo::exists follows links, so a dangling
    // link would otherwise count as missing and pass as Ok.
    if (info.isSymLink())
        return Status::Link;
    if (!info.exists())
        return Status::Ok;
    if (exists)
        *exists = true;
    if (!info.isFile())
        return Status::NotRegular;
    // A negative cap skips the size test, and a cap of 0 accepts only an empty file.
    if (cap >= 0 && info.size() > cap)
        return Status::TooLarge;
    return Status::Ok;
}

Status checkDirectory(const QString &path, bool *exists)
{
    if (exists)
        *exists = false;
    const QFileInfo info(path);
    if (info.isSymLink())
        return Status::Link;
    if (!info.exists())
        return Status::Ok;
    if (exists)
        *exists = true;
    return info.isDir() ? Status::Ok : Status::NotDirectory;
}

Status ensureDirectory(const QString &path)
{
    const Status status = checkDirectory(path);
    if (status != Status::Ok)
        return status;
    // mkpath also succeeds on an existing directory, so the owner-only mode is applied whether the
    // directory was made now or earlier.
    if (faulted(Step::MakeDirectory, path) || !QDir().mkpath(path))
        return Status::MakeDirectoryFailed;
    if (faulted(Step::SetDirectoryPermissions, path)
        || !QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return Status::DirectoryPermissionsFailed;
    return Status::Ok;
}

ReadResult readBounded(const QString &path, qint64 cap)
{
    ReadResult result;
    result.status = checkFile(path, cap, &result.exists);
    if (result.status != Status::Ok || !result.exists)
        return result;

    QFile file(path);
    if (faulted(Step::OpenRead, path) || !file.open(QIODevice::ReadOnly)) {
        result.status = Status::OpenFailed;
        return result;
    }
    if (faulted(Step::Read, path)) {
        result.status = Status::ReadFailed;
        return result;
    }
    // Read in chunks so a file that grew since the size check cannot make us hold more than cap + 1.
    const qint64 limit = cap < 0 ? std::numeric_limits<qint64>::max() - 1 : cap;
    QByteArray bytes;
    for (;;) {
        const qint64 wanted = qMin(kReadChunk, limit + 1 - bytes.size());
        if (wanted <= 0)
            break;
        const QByteArray chunk = file.read(wanted);
        if (file.error() != QFileDevice::NoError) {
            result.status = Status::ReadFailed;
            return result;
        }
        // An empty chunk with no error marks the end of the file.
        if (chunk.isEmpty())
            break;
        bytes += chunk;
    }
    if (bytes.size() > limit) {
        result.status = Status::ReadOverCap;
        return result;
    }
    // The digest covers exactly the returned bytes, and these are what verifyUnchanged compares
    // against later.
    result.digest = digest(bytes);
    result.bytes = std::move(bytes);
    return result;
}

Status verifyUnchanged(const QString &path, qint64 cap, const QByteArray &expectedDigest)
{
    // Any read status other than Ok, such as Link or ReadOverCap, is returned as it is rather than
    // reported as Changed.
    const ReadResult read = readBounded(path, cap);
    if (read.status != Status::Ok)
        return read.status;
    // A missing file matches only an empty digest; an existing one only its own digest.
    if (read.exists != !expectedDigest.isEmpty() || read.digest != expectedDigest)
        return Status::Changed;
    return Status::Ok;
}

Status writeAtomically(const QString &path, const QByteArray &bytes, qint64 cap)
{
    // QSaveFile would write through a link to its target; refuse it instead.
    const QFileInfo info(path);
    if (info.isSymLink())
        return Status::Link;
    if (info.exists() && !info.isFile())
        return Status::NotRegular;
    // The cap is checked before a save file is opened, so an oversized write leaves no temporary
    // file.
    if (cap >= 0 && bytes.size() > cap)
        return Status::TooLarge;

    QSaveFile file(path);
    // Without the fallback, a folder where no temporary file can be made fails at open instead of
    // having its target overwritten in place.
    file.setDirectWriteFallback(false);
    if (faulted(Step::OpenSave, path) || !file.open(QIODevice::WriteOnly))
        return Status::OpenSaveFailed;
    // Permissions are restricted before any byte is written, and every later failure cancels,
    // leaving the target as it was.
    if (faulted(Step::SetPermissions, path)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return Status::PermissionsFailed;
    }
    if (faulted(Step::Write, path) || file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return Status::WriteFailed;
    }
    if (faulted(Step::Commit, path)) {
        // Let the save file drop its temporary file as a real failed commit would.
        file.cancelWriting();
        file.commit();
        return Status::CommitFailed;
    }
    return file.commit() ? Status::Ok : Status::CommitFailed;
}

Status writeNewFile(const QString &path, const QByteArray &bytes)
{
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile file(path);
    // NewOnly is O_EXCL: an existing file or link is never opened.
    if (faulted(Step::OpenSave, path) || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly))
        return Status::OpenSaveFailed;
    Status status = Status::Ok;
    if (faulted(Step::SetPermissions, path) || !file.setPermissions(ownerOnly))
        status = Status::PermissionsFailed;
    else if (faulted(Step::Write, path) || file.write(bytes) != bytes.size())
        status = Status::WriteFailed;
    else if (faulted(Step::Commit, path) || !file.flush())
        status = Status::CommitFailed;
    // The removal happens only after this call created the file, so an existing file that made the
    // open fail is never deleted.
    if (status != Status::Ok) {
        file.close();
        file.remove();
    }
    return status;
}

Lock::Lock(const QString &lockFilePath, int staleLockTimeMs)
    : m_path(lockFilePath)
    , m_staleLockTimeMs(staleLockTimeMs)
{
}

Lock::~Lock() = default;
Lock::Lock(Lock &&other) noexcept = default;
Lock &Lock::operator=(Lock &&other) noexcept = default;

Status Lock::tryLock()
{
    // An already held lock returns Ok without opening a second lock file.
    if (isLocked())
        return Status::Ok;
    const QFileInfo info(m_path);
    if (info.isSymLink())
        return Status::Link;
    if (info.exists() && !info.isFile())
        return Status::NotRegular;
    // A faulted lock step reports Busy, the same as a lock held elsewhere.
    if (faulted(Step::Lock, m_path))
        return Status::Busy;

    auto lockFile = std::make_unique<QLockFile>(m_path);
    lockFile->setStaleLockTime(m_staleLockTimeMs);
    // tryLock(0) does not wait. LockFailedError means another holder, and any other error becomes
    // LockFailed. The lock file is kept only on success, so a failed attempt leaves the object
    // unlocked.
    if (!lockFile->tryLock(0))
        return lockFile->error() == QLockFile::LockFailedError ? Status::Busy : Status::LockFailed;
    m_lockFile = std::move(lockFile);
    return Status::Ok;
}

bool Lock::isLocked() const
{
    return m_lockFile && m_lockFile->isLocked();
}

FaultHook setFaultHook(FaultHook hook)
{
    QMutexLocker locker(&hookMutex());
    // The swap under the mutex hands the old hook back to the caller, and ScopedFaultHook keeps it
    // to reinstate later.
    std::swap(hookSlot(), hook);
    return hook;
}

FaultHook failStep(Step step, const QString &path)
{
    // Paths are compared as exact strings, so the same file under a different spelling of its path
    // does not fail.
    return [step, path](Step s, const QString &p) { return s == step && p == path; };
}

// Nested scopes restore in reverse order of construction, each putting back the hook it replaced.
ScopedFaultHook::ScopedFaultHook(FaultHook hook)
    : m_previous(setFaultHook(std::move(hook)))
{
}

ScopedFaultHook::~ScopedFaultHook()
{
    setFaultHook(std::move(m_previous));
}

} // namespace StateFile
