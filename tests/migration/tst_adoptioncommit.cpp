/*
 * Tests the account adoption commit from start to end: a full install, refusals that must leave
 * the disk unchanged, a busy writer lock, stops at each interrupt point, outside changes made from
 * step hooks while the commit runs, and injected failures when the journal is written. Each case
 * is a new round built by newCase from an account export, a proof and a preview plan; Setup and
 * Interference callbacks from data rows change that case. Results are checked against the
 * journal's raw state, against what inspectAdoptedTarget reports, and against tree snapshots that
 * leave out lock files. A last test covers writeAdoptionStage directly.
 */
#include "adoptionfixture.h"
#include "profile/profilewriterlock.h"

#include <QTemporaryDir>
#include <QTest>

using namespace PetMigration;
using namespace AdoptionFixture;
using FileStep = StateFile::Step;

namespace {

// Everything one commit attempt needs, made fresh by newCase for each test.
struct Case
{
    QString source;
    // The parent exists on disk while the target does not, until a row creates it.
    QString parent; // holds the target
    QString target;
    Proof proof;
    // Null when the preview fails; every test checks it before use.
    std::unique_ptr<AdoptionPlan> plan;
};

// Prepares a case before the commit: may change the plan, the proof, the disk, or pick another target.
using Setup = std::function<void(Case &)>;
// Changes the disk when the commit reaches a step.
using Interference = std::function<void(FileStep, const QString &path, Case &)>;

// Reduces the inspection to the journal state, or to "error: " plus the message, so it can be
// compared with the journal column of a data row. A refused inspection then shows up as a mismatch
// carrying its reason.
QString stateOf(const QString &target)
{
    QString error;
    const QJsonObject inspection = inspectAdoptedTarget(target, &error);
    return error.isEmpty() ? inspection.value(u"state").toString() : QStringLiteral("error: ") + error;
}

// Reads the state straight from the journal file, with no validation, and gives "none" when the
// file is missing.
QString journalState(const QString &target)
{
    return QFileInfo::exists(journalOf(target)) ? readObject(journalOf(target)).value(u"state").toString() : QStringLiteral("none");
}

} // namespace

// Registers both callback types so that QTest data columns can carry them.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Interference)

class AdoptionCommitTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_temp;
    int m_round = 0;

    // A new round folder, with the export written under exports and an absent target under
    // adopted-accounts. The plan is previewed with a current proof for the default account.
    Case newCase()
    {
        Case c;
        const QString round = m_temp.path() + QStringLiteral("/round-%1").arg(++m_round);
        c.source = accountExport(round + QStringLiteral("/exports"));
        c.parent = round + QStringLiteral("/adopted-accounts");
        QDir().mkpath(c.parent);
        c.target = c.parent + QStringLiteral("/8f4c8a52-7d51-4f0e-a0b5-4c4f8d0f2e11");
        c.proof = proofFor();
        c.plan = preview(c.source, c.proof);
        return c;
    }

private slots:
    // The target becomes exactly the plan's files under an "installed" journal, from an absent
    // target or an empty directory, and the inspection accepts it.
    void commitInstallsThePlan_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("absent target") << false;
        QTest::newRow("empty directory") << true;
    }
    // Commits into an absent target or an empty directory, then checks the tree, the permissions,
    // the journal fields and the inspection.
    void commitInstallsThePlan()
    {
        QFETCH(bool, targetExists);
        Case c = newCase();
        QVERIFY(c.plan);
        if (targetExists)
            QVERIFY(QDir().mkdir(c.target));
        QCOMPARE(commit(*c.plan, c.target, c.proof), QString());

        // The published target must hold exactly the plan's files, with matching hashes.
        QVERIFY(verifyStageTree(c.target, fileMapHashes(c.plan->files)));
        QVERIFY(!QFileInfo::exists(stageOf(c.target)));
        // Masks the group and other permission bits: the target folder must be accessible to its
        // owner only.
        QCOMPARE(QFileInfo(c.target).permissions() & 0x0077, QFileDevice::Permissions());
        const QByteArray journalBytes = TestFiles::read(journalOf(c.target));
        // The journal is written with a trailing newline after the closing brace.
        QVERIFY(journalBytes.endsWith("}\n"));
        const QJsonObject journal = QJsonDocument::fromJson(journalBytes).object();
        // QJsonObject keys come back sorted, so this fixes both the set of keys and their count of
        // eight.
        QCOMPARE(journal.keys(), (QStringList {"files", "planDigest", "schema", "source", "state", "summary", "target",
                                               "targetWasEmptyDirectory"}));
        QCOMPARE(journal.value(u"schema").toString(), QStringLiteral("mipo-account-adoption-transaction/v1"));
        QCOMPARE(journal.value(u"state").toString(), QStringLiteral("installed"));
        // The recorded target is the path as requireTargetParent gives it back, not the string
        // that was passed in.
        QCOMPARE(journal.value(u"target").toString(), requireTargetParent(c.target));
        QCOMPARE(journal.value(u"source").toString(), c.plan->source);
        QCOMPARE(journal.value(u"files").toObject(), fileMapHashes(c.plan->files));
        QCOMPARE(journal.value(u"planDigest").toString(), c.plan->planDigest());
        QCOMPARE(journal.value(u"summary").toObject(), c.plan->summary);
        // Records whether an empty directory already stood at the target, to match the data row.
        QCOMPARE(journal.value(u"targetWasEmptyDirectory"), QJsonValue(targetExists));
        QCOMPARE(QFile(journalOf(c.target)).permissions() & 0x0077, QFileDevice::Permissions());

        QString error;
        const QJsonObject inspection = inspectAdoptedTarget(c.target, &error);
        QCOMPARE(error, QString());
        QCOMPARE(inspection.value(u"state").toString(), QStringLiteral("installed"));
        QCOMPARE(inspection.value(u"summary").toObject().value(u"storageOwnerId").toString(), c.proof.account->accountKey);
        // The receipt digest must be the SHA-256 of the exact journal bytes read above.
        QCOMPARE(inspection.value(u"receiptDigest").toString(), sha256Hex(journalBytes));
        // The lock was given back: the program can take it to open the profile.
        ProfileWriterLock lock(c.target);
        QVERIFY(lock.tryLock());
    }

    // Refusals before anything is written: the disk keeps every byte (a writer-lock file aside).
    void refusalsWriteNothing_data()
    {
        // Each row breaks one precondition before the commit; its error must come back and no file
        // may change.
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("error");
        QTest::newRow("cancelled plan") << Setup([](Case &c) { c.plan->cancelled = true; }) << "Account preview cancelled";
        // The proof's current flag is shared, so clearing it ends the proof that the plan was made
        // with.
        QTest::newRow("proof older than its window") << Setup([](Case &c) { *c.proof.current = false; })
                                                     << "Current authenticated account proof required";
        QTest::newRow("another account's proof") << Setup([](Case &c) { c.proof = proofFor(QStringLiteral("user-43")); })
                                                 << "Authenticated account or pet differs from source";
        // The same account with a new validation gives a different session, which the commit
        // refuses.
        QTest::newRow("same account validated again") << Setup([](Case &c) { c.proof = revalidated(c.proof); })
                                                      << "Preview account session changed";
        QTest::newRow("target holds a hidden file")
            << Setup([](Case &c) {
                   QDir().mkdir(c.target);
                   TestFiles::write(c.target + QStringLiteral("/.keep"), "x");
               })
            << "Account target must be empty";
        QTest::newRow("target is a file") << Setup([](Case &c) { TestFiles::write(c.target, "x"); }) << "Target is not directory";
        // The parent of the target does not exist, so it cannot be made canonical.
        QTest::newRow("target under a missing parent")
            << Setup([](Case &c) { c.target = c.parent + QStringLiteral("/missing/profile"); }) << "Canonical parent unavailable";
        QTest::newRow("target inside the source")
            << Setup([](Case &c) { c.target = c.plan->source + QStringLiteral("/adopted"); }) << "Account source/target overlap";
        // The target is the folder that holds the source, so the target contains the source.
        QTest::newRow("source inside the target")
            << Setup([](Case &c) { c.target = QFileInfo(c.plan->source).absolutePath(); }) << "Account source/target overlap";
        QTest::newRow("target is the source") << Setup([](Case &c) { c.target = c.plan->source; })
                                              << "Account source/target overlap";
        QTest::newRow("leftover adoption stage")
            << Setup([](Case &c) { QDir().mkdir(stageOf(c.target)); }) << "Account adoption requires recovery";
        QTest::newRow("leftover adoption journal")
            << Setup([](Case &c) { TestFiles::write(journalOf(c.target), "{}"); }) << "Account adoption requires recovery";
        QTest::newRow("dangling journal link")
            << Setup([](Case &c) { QFile::link(c.parent + QStringLiteral("/nowhere"), journalOf(c.target)); })
            << "Account adoption requires recovery";
        QTest::newRow("guest-migration journal beside")
            << Setup([](Case &c) { TestFiles::write(transactionSiblingPath(c.target, ProfileLayout::kMigrationJournalSuffix), "{}"); })
            << "Conflicting transaction type requires recovery";
        QTest::newRow("guest-migration info inside")
            << Setup([](Case &c) {
                   QDir().mkdir(c.target);
                   TestFiles::write(c.target + QStringLiteral("/migration-info.json"), "{}");
               })
            << "Conflicting transaction type requires recovery";
        QTest::newRow("core-backup restore stage beside")
            << Setup([](Case &c) { QDir().mkdir(transactionSiblingPath(c.target, QStringLiteral(".mipo-backup-stage"))); })
            << "Conflicting backup transaction requires recovery";
        // One extra byte in a source file after the preview must be caught before anything is
        // written.
        QTest::newRow("source byte changed after preview")
            << Setup([](Case &c) {
                   const QString path = c.source + QStringLiteral("/development.json");
                   TestFiles::write(path, TestFiles::read(path) + '\n');
               })
            << "Account source changed after preview";
    }
    void refusalsWriteNothing()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, error);
        Case c = newCase();
        QVERIFY(c.plan);
        setup(c);
        // Writer-lock files are left out of the snapshot, because the commit may create one before
        // it refuses.
        const auto before = treeWithoutLocks(m_temp.path());
        QCOMPARE(commit(*c.plan, c.target, c.proof), error);
        QCOMPARE(treeWithoutLocks(m_temp.path()), before);
    }

    // A commit handed an expected digest that is not the plan's is refused before any write.
    void expectedDigestMustBeThePlans()
    {
        Case c = newCase();
        QVERIFY(c.plan);
        const auto before = treeWithoutLocks(m_temp.path());
        QString error;
        QVERIFY(!commitAccountAdoption(*c.plan, c.target, c.proof, QString(64, QLatin1Char('0')), &error));
        QCOMPARE(error, QStringLiteral("Account preview digest changed"));
        QCOMPARE(treeWithoutLocks(m_temp.path()), before);
    }

    // While another holder owns the target's writer lock, the commit fails and writes no journal.
    void busyTargetIsLeftAlone()
    {
        Case c = newCase();
        QVERIFY(c.plan);
        ProfileWriterLock other(c.target);
        QVERIFY(other.tryLock());
        QCOMPARE(commit(*c.plan, c.target, c.proof), QStringLiteral("Account target writer busy/unavailable"));
        QVERIFY(!QFileInfo::exists(journalOf(c.target)));
    }

    // A commit stopped at each point (or crashing while it writes the stage) leaves the journal,
    // stage and target the inspection reports, and a new commit into the same target is refused.
    void interruptPoints_data()
    {
        // point is the stop passed to commit (-1 means the source changes first). The columns
        // after it give the expected error, the raw journal state, whether the stage and the
        // target exist, and the result of a second commit into the same target.
        QTest::addColumn<int>("point");
        QTest::addColumn<bool>("crashWhileStaging");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("journal");
        QTest::addColumn<bool>("stage");
        QTest::addColumn<bool>("published");
        QTest::addColumn<QString>("again");
        // The first attempt writes nothing, so the retry with a fresh preview of the changed
        // source installs normally.
        QTest::newRow("before the journal") << -1 << false << "Account source changed after preview" << "none" << false
                                            << false << "";
        QTest::newRow("1: after the journal") << 1 << false << "Interrupted account adoption after journal" << "prepared"
                                              << false << false << "Account adoption requires recovery";
        // The hook throws once the stage is written; the row expects the commit helper to report
        // the exception's text, "crash".
        QTest::newRow("while staging") << 0 << true << "crash" << "prepared" << true << false
                                       << "Account adoption requires recovery";
        QTest::newRow("2: after the stage") << 2 << false << "Interrupted account adoption after stage" << "staged" << true
                                            << false << "Account adoption requires recovery";
        // The target is published while the journal still says "staged"; the retry is refused
        // because the target is no longer empty.
        QTest::newRow("3: after the publish") << 3 << false << "Interrupted account adoption after publish" << "staged"
                                              << false << true << "Account target must be empty";
        QTest::newRow("0: finished") << 0 << false << "" << "installed" << false << true << "Account target must be empty";
    }
    void interruptPoints()
    {
        QFETCH(int, point);
        QFETCH(bool, crashWhileStaging);
        QFETCH(QString, error);
        QFETCH(QString, journal);
        QFETCH(bool, stage);
        QFETCH(bool, published);
        QFETCH(QString, again);
        Case c = newCase();
        QVERIFY(c.plan);
        // -1: the source changes after the preview, so the commit stops before it writes.
        if (point < 0) {
            const QString path = c.source + QStringLiteral("/development.json");
            TestFiles::write(path, TestFiles::read(path) + '\n');
        }
        {
            // The hook is scoped to this block, so the second commit below runs without it.
            StepHook hook([&](FileStep step, const QString &) {
                if (crashWhileStaging && step == FileStep::StageWritten)
                    throw std::runtime_error("crash");
            });
            // qMax maps -1 to 0, so that row runs a full commit that stops on the changed source.
            QCOMPARE(commit(*c.plan, c.target, c.proof, qMax(point, 0)), error);
        }
        QCOMPARE(journalState(c.target), journal);
        QCOMPARE(QFileInfo::exists(stageOf(c.target)), stage);
        if (stage)
            QVERIFY(verifyStageTree(stageOf(c.target), fileMapHashes(c.plan->files)));
        QCOMPARE(QFileInfo::exists(c.target), published);
        if (published)
            QVERIFY(verifyStageTree(c.target, fileMapHashes(c.plan->files)));
        // The inspection must agree with the raw journal state in every row, including "none" with
        // no journal.
        QCOMPARE(stateOf(c.target), journal);

        // Nothing is rolled back or repaired by the next attempt.
        const auto before = treeWithoutLocks(m_temp.path());
        auto fresh = preview(c.source, c.proof);
        QVERIFY(fresh);
        QCOMPARE(commit(*fresh, c.target, c.proof), again);
        if (!again.isEmpty())
            QCOMPARE(treeWithoutLocks(m_temp.path()), before);
        else
            QCOMPARE(stateOf(c.target), QStringLiteral("installed"));
    }

    // Another program changes the stage, the journal, the source or the target while the commit
    // works, or the proof ends; each is caught where the commit looks next and leaves the state the
    // inspection reports.
    void changesDuringTheCommit_data()
    {
        // The interference runs at every step; targetExists pre-creates an empty target, and
        // published asks whether the target holds adoption-info.json at the end.
        QTest::addColumn<Interference>("interference");
        QTest::addColumn<bool>("targetExists");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("journal");
        QTest::addColumn<bool>("published");
        // The first time the commit passes the point: the stage written, the journal's "staged", the target published.
        const auto at = [](FileStep when, std::function<void(const QString &, Case &)> change) {
            // The done flag lives inside the copied lambda, so the change runs only the first time
            // the given step passes. For example, StageWritten fires once, even if that step were
            // reported again.
            return Interference([when, change, done = false](FileStep step, const QString &path, Case &c) mutable {
                if (step == when && !done) {
                    done = true;
                    change(path, c);
                }
            });
        };
        QTest::newRow("extra file in the stage")
            << at(FileStep::StageWritten, [](const QString &stage, Case &) { TestFiles::write(stage + QStringLiteral("/extra.json"), "{}"); })
            << false << "Account stage verification failed" << "prepared" << false;
        QTest::newRow("extra folder in the stage")
            << at(FileStep::StageWritten, [](const QString &stage, Case &) { QDir().mkdir(stage + QStringLiteral("/journey")); })
            << false << "Account stage verification failed" << "prepared" << false;
        QTest::newRow("staged file changed")
            << at(FileStep::StageWritten, [](const QString &stage, Case &) {
                   const QString path = stage + QStringLiteral("/adoption-info.json");
                   QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                   TestFiles::write(path, TestFiles::read(path).replace("true", "TRUE"));
               })
            << false << "Account stage verification failed" << "prepared" << false;
        QTest::newRow("staged file removed")
            << at(FileStep::StageWritten, [](const QString &stage, Case &) { QFile::remove(stage + QStringLiteral("/adoption-info.json")); })
            << false << "Account stage verification failed" << "prepared" << false;
        // One space appended to the journal after staging; the commit must notice that the receipt
        // differs from what it wrote.
        QTest::newRow("journal edited by hand")
            << at(FileStep::StageWritten, [](const QString &, Case &c) {
                   QFile::setPermissions(journalOf(c.target), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                   TestFiles::write(journalOf(c.target), TestFiles::read(journalOf(c.target)) + ' ');
               })
            << false << "Receipt CAS conflict" << "edited" << false;
        QTest::newRow("source changed before the publish")
            << at(FileStep::AfterJournalUpdate, [](const QString &, Case &c) {
                   const QString path = c.source + QStringLiteral("/identity.json");
                   TestFiles::write(path, TestFiles::read(path) + ' ');
               })
            << false << "Account source changed after preview" << "staged" << false;
        // The row expects the source-change message, so an ended proof is reported by the same
        // check as a changed source at this step.
        QTest::newRow("proof ended before the publish")
            << at(FileStep::AfterJournalUpdate, [](const QString &, Case &c) { *c.proof.current = false; })
            << false << "Account source changed after preview" << "staged" << false;
        QTest::newRow("entry appeared in the empty target")
            << at(FileStep::AfterJournalUpdate, [](const QString &, Case &c) { TestFiles::write(c.target + QStringLiteral("/x"), "x"); })
            << true << "Account target CAS changed before publish" << "staged" << false;
        QTest::newRow("target made while staging")
            << at(FileStep::AfterJournalUpdate, [](const QString &, Case &c) {
                   QDir().mkdir(c.target);
                   TestFiles::write(c.target + QStringLiteral("/x"), "x");
               })
            << false << "Account target CAS changed before publish" << "staged" << false;
        // After the publish the proof is checked again; the target stays published under a
        // "staged" journal.
        QTest::newRow("proof ended after the publish")
            << at(FileStep::AfterPublish, [](const QString &, Case &c) { *c.proof.current = false; })
            << false << "Current authenticated account proof required" << "staged" << true;
        QTest::newRow("journal edited after the publish")
            << at(FileStep::AfterPublish, [](const QString &, Case &c) {
                   QFile::setPermissions(journalOf(c.target), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                   TestFiles::write(journalOf(c.target), TestFiles::read(journalOf(c.target)) + ' ');
               })
            << false << "Receipt CAS conflict" << "edited" << true;
    }
    // Runs the commit with the row's interference, then checks the journal, the inspection and
    // whether the target was published.
    void changesDuringTheCommit()
    {
        QFETCH(Interference, interference);
        QFETCH(bool, targetExists);
        QFETCH(QString, error);
        QFETCH(QString, journal);
        QFETCH(bool, published);
        Case c = newCase();
        QVERIFY(c.plan);
        if (targetExists)
            QVERIFY(QDir().mkdir(c.target));
        QByteArray edited;
        {
            StepHook hook([&](FileStep step, const QString &path) {
                interference(step, path, c);
                // Captures the journal right after the third party edited it; the only steps
                // checked are those where the "edited" rows interfere.
                if (journal == QLatin1String("edited") && (step == FileStep::StageWritten || step == FileStep::AfterPublish))
                    edited = TestFiles::read(journalOf(c.target));
            });
            QCOMPARE(commit(*c.plan, c.target, c.proof), error);
        }
        if (journal == QLatin1String("edited")) {
            // The third party's content stays.
            QVERIFY(edited.endsWith(' '));
            // The commit must not have written over the third party's journal.
            QCOMPARE(TestFiles::read(journalOf(c.target)), edited);
        } else {
            QCOMPARE(journalState(c.target), journal);
            QCOMPARE(stateOf(c.target), journal);
        }
        // Both the target and its info file must exist to count as published, so an empty target
        // made by a row does not count.
        QCOMPARE(QFileInfo::exists(c.target) && QFileInfo::exists(c.target + QStringLiteral("/adoption-info.json")), published);
    }

    // A full disk or an I/O error at any write of the journal fails the commit: the journal keeps the
    // state it had, whole, with no save file beside it, and the copy is never reported installed.
    void journalWriteFaults_data()
    {
        // write counts the journal saves, 1 for prepared, 2 for staged and 3 for installed; step
        // is the save stage that fails and error is the errno it returns.
        QTest::addColumn<int>("write");
        QTest::addColumn<FileStep>("step");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("journal");
        // The first save fails, so no journal exists and the state stays "none".
        QTest::newRow("prepared: disk full") << 1 << FileStep::Write << ENOSPC << "Atomic write failed" << "none";
        QTest::newRow("prepared: sync fails") << 1 << FileStep::Sync << EIO << "Atomic write failed" << "none";
        QTest::newRow("staged: disk full") << 2 << FileStep::Write << ENOSPC << "Receipt update failed" << "prepared";
        QTest::newRow("staged: sync fails") << 2 << FileStep::Sync << EIO << "Receipt update failed" << "prepared";
        QTest::newRow("installed: disk full") << 3 << FileStep::Write << ENOSPC << "Receipt update failed" << "staged";
        QTest::newRow("installed: sync fails") << 3 << FileStep::Sync << EIO << "Receipt update failed" << "staged";
        QTest::newRow("installed: rename fails") << 3 << FileStep::Commit << EIO << "Receipt update failed" << "staged";
    }
    void journalWriteFaults()
    {
        QFETCH(int, write);
        QFETCH(FileStep, step);
        QFETCH(int, error);
        QFETCH(QString, expected);
        QFETCH(QString, journal);
        Case c = newCase();
        QVERIFY(c.plan);
        int writes = 0;
        {
            // Faults touch only the journal path. A write is counted at each OpenSave, and the
            // errno is returned only when that count and the step match the row. Returning 0 lets
            // every other step through.
            StateFile::ScopedFaultHook hook([&](FileStep at, const QString &path) {
                if (path != journalOf(c.target))
                    return 0;
                if (at == FileStep::OpenSave)
                    ++writes;
                return writes == write && at == step ? error : 0;
            });
            QCOMPARE(commit(*c.plan, c.target, c.proof), expected);
        }
        // The journal holds the state of its last good save, whole, and the inspection agrees with
        // it.
        QCOMPARE(journalState(c.target), journal);
        QCOMPARE(stateOf(c.target), journal);
        // No name containing ".json." may be left beside the target, so no leftover save file
        // remains next to the journal.
        for (const QString &name : QDir(c.parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            QVERIFY2(!name.contains(QStringLiteral(".json.")), qPrintable(name));
    }

    // The stage and its nested folder must allow only owner access, and the stage path must not
    // exist beforehand.
    void writeAdoptionStageMakesOwnerOnlyFolders()
    {
        const QString stage = m_temp.path() + QStringLiteral("/stage");
        // Three files, two of them in a subfolder, so the nested folder gets created and its
        // permissions can be checked.
        const FileMap files {{QStringLiteral("a.json"), "1"}, {QStringLiteral("b/c.json"), "2"}, {QStringLiteral("b/d.json"), "3"}};
        QCOMPARE(failureOf([&] { writeAdoptionStage(stage, files); }), QString());
        QVERIFY(verifyStageTree(stage, fileMapHashes(files)));
        for (const QString &folder : {stage, stage + QStringLiteral("/b")})
            QCOMPARE(QFileInfo(folder).permissions() & 0x0077, QFileDevice::Permissions());
        // Files inside the stage are owner-only as well.
        QCOMPARE(QFileInfo(stage + QStringLiteral("/b/c.json")).permissions() & 0x0077, QFileDevice::Permissions());
        // A stage is always new.
        QCOMPARE(failureOf([&] { writeAdoptionStage(stage, files); }), QStringLiteral("Cannot create isolated directory"));
    }
};

QTEST_GUILESS_MAIN(AdoptionCommitTest)
#include "tst_adoptioncommit.moc"
