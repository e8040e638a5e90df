/*
 * Checks an account adoption transaction at a target profile directory through its journal
 * receipt. parseAdoptionReceipt validates the receipt's shape and its embedded summary, whose hash
 * must match the adoption info entry in the receipt's file list. inspectAdoptedTarget reads the
 * journal; for an installed adoption it also compares the on-disk info file with that summary and
 * verifies the business and tools files through verifyAdoptedRuntime. Every check throws Invalid,
 * and only inspectAdoptedTarget catches, turning any std::exception into error text and an empty
 * result.
 */
#include "migration/adoptedprofile.h"

#include "migration/legacyunit.h"
#include "migration/transactionfiles.h"
#include "profile/businessfile.h"
#include "profile/toolsdocument.h"
#include "storage/sha256hex.h"

#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>

namespace PetMigration {

namespace {

using ProfileLayout::businessFile;
using ProfileLayout::kPreferences;
using ProfileLayout::toolsFile;

// Throws on the first mismatch; the hash of the summary, re-serialized as indented JSON, must
// equal the adoption info entry in files, tying the summary to what was recorded.
void checkSummary(const QJsonValue &value, const QJsonObject &files)
{
    if (!value.isObject())
        throw Invalid("Expected object");
    const QJsonObject summary = value.toObject();
    if (summary.value(QStringLiteral("schema")) != QJsonValue(QStringLiteral("mipo-account-adoption/v1"))
        || summary.value(QStringLiteral("requiresAuthenticatedOwner")) != QJsonValue(true))
        throw Invalid("Invalid account adoption summary");
    requireUuid(summary.value(QStringLiteral("sourceProfileId")));
    requireUuid(summary.value(QStringLiteral("petId")));
    if (!isBoundedText(summary.value(QStringLiteral("ownerId")), 128, true))
        throw Invalid("Invalid string field");
    // Anchored, so the whole id must match: social:, 64 lower-case hex digits, a colon, then at
    // least one character that is not a colon.
    static const QRegularExpression owner(QRegularExpression::anchoredPattern(QStringLiteral("social:[a-f0-9]{64}:[^:]+")));
    const QJsonValue storageOwner = summary.value(QStringLiteral("storageOwnerId"));
    if (!storageOwner.isString() || !owner.match(storageOwner.toString()).hasMatch())
        throw Invalid("Invalid adopted owner");
    if (files.value(ProfileLayout::kAdoptionInfo).toString() != sha256Hex(indentedJson(summary)))
        throw Invalid("Adoption summary digest differs");
}

} // namespace

QJsonObject parseAdoptionReceipt(const QByteArray &bytes, const QString &normalizedTarget)
{
    const QJsonObject receipt = parseBoundedJsonObject(bytes, kBound64K);
    requireKeys(receipt, {QStringLiteral("schema"), QStringLiteral("state"), QStringLiteral("target"),
                          QStringLiteral("source"), QStringLiteral("files"), QStringLiteral("planDigest"),
                          QStringLiteral("summary"), QStringLiteral("targetWasEmptyDirectory")});
    // A receipt written for another target is rejected even if otherwise well formed.
    if (receipt.value(QStringLiteral("schema")) != QJsonValue(QStringLiteral("mipo-account-adoption-transaction/v1"))
        || receipt.value(QStringLiteral("target")) != QJsonValue(normalizedTarget))
        throw Invalid("Invalid account adoption receipt");
    const QJsonValue state = receipt.value(QStringLiteral("state"));
    // Only these three states are accepted; inspectAdoptedTarget runs its extra checks only for
    // installed.
    if (!state.isString()
        || !QStringList {QStringLiteral("prepared"), QStringLiteral("staged"), QStringLiteral("installed")}.contains(
            state.toString()))
        throw Invalid("Invalid enum value");
    if (!receipt.value(QStringLiteral("targetWasEmptyDirectory")).isBool())
        throw Invalid("Invalid boolean field");
    if (!isBoundedText(receipt.value(QStringLiteral("source")), 16384, true))
        throw Invalid("Invalid string field");

    const QJsonObject files = requireObject(receipt.value(QStringLiteral("files")));
    // The file list holds 1 to 20 entries and must name the adoption info file, whose hash
    // checkSummary compares.
    if (files.isEmpty() || files.size() > 20 || !files.contains(ProfileLayout::kAdoptionInfo))
        throw Invalid("Invalid account adoption files");
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (!isHashText(it.value()))
            throw Invalid("Invalid account adoption hash");
        if (!isSafeReceiptPath(it.key()))
            throw Invalid("Unsafe account adoption path");
    }
    if (!isHashText(receipt.value(QStringLiteral("planDigest"))))
        throw Invalid("Invalid account plan digest");
    checkSummary(receipt.value(QStringLiteral("summary")), files);
    return receipt;
}

void verifyAdoptedRuntime(const QString &normalizedTarget, const QJsonObject &info, const QJsonObject &files)
{
    // The runtime file id comes from the summary's profile, storage owner and pet, so the expected
    // business and tools file names follow from the summary.
    const QString profileId = requireUuid(info.value(QStringLiteral("sourceProfileId")));
    const QString petId = requireUuid(info.value(QStringLiteral("petId")));
    const QString owner = info.value(QStringLiteral("storageOwnerId")).toString();
    const QString id = runtimeFileId(profileId, owner, petId);
    // The adoption's file list must include both runtime files for that id and must not include
    // the preferences file.
    if (!files.contains(businessFile(id)) || !files.contains(toolsFile(id)) || files.contains(kPreferences))
        throw Invalid("Adopted owner runtime mapping missing");

    const QJsonObject business = readTargetObject(normalizedTarget, businessFile(id), BusinessFile::kBounds);
    // The business owner is one array [profileId, owner, petId] in that order; any other order or
    // value fails.
    if (!isJsonNumber(business.value(QStringLiteral("schemaVersion")), 1)
        || business.value(QStringLiteral("owner")) != QJsonValue(QJsonArray {profileId, owner, petId})
        || !business.value(QStringLiteral("development")).isObject()
        || !business.value(QStringLiteral("workPlan")).isObject() || !business.value(QStringLiteral("icons")).isArray()
        || !business.value(QStringLiteral("receipt")).isObject())
        throw Invalid("Adopted business owner or record changed");

    const QJsonObject tools = readTargetObject(normalizedTarget, toolsFile(id), ToolsDocument::kBounds);
    // The tools file stores profile, owner and pet as three separate members, each compared on its
    // own.
    if (!isJsonNumber(tools.value(QStringLiteral("schemaVersion")), 1)
        || tools.value(QStringLiteral("profile")) != QJsonValue(profileId)
        || tools.value(QStringLiteral("owner")) != QJsonValue(owner) || tools.value(QStringLiteral("pet")) != QJsonValue(petId)
        || !tools.value(QStringLiteral("shortcuts")).isArray() || !tools.value(QStringLiteral("groups")).isArray()
        || !tools.value(QStringLiteral("room")).isObject())
        throw Invalid("Adopted tools owner or record changed");
    requireUuid(tools.value(QStringLiteral("revision")));
}

QJsonObject inspectAdoptedTarget(const QString &targetPath, QString *error)
{
    // Cleared first, so a successful call leaves no earlier error text.
    if (error)
        error->clear();
    try {
        const QString target = requireTargetParent(targetPath);
        const QString journal = transactionSiblingPath(target, ProfileLayout::kAdoptionJournalSuffix);
        const QString infoPath = target + QLatin1Char('/') + ProfileLayout::kAdoptionInfo;
        checkConflictingTransactions(target, TransactionKind::GuestMigration, true);
        if (QFileInfo::exists(journal)) {
            const QByteArray bytes = readStableFile(journal, kBound64K);
            QJsonObject receipt = parseAdoptionReceipt(bytes, target);
            // Prepared and staged receipts are returned without looking at the target's contents.
            if (receipt.value(QStringLiteral("state")) == QJsonValue(QStringLiteral("installed"))) {
                if (!QFileInfo(target).isDir() || isLinkOrJunction(target))
                    throw Invalid("Adopted target missing");
                const QJsonObject info = parseBoundedJsonObject(readStableFile(infoPath, kBound64K), kBound64K);
                // Compared as objects: another layout of the same content is the same info.
                if (info != receipt.value(QStringLiteral("summary")).toObject())
                    throw Invalid("Adoption manifest changed");
                verifyAdoptedRuntime(target, info, receipt.value(QStringLiteral("files")).toObject());
            }
            // The digest covers the journal bytes exactly as read, not the parsed object.
            receipt.insert(QStringLiteral("receiptDigest"), sha256Hex(bytes));
            return receipt;
        }
        const QString stage = transactionSiblingPath(target, ProfileLayout::kAdoptionStageSuffix);
        // With no journal, any leftover stage or info file, or a link at the journal, stage or
        // info path, means an adoption was left midway, so the call fails rather than reporting
        // none.
        if (isLinkOrJunction(journal) || QFileInfo::exists(stage) || isLinkOrJunction(stage) || QFileInfo::exists(infoPath)
            || isLinkOrJunction(infoPath))
            throw Invalid("Orphaned account adoption requires recovery");
        // Only a target with none of these files reports state none.
        return QJsonObject {{QStringLiteral("state"), QStringLiteral("none")}};
    } catch (const std::exception &failure) {
        // On any failure the result is an empty object, so callers tell failure from none by the
        // missing state member.
        storeError(error, failure);
        return {};
    }
}

} // namespace PetMigration
