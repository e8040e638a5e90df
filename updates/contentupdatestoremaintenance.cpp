#include "updates/contentupdatestore.h"

#include "storage/identity.h"
#include "storage/statefile.h"
#include "updates/cachefiles.h"
#include "updates/contentupdatestoreprivate.h"
#include "updates/storedrelease.h"
#include "updates/verify/releasedocument.h"
#include "updates/verify/releaseformat.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <mutex>
#include <stdexcept>

namespace PetUpdates {

namespace {

constexpr int kRemovalAttempts = 8;
constexpr qsizetype kInventoryBound = 4096;

[[noreturn]] void refuse(const char *text)
{
    throw std::runtime_error(text);
}

QFileInfoList inventory(const QString &directory)
{
    const QFileInfoList entries = QDir(directory).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::Drives | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    if (entries.size() > kInventoryBound)
        refuse("Maintenance inventory exceeds bound; preserved");
    return entries;
}

// A stored release read and checked as signed: its document, its tree and every file.
struct CheckedRelease
{
    QByteArray document;
    ContentRelease release;
    QString releaseId;
};

CheckedRelease checkStoredRelease(const ContentUpdateStore::Options &options, const QString &directory)
{
    CheckedRelease checked;
    checked.document = readCacheFile(directory + QStringLiteral("/release.json"), kReleaseDocumentLimit);
    checked.release = verifyReleaseDocument(checked.document, options);
    checked.releaseId = releaseIdFor(checked.document, checked.release);
    return checked;
}

void verifyStoredTree(const QString &directory, const ContentRelease &release)
{
    auditReleaseTree(directory, release);
    for (const ContentModule &module : release.modules) {
        for (const ContentFile &file : module.files)
            verifyStoredFile(directory + QLatin1Char('/') + module.id, file);
    }
}

// The release ids that live readers hold; leases of ended processes are taken over and removed.
QSet<QString> scanLeases(const QString &readers, const QFileInfoList &leases)
{
    // <release id>-<reader's UUID>.lock
    static const QRegularExpression leaseName(
        QStringLiteral("\\A([1-9][0-9]{0,15}-[a-f0-9]{16})-([^/]{36})\\.lock\\z"));
    QSet<QString> leased;
    for (const QFileInfo &entry : leases) {
        if (entry.isSymLink() || !entry.isFile())
            refuse("Unsafe reader lease; preserved");
        const QRegularExpressionMatch match = leaseName.match(entry.fileName());
        if (!match.hasMatch() || !Identity::hasLowerUuidForm(match.capturedView(2)))
            refuse("Unknown reader lease; preserved");
        StateFile::Lock probe(requireCleanAbsolutePath(readers + QLatin1Char('/') + entry.fileName()));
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

    const QJsonObject state = readStateFile();
    const QString current = state.value(QLatin1String("current")).toString();
    const QString previous = state.value(QLatin1String("previous")).toString();
    const qint64 highestSequence = qint64(state.value(QLatin1String("highestSequence")).toDouble());
    // What is kept must be intact before anything else is touched.
    for (const QString &kept : {current, previous}) {
        if (kept.isEmpty())
            continue;
        const QString directory = d->releaseDirectory(kept);
        const CheckedRelease checked = checkStoredRelease(d->options, directory);
        if (checked.releaseId != kept)
            refuse("Retained release identity mismatch");
        verifyStoredTree(directory, checked.release);
    }
    if (current.isEmpty())
        return report;

    const QString releases = requireCleanAbsolutePath(d->releasesPath());
    const QString readers = requireCleanAbsolutePath(d->readersPath());
    if (!QFileInfo(readers).isDir())
        refuse("Reader lease directory missing");
    const QFileInfoList entries = inventory(releases);
    const QSet<QString> leased = scanLeases(readers, inventory(readers));

    int attempts = 0;
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        const bool historical = name != current && name != previous && !leased.contains(name) && isReleaseId(name)
            && entry.isDir() && !entry.isSymLink();
        if (!historical || attempts >= kRemovalAttempts) {
            report.retained.append(name);
            continue;
        }
        ++attempts;
        const QString directory = releases + QLatin1Char('/') + name;
        try {
            const CheckedRelease checked = checkStoredRelease(d->options, directory);
            if (checked.releaseId != name)
                refuse("Historical release identity mismatch");
            if (checked.release.sequence > highestSequence)
                refuse("Unactivated release retained");
            // Only a release that is exactly as signed is removed.
            verifyStoredTree(directory, checked.release);
            if (readStateFile() != state)
                refuse("Cache state changed during maintenance");
            for (const ContentModule &module : checked.release.modules) {
                const QString moduleDirectory = directory + QLatin1Char('/') + module.id;
                for (const ContentFile &file : module.files) {
                    if (!QFile::remove(requireCleanAbsolutePath(moduleDirectory + QLatin1Char('/') + file.name)))
                        refuse("Historical file removal failed");
                    report.reclaimedBytes += file.bytes;
                }
                if (!QDir().rmdir(requireCleanAbsolutePath(moduleDirectory)))
                    refuse("Historical module removal failed");
            }
            if (!QFile::remove(requireCleanAbsolutePath(directory + QStringLiteral("/release.json"))))
                refuse("Historical metadata removal failed");
            report.reclaimedBytes += checked.document.size();
            if (!QDir().rmdir(directory))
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
