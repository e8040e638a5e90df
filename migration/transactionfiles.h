#pragma once

#include "storage/jsonbounds.h"

#include "migration/legacyunit.h"
#include "storage/profilelayout.h"

#include <QtCore/QSet>

// The file steps of journaled installs beside a profile directory: hidden journal and stage
// siblings, owner-only creation, compare-and-swap of a journal, bounded tree reads.
namespace PetMigration {

enum class TransactionKind { GuestMigration, AccountAdoption, CoreBackupRestore };

QString requireTargetParent(const QString &target);
QString transactionSiblingPath(const QString &target, const QString &suffix);
bool isEmptyOrAbsentDirectory(const QString &path);
void checkConflictingTransactions(const QString &target, TransactionKind other, bool includeCoreBackupRestore);
void createIsolatedDirectory(const QString &path);
void createFileAtomically(const QString &path, const QByteArray &bytes);
void updateReceiptCas(const QString &path, const QByteArray &expected, const QByteArray &replacement);
FileMap readTransactionTree(const QString &directory, QSet<QString> *directories);
bool verifyStageTree(const QString &directory, const QJsonObject &expectedHashes);

// What journals beside a profile may record.
// 64 lower-case hex digits.
bool isHashText(const QJsonValue &value);
// A file at the top of the profile or one folder deep, never climbing out of it.
bool isSafeReceiptPath(const QString &path);
// A JSON number equal to expected (1 equals 1.0).
bool isJsonNumber(const QJsonValue &value, double expected);
// One JSON object file of a format inside the target, read and parsed under the format's bounds: one
// past them is refused before anything is built.
QJsonObject readTargetObject(const QString &target, const QString &relative, const JsonBounds &bounds);

} // namespace PetMigration
