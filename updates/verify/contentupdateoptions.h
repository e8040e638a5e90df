#pragma once

#include "updates/verify/modulevalidator.h"

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QString>

namespace PetUpdates {

// What a release store is opened with; the document check reads the key, the client build, the
// sequence floor and the set of module kinds.
struct ContentUpdateOptions
{
    QString root;          // the cache root, a clean absolute path
    QByteArray publicKey;  // the raw Ed25519 release key, 32 bytes
    int clientBuild = 0;   // 1 to 999,999,999
    qint64 sequenceFloor = 0; // at least 1
    QMap<QString, ModuleValidator> validators; // by module kind; not empty
};

} // namespace PetUpdates
