#include "profile/restoredscope.h"

#include <QDir>
#include <QFileInfo>

namespace {

bool occupied(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

QJsonObject inspectRestoredScope(const QString &directory, QString *error)
{
    if (error)
        error->clear();
    const QString clean = QDir::cleanPath(directory);
    const QFileInfo info(clean);
    const QString parent = info.absolutePath();
    const QString name = info.fileName();
    const QString journal = parent + QStringLiteral("/.") + name + QStringLiteral(".mipo-backup-restore.json");
    const QString stage = parent + QStringLiteral("/.") + name + QStringLiteral(".mipo-backup-stage");
    if (occupied(journal)) {
        // Reading a restore journal comes with the core restore; until then a journal blocks the profile.
        if (error)
            *error = QStringLiteral("Invalid restore receipt");
        return {};
    }
    if (occupied(stage) || occupied(clean + QStringLiteral("/backup-info.json"))) {
        if (error)
            *error = QStringLiteral("Orphaned backup restore requires recovery");
        return {};
    }
    return QJsonObject{{QStringLiteral("state"), QStringLiteral("none")},
                       {QStringLiteral("quarantined"), false},
                       {QStringLiteral("accountScope"), false}};
}
