#include "migration/migratedprofile.h"

#include <QDir>
#include <QFileInfo>

namespace PetMigration {

namespace {

bool occupied(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

QJsonObject inspectMigratedProfile(const QString &directory, QString *error)
{
    if (error)
        error->clear();
    const QString clean = QDir::cleanPath(directory);
    const QFileInfo info(clean);
    const QString sibling = info.absolutePath() + QStringLiteral("/.") + info.fileName();
    if (occupied(sibling + QStringLiteral(".mipo-account-adoption.json"))
        || occupied(sibling + QStringLiteral(".mipo-account-adoption-stage"))
        || occupied(clean + QStringLiteral("/adoption-info.json"))) {
        if (error)
            *error = QStringLiteral("Conflicting transaction type requires recovery");
        return {};
    }
    if (occupied(sibling + QStringLiteral(".mipo-migration.json"))) {
        // Verifying a migration journal comes with the legacy import; until then it blocks the profile.
        if (error)
            *error = QStringLiteral("Invalid migration receipt");
        return {};
    }
    if (occupied(sibling + QStringLiteral(".mipo-migration-stage"))
        || occupied(clean + QStringLiteral("/migration-info.json"))) {
        if (error)
            *error = QStringLiteral("Orphaned migration requires manual recovery");
        return {};
    }
    return QJsonObject{{QStringLiteral("state"), QStringLiteral("none")}, {QStringLiteral("quarantined"), false}};
}

} // namespace PetMigration
