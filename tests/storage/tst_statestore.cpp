/*
 * Exercises a file-backed state store with Qt Test. Each slot builds files in a fresh temporary
 * folder, opens a StateStore on a path there, and checks the Status and lastFailure it reports
 * along with the bytes left on disk. The usual order is load, then save or remove: the write
 * compares the disk against what load saw and reports Changed when they differ. StateFile fault
 * hooks make single steps such as sync, rename or open fail, and a second Lock on lockPath acts as
 * a competing writer. The last slots cover bounded reads against a symlink that a racing thread
 * keeps swapping in, and the Identity helpers for UUID text and per-pet file stems.
 */
#include "storage/identity.h"
#include "storage/statestore.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QTest>

#include "testfiles.h"

#include <atomic>
#include <thread>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using StateFile::Status;
// Registers these types so they can serve as data-table columns and be read back with QFETCH.
Q_DECLARE_METATYPE(StateStore::Failure)
Q_DECLARE_METATYPE(StateStore::Rules)

class TestStateStore : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init before every slot, so each slot starts with its own empty folder;
    // replacing the pointer deletes the previous QTemporaryDir and its contents.
    void init();
    void loadThenSaveRoundTrip();
    void compareBeforeWrite_data();
    void compareBeforeWrite();
    void heldLockRefusesSave();
    void leftoversRemovedOnLoad();
    void killedSaveIsClearedAtLoad_data();
    void killedSaveIsClearedAtLoad();
    void removeFollowsTheSameRules();
    void retryAfterAFailedSync_data();
    void retryAfterAFailedSync();
    void failureNamesTheStep_data();
    void failureNamesTheStep();
    void rulesLeaveOutSteps();
    void swappedLinkIsRefusedEveryTime();
    void uuidForms_data();
    void uuidForms();
    void perPetFileStem();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // Resolves a name inside the current temporary folder; the default is the state file that most
    // slots use.
    QString path(const QString &name = QStringLiteral("state.json")) const { return m_dir->filePath(name); }
};

void TestStateStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestStateStore::loadThenSaveRoundTrip()
{
    // Neither folder exists yet: load still reports Ok with exists false, and the first save from
    // a store built without options creates them.
    const QString file = m_dir->filePath(QStringLiteral("sub/folder/state.json"));
    // The second argument is the byte limit. With 64, a 65-byte payload returns TooLarge and the
    // last good contents stay on disk.
    StateStore store(file, 64);
    const StateFile::ReadResult missing = store.load();
    QCOMPARE(missing.status, Status::Ok);
    QVERIFY(!missing.exists);

    QCOMPARE(store.save("{\"a\":1}"), Status::Ok);
    QCOMPARE(TestFiles::read(file), QByteArray("{\"a\":1}"));
    // 0x0077 covers the group and other permission bits of QFileDevice, so an empty result means
    // only the owner bits are set.
    QCOMPARE(QFileInfo(file).permissions() & 0x0077, QFileDevice::Permissions());
    QCOMPARE(store.save("{\"a\":2}"), Status::Ok);
    QCOMPARE(store.save(QByteArray(65, 'x')), Status::TooLarge);
    QCOMPARE(TestFiles::read(file), QByteArray("{\"a\":2}"));
    // A completed save removes its lock file again.
    QVERIFY(!QFile::exists(store.lockPath()));

    // A fresh store on the same file reads the last successful bytes, and it can save because it
    // loaded first.
    StateStore second(file, 64);
    const StateFile::ReadResult read = second.load();
    QCOMPARE(read.bytes, QByteArray("{\"a\":2}"));
    QCOMPARE(second.save("{\"a\":3}"), Status::Ok);
}

void TestStateStore::compareBeforeWrite_data()
{
    QTest::addColumn<QByteArray>("before");    // on disk at load; "-" for missing
    QTest::addColumn<QByteArray>("between");   // on disk at save; "-" for missing
    QTest::addColumn<Status>("expected");
    // Ok only when the disk at save matches the disk at load, with missing and missing counting as
    // a match.
    QTest::newRow("unchanged") << QByteArray("one") << QByteArray("one") << Status::Ok;
    QTest::newRow("changed") << QByteArray("one") << QByteArray("two") << Status::Changed;
    QTest::newRow("appeared") << QByteArray("-") << QByteArray("new") << Status::Changed;
    QTest::newRow("vanished") << QByteArray("one") << QByteArray("-") << Status::Changed;
    QTest::newRow("still missing") << QByteArray("-") << QByteArray("-") << Status::Ok;
}

void TestStateStore::compareBeforeWrite()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, between);
    QFETCH(Status, expected);
    if (before != "-")
        QVERIFY(TestFiles::write(path(), before));
    StateStore store(path(), 1024);
    QCOMPARE(store.load().status, Status::Ok);
    // The file is removed and rewritten between load and save, so the save finds the "between"
    // state as another writer would leave it.
    QFile::remove(path());
    if (between != "-")
        QVERIFY(TestFiles::write(path(), between));
    QCOMPARE(store.save("written"), expected);
    // On Changed nothing is written. The disk keeps "between", or stays empty, which the helper
    // reads as "<unreadable>"; for example, in the "vanished" row save returns Changed and the
    // read gives "<unreadable>".
    QCOMPARE(TestFiles::read(path()), expected == Status::Ok ? QByteArray("written")
                                 : between == "-" ? QByteArray("<unreadable>") : between);
}

void TestStateStore::heldLockRefusesSave()
{
    StateStore store(path(), 1024);
    store.load();
    // A separate Lock takes the store's lock file first, so save returns Busy and creates no state
    // file.
    StateFile::Lock other(store.lockPath());
    QCOMPARE(other.tryLock(), Status::Ok);
    QCOMPARE(store.save("x"), Status::Busy);
    QVERIFY(!QFile::exists(path()));
    // This succeeds while the other Lock is still held, so saveHoldingLock does not try the lock
    // file.
    QCOMPARE(store.saveHoldingLock("x"), Status::Ok);
}

void TestStateStore::leftoversRemovedOnLoad()
{
    // Only a regular file named "state.json." plus six letters or digits counts as this store's
    // temporary. The dashed suffix, "notours", another stem and a link with a matching name must
    // all survive.
    QVERIFY(TestFiles::write(path(), "kept"));
    QVERIFY(TestFiles::write(path(QStringLiteral("state.json.aB3dE9")), "orphan"));
    QVERIFY(TestFiles::write(path(QStringLiteral("state.json.notours")), "other"));
    QVERIFY(TestFiles::write(path(QStringLiteral("state.json.ab-de9")), "other"));
    QVERIFY(TestFiles::write(path(QStringLiteral("other.json.aB3dE9")), "other"));
    // The link's name fits the temporary pattern, but cleanup must leave both the link and its
    // target.
    QFile::link(path(QStringLiteral("other.json.aB3dE9")), path(QStringLiteral("state.json.LinkXY")));

    {
        // While another Lock holds the lock, load still returns the file but skips cleanup, since
        // a live save may own the temporary.
        StateStore busy(path(), 1024);
        StateFile::Lock other(busy.lockPath());
        QCOMPARE(other.tryLock(), Status::Ok);
        QCOMPARE(busy.load().bytes, QByteArray("kept"));
        // Another writer may be mid-save: its temporary file is not ours to remove.
        QVERIFY(QFile::exists(path(QStringLiteral("state.json.aB3dE9"))));
    }

    StateStore store(path(), 1024);
    QCOMPARE(store.load().bytes, QByteArray("kept"));
    // QDir::System also lists broken links, so the link would still show up if its target had been
    // removed.
    const QStringList left = QDir(m_dir->path()).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    // Once the lock was free, load removed only "state.json.aB3dE9".
    QCOMPARE(left, QStringList({QStringLiteral("other.json.aB3dE9"), QStringLiteral("state.json"),
                                QStringLiteral("state.json.LinkXY"), QStringLiteral("state.json.ab-de9"),
                                QStringLiteral("state.json.notours")}));
}

void TestStateStore::killedSaveIsClearedAtLoad_data()
{
    QTest::addColumn<StateStore::Rules>("rules");
    // The first row cleans up under the store's own lock file; the second uses CreateFolder alone,
    // with no lock file, and load must still clear the leftover.
    QTest::newRow("own lock") << StateStore::allRules();
    QTest::newRow("covered by the writer lock") << StateStore::Rules(StateStore::Rule::CreateFolder);
}

void TestStateStore::killedSaveIsClearedAtLoad()
{
    QFETCH(StateStore::Rules, rules);
    QVERIFY(TestFiles::write(path(), "kept"));
    // The helper leaves what a save killed before its rename would leave: state.json untouched and
    // a temporary beside it holding the partial bytes.
    QVERIFY(TestFiles::killSaveBeforeRename(path(), "cut off"));
    QStringList names = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    QCOMPARE(names.size(), 2);
    // 17 is the 11 characters of "state.json." plus a six-character suffix; sorted by name, the
    // temporary comes second.
    QVERIFY2(names.at(1).startsWith(QLatin1String("state.json.")) && names.at(1).size() == 17, qPrintable(names.at(1)));
    QCOMPARE(TestFiles::read(path(names.at(1))), QByteArray("cut off"));

    StateStore store(path(), 1024, StateStore::Options{rules});
    QCOMPARE(store.load().bytes, QByteArray("kept"));
    // QDir::Hidden is included, so this also shows that no lock file or other leftover remains.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("state.json")});
    QCOMPARE(store.save("next"), Status::Ok);
}

void TestStateStore::removeFollowsTheSameRules()
{
    // remove compares just as save does: once "one" becomes "two" after load, remove returns
    // Changed and keeps the file. After a reload it succeeds, and a later save is Ok because the
    // store now expects no file.
    QVERIFY(TestFiles::write(path(), "one"));
    StateStore store(path(), 1024);
    store.load();
    QVERIFY(TestFiles::write(path(), "two"));
    QCOMPARE(store.remove(), Status::Changed);
    QVERIFY(QFile::exists(path()));
    store.load();
    QCOMPARE(store.remove(), Status::Ok);
    QVERIFY(!QFile::exists(path()));
    QCOMPARE(store.save("again"), Status::Ok);
}

void TestStateStore::retryAfterAFailedSync_data()
{
    QTest::addColumn<bool>("removing");
    QTest::addColumn<StateFile::Step>("step");
    QTest::addColumn<QByteArray>("left"); // on disk after the failure; "-" for missing
    // A failed file sync or a failed rename leaves the old "one". A folder sync fails only after
    // the rename, so "two" is already in place. A removal whose folder sync fails has already
    // deleted the file.
    QTest::newRow("save, the file's sync") << false << StateFile::Step::Sync << QByteArray("one");
    QTest::newRow("save, the folder's sync after the rename") << false << StateFile::Step::SyncDirectory << QByteArray("two");
    QTest::newRow("save, the rename") << false << StateFile::Step::Commit << QByteArray("one");
    QTest::newRow("remove, the folder's sync") << true << StateFile::Step::SyncDirectory << QByteArray("-");
}

// A failed sync is a failed save or removal, though after the rename or the removal the change is on disk
// already: the next save expects what the disk holds, so it neither takes that change for another
// writer's nor loses it.
void TestStateStore::retryAfterAFailedSync()
{
    QFETCH(bool, removing);
    QFETCH(StateFile::Step, step);
    QFETCH(QByteArray, left);
    QVERIFY(TestFiles::write(path(), "one"));
    StateStore store(path(), 1024);
    QCOMPARE(store.load().status, Status::Ok);
    {
        // The folder-sync fault is keyed to the folder's path; the other steps are keyed to the
        // file's path.
        const QString failing = step == StateFile::Step::SyncDirectory ? m_dir->path() : path();
        // The hook lives only in this block, and its destructor removes the fault before the
        // retry.
        StateFile::ScopedFaultHook hook(StateFile::failStep(step, failing));
        const Status status = removing ? store.remove() : store.save("two");
        // A failed rename reports CommitFailed and a failed sync reports SyncFailed; lastFailure
        // groups both as Write.
        QCOMPARE(status, step == StateFile::Step::Commit ? Status::CommitFailed : Status::SyncFailed);
        QCOMPARE(store.lastFailure(), StateStore::Failure::Write);
    }
    QCOMPARE(TestFiles::read(path()), left == "-" ? QByteArray("<unreadable>") : left);
    QCOMPARE(store.save("three"), Status::Ok);
    QCOMPARE(TestFiles::read(path()), QByteArray("three"));
}

void TestStateStore::failureNamesTheStep_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<Status>("status");
    QTest::addColumn<StateStore::Failure>("failure");
    // Several statuses collapse into one Failure: CommitFailed and TooLarge both map to Write.
    QTest::newRow("folder is a file") << "folder file" << Status::NotDirectory << StateStore::Failure::Folder;
    QTest::newRow("lock is a directory") << "lock directory" << Status::NotRegular << StateStore::Failure::LockAnomaly;
    QTest::newRow("lock is a link") << "lock link" << Status::Link << StateStore::Failure::LockAnomaly;
    QTest::newRow("lock held") << "lock held" << Status::Busy << StateStore::Failure::Busy;
    QTest::newRow("file changed") << "changed" << Status::Changed << StateStore::Failure::Changed;
    QTest::newRow("file unreadable") << "unreadable" << Status::OpenFailed << StateStore::Failure::Unreadable;
    QTest::newRow("commit fails") << "commit" << Status::CommitFailed << StateStore::Failure::Write;
    QTest::newRow("too large to write") << "large" << Status::TooLarge << StateStore::Failure::Write;
}

void TestStateStore::failureNamesTheStep()
{
    QFETCH(QString, setup);
    QFETCH(Status, status);
    QFETCH(StateStore::Failure, failure);
    // Only the "folder file" row points the store inside "plain", which is a regular file, so
    // preparing the folder returns NotDirectory.
    const QString file = setup == QLatin1String("folder file") ? path(QStringLiteral("plain/state.json")) : path();
    QVERIFY(TestFiles::write(path(QStringLiteral("plain")), "not a folder"));
    QVERIFY(TestFiles::write(path(), "one"));
    // The limit is 16, so the 17 bytes of the "large" row are TooLarge while "three" fits.
    StateStore store(file, 16);
    store.load();

    // The Lock object is built in every row but takes the lock only in "lock held".
    StateFile::Lock other(store.lockPath());
    std::unique_ptr<StateFile::ScopedFaultHook> hook;
    if (setup == QLatin1String("lock directory"))
        QVERIFY(QDir().mkdir(store.lockPath()));
    else if (setup == QLatin1String("lock link"))
        QVERIFY(QFile::link(path(QStringLiteral("elsewhere")), store.lockPath()));
    else if (setup == QLatin1String("lock held"))
        QCOMPARE(other.tryLock(), Status::Ok);
    else if (setup == QLatin1String("changed"))
        QVERIFY(TestFiles::write(path(), "two"));
    else if (setup == QLatin1String("unreadable"))
        hook = std::make_unique<StateFile::ScopedFaultHook>(StateFile::failStep(StateFile::Step::OpenRead, path()));
    else if (setup == QLatin1String("commit"))
        hook = std::make_unique<StateFile::ScopedFaultHook>(StateFile::failStep(StateFile::Step::Commit, path()));

    QCOMPARE(store.save(setup == QLatin1String("large") ? QByteArray(17, 'x') : QByteArray("three")), status);
    QCOMPARE(store.lastFailure(), failure);
    hook.reset();
    // Every row except "changed" leaves the original "one"; in "changed" the test itself wrote
    // "two".
    if (setup != QLatin1String("changed"))
        QCOMPARE(TestFiles::read(path()), QByteArray("one"));
    // In the "lock link" row the save must not create the file the link points to.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("elsewhere"))));
}

void TestStateStore::rulesLeaveOutSteps()
{
    // A store covered by the profile's writer lock: no lock file, no compare, the folder made 0700 but an
    // existing one left as it is.
    const QString file = m_dir->filePath(QStringLiteral("profile/preferences.json"));
    StateStore store(file, 64, StateStore::Options{StateStore::Rule::CreateFolder});
    QVERIFY(!store.load().exists);
    QCOMPARE(store.save("one"), Status::Ok);
    // Another Lock holds the lock and the file is edited by hand, yet save succeeds: with only
    // CreateFolder, neither lock nor compare is checked.
    StateFile::Lock other(store.lockPath());
    QCOMPARE(other.tryLock(), Status::Ok);
    QVERIFY(TestFiles::write(file, "changed by hand"));
    QCOMPARE(store.save("two"), Status::Ok);
    QCOMPARE(store.lastFailure(), StateStore::Failure::None);
    QCOMPARE(TestFiles::read(file), QByteArray("two"));
    const QString folder = QFileInfo(file).absolutePath();
    QCOMPARE(QFileInfo(folder).permissions() & 0x0077, QFileDevice::Permissions());
    // 0x7755 gives group and others read and execute. After the next save those bits remain, so an
    // existing folder keeps its mode.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7755)));
    QCOMPARE(store.save("three"), Status::Ok);
    QCOMPARE(QFileInfo(folder).permissions() & 0x0077, QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);

    // Without CreateFolder nothing makes the folder.
    StateStore bare(m_dir->filePath(QStringLiteral("missing/state.json")), 64, StateStore::Options{StateStore::Rules()});
    // With empty rules the missing parent is never made, opening the save file fails, and
    // lastFailure reports Write.
    QCOMPARE(bare.save("x"), Status::OpenSaveFailed);
    QCOMPARE(bare.lastFailure(), StateStore::Failure::Write);
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("missing"))));
}

void TestStateStore::swappedLinkIsRefusedEveryTime()
{
    // A racing thread keeps replacing the state file with a link to a secret and back. Every read
    // either sees the real file or refuses the link: the secret's bytes never come back.
    const QString secret = path(QStringLiteral("secret"));
    QVERIFY(TestFiles::write(secret, "secret bytes"));
    const QString real = path(QStringLiteral("real"));
    QVERIFY(TestFiles::write(real, "state bytes"));
    const QByteArray target = QFile::encodeName(path());
    const QByteArray linkStage = QFile::encodeName(path(QStringLiteral("stage-link")));
    const QByteArray fileStage = QFile::encodeName(path(QStringLiteral("stage-file")));
    // The target starts as a hard link to "real", so a plain read yields "state bytes".
    QVERIFY(::link(QFile::encodeName(real).constData(), target.constData()) == 0);

    std::atomic<bool> stop = false;
    // Each rename swaps the target in one step between a symlink to the secret and a hard link to
    // "real", so the kind of file at the path keeps changing under the reader.
    std::thread swapper([&] {
        while (!stop) {
            ::symlink(QFile::encodeName(secret).constData(), linkStage.constData());
            ::rename(linkStage.constData(), target.constData());
            ::link(QFile::encodeName(real).constData(), fileStage.constData());
            ::rename(fileStage.constData(), target.constData());
        }
    });
    int links = 0;
    int files = 0;
    for (int i = 0; i < 20000; ++i) {
        // Calls readBounded directly, without a store or lock, with a 1024-byte limit.
        const StateFile::ReadResult read = StateFile::readBounded(path(), 1024);
        if (read.status == Status::Link) {
            ++links;
            continue;
        }
        QCOMPARE(read.status, Status::Ok);
        // A read that finds no file is tolerated and counted as neither kind.
        if (read.exists) {
            QCOMPARE(read.bytes, QByteArray("state bytes"));
            ++files;
        }
    }
    stop = true;
    swapper.join();
    // Requiring both counters above zero shows the race really hit both states during the run.
    QVERIFY2(links > 0 && files > 0, qPrintable(QStringLiteral("links %1 files %2").arg(links).arg(files)));
}

void TestStateStore::uuidForms_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("uuid");
    QTest::addColumn<bool>("canonical");
    QTest::addColumn<bool>("lowerForm");
    QTest::addColumn<QString>("normalized");
    // Either letter case, no braces, nil included: the form the cloud copy's ids take.
    QTest::addColumn<bool>("anyCaseOrNil");
    const QString lower = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    // The columns are, in order, the expected results of isUuid, isCanonicalUuid,
    // hasLowerUuidForm, normalizeUuid and matchesUuid with UuidAnyCase and UuidNil.
    QTest::newRow("canonical") << lower << true << true << true << lower << true;
    QTest::newRow("upper") << lower.toUpper() << true << false << false << lower << true;
    QTest::newRow("mixed case") << QStringLiteral("0F8fad5b-D9cb-469f-a165-70867728950E") << true << false << false << lower
                                << true;
    // Braces pass isUuid and normalize, but matchesUuid with these flags rejects them.
    QTest::newRow("braced") << (u'{' + lower + u'}') << true << false << false << lower << false;
    QTest::newRow("braced upper") << (u'{' + lower.toUpper() + u'}') << true << false << false << lower << false;
    // Nil fails isUuid and normalizes to an empty string, yet it has the lower form and matches
    // once UuidNil is given.
    QTest::newRow("nil") << QStringLiteral("00000000-0000-0000-0000-000000000000") << false << false << true << QString()
                         << true;
    QTest::newRow("braced nil") << QStringLiteral("{00000000-0000-0000-0000-000000000000}") << false << false << false
                                << QString() << false;
    QTest::newRow("no dashes") << QStringLiteral("0f8fad5bd9cb469fa16570867728950e") << false << false << false << QString()
                               << false;
    QTest::newRow("dash moved") << QStringLiteral("0f8fad5bd-9cb-469f-a165-70867728950e") << false << false << false
                                << QString() << false;
    QTest::newRow("one brace") << (u'{' + lower) << false << false << false << QString() << false;
    // A trailing newline fails every check, so callers must trim input themselves.
    QTest::newRow("trailing newline") << (lower + u'\n') << false << false << false << QString() << false;
    QTest::newRow("not hex") << QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950g") << false << false << false << QString()
                             << false;
    QTest::newRow("parentheses") << (u'(' + lower + u')') << false << false << false << QString() << false;
    QTest::newRow("empty") << QString() << false << false << false << QString() << false;
}

void TestStateStore::uuidForms()
{
    QFETCH(QString, text);
    QFETCH(bool, uuid);
    QFETCH(bool, canonical);
    QFETCH(bool, lowerForm);
    QFETCH(QString, normalized);
    QFETCH(bool, anyCaseOrNil);
    QCOMPARE(Identity::isUuid(text), uuid);
    QCOMPARE(Identity::isCanonicalUuid(text), canonical);
    QCOMPARE(Identity::hasLowerUuidForm(text), lowerForm);
    QCOMPARE(Identity::normalizeUuid(text), normalized);
    QCOMPARE(Identity::matchesUuid(text, Identity::UuidAnyCase | Identity::UuidNil), anyCaseOrNil);
    // Every generated id must already be in canonical form.
    const QString fresh = Identity::newUuid();
    QVERIFY(Identity::isCanonicalUuid(fresh));
}

void TestStateStore::perPetFileStem()
{
    // sha256sum of the bytes ["p","o","x"]
    QCOMPARE(Identity::perPetFileStem(QStringLiteral("p"), QStringLiteral("o"), QStringLiteral("x")),
             QStringLiteral("977f83ea188f59e426a5f7a2f7455d2d3ba2358b64a854106608f86ecd6144ac"));
}

// Builds main on QCoreApplication with no GUI; the moc include is needed because the Q_OBJECT
// class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestStateStore)
#include "tst_statestore.moc"
