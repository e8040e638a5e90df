/*
 * Runs a software update end to end against a local fake release service and checks what the
 * driver reports, whether it can install, what it stages in the cache and which file modes it
 * leaves. Each test starts the service and offers a signed release document with an installer. It
 * then builds a driver through makeSoftwareDriverWith, with seams swapped in for the launcher's
 * platform, the network and in some tests the clock and quit hook. Then it calls check and waits
 * on the list of reports. The installation made once in initTestCase is shared by every test, and
 * the tests that reach a staged update clear it again before they return.
 */
#include "software/softwaredriver.h"

#include "buildsettings.h"
#include "fakehttpresponse.h"
#include "fakereleaseservice.h"
#include "loopbacknetworkaccessmanager.h"
#include "releasefixture.h"
#include "installedhere.h"

#include "storage/statefile.h"

#include <QtCore/QDateTime>
#include <QtCore/QScopeGuard>
#include <QTest>

#include <sys/stat.h>

using namespace PetSoftware;

namespace {

// Digest of the installed release's payload text; the up-to-date row gives it to a release with
// the installed numbers, so the driver sees that release as the one already installed.
const QString kOldPayload = SoftwareReleaseFixture::sha256Hex("payload 7");
// The report texts are shared because several rows of both data tables end on the same one.
const QString kCheckFailed = QStringLiteral("更新签名、兼容性或文件校验失败，保留当前安装。");
const QString kTooLarge = QStringLiteral("更新文件超过声明大小，未安装。");
const QString kIncomplete = QStringLiteral("更新下载未完成，保留当前安装。");
const QString kSaveFailed = QStringLiteral("更新文件保存失败，保留当前安装。");

// Takes the permission bits of the path itself without following a link; when lstat fails, the
// zeroed stat gives 0, so a missing file never matches an expected mode.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

} // namespace

class TestSoftwareDriver : public QObject
{
    Q_OBJECT

private:
    Installation7 m_installed;
    // Copied from m_installed, which is declared first and so is already built when these
    // initialisers run; declaring these above it would copy from an unbuilt object.
    QString m_program = m_installed.program;
    QString m_cache = m_installed.cache;

    QStringList staged() const { return m_installed.staged(); }

    // The service, started, offers release 8 (build 39) with a small installer.
    static bool offerRelease8(FakeReleaseService &service)
    {
        const QByteArray installer = "#!/usr/bin/dash\nexit 0\n";
        if (!service.start())
            return false;
        // The same installer bytes build the document and are served as the file, so size and
        // digest agree with what the driver downloads.
        service.offerSoftware(SoftwareReleaseFixture(8, 39, installer).document(), QStringLiteral("MipoQt-setup-8.exe"),
                              installer);
        return true;
    }

    // A driver of the installed program against the service, reporting into the list.
    std::unique_ptr<SoftwareDriver> driverFor(FakeReleaseService &service, QStringList &reports)
    {
        // Only the launcher's platform and the network are replaced. The gate always allows, and
        // every report is appended to the caller's list, which must outlive the driver.
        SoftwareDriverSeams seams = defaultSoftwareDriverSeams();
        seams.launcher.platform = std::make_shared<InstalledHere>(m_program);
        seams.network = [&service](QObject *parent) { return service.newNetwork(parent); };
        // 38 is the build number the installed-release fixture uses;
        // noDriverOutsideTheInstallation shows that 37 in its place is refused.
        return makeSoftwareDriverWith([] { return true; }, [&reports](const QString &text) { reports << text; },
                                      {ReleaseFixture::publicKey(), m_cache, 38}, seams);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_installed.create("helper"));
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
        // An empty redirected name serves every path as offered; otherwise the one path ending in
        // that name answers 302. stays says whether the update should end staged and installable.
        QTest::newRow("verified") << document << installer << "" << verified << true;
        // One extra byte goes past the declared size and is stopped as too large.
        QTest::newRow("installer one byte longer") << document << installer + "x" << "" << kTooLarge << false;
        // One missing byte stays within the size but fails the checks.
        QTest::newRow("installer one byte shorter") << document << installer.chopped(1) << "" << kCheckFailed << false;
        QTest::newRow("redirected document") << document << installer << "releases-v1.json" << kIncomplete << false;
        QTest::newRow("redirected installer") << document << installer << "MipoQt-setup-8.exe" << kIncomplete << false;
        // 32769 spaces is one byte over the size limit in the row's name.
        QTest::newRow("document over 32768 bytes") << QByteArray(32769, ' ') << installer << "" << kTooLarge << false;

        SoftwareReleaseFixture same(7, 38, installer);
        same.payload[QLatin1String("payloadSHA256")] = kOldPayload;
        QTest::newRow("the installed release") << same.document() << installer << "" << QStringLiteral("已是最新版本。") << false;
        // A release numbered below the installed one fails the checks instead of being reported up
        // to date.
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
        // The handler wraps service.answer, so only the named path is redirected, and it is sent
        // to another host.
        if (!redirected.isEmpty()) {
            service.setHandler([&service, redirected](const FakeHttpRequest &, const QString &path) {
                if (path.endsWith(redirected))
                    return FakeHttpResponse::raw(302, QByteArray()).withHeader("Location", "https://example.org/");
                return service.answer(path);
            });
        }

        QStringList reports;
        bool allowed = true;
        // Seconds since the epoch; the clock below multiplies by 1000, so changing now later moves
        // the driver's wall time.
        qint64 now = QDateTime::currentSecsSinceEpoch();
        int quits = 0;
        SoftwareDriverSeams seams = defaultSoftwareDriverSeams();
        seams.launcher.platform = std::make_shared<InstalledHere>(m_program);
        seams.network = [&service](QObject *parent) { return service.newNetwork(parent); };
        // Quit is counted instead of ending the test process.
        seams.quit = [&quits] { ++quits; };
        // The release expires on the wall time of the clock the driver is given.
        SoftwareDriverOptions options {ReleaseFixture::publicKey(), m_cache, 38,
                                       Clock {[&now] { return now * 1000; }, {}}};
        std::unique_ptr<SoftwareDriver> driver = makeSoftwareDriverWith(
            [&allowed] { return allowed; }, [&reports](const QString &text) { reports << text; }, options, seams);
        QVERIFY(driver);

        driver->check(softwareEndpoint(base));
        // Busy straight after check, because the download runs on the event loop.
        QVERIFY(driver->busy());
        // Waits up to 20 seconds for the first report that is not the downloading notice, which is
        // the row's outcome.
        QTRY_VERIFY_WITH_TIMEOUT(!reports.isEmpty() && reports.constLast() != QStringLiteral("正在下载已验证的 Windows 更新…"), 20000);
        QCOMPARE(reports.constLast(), outcome);
        QCOMPARE(driver->canInstall(), stays);
        QCOMPARE(staged().size(), stays ? 1 : 0);
        // Every request the service received, document and installer alike, must carry the
        // updater's User-Agent.
        for (const FakeHttpRequest &request : service.requests())
            QCOMPARE(request.header("User-Agent"), QByteArray("MipoQt-WindowsUpdater/1"));
        if (!stays)
            return;

        // Ready, but the release expires before the user installs.
        now = SoftwareReleaseFixture(8, 39, "x").payload.value(QLatin1String("expiresAt")).toInteger();
        // now was just set to the expiresAt of a fixture with the same numbers, so install
        // refuses, drops the staging and never calls quit.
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
        // Closing the gate only after the update is ready shows that the driver checks it by
        // itself, within two seconds, and cancels.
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
        // Every reply is held, so the document request never finishes on its own.
        service.setHandler([](const FakeHttpRequest &, const QString &) {
            return FakeHttpResponse::raw(200, QByteArray()).deliveredAs(FakeHttpResponse::Delivery::Hold);
        });
        QStringList reports;
        qint64 tick = 1000;
        SoftwareDriverSeams seams = defaultSoftwareDriverSeams();
        seams.launcher.platform = std::make_shared<InstalledHere>(m_program);
        seams.network = [&service](QObject *parent) { return service.newNetwork(parent); };
        // The wall time is real, but the tick comes from the local variable, which only the test
        // moves.
        SoftwareDriverOptions options {ReleaseFixture::publicKey(), m_cache, 38,
                                       Clock {[] { return QDateTime::currentMSecsSinceEpoch(); }, [&tick] { return tick; }}};
        std::unique_ptr<SoftwareDriver> driver = makeSoftwareDriverWith(
            [] { return true; }, [&reports](const QString &text) { reports << text; }, options, seams);
        QVERIFY(driver);
        driver->check(softwareEndpoint(base));
        // Waits until the request has arrived, so the deadline has started before the tick moves.
        QTRY_VERIFY_WITH_TIMEOUT(!service.requests().isEmpty(), 20000);
        QVERIFY(driver->busy());
        // Moving the tick on by 30001 is enough to time out the held reply, while no real time
        // passes beyond the test's own waits.
        tick += 30001;
        QTRY_VERIFY_WITH_TIMEOUT(!driver->busy(), 20000);
        QCOMPARE(reports.constLast(), QStringLiteral("更新下载超时，保留当前安装。"));
    }

    void noDriverOutsideTheInstallation()
    {
        SoftwareDriverSeams seams = defaultSoftwareDriverSeams();
        // A program path under build/ instead of the installed program gives no driver.
        seams.launcher.platform = std::make_shared<InstalledHere>(m_installed.root.path() + QStringLiteral("/build/Mipo"));
        QVERIFY(!makeSoftwareDriverWith([] { return true; }, [](const QString &) {}, {ReleaseFixture::publicKey(), m_cache, 38}, seams));
        seams.launcher.platform = std::make_shared<InstalledHere>(m_program);
        QVERIFY(!makeSoftwareDriverWith([] { return true; }, [](const QString &) {}, {ReleaseFixture::publicKey(), m_cache, 37}, seams));
        QVERIFY(!makeSoftwareDriverWith([] { return true; }, [](const QString &) {}, {QByteArray(31, 'k'), m_cache, 38}, seams));
        QVERIFY(makeSoftwareDriverWith([] { return true; }, [](const QString &) {}, {ReleaseFixture::publicKey(), m_cache, 38}, seams));
        // An install record that others may write is not the installation's word.
        const QString record = m_installed.base + QStringLiteral("/install-state.ini");
        // The mode is restored before the verdict is checked, so a failing check cannot leave the
        // record group-writable for later tests.
        QVERIFY(::chmod(QFile::encodeName(record).constData(), 0664) == 0);
        const bool made = bool(makeSoftwareDriverWith([] { return true; }, [](const QString &) {},
                                                      {ReleaseFixture::publicKey(), m_cache, 38}, seams));
        QVERIFY(::chmod(QFile::encodeName(record).constData(), 0600) == 0);
        QVERIFY(!made);
    }

    // Users whose group is their own run with umask 002: what the update stages is the owner's alone all
    // the same, so the checks on it pass.
    void stagesUnderAWideUmask()
    {
        const QUrl base(QString::fromLatin1(MipoBuild::releaseBaseUrl));
        FakeReleaseService service(base);
        QVERIFY(offerRelease8(service));
        // Removed so the driver must create the folder itself under the wide umask.
        QDir(m_installed.root.path() + QStringLiteral("/data/Ostranel")).removeRecursively();
        const mode_t previous = ::umask(002);
        // The guard restores the umask on every exit, including the early return of a failed
        // QCOMPARE.
        const auto restore = qScopeGuard([previous] { ::umask(previous); });
        QStringList reports;
        const std::unique_ptr<SoftwareDriver> driver = driverFor(service, reports);
        QVERIFY(driver);
        driver->check(softwareEndpoint(base));
        // Waits for either end, ready or finished, so a failure shows in the report compared next
        // and not as a timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!driver->busy() || driver->canInstall(), 20000);
        QCOMPARE(reports.constLast(), QStringLiteral("新版本 0.9.8 已验证，可以退出并安装。"));
        QCOMPARE(staged().size(), 1);
        const QString folder = m_cache + QLatin1Char('/') + staged().constFirst();
        // umask 002 would leave group bits on these folders, yet each must come out owner-only.
        for (const QString &made : {m_installed.root.path() + QStringLiteral("/data/Ostranel"), m_cache, folder})
            QCOMPARE(modeOf(made), mode_t(0700));
        QCOMPARE(modeOf(folder + QStringLiteral("/release.json")), mode_t(0600));
        QCOMPARE(modeOf(folder + QStringLiteral("/MipoQt-setup-8.exe")), mode_t(0700));
        QCOMPARE(modeOf(folder + QStringLiteral("/MipoUpdateHelper")), mode_t(0700));
        // Cancel must remove the staged folder again, so later tests start with nothing staged.
        driver->cancel();
        QCOMPARE(staged(), QStringList());
    }

    // A full disk or an I/O error at any write or sync of a staged file fails the update with its text
    // and leaves nothing staged: no folder, no piece of a file.
    void stagedFileFaults_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("outcome");
        // The steps are kept as int because the column is int; the hook converts back to compare
        // them.
        const int write = int(StateFile::Step::Write);
        const int sync = int(StateFile::Step::Sync);
        const QString document = QStringLiteral("release.json");
        const QString installer = QStringLiteral("MipoQt-setup-8.exe");
        const QString helper = QStringLiteral("MipoUpdateHelper");
        QTest::newRow("release document, write, full disk") << document << write << ENOSPC << kCheckFailed;
        QTest::newRow("release document, write, I/O error") << document << write << EIO << kCheckFailed;
        QTest::newRow("release document, sync, full disk") << document << sync << ENOSPC << kCheckFailed;
        QTest::newRow("release document, sync, I/O error") << document << sync << EIO << kCheckFailed;
        // Only a failed write of the installer gives the save-failed text; its sync and both
        // faults on the other files give the check-failed text.
        QTest::newRow("installer, write, full disk") << installer << write << ENOSPC << kSaveFailed;
        QTest::newRow("installer, write, I/O error") << installer << write << EIO << kSaveFailed;
        QTest::newRow("installer, sync, full disk") << installer << sync << ENOSPC << kCheckFailed;
        QTest::newRow("installer, sync, I/O error") << installer << sync << EIO << kCheckFailed;
        QTest::newRow("helper copy, write, full disk") << helper << write << ENOSPC << kCheckFailed;
        QTest::newRow("helper copy, sync, I/O error") << helper << sync << EIO << kCheckFailed;
    }

    void stagedFileFaults()
    {
        QFETCH(QString, file);
        QFETCH(int, step);
        QFETCH(int, error);
        QFETCH(QString, outcome);
        const QUrl base(QString::fromLatin1(MipoBuild::releaseBaseUrl));
        FakeReleaseService service(base);
        QVERIFY(offerRelease8(service));
        // Snapshot of the install base, to prove that no fault touches it.
        const auto installBefore = TestFiles::tree(m_installed.base);
        int faults = 0;
        // Fails only at the chosen step on a path ending in /file, returning the errno and
        // counting it; every other step and file gets 0 and goes on.
        const StateFile::ScopedFaultHook hook([&](StateFile::Step at, const QString &path) {
            if (int(at) != step || !path.endsWith(QLatin1Char('/') + file))
                return 0;
            ++faults;
            return error;
        });
        QStringList reports;
        const std::unique_ptr<SoftwareDriver> driver = driverFor(service, reports);
        QVERIFY(driver);
        driver->check(softwareEndpoint(base));
        QTRY_VERIFY_WITH_TIMEOUT(!driver->busy(), 20000);
        // Exactly one fault: the driver reached that step once and did not retry it.
        QCOMPARE(faults, 1);
        QCOMPARE(reports.constLast(), outcome);
        QCOMPARE(staged(), QStringList());
        // The cache must hold nothing at all, hidden pieces included.
        QCOMPARE(QDir(m_cache).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
        QCOMPARE(TestFiles::tree(m_installed.base), installBefore);
    }
};

QTEST_GUILESS_MAIN(TestSoftwareDriver)
#include "tst_softwaredriver.moc"
