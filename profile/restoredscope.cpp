/*
 * Reads a profile directory's restore journal and, for an installed restore, checks the restored
 * tree against it without writing anything. parseRestoreReceipt checks the journal's shape and
 * target and returns it unchanged. inspectRestoredScope looks for the journal, stage and
 * restore-information markers and refuses a stage or information file that has no journal. For an
 * installed state it compares the restore information, then either the quarantined package or each
 * restored role file, with the hashes and identities that the journal and information record.
 * Every fault is thrown as std::runtime_error, by refuse or by the shared validators, and is
 * caught once at the end of inspectRestoredScope.
 */
#include "profile/restoredscope.h"

#include "profile/corebackuppackage.h"
#include "profile/corerestore.h"
#include "profile/pathoccupied.h"
#include "profile/preferencesrole.h"
#include "storage/profilelayout.h"
#include "storage/sha256hex.h"
#include "storage/strictjson.h"

#include <QtCore/QJsonValue>

#include <stdexcept>

namespace {

// Both records are read with the same byte limit that their strict parse allows, 65536 bytes.
constexpr qint64 kRecordLimit = kRestoreRecordBounds.size;

// Every local refusal throws, so the catch in inspectRestoredScope turns its text into the error
// string.
[[noreturn]] void refuse(const char *text)
{
    throw std::runtime_error(text);
}

void requireBoolean(const QJsonValue &value)
{
    if (!value.isBool())
        refuse("Invalid boolean");
}

} // namespace

QJsonObject parseRestoreReceipt(const QByteArray &bytes, const QString &expectedTarget)
{
    const QJsonObject journal = parseStrictJsonObject(bytes, kRestoreRecordBounds);
    // Member names are checked before any value, against the eleven listed here.
    requireExactKeySet(journal,
                       {QStringLiteral("schema"), QStringLiteral("state"), QStringLiteral("target"),
                        QStringLiteral("packageHash"), QStringLiteral("files"), QStringLiteral("targetWasEmpty"),
                        QStringLiteral("quarantined"), QStringLiteral("accountScope"), QStringLiteral("profile"),
                        QStringLiteral("owner"), QStringLiteral("pet")},
                       {});
    const QJsonValue packageHash = journal.value(u"packageHash");
    // A journal written for another directory fails the target comparison, so it cannot vouch for
    // this one. The package hash must be SHA-256 hex text.
    if (journal.value(u"schema") != QJsonValue(QStringLiteral("mipo-core-restore/v1"))
        || journal.value(u"target") != QJsonValue(expectedTarget) || !packageHash.isString()
        || !isSha256Hex(packageHash.toString()))
        refuse("Invalid restore receipt");
    // Only prepared, staged and installed are accepted, and only installed leads
    // inspectRestoredScope into the tree checks.
    readEnum(journal.value(u"state"), {QStringLiteral("prepared"), QStringLiteral("staged"), QStringLiteral("installed")});
    requireBoolean(journal.value(u"targetWasEmpty"));
    requireBoolean(journal.value(u"quarantined"));
    requireBoolean(journal.value(u"accountScope"));
    requireCanonicalUuid(journal.value(u"profile"));
    requireCanonicalUuid(journal.value(u"pet"));
    requireServiceOwner(readBoundedString(journal.value(u"owner"), 512, true));
    if (!journal.value(u"files").isObject())
        refuse("Expected object");
    const QJsonObject files = journal.value(u"files").toObject();
    // The journal may list one to six hashed files. Each key must be a path inside the restored
    // tree and each value a SHA-256 hex digest.
    if (files.isEmpty() || files.size() > 6)
        refuse("Invalid receipt files");
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        if (!it.value().isString() || !isSha256Hex(it.value().toString()) || !CoreRestore::isRestoredTreePath(it.key()))
            refuse("Invalid receipt path/hash");
    }
    return journal;
}

QJsonObject inspectRestoredScope(const QString &directory, QString *error, const QString &root)
{
    // The error is cleared first so that a success leaves no earlier text behind.
    if (error)
        error->clear();
    try {
        checkCleanAbsolutePath(directory, root);
        const QString journalPath = CoreRestore::journalPath(directory);
        const QString infoPath = directory + QLatin1Char('/') + ProfileLayout::kRestoreInfo;
        const bool hasJournal = pathOccupied(journalPath);
        const bool hasStage = pathOccupied(CoreRestore::stagePath(directory));
        const bool hasInfo = pathOccupied(infoPath);
        // Any of the three markers means a restore touched the directory, so guardRestoreTarget
        // runs before any of them is read.
        if (hasJournal || hasStage || hasInfo)
            CoreRestore::guardRestoreTarget(directory);
        // A stage or information file without a journal cannot be matched to a receipt, so it is
        // refused; only a directory with no marker at all reports state none.
        if (!hasJournal) {
            if (hasStage || hasInfo)
                refuse("Orphaned backup restore requires recovery");
            return QJsonObject{{QStringLiteral("state"), QStringLiteral("none")},
                               {QStringLiteral("quarantined"), false},
                               {QStringLiteral("accountScope"), false}};
        }

        const QByteArray journalBytes = readFileBounded(journalPath, kRecordLimit, root);
        // The directory itself is the expected target, so the receipt must name exactly this path.
        QJsonObject result = parseRestoreReceipt(journalBytes, directory);
        if (result.value(u"state").toString() == u"installed") {
            const QJsonObject receiptFiles = result.value(u"files").toObject();
            const bool quarantined = result.value(u"quarantined").toBool();
            const bool accountScope = result.value(u"accountScope").toBool();
            const QByteArray infoBytes = readFileBounded(infoPath, kRecordLimit, root);
            const QJsonObject info = parseStrictJsonObject(infoBytes, kRestoreRecordBounds);
            // The restore information must hash to the value the journal recorded for it, so an
            // edit after installation is refused before any of its members are trusted.
            if (receiptFiles.value(ProfileLayout::kRestoreInfo) != QJsonValue(sha256Hex(infoBytes)))
                refuse("Restore metadata changed");
            result.insert(QStringLiteral("journeyProfile"), info.value(u"journeyProfileID"));
            // Identities and flags must match member by member. A member missing on one side reads
            // as an undefined value and so counts as a mismatch.
            if (info.value(u"scopeProfileID") != result.value(u"profile") || info.value(u"ownerID") != result.value(u"owner")
                || info.value(u"petID") != result.value(u"pet") || info.value(u"quarantined") != QJsonValue(quarantined)
                || info.value(u"accountScope") != QJsonValue(accountScope))
                refuse("Restore receipt ownership mismatch");

            // A quarantined restore keeps only the package. Its hash must equal both the journal's
            // packageHash and the file hash the journal lists for it.
            if (quarantined) {
                const QString package = sha256Hex(readFileBounded(
                    directory + QLatin1Char('/') + ProfileLayout::kQuarantinedPackage, CoreBackup::kPackageLimit, root));
                if (package != result.value(u"packageHash").toString()
                    || receiptFiles.value(ProfileLayout::kQuarantinedPackage) != QJsonValue(package))
                    refuse("Quarantined package changed or missing");
            } else {
                // The identity is built from information that already matched the journal, and
                // rolePath maps each role to its restored path.
                CoreBackupSource identity;
                identity.scopeProfileID = requireCanonicalUuid(info.value(u"scopeProfileID"));
                identity.journeyProfileID = requireCanonicalUuid(info.value(u"journeyProfileID"));
                identity.ownerID = readBoundedString(info.value(u"ownerID"), 512, true);
                identity.petID = requireCanonicalUuid(info.value(u"petID"));
                const QMap<QString, QString> paths = rolePath(identity);
                if (!info.value(u"files").isObject())
                    refuse("Expected object");
                const QJsonObject roles = info.value(u"files").toObject();
                // Only the roles that the information lists are checked. Each must be known to
                // rolePath and listed in the journal's files.
                for (auto it = roles.constBegin(); it != roles.constEnd(); ++it) {
                    const QString &role = it.key();
                    if (!paths.contains(role))
                        refuse("Unknown restored role");
                    const bool preferences = role == u"preferences";
                    // With accountScope, the preferences are read from the archived path instead
                    // of their role path.
                    const QString path = preferences && accountScope ? ProfileLayout::kArchivedPreferences : paths.value(role);
                    if (!receiptFiles.contains(path))
                        refuse("Required restored role missing from receipt");
                    const QByteArray bytes = readFileBounded(directory + u'/' + path, roleSizeLimit(role), root);
                    validateRole(role, bytes, identity);
                    if (!preferences)
                        continue;
                    // Beyond validateRole, the preferences are parsed again so their profile and
                    // pet keys can be compared.
                    const QJsonObject restored = validatePreferencesRole(parseStrictJsonObject(bytes, PreferencesRole::kBounds));
                    if (restored.value(ProfileLayout::kPreferencesProfileKey).toString() != identity.journeyProfileID)
                        refuse("Restored host profile changed");
                    // An account-scope archive must still hash to the journal's value. A guest
                    // restore must instead name the scope profile and pet. Both profile IDs are
                    // compared with the one profile key, so a guest restore passes only when its
                    // scope and journey profile IDs are equal.
                    if (accountScope) {
                        if (receiptFiles.value(path) != QJsonValue(sha256Hex(bytes)))
                            refuse("Archived preferences changed");
                    } else if (restored.value(ProfileLayout::kPreferencesProfileKey).toString() != identity.scopeProfileID
                               || restored.value(ProfileLayout::kPreferencesPetKey).toString() != identity.petID) {
                        refuse("Restored guest identity changed");
                    }
                }
            }
        }
        // Every result other than none, prepared and staged included, carries the digest of the
        // exact journal bytes that were inspected.
        result.insert(QStringLiteral("receiptDigest"), sha256Hex(journalBytes));
        return result;
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return {};
    }
}
