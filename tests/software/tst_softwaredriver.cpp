#include "software/softwaredriver.h"

#include "buildsettings.h"
#include "delegatingplatform.h"
#include "fakehttpresponse.h"
#include "fakereleaseservice.h"
#include "loopbacknetworkaccessmanager.h"
#include "releasefixture.h"
#include "softwarereleasefixture.h"
#include "testfiles.h"

#include <QtCore/QDateTime>
#include <QTest>

using namespace PetSoftware;

namespace {

const QString kOldPayload = SoftwareReleaseFixture::sha256Hex("payload 7");
const QString kCheckFailed = QStringLiteral("更新签名、兼容性或文件校验失败，保留当前安装。");
const QString kTooLarge = QStringLiteral("更新文件超过声明大小，未安装。");
const QString kIncomplete = QStringLiteral("更新下载未完成，保留当前安装。");

// Runs as the installed program of release 7.
class InstalledHere final : public DelegatingPlatform
{
public:
    explicit InstalledHere(QString program) : m_program(std::move(program)) {}
    QString executablePath() const override { return m_program; }

private:
    QString m_program;
};

} // namespace

class TestSoftwareDriver : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    QString m_base;
    QString m_program;
    QString m_cache;

    QStringList staged() const { return QDir(m_cache).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }

private slots:
    void initTestCase()
    {
        const QString runtime = m_root.path() + QStringLiteral("/run");
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_root.path() + QStringLiteral("/data")));
        m_base = m_root.path() + QStringLiteral("/data/Programs/Ostranel/MipoQt");
        const QString folder = m_base + QStringLiteral("/versions/") + SoftwareReleaseFixture::versionDir(7, kOldPayload);
        m_program = folder + QStringLiteral("/Mipo");
        m_cache = m_root.path() + QStringLiteral("/cache");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(TestFiles::write(m_program, "program"));
        QVERIFY(TestFiles::write(folder + QStringLiteral("/MipoUpdateHelper"), "helper"));
        QVERIFY(TestFiles::write(m_base + QStringLiteral("/install-state.ini"),
                                 SoftwareReleaseFixture::installState(7, QStringLiteral("0.8.4"), 38, kOldPayload)));
    }

    void download_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<QString>("redirected");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("stays");

        const QByteArray installer = "#!/usr/bin/dash\nexit 0\n";
        const QByteArray document = SoftwareReleaseFixture(8, 39, installer).document();
        const QString verified = QStringLiteral("新版本 0.9.8 已验证，可以退出并安装。");
        QTest::newRow("verified") << document << installer << "" << verified << true;
        QTest::newRow("installer one byte longer") << document << installer + "x" << "" << kTooLarge << false;
        QTest::newRow("installer one byte shorter") << document << installer.chopped(1) << "" << kCheckFailed << false;
        QTest::newRow("redirected document") << document << installer << "releases-v1.json" << kIncomplete << false;
        QTest::newRow("redirected installer") << document << installer << "MipoQt-setup-8.exe" << kIncomplete << false;
        QTest::newRow("document over 32768 bytes") << QByteArray(32769, ' ') << installer << "" << kTooLarge << false;

        SoftwareReleaseFixture same(7, 38, installer);
        same.payload[QLatin1String("payloadSHA256")] = kOldPayload;
        QTest::newRow("the installed release") << same.document() << installer << "" << QStringLiteral("已是最新版本。") << false;
        QTest::newRow("older release") << SoftwareReleaseFixture(6, 39, installer).document() << installer << ""
                                       << kCheckFailed << false;
    }

    void download()
    {
        QFETCH(QByteArray, document);
        QFETCH(QByteArray, served);
        QFETCH(QString, redirected);
        QFETCH(QString, outcome);
        QFETCH(bool, stays);

        const QUrl base(QString::fromLatin1(MipoBuild::releaseBaseUrl));
        FakeReleaseService service(base);
        QVERIFY(service.start());
        service.offerSoftware(document, QStringLiteral("MipoQt-setup-8.exe"), served);
        if (!redirected.isEmpty()) {
            service.setHandler([&service, redirected](const FakeHttpRequest &, const QString &path) {
                if (path.endsWith(redirected))
                    return FakeHttpResponse::raw(302, QByteArray()).withHeader("Location", "https://example.org/");
                return service.answer(path);
            });
        }

        QStringList reports;
        bool allowed = true;
        qint64 now = QDateTime::currentSecsSinceEpoch();
        int quits = 0;
        SoftwareDriverSeams seams = defaultSoftwareDriverSeams();
        seams.launcher.platform = std::make_shared<InstalledHere>(m_program);
        seams.network = [&service](QObject *parent) { return service.newNetwork(parent); };
        seams.quit = [&quits] { ++quits; };
        // The release expires on the wall time of the clock the driver is given.
        SoftwareDriverOptions options {ReleaseFixture::publicKey(), m_cache, 38,
                                       Clock {[&now] { return now * 1000; }, {}}};
        std::unique_ptr<SoftwareDriver> driver = makeSoftwareDriverWith(
            [&allowed] { return allowed; }, [&reports](const QString &text) { reports << text; }, options, seams);
        QVERIFY(driver);

        driver->check(softwareEndpoint(base));
        QVERIFY(driver->busy());
        QTRY_VERIFY_WITH_TIMEOUT(!reports.isEmpty() && reports.constLast() != QStringLiteral("正在下载已验证的 Windows 更新…"), 20000);
        QCOMPARE(reports.constLast(), outcome);
        QCOMPARE(driver->canInstall(), stays);
        QCOMPARE(staged().size(), stays ? 1 : 0);
        for (const FakeHttpRequest &request : service.requests())
            QCOMPARE(request.header("User-Agent"), QByteArray("MipoQt-WindowsUpdater/1"));
        if (!stays)
            return;

        // Ready, but the release expires before the user installs.
        now = SoftwareReleaseFixture(8, 39, "x").payload.value(QLatin1String("expiresAt")).toInteger();
        driver->install();
        QCOMPARE(reports.constLast(), QStringLiteral("安装准备未通过，当前应用继续运行。"));
        QVERIFY(!driver->busy());
        QCOMPARE(staged(), QStringList());
        QCOMPARE(quits, 0);
    }

    void tickCancelsWhenNotPermitted()
    {
        const QUrl base(QString::fromLatin1(MipoBuild::releaseBaseUrl));
        FakeReleaseService service(base);
        QVERIFY(service.start());
        service.offerSoftware(SoftwareReleaseFixture(8, 39, "#!x").document(), QStringLiteral("MipoQt-setup-8.exe"), "#!x");
        QStringList reports;
        bool allowed = true;
        SoftwareDriverSeams seams = defaultSoftwareDriverSeams();
        seams.launcher.platform = std::make_shared<InstalledHere>(m_program);
        seams.network = [&service](QObject *parent) { return service.newNetwork(parent); };
        std::unique_ptr<SoftwareDriver> driver = makeSoftwareDriverWith(
            [&allowed] { return allowed; }, [&reports](const QString &text) { reports << text; },
            {ReleaseFixture::publicKey(), m_cache, 38}, seams);
        driver->check(softwareEndpoint(base));
        QTRY_VERIFY_WITH_TIMEOUT(driver->canInstall(), 20000);
        allowed = false;
        QTRY_COMPARE_WITH_TIMEOUT(reports.constLast(), QStringLiteral("当前互动状态已变化，更新已取消。"), 2000);
        QVERIFY(!driver->busy());
        QCOMPARE(staged(), QStringList());
    }

    // The download's deadline runs on the tick of the clock the driver is given: a reply held back
    // times out once that tick has moved past the deadline, whatever the system's own clock says.
    void deadlineRunsOnTheGivenClock()
    {
        const QUrl base(QString::fromLatin1(MipoBuild::releaseBaseUrl));
        FakeReleaseService service(base);
        QVERIFY(service.start());
        service.setHandler([](const FakeHttpRequest &, const QString &) {
            return FakeHttpResponse::raw(200, QByteArray()).deliveredAs(FakeHttpResponse::Delivery::Hold);
        });
        QStringList reports;
        qint64 tick = 1000;
        SoftwareDriverSeams seams = defaultSoftwareDriverSeams();
        seams.launcher.platform = std::make_shared<InstalledHere>(m_program);
        seams.network = [&service](QObject *parent) { return service.newNetwork(parent); };
        SoftwareDriverOptions options {ReleaseFixture::publicKey(), m_cache, 38,
                                       Clock {[] { return QDateTime::currentMSecsSinceEpoch(); }, [&tick] { return tick; }}};
        std::unique_ptr<SoftwareDriver> driver = makeSoftwareDriverWith(
            [] { return true; }, [&reports](const QString &text) { reports << text; }, options, seams);
        QVERIFY(driver);
        driver->check(softwareEndpoint(base));
        QTRY_VERIFY_WITH_TIMEOUT(!service.requests().isEmpty(), 20000);
        QVERIFY(driver->busy());
        tick += 30001;
        QTRY_VERIFY_WITH_TIMEOUT(!driver->busy(), 20000);
        QCOMPARE(reports.constLast(), QStringLiteral("更新下载超时，保留当前安装。"));
    }

    void noDriverOutsideTheInstallation()
    {
        SoftwareDriverSeams seams = defaultSoftwareDriverSeams();
        seams.launcher.platform = std::make_shared<InstalledHere>(m_root.path() + QStringLiteral("/build/Mipo"));
        QVERIFY(!makeSoftwareDriverWith([] { return true; }, [](const QString &) {}, {ReleaseFixture::publicKey(), m_cache, 38}, seams));
        seams.launcher.platform = std::make_shared<InstalledHere>(m_program);
        QVERIFY(!makeSoftwareDriverWith([] { return true; }, [](const QString &) {}, {ReleaseFixture::publicKey(), m_cache, 37}, seams));
        QVERIFY(!makeSoftwareDriverWith([] { return true; }, [](const QString &) {}, {QByteArray(31, 'k'), m_cache, 38}, seams));
        QVERIFY(makeSoftwareDriverWith([] { return true; }, [](const QString &) {}, {ReleaseFixture::publicKey(), m_cache, 38}, seams));
    }
};

QTEST_GUILESS_MAIN(TestSoftwareDriver)
#include "tst_softwaredriver.moc"
