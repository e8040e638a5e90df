#pragma once

#include "actionsrig.h"
#include "socialrig.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>

#include <memory>

// Two devices of one account on the fake social service, each with its own profile and the real
// desktop actions on it (ActionsRig): the cloud copy travels between them only through the service.
class CloudDevices
{
public:
    static inline const QString Email = QStringLiteral("cloud@example.com");

    CloudDevices()
    {
        if (!service.started)
            return;
        first = device();
        second = device();
    }

    bool ready() const { return first && second; }

    // A signed-in rig; null when the sign-in failed.
    std::unique_ptr<ActionsRig> device()
    {
        auto rig = std::make_unique<ActionsRig>(PreviewApplication::ReaderFactory(), nullptr,
                                                [this](PetApp::GraphSeams &seams) {
                                                    seams.social = service.seams();
                                                    seams.socialService = QUrl();
                                                });
        if (!service.signIn(*rig->social, Email))
            return nullptr;
        return rig;
    }

    static bool cloudIdle(const PetSocial::SocialClient &client)
    {
        return QTest::qWaitFor(
            [&client] { return !client.cloudConfiguration().value(QStringLiteral("busy")).toBool(); }, 10000);
    }

    // A read of the account's cloud copy, finished.
    static bool read(PetSocial::SocialClient &client)
    {
        client.getCloudConfiguration();
        return cloudIdle(client) && client.cloudConfiguration().value(QStringLiteral("loaded")).toBool();
    }

    // What the other device stores straight through its social client: read, then put.
    static bool put(PetSocial::SocialClient &client, const QVariantMap &portable)
    {
        return read(client) && client.putCloudConfiguration(portable) && cloudIdle(client)
            && client.cloudConfiguration().value(QStringLiteral("loaded")).toBool();
    }

    int puts() const { return service.service.server().requestsTo("/v1/configuration/put").size(); }

    QJsonObject stored() const
    {
        return service.service.configurationOf(service.service.accountIdOf(Email));
    }

    // Every file under the rig's profile with its bytes: what "nothing changed on this device" means.
    // The device's local stores: the profile without the social client's own folder, which signing in
    // and out writes.
    static QHash<QString, QByteArray> files(const ActionsRig &rig)
    {
        QHash<QString, QByteArray> found;
        const QString social = rig.root.path() + QStringLiteral("/social/");
        QDirIterator it(rig.root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.startsWith(social))
                continue;
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                found.insert(path, file.readAll());
        }
        return found;
    }

    SocialRig service;
    std::unique_ptr<ActionsRig> first;
    std::unique_ptr<ActionsRig> second;
};
