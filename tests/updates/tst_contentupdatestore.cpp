/*
 * Tests ContentUpdateStore::open and the path and file helpers it uses, each test against a fresh
 * temporary root supplied by a rig. Starting from the rig's valid options, a test breaks one
 * thing: an option, the layout of the root, the bytes of state.json or a path. It then compares
 * the exact exception message, and in most refusing cases checks that the files on disk are
 * unchanged. A first open lays out the root with releases, .readers and a compact state.json that
 * holds no current or previous release and a highest sequence of 0; a later open must accept that
 * layout and leave it untouched. Other tests kill a first open at each step and expect the next
 * open to finish the layout.
 */
#include "storecutoff.h"
#include "testfiles.h"
#include "updatesrig.h"

#include "storage/sha256hex.h"
#include "storage/statefile.h"
#include "updates/cachefiles.h"

#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QTest>

#include <sys/stat.h>

using PetUpdates::ContentUpdateStore;

namespace {

// Compact JSON carries no whitespace, so its bytes can be compared directly with what the store
// writes.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Builds a state document with all five keys. The trust hash is taken from the fixture's public
// key, which matches the state that newRootIsLaidOutAndReopened reads back from a first open.
QJsonObject stateWith(const QJsonValue &current, const QJsonValue &previous, const QJsonValue &highest)
{
    return {{QStringLiteral("schemaVersion"), 1},
            {QStringLiteral("trustSHA256"), sha256Hex(ReleaseFixture::publicKey())},
            {QStringLiteral("current"), current},
            {QStringLiteral("previous"), previous},
            {QStringLiteral("highestSequence"), highest}};
}

// Returns a copy with the key set, or removed when the value is undefined; for example,
// changed(initial, "previous", Undefined) drops the key for the missing-key row. The object is
// taken by value, so the caller's copy is left untouched.
QJsonObject changed(QJsonObject object, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

// Uses lstat, so a link reports its own mode, not its target's. The mask 07777 keeps the
// permission, setuid, setgid and sticky bits and drops the file-type bits; -1 means the path could
// not be examined.
int modeOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Well-formed release IDs with sequences 5 and 4, used as state pointers.
const QString kFive = QStringLiteral("5-0123456789abcdef");
const QString kFour = QStringLiteral("4-0123456789abcdef");

} // namespace

class TestContentUpdateStore : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<UpdatesRig> m_rig;

    // Opens with the rig's valid options and returns the thrown message, or an empty string if the
    // open succeeds; the store is discarded.
    QString openError()
    {
        return thrownBy([this] { ContentUpdateStore::open(m_rig->options()); });
    }

    // An opened root whose state.json is then replaced by the bytes.
    void prepareRootWithState(const QByteArray &state)
    {
        // The first open must succeed so that a full layout exists before the state is
        // overwritten.
        QCOMPARE(openError(), QString());
        QVERIFY(TestFiles::write(m_rig->statePath(), state));
    }

private slots:
    void init()
    {
        m_rig = std::make_unique<UpdatesRig>();
        // Tests that only need the temporary folder, with no root, start from here.
        QVERIFY(m_rig->temp.isValid());
    }

    void cleanup()
    {
        m_rig.reset();
    }

    // Each row breaks one option and expects "Invalid update options". The rows refuse keys of 31
    // and 33 bytes, client builds of 0 and 10^9, a sequence floor of 0 and an empty validator
    // list.
    void invalidOptions_data()
    {
        QTest::addColumn<int>("keyBytes");
        QTest::addColumn<int>("clientBuild");
        QTest::addColumn<qint64>("sequenceFloor");
        QTest::addColumn<bool>("validators");
        QTest::newRow("31-byte key") << 31 << 11 << qint64(1) << true;
        QTest::newRow("33-byte key") << 33 << 11 << qint64(1) << true;
        QTest::newRow("client build 0") << 32 << 0 << qint64(1) << true;
        QTest::newRow("client build 10^9") << 32 << 1000000000 << qint64(1) << true;
        QTest::newRow("sequence floor 0") << 32 << 11 << qint64(0) << true;
        QTest::newRow("no validators") << 32 << 11 << qint64(1) << false;
    }

    void invalidOptions()
    {
        QFETCH(int, keyBytes);
        QFETCH(int, clientBuild);
        QFETCH(qint64, sequenceFloor);
        QFETCH(bool, validators);
        ContentUpdateStore::Options options = m_rig->options();
        // With truncation on, leftJustified cuts the key or pads it with 'k', so it ends up
        // exactly keyBytes long.
        options.publicKey = options.publicKey.leftJustified(keyBytes, 'k', true);
        options.clientBuild = clientBuild;
        options.sequenceFloor = sequenceFloor;
        if (!validators)
            options.validators.clear();
        QCOMPARE(thrownBy([&] { ContentUpdateStore::open(options); }), QStringLiteral("Invalid update options"));
        // Invalid options are refused before the root is created.
        QVERIFY(!QFileInfo::exists(m_rig->root()));
    }

    void newRootIsLaidOutAndReopened()
    {
        std::unique_ptr<ContentUpdateStore> first = ContentUpdateStore::open(m_rig->options());
        // The file on disk must match the compact initial state byte for byte.
        QCOMPARE(TestFiles::read(m_rig->statePath()), compact(stateWith(QJsonValue::Null, QJsonValue::Null, 0)));
        QCOMPARE(first->readStateFile(), stateWith(QJsonValue::Null, QJsonValue::Null, 0));
        // Folders are owner-only (0700) and the state file is owner read/write (0600).
        QCOMPARE(modeOf(m_rig->root()), 0700);
        QCOMPARE(modeOf(m_rig->root() + QStringLiteral("/releases")), 0700);
        QCOMPARE(modeOf(m_rig->root() + QStringLiteral("/.readers")), 0700);
        QCOMPARE(modeOf(m_rig->statePath()), 0600);
        // The update lock is held only while an operation runs.
        QVERIFY(!QFileInfo::exists(m_rig->root() + QStringLiteral("/.update.lock")));

        const QMap<QString, QByteArray> before = TestFiles::tree(m_rig->root());
        // Reopening an existing root must change nothing on disk.
        std::unique_ptr<ContentUpdateStore> second = ContentUpdateStore::open(m_rig->options());
        QCOMPARE(TestFiles::tree(m_rig->root()), before);
        // Each open gets its own instance ID, even for the same root.
        QVERIFY(first->instanceId() != second->instanceId());
    }

    void refusedRoots_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        // Without its state, a root that holds more than a first open writes stays as it is: made anew,
        // its highest sequence would let an older release in again.
        QTest::newRow("state removed") << QStringLiteral("no state") << QStringLiteral("Missing, special or oversized resource");
        QTest::newRow("no state beside a release") << QStringLiteral("no state, a release")
                                                   << QStringLiteral("Missing, special or oversized resource");
        // The rows below each build one kind of unusable root.
        QTest::newRow("a file") << QStringLiteral("file") << QStringLiteral("Cache root is not directory");
        QTest::newRow("a link to a directory") << QStringLiteral("link") << QStringLiteral("Symlink/junction rejected");
        QTest::newRow("below a link") << QStringLiteral("linked parent") << QStringLiteral("Symlink/junction rejected");
        // Only the last directory is created, so a root whose parent is missing is refused.
        QTest::newRow("parent missing") << QStringLiteral("no parent") << QStringLiteral("Cannot create new directory");
        // A root that lost its releases folder is not rebuilt; it is reported as preserved.
        QTest::newRow("releases missing") << QStringLiteral("no releases") << QStringLiteral("Cache releases missing; preserved");
        QTest::newRow("reader leases a file") << QStringLiteral("readers file") << QStringLiteral("Reader leases must be a directory");
        QTest::newRow("update lock held") << QStringLiteral("locked") << QStringLiteral("Resource cache busy");
    }

    void refusedRoots()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        const QString root = m_rig->root();
        const QString elsewhere = m_rig->temp.path() + QStringLiteral("/elsewhere");
        ContentUpdateStore::Options options = m_rig->options();
        // A second lock on the root's update-lock path. It is taken only in the "locked" row, to
        // make the store's open find the lock busy.
        StateFile::Lock holder(root + QStringLiteral("/.update.lock"));
        if (setup == QLatin1String("no state, a release")) {
            // A release folder with no state file beside it.
            QVERIFY(QDir().mkpath(root + QStringLiteral("/releases/1-0123456789abcdef")));
        } else if (setup == QLatin1String("file")) {
            QVERIFY(TestFiles::write(root, "not a folder"));
        } else if (setup == QLatin1String("link")) {
            QVERIFY(QDir().mkdir(elsewhere));
            QVERIFY(QFile::link(elsewhere, root));
        } else if (setup == QLatin1String("linked parent")) {
            QVERIFY(QDir().mkdir(elsewhere));
            QVERIFY(QFile::link(elsewhere, root));
            // The root now lies below a link, which open refuses.
            options.root = root + QStringLiteral("/inner");
        } else if (setup == QLatin1String("no parent")) {
            options.root = root + QStringLiteral("/missing/inner");
        } else {
            // The remaining rows damage a root that a first open has fully laid out.
            QCOMPARE(openError(), QString());
            if (setup == QLatin1String("no state"))
                QVERIFY(QFile::remove(m_rig->statePath()));
            else if (setup == QLatin1String("no releases"))
                QVERIFY(QDir(root + QStringLiteral("/releases")).removeRecursively());
            else if (setup == QLatin1String("readers file"))
                QVERIFY(QDir(root + QStringLiteral("/.readers")).removeRecursively() && TestFiles::write(root + QStringLiteral("/.readers"), "x"));
            else
                QCOMPARE(holder.tryLock(), StateFile::Status::Ok);
        }
        // The whole temporary folder is snapshotted, not just the root, because several rows put a
        // link or a file at the root's own path.
        const QMap<QString, QByteArray> before = TestFiles::tree(m_rig->temp.path());
        QCOMPARE(thrownBy([&] { ContentUpdateStore::open(options); }), message);
        // A refused root is left exactly as it was.
        QCOMPARE(TestFiles::tree(m_rig->temp.path()), before);
    }

    void lockOfAnEndedProcessIsTakenOver()
    {
        QCOMPARE(openError(), QString());
        // Leaves a lock file made by a process that has since ended; the next open must take it
        // over instead of reporting the cache busy.
        QVERIFY(TestFiles::createThenKill(m_rig->root() + QStringLiteral("/.update.lock")));
        QCOMPARE(openError(), QString());
    }

    // A first open killed at each of its steps leaves a root that the next open finishes, whatever the
    // kill left: the root alone, the update lock, an empty releases folder, the state's save file.
    void interruptedFirstOpenIsFinished_data()
    {
        // The step is the point of the operation at which the store is killed, and the path is the
        // one that step acts on, with "@" standing for the root.
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("path");
        // Killed right after making the root, before anything is inside it.
        QTest::newRow("root made") << QStringLiteral("AfterMakeDirectory") << QStringLiteral("@");
        QTest::newRow("releases about to be made") << QStringLiteral("BeforeMakeDirectory") << QStringLiteral("@/releases");
        QTest::newRow("releases made") << QStringLiteral("AfterMakeDirectory") << QStringLiteral("@/releases");
        QTest::newRow("state save file opened") << QStringLiteral("OpenSave") << QStringLiteral("@/state.json");
        QTest::newRow("state written") << QStringLiteral("Write") << QStringLiteral("@/state.json");
        QTest::newRow("state synced") << QStringLiteral("Sync") << QStringLiteral("@/state.json");
        QTest::newRow("state about to be renamed") << QStringLiteral("Commit") << QStringLiteral("@/state.json");
        QTest::newRow("state in place") << QStringLiteral("AfterRename") << QStringLiteral("@/state.json");
        QTest::newRow("reader leases made") << QStringLiteral("AfterMakeDirectory") << QStringLiteral("@/.readers");
    }

    void interruptedFirstOpenIsFinished()
    {
        QFETCH(QString, step);
        QFETCH(QString, path);
        QVERIFY(killStoreAt(*m_rig, step, path));
        // Every row kills after the root exists, so the next open always finds a folder.
        QVERIFY(QFileInfo(m_rig->root()).isDir());
        std::unique_ptr<ContentUpdateStore> store;
        // The store is kept, so its state can be read back.
        QCOMPARE(thrownBy([&] { store = ContentUpdateStore::open(m_rig->options()); }), QString());
        // The finished root holds the same initial state as an undisturbed first open writes.
        QCOMPARE(store->readStateFile(), stateWith(QJsonValue::Null, QJsonValue::Null, 0));
        // Laid out as a first open lays out a root, with nothing of the killed one left over.
        QCOMPARE(QDir(m_rig->root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 (QStringList {QStringLiteral(".readers"), QStringLiteral("releases"), QStringLiteral("state.json")}));
        // Modes must be the same as a first open sets, whatever the killed open left.
        QCOMPARE(modeOf(m_rig->root()), 0700);
        QCOMPARE(modeOf(m_rig->root() + QStringLiteral("/releases")), 0700);
        QCOMPARE(modeOf(m_rig->statePath()), 0600);
    }

    // Each row writes these bytes as state.json over a fully laid-out root. An empty message means
    // open accepts them.
    void stateDocument_data()
    {
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<QString>("message");
        const QJsonObject initial = stateWith(QJsonValue::Null, QJsonValue::Null, 0);
        const QByteArray initialBytes = compact(initial);
        // Trailing spaces pad the state to exactly 4096 bytes, which is accepted, while 4097 bytes
        // is refused. The bound counts the file's bytes, whitespace included.
        QTest::newRow("4096 bytes") << initialBytes + QByteArray(4096 - initialBytes.size(), ' ') << QString();
        QTest::newRow("4097 bytes") << initialBytes + QByteArray(4097 - initialBytes.size(), ' ')
                                    << QStringLiteral("Missing, special or oversized resource");
        // A state written for another release key is refused and kept as it is.
        QTest::newRow("another release key")
            << compact(changed(initial, QStringLiteral("trustSHA256"), sha256Hex("another key")))
            << QStringLiteral("Cache schema/trust incompatible; preserved");
        // schemaVersion must be exactly the integer 1: both 2 and 1.5 are refused.
        QTest::newRow("schema 2") << compact(changed(initial, QStringLiteral("schemaVersion"), 2)) << QStringLiteral("Invalid integer metadata");
        QTest::newRow("schema 1.5") << compact(changed(initial, QStringLiteral("schemaVersion"), 1.5)) << QStringLiteral("Invalid integer metadata");
        QTest::newRow("highest -1") << compact(changed(initial, QStringLiteral("highestSequence"), -1)) << QStringLiteral("Invalid integer metadata");
        // 2^53 is the first integer from which doubles no longer hold every integer exactly; the
        // state refuses it.
        QTest::newRow("highest 2^53") << compact(changed(initial, QStringLiteral("highestSequence"), 9007199254740992.0))
                                      << QStringLiteral("Invalid integer metadata");
        // The sequence in a pointer ID must not exceed highestSequence: a pointer at 5 is refused
        // under a highest of 4 but accepted at 5.
        QTest::newRow("current ahead of highest") << compact(stateWith(kFive, QJsonValue::Null, 4)) << QStringLiteral("Invalid cache release pointer");
        QTest::newRow("current at highest") << compact(stateWith(kFive, kFour, 5)) << QString();
        QTest::newRow("previous ahead of highest") << compact(stateWith(QJsonValue::Null, kFive, 4)) << QStringLiteral("Invalid cache release pointer");
        QTest::newRow("malformed pointer") << compact(stateWith(QStringLiteral("5-XYZ"), QJsonValue::Null, 5)) << QStringLiteral("Invalid cache release pointer");
        QTest::newRow("pointer a number") << compact(stateWith(5, QJsonValue::Null, 5)) << QStringLiteral("Invalid cache release pointer");
        // previous may be set while current is null, but it must never equal current.
        QTest::newRow("previous equals current") << compact(stateWith(kFive, kFive, 5)) << QStringLiteral("Duplicate cache pointers");
        QTest::newRow("previous without current") << compact(stateWith(QJsonValue::Null, kFive, 5)) << QString();
        QTest::newRow("extra key") << compact(changed(initial, QStringLiteral("note"), 1)) << QStringLiteral("Unknown metadata field");
        // The document's bounds come before its keys are looked at.
        QTest::newRow("extra key nested") << compact(changed(initial, QStringLiteral("note"), QJsonArray {QJsonArray()}))
                                          << QStringLiteral("JSON nesting exceeds bound");
        // Three extra keys break the value-count bound, and that bound is reported instead of the
        // unknown keys.
        QTest::newRow("three extra keys") << compact(changed(changed(changed(initial, QStringLiteral("a"), 1), QStringLiteral("b"), 1),
                                                             QStringLiteral("c"), 1))
                                          << QStringLiteral("JSON value count exceeds bound");
        QTest::newRow("missing key") << compact(changed(initial, QStringLiteral("previous"), QJsonValue::Undefined))
                                     << QStringLiteral("Missing metadata field");
        // Inserts a second "current" key at the start of the object text; a JSON object parser
        // would merge the two keys, so the store must catch the duplicate in the raw text.
        QTest::newRow("duplicate key") << QByteArray(initialBytes).replace("{", "{\"current\":null,") << QStringLiteral("Duplicate JSON key");
    }

    void stateDocument()
    {
        QFETCH(QByteArray, state);
        QFETCH(QString, message);
        prepareRootWithState(state);
        // Taken after the state is written, so it includes the bad state itself.
        const QMap<QString, QByteArray> before = TestFiles::tree(m_rig->root());
        QCOMPARE(openError(), message);
        // A refused state leaves the root exactly as it was.
        QCOMPARE(TestFiles::tree(m_rig->root()), before);
    }

    void linkedState()
    {
        QCOMPARE(openError(), QString());
        const QString target = m_rig->temp.path() + QStringLiteral("/state-elsewhere.json");
        // The state's bytes stay valid; only the way they are reached changes.
        QVERIFY(QFile::rename(m_rig->statePath(), target));
        QVERIFY(QFile::link(target, m_rig->statePath()));
        QCOMPARE(openError(), QStringLiteral("Symlink/junction rejected"));
    }

    // "@" is the temporary folder, where "real" is a folder, "link" a link to it and "file" a file. Links
    // from the root down are refused; one above the root (a linked home folder) is the system's.
    void cleanPaths_data()
    {
        // Each row checks a path against a root. An empty message means the path is accepted.
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        // The parts of the path below the root need not exist.
        QTest::newRow("missing below the root") << QStringLiteral("@") << QStringLiteral("@/a/b") << QString();
        QTest::newRow("the root itself") << QStringLiteral("@") << QStringLiteral("@") << QString();
        // The link lies above the given root, so it is accepted.
        QTest::newRow("a link above the root") << QStringLiteral("@/link/inner") << QStringLiteral("@/link/inner/b") << QString();
        QTest::newRow("parent step") << QStringLiteral("@") << QStringLiteral("@/a/../b") << QStringLiteral("Clean absolute path required");
        QTest::newRow("doubled slash") << QStringLiteral("@") << QStringLiteral("@/a//b") << QStringLiteral("Clean absolute path required");
        QTest::newRow("dot step") << QStringLiteral("@") << QStringLiteral("@/a/./b") << QStringLiteral("Clean absolute path required");
        QTest::newRow("trailing slash") << QStringLiteral("@") << QStringLiteral("@/a/") << QStringLiteral("Clean absolute path required");
        QTest::newRow("NUL") << QStringLiteral("@") << QStringLiteral("@/a") + QChar(0) << QStringLiteral("Clean absolute path required");
        QTest::newRow("relative") << QStringLiteral("@") << QStringLiteral("relative/path") << QStringLiteral("Clean absolute path required");
        // The file system root is refused as a root.
        QTest::newRow("the system root") << QStringLiteral("/") << QStringLiteral("/") << QStringLiteral("Clean absolute path required");
        // A path outside the given root is refused, here a file next to the root.
        QTest::newRow("outside the root") << QStringLiteral("@/real") << QStringLiteral("@/file") << QStringLiteral("Clean absolute path required");
        QTest::newRow("link on the way") << QStringLiteral("@") << QStringLiteral("@/link/b") << QStringLiteral("Symlink/junction rejected");
        QTest::newRow("the link itself") << QStringLiteral("@") << QStringLiteral("@/link") << QStringLiteral("Symlink/junction rejected");
        QTest::newRow("the root a link") << QStringLiteral("@/link") << QStringLiteral("@/link/inner") << QStringLiteral("Symlink/junction rejected");
        // A file is accepted as the last name in a path but refused as a step along the way.
        QTest::newRow("file on the way") << QStringLiteral("@") << QStringLiteral("@/file/b") << QStringLiteral("Parent is not directory");
        QTest::newRow("a file itself") << QStringLiteral("@") << QStringLiteral("@/file") << QString();
    }

    void cleanPaths()
    {
        QFETCH(QString, root);
        QFETCH(QString, path);
        QFETCH(QString, message);
        const QString folder = m_rig->temp.path();
        // Builds the layout the rows' "@" paths refer to: a real folder with an inner folder, a
        // link to it and a plain file.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/real/inner")));
        QVERIFY(QFile::link(folder + QStringLiteral("/real"), folder + QStringLiteral("/link")));
        QVERIFY(TestFiles::write(folder + QStringLiteral("/file"), "x"));
        // Replaces the "@" placeholder in each row's paths with the test's own temporary folder.
        root.replace(QLatin1Char('@'), folder);
        path.replace(QLatin1Char('@'), folder);
        QCOMPARE(thrownBy([&] { PetUpdates::requireCleanAbsolutePath(root, path); }), message);
    }

    // Each row places one kind of entry at the read path and reads it with a byte limit. The file
    // rows use a 10-byte file, so a limit of 10 is accepted and 9 is refused.
    void cacheFileReads_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QString>("message");
        QTest::newRow("file within the limit") << QStringLiteral("file") << qint64(100) << QString();
        QTest::newRow("file at the limit") << QStringLiteral("file") << qint64(10) << QString();
        QTest::newRow("file over the limit") << QStringLiteral("file") << qint64(9) << QStringLiteral("Missing, special or oversized resource");
        QTest::newRow("empty file") << QStringLiteral("empty") << qint64(10) << QString();
        QTest::newRow("missing") << QStringLiteral("missing") << qint64(10) << QStringLiteral("Missing, special or oversized resource");
        QTest::newRow("directory") << QStringLiteral("directory") << qint64(10) << QStringLiteral("Missing, special or oversized resource");
        QTest::newRow("FIFO") << QStringLiteral("fifo") << qint64(10) << QStringLiteral("Missing, special or oversized resource");
        QTest::newRow("link to a file") << QStringLiteral("link") << qint64(10) << QStringLiteral("Symlink/junction rejected");
        QTest::newRow("the root itself") << QStringLiteral("root") << qint64(10) << QStringLiteral("Missing, special or oversized resource");
    }

    void cacheFileReads()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, limit);
        QFETCH(QString, message);
        // The "missing" kind leaves nothing at this path.
        QString path = m_rig->temp.path() + QStringLiteral("/entry");
        const QString target = m_rig->temp.path() + QStringLiteral("/target");
        // Written for every row, so the link row points at a real 10-byte file and is refused only
        // for being a link.
        QVERIFY(TestFiles::write(target, "0123456789"));
        if (kind == QLatin1String("root"))
            path = m_rig->temp.path();
        else if (kind == QLatin1String("file"))
            QVERIFY(TestFiles::write(path, "0123456789"));
        else if (kind == QLatin1String("empty"))
            QVERIFY(TestFiles::write(path, QByteArray()));
        else if (kind == QLatin1String("directory"))
            QVERIFY(QDir().mkdir(path));
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(target, path));
        QByteArray bytes;
        // The temporary folder serves as the cache root, so the "root" row reads the cache root
        // itself.
        QCOMPARE(thrownBy([&] { bytes = PetUpdates::readCacheFile(m_rig->temp.path(), path, limit); }), message);
        // On success the bytes equal the file's contents; on refusal they stay empty.
        QCOMPARE(bytes, message.isEmpty() ? TestFiles::read(path) : QByteArray());
    }

    void newFilesNeverReplaceAnything()
    {
        const QString folder = m_rig->temp.path();
        const QString path = folder + QStringLiteral("/published");
        // The new file is created with owner read/write only (0600).
        PetUpdates::publishFileAtomically(folder, path, "first");
        QCOMPARE(TestFiles::read(path), QByteArray("first"));
        QCOMPARE(modeOf(path), 0600);
        // An existing destination is refused, and its content stays "first".
        QCOMPARE(thrownBy([&] { PetUpdates::publishFileAtomically(folder, path, "second"); }), QStringLiteral("Resource destination exists"));
        // The link's target does not exist, yet the dangling link is still refused.
        QVERIFY(QFile::link(folder + QStringLiteral("/nowhere"), folder + QStringLiteral("/dangling")));
        QCOMPARE(thrownBy([&] { PetUpdates::publishFileAtomically(folder, folder + QStringLiteral("/dangling"), "x"); }),
                 QStringLiteral("Symlink/junction rejected"));
        QCOMPARE(TestFiles::read(path), QByteArray("first"));
        // No temporary file is left beside it.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(), 2);
        // An existing name is refused, even when it is a file rather than a folder.
        QCOMPARE(thrownBy([&] { PetUpdates::createRestrictedDirectory(folder, path); }), QStringLiteral("Cannot create new directory"));
        // Only the last name is made.
        QCOMPARE(thrownBy([&] { PetUpdates::createRestrictedDirectory(folder, folder + QStringLiteral("/a/b")); }),
                 QStringLiteral("Cannot create new directory"));
        // The refused nested creation left no intermediate folder behind.
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/a")));
    }
};

QTEST_GUILESS_MAIN(TestContentUpdateStore)
#include "tst_contentupdatestore.moc"
