/*
 * These tests drive the core backup restore end to end. Each test builds a backup package from a
 * profile written under a temporary "host" folder, restores it into a fresh folder under
 * host/restored-profiles, and checks the error string, the files written and what
 * inspectRestoredScope reports. Faults come in through StateFile's process-wide hook, which is
 * called with a step and a path at points of the export and the restore; a hook can return an
 * errno to fail that step, change the disk at that moment, or throw Stop to cut the operation off.
 * init gives each test a new temporary folder holding a live profile. cleanup clears the hook so
 * it does not reach the next test.
 */
#include "corebackupfixture.h"

#include "profile/corebackuppackage.h"
#include "profile/corerestore.h"
#include "storage/identity.h"
#include "profile/restoredscope.h"
#include "storage/sha256hex.h"
#include "storage/storagepaths.h"
#include "social/authenticatedaccount.h"

#include "../social/socialrig.h"

#include <QProcess>
#include <QTest>

#include <stdexcept>

using namespace CoreBackupFixture;

namespace {

// Thrown by the fault hook: the operation stops where it stands, as a crash would leave it.
struct Stop : std::runtime_error
{
    // The message is the error string that stoppedAtEveryStep expects once the stopped export or
    // restore returns.
    Stop() : std::runtime_error("stopped") {}
};

using StateFile::Step;

// One stop point passed during an uninterrupted run, recorded by stoppedAtEveryStep_data to name a
// row; the row's index is the point's position in the run.
struct Point
{
    Step step;
    QString path;
};

// The entries below a folder, relative and sorted; folders too when asked.
QStringList entriesBelow(const QString &folder, bool folders)
{
    QStringList entries;
    const QMap<QString, QByteArray> tree = TestFiles::tree(folder);
    for (auto it = tree.constBegin(); it != tree.constEnd(); ++it) {
        // The tree marks folders with the value "dir", and this test keeps them only when asked.
        // With folders false the list holds only the files.
        if (folders || it.value() != "dir")
            entries << QDir(folder).relativeFilePath(it.key());
    }
    // Sorted so the result can be compared with a sorted list of expected names.
    entries.sort();
    return entries;
}

// The proof's callback always answers true. Tests that need the session to end copy the proof and
// replace stillCurrent with their own check.
OwnerProofPtr accountOf(const QString &key, const QString &pet)
{
    return std::make_shared<const OwnerProof>(OwnerProof{key, pet, [] { return true; }});
}

} // namespace

class TestCoreRestore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void guestRestoreIsInstalledAndInspected();
    void restoreIntoAnExistingEmptyFolder();
    void refusals_data();
    void refusals();
    void stageChangedBeforeVerification_data();
    void stageChangedBeforeVerification();
    void accountEndsDuringRestore_data();
    void accountEndsDuringRestore();
    void accountPackageWithoutAccountIsQuarantined();
    void accountPackageForTheValidatedAccount();
    void inspection_data();
    void inspection();
    void stoppedAtEveryStep_data();
    void stoppedAtEveryStep();
    void linksAboveTheDataRoot_data();
    void linksAboveTheDataRoot();
    void journalWriteFaults_data();
    void journalWriteFaults();
    void killedRestoreLeavesItsState_data();
    void killedRestoreLeavesItsState();

private:
    // The folder that holds the live profile; restores go below it into restored-profiles.
    QString host() const { return m_dir->filePath(QStringLiteral("host")); }
    QString newTarget() const
    {
        // A new UUID on each call, so the folder named does not exist yet. Tests that need it to
        // exist create it themselves.
        return m_dir->filePath(QStringLiteral("host/restored-profiles/") + Identity::newUuid());
    }
    std::unique_ptr<CoreBackupPackage> exported(const QString &owner = QString(), const QString &pet = kPet);
    // Confirms the package with its own digest and returns only the error text. The boolean result
    // is dropped, so an empty string is the caller's sign of success.
    QString restoreInto(const QString &target, const CoreBackupPackage &package,
                        OwnerProofPtr account = nullptr)
    {
        QString error;
        restoreCoreBackup(package, target, package.digest(), &error, std::move(account));
        return error;
    }
    QMap<QString, QByteArray> liveProfile() const
    {
        // The whole host tree, minus anything under restored-profiles. Tests can then compare the
        // live profile before and after, while restores write beside it.
        QMap<QString, QByteArray> live = TestFiles::tree(host());
        for (auto it = live.begin(); it != live.end();)
            it = it.key().contains(QStringLiteral("/restored-profiles")) ? live.erase(it) : std::next(it);
        return live;
    }

    // Replaced in each init, so every test, and each data row, works in its own temporary folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Shared by the owned-profile folder and the package file names. An owned export takes two
    // numbers, so no name repeats within a test.
    int m_packages = 0;
};

void TestCoreRestore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Package files are written to out/; the restored-profiles folder must exist, because
    // newTarget creates no parents.
    QDir().mkpath(m_dir->filePath(QStringLiteral("out")));
    QDir().mkpath(host() + QStringLiteral("/restored-profiles"));
    writeProfile(host());
}

void TestCoreRestore::cleanup()
{
    // The hook is global to StateFile. stoppedAtEveryStep sets it without a scoped guard, so this
    // reset is what removes it, even when a check returned from the test early.
    StateFile::setFaultHook({});
}

std::unique_ptr<CoreBackupPackage> TestCoreRestore::exported(const QString &owner, const QString &pet)
{
    CoreBackupSource scope = source(host());
    // With an owner, the package comes from a separate owned profile instead of the live one. For
    // example, the first owned export in a test writes owned-1 and then out/backup-2.json.
    if (!owner.isEmpty())
        scope = writeOwnedProfile(m_dir->filePath(QStringLiteral("owned-%1").arg(++m_packages)), owner, pet);
    return exportedPackage(scope, m_dir->filePath(QStringLiteral("out/backup-%1.json").arg(++m_packages)));
}

// The journal and the restore information are the golden bytes Qt 6.4 wrote (the target's path
// stands in for itself); the inspection proves the tree and names the journal's digest.
void TestCoreRestore::guestRestoreIsInstalledAndInspected()
{
    const auto package = exported();
    QVERIFY(package);
    const QString target = newTarget();
    QCOMPARE(restoreInto(target, *package), QString());

    const QByteArray journal = TestFiles::read(CoreRestore::journalPath(target));
    const QByteArray info = TestFiles::read(target + QStringLiteral("/backup-info.json"));
    // Setting this variable rewrites the golden files from this run. The target path becomes the
    // "@TARGET@" placeholder, because each run restores into a new UUID folder.
    if (qEnvironmentVariableIsSet("MIPO_WRITE_GOLDEN")) {
        TestFiles::write(QStringLiteral(MIPO_TEST_DATA_DIR "/golden/guest-journal.json"),
                         QByteArray(journal).replace(target.toUtf8(), "@TARGET@"));
        TestFiles::write(QStringLiteral(MIPO_TEST_DATA_DIR "/golden/guest-backup-info.json"), info);
    }
    // The placeholder is put back as this run's target, so the journal must match byte for byte
    // apart from the target path.
    QCOMPARE(journal, dataFile(QStringLiteral("golden/guest-journal.json")).replace("@TARGET@", target.toUtf8()));
    QCOMPARE(info, dataFile(QStringLiteral("golden/guest-backup-info.json")));

    const QMap<QString, QString> paths = rolePath(package->source);
    QStringList expected{QStringLiteral("backup-info.json")};
    // Every role's file must land at the path the source gives it, holding exactly the package's
    // bytes for that role.
    for (const QString &role : CoreBackup::roles()) {
        expected << paths.value(role);
        QCOMPARE(TestFiles::read(target + u'/' + paths.value(role)), package->files.value(role));
    }
    expected.sort();
    // Files only: the restored tree holds the role files and backup-info.json and nothing else.
    QCOMPARE(entriesBelow(target, false), expected);
    // Once installed, the stage folder has been consumed.
    QVERIFY(!QFileInfo::exists(CoreRestore::stagePath(target)));
    // 0x0077 selects the group and other read, write and execute bits. The restored folder must
    // grant none of them.
    QCOMPARE(QFileInfo(target).permissions() & 0x0077, QFileDevice::Permissions());

    QString error;
    const QJsonObject scope = inspectRestoredScope(target, &error);
    QCOMPARE(error, QString());
    QCOMPARE(scope.value(u"state").toString(), QStringLiteral("installed"));
    // The inspection names the journal by the SHA-256 hex of its exact bytes as read above.
    QCOMPARE(scope.value(u"receiptDigest").toString(), sha256Hex(journal));
    QCOMPARE(scope.value(u"journeyProfile").toString(), kProfile);
    // False here because the target folder did not exist before the restore;
    // restoreIntoAnExistingEmptyFolder checks the true case.
    QCOMPARE(scope.value(u"targetWasEmpty"), QJsonValue(false));
    QCOMPARE(scope.value(u"quarantined"), QJsonValue(false));
    QCOMPARE(scope.value(u"accountScope"), QJsonValue(false));
    // A second restore into an installed target is refused rather than overwriting it.
    QCOMPARE(restoreInto(target, *package), QStringLiteral("Restore target must be empty"));
}

void TestCoreRestore::restoreIntoAnExistingEmptyFolder()
{
    const auto package = exported();
    QVERIFY(package);
    const QString target = newTarget();
    // Created empty beforehand, which the restore accepts and records as targetWasEmpty.
    QVERIFY(QDir().mkdir(target));
    QCOMPARE(restoreInto(target, *package), QString());
    QCOMPARE(inspectRestoredScope(target).value(u"targetWasEmpty"), QJsonValue(true));
}

void TestCoreRestore::refusals_data()
{
    // fault selects the setup in refusals; expected is the exact error text the restore must
    // return.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("expected");
    QTest::newRow("target holds a hidden file") << "hidden" << "Restore target must be empty";
    QTest::newRow("target holds only a name in no UTF-8") << "raw" << "Restore target must be empty";
    QTest::newRow("target is a file") << "file" << "Target profile busy";
    QTest::newRow("leftover stage") << "stage" << "Restore transaction requires rollback";
    QTest::newRow("leftover journal") << "journal" << "Restore transaction requires rollback";
    QTest::newRow("package edited after preview") << "edited" << "Package changed after preview";
    QTest::newRow("another digest confirmed") << "digest" << "Inspect and confirm package first";
    QTest::newRow("built, never inspected") << "built" << "Inspect and confirm package first";
    QTest::newRow("migration beside the target") << "migration" << "Another migration/adoption transaction owns target";
    QTest::newRow("adoption target") << "adoption" << "Other migration/adoption target cannot be replaced";
    QTest::newRow("target below a link") << "link" << "Symbolic link/junction rejected";
    QTest::newRow("unclean target") << "unclean" << "Clean absolute path required";
    QTest::newRow("account of another owner") << "other-account" << "Same service/account/pet authentication required";
    QTest::newRow("account no longer current") << "stale-account" << "Same service/account/pet authentication required";
}

// Each refusal writes nothing: the folder around the target is as it was (the lock file included).
void TestCoreRestore::refusals()
{
    QFETCH(QString, fault);
    QFETCH(QString, expected);
    // The account rows need a package with an owner. Without one, the account check would not be
    // the thing that refuses.
    const bool owned = fault.endsWith(u"-account");
    auto package = exported(owned ? kOwner : QString());
    QVERIFY(package);
    QString target = newTarget();
    QString digest = package->digest();
    OwnerProofPtr account;
    if (fault == u"hidden")
        writeFile(target + QStringLiteral("/.hidden"), "x");
    if (fault == u"raw") {
        QDir().mkpath(target);
        // The entry's name is written as raw bytes rather than through a QString. It is removed
        // again after the checks.
        QVERIFY(TestFiles::writeRawName(target, "\xff\xfe.json", "{}"));
    }
    if (fault == u"file")
        TestFiles::write(target, "x");
    if (fault == u"stage")
        QDir().mkdir(CoreRestore::stagePath(target));
    if (fault == u"journal")
        TestFiles::write(CoreRestore::journalPath(target), "{}");
    if (fault == u"edited")
        TestFiles::write(package->packagePath, package->bytes + "\n");
    if (fault == u"digest")
        digest = sha256Hex("other");
    // Without a package path, the package counts as built in memory but never read back and
    // confirmed.
    if (fault == u"built")
        package->packagePath.clear();
    if (fault == u"migration")
        TestFiles::write(StoragePaths::siblingPath(target, QStringLiteral(".mipo-migration.json")), "{}");
    if (fault == u"adoption")
        writeFile(target + QStringLiteral("/adoption-info.json"), "{}");
    if (fault == u"link") {
        // "linked" points to restored-profiles, so the target's path runs through a link even
        // though its real place is allowed.
        QFile::link(host() + QStringLiteral("/restored-profiles"), m_dir->filePath(QStringLiteral("linked")));
        target = m_dir->filePath(QStringLiteral("linked/") + Identity::newUuid());
    }
    if (fault == u"unclean")
        target += u'/';
    if (fault == u"other-account")
        account = accountOf(kOwner + QStringLiteral("x"), kPet);
    if (fault == u"stale-account") {
        // Copied, so only this proof answers that its session has ended.
        auto stale = std::make_shared<OwnerProof>(*accountOf(kOwner, kPet));
        stale->stillCurrent = [] { return false; };
        account = stale;
    }
    // Taken after the setup, so only writes made by the restore itself could make the trees
    // differ.
    const auto before = TestFiles::tree(m_dir->path());
    QString error;
    QVERIFY(!restoreCoreBackup(*package, target, digest, &error, account));
    QCOMPARE(error, expected);
    QCOMPARE(TestFiles::tree(m_dir->path()), before);
    if (fault == u"raw")
        TestFiles::removeRawName(target, "\xff\xfe.json");
}

void TestCoreRestore::linksAboveTheDataRoot_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("expected");
    // "@" is the temporary folder, where "home" links to it: a home folder on a linked volume.
    QTest::newRow("link above the data root") << "@/home/host" << "@/home/host/restored-profiles/N" << "";
    // With no root, every ancestor is checked, so the same "home" link is refused.
    QTest::newRow("no root given: every ancestor") << "" << "@/home/host/restored-profiles/N"
                                                   << "Symbolic link/junction rejected";
    // "linked" sits inside host, so the link is below the root and refused.
    QTest::newRow("link below the data root") << "@/host" << "@/host/linked/N" << "Symbolic link/junction rejected";
}

// Links above the data root are the system's set-up; from the data root down every link is refused,
// by the restore and by the inspection alike.
void TestCoreRestore::linksAboveTheDataRoot()
{
    QFETCH(QString, root);
    QFETCH(QString, target);
    QFETCH(QString, expected);
    // home points at the temporary folder itself, so "@/home/host" reaches the real host folder
    // through one link.
    QVERIFY(QFile::link(m_dir->path(), m_dir->filePath(QStringLiteral("home"))));
    QVERIFY(QFile::link(host() + QStringLiteral("/restored-profiles"), host() + QStringLiteral("/linked")));
    const auto package = exported();
    QVERIFY(package);
    root.replace(u'@', m_dir->path());
    // "/N" stands for the leaf folder name and becomes a new UUID, so every row restores into a
    // folder that does not exist.
    target.replace(u'@', m_dir->path()).replace(QStringLiteral("/N"), u'/' + Identity::newUuid());
    QString error;
    // The restore must return true exactly when no error is expected.
    QCOMPARE(restoreCoreBackup(*package, target, package->digest(), &error, nullptr, root), expected.isEmpty());
    QCOMPARE(error, expected);
    // The inspection is given the same root and must reach the same verdict, whether the restore
    // succeeded or was refused.
    const QJsonObject scope = inspectRestoredScope(target, &error, root);
    QCOMPARE(error, expected);
    if (expected.isEmpty())
        QCOMPARE(scope.value(u"state").toString(), QStringLiteral("installed"));
}

void TestCoreRestore::journalWriteFaults_data()
{
    // write counts the journal saves (1 writes "prepared", 2 "staged", 3 "installed"). step is
    // where the errno is returned, and state is what the inspection still finds afterwards.
    QTest::addColumn<int>("write");
    QTest::addColumn<Step>("step");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("state");
    // A failure on the first save leaves no journal at all, so the inspection sees "none".
    QTest::newRow("prepared: disk full") << 1 << Step::Write << ENOSPC << "Cannot stage file" << "none";
    QTest::newRow("prepared: sync fails") << 1 << Step::Sync << EIO << "Cannot stage file" << "none";
    QTest::newRow("staged: disk full") << 2 << Step::Write << ENOSPC << "Receipt write failed" << "prepared";
    QTest::newRow("staged: sync fails") << 2 << Step::Sync << EIO << "Receipt write failed" << "prepared";
    QTest::newRow("staged: rename fails") << 2 << Step::Commit << EIO << "Receipt write failed" << "prepared";
    QTest::newRow("installed: disk full") << 3 << Step::Write << ENOSPC << "Receipt write failed" << "staged";
    QTest::newRow("installed: sync fails") << 3 << Step::Sync << EIO << "Receipt write failed" << "staged";
}

// A full disk or an I/O error at any write of the journal fails the restore and leaves the journal it
// had whole, with no save file beside it.
void TestCoreRestore::journalWriteFaults()
{
    QFETCH(int, write);
    QFETCH(Step, step);
    QFETCH(int, error);
    QFETCH(QString, expected);
    QFETCH(QString, state);
    const auto package = exported();
    QVERIFY(package);
    const QString target = newTarget();
    const QString journal = CoreRestore::journalPath(target);
    int writes = 0;
    // Each save of the journal begins with OpenSave, so counting those tells which save is
    // running. Other paths are never failed.
    StateFile::ScopedFaultHook hook([&](Step at, const QString &path) {
        if (path != journal)
            return 0;
        if (at == Step::OpenSave)
            ++writes;
        // Only the chosen step of the chosen save gets the errno. For example, write 2 with Commit
        // fails the rename of the "staged" save, and the journal stays "prepared".
        return writes == write && at == step ? error : 0;
    });
    QCOMPARE(restoreInto(target, *package), expected);
    QString inspectionError;
    QCOMPARE(inspectRestoredScope(target, &inspectionError).value(u"state").toString(), state);
    QCOMPARE(inspectionError, QString());
    // The journal's saves work beside the target, in its parent folder. A name containing ".json."
    // there would be a save file left behind.
    const QStringList beside = QDir(QFileInfo(target).absolutePath())
                                   .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : beside)
        QVERIFY2(!name.contains(QStringLiteral(".json.")), qPrintable(name));
}

void TestCoreRestore::stageChangedBeforeVerification_data()
{
    // drop is the kind of entry put into the stage, and count is how many.
    QTest::addColumn<QString>("drop");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("expected");
    QTest::newRow("an extra file") << "file" << 1 << "Target changed; rollback refused";
    QTest::newRow("an extra folder") << "folder" << 1 << "Target changed; rollback refused";
    QTest::newRow("a symbolic link") << "link" << 1 << "Target link/junction or oversized tree";
    QTest::newRow("a file named in no UTF-8") << "raw" << 1 << "Target changed; rollback refused";
    // The guest's tree has eight entries: five files and three folders.
    QTest::newRow("twenty entries") << "file" << 12 << "Target changed; rollback refused";
    // 8 guest entries plus 13 drops makes 21, one more than the verification accepts. That is
    // reported as an oversized tree, while 20 is still reported as a changed target.
    QTest::newRow("twenty-one entries") << "file" << 13 << "Target link/junction or oversized tree";
}

// Something dropped into the stage while it is written is found by the verification; the journal
// stays "prepared" and the stage stays as it is.
void TestCoreRestore::stageChangedBeforeVerification()
{
    QFETCH(QString, drop);
    QFETCH(int, count);
    QFETCH(QString, expected);
    const auto package = exported();
    QVERIFY(package);
    const QString target = newTarget();
    const QString dropped = CoreRestore::stagePath(target) + QStringLiteral("/notes");
    StateFile::ScopedFaultHook hook([&](Step step, const QString &path) {
        // AfterMakeDirectory on the stage path fires once the stage folder exists and before the
        // verification, so the drops land in the tree being verified.
        if (step != Step::AfterMakeDirectory || path != CoreRestore::stagePath(target))
            return 0;
        for (int i = 0; i < count; ++i) {
            // The first drop is "notes", and later ones are "notes1", "notes2" and so on, so
            // several drops never collide.
            const QString name = i == 0 ? dropped : dropped + QString::number(i);
            if (drop == u"file")
                TestFiles::write(name, "dropped in");
            else if (drop == u"folder")
                QDir().mkdir(name);
            else if (drop == u"link")
                QFile::link(host(), name);
            else
                TestFiles::writeRawName(CoreRestore::stagePath(target), "\xff\xfe.json", "{}");
        }
        return 0;
    });
    QCOMPARE(restoreInto(target, *package), expected);
    QString error;
    // The restore stops before the journal moves on, so the transaction is still "prepared".
    QCOMPARE(inspectRestoredScope(target, &error).value(u"state").toString(), QStringLiteral("prepared"));
    if (drop == u"raw")
        TestFiles::removeRawName(CoreRestore::stagePath(target), "\xff\xfe.json");
    else
        QVERIFY(QFileInfo(dropped).isSymLink() || QFileInfo::exists(dropped));
    // Nothing was published: the target path itself was never created.
    QVERIFY(!QFileInfo::exists(target));
}

void TestCoreRestore::accountEndsDuringRestore_data()
{
    // point is the hook step at which the account's session ends. state is the journal state left,
    // and published says whether the target folder exists.
    QTest::addColumn<Step>("point");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("published");
    QTest::newRow("while the stage is written") << Step::AfterMakeDirectory << "Account session changed before publication"
                                                << "prepared" << false;
    QTest::newRow("once staged") << Step::AfterJournalUpdate << "Package, target or account changed before publish"
                                 << "staged" << false;
    QTest::newRow("right after publication") << Step::AfterPublish
                                             << "Account session changed; incomplete target remains gated"
                                             << "staged" << true;
}

// The account's session ends at a point of an account restore: the restore stops at its next check of
// the account, and the copy stays short of "installed", so nothing ever opens it.
void TestCoreRestore::accountEndsDuringRestore()
{
    QFETCH(Step, point);
    QFETCH(QString, expected);
    QFETCH(QString, state);
    QFETCH(bool, published);
    const auto package = exported(kOwner);
    QVERIFY(package);
    // Shared between the hook and the proof's callback, so the hook can end the session the
    // restore asks about.
    auto current = std::make_shared<bool>(true);
    auto account = std::make_shared<OwnerProof>(*accountOf(kOwner, kPet));
    account->stillCurrent = [current] { return *current; };
    const QString target = newTarget();
    {
        // Scoped to this block, so the hook is gone before the inspection runs.
        StateFile::ScopedFaultHook hook([&](Step reached, const QString &) {
            if (reached == point)
                *current = false;
            return 0;
        });
        QCOMPARE(restoreInto(target, *package, account), expected);
    }
    QString error;
    QCOMPARE(inspectRestoredScope(target, &error).value(u"state").toString(), state);
    QCOMPARE(error, QString());
    QCOMPARE(QFileInfo::exists(target), published);
}

void TestCoreRestore::accountPackageWithoutAccountIsQuarantined()
{
    // The package has an owner, but no account is passed to the restore.
    const auto package = exported(kOwner);
    QVERIFY(package);
    const QString target = newTarget();
    QCOMPARE(restoreInto(target, *package), QString());
    // Nothing is unpacked: the target holds only the information file and the package, kept whole
    // under quarantine.
    QCOMPARE(entriesBelow(target, true), (QStringList{QStringLiteral("backup-info.json"), QStringLiteral("quarantine"),
                                 QStringLiteral("quarantine/core-backup.json")}));
    QCOMPARE(TestFiles::read(target + QStringLiteral("/quarantine/core-backup.json")), package->bytes);
    const QJsonObject info = QJsonDocument::fromJson(TestFiles::read(target + QStringLiteral("/backup-info.json"))).object();
    QCOMPARE(info.value(u"quarantined"), QJsonValue(true));
    QString error;
    const QJsonObject scope = inspectRestoredScope(target, &error);
    QCOMPARE(error, QString());
    QCOMPARE(scope.value(u"state").toString(), QStringLiteral("installed"));
    QCOMPARE(scope.value(u"quarantined"), QJsonValue(true));
    // The scope is still marked as an account scope, although no account was given.
    QCOMPARE(scope.value(u"accountScope"), QJsonValue(true));
}

// The account comes from the social client's own validation against the fake service; its key and
// pet own the package, so the copy is restored with the preferences archived under originals/.
void TestCoreRestore::accountPackageForTheValidatedAccount()
{
    SocialRig rig;
    // The rig runs a fake social service; the checks below need it started.
    QVERIFY(rig.started);
    SocialRig::Profile profile = rig.newProfile();
    auto client = rig.client(profile);
    QVERIFY(rig.signIn(*client, QStringLiteral("restore@example.com")));
    std::shared_ptr<const PetSocial::AuthenticatedAccount> account;
    bool answered = false;
    // Validation answers asynchronously. The callback stores the account and the wait below spins
    // the event loop for up to ten seconds until it arrives.
    client->validateAccount(client.get(), [&](std::shared_ptr<const PetSocial::AuthenticatedAccount> valid, const QString &) {
        account = std::move(valid);
        answered = true;
    });
    QVERIFY(QTest::qWaitFor([&] { return answered; }, 10000));
    QVERIFY(account);

    // The package is owned by exactly the validated key and pet, so the proof from the client
    // matches it.
    const auto package = exported(account->accountKey, account->petId);
    QVERIFY(package);
    const QString target = newTarget();
    QCOMPARE(restoreInto(target, *package, PetSocial::ownerProof(client.get(), account)), QString());
    // With an account, the preferences are archived under originals/ instead of being put back in
    // place.
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/originals/preferences-v1.json")));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/preferences-v1.json")));
    QString error;
    const QJsonObject scope = inspectRestoredScope(target, &error);
    QCOMPARE(error, QString());
    QCOMPARE(scope.value(u"accountScope"), QJsonValue(true));
    QCOMPARE(scope.value(u"quarantined"), QJsonValue(false));
    QCOMPARE(scope.value(u"owner").toString(), account->accountKey);

    // Another account signed in on the same service cannot take it.
    const auto otherPackage = exported(account->accountKey, Identity::newUuid());
    QVERIFY(otherPackage);
    QCOMPARE(restoreInto(newTarget(), *otherPackage, PetSocial::ownerProof(client.get(), account)),
             QStringLiteral("Same service/account/pet authentication required"));
}

void TestCoreRestore::inspection_data()
{
    // change selects an edit made after a good restore, and expected is either the state or the
    // exact error the inspection reports.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("expected");
    QTest::newRow("untouched") << "" << "installed";
    // Editing the pet's business data after the restore does not count as tampering.
    QTest::newRow("pet used since") << "business-used" << "installed";
    QTest::newRow("information changed") << "info-byte" << "Restore metadata changed";
    QTest::newRow("journal names another target") << "journal-target" << "Invalid restore receipt";
    QTest::newRow("journal with an added member") << "journal-member" << "Unknown field/version; original preserved";
    QTest::newRow("journal with an added member nested past its depth") << "journal-deep" << "JSON nesting exceeds bound";
    QTest::newRow("journal with an added member past its values") << "journal-values" << "JSON value count exceeds bound";
    QTest::newRow("journal lists notes") << "journal-notes" << "Invalid receipt path/hash";
    QTest::newRow("journal lists seven files") << "journal-seven" << "Invalid receipt files";
    QTest::newRow("journal installing") << "journal-installing" << "Invalid enum";
    QTest::newRow("preferences of another pet") << "other-pet" << "Restored guest identity changed";
    QTest::newRow("preferences of another profile") << "other-profile" << "Restored host profile changed";
    QTest::newRow("business broken") << "business-broken" << "Invalid JSON";
    QTest::newRow("information without journal") << "orphan" << "Orphaned backup restore requires recovery";
    QTest::newRow("journal beside an adoption") << "adoption" << "Other migration/adoption target cannot be replaced";
    QTest::newRow("tree below a link") << "link" << "Symbolic link/junction rejected";
    // The information file names another identity than the journal; its digest in the journal matches.
    QTest::newRow("information of another profile") << "info:scopeProfileID=\"33333333-3333-4333-8333-333333333333\""
                                                    << "Restore receipt ownership mismatch";
    QTest::newRow("information of an owner") << "info:ownerID=\"" + kOwner + "\""
                                             << "Restore receipt ownership mismatch";
    QTest::newRow("information of another pet") << "info:petID=\"33333333-3333-4333-8333-333333333333\""
                                                << "Restore receipt ownership mismatch";
    QTest::newRow("information quarantined") << "info:quarantined=true" << "Restore receipt ownership mismatch";
    QTest::newRow("information of an account") << "info:accountScope=true" << "Restore receipt ownership mismatch";
}

void TestCoreRestore::inspection()
{
    QFETCH(QString, change);
    QFETCH(QString, expected);
    const auto package = exported();
    QVERIFY(package);
    const QString target = newTarget();
    QCOMPARE(restoreInto(target, *package), QString());
    const QString journal = CoreRestore::journalPath(target);
    const QString info = target + QStringLiteral("/backup-info.json");
    const QString preferences = target + QStringLiteral("/preferences-v1.json");
    const QString business = target + u'/' + rolePath(package->source).value(QStringLiteral("business"));
    // Rewrites the journal with one member set, by a dotted path, to the given JSON text.
    const auto editJournal = [&](const QString &path, const QString &value) {
        TestFiles::write(journal, QJsonDocument(mutated(QJsonDocument::fromJson(TestFiles::read(journal)).object(), path, value))
                                      .toJson());
    };
    QString inspected = target;
    if (change == u"business-used")
        TestFiles::write(business, QJsonDocument(mutated(QJsonDocument::fromJson(TestFiles::read(business)).object(),
                                                         QStringLiteral("development.joy"), QStringLiteral("12.5")))
                                       .toJson());
    if (change == u"info-byte")
        TestFiles::write(info, TestFiles::read(info).replace("\"schema\"", "\"schema\" "));
    if (change == u"journal-target")
        editJournal(QStringLiteral("target"), u'"' + target + QStringLiteral("/\""));
    if (change == u"journal-member")
        editJournal(QStringLiteral("note"), QStringLiteral("1"));
    if (change == u"journal-deep")
        editJournal(QStringLiteral("note"), QStringLiteral("[[[[[]]]]]"));
    if (change == u"journal-values")
        editJournal(QStringLiteral("note"), QStringLiteral("[%1]").arg(QStringList(32, QStringLiteral("0")).join(u',')));
    if (change == u"journal-notes")
        editJournal(QStringLiteral("files.notes.txt"), u'"' + sha256Hex("x") + u'"');
    if (change == u"journal-seven") {
        for (const char *name : {"business/a", "business/b", "journey/c"})
            editJournal(QStringLiteral("files.%1").arg(QString::fromLatin1(name) + QString(63, u'0') + QStringLiteral(".json")),
                        u'"' + sha256Hex("x") + u'"');
    }
    if (change == u"journal-installing")
        editJournal(QStringLiteral("state"), QStringLiteral("\"installing\""));
    if (change == u"other-pet" || change == u"other-profile") {
        const QString key = change == u"other-pet" ? QStringLiteral("petInstanceID") : QStringLiteral("localProfileID");
        TestFiles::write(preferences, QJsonDocument(mutated(QJsonDocument::fromJson(TestFiles::read(preferences)).object(), key,
                                                            QStringLiteral("\"%1\"").arg(Identity::newUuid())))
                                          .toJson());
    }
    if (change == u"business-broken")
        TestFiles::write(business, "{");
    if (change == u"orphan") {
        // The information file is copied into a new target that has no journal beside it.
        inspected = newTarget();
        writeFile(inspected + QStringLiteral("/backup-info.json"), TestFiles::read(info));
    }
    if (change == u"adoption")
        TestFiles::write(target + QStringLiteral("/adoption-info.json"), "{}");
    if (change.startsWith(u"info:")) {
        const QString member = change.mid(5).section(u'=', 0, 0);
        const QJsonValue value = jsonValue(change.section(u'=', 1));
        // rewriteRestore changes the information file; by the comment above, the journal's digest
        // of it still matches.
        rewriteRestore(target, [&](QJsonObject &, QJsonObject &information) { information.insert(member, value); });
    }
    if (change == u"link") {
        QFile::link(host() + QStringLiteral("/restored-profiles"), m_dir->filePath(QStringLiteral("linked")));
        // The same restored folder, reached through a link to restored-profiles.
        inspected = m_dir->filePath(QStringLiteral("linked/")) + QFileInfo(target).fileName();
    }
    const auto before = TestFiles::tree(m_dir->path());
    QString error;
    const QJsonObject scope = inspectRestoredScope(inspected, &error);
    // On success the state is compared, and on failure the error text.
    QCOMPARE(error.isEmpty() ? scope.value(u"state").toString() : error, expected);
    // A failed inspection returns an empty object, and a successful one does not.
    QCOMPARE(scope.isEmpty(), !error.isEmpty());
    // Inspection only reads: the whole temporary folder is unchanged.
    QCOMPARE(TestFiles::tree(m_dir->path()), before);
}

// The export and the restore are stopped at every point where they write, rename or update the
// journal, before and after it; the table is the list of points the two pass when they run whole.
void TestCoreRestore::stoppedAtEveryStep_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<QString>("state");
    // Data functions are not wrapped by init and cleanup, so this recording run calls them itself
    // for a folder and a cleared hook.
    init();
    const auto package = exported();
    QVERIFY(package);
    for (const QString &operation : {QStringLiteral("export"), QStringLiteral("restore")}) {
        QList<Point> points;
        // Returns 0 at every step, so the run finishes normally while its stop points are listed
        // in order.
        StateFile::setFaultHook([&](Step step, const QString &path) {
            if (isStopPoint(step))
                points.append({step, path});
            return 0;
        });
        const QString target = newTarget();
        if (operation == u"export") {
            QString error;
            const auto built = createCoreBackup(source(host()), &error);
            QVERIFY(built && built->writePackage(m_dir->filePath(QStringLiteral("out/whole.json")), built->digest(), &error));
        } else {
            QCOMPARE(restoreInto(target, *package), QString());
        }
        StateFile::setFaultHook({});
        // What the restore table names for a stop after this point: each journal in place is the next state.
        const QStringList states{QStringLiteral("none"), QStringLiteral("prepared"), QStringLiteral("staged"),
                                 QStringLiteral("installed")};
        int journalWrites = 0;
        for (int i = 0; i < points.size(); ++i) {
            const Point &p = points.at(i);
            // The export's points never touch this target's journal, so every export row expects
            // "none". For example, the first journal AfterRename makes that stop and later ones
            // "prepared".
            if (p.step == Step::AfterRename && p.path == CoreRestore::journalPath(target))
                ++journalWrites;
            const QString state = states.at(journalWrites);
            // A readable label: the part below the target, a path in the target's parent with the
            // UUID shown as <target>, or else the file name.
            const QString where = p.path.startsWith(target) ? p.path.mid(target.size())
                                  : p.path.startsWith(QFileInfo(target).absolutePath())
                                      ? p.path.mid(QFileInfo(target).absolutePath().size() + 1).replace(QFileInfo(target).fileName(), QStringLiteral("<target>"))
                                      : QFileInfo(p.path).fileName();
            // The row name includes the index, so labels that repeat still make distinct rows;
            // stopAt is that index.
            QTest::addRow("%s %d: %s %s", qPrintable(operation), i, qPrintable(stepName(p.step)), qPrintable(where))
                << operation << i << state;
        }
    }
    cleanup();
}

void TestCoreRestore::stoppedAtEveryStep()
{
    QFETCH(QString, operation);
    QFETCH(int, stopAt);
    QFETCH(QString, state);
    const auto package = exported();
    QVERIFY(package);
    const auto live = liveProfile();
    const QString target = newTarget();
    int reached = 0;
    StateFile::setFaultHook([&](Step step, const QString &) {
        // Stop points are counted in the order of the recording run, so the throw comes at the
        // point this row was named after.
        if (isStopPoint(step) && reached++ == stopAt)
            throw Stop();
        return 0;
    });
    QString error;
    if (operation == u"export") {
        const auto built = createCoreBackup(source(host()), &error);
        QVERIFY2(built, qPrintable(error));
        // The export must fail when stopped, with the exception turned into its error.
        QVERIFY(!built->writePackage(m_dir->filePath(QStringLiteral("out/stopped.json")), built->digest(), &error));
    } else {
        QVERIFY(!restoreCoreBackup(*package, target, package->digest(), &error));
    }
    QCOMPARE(error, QStringLiteral("stopped"));
    StateFile::setFaultHook({});

    // A fresh start: the live profile is byte for byte as it was and opens; the stopped restore
    // reports its unfinished state and is never opened by start-up.
    QCOMPARE(liveProfile(), live);
    // The live profile folder is not a restored scope, so it reports "none" and no error.
    QCOMPARE(inspectRestoredScope(host(), &error).value(u"state").toString(), QStringLiteral("none"));
    QCOMPARE(error, QString());
    if (operation == u"restore") {
        const QJsonObject scope = inspectRestoredScope(target, &error);
        QCOMPARE(error, QString());
        QCOMPARE(scope.value(u"state").toString(), state);
        // A stopped restore that got past "none" blocks a new restore into the same target until
        // it is dealt with.
        if (state != u"none")
            QCOMPARE(restoreInto(target, *package).isEmpty(), false);
    }
    // A new export and restore afterwards must succeed, so the stopped attempt left nothing that
    // blocks later work.
    const auto again = exported();
    QVERIFY(again);
    const QString fresh = newTarget();
    QCOMPARE(restoreInto(fresh, *again), QString());
    QCOMPARE(inspectRestoredScope(fresh, &error).value(u"state").toString(), QStringLiteral("installed"));
}

void TestCoreRestore::killedRestoreLeavesItsState_data()
{
    QTest::addColumn<Step>("step");
    // occurrence is which time the step is reached at that path before the child is killed.
    QTest::addColumn<QString>("path"); // journal, stage or target, and a path below it
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<QString>("state");
    // A journal written but never renamed into place counts as no journal, so the state is "none".
    QTest::newRow("journal written, not renamed") << Step::Commit << "journal" << 1 << "none";
    QTest::newRow("journal prepared") << Step::AfterRename << "journal" << 1 << "prepared";
    QTest::newRow("stage half written") << Step::AfterRename << "stage/preferences-v1.json" << 1 << "prepared";
    QTest::newRow("stage written") << Step::StageWritten << "stage" << 1 << "prepared";
    QTest::newRow("journal staged, not renamed") << Step::Commit << "journal" << 2 << "prepared";
    QTest::newRow("before publication") << Step::BeforePublish << "target" << 1 << "staged";
    QTest::newRow("published, not installed") << Step::AfterPublish << "target" << 1 << "staged";
    QTest::newRow("journal installed, not renamed") << Step::Commit << "journal" << 3 << "staged";
}

// The restore dies by SIGKILL in a child process at a point of the transaction.
void TestCoreRestore::killedRestoreLeavesItsState()
{
    QFETCH(Step, step);
    QFETCH(QString, path);
    QFETCH(int, occurrence);
    QFETCH(QString, state);
    const auto package = exported();
    QVERIFY(package);
    const auto live = liveProfile();
    const QString target = newTarget();
    // The first segment picks the journal, the stage or the target, and the rest is appended. For
    // example, "stage/preferences-v1.json" becomes the stage path plus "/preferences-v1.json".
    const QString base = path.section(u'/', 0, 0);
    const QString at = (base == u"journal" ? CoreRestore::journalPath(target)
                        : base == u"stage" ? CoreRestore::stagePath(target)
                                           : target)
        + path.mid(base.size());
    QProcess child;
    // The child restores the package from its file into target and is killed at the given step,
    // path and occurrence.
    child.start(QStringLiteral(MIPO_COREBACKUP_CUTOFF_PROGRAM),
                {QStringLiteral("restore"), package->packagePath, target, stepName(step), at, QString::number(occurrence)});
    QVERIFY(child.waitForFinished(30000));
    // The child must die by the kill rather than exit, so the state left is what the interrupted
    // transaction wrote.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(liveProfile(), live);
    QString error;
    QCOMPARE(inspectRestoredScope(target, &error).value(u"state").toString(), state);
    QCOMPARE(error, QString());
    const QString fresh = newTarget();
    // A restore into another folder still succeeds next to the killed one.
    QCOMPARE(restoreInto(fresh, *package), QString());
}

// No GUI application is needed; the moc include is required because the Q_OBJECT class is declared
// in this .cpp file.
QTEST_GUILESS_MAIN(TestCoreRestore)
#include "tst_corerestore.moc"
