/*
 * Checks how SoftwareUpdateController gates, starts, cancels and resets a software driver, using a
 * fake driver that records each call and keeps the permission and report callbacks the controller
 * hands it. Rig builds the controller with a factory that makes the fake and keeps a raw pointer
 * to it, and sets a host gate that reads Rig's own flag. A test flips that flag, calls the
 * controller, then reads status(), the recorded calls or the kept callbacks. A driver's report
 * becomes the controller's status until a cancel, after which reports are dropped.
 */
#include "software/softwaredriver.h"
#include "software/softwareupdatecontroller.h"

#include "buildsettings.h"

#include <QTest>
#include <QTimer>

using namespace PetSoftware;

namespace {

// A driver the test steers; it records what the controller asked of it.
struct FakeDriver : SoftwareDriver
{
    bool isBusy = false;
    bool installable = false;
    QStringList calls;
    std::function<bool()> permitted;
    std::function<void(QString)> report;

    // isBusy is set by check and cleared by cancel, together with installable, so the controller
    // sees a driver go busy and idle.
    bool busy() const override { return isBusy; }
    // Only the URL's path is recorded, so tests compare it against "check /v1/software".
    void check(const QUrl &url) override { calls << QStringLiteral("check ") + url.path(); isBusy = true; }
    void cancel() override { calls << QStringLiteral("cancel"); isBusy = false; installable = false; }
    bool canInstall() const override { return installable; }
    void install() override { calls << QStringLiteral("install"); }
    bool canShowWindow() const override { return false; }
    void showWindow() override { calls << QStringLiteral("window"); }
};

struct Rig
{
    // Set when the factory runs and owned by the controller's unique pointer, so it is valid only
    // while the controller lives.
    FakeDriver *driver = nullptr;
    bool gate = true;
    std::unique_ptr<SoftwareUpdateController> controller;

    explicit Rig(bool enabled = true, const QUrl &base = QUrl(QString::fromLatin1(MipoBuild::releaseBaseUrl)))
    {
        // The factory ignores the options and captures this, so the Rig must stay where it was
        // built.
        controller = std::make_unique<SoftwareUpdateController>(
            base, enabled, SoftwareDriverOptions {}, nullptr,
            [this](std::function<bool()> permitted, std::function<void(QString)> report, SoftwareDriverOptions) {
                auto made = std::make_unique<FakeDriver>();
                made->permitted = std::move(permitted);
                made->report = std::move(report);
                driver = made.get();
                return made;
            });
        // The gate is read at each call, so a test can change it between calls.
        controller->setHostGate([this] { return gate; });
    }
};

} // namespace

class TestSoftwareUpdateController : public QObject
{
    Q_OBJECT

private slots:
    void withoutDriver()
    {
        Rig rig(false);
        QVERIFY(!rig.controller->available());
        QCOMPARE(rig.controller->status(), QStringLiteral("此内测版本的软件更新频道尚未开放。"));
        // With the channel disabled, neither call changes the status.
        rig.controller->check();
        rig.controller->install();
        QCOMPARE(rig.controller->status(), QStringLiteral("此内测版本的软件更新频道尚未开放。"));
    }

    void checkAndReports()
    {
        Rig rig;
        QVERIFY(rig.controller->available());
        QCOMPARE(rig.controller->status(), QStringLiteral("可手动检查软件更新。"));
        rig.gate = false;
        // A closed gate gives the refusal text and never reaches the driver.
        rig.controller->check();
        QCOMPARE(rig.controller->status(), QStringLiteral("请结束当前互动后再检查软件更新。"));
        QVERIFY(rig.driver->calls.isEmpty());

        rig.gate = true;
        rig.controller->check();
        QCOMPARE(rig.driver->calls, QStringList {QStringLiteral("check /v1/software")});
        // permitted is true while a check runs and the gate is open.
        QVERIFY(rig.driver->permitted());
        rig.driver->report(QStringLiteral("正在下载已验证的 Windows 更新…"));
        QCOMPARE(rig.controller->status(), QStringLiteral("正在下载已验证的 Windows 更新…"));

        // Cancelled: the driver's later words are dropped.
        rig.controller->cancel();
        QCOMPARE(rig.controller->status(), QStringLiteral("已取消软件更新，当前版本继续运行。"));
        QVERIFY(!rig.driver->permitted());
        rig.driver->report(QStringLiteral("未安装。"));
        QCOMPARE(rig.controller->status(), QStringLiteral("已取消软件更新，当前版本继续运行。"));
        // Idle: cancel does nothing.
        rig.driver->calls.clear();
        rig.controller->cancel();
        QVERIFY(rig.driver->calls.isEmpty());
    }

    void installOnlyWhenReady()
    {
        Rig rig;
        rig.controller->check();
        rig.controller->install();
        // The first check made the driver busy but not installable, so install is refused.
        QCOMPARE(rig.controller->status(), QStringLiteral("当前状态不允许安装，请重新检查更新。"));
        QVERIFY(!rig.driver->calls.contains(QStringLiteral("install")));

        rig.controller->check();
        rig.driver->installable = true;
        QVERIFY(rig.controller->canInstall());
        rig.controller->install();
        QVERIFY(rig.driver->calls.contains(QStringLiteral("install")));
    }

    // The state check runs while the driver is busy and stops at its first run after.
    void stateCheckRunsWhileBusy()
    {
        Rig rig;
        // The timer is found by its object name.
        QTimer *stateCheck = rig.controller->findChild<QTimer *>(QStringLiteral("stateCheck"));
        QVERIFY(!stateCheck->isActive());
        rig.controller->check();
        QVERIFY(stateCheck->isActive());
        // Invoking the signal emits timeout at once, as if the interval had passed.
        QMetaObject::invokeMethod(stateCheck, "timeout");
        QVERIFY(stateCheck->isActive());
        rig.controller->cancel();
        // After the cancel, the first run stops the timer.
        QMetaObject::invokeMethod(stateCheck, "timeout");
        QVERIFY(!stateCheck->isActive());
    }

    void gateClosingWhileBusy()
    {
        Rig rig;
        rig.controller->check();
        rig.gate = false;
        // permitted follows the gate at once; the controller's own state check then cancels the
        // driver within two seconds.
        QVERIFY(!rig.driver->permitted());
        QTRY_COMPARE_WITH_TIMEOUT(rig.controller->status(), QStringLiteral("账号已变化，可重新检查软件更新。"), 2000);
        QVERIFY(!rig.driver->isBusy);
    }

    void accountChangeAndStop()
    {
        Rig rig;
        rig.controller->check();
        rig.controller->reset();
        QCOMPARE(rig.controller->status(), QStringLiteral("账号已变化，可重新检查软件更新。"));
        QVERIFY(!rig.driver->permitted());

        rig.controller->stop();
        QVERIFY(!rig.controller->available());
        QSignalSpy changed(rig.controller.get(), &SoftwareUpdateController::changed);
        rig.controller->check();
        rig.controller->cancel();
        // 600 ms gives any pending timer time to fire; a stopped controller must emit nothing.
        QTest::qWait(600);
        QCOMPARE(changed.count(), 0);
    }

    void untrustedBase()
    {
        Rig rig(true, QUrl(QStringLiteral("http://example.org")));
        rig.controller->check();
        // With this base, check neither reaches the driver nor sets a status.
        QCOMPARE(rig.controller->status(), QString());
        QVERIFY(rig.driver->calls.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSoftwareUpdateController)
#include "tst_softwareupdatecontroller.moc"
