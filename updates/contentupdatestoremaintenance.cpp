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

// A release being assembled: "stage-<uuid>". What a publish that ended midway left is removed; one a
// live publish still fills is held by it.
bool isStage(const Entry &entry)
{
    return entry.type == Entry::Type::Folder && entry.name.startsWith("stage-")
        && Identity::hasLowerUuidForm(QString::fromLatin1(entry.name.mid(6)));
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
    if (current.isEmpty())
        return report;

    const QString releases = requireCleanAbsolutePath(root, d->releasesPath());
    const QString readers = requireCleanAbsolutePath(root, d->readersPath());
    if (!isCacheFolder(root, readers))
        refuse("Reader lease directory missing");
    const QList<Entry> entries = inventory(releases);
    const QSet<QString> leased = scanLeases(root, readers, inventory(readers));
    // A state write cut off before its rename left its save file; a live writer still holds it.
    StateFile::removeSaveLeftovers(d->statePath());

    int attempts = 0;
    for (const Entry &entry : entries) {
        const QString name = nameOf(entry);
        const QString directory = releases + QLatin1Char('/') + name;
        if (isStage(entry)) {
            if (StoragePaths::removeTree(directory, StoragePaths::WhenHeld::Keep) != StateFile::Status::Ok)
                report.retained.append(name);
            continue;
        }
        const bool historical = name != current && name != previous && !leased.contains(name) && isReleaseId(name)
            && entry.type == Entry::Type::Folder;
        if (!historical || attempts >= kRemovalAttempts) {
            report.retained.append(name);
            continue;
        }
        ++attempts;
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
            for (const ContentModule &module : checked.release.modules) {
                const QString moduleDirectory = directory + QLatin1Char('/') + module.id;
                for (const ContentFile &file : module.files) {
                    if (StateFile::removeFile(requireCleanAbsolutePath(root, moduleDirectory + QLatin1Char('/') + file.name))
                        != StateFile::Status::Ok)
                        refuse("Historical file removal failed");
                    report.reclaimedBytes += file.bytes;
                }
                if (StoragePaths::removeFolder(requireCleanAbsolutePath(root, moduleDirectory)) != StateFile::Status::Ok)
                    refuse("Historical module removal failed");
            }
            if (StateFile::removeFile(requireCleanAbsolutePath(root, directory + QStringLiteral("/release.json")))
                != StateFile::Status::Ok)
                refuse("Historical metadata removal failed");
            report.reclaimedBytes += checked.document.size();
            if (StoragePaths::removeFolder(requireCleanAbsolutePath(root, directory)) != StateFile::Status::Ok)
                refuse("Historical directory removal failed");
            report.removed.append(name);
        } catch (const std::exception &) {
            // Kept; a half-removed release fails its audit in every later run and stays.
            report.retained.append(name);
        }
    }
    return report;
}

} // namespace PetUpdates
