#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>

namespace PetMigration {

// Validates an earlier edition's development record against the export's identity and lifts it to
// version 3 without its owner block; ownerPetId receives the record's own pet id. Throws Invalid.
QJsonObject parseLegacyDevelopment(const QJsonObject &record, const QString &legacyProfileId,
                                   const QString &legacyPetId, const QString &accountScope, QString *ownerPetId);

// The record taken when an export carries none.
QJsonObject defaultDevelopment();

} // namespace PetMigration
