/*
 * Drives the profile transfer controller end to end through TransferRig: each test builds a rig on
 * a throw-away data root, puts backups, records or copies in m_files or below the root, then
 * previews, confirms, restarts, or signs in and out, and checks status texts, files on disk,
 * writer locks and whether the business and tools models are writable and healthy. Guest backups
 * become restored profiles that profile-selection.json picks at the next restart. Account backups
 * and earlier-edition exports become copies below restored-accounts or adopted-accounts, picked by
 * a per-account record that the controller reads and writes. Tests with an account run a SocialRig
 * fake service and count its /v1/sync requests to tell whether a validation was asked. Fault
 * hooks, links, FIFOs, foreign owners and a moved root check that refused steps leave records and
 * the running profile as they were.
 */
#include "transferrig.h"

// Restored copies are made from the core backup tests' profile files.
#include "corebackupfixture.h"

// The earlier edition's export of the migration tests, made to belong to the signed-in account.
#undef MIPO_TEST_DATA_DIR
// Redefined before adoptionfixture.h is included, so that the header's uses of MIPO_TEST_DATA_DIR
// take the migration tests' data directory instead of this test's own.
#define MIPO_TEST_DATA_DIR MIPO_MIGRATION_DATA_DIR
#include "adoptionfixture.h"

#include "profile/corerestore.h"
#include "profile/profilewriterlock.h"
#include "profile/restoredscope.h"
#include "social/socialclient.h"
#include "testfiles.h"

#include "storage/statefile.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

namespace {

// Status texts compared in more than one test; they have to match the controller's strings
// character for character, since the tests use QCOMPARE or startsWith on them.
const QString kRestored = QStringLiteral("恢复已完成，退出并重新打开后采用；当前档案完整保留。");
const QString kAwaiting = QStringLiteral("正在验证恢复档案所属账号；验证完成前资料保持隔离。");
const QString kEnabled = QStringLiteral("已启用所选备份，养成、快捷入口与旅程已恢复。");
const QString kExported =
    QStringLiteral("已保存当前宠物的本机私有核心档案备份；不含登录凭据、电脑权限或可复用的文件绑定。");
const QString kStillRefused = QStringLiteral("所选备份尚未启用，资料检查或读取未通过。");

// An unreadable or non-JSON file parses to a null document whose object() is empty, so a later
// value() lookup yields an undefined value and the comparison fails instead of crashing.
QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(TestFiles::read(path)).object();
}

// The parent folders are made first because records live in folders such as adopted-accounts that
// may not exist yet. QVERIFY and QCOMPARE in this helper only return from the helper, so the
// caller goes on after a failed write, but the test is already marked failed.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TestProfileTransfer : public QObject
{
    Q_OBJECT

private:
    // Holds the backups, exports and sources for the whole test object, apart from any rig's data
    // root, so files made with one rig survive its destruction and can be read by the next.
    QTemporaryDir m_files;
    QString file(const QString &name) const { return m_files.filePath(name); }

    // The signed-in account's selection record of the rig's profile with these members besides its
    // identity, compact.
    static QByteArray recordFor(const TransferRig &rig, QJsonObject members)
    {
        // Identity members are inserted last and overwrite any keys of the same name the caller
        // passed. QJsonObject keeps its keys sorted, so the compact output has the alphabetical
        // byte order that accountSelectionRecord requires of a schema-2 record.
        members.insert(QStringLiteral("profile"), rig.preferences->localProfileID());
        members.insert(QStringLiteral("owner"), rig.social->accountKey());
        members.insert(QStringLiteral("pet"), rig.social->petId());
        return QJsonDocument(members).toJson(QJsonDocument::Compact);
    }

    static QString recordPath(const TransferRig &rig)
    {
        // The path comes from the controller itself, so the tests write exactly where the
        // controller will read.
        return rig.transfer->accountSelectionPath(rig.social->accountKey(), rig.social->petId());
    }

    // The pet of (owner, pet) restored by the core restore into a copy below restored-accounts of the
    // rig's profile, and the record that selects it for the signed-in account; the copy's name.
    QString restoredCopyFor(TransferRig &rig, const QString &owner, const QString &pet)
    {
        // A fresh id per call keeps sources of several calls in one test apart.
        const QString source = m_files.filePath(QStringLiteral("owned-") + Identity::newUuid());
        const auto package = CoreBackupFixture::exportedPackage(CoreBackupFixture::writeOwnedProfile(source, owner, pet),
                                                                source + QStringLiteral(".json"));
        // An empty name tells the caller that setup failed; callers check it with
        // QVERIFY(!name.isEmpty()).
        if (!package)
            return {};
        // The proof names the owner and pet the caller asked for, not the signed-in account's,
        // which is how the tests make copies that belong to another owner or pet. Its stillCurrent
        // check answers yes every time.
        auto account = std::make_shared<OwnerProof>();
        account->accountKey = owner;
        account->petId = pet;
        account->stillCurrent = [] { return true; };
        const QString name = Identity::newUuid();
        const QString copy = rig.root() + QStringLiteral("/restored-accounts/") + name;
        QDir().mkpath(QFileInfo(copy).absolutePath());
        QString error;
        // The package's own digest is passed as the expected one, so the restore checks the bytes
        // against themselves.
        if (!restoreCoreBackup(*package, copy, package->digest(), &error, account)) {
            qWarning("%s", qPrintable(error));
            return {};
        }
        // Receipt and journey profile are read back from the finished copy, so the record written
        // next agrees with the copy unless the test changes one of them.
        const QJsonObject scope = inspectRestoredScope(copy);
        writeBytes(recordPath(rig), recordFor(rig, {{QStringLiteral("schema"), 2},
                                                    {QStringLiteral("kind"), QStringLiteral("core")},
                                                    {QStringLiteral("selected"), name},
                                                    {QStringLiteral("receipt"), scope.value(u"receiptDigest")},
                                                    {QStringLiteral("journeyProfile"), scope.value(u"journeyProfile")},
                                                    {QStringLiteral("previous"), QJsonObject()}}));
        return name;
    }

    // An earlier edition's export of (owner id, pet) adopted into a copy below adopted-accounts, and
    // the record that selects it for the signed-in account; the copy's name.
    QString adoptedCopyFor(TransferRig &rig, const QString &ownerId, const QString &pet)
    {
        // The scope is derived from the default service URL, which the export and the proof below
        // both use.
        const QUrl scope = PetSocial::SocialClient::accountScopeUrl(PetSocial::SocialClient::defaultServiceUrl());
        const QString source = AdoptionFixture::accountExport(m_files.filePath(QStringLiteral("legacy-") + Identity::newUuid()),
                                                              ownerId, pet, scope);
        const AdoptionFixture::Proof proof = AdoptionFixture::proofFor(ownerId, pet, scope);
        QString error;
        const auto plan = AdoptionFixture::preview(source, proof, &error);
        const QString name = Identity::newUuid();
        const QString copy = rig.root() + QStringLiteral("/adopted-accounts/") + name;
        QDir().mkpath(QFileInfo(copy).absolutePath());
        // Commit runs only when preview produced a plan; otherwise error still holds the preview's
        // message. An empty string from commit counts as success.
        if (plan)
            error = AdoptionFixture::commit(*plan, copy, proof);
        if (!error.isEmpty()) {
            qWarning("%s", qPrintable(error));
            return {};
        }
        // A schema-1 record carries only the selected copy besides the identity members recordFor
        // adds.
        writeBytes(recordPath(rig), recordFor(rig, {{QStringLiteral("schema"), 1}, {QStringLiteral("selected"), name}}));
        return name;
    }

    // A signed-in client on the fake service, and the rig around it.
    std::unique_ptr<TransferRig> signedInRig(SocialRig &service, const QString &email)
    {
        // The seams are adjusted before the graph is built: the social client gets the fake
        // service's transport, and the service URL is set to an empty QUrl.
        auto rig = std::make_unique<TransferRig>([&service](PetApp::GraphSeams &seams) {
            seams.social = service.seams();
            seams.socialService = QUrl();
        });
        // On a failed sign-in the rig is destroyed here and nullptr returned; every caller checks
        // with QVERIFY(rig && rig->opened).
        if (!service.signIn(*rig->social, email))
            return nullptr;
        return rig;
    }

private slots:
    // The guest's backup goes to a file the chooser names without asking about replacing one, and
    // comes back as a new managed profile that the next start opens; the running program keeps its own.
    void guestBackupRestoresForTheNextStart()
    {
        TransferRig rig;
        QVERIFY(rig.opened);
        // Vitality 80 is what the backup holds; setting 30 after the export makes the running
        // profile tell apart from the restored one. After the first restart 80 shows the restored
        // profile is open, after the return 30 shows the host profile is back.
        rig.business->setVitality(80);
        const QString backup = file(QStringLiteral("guest.json"));
        QVERIFY2(rig.exportTo(backup), qPrintable(rig.transfer->status()));
        QCOMPARE(rig.transfer->status(), kExported);
        // The scripted dialogs record each chooser: its kind and title, its start name and its
        // filter. The save chooser is the kind that does not ask about replacing an existing file.
        QCOMPARE(rig.dialogs->shown.last(), QStringLiteral("savenew:保存本机私有核心档案备份"));
        QCOMPARE(rig.dialogs->startFolders.last(), QStringLiteral("mipo-core-backup.json"));
        QCOMPARE(rig.dialogs->filters.last(), QStringLiteral("咪珀备份 (*.json)"));

        // The writer refuses an existing file; the chooser asked nothing before that one refusal.
        const QByteArray written = TestFiles::read(backup);
        // exportTo only checks that the file exists, which it already does, so the refusal is seen
        // in the status and in the unchanged bytes.
        QVERIFY(rig.exportTo(backup));
        QVERIFY2(rig.transfer->status().startsWith(QStringLiteral("备份未写入：")), qPrintable(rig.transfer->status()));
        QCOMPARE(TestFiles::read(backup), written);

        rig.business->setVitality(30);
        rig.preview(backup);
        QCOMPARE(rig.dialogs->shown.last(), QStringLiteral("open:选择核心档案备份"));
        QVERIFY(rig.transfer->previewPending());
        QCOMPARE(rig.transfer->previewKind(), QStringLiteral("core"));
        QVERIFY(rig.transfer->summary().startsWith(QStringLiteral("将恢复到全新的本机档案")));
        QCOMPARE(rig.transfer->status(), QStringLiteral("备份检查完成，确认后再恢复；当前资料尚未改变。"));
        rig.transfer->confirmCoreBackup();
        QCOMPARE(rig.transfer->status(), kRestored);
        QVERIFY(rig.transfer->restartRequired());
        QVERIFY(!rig.transfer->previewPending());
        QVERIFY(!rig.transfer->canChangeSelection());
        // Restoring never touches the running profile: its vitality is still the 30 set after the
        // export.
        QCOMPARE(rig.vitality(), 30.0);
        const QStringList restored = rig.entries(QStringLiteral("restored-profiles"));
        // The restored profile is one new folder below restored-profiles; its name is kept to
        // compare with the directory the next start opens.
        QCOMPARE(restored.size(), 1);

        // While the restart waits, nothing else selects a profile; the export still works.
        const int shownBefore = rig.dialogs->shown.size();
        rig.preview(backup);
        rig.transfer->returnPreviousProfile();
        QCOMPARE(rig.dialogs->shown.size(), shownBefore);
        QVERIFY(rig.exportTo(file(QStringLiteral("later.json"))));
        QCOMPARE(rig.transfer->status(), kExported);

        // The restart waits for the pet to be idle.
        rig.mayLeave = false;
        rig.transfer->restartForSelection();
        QCOMPARE(rig.restarts, 0);
        QCOMPARE(rig.transfer->status(), QStringLiteral("请先结束当前互动，再退出切换档案。"));
        rig.mayLeave = true;
        rig.transfer->restartForSelection();
        QCOMPARE(rig.restarts, 1);

        // restart() rebuilds the selection from what is stored, as the next run would, so the
        // selected directory comes from profile-selection.json.
        QVERIFY(rig.restart());
        QCOMPARE(rig.selection->selectedDirectory(), rig.root() + QStringLiteral("/restored-profiles/") + restored.first());
        QCOMPARE(rig.vitality(), 80.0);
        QVERIFY(rig.transfer->canReturnProfile());
        rig.transfer->returnPreviousProfile();
        QCOMPARE(rig.transfer->status(), QStringLiteral("已选择上一份本机档案，重新打开后生效；两份资料均保留。"));
        QVERIFY(rig.transfer->restartRequired());
        // The second restart opens the host root again, and its vitality of 30 shows the host
        // profile kept its own data.
        QVERIFY(rig.restart());
        QCOMPARE(rig.selection->selectedDirectory(), rig.root());
        QCOMPARE(rig.vitality(), 30.0);
    }

    // What the preview showed is checked again at the confirmation; refused packages never preview.
    void confirmationChecksThePreviewAgain_data()
    {
        // Each row names a change made between preview and confirmation, the status prefix
        // expected after confirming, and whether a preview stays pending; every row here expects
        // none.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("previewKept");
        QTest::newRow("package edited") << "edit" << "备份已变化，请重新预览。" << false;
        QTest::newRow("package removed") << "remove" << "备份已变化，请重新预览。" << false;
        // The garbage row writes a bare format object before the preview, so the preview itself
        // refuses it and the confirmation has nothing to restore.
        QTest::newRow("not a package") << "garbage" << "备份未通过检查：" << false;
        // This row builds the rig without a selection, only a host lock, so a guest backup has no
        // selection to record its choice in.
        QTest::newRow("guest package without a selection") << "no-selection"
                                                           << "当前入口未配置启动档案选择，无法采用游客备份。" << false;
        QTest::newRow("cancelled") << "cancel" << "" << false;
    }

    void confirmationChecksThePreviewAgain()
    {
        QFETCH(QString, change);
        QFETCH(QString, status);
        QFETCH(bool, previewKept);
        const QString backup = file(QStringLiteral("checked-%1.json").arg(change));
        {
            TransferRig source;
            QVERIFY(source.exportTo(backup));
        }
        // withSelection is false only for the no-selection row.
        TransferRig rig({}, change != QLatin1String("no-selection"));
        QVERIFY(rig.opened);
        if (change == QLatin1String("garbage"))
            writeBytes(backup, "{\"format\":\"pet-mipo.local-core-backup\"}");
        rig.preview(backup);
        if (change == QLatin1String("edit")) {
            QByteArray bytes = TestFiles::read(backup);
            // A space after the format key keeps the JSON meaning but changes the bytes, so the
            // confirmation must compare the file with what was previewed, not only parse it again.
            bytes.replace("\"format\"", "\"format\" ");
            writeBytes(backup, bytes);
        } else if (change == QLatin1String("remove")) {
            QVERIFY(QFile::remove(backup));
        } else if (change == QLatin1String("cancel")) {
            QVERIFY(rig.transfer->previewPending());
            rig.transfer->cancelPreview();
        }
        // Called in every row, including after a cancel, to check that a confirmation without a
        // valid preview restores nothing and leaves no restored-profiles folder behind.
        rig.transfer->confirmCoreBackup();
        QVERIFY2(rig.transfer->status().startsWith(status), qPrintable(rig.transfer->status()));
        QCOMPARE(rig.transfer->previewPending(), previewKept);
        QVERIFY(!rig.transfer->restartRequired());
        QVERIFY(rig.entries(QStringLiteral("restored-profiles")).isEmpty());
    }

    // A return to a previous profile that was deleted meanwhile changes nothing.
    void returnToADeletedProfileIsRefused()
    {
        TransferRig rig;
        const QString backup = file(QStringLiteral("twice.json"));
        QVERIFY(rig.exportTo(backup));
        rig.preview(backup);
        // The first restore and restart move the selection into the first restored profile; the
        // second restore from the same backup makes another one, which the next restart opens.
        rig.transfer->confirmCoreBackup();
        QVERIFY(rig.restart());
        const QString first = rig.selection->selectedDirectory();
        rig.preview(backup);
        rig.transfer->confirmCoreBackup();
        QCOMPARE(rig.transfer->status(), kRestored);
        QVERIFY(rig.restart());
        QVERIFY(rig.selection->selectedDirectory() != first);
        // The selector bytes are kept so that the refused return can be shown to have written
        // nothing.
        const QByteArray selector = TestFiles::read(rig.root() + QStringLiteral("/profile-selection.json"));
        QVERIFY(QDir(first).removeRecursively());
        rig.transfer->returnPreviousProfile();
        QVERIFY2(rig.transfer->status().startsWith(QStringLiteral("未切换档案：")), qPrintable(rig.transfer->status()));
        // The status must carry a reason after the prefix, not the prefix alone.
        QVERIFY(rig.transfer->status().size() > QStringLiteral("未切换档案：").size());
        QVERIFY(!rig.transfer->restartRequired());
        QCOMPARE(TestFiles::read(rig.root() + QStringLiteral("/profile-selection.json")), selector);
    }

    // After the quit began nothing opens a chooser or answers late; a cancel still clears.
    void shutdownRefusesEveryAction()
    {
        TransferRig rig;
        const QString backup = file(QStringLiteral("closing.json"));
        QVERIFY(rig.exportTo(backup));
        rig.preview(backup);
        QVERIFY(rig.transfer->previewPending());
        // shutdown advances the request generation and drops the pending preview.
        const quint64 generation = rig.transfer->requestGeneration();
        rig.transfer->shutdown();
        QVERIFY(rig.transfer->requestGeneration() > generation);
        QVERIFY(!rig.transfer->previewPending());
        const int shown = rig.dialogs->shown.size();
        // Each entry point is tried after shutdown; the unchanged dialog count shows none of them
        // opened a chooser.
        rig.transfer->exportLocalBackup();
        rig.transfer->chooseCoreBackup();
        rig.transfer->chooseLegacyDirectory();
        rig.transfer->returnPreviousProfile();
        QCOMPARE(rig.dialogs->shown.size(), shown);
        QVERIFY(!rig.transfer->canChangeSelection());
        // A cancel after shutdown is still accepted and leaves the controller not busy.
        rig.transfer->cancelPreview();
        QVERIFY(!rig.transfer->busy());
    }

    // The account selection record is read under its own rules: a schema-2 record only in its exact
    // compact form, nothing over 8,192 bytes, never through a link, and only for this host profile.
    void accountSelectionRecord_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("link");
        QTest::addColumn<QString>("error");
        const QByteArray hex(64, 'a');
        const QByteArray uuid = "1c9f8f0e-8d38-4bd4-9a4e-0d9e1d7e2a11";
        const QByteArray schema1 = "{\"owner\":\"OWNER\",\"pet\":\"PET\",\"profile\":\"HOST\",\"schema\":1,\"selected\":\"\"}";
        // Keys are in alphabetical order with no white space, the compact form that a schema-2
        // record must match byte for byte.
        const QByteArray schema2 = "{\"journeyProfile\":\"" + uuid + "\",\"kind\":\"core\",\"owner\":\"OWNER\",\"pet\":\"PET\","
                                   "\"previous\":{},\"profile\":\"HOST\",\"receipt\":\"" + hex + "\",\"schema\":2,\"selected\":\""
                                   + uuid + "\"}";
        const QString damaged = QStringLiteral("旧档选择记录损坏，原文件已保留。");
        const QString abnormal = QStringLiteral("旧档选择记录异常，已暂停此账号的本机资料。");
        QTest::newRow("schema 1") << schema1 << false << "";
        // Schema 1 tolerates added spaces and a trailing newline, while the schema-2 row below
        // with a single added space counts as damaged.
        QTest::newRow("schema 1 with white space") << QByteArray(schema1).replace(",", ", ") + "\n" << false << "";
        QTest::newRow("schema 2") << schema2 << false << "";
        QTest::newRow("schema 2 with white space") << QByteArray(schema2).replace(",\"pet\"", ", \"pet\"") << false << damaged;
        QTest::newRow("schema 2 without its kind") << QByteArray(schema2).replace("\"core\"", "\"full\"") << false << damaged;
        QTest::newRow("another host profile") << QByteArray(schema1).replace("HOST", "ELSEWHERE") << false << damaged;
        QTest::newRow("another pet") << QByteArray(schema1).replace("PET", "OTHER") << false << damaged;
        QTest::newRow("selection not a lower-case id") << QByteArray(schema1).replace("\"selected\":\"\"",
                                                                                      "\"selected\":\"ABC\"")
                                                       << false << damaged;
        QTest::newRow("extra member") << QByteArray(schema1).replace("}", ",\"x\":1}") << false << damaged;
        // The PAD markers are swapped for spaces up to that total length: 8,192 bytes are read,
        // 8,193 are refused as abnormal, a different text from the damaged one.
        QTest::newRow("8,193 bytes") << schema1 + "PAD8193" << false << abnormal;
        QTest::newRow("8,192 bytes") << schema1 + "PAD8192" << false << "";
        // The link row writes the bytes to a .target file and puts a symbolic link at the record's
        // path.
        QTest::newRow("a link") << schema1 << true << abnormal;
        // Opened without waiting: a FIFO in its place is refused, never waited on.
        QTest::newRow("a FIFO") << QByteArray("FIFO") << false << abnormal;
    }

    void accountSelectionRecord()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, link);
        QFETCH(QString, error);
        TransferRig rig;
        // The owner key is social:, 64 b characters, then :account; the pet is a fixed lower-case
        // UUID.
        const QString owner = QStringLiteral("social:%1:account").arg(QString(64, u'b'));
        const QString pet = QStringLiteral("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0");
        bytes.replace("OWNER", owner.toUtf8()).replace("PET", pet.toUtf8());
        bytes.replace("HOST", rig.preferences->localProfileID().toUtf8());
        // For the 8,192 row the marker PAD8192 is chopped and spaces appended until the record is
        // exactly 8,192 bytes. The PAD8193 row does not end with PAD8192, so only its own
        // iteration pads it, to 8,193 bytes.
        for (const int size : {8192, 8193}) {
            const QByteArray pad = "PAD" + QByteArray::number(size);
            if (bytes.endsWith(pad)) {
                bytes.chop(pad.size());
                bytes.append(QByteArray(size - bytes.size(), ' '));
            }
        }
        const QString path = rig.transfer->accountSelectionPath(owner, pet);
        // Records live below adopted-accounts in files whose names begin with active-.
        QVERIFY(path.startsWith(rig.root() + QStringLiteral("/adopted-accounts/active-")));
        if (link) {
            writeBytes(path + QStringLiteral(".target"), bytes);
            QVERIFY(QFile::link(path + QStringLiteral(".target"), path));
        } else if (bytes == "FIFO") {
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            // mkfifo leaves a named pipe with no writer at the record's path; a blocking open
            // would wait forever, so the test only ends if the read does not wait. bytes is
            // cleared so nothing is expected back.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            bytes.clear();
        } else {
            writeBytes(path, bytes);
        }
        QString text;
        const QByteArray read = rig.transfer->readAccountSelection(owner, pet, &text);
        QCOMPARE(text, error);
        // Bytes come back unchanged only when there is no error text; any refusal returns an empty
        // array.
        QCOMPARE(read, error.isEmpty() ? bytes : QByteArray());
    }

    // A full disk or an I/O error while a selection is saved: the choice is not taken, the user is told, the
    // record keeps what it held, and the next start opens what it opened before.
    void selectionSaveFaults_data()
    {
        QTest::addColumn<StateFile::Step>("step");
        QTest::addColumn<int>("error");
        // Each row fails one step of StateFile's write of the selection record with that errno.
        QTest::newRow("disk full") << StateFile::Step::Write << ENOSPC;
        QTest::newRow("I/O error") << StateFile::Step::Write << EIO;
        QTest::newRow("sync fails") << StateFile::Step::Sync << EIO;
        QTest::newRow("rename fails") << StateFile::Step::Commit << EIO;
    }
    void selectionSaveFaults()
    {
        QFETCH(StateFile::Step, step);
        QFETCH(int, error);
        TransferRig rig;
        QVERIFY(rig.opened);
        rig.business->setVitality(80);
        // The step and errno give each row a distinct backup file name.
        const QString backup = file(QStringLiteral("faulted-%1.json").arg(int(step) * 1000 + error));
        QVERIFY(rig.exportTo(backup));
        rig.business->setVitality(30);
        const QString selector = rig.root() + QStringLiteral("/profile-selection.json");
        const QByteArray before = TestFiles::read(selector);
        rig.preview(backup);
        {
            // The hook is bound to this block, so only the confirmation's save fails and the
            // restart below reads the file normally.
            StateFile::ScopedFaultHook hook(StateFile::failStep(step, selector, error));
            rig.transfer->confirmCoreBackup();
        }
        QVERIFY2(rig.transfer->status().startsWith(QStringLiteral("恢复副本已保留，但未采用；当前资料保持。")),
                 qPrintable(rig.transfer->status()));
        QVERIFY(!rig.transfer->restartRequired());
        // The selector bytes are unchanged, and the restart still opens the host root with
        // vitality 30.
        QCOMPARE(TestFiles::read(selector), before);
        QVERIFY(rig.restart());
        QCOMPARE(rig.selection->selectedDirectory(), rig.root());
        QCOMPARE(rig.vitality(), 30.0);
    }

    // The record of which copy an account uses, written when an earlier edition's export is adopted: a
    // full disk leaves no record (the adopted copy stays apart, the profile's own data stays in use).
    void accountSelectionSaveFaults_data()
    {
        QTest::addColumn<StateFile::Step>("step");
        QTest::addColumn<int>("error");
        // Rows fail the write or the sync of the account's record with that errno.
        QTest::newRow("disk full") << StateFile::Step::Write << ENOSPC;
        QTest::newRow("sync fails") << StateFile::Step::Sync << EIO;
    }
    void accountSelectionSaveFaults()
    {
        QFETCH(StateFile::Step, step);
        QFETCH(int, error);
        SocialRig service;
        QVERIFY(service.started);
        auto rig = signedInRig(service, QStringLiteral("faulted@example.com"));
        QVERIFY(rig && rig->opened);
        PetSocial::SocialClient *social = rig->social;
        const QString source = AdoptionFixture::accountExport(
            m_files.filePath(QStringLiteral("faulted-%1").arg(int(step) * 1000 + error)), social->ownerId(), social->petId(),
            PetSocial::SocialClient::accountScopeUrl(PetSocial::SocialClient::defaultServiceUrl()));
        rig->business->setVitality(30);
        const QString record = rig->transfer->accountSelectionPath(social->accountKey(), social->petId());
        rig->dialogs->folderAnswer = [source] { return source; };
        rig->transfer->chooseLegacyDirectory();
        // Waits for the background check of the chosen export to finish before confirming.
        QTRY_VERIFY_WITH_TIMEOUT(!rig->transfer->busy(), 10000);
        // The hook stays for the rest of the test and fails only saves of this record's path.
        StateFile::ScopedFaultHook hook(StateFile::failStep(step, record, error));
        rig->transfer->confirmLegacy();
        QTRY_VERIFY_WITH_TIMEOUT(!rig->transfer->busy(), 10000);
        QCOMPARE(rig->transfer->status(), QStringLiteral("旧资料已保留为独立副本，尚未切换：档案选择保存失败，原副本保留。"));
        QVERIFY(!rig->transfer->adopted());
        // No record exists afterwards, and no file in its folder starts with the record's name,
        // hidden ones included, so no partly written file is left beside it.
        QVERIFY(!QFileInfo::exists(record));
        QCOMPARE(rig->vitality(), 30.0);
        const QStringList beside = QDir(QFileInfo(record).absolutePath()).entryList(QDir::Files | QDir::Hidden);
        for (const QString &name : beside)
            QVERIFY2(!name.startsWith(QFileInfo(record).fileName()), qPrintable(name));
    }

    // An account's backup is restored into a copy of its own and opened only once the service has
    // confirmed the account in this sign-in; a second switch meanwhile asks the service only once.
    void accountBackupOpensAfterOnlineValidation()
    {
        SocialRig service;
        QVERIFY(service.started);
        auto rig = signedInRig(service, QStringLiteral("restore@example.com"));
        QVERIFY(rig && rig->opened);
        PetSocial::SocialClient *social = rig->social;
        QVERIFY(!social->accountKey().isEmpty());
        // Before anything was adopted there is no previous account copy to go back to.
        QVERIFY(!rig->transfer->canReturnAccount());
        rig->business->setVitality(80);
        const QString backup = file(QStringLiteral("account.json"));
        QVERIFY(rig->exportTo(backup));
        // The export's ownerID is the account key, which marks it as an account backup rather than
        // a guest one.
        QCOMPARE(readJson(backup).value(QLatin1String("ownerID")).toString(), social->accountKey());
        rig->business->setVitality(30);

        rig->preview(backup);
        QVERIFY(rig->transfer->summary().startsWith(QStringLiteral("账号备份会恢复到独立副本")));
        rig->transfer->confirmCoreBackup();
        // The confirmation waits on the service: the controller stays busy until the online
        // validation answers.
        QVERIFY(rig->transfer->busy());
        QCOMPARE(rig->transfer->status(), QStringLiteral("正在验证备份所属账号…"));
        QTRY_VERIFY_WITH_TIMEOUT(!rig->transfer->busy(), 10000);
        QCOMPARE(rig->transfer->status(), kRestored);
        QVERIFY(rig->transfer->restartRequired());
        const QStringList copies = rig->entries(QStringLiteral("restored-accounts"));
        QCOMPARE(copies.size(), 1);
        const QString recordPath = rig->transfer->accountSelectionPath(social->accountKey(), social->petId());
        const QJsonObject record = readJson(recordPath);
        QCOMPARE(record.value(QLatin1String("schema")).toInt(), 2);
        QCOMPARE(record.value(QLatin1String("selected")).toString(), copies.first());
        // The new record names the restored copy and has an empty previous object, because the
        // account used no copy before.
        QCOMPARE(record.value(QLatin1String("previous")).toObject(), QJsonObject());

        // Until the restart the account stays where it was.
        rig->actions->resyncOwner();
        QVERIFY(!rig->transfer->adopted());
        QCOMPARE(rig->vitality(), 30.0);

        const int syncs = service.service.server().requestsTo("/v1/sync").size();
        // start() makes a new controller as the next run would; until validation the account's
        // models stay unwritable and the tools unhealthy.
        rig->start();
        QCOMPARE(rig->actions->status(), kAwaiting);
        QCOMPARE(rig->transfer->status(), kAwaiting);
        QVERIFY(!rig->business->writable());
        QVERIFY(!rig->tools->healthy());
        rig->actions->resyncOwner();
        QTRY_COMPARE_WITH_TIMEOUT(rig->transfer->status(), kEnabled, 10000);
        // Exactly one more /v1/sync request shows a single validation was asked for the resync.
        QCOMPARE(service.service.server().requestsTo("/v1/sync").size(), syncs + 1);
        QVERIFY(rig->transfer->adopted());
        QVERIFY(rig->transfer->canReturnAccount());
        QVERIFY(rig->business->writable());
        QVERIFY(rig->tools->healthy());
        QCOMPARE(rig->vitality(), 80.0);
        // The copy is held under its own writer lock while the pet lives there.
        ProfileWriterLock other(rig->root() + QStringLiteral("/restored-accounts/") + copies.first());
        QVERIFY(!other.tryLock());

        // Back to the copy the account used before: the restored record had none, so the profile itself.
        rig->transfer->usePreviousLocal();
        QCOMPARE(rig->transfer->status(), QStringLiteral("已切回采用旧档前的本机副本；导入资料仍保留。"));
        QVERIFY(!rig->transfer->adopted());
        QVERIFY(!rig->transfer->canReturnAccount());
        QCOMPARE(rig->vitality(), 30.0);
        const QJsonObject back = readJson(recordPath);
        QCOMPARE(back.value(QLatin1String("schema")).toInt(), 1);
        QCOMPARE(back.value(QLatin1String("selected")).toString(), QString());
        QVERIFY(other.tryLock());
    }

    // An earlier edition's export of the signed-in account is adopted into a copy of its own and opened
    // at once; a later sign-in of the account opens it again without asking the service, and the
    // account can go back to the profile's own data.
    void legacyExportIsAdoptedAndFollowsTheAccount()
    {
        SocialRig service;
        QVERIFY(service.started);
        auto rig = signedInRig(service, QStringLiteral("legacy@example.com"));
        QVERIFY(rig && rig->opened);
        PetSocial::SocialClient *social = rig->social;
        const QString owner = social->ownerId();
        const QString source = AdoptionFixture::accountExport(
            m_files.filePath(QStringLiteral("legacy")), owner, social->petId(),
            PetSocial::SocialClient::accountScopeUrl(PetSocial::SocialClient::defaultServiceUrl()));
        rig->business->setVitality(30);

        rig->dialogs->folderAnswer = [source] { return source; };
        rig->transfer->chooseLegacyDirectory();
        QCOMPARE(rig->dialogs->shown.last(), QStringLiteral("folder:选择旧版导出资料或隔离档目录"));
        // Choosing the folder starts an online check of the current account; its result is waited
        // for before confirming.
        QCOMPARE(rig->transfer->status(), QStringLiteral("正在验证当前账号与旧资料归属…"));
        QTRY_VERIFY_WITH_TIMEOUT(!rig->transfer->busy(), 10000);
        QCOMPARE(rig->transfer->status(), QStringLiteral("已确认旧资料属于当前账号和宠物，请确认是否采用。"));
        QCOMPARE(rig->transfer->previewKind(), QStringLiteral("legacy"));
        QVERIFY(rig->transfer->summary().startsWith(QStringLiteral("将采用原账号的养成状态")));
        rig->transfer->confirmLegacy();
        // The confirmation checks data and account again, which runs in the background as well.
        QCOMPARE(rig->transfer->status(), QStringLiteral("正在重新核对资料与账号…"));
        QTRY_VERIFY_WITH_TIMEOUT(!rig->transfer->busy(), 10000);
        QCOMPARE(rig->transfer->status(), QStringLiteral("已采用旧账号资料，现有副本和旅程均保留。"));
        QVERIFY(rig->transfer->adopted());
        QVERIFY(rig->transfer->canReturnAccount());
        QVERIFY(!rig->transfer->restartRequired());
        QVERIFY(rig->business->writable());
        QVERIFY(rig->tools->healthy());
        const QStringList copies = rig->entries(QStringLiteral("adopted-accounts"));
        QCOMPARE(copies.size(), 1);
        const QString copy = rig->root() + QStringLiteral("/adopted-accounts/") + copies.first();
        const double adopted = rig->vitality();
        // The adopted vitality differs from 30, which shows the pet now uses the copy.
        QVERIFY(adopted != 30.0);

        // Signed out, the pet is the profile's own again and the copy is let go.
        social->logout();
        // Logout is done only once the profile is empty and the client is no longer busy.
        QTRY_VERIFY_WITH_TIMEOUT(social->profile().isEmpty() && !social->busy(), 10000);
        QVERIFY(!rig->transfer->adopted());
        {
            // The probe lives only in this block, so its lock is released again before the sign-in
            // below.
            ProfileWriterLock probe(copy);
            QVERIFY(probe.tryLock());
        }

        // Signed in again, the account opens its copy at once, without validating online first.
        const int syncs = service.service.server().requestsTo("/v1/sync").size();
        // The copy is adopted right after signIn returns, without a wait, and its lock is held
        // again.
        QVERIFY(service.signIn(*social, QStringLiteral("legacy@example.com")));
        QVERIFY(rig->transfer->adopted());
        QCOMPARE(rig->vitality(), adopted);
        ProfileWriterLock held(copy);
        QVERIFY(!held.tryLock());
        // At most one new /v1/sync request arrives, so opening did not wait on an extra
        // validation.
        QVERIFY(service.service.server().requestsTo("/v1/sync").size() <= syncs + 1);

        rig->transfer->usePreviousLocal();
        QCOMPARE(rig->transfer->status(), QStringLiteral("已切回采用旧档前的本机副本；导入资料仍保留。"));
        QVERIFY(!rig->transfer->adopted());
        QCOMPARE(rig->vitality(), 30.0);
        // Going back leaves the adopted copy's folder on disk.
        QVERIFY(QFileInfo(copy).isDir());
    }

    // An account backup restored while signed out is only kept apart; nothing is selected.
    void accountBackupWhileSignedOutIsKeptApart()
    {
        SocialRig service;
        QVERIFY(service.started);
        auto rig = signedInRig(service, QStringLiteral("apart@example.com"));
        QVERIFY(rig && rig->opened);
        const QString backup = file(QStringLiteral("apart.json"));
        QVERIFY(rig->exportTo(backup));
        PetSocial::SocialClient *social = rig->social;
        social->logout();
        QTRY_VERIFY_WITH_TIMEOUT(social->profile().isEmpty() && !social->busy(), 10000);

        rig->preview(backup);
        QVERIFY(rig->transfer->previewPending());
        // Signed out, the account backup is restored only as a copy apart: no restart is needed
        // and no record or adopted-accounts folder is made.
        rig->transfer->confirmCoreBackup();
        QCOMPARE(rig->transfer->status(),
                 QStringLiteral("账号备份已保存为隔离副本，尚未采用。登录原账号后可再次选择原备份恢复。"));
        QVERIFY(!rig->transfer->restartRequired());
        QVERIFY(!rig->transfer->previewPending());
        QCOMPARE(rig->entries(QStringLiteral("restored-accounts")).size(), 1);
        QVERIFY(!QFileInfo::exists(rig->root() + QStringLiteral("/adopted-accounts")));

        // Taking over earlier data needs the account online.
        rig->dialogs->folderAnswer = [this] { return m_files.path(); };
        rig->transfer->chooseLegacyDirectory();
        QCOMPARE(rig->transfer->status(), QStringLiteral("请先登录原邮箱账号，再重新验证。"));
        QVERIFY(!rig->transfer->previewPending());
    }

    // The account's answer that arrives after a sign-out belongs to a request nobody waits for.
    void validationAfterSignOutIsDropped()
    {
        SocialRig service;
        QVERIFY(service.started);
        auto rig = signedInRig(service, QStringLiteral("late@example.com"));
        QVERIFY(rig && rig->opened);
        const QString backup = file(QStringLiteral("late.json"));
        QVERIFY(rig->exportTo(backup));
        rig->preview(backup);
        const int syncs = service.service.server().requestsTo("/v1/sync").size();
        // The fake service holds /v1/sync answers until releaseHeld, so the validation stays in
        // flight across the logout.
        service.service.deliverAs("/v1/sync", FakeHttpResponse::Delivery::Hold);
        rig->transfer->confirmCoreBackup();
        QVERIFY(rig->transfer->busy());
        // waitForRequests makes sure the validation request has reached the service before the
        // logout.
        QVERIFY(service.waitForRequests("/v1/sync", syncs + 1));

        PetSocial::SocialClient *social = rig->social;
        social->logout();
        QTRY_VERIFY_WITH_TIMEOUT(social->profile().isEmpty(), 10000);
        // The logout already ends the wait and drops the preview.
        QVERIFY(!rig->transfer->busy());
        QVERIFY(!rig->transfer->previewPending());
        const QString status = rig->transfer->status();
        service.service.server().releaseHeld();
        // 300 ms of event processing let the released answer arrive; status, restart flag and
        // missing restored-accounts folder show it was ignored.
        QTest::qWait(300);
        QCOMPARE(rig->transfer->status(), status);
        QVERIFY(!rig->transfer->restartRequired());
        QVERIFY(!QFileInfo::exists(rig->root() + QStringLiteral("/restored-accounts")));
    }

    // Routing refuses a copy it cannot prove: a damaged record or a held lock leaves the account's
    // models unavailable with the reason, and the record untouched.
    void routeRefusesWhatItCannotOpen_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("status");
        QTest::newRow("damaged record") << "damaged" << "旧档选择记录损坏，原文件已保留。";
        QTest::newRow("copy held elsewhere") << "locked" << "";
    }

    void routeRefusesWhatItCannotOpen()
    {
        QFETCH(QString, change);
        QFETCH(QString, status);
        SocialRig service;
        QVERIFY(service.started);
        auto rig = signedInRig(service, QStringLiteral("refused@example.com"));
        QVERIFY(rig && rig->opened);
        const QString path = recordPath(*rig);
        const QString uuid = QStringLiteral("1c9f8f0e-8d38-4bd4-9a4e-0d9e1d7e2a11");
        // A schema-1 record naming a fixed copy id; the damaged row chops the closing brace so it
        // is no longer valid JSON.
        QByteArray bytes = recordFor(*rig, {{QStringLiteral("schema"), 1}, {QStringLiteral("selected"), uuid}});
        if (change == QLatin1String("damaged"))
            bytes.chop(1);
        writeBytes(path, bytes);
        // The holder is made in both rows but takes the lock only in the locked row, which stands
        // for another process owning the copy.
        ProfileWriterLock holder(rig->root() + QStringLiteral("/adopted-accounts/") + uuid);
        if (change == QLatin1String("locked"))
            QVERIFY(holder.tryLock());

        rig->actions->resyncOwner();
        QVERIFY(!rig->transfer->adopted());
        QVERIFY(!rig->business->writable());
        QVERIFY(!rig->tools->healthy());
        const QString shown = rig->actions->status();
        QVERIFY(!shown.isEmpty());
        // The locked row compares no exact text, only that some reason is shown.
        if (!status.isEmpty())
            QCOMPARE(shown, status);
        // The record's bytes are checked to be exactly as written in both rows.
        QCOMPARE(TestFiles::read(path), bytes);
    }

    // A copy opens only for the account and pet that own it, whatever the signed-in account's record
    // names: a restored copy once the service has confirmed the account, an adopted one at once.
    void copyOpensOnlyForItsAccount_data()
    {
        QTest::addColumn<QString>("copy");
        QTest::addColumn<QString>("whose");
        QTest::addColumn<QString>("status");
        const QString restoredRefused = kStillRefused + QStringLiteral("恢复档案未通过所属身份或完整性检查。");
        const QString adoptedRefused = QStringLiteral("采用的旧档尚未完成或所属身份不符，原资料已保留。");
        QTest::newRow("restored, the account's own") << "restored" << "own" << kEnabled;
        QTest::newRow("restored, another account's") << "restored" << "other owner" << restoredRefused;
        QTest::newRow("restored, another pet's of the account") << "restored" << "other pet" << restoredRefused;
        QTest::newRow("adopted, the account's own") << "adopted" << "own" << QString();
        QTest::newRow("adopted, another account's") << "adopted" << "other owner" << adoptedRefused;
        QTest::newRow("adopted, another pet's of the account") << "adopted" << "other pet" << adoptedRefused;
    }

    void copyOpensOnlyForItsAccount()
    {
        QFETCH(QString, copy);
        QFETCH(QString, whose);
        QFETCH(QString, status);
        SocialRig service;
        QVERIFY(service.started);
        auto rig = signedInRig(service, QStringLiteral("owner@example.com"));
        QVERIFY(rig && rig->opened);
        PetSocial::SocialClient *social = rig->social;
        const QString otherId = QStringLiteral("someone-else");
        // The other-pet rows use a fresh UUID as the pet; other rows use the signed-in pet.
        const QString pet = whose == QLatin1String("other pet") ? Identity::newUuid() : social->petId();
        QString name;
        if (copy == QLatin1String("restored")) {
            QString owner = social->accountKey();
            if (whose == QLatin1String("other owner"))
                owner = owner.section(QLatin1Char(':'), 0, 1) + QLatin1Char(':') + otherId;
            name = restoredCopyFor(*rig, owner, pet);
        } else {
            // Adopted copies are made for the owner id, not the account key.
            name = adoptedCopyFor(*rig, whose == QLatin1String("other owner") ? otherId : social->ownerId(), pet);
        }
        QVERIFY(!name.isEmpty());
        const QByteArray record = TestFiles::read(recordPath(*rig));

        rig->actions->resyncOwner();
        // Restored copies first wait for online validation, then show the result; adopted copies
        // are judged at once, and their own row expects no exact text.
        if (copy == QLatin1String("restored")) {
            QCOMPARE(rig->transfer->status(), kAwaiting);
            QTRY_VERIFY_WITH_TIMEOUT(rig->transfer->status() != kAwaiting, 10000);
            QCOMPARE(rig->transfer->status(), status);
        } else if (!status.isEmpty()) {
            QCOMPARE(rig->actions->status(), status);
        }
        // An empty status stands for the adopted copy of the account's own pet, which opens
        // without a message.
        const bool opened = status == kEnabled || status.isEmpty();
        QCOMPARE(rig->transfer->adopted(), opened);
        QCOMPARE(rig->business->writable(), opened);
        QCOMPARE(rig->tools->healthy(), opened);
        // The copy is held exactly while the pet lives there; the record stays as it was.
        const QString folder = copy == QLatin1String("restored") ? QStringLiteral("/restored-accounts/")
                                                                 : QStringLiteral("/adopted-accounts/");
        ProfileWriterLock probe(rig->root() + folder + name);
        // The probe lock succeeds exactly when the copy was not opened, since an opened copy's
        // lock is held.
        QCOMPARE(probe.tryLock(), !opened);
        QCOMPARE(TestFiles::read(recordPath(*rig)), record);
    }

    // A copy that another user owns, or the folder of copies, is never opened for the account: the
    // pet's life stays unavailable with the reason, and no lock is made beside the copy.
    void copyOfAnotherUserIsNeverOpened_data()
    {
        QTest::addColumn<QString>("copy");
        QTest::addColumn<bool>("parent"); // the folder of copies rather than the copy
        QTest::newRow("an adopted copy") << "adopted" << false;
        QTest::newRow("a restored copy") << "restored" << false;
        QTest::newRow("the folder of adopted copies") << "adopted" << true;
    }

    void copyOfAnotherUserIsNeverOpened()
    {
        QFETCH(QString, copy);
        QFETCH(bool, parent);
        // Only the root user can give a folder to another user id, so the test is skipped
        // otherwise.
        if (::geteuid() != 0)
            QSKIP("Only root can give a folder to another user here");
        SocialRig service;
        QVERIFY(service.started);
        auto rig = signedInRig(service, QStringLiteral("owner@example.com"));
        QVERIFY(rig && rig->opened);
        PetSocial::SocialClient *social = rig->social;
        const bool restored = copy == QLatin1String("restored");
        const QString name = restored ? restoredCopyFor(*rig, social->accountKey(), social->petId())
                                      : adoptedCopyFor(*rig, social->ownerId(), social->petId());
        QVERIFY(!name.isEmpty());
        const QString copies = rig->root() + (restored ? QStringLiteral("/restored-accounts") : QStringLiteral("/adopted-accounts"));
        const QByteArray given = QFile::encodeName(parent ? copies : copies + QLatin1Char('/') + name);
        // Either the copy or the whole folder of copies is given to another uid and made writable
        // by everyone.
        QVERIFY(::chown(given.constData(), 65534, 65534) == 0 && ::chmod(given.constData(), 0777) == 0);
        const QByteArray record = TestFiles::read(recordPath(*rig));

        rig->actions->resyncOwner();
        QCOMPARE(rig->actions->status(), QStringLiteral("这份账号资料副本属于其他用户或可被他人写入，未打开，原数据已保留。"));
        QVERIFY(!rig->transfer->adopted());
        QVERIFY(!rig->business->writable());
        QVERIFY(!rig->tools->healthy());
        // No writer lock file is made beside the refused copy.
        QVERIFY(!QFileInfo::exists(copies + QStringLiteral("/.") + name + QStringLiteral(".mipo-writer.lock")));
        struct stat info {};
        QCOMPARE(::stat(given.constData(), &info), 0);
        // The mode bits are checked to still be 0777, so refusing left the folder's owner and mode
        // alone.
        QCOMPARE(info.st_mode & 0777, 0777u);
        QCOMPARE(TestFiles::read(recordPath(*rig)), record);
    }

    // A validation holds for one sign-in: after signing out and in again, the restored copy stays
    // apart until the service has confirmed the account once more.
    void newSignInValidatesTheCopyAgain()
    {
        SocialRig service;
        QVERIFY(service.started);
        auto rig = signedInRig(service, QStringLiteral("again@example.com"));
        QVERIFY(rig && rig->opened);
        PetSocial::SocialClient *social = rig->social;
        QVERIFY(!restoredCopyFor(*rig, social->accountKey(), social->petId()).isEmpty());
        rig->actions->resyncOwner();
        QTRY_COMPARE_WITH_TIMEOUT(rig->transfer->status(), kEnabled, 10000);
        QVERIFY(rig->transfer->adopted());

        social->logout();
        QTRY_VERIFY_WITH_TIMEOUT(social->profile().isEmpty() && !social->busy(), 10000);
        QVERIFY(!rig->transfer->adopted());
        // The statuses of the next sign-in, in order.
        QStringList statuses;
        // Only changes of text are kept: value() on an empty list gives an empty string, so the
        // first non-empty status is always appended.
        QObject::connect(rig->transfer.get(), &ProfileTransferController::changed, rig->transfer.get(), [&] {
            if (statuses.value(statuses.size() - 1) != rig->transfer->status())
                statuses.append(rig->transfer->status());
        });
        const int syncs = service.service.server().requestsTo("/v1/sync").size();
        QVERIFY(service.signIn(*social, QStringLiteral("again@example.com")));
        QTRY_COMPARE_WITH_TIMEOUT(rig->transfer->status(), kEnabled, 10000);
        QVERIFY(rig->transfer->adopted());
        // Refused at the sign-in, opened once the new validation answered.
        QVERIFY2(statuses.indexOf(kAwaiting) >= 0 && statuses.indexOf(kAwaiting) < statuses.lastIndexOf(kEnabled),
                 qPrintable(statuses.join(QLatin1Char('|'))));
        // At least two new /v1/sync requests: the cached validation of the earlier sign-in was not
        // reused.
        QVERIFY(service.service.server().requestsTo("/v1/sync").size() >= syncs + 2);
    }

    // The host lock is looked at again when a confirmed restore is applied: a profile folder that is no
    // longer the one locked gets nothing restored.
    void restoreChecksTheHostLockAgain()
    {
        TransferRig rig;
        QVERIFY(rig.opened);
        const QString backup = file(QStringLiteral("locked.json"));
        QVERIFY(rig.exportTo(backup));
        rig.preview(backup);
        QVERIFY(rig.transfer->previewPending());
        // The profile folder is moved away and a link put in its place: the lock no longer covers it.
        const QString root = rig.root();
        const QString moved = root + QStringLiteral("-moved");
        // The root is renamed and a symbolic link put in its place, so the path still resolves but
        // no longer names the folder the host lock was taken on.
        QVERIFY(QDir().rename(root, moved));
        QVERIFY(QFile::link(moved, root));
        rig.transfer->confirmCoreBackup();
        const QString status = rig.transfer->status();
        // The restored folders are listed before the original layout is put back.
        const QStringList restored = QDir(moved + QStringLiteral("/restored-profiles")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // The layout is restored before any check, because a failing QCOMPARE returns at once and
        // QTemporaryDir would otherwise clean up only the link.
        QVERIFY(QFile::remove(root));
        QVERIFY(QDir().rename(moved, root));
        QCOMPARE(status, QStringLiteral("备份、账号或本机档案状态已变化，请重新预览。"));
        QVERIFY(restored.isEmpty());
        QVERIFY(!rig.transfer->previewPending());
        QVERIFY(!rig.transfer->restartRequired());
        QCOMPARE(TestFiles::read(root + QStringLiteral("/profile-selection.json")), QByteArray("<unreadable>"));
    }
};

QTEST_MAIN(TestProfileTransfer)
#include "tst_profiletransfer.moc"
