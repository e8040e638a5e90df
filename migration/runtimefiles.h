#pragma once

#include "migration/legacyunit.h"

namespace PetMigration {

// Today's runtime files (preferences, pet life, tools document) made from a validated legacy
// configuration and a version-3 development record, by relative path. Writes nothing.
FileMap buildRuntimeFiles(const QJsonObject &configuration, const QJsonObject &development,
                          const QString &profileId, const QString &petId, const QString &ownerId,
                          bool includePreferences);

// False when today's files cannot hold the configuration's settings without loss: another action
// pack, a scale that is no whole percent, or shareable sections over 256 KiB of compact JSON.
bool runtimeSettingsSupported(const QJsonObject &configuration);

} // namespace PetMigration
