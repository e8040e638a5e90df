#pragma once

#include "migration/legacyunit.h"

#include <QtCore/QSet>

// The file steps of journaled installs beside a profile directory: hidden journal and stage
// siblings, owner-only creation, compare-and-swap of a journal, bounded tree reads.
namespace PetMigration {

enum class TransactionKind { GuestMigration, AccountAdoption, CoreBackupRestore };

inline const QString kMigrationJournalSuffix = QStringLiteral(".mipo-migration.json");
inline const QString kMigrationStageSuffix = QStringLiteral(".mipo-migration-stage");
inline const QString kMigrationInfo = QStringLiteral("migration-info.json");

QString requireTargetParent(const QString &target);
QString transactionSiblingPath(const QString &target, const QString &suffix);
bool isEmptyOrAbsentDirectory(const QString &path);
void checkConflictingTransactions(const QString &target, TransactionKind other, bool includeCoreBackupRestore);
void createIsolatedDirectory(const QString &path);
void createFileAtomically(const QString &path, const QByteArray &bytes);
void updateReceiptCas(const QString &path, const QByteArray &expected, const QByteArray &replacement);
FileMap readTransactionTree(const QString &directory, QSet<QString> *directories);
bool verifyStageTree(const QString &directory, const QJsonObject &expectedHashes);

} // namespace PetMigration
