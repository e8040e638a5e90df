#pragma once

#include "updates/contentupdatestore.h"

#include "storage/statefile.h"

#include <QtCore/QJsonObject>
#include <QtCore/QMutex>
#include <QtCore/QString>

namespace PetUpdates {

class ContentUpdateStore::Private
{
public:
    Options options;
    QString instanceId;
    // Publishing and pruning only try it; activation and opening the current release wait for it.
    QMutex mutex;

    QString statePath() const { return options.root + QStringLiteral("/state.json"); }
    QString releasesPath() const { return options.root + QStringLiteral("/releases"); }
    QString readersPath() const { return options.root + QStringLiteral("/.readers"); }
    QString releaseDirectory(const QString &releaseId) const { return releasesPath() + QLatin1Char('/') + releaseId; }

    // The update lock, not taken yet: never waits, and a lock whose process has ended is taken over.
    StateFile::Lock updateLock() const;
    void writeState(const QJsonObject &state) const;
};

} // namespace PetUpdates
