/*
 * Installs an adoption plan as a new profile directory in three recorded phases: a journal beside
 * the target saying "prepared", a verified stage beside it with the journal moved to "staged",
 * then one rename of the stage onto the target with the journal moved to "installed". Each journal
 * rewrite is handed the bytes written just before it. Before anything is written, and again just
 * before the rename, the plan is rebuilt from its source, and the account and the target are
 * checked afresh. The public entry point turns every std::exception into false plus its text.
 */
#include "migration/adoptioncommit.h"

#include "migration/transactionfiles.h"
#include "profile/pathoccupied.h"
#include "profile/profilewriterlock.h"
#include "social/authenticatedaccount.h"
#include "storage/statefile.h"
#include "storage/storagepaths.h"

#include <QtCore/QFileInfo>

namespace PetMigration {

namespace {

using StateFile::Step;

// All three states write the same fields and differ only in state. targetWasEmptyDirectory holds
// whether the target existed at all; commit has already required it to be empty or absent.
QByteArray journalBytes(const AdoptionPlan &plan, const QString &target, const char *state, bool targetWasEmpty)
{
    return indentedJson(QJsonObject {
        {QStringLiteral("schema"), QStringLiteral("mipo-account-adoption-transaction/v1")},
        {QStringLiteral("state"), QLatin1String(state)},
        {QStringLiteral("target"), target},
        {QStringLiteral("source"), plan.source},
        {QStringLiteral("files"), fileMapHashes(plan.files)},
        {QStringLiteral("planDigest"), plan.planDigest()},
        {QStringLiteral("summary"), plan.summary},
        {QStringLiteral("targetWasEmptyDirectory"), targetWasEmpty},
    });
}

// Compares whole path components. Target "/a/b" against source "/a" overlaps because "/a/b" starts
// with "/a/". Target "/ab" against source "/a" does not, since "/ab" does not start with "/a/".
bool overlaps(const QString &target, const QString &source)
{
    return target == source || target.startsWith(source + QLatin1Char('/'))
        || source.startsWith(target + QLatin1Char('/'));
}

void commit(AdoptionPlan &plan, const QString &targetPath, const AccountProof &account, const QString &expectedDigest,
            int interruptPoint)
{
    // These first checks only read. They bind the commit to the previewed summary, to the proof's
    // validation and session values recorded in the plan, and to the digest the caller confirmed.
    if (plan.cancelled)
        throw Invalid("Account preview cancelled");
    requireAccountOwnsSource(plan.summary, account);
    if (account->validationId != plan.validationId || account->sessionGeneration != plan.sessionGeneration)
        throw Invalid("Preview account session changed");
    if (plan.planDigest() != expectedDigest)
        throw Invalid("Account preview digest changed");

    const QString target = requireTargetParent(targetPath);
    // The lock object lives until commit returns, so it spans all three phases. A busy lock
    // refuses before any other target check.
    ProfileWriterLock lock(target);
    if (!lock.tryLock())
        throw Invalid("Account target writer busy/unavailable");
    checkConflictingTransactions(target, TransactionKind::GuestMigration, true);
    if (overlaps(target, plan.source))
        throw Invalid("Account source/target overlap");
    if (!isEmptyOrAbsentDirectory(target))
        throw Invalid("Account target must be empty");
    const QString journal = transactionSiblingPath(target, ProfileLayout::kAdoptionJournalSuffix);
    const QString stage = transactionSiblingPath(target, ProfileLayout::kAdoptionStageSuffix);
    // A journal or stage left beside the target means an earlier adoption stopped partway. Nothing
    // is rolled back, so the adoption refuses rather than build over those leftovers.
    if (pathOccupied(journal) || pathOccupied(stage))
        throw Invalid("Account adoption requires recovery");
    // Rebuilds the preview from disk, so a source changed since the preview is refused before the
    // journal exists.
    AdoptionPlan::ensurePreviewCurrent(plan, account);

    // Remembered for the publish step, which must remove an existing empty directory before the
    // rename.
    const bool targetWasEmpty = QFileInfo::exists(target);
    QByteArray written = journalBytes(plan, target, "prepared", targetWasEmpty);
    createFileAtomically(journal, written);
    if (interruptPoint == 1)
        throw Invalid("Interrupted account adoption after journal");

    writeAdoptionStage(stage, plan.files);
    // Reported before verification, so any change made to the stage at this step is caught by the
    // hash check below.
    StateFile::reach(Step::StageWritten, stage);
    if (!verifyStageTree(stage, fileMapHashes(plan.files)))
        throw Invalid("Account stage verification failed");
    const QByteArray staged = journalBytes(plan, target, "staged", targetWasEmpty);
    // The "prepared" bytes are passed as the journal's expected contents, and written then
    // advances so that the final update expects "staged".
    updateReceiptCas(journal, written, staged);
    written = staged;
    if (interruptPoint == 2)
        throw Invalid("Interrupted account adoption after stage");

    // Time has passed since the first checks, so the source, the account and the target's
    // emptiness are all checked again just before publishing.
    AdoptionPlan::ensurePreviewCurrent(plan, account);
    requireCurrentAccount(account);
    if (!isEmptyOrAbsentDirectory(target))
        throw Invalid("Account target CAS changed before publish");
    if (QFileInfo::exists(target)) {
        StateFile::reach(Step::BeforeRemoveDirectory, target);
        // The removal must report Ok, or the commit stops with the stage and the "staged" journal
        // left in place.
        if (StoragePaths::removeFolder(target) != StateFile::Status::Ok)
            throw Invalid("Account target no longer empty");
        StateFile::reach(Step::AfterRemoveDirectory, target);
    }
    // Never onto anything: a directory made in the gap after the removal would be replaced silently.
    StateFile::reach(Step::BeforePublish, target);
    if (StateFile::renameNew(stage, target) != StateFile::Status::Ok)
        throw Invalid("Account atomic publish failed");
    StateFile::reach(Step::AfterPublish, target);
    if (interruptPoint == 3)
        throw Invalid("Interrupted account adoption after publish");

    // If the account has lapsed by now, this throws after the rename. The target is then published
    // while the journal still says "staged".
    requireCurrentAccount(account);
    updateReceiptCas(journal, written, journalBytes(plan, target, "installed", targetWasEmpty));
}

} // namespace

// The stage folder is created first, then each file in turn. A parent folder is created only when
// the file's key holds a slash past position 0 and that folder is still missing.
void writeAdoptionStage(const QString &stage, const FileMap &files)
{
    createIsolatedDirectory(stage);
    for (auto it = files.begin(); it != files.end(); ++it) {
        // For the key "legacy/a.json", slash is 6, so stage/legacy is created before the file. A
        // top-level key has slash -1 and needs no folder.
        const qsizetype slash = it.key().lastIndexOf(QLatin1Char('/'));
        if (slash > 0 && !QFileInfo::exists(stage + QLatin1Char('/') + it.key().left(slash)))
            createIsolatedDirectory(stage + QLatin1Char('/') + it.key().left(slash));
        createFileAtomically(stage + QLatin1Char('/') + it.key(), it.value());
    }
}

bool commitAccountAdoption(AdoptionPlan &plan, const QString &target, const AccountProof &account,
                           const QString &expectedDigest, QString *error, int interruptPoint)
{
    // Cleared first, so a caller's pointer holds text only after a failure.
    if (error)
        error->clear();
    try {
        commit(plan, target, account, expectedDigest, interruptPoint);
        return true;
    } catch (const std::exception &failure) {
        storeError(error, failure);
        return false;
    }
}

} // namespace PetMigration
