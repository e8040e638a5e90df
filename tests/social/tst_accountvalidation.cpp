/*
 * Tests how a signed-in SocialClient proves its account through validateAccount, and how long the
 * resulting AuthenticatedAccount stays accepted by PetSocial::isAccountCurrent. Each test gets a
 * fresh SocialRig from init, which fakes the service, its clock tick and its HTTP server. A test
 * signs a client in, then calls validate. That call sends a /v1/sync request whose reply the rig
 * can rewrite, hold or script. The test then checks which error or account reaches the callback.
 * Later tests move the rig's tick or end the session to see when a proof stops being current.
 */
#include "socialrig.h"
#include "statustexts.h"

#include "fakeclock.h"
#include "social/authenticatedaccount.h"
#include "storage/sha256hex.h"

#include <QTest>

#include <thread>

#include <time.h>

using PetSocial::AuthenticatedAccount;
using PetSocial::SocialClient;

using StatusTexts::kProtocol;

namespace {

const QString kEmail = QStringLiteral("proof@example.com");

// Collected result of one validateAccount callback; calls counts invocations so a test can tell
// "not yet" (0) from a duplicate answer (2).
struct Outcome
{
    int calls = 0;
    std::shared_ptr<const AuthenticatedAccount> account;
    QString error;
};

} // namespace

class TestAccountValidation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void signedOutAnswersAtOnce();
    void proof_data();
    void proof();
    void proofNeverArrives_data();
    void proofNeverArrives();
    void proofWindow_data();
    void proofWindow();
    void proofEndsWithTheSession_data();
    void proofEndsWithTheSession();
    void proofExpiresAcrossSuspend();

private:
    // Registers a callback that records into a shared Outcome; the shared_ptr keeps the record
    // alive even if the callback fires after the caller's stack frame has moved on.
    std::shared_ptr<Outcome> validate(SocialClient &client, QObject *context)
    {
        auto outcome = std::make_shared<Outcome>();
        client.validateAccount(context, [outcome](std::shared_ptr<const AuthenticatedAccount> account,
                                                  const QString &error) {
            ++outcome->calls;
            outcome->account = std::move(account);
            outcome->error = error;
        });
        return outcome;
    }
    // Validates with the client itself as context and waits up to 10 s for the first answer;
    // yields null on timeout or when the answer carried an error.
    std::shared_ptr<const AuthenticatedAccount> validAccount(SocialClient &client)
    {
        auto outcome = validate(client, &client);
        if (!QTest::qWaitFor([&outcome] { return outcome->calls > 0; }, 10000))
            return nullptr;
        return outcome->account;
    }

    // Rebuilt by init for every test function and row, so service scripts, filters and held
    // deliveries never leak between rows.
    std::unique_ptr<SocialRig> m_rig;
    std::unique_ptr<SocialClient> m_client;
};

void TestAccountValidation::init()
{
    m_rig = std::make_unique<SocialRig>();
    QVERIFY(m_rig->started);
    // Drops the previous row's client so no test starts with a client left over from another row.
    m_client.reset();
}

void TestAccountValidation::signedOutAnswersAtOnce()
{
    m_client = m_rig->client(m_rig->newProfile());
    QVERIFY(SocialRig::waitRestored(*m_client));
    const auto outcome = validate(*m_client, m_client.get());
    // A signed-out client answers synchronously inside validateAccount, unlike the signed-in path,
    // which answers asynchronously.
    QCOMPARE(outcome->calls, 1);
    QVERIFY(!outcome->account);
    QCOMPARE(outcome->error, QStringLiteral("请先登录原邮箱账号，再重新验证。"));
    // With a null context the callback must never run; QFAIL inside it would fail the test if it
    // did.
    m_client->validateAccount(nullptr, [](auto, const QString &) { QFAIL("called without a context"); });
    // Neither call above reached the network: the signed-out answer is decided locally.
    QVERIFY(m_rig->service.server().requestsTo("/v1/sync").isEmpty());
}

void TestAccountValidation::proof_data()
{
    QTest::addColumn<QString>("change");
    // Each row names a rewrite of the sync reply and the error text expected from it; kProtocol
    // marks replies the client must reject as malformed.
    QTest::addColumn<QString>("error"); // empty: an account is issued
    QTest::newRow("current") << "" << "";
    QTest::newRow("device missing") << "device-missing" << kProtocol;
    QTest::newRow("device listed twice") << "device-twice" << kProtocol;
    QTest::newRow("device expired") << "device-expired" << kProtocol;
    QTest::newRow("session expired") << "session-expired" << kProtocol;
    QTest::newRow("nine devices") << "nine-devices" << kProtocol;
    QTest::newRow("other pet") << "other-pet" << kProtocol;
    QTest::newRow("server time missing") << "no-time" << kProtocol;
    QTest::newRow("answer after 15 s") << "slow" << kProtocol;
    QTest::newRow("answer just under 15 s") << "almost-slow" << "";
    QTest::newRow("clock went backwards") << "backwards" << kProtocol;
    QTest::newRow("service error") << "rate-limited" << QStringLiteral("请求较频繁，请稍后重试");
    QTest::newRow("session unknown") << "unauthorized" << QStringLiteral("登录已失效，请重新验证邮箱");
}

void TestAccountValidation::proof()
{
    QFETCH(QString, change);
    QFETCH(QString, error);
    // A 60 s session, combined with the filter's +120000 ms on serverTime below, puts the
    // service's clock two minutes past the session end.
    if (change == QLatin1String("session-expired"))
        m_rig->service.setSessionLifetime(60000);
    const SocialRig::Profile profile = m_rig->newProfile();
    m_client = m_rig->client(profile);
    QVERIFY(m_rig->signIn(*m_client, kEmail));
    const QString deviceId = m_client->deviceId();
    m_rig->service.setSyncFilter([change, deviceId](QJsonObject &document, const QString &) {
        QJsonArray devices = document.value(u"devices").toArray();
        // Takes the first listed device as the client's own; the filter relies on the unmodified
        // reply listing at least one device.
        const QJsonObject own = devices.first().toObject();
        if (change == QLatin1String("device-missing")) {
            devices = QJsonArray();
        } else if (change == QLatin1String("device-twice")) {
            devices.append(own);
        } else if (change == QLatin1String("device-expired")) {
            QJsonObject expired = own;
            // The device's expiry is set equal to the service's current time, so it has already
            // expired.
            expired.insert(QStringLiteral("expires"), document.value(u"serverTime"));
            devices = QJsonArray{expired};
        } else if (change == QLatin1String("nine-devices")) {
            // Eight copies with fresh ids plus the original make the nine devices the row expects.
            for (int i = 0; i < 8; ++i) {
                QJsonObject extra = own;
                extra.insert(QStringLiteral("id"), Identity::newUuid());
                devices.append(extra);
            }
        } else if (change == QLatin1String("session-expired")) {
            document.insert(QStringLiteral("serverTime"), document.value(u"serverTime").toDouble() + 120000);
        } else if (change == QLatin1String("other-pet")) {
            QJsonObject profile = document.value(u"profile").toObject();
            profile.insert(QStringLiteral("petID"), Identity::newUuid());
            document.insert(QStringLiteral("profile"), profile);
        } else if (change == QLatin1String("no-time")) {
            document.remove(QStringLiteral("serverTime"));
        }
        // Written back on every row, so rows that leave devices alone return the list unchanged.
        document.insert(QStringLiteral("devices"), devices);
    });
    if (change == QLatin1String("rate-limited"))
        m_rig->service.script("/v1/sync", FakeHttpResponse::error(429, QStringLiteral("rate_limited")));
    if (change == QLatin1String("unauthorized"))
        m_rig->service.script("/v1/sync", FakeHttpResponse::error(401, QStringLiteral("unauthorized")));
    // These rows hold the sync reply so the fake tick can be moved between request and answer.
    const bool held = change == QLatin1String("slow") || change == QLatin1String("almost-slow")
        || change == QLatin1String("backwards");
    if (held)
        m_rig->service.deliverAs("/v1/sync", FakeHttpResponse::Delivery::Hold);

    const QString generation = m_client->generation();
    // Counted before validating so the wait below detects the new request rather than the
    // sign-in's syncs.
    const int syncsBefore = m_rig->service.server().requestsTo("/v1/sync").size();
    const auto outcome = validate(*m_client, m_client.get());
    // A signed-in validation never answers synchronously; the result only arrives with the sync
    // reply.
    QCOMPARE(outcome->calls, 0);
    if (held) {
        QVERIFY(m_rig->waitForRequests("/v1/sync", syncsBefore + 1));
        // Moves the tick by 15000 ms for "slow", 14999 ms for "almost-slow" and -1 ms for
        // "backwards"; only the 14999 ms gap is accepted.
        m_rig->tickMs += change == QLatin1String("slow") ? 15000 : change == QLatin1String("almost-slow") ? 14999 : -1;
        m_rig->service.server().releaseHeld();
    }
    QTRY_COMPARE_WITH_TIMEOUT(outcome->calls, 1, 10000);
    QCOMPARE(outcome->error, error);
    // An account is issued exactly when no error is reported.
    QCOMPARE(bool(outcome->account), error.isEmpty());
    if (outcome->account) {
        const AuthenticatedAccount &account = *outcome->account;
        QVERIFY(PetSocial::isAccountCurrent(m_client.get(), outcome->account));
        QCOMPARE(account.ownerId, m_client->ownerId());
        QCOMPARE(account.accountKey, m_client->accountKey());
        QCOMPARE(account.petId, m_client->petId());
        QCOMPARE(account.sessionGeneration, generation);
        QCOMPARE(account.localProfileId, profile.profileId);
        QVERIFY(Identity::isCanonicalUuid(account.validationId));
        QCOMPARE(account.scopeUrl, SocialClient::accountScopeUrl(SocialClient::defaultServiceUrl()));
        // The account key embeds the SHA-256 hex of the scope URL, tying the proof to this
        // service.
        QVERIFY(account.accountKey.contains(sha256Hex(account.scopeUrl.toString().toUtf8())));
    }
    // Only the 401 row signs the client out; other failures leave the profile in place.
    QCOMPARE(m_client->profile().isEmpty(), change == QLatin1String("unauthorized"));
}

void TestAccountValidation::proofNeverArrives_data()
{
    QTest::addColumn<QString>("interruption");
    QTest::newRow("signed out meanwhile") << "sign-out";
    QTest::newRow("context gone") << "context";
    QTest::newRow("client shut down") << "shutdown";
}

// Holds the proof's sync reply, interrupts the session, context or client while it is pending,
// then releases it and checks the callback never runs.
void TestAccountValidation::proofNeverArrives()
{
    QFETCH(QString, interruption);
    m_client = m_rig->client(m_rig->newProfile());
    QVERIFY(m_rig->signIn(*m_client, kEmail));
    m_rig->service.deliverAs("/v1/sync", FakeHttpResponse::Delivery::Hold);
    auto context = std::make_unique<QObject>();
    const int syncsBefore = m_rig->service.server().requestsTo("/v1/sync").size();
    const auto outcome = validate(*m_client, context.get());
    // Interrupting only after the request is on the server ensures the reply is really in flight.
    QVERIFY(m_rig->waitForRequests("/v1/sync", syncsBefore + 1));
    if (interruption == QLatin1String("sign-out"))
        m_client->logout();
    else if (interruption == QLatin1String("context"))
        context.reset();
    else
        m_client->shutdown();
    m_rig->service.server().releaseHeld();
    // The proof's sync has been answered (or dropped with the session) and handled.
    QVERIFY(m_rig->waitSettled(*m_client, QStringLiteral("/v1/sync")));
    // None of the three interruptions may let a late answer reach the callback.
    QCOMPARE(outcome->calls, 0);
}

void TestAccountValidation::proofWindow_data()
{
    QTest::addColumn<qint64>("sessionLifetime");
    QTest::addColumn<double>("lastCurrent");
    // With a session lasting thirty days the proof's own window governs: current at 29999 ms, gone
    // at 30000 ms.
    QTest::newRow("thirty seconds") << qint64(30LL * 24 * 3600 * 1000) << 29999.0;
    // The session ends ten seconds after the service's time: the proof cannot outlive it.
    QTest::newRow("session ends first") << qint64(10000) << 9000.0;
}

// At issued+10001 the expected result is lastCurrent > 10001: 29999 gives true for the long
// session, 9000 gives false because that session ended at 10000 ms.
void TestAccountValidation::proofWindow()
{
    QFETCH(qint64, sessionLifetime);
    QFETCH(double, lastCurrent);
    m_rig->service.setSessionLifetime(sessionLifetime);
    m_client = m_rig->client(m_rig->newProfile());
    QVERIFY(m_rig->signIn(*m_client, kEmail));
    // The issue time is the rig tick right after sign-in, the same base the proof's window is
    // measured from.
    const double issued = m_rig->tickMs;
    const auto account = validAccount(*m_client);
    QVERIFY(account);
    m_rig->tickMs = issued + lastCurrent;
    QVERIFY(PetSocial::isAccountCurrent(m_client.get(), account));
    m_rig->tickMs = issued + 10001;
    QCOMPARE(PetSocial::isAccountCurrent(m_client.get(), account), lastCurrent > 10001);
    m_rig->tickMs = issued + 30000;
    QVERIFY(!PetSocial::isAccountCurrent(m_client.get(), account));
}

void TestAccountValidation::proofEndsWithTheSession_data()
{
    QTest::addColumn<QString>("event");
    QTest::newRow("a failed validation") << "failed-validation";
    QTest::newRow("sign-out") << "sign-out";
    QTest::newRow("shutdown") << "shutdown";
    QTest::newRow("asked by another client") << "other-client";
    QTest::newRow("asked from another thread") << "other-thread";
}

// Each row either ends the session, asks about the proof through another client, or asks from
// another thread, and expects the proof to be reported as not current.
void TestAccountValidation::proofEndsWithTheSession()
{
    QFETCH(QString, event);
    m_client = m_rig->client(m_rig->newProfile());
    QVERIFY(m_rig->signIn(*m_client, kEmail));
    const auto account = validAccount(*m_client);
    QVERIFY(account);
    QVERIFY(PetSocial::isAccountCurrent(m_client.get(), account));
    const SocialClient *askedOf = m_client.get();
    std::unique_ptr<SocialClient> other;
    if (event == QLatin1String("failed-validation")) {
        // With connections refused the new validation fails with the offline message, and that
        // failure alone must invalidate the earlier proof.
        m_rig->service.server().refuseConnections();
        const auto failed = validate(*m_client, m_client.get());
        QTRY_COMPARE_WITH_TIMEOUT(failed->calls, 1, 10000);
        QCOMPARE(failed->error, QStringLiteral("暂未连接，消息与待处理记录保留在本机"));
    } else if (event == QLatin1String("sign-out")) {
        m_client->logout();
    } else if (event == QLatin1String("shutdown")) {
        m_client->shutdown();
    } else if (event == QLatin1String("other-client")) {
        // A second client on a new profile, with no sign-in; the proof belongs to m_client, so the
        // other client must reject it.
        other = m_rig->client(m_rig->newProfile());
        askedOf = other.get();
    } else {
        bool current = true;
        // The check runs on a separate thread; current starts true so only a false returned from
        // that thread passes.
        std::thread([&current, &account, this] { current = PetSocial::isAccountCurrent(m_client.get(), account); }).join();
        QVERIFY(!current);
        return;
    }
    QVERIFY(!PetSocial::isAccountCurrent(askedOf, account));
    // The proof's own flag turns off for every event that ends the session; for the other-client
    // row the session is untouched, so its flag may stay on.
    QVERIFY(!account->stillCurrent() || event == QLatin1String("other-client"));
}


// A proof is measured on the tick that counts sleep: 30 s of suspend end it like 30 s awake.
void TestAccountValidation::proofExpiresAcrossSuspend()
{
    // Builds the client by hand so a FakeClock can be injected through the seams in place of the
    // rig's tick.
    FakeClock time;
    PetSocial::SocialClientSeams seams = m_rig->seams();
    seams.clock = time.clock();
    const SocialRig::Profile profile = m_rig->newProfile();
    m_client = std::make_unique<SocialClient>(profile.socialFolder, profile.profileId, profile.petId, QUrl(), nullptr,
                                              nullptr, seams);
    QVERIFY(m_rig->signIn(*m_client, kEmail));
    const auto account = validAccount(*m_client);
    QVERIFY(account);
    // 29999 ms after issue the proof still holds; one more millisecond reaches 30000 ms and ends
    // it.
    time.advanceTick(29999);
    QVERIFY(PetSocial::isAccountCurrent(m_client.get(), account));
    time.advanceTick(1);
    QVERIFY(!PetSocial::isAccountCurrent(m_client.get(), account));
    // The system tick is the boot-time one, which a suspend does not stop.
    timespec boot {};
    QCOMPARE(clock_gettime(CLOCK_BOOTTIME, &boot), 0);
    // The production tick and CLOCK_BOOTTIME, converted to ms (seconds*1000 plus
    // nanoseconds/1000000), must agree within one second.
    QVERIFY(qAbs(Clock::systemTickMs() - (qint64(boot.tv_sec) * 1000 + boot.tv_nsec / 1000000)) < 1000);
}

QTEST_GUILESS_MAIN(TestAccountValidation)
#include "tst_accountvalidation.moc"
