/*
 * Opens and guards one content cache root, serves verified releases from it and switches which one
 * is active. open checks the options, creates or checks the root and takes the update lock. It
 * then either finishes a cut-off first open or reads the existing state, and makes sure the
 * reader-lease folder exists. openRelease reads a release's document from its final folder and
 * passes it to openSnapshot, which verifies the document, the tree, every file and each module's
 * validator. activate and openCurrent take the instance mutex and then the update lock before
 * reading state.json, and change it only through writeState.
 */
#include "updates/contentupdatestore.h"

#include "storage/contentlimits.h"
#include "profile/pathoccupied.h"
#include "storage/identity.h"
#include "storage/storagepaths.h"
#include "updates/cachefiles.h"
#include "updates/cachestate.h"
#include "updates/contentupdatestoreprivate.h"
#include "updates/storedrelease.h"
#include "updates/verify/releasedocument.h"
#include "updates/verify/releaseformat.h"

#include <QtCore/QJsonDocument>

#include <algorithm>
#include <stdexcept>

namespace PetUpdates {

namespace {

// The most a cut-off first open leaves in the root: the update lock, releases and the state's save files.
constexpr int kUnfinishedRootEntries = 8;

// Each refusal in this file is a std::runtime_error carrying the given text, so callers catch
// std::exception.
[[noreturn]] void refuse(const char *text)
{
    throw std::runtime_error(text);
}

// A missing, null or non-string pointer comes back as an empty string, which openCurrent skips and
// activate compares as no release.
QString pointer(const QJsonObject &state, QLatin1String key)
{
    const QJsonValue value = state.value(key);
    return value.isString() ? value.toString() : QString();
}

} // namespace

StateFile::Lock ContentUpdateStore::Private::updateLock() const
{
    // The lock file sits inside the cache root, and its path is checked against the data root
    // before it is used.
    return StateFile::Lock(requireCleanAbsolutePath(dataRoot(), options.root + QStringLiteral("/.update.lock")));
}

void ContentUpdateStore::Private::writeState(const QJsonObject &state) const
{
    // The whole state is written as compact JSON and published atomically over state.json.
    publishStateAtomically(dataRoot(), statePath(), QJsonDocument(state).toJson(QJsonDocument::Compact));
}

bool ContentUpdateStore::Private::isUnfinishedFirstOpen() const
{
    // A root that already has anything at the state path is never treated as a cut-off first open.
    if (pathOccupied(statePath()))
        return false;
    // The listing is capped at kUnfinishedRootEntries. A root with more entries sets overLimit and
    // falls through to the normal state read, which refuses it.
    const StoragePaths::Listing entries = StoragePaths::list(options.root, kUnfinishedRootEntries);
    if (entries.status != StateFile::Status::Ok || entries.overLimit)
        return false;
    // An empty root also passes, because all_of over no entries is true.
    return std::all_of(entries.entries.begin(), entries.entries.end(), [this](const StoragePaths::Entry &entry) {
        if (entry.type == StoragePaths::Entry::Type::File)
            return entry.name == ".update.lock" || StateFile::isSaveLeftoverName(statePath(), entry.name);
        if (entry.type != StoragePaths::Entry::Type::Folder || entry.name != "releases")
            return false;
        // The releases folder must be empty: a limit of 0 lets any entry in it set overLimit.
        const StoragePaths::Listing releases = StoragePaths::list(releasesPath(), 0);
        return releases.status == StateFile::Status::Ok && !releases.overLimit;
    });
}

void ContentUpdateStore::Private::finishFirstOpen() const
{
    // The initial state is written last. A first open cut off at any earlier step still has no
    // state.json, so the next open sees it as unfinished again.
    requirePrivateFolder(dataRoot(), options.root);
    if (!isCacheFolder(dataRoot(), releasesPath()))
        createRestrictedDirectory(dataRoot(), releasesPath());
    StateFile::removeSaveLeftovers(statePath());
    writeState(initialCacheState(options.publicKey));
}

ContentUpdateStore::ContentUpdateStore(Options options)
    : d(std::make_unique<Private>())
{
    d->options = std::move(options);
    // A fresh id for each store object; activate refuses snapshots whose storeInstanceId differs.
    d->instanceId = Identity::newUuid();
}

ContentUpdateStore::~ContentUpdateStore() = default;

const ContentUpdateStore::Options &ContentUpdateStore::options() const
{
    return d->options;
}

QString ContentUpdateStore::instanceId() const
{
    return d->instanceId;
}

std::unique_ptr<ContentUpdateStore> ContentUpdateStore::open(Options options)
{
    // Options are checked before the disk is touched. For example, a key that is not 32 bytes, a
    // clientBuild of 0 or an empty validator map is refused at once.
    if (options.publicKey.size() != 32 || options.clientBuild < 1 || options.clientBuild > ContentLimits::kLargestBuild
        || options.sequenceFloor < 1 || options.validators.isEmpty())
        refuse("Invalid update options");
    std::unique_ptr<ContentUpdateStore> store(new ContentUpdateStore(std::move(options)));
    const Private &d = *store->d;
    const QString &root = d.options.root;
    const QString dataRoot = d.dataRoot();

    requireCleanAbsolutePath(dataRoot, root);
    // Whether the root existed is recorded before it is created, so a just-made root goes straight
    // to finishFirstOpen.
    const bool newRoot = !pathOccupied(root);
    if (newRoot)
        createRestrictedDirectory(dataRoot, root);
    if (!isCacheFolder(dataRoot, root))
        refuse("Cache root is not directory");
    StateFile::Lock lock = d.updateLock();
    // The lock is tried without waiting; another holder makes open fail as busy instead of racing
    // it.
    if (lock.tryLock() != StateFile::Status::Ok)
        refuse("Resource cache busy");
    if (newRoot || d.isUnfinishedFirstOpen()) {
        // A first open cut off before its state was in place is finished, never left refused for good.
        d.finishFirstOpen();
    } else {
        // A root without a valid state is refused as it is, never repaired.
        store->readStateFile();
        // An existing root whose releases folder is gone is refused and left untouched.
        if (!isCacheFolder(dataRoot, d.releasesPath()))
            refuse("Cache releases missing; preserved");
    }
    // The readers folder is checked and created on every open, for old roots as well as new ones.
    requireCleanAbsolutePath(dataRoot, d.readersPath());
    if (!pathOccupied(d.readersPath()))
        createRestrictedDirectory(dataRoot, d.readersPath());
    if (!isCacheFolder(dataRoot, d.readersPath()))
        refuse("Reader leases must be a directory");
    return store;
}

QJsonObject ContentUpdateStore::readStateFile() const
{
    // The state file is read within kCacheStateLimit and checked together with the configured
    // public key; any failure throws.
    return readCacheState(readCacheFile(d->dataRoot(), d->statePath(), kCacheStateLimit), d->options.publicKey);
}

ContentSnapshot ContentUpdateStore::openSnapshot(const QString &directory, const QByteArray &document) const
{
    // Verification runs in this order: the signed document, the tree's shape, each file's
    // contents, then the module validator.
    const ContentRelease release = verifyReleaseDocument(document, d->options);
    const QString root = d->dataRoot();
    auditReleaseTree(root, directory, release);
    for (const ContentModule &module : release.modules) {
        const QString moduleDirectory = directory + QLatin1Char('/') + module.id;
        for (const ContentFile &file : module.files)
            verifyStoredFile(root, moduleDirectory, file);
        // Each module's validator is chosen by the module's kind and gets a reader over that
        // module's folder.
        d->options.validators.value(module.kind)(module, moduleReader(root, moduleDirectory, module));
    }
    auto data = std::make_shared<ContentSnapshot::Data>();
    data->sequence = release.sequence;
    data->minClientBuild = release.minClientBuild;
    data->modules = release.modules;
    data->directory = directory;
    data->root = root;
    // The release id comes from the document and release, not from the folder name; openRelease
    // compares the two.
    data->releaseId = releaseIdFor(document, release);
    data->storeInstanceId = d->instanceId;
    data->document = document;
    // Only a release in its final place is leased; a staged one is not prunable anyway.
    if (directory == d->releaseDirectory(data->releaseId)) {
        // The lease is named <release id>-<uuid>.lock. Maintenance reads the id from that name and
        // keeps leased releases.
        const QString leasePath = requireCleanAbsolutePath(root, d->readersPath() + QLatin1Char('/') + data->releaseId
                                                           + QLatin1Char('-') + Identity::newUuid()
                                                           + QStringLiteral(".lock"));
        if (pathOccupied(leasePath))
            refuse("Reader lease collision");
        // The lease is shared through the snapshot data, so copies of one snapshot hold one lease.
        auto lease = std::make_shared<StateFile::Lock>(leasePath);
        if (lease->tryLock() != StateFile::Status::Ok)
            refuse("Cannot protect resource reader");
        data->lease = std::move(lease);
    }
    return ContentSnapshot(std::move(data));
}

ContentSnapshot ContentUpdateStore::openRelease(const QString &releaseId) const
{
    // The id is checked before it becomes part of a path under releases.
    if (!isReleaseId(releaseId))
        refuse("Unsafe release ID");
    const QString directory = d->releaseDirectory(releaseId);
    const QByteArray document =
        readCacheFile(d->dataRoot(), directory + QStringLiteral("/release.json"), kReleaseDocumentLimit);
    ContentSnapshot snapshot = openSnapshot(directory, document);
    // A folder whose document yields a different id is refused, even if it verifies.
    if (snapshot.releaseId() != releaseId)
        refuse("Release path identity mismatch");
    return snapshot;
}

void ContentUpdateStore::activate(const ContentSnapshot &snapshot)
{
    const QMutexLocker guard(&d->mutex);
    // Snapshots from another store object or an empty snapshot are refused before any lock is
    // taken.
    if (snapshot.isEmpty() || snapshot.require().storeInstanceId != d->instanceId)
        refuse("Foreign/stale resource snapshot");
    StateFile::Lock lock = d->updateLock();
    if (lock.tryLock() != StateFile::Status::Ok)
        refuse("Resource cache busy");
    QJsonObject state = readStateFile();
    const ContentSnapshot::Data &release = snapshot.require();
    if (pointer(state, QLatin1String("current")) == release.releaseId) {
        // Already active: it must still verify, and nothing is written.
        openRelease(release.releaseId);
        return;
    }
    // Replay check, for example: with highestSequence 5, a release of sequence 5 or 4 is refused.
    if (release.sequence <= qint64(state.value(QLatin1String("highestSequence")).toDouble()))
        refuse("Resource activation replay rejected");
    // The release is verified again from disk, and its document must equal the snapshot's. A
    // changed release is not activated.
    if (openRelease(release.releaseId).require().document != release.document)
        refuse("Snapshot changed before activation");
    // The old current becomes previous, even when it is null or absent.
    state.insert(QStringLiteral("previous"), state.value(QLatin1String("current")));
    state.insert(QStringLiteral("current"), release.releaseId);
    state.insert(QStringLiteral("highestSequence"), release.sequence);
    d->writeState(state);
}

ContentSnapshot ContentUpdateStore::openCurrent()
{
    const QMutexLocker guard(&d->mutex);
    StateFile::Lock lock = d->updateLock();
    if (lock.tryLock() != StateFile::Status::Ok)
        refuse("Resource cache busy");
    QJsonObject state = readStateFile();
    // current is tried first, then previous.
    for (const QLatin1String key : {QLatin1String("current"), QLatin1String("previous")}) {
        const QString releaseId = pointer(state, key);
        if (releaseId.isEmpty())
            continue;
        try {
            ContentSnapshot snapshot = openRelease(releaseId);
            if (key == QLatin1String("previous")) {
                // The active release is gone or no longer verifies: the previous one takes its place.
                state.insert(QStringLiteral("current"), releaseId);
                // After a fallback, previous is cleared and highestSequence stays as it was.
                state.insert(QStringLiteral("previous"), QJsonValue::Null);
                d->writeState(state);
            }
            return snapshot;
        } catch (const std::exception &) {
            // The next pointer is tried.
        }
    }
    // An empty snapshot means neither pointer opened.
    return {};
}

} // namespace PetUpdates
