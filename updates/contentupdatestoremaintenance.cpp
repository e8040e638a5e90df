#include "updates/contentupdatestore.h"

#include "storage/identity.h"
#include "storage/statefile.h"
#include "storage/storagepaths.h"
#include "updates/cachefiles.h"
#include "updates/contentupdatestoreprivate.h"
#include "updates/storedrelease.h"
#include "updates/verify/releasedocument.h"
#include "updates/verify/releaseformat.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <mutex>
#include <stdexcept>

namespace PetUpdates {

namespace {

constexpr int kRemovalAttempts = 8;
constexpr int kInventoryBound = 4096;

using Entry = StoragePaths::Entry;

[[noreturn]] void refuse(const char *text)
{
    throw std::runtime_error(text);
}

// Every entry of a folder by its raw name, hidden and special ones and dangling links included.
QList<Entry> inventory(const QString &directory)
{
    StoragePaths::Listing listing = StoragePaths::list(directory, kInventoryBound);
    if (listing.overLimit)
        refuse("Maintenance inventory exceeds bound; preserved");
    return std::move(listing.entries);
}

QString nameOf(const Entry &entry)
{
    return QFile::decodeName(entry.name);
}

constexpr char kStagePrefix[] = "stage-";
constexpr char kPruningPrefix[] = "pruning-";

// What the store makes for a moment beside its releases: "stage-<uuid>", a release being assembled, and
// "pruning-<uuid>", a historical release moved out of the way to be removed. What work that ended midway
// left is removed at the next pruning; a stage that a live publish still fills is held by it.
bool isPassing(const Entry &entry)
{
    if (entry.type != Entry::Type::Folder)
        return false;
    for (const QByteArray prefix : {QByteArray(kStagePrefix), QByteArray(kPruningPrefix)}) {
        if (entry.name.startsWith(prefix) && entry.name.size() == prefix.size() + 36
            && Identity::hasLowerUuidForm(QString::fromLatin1(entry.name.mid(prefix.size()))))
            return true;
    }
    return false;
}

// A stored release read and checked as signed: its document, its tree and every file.
struct CheckedRelease
{
    QByteArray document;
    ContentRelease release;
    QString releaseId;
};

CheckedRelease checkStoredRelease(const ContentUpdateStore::Options &options, const QString &root,
                                  const QString &directory)
{
    CheckedRelease checked;
    checked.document = readCacheFile(root, directory + QStringLiteral("/release.json"), kReleaseDocumentLimit);
    checked.release = verifyReleaseDocument(checked.document, options);
    checked.releaseId = releaseIdFor(checked.document, checked.release);
    return checked;
}

void verifyStoredTree(const QString &root, const QString &directory, const ContentRelease &release)
{
    auditReleaseTree(root, directory, release);
    for (const ContentModule &module : release.modules) {
        for (const ContentFile &file : module.files)
            verifyStoredFile(root, directory + QLatin1Char('/') + module.id, file);
    }
}

// The release ids that live readers hold; leases of ended processes are taken over and removed.
QSet<QString> scanLeases(const QString &root, const QString &readers, const QList<Entry> &leases)
{
    // <release id>-<reader's UUID>.lock
    static const QRegularExpression leaseName(
        QStringLiteral("\\A([1-9][0-9]{0,15}-[a-f0-9]{16})-([^/]{36})\\.lock\\z"));
    QSet<QString> leased;
    for (const Entry &entry : leases) {
        if (entry.type != Entry::Type::File)
            refuse("Unsafe reader lease; preserved");
        const QRegularExpressionMatch match = leaseName.match(QString::fromUtf8(entry.name));
        if (!StoragePaths::isUtf8Name(entry.name) || !match.hasMatch() || !Identity::hasLowerUuidForm(match.capturedView(2)))
            refuse("Unknown reader lease; preserved");
        StateFile::Lock probe(requireCleanAbsolutePath(root, readers + QLatin1Char('/') + nameOf(entry)));
        // Taken: its reader has ended, and letting it go removes the file.
        if (probe.tryLock() != StateFile::Status::Ok)
            leased.insert(match.captured(1));
    }
    return leased;
}

} // namespace

MaintenanceReport ContentUpdateStore::maintain()
{
    MaintenanceReport report;
    std::unique_lock<QMutex> guard(d->mutex, std::try_to_lock);
    if (!guard.owns_lock()) {
        report.busy = true;
        return report;
    }
    StateFile::Lock lock = d->updateLock();
    if (lock.tryLock() != StateFile::Status::Ok) {
        report.busy = true;
        return report;
    }

    const QString root = d->dataRoot();
    const QJsonObject state = readStateFile();
    const QString current = state.value(QLatin1String("current")).toString();
    const QString previous = state.value(QLatin1String("previous")).toString();
    const qint64 highestSequence = qint64(state.value(QLatin1String("highestSequence")).toDouble());
    // What is kept must be intact before anything else is touched.
    for (const QString &kept : {current, previous}) {
        if (kept.isEmpty())
            continue;
        const QString directory = d->releaseDirectory(kept);
        const CheckedRelease checked = checkStoredRelease(d->options, root, directory);
        if (checked.releaseId != kept)
            refuse("Retained release identity mismatch");
        verifyStoredTree(root, directory, checked.release);
    }
    const QString releases = requireCleanAbsolutePath(root, d->releasesPath());
    QList<Entry> entries = inventory(releases);
    // What cut-off work left goes whether or not a release is active: a state write's save file (a live
    // writer still holds it), the stages and removals that no live writer holds.
    StateFile::removeSaveLeftovers(d->statePath());
    entries.removeIf([&](const Entry &entry) {
        if (!isPassing(entry))
            return false;
        if (StoragePaths::removeTree(releases + QLatin1Char('/') + nameOf(entry), StoragePaths::WhenHeld::Keep)
            != StateFile::Status::Ok)
            report.retained.append(nameOf(entry));
        return true;
    });
    if (current.isEmpty())
        return report;

    const QString readers = requireCleanAbsolutePath(root, d->readersPath());
    if (!isCacheFolder(root, readers))
        refuse("Reader lease directory missing");
    const QSet<QString> leased = scanLeases(root, readers, inventory(readers));

    int attempts = 0;
    for (const Entry &entry : std::as_const(entries)) {
        const QString name = nameOf(entry);
        const QString directory = releases + QLatin1Char('/') + name;
        const bool historical = name != current && name != previous && !leased.contains(name) && isReleaseId(name)
            && entry.type == Entry::Type::Folder;
        if (!historical || attempts >= kRemovalAttempts) {
            report.retained.append(name);
            continue;
        }
        ++attempts;
        QString moved;
        try {
            const CheckedRelease checked = checkStoredRelease(d->options, root, directory);
            if (checked.releaseId != name)
                refuse("Historical release identity mismatch");
            if (checked.release.sequence > highestSequence)
                refuse("Unactivated release retained");
            // Only a release that is exactly as signed is removed.
            verifyStoredTree(root, directory, checked.release);
            if (readStateFile() != state)
                refuse("Cache state changed during maintenance");
            // Moved out of the way in one rename first: a removal cut off anywhere after it leaves a
            // folder the next pruning takes whole, never half a release that fails its audit for good.
            const QString pruning = requireCleanAbsolutePath(
                root, releases + QLatin1Char('/') + QLatin1String(kPruningPrefix) + Identity::newUuid());
            if (StateFile::renameNew(directory, pruning) != StateFile::Status::Ok)
                refuse("Historical directory removal failed");
            moved = pruning;
            for (const ContentModule &module : checked.release.modules) {
                const QString moduleDirectory = pruning + QLatin1Char('/') + module.id;
                for (const ContentFile &file : module.files) {
                    if (StateFile::removeFile(requireCleanAbsolutePath(root, moduleDirectory + QLatin1Char('/') + file.name))
                        != StateFile::Status::Ok)
                        refuse("Historical file removal failed");
                    report.reclaimedBytes += file.bytes;
                }
                if (StoragePaths::removeFolder(requireCleanAbsolutePath(root, moduleDirectory)) != StateFile::Status::Ok)
                    refuse("Historical module removal failed");
            }
            if (StateFile::removeFile(requireCleanAbsolutePath(root, pruning + QStringLiteral("/release.json")))
                != StateFile::Status::Ok)
                refuse("Historical metadata removal failed");
            report.reclaimedBytes += checked.document.size();
            if (StoragePaths::removeFolder(pruning) != StateFile::Status::Ok)
                refuse("Historical directory removal failed");
            report.removed.append(name);
        } catch (const std::exception &) {
            // Kept where it stands; once moved, it is no release any more and the next pruning takes it.
            if (moved.isEmpty())
                report.retained.append(name);
            else
                report.removed.append(name);
        }
    }
    return report;
}

} // namespace PetUpdates
