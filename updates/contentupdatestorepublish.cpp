#include "updates/contentupdatestore.h"

#include "profile/pathoccupied.h"
#include "storage/folderhold.h"
#include "storage/identity.h"
#include "storage/sha256hex.h"
#include "storage/storagepaths.h"
#include "updates/cachefiles.h"
#include "updates/contentupdatestoreprivate.h"
#include "updates/releasereplayrejected.h"
#include "updates/resourcesession.h"
#include "updates/storedrelease.h"
#include "updates/verify/releasedocument.h"

#include <mutex>
#include <stdexcept>

namespace PetUpdates {

namespace {

// The active or previous release's copy of a file, when it is the signed one under the same module
// and name.
bool reuseStoredCopy(const QString &root, const QString &releases, const QJsonObject &state,
                     const ContentModule &module, const ContentFile &file, QByteArray *bytes)
{
    for (const QLatin1String key : {QLatin1String("current"), QLatin1String("previous")}) {
        const QJsonValue releaseId = state.value(key);
        if (!releaseId.isString() || releaseId.toString().isEmpty())
            continue;
        try {
            *bytes = verifyStoredFile(root, releases + QLatin1Char('/') + releaseId.toString() + QLatin1Char('/') + module.id,
                                      file);
            return true;
        } catch (const std::exception &) {
            // Damaged or different: the next copy, or the service.
        }
    }
    return false;
}

// Removes a staging directory that a failed publish leaves; the failure itself is passed on.
void removeStage(const QString &root, const QString &stage)
{
    try {
        if (pathOccupied(stage))
            StoragePaths::removeTree(requireCleanAbsolutePath(root, stage));
    } catch (const std::exception &) {
        // A stage that is no longer ours to remove stays; pruning removes it once nobody holds it.
    }
}

} // namespace

UpdateResult ContentUpdateStore::update(const ResourceSession &session)
{
    std::unique_lock<QMutex> guard(d->mutex, std::try_to_lock);
    if (!guard.owns_lock())
        return {UpdateStatus::Busy, {}};
    StateFile::Lock lock = d->updateLock();
    if (lock.tryLock() != StateFile::Status::Ok)
        return {UpdateStatus::Busy, {}};

    const QJsonObject state = readStateFile();
    const int clientBuild = d->options.clientBuild;
    const QByteArray document =
        session.fetch(QStringLiteral("content/protected-v1.json"), kReleaseDocumentLimit, clientBuild);
    const ContentRelease release = verifyReleaseDocument(document, d->options);
    const QString releaseId = releaseIdFor(document, release);

    // Only the active release may come again; anything else not newer than the highest activated
    // sequence (an older release, another document under a used sequence, one the store fell back
    // from) is a rollback.
    if (release.sequence <= qint64(state.value(QLatin1String("highestSequence")).toDouble())) {
        if (state.value(QLatin1String("current")).toString() != releaseId)
            throw ReleaseReplayRejected();
        return {UpdateStatus::Current, openRelease(releaseId)};
    }
    // Published before, not activated yet; a damaged directory there fails here and stays.
    if (pathOccupied(d->releaseDirectory(releaseId)))
        return {UpdateStatus::Pending, openRelease(releaseId)};

    const QString root = d->dataRoot();
    const QString stage = d->releasesPath() + QStringLiteral("/stage-") + Identity::newUuid();
    QString createdStage;
    try {
        if (!pathOccupied(stage))
            createdStage = stage;
        createRestrictedDirectory(root, stage);
        // Held while it is filled, so that pruning never takes a stage a live publish still writes.
        const FolderHold hold(stage);
        if (!hold.isHeld())
            throw std::runtime_error("Cannot create new directory");
        publishFileAtomically(root, stage + QStringLiteral("/release.json"), document);
        for (const ContentModule &module : release.modules) {
            const QString moduleDirectory = stage + QLatin1Char('/') + module.id;
            createRestrictedDirectory(root, moduleDirectory);
            for (const ContentFile &file : module.files) {
                QByteArray bytes;
                if (!reuseStoredCopy(root, d->releasesPath(), state, module, file, &bytes))
                    bytes = session.fetch(QStringLiteral("assets/") + file.sha256, file.bytes, clientBuild);
                if (bytes.size() != file.bytes || sha256Hex(bytes) != file.sha256)
                    throw std::runtime_error("Downloaded resource integrity/session failure");
                publishFileAtomically(root, moduleDirectory + QLatin1Char('/') + file.name, bytes);
            }
        }
        StateFile::reach(StateFile::Step::StageWritten, stage);
        // The assembled release is verified as a whole, validators included, before it is moved.
        openSnapshot(stage, document);
        if (readStateFile() != state)
            throw std::runtime_error("cache changed before publish");
        if (StoragePaths::moveNoReplace(stage, d->releaseDirectory(releaseId)) != StateFile::Status::Ok)
            throw std::runtime_error("Cannot publish resource snapshot");
        createdStage.clear();
        return {UpdateStatus::Pending, openRelease(releaseId)};
    } catch (...) {
        if (!createdStage.isEmpty())
            removeStage(root, createdStage);
        throw;
    }
}

} // namespace PetUpdates
