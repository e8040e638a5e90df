// The account's cloud copy of the configuration through the real desktop actions on two devices of
// one account and the fake social service: previews refused before anything changes, a cloud copy
// or an account that changed between preview and confirm, and restores the local checks refuse.
#include "clouddevices.h"

#include <QTest>

namespace {

// Status texts the desktop actions show; the tests compare them verbatim, so each must match the
// actions' string exactly.
const QString kNotAvailable =
    QStringLiteral("本机配置不可备份：请检查本地记录、完成或取消导入恢复，并读取当前账号的云端版本");
const QString kNoCategory = QStringLiteral("请至少选择一类可分享配置；未通过白名单校验的内容不会上传");
const QString kReadFirst = QStringLiteral("请先读取当前账号已有的云端配置");
const QString kNotInCloud = QStringLiteral("所选分类在云端尚无配置，请重新选择；未修改本机。");
const QString kBackupChanged = QStringLiteral("账号、本机配置或云端版本已变化，请重新读取并预览；尚未上传。");
const QString kRestoreChanged = QStringLiteral("云端版本或账号已变化，请重新读取并预览恢复");
const QString kRestoreStale = QStringLiteral("恢复预览已失效，请重新读取并预览");
const QString kRestorePrepared = QStringLiteral("恢复预览已准备，确认时会再次核对云端版本");
const QString kRechecking = QStringLiteral("正在再次核对云端版本…");

// Empty when the tools hold no preview, since a missing key gives a null QVariant whose string is
// empty.
QString previewId(const ActionsRig &rig)
{
    return rig.tools->configurationPreview().value(QStringLiteral("id")).toString();
}

// The device's preferences as the cloud wants them, with one entry changed.
QVariantMap preferencesWith(const ActionsRig &rig, const QString &key, const QVariant &value)
{
    // Takes the device's own portable configuration with only the first category flag set, then
    // overwrites one key. The seeded copy therefore differs from the device in that key alone.
    QVariantMap portable = rig.tools->portableConfiguration(true, false, false);
    QVariantMap preferences = portable.value(QStringLiteral("preferences")).toMap();
    preferences.insert(key, value);
    portable.insert(QStringLiteral("preferences"), preferences);
    return portable;
}

// Every file that existed before is still there with the same bytes.
bool unchangedSince(const QHash<QString, QByteArray> &before, const QHash<QString, QByteArray> &after,
                    QString *difference)
{
    // Only files in before are checked, so files created since don't count. A removed file
    // compares as an empty QByteArray (QHash::value's default) and so counts as changed unless it
    // was empty.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (after.value(it.key()) != it.value()) {
            *difference = it.key();
            return false;
        }
    }
    return true;
}

} // namespace

class CloudTransferTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<CloudDevices> devices;

    // In these tests desk only seeds the cloud, and laptop is the device whose actions are
    // checked.
    ActionsRig &desk() const { return *devices->first; }
    ActionsRig &laptop() const { return *devices->second; }

    // The laptop's restore preview of the cloud's preferences, made after the desk stored water minutes.
    bool laptopRestorePending(int water = 25)
    {
        // Fails early if the desk's upload or the laptop's read fails. A true result needs both a
        // successful preparation and a pending restore afterwards.
        if (!CloudDevices::put(*desk().social, preferencesWith(desk(), QStringLiteral("waterMinutes"), water))
            || !CloudDevices::read(*laptop().social))
            return false;
        return laptop().actions->prepareCloudRestore(true, false, false) && laptop().actions->cloudRestorePending();
    }

    void verifyUntouched(const QHash<QString, QByteArray> &before)
    {
        QString difference;
        QVERIFY2(unchangedSince(before, CloudDevices::files(laptop()), &difference), qPrintable(difference));
        // 45 is the laptop's untouched value. Every seeded copy carries 25 or 30, so a restore
        // that slipped through would show here.
        QCOMPARE(laptop().preferences->waterMinutes(), 45);
        // A leftover pending-import file would mean an import transaction had begun.
        QVERIFY(!QFile::exists(laptop().tools->documentPath() + QStringLiteral(".pending-import")));
    }

private slots:
    void init()
    {
        // Fresh devices per test, so cloud contents, upload counts and files never carry over
        // between cases.
        devices = std::make_unique<CloudDevices>();
        QVERIFY(devices->ready());
    }
    void cleanup() { devices.reset(); }

    void previewsRefused_data()
    {
        QTest::addColumn<QString>("seed");
        QTest::addColumn<bool>("readFirst");
        QTest::addColumn<bool>("backup");
        QTest::addColumn<QList<bool>>("categories");
        QTest::addColumn<QString>("status");
        // seed picks what the desk stores first, readFirst whether the laptop reads the cloud,
        // backup chooses backup or restore preparation, categories are the three flags, and status
        // is the expected refusal text.
        const QList<bool> preferencesOnly{true, false, false};
        QTest::newRow("backup before any read") << "" << false << true << preferencesOnly << kNotAvailable;
        QTest::newRow("backup of no category") << "" << true << true << QList<bool>{false, false, false} << kNoCategory;
        QTest::newRow("restore before any read") << "preferences" << false << false << preferencesOnly << kReadFirst;
        // With no seed the cloud holds nothing, so even after a read the refusal is the same
        // kReadFirst as before any read.
        QTest::newRow("restore of an account without a cloud copy") << "" << true << false << preferencesOnly << kReadFirst;
        // The seeded copy has only preferences, so selecting only the second category finds
        // nothing to restore.
        QTest::newRow("restore of a category the cloud lacks")
            << "preferences" << true << false << QList<bool>{false, true, false} << kNotInCloud;
        // The cloud takes the earlier edition's pack; this device holds only its own.
        QTest::newRow("restore of sections the local check refuses")
            << "foreign pack" << true << false << preferencesOnly << QStringLiteral("当前仅支持已安装的 K7 角色。");
    }

    void previewsRefused()
    {
        QFETCH(QString, seed);
        QFETCH(bool, readFirst);
        QFETCH(bool, backup);
        QFETCH(QList<bool>, categories);
        QFETCH(QString, status);
        if (seed == QLatin1String("preferences"))
            QVERIFY(CloudDevices::put(*desk().social, preferencesWith(desk(), QStringLiteral("waterMinutes"), 25)));
        else if (seed == QLatin1String("foreign pack"))
            QVERIFY(CloudDevices::put(*desk().social,
                                      preferencesWith(desk(), QStringLiteral("petAssetPack"), QStringLiteral("OriginalVideo"))));
        if (readFirst)
            QVERIFY(CloudDevices::read(*laptop().social));
        // Uploads and files are captured after seeding and reading, so only the refused
        // preparation is measured.
        const int puts = devices->puts();
        const QHash<QString, QByteArray> before = CloudDevices::files(laptop());

        DesktopActions &actions = *laptop().actions;
        // The flags go to backup or restore preparation in the same order for both.
        const bool prepared = backup ? actions.prepareCloudBackup(categories[0], categories[1], categories[2])
                                     : actions.prepareCloudRestore(categories[0], categories[1], categories[2]);
        QVERIFY(!prepared);
        QCOMPARE(actions.status(), status);
        // A refusal leaves no backup preview, no pending restore and no tools preview, and uploads
        // nothing.
        QVERIFY(actions.cloudBackupPreview().isEmpty());
        QVERIFY(!actions.cloudRestorePending());
        QVERIFY(laptop().tools->configurationPreview().isEmpty());
        QCOMPARE(devices->puts(), puts);
        verifyUntouched(before);
    }

    // Another device stores a newer cloud copy after this one previewed its restore: the re-read at
    // the confirm finds the new revision and drops the restore.
    void restoreMeetsANewerCloudCopy()
    {
        // The laptop previews a restore of the copy holding 25.
        QVERIFY(laptopRestorePending());
        QCOMPARE(laptop().actions->status(), kRestorePrepared);
        const QHash<QString, QByteArray> before = CloudDevices::files(laptop());
        // The desk then stores 30, so the cloud's revision is newer than the one the laptop
        // previewed.
        QVERIFY(CloudDevices::put(*desk().social, preferencesWith(desk(), QStringLiteral("waterMinutes"), 30)));

        laptop().actions->applyCloudRestore();
        // Confirming does not apply at once; it starts a re-read of the cloud copy and reports
        // kRechecking until that answer arrives.
        QCOMPARE(laptop().actions->status(), kRechecking);
        // Confirming again while the copy is read once more changes nothing.
        laptop().actions->applyCloudRestore();
        QCOMPARE(laptop().actions->status(), kRechecking);
        // QTRY spins the event loop for up to 10000 ms so the re-read can finish.
        QTRY_COMPARE_WITH_TIMEOUT(laptop().actions->status(), kRestoreChanged, 10000);
        QVERIFY(!laptop().actions->cloudRestorePending());
        QVERIFY(laptop().tools->configurationPreview().isEmpty());
        verifyUntouched(before);
    }

    // The re-read fails (the service answers with an error): the same outcome as a newer copy.
    void restoreWhoseRereadFails()
    {
        QVERIFY(laptopRestorePending());
        const QHash<QString, QByteArray> before = CloudDevices::files(laptop());
        // Every configuration read now gets a 503 with an empty body, so the confirm's re-read
        // cannot confirm the revision.
        devices->service.service.script("/v1/configuration/get", FakeHttpResponse::json(503, QJsonObject{}));
        laptop().actions->applyCloudRestore();
        QTRY_COMPARE_WITH_TIMEOUT(laptop().actions->status(), kRestoreChanged, 10000);
        QVERIFY(laptop().tools->configurationPreview().isEmpty());
        verifyUntouched(before);
    }

    void backupMeetsANewerCloudCopy_data()
    {
        QTest::addColumn<bool>("rereadBeforeConfirm");
        QTest::newRow("this device read the newer copy") << true;
        QTest::newRow("the service holds the newer copy") << false;
    }

    void backupMeetsANewerCloudCopy()
    {
        QFETCH(bool, rereadBeforeConfirm);
        // The desk's copy with 25 exists before the laptop reads and previews its backup, so the
        // preview is tied to that revision.
        QVERIFY(CloudDevices::put(*desk().social, preferencesWith(desk(), QStringLiteral("waterMinutes"), 25)));
        QVERIFY(CloudDevices::read(*laptop().social));
        QVERIFY(laptop().actions->cloudBackupAvailable());
        QVERIFY(laptop().actions->prepareCloudBackup(true, false, false));
        const QString id = laptop().actions->cloudBackupPreview().value(QStringLiteral("id")).toString();
        QVERIFY(!id.isEmpty());
        // A second desk upload makes the service hold a revision newer than the one in the
        // laptop's preview.
        QVERIFY(CloudDevices::put(*desk().social, preferencesWith(desk(), QStringLiteral("waterMinutes"), 30)));
        const QJsonObject newer = devices->stored();
        const int puts = devices->puts();
        // After a fresh read the laptop knows the newer revision and refuses the confirm itself,
        // with no upload. Otherwise the confirm is accepted and the upload of the stale revision
        // is left to the service to turn down.
        if (rereadBeforeConfirm) {
            QVERIFY(CloudDevices::read(*laptop().social));
            QVERIFY(!laptop().actions->confirmCloudBackup(id));
            QCOMPARE(laptop().actions->status(), kBackupChanged);
            QCOMPARE(devices->puts(), puts);
        } else {
            // This device still holds the older revision, which the service refuses to replace.
            QVERIFY(laptop().actions->confirmCloudBackup(id));
            QCOMPARE(laptop().actions->status(), QStringLiteral("正在保存已确认的所选云配置…"));
            // Waits until the laptop's cloud request has finished before reading the cloud status
            // it left.
            QVERIFY(CloudDevices::cloudIdle(*laptop().social));
            QCOMPARE(laptop().social->cloudConfiguration().value(QStringLiteral("status")).toString(),
                     QStringLiteral("云端配置已被其他设备更新，请重新读取后预览"));
        }
        // In both cases the preview is gone and the stored copy is still the desk's newer one.
        QVERIFY(laptop().actions->cloudBackupPreview().isEmpty());
        QCOMPARE(devices->stored(), newer);
    }

    // A confirm may only send what the user saw: a stale id, or any local change since the preview
    // (also in a category that was not selected), stops it.
    void backupConfirmRechecks_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("stale preview id") << "stale id";
        QTest::newRow("schedule changed, only preferences selected") << "schedule";
        QTest::newRow("tools session renewed") << "session";
    }

    void backupConfirmRechecks()
    {
        QFETCH(QString, change);
        QVERIFY(CloudDevices::read(*laptop().social));
        QVERIFY(laptop().actions->prepareCloudBackup(true, false, false));
        const QVariantMap preview = laptop().actions->cloudBackupPreview();
        // A first backup: the account has no cloud copy yet.
        QVERIFY(preview.value(QStringLiteral("revision")).isNull());
        const int puts = devices->puts();
        if (change == QLatin1String("stale id")) {
            // An id that matches no preview is refused without touching the preview, its status or
            // the upload count.
            QVERIFY(!laptop().actions->confirmCloudBackup(Identity::newUuid()));
            QCOMPARE(laptop().actions->cloudBackupPreview(), preview);
            QCOMPARE(laptop().actions->status(), QStringLiteral("云端保存预览已准备，确认后才上传。"));
            QCOMPARE(devices->puts(), puts);
            // The preview still goes up with its own id.
            QVERIFY(laptop().actions->confirmCloudBackup(preview.value(QStringLiteral("id")).toString()));
            QVERIFY(CloudDevices::cloudIdle(*laptop().social));
            // The uploaded configuration is exactly the portable data the preview showed.
            QCOMPARE(devices->stored().value(u"configuration").toObject().toVariantMap(),
                     preview.value(QStringLiteral("portable")).toMap());
            return;
        }
        if (change == QLatin1String("schedule")) {
            // The schedule changes even though only preferences were selected; the confirm must
            // still refuse.
            QVERIFY(laptop().business->setWorkPlan(QVariantMap{
                {QStringLiteral("periods"), QVariantList{QVariantMap{{QStringLiteral("start"), 600},
                                                                     {QStringLiteral("end"), 1020},
                                                                     {QStringLiteral("enabled"), true}}}},
                {QStringLiteral("weekdays"), QVariantList{2, 3, 4, 5, 6}}}));
        } else {
            laptop().tools->renewSession();
        }
        // The confirm is refused, the preview is discarded and nothing is uploaded.
        QVERIFY(!laptop().actions->confirmCloudBackup(preview.value(QStringLiteral("id")).toString()));
        QCOMPARE(laptop().actions->status(), kBackupChanged);
        QVERIFY(laptop().actions->cloudBackupPreview().isEmpty());
        QCOMPARE(devices->puts(), puts);
    }

    void accountSwitchedBetweenPreviewAndConfirm_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::newRow("backup previewed") << "backup";
        QTest::newRow("restore previewed") << "restore";
        QTest::newRow("restore re-reading the cloud copy") << "re-read";
    }

    void accountSwitchedBetweenPreviewAndConfirm()
    {
        QFETCH(QString, stage);
        DesktopActions &actions = *laptop().actions;
        QString backupId;
        // The backup stage needs only a read and a preview; the other two stages start from a
        // pending restore.
        if (stage == QLatin1String("backup")) {
            QVERIFY(CloudDevices::read(*laptop().social));
            QVERIFY(actions.prepareCloudBackup(true, false, false));
            backupId = actions.cloudBackupPreview().value(QStringLiteral("id")).toString();
        } else {
            QVERIFY(laptopRestorePending());
        }
        if (stage == QLatin1String("re-read")) {
            // The answer to the re-read is held until the account has changed.
            devices->service.service.deliverAs("/v1/configuration/get", FakeHttpResponse::Delivery::Hold);
            actions.applyCloudRestore();
            QCOMPARE(actions.status(), kRechecking);
            // Waits until the re-read has reached the server and is being held.
            QTRY_COMPARE_WITH_TIMEOUT(devices->service.service.server().heldCount(), 1, 10000);
        }
        LoopbackNetworkAccessManager *network = devices->service.networkOf(laptop().social);
        QVERIFY(network);
        // A QPointer to the latest configuration reply becomes null once that reply object is
        // deleted. The re-read stage uses this to know the client has handled the late answer.
        const QPointer<QNetworkReply> reread = network->repliesTo(QStringLiteral("/v1/configuration/get")).last();
        const QHash<QString, QByteArray> before = CloudDevices::files(laptop());
        const int puts = devices->puts();
        // The stored copy is serialised now, so any upload after the logout shows up as different
        // text.
        const QString stored = QString::fromUtf8(QJsonDocument(devices->stored()).toJson());

        laptop().social->logout();
        // The logout completes asynchronously; the profile empties once it has, and both previews
        // must already be dropped by then.
        QTRY_VERIFY_WITH_TIMEOUT(laptop().social->profile().isEmpty(), 10000);
        QVERIFY(actions.cloudBackupPreview().isEmpty());
        QVERIFY(!actions.cloudRestorePending());

        if (stage == QLatin1String("backup")) {
            QVERIFY(!actions.confirmCloudBackup(backupId));
        } else if (stage == QLatin1String("restore")) {
            actions.applyCloudRestore();
            // Applying after the logout finds no valid preview and reports kRestoreStale.
            QCOMPARE(actions.status(), kRestoreStale);
        } else {
            // The late answer, once the client has taken it in, applies nothing.
            devices->service.service.server().releaseHeld();
            // Releasing the held answer lets the reply complete after the account has changed.
            QTRY_VERIFY_WITH_TIMEOUT(reread.isNull(), 10000);
            // The status stays kRechecking: the late answer neither applies the restore nor
            // reports kRestoreChanged.
            QCOMPARE(actions.status(), kRechecking);
        }
        // All three stages end the same way: no upload, the stored copy unchanged, the laptop's
        // files and water minutes untouched.
        QCOMPARE(devices->puts(), puts);
        QCOMPARE(QString::fromUtf8(QJsonDocument(devices->stored()).toJson()), stored);
        QString difference;
        QVERIFY2(unchangedSince(before, CloudDevices::files(laptop()), &difference), qPrintable(difference));
        QCOMPARE(laptop().preferences->waterMinutes(), 45);
    }

    // Sections that pass every preview check but not the preflight at the apply: the tools' status
    // with the preflight text, and the local configuration as it was.
    void restoreRefusedByThePreflight()
    {
        // 150 is set before the preview. The preview's checks pass, but the apply's preflight
        // refuses a live scale above its limit.
        laptop().preferences->setScalePercent(150);
        QCOMPARE(laptop().preferences->scalePercent(), 150);
        QVERIFY(laptopRestorePending());
        const QHash<QString, QByteArray> before = CloudDevices::files(laptop());
        laptop().actions->applyCloudRestore();
        QTRY_COMPARE_WITH_TIMEOUT(laptop().actions->status(),
                                  QStringLiteral("配置预检失败：请先将本机缩放调到140%以内，再导入或恢复分享配置"),
                                  10000);
        QVERIFY(!laptop().actions->cloudRestorePending());
        verifyUntouched(before);
        // The refused restore leaves the live scale at 150 rather than changing it.
        QCOMPARE(laptop().preferences->scalePercent(), 150);
    }

    // Nothing goes up or comes down once the program is quitting; the cancels still clear.
    void shutdownStopsEveryCloudStep()
    {
        QVERIFY(CloudDevices::put(*desk().social, preferencesWith(desk(), QStringLiteral("waterMinutes"), 25)));
        QVERIFY(CloudDevices::read(*laptop().social));
        QVERIFY(laptop().actions->prepareCloudBackup(true, false, false));
        const QString id = laptop().actions->cloudBackupPreview().value(QStringLiteral("id")).toString();
        const int puts = devices->puts();
        // Reads are counted on the server, so a re-read that the apply started after shutdown
        // would raise this count.
        const int reads = devices->service.service.server().requestsTo("/v1/configuration/get").size();
        laptop().actions->shutdown();
        QVERIFY(!laptop().actions->cloudBackupAvailable());
        QVERIFY(!laptop().actions->confirmCloudBackup(id));
        // With its default arguments prepareCloudRestore is still refused after shutdown.
        QVERIFY(!laptop().actions->prepareCloudRestore());
        laptop().actions->applyCloudRestore();
        QCOMPARE(devices->puts(), puts);
        QCOMPARE(devices->service.service.server().requestsTo("/v1/configuration/get").size(), reads);
        // Cancelling still works after shutdown and clears the backup preview with its own status.
        laptop().actions->cancelCloudBackup();
        QVERIFY(laptop().actions->cloudBackupPreview().isEmpty());
        QCOMPARE(laptop().actions->status(), QStringLiteral("已取消云端保存，未上传。"));
    }

    // The restore preview is held by the tools: a file import that replaces it, or the cancel,
    // ends the pending restore, and the confirm then belongs to the file import.
    void pendingRestoreFollowsTheToolsPreview()
    {
        QVERIFY(laptopRestorePending());
        // Cancelling the restore also clears the tools' preview, since the restore is held there.
        laptop().actions->cancelCloudRestore();
        QCOMPARE(laptop().actions->status(), QStringLiteral("已取消配置恢复"));
        QVERIFY(laptop().tools->configurationPreview().isEmpty());

        QVERIFY(laptop().actions->prepareCloudRestore(true, false, false));
        const QString restoreId = previewId(laptop());
        // A file import replaces the tools' preview with one of a new id, which ends the pending
        // cloud restore.
        QVERIFY(laptop().tools->prepareImport(desk().tools->exportPortable(true, false, false)));
        QVERIFY(previewId(laptop()) != restoreId);
        QVERIFY(!laptop().actions->cloudRestorePending());
        // While the file import's preview is held, no cloud backup is offered either.
        QVERIFY(laptop().actions->cloudBackupAvailable() == false);
        laptop().actions->applyCloudRestore();
        QCOMPARE(laptop().actions->status(), kRestoreStale);
        // The refused restore apply leaves the file import's preview in place.
        QCOMPARE(previewId(laptop()).isEmpty(), false);
    }
};

QTEST_MAIN(CloudTransferTest)
#include "tst_cloudtransfer.moc"
