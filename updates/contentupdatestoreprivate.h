#pragma once

#include "updates/contentupdatestore.h"

#include "storage/statefile.h"

#include <QtCore/QFileInfo>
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

    // The folder that holds the cache root (the data root): links are refused from it down, those
    // above it are the system's set-up.
    QString dataRoot() const { return QFileInfo(options.root).path(); }
    QString statePath() const { return options.root + QStringLiteral("/state.json"); }
    QString releasesPath() const { return options.root + QStringLiteral("/releases"); }
    QString readersPath() const { return options.root + QStringLiteral("/.readers"); }
    QString releaseDirectory(const QString &releaseId) const { return releasesPath() + QLatin1Char('/') + releaseId; }

    // The update lock, not taken yet: never waits, and a lock whose process has ended is taken over.
    StateFile::Lock updateLock() const;
    void writeState(const QJsonObject &state) const;
    // Under the update lock, for a root without state.json: true when it holds nothing but what a first
    // open that was cut off leaves (the update lock, an empty releases folder, the state's save files).
    bool isUnfinishedFirstOpen() const;
    // Makes what a first open makes: releases (unless there) and the initial state.
    void finishFirstOpen() const;
};

} // namespace PetUpdates
