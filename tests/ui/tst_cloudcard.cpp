// The tools panel's settings section on the real desktop actions of two devices of one account,
// each signed in to the fake social service: the configuration goes from one profile to the other
// through the cloud card's buttons and the configuration card's confirm, driven by objectName.
#include "clouddevices.h"
#include "panelfixture.h"
#include "ui/qmlbundle.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

using MipoTest::findItem;
using PanelTest::activate;
using PanelTest::textOf;

namespace {

// Work plan used for the desk: one enabled period with start 540 and end 1080, on the weekday
// values 2 to 6.
const QVariantMap kOffice{{QStringLiteral("periods"),
                           QVariantList{QVariantMap{{QStringLiteral("start"), 540},
                                                    {QStringLiteral("end"), 1080},
                                                    {QStringLiteral("enabled"), true}}}},
                          {QStringLiteral("weekdays"), QVariantList{2, 3, 4, 5, 6}}};

// The settings section of the tools panel on one device's models, on an engine of its own (each
// engine has its own `Models`), shown in a window of the test's harness, which records the warnings.
class DevicePanel
{
public:
    // Gives each device its own engine, because each engine has its own `Models`; the rig's models
    // are published into it before ToolsPanel.qml is created.
    DevicePanel(MipoTest::QmlHarness &harness, ActionsRig &rig)
        : engine(std::make_unique<QQmlEngine>())
    {
        PetApp::addQmlModules(*engine);
        PetApp::ShellContext models;
        models.desktopActions = rig.actions;
        models.localTools = rig.tools;
        models.previewPreferences = rig.preferences;
        models.previewApp = rig.application;
        models.localReminders = rig.application->reminders();
        models.localBusiness = rig.business;
        models.socialSession = rig.social;
        // Publishing comes before the component is created, so the panel sees this device's models
        // from its first binding.
        models.publish(engine.get());
        QQmlComponent component(engine.get(), MipoTest::QmlHarness::uiUrl(QStringLiteral("ToolsPanel.qml")));
        const QVariantMap properties{{QStringLiteral("section"), QStringLiteral("settings")},
                                     {QStringLiteral("width"), 900}};
        // The created object is held in a unique_ptr, so it is deleted if it turns out not to be a
        // QQuickItem.
        std::unique_ptr<QObject> created(component.isReady()
                                             ? component.createWithInitialProperties(properties)
                                             : nullptr);
        // The component errors are kept even when creation works; `init` prints them when the desk
        // panel is null.
        for (const QQmlError &error : component.errors())
            errors.append(error.toString());
        panel.reset(qobject_cast<QQuickItem *>(created.get()));
        if (panel) {
            // Ownership passes to `panel` only after the cast succeeds, so the object is deleted
            // exactly once.
            created.release();
            harness.host(panel.get(), QSize(900, 1600));
        }
    }

    // The QML goes before the engine it reads its models from.
    ~DevicePanel()
    {
        panel.reset();
        engine.reset();
    }

    QQuickItem *item(const QString &name) const { return findItem(panel.get(), name); }

    // Clicks where the item is drawn, once the window has drawn the latest change.
    bool press(const QString &name)
    {
        QQuickItem *target = item(name);
        if (!target)
            return false;
        // The spy is attached before `requestUpdate` so the swap cannot be missed. If no frame
        // arrives within 1000 ms, the click still happens.
        QSignalSpy drawn(target->window(), &QQuickWindow::frameSwapped);
        target->window()->requestUpdate();
        drawn.wait(1000);
        return activate(target);
    }

    bool shown(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }

    bool checked(const QString &name) const { return item(name)->property("checked").toBool(); }

    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickItem> panel;
    QStringList errors;
};

// The cloud copy counts as read only when it is loaded and no request is in flight.
bool cloudLoaded(const ActionsRig &rig)
{
    const QVariantMap cloud = rig.social->cloudConfiguration();
    return cloud.value(QStringLiteral("loaded")).toBool() && !cloud.value(QStringLiteral("busy")).toBool();
}

} // namespace

class CloudCardTest : public QObject
{
    Q_OBJECT

private:
    // `cleanup` releases these in reverse: the panels first, then the harness whose windows host
    // them, then the devices whose models they use.
    std::unique_ptr<CloudDevices> devices;
    std::unique_ptr<MipoTest::QmlHarness> harness;
    std::unique_ptr<DevicePanel> deskPanel;
    std::unique_ptr<DevicePanel> laptopPanel;

    ActionsRig &desk() const { return *devices->first; }
    ActionsRig &laptop() const { return *devices->second; }

private slots:
    void init()
    {
        devices = std::make_unique<CloudDevices>();
        QVERIFY(devices->ready());
        PanelTest::registerTypesOnce();
        harness = std::make_unique<MipoTest::QmlHarness>();
        deskPanel = std::make_unique<DevicePanel>(*harness, desk());
        laptopPanel = std::make_unique<DevicePanel>(*harness, laptop());
        QVERIFY2(deskPanel->panel, qPrintable(deskPanel->errors.join(QLatin1Char('\n'))));
        QVERIFY(laptopPanel->panel);
    }

    void cleanup()
    {
        // The warning about raise() is dropped because it comes from the platform plugin; every
        // other warning fails the test.
        QStringList warnings = harness ? harness->warnings() : QStringList();
        warnings.removeAll(QStringLiteral("This plugin does not support raise()"));
        laptopPanel.reset();
        deskPanel.reset();
        harness.reset();
        devices.reset();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    void backupFromOneProfileRestoreIntoAnother()
    {
        // The desk gets values that differ from the laptop's, so the final comparisons prove the
        // restore carried them across.
        desk().preferences->setWaterMinutes(25);
        desk().preferences->setMovementMinutes(50);
        desk().preferences->setMovementEnabled(false);
        desk().preferences->setScalePercent(120);
        QVERIFY(desk().business->setBreathingMinutes(5));
        QVERIFY(desk().business->setWorkPlan(kOffice));
        QVERIFY(desk().tools->saveGroup(QString(), QStringLiteral("工作")));
        const QString group = desk().tools->groups().first().toMap().value(QStringLiteral("id")).toString();
        QVERIFY(desk().tools->addShortcut(QStringLiteral("文档"), QStringLiteral("website"),
                                          QStringLiteral("docs.example.org"), true, group, QStringLiteral("green")));
        QVERIFY(desk().tools->addShortcut(QStringLiteral("地图"), QStringLiteral("website"),
                                          QStringLiteral("maps.example.org"), false));
        QVERIFY(laptop().actions->preferencesSection() != desk().actions->preferencesSection());

        DevicePanel &source = *deskPanel;
        // Backup stays disabled until the cloud copy has been read.
        QVERIFY(!source.item(QStringLiteral("cloudBackupButton"))->isEnabled());
        QVERIFY(source.press(QStringLiteral("cloudReadButton")));
        QTRY_VERIFY_WITH_TIMEOUT(cloudLoaded(desk()), 10000);
        QTRY_COMPARE(textOf(source.item(QStringLiteral("cloudStatus"))), QStringLiteral("此账号还没有云端配置"));
        // Preferences are on by default; pressing turns schedule and shortcuts on as well.
        QVERIFY(source.press(QStringLiteral("cloudScheduleSwitch")));
        QVERIFY(source.press(QStringLiteral("cloudShortcutsSwitch")));
        QVERIFY(source.checked(QStringLiteral("cloudPreferencesSwitch")));
        QVERIFY(source.checked(QStringLiteral("cloudShortcutsSwitch")));
        QVERIFY(source.press(QStringLiteral("cloudBackupButton")));
        QTRY_VERIFY(source.shown(QStringLiteral("cloudBackupSummary")));
        // The summary names the three chosen categories and the shortcut count change from 0 in
        // the cloud to 2 on this device.
        QCOMPARE(textOf(source.item(QStringLiteral("cloudBackupSummary"))),
                 QStringLiteral("将本机的陪伴偏好、作息、快捷方式保存到当前账号，替换云端对应分类；未选择的云端分类保持原样。"
                                "快捷方式：云端 0 项 → 本机 2 项；本机已删除的条目也会从此分类移除，不包含路径或书签。"));
        // Preparing the backup uploads nothing; only the confirm button triggers a put.
        QCOMPARE(devices->puts(), 0);
        QVERIFY(source.press(QStringLiteral("cloudBackupConfirmButton")));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(source.item(QStringLiteral("cloudStatus"))),
                                  QStringLiteral("云端配置已保存"), 10000);
        QTRY_VERIFY(!source.shown(QStringLiteral("cloudBackupSummary")));
        const QString revision = devices->stored().value(u"revision").toString();
        QVERIFY(!revision.isEmpty());
        QTRY_COMPARE(textOf(source.item(QStringLiteral("cloudRevision"))), QStringLiteral("云端版本：") + revision);

        DevicePanel &target = *laptopPanel;
        // Restore stays disabled until the laptop has read the cloud copy.
        QVERIFY(!target.item(QStringLiteral("cloudRestoreButton"))->isEnabled());
        QVERIFY(target.press(QStringLiteral("cloudReadButton")));
        QTRY_VERIFY_WITH_TIMEOUT(cloudLoaded(laptop()), 10000);
        QVERIFY(target.press(QStringLiteral("cloudScheduleSwitch")));
        QVERIFY(target.press(QStringLiteral("cloudShortcutsSwitch")));
        QTRY_VERIFY(target.item(QStringLiteral("cloudRestoreButton"))->isEnabled());
        QVERIFY(target.press(QStringLiteral("cloudRestoreButton")));
        QTRY_VERIFY(target.shown(QStringLiteral("configurationPreviewSummary")));
        QVERIFY(laptop().actions->cloudRestorePending());
        // While the restore is only previewed, the laptop keeps its own water interval of 45.
        QCOMPARE(laptop().preferences->waterMinutes(), 45);
        QVERIFY(target.press(QStringLiteral("configurationApplyButton")));
        QTRY_COMPARE_WITH_TIMEOUT(laptop().actions->status(), QStringLiteral("已核对当前云端版本并恢复所选配置"), 10000);
        QTRY_VERIFY(!target.shown(QStringLiteral("configurationPreviewSummary")));

        // After one tick of the laptop's actions, each restored category must equal the desk's.
        laptop().actions->tick();
        QCOMPARE(laptop().actions->preferencesSection(), desk().actions->preferencesSection());
        QCOMPARE(laptop().actions->scheduleSection(), desk().actions->scheduleSection());
        QCOMPARE(laptop().preferences->scalePercent(), 120);
        QCOMPARE(laptop().tools->portableConfiguration(), desk().tools->portableConfiguration());
        QCOMPARE(laptop().tools->shortcuts(), desk().tools->shortcuts());
        QCOMPARE(laptop().tools->groups(), desk().tools->groups());
    }

    // Another device stores a newer copy between this one's restore preview and its confirm.
    void secondDevicePutCancelsTheRestore()
    {
        // The desk stores a first copy directly through its actions, without a panel.
        QVERIFY(CloudDevices::read(*desk().social));
        desk().preferences->setWaterMinutes(25);
        QVERIFY(desk().actions->prepareCloudBackup(true, false, false));
        QVERIFY(desk().actions->confirmCloudBackup(
            desk().actions->cloudBackupPreview().value(QStringLiteral("id")).toString()));
        QVERIFY(CloudDevices::cloudIdle(*desk().social));

        DevicePanel &target = *laptopPanel;
        QVERIFY(target.press(QStringLiteral("cloudReadButton")));
        QTRY_VERIFY_WITH_TIMEOUT(cloudLoaded(laptop()), 10000);
        QTRY_VERIFY(target.item(QStringLiteral("cloudRestoreButton"))->isEnabled());
        QVERIFY(target.press(QStringLiteral("cloudRestoreButton")));
        QTRY_VERIFY(target.shown(QStringLiteral("configurationPreviewSummary")));

        // A second desk backup lands after the laptop's preview, which changes the cloud revision.
        desk().preferences->setWaterMinutes(30);
        QVERIFY(CloudDevices::read(*desk().social));
        QVERIFY(desk().actions->prepareCloudBackup(true, false, false));
        QVERIFY(desk().actions->confirmCloudBackup(
            desk().actions->cloudBackupPreview().value(QStringLiteral("id")).toString()));
        QVERIFY(CloudDevices::cloudIdle(*desk().social));

        // The confirm finds a newer revision, so it is refused with a status, the preview closes,
        // and the water interval stays at 45.
        QVERIFY(target.press(QStringLiteral("configurationApplyButton")));
        QTRY_COMPARE_WITH_TIMEOUT(laptop().actions->status(), QStringLiteral("云端版本或账号已变化，请重新读取并预览恢复"),
                                  10000);
        QTRY_VERIFY(!target.shown(QStringLiteral("configurationPreviewSummary")));
        QCOMPARE(laptop().preferences->waterMinutes(), 45);
    }

    // A changed category drops the backup preview; a new owner brings the default categories back.
    void categoriesFollowTheChoiceAndTheOwner()
    {
        DevicePanel &panel = *laptopPanel;
        QVERIFY(panel.press(QStringLiteral("cloudReadButton")));
        QTRY_VERIFY_WITH_TIMEOUT(cloudLoaded(laptop()), 10000);
        QTRY_VERIFY(panel.item(QStringLiteral("cloudBackupButton"))->isEnabled());
        QVERIFY(panel.press(QStringLiteral("cloudBackupButton")));
        QTRY_VERIFY(panel.shown(QStringLiteral("cloudBackupSummary")));
        // Changing a category while the backup summary is open drops the preview and cancels the
        // upload.
        QVERIFY(panel.press(QStringLiteral("cloudShortcutsSwitch")));
        QTRY_VERIFY(!panel.shown(QStringLiteral("cloudBackupSummary")));
        QVERIFY(laptop().actions->cloudBackupPreview().isEmpty());
        QCOMPARE(laptop().actions->status(), QStringLiteral("已取消云端保存，未上传。"));
        QVERIFY(panel.checked(QStringLiteral("cloudShortcutsSwitch")));
        QVERIFY(panel.press(QStringLiteral("cloudPreferencesSwitch")));
        QVERIFY(!panel.checked(QStringLiteral("cloudPreferencesSwitch")));

        // Logging out resets the categories to the defaults: preferences on, schedule and
        // shortcuts off. Reading is disabled until someone signs in again.
        laptop().social->logout();
        QTRY_VERIFY_WITH_TIMEOUT(laptop().social->profile().isEmpty(), 10000);
        QTRY_VERIFY(panel.checked(QStringLiteral("cloudPreferencesSwitch")));
        QVERIFY(!panel.checked(QStringLiteral("cloudScheduleSwitch")));
        QVERIFY(!panel.checked(QStringLiteral("cloudShortcutsSwitch")));
        QVERIFY(!panel.item(QStringLiteral("cloudReadButton"))->isEnabled());
        QTRY_COMPARE(textOf(panel.item(QStringLiteral("cloudStatus"))), QStringLiteral("先登录账号，再读取云端版本。"));
    }
};

QTEST_MAIN(CloudCardTest)
#include "tst_cloudcard.moc"
