/*
 * Restores a confirmed core backup package into an empty profile directory as one journaled
 * transaction. restoreCoreBackup checks the package against its file and the confirmed digest and
 * takes the target's writer lock. It then builds a plan mapping relative path to bytes and records
 * the plan in a sibling journal in state "prepared". Next it writes a sibling stage tree, re-reads
 * and verifies it, moves the journal to "staged", renames the stage onto the target and marks the
 * journal "installed". Every fault is thrown, by refuse or by the throwing helpers, and caught at
 * the end, which returns false with the English text.
 */
#include "profile/corerestore.h"

#include "profile/corebackuppackage.h"
#include "profile/pathoccupied.h"
#include "profile/profilewriterlock.h"
#include "storage/profilelayout.h"
#include "storage/sha256hex.h"
#include "storage/statefile.h"
#include "storage/storagepaths.h"

#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <algorithm>
#include <stdexcept>
#include <sys/stat.h>

namespace {

using StateFile::Step;

// Entry cap passed to StoragePaths::readTree when a staged tree is read back; a tree over it is
// refused.
constexpr int kTreeEntryLimit = 20;

// Never returns. The switch cases that call it need no break, and restoreCoreBackup's catch turns
// the text into its error.
[[noreturn]] void refuse(const char *text)
{
    throw std::runtime_error(text);
}

// True when nothing is there, or an empty folder; the listing stops at the first entry, whatever its name.
bool isEmptyDirectory(const QString &path)
{
    // A limit of 0 makes any entry put the listing over its limit, so only a readable folder with
    // no entries, or nothing at all, passes.
    const StoragePaths::Listing listing = StoragePaths::list(path, 0);
    return listing.status == StateFile::Status::Ok && !listing.overLimit;
}

bool accountMatchesPackage(bool accountScope, bool quarantined,
                           const OwnerProofPtr &account,
                           const CoreBackupPackage &package)
{
    // Guest packages, and account packages restored into quarantine, need no proof. Otherwise the
    // proof must hold and name the package's owner and pet.
    if (!accountScope || quarantined)
        return true;
    return account && account->holds()
        && account->accountKey == package.source.ownerID && account->petId == package.source.petID;
}

void createOwnerOnlyDirectory(const QString &path, const QString &root)
{
    // makeNewFolder makes the folder new, so a folder left from an earlier attempt is refused
    // rather than reused.
    checkCleanAbsolutePath(path, root);
    switch (StoragePaths::makeNewFolder(path)) {
    case StoragePaths::FolderCheck::Ok:
        return;
    case StoragePaths::FolderCheck::OpenToOthers:
        refuse("Directory permissions failed");
    default:
        refuse("Directory already exists or unavailable");
    }
}

// Every prefix before a '/', of every path.
QSet<QString> parentDirectorySet(const QJsonObject &files)
{
    QSet<QString> directories;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        QString path = it.key();
        // Strips one trailing component per pass. For example "a/b/c.json" yields "a/b" and then
        // "a". The loop stops at slash > 0, so a leading '/' adds no empty entry.
        for (qsizetype slash = path.lastIndexOf(u'/'); slash > 0; slash = path.lastIndexOf(u'/')) {
            path.truncate(slash);
            directories.insert(path);
        }
    }
    return directories;
}

void writeStageTree(const QString &stage, const QMap<QString, QByteArray> &plan, const QString &root)
{
    createOwnerOnlyDirectory(stage, root);
    QStringList directories = parentDirectorySet(fileMapHashes(plan)).values();
    // Shorter names first, so each parent, always shorter than its children, is created before
    // them. For example "a" comes before "a/b".
    std::sort(directories.begin(), directories.end(), [](const QString &a, const QString &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const QString &directory : directories)
        createOwnerOnlyDirectory(stage + u'/' + directory, root);
    for (auto it = plan.constBegin(); it != plan.constEnd(); ++it)
        writeNewFileAtomically(stage + u'/' + it.key(), it.value(), root);
    StateFile::reach(Step::StageWritten, stage);
}

// Returns relative path to sha256Hex for every file, and the folder set through directories. lstat
// first refuses a link or non-folder at the top itself.
QJsonObject verifyTargetTree(const QString &directory, QSet<QString> *directories, const QString &root)
{
    checkCleanAbsolutePath(directory, root);
    struct stat info {};
    if (::lstat(QFile::encodeName(directory).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        refuse("Target tree missing");
    const StoragePaths::Tree tree = StoragePaths::readTree(directory, {kTreeEntryLimit, CoreBackup::kPackageLimit, -1});
    switch (tree.failure) {
    case StoragePaths::Tree::Failure::None:
        break;
    case StoragePaths::Tree::Failure::Missing:
        refuse("Target tree missing");
    case StoragePaths::Tree::Failure::File:
        // Refuses with the read's own text when the file read failed. Otherwise the generic text
        // below applies.
        refuseFileRead(tree.fileStatus);
        refuse("Missing, special or oversized file");
    case StoragePaths::Tree::Failure::ForeignName:
        // A name no plan can hold: the tree is not the one planned.
        refuse("Target changed; rollback refused");
    default:
        refuse("Target link/junction or oversized tree");
    }
    QJsonObject files;
    for (auto it = tree.files.constBegin(); it != tree.files.constEnd(); ++it)
        files.insert(it.key(), sha256Hex(it.value()));
    *directories = tree.folders;
    return files;
}

void updateRestoreReceiptCas(const QString &journal, const QByteArray &expected, const QByteArray &bytes,
                             const QString &root)
{
    // Compare-and-swap: the journal must still hold exactly the bytes this transaction last wrote.
    // Otherwise another writer touched it and nothing is overwritten.
    if (readFileBounded(journal, CoreBackup::kPackageLimit, root) != expected)
        refuse("Receipt changed");
    StateFile::reach(Step::BeforeJournalUpdate, journal);
    // Every write and sync is checked and the folder synced: a full disk keeps the old journal whole.
    if (StateFile::writeAtomically(journal, bytes) != StateFile::Status::Ok)
        refuse("Receipt write failed");
    StateFile::reach(Step::AfterJournalUpdate, journal);
}

QByteArray indented(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

} // namespace

namespace CoreRestore {

// Journal and stage are siblings of the target, so the final rename stays within one parent
// folder.
QString journalPath(const QString &target)
{
    return StoragePaths::siblingPath(target, ProfileLayout::kRestoreJournalSuffix);
}

QString stagePath(const QString &target)
{
    return StoragePaths::siblingPath(target, ProfileLayout::kRestoreStageSuffix);
}

void guardRestoreTarget(const QString &target)
{
    // Refuses while another migration or adoption transaction's sibling journal or stage exists,
    // or when the target carries that transaction's info file.
    for (const QString &suffix : {ProfileLayout::kMigrationJournalSuffix, ProfileLayout::kMigrationStageSuffix,
                                  ProfileLayout::kAdoptionJournalSuffix, ProfileLayout::kAdoptionStageSuffix}) {
        if (pathOccupied(StoragePaths::siblingPath(target, suffix)))
            refuse("Another migration/adoption transaction owns target");
    }
    for (const QString &name : {ProfileLayout::kMigrationInfo, ProfileLayout::kAdoptionInfo}) {
        if (pathOccupied(target + u'/' + name))
            refuse("Other migration/adoption target cannot be replaced");
    }
}

bool isRestoredTreePath(const QString &path)
{
    // Built once. Each name is escaped, and the per-pet names have the placeholder stem swapped
    // for 64 hex digits after escaping. Letters are not escaped, so "STEM" survives escaping
    // intact. The anchored pattern makes the whole path match one alternative.
    static const QRegularExpression pattern = [] {
        // The per-pet files with any stem of 64 lower-case hex digits.
        const QString stem = QStringLiteral("STEM");
        const auto perPet = [&stem](const QString &file) {
            return QRegularExpression::escape(file).replace(stem, QStringLiteral("[a-f0-9]{64}"));
        };
        const QStringList names{QRegularExpression::escape(ProfileLayout::kRestoreInfo),
                                QRegularExpression::escape(ProfileLayout::kArchivedPreferences),
                                QRegularExpression::escape(ProfileLayout::kQuarantinedPackage),
                                QRegularExpression::escape(ProfileLayout::kPreferences),
                                perPet(ProfileLayout::businessFile(stem)),
                                perPet(ProfileLayout::toolsFile(stem)),
                                perPet(ProfileLayout::journeyFile(stem))};
        return QRegularExpression(QRegularExpression::anchoredPattern(names.join(u'|')));
    }();
    return pattern.match(path).hasMatch();
}

} // namespace CoreRestore

bool restoreCoreBackup(const CoreBackupPackage &package, const QString &target, const QString &confirmedDigest,
                       QString *error, OwnerProofPtr account, const QString &root)
{
    using namespace CoreRestore;
    if (error)
        error->clear();
    try {
        checkCleanAbsolutePath(target, root);
        // Only a package read by inspectPackage has packagePath, and its bytes must hash to the
        // digest the user confirmed.
        if (package.packagePath.isEmpty() || sha256Hex(package.bytes) != confirmedDigest)
            refuse("Inspect and confirm package first");
        // The lock is held until return, so no other writer enters the target during the whole
        // transaction.
        ProfileWriterLock lock(target);
        if (!lock.tryLock())
            refuse("Target profile busy");
        guardRestoreTarget(target);
        if (!isEmptyDirectory(target))
            refuse("Restore target must be empty");
        const QString journal = journalPath(target);
        const QString stage = stagePath(target);
        // A journal or stage left by an earlier run means an unfinished transaction, which must be
        // rolled back before a new restore.
        if (pathOccupied(journal) || pathOccupied(stage))
            refuse("Restore transaction requires rollback");
        // Re-reads the package file and compares it with the inspected bytes. It is used again
        // just before publishing.
        const auto packageUnchanged = [&package] {
            return readFileBounded(package.packagePath, CoreBackup::kPackageLimit) == package.bytes;
        };
        if (!packageUnchanged())
            refuse("Package changed after preview");

        const bool accountScope = !package.source.ownerID.isEmpty();
        // An account package without any owner proof is kept whole as the quarantined package
        // instead of its role files.
        const bool quarantined = accountScope && !account;
        const auto accountMatches = [&] { return accountMatchesPackage(accountScope, quarantined, account, package); };
        if (!accountMatches())
            refuse("Same service/account/pet authentication required");

        QMap<QString, QByteArray> plan;
        // Restore info copies the package summary and adds the restore schema, the flags and the
        // package hash.
        QJsonObject info = package.summary;
        info.insert(QStringLiteral("schema"), QStringLiteral("mipo-core-restore-info/v1"));
        info.insert(QStringLiteral("quarantined"), quarantined);
        info.insert(QStringLiteral("accountScope"), accountScope);
        info.insert(QStringLiteral("packageSha256"), sha256Hex(package.bytes));
        plan.insert(ProfileLayout::kRestoreInfo, indented(info));
        if (quarantined) {
            plan.insert(ProfileLayout::kQuarantinedPackage, package.bytes);
        } else {
            const QMap<QString, QString> paths = rolePath(package.source);
            for (auto it = package.files.constBegin(); it != package.files.constEnd(); ++it) {
                // In account scope the preferences go to the archived preferences path instead of
                // the role's normal path. Other roles use rolePath's paths.
                const bool archived = accountScope && it.key() == u"preferences";
                plan.insert(archived ? ProfileLayout::kArchivedPreferences : paths.value(it.key()), it.value());
            }
        }

        // The planned hashes are stored in the receipt and later compared with the staged tree.
        const QJsonObject planned = fileMapHashes(plan);
        QJsonObject receipt{{QStringLiteral("schema"), QStringLiteral("mipo-core-restore/v1")},
                            {QStringLiteral("state"), QStringLiteral("prepared")},
                            {QStringLiteral("target"), target},
                            {QStringLiteral("packageHash"), sha256Hex(package.bytes)},
                            {QStringLiteral("files"), planned},
                            {QStringLiteral("targetWasEmpty"), pathOccupied(target)},
                            {QStringLiteral("quarantined"), quarantined},
                            {QStringLiteral("accountScope"), accountScope},
                            {QStringLiteral("profile"), package.source.scopeProfileID},
                            {QStringLiteral("owner"), package.source.ownerID},
                            {QStringLiteral("pet"), package.source.petID}};
        const QByteArray prepared = indented(receipt);
        // Written new, so an existing journal is never replaced. Its bytes are kept to serve as
        // the expected value for the first compare-and-swap.
        writeNewFileAtomically(journal, prepared, root);

        writeStageTree(stage, plan, root);
        QSet<QString> directories;
        const QJsonObject staged = verifyTargetTree(stage, &directories, root);
        // The staged tree must hold exactly the planned files with their hashes, and only their
        // parent folders.
        if (staged != planned || directories != parentDirectorySet(staged))
            refuse("Target changed; rollback refused");
        // The account is checked again at each stage, since the session can change while files are
        // written.
        if (!accountMatches())
            refuse("Account session changed before publication");

        receipt.insert(QStringLiteral("state"), QStringLiteral("staged"));
        const QByteArray stagedBytes = indented(receipt);
        updateRestoreReceiptCas(journal, prepared, stagedBytes, root);

        // Last checks before publishing: the package file, the target's emptiness and the account
        // must be as they were at the start.
        if (!packageUnchanged() || !isEmptyDirectory(target) || !accountMatches())
            refuse("Package, target or account changed before publish");
        // An existing empty target folder is removed, so that renameNew can create the target name
        // new.
        if (pathOccupied(target)) {
            StateFile::reach(Step::BeforeRemoveDirectory, target);
            if (StoragePaths::removeFolder(target) != StateFile::Status::Ok)
                refuse("Target no longer empty");
            StateFile::reach(Step::AfterRemoveDirectory, target);
        }
        // Never onto something that appeared meanwhile: a plain rename would replace an empty directory.
        StateFile::reach(Step::BeforePublish, target);
        if (StateFile::renameNew(stage, target) != StateFile::Status::Ok)
            refuse("Cannot publish restored scope");
        StateFile::reach(Step::AfterPublish, target);
        // A failure here leaves the published tree in place and the journal at "staged", not
        // "installed".
        if (!accountMatches())
            refuse("Account session changed; incomplete target remains gated");

        receipt.insert(QStringLiteral("state"), QStringLiteral("installed"));
        // Expects the "staged" bytes written above. Success is reported only after the journal
        // reaches "installed".
        updateRestoreReceiptCas(journal, stagedBytes, indented(receipt), root);
        return true;
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return false;
    }
}
