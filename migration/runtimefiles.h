#pragma once

#include "migration/legacyunit.h"

namespace PetMigration {

// Today's runtime files (preferences, pet life, tools document) made from a validated legacy
// configuration and a version-3 development record, by relative path. Writes nothing.
FileMap buildRuntimeFiles(const QJsonObject &configuration, const QJsonObject &development,
                          const QString &profileId, const QString &petId, const QString &ownerId,
                          bool includePreferences);

} // namespace PetMigration
