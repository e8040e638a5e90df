// The choosers and the device tasks behind their confirmation boxes: which boxes open with which
// titles, what a Yes, a Cancel or a closed box does, and that nothing is confirmed or cancelled when
// the account or the tools session changed while a box was open.
#include "actionsrig.h"
#include "testfiles.h"

namespace {

// Returns the tasks object the tools currently host; boxAnsweredAfterTheSessionChanged holds it in
// a QPointer, which turns null once that object is deleted, to show that the tasks were rebuilt.
PetDevice::Tasks *tasksOf(ActionsRig &rig)
{
    return rig.tools->hostedDeviceTasks();
}

// Reads the "shutdown" entry of the tools' device-task map as a nested map; the tests read its
// "state" key, which moves from "countdown" to "cancelled".
QVariantMap shutdownState(ActionsRig &rig)
{
    return rig.tools->deviceTasks().value(QStringLiteral("shutdown")).toMap();
}

} // namespace

class DeviceActionsTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the kind passed to the chooser, or a null string to call the overload without
    // one, and the dialogs expected as "type:title" entries. The filter column is empty in every
    // row. The "no kind" row opens the same file chooser as "file", while "website" and "link"
    // open no dialog at all.
    void shortcutChoosers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("filter");
        QTest::newRow("no kind") << QString() << QStringList{"open:选择文件"} << QString();
        QTest::newRow("file") << "file" << QStringList{"open:选择文件"} << QString();
        QTest::newRow("folder") << "folder" << QStringList{"folder:选择文件夹"} << QString();
        QTest::newRow("application") << "application" << QStringList{"application:选择应用"} << QString();
        QTest::newRow("website") << "website" << QStringList() << QString();
        QTest::newRow("link") << "link" << QStringList() << QString();
    }

    void shortcutChoosers()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, shown);
        QFETCH(QString, filter);
        ActionsRig rig;
        // Both answers return a path, so whichever chooser opens yields a non-empty choice, and a
        // row that opens no dialog can only produce an empty result.
        rig.dialogs->fileAnswer = [] { return QStringLiteral("/home/u/a.txt"); };
        rig.dialogs->folderAnswer = [] { return QStringLiteral("/home/u/docs"); };
        // isNull separates the "no kind" row from the rows that pass a kind string; none of the
        // literal kinds is null.
        const QString chosen = kind.isNull() ? rig.actions->chooseShortcut() : rig.actions->chooseShortcut(kind);
        QCOMPARE(rig.dialogs->shown, shown);
        // A chooser that was shown must return a path, and a kind that opens no chooser must
        // return an empty string.
        QCOMPARE(chosen.isEmpty(), shown.isEmpty());
        // The filters list only has an entry when a chooser opened, so it is read only in that
        // case.
        if (!shown.isEmpty())
            QCOMPARE(rig.dialogs->filters.first(), filter);
    }

    // The application chooser offers what a shortcut of that kind accepts on this platform: an
    // executable regular file, whatever its name; not a plain file, not a folder.
    void applicationChooserOffersExecutables()
    {
        ActionsRig rig;
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("tool"));
        // This file has a Windows-style name and header but no execute bit, so rejecting it shows
        // the test goes by the permission bit, not by the name or the content.
        const QString plain = dir.filePath(QStringLiteral("setup.exe"));
        QVERIFY(TestFiles::write(program, "#!/bin/sh\n"));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(TestFiles::write(plain, "MZ"));
        rig.dialogs->fileAnswer = [program] { return program; };
        QCOMPARE(rig.actions->chooseShortcut(QStringLiteral("application")), program);
        // The chooser must have been handed a predicate; the three calls below check it accepts
        // the executable and refuses the plain file and the directory.
        QVERIFY(rig.dialogs->applicationTest);
        QVERIFY(rig.dialogs->applicationTest(program));
        QVERIFY(!rig.dialogs->applicationTest(plain));
        QVERIFY(!rig.dialogs->applicationTest(dir.path()));
        // The chosen program is then accepted as an "application" shortcut.
        QVERIFY(rig.tools->addShortcut(QStringLiteral("工具"), QStringLiteral("application"), program, false));
    }

    // A sign-out or account switch while the chooser is open: the choice is dropped.
    void chooserAnsweredAfterTheAccountChanged()
    {
        ActionsRig rig;
        QString generationInside;
        // The answer signs out from inside the open chooser and records the generation at that
        // moment, so the account changes while the dialog is still up.
        rig.dialogs->folderAnswer = [&rig, &generationInside] {
            rig.social->logout();
            generationInside = rig.social->generation();
            return QStringLiteral("/home/u/docs");
        };
        const QString before = rig.social->generation();
        QCOMPARE(rig.actions->chooseShortcut(QStringLiteral("folder")), QString());
        QVERIFY2(generationInside != before, "signing out renews the account generation");
    }

    void feedingIsNotOffered()
    {
        ActionsRig rig;
        QSignalSpy changed(rig.actions, &DesktopActions::changed);
        rig.actions->chooseFeedFiles();
        QCOMPARE(rig.actions->status(), QStringLiteral("Windows 文件投喂尚未开放，请使用系统回收站。"));
        // Exactly one change notification is emitted, for the new status text.
        QCOMPARE(changed.count(), 1);
        QVERIFY(rig.dialogs->shown.isEmpty());
    }

    void organizingUnsupported()
    {
        ActionsRig rig;
        rig.organizer->isSupported = false;
        // The session is renewed after the organizer is configured, as in every organize test
        // here.
        rig.tools->renewSession();
        rig.actions->organizeFiles();
        QCOMPARE(rig.actions->status(), QStringLiteral("此平台暂不支持文件整理，请使用系统文件管理器。"));
        QVERIFY(rig.dialogs->shown.isEmpty());
    }

    void organizingWalksThroughBothChoosersAndTheBox_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("outcome");
        const QStringList both{"files:选择同一文件夹中的普通文件（最多 20 个、合计 64 MB）", "folder:选择已有的直接子文件夹"};
        // Cancelling the file chooser stops before the folder chooser, so only the first entry of
        // both is expected.
        QTest::newRow("files cancelled") << QStringList() << QString() << true << both.mid(0, 1) << "none";
        QTest::newRow("folder cancelled") << QStringList{"/home/u/docs/0-xxxxxxxx"} << QString() << true << both << "none";
        QTest::newRow("confirmed") << QStringList{"/home/u/docs/0-xxxxxxxx"} << "/home/u/docs/sorted" << true
                                   << (both + QStringList{"confirm:确认本机文件整理"}) << "moved";
        QTest::newRow("cancelled in the box") << QStringList{"/home/u/docs/0-xxxxxxxx"} << "/home/u/docs/sorted" << false
                                              << (both + QStringList{"confirm:确认本机文件整理"}) << "dropped";
    }

    void organizingWalksThroughBothChoosersAndTheBox()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, folder);
        QFETCH(bool, answer);
        QFETCH(QStringList, shown);
        QFETCH(QString, outcome);
        ActionsRig rig;
        // Two scripted items with indexes 0 and 1: a confirmed plan moves both (two moves) and the
        // preview text lists them at 0 and 1 bytes.
        rig.organizer->items = {DeviceTest::ScriptedOrganizer::item(0), DeviceTest::ScriptedOrganizer::item(1)};
        rig.tools->renewSession();
        rig.dialogs->filesAnswer = [files] { return files; };
        rig.dialogs->folderAnswer = [folder] { return folder; };
        rig.dialogs->confirmAnswer = [answer] { return answer; };
        // In every row the walk through the dialogs leaves the status text unchanged.
        const QString statusBefore = rig.actions->status();
        rig.actions->organizeFiles();
        QCOMPARE(rig.dialogs->shown, shown);
        QCOMPARE(rig.actions->status(), statusBefore);
        // When the folder chooser opens, it starts in the folder of the chosen file: /home/u/docs
        // for /home/u/docs/0-xxxxxxxx.
        if (shown.size() > 1)
            QCOMPARE(rig.dialogs->startFolders.at(1), QStringLiteral("/home/u/docs"));
        const QVariantList receipts = rig.tools->deviceTasks().value(QStringLiteral("receipts")).toList();
        QCOMPARE(rig.organizer->moves, outcome == QLatin1String("moved") ? 2 : 0);
        QCOMPARE(receipts.size(), outcome == QLatin1String("moved") ? 1 : 0);
        // Whether the plan was carried out, cancelled or never reached, no preview is left in the
        // task map.
        QVERIFY(rig.tools->deviceTasks().value(QStringLiteral("preview")).toMap().isEmpty());
        if (outcome == QLatin1String("moved"))
            QCOMPARE(rig.dialogs->texts.first(),
                     QStringLiteral("仅移动以下文件；目标同名文件不会被覆盖。\n\n"
                                    "/home/u/docs/0-xxxxxxxx\n→ /home/u/docs/sorted/0-xxxxxxxx\n0 字节\n\n"
                                    "/home/u/docs/1-xxxxxxxx\n→ /home/u/docs/sorted/1-xxxxxxxx\n1 字节\n\n"
                                    "此授权仅用于这一份计划，预览两分钟后失效。"));
    }

    // The tools session renewed (an owner switch) or the tasks rebuilt while the box is open: a Yes
    // carries nothing out, and the preview is left to expire.
    void boxAnsweredAfterTheSessionChanged_data()
    {
        QTest::addColumn<QString>("task");
        QTest::newRow("organize") << "organize";
        QTest::newRow("shutdown") << "shutdown";
    }

    void boxAnsweredAfterTheSessionChanged()
    {
        QFETCH(QString, task);
        ActionsRig rig;
        rig.organizer->items = {DeviceTest::ScriptedOrganizer::item(0)};
        rig.tools->renewSession();
        QPointer<PetDevice::Tasks> before = tasksOf(rig);
        rig.dialogs->filesAnswer = [] { return QStringList{QStringLiteral("/home/u/docs/0-xxxxxxxx")}; };
        rig.dialogs->folderAnswer = [] { return QStringLiteral("/home/u/docs/sorted"); };
        // The owner change is emitted while the confirmation box is still open, and then the box
        // answers Yes.
        rig.dialogs->confirmAnswer = [&rig] {
            emit rig.social->ownerChanged(QString(), ActionsRig::PetId);
            return true;
        };
        if (task == QLatin1String("organize"))
            rig.actions->organizeFiles();
        else
            rig.actions->scheduleShutdown(30);
        // The last dialog was the confirmation box, so the Yes really came from it and not from an
        // earlier step.
        QCOMPARE(rig.dialogs->shown.last().section(QLatin1Char(':'), 0, 0), QStringLiteral("confirm"));
        QVERIFY(!before);
        QCOMPARE(rig.organizer->moves, 0);
        QVERIFY(rig.tools->deviceTasks().value(QStringLiteral("receipts")).toList().isEmpty());
        QVERIFY(shutdownState(rig).value(QStringLiteral("state")).toString() != QLatin1String("countdown"));
    }

    void restoreListsTheMovesBack()
    {
        ActionsRig rig;
        rig.organizer->items = {DeviceTest::ScriptedOrganizer::item(0)};
        rig.tools->renewSession();
        rig.dialogs->filesAnswer = [] { return QStringList{QStringLiteral("/home/u/docs/0-xxxxxxxx")}; };
        rig.dialogs->folderAnswer = [] { return QStringLiteral("/home/u/docs/sorted"); };
        rig.dialogs->confirmAnswer = [] { return true; };
        rig.actions->organizeFiles();
        const QVariantList receipts = rig.tools->deviceTasks().value(QStringLiteral("receipts")).toList();
        QCOMPARE(receipts.size(), 1);
        // The restore box is declined, so nothing is moved back; the single move counted at 208 is
        // the one from organizing.
        rig.dialogs->confirmAnswer = [] { return false; };
        rig.actions->restoreOrganizedFiles(receipts.first().toMap().value(QStringLiteral("id")).toString());
        QCOMPARE(rig.dialogs->shown.last(), QStringLiteral("confirm:确认撤回文件整理"));
        QCOMPARE(rig.dialogs->texts.last(),
                 QStringLiteral("撤回以下整理。原位置已有文件或内容已变化的项目会保留当前位置。\n\n"
                                "/home/u/docs/sorted/0-xxxxxxxx\n→ /home/u/docs/0-xxxxxxxx\n0 字节\n\n"
                                "此授权仅用于这一份计划，预览两分钟后失效。"));
        QCOMPARE(rig.organizer->moves, 1);
        // Declining the restore box also clears its preview.
        QVERIFY(rig.tools->deviceTasks().value(QStringLiteral("preview")).toMap().isEmpty());
    }

    void shutdownCountdownAndItsCancel()
    {
        ActionsRig rig;
        rig.dialogs->confirmAnswer = [] { return true; };
        // A 45-second request opens no box and starts nothing, while 60 here and 30 in other tests
        // do open one.
        rig.actions->scheduleShutdown(45);
        QVERIFY(rig.dialogs->shown.isEmpty());
        rig.actions->scheduleShutdown(60);
        QCOMPARE(rig.dialogs->shown, QStringList{"confirm:确认本机关机计划"});
        QCOMPARE(rig.dialogs->texts.first(),
                 QStringLiteral("目标电脑：test-pc\n60 秒后：测试关机请求\n\n倒计时期间可取消。请先保存工作；不会强制关闭应用。"
                                "退出、切换账号或长时间挂起将取消倒计时。提交后是否关机由系统决定，Mipo 不会重复提交。"));
        QCOMPARE(shutdownState(rig).value(QStringLiteral("state")).toString(), QStringLiteral("countdown"));
        rig.actions->cancelDeviceTask();
        QCOMPARE(shutdownState(rig).value(QStringLiteral("state")).toString(), QStringLiteral("cancelled"));
        // Cancelling during the countdown means the executor never submitted a shutdown request.
        QCOMPARE(rig.executor->submits, 0);
    }

    void quittingStopsAPendingCountdown()
    {
        ActionsRig rig;
        rig.dialogs->confirmAnswer = [] { return true; };
        rig.actions->scheduleShutdown(30);
        QCOMPARE(shutdownState(rig).value(QStringLiteral("state")).toString(), QStringLiteral("countdown"));
        // Shutting down the actions, which happens when the program quits, cancels the countdown
        // and marks the device tasks unavailable.
        rig.actions->shutdown();
        QCOMPARE(shutdownState(rig).value(QStringLiteral("state")).toString(), QStringLiteral("cancelled"));
        QVERIFY(!rig.tools->deviceTasks().value(QStringLiteral("available")).toBool());
    }
};

QTEST_MAIN(DeviceActionsTest)
#include "tst_deviceactions.moc"
