/*
 * Tests ContentUpdateStore activation, opening of the current release and maintain() pruning on a
 * directory tree that UpdatesRig creates fresh for each test. Releases are published and activated
 * in sequence order, then state.json, stored files, lease files under .readers or extra entries
 * under releases are changed directly to set up each case. The tests check that stale or changed
 * snapshots are refused, that the state file stays whole under write faults and a held lock, that
 * opening falls back to the previous release when the current one is broken, and that pruning
 * limits, defers or refuses removals. A helper child process killed at each point it reports
 * checks what a restart finds.
 */
#include "testfiles.h"
#include "updatesrig.h"

#include "storage/identity.h"
#include "storage/statefile.h"

#include <QProcess>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using PetUpdates::ContentSnapshot;
using PetUpdates::ContentUpdateStore;
using PetUpdates::MaintenanceReport;

namespace {

QSet<QString> setOf(const QStringList &list)
{
    // Sets make the comparisons independent of the order in which the store lists releases.
    return QSet<QString>(list.begin(), list.end());
}

} // namespace

class TestReleaseMaintenance : public QObject
{
    Q_OBJECT

private:
    // Created by init and destroyed by cleanup, so each test slot starts from an empty store.
    std::unique_ptr<UpdatesRig> m_rig;

    // Publishes and activates releases 1..count; their ids in order.
    QStringList activateReleases(int count)
    {
        // Sequence numbers start at 1 and each release carries its number as content; an empty id
        // in the list marks a step that failed, which callers check.
        QStringList ids;
        for (int sequence = 1; sequence <= count; ++sequence)
            ids.append(m_rig->publishAndActivate(smallRelease(sequence, QByteArray::number(sequence))));
        return ids;
    }

    void writeState(const QJsonValue &current, const QJsonValue &previous, qint64 highest)
    {
        // Keeps the other state fields and rewrites only these three, to create states that
        // activation itself never writes, such as no current release.
        QJsonObject state = m_rig->state();
        state.insert(QStringLiteral("current"), current);
        state.insert(QStringLiteral("previous"), previous);
        state.insert(QStringLiteral("highestSequence"), highest);
        QVERIFY(TestFiles::write(m_rig->statePath(), QJsonDocument(state).toJson(QJsonDocument::Compact)));
    }

    // Releases 1 to 3 activated, release 4 published; its id.
    QString prepareActivation()
    {
        // Returns an empty id when any activation failed, so callers can stop with QVERIFY.
        if (activateReleases(3).contains(QString()))
            return QString();
        // Release 4 is published but left pending.
        return m_rig->publish(smallRelease(4, "four")).value.snapshot.releaseId();
    }

    // The cut-off child on the rig's store; whether it was killed, and what it printed.
    QPair<bool, QStringList> cutOff(const QString &releaseId, int stopAt, const QString &action = QStringLiteral("kill"))
    {
        QProcess child;
        // The child gets the store root, a release id, the point to stop at and an action; with -1
        // it never stops and runs to the end.
        child.start(QStringLiteral(MIPO_MAINTENANCE_CUTOFF_PROGRAM), {m_rig->root(), releaseId, QString::number(stopAt), action});
        // A child that does not finish within 30 s counts as not killed and reports no lines.
        if (!child.waitForFinished(30000))
            return {false, {}};
        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // A crash exit means the child was killed at the chosen point; its lines name the points
        // passed ("point ..."), removals ("removed ...") and, for rewrite, the release it named
        // ("named ...").
        return {child.exitStatus() == QProcess::CrashExit, lines};
    }

    QString leasePath(const QString &releaseId) const
    {
        // Lease files are named release id, hyphen, reader uuid, ".lock", under .readers.
        return m_rig->root() + QStringLiteral("/.readers/") + releaseId + QLatin1Char('-') + Identity::newUuid()
            + QStringLiteral(".lock");
    }

private slots:
    void init()
    {
        m_rig = std::make_unique<UpdatesRig>();
        QVERIFY(m_rig->start());
    }

    void cleanup()
    {
        m_rig.reset();
    }

    void activation()
    {
        UpdatesRig &rig = *m_rig;
        // publish returns a snapshot without activating it.
        const ContentSnapshot two = rig.publish(smallRelease(2, "two")).value.snapshot;
        const ContentSnapshot three = rig.publish(smallRelease(3, "three")).value.snapshot;
        QVERIFY(!two.isEmpty() && !three.isEmpty());
        rig.store().activate(three);
        const QByteArray state = TestFiles::read(rig.statePath());
        // Again: nothing changes.
        rig.store().activate(three);
        // Activating the already current release again leaves state.json byte for byte the same.
        QCOMPARE(TestFiles::read(rig.statePath()), state);
        // The older pending release can no longer be activated.
        QCOMPARE(thrownBy([&] { rig.store().activate(two); }), QStringLiteral("Resource activation replay rejected"));
        // A default snapshot belongs to no store.
        QCOMPARE(thrownBy([&] { rig.store().activate(ContentSnapshot()); }), QStringLiteral("Foreign/stale resource snapshot"));
        // A snapshot of an earlier store object, even on the same root.
        rig.reopen();
        const ContentSnapshot four = rig.publish(smallRelease(4, "four")).value.snapshot;
        QVERIFY(!four.isEmpty());
        rig.reopen();
        QCOMPARE(thrownBy([&] { rig.store().activate(four); }), QStringLiteral("Foreign/stale resource snapshot"));
        // The refused activations of two and four left the state as it was after three.
        QCOMPARE(TestFiles::read(rig.statePath()), state);
    }

    // What was checked when the snapshot was opened is checked again at activation: a release that
    // changed since is refused, the state stays and the current release still opens.
    void activationRefusesAChangedRelease_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("snapshot of other document bytes") << QStringLiteral("document") << QStringLiteral("Snapshot changed before activation");
        QTest::newRow("a stored file damaged") << QStringLiteral("damaged") << QStringLiteral("Stored resource digest/size mismatch");
        QTest::newRow("the stored release removed") << QStringLiteral("removed") << QStringLiteral("Missing, special or oversized resource");
    }

    void activationRefusesAChangedRelease()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        UpdatesRig &rig = *m_rig;
        const QString id1 = rig.publishAndActivate(smallRelease(1, "one"));
        ContentSnapshot two = rig.publish(smallRelease(2, "two")).value.snapshot;
        QVERIFY(!two.isEmpty());
        if (change == QLatin1String("document")) {
            // The same release id and store, but not the bytes stored under that id.
            ContentSnapshot::Data data = two.require();
            // A copy of the snapshot's data with one byte appended, so id and store match but the
            // bytes differ from the stored document.
            data.document.append(' ');
            two = ContentSnapshot(std::make_shared<const ContentSnapshot::Data>(std::move(data)));
        } else if (change == QLatin1String("damaged")) {
            QVERIFY(UpdatesRig::damage(rig.storedFile(two.releaseId(), QStringLiteral("K7"), QStringLiteral("page_01.png"))));
        } else {
            QVERIFY(QDir(rig.releaseDirectory(two.releaseId())).removeRecursively());
        }
        // Each change must be found again at activation; the state bytes stay and release 1
        // remains current.
        const QByteArray state = TestFiles::read(rig.statePath());
        QCOMPARE(thrownBy([&] { rig.store().activate(two); }), message);
        QCOMPARE(TestFiles::read(rig.statePath()), state);
        QCOMPARE(rig.store().openCurrent().releaseId(), id1);
    }

    // A state write that fails at any step, a full disk or an I/O error among them, leaves the old state
    // whole and nothing beside it; the activation reports it and can be done again.
    void activationThatCannotWriteChangesNothing_data()
    {
        QTest::addColumn<StateFile::Step>("step");
        QTest::addColumn<int>("error");
        QTest::newRow("save file not opened") << StateFile::Step::OpenSave << EACCES;
        QTest::newRow("write on a full disk") << StateFile::Step::Write << ENOSPC;
        QTest::newRow("write with an I/O error") << StateFile::Step::Write << EIO;
        QTest::newRow("sync on a full disk") << StateFile::Step::Sync << ENOSPC;
        QTest::newRow("sync with an I/O error") << StateFile::Step::Sync << EIO;
        QTest::newRow("rename refused") << StateFile::Step::Commit << EIO;
    }

    void activationThatCannotWriteChangesNothing()
    {
        QFETCH(StateFile::Step, step);
        QFETCH(int, error);
        UpdatesRig &rig = *m_rig;
        const QString id1 = rig.publishAndActivate(smallRelease(1, "one"));
        const ContentSnapshot two = rig.publish(smallRelease(2, "two")).value.snapshot;
        const QByteArray state = TestFiles::read(rig.statePath());
        {
            // The hook stays installed only for this scope; it makes the chosen write step fail
            // with the chosen errno.
            StateFile::ScopedFaultHook fail(StateFile::failStep(step, rig.statePath(), error));
            QCOMPARE(thrownBy([&] { rig.store().activate(two); }), QStringLiteral("Cannot atomically publish state"));
        }
        QCOMPARE(TestFiles::read(rig.statePath()), state);
        // No temporary or save file may remain beside state.json, hidden files included.
        QCOMPARE(QDir(rig.root()).entryList({QStringLiteral("state.json*")}, QDir::Files | QDir::Hidden | QDir::System),
                 QStringList {QStringLiteral("state.json")});
        {
            // While another lock holder has .update.lock, activation is refused before any write.
            StateFile::Lock otherProcess(rig.root() + QStringLiteral("/.update.lock"));
            QCOMPARE(otherProcess.tryLock(), StateFile::Status::Ok);
            QCOMPARE(thrownBy([&] { rig.store().activate(two); }), QStringLiteral("Resource cache busy"));
        }
        QCOMPARE(TestFiles::read(rig.statePath()), state);
        QCOMPARE(rig.store().openCurrent().releaseId(), id1);
        // With the hook and the lock gone, the same snapshot activates, so the failed attempts did
        // not use it up.
        rig.store().activate(two);
        QCOMPARE(rig.store().openCurrent().releaseId(), two.releaseId());
    }

    void openingTheCurrentRelease_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("opened");  // index of the release that opens, -1 none
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("current intact") << QStringLiteral("intact") << 1 << false;
        QTest::newRow("current damaged, previous intact") << QStringLiteral("current damaged") << 0 << true;
        QTest::newRow("current removed, previous intact") << QStringLiteral("current removed") << 0 << true;
        QTest::newRow("both damaged") << QStringLiteral("both damaged") << -1 << false;
        QTest::newRow("no current, previous set") << QStringLiteral("previous only") << 0 << true;
        QTest::newRow("nothing activated") << QStringLiteral("none") << -1 << false;
    }

    void openingTheCurrentRelease()
    {
        QFETCH(QString, setup);
        QFETCH(int, opened);
        QFETCH(bool, rewritten);
        UpdatesRig &rig = *m_rig;
        // After two activations ids[1] is current and ids[0] previous.
        const QStringList ids = activateReleases(2);
        const auto page = [&rig](const QString &id) { return rig.storedFile(id, QStringLiteral("K7"), QStringLiteral("page_01.png")); };
        if (setup == QLatin1String("current damaged")) {
            QVERIFY(UpdatesRig::damage(page(ids.at(1))));
        } else if (setup == QLatin1String("current removed")) {
            QVERIFY(QDir(rig.releaseDirectory(ids.at(1))).removeRecursively());
        } else if (setup == QLatin1String("both damaged")) {
            QVERIFY(UpdatesRig::damage(page(ids.at(0))) && UpdatesRig::damage(page(ids.at(1))));
        } else if (setup == QLatin1String("previous only")) {
            // A state with no current release that still names ids[0] as previous.
            writeState(QJsonValue::Null, ids.at(0), 2);
        } else if (setup == QLatin1String("none")) {
            writeState(QJsonValue::Null, QJsonValue::Null, 2);
        }
        const QJsonObject before = rig.state();
        // Reopening makes openCurrent read the changed files from disk.
        rig.reopen();
        const ContentSnapshot current = rig.store().openCurrent();
        QCOMPARE(current.releaseId(), opened < 0 ? QString() : ids.at(opened));
        QJsonObject expected = before;
        // When the previous release opens instead, the state is rewritten with it as current and
        // no previous release.
        if (rewritten) {
            expected.insert(QStringLiteral("current"), ids.at(opened));
            expected.insert(QStringLiteral("previous"), QJsonValue::Null);
        }
        QCOMPARE(rig.state(), expected);
        // An empty snapshot cannot give a reader.
        if (opened < 0)
            QCOMPARE(thrownBy([&] { current.reader(QStringLiteral("K7")); }), QStringLiteral("Snapshot session mismatch"));
    }

    void nothingIsPrunedWithoutAnActiveRelease()
    {
        UpdatesRig &rig = *m_rig;
        const QStringList ids = activateReleases(4);
        // With no current release, even releases 1 to 3, named by neither field, are left alone.
        writeState(QJsonValue::Null, ids.at(3), 4);
        const QMap<QString, QByteArray> before = TestFiles::tree(rig.root() + QStringLiteral("/releases"));
        const MaintenanceReport report = rig.store().maintain();
        QVERIFY(!report.busy);
        QVERIFY(report.removed.isEmpty());
        QCOMPARE(TestFiles::tree(rig.root() + QStringLiteral("/releases")), before);
    }

    void atMostEightRemovalsARun()
    {
        UpdatesRig &rig = *m_rig;
        const QStringList ids = activateReleases(12);
        QVERIFY(!ids.contains(QString()));
        // Releases 1 to 10 are historical; 11 and 12 are previous and current and always stay.
        const QSet<QString> historical = setOf(ids.mid(0, 10));
        MaintenanceReport first = rig.store().maintain();
        // One run removes at most eight releases, and only historical ones.
        QCOMPARE(first.removed.size(), 8);
        QVERIFY(historical.contains(setOf(first.removed)));
        const QSet<QString> kept = (historical - setOf(first.removed)) + QSet<QString> {ids.at(10), ids.at(11)};
        QCOMPARE(setOf(first.retained), kept);
        // The second run removes the remaining two historical releases.
        const MaintenanceReport second = rig.store().maintain();
        QCOMPARE(setOf(first.removed + second.removed), historical);
        QCOMPARE(rig.releaseEntries(), (QStringList {ids.at(10), ids.at(11)}));
    }

    void damagedAndPendingReleasesUseAttemptsAndStay()
    {
        UpdatesRig &rig = *m_rig;
        const QStringList ids = activateReleases(11);
        // Release 1 damaged, release 12 pending: neither is ever removed, and each attempt counts.
        QVERIFY(UpdatesRig::damage(rig.storedFile(ids.at(0), QStringLiteral("K7"), QStringLiteral("manifest.json"))));
        // With ids[10] current and ids[9] previous, ids[0] to ids[8] are historical; ids[0] is
        // damaged and the pending release 12 is not historical.
        const QString pending = rig.publish(smallRelease(12, "pending")).value.snapshot.releaseId();
        QVERIFY(!pending.isEmpty());
        const MaintenanceReport first = rig.store().maintain();
        // The damaged and the pending release can use up some of the eight attempts, so fewer than
        // eight may be removed in the first run.
        QVERIFY(first.removed.size() <= 8);
        QVERIFY(first.removed.size() >= 6);
        rig.store().maintain();
        const MaintenanceReport last = rig.store().maintain();
        // By the third run nothing removable is left.
        QVERIFY(last.removed.isEmpty());
        QStringList kept {ids.at(0), ids.at(9), ids.at(10), pending};
        kept.sort();
        QCOMPARE(rig.releaseEntries(), kept);
        // The damaged release keeps its other files.
        QVERIFY(QFileInfo::exists(rig.storedFile(ids.at(0), QStringLiteral("K7"), QStringLiteral("page_01.png"))));
        // The damaged release was not partly removed: files other than the damaged one remain in
        // both modules.
        QVERIFY(QFileInfo::exists(rig.storedFile(ids.at(0), QStringLiteral("cozy-room"), QStringLiteral("scene.json"))));
    }

    void leasedReleasesStayUntilTheirReadersEnd()
    {
        UpdatesRig &rig = *m_rig;
        const QStringList ids = activateReleases(3);
        // ids[0] is historical, but the open reader holds a lease on it.
        PetPlayback::ResourceReader reader = rig.store().openRelease(ids.at(0)).reader(QStringLiteral("K7"));
        MaintenanceReport report = rig.store().maintain();
        QVERIFY(report.removed.isEmpty());
        QVERIFY(report.retained.contains(ids.at(0)));
        QCOMPARE(reader(QStringLiteral("manifest.json"), 100).error, QString());
        // Dropping the reader ends its lease, so the next run removes the release.
        reader = {};
        report = rig.store().maintain();
        QCOMPARE(report.removed, QStringList {ids.at(0)});
    }

    void leaseOfAnEndedReaderProtectsNothing()
    {
        UpdatesRig &rig = *m_rig;
        const QStringList ids = activateReleases(3);
        const QString lease = leasePath(ids.at(0));
        // The lease file is left by a process that was killed, so no reader holds it any more.
        QVERIFY(TestFiles::createThenKill(lease));
        const MaintenanceReport report = rig.store().maintain();
        // The release goes and so does the stale lease file.
        QCOMPARE(report.removed, QStringList {ids.at(0)});
        QVERIFY(!QFileInfo::exists(lease));
        QCOMPARE(rig.leaseEntries(), QStringList());
    }

    // A stage that no publish holds is what a publish that ended midway left, and a folder a removal
    // moved away is what a removal that ended midway left: both go. Other names that are not release ids
    // stay, a name that is not UTF-8 among them.
    void leftoverStageIsRemoved()
    {
        UpdatesRig &rig = *m_rig;
        const QStringList ids = activateReleases(3);
        const QString releases = rig.root() + QStringLiteral("/releases/");
        // A stage folder with a partial file and a symbolic link to state.json inside it.
        const QString stage = QStringLiteral("stage-") + Identity::newUuid();
        QVERIFY(QDir().mkpath(releases + stage + QStringLiteral("/K7")));
        QVERIFY(TestFiles::write(releases + stage + QStringLiteral("/K7/page_01.png"), "half"));
        QVERIFY(QFile::link(rig.statePath(), releases + stage + QStringLiteral("/K7/linked")));
        // A pruning folder as left by a removal that stopped midway.
        const QString pruning = QStringLiteral("pruning-") + Identity::newUuid();
        QVERIFY(QDir().mkpath(releases + pruning + QStringLiteral("/cozy-room")));
        QVERIFY(TestFiles::write(releases + pruning + QStringLiteral("/release.json"), "left"));
        // Entries that must stay: a stage- file that is no folder, stage- without a uuid, pruning-
        // with an upper-case uuid and a name that is not UTF-8.
        const QString stageFile = QStringLiteral("stage-") + Identity::newUuid();
        QVERIFY(TestFiles::write(releases + stageFile, "not a folder"));
        QVERIFY(QDir().mkdir(releases + QStringLiteral("stage-notes")));
        QVERIFY(QDir().mkdir(releases + QStringLiteral("pruning-") + Identity::newUuid().toUpper()));
        const QByteArray rawName = QFile::encodeName(releases) + "\xff\xfe";
        QVERIFY(::mkdir(rawName.constData(), 0700) == 0);
        const QByteArray state = TestFiles::read(rig.statePath());

        const MaintenanceReport report = rig.store().maintain();
        QCOMPARE(report.removed, QStringList {ids.at(0)});
        QVERIFY(!QFileInfo::exists(releases + stage));
        // Both leftover folders are removed, along with the historical ids[0].
        QVERIFY(!QFileInfo::exists(releases + pruning));
        // The link inside was removed as itself.
        QCOMPARE(TestFiles::read(rig.statePath()), state);
        // The six retained entries are the four listed below, the upper-case pruning folder and
        // the non-UTF-8 name.
        QCOMPARE(report.retained.size(), 6);
        QVERIFY(setOf(report.retained).contains(QSet<QString> {stageFile, QStringLiteral("stage-notes"), ids.at(1), ids.at(2)}));
        QVERIFY(QFileInfo::exists(releases + stageFile));
        QCOMPARE(::access(rawName.constData(), F_OK), 0);
    }

    // Only the user's own leftovers go: another user's stage or removed release, and a stage of ours
    // that holds another user's file, stay with what they hold, and the release is still pruned.
    void leftoversOfOthersStay_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("ourFolder");
        QTest::newRow("another user's stage") << QStringLiteral("stage-") << false;
        QTest::newRow("another user's file in a stage of ours") << QStringLiteral("stage-") << true;
        QTest::newRow("another user's removed release") << QStringLiteral("pruning-") << false;
    }

    void leftoversOfOthersStay()
    {
        QFETCH(QString, prefix);
        QFETCH(bool, ourFolder);
        // Giving files to uid 65534 needs root, so other users skip the test.
        if (::geteuid() != 0)
            QSKIP("Only root can give a file to another user here");
        UpdatesRig &rig = *m_rig;
        const QStringList ids = activateReleases(3);
        const QString name = prefix + Identity::newUuid();
        const QString folder = rig.root() + QStringLiteral("/releases/") + name;
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/K7")));
        QVERIFY(TestFiles::write(folder + QStringLiteral("/K7/page_01.png"), "ours"));
        const QString theirs = folder + QStringLiteral("/K7/theirs.png");
        QVERIFY(TestFiles::write(theirs, "theirs"));
        QVERIFY(::chown(QFile::encodeName(theirs).constData(), 65534, 65534) == 0);
        // Only in the rows for another user's folder does the folder itself change owner too.
        if (!ourFolder)
            QVERIFY(::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0);

        const MaintenanceReport report = rig.store().maintain();
        // The foreign leftovers do not stop the run from pruning ids[0].
        QCOMPARE(report.removed, QStringList {ids.at(0)});
        QVERIFY(report.retained.contains(name));
        QCOMPARE(TestFiles::read(theirs), QByteArray("theirs"));
        // Another user's folder is not looked into; in one of ours, the user's own file went.
        QCOMPARE(QFileInfo::exists(folder + QStringLiteral("/K7/page_01.png")), !ourFolder);
    }

    void pruningRefusesWhatItCannotTrust_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::newRow("a note among the leases") << QStringLiteral("note") << QStringLiteral("Unknown reader lease; preserved");
        QTest::newRow("a lease of an upper-case reader id") << QStringLiteral("bad reader") << QStringLiteral("Unknown reader lease; preserved");
        QTest::newRow("a link among the leases") << QStringLiteral("link") << QStringLiteral("Unsafe reader lease; preserved");
        QTest::newRow("a folder among the leases") << QStringLiteral("folder") << QStringLiteral("Unsafe reader lease; preserved");
        QTest::newRow("lease folder missing") << QStringLiteral("no readers") << QStringLiteral("Reader lease directory missing");
        QTest::newRow("current release damaged") << QStringLiteral("current damaged") << QStringLiteral("Stored resource digest/size mismatch");
        QTest::newRow("previous release holds another document") << QStringLiteral("previous swapped") << QStringLiteral("Retained release identity mismatch");
    }

    void pruningRefusesWhatItCannotTrust()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        UpdatesRig &rig = *m_rig;
        const QStringList ids = activateReleases(3);
        const QString readers = rig.root() + QStringLiteral("/.readers");
        // Each setup puts one thing in place that the run must not trust; ids[2] is current,
        // ids[1] previous and ids[0] historical.
        if (setup == QLatin1String("note"))
            QVERIFY(TestFiles::write(readers + QStringLiteral("/notes.txt"), "x"));
        else if (setup == QLatin1String("bad reader"))
            QVERIFY(TestFiles::write(readers + QLatin1Char('/') + ids.at(0) + QLatin1Char('-')
                                         + Identity::newUuid().toUpper() + QStringLiteral(".lock"),
                                     "x"));
        else if (setup == QLatin1String("link"))
            QVERIFY(QFile::link(rig.statePath(), leasePath(ids.at(0))));
        else if (setup == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(leasePath(ids.at(0))));
        else if (setup == QLatin1String("no readers"))
            QVERIFY(QDir(readers).removeRecursively());
        else if (setup == QLatin1String("current damaged"))
            QVERIFY(UpdatesRig::damage(rig.storedFile(ids.at(2), QStringLiteral("cozy-room"), QStringLiteral("scene.json"))));
        else if (setup == QLatin1String("previous swapped"))
            QVERIFY(QFile::remove(rig.releaseDirectory(ids.at(1)) + QStringLiteral("/release.json"))
                    && QFile::copy(rig.releaseDirectory(ids.at(0)) + QStringLiteral("/release.json"),
                                   rig.releaseDirectory(ids.at(1)) + QStringLiteral("/release.json")));
        // The refusal comes before any removal: the tree under releases is unchanged.
        const QMap<QString, QByteArray> before = TestFiles::tree(rig.root() + QStringLiteral("/releases"));
        QCOMPARE(thrownBy([&] { rig.store().maintain(); }), message);
        QCOMPARE(TestFiles::tree(rig.root() + QStringLiteral("/releases")), before);
    }

    // The activation of a fourth release and the pruning after it, killed at each point where they
    // rename the state or remove something: the next start finds a state that opens, with the current
    // release (the new one once its state was renamed into place) and the previous one intact, and the
    // next pruning takes whatever the cut-off one left of a historical release.
    void killedActivationAndPruning_data()
    {
        QTest::addColumn<int>("stopAt");
        QTest::addColumn<bool>("activated");
        // The data function sets up and tears down its own rig, because it runs one uncut
        // activation to learn the points.
        init();
        const QString four = prepareActivation();
        QVERIFY(!four.isEmpty());
        // Stopping at -1 never happens, so the child must exit normally and end by reporting a
        // removal.
        const auto [killed, lines] = cutOff(four, -1);
        QVERIFY(!killed);
        QVERIFY2(lines.constLast().startsWith(QLatin1String("removed ")), qPrintable(lines.join(QLatin1Char('\n'))));
        bool renamed = false;
        int index = 0;
        for (const QString &line : lines) {
            if (!line.startsWith(QLatin1String("point ")))
                continue;
            const QString label = line.mid(6);
            // Set from the rename point onward, so each row knows whether the new state was in
            // place when the child was killed.
            renamed = renamed || label == QLatin1String("after the rename of state.json");
            // Each row stops the child at one point, by its index, and states whether release four
            // is active by then.
            QTest::addRow("%d: %s", index, qPrintable(label)) << index << renamed;
            ++index;
        }
        // The state's rename, and two historical releases of seven removals each.
        QCOMPARE(index, 16);
        // Ends the rig set up for this data function.
        cleanup();
    }

    void killedActivationAndPruning()
    {
        QFETCH(int, stopAt);
        QFETCH(bool, activated);
        UpdatesRig &rig = *m_rig;
        const QString four = prepareActivation();
        QVERIFY(!four.isEmpty());
        // Before the cut-off, release 3 is current and 2 previous.
        const QString three = rig.state().value(QLatin1String("current")).toString();
        const QString two = rig.state().value(QLatin1String("previous")).toString();
        // The child must be killed at the row's point, not finish.
        QVERIFY(cutOff(four, stopAt).first);

        rig.reopen();
        // Once the state was renamed, four is current and three previous; before that, three and
        // two still are.
        const QString current = activated ? four : three;
        const QString previous = activated ? three : two;
        QCOMPARE(rig.state().value(QLatin1String("current")).toString(), current);
        QCOMPARE(rig.state().value(QLatin1String("previous")).toString(), previous);
        QCOMPARE(rig.store().openCurrent().releaseId(), current);
        // An empty message means openRelease did not throw.
        QCOMPARE(thrownBy([&] { rig.store().openRelease(previous); }), QString());
        // A later pruning leaves both in place too, and nothing else.
        const MaintenanceReport later = rig.store().maintain();
        QCOMPARE(rig.store().openCurrent().releaseId(), current);
        QCOMPARE(thrownBy([&] { rig.store().openRelease(previous); }), QString());
        QStringList kept {current, previous};
        // Before its state was renamed, release four is still pending and must not be pruned.
        if (!activated)
            kept.append(four); // still pending
        kept.sort();
        QCOMPARE(rig.releaseEntries(), kept);
        QCOMPARE(setOf(later.retained), setOf(kept));
    }

    // The state is read again before each removal: a release it names by then stays, even though it
    // was historical when the pruning began.
    void pruningReadsTheStateBeforeEachRemoval()
    {
        UpdatesRig &rig = *m_rig;
        const QStringList ids = activateReleases(4);
        QVERIFY(!ids.contains(QString()));
        // The rewrite action changes the state while pruning runs, naming one of the historical
        // releases as previous.
        const auto [killed, lines] = cutOff(QStringLiteral("-"), 0, QStringLiteral("rewrite"));
        QVERIFY(!killed);
        const QStringList named = lines.filter(QRegularExpression(QStringLiteral("^named ")));
        QCOMPARE(named.size(), 1);
        const QString kept = named.first().mid(6);
        // Only ids[0] and ids[1] were historical, so the named one is one of them.
        QVERIFY(kept == ids.at(0) || kept == ids.at(1));
        rig.reopen();
        QCOMPARE(rig.state().value(QLatin1String("previous")).toString(), kept);
        QCOMPARE(thrownBy([&] { rig.store().openRelease(kept); }), QString());
        QStringList left {kept, ids.at(2), ids.at(3)};
        left.sort();
        // The named release stays; the other historical one is removed.
        QCOMPARE(rig.releaseEntries(), left);
    }

    void busyPruning()
    {
        UpdatesRig &rig = *m_rig;
        activateReleases(3);
        // A lock held by another holder makes maintain report busy and neither remove nor list
        // anything.
        StateFile::Lock otherProcess(rig.root() + QStringLiteral("/.update.lock"));
        QCOMPARE(otherProcess.tryLock(), StateFile::Status::Ok);
        const MaintenanceReport report = rig.store().maintain();
        QVERIFY(report.busy);
        QVERIFY(report.removed.isEmpty() && report.retained.isEmpty());
        QCOMPARE(rig.releaseEntries().size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestReleaseMaintenance)
#include "tst_releasemaintenance.moc"
