#pragma once

#include "statefile.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

// One JSON state file of a store, with the rules every state file shares: a bounded read that
// refuses links on the open descriptor, the sibling ".lock" taken without waiting, compare-before-write
// against the bytes last read or written, atomic owner-only replacement without a direct-write
// fallback, and a folder sync after the rename. Stores keep their own schema and texts; they map
// a failed Status through StateFile::statusText or to texts of their own.
//
//     StateStore store(path, cap);
//     const StateFile::ReadResult read = store.load();   // remembers the digest, or "missing"
//     ...
//     if (!store.save(bytes)) ...                          // Changed when the file moved under us
class StateStore
{
public:
    // cap < 0: no size cap.
    StateStore(const QString &path, qint64 cap);

    const QString &path() const { return m_path; }
    QString lockPath() const { return StateFile::lockPath(m_path); }
    qint64 cap() const { return m_cap; }

    // Reads the file and remembers what it held for the next save. While the lock can be taken,
    // the temporary files of a save that was cut off are removed first.
    StateFile::ReadResult load();

    // The digest the file must still have before the next write; empty means it must be missing.
    const QByteArray &expectedDigest() const { return m_expected; }
    // Takes the given bytes as what the file now holds (after a caller's own write, or a reload).
    void remember(const QByteArray &bytes);
    // The file must be missing at the next save.
    void rememberMissing() { m_expected.clear(); }

    // Creates the folder (0700), takes the lock, compares, writes atomically and remembers the bytes.
    // Returns the status of the first failing step; the file is untouched on any failure.
    StateFile::Status save(const QByteArray &bytes);
    // The same steps for a caller that already holds lockPath() over several steps.
    StateFile::Status saveHoldingLock(const QByteArray &bytes);
    // Removes the file under the lock after the same compare; a missing file is Ok.
    StateFile::Status remove();

    // The sibling lock, not yet taken, for a caller that must hold it across steps.
    StateFile::Lock lock() const { return StateFile::Lock(lockPath()); }

private:
    QString m_path;
    qint64 m_cap;
    QByteArray m_expected;
};
