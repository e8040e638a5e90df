#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>

namespace PetMigration {

// Judges the traces of an account adoption at a profile directory: {"state": "none"} without any,
// the journal with its receiptDigest ("prepared" and "staged" as found, "installed" only once the
// adopted files still name the adoption's account and pet), or an empty object with the failure's
// text in error. Reads only; never throws.
QJsonObject inspectAdoptedTarget(const QString &target, QString *error = nullptr);

// The adoption journal's bytes checked against the normalized target; throws Invalid.
QJsonObject parseAdoptionReceipt(const QByteArray &bytes, const QString &normalizedTarget);

// The pet-life and tools files of an installed adoption still belong to its owner and pet; throws Invalid.
void verifyAdoptedRuntime(const QString &normalizedTarget, const QJsonObject &info, const QJsonObject &files);

} // namespace PetMigration
