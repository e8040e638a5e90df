#pragma once

#include "updates/contentsnapshot.h"
#include "updates/maintenancereport.h"
#include "updates/updateresult.h"
#include "updates/verify/contentupdateoptions.h"

#include <QtCore/QJsonObject>

#include <memory>

namespace PetUpdates {

class ResourceSession;

// The verified content releases of one account under one cache root, and the only code that
// touches that tree:
//
//     <root>/.update.lock                     held by every operation on the state or the releases
//     <root>/state.json                       current, previous, highest activated sequence
//     <root>/releases/<release id>/           release.json and one directory per module
//     <root>/releases/stage-<uuid>/           a release being assembled
//     <root>/releases/pruning-<uuid>/         a historical release moved away to be removed
//     <root>/.readers/<release id>-<uuid>.lock   a live snapshot's reader lease
//
// Operations run on one worker thread, never the GUI thread; every failure is a
// std::runtime_error with a short English text.
class ContentUpdateStore
{
public:
    using Options = ContentUpdateOptions;

    ~ContentUpdateStore();
    ContentUpdateStore(const ContentUpdateStore &) = delete;
    ContentUpdateStore &operator=(const ContentUpdateStore &) = delete;

    // Opens the root, making it with an initial state when nothing is there.
    static std::unique_ptr<ContentUpdateStore> open(Options options);

    const Options &options() const;
    QString instanceId() const;

    // The validated state.json.
    QJsonObject readStateFile() const;

    // Fetches the service's release; stores a new one as pending (never activates it).
    UpdateResult update(const ResourceSession &session);
    // Makes the snapshot's release current; the previous current becomes previous.
    void activate(const ContentSnapshot &snapshot);
    // The active release, verified afresh; falls back to the previous one when it fails. Empty when
    // neither opens.
    ContentSnapshot openCurrent();
    // Removes historical releases that verify (at most 8 a run) and the leases of ended processes, and,
    // with or without an active release, what cut-off work left that no live writer holds.
    MaintenanceReport maintain();

    // Verifies a release directory in full (document, tree, files, module validators); a release in
    // its final place gets a reader lease. Run inside an operation that holds the store's locks.
    ContentSnapshot openSnapshot(const QString &directory, const QByteArray &document) const;
    ContentSnapshot openRelease(const QString &releaseId) const;

private:
    explicit ContentUpdateStore(Options options);

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace PetUpdates
