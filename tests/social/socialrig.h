#pragma once

#include "credentialstore.h"
#include "fakehttpserver.h"
#include "fakesocialservice.h"
#include "identity.h"
#include "loopbacknetworkaccessmanager.h"
#include "socialclient.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QHash>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <memory>

// A fake social service on 127.0.0.1 and clients that reach it through the transport seam, each
// on a data root of its own, with a monotonic clock the test steps. The per-user data protection
// key lives in the rig's own configuration folder.
class SocialRig
{
public:
    struct Profile
    {
        QString socialFolder; // what start-up passes: the profile directory + "/social"
        QString profileId;
        QString petId;
    };

    SocialRig()
        : service(PetSocial::SocialClient::defaultServiceUrl())
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("config"))));
        started = root.isValid() && service.start();
    }

    Profile newProfile()
    {
        const QString folder = root.filePath(QStringLiteral("profile-%1/social").arg(++m_profiles));
        return Profile{folder, Identity::newUuid(), Identity::newUuid()};
    }

    PetSocial::SocialClientSeams seams()
    {
        PetSocial::SocialClientSeams seams;
        seams.monotonicMs = [this] { return tickMs; };
        seams.wallMs = [this] { return QDateTime::currentMSecsSinceEpoch() + wallOffsetMs; };
        seams.network = [this](QObject *parent) {
            LoopbackNetworkAccessManager *network = service.newNetwork(parent);
            m_networks.insert(parent, network);
            return network;
        };
        seams.requestTimeoutMs = requestTimeoutMs;
        return seams;
    }

    std::unique_ptr<PetSocial::SocialClient> client(const Profile &profile,
                                                    std::shared_ptr<PetSocial::CredentialStore> store = {},
                                                    const QUrl &address = QUrl())
    {
        return std::make_unique<PetSocial::SocialClient>(profile.socialFolder, profile.profileId, profile.petId,
                                                         address, nullptr, std::move(store), seams());
    }

    LoopbackNetworkAccessManager *networkOf(PetSocial::SocialClient *client) const
    {
        return m_networks.value(client);
    }

    // The client's own folder below the profile's social folder.
    static QString stateDirectory(const Profile &profile)
    {
        const QStringList found = QDir(profile.socialFolder).entryList({QStringLiteral("social-v1-*")}, QDir::Dirs);
        return found.size() == 1 ? profile.socialFolder + QLatin1Char('/') + found.first() : QString();
    }

    static bool waitRestored(PetSocial::SocialClient &client)
    {
        return QTest::qWaitFor([&client] { return !client.restoringCredentials(); }, 10000);
    }

    bool requestCode(PetSocial::SocialClient &client, const QString &email)
    {
        client.requestCode(email);
        return QTest::qWaitFor([&client] { return !client.busy(); }, 10000) && !client.emailChallenge().isEmpty();
    }

    bool signIn(PetSocial::SocialClient &client, const QString &email)
    {
        if (!waitRestored(client) || !requestCode(client, email))
            return false;
        client.verifyCode(service.codeFor(email));
        return QTest::qWaitFor([&client] { return !client.busy(); }, 10000) && !client.profile().isEmpty();
    }

    // Waits until the service has received count requests to the route.
    bool waitForRequests(const QByteArray &route, int count) const
    {
        return QTest::qWaitFor([this, route, count] { return service.server().requestsTo(route).size() >= count; },
                               10000);
    }

    QTemporaryDir root;
    FakeSocialService service;
    bool started = false;
    double tickMs = 1000;        // the clients' monotonic clock
    qint64 wallOffsetMs = 0;     // added to the real wall clock the clients read
    int requestTimeoutMs = 15000;

private:
    int m_profiles = 0;
    QHash<QObject *, LoopbackNetworkAccessManager *> m_networks;
};
