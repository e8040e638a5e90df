#pragma once

#include "storage/statefile.h"

#include <QtCore/QByteArray>
#include <QtCore/QFlags>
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
//
// A store whose file uses fewer of the steps names the ones it uses:
//
//     StateStore store(path, cap, {StateStore::Rule::CreateFolder});   // no lock, no compare
class StateStore
{
public:
    // The optional steps of a save. The bounded read, the atomic owner-only write, the folder sync
    // and the removal of a cut-off save's temporary files at load are always taken.
    enum class Rule {
        SiblingLock = 0x1,        // take "<file>.lock" without waiting around each write
        CompareBeforeWrite = 0x2, // the file must still be what was last read or written
        CreateFolder = 0x4,       // create the folder with its parents (0700) before writing
        PrivateFolder = 0x8,      // with CreateFolder: restrict an existing one to its owner (best effort)
    };
    Q_DECLARE_FLAGS(Rules, Rule)
    static constexpr Rules allRules()
    {
        return Rules(Rule::SiblingLock) | Rule::CompareBeforeWrite | Rule::CreateFolder | Rule::PrivateFolder;
    }

    struct Options
    {
        Rules rules = allRules();
        // 0: a held lock file is never taken over for its age, only when no live process holds it.
        int staleLockTimeMs = 0;
    };

    // What the last save or remove met, so that each store can show its own text for it.
    enum class Failure {
        None,
        Folder,      // the folder is a link or not a directory, or cannot be made
        LockAnomaly, // the lock path is a link or not a regular file
        Busy,        // another writer holds the lock, or it cannot be created
        Changed,     // the file is not what was last read or written
        Unreadable,  // the file could not be read back for the compare (the status says why)
        Write,       // the atomic write failed; the old file is kept, unless the folder could not be
                     // synced after the rename (SyncFailed): the new bytes are then in place and expected
                     // at the next save, but may not survive a power cut
    };

    // cap < 0: no size cap.
    StateStore(const QString &path, qint64 cap);
    StateStore(const QString &path, qint64 cap, Options options);

    const QString &path() const { return m_path; }
    QString lockPath() const { return StateFile::lockPath(m_path); }
    qint64 cap() const { return m_cap; }
    Rules rules() const { return m_options.rules; }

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
    // Returns the status of the first failing step; the file is untouched on any failure but a folder
    // sync after the rename (see Failure::Write).
    StateFile::Status save(const QByteArray &bytes);
    // The same steps for a caller that already holds lockPath() over several steps.
    StateFile::Status saveHoldingLock(const QByteArray &bytes);
    // Removes the file under the lock after the same compare; a missing file is Ok.
    StateFile::Status remove();
    // None after a success.
    Failure lastFailure() const { return m_failure; }

    // The sibling lock, not yet taken, for a caller that must hold it across steps.
    StateFile::Lock lock() const { return StateFile::Lock(lockPath(), m_options.staleLockTimeMs); }

private:
    StateFile::Status fail(Failure failure, StateFile::Status status);
    StateFile::Status lockForWrite(StateFile::Lock *held);

    QString m_path;
    qint64 m_cap;
    Options m_options;
    QByteArray m_expected;
    Failure m_failure = Failure::None;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(StateStore::Rules)
