#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>

namespace PetMigration {

// Judges the traces of a guest migration at a profile directory: {"state": "none", "quarantined":
// false} without any, the journal with its receiptDigest, or an empty object with the failure's
// text in error. Reads only; never throws.
QJsonObject inspectMigratedProfile(const QString &directory, QString *error = nullptr);

// The guest-migration journal's bytes checked against the normalized target; throws Invalid.
QJsonObject parseMigrationReceipt(const QByteArray &bytes, const QString &normalizedTarget);

// The runtime files an installed guest migration left in the target still name its identity;
// throws Invalid.
void verifyMigratedRuntime(const QString &normalizedTarget, const QJsonObject &info, const QJsonObject &files);

} // namespace PetMigration
