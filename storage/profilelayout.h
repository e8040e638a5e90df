#pragma once

#include "storage/identity.h"

#include <QtCore/QString>

// Where a profile keeps its files, named once for the stores that write them and for the core backup,
// its restore, the account routing and the legacy import that read them. Paths are relative to the
// profile folder.
namespace ProfileLayout {

inline const QString kPreferences = QStringLiteral("preferences-v1.json");
inline const QString kBusinessFolder = QStringLiteral("business");
inline const QString kToolsFolder = QStringLiteral("tools");
inline const QString kJourneyFolder = QStringLiteral("journey");
inline const QString kOfflineDemoFolder = QStringLiteral("offline-demo");
inline const QString kSocialFolder = QStringLiteral("social");
// A restored or adopted account copy keeps the host's preferences it came with here, unused.
inline const QString kOriginalsFolder = QStringLiteral("originals");
inline const QString kArchivedPreferences = kOriginalsFolder + QLatin1Char('/') + kPreferences;
// A restore of an account's backup without that account keeps the package here, unused.
inline const QString kQuarantinedPackage = QStringLiteral("quarantine/core-backup.json");
// Folders of the host profile that hold account copies, one per UUID.
inline const QString kRestoredAccounts = QStringLiteral("restored-accounts");
inline const QString kAdoptedAccounts = QStringLiteral("adopted-accounts");
// The account routing's record of which copy an account uses, in the host profile.
inline QString accountSelectionFile(const QString &stem)
{
    return kAdoptedAccounts + QStringLiteral("/active-") + stem + QStringLiteral(".json");
}
// Folder of the data root that holds the profiles the program made (restored or new).
inline const QString kRestoredProfiles = QStringLiteral("restored-profiles");

// The per-pet files of the stores (file names from Identity::perPetFileStem), in their folders and
// as paths relative to the profile.
inline QString businessFileName(const QString &stem) { return stem + QStringLiteral(".json"); }
inline QString toolsFileName(const QString &stem) { return QStringLiteral("tools-") + stem + QStringLiteral(".json"); }
inline QString journeyFileName(const QString &stem) { return stem + QStringLiteral(".json"); }
inline QString businessFile(const QString &stem) { return kBusinessFolder + QLatin1Char('/') + businessFileName(stem); }
inline QString toolsFile(const QString &stem) { return kToolsFolder + QLatin1Char('/') + toolsFileName(stem); }
inline QString journeyFile(const QString &stem) { return kJourneyFolder + QLatin1Char('/') + journeyFileName(stem); }
// The preferences' members that name the profile and the pet.
inline const QString kPreferencesProfileKey = QStringLiteral("localProfileID");
inline const QString kPreferencesPetKey = QStringLiteral("petInstanceID");

// The writer lock of a profile folder, beside it: "<parent>/.<name><suffix>".
inline const QString kWriterLockSuffix = QStringLiteral(".mipo-writer.lock");
// The journals and stages of the transactions that install a tree beside a target folder, as
// "<parent>/.<name><suffix>" (StoragePaths::siblingPath), and the marker each leaves inside its tree.
inline const QString kRestoreJournalSuffix = QStringLiteral(".mipo-backup-restore.json");
inline const QString kRestoreStageSuffix = QStringLiteral(".mipo-backup-stage");
inline const QString kRestoreInfo = QStringLiteral("backup-info.json");
inline const QString kMigrationJournalSuffix = QStringLiteral(".mipo-migration.json");
inline const QString kMigrationStageSuffix = QStringLiteral(".mipo-migration-stage");
inline const QString kMigrationInfo = QStringLiteral("migration-info.json");
inline const QString kAdoptionJournalSuffix = QStringLiteral(".mipo-account-adoption.json");
inline const QString kAdoptionStageSuffix = QStringLiteral(".mipo-account-adoption-stage");
inline const QString kAdoptionInfo = QStringLiteral("adoption-info.json");
// A guest-migrated or adopted profile keeps the earlier edition's export files here, as read.
inline const QString kLegacyOriginalsFolder = QStringLiteral("legacy-originals");

} // namespace ProfileLayout
