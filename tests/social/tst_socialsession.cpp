/*
 * Qt Test cases for the signed-in lifecycle of SocialClient: signing in, restoring the stored
 * session after a restart, queuing and sending revocations on sign-out, and deleting the account.
 * Each is also checked when the stored record, its key or the store itself is damaged or fails.
 * Tests drive clients made by SocialRig against its fake service, sometimes passing a test store
 * in place of the default vault. Results are read back through the client's status, owner and
 * credential error, through the session record read via CredentialVault, and through the tokens
 * the service still treats as live. Several tests hold a load, a reply or a save midway to check
 * how sign-out and restore interleave.
 */
#include "socialrig.h"
#include "statustexts.h"

#include "buildsettings.h"
#include "storage/sha256hex.h"
#include "storage/statefile.h"
#include "social/credentialerror.h"
#include "social/credentialvault.h"
#include "social/userkeyprotection.h"

#include "testfiles.h"

#include "recordfixtures.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QSemaphore>
#include <QSignalSpy>
#include <QTest>

using PetSocial::CredentialVault;
using PetSocial::SocialClient;

using StatusTexts::kProtocol;
using StatusTexts::kSignedOut;

namespace {

// Status texts expected from the client: signed out with the revocation still queued, a refused
// code, a corrupt record, and an unavailable store.
const QString kSignedOutQueued = QStringLiteral("已退出本机，联网后同步撤销此设备会话");
const QString kInvalidCode = QStringLiteral("验证码无效或已过期");
const QString kCorrupt = QStringLiteral("本机登录凭据格式损坏，已保留原数据并暂停覆盖；离线桌宠仍可使用");
const QString kUnavailableStore = QStringLiteral("本机登录凭据暂不可用，原数据已保留；离线桌宠仍可使用，可稍后重试");
const QString kEmail = QStringLiteral("mi@example.com");

// A store whose load waits until the test lets it finish, so a sign-out can happen meanwhile.
class HeldStore : public PetSocial::CredentialStore
{
public:
    // Releases started so the test knows the load began, then blocks until the test releases
    // proceed. The test keeps running meanwhile, so the load has to run off the test thread.
    QByteArray load() override
    {
        started.release();
        proceed.acquire();
        return stored;
    }
    // Saves land in memory, so the test can read the record the client wrote.
    void save(const QByteArray &bytes) override { stored = bytes; }

    QByteArray stored;
    QSemaphore started;
    QSemaphore proceed;
};

// A store in memory whose saves fail while `failing` holds a failure.
class FailingStore : public PetSocial::CredentialStore
{
public:
    QByteArray load() override { return stored; }
    // failing set to "corrupt" throws the typed Corrupt credential error. Any other non-empty
    // value throws a plain runtime_error, and an empty one stores the bytes.
    void save(const QByteArray &bytes) override
    {
        if (failing == QLatin1String("corrupt"))
            throw PetSocial::CredentialError(PetSocial::CredentialError::Corrupt);
        if (!failing.isEmpty())
            throw std::runtime_error("social storage unavailable");
        stored = bytes;
    }

    QByteArray stored;
    QString failing;
};

} // namespace

class TestSocialSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void signInSurvivesRestartAndSignsOutOffline();
    void lostKeyGivesWayToANewSignIn_data();
    void lostKeyGivesWayToANewSignIn();
    void damagedRecords_data();
    void damagedRecords();
    void fullestRecordIsRestored();
    void signOutWhileRestoring();
    void credentialSaveFails_data();
    void credentialSaveFails();
    void codesAreCheckedBeforeSending_data();
    void codesAreCheckedBeforeSending();
    void verificationReplies_data();
    void verificationReplies();
    void signOutWhileVerifying();
    void revocationAnswers_data();
    void revocationAnswers();
    void fullRevocationQueueRefusesSignOut();
    void deleteAccount_data();
    void deleteAccount();
    void deletionWithLocalLeftovers_data();
    void deletionWithLocalLeftovers();
    void restoreWhileSignedIn_data();
    void restoreWhileSignedIn();

private:
    // The record in the client's vault, read the way the client reads it.
    QJsonObject storedRecord(const SocialRig::Profile &profile) const
    {
        // Reads through a vault on the profile's state directory, so the test sees the decoded
        // record rather than the file's bytes.
        CredentialVault vault(SocialRig::stateDirectory(profile));
        return QJsonDocument::fromJson(vault.load()).object();
    }
    void writeRecord(const SocialRig::Profile &profile, const QByteArray &record) const
    {
        // Writes through the vault, loading first, so the file ends up in the vault's own on-disk
        // format.
        CredentialVault vault(SocialRig::stateDirectory(profile));
        vault.load();
        vault.save(record);
    }
    QString sessionFile(const SocialRig::Profile &profile) const
    {
        // The vault's file inside the state directory. Tests compare its raw bytes to detect any
        // rewrite.
        return SocialRig::stateDirectory(profile) + QStringLiteral("/session-v1.dpapi");
    }

    std::unique_ptr<SocialRig> m_rig;
};

void TestSocialSession::init()
{
    m_rig = std::make_unique<SocialRig>();
    QVERIFY(m_rig->started);
}

void TestSocialSession::signInSurvivesRestartAndSignsOutOffline()
{
    const SocialRig::Profile profile = m_rig->newProfile();
    auto client = m_rig->client(profile);
    QSignalSpy owners(client.get(), &SocialClient::ownerChanged);
    auto statuses = std::make_shared<QStringList>();
    SocialClient *watched = client.get();
    // Collects every status the client passes through, because the sign-in success text is
    // replaced by the connected text before the test can read it.
    connect(watched, &SocialClient::changed, watched, [statuses, watched] { statuses->append(watched->status()); });
    QVERIFY(m_rig->signIn(*client, kEmail));

    const QString accountId = m_rig->service.accountIdOf(kEmail);
    QVERIFY(statuses->contains(QStringLiteral("登录成功")));
    QCOMPARE(client->status(), QStringLiteral("已连接 · 消息保留30天"));
    QCOMPARE(client->ownerId(), accountId);
    QCOMPARE(client->petId(), m_rig->service.profileOf(accountId).value(u"petID").toString());
    // The account key is "social:", the 64-hex hash of the scope address, a colon and the
    // 36-character account id: 7 + 64 + 1 + 36 characters.
    QVERIFY(client->accountKey().startsWith(QStringLiteral("social:")));
    QVERIFY(client->accountKey().endsWith(QLatin1Char(':') + accountId));
    QCOMPARE(client->accountKey().size(), 7 + 64 + 1 + 36);
    // Local data is scoped by the scope address, which stands in for the built-in service address.
    const QString scope = QString::fromUtf8(MipoBuild::socialScopeUrl);
    // The scope differs from the service URL, and accountScopeUrl maps only the built-in address
    // to it. Another address, such as the loopback one, maps to itself.
    QVERIFY(scope != SocialClient::defaultServiceUrl().toString());
    QCOMPARE(SocialClient::accountScopeUrl(SocialClient::defaultServiceUrl()), QUrl(scope));
    QCOMPARE(SocialClient::accountScopeUrl(QUrl(QStringLiteral("https://127.0.0.1:9"))),
             QUrl(QStringLiteral("https://127.0.0.1:9")));
    QCOMPARE(client->accountKey(), QStringLiteral("social:") + sha256Hex(scope.toUtf8()) + QLatin1Char(':') + accountId);
    // The state directory name hashes the scope and the profile id joined by '|'. So the folder
    // depends on the profile and the scope, not on the address used.
    QCOMPARE(SocialRig::stateDirectory(profile),
             profile.socialFolder + QStringLiteral("/social-v1-")
                 + sha256Hex((scope + QLatin1Char('|') + profile.profileId).toUtf8()));
    // Signing in changes the owner exactly once, to the account id.
    QCOMPARE(owners.size(), 1);
    QCOMPARE(owners.first().at(0).toString(), accountId);
    const QList<FakeHttpRequest> verify = m_rig->service.server().requestsTo("/v1/auth/verify");
    QCOMPARE(verify.size(), 1);
    // The verify call names the device and carries the client's device id from device.json.
    QCOMPARE(verify.first().json().value(u"deviceName").toString(), QStringLiteral("Windows Qt"));
    QCOMPARE(verify.first().json().value(u"deviceID").toString(), client->deviceId());

    const QStringList tokens = m_rig->service.liveTokens(accountId);
    QCOMPARE(tokens.size(), 1);
    // The session file contains neither the live token nor its first 12 characters in the clear.
    const QByteArray onDisk = TestFiles::read(sessionFile(profile));
    QVERIFY(!onDisk.isEmpty());
    QVERIFY(!onDisk.contains(tokens.first().toUtf8()));
    QVERIFY(!onDisk.contains(tokens.first().left(12).toUtf8()));

    client.reset();
    client = m_rig->client(profile);
    // The restored owner is announced once, after the client was created, so a spy attached right
    // away still sees it.
    QSignalSpy restoredOwners(client.get(), &SocialClient::ownerChanged);
    QVERIFY(SocialRig::waitRestored(*client));
    QCOMPARE(client->ownerId(), accountId);
    QCOMPARE(restoredOwners.size(), 1);
    QVERIFY(client->credentialError().isEmpty());

    // With the service refusing connections, sign-out must still return to the guest at once and
    // keep the token for a later revocation.
    m_rig->service.server().refuseConnections();
    client->logout();
    QCOMPARE(client->status(), kSignedOutQueued);
    QCOMPARE(client->ownerId(), QStringLiteral("guest:") + profile.profileId);
    QCOMPARE(client->petId(), profile.petId);
    QVERIFY(m_rig->startedRequests(*client, QStringLiteral("/v1/logout")) > 0);
    QVERIFY(m_rig->waitSettled(*client, QStringLiteral("/v1/logout"))); // the revocation attempt is refused
    // The record now has no active session and one queued revocation holding the old token, which
    // the service still treats as live.
    const QJsonObject queued = storedRecord(profile);
    QVERIFY(queued.value(u"active").isNull());
    QCOMPARE(queued.value(u"revocations").toArray().size(), 1);
    QCOMPARE(queued.value(u"revocations").toArray().first().toObject().value(u"token").toString(), tokens.first());
    QVERIFY(m_rig->service.tokenLive(tokens.first()));

    // Once the server accepts connections again, refresh() sends the queued revocation. When it
    // succeeds, the token dies and the session file is removed.
    QVERIFY(m_rig->service.server().resume());
    client->refresh();
    QTRY_VERIFY_WITH_TIMEOUT(!m_rig->service.tokenLive(tokens.first()), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(sessionFile(profile)), 10000);
    QVERIFY2(m_rig->service.violations().isEmpty(), qPrintable(m_rig->service.violations().join(u'\n')));
    const QList<FakeHttpRequest> revocations = m_rig->service.server().requestsTo("/v1/logout");
    // The revocation request uses the revoked token itself as its bearer.
    QCOMPARE(revocations.last().bearer(), tokens.first());
}

void TestSocialSession::lostKeyGivesWayToANewSignIn_data()
{
    QTest::addColumn<QString>("loss");
    QTest::newRow("key file deleted") << "deleted";
    QTest::newRow("data copied to a user with another key") << "other-key";
    // A key of 0 bytes is what a program killed between the key's create and its write left.
    QTest::newRow("key of 0 bytes") << "damaged-0";
    // Keys of 31 and 33 bytes are also treated as damaged. The key written after the new sign-in
    // is 32 bytes.
    QTest::newRow("key of 31 bytes") << "damaged-31";
    QTest::newRow("key of 33 bytes") << "damaged-33";
}

// A record no key here can open stays as it is until the user signs in again; the new session then
// takes its place and the old file is kept aside, so the user can always get back in.
void TestSocialSession::lostKeyGivesWayToANewSignIn()
{
    QFETCH(QString, loss);
    const SocialRig::Profile profile = m_rig->newProfile();
    auto client = m_rig->client(profile);
    QVERIFY(m_rig->signIn(*client, kEmail));
    client.reset();
    // Snapshot of the session file before the key is lost, to check later that it is neither
    // changed nor lost.
    const QByteArray before = TestFiles::read(sessionFile(profile));
    const QString keyPath = PetSocial::UserKeyProtection::defaultKeyPath();
    QVERIFY(QFile::remove(keyPath));
    QByteArray damaged;
    if (loss == QLatin1String("other-key"))
        QVERIFY(TestFiles::write(keyPath, QByteArray(32, 'k')));
    if (loss.startsWith(QLatin1String("damaged-"))) {
        // mid(8) strips "damaged-", so "damaged-31" writes 31 bytes.
        damaged = QByteArray(loss.mid(8).toInt(), 'k');
        QVERIFY(TestFiles::write(keyPath, damaged));
    }

    client = m_rig->client(profile);
    QVERIFY(SocialRig::waitRestored(*client));
    // A record that cannot be opened reports unreadable and leaves the client without a profile.
    // Sign-out is refused, and a retry gives the same result without touching the file.
    QCOMPARE(client->credentialError(), QStringLiteral("unreadable"));
    QCOMPARE(client->status(), kUnavailableStore);
    QVERIFY(client->profile().isEmpty());
    client->logout();
    QCOMPARE(client->status(), kUnavailableStore + QStringLiteral("；退出尚未完成，原登录凭据仍保留"));
    client->retryCredentialRestore();
    QVERIFY(SocialRig::waitRestored(*client));
    QCOMPARE(client->credentialError(), QStringLiteral("unreadable"));
    QCOMPARE(TestFiles::read(sessionFile(profile)), before);

    // A fresh sign-in is still allowed. The old file moves unchanged to the .unreadable-1 name,
    // and a new record takes the session file's place.
    QVERIFY(m_rig->signIn(*client, kEmail));
    QVERIFY(client->credentialError().isEmpty());
    QCOMPARE(TestFiles::read(sessionFile(profile) + QStringLiteral(".unreadable-1")), before);
    QVERIFY(TestFiles::read(sessionFile(profile)) != before);
    // A damaged key is kept aside, never overwritten; the new one is whole.
    QCOMPARE(TestFiles::read(keyPath).size(), 32);
    // Damaged keys are moved to .damaged-1 with their bytes intact.
    if (loss.startsWith(QLatin1String("damaged-")))
        QCOMPARE(TestFiles::read(keyPath + QStringLiteral(".damaged-1")), damaged);
    const QString me = client->ownerId();
    client.reset();

    // The new record opens at the next start, and signing out works again.
    client = m_rig->client(profile);
    QVERIFY(SocialRig::waitRestored(*client));
    QCOMPARE(client->ownerId(), me);
    client->logout();
    // Sign-out now succeeds, and the set-aside file survives the removal of the new session file.
    QCOMPARE(client->status(), QStringLiteral("已退出本机，联网后同步撤销此设备会话"));
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(sessionFile(profile)), 10000);
    QCOMPARE(TestFiles::read(sessionFile(profile) + QStringLiteral(".unreadable-1")), before);
}

void TestSocialSession::damagedRecords_data()
{
    QTest::addColumn<QByteArray>("record");
    const QJsonObject profile = RecordFixtures::profile();
    // Builds a record with the given active session, revocation queue and version, as compact
    // JSON.
    const auto recordWith = [](const QJsonValue &active, const QJsonArray &revocations, int version = 1) {
        return QJsonDocument(QJsonObject{{QStringLiteral("version"), version},
                                         {QStringLiteral("active"), active},
                                         {QStringLiteral("revocations"), revocations}})
            .toJson(QJsonDocument::Compact);
    };
    const QJsonObject good = RecordFixtures::session(QString(64, u'a'), profile);
    QJsonArray nine;
    // Each token is 64 copies of 'a' + i % 6, which stays within a-f, so every token is valid hex.
    // The ninth entry puts the queue one past the eight that fullestRecordIsRestored shows are
    // accepted.
    for (int i = 0; i < 9; ++i)
        nine.append(RecordFixtures::session(QString(64, QLatin1Char(char('a' + i % 6))), profile));
    QTest::newRow("nine revocations") << recordWith(QJsonValue::Null, nine);
    // Each following row breaks one rule: the version, the token's length or case, a fractional
    // expiry, a profile without petID, an empty revocation entry, or bytes that are not JSON.
    QTest::newRow("version 2") << recordWith(good, {}, 2);
    QTest::newRow("token of 63") << recordWith(RecordFixtures::session(QString(63, u'a'), profile), {});
    QTest::newRow("upper-case token") << recordWith(RecordFixtures::session(QString(64, u'A'), profile), {});
    QTest::newRow("expiry 1.5") << recordWith(RecordFixtures::session(QString(64, u'a'), profile, 1.5), {});
    QJsonObject noPet = profile;
    noPet.remove(QStringLiteral("petID"));
    QTest::newRow("profile without pet") << recordWith(RecordFixtures::session(QString(64, u'a'), noPet), {});
    QTest::newRow("bad revocation") << recordWith(QJsonValue::Null, QJsonArray{QJsonObject{}});
    QTest::newRow("not JSON") << QByteArray("session");
    // A session keeps what the service added, within the bounds of a reply, one or two levels down.
    QJsonArray nested;
    for (int level = 1; level < 9; ++level)
        nested = QJsonArray{nested};
    QTest::newRow("waiting session with an added key past the depth bound")
        << recordWith(QJsonValue::Null, QJsonArray{RecordFixtures::with(good, QStringLiteral("extra"), nested)});
    // A 16385-unit string is one unit past the string bound, placed inside the active session.
    QTest::newRow("session with an added string past the length bound")
        << recordWith(RecordFixtures::with(good, QStringLiteral("extra"), QString(16385, u'x')), {});
}

void TestSocialSession::damagedRecords()
{
    QFETCH(QByteArray, record);
    const SocialRig::Profile profile = m_rig->newProfile();
    m_rig->client(profile).reset();
    // The record is written through the vault after a first client made the directory, so only its
    // content is damaged, not its encoding.
    writeRecord(profile, record);
    const QByteArray before = TestFiles::read(sessionFile(profile));

    auto client = m_rig->client(profile);
    QVERIFY(SocialRig::waitRestored(*client));
    // A corrupt record is reported as corrupt. After that, sign-out and a code request do nothing:
    // the file keeps its bytes and no request reaches the server.
    QCOMPARE(client->credentialError(), QStringLiteral("corrupt"));
    QCOMPARE(client->status(), kCorrupt);
    QVERIFY(client->profile().isEmpty());
    client->logout();
    client->requestCode(kEmail);
    QCOMPARE(TestFiles::read(sessionFile(profile)), before);
    QVERIFY(m_rig->service.server().requests().isEmpty());
}

// The active session and eight waiting ones, each with what the service may add at the bounds of a
// reply, are restored.
void TestSocialSession::fullestRecordIsRestored()
{
    const QJsonObject profile = RecordFixtures::profile();
    QJsonArray nested;
    // Seven wraps give eight levels of arrays, at the depth bound, in each of eight queued
    // sessions. The active session carries a 16384-unit string, at the length bound.
    for (int level = 1; level < 8; ++level)
        nested = QJsonArray{nested};
    QJsonArray waiting;
    for (int i = 0; i < 8; ++i)
        waiting.append(RecordFixtures::with(RecordFixtures::session(QString(64, QLatin1Char(char('a' + i % 6))), profile),
                                            QStringLiteral("extra"), nested));
    const QJsonObject active = RecordFixtures::with(RecordFixtures::session(QString(64, u'f'), profile),
                                                    QStringLiteral("extra"), QString(16384, u'x'));
    const SocialRig::Profile local = m_rig->newProfile();
    m_rig->client(local).reset();
    writeRecord(local, QJsonDocument(QJsonObject{{QStringLiteral("version"), 1},
                                                 {QStringLiteral("active"), active},
                                                 {QStringLiteral("revocations"), waiting}})
                           .toJson(QJsonDocument::Compact));
    // Refusing connections keeps the queued revocations from being sent, so only the restore is
    // checked.
    m_rig->service.server().refuseConnections();
    auto client = m_rig->client(local);
    QVERIFY(SocialRig::waitRestored(*client));
    QVERIFY(client->credentialError().isEmpty());
    // The restored owner is the fixture profile's id.
    QCOMPARE(client->ownerId(), profile.value(u"id").toString());
}

void TestSocialSession::signOutWhileRestoring()
{
    const SocialRig::Profile profile = m_rig->newProfile();
    const QJsonObject account = RecordFixtures::session(QString(64, u'b'), RecordFixtures::profile());
    auto store = std::make_shared<HeldStore>();
    // The held store starts with a record holding one active session with a 'b' token and an empty
    // queue.
    store->stored = QJsonDocument(QJsonObject{{QStringLiteral("version"), 1},
                                              {QStringLiteral("active"), account},
                                              {QStringLiteral("revocations"), QJsonArray()}})
                        .toJson(QJsonDocument::Compact);
    // The 503 answers keep the revocation from succeeding, so the queued entry stays in the store
    // for the later check.
    m_rig->service.script("/v1/logout", FakeHttpResponse::error(503, QStringLiteral("unavailable")), 10);

    auto client = m_rig->client(profile, store);
    QSignalSpy owners(client.get(), &SocialClient::ownerChanged);
    // Waits until the client's load has started and is blocked, then signs out while the restore
    // is still in progress.
    QVERIFY(store->started.tryAcquire(1, 5000));
    QVERIFY(client->busy());
    client->logout();
    // Signing out during a restore returns to the guest at once and reports that the old sign-in
    // is being signed out.
    QCOMPARE(client->status(), QStringLiteral("已返回游客；正在完成原本机登录的退出，不会恢复旧账号"));
    // Lets the load finish. The loaded session must now be queued for revocation instead of being
    // adopted.
    store->proceed.release();
    QVERIFY(SocialRig::waitRestored(*client));
    QCOMPARE(client->status(), kSignedOutQueued);
    QVERIFY(client->profile().isEmpty());
    // Every owner change names the guest, so the stored account never became the owner.
    for (const QList<QVariant> &signal : owners)
        QCOMPARE(signal.at(0).toString(), QStringLiteral("guest:") + profile.profileId);
    const QJsonObject saved = QJsonDocument::fromJson(store->stored).object();
    QVERIFY(saved.value(u"active").isNull());
    // The saved record has no active session and queues exactly the loaded one.
    QCOMPARE(saved.value(u"revocations").toArray(), QJsonArray{account});
    QVERIFY(m_rig->waitForRequests("/v1/logout", 1));
    QCOMPARE(m_rig->service.server().requestsTo("/v1/logout").first().bearer(), QString(64, u'b'));
}

void TestSocialSession::codesAreCheckedBeforeSending_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("invite");
    QTest::addColumn<QString>("code");
    QTest::addColumn<qint64>("later");
    QTest::addColumn<QString>("status");
    // Two hundred forty-two 'm's plus "@example.com" (12 characters) make a 254-character address.
    // The row prefixes one more 'm' to reach 255.
    const QString tooLong = QString(254 - 12, u'm') + QStringLiteral("@example.com");
    QTest::newRow("leading space") << (u' ' + kEmail) << QString() << QString() << qint64(0) << QStringLiteral("请输入有效邮箱");
    QTest::newRow("255 characters") << (u'm' + tooLong) << QString() << QString() << qint64(0) << QStringLiteral("请输入有效邮箱");
    // An invite of 257 characters is refused with the same text as a bad address.
    QTest::newRow("invite of 257") << kEmail << QString(257, u'i') << QString() << qint64(0) << QStringLiteral("请输入有效邮箱");
    // Codes must be exactly six digits; five digits, seven digits, or a space are refused.
    QTest::newRow("five digits") << kEmail << QString() << QStringLiteral("12345") << qint64(0) << kInvalidCode;
    QTest::newRow("seven digits") << kEmail << QString() << QStringLiteral("1234567") << qint64(0) << kInvalidCode;
    QTest::newRow("with a space") << kEmail << QString() << QStringLiteral("123 56") << qint64(0) << kInvalidCode;
    // 600001 ms is one millisecond past ten minutes after the challenge, so the code is refused as
    // expired.
    QTest::newRow("challenge expired") << kEmail << QString() << QStringLiteral("123456") << qint64(600001) << kInvalidCode;
}

void TestSocialSession::codesAreCheckedBeforeSending()
{
    QFETCH(QString, email);
    QFETCH(QString, invite);
    QFETCH(QString, code);
    QFETCH(qint64, later);
    QFETCH(QString, status);
    auto client = m_rig->client(m_rig->newProfile());
    QVERIFY(SocialRig::waitRestored(*client));
    // An empty code column means the row tests requestCode. Its refusal must happen before any
    // request starts.
    if (code.isEmpty()) {
        client->requestCode(email, invite);
        QCOMPARE(client->status(), status);
        QCOMPARE(m_rig->startedRequests(*client), 0);
        QVERIFY(m_rig->service.server().requests().isEmpty());
        return;
    }
    QVERIFY(m_rig->requestCode(*client, email));
    // Moves the client's wall clock forward by later milliseconds before the code is checked.
    m_rig->wallOffsetMs = later;
    client->verifyCode(code);
    QCOMPARE(client->status(), status);
    QVERIFY(!client->busy());
    // A refused code starts no verify request, and the client is not busy afterwards.
    QCOMPARE(m_rig->startedRequests(*client, QStringLiteral("/v1/auth/verify")), 0);
    QVERIFY(m_rig->service.server().requestsTo("/v1/auth/verify").isEmpty());
}

void TestSocialSession::verificationReplies_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("expiry in the past") << "expired";
    QTest::newRow("token not 64 hex") << "token";
    QTest::newRow("version 2") << "version";
    QTest::newRow("profile of another character") << "character";
}

void TestSocialSession::verificationReplies()
{
    QFETCH(QString, change);
    const SocialRig::Profile profile = m_rig->newProfile();
    auto client = m_rig->client(profile);
    QVERIFY(SocialRig::waitRestored(*client));
    QVERIFY(m_rig->requestCode(*client, kEmail));
    QJsonObject profileRecord = RecordFixtures::profile();
    QJsonObject reply = RecordFixtures::session(QString(64, u'c'), profileRecord);
    // Each change breaks one part of an otherwise valid session reply: an expiry a second in the
    // past, a token with the non-hex 'g', version 2, or a profile for another character.
    if (change == QLatin1String("expired"))
        reply.insert(QStringLiteral("expiresAt"), double(QDateTime::currentMSecsSinceEpoch() - 1000));
    else if (change == QLatin1String("token"))
        reply.insert(QStringLiteral("token"), QString(64, u'g'));
    else if (change == QLatin1String("version"))
        reply.insert(QStringLiteral("version"), 2);
    if (change == QLatin1String("character")) {
        profileRecord.insert(QStringLiteral("characterID"), QStringLiteral("momo"));
        reply.insert(QStringLiteral("profile"), profileRecord);
    }
    m_rig->service.script("/v1/auth/verify", FakeHttpResponse::json(200, reply));
    client->verifyCode(QStringLiteral("123456"));
    QTRY_VERIFY_WITH_TIMEOUT(!client->busy(), 10000);
    // Any such reply is a protocol error: no profile is adopted and no session file is written.
    QCOMPARE(client->status(), kProtocol);
    QVERIFY(client->profile().isEmpty());
    QVERIFY(!QFile::exists(sessionFile(profile)));
}

void TestSocialSession::signOutWhileVerifying()
{
    const SocialRig::Profile profile = m_rig->newProfile();
    auto client = m_rig->client(profile);
    QVERIFY(SocialRig::waitRestored(*client));
    QVERIFY(m_rig->requestCode(*client, kEmail));
    // Holds the verify reply at the server, so sign-out can happen while the request is in flight.
    m_rig->service.deliverAs("/v1/auth/verify", FakeHttpResponse::Delivery::Hold);
    client->verifyCode(m_rig->service.codeFor(kEmail));
    QVERIFY(m_rig->waitForRequests("/v1/auth/verify", 1));
    // Signing out during verification ends the wait at once and drops the email challenge.
    client->logout();
    QVERIFY(!client->busy());
    QCOMPARE(client->status(), kSignedOut);
    QVERIFY(client->emailChallenge().isEmpty());

    const QString accountId = m_rig->service.accountIdOf(kEmail);
    // The service already issued a token for the held reply. Releasing the reply hands the client
    // a session it must not adopt.
    const QString token = m_rig->service.liveTokens(accountId).value(0);
    QVERIFY(!token.isEmpty());
    m_rig->service.server().releaseHeld();
    // The client revokes that token instead of adopting it, stays signed out and leaves no session
    // file.
    QTRY_VERIFY_WITH_TIMEOUT(!m_rig->service.tokenLive(token), 10000);
    QVERIFY(client->profile().isEmpty());
    QCOMPARE(client->status(), kSignedOut);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(sessionFile(profile)), 10000);
}

void TestSocialSession::revocationAnswers_data()
{
    QTest::addColumn<FakeHttpResponse>("answer");
    QTest::addColumn<bool>("removed");
    // A revocation counts as done on a success status, with or without a body, and on 401. A 503,
    // or a 200 whose body is an array, leaves it queued.
    QTest::newRow("object") << FakeHttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}}) << true;
    QTest::newRow("no content") << FakeHttpResponse::raw(204, QByteArray(), QByteArray()) << true;
    QTest::newRow("empty object") << FakeHttpResponse::raw(200, "{}") << true;
    QTest::newRow("empty body") << FakeHttpResponse::raw(200, QByteArray(), QByteArray()) << true;
    QTest::newRow("unauthorized") << FakeHttpResponse::error(401, QStringLiteral("unauthorized")) << true;
    QTest::newRow("unavailable") << FakeHttpResponse::error(503, QStringLiteral("unavailable")) << false;
    QTest::newRow("not an object") << FakeHttpResponse::raw(200, "[1]") << false;
}

// A revocation only needs the service to agree; the body of its answer is never read.
void TestSocialSession::revocationAnswers()
{
    QFETCH(FakeHttpResponse, answer);
    QFETCH(bool, removed);
    const SocialRig::Profile profile = m_rig->newProfile();
    auto client = m_rig->client(profile);
    QVERIFY(m_rig->signIn(*client, kEmail));
    m_rig->service.script("/v1/logout", answer);
    client->logout();
    QVERIFY(m_rig->waitForRequests("/v1/logout", 1));
    // When the revocation counts as done, the session file disappears. Otherwise exactly one
    // attempt was made, the record still queues it, and a later refresh() retries until the file
    // is removed.
    if (removed) {
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(sessionFile(profile)), 10000);
    } else {
        QVERIFY(m_rig->waitSettled(*client, QStringLiteral("/v1/logout")));
        QCOMPARE(storedRecord(profile).value(u"revocations").toArray().size(), 1);
        QCOMPARE(m_rig->service.server().requestsTo("/v1/logout").size(), 1);
        client->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(sessionFile(profile)), 10000);
    }
}

void TestSocialSession::fullRevocationQueueRefusesSignOut()
{
    const SocialRig::Profile profile = m_rig->newProfile();
    auto client = m_rig->client(profile);
    QVERIFY(m_rig->signIn(*client, kEmail));
    client.reset();
    // Fills the queue with eight sessions whose tokens are 63 'd's plus a digit from 0 to 7,
    // making distinct valid hex tokens that share the active session's profile.
    QJsonObject record = storedRecord(profile);
    QJsonArray queue;
    for (int i = 0; i < 8; ++i)
        queue.append(RecordFixtures::session(QString(63, u'd') + QString::number(i), record.value(u"active").toObject().value(u"profile").toObject()));
    record.insert(QStringLiteral("revocations"), queue);
    writeRecord(profile, QJsonDocument(record).toJson(QJsonDocument::Compact));
    // Revocations are refused, so the eight queued sessions cannot drain during the test.
    m_rig->service.script("/v1/logout", FakeHttpResponse::error(503, QStringLiteral("unavailable")), 100);

    client = m_rig->client(profile);
    QVERIFY(SocialRig::waitRestored(*client));
    QVERIFY(!client->profile().isEmpty());
    // With the queue full, sign-out is refused: the profile stays and no ninth entry is added.
    client->logout();
    QCOMPARE(client->status(), QStringLiteral("请联网同步设备退出后再切换账号"));
    QVERIFY(!client->profile().isEmpty());
    QCOMPARE(storedRecord(profile).value(u"revocations").toArray().size(), 8);
}

void TestSocialSession::deleteAccount_data()
{
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<FakeHttpResponse>("answer"); // status 0: the service's own
    QTest::addColumn<qint64>("sessionAge");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("deleted");
    // Status 0 marks a row that leaves the delete route to the fake service's default handling.
    FakeHttpResponse serviceOwn;
    serviceOwn.status = 0;
    // Only the exact text DELETE is accepted; lower case is refused locally.
    QTest::newRow("lower-case confirmation") << "delete" << serviceOwn << qint64(0)
                                             << QStringLiteral("输入内容无效或超过限制") << false;
    // An ok field that is a string is a protocol error, even with status 200.
    QTest::newRow("ok is a string") << "DELETE" << FakeHttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), QStringLiteral("true")}})
                                    << qint64(0) << kProtocol << false;
    // 300001 ms is one millisecond past five minutes since sign-in, which the service refuses.
    QTest::newRow("sign-in too old") << "DELETE" << serviceOwn << qint64(300001)
                                     << QStringLiteral("删除账号前请退出并重新验证邮箱，验证后5分钟内再操作") << false;
    QTest::newRow("deleted") << "DELETE" << serviceOwn << qint64(0)
                             << QStringLiteral("服务端已删除账号、好友关系和消息，已返回游客模式") << true;
}

void TestSocialSession::deleteAccount()
{
    QFETCH(QString, confirmation);
    QFETCH(FakeHttpResponse, answer);
    QFETCH(qint64, sessionAge);
    QFETCH(QString, status);
    QFETCH(bool, deleted);
    const SocialRig::Profile profile = m_rig->newProfile();
    auto client = m_rig->client(profile);
    QVERIFY(m_rig->signIn(*client, kEmail));
    const QString accountId = client->ownerId();
    // Writing the cache first gives the deletion a local file to remove.
    client->clearLocalCache(); // writes the account's cache file
    const QString cache = SocialRig::accountCacheFile(profile);
    QVERIFY(!cache.isEmpty());
    if (answer.status != 0)
        m_rig->service.script("/v1/account/delete", answer);
    // Makes the account's sessions look sessionAge ms older to the service.
    m_rig->service.ageSessions(accountId, sessionAge);
    QSignalSpy owners(client.get(), &SocialClient::ownerChanged);

    client->deleteAccount(confirmation);
    QTRY_VERIFY_WITH_TIMEOUT(!client->busy(), 10000);
    QCOMPARE(client->status(), status);
    QCOMPARE(client->profile().isEmpty(), deleted);
    // A successful deletion changes the owner once, back to the guest, and removes the service
    // account, the cache and the session file. A failed one leaves all of them in place.
    QCOMPARE(owners.size(), deleted ? 1 : 0);
    QCOMPARE(m_rig->service.accountIdOf(kEmail).isEmpty(), deleted);
    QCOMPARE(QFile::exists(cache), !deleted);
    QCOMPARE(QFile::exists(sessionFile(profile)), !deleted);
    // A confirmation refused locally never reaches the delete route.
    if (confirmation != QLatin1String("DELETE"))
        QVERIFY(m_rig->service.server().requestsTo("/v1/account/delete").isEmpty());
    // The deleted session is not queued for revocation: no revocation was even started.
    QCOMPARE(m_rig->networkOf(client.get())->startedTo(QStringLiteral("/v1/logout")), 0);
    QVERIFY(m_rig->service.server().requestsTo("/v1/logout").isEmpty());
}

// The service deleted the account but a local file could not be cleaned up: the user is told so.
void TestSocialSession::deletionWithLocalLeftovers_data()
{
    QTest::addColumn<QString>("stuck");
    QTest::newRow("account cache") << "cache";
    QTest::newRow("session record") << "session";
}

void TestSocialSession::deletionWithLocalLeftovers()
{
    QFETCH(QString, stuck);
    const SocialRig::Profile profile = m_rig->newProfile();
    auto client = m_rig->client(profile);
    QVERIFY(m_rig->signIn(*client, kEmail));
    client->clearLocalCache();
    // Picks the file whose removal is made to fail.
    const QString file = stuck == QLatin1String("cache") ? SocialRig::accountCacheFile(profile) : sessionFile(profile);
    QVERIFY(QFile::exists(file));
    // While keep is in scope, the lock step of that file's state-file operations fails, so the
    // file cannot be removed.
    StateFile::ScopedFaultHook keep(StateFile::failStep(StateFile::Step::Lock, StateFile::lockPath(file)));
    client->deleteAccount(QStringLiteral("DELETE"));
    QTRY_VERIFY_WITH_TIMEOUT(!client->busy(), 10000);
    // The account is gone from the service and the client is a guest, while the status tells the
    // user that local files remain. The stuck file still exists.
    QCOMPARE(client->status(),
             QStringLiteral("服务端已删除账号并退出本机；部分本机缓存或已撤销凭据未能清理，请检查本机存储"));
    QVERIFY(client->profile().isEmpty());
    QVERIFY(m_rig->service.accountIdOf(kEmail).isEmpty());
    QVERIFY(QFile::exists(file));
}

// A restore asked for while signed in adopts nothing: it confirms the stored session, or stops
// every later write when the record changed meanwhile.
void TestSocialSession::restoreWhileSignedIn_data()
{
    QTest::addColumn<bool>("sameToken");
    QTest::newRow("stored session is the signed-in one") << true;
    QTest::newRow("stored session changed meanwhile") << false;
}

void TestSocialSession::restoreWhileSignedIn()
{
    QFETCH(bool, sameToken);
    // The in-memory store lets the test change the stored record behind the signed-in client.
    auto store = std::make_shared<FailingStore>();
    auto client = m_rig->client(m_rig->newProfile(), store);
    QVERIFY(m_rig->signIn(*client, kEmail));
    const QString me = client->ownerId();
    QJsonObject record = QJsonDocument::fromJson(store->stored).object();
    if (!sameToken) {
        QJsonObject active = record.value(u"active").toObject();
        // A different active token stands for a record that changed behind the client.
        active.insert(QStringLiteral("token"), QString(64, u'e'));
        record.insert(QStringLiteral("active"), active);
        store->stored = QJsonDocument(record).toJson(QJsonDocument::Compact);
    }
    const QByteArray before = store->stored;
    // A restore while signed in never switches accounts: the owner stays the same in both rows.
    client->retryCredentialRestore();
    QVERIFY(SocialRig::waitRestored(*client));
    QCOMPARE(client->ownerId(), me);
    if (sameToken) {
        QVERIFY(client->credentialError().isEmpty());
        QCOMPARE(client->status(), QStringLiteral("已恢复访问本机登录凭据"));
        return;
    }
    // A changed record sets the changed error. From then on, even sign-out writes nothing to the
    // store, and the owner stays.
    QCOMPARE(client->credentialError(), QStringLiteral("changed"));
    QCOMPARE(client->status(), QStringLiteral("本机登录记录已变化，已暂停覆盖；请退出并重新打开应用"));
    client->logout();
    QCOMPARE(store->stored, before);
    QCOMPARE(client->ownerId(), me);
}

void TestSocialSession::credentialSaveFails_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("store unavailable") << "unavailable" << "unavailable" << kUnavailableStore;
    QTest::newRow("record refused as corrupt") << "corrupt" << "corrupt" << kCorrupt;
}

// A session whose record cannot be saved is never adopted and is revoked at once; a sign-out whose
// record cannot be saved leaves the user signed in.
void TestSocialSession::credentialSaveFails()
{
    QFETCH(QString, failure);
    QFETCH(QString, code);
    QFETCH(QString, text);
    auto store = std::make_shared<FailingStore>();
    const SocialRig::Profile profile = m_rig->newProfile();
    auto client = m_rig->client(profile, store);
    QSignalSpy owners(client.get(), &SocialClient::ownerChanged);
    QVERIFY(SocialRig::waitRestored(*client));
    QVERIFY(m_rig->requestCode(*client, kEmail));
    // Saves fail from here on, so the session from verification cannot be stored.
    store->failing = failure;
    client->verifyCode(m_rig->service.codeFor(kEmail));
    QTRY_VERIFY_WITH_TIMEOUT(!client->busy(), 10000);
    // The unsaved session is not adopted: no profile, a guest owner, no owner change and an empty
    // store. The failure shows as the error code and the status.
    QVERIFY(client->profile().isEmpty());
    QVERIFY(client->ownerId().startsWith(QStringLiteral("guest:")));
    QCOMPARE(owners.count(), 0);
    QCOMPARE(client->credentialError(), code);
    QCOMPARE(client->status(), text);
    QVERIFY(store->stored.isEmpty());
    const QString accountId = m_rig->service.accountIdOf(kEmail);
    // The session the client could not store is revoked on the service.
    QTRY_VERIFY_WITH_TIMEOUT(m_rig->service.liveTokens(accountId).isEmpty(), 10000);

    // With saves working again, a retry clears the error and a normal sign-in stores the record.
    store->failing.clear();
    client->retryCredentialRestore();
    QVERIFY(m_rig->signIn(*client, kEmail));
    const QByteArray signedIn = store->stored;
    QVERIFY(!signedIn.isEmpty());
    // Saves fail again, so sign-out cannot record the revocation. The user stays signed in, the
    // record is unchanged, and the token stays live.
    store->failing = failure;
    client->logout();
    QCOMPARE(client->ownerId(), accountId);
    QCOMPARE(client->status(), text);
    QCOMPARE(store->stored, signedIn);
    QCOMPARE(m_rig->service.liveTokens(accountId).size(), 1);
}

QTEST_GUILESS_MAIN(TestSocialSession)
#include "tst_socialsession.moc"
