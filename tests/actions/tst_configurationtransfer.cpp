// Configuration export and import through the answered file choosers, between two profiles on real
// models: the file, the sections the tick pushes, the import preview and the section appliers that
// the import transaction runs; refusals of a file, of a preflight and of a commit during which the
// account changed.
#include "actionsrig.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonValue>

namespace {

// Status for a file that is refused before it is read.
const QString kUnreadable = QStringLiteral("无法读取这份配置");

// A work plan that differs from a fresh rig's own plan; the first test asserts that difference
// before importing.
const QVariantMap kOffice{{QStringLiteral("periods"),
                           QVariantList{QVariantMap{{QStringLiteral("start"), 540},
                                                    {QStringLiteral("end"), 1080},
                                                    {QStringLiteral("enabled"), true}}}},
                          {QStringLiteral("weekdays"), QVariantList{2, 3, 4, 5, 6}}};

QString previewId(const ActionsRig &rig)
{
    return rig.tools->configurationPreview().value(QStringLiteral("id")).toString();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only if the file opens and every byte is written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An exported configuration of a rig whose preferences and schedule differ from the defaults.
QString exportFrom(ActionsRig &rig, const QString &path)
{
    // Values chosen to differ from a fresh rig, which starts at 45 water minutes and 100 percent
    // scale.
    rig.preferences->setWaterMinutes(25);
    rig.preferences->setMovementMinutes(50);
    rig.preferences->setMovementEnabled(false);
    rig.preferences->setScalePercent(120);
    // An empty result when a business setter fails, which then fails the caller's comparison with
    // the export status.
    if (!rig.business->setBreathingMinutes(5) || !rig.business->setWorkPlan(kOffice))
        return QString();
    // The save dialog answers with path as if the user had picked it.
    rig.dialogs->saveAnswer = [path] { return path; };
    rig.actions->exportConfiguration();
    return rig.actions->status();
}

} // namespace

class ConfigurationTransferTest : public QObject
{
    Q_OBJECT

private slots:
    void exportOnOneProfileImportOnAnother()
    {
        ActionsRig source;
        ActionsRig target;
        const QString path = source.root.filePath(QStringLiteral("mipo-settings.json"));
        QCOMPARE(exportFrom(source, path), QStringLiteral("可分享配置已导出"));
        // The fake dialogs record each chooser shown as its kind and title, plus its start folder
        // and filter.
        QCOMPARE(source.dialogs->shown, QStringList{QStringLiteral("save:导出可分享配置")});
        QCOMPARE(source.dialogs->startFolders, QStringList{QStringLiteral("mipo-settings.json")});
        QCOMPARE(source.dialogs->filters, QStringList{QStringLiteral("JSON (*.json)")});
        QVERIFY(QFileInfo(path).isFile());

        // The target's plan is kept so the test can check that the import changes it and that
        // restoreBeforeImport brings it back.
        const QVariantMap targetWorkPlan = target.business->routine().value(QStringLiteral("workPlan")).toMap();
        QVERIFY(targetWorkPlan != source.business->routine().value(QStringLiteral("workPlan")).toMap());
        target.dialogs->fileAnswer = [path] { return path; };
        target.actions->importConfiguration();
        QCOMPARE(target.dialogs->shown, QStringList{QStringLiteral("open:预览配置")});
        QCOMPARE(target.dialogs->filters, QStringList{QStringLiteral("JSON (*.json)")});
        QVERIFY2(!previewId(target).isEmpty(), qPrintable(target.tools->status()));
        // Nothing changes before the preview is confirmed.
        QCOMPARE(target.preferences->waterMinutes(), 45);
        // The import only applies when given the id of the preview the file produced.
        QVERIFY2(target.tools->applyImport(previewId(target)), qPrintable(target.tools->status()));

        QCOMPARE(target.preferences->waterMinutes(), 25);
        QCOMPARE(target.preferences->movementMinutes(), 50);
        QCOMPARE(target.preferences->movementEnabled(), false);
        QCOMPARE(target.preferences->scalePercent(), 120);
        QCOMPARE(target.business->breathing().value(QStringLiteral("minutes")).toInt(), 5);
        QCOMPARE(target.business->routine().value(QStringLiteral("workPlan")),
                 source.business->routine().value(QStringLiteral("workPlan")));
        // The next tick pushes the applied sections as the target's own.
        target.actions->tick();
        QCOMPARE(target.tools->sectionsMap().value(QStringLiteral("preferences")).toMap(),
                 target.actions->preferencesSection());

        // And the configuration from before the import comes back.
        QVERIFY2(target.tools->restoreBeforeImport(), qPrintable(target.tools->status()));
        QCOMPARE(target.preferences->waterMinutes(), 45);
        QCOMPARE(target.business->routine().value(QStringLiteral("workPlan")).toMap(), targetWorkPlan);
    }

    void exportRefusals_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("status");
        // Cancelling, or the account changing while the dialog is open, ends the export with an
        // empty status.
        QTest::newRow("cancelled") << "cancelled" << "";
        QTest::newRow("account changed in the dialog") << "accountChanged" << "";
        QTest::newRow("link") << "link" << "不能覆盖链接文件";
        QTest::newRow("no such folder") << "noFolder" << "配置未能保存";
    }

    void exportRefusals()
    {
        QFETCH(QString, situation);
        QFETCH(QString, status);
        ActionsRig rig;
        // victim must keep its bytes in every row; in the link row the export path points at it.
        const QString victim = rig.root.filePath(QStringLiteral("victim.txt"));
        QVERIFY(writeFile(victim, "keep"));
        QString path = rig.root.filePath(QStringLiteral("out.json"));
        if (situation == QLatin1String("link"))
            QVERIFY(QFile::link(victim, path));
        else if (situation == QLatin1String("noFolder"))
            path = rig.root.filePath(QStringLiteral("missing/out.json"));
        // rig is captured by reference, so the logout runs while the dialog is still open, as a
        // real account change during the chooser would.
        rig.dialogs->saveAnswer = [&rig, situation, path] {
            if (situation == QLatin1String("accountChanged"))
                rig.social->logout();
            return situation == QLatin1String("cancelled") ? QString() : path;
        };
        rig.actions->exportConfiguration();
        QCOMPARE(rig.dialogs->shown.size(), 1);
        QCOMPARE(rig.actions->status(), status);
        QFile kept(victim);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep"));
        // In the link row the path exists as the link itself, so only the other rows check that no
        // file was created.
        if (situation != QLatin1String("link"))
            QVERIFY(!QFileInfo::exists(path));
    }

    // A file is refused before it is read unless it is a regular file of at most 4 MiB; the limit
    // itself passes on to the preview, which has its own, smaller one.
    void importRefusals_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("toolsStatus");
        QTest::newRow("link to a valid file") << "link" << kUnreadable << "";
        QTest::newRow("folder") << "folder" << kUnreadable << "";
        QTest::newRow("missing") << "missing" << kUnreadable << "";
        // Adding the comparison adds 1 byte for "over" and 0 for "limit". A file of exactly
        // maxImportFileBytes passes the file check and reaches the preview, which refuses it with
        // its own size text.
        QTest::newRow("4 MiB + 1 byte") << "over" << kUnreadable << "";
        QTest::newRow("exactly 4 MiB") << "limit" << "" << "分享配置超过 256 KB。";
        QTest::newRow("account changed in the dialog") << "accountChanged" << "" << "";
        QTest::newRow("cancelled") << "cancelled" << "" << "";
    }

    void importRefusals()
    {
        QFETCH(QString, situation);
        QFETCH(QString, status);
        QFETCH(QString, toolsStatus);
        ActionsRig source;
        const QString valid = source.root.filePath(QStringLiteral("valid.json"));
        QCOMPARE(exportFrom(source, valid), QStringLiteral("可分享配置已导出"));

        ActionsRig rig;
        QString path = valid;
        if (situation == QLatin1String("link")) {
            path = rig.root.filePath(QStringLiteral("link.json"));
            QVERIFY(QFile::link(valid, path));
        } else if (situation == QLatin1String("folder")) {
            // A folder path is refused like a link or a missing file, before any read.
            path = rig.root.path();
        } else if (situation == QLatin1String("missing")) {
            path = rig.root.filePath(QStringLiteral("missing.json"));
        } else if (situation == QLatin1String("over") || situation == QLatin1String("limit")) {
            path = rig.root.filePath(QStringLiteral("large.json"));
            QVERIFY(writeFile(path, QByteArray(LocalTools::maxImportFileBytes + (situation == QLatin1String("over")), ' ')));
        }
        // As in the export test, the logout happens inside the chooser.
        rig.dialogs->fileAnswer = [&rig, situation, path] {
            if (situation == QLatin1String("accountChanged"))
                rig.social->logout();
            return situation == QLatin1String("cancelled") ? QString() : path;
        };
        const QString toolsBefore = rig.tools->status();
        rig.actions->importConfiguration();
        QCOMPARE(rig.dialogs->shown.size(), 1);
        QCOMPARE(rig.actions->status(), status);
        // The tools' status is unchanged unless the row names the preview's refusal.
        QCOMPARE(rig.tools->status(), toolsStatus.isEmpty() ? toolsBefore : toolsStatus);
        QVERIFY(previewId(rig).isEmpty());
        // No row changes the rig's water minutes from 45.
        QCOMPARE(rig.preferences->waterMinutes(), 45);
    }

    void preflight_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QVariantMap>("preferences");
        QTest::addColumn<QVariantMap>("schedule");
        QTest::addColumn<QString>("error");
        const QVariantMap none;
        const QVariantMap water{{QStringLiteral("waterMinutes"), 40}};
        // The first four rows set the live state the preflight checks; the others vary only the
        // sections passed in.
        QTest::newRow("pet life unavailable") << "unavailable" << water << none << "本机设置无法写入，保留导入前数据";
        QTest::newRow("breathing") << "breathing" << water << none << "请先结束呼吸练习，再导入或恢复配置";
        QTest::newRow("live scale 141 %") << "scale141" << none << none
                                          << "请先将本机缩放调到140%以内，再导入或恢复分享配置";
        // 140 percent is still accepted; one more percent is refused.
        QTest::newRow("live scale 140 %") << "scale140" << water << none << "";
        QTest::newRow("private key") << "" << QVariantMap{{QStringLiteral("window"), 1}} << none
                                     << "偏好包含未知或本机私有字段。";
        // The scale must come to a whole percent: 1.005 is refused and 0.75 is accepted.
        QTest::newRow("scale 1.005") << "" << QVariantMap{{QStringLiteral("petScale"), 1.005}} << none
                                     << "本机缩放须为整数百分比，尚未修改配置";
        QTest::newRow("scale 0.75") << "" << QVariantMap{{QStringLiteral("petScale"), 0.75}} << none << "";
        QTest::newRow("breathing only") << "" << QVariantMap{{QStringLiteral("breathingMinutes"), 2}} << none << "";
        QTest::newRow("both empty") << "" << none << none << "";
        QTest::newRow("work plan") << "" << none << QVariantMap{{QStringLiteral("workPlan"), kOffice}} << "";
    }

    // The preflight changes nothing; a commit that passes it applies exactly the keys it was given.
    void preflight()
    {
        QFETCH(QString, situation);
        QFETCH(QVariantMap, preferences);
        QFETCH(QVariantMap, schedule);
        QFETCH(QString, error);
        ActionsRig rig;
        if (situation == QLatin1String("unavailable"))
            rig.business->setOwnerUnavailable(QString(), ActionsRig::PetId, QStringLiteral("账号记录不可用"));
        else if (situation == QLatin1String("breathing"))
            rig.business->startBreathing(3);
        else if (situation == QLatin1String("scale141"))
            rig.preferences->setScalePercent(141);
        else if (situation == QLatin1String("scale140"))
            rig.preferences->setScalePercent(140);
        // The live sections are captured before the preflight so the test can show neither call
        // touched anything on refusal.
        const QVariantMap livePreferences = rig.actions->preferencesSection();
        const QVariantMap liveSchedule = rig.actions->scheduleSection();

        QString reason;
        // The preflight succeeds exactly when the row expects no error, and its reason must match
        // the row's text.
        QCOMPARE(rig.actions->preflightPortableSections(preferences, schedule, &reason), error.isEmpty());
        QCOMPARE(reason, error);
        QCOMPARE(rig.actions->preferencesSection(), livePreferences);

        reason.clear();
        // The commit runs the same checks and gives the same reason.
        QCOMPARE(rig.actions->commitPortableSections(preferences, schedule, &reason), error.isEmpty());
        QCOMPARE(reason, error);
        // On success the expected sections are the live ones with each given key overlaid; on
        // refusal they stay the live ones.
        QVariantMap expectedPreferences = livePreferences;
        QVariantMap expectedSchedule = liveSchedule;
        if (error.isEmpty()) {
            for (auto it = preferences.cbegin(); it != preferences.cend(); ++it)
                expectedPreferences.insert(it.key(), it.value());
            for (auto it = schedule.cbegin(); it != schedule.cend(); ++it)
                expectedSchedule.insert(it.key(), it.value());
        }
        QCOMPARE(rig.actions->preferencesSection(), expectedPreferences);
        // The pet life gives each period an id of its own; the days and times are what was asked.
        const QVariantMap plan = rig.actions->scheduleSection().value(QStringLiteral("workPlan")).toMap();
        const QVariantMap expectedPlan = expectedSchedule.value(QStringLiteral("workPlan")).toMap();
        // Weekdays are compared as JSON values, so differences in QVariant number types don't
        // matter.
        QCOMPARE(QJsonValue::fromVariant(plan.value(QStringLiteral("weekdays"))),
                 QJsonValue::fromVariant(expectedPlan.value(QStringLiteral("weekdays"))));
        // Only the number of periods is compared, since each applied period gets an id of its own.
        QCOMPARE(plan.value(QStringLiteral("periods")).toList().size(),
                 expectedPlan.value(QStringLiteral("periods")).toList().size());
    }

    // The account changes while the preferences are being applied: the commit stops before the
    // breathing length, and the import transaction rolls the preferences back.
    void accountChangesDuringTheCommit()
    {
        ActionsRig source;
        const QString path = source.root.filePath(QStringLiteral("settings.json"));
        QCOMPARE(exportFrom(source, path), QStringLiteral("可分享配置已导出"));

        ActionsRig rig;
        rig.dialogs->fileAnswer = [path] { return path; };
        rig.actions->importConfiguration();
        QVERIFY(!previewId(rig).isEmpty());
        bool changedAccount = false;
        // Fires on preference changes; the first time water minutes reach the file's 25, the
        // account logs out partway through the commit.
        connect(rig.preferences, &PreviewPreferences::changed, rig.social, [&] {
            // The flag makes the logout happen once even if later changes also see 25.
            if (!changedAccount && rig.preferences->waterMinutes() == 25) {
                changedAccount = true;
                rig.social->logout();
            }
        });
        QVERIFY(!rig.tools->applyImport(previewId(rig)));
        QVERIFY(changedAccount);
        // The commit stopped after the preferences; the transaction keeps its record for recovery.
        QCOMPARE(rig.preferences->waterMinutes(), 25);
        // Breathing is still the rig's 3, not the file's 5, which shows the commit stopped before
        // the breathing length.
        QCOMPARE(rig.business->breathing().value(QStringLiteral("minutes")).toInt(), 3);
        QVERIFY(rig.tools->configurationRecoveryRequired());
        QCOMPARE(rig.tools->status(), QStringLiteral("提交期间会话变化；原档案的恢复记录已保留。"));

        // Recovering runs the same commit with the sections from before the import.
        QVERIFY2(rig.tools->recoverInterruptedImport(), qPrintable(rig.tools->status()));
        QVERIFY(!rig.tools->configurationRecoveryRequired());
        QCOMPARE(rig.preferences->waterMinutes(), 45);
        // Recovery also puts back the scale of 100 that the partial commit may have changed.
        QCOMPARE(rig.preferences->scalePercent(), 100);
        // Breathing stays at 3 because that was already its value before the import.
        QCOMPARE(rig.business->breathing().value(QStringLiteral("minutes")).toInt(), 3);
    }
};

QTEST_MAIN(ConfigurationTransferTest)
#include "tst_configurationtransfer.moc"
