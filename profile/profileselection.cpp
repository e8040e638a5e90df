/*
 * Keeps the choice of profile directory in a selector JSON holding schema, current, previous and
 * baseline: either the host data root or a restored profile under the root's restored-profiles
 * folder. openHost checks the folders, takes the host writer lock, loads the selector, and
 * verifies and locks the current restored profile. Each change starts from bytes the caller got
 * from snapshot; the changing methods rebuild the selection from them and call save. save writes
 * only while the host lock is held and the file still equals those bytes. Internal checks throw
 * std::runtime_error, which the public methods turn into false or an empty value plus the error
 * text.
 */
#include "profile/profileselection.h"

#include "storage/identity.h"
#include "profile/folderrefusal.h"
#include "profile/preferencesrole.h"
#include "profile/profilewriterlock.h"
#include "profile/restoredscope.h"
#include "storage/profilelayout.h"
#include "storage/statestore.h"
#include "storage/storagepaths.h"
#include "storage/strictjson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <stdexcept>

namespace PetMigration {

namespace {

[[noreturn]] void fail(const char *text) { throw std::runtime_error(text); }

void report(QString *error, const std::exception &e)
{
    if (error)
        *error = QString::fromUtf8(e.what());
}

// Links are refused from the data root down: above it they are the system's set-up (a home folder on
// another volume), not ours to judge.
void checkProfilePath(const QString &root, const QString &path)
{
    // NotDirectory passes like Ok, so this check does not require the path to be a directory;
    // Unclean and Outside share one text.
    switch (StoragePaths::checkPathBelow(root, path)) {
    case StoragePaths::PathCheck::Unclean:
    case StoragePaths::PathCheck::Outside:
        fail("Invalid profile path");
    case StoragePaths::PathCheck::Link:
        fail("Linked profile path rejected");
    case StoragePaths::PathCheck::Ok:
    case StoragePaths::PathCheck::NotDirectory:
        break;
    }
}

// A folder on the way to the data or of the program's that another user could change, a link, or one
// that cannot be opened is refused before anything in it is opened; *refusal says so in one line.
void requireOwnFolder(const StoragePaths::Refusal &refused, QString *refusal)
{
    using StoragePaths::FolderCheck;
    if (refused.check == FolderCheck::Ok)
        return;
    *refusal = FolderRefusal::text(refused);
    switch (refused.check) {
    case FolderCheck::ForeignOwner:
        fail("Profile folder belongs to another user");
    case FolderCheck::OpenToOthers:
        fail("Profile folder is open to other users");
    case FolderCheck::Link:
        fail("Linked profile path rejected");
    case FolderCheck::Unclean:
        fail("Invalid profile path");
    case FolderCheck::Ok:
    case FolderCheck::NotDirectory:
    case FolderCheck::MakeFailed:
        break;
    }
    fail("Cannot open profile folder");
}

// Missing: empty bytes. The two texts cover the selector and the host's preferences file alike.
QByteArray selectorBytes(const StateFile::ReadResult &read, bool emptyAcceptable)
{
    switch (read.status) {
    // Link, NotRegular and TooLarge count as a bad selector; every other non-Ok status counts as a
    // read failure.
    case StateFile::Status::Ok:
        break;
    case StateFile::Status::Link:
    case StateFile::Status::NotRegular:
    case StateFile::Status::TooLarge:
        fail("Invalid profile selector");
    default:
        fail("Cannot read profile selector");
    }
    // A file that does not exist passes this test. An existing empty file passes only when
    // emptyAcceptable is true, as snapshot and recoverDamagedSelection ask.
    if (read.exists && read.bytes.isEmpty() && !emptyAcceptable)
        fail("Invalid profile selector");
    return read.bytes;
}

QByteArray readSelectorFile(const QString &root, const QString &path, bool emptyAcceptable, qint64 maxBytes)
{
    checkProfilePath(root, path);
    return selectorBytes(StateFile::readBounded(path, maxBytes), emptyAcceptable);
}

QJsonObject emptySelection()
{
    // Every entry starts as an empty object, meaning no restored profile and no recorded baseline.
    return QJsonObject{{QStringLiteral("schema"), ProfileSelection::schema()},
                       {QStringLiteral("current"), QJsonObject()},
                       {QStringLiteral("previous"), QJsonObject()},
                       {QStringLiteral("baseline"), QJsonObject()}};
}

void validateSelectionEntry(const QJsonObject &entry)
{
    if (entry.isEmpty())
        return;
    // With size 4 and the three ids and the receipt required below, the entry holds exactly id,
    // profile, pet and receipt.
    if (entry.size() != 4)
        fail("Invalid selected identity");
    for (const char *key : {"id", "profile", "pet"}) {
        if (!Identity::isCanonicalUuid(entry.value(QLatin1String(key)).toString()))
            fail("Invalid selected identity");
    }
    const QString receipt = entry.value(QLatin1String("receipt")).toString();
    // The hex round trip keeps only lowercase hexadecimal. A receipt with an uppercase F comes
    // back with f, and a non-hex character is skipped, so either differs from the input and is
    // refused.
    if (receipt.size() != 64
        || QString::fromLatin1(QByteArray::fromHex(receipt.toLatin1()).toHex()) != receipt)
        fail("Invalid selected receipt");
}

void validateBaseline(const QJsonObject &baseline)
{
    if (baseline.isEmpty())
        return;
    // A non-empty baseline holds exactly the two canonical ids profile and pet, the shape
    // preferencesIdentity returns.
    if (baseline.size() != 2
        || !Identity::isCanonicalUuid(baseline.value(QLatin1String("profile")).toString())
        || !Identity::isCanonicalUuid(baseline.value(QLatin1String("pet")).toString()))
        fail("Invalid original profile identity");
}

QByteArray serialize(const QJsonObject &selection)
{
    return QJsonDocument(selection).toJson(QJsonDocument::Compact);
}

QJsonObject parseSelection(const QByteArray &bytes)
{
    // No bytes stand for the fresh selection rather than damage.
    if (bytes.isEmpty())
        return emptySelection();
    QJsonParseError parseError;
    const QJsonDocument document = parseJsonWithinBounds(bytes, ProfileSelection::selectorBounds, &parseError);
    const QJsonObject object = document.object();
    // Re-serializing must reproduce the bytes exactly, so whitespace, another key order or any
    // other spelling of the same values counts as damage; the refusal writes nothing.
    if (parseError.error != QJsonParseError::NoError || !document.isObject() || serialize(object) != bytes
        || object.size() != 4 || object.value(QLatin1String("schema")).toString() != ProfileSelection::schema()
        || !object.value(QLatin1String("current")).isObject() || !object.value(QLatin1String("previous")).isObject()
        || !object.value(QLatin1String("baseline")).isObject())
        fail("Profile selector is damaged; data preserved");
    validateBaseline(object.value(QLatin1String("baseline")).toObject());
    validateSelectionEntry(object.value(QLatin1String("current")).toObject());
    validateSelectionEntry(object.value(QLatin1String("previous")).toObject());
    return object;
}

QJsonObject entryOf(const QJsonObject &selection, const char *key)
{
    return selection.value(QLatin1String(key)).toObject();
}

} // namespace

// The base defaults to the data root's parent, and the opened directory starts as the root. The
// host lock is made but not taken until openHost.
ProfileSelection::ProfileSelection(const QString &dataRoot, const QString &ownFoldersBase)
    : m_root(QDir::cleanPath(dataRoot))
    , m_base(ownFoldersBase.isEmpty() ? QFileInfo(m_root).path() : QDir::cleanPath(ownFoldersBase))
    , m_openDirectory(m_root)
    , m_hostLock(std::make_unique<ProfileWriterLock>(m_root))
{
}

ProfileSelection::~ProfileSelection()
{
    m_selectedLock.reset();
    m_hostLock.reset();
}

QString ProfileSelection::restoredProfilePath(const QString &id) const
{
    // The id is not checked here; each caller validates it or makes it with Identity::newUuid
    // first.
    return m_root + QLatin1Char('/') + ProfileLayout::kRestoredProfiles + QLatin1Char('/') + id;
}

QString ProfileSelection::selectorPath() const
{
    return m_root + QLatin1Char('/') + selectorFileName();
}

StateStore ProfileSelection::selectorStore() const
{
    // The host lock guards the selector: no sibling lock; the compare-and-swap is against the snapshot.
    checkProfilePath(m_root, selectorPath());
    return StateStore(selectorPath(), maxSelectorBytes, StateStore::Options{StateStore::Rules()});
}

ProfileWriterLock *ProfileSelection::writerLock() const
{
    return m_selectedLock ? m_selectedLock.get() : m_hostLock.get();
}

QJsonObject ProfileSelection::hostIdentity() const
{
    // The host's preferences file sits at the data root; an existing empty file is refused, and
    // the read is bounded by the preferences size limit.
    const QByteArray bytes = readSelectorFile(m_root, m_root + QLatin1Char('/') + ProfileLayout::kPreferences, false, PreferencesRole::kLimit);
    QString error;
    const QJsonObject identity = preferencesIdentity(bytes, &error);
    if (!error.isEmpty() || identity.isEmpty())
        fail("Original profile identity is unavailable");
    return identity;
}

bool ProfileSelection::openHost(QString *error)
{
    if (error)
        error->clear();
    m_refusal.clear();
    try {
        // The folders that exist, from "/" down, are judged before the lock beside the root is taken, and
        // the root is made only once the lock is held.
        StoragePaths::Refusal refused;
        StoragePaths::checkOwnFolders(m_base, m_root, &refused);
        requireOwnFolder(refused, &m_refusal);
        // The writer lock lies beside the root, in a folder that is never a link either.
        if (const QString parent = QFileInfo(m_root).path(); QFileInfo(parent).isSymLink())
            requireOwnFolder({StoragePaths::FolderCheck::Link, parent, true, 0}, &m_refusal);
        checkProfilePath(m_root, m_root);
        if (QString held; !m_hostLock->tryLock(&held)) {
            // A second copy running on the same data says so with the lock's own text.
            m_refusal = held;
            fail("Another client is using this host profile");
        }
        // Folders are made only now, after the lock is held, and are judged again once made.
        StoragePaths::makeOwnFolders(m_base, m_root, &refused);
        requireOwnFolder(refused, &m_refusal);
        // An existing empty selector is refused here, while a missing one opens as the fresh
        // selection.
        m_selection = parseSelection(selectorBytes(selectorStore().load(), false));
        const QJsonObject baseline = entryOf(m_selection, "baseline");
        // When running from the root with a baseline recorded, the host's preferences must still
        // name that profile and pet, else nothing opens.
        if (entryOf(m_selection, "current").isEmpty() && !baseline.isEmpty() && hostIdentity() != baseline)
            fail("Original profile identity changed; data preserved");
        // An empty current leaves the root as the opened directory. Otherwise the restored profile
        // is verified, its lock is kept in m_selectedLock, and its path is stored.
        verifyRestoredProfile(entryOf(m_selection, "current"), true, &m_openDirectory);
        return true;
    } catch (const std::exception &e) {
        report(error, e);
        return false;
    }
}

// An empty entry means the root and takes no lock. With takeLock the result replaces
// m_selectedLock, so an empty entry releases any held lock. A new lock stays in a local until
// every check passes and is dropped if one throws.
void ProfileSelection::verifyRestoredProfile(const QJsonObject &entry, bool takeLock, QString *outDirectory)
{
    validateSelectionEntry(entry);
    QString directory = m_root;
    std::unique_ptr<ProfileWriterLock> lock;
    if (!entry.isEmpty()) {
        directory = restoredProfilePath(entry.value(QLatin1String("id")).toString());
        checkProfilePath(m_root, directory);
        StoragePaths::Refusal refused;
        StoragePaths::checkPrivateFolders(m_root, directory, &refused);
        requireOwnFolder(refused, &m_refusal);
        if (takeLock) {
            lock = std::make_unique<ProfileWriterLock>(directory);
            if (!lock->tryLock())
                fail("Restored profile is in use");
        }
        QString inspectionError;
        const QJsonObject scope = inspectRestoredScope(directory, &inspectionError, m_root);
        const auto text = [&scope](const char *key) { return scope.value(QLatin1String(key)).toString(); };
        const auto flag = [&scope](const char *key) { return scope.value(QLatin1String(key)).toBool(false); };
        // The inspection must find an installed, unquarantined profile with no account scope and
        // no owner, whose profile, pet and receipt digest equal the entry's.
        if (!inspectionError.isEmpty() || text("state") != QLatin1String("installed") || flag("quarantined")
            || flag("accountScope") || !text("owner").isEmpty()
            || text("profile") != entry.value(QLatin1String("profile")).toString()
            || text("pet") != entry.value(QLatin1String("pet")).toString()
            || text("receiptDigest") != entry.value(QLatin1String("receipt")).toString())
            fail("Restored profile failed integrity or ownership checks");
    }
    if (takeLock)
        m_selectedLock = std::move(lock);
    if (outDirectory)
        *outDirectory = directory;
}

QByteArray ProfileSelection::snapshot(QString *error) const
{
    if (error)
        error->clear();
    try {
        // Reads only while this object holds the host lock on the root. A missing or empty
        // selector gives empty bytes, which callers later pass back as the expected content.
        if (!m_hostLock->owns(m_root))
            fail("Profile selector is not locked");
        return readSelectorFile(m_root, selectorPath(), true, maxSelectorBytes);
    } catch (const std::exception &e) {
        report(error, e);
        return {};
    }
}

bool ProfileSelection::selectorHasBaseline(const QByteArray &bytes)
{
    try {
        return !entryOf(parseSelection(bytes), "baseline").isEmpty();
    } catch (const std::exception &) {
        return false;
    }
}

bool ProfileSelection::canReturnToPrevious() const
{
    // From the root, going back needs a recorded previous entry. From a restored profile this
    // returns true, since returnToPrevious can fall back to the root through the baseline.
    if (m_openDirectory == m_root)
        return !entryOf(m_selection, "previous").isEmpty();
    return true;
}

QString ProfileSelection::createManagedProfile(QString *error)
{
    if (error)
        error->clear();
    try {
        if (!m_hostLock->owns(m_root))
            fail("Host lock is required");
        const QString parent = m_root + QLatin1Char('/') + ProfileLayout::kRestoredProfiles;
        // Made and checked from the data root down: 0700, ours, no link, whatever the umask.
        if (StoragePaths::makePrivateFolders(m_root, parent) != StoragePaths::FolderCheck::Ok)
            fail("Cannot create managed profile directory");
        // Only the parent folder is made. The returned path under a fresh UUID does not exist yet,
        // and it has the one form selectRestoredProfile accepts.
        return restoredProfilePath(Identity::newUuid());
    } catch (const std::exception &e) {
        report(error, e);
        return {};
    }
}

void ProfileSelection::save(const QJsonObject &selection, const QByteArray &expected, bool emptyAcceptable)
{
    if (!m_hostLock->owns(m_root))
        fail("Host lock is required");
    // A compare-and-swap: the file must still hold the caller's snapshot bytes. Example: two
    // previews take the same snapshot and the first save changes the file, so the second finds
    // different bytes and fails.
    if (readSelectorFile(m_root, selectorPath(), emptyAcceptable, maxSelectorBytes) != expected)
        fail("Profile selection changed; preview again");
    const QByteArray bytes = serialize(selection);
    // The new bytes pass the same parse as a loaded selector before they are written, so a bad
    // entry throws here.
    parseSelection(bytes);
    if (selectorStore().save(bytes) != StateFile::Status::Ok)
        fail("Could not save profile selection");
}

bool ProfileSelection::selectRestoredProfile(const QString &directory, const QByteArray &snapshotBytes, QString *error)
{
    if (error)
        error->clear();
    try {
        const QString name = QFileInfo(directory).fileName();
        // The directory must be exactly the root's restored-profiles folder plus a canonical UUID,
        // the form createManagedProfile returns.
        if (!Identity::isCanonicalUuid(name) || directory != restoredProfilePath(name))
            fail("Only a new managed profile may be selected");
        QJsonObject selection = parseSelection(snapshotBytes);
        // The first switch away from the host records the host's identity as baseline, which
        // returnToPrevious and openHost check later.
        if (entryOf(selection, "baseline").isEmpty())
            selection.insert(QStringLiteral("baseline"), hostIdentity());
        // The lock is taken only to see that no other process uses the directory; it is released
        // when this method returns.
        ProfileWriterLock lock(directory);
        if (!lock.tryLock())
            fail("Selected profile is currently in use");
        QString inspectionError;
        const QJsonObject scope = inspectRestoredScope(directory, &inspectionError, m_root);
        if (!inspectionError.isEmpty())
            fail("Restored profile is unavailable");
        // The entry is built from what the inspection reports, then verified against the full
        // ownership and integrity rules.
        const QJsonObject entry{{QStringLiteral("id"), name},
                                {QStringLiteral("profile"), scope.value(QLatin1String("profile"))},
                                {QStringLiteral("pet"), scope.value(QLatin1String("pet"))},
                                {QStringLiteral("receipt"), scope.value(QLatin1String("receiptDigest"))}};
        verifyRestoredProfile(entry, false, nullptr);
        if (entry == entryOf(selection, "current"))
            fail("Profile already selected");
        // Example: current A with an empty previous becomes current B, previous A.
        selection.insert(QStringLiteral("previous"), entryOf(selection, "current"));
        selection.insert(QStringLiteral("current"), entry);
        save(selection, snapshotBytes, false);
        return true;
    } catch (const std::exception &e) {
        report(error, e);
        return false;
    }
}

bool ProfileSelection::returnToPrevious(const QByteArray &snapshotBytes, QString *error)
{
    if (error)
        error->clear();
    try {
        QJsonObject selection = parseSelection(snapshotBytes);
        const QJsonObject current = entryOf(selection, "current");
        const QJsonObject previous = entryOf(selection, "previous");
        if (current.isEmpty() && previous.isEmpty())
            fail("No prior profile selection");
        std::unique_ptr<ProfileWriterLock> lock;
        // An empty previous means returning to the host root, which is allowed only while the
        // host's preferences still match the recorded baseline.
        if (previous.isEmpty()) {
            const QJsonObject baseline = entryOf(selection, "baseline");
            if (baseline.isEmpty() || hostIdentity() != baseline)
                fail("Original profile identity changed; data preserved");
        } else {
            validateSelectionEntry(previous);
            lock = std::make_unique<ProfileWriterLock>(restoredProfilePath(previous.value(QLatin1String("id")).toString()));
            if (!lock->tryLock())
                fail("Previous profile is currently in use");
        }
        verifyRestoredProfile(previous, false, nullptr);
        // The entries swap, so current B, previous A becomes current A, previous B. With an empty
        // previous, current becomes empty and the root opens at the next openHost.
        selection.insert(QStringLiteral("current"), previous);
        selection.insert(QStringLiteral("previous"), current);
        save(selection, snapshotBytes, false);
        return true;
    } catch (const std::exception &e) {
        report(error, e);
        return false;
    }
}

bool ProfileSelection::recoverDamagedSelection(const QByteArray &snapshotBytes, QString *error)
{
    if (error)
        error->clear();
    try {
        // Recovery also needs the host lock and a file unchanged since the snapshot; both failures
        // share one text.
        if (!m_hostLock->owns(m_root))
            fail("Recovery selection changed");
        if (readSelectorFile(m_root, selectorPath(), true, maxSelectorBytes) != snapshotBytes)
            fail("Recovery selection changed");
        QJsonObject baseline;
        try {
            // A snapshot too damaged to parse gives no baseline, and the host's identity takes its
            // place below.
            baseline = entryOf(parseSelection(snapshotBytes), "baseline");
        } catch (const std::exception &) {
            baseline = QJsonObject();
        }
        const QJsonObject host = hostIdentity();
        if (!baseline.isEmpty() && baseline != host)
            fail("Original profile identity changed; data preserved");
        // When the file exists, the snapshot bytes are kept in a new file named with a fresh UUID
        // before the selector is overwritten.
        if (QFileInfo::exists(selectorPath())) {
            const QString evidence = m_root + QStringLiteral("/profile-selection-recovery-")
                + Identity::newUuid() + QStringLiteral(".json");
            if (!StateFile::writeNewFile(evidence, snapshotBytes))
                fail("Could not preserve selection evidence");
        }
        QJsonObject fresh = emptySelection();
        fresh.insert(QStringLiteral("baseline"), baseline.isEmpty() ? host : baseline);
        // Empty snapshot bytes are accepted as the expected content here, so an empty selector
        // file can be replaced.
        save(fresh, snapshotBytes, true);
        return true;
    } catch (const std::exception &e) {
        report(error, e);
        return false;
    }
}

} // namespace PetMigration
