/*
 * Emulates a social backend over TLS for tests: sign-in by emailed codes, friendships with
 * per-side permission settings, idempotent messages and performances, display leases, a
 * revision-checked configuration record and two-party activities that step through states. Every
 * request enters handle(), which records header violations and clientID counts, consumes scripted
 * responses, authenticates bearer tokens against sessions, dispatches to the route table filled by
 * installRoutes(), and then applies any delivery plan. The authenticated session's device is kept
 * in m_callerDevice and read by activity views during that request. Time comes from now(), which a
 * test clock can replace, and public helpers seed or inspect state directly.
 */
#include "fakesocialservice.h"

#include "fakehttpserver.h"
#include "loopbacknetworkaccessmanager.h"
#include "testcertificateauthority.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonDocument>
#include <QtCore/QRandomGenerator>
#include <QtCore/QUuid>

#include <algorithm>

namespace {

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Eight random 32-bit words, each written as 8 zero-padded hex digits, give a 64-character token.
QString newToken()
{
    QString token;
    for (int i = 0; i < 8; ++i)
        token += QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    return token;
}

// The default body is {"ok": true}; a route passing its own object replaces it entirely.
FakeHttpResponse ok(const QJsonObject &body = QJsonObject{{QStringLiteral("ok"), true}})
{
    return FakeHttpResponse::json(200, body);
}

} // namespace

// One registered user. The email is stored lower-cased so lookups by email ignore case, and
// profile["id"] is the account id used by sessions, friendships and records.
struct FakeSocialService::Account
{
    QString email;
    QJsonObject profile;
    QJsonArray devices;
    QStringList blocked;
    QJsonObject configuration; // {schemaVersion, revision, configuration}, empty when none
};

// A bearer session issued by /v1/auth/verify. handle() authenticates by expiresAt alone, while
// created only feeds the fresh-login rule of account deletion and is moved back by ageSessions().
struct FakeSocialService::Session
{
    QString token;
    QString accountId;
    QString deviceId;
    qint64 created = 0;
    qint64 expiresAt = 0;
};

// A bond between two accounts; friendship() matches a and b in either order and returns the first
// match. version rises on accept and permission changes and is returned by visit claims as
// permissionVersion.
struct FakeSocialService::Friendship
{
    QString a; // who asked
    QString b;
    QString status = QStringLiteral("pending");
    // Each bond gets its own conversation id, which storeSend() copies into every message between
    // the pair.
    QString conversationId = newId();
    int version = 1;
    // Each side's own settings, by account id.
    QHash<QString, QJsonObject> settings;
};

FakeSocialService::FakeSocialService(const QUrl &origin, QObject *parent)
    : QObject(parent)
    , m_origin(origin)
    , m_authority(std::make_unique<TestCertificateAuthority>())
    , m_server(std::make_unique<FakeHttpServer>())
{
    // All traffic goes through handle(), and the route table is filled once here before any
    // request can arrive.
    m_server->setHandler([this](const FakeHttpRequest &request) { return handle(request); });
    installRoutes();
}

FakeSocialService::~FakeSocialService() = default;

bool FakeSocialService::start()
{
    // Same TLS setup as the release service: a leaf for the origin's host, chained to the test
    // authority.
    const TestCertificateAuthority::Issued issued = m_authority->issue(m_origin.host());
    return m_server->listenTls({issued.certificate, m_authority->certificate()}, issued.key);
}

quint16 FakeSocialService::port() const
{
    return m_server->port();
}

QList<QSslCertificate> FakeSocialService::authorities() const
{
    return {m_authority->certificate()};
}

FakeHttpServer &FakeSocialService::server() const
{
    return *m_server;
}

LoopbackNetworkAccessManager *FakeSocialService::newNetwork(QObject *parent) const
{
    return new LoopbackNetworkAccessManager(m_origin, port(), authorities(), parent);
}

qint64 FakeSocialService::now() const
{
    // A test clock replaces wall time for every expiry, lease and timestamp computed in this
    // service.
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

void FakeSocialService::setRegistrationOpen(bool open, const QString &invite)
{
    m_registrationOpen = open;
    m_invite = invite;
}

QString FakeSocialService::codeFor(const QString &email) const
{
    return m_lastCode.value(email.toLower());
}

QString FakeSocialService::accountIdOf(const QString &email) const
{
    // Compares against the lower-cased email and returns the first match's id, or an empty string.
    for (const auto &account : m_accounts) {
        if (account->email == email.toLower())
            return account->profile.value(u"id").toString();
    }
    return {};
}

QJsonObject FakeSocialService::profileOf(const QString &accountId) const
{
    const Account *account = accountById(accountId);
    return account ? account->profile : QJsonObject();
}

// A token counts as live while its session exists, whatever its expiresAt; handle() separately
// rejects expired sessions.
bool FakeSocialService::tokenLive(const QString &token) const
{
    for (const auto &session : m_sessions) {
        if (session->token == token)
            return true;
    }
    return false;
}

QStringList FakeSocialService::liveTokens(const QString &accountId) const
{
    QStringList tokens;
    for (const auto &session : m_sessions) {
        if (session->accountId == accountId)
            tokens.append(session->token);
    }
    return tokens;
}

// Moves creation time back by ms. Ageing by 300001 makes /v1/account/delete answer
// fresh_login_required, since it allows at most 300000 ms between created and now().
void FakeSocialService::ageSessions(const QString &accountId, qint64 ms)
{
    for (const auto &session : m_sessions) {
        if (session->accountId == accountId)
            session->created -= ms;
    }
}

// Seeds a bond that is already accepted, with every permission on for both sides, unlike
// /v1/friends/request, which starts pending with only receiveText on.
void FakeSocialService::makeFriends(const QString &accountA, const QString &accountB)
{
    auto bond = std::make_shared<Friendship>();
    bond->a = accountA;
    bond->b = accountB;
    bond->status = QStringLiteral("accepted");
    const QJsonObject defaults{{QStringLiteral("receiveText"), true}, {QStringLiteral("desktop"), true},
                               {QStringLiteral("receiveActions"), true}, {QStringLiteral("receiveInvites"), true}};
    bond->settings.insert(accountA, defaults);
    bond->settings.insert(accountB, defaults);
    m_friendships.append(bond);
}

int FakeSocialService::postsWithClientId(const QString &clientId) const
{
    // Counts every request whose body carried this clientID, including repeats and rejected ones,
    // because handle() tallies before scripting and routing.
    return m_postsByClientId.value(clientId);
}

// Counts stored records instead, so a retried send that storeSend() deduplicated raises
// postsWithClientId() but not this count.
int FakeSocialService::recordsWithClientId(const QString &clientId) const
{
    int count = 0;
    for (const QJsonArray &list : {m_messages, m_performances}) {
        for (const QJsonValue &record : list)
            count += record.toObject().value(u"clientID").toString() == clientId ? 1 : 0;
    }
    return count;
}

QJsonObject FakeSocialService::configurationOf(const QString &accountId) const
{
    const Account *account = accountById(accountId);
    return account ? account->configuration : QJsonObject();
}

void FakeSocialService::script(const QByteArray &route, const FakeHttpResponse &response, int times, int skip)
{
    // Scripts queue per route and handle() serves the first entry: skip requests pass through to
    // the real route, then the next times requests get response, then the entry is dropped.
    m_scripts[route].append(Scripted{response, times, skip});
}

QString FakeSocialService::addAccount(const QString &email)
{
    auto account = std::make_shared<Account>();
    account->email = email.toLower();
    const QString accountId = newId();
    // The display name is the part of the email before '@', capped at 40 characters.
    account->profile = QJsonObject{{QStringLiteral("id"), accountId},
                                   {QStringLiteral("petID"), newId()},
                                   {QStringLiteral("name"), account->email.section(u'@', 0, 0).left(40)},
                                   {QStringLiteral("friendCode"), newFriendCode()},
                                   {QStringLiteral("characterID"), QStringLiteral("mipo")},
                                   {QStringLiteral("appearance"), QStringLiteral("default")}};
    m_accounts.append(account);
    return accountId;
}

QJsonObject FakeSocialService::addMessage(const QString &senderId, const QString &recipientId, const QString &text)
{
    // Goes through storeSend(), so seeded messages meet the same friendship and permission checks;
    // a rejection has no "message" in its body and yields an empty object.
    const FakeHttpResponse response = storeSend(senderId,
                                                QJsonObject{{QStringLiteral("version"), 1},
                                                            {QStringLiteral("clientID"), newId()},
                                                            {QStringLiteral("recipientID"), recipientId},
                                                            {QStringLiteral("body"), text}},
                                                false);
    return QJsonDocument::fromJson(response.body).object().value(u"message").toObject();
}

QJsonObject FakeSocialService::addPerformance(const QString &senderId, const QString &recipientId)
{
    const FakeHttpResponse response = storeSend(senderId,
                                                QJsonObject{{QStringLiteral("version"), 1},
                                                            {QStringLiteral("clientID"), newId()},
                                                            {QStringLiteral("recipientID"), recipientId},
                                                            {QStringLiteral("action"), QStringLiteral("dance_brimo")}},
                                                true);
    return QJsonDocument::fromJson(response.body).object().value(u"performance").toObject();
}

void FakeSocialService::deliverAs(const QByteArray &route, FakeHttpResponse::Delivery delivery, int times)
{
    // One plan per route replaces any earlier one, and handle() applies it to the route's next
    // times non-scripted responses.
    m_deliveries.insert(route, DeliveryPlan{delivery, times, 0});
}

void FakeSocialService::delay(const QByteArray &route, int delayMs, int times)
{
    // A delay reuses the delivery mechanism with Delivery::Delay and delayMs.
    m_deliveries.insert(route, DeliveryPlan{FakeHttpResponse::Delivery::Delay, times, delayMs});
}

void FakeSocialService::setSyncFilter(std::function<void(QJsonObject &, const QString &)> filter)
{
    // The filter edits each sync document for the given account just before it is returned.
    m_syncFilter = std::move(filter);
}

void FakeSocialService::addRoute(const QByteArray &route, Route handler, bool authenticated)
{
    // The flag marks routes that need a live bearer session; on those, handle() passes the
    // session's account id, and other routes get an empty one.
    m_routes.insert(route, {std::move(handler), authenticated});
}

FakeSocialService::Account *FakeSocialService::accountById(const QString &id)
{
    for (const auto &account : m_accounts) {
        if (account->profile.value(u"id").toString() == id)
            return account.get();
    }
    return nullptr;
}

const FakeSocialService::Account *FakeSocialService::accountById(const QString &id) const
{
    // Reuses the non-const lookup; the cast only lets it call that overload, and nothing is
    // modified.
    return const_cast<FakeSocialService *>(this)->accountById(id);
}

FakeSocialService::Friendship *FakeSocialService::friendship(const QString &a, const QString &b)
{
    for (const auto &bond : m_friendships) {
        if ((bond->a == a && bond->b == b) || (bond->a == b && bond->b == a))
            return bond.get();
    }
    return nullptr;
}

QString FakeSocialService::newFriendCode() const
{
    return QStringLiteral("%1%2")
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))
        .toUpper();
}

// Erase-remove over all sessions, shared by logout, account deletion and device revocation.
void FakeSocialService::revokeSessions(const std::function<bool(const Session &)> &match)
{
    m_sessions.erase(std::remove_if(m_sessions.begin(), m_sessions.end(),
                                    [&match](const std::shared_ptr<Session> &session) { return match(*session); }),
                     m_sessions.end());
}

QJsonObject FakeSocialService::friendRecord(const Friendship &bond, const QString &viewer) const
{
    // The viewer's own flags come from its settings, while canSend, canSendActions and canInvite
    // need an accepted bond plus the peer's matching setting. A pending bond gives canSend false
    // even when the peer allows text.
    const QString peer = bond.a == viewer ? bond.b : bond.a;
    const QJsonObject mine = bond.settings.value(viewer);
    const QJsonObject theirs = bond.settings.value(peer);
    const bool accepted = bond.status == QLatin1String("accepted");
    return QJsonObject{{QStringLiteral("profile"), profileOf(peer)},
                       {QStringLiteral("status"), bond.status},
                       {QStringLiteral("requestedBy"), bond.a},
                       {QStringLiteral("version"), bond.version},
                       {QStringLiteral("receiveText"), mine.value(u"receiveText").toBool()},
                       {QStringLiteral("desktop"), mine.value(u"desktop").toBool()},
                       {QStringLiteral("canSend"), accepted && theirs.value(u"receiveText").toBool()},
                       {QStringLiteral("receiveActions"), mine.value(u"receiveActions").toBool()},
                       {QStringLiteral("canSendActions"), accepted && theirs.value(u"receiveActions").toBool()},
                       {QStringLiteral("receiveInvites"), mine.value(u"receiveInvites").toBool()},
                       {QStringLiteral("canInvite"), accepted && theirs.value(u"receiveInvites").toBool()}};
}

// Builds everything a signed-in client syncs: friends as this account sees them, its blocked list
// and devices, records it sent or received, its activities, and record ids it holds an unexpired
// lease on.
QJsonObject FakeSocialService::syncDocument(const QString &accountId) const
{
    const Account *account = accountById(accountId);
    QJsonArray friendList;
    for (const auto &bond : m_friendships) {
        if (bond->a == accountId || bond->b == accountId)
            friendList.append(friendRecord(*bond, accountId));
    }
    // Keeps the records where the account is sender or recipient.
    const auto involving = [&accountId](const QJsonArray &records) {
        QJsonArray mine;
        for (const QJsonValue &record : records) {
            const QJsonObject object = record.toObject();
            if (object.value(u"senderID").toString() == accountId || object.value(u"recipientID").toString() == accountId)
                mine.append(object);
        }
        return mine;
    };
    QJsonObject document{{QStringLiteral("version"), 1},
                         {QStringLiteral("serverTime"), double(now())},
                         {QStringLiteral("profile"), account->profile},
                         {QStringLiteral("friends"), friendList},
                         {QStringLiteral("blocked"), QJsonArray::fromStringList(account->blocked)},
                         {QStringLiteral("devices"), account->devices},
                         {QStringLiteral("messages"), involving(m_messages)},
                         {QStringLiteral("performances"), involving(m_performances)},
                         {QStringLiteral("activities"), activitiesOf(accountId)},
                         {QStringLiteral("activeVisits"), heldIds(m_visitLeases, m_messages, accountId)},
                         {QStringLiteral("activePerformances"), heldIds(m_performanceLeases, m_performances, accountId)}};
    // The filter runs last, so it sees and may alter the complete document.
    if (m_syncFilter)
        m_syncFilter(document, accountId);
    return document;
}

FakeHttpResponse FakeSocialService::handle(const FakeHttpRequest &request)
{
    const QByteArray route = request.route();
    // Sign-in routes must carry neither cookies nor a bearer token. Violations are only recorded,
    // and the request still proceeds.
    const bool signInRoute = route == "/v1/auth/request" || route == "/v1/auth/verify";
    if (request.hasHeader("Cookie"))
        m_violations.append(QStringLiteral("cookie sent to ") + QString::fromUtf8(route));
    if (signInRoute && request.hasHeader("Authorization"))
        m_violations.append(QStringLiteral("token sent to ") + QString::fromUtf8(route));
    // Counted before scripting or authentication, so scripted and unauthorized requests count too.
    const QString clientId = request.json().value(u"clientID").toString();
    if (!clientId.isEmpty())
        m_postsByClientId[clientId] += 1;

    // With script(route, r, 2, 1), the first request decrements skip and falls through to the real
    // route, the second gets r with times left at 1, and the third gets r and removes the entry.
    auto scripted = m_scripts.find(route);
    if (scripted != m_scripts.end() && !scripted->isEmpty() && scripted->first().skip > 0) {
        --scripted->first().skip;
    } else if (scripted != m_scripts.end() && !scripted->isEmpty()) {
        Scripted &next = scripted->first();
        const FakeHttpResponse response = next.response;
        if (--next.times <= 0)
            scripted->removeFirst();
        // Returned before the delivery plan below, so deliverAs() and delay() never alter scripted
        // answers.
        return response;
    }

    // Routes absent from the table answer 404.
    FakeHttpResponse response = FakeHttpResponse::error(404, QStringLiteral("not_found"));
    const auto found = m_routes.constFind(route);
    if (found != m_routes.constEnd()) {
        QString accountId;
        bool allowed = true;
        // Every session is scanned, and the last one whose token equals the bearer and has not
        // expired decides. A match also sets m_callerDevice for activity views; without a match it
        // keeps its previous value. A matching session whose account is gone gives 401.
        if (found->second) {
            allowed = false;
            for (const auto &session : m_sessions) {
                if (!request.bearer().isEmpty() && session->token == request.bearer() && session->expiresAt > now()) {
                    accountId = session->accountId;
                    m_callerDevice = session->deviceId;
                    allowed = accountById(accountId) != nullptr;
                }
            }
        }
        response = allowed ? found->first(request, accountId) : FakeHttpResponse::error(401, QStringLiteral("unauthorized"));
    }
    // A plan applies to any non-scripted response on the route, including 401 and 404, and is
    // erased after its last use.
    auto delivery = m_deliveries.find(route);
    if (delivery != m_deliveries.end() && delivery->times > 0) {
        response.delivery = delivery->how;
        response.delayMs = delivery->delayMs;
        if (--delivery->times <= 0)
            m_deliveries.erase(delivery);
    }
    return response;
}

void FakeSocialService::installRoutes()
{
    // The product must match and the email contain '@'. An email with no account needs open
    // registration or the configured invite, while existing accounts may always request.
    addRoute("/v1/auth/request", [this](const FakeHttpRequest &request, const QString &) {
        const QJsonObject body = request.json();
        const QString email = body.value(u"email").toString();
        if (body.value(u"product").toString() != QLatin1String("pet-mipo") || !email.contains(u'@'))
            return FakeHttpResponse::error(400, QStringLiteral("email"));
        if (accountIdOf(email).isEmpty() && !m_registrationOpen
            && (m_invite.isEmpty() || body.value(u"invite").toString() != m_invite))
            return FakeHttpResponse::error(403, QStringLiteral("registration_closed"));
        // The code is m_fixedCode when set, else six zero-padded random digits such as "004217",
        // valid for 600000 ms (10 minutes).
        const QString challengeId = newId();
        const QString code = !m_fixedCode.isEmpty()
            ? m_fixedCode
            : QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(1000000), 6, 10, QLatin1Char('0'));
        const qint64 expiresAt = now() + 600000;
        m_challenges.insert(challengeId, Challenge{email, code, expiresAt});
        // Keyed by the email exactly as sent, so tests can read back the last code issued.
        m_lastCode.insert(email, code);
        return ok(QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("challengeID"), challengeId},
                              {QStringLiteral("expiresAt"), double(expiresAt)}, {QStringLiteral("retryAfter"), 60}});
    }, false);

    addRoute("/v1/auth/verify", [this](const FakeHttpRequest &request, const QString &) {
        const QJsonObject body = request.json();
        // Unknown challenge, wrong code, expiry or wrong product all give the same 400. Success
        // removes the challenge, so each code works once.
        const auto challenge = m_challenges.constFind(body.value(u"challengeID").toString());
        if (challenge == m_challenges.constEnd() || challenge->code != body.value(u"code").toString()
            || challenge->expiresAt <= now() || body.value(u"product").toString() != QLatin1String("pet-mipo"))
            return FakeHttpResponse::error(400, QStringLiteral("invalid_code"));
        const QString email = challenge->email;
        m_challenges.remove(body.value(u"challengeID").toString());
        // The first successful verification for an email creates its account.
        QString accountId = accountIdOf(email);
        if (accountId.isEmpty())
            accountId = addAccount(email);
        Account *account = accountById(accountId);
        const QString deviceId = body.value(u"deviceID").toString();
        // Signing in again with the same deviceID replaces that device's entry rather than adding
        // a second one, refreshing its name (cut to 40), creation time and expiry.
        QJsonArray devices;
        for (const QJsonValue &device : account->devices) {
            if (device.toObject().value(u"id").toString() != deviceId)
                devices.append(device);
        }
        devices.append(QJsonObject{{QStringLiteral("id"), deviceId},
                                   {QStringLiteral("name"), body.value(u"deviceName").toString().left(40)},
                                   {QStringLiteral("created"), double(now())},
                                   {QStringLiteral("expires"), double(now() + m_deviceLifetime)}});
        account->devices = devices;
        // Each verification issues a new session, and earlier sessions for the same device stay in
        // place.
        auto session = std::make_shared<Session>();
        session->token = newToken();
        session->accountId = accountId;
        session->deviceId = deviceId;
        session->created = now();
        session->expiresAt = now() + m_sessionLifetime;
        m_sessions.append(session);
        return ok(QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("token"), session->token},
                              {QStringLiteral("expiresAt"), double(session->expiresAt)},
                              {QStringLiteral("profile"), account->profile}});
    }, false);

    addRoute("/v1/logout", [this](const FakeHttpRequest &request, const QString &) {
        // Revokes only the session whose token made this request, leaving the account's other
        // devices signed in.
        const QString token = request.bearer();
        revokeSessions([&token](const Session &session) { return session.token == token; });
        return ok();
    });

    addRoute("/v1/account/delete", [this](const FakeHttpRequest &request, const QString &accountId) {
        if (request.json().value(u"confirmation").toString() != QLatin1String("DELETE"))
            return FakeHttpResponse::error(400, QStringLiteral("invalid_input"));
        // The calling session must have been created at most 300000 ms (5 minutes) ago; otherwise
        // deletion is refused.
        for (const auto &session : m_sessions) {
            if (session->token == request.bearer() && now() - session->created > 300000)
                return FakeHttpResponse::error(403, QStringLiteral("fresh_login_required"));
        }
        // Removes the account's sessions, every bond it is part of and every message or
        // performance it sent or received, then the account itself.
        revokeSessions([&accountId](const Session &session) { return session.accountId == accountId; });
        m_friendships.erase(std::remove_if(m_friendships.begin(), m_friendships.end(),
                                           [&accountId](const std::shared_ptr<Friendship> &bond) {
                                               return bond->a == accountId || bond->b == accountId;
                                           }),
                            m_friendships.end());
        for (QJsonArray *list : {&m_messages, &m_performances}) {
            QJsonArray kept;
            for (const QJsonValue &record : *list) {
                const QJsonObject object = record.toObject();
                if (object.value(u"senderID").toString() != accountId && object.value(u"recipientID").toString() != accountId)
                    kept.append(object);
            }
            *list = kept;
        }
        m_accounts.erase(std::remove_if(m_accounts.begin(), m_accounts.end(),
                                        [&accountId](const std::shared_ptr<Account> &account) {
                                            return account->profile.value(u"id").toString() == accountId;
                                        }),
                         m_accounts.end());
        return ok();
    });

    addRoute("/v1/sync", [this](const FakeHttpRequest &, const QString &accountId) {
        return FakeHttpResponse::json(200, syncDocument(accountId));
    });
    installSocialRoutes();
    installVisitRoutes();
}

// Sends are idempotent by the sender's clientID: a repeated post answers with the first record.
FakeHttpResponse FakeSocialService::storeSend(const QString &accountId, const QJsonObject &body, bool dance)
{
    const QString recipient = body.value(u"recipientID").toString();
    const QString clientId = body.value(u"clientID").toString();
    QJsonArray &list = dance ? m_performances : m_messages;
    // Deduplication runs before the permission checks, so a retry still returns the first record
    // even after the bond has changed.
    for (const QJsonValue &existing : list) {
        const QJsonObject stored = existing.toObject();
        if (stored.value(u"senderID").toString() == accountId && stored.value(u"clientID").toString() == clientId)
            return FakeHttpResponse::json(200, QJsonObject{{QStringLiteral("version"), 1},
                                                           {dance ? QStringLiteral("performance") : QStringLiteral("message"), stored}});
    }
    // Permission is read from the recipient's side of the bond: a message needs an accepted bond
    // and settings[recipient].receiveText true, and a performance needs receiveActions; otherwise
    // 403.
    Friendship *bond = friendship(accountId, recipient);
    const char *permission = dance ? "receiveActions" : "receiveText";
    if (!bond || bond->status != QLatin1String("accepted")
        || !bond->settings.value(recipient).value(QLatin1String(permission)).toBool())
        return FakeHttpResponse::error(403, dance ? QStringLiteral("action_not_authorized") : QStringLiteral("not_authorized"));
    const QJsonObject sender = profileOf(accountId);
    QJsonObject stored{{QStringLiteral("version"), 1},
                       {QStringLiteral("id"), newId()},
                       {QStringLiteral("clientID"), clientId},
                       {QStringLiteral("senderID"), accountId},
                       {QStringLiteral("recipientID"), recipient},
                       {QStringLiteral("senderPetID"), sender.value(u"petID")},
                       {QStringLiteral("senderName"), sender.value(u"name")},
                       {QStringLiteral("characterID"), QStringLiteral("mipo")},
                       {QStringLiteral("appearance"), sender.value(u"appearance")},
                       {QStringLiteral("acceptedAt"), double(now())}};
    if (dance) {
        stored.insert(QStringLiteral("action"), QStringLiteral("dance_brimo"));
        // A performance stays displayable for 120000 ms (2 minutes), and its progress fields start
        // as null for receipts to fill.
        stored.insert(QStringLiteral("displayExpiresAt"), double(now() + 120000));
        for (const char *key : {"receivedAt", "startedAt", "endedAt", "result"})
            stored.insert(QLatin1String(key), QJsonValue::Null);
    } else {
        stored.insert(QStringLiteral("conversationID"), bond->conversationId);
        stored.insert(QStringLiteral("body"), body.value(u"body"));
        // replyTo is kept only when it is a string; anything else is stored as null.
        stored.insert(QStringLiteral("replyTo"), body.value(u"replyTo").isString() ? body.value(u"replyTo") : QJsonValue());
        // Messages stay displayable for 30 days: 30 × 24 × 3600 × 1000 = 2592000000 ms, computed
        // in 64 bits through 30LL.
        stored.insert(QStringLiteral("displayExpiresAt"), double(now() + 30LL * 24 * 3600 * 1000));
        stored.insert(QStringLiteral("deliveredAt"), QJsonValue::Null);
        stored.insert(QStringLiteral("readAt"), QJsonValue::Null);
    }
    list.append(stored);
    return FakeHttpResponse::json(200, QJsonObject{{QStringLiteral("version"), 1},
                                                   {dance ? QStringLiteral("performance") : QStringLiteral("message"), stored}});
}

void FakeSocialService::installSocialRoutes()
{
    // Returns the index of the record whose "id" matches, or -1.
    const auto record = [](const QJsonArray &list, const QString &id) -> qsizetype {
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list.at(i).toObject().value(u"id").toString() == id)
                return i;
        }
        return -1;
    };

    addRoute("/v1/profile", [this](const FakeHttpRequest &request, const QString &accountId) {
        const QString name = request.json().value(u"name").toString();
        // Names must be non-blank after trimming and at most 40 characters, the same cap as
        // generated names.
        if (name.trimmed().isEmpty() || name.size() > 40)
            return FakeHttpResponse::error(400, QStringLiteral("invalid_input"));
        accountById(accountId)->profile.insert(QStringLiteral("name"), name);
        return ok();
    });

    addRoute("/v1/friends/request", [this](const FakeHttpRequest &request, const QString &accountId) {
        const QString code = request.json().value(u"friendCode").toString();
        QString peer;
        // The last account with a matching friend code wins; an unknown code leaves peer empty.
        for (const auto &account : m_accounts) {
            if (account->profile.value(u"friendCode").toString() == code)
                peer = account->profile.value(u"id").toString();
        }
        // An unknown code, the caller's own code, an existing bond in either order and a target
        // who blocked the caller all give the same 404. A new bond starts pending with only
        // receiveText on for both sides.
        if (peer.isEmpty() || peer == accountId || friendship(accountId, peer)
            || accountById(peer)->blocked.contains(accountId))
            return FakeHttpResponse::error(404, QStringLiteral("friend_unavailable"));
        auto bond = std::make_shared<Friendship>();
        bond->a = accountId;
        bond->b = peer;
        const QJsonObject defaults{{QStringLiteral("receiveText"), true}, {QStringLiteral("desktop"), false},
                                   {QStringLiteral("receiveActions"), false}, {QStringLiteral("receiveInvites"), false}};
        bond->settings.insert(accountId, defaults);
        bond->settings.insert(peer, defaults);
        m_friendships.append(bond);
        return ok();
    });

    addRoute("/v1/friends/change", [this](const FakeHttpRequest &request, const QString &accountId) {
        const QJsonObject body = request.json();
        const QString peer = body.value(u"peerID").toString();
        const QString action = body.value(u"action").toString();
        Account *account = accountById(accountId);
        // Unblocking needs no bond and succeeds even when the peer was not blocked.
        if (action == QLatin1String("unblock")) {
            account->blocked.removeAll(peer);
            return ok();
        }
        Friendship *bond = friendship(accountId, peer);
        // Blocking records the peer once and drops any bond between the two.
        if (action == QLatin1String("block")) {
            if (!account->blocked.contains(peer))
                account->blocked.append(peer);
            m_friendships.removeIf([bond](const std::shared_ptr<Friendship> &item) { return item.get() == bond; });
            return ok();
        }
        if (!bond)
            return FakeHttpResponse::error(404, QStringLiteral("not_authorized"));
        // Only the side that did not ask can accept, and only while the bond is pending; otherwise
        // 409.
        if (action == QLatin1String("accept")) {
            if (bond->a == accountId || bond->status != QLatin1String("pending"))
                return FakeHttpResponse::error(409, QStringLiteral("not_authorized"));
            bond->status = QStringLiteral("accepted");
        } else if (action == QLatin1String("remove")) {
            m_friendships.removeIf([bond](const std::shared_ptr<Friendship> &item) { return item.get() == bond; });
            return ok();
        } else if (action == QLatin1String("permissions")) {
            QJsonObject &mine = bond->settings[accountId];
            for (const char *key : {"receiveText", "desktop", "receiveActions"})
                mine.insert(QLatin1String(key), body.value(QLatin1String(key)).toBool());
        } else {
            return FakeHttpResponse::error(400, QStringLiteral("invalid_input"));
        }
        // Accept and permission changes bump the bond's version; removal and blocking return
        // before this.
        ++bond->version;
        return ok();
    });

    addRoute("/v1/friends/activity-permission", [this](const FakeHttpRequest &request, const QString &accountId) {
        const QJsonObject body = request.json();
        Friendship *bond = friendship(accountId, body.value(u"peerID").toString());
        if (!bond)
            return FakeHttpResponse::error(404, QStringLiteral("not_authorized"));
        // Sets only the caller's receiveInvites, which is what the peer's activity invites check.
        bond->settings[accountId].insert(QStringLiteral("receiveInvites"), body.value(u"enabled").toBool());
        ++bond->version;
        return ok();
    });

    addRoute("/v1/devices/revoke", [this](const FakeHttpRequest &request, const QString &accountId) {
        const QString deviceId = request.json().value(u"deviceID").toString();
        Account *account = accountById(accountId);
        QJsonArray kept;
        for (const QJsonValue &device : account->devices) {
            if (device.toObject().value(u"id").toString() != deviceId)
                kept.append(device);
        }
        // An unchanged size means no device had that id.
        if (kept.size() == account->devices.size())
            return FakeHttpResponse::error(404, QStringLiteral("not_found"));
        account->devices = kept;
        // Sessions opened on the revoked device end with it.
        revokeSessions([&](const Session &session) { return session.accountId == accountId && session.deviceId == deviceId; });
        return ok();
    });

    addRoute("/v1/messages/send", [this](const FakeHttpRequest &request, const QString &accountId) {
        return storeSend(accountId, request.json(), false);
    });
    addRoute("/v1/performances/send", [this](const FakeHttpRequest &request, const QString &accountId) {
        return storeSend(accountId, request.json(), true);
    });

    addRoute("/v1/messages/receipt", [this, record](const FakeHttpRequest &request, const QString &accountId) {
        const QJsonObject body = request.json();
        const qsizetype index = record(m_messages, body.value(u"messageID").toString());
        const QString kind = body.value(u"kind").toString();
        // Only the message's recipient may mark it, and an unknown id also gives 404.
        if (index < 0 || m_messages.at(index).toObject().value(u"recipientID").toString() != accountId)
            return FakeHttpResponse::error(404, QStringLiteral("not_found"));
        QJsonObject stored = m_messages.at(index).toObject();
        if (kind != QLatin1String("read") && kind != QLatin1String("received"))
            return FakeHttpResponse::error(400, QStringLiteral("invalid_input"));
        // "received" sets deliveredAt, and "read" sets both timestamps, each only while still
        // null, so the first time is kept.
        if (stored.value(u"deliveredAt").isNull())
            stored.insert(QStringLiteral("deliveredAt"), double(now()));
        if (kind == QLatin1String("read") && stored.value(u"readAt").isNull())
            stored.insert(QStringLiteral("readAt"), double(now()));
        m_messages[index] = stored;
        return ok();
    });

    addRoute("/v1/performances/receipt", [this, record](const FakeHttpRequest &request, const QString &accountId) {
        const QJsonObject body = request.json();
        const qsizetype index = record(m_performances, body.value(u"performanceID").toString());
        if (index < 0 || m_performances.at(index).toObject().value(u"recipientID").toString() != accountId)
            return FakeHttpResponse::error(404, QStringLiteral("not_found"));
        QJsonObject stored = m_performances.at(index).toObject();
        const QString kind = body.value(u"kind").toString();
        // Any kind other than "received" or "started" counts as an end: it sets endedAt and stores
        // the kind as result, so "completed" gives result "completed". Repeated receipts overwrite
        // their timestamps.
        const QString timeKey = kind == QLatin1String("received") ? QStringLiteral("receivedAt")
            : kind == QLatin1String("started")                    ? QStringLiteral("startedAt")
                                                                   : QStringLiteral("endedAt");
        stored.insert(timeKey, double(now()));
        if (timeKey == QLatin1String("endedAt"))
            stored.insert(QStringLiteral("result"), kind);
        m_performances[index] = stored;
        return ok();
    });

    addRoute("/v1/configuration/get", [this](const FakeHttpRequest &, const QString &accountId) {
        // A missing record is returned as JSON null rather than an empty object.
        const QJsonObject stored = accountById(accountId)->configuration;
        return FakeHttpResponse::json(200, QJsonObject{{QStringLiteral("version"), 1},
                                                       {QStringLiteral("record"), stored.isEmpty() ? QJsonValue() : QJsonValue(stored)}});
    });

    addRoute("/v1/configuration/put", [this](const FakeHttpRequest &request, const QString &accountId) {
        const QJsonObject body = request.json();
        Account *account = accountById(accountId);
        // Optimistic concurrency: expectedRevision must equal the stored revision, which is null
        // while no record exists. Every successful put gets a fresh uuid revision.
        const QJsonValue current = account->configuration.isEmpty() ? QJsonValue() : account->configuration.value(u"revision");
        if (body.value(u"expectedRevision") != current)
            return FakeHttpResponse::error(409, QStringLiteral("revision_conflict"));
        // The revision check comes first, so a stale revision is reported as a conflict even when
        // the input is also invalid.
        if (body.value(u"schemaVersion") != QJsonValue(1) || !body.value(u"configuration").isObject())
            return FakeHttpResponse::error(400, QStringLiteral("invalid_input"));
        account->configuration = QJsonObject{{QStringLiteral("schemaVersion"), 1},
                                             {QStringLiteral("revision"), newId()},
                                             {QStringLiteral("configuration"), body.value(u"configuration")}};
        return FakeHttpResponse::json(200, QJsonObject{{QStringLiteral("version"), 1},
                                                       {QStringLiteral("record"), account->configuration}});
    });
}

// One invitation to act together, identified by the id the client chose. Status goes invited,
// preparing, scheduled, then a final state. revision rises on every step, and history lists each
// distinct status in order.
struct FakeSocialService::Activity
{
    QString id;
    QString initiator;
    QString recipient;
    QString initiatorDevice;
    QString recipientDevice; // empty until the recipient accepts on a device
    QString status = QStringLiteral("invited");
    int revision = 1;
    qint64 createdAt = 0;
    qint64 expiresAt = 0;
    QJsonValue startAt = QJsonValue::Null;
    bool initiatorReady = false, recipientReady = false;
    bool initiatorStarted = false, recipientStarted = false;
    bool initiatorDone = false, recipientDone = false;
    QStringList history{QStringLiteral("invited")};
};

namespace {

// The fixed duration reported as durationMS, which also sets the earliest accepted completion.
constexpr qint64 kDanceMs = 12375;
// Window to accept an invite, restarted when the recipient accepts.
constexpr qint64 kInvitationMs = 120000;

// The three statuses in which commands can still change an activity; every other status is final.
bool isOpen(const QString &status)
{
    return status == QLatin1String("invited") || status == QLatin1String("preparing")
        || status == QLatin1String("scheduled");
}

} // namespace

FakeSocialService::Activity *FakeSocialService::activityById(const QString &id) const
{
    for (const auto &activity : m_activities) {
        if (activity->id == id)
            return activity.get();
    }
    return nullptr;
}

QJsonObject FakeSocialService::activityView(const Activity &activity, const QString &accountId,
                                            const QString &deviceId) const
{
    // Views depend on the viewer. localDevice is true only when the viewer's side is bound to the
    // requesting device, so the recipient sees false until it accepts, because recipientDevice is
    // empty before that.
    const bool initiator = activity.initiator == accountId;
    const QString device = initiator ? activity.initiatorDevice : activity.recipientDevice;
    return QJsonObject{{QStringLiteral("version"), 1},
                       {QStringLiteral("id"), activity.id},
                       {QStringLiteral("initiator"), profileOf(activity.initiator)},
                       {QStringLiteral("recipient"), profileOf(activity.recipient)},
                       {QStringLiteral("action"), QStringLiteral("dance_brimo")},
                       {QStringLiteral("durationMS"), double(kDanceMs)},
                       {QStringLiteral("status"), activity.status},
                       {QStringLiteral("revision"), activity.revision},
                       {QStringLiteral("createdAt"), double(activity.createdAt)},
                       {QStringLiteral("expiresAt"), double(activity.expiresAt)},
                       {QStringLiteral("startAt"), activity.startAt},
                       {QStringLiteral("localDevice"), !device.isEmpty() && device == deviceId},
                       {QStringLiteral("initiatorReady"), activity.initiatorReady},
                       {QStringLiteral("recipientReady"), activity.recipientReady},
                       {QStringLiteral("initiatorStarted"), activity.initiatorStarted},
                       {QStringLiteral("recipientStarted"), activity.recipientStarted},
                       {QStringLiteral("initiatorDone"), activity.initiatorDone},
                       {QStringLiteral("recipientDone"), activity.recipientDone}};
}

QJsonObject FakeSocialService::activityAs(const QString &activityId, const QString &accountId,
                                          const QString &deviceId) const
{
    const Activity *activity = activityById(activityId);
    return activity ? activityView(*activity, accountId, deviceId) : QJsonObject();
}

QStringList FakeSocialService::activityIds() const
{
    QStringList ids;
    for (const auto &activity : m_activities)
        ids.append(activity->id);
    return ids;
}

QStringList FakeSocialService::activityHistory(const QString &activityId) const
{
    const Activity *activity = activityById(activityId);
    return activity ? activity->history : QStringList();
}

void FakeSocialService::step(Activity &activity, const QString &status)
{
    // Every step raises revision even when the status stays, so ready and started flag changes are
    // visible; history grows only on a real change.
    ++activity.revision;
    if (status != activity.status) {
        activity.status = status;
        activity.history.append(status);
    }
}

void FakeSocialService::setActivityStatus(const QString &activityId, const QString &status)
{
    // Test hook that forces a status through step() without the command rules.
    if (Activity *activity = activityById(activityId))
        step(*activity, status);
}

QJsonArray FakeSocialService::activitiesOf(const QString &accountId) const
{
    QJsonArray list;
    for (const auto &activity : m_activities) {
        if (activity->initiator == accountId || activity->recipient == accountId)
            list.append(activityView(*activity, accountId, m_callerDevice));
    }
    return list;
}

QJsonArray FakeSocialService::heldIds(const QHash<QString, qint64> &leases, const QJsonArray &records,
                                      const QString &accountId) const
{
    QJsonArray ids;
    for (const QJsonValue &value : records) {
        const QJsonObject record = value.toObject();
        const QString id = record.value(u"id").toString();
        // Counts only records this account received whose lease lies in the future; a never-leased
        // id reads as 0 and is skipped.
        if (record.value(u"recipientID").toString() == accountId && leases.value(id) > now())
            ids.append(id);
    }
    return ids;
}

FakeHttpResponse FakeSocialService::activityCommand(const QString &command, const QJsonObject &body,
                                                    const QString &accountId)
{
    const QString id = body.value(u"activityID").toString();
    // Every command needs version 1 and an activityID that parses as a uuid.
    if (body.value(u"version") != QJsonValue(1) || QUuid::fromString(id).isNull())
        return FakeHttpResponse::error(400, QStringLiteral("invalid_input"));
    Activity *activity = activityById(id);
    if (command == QLatin1String("invite")) {
        const QString recipient = body.value(u"recipientID").toString();
        Friendship *bond = friendship(accountId, recipient);
        // An invite needs an id not yet used, an accepted bond whose recipient side allows
        // invites, and the single supported action. The caller's device becomes the initiator's
        // device.
        if (activity || !bond || bond->status != QLatin1String("accepted")
            || !bond->settings.value(recipient).value(u"receiveInvites").toBool()
            || body.value(u"action").toString() != QLatin1String("dance_brimo"))
            return FakeHttpResponse::error(403, QStringLiteral("activity_not_authorized"));
        auto created = std::make_shared<Activity>();
        created->id = id;
        created->initiator = accountId;
        created->recipient = recipient;
        created->initiatorDevice = m_callerDevice;
        created->createdAt = now();
        created->expiresAt = now() + kInvitationMs;
        m_activities.append(created);
        activity = created.get();
    } else {
        if (!activity || (activity->initiator != accountId && activity->recipient != accountId))
            return FakeHttpResponse::error(404, QStringLiteral("not_found"));
        const bool initiator = activity->initiator == accountId;
        // Expiry is lazy: an open activity past expiresAt turns expired when its next command
        // arrives, before that command is judged.
        if (isOpen(activity->status) && activity->expiresAt <= now())
            step(*activity, QStringLiteral("expired"));
        const bool open = isOpen(activity->status);
        if (!open) {
            // A finished activity stays as it ended; every command learns how.
        } else if (command == QLatin1String("accept")) {
            // Only the recipient accepts, and only from invited; this binds its device and
            // restarts the 120000 ms window.
            if (initiator || activity->status != QLatin1String("invited"))
                return FakeHttpResponse::error(409, QStringLiteral("activity_not_authorized"));
            activity->recipientDevice = m_callerDevice;
            activity->expiresAt = now() + kInvitationMs;
            step(*activity, QStringLiteral("preparing"));
        } else if (command == QLatin1String("ready")) {
            (initiator ? activity->initiatorReady : activity->recipientReady) = true;
            // Ready marks the caller's side. Once both are ready while preparing, start is set
            // m_startLeadMs ahead and status becomes scheduled; with a lead of 3000 at now 10000,
            // startAt is 13000.
            if (activity->initiatorReady && activity->recipientReady && activity->status == QLatin1String("preparing")) {
                activity->startAt = double(now() + m_startLeadMs);
                step(*activity, QStringLiteral("scheduled"));
            } else {
                step(*activity, activity->status);
            }
        } else if (command == QLatin1String("started") && activity->status == QLatin1String("scheduled")) {
            (initiator ? activity->initiatorStarted : activity->recipientStarted) = true;
            step(*activity, activity->status);
        } else if (command == QLatin1String("completed") && activity->status == QLatin1String("scheduled")) {
            // A little slack for the two clocks' estimates of the common end.
            if (now() < qint64(activity->startAt.toDouble()) + kDanceMs - 500)
                return FakeHttpResponse::error(409, QStringLiteral("too_early"));
            // Once the dance's time is over, the first side to report it completes the dance for both.
            (initiator ? activity->initiatorDone : activity->recipientDone) = true;
            // With startAt 13000, completion is accepted from 13000 + 12375 − 500 = 24875 on, and
            // earlier attempts get too_early.
            step(*activity, QStringLiteral("completed"));
        } else if (command == QLatin1String("cancel") || command == QLatin1String("failed")) {
            // Either side may cancel or report failure while the activity is open.
            step(*activity, command == QLatin1String("cancel") ? QStringLiteral("cancelled") : QStringLiteral("failed"));
        } else if (command == QLatin1String("decline")) {
            if (initiator)
                return FakeHttpResponse::error(409, QStringLiteral("activity_not_authorized"));
            step(*activity, QStringLiteral("declined"));
        } else if (command != QLatin1String("pulse")) {
            return FakeHttpResponse::error(409, QStringLiteral("invalid_state"));
        }
    }
    // A finished activity also reaches this point, so every command on it returns 200 with the
    // final state.
    return FakeHttpResponse::json(200, QJsonObject{{QStringLiteral("version"), 1},
                                                   {QStringLiteral("activity"), activityView(*activity, accountId, m_callerDevice)},
                                                   {QStringLiteral("serverTime"), double(now())}});
}

void FakeSocialService::installVisitRoutes()
{
    const auto indexOf = [](const QJsonArray &list, const QString &id) -> qsizetype {
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list.at(i).toObject().value(u"id").toString() == id)
                return i;
        }
        return -1;
    };

    addRoute("/v1/visits/claim", [this, indexOf](const FakeHttpRequest &request, const QString &accountId) {
        const QString id = request.json().value(u"messageID").toString();
        const qsizetype index = indexOf(m_messages, id);
        // An unknown id yields an empty message, so the recipient test fails and the answer is
        // 409, not 404.
        const QJsonObject message = index < 0 ? QJsonObject() : m_messages.at(index).toObject();
        Friendship *bond = friendship(accountId, message.value(u"senderID").toString());
        const QJsonObject mine = bond ? bond->settings.value(accountId) : QJsonObject();
        // A claim needs the caller to be the recipient of an unread, still displayable message
        // from an accepted friend for whom it enabled both text and desktop.
        if (message.value(u"recipientID").toString() != accountId || !message.value(u"readAt").isNull()
            || message.value(u"displayExpiresAt").toDouble() <= double(now()) || !bond
            || bond->status != QLatin1String("accepted") || !mine.value(u"receiveText").toBool()
            || !mine.value(u"desktop").toBool())
            return FakeHttpResponse::error(409, QStringLiteral("not_authorized"));
        // The lease lasts m_leaseMs. Sync lists the id under activeVisits until it passes, and
        // claiming again renews it.
        const qint64 lease = now() + m_leaseMs;
        m_visitLeases.insert(id, lease);
        return ok(QJsonObject{{QStringLiteral("version"), 1},
                              {QStringLiteral("message"), message},
                              {QStringLiteral("leaseExpiresAt"), double(lease)},
                              {QStringLiteral("permissionVersion"), bond->version}});
    });

    addRoute("/v1/visits/displayed", [this, indexOf](const FakeHttpRequest &request, const QString &accountId) {
        const QString id = request.json().value(u"messageID").toString();
        const qsizetype index = indexOf(m_messages, id);
        if (index < 0 || m_messages.at(index).toObject().value(u"recipientID").toString() != accountId)
            return FakeHttpResponse::error(404, QStringLiteral("not_found"));
        // Each call appends, so repeated displays are all recorded.
        m_displayed.append(id);
        return ok();
    });

    addRoute("/v1/performances/claim", [this, indexOf](const FakeHttpRequest &request, const QString &accountId) {
        const QString id = request.json().value(u"performanceID").toString();
        const qsizetype index = indexOf(m_performances, id);
        const QJsonObject performance = index < 0 ? QJsonObject() : m_performances.at(index).toObject();
        Friendship *bond = friendship(accountId, performance.value(u"senderID").toString());
        // A performance claim needs no result yet, the display window still open and
        // receiveActions on the caller's side; the bond's status is not checked.
        if (performance.value(u"recipientID").toString() != accountId || !performance.value(u"result").isNull()
            || performance.value(u"displayExpiresAt").toDouble() <= double(now()) || !bond
            || !bond->settings.value(accountId).value(u"receiveActions").toBool())
            return FakeHttpResponse::error(409, QStringLiteral("action_not_authorized"));
        const qint64 lease = now() + m_leaseMs;
        m_performanceLeases.insert(id, lease);
        return ok(QJsonObject{{QStringLiteral("version"), 1},
                              {QStringLiteral("performance"), performance},
                              {QStringLiteral("leaseExpiresAt"), double(lease)}});
    });

    // Each command gets its own route "/v1/activities/<command>", and all of them funnel into
    // activityCommand() with the command's name.
    for (const char *command : {"invite", "accept", "ready", "started", "completed", "pulse", "cancel", "decline", "failed"}) {
        const QString name = QLatin1String(command);
        addRoute(QByteArray("/v1/activities/") + command, [this, name](const FakeHttpRequest &request, const QString &accountId) {
            return activityCommand(name, request.json(), accountId);
        });
    }
}
