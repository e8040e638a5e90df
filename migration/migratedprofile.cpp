/*
 * Checks what a guest-profile migration left beside and inside a profile directory.
 * inspectMigratedProfile normalizes the target and refuses while account-adoption traces exist. It
 * also refuses core-backup-restore traces when a migration journal, or a link at its path, is
 * present. It then reads the journal through parseMigrationReceipt. For an "installed" journal it
 * re-reads the manifest inside the target, matches its hash and quarantine flag against the
 * journal, and hands the journal's file map to verifyMigratedRuntime. Without a journal, any stage
 * sibling or manifest counts as an orphan, and every check throws Invalid up to the single catch.
 */
#include "migration/migratedprofile.h"

#include "migration/legacyunit.h"
#include "migration/transactionfiles.h"
#include "profile/businessfile.h"
#include "profile/preferencesrole.h"
#include "profile/toolsdocument.h"
#include "storage/sha256hex.h"

#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>

namespace PetMigration {

namespace {

// An empty object passes. For each entry the value is tested before the key, so an entry failing
// both reports the hash error.
void checkHashEntries(const QJsonObject &entries)
{
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (!isHashText(it.value()))
            throw Invalid("Invalid receipt hash");
        if (!isSafeReceiptPath(it.key()))
            throw Invalid("Unsafe receipt path");
    }
}

} // namespace

// The returned object is the parsed journal as it stands; inspectMigratedProfile adds
// receiptDigest itself.
QJsonObject parseMigrationReceipt(const QByteArray &bytes, const QString &normalizedTarget)
{
    const QJsonObject receipt = parseBoundedJsonObject(bytes, kBound64K);
    requireKeys(receipt, {QStringLiteral("schema"), QStringLiteral("state"), QStringLiteral("target"),
                          QStringLiteral("source"), QStringLiteral("sourceHashes"), QStringLiteral("files"),
                          QStringLiteral("planDigest"), QStringLiteral("quarantined"),
                          QStringLiteral("targetWasEmptyDirectory")});
    // The target is compared against the already normalized path. A journal written for another
    // spelling of the directory, such as one reached through a linked parent, is refused.
    if (receipt.value(QStringLiteral("schema")) != QJsonValue(QStringLiteral("mipo-profile-transaction/v1"))
        || receipt.value(QStringLiteral("target")) != QJsonValue(normalizedTarget))
        throw Invalid("Invalid migration receipt");
    // Only these three states are accepted; a journal whose state is not a string fails the same
    // way as an unknown word.
    const QJsonValue state = receipt.value(QStringLiteral("state"));
    if (!state.isString()
        || !QStringList {QStringLiteral("prepared"), QStringLiteral("staged"), QStringLiteral("installed")}.contains(
            state.toString()))
        throw Invalid("Invalid enum value");
    if (!receipt.value(QStringLiteral("quarantined")).isBool()
        || !receipt.value(QStringLiteral("targetWasEmptyDirectory")).isBool())
        throw Invalid("Invalid boolean field");
    if (!isBoundedText(receipt.value(QStringLiteral("source")), 16384, true))
        throw Invalid("Invalid string field");

    const QJsonValue sourceValue = receipt.value(QStringLiteral("sourceHashes"));
    if (!sourceValue.isObject())
        throw Invalid("Expected object");
    const QJsonObject sourceHashes = sourceValue.toObject();
    // identity.json must be present; configuration.json, backup.json and development.json are the
    // other source names handed to requireKeys.
    requireKeys(sourceHashes, {QStringLiteral("identity.json")},
                {QStringLiteral("configuration.json"), QStringLiteral("backup.json"), QStringLiteral("development.json")});
    // Exactly one of configuration.json and backup.json is allowed. With identity plus
    // configuration the two contains() give true and false and the check passes; with both or
    // neither they are equal and the journal is refused.
    if (sourceHashes.contains(QStringLiteral("configuration.json")) == sourceHashes.contains(QStringLiteral("backup.json")))
        throw Invalid("Invalid receipt source set");

    const QJsonValue filesValue = receipt.value(QStringLiteral("files"));
    if (!filesValue.isObject())
        throw Invalid("Expected object");
    const QJsonObject files = filesValue.toObject();
    // The manifest must be among the installed files, since inspectMigratedProfile looks up its
    // hash by that key; the map holds between 1 and 20 entries.
    if (files.isEmpty() || files.size() > 20 || !files.contains(ProfileLayout::kMigrationInfo))
        throw Invalid("Invalid receipt file set");

    // The hash and path rules run only after the shape checks above, so a missing key is reported
    // before a bad hash.
    checkHashEntries(sourceHashes);
    checkHashEntries(files);
    if (!isHashText(receipt.value(QStringLiteral("planDigest"))))
        throw Invalid("Invalid plan digest");
    return receipt;
}

void verifyMigratedRuntime(const QString &normalizedTarget, const QJsonObject &info, const QJsonObject &files)
{
    if (info.value(QStringLiteral("schema")) != QJsonValue(QStringLiteral("mipo-legacy-profile/v1"))
        || !info.value(QStringLiteral("quarantined")).isBool())
        throw Invalid("Invalid installed manifest");
    // Both ids are validated even for a quarantined manifest, because these calls come before the
    // early return.
    const QString profileId = requireUuid(info.value(QStringLiteral("legacyProfileID")));
    const QString petId = requireUuid(info.value(QStringLiteral("legacyGuestPetID")));
    // A quarantined migration installs no runtime files, so nothing past here is checked for it.
    if (info.value(QStringLiteral("quarantined")).toBool())
        return;
    if (info.value(QStringLiteral("legacyAccountScope")) != QJsonValue(QStringLiteral("guest"))
        || info.value(QStringLiteral("targetOwner")) != QJsonValue(QStringLiteral("guest"))
        || info.value(QStringLiteral("requiresAuthenticatedOwner")) != QJsonValue(false))
        throw Invalid("Non-guest runtime migration forbidden");

    const QString &preferencesPath = ProfileLayout::kPreferences;
    // The business file is named with an empty owner and the tools file with "guest", matching
    // what buildRuntimeFiles writes when ownerId is empty.
    const QString businessPath = ProfileLayout::businessFile(runtimeFileId(profileId, QString(), petId));
    const QString toolsPath = ProfileLayout::toolsFile(runtimeFileId(profileId, QStringLiteral("guest"), petId));
    // The receipt must have recorded all three runtime paths; otherwise the target files read
    // below would not be the ones the migration installed.
    if (!files.contains(preferencesPath) || !files.contains(businessPath) || !files.contains(toolsPath))
        throw Invalid("Required runtime mapping missing");

    // Each file is read under its own format's bounds, then compared field by field with the
    // values buildRuntimeFiles wrote, so an edit to the identity fields is caught.
    const QJsonObject preferences = readTargetObject(normalizedTarget, preferencesPath, PreferencesRole::kBounds);
    if (!isJsonNumber(preferences.value(QStringLiteral("schemaVersion")), 2)
        || preferences.value(QStringLiteral("productID")) != QJsonValue(QStringLiteral("pet-mipo"))
        || preferences.value(QStringLiteral("flavor")) != QJsonValue(QStringLiteral("qt-preview"))
        || preferences.value(QStringLiteral("scope")) != QJsonValue(QStringLiteral("device-local-preview"))
        || preferences.value(ProfileLayout::kPreferencesProfileKey) != QJsonValue(profileId)
        || preferences.value(ProfileLayout::kPreferencesPetKey) != QJsonValue(petId))
        throw Invalid("Migrated runtime identity changed");

    const QJsonObject business = readTargetObject(normalizedTarget, businessPath, BusinessFile::kBounds);
    // The owner array must be exactly [profileId, "", petId]; the sections after it are only
    // checked for their JSON type.
    if (!isJsonNumber(business.value(QStringLiteral("schemaVersion")), 1)
        || business.value(QStringLiteral("owner")) != QJsonValue(QJsonArray {profileId, QString(), petId})
        || !business.value(QStringLiteral("development")).isObject()
        || !business.value(QStringLiteral("workPlan")).isObject() || !business.value(QStringLiteral("icons")).isArray()
        || !business.value(QStringLiteral("receipt")).isObject())
        throw Invalid("Migrated business owner or record changed");

    const QJsonObject tools = readTargetObject(normalizedTarget, toolsPath, ToolsDocument::kBounds);
    if (!isJsonNumber(tools.value(QStringLiteral("schemaVersion")), 1)
        || tools.value(QStringLiteral("profile")) != QJsonValue(profileId)
        || tools.value(QStringLiteral("owner")) != QJsonValue(QStringLiteral("guest"))
        || tools.value(QStringLiteral("pet")) != QJsonValue(petId) || !tools.value(QStringLiteral("shortcuts")).isArray()
        || !tools.value(QStringLiteral("groups")).isArray() || !tools.value(QStringLiteral("room")).isObject())
        throw Invalid("Migrated tools owner or record changed");
    // The revision only has to be a UUID; its value is not compared with the configuration's.
    requireUuid(tools.value(QStringLiteral("revision")));
}

QJsonObject inspectMigratedProfile(const QString &directory, QString *error)
{
    // Cleared first so that any successful return leaves the caller's error empty.
    if (error)
        error->clear();
    try {
        const QString target = requireTargetParent(directory);
        const QString journal = transactionSiblingPath(target, ProfileLayout::kMigrationJournalSuffix);
        // Backup-restore traces count as a conflict only when a migration journal, or a link in
        // its place, is present.
        checkConflictingTransactions(target, TransactionKind::AccountAdoption,
                                     QFileInfo::exists(journal) || isLinkOrJunction(journal));
        if (QFileInfo::exists(journal)) {
            // The journal is held to 64 KiB when read and again when parsed.
            const QByteArray bytes = readStableFile(journal, kBound64K);
            QJsonObject receipt = parseMigrationReceipt(bytes, target);
            // Prepared and staged journals are returned without looking inside the target; only an
            // installed one is checked against it.
            if (receipt.value(QStringLiteral("state")).toString() == QLatin1String("installed")) {
                // A link or junction standing in for the target is refused even if it leads to a
                // directory.
                if (!QFileInfo(target).isDir() || isLinkOrJunction(target))
                    throw Invalid("Installed target missing");
                const QString infoPath = target + QLatin1Char('/') + ProfileLayout::kMigrationInfo;
                // The manifest is read from the real directory confirmed just above.
                const QJsonObject info = parseBoundedJsonObject(readStableFile(infoPath, kBound64K), kBound64K);
                const QJsonObject files = receipt.value(QStringLiteral("files")).toObject();
                // The info is hashed in its written form, so another layout of the same content still matches.
                if (files.value(ProfileLayout::kMigrationInfo).toString() != sha256Hex(indentedJson(info))
                    || receipt.value(QStringLiteral("quarantined")) != info.value(QStringLiteral("quarantined")))
                    throw Invalid("Migration manifest mismatch");
                // Runs only after the manifest matched the journal, so the ids it trusts come from
                // the hashed manifest.
                verifyMigratedRuntime(target, info, files);
            }
            // The digest covers the journal bytes exactly as read, not the parsed object, so any
            // change to the file changes it.
            receipt.insert(QStringLiteral("receiptDigest"), sha256Hex(bytes));
            return receipt;
        }
        // With no journal, a stage sibling, a manifest inside the target, or a link at any of
        // these or at the journal path means an interrupted migration that this code cannot judge.
        if (isLinkOrJunction(journal) || QFileInfo::exists(transactionSiblingPath(target, ProfileLayout::kMigrationStageSuffix))
            || isLinkOrJunction(transactionSiblingPath(target, ProfileLayout::kMigrationStageSuffix))
            || QFileInfo::exists(target + QLatin1Char('/') + ProfileLayout::kMigrationInfo)
            || isLinkOrJunction(target + QLatin1Char('/') + ProfileLayout::kMigrationInfo))
            throw Invalid("Orphaned migration requires manual recovery");
        // The result for a directory that shows no trace of a migration.
        return QJsonObject {{QStringLiteral("state"), QStringLiteral("none")}, {QStringLiteral("quarantined"), false}};
    } catch (const std::exception &failure) {
        // Any std::exception, not only Invalid, ends as an empty object with its text in error.
        storeError(error, failure);
        return {};
    }
}

} // namespace PetMigration
