#pragma once

#include <QtCore/QString>

#include <memory>

namespace StateFile {
class Lock;
}

// Single-writer lock of one profile directory, across this process and other instances.
// The lock file lies beside the directory (".<name>.mipo-writer.lock"), so a directory
// can be locked before it exists. Destroying the object releases the lock.
class ProfileWriterLock
{
public:
    explicit ProfileWriterLock(const QString &directory);
    ~ProfileWriterLock();

    ProfileWriterLock(const ProfileWriterLock &) = delete;
    ProfileWriterLock &operator=(const ProfileWriterLock &) = delete;

    // Tries once, without waiting; on failure a Chinese text goes to errorText.
    bool tryLock(QString *errorText = nullptr);
    // True when the lock is held and path names the locked directory.
    bool owns(const QString &path) const;

private:
    bool isHeld() const;

    QString m_directory;
    QString m_lockedPath;
    QString m_lockFilePath;
    std::unique_ptr<StateFile::Lock> m_lock;
};
