/*
 * Drives a content update store end to end against a fake HTTP service: signed releases are
 * fetched, checked, staged, published as pending and then activated, and the cache on disk is
 * inspected after each step. init gives each test function and data row a fresh UpdatesRig, and
 * cleanup drops it, so no cache, store or service state carries over. Failures and crashes are
 * produced through StateFile fault hooks that fire on a named step at a path matching a pattern.
 * Most tests snapshot the whole cache tree or state.json beforehand and compare afterwards, to
 * show that a refused or failed update left nothing changed.
 */
#include "fakehttpserver.h"
#include "storecutoff.h"
#include "testfiles.h"
#include "updatesrig.h"

#include "storage/statefile.h"
#include "updates/releasereplayrejected.h"

#include <QTest>

#include <cerrno>

using PetUpdates::ContentSnapshot;
using PetUpdates::ContentUpdateStore;
using PetUpdates::MaintenanceReport;
using PetUpdates::UpdateResult;
using PetUpdates::UpdateStatus;

namespace {

// Path of the signed release document on the fake service; each update check requests it first, so
// a check that fetches nothing else leaves exactly this one path in requestedPaths.
const QString kDocumentPath = QStringLiteral("content/protected-v1.json");

// Assets are requested by content digest, so tests can predict which paths a publish fetches from
// the bytes alone.
QString assetPath(const QByteArray &bytes)
{
    // Result is "assets/" followed by 64 lowercase hex characters of SHA-256;
    // failedPublishChangesNothing strips the 7-character prefix with mid(7) to get the bare
    // digest.
    return QStringLiteral("assets/") + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The save files a state write cut off before its rename leaves in the cache root.
QStringList stateLeftovers(const UpdatesRig &rig)
{
    // The pattern excludes state.json itself; Hidden and System are included so that a save file
    // with such attributes is still counted.
    return QDir(rig.root()).entryList({QStringLiteral("state.json.*")}, QDir::Files | QDir::Hidden | QDir::System);
}

// A hook that fails one step on the paths matching a pattern, in which "@" is the cache root.
StateFile::FaultHook failMatching(const UpdatesRig &rig, StateFile::Step step, const QString &pattern, int error)
{
    // anchoredPattern makes the whole path match rather than a substring, and the root is escaped
    // so characters in the temporary directory's path are taken literally; the replace runs on a
    // copy because the pattern is const.
    const QRegularExpression path(QRegularExpression::anchoredPattern(
        QString(pattern).replace(QLatin1Char('@'), QRegularExpression::escape(rig.root()))));
    // Returning 0 lets the step go ahead; a nonzero errno makes it fail. For example, Step::Write
    // with kStagedPage and ENOSPC fails only the write of K7/page_01.png inside a stage directory.
    return [step, path, error](StateFile::Step reached, const QString &on) {
        return reached == step && path.match(on).hasMatch() ? error : 0;
    };
}

// Matches K7/page_01.png inside any one stage-* directory under releases; [^/]+ keeps the match to
// a single path segment.
const QString kStagedPage = QStringLiteral("@/releases/stage-[^/]+/K7/page_01\\.png");

// fullCycle expects pruning release 1 to reclaim exactly this: the document's size plus each
// asset's size once.
qint64 signedBytesOf(const ReleaseFixture &release)
{
    qint64 total = release.document().size();
    for (const QByteArray &bytes : release.assets())
        total += bytes.size();
    return total;
}

} // namespace

// Each private slot is a QtTest case; init and cleanup bracket every case and every data row.
class TestReleasePublish : public QObject
{
    Q_OBJECT

private:
    // Owned per test; replaced in init and destroyed in cleanup.
    std::unique_ptr<UpdatesRig> m_rig;

private slots:
    // Called by QtTest before each test function and data row; a failed start aborts that case
    // before it touches the rig.
    void init()
    {
        m_rig = std::make_unique<UpdatesRig>();
        QVERIFY(m_rig->start());
    }

    void cleanup()
    {
        // Destroys the rig, and with it its store and service, before the next init builds a new
        // one.
        m_rig.reset();
    }

    // Release 1 fetched, verified, published and activated; release 2 likewise; release 2 damaged,
    // so the store falls back to release 1 and refuses release 2 from then on; pruning removes only
    // what it verified.
    void fullCycle()
    {
        UpdatesRig &rig = *m_rig;
        const ReleaseFixture one = smallRelease(1, "one");
        // publish both offers and checks the release; Pending means it was published to disk but
        // is not yet active.
        Outcome<UpdateResult> outcome = rig.publish(one);
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.value.status, UpdateStatus::Pending);
        const QString id1 = outcome.value.snapshot.releaseId();
        // Release ids start with the sequence number before the first '-', so release 1's id
        // begins "1-".
        QCOMPARE(id1.section(QLatin1Char('-'), 0, 0), QStringLiteral("1"));
        QCOMPARE(TestFiles::read(rig.releaseDirectory(id1) + QStringLiteral("/release.json")), one.document());
        // The first publish has nothing to reuse: one document request plus one request per asset.
        QCOMPARE(rig.service.requestedPaths().size(), 1 + one.assets().size());
        QCOMPARE(rig.service.requestedPaths().constFirst(), kDocumentPath);
        // Published, not activated.
        QCOMPARE(rig.state().value(QLatin1String("highestSequence")).toInt(), 0);
        QVERIFY(rig.state().value(QLatin1String("current")).isNull());

        // Activation is what writes current and raises highestSequence, as the next two checks
        // show.
        rig.store().activate(outcome.value.snapshot);
        QCOMPARE(rig.state().value(QLatin1String("current")).toString(), id1);
        QCOMPARE(rig.state().value(QLatin1String("highestSequence")).toInt(), 1);

        // The same release again: only the document travels.
        rig.service.clearRequests();
        // An update offering the active release again reports Current and downloads no assets.
        outcome = rig.update();
        QCOMPARE(outcome.value.status, UpdateStatus::Current);
        QCOMPARE(outcome.value.snapshot.releaseId(), id1);
        QCOMPARE(rig.service.requestedPaths(), QStringList {kDocumentPath});

        // Release 2 changes one file; the others are taken from release 1.
        const ReleaseFixture two = smallRelease(2, "two");
        rig.service.clearRequests();
        outcome = rig.publish(two);
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.value.status, UpdateStatus::Pending);
        const QString id2 = outcome.value.snapshot.releaseId();
        // Only the two assets whose bytes differ from release 1 are fetched, after the document;
        // the others are taken from release 1's directory.
        QCOMPARE(rig.service.requestedPaths(),
                 (QStringList {kDocumentPath, assetPath("{\"pack\":\"K7\"two}"), assetPath("frame bytes of page one two")}));
        rig.store().activate(outcome.value.snapshot);
        // Drops the outcome's snapshot of release 2 before that release is damaged and the store
        // reopened.
        outcome = {};
        QCOMPARE(rig.state().value(QLatin1String("current")).toString(), id2);
        QCOMPARE(rig.state().value(QLatin1String("previous")).toString(), id1);
        QCOMPARE(rig.state().value(QLatin1String("highestSequence")).toInt(), 2);

        // Release 2 damaged on disk: the next start falls back to release 1.
        QVERIFY(UpdatesRig::damage(rig.storedFile(id2, QStringLiteral("K7"), QStringLiteral("page_01.png"))));
        // Stands for the next program start; openCurrent then checks the active release and,
        // finding it damaged, falls back to previous.
        rig.reopen();
        PetUpdates::ContentSnapshot current = rig.store().openCurrent();
        QCOMPARE(current.releaseId(), id1);
        // Reading K7/manifest.json gives release 1's content, so the snapshot really serves the
        // older release.
        QCOMPARE(current.reader(QStringLiteral("K7"))(QStringLiteral("manifest.json"), 1000).bytes, QByteArray("{\"pack\":\"K7\"one}"));
        QCOMPARE(rig.state().value(QLatin1String("current")).toString(), id1);
        // After the fallback no previous remains, yet highestSequence stays 2, and that is what
        // keeps release 2 refused below.
        QVERIFY(rig.state().value(QLatin1String("previous")).isNull());
        QCOMPARE(rig.state().value(QLatin1String("highestSequence")).toInt(), 2);

        // The service still offers release 2: it never comes back, only a newer release does.
        const QByteArray stateBefore = TestFiles::read(rig.statePath());
        outcome = rig.update();
        QCOMPARE(outcome.error, QStringLiteral("Release replay/equivocation rejected"));
        QCOMPARE(TestFiles::read(rig.statePath()), stateBefore);
        // A refused release is not staged: no stage directory is left.
        QVERIFY(rig.stageEntries().isEmpty());

        // Pruning keeps the damaged release: it cannot verify it.
        current = {};
        MaintenanceReport report = rig.store().maintain();
        QVERIFY(!report.busy);
        QVERIFY(report.removed.isEmpty());
        // The damaged release is kept rather than deleted because it fails verification; only
        // releases that verify are candidates for removal.
        QVERIFY(report.retained.contains(id2));

        const QString id3 = rig.publishAndActivate(smallRelease(3, "three"));
        const QString id4 = rig.publishAndActivate(smallRelease(4, "four"));
        QVERIFY(!id3.isEmpty() && !id4.isEmpty());
        // With 4 current and 3 previous, release 1 is no longer referenced and verifies, so it
        // alone is removed; release 2 is still kept for failing verification.
        report = rig.store().maintain();
        QCOMPARE(report.removed, QStringList {id1});
        QCOMPARE(report.reclaimedBytes, signedBytesOf(one));
        QCOMPARE(QSet<QString>(report.retained.begin(), report.retained.end()), (QSet<QString> {id2, id3, id4}));
        QVERIFY(!QFileInfo::exists(rig.releaseDirectory(id1)));
        QVERIFY(QFileInfo::exists(rig.storedFile(id2, QStringLiteral("K7"), QStringLiteral("manifest.json"))));
        QCOMPARE(rig.releaseEntries(), (QStringList {id2, id3, id4}));
    }

    // Each row offers something other than a newer release after releases 2 and 3 have been
    // activated.
    void replaysAreRefused_data()
    {
        QTest::addColumn<QString>("offer");
        QTest::newRow("a lower sequence") << QStringLiteral("lower");
        QTest::newRow("the previous release") << QStringLiteral("previous");
        QTest::newRow("other content under the current sequence") << QStringLiteral("equivocation");
    }

    void replaysAreRefused()
    {
        QFETCH(QString, offer);
        UpdatesRig &rig = *m_rig;
        // Sequence 2, so after release 3 is activated this becomes the previous release offered
        // again in the "previous" row.
        const ReleaseFixture first = smallRelease(2, "first");
        QVERIFY(!rig.publishAndActivate(first).isEmpty());
        QVERIFY(!rig.publishAndActivate(smallRelease(3, "second")).isEmpty());
        // The whole cache tree, by path and content, to compare after the refusal.
        const QMap<QString, QByteArray> before = TestFiles::tree(rig.root());
        rig.service.clearRequests();
        // "lower" offers sequence 1, "previous" the old release 2 exactly, and "equivocation"
        // different content under the active sequence 3.
        if (offer == QLatin1String("lower"))
            rig.service.offer(smallRelease(1, "older"));
        else if (offer == QLatin1String("previous"))
            rig.service.offer(first);
        else
            rig.service.offer(smallRelease(3, "other"));
        // Its own type, so that the program can say that only a newer release will do.
        PetUpdates::ContentUpdateStore *store = &rig.store();
        // The store is called directly instead of through rig.update so the exception's type can
        // be caught; offGuiThread runs the call on the rig's pool.
        const std::shared_ptr<const PetUpdates::ResourceSession> session = rig.gateway->session();
        const Outcome<QString> refused = offGuiThread(rig.pool, [store, session]() -> QString {
            try {
                store->update(*session);
            } catch (const PetUpdates::ReleaseReplayRejected &error) {
                return QString::fromUtf8(error.what());
            }
            return QString();
        });
        // An empty error means no other exception escaped the lambda; the message comes from the
        // caught ReleaseReplayRejected.
        QCOMPARE(refused.error, QString());
        QCOMPARE(refused.value, QStringLiteral("Release replay/equivocation rejected"));
        // Refusal happens on the document alone, before any asset is requested.
        QCOMPARE(rig.service.requestedPaths(), QStringList {kDocumentPath});
        QCOMPARE(TestFiles::tree(rig.root()), before);
    }

    void unchangedFilesAreTakenFromTheStore()
    {
        UpdatesRig &rig = *m_rig;
        ReleaseFixture one(1);
        // Releases 1 and 2 have identical K7 files, so release 2 reuses all three from release 1.
        one.module(QStringLiteral("K7")).file(QStringLiteral("a.png"), "A").file(QStringLiteral("b.png"), "B").file(QStringLiteral("c.png"), "C");
        const QString id1 = rig.publishAndActivate(one);
        ReleaseFixture two(2);
        two.module(QStringLiteral("K7")).file(QStringLiteral("a.png"), "A").file(QStringLiteral("b.png"), "B").file(QStringLiteral("c.png"), "C");
        const QString id2 = rig.publishAndActivate(two);
        QVERIFY(!id1.isEmpty() && !id2.isEmpty());

        // The current copy of a.png is damaged: the previous release's copy serves. b.png moves to
        // a new name and c.png gets new content: both are downloaded.
        QVERIFY(UpdatesRig::damage(rig.storedFile(id2, QStringLiteral("K7"), QStringLiteral("a.png"))));
        ReleaseFixture three(3);
        three.module(QStringLiteral("K7")).file(QStringLiteral("a.png"), "A").file(QStringLiteral("b2.png"), "B").file(QStringLiteral("c.png"), "C3");
        rig.service.clearRequests();
        // Expected requests: a.png's bytes come from release 1's intact copy, while "B" is fetched
        // even though release 2 holds the same bytes as b.png, and "C3" is new content.
        const Outcome<UpdateResult> outcome = rig.publish(three);
        QCOMPARE(outcome.error, QString());
        QCOMPARE(rig.service.requestedPaths(), (QStringList {kDocumentPath, assetPath("B"), assetPath("C3")}));
        // The published snapshot serves a.png with the intact content, not release 2's damaged
        // copy.
        QCOMPARE(outcome.value.snapshot.reader(QStringLiteral("K7"))(QStringLiteral("a.png"), 10).bytes, QByteArray("A"));
    }

    // A second check offering a release that is already pending returns the same id from disk,
    // fetching only the document and creating no second release directory.
    void pendingReleaseIsNotAssembledTwice()
    {
        UpdatesRig &rig = *m_rig;
        const Outcome<UpdateResult> first = rig.publish(smallRelease(1));
        QCOMPARE(first.value.status, UpdateStatus::Pending);
        rig.service.clearRequests();
        const Outcome<UpdateResult> second = rig.update();
        QCOMPARE(second.error, QString());
        QCOMPARE(second.value.status, UpdateStatus::Pending);
        QCOMPARE(second.value.snapshot.releaseId(), first.value.snapshot.releaseId());
        QCOMPARE(rig.service.requestedPaths(), QStringList {kDocumentPath});
        QCOMPARE(rig.releaseEntries(), QStringList {first.value.snapshot.releaseId()});
    }

    // Each failure leaves the active release, the state and the other releases as they were, and
    // no staging directory.
    void failedPublishChangesNothing_data()
    {
        // fault selects how the offer or the disk is disturbed; message is the exact error text
        // rig.update must report.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("an asset with one byte changed") << QStringLiteral("flipped") << QStringLiteral("Downloaded resource integrity/session failure");
        QTest::newRow("an asset one byte short") << QStringLiteral("short") << QStringLiteral("Downloaded resource integrity/session failure");
        QTest::newRow("an asset one byte long") << QStringLiteral("long") << QStringLiteral("Resource request failed");
        QTest::newRow("an asset denied") << QStringLiteral("denied") << QStringLiteral("Resource request denied");
        QTest::newRow("a module the validator refuses") << QStringLiteral("validator") << QStringLiteral("Module content refused");
        // 1048577 bytes is 1 MiB plus one, just over the document bound.
        QTest::newRow("a document of 1 MiB + 1") << QStringLiteral("big document") << QStringLiteral("Resource response exceeds bound");
        QTest::newRow("a document signed by another key") << QStringLiteral("forged") << QStringLiteral("Release signature invalid");
        QTest::newRow("a file named with a slash") << QStringLiteral("slash") << QStringLiteral("Unsafe/duplicate file or digest");
        QTest::newRow("state.json edited meanwhile") << QStringLiteral("state edited") << QStringLiteral("cache changed before publish");
        QTest::newRow("a file written to a full disk") << QStringLiteral("write ENOSPC") << QStringLiteral("Cannot publish resource file");
        QTest::newRow("a file write failing") << QStringLiteral("write EIO") << QStringLiteral("Cannot publish resource file");
        QTest::newRow("a file sync on a full disk") << QStringLiteral("sync ENOSPC") << QStringLiteral("Cannot publish resource file");
        QTest::newRow("a file sync failing") << QStringLiteral("sync EIO") << QStringLiteral("Cannot publish resource file");
        QTest::newRow("the stage not moving into place") << QStringLiteral("move") << QStringLiteral("Cannot publish resource snapshot");
    }

    void failedPublishChangesNothing()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        UpdatesRig &rig = *m_rig;
        const QString id1 = rig.publishAndActivate(smallRelease(1, "one"));
        QVERIFY(!id1.isEmpty());
        const ReleaseFixture two = smallRelease(2, "two");
        // The one asset that differs between releases 1 and 2, so it is the only asset release 2
        // downloads and the one each asset fault lands on.
        const QByteArray changedAsset = "frame bytes of page one two";
        // mid(7) drops "assets/" to leave the digest that setAsset keys by.
        const QString changedDigest = assetPath(changedAsset).mid(7);
        rig.service.offer(two);
        // "flipped" serves bytes with 'f' replaced by 'F', which no longer match the digest;
        // "short" drops the last byte and "long" appends one, and the test expects different
        // errors for these two.
        if (fault == QLatin1String("flipped"))
            rig.service.setAsset(changedDigest, QByteArray(changedAsset).replace('f', 'F'));
        else if (fault == QLatin1String("short"))
            rig.service.setAsset(changedDigest, changedAsset.chopped(1));
        else if (fault == QLatin1String("long"))
            rig.service.setAsset(changedDigest, changedAsset + '!');
        else if (fault == QLatin1String("validator"))
            rig.refusedModules = QStringList {QStringLiteral("cozy-room")};
        else if (fault == QLatin1String("big document"))
            rig.service.offer(two.document() + QByteArray(1048577 - two.document().size(), ' '));
        else if (fault == QLatin1String("forged"))
            rig.service.offer(ReleaseFixture::envelope(QJsonDocument(two.payload()).toJson(QJsonDocument::Compact), QByteArray(64, '\x01')));
        else if (fault == QLatin1String("slash")) {
            // Rewrites the first file of the first module to climb out of the release directory,
            // then re-signs the payload so the signature passes and the name check alone must
            // refuse it.
            QJsonObject payload = two.payload();
            QJsonArray modules = payload.value(QLatin1String("modules")).toArray();
            QJsonObject module = modules.at(0).toObject();
            QJsonArray files = module.value(QLatin1String("files")).toArray();
            QJsonObject file = files.at(0).toObject();
            file.insert(QStringLiteral("name"), QStringLiteral("../../state.json"));
            files.replace(0, file);
            module.insert(QStringLiteral("files"), files);
            modules.replace(0, module);
            payload.insert(QStringLiteral("modules"), modules);
            rig.service.offer(ReleaseFixture::signedDocument(payload));
        }
        // Both faults need to act when an asset is requested, after the document has been
        // accepted.
        if (fault == QLatin1String("denied") || fault == QLatin1String("state edited")) {
            const QString statePath = rig.statePath();
            rig.service.setHandler([&rig, fault, statePath](const FakeHttpRequest &, const QString &path) {
                if (path.startsWith(QLatin1String("assets/"))) {
                    if (fault == QLatin1String("denied"))
                        return FakeHttpResponse::error(403, QStringLiteral("denied"));
                    // Another program edits the state while the release is assembled.
                    QJsonObject state = rig.state();
                    // The value only has to differ from what the store read, so that publish finds
                    // state.json changed since it started.
                    state.insert(QStringLiteral("previous"), QStringLiteral("1-0000000000000000"));
                    TestFiles::write(statePath, QJsonDocument(state).toJson(QJsonDocument::Compact));
                }
                return rig.service.answer(path);
            });
        }
        // An empty hook for rows that need no disk failure.
        StateFile::FaultHook hook;
        if (fault.startsWith(QLatin1String("write")) || fault.startsWith(QLatin1String("sync")))
            hook = failMatching(rig, fault.startsWith(QLatin1String("write")) ? StateFile::Step::Write : StateFile::Step::Sync,
                                kStagedPage, fault.endsWith(QLatin1String("ENOSPC")) ? ENOSPC : EIO);
        else if (fault == QLatin1String("move"))
            hook = failMatching(rig, StateFile::Step::Commit, QStringLiteral("@/releases/2-[0-9a-f]{16}"), EIO);
        const QMap<QString, QByteArray> before = TestFiles::tree(rig.root());
        const QByteArray stateBefore = TestFiles::read(rig.statePath());
        Outcome<UpdateResult> outcome;
        {
            // Installed only for this update, so the checks below, including openCurrent, run
            // without failures.
            const StateFile::ScopedFaultHook faults(hook);
            outcome = rig.update();
        }
        QCOMPARE(outcome.error, message);
        QVERIFY(outcome.value.snapshot.isEmpty());
        // Whatever step failed, no stage directory, no new release and no lease are left behind.
        QVERIFY(rig.stageEntries().isEmpty());
        QCOMPARE(rig.releaseEntries(), QStringList {id1});
        QCOMPARE(rig.leaseEntries(), QStringList());
        // The "state edited" row changed state.json itself from the handler, so its bytes and tree
        // cannot match the snapshot.
        if (fault != QLatin1String("state edited")) {
            QCOMPARE(TestFiles::tree(rig.root()), before);
            QCOMPARE(TestFiles::read(rig.statePath()), stateBefore);
        }
        // Cleared before release 1 is opened so the refusal set for the "validator" row is not in
        // force then.
        rig.refusedModules.clear();
        QCOMPARE(rig.store().openCurrent().releaseId(), id1);
    }

    void linkInTheStoreIsRefused()
    {
        UpdatesRig &rig = *m_rig;
        const QString id = rig.publish(smallRelease(1)).value.snapshot.releaseId();
        QVERIFY(!id.isEmpty());
        // The pending release's directory swapped for a link to an intact copy of it.
        const QString copy = rig.temp.path() + QStringLiteral("/copy");
        // The pending release's real directory moves out of the store and a symlink to it takes
        // its place, so the content itself is intact.
        QVERIFY(QDir().rename(rig.releaseDirectory(id), copy));
        QVERIFY(QFile::link(copy, rig.releaseDirectory(id)));
        const Outcome<UpdateResult> outcome = rig.update();
        // The link is reported and left in place, and no lease is created through it.
        QCOMPARE(outcome.error, QStringLiteral("Symlink/junction rejected"));
        QVERIFY(QFileInfo(rig.releaseDirectory(id)).isSymLink());
        QCOMPARE(rig.leaseEntries(), QStringList());
    }

    void busyStore()
    {
        UpdatesRig &rig = *m_rig;
        rig.service.offer(smallRelease(1));
        // Creates the store before the lock is taken outside it.
        rig.store();
        // Another process holds the store.
        StateFile::Lock held(rig.root() + QStringLiteral("/.update.lock"));
        QCOMPARE(held.tryLock(), StateFile::Status::Ok);
        // A held lock is not an error: update reports Busy and makes no HTTP request at all.
        Outcome<UpdateResult> outcome = rig.update();
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.value.status, UpdateStatus::Busy);
        QVERIFY(outcome.value.snapshot.isEmpty());
        QVERIFY(rig.service.requests().isEmpty());
        QVERIFY(rig.store().maintain().busy);
        // Opening the current release under someone else's lock throws instead of returning Busy.
        QCOMPARE(thrownBy([&] { rig.store().openCurrent(); }), QStringLiteral("Resource cache busy"));
    }

    void concurrentChecks()
    {
        UpdatesRig &rig = *m_rig;
        rig.service.offer(smallRelease(1));
        // The first check waits for its document; a second check of this store and one of another
        // process find the store taken.
        rig.service.setHandler([&rig](const FakeHttpRequest &, const QString &path) {
            FakeHttpResponse response = rig.service.answer(path);
            if (path == kDocumentPath)
                response.deliveredAs(FakeHttpResponse::Delivery::Hold);
            return response;
        });
        PetUpdates::ContentUpdateStore *store = &rig.store();
        // A second store on the same options stands for another process sharing the cache
        // directory.
        std::unique_ptr<ContentUpdateStore> otherProcess = ContentUpdateStore::open(rig.options());
        const std::shared_ptr<const PetUpdates::ResourceSession> session = rig.gateway->session();
        QFuture<UpdateResult> first = QtConcurrent::run(&rig.pool, [store, session] { return store->update(*session); });
        // Waits until the first check's document request is actually held, so it owns the lock
        // before the others try.
        QVERIFY(QTest::qWaitFor([&rig] { return rig.service.server().heldCount() == 1; }, 10000));

        QThreadPool otherPool;
        // Both a second call on the same store and one on the other instance must see Busy rather
        // than wait or fail.
        for (ContentUpdateStore *checking : {store, otherProcess.get()}) {
            const Outcome<UpdateResult> second = offGuiThread(otherPool, [checking, session] { return checking->update(*session); });
            QCOMPARE(second.error, QString());
            QCOMPARE(second.value.status, UpdateStatus::Busy);
        }
        // Lets the first check finish; it then publishes normally and reports Pending.
        rig.service.server().releaseHeld();
        QVERIFY(QTest::qWaitFor([&first] { return first.isFinished(); }, 30000));
        QCOMPARE(first.result().status, UpdateStatus::Pending);
    }

    // A publish or an activation killed at each of its steps leaves the active release and the state
    // as they were; what it leaves beside them (a stage, the state's save file) goes at the next pruning,
    // also when no release was active yet, and the release is published and activated from scratch.
    void killedOnTheWay_data()
    {
        // step names the StateFile step at which the process is killed and path the pattern it
        // must match; stages and stateFiles are how many stage directories and state.json save
        // files the kill is expected to leave.
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("activate");
        QTest::addColumn<int>("stages");
        QTest::addColumn<int>("stateFiles");
        QTest::addColumn<bool>("first"); // nothing was active before
        QTest::newRow("stage made") << QStringLiteral("AfterMakeDirectory") << QStringLiteral("@/releases/stage-[^/]+") << false << 1 << 0 << false;
        QTest::newRow("document about to be renamed") << QStringLiteral("Commit") << QStringLiteral("@/releases/stage-[^/]+/release\\.json")
                                                      << false << 1 << 0 << false;
        QTest::newRow("module folder made") << QStringLiteral("AfterMakeDirectory") << QStringLiteral("@/releases/stage-[^/]+/K7")
                                            << false << 1 << 0 << false;
        QTest::newRow("file half written") << QStringLiteral("Write") << kStagedPage << false << 1 << 0 << false;
        QTest::newRow("file about to be renamed") << QStringLiteral("Commit") << kStagedPage << false << 1 << 0 << false;
        QTest::newRow("stage written") << QStringLiteral("StageWritten") << QStringLiteral("@/releases/stage-[^/]+") << false << 1 << 0 << false;
        QTest::newRow("stage about to move") << QStringLiteral("BeforePublish") << QStringLiteral("@/releases/2-[0-9a-f]{16}")
                                             << false << 1 << 0 << false;
        // After the stage has moved into place no stage remains; the published but inactive
        // release stays in releases.
        QTest::newRow("stage moved") << QStringLiteral("AfterPublish") << QStringLiteral("@/releases/2-[0-9a-f]{16}") << false << 0 << 0 << false;
        // Only this row activates, so it is killed while state.json is being replaced and leaves
        // one save file but no stage.
        QTest::newRow("state about to be renamed for the activation") << QStringLiteral("Commit") << QStringLiteral("@/state\\.json")
                                                                      << true << 0 << 1 << false;
        QTest::newRow("first publish: stage made") << QStringLiteral("AfterMakeDirectory") << QStringLiteral("@/releases/stage-[^/]+")
                                                   << false << 1 << 0 << true;
        QTest::newRow("first publish: file about to be renamed") << QStringLiteral("Commit") << kStagedPage << false << 1 << 0 << true;
        QTest::newRow("first publish: stage written") << QStringLiteral("StageWritten") << QStringLiteral("@/releases/stage-[^/]+")
                                                      << false << 1 << 0 << true;
    }

    void killedOnTheWay()
    {
        QFETCH(QString, step);
        QFETCH(QString, path);
        QFETCH(bool, activate);
        QFETCH(int, stages);
        QFETCH(int, stateFiles);
        QFETCH(bool, first);
        UpdatesRig &rig = *m_rig;
        // First-publish rows start with nothing active, so id1 is empty and stays the expected
        // current id after the kill.
        const QString id1 = first ? QString() : rig.publishAndActivate(smallRelease(1, "one"));
        QVERIFY(first || !id1.isEmpty());
        // Creates the store before the kill is arranged.
        rig.store();
        const ReleaseFixture two = smallRelease(2, "two");
        const QByteArray stateBefore = TestFiles::read(rig.statePath());

        // Runs the publish, and the activation when asked, until the hook reaches step on a
        // matching path, and returns false if that never happens.
        QVERIFY(killStoreAt(rig, step, path, &two, activate));
        // The kill must leave state.json byte for byte as it was, whatever was left beside it.
        QCOMPARE(TestFiles::read(rig.statePath()), stateBefore);
        QCOMPARE(rig.stageEntries().size(), stages);
        QCOMPARE(stateLeftovers(rig).size(), stateFiles);

        // The next start finds the active release intact and pruning removes what the kill left.
        rig.reopen();
        QCOMPARE(rig.store().openCurrent().releaseId(), id1);
        const MaintenanceReport report = rig.store().maintain();
        QVERIFY(!report.busy);
        // Leftovers are cleared without being reported as removed releases, and no stage appears
        // among retained.
        QVERIFY(report.removed.isEmpty());
        QCOMPARE(report.retained.filter(QStringLiteral("stage-")), QStringList());
        QVERIFY(rig.stageEntries().isEmpty());
        QVERIFY(stateLeftovers(rig).isEmpty());
        QCOMPARE(rig.leaseEntries(), QStringList());

        // Publishing the same release again succeeds from scratch, including the row where release
        // 2's directory was already published.
        const Outcome<UpdateResult> outcome = rig.publish(two);
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.value.status, UpdateStatus::Pending);
        rig.store().activate(outcome.value.snapshot);
        QCOMPARE(rig.state().value(QLatin1String("current")).toString(), outcome.value.snapshot.releaseId());
        // For first-publish rows both sides are empty: previous is unset and id1 is empty.
        QCOMPARE(rig.state().value(QLatin1String("previous")).toString(), id1);
    }

    // Pruning by another process meanwhile (one that found the update lock file removed) keeps what a
    // live writer still fills: the stage of a running publish and the save file of a running state write.
    void leftoversInUseAreKept_data()
    {
        QTest::addColumn<bool>("stage");
        QTest::newRow("a stage being filled") << true;
        QTest::newRow("the state being written") << false;
    }

    void leftoversInUseAreKept()
    {
        QFETCH(bool, stage);
        UpdatesRig &rig = *m_rig;
        QVERIFY(!rig.publishAndActivate(smallRelease(1, "one")).isEmpty());
        const ReleaseFixture two = smallRelease(2, "two");
        ContentSnapshot pending;
        // In the state row release 2 is published first so that the interrupted write is
        // activation's state write.
        if (!stage) {
            pending = rig.publish(two).value.snapshot;
            QVERIFY(!pending.isEmpty());
        }
        std::unique_ptr<ContentUpdateStore> otherProcess = ContentUpdateStore::open(rig.options());
        // The hook pauses the writer once its stage is fully written, or just before the new
        // state.json is renamed into place.
        const StateFile::Step point = stage ? StateFile::Step::StageWritten : StateFile::Step::Commit;
        const QString statePath = rig.statePath();
        bool pruned = false;
        QStringList leftBefore;
        QStringList leftAfter;
        MaintenanceReport report;
        // What this row watches: stage directories, or state.json save files.
        const auto leftovers = [&rig, stage] { return stage ? rig.stageEntries() : stateLeftovers(rig); };
        const StateFile::ScopedFaultHook pruneMeanwhile([&](StateFile::Step reached, const QString &on) {
            // Fires only once and only at the chosen step on a stage path, or on state.json
            // itself.
            if (pruned || reached != point || (stage ? !on.contains(QLatin1String("/releases/stage-")) : on != statePath))
                return 0;
            pruned = true;
            leftBefore = leftovers();
            // With the lock file removed the other store can take the lock and prune while this
            // writer is still mid-step.
            QFile::remove(rig.root() + QStringLiteral("/.update.lock"));
            report = otherProcess->maintain();
            leftAfter = leftovers();
            // Returning 0 lets the paused writer carry on unaffected.
            return 0;
        });
        if (stage) {
            const Outcome<UpdateResult> outcome = rig.publish(two);
            QCOMPARE(outcome.error, QString());
            pending = outcome.value.snapshot;
        } else {
            rig.store().activate(pending);
        }
        QVERIFY(pruned);
        QVERIFY(!report.busy);
        // Exactly one leftover existed while the writer was paused, and pruning left it unchanged.
        QCOMPARE(leftBefore.size(), 1);
        QCOMPARE(leftAfter, leftBefore);
        // A live stage is reported as retained; a state save file is not listed among retained.
        QCOMPARE(report.retained.filter(QStringLiteral("stage-")), stage ? leftBefore : QStringList());
        // The writer finished as if nothing had happened.
        QVERIFY(leftovers().isEmpty());
        if (stage)
            rig.store().activate(pending);
        QCOMPARE(rig.state().value(QLatin1String("current")).toString(), pending.releaseId());
    }
};

// Runs the tests with a core application and no GUI.
QTEST_GUILESS_MAIN(TestReleasePublish)
#include "tst_releasepublish.moc"
