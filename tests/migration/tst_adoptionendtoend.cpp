// An account signed in on the fake social service adopts the pet its earlier edition exported: the
// proof comes from the social client's own validation, the adopted copy is inspected and then opened
// by the program's pet-life and tools models under the account's identity, the way the account
// routing opens it. The real start-up runs beside adopted copies in every state and is never held
// back by them.
#include "../social/socialrig.h"
#include "../tools/faketools.h"
#include "adoptionfixture.h"
#include "business/localbusiness.h"
#include "fakedevicebackends.h"
#include "fakesocialservice.h"
#include "profile/profilewriterlock.h"
#include "tools/localtools.h"

#include <QTemporaryDir>
#include <QTest>

using namespace PetMigration;
using namespace AdoptionFixture;
using FileStep = StateFile::Step;

namespace {

const QString kEmail = QStringLiteral("adopt@example.com");

AccountProof validated(PetSocial::SocialClient &client)
{
    AccountProof account;
    bool answered = false;
    client.validateAccount(&client, [&](AccountProof valid, const QString &) {
        account = std::move(valid);
        answered = true;
    });
    if (!QTest::qWaitFor([&] { return answered; }, 10000))
        QTest::qFail("the account validation never answered", __FILE__, __LINE__);
    return account;
}

} // namespace


class AdoptionEndToEndTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SocialRig> m_rig;
    std::unique_ptr<PetSocial::SocialClient> m_client;
    SocialRig::Profile m_profile;
    AccountProof m_account;

    // The host profile directory the client's social folder lies in.
    QString hostDirectory() const { return QFileInfo(m_profile.socialFolder).absolutePath(); }

    QString newTarget() const
    {
        const QString parent = hostDirectory() + QStringLiteral("/adopted-accounts");
        QDir().mkpath(parent);
        return parent + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    QString exportOfTheAccount() const
    {
        return accountExport(m_rig->root.filePath(QStringLiteral("exports/%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces))),
                             m_account->ownerId, m_account->petId, m_account->scopeUrl);
    }

private slots:
    void init()
    {
        m_rig = std::make_unique<SocialRig>();
        QVERIFY(m_rig->started);
        m_profile = m_rig->newProfile();
        m_client = m_rig->client(m_profile);
        QVERIFY(m_rig->signIn(*m_client, kEmail));
        m_account = validated(*m_client);
        QVERIFY(m_account);
    }
    void cleanup()
    {
        m_account.reset();
        m_client.reset();
        m_rig.reset();
    }

    void accountExportAdoptedAndOpenedAsTheAccountsPet()
    {
        const QString source = exportOfTheAccount();
        QString error;
        auto plan = previewAccountAdoption(source, m_account, &error);
        QVERIFY2(plan, qPrintable(error));
        const QString target = newTarget();
        QVERIFY2(commitAccountAdoption(*plan, target, m_account, plan->planDigest(), &error, 0), qPrintable(error));

        // What the routing requires before it moves the pet there.
        ProfileWriterLock lock(target);
        QVERIFY(lock.tryLock());
        const QJsonObject inspection = inspectAdoptedTarget(target, &error);
        QCOMPARE(error, QString());
        QCOMPARE(inspection.value(u"state").toString(), QStringLiteral("installed"));
        const QJsonObject summary = inspection.value(u"summary").toObject();
        QCOMPARE(summary.value(u"storageOwnerId").toString(), m_client->accountKey());
        QCOMPARE(summary.value(u"petId").toString(), m_client->petId());
        const QString profileId = summary.value(u"sourceProfileId").toString();
        QVERIFY(!profileId.isEmpty());

        // The models move from the host profile into the adopted copy under the account's identity.
        const double saved = -5; // the export's development was saved then; no decay runs before the check
        LocalBusiness business(hostDirectory() + QStringLiteral("/business"), m_profile.profileId, m_profile.petId,
                               LocalBusiness::Clocks {[] { return 1000.0; }, [saved] { return saved; }, false});
        QVERIFY2(business.rebind(target + QStringLiteral("/business"), profileId, m_client->accountKey(), m_client->petId()),
                 qPrintable(business.error()));
        QVERIFY(business.writable());
        QCOMPARE(business.development().value(QStringLiteral("interactionCount")).toInt(), 901);
        QCOMPARE(business.development().value(QStringLiteral("vitality")).toDouble(), 88.0);

        auto executor = std::make_shared<DeviceTest::FakeExecutor>();
        auto organizer = std::make_shared<DeviceTest::ScriptedOrganizer>();
        LocalTools tools(hostDirectory() + QStringLiteral("/tools"), m_profile.profileId, m_profile.petId,
                         std::make_shared<FakeTools>(),
                         DeviceBackends {[organizer] { return std::shared_ptr<PetDevice::Organizer>(organizer); },
                                         [executor] { return std::shared_ptr<PetDevice::ShutdownExecutor>(executor); }});
        QVERIFY(tools.openProfile(target + QStringLiteral("/tools"), profileId, m_client->accountKey(), m_client->petId()));
        QVERIFY2(tools.healthy(), qPrintable(tools.status()));
        QCOMPARE(tools.shortcuts().size(), 1);
        QCOMPARE(tools.shortcuts().first().toMap().value(QStringLiteral("name")).toString(), QStringLiteral("文稿"));

        // The pet lives there from now on; its copy keeps passing the inspection.
        QVERIFY(business.flush());
        QCOMPARE(inspectAdoptedTarget(target, &error).value(u"state").toString(), QStringLiteral("installed"));
        QCOMPARE(error, QString());
        // The host profile's own files were not touched.
        QVERIFY(!QFileInfo::exists(hostDirectory() + QStringLiteral("/preferences-v1.json")));
    }

    // A proof older than its 30 s window is refused before anything is written; a plan keeps
    // belonging to the proof it was previewed with.
    void proofOlderThanItsWindow()
    {
        const QString source = exportOfTheAccount();
        auto plan = previewAccountAdoption(source, m_account);
        QVERIFY(plan);
        const QString target = newTarget();
        m_rig->tickMs += 30001;
        const auto before = treeWithoutLocks(m_rig->root.path());
        QCOMPARE(commit(*plan, target, m_account), QStringLiteral("Current authenticated account proof required"));
        QCOMPARE(treeWithoutLocks(m_rig->root.path()), before);

        const AccountProof renewed = validated(*m_client);
        QVERIFY(renewed);
        QCOMPARE(commit(*plan, target, renewed), QStringLiteral("Preview account session changed"));
        auto fresh = previewAccountAdoption(source, renewed);
        QVERIFY(fresh);
        QCOMPARE(fresh->planDigest(), plan->planDigest());
        QCOMPARE(commit(*fresh, target, renewed), QString());
    }

    // Signing out while the commit works: before the publish nothing reaches the target; after it
    // the new profile lies there under a "staged" journal that routing will not open.
    void signedOutMidCommit_data()
    {
        QTest::addColumn<FileStep>("when");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("published");
        QTest::newRow("after the stage") << FileStep::AfterJournalUpdate << "Account source changed after preview" << false;
        QTest::newRow("after the publish") << FileStep::AfterPublish << "Current authenticated account proof required" << true;
    }
    void signedOutMidCommit()
    {
        QFETCH(FileStep, when);
        QFETCH(QString, error);
        QFETCH(bool, published);
        auto plan = previewAccountAdoption(exportOfTheAccount(), m_account);
        QVERIFY(plan);
        const QString target = newTarget();
        bool signedOut = false;
        StepHook hook([&](FileStep step, const QString &) {
            if (step == when && !signedOut) {
                signedOut = true;
                m_client->logout();
            }
        });
        QCOMPARE(commit(*plan, target, m_account), error);
        QCOMPARE(QFileInfo::exists(target), published);
        QString inspectionError;
        QCOMPARE(inspectAdoptedTarget(target, &inspectionError).value(u"state").toString(), QStringLiteral("staged"));
        QCOMPARE(inspectionError, QString());
    }
};

// The real start-up on a data root whose adopted-accounts folder holds copies in every state.
class AdoptedCopiesAtStartUpTest : public QObject
{
    Q_OBJECT

private:
    StartupHarness m_harness;

private slots:
    void startUpIsNeverHeldBackByAdoptedCopies()
    {
        const QString adoptedAccounts = m_harness.dataRoot() + QStringLiteral("/adopted-accounts");
        QVERIFY(QDir().mkpath(adoptedAccounts));
        // Installed, stopped at each point, and a copy whose info lies there without any journal.
        for (int point : {0, 1, 2, 3}) {
            const Proof proof = proofFor();
            auto plan = preview(accountExport(m_harness.home() + QStringLiteral("/export-%1").arg(point)), proof);
            QVERIFY(plan);
            const QString target = adoptedAccounts + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
            QCOMPARE(commit(*plan, target, proof, point).isEmpty(), point == 0);
        }
        const QString orphan = adoptedAccounts + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY(QDir().mkpath(orphan));
        TestFiles::write(orphan + QStringLiteral("/adoption-info.json"), "{}");

        const auto before = TestFiles::tree(adoptedAccounts);
        const StartupHarness::Run run = m_harness.start(QStringLiteral("settings:"));
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QVERIFY2(!run.err.contains("dialog:"), run.err.constData());
        QVERIFY(run.out.contains("petLife:"));
        QCOMPARE(TestFiles::tree(adoptedAccounts), before);
    }

#ifdef MIPO_SOCIAL_HARNESS
    // The program signs in on the fake service, adopts the account's earlier pet through the transfer
    // panel's chooser, and at its next start, on the restored session alone, opens that pet again.
    void theProgramOpensTheAdoptedPetAtSignIn()
    {
        // A data root of its own: the test above leaves copies in every state in its root.
        const StartupHarness harness;
        const QString code = QStringLiteral("135790");
        FakeSocialService service(PetSocial::SocialClient::defaultServiceUrl());
        QVERIFY(service.start());
        service.setFixedCode(code);
        const QString authority = harness.home() + QStringLiteral("/authority.pem");
        QVERIFY(TestFiles::write(authority, service.authorities().first().toPem()));
        QDir().mkpath(harness.home() + QStringLiteral("/runtime"));
        QProcessEnvironment env = ProgramRun::environment(harness.dataHome(), harness.home() + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), harness.home() + QStringLiteral("/config"));
        const auto runAs = [&](const QString &role, const QString &folder, const QByteArray &stage) {
            QStringList arguments{QString::number(service.port()), authority, kEmail, code, role};
            if (!folder.isEmpty())
                arguments << folder;
            // The service answers on this thread: the test's event loop runs while the program does.
            QProcess program;
            program.setProcessEnvironment(env);
            program.start(QStringLiteral(MIPO_SOCIAL_HARNESS), arguments);
            if (!QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 60000)) {
                program.kill();
                program.waitForFinished();
            }
            const QByteArray out = program.readAllStandardOutput();
            const QJsonObject line = ProgramRun::printed(out, stage + ':');
            if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0 || line.isEmpty())
                qWarning("%s\n%s", out.constData(), program.readAllStandardError().constData());
            return line;
        };

        const QJsonObject signedIn = runAs(QStringLiteral("signin"), QString(), "signed-in");
        QVERIFY(!signedIn.isEmpty());
        QVERIFY(!signedIn.value(u"adopted").toBool(true));
        const QString ownerId = signedIn.value(u"ownerId").toString();
        const QString petId = signedIn.value(u"petId").toString();
        const QString source = accountExport(harness.home() + QStringLiteral("/legacy"), ownerId, petId,
                                             PetSocial::SocialClient::accountScopeUrl(PetSocial::SocialClient::defaultServiceUrl()));

        const QJsonObject adopted = runAs(QStringLiteral("adopt"), source, "adopted");
        QCOMPARE(adopted.value(u"status").toString(), QStringLiteral("已采用旧账号资料，现有副本和旅程均保留。"));
        QVERIFY(adopted.value(u"adopted").toBool());
        QCOMPARE(adopted.value(u"interactionCount").toInt(), 901);
        const QStringList copies = QDir(harness.dataRoot() + QStringLiteral("/adopted-accounts"))
                                       .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(copies.size(), 1);
        QString error;
        const QString copy = harness.dataRoot() + QStringLiteral("/adopted-accounts/") + copies.first();
        QCOMPARE(inspectAdoptedTarget(copy, &error).value(u"state").toString(), QStringLiteral("installed"));

        // No sign-in and no chooser this time: the restored session is enough to open the adopted pet.
        const QJsonObject opened = runAs(QStringLiteral("open"), QString(), "opened");
        QVERIFY(opened.value(u"adopted").toBool());
        QCOMPARE(opened.value(u"ownerId").toString(), ownerId);
        QCOMPARE(opened.value(u"petId").toString(), petId);
        QCOMPARE(opened.value(u"interactionCount").toInt(), 901);
        QVERIFY(opened.value(u"petShown").toBool());
        QCOMPARE(QDir(harness.dataRoot() + QStringLiteral("/adopted-accounts")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 copies);
    }
#endif
};

// Both classes run in one executable; a function name given on the command line picks its class.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    AdoptionEndToEndTest endToEnd;
    AdoptedCopiesAtStartUpTest startUp;
    const QStringList arguments = app.arguments();
    const auto has = [&](QObject &test) {
        for (const QString &argument : arguments.mid(1)) {
            if (!argument.startsWith(QLatin1Char('-'))
                && test.metaObject()->indexOfMethod(QMetaObject::normalizedSignature(
                       (argument.section(QLatin1Char(':'), 0, 0) + QStringLiteral("()")).toUtf8().constData())) >= 0)
                return true;
        }
        return false;
    };
    const bool named = has(endToEnd) || has(startUp);
    int result = 0;
    if (!named || has(endToEnd))
        result |= QTest::qExec(&endToEnd, named ? arguments : QStringList {arguments.first()});
    if (!named || has(startUp))
        result |= QTest::qExec(&startUp, named ? arguments : QStringList {arguments.first()});
    return result;
}

#include "tst_adoptionendtoend.moc"
