#pragma once

#include "fakehttprequest.h"
#include "fakehttpresponse.h"

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtNetwork/QSslCertificate>

#include <functional>
#include <memory>

class FakeHttpServer;
class LoopbackNetworkAccessManager;
class TestCertificateAuthority;

// The program's social web service, faked on 127.0.0.1 over TLS for tests: e-mail codes, sessions
// and devices, profiles, friends, messages, performances and their receipts, the cloud copy of the
// configuration, and the account deletion. It keeps what it received so tests can assert it, and
// answers as scripted when a test says so. It also notes every request that carries a cookie, or
// a bearer token where none belongs (violations()).
class FakeSocialService : public QObject
{
    Q_OBJECT

public:
    // A route's own handler: the request and the caller's account id (empty on unauthenticated routes).
    using Route = std::function<FakeHttpResponse(const FakeHttpRequest &request, const QString &accountId)>;

    explicit FakeSocialService(const QUrl &origin, QObject *parent = nullptr);
    ~FakeSocialService() override;

    bool start();
    quint16 port() const;
    QList<QSslCertificate> authorities() const;
    FakeHttpServer &server() const;
    // The transport for one client: requests to the origin reach this service.
    LoopbackNetworkAccessManager *newNetwork(QObject *parent) const;

    // The service's clock (milliseconds since the epoch); the wall clock unless set.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    qint64 now() const;

    // Accounts and sessions.
    // An account made directly, as if it had signed in elsewhere; its id.
    QString addAccount(const QString &email);
    void setRegistrationOpen(bool open, const QString &invite = QString());
    QString codeFor(const QString &email) const;
    // Every e-mail code the service sends from now on is this one (for tests that cannot ask it).
    void setFixedCode(const QString &code) { m_fixedCode = code; }
    QString accountIdOf(const QString &email) const;
    QJsonObject profileOf(const QString &accountId) const;
    bool tokenLive(const QString &token) const;
    QStringList liveTokens(const QString &accountId) const;
    void setSessionLifetime(qint64 ms) { m_sessionLifetime = ms; }
    void setDeviceLifetime(qint64 ms) { m_deviceLifetime = ms; }
    // Makes every session of the account older than the five minutes a deletion allows.
    void ageSessions(const QString &accountId, qint64 ms);

    // Friends and what travelled between them.
    void makeFriends(const QString &accountA, const QString &accountB);
    // A message the sender's account sent (through the same rules as a post); the stored record.
    QJsonObject addMessage(const QString &senderId, const QString &recipientId, const QString &text);
    // A dance the sender's account sent; the stored record.
    QJsonObject addPerformance(const QString &senderId, const QString &recipientId);
    QJsonArray messages() const { return m_messages; }
    QJsonArray performances() const { return m_performances; }
    int postsWithClientId(const QString &clientId) const;
    int recordsWithClientId(const QString &clientId) const;
    QJsonObject configurationOf(const QString &accountId) const;

    // Visits and joint dances. A claim holds a message or performance open for leaseMs; the sync
    // lists what is held. An activity moves invited -> preparing -> scheduled -> a final status, its
    // revision one higher at every step; the common start is startLeadMs after both sides are ready,
    // and the first "completed" after the dance's end completes it for both.
    void setLeaseMs(qint64 ms) { m_leaseMs = ms; }
    void setStartLeadMs(qint64 ms) { m_startLeadMs = ms; }
    // The activity as the account sees it on the device (localDevice true for the device taking part).
    QJsonObject activityAs(const QString &activityId, const QString &accountId, const QString &deviceId = {}) const;
    QStringList activityIds() const;
    // The statuses the activity went through, in order, starting with "invited".
    QStringList activityHistory(const QString &activityId) const;
    // Changes the activity as the service would on its own (for example "cancelled" by the friend).
    void setActivityStatus(const QString &activityId, const QString &status);
    // Every message id a display was reported for, in order.
    QStringList displayedMessages() const { return m_displayed; }

    // After `skip` requests to the route, the next `times` get this answer instead of the service's own.
    void script(const QByteArray &route, const FakeHttpResponse &response, int times = 1, int skip = 0);
    // The next `times` requests to the route are handled as usual, then delivered this way.
    void deliverAs(const QByteArray &route, FakeHttpResponse::Delivery delivery, int times = 1);
    // The next `times` answers to the route come delayMs late.
    void delay(const QByteArray &route, int delayMs, int times = 1);
    // Changes every sync document before it is sent (empty: none).
    void setSyncFilter(std::function<void(QJsonObject &document, const QString &accountId)> filter);
    // A route of a later feature, or a replacement; authenticated routes get the caller's account id.
    void addRoute(const QByteArray &route, Route handler, bool authenticated = true);

    const QStringList &violations() const { return m_violations; }

private:
    struct Account;
    struct Session;
    struct Friendship;
    struct Activity;

    FakeHttpResponse handle(const FakeHttpRequest &request);
    void installRoutes();
    void installSocialRoutes();
    void installVisitRoutes();
    FakeHttpResponse activityCommand(const QString &command, const QJsonObject &body, const QString &accountId);
    QJsonObject activityView(const Activity &activity, const QString &accountId, const QString &deviceId) const;
    void step(Activity &activity, const QString &status);
    QJsonArray heldIds(const QHash<QString, qint64> &leases, const QJsonArray &records, const QString &accountId) const;
    FakeHttpResponse storeSend(const QString &accountId, const QJsonObject &body, bool dance);
    Account *accountById(const QString &id);
    const Account *accountById(const QString &id) const;
    Friendship *friendship(const QString &a, const QString &b);
    QJsonObject friendRecord(const Friendship &friendship, const QString &viewer) const;
    QJsonObject syncDocument(const QString &accountId) const;
    QJsonArray activitiesOf(const QString &accountId) const;
    Activity *activityById(const QString &id) const;
    QString newFriendCode() const;
    void revokeSessions(const std::function<bool(const Session &)> &match);

    QUrl m_origin;
    std::unique_ptr<TestCertificateAuthority> m_authority;
    std::unique_ptr<FakeHttpServer> m_server;
    std::function<qint64()> m_clock;
    qint64 m_sessionLifetime = 30LL * 24 * 3600 * 1000;
    qint64 m_deviceLifetime = 90LL * 24 * 3600 * 1000;
    bool m_registrationOpen = true;
    QString m_invite;
    QString m_fixedCode;

    struct Challenge
    {
        QString email;
        QString code;
        qint64 expiresAt = 0;
    };
    QHash<QString, Challenge> m_challenges; // by challenge id
    QHash<QString, QString> m_lastCode;     // by e-mail
    QList<std::shared_ptr<Account>> m_accounts;
    QList<std::shared_ptr<Session>> m_sessions;
    QList<std::shared_ptr<Friendship>> m_friendships;
    QJsonArray m_messages;
    QJsonArray m_performances;
    QHash<QString, int> m_postsByClientId;

    struct Scripted
    {
        FakeHttpResponse response;
        int times = 0;
        int skip = 0;
    };
    QHash<QByteArray, QList<Scripted>> m_scripts;
    struct DeliveryPlan
    {
        FakeHttpResponse::Delivery how = FakeHttpResponse::Delivery::Now;
        int times = 0;
        int delayMs = 0;
    };
    QHash<QByteArray, DeliveryPlan> m_deliveries;
    QList<std::shared_ptr<Activity>> m_activities;
    QHash<QString, qint64> m_visitLeases;       // message id -> lease end
    QHash<QString, qint64> m_performanceLeases; // performance id -> lease end
    QStringList m_displayed;
    qint64 m_leaseMs = 60000;
    qint64 m_startLeadMs = 1500;
    QString m_callerDevice; // the device of the session of the request being handled
    std::function<void(QJsonObject &, const QString &)> m_syncFilter;
    QHash<QByteArray, QPair<Route, bool>> m_routes;
    QStringList m_violations;
};
