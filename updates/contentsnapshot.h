#pragma once

#include "storage/resourcereader.h"
#include "updates/verify/contentrelease.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <memory>

namespace StateFile {
class Lock;
}

namespace PetUpdates {

// A stored release that was verified in full when it was opened: immutable, shared by its copies
// and by the readers made from it. While any of them lives, the release keeps its reader lease and
// is not pruned.
class ContentSnapshot
{
public:
    struct Data
    {
        qint64 sequence = 0;
        int minClientBuild = 0;
        QList<ContentModule> modules;
        QString directory;
        QString root; // the folder that holds the store: its readers follow no link from it down
        QString releaseId;
        QString storeInstanceId;
        QByteArray document;
        std::shared_ptr<StateFile::Lock> lease; // none for a staged release
    };

    ContentSnapshot() = default;
    explicit ContentSnapshot(std::shared_ptr<const Data> data);

    bool isEmpty() const { return !m_data; }
    // Empty for an empty snapshot.
    QString releaseId() const;
    // Throws "Empty snapshot".
    const Data &require() const;
    // A reader over one module's signed files that holds the snapshot's data. Throws "Snapshot
    // session mismatch" on an empty snapshot, "Module not present" for an unknown id.
    PetPlayback::ResourceReader reader(const QString &moduleId) const;

private:
    std::shared_ptr<const Data> m_data;
};

} // namespace PetUpdates
