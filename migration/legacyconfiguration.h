#pragma once

#include <QtCore/QJsonObject>

namespace PetMigration {

// Validates an earlier edition's configuration object completely and returns it unchanged;
// throws Invalid at the first broken rule.
QJsonObject parseLegacyConfiguration(const QJsonObject &configuration);

} // namespace PetMigration
