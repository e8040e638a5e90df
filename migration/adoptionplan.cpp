/*
 * Builds the plan that an account adoption commits. The source is either an earlier edition's
 * export folder or an installed guest-migration quarantine holding one. The code checks that the
 * signed-in account owns the source, validates the saved configuration and the development
 * identity, and fixes the new profile's files. The plan's digest hashes the source path, every
 * source byte and every planned file, so a rebuild through ensurePreviewCurrent exposes any
 * change. The ownership checks compare the proof's key, owner and pet with values from the export
 * and the summary. The key must itself derive from the proof's service address.
 */
#include "migration/adoptionplan.h"

#include "migration/legacyconfiguration.h"
#include "migration/legacydevelopment.h"
#include "migration/legacyexport.h"
#include "migration/migratedprofile.h"
#include "migration/runtimefiles.h"
#include "migration/transactionfiles.h"
#include "storage/sha256hex.h"
#include "social/authenticatedaccount.h"

#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>

namespace PetMigration {

namespace {

// These files are looked up by name among the export's originals.
const QString kDevelopment = QStringLiteral("development.json");
const QString kBackup = QStringLiteral("backup.json");
const QString kConfiguration = QStringLiteral("configuration.json");

// The configuration object the earlier edition saved, bare or inside its backup envelope.
QJsonObject configurationOf(const FileMap &originals)
{
    // backup.json wins when both files are present, and its "backup" member must be an object or
    // requireObject throws. Without backup.json, the bare configuration.json is parsed. Both reads
    // are capped by kBound8M.
    if (originals.contains(kBackup))
        return requireObject(parseBoundedJsonObject(originals.value(kBackup), kBound8M).value(QStringLiteral("backup")));
    return parseBoundedJsonObject(originals.value(kConfiguration), kBound8M);
}

QJsonObject adoptionInfo(const QJsonObject &legacyInfo, const QJsonObject &configuration, const FileMap &originals,
                         const QString &profileId, const QString &petId, const QString &targetOwner,
                         const QString &ownerId)
{
    // storageOwnerId is the export's targetOwner, which buildPlan has already matched to the
    // proof's account key. ownerId comes from the proof. Tokens and permissions are recorded as
    // not carried over: false and an empty array.
    return QJsonObject {
        {QStringLiteral("schema"), kAdoptionSchema},
        {QStringLiteral("sourceProfileId"), profileId},
        {QStringLiteral("storageOwnerId"), targetOwner},
        {QStringLiteral("ownerId"), ownerId},
        {QStringLiteral("petId"), petId},
        {QStringLiteral("sourceRevision"), requireUuid(configuration.value(QStringLiteral("revision")))},
        {QStringLiteral("requiresAuthenticatedOwner"), true},
        {QStringLiteral("sourceFormat"), legacyInfo.value(QStringLiteral("sourceFormat"))},
        {QStringLiteral("originals"), fileMapHashes(originals)},
        {QStringLiteral("migratedTokens"), false},
        {QStringLiteral("migratedPermissions"), QJsonArray()},
        {QStringLiteral("limitations"),
         QJsonArray {
             QStringLiteral("独立账号资料副本；采用后原本机副本保留，不覆盖游客偏好。"),
             QStringLiteral("采用旧养成、作息和快捷入口；W9陪伴经历不覆盖。"),
             QStringLiteral("本机路径/书签保留在原档；运行绑定需重新选择，不继承电脑权限。"),
             QStringLiteral("全部资料仅保留在这台电脑；备份、账号缓存和消息不会自动上传。"),
         }},
    };
}

std::unique_ptr<AdoptionPlan> buildPlan(const QString &path, const AccountProof &account)
{
    // The account is checked before anything on disk is read, and again at the end, because the
    // proof can stop being current during the reads.
    requireCurrentAccount(account);
    checkSafePath(path, false);
    if (!QFileInfo(path).isDir())
        throw Invalid("Account source is not a directory");
    auto plan = std::make_unique<AdoptionPlan>();
    // canonicalFilePath resolves symbolic links, so the overlap test in commit compares real
    // locations.
    plan->source = QFileInfo(path).canonicalFilePath();
    QString exportFolder = plan->source;

    // A migration-info file at the top of the source marks it as a quarantine. Otherwise the
    // source itself is treated as the export folder.
    if (QFileInfo::exists(plan->source + QLatin1Char('/') + ProfileLayout::kMigrationInfo)) {
        QString inspectionError;
        const QJsonObject inspection = inspectMigratedProfile(plan->source, &inspectionError);
        // All three conditions must hold together: no inspection error, state "installed", and
        // quarantined true.
        if (!inspectionError.isEmpty() || inspection.value(QStringLiteral("state")) != QJsonValue(QStringLiteral("installed"))
            || inspection.value(QStringLiteral("quarantined")) != QJsonValue(true))
            throw Invalid("Only installed account quarantine can be adopted");
        // The quarantine's files must still match the hashes the inspection reports, or the
        // adoption is refused.
        if (!verifyStageTree(plan->source, inspection.value(QStringLiteral("files")).toObject()))
            throw Invalid("Quarantine source changed; adoption refused");
        plan->quarantine = true;
        // The guest-migration journal beside the quarantine is read with a kBound64K limit. Its
        // bytes feed the digest, so a rewritten journal changes the plan.
        plan->sourceReceipt = readStableFile(transactionSiblingPath(plan->source, ProfileLayout::kMigrationJournalSuffix), kBound64K);
        plan->sourceTree = readTransactionTree(plan->source, nullptr);
        // In a quarantine, the export lives in the originals subfolder, while sourceTree covers
        // every file in the quarantine.
        exportFolder = plan->source + QLatin1Char('/') + ProfileLayout::kLegacyOriginalsFolder;
    }

    const std::unique_ptr<LegacyExport> legacy = readLegacyExport(exportFolder);
    if (!legacy)
        throw Invalid("Legacy account source validation failed");
    const QJsonObject &info = legacy->info;
    if (info.value(QStringLiteral("requiresAuthenticatedOwner")) != QJsonValue(true))
        throw Invalid("Guest source cannot become an account adoption");

    plan->originals = readLegacyExportDirectory(exportFolder);
    // For a plain export folder, the source tree and the originals are the same files.
    if (!plan->quarantine)
        plan->sourceTree = plan->originals;
    const QString profileId = requireUuid(info.value(QStringLiteral("legacyProfileID")));
    const QString petId = requireUuid(info.value(QStringLiteral("legacyOwnerPetID")));
    const QString targetOwner = info.value(QStringLiteral("targetOwner")).toString();
    // Both the account key and the pet must match the export. A right account with another pet is
    // refused.
    if (account->accountKey != targetOwner || account->petId != petId)
        throw Invalid("Authenticated service/user/pet does not own this legacy source");
    if (!plan->originals.contains(kDevelopment))
        throw Invalid("Account adoption requires original pet-owned development identity");

    // The whole configuration must pass validation, and then the runtime must support its
    // settings.
    const QJsonObject configuration = parseLegacyConfiguration(configurationOf(plan->originals));
    if (!runtimeSettingsSupported(configuration))
        throw Invalid("Unsupported legacy settings remain quarantined");
    const QJsonValue scopeValue = configuration.value(QStringLiteral("localAccountScope"));
    // A missing or non-string scope becomes an empty string rather than an error.
    const QString accountScope = scopeValue.isString() ? scopeValue.toString() : QString();
    const QString guestPetId = requireUuid(info.value(QStringLiteral("legacyGuestPetID")));

    QString developmentPetId;
    const QJsonObject development = parseLegacyDevelopment(
        parseBoundedJsonObject(plan->originals.value(kDevelopment), kBound64K), profileId, guestPetId, accountScope,
        &developmentPetId);
    // The pet named by the development data must be the pet the account proved. Any other pet is
    // refused.
    if (developmentPetId != petId)
        throw Invalid("Account pet changed while validating");

    plan->summary = adoptionInfo(info, configuration, plan->originals, profileId, petId, targetOwner, account->ownerId);
    // The new profile gets the runtime files, every original under the originals folder, and the
    // summary as its own file. Because the summary is one of the files, planDigest covers it.
    plan->files = buildRuntimeFiles(configuration, development, profileId, petId, targetOwner, false);
    for (auto it = plan->originals.begin(); it != plan->originals.end(); ++it)
        plan->files.insert(ProfileLayout::kLegacyOriginalsFolder + QLatin1Char('/') + it.key(), it.value());
    plan->files.insert(ProfileLayout::kAdoptionInfo, indentedJson(plan->summary));

    // Recorded so that commit can refuse a proof from another validation or session.
    plan->validationId = account->validationId;
    plan->sessionGeneration = account->sessionGeneration;
    requireCurrentAccount(account);
    return plan;
}

} // namespace

QString AdoptionPlan::planDigest() const
{
    // Only hashes enter the digest, together with the source path and the quarantine flag. Account
    // values are left out, so the same source and files give the same digest under a renewed
    // proof.
    const QJsonObject digestSource {
        {QStringLiteral("source"), source},
        {QStringLiteral("quarantine"), quarantine},
        {QStringLiteral("sourceReceipt"), sha256Hex(sourceReceipt)},
        {QStringLiteral("sourceTree"), fileMapHashes(sourceTree)},
        {QStringLiteral("files"), fileMapHashes(files)},
    };
    return sha256Hex(indentedJson(digestSource));
}

void AdoptionPlan::ensurePreviewCurrent(const AdoptionPlan &plan, const AccountProof &account)
{
    if (plan.cancelled)
        throw Invalid("Account preview cancelled");
    // The rebuild's refusal text is dropped. A refusal and a changed digest both surface as the
    // same error.
    const std::unique_ptr<AdoptionPlan> fresh = previewAccountAdoption(plan.source, account);
    if (!fresh || fresh->planDigest() != plan.planDigest())
        throw Invalid("Account source changed after preview");
}

std::unique_ptr<AdoptionPlan> previewAccountAdoption(const QString &source, const AccountProof &account, QString *error)
{
    if (error)
        error->clear();
    try {
        // Any std::exception from the build becomes a null plan, with the text stored through
        // error.
        return buildPlan(source, account);
    } catch (const std::exception &failure) {
        storeError(error, failure);
        return nullptr;
    }
}

void requireCurrentAccount(const AccountProof &account)
{
    // A null proof, a missing stillCurrent callback, or a callback answering false all throw the
    // same error.
    if (!account || !account->stillCurrent || !account->stillCurrent())
        throw Invalid("Current authenticated account proof required");
    if (account->ownerId.isEmpty() || account->sessionGeneration.isEmpty() || account->validationId.isEmpty())
        throw Invalid("Invalid authenticated account capability");
    // With ownerId "42", the expected key is "social:", then the SHA-256 hex of the scope URL's
    // UTF-8 text, then ":42". A key tied to another service address fails.
    const QString expectedKey = QStringLiteral("social:") + sha256Hex(account->scopeUrl.toString().toUtf8())
        + QLatin1Char(':') + account->ownerId;
    if (account->accountKey != expectedKey)
        throw Invalid("Authenticated service scope mismatch");
    requireUuid(account->petId);
}

void requireAccountOwnsSource(const QJsonObject &info, const AccountProof &account)
{
    requireCurrentAccount(account);
    // Each of the three values must be present and equal. A missing key yields an undefined value,
    // which never equals the proof's string.
    if (info.value(QStringLiteral("storageOwnerId")) != QJsonValue(account->accountKey)
        || info.value(QStringLiteral("ownerId")) != QJsonValue(account->ownerId)
        || info.value(QStringLiteral("petId")) != QJsonValue(account->petId))
        throw Invalid("Authenticated account or pet differs from source");
}

} // namespace PetMigration
