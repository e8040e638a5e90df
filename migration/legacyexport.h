#pragma once

#include "migration/legacyunit.h"

#include <memory>

namespace PetMigration {

// An earlier edition's export folder, read and validated, with the tree of a guest-migrated profile
// made from it.
struct LegacyExport
{
    QString source;    // canonical path of the export folder
    FileMap inputs;    // export file name to bytes, exactly as read
    FileMap files;     // relative path in the migrated profile to bytes
    QJsonObject info;  // migration-info.json
};

// The export folder's files by name, each read under its bound; throws Invalid.
FileMap readLegacyExportDirectory(const QString &directory);

// Null with the refusal's text in error when the folder is refused; nothing is written.
std::unique_ptr<LegacyExport> readLegacyExport(const QString &directory, QString *error = nullptr);

} // namespace PetMigration
