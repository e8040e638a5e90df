#pragma once

#include "tools/cloudwhitelist.h"
#include "social/credentialstore.h"
#include "fakehttpserver.h"
#include "fakesocialservice.h"
#include "storage/identity.h"
#include "loopbacknetworkaccessmanager.h"
#include "social/socialclient.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QHash>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QTest>

#include <functional>
#include <memory>

// A fake social service on 127.0.0.1 and clients that reach it through the transport seam, each
// on a data root of its own, with a boot-time tick the test steps. The per-user data protection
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
        seams.clock.tickMs = [this] { return qint64(tickMs); };
        seams.clock.wallMs = [this] { return (frozenWallMs >= 0 ? frozenWallMs : QDateTime::currentMSecsSinceEpoch()) + wallOffsetMs; };
        seams.network = [this](QObject *parent) {
            LoopbackNetworkAccessManager *network = service.newNetwork(parent);
            m_networks.insert(parent, network);
            return network;
        };
        seams.requestTimeoutMs = requestTimeoutMs;
        seams.cloudSectionsCheck = cloudSectionsCheck;
        return seams;
    }

    std::unique_ptr<PetSocial::SocialClient> client(const Profile &profile,
                                                    std::shared_ptr<PetSocial::CredentialStore> store = {},
                                                    const QUrl &address = QUrl())
    {
        return std::make_unique<PetSocial::SocialClient>(profile.socialFolder, profile.profileId, profile.petId,
                                                         address, nullptr, std::move(store), seams());
    }

    LoopbackNetworkAccessManager *networkOf(const PetSocial::SocialClient *client) const
    {
        return m_networks.value(client);
    }

    // The client's own folder below the profile's social folder.
    static QString stateDirectory(const Profile &profile)
    {
        const QStringList found = QDir(profile.socialFolder).entryList({QStringLiteral("social-v1-*")}, QDir::Dirs);
        return found.size() == 1 ? profile.socialFolder + QLatin1Char('/') + found.first() : QString();
    }

    // The account cache file in the client's folder (there is one once an account has written it).
    static QString accountCacheFile(const Profile &profile)
    {
        const QString folder = stateDirectory(profile);
        const QStringList found = QDir(folder).entryList({QStringLiteral("account-*.json")});
        return found.size() == 1 ? folder + QLatin1Char('/') + found.first() : QString();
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
        return QTest::qWaitFor([&client] { return !client.busy(); }, 10000) && !client.profile().isEmpty()
            && firstSyncDone(client);
    }

    // A session just adopted syncs at once; tests start from there.
    static bool firstSyncDone(PetSocial::SocialClient &client)
    {
        return QTest::qWaitFor([&client] { return client.online(); }, 10000);
    }

    // A friend account on the service, already friends with the client's account; its id.
    QString befriend(const PetSocial::SocialClient &client, const QString &email = QStringLiteral("friend@example.com"))
    {
        const QString friendId = service.addAccount(email);
        service.makeFriends(client.ownerId(), friendId);
        return friendId;
    }

    // A client on a new profile, signed in as email, friends with another account and through its
    // first sync. The friend's id; empty when any step failed.
    QString signInWithFriend(Profile &profile, std::unique_ptr<PetSocial::SocialClient> &client, const QString &email)
    {
        profile = newProfile();
        client = this->client(profile);
        if (!signIn(*client, email))
            return {};
        const QString friendId = befriend(*client);
        return sync(*client) ? friendId : QString();
    }

    // One sync of the client that starts after this call, until the client has taken its answer in.
    // A cycle already under way refuses refresh, so the helper asks again until the client starts a
    // sync request of its own; the answer has been handled once the client has deleted that reply.
    // False when no sync request came or its answer never arrived.
    bool sync(PetSocial::SocialClient &client)
    {
        LoopbackNetworkAccessManager *network = networkOf(&client);
        if (!network)
            return false;
        const QString path = QStringLiteral("/v1/sync");
        const int before = network->startedTo(path);
        const bool started = QTest::qWaitFor([&] {
            if (network->startedTo(path) == before)
                client.refresh();
            return network->startedTo(path) > before;
        }, 10000);
        if (!started)
            return false;
        const QPointer<QNetworkReply> reply = network->repliesTo(path).value(before);
        return QTest::qWaitFor([&reply] { return reply.isNull(); }, 10000);
    }

    // Requests the client has started to the path (to any path when empty), counted once the calls
    // it has already queued have run: a refused call sends nothing, neither at once nor from a queued
    // call. Requests start when the client asks, so no wait is needed to see one that was made.
    int startedRequests(const PetSocial::SocialClient &client, const QString &path = {}) const
    {
        QCoreApplication::processEvents();
        const LoopbackNetworkAccessManager *network = networkOf(&client);
        if (!network)
            return -1;
        return path.isEmpty() ? network->started() : network->startedTo(path);
    }

    // Waits until the client has taken in the answer of every request it has started to a path
    // beginning with the prefix (it deletes each reply once handled): a reply that arrives after
    // this has been ignored or applied, so its effect, or the lack of it, can be checked now.
    bool waitSettled(const PetSocial::SocialClient &client, const QString &prefix = QStringLiteral("/")) const
    {
        const LoopbackNetworkAccessManager *network = networkOf(&client);
        return network && QTest::qWaitFor([network, prefix] { return network->settled(prefix); }, 10000);
    }

    // The client's watchdog runs once now, as it does when its interval is up; the rig's tick says
    // how much time has passed. False when the client has no running watchdog.
    static bool watchdog(PetSocial::SocialClient &client)
    {
        QTimer *timer = client.findChild<QTimer *>(QStringLiteral("watchdog"), Qt::FindDirectChildrenOnly);
        return timer && timer->isActive() && QMetaObject::invokeMethod(timer, "timeout");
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
    double tickMs = 1000;        // the clients' boot-time tick (suspend included)
    qint64 wallOffsetMs = 0;     // added to the wall clock the clients read
    qint64 frozenWallMs = -1;    // when set, the clients' wall clock stands still there (plus the offset)
    int requestTimeoutMs = 15000;
    // The whitelist of the portable configuration sections, as the program passes it.
    std::function<bool(const QJsonObject &)> cloudSectionsCheck = validateCloudPortableSections;

private:
    int m_profiles = 0;
    QHash<const QObject *, LoopbackNetworkAccessManager *> m_networks;
};
