/*
 * Locks a profile directory against other writers through a StateFile::Lock on a sibling file
 * named with ProfileLayout::kWriterLockSuffix, placed in the directory's canonical parent. tryLock
 * checks the path, makes a missing parent, resolves it, refuses odd lock files, takes the lock and
 * checks the directory again. owns resolves a path the same way and compares it with the locked
 * one.
 */
#include "profile/profilewriterlock.h"

#include "storage/profilelayout.h"
#include "storage/statefile.h"
#include "storage/storagepaths.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace {

bool fail(QString *errorText, const QString &text)
{
    if (errorText)
        *errorText = text;
    return false;
}

// A symbolic link, or something that exists and is not a directory.
bool isLinkOrNonDirectory(const QString &path)
{
    // A path that does not exist is neither, so a directory not yet made passes.
    const QFileInfo info(path);
    return info.isSymLink() || (info.exists() && !info.isDir());
}

} // namespace

ProfileWriterLock::ProfileWriterLock(const QString &directory)
    : m_directory(directory)
{
}

ProfileWriterLock::~ProfileWriterLock() = default;

bool ProfileWriterLock::isHeld() const
{
    return m_lock && m_lock->isLocked();
}

bool ProfileWriterLock::tryLock(QString *errorText)
{
    if (errorText)
        errorText->clear();
    // A held lock returns at once, without checking the path again.
    if (isHeld())
        return true;

    if (QDir::isRelativePath(m_directory) || m_directory.contains(QChar(u'\0')))
        return fail(errorText, QStringLiteral("本地档案路径无效。"));

    const QString cleaned = QDir::cleanPath(m_directory);
    const QFileInfo cleanedInfo(cleaned);
    const QString name = cleanedInfo.fileName();
    // The name is empty for a root such as "/", which has no parent to hold a lock file beside it.
    if (name.isEmpty() || isLinkOrNonDirectory(cleaned))
        return fail(errorText, QStringLiteral("本地档案必须是普通目录，原数据已保留。"));

    const QString parent = cleanedInfo.absolutePath();
    // A missing parent is made, while a parent that is a link or a file is refused.
    if (isLinkOrNonDirectory(parent)
        || (!QFileInfo::exists(parent) && StateFile::makeDirectory(parent) != StateFile::Status::Ok))
        return fail(errorText, QStringLiteral("本地档案父目录不可用。"));

    const QString canonicalParent = QFileInfo(parent).canonicalFilePath();
    if (canonicalParent.isEmpty())
        return fail(errorText, QStringLiteral("无法确认本地档案位置。"));

    const QDir parentDir(canonicalParent);
    // Built from the canonical parent, so owns, which resolves the same way, compares equal when
    // the path is reached through linked parents.
    m_lockedPath = parentDir.filePath(name);
    m_lockFilePath = StoragePaths::siblingPath(m_lockedPath, ProfileLayout::kWriterLockSuffix);

    const QFileInfo lockInfo(m_lockFilePath);
    if (lockInfo.isSymLink() || (lockInfo.exists() && !lockInfo.isFile()))
        return fail(errorText, QStringLiteral("本地档案锁异常，原数据已保留。"));

    // Age never frees a held lock; a lock file that no live process holds is taken over.
    m_lock = std::make_unique<StateFile::Lock>(m_lockFilePath, 0);
    // On failure the lock object is dropped, so isHeld stays false.
    if (m_lock->tryLock() != StateFile::Status::Ok) {
        m_lock.reset();
        return fail(errorText, QStringLiteral("这份本地档案正在使用或迁移，请先退出另一份咪珀。"));
    }

    // The directory may have been swapped for a link while the lock was being taken.
    if (isLinkOrNonDirectory(m_lockedPath)) {
        // The lock is dropped again, so this refusal does not leave the directory held.
        m_lock.reset();
        return fail(errorText, QStringLiteral("本地档案位置已变化，原数据已保留。"));
    }
    return true;
}

bool ProfileWriterLock::owns(const QString &path) const
{
    if (!isHeld() || QDir::isRelativePath(path))
        return false;
    const QString cleaned = QDir::cleanPath(path);
    const QFileInfo info(cleaned);
    if (info.isSymLink())
        return false;
    const QString name = info.fileName();
    if (name.isEmpty())
        return false;
    const QString canonicalParent = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (canonicalParent.isEmpty())
        return false;
    // Example: with /data a link to /vol/data, owns("/data/root/") cleans to /data/root, resolves
    // its parent to /vol/data and matches a lock taken on /data/root.
    return QDir(canonicalParent).filePath(name) == m_lockedPath;
}
