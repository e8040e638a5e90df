#pragma once

#include "playback/pack/preparedresources.h"
#include "updates/contentsnapshot.h"
#include "updates/resourcenetworkseams.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>
#include <memory>

class PreviewApplication;

namespace PetSocial {
class SocialClient;
}

namespace PetUpdates {
class ContentUpdateStore;
class ResourceSession;
}

// Decides which content the pet shows: the built-in pack and room through pinned readers until the
// account's verified release replaces them. Checks, downloads and verification run one at a time on
// its own worker; a ready release is installed only while the host gate says the pet is idle.
class ResourceUpdateController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(qint64 sequence READ sequence NOTIFY changed)

public:
    // What a worker task gives back; copied between threads.
    struct Result
    {
        std::shared_ptr<PetUpdates::ContentUpdateStore> store;
        PetUpdates::ContentSnapshot snapshot;
        std::shared_ptr<const PetPlayback::PreparedResources> prepared;
        std::shared_ptr<const PetUpdates::ResourceSession> session;
        QString message;
        bool activated = false;
        bool unchanged = false;
    };

    // Throws "Invalid fixed resource gateway" for an unacceptable gateway address. The seams carry
    // the download transport (empty: the machine's network).
    ResourceUpdateController(PreviewApplication *app, PetSocial::SocialClient *social, const QString &dataRoot,
                             const QUrl &gatewayUrl, const QByteArray &releaseKey, const QString &packFolder,
                             const QString &packDigest, QObject *parent = nullptr,
                             PetUpdates::ResourceNetworkSeams seams = {});
    ~ResourceUpdateController() override;

    bool available() const;
    bool busy() const;
    QString status() const;
    qint64 sequence() const;

    Q_INVOKABLE void check();

    // The built-in room beside the pack; an empty digest leaves the pack's own room in force.
    void setBundledRoom(const QString &roomFolder, const QString &roomDigest);
    // The host gate: while set, new content is installed only when it answers true.
    void setAllowed(std::function<bool()> allowed);
    // A release is being activated or installed; software installation waits for it.
    bool activating() const;
    void stop();

signals:
    void changed();

private:
    class Private;
    std::unique_ptr<Private> d;
};
