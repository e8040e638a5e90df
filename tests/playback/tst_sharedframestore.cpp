/*
 * Exercises SharedFrameStore, which decodes atlas pages and sounds from one pack on background
 * jobs for up to eight registered instances and shares decoded pages between them under a byte
 * budget. Each test follows the same order: registerInstance, then retainRun with a growing token
 * to declare the pages an instance may use, then prefetch to request decodes, with frameShown
 * reporting progress through a pinned run. Results arrive as resourceReady, resourceFailed or
 * audioReady; tests wait on settled and isDecoded, then check decodedBytes, the fixture's read log
 * and the spies. Idle eviction runs on an injectable clock, and revoke ends all further service.
 */
#include "fakeclock.h"
#include "packfixture.h"
#include "playback/pack/sharedframestore.h"

#include <QFutureWatcherBase>
#include <QSignalSpy>
#include <QTimer>
#include <QTest>

#include <stdexcept>

using namespace PetPlayback;

namespace {

// A valid budget inside the accepted range, used by most tests.
constexpr quint64 Budget = 201326592;
// Used only to size the budget of the long-run test.
constexpr quint64 SoundReserve = 33554432;

// No job in flight and every completion handled.
bool settled(SharedFrameStore &store)
{
    // Holds only if the store parents each job's watcher to itself and deletes it once its
    // completion is handled.
    return store.findChildren<QFutureWatcherBase *>().isEmpty();
}

} // namespace

class TestSharedFrameStore : public QObject
{
    Q_OBJECT

private slots:
    void constructorChecksItsArguments_data();
    void constructorChecksItsArguments();
    void registersAtMostEightInstances();
    void refusesRunsThatCannotBeRetained_data();
    void refusesRunsThatCannotBeRetained();
    void decodesOnlyTheFirstTwoWantedPages();
    void decodesASharedPageOnce();
    void servesTheCellOfAFrame();
    void decodesNeededPagesBeforeSounds();
    void dropsIdlePagesAfterTheRetention();
    void consumesPassedPagesOfAPinnedRun();
    void releasingTheLastInstanceEmptiesTheStore();
    void revokeRefusesEverythingAndSignalsOnce();
    void budgetFailuresStick();
    void dropsStaleResults_data();
    void dropsStaleResults();
    void staysWithinBudgetUnderALongRun();
};

void TestSharedFrameStore::constructorChecksItsArguments_data()
{
    QTest::addColumn<bool>("withReader");
    QTest::addColumn<QString>("identity");
    QTest::addColumn<quint64>("budget");
    QTest::addColumn<unsigned>("retention");
    QTest::addColumn<bool>("accepted");

    // Bounds are checked from both sides: budget 1 to 536870912 bytes, retention 1 to 60000,
    // identity 1 to 256 characters, and a reader present.
    QTest::newRow("largest budget and retention") << true << "pack:{id}" << quint64(536870912) << 60000u << true;
    QTest::newRow("smallest budget and retention") << true << "x" << quint64(1) << 1u << true;
    QTest::newRow("budget 0") << true << "pack" << quint64(0) << 15000u << false;
    QTest::newRow("budget over 512 MiB") << true << "pack" << quint64(536870913) << 15000u << false;
    QTest::newRow("retention 0") << true << "pack" << Budget << 0u << false;
    QTest::newRow("retention 60001") << true << "pack" << Budget << 60001u << false;
    QTest::newRow("no reader") << false << "pack" << Budget << 15000u << false;
    QTest::newRow("empty identity") << true << "" << Budget << 15000u << false;
    QTest::newRow("257-character identity") << true << QString(257, 'i') << Budget << 15000u << false;
    QTest::newRow("256-character identity") << true << QString(256, 'i') << Budget << 15000u << true;
}

void TestSharedFrameStore::constructorChecksItsArguments()
{
    QFETCH(bool, withReader);
    QFETCH(QString, identity);
    QFETCH(quint64, budget);
    QFETCH(unsigned, retention);
    QFETCH(bool, accepted);
    PackFixture pack;
    const ResourceReader reader = withReader ? pack.reader() : ResourceReader();
    // Every refused row throws std::invalid_argument with one shared message; an accepted identity
    // comes back unchanged from contentIdentity.
    try {
        SharedFrameStore store(reader, identity, nullptr, budget, retention);
        QVERIFY(accepted);
        QCOMPARE(store.contentIdentity(), identity);
    } catch (const std::invalid_argument &failure) {
        QVERIFY(!accepted);
        QCOMPARE(QString::fromUtf8(failure.what()),
                 QStringLiteral("Verified reader, content identity and finite budget required"));
    }
}

void TestSharedFrameStore::registersAtMostEightInstances()
{
    PackFixture pack;
    SharedFrameStore store(pack.reader(), "pack", nullptr, Budget, 15000);
    // A blank identity and one of 257 characters are refused; the 256-character one takes the
    // first of eight slots, and pet-1 to pet-7 fill the rest.
    QVERIFY(!store.registerInstance("   "));
    QVERIFY(!store.registerInstance(QString(257, 'p')));
    QVERIFY(store.registerInstance(QString(256, 'p')));
    for (int i = 1; i < 8; ++i)
        QVERIFY(store.registerInstance(QStringLiteral("pet-%1").arg(i)));
    // The ninth registration is refused, as is pet-1 while the store is full; releasing pet-3
    // frees a slot for pet-9.
    QVERIFY(!store.registerInstance("pet-9"));
    QVERIFY(!store.registerInstance("pet-1"));
    store.releaseInstance("pet-3");
    QVERIFY(store.registerInstance("pet-9"));
}

void TestSharedFrameStore::refusesRunsThatCannotBeRetained_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("first page starts at frame 1") << 0;
    QTest::newRow("a whole-atlas page") << 1;
    QTest::newRow("721 pages") << 2;
    QTest::newRow("the same page twice") << 3;
}

void TestSharedFrameStore::refusesRunsThatCannotBeRetained()
{
    QFETCH(int, kind);
    PackFixture pack;
    SharedFrameStore store(pack.reader(), "pack", nullptr, Budget, 15000);
    QVERIFY(store.registerInstance("pet"));
    const AtlasPage first = pack.addPage("a.png", 0, 4);
    // This pinned run under token 5 is the one still reported against later; repeating token 5 is
    // refused even unpinned.
    QVERIFY(store.retainRun("pet", 5, {first}, true));
    QVERIFY(!store.retainRun("pet", 5, {first}, false)); // tokens only grow

    QList<AtlasPage> pages;
    // Each kind breaks one rule for a pinned run: the first page must start at frame 0, every page
    // must be paged with a hash, 721 one-frame pages are too many, and a page may not appear twice
    // even with a different start frame.
    if (kind == 0) {
        pages = {pack.addPage("b.png", 1, 4)};
    } else if (kind == 1) {
        AtlasPage whole = pack.addPage("w.png", 0, 4);
        whole.paged = false;
        whole.sha256.clear();
        pages = {whole};
    } else if (kind == 2) {
        for (int i = 0; i < 721; ++i)
            pages.append(pack.addPage(QStringLiteral("p%1.png").arg(i), i, 1, 1));
    } else {
        const AtlasPage page = pack.addPage("d.png", 0, 4);
        AtlasPage again = page;
        again.startFrame = 4;
        pages = {page, again};
    }
    QVERIFY(!store.retainRun("pet", 6, pages, true));
    // The old run stays: a pinned frame of it is still reported against token 5.
    store.prefetch("pet", {first});
    QVERIFY(waitFor([&] { return store.isDecoded(first); }));
    QVERIFY(store.frameShown("pet", 5, 0));
    // The same pages are accepted unpinned, so these rules bind pinned runs only.
    QVERIFY(store.retainRun("pet", 6, pages, false));
}

void TestSharedFrameStore::decodesOnlyTheFirstTwoWantedPages()
{
    PackFixture pack;
    SharedFrameStore store(pack.reader(), "pack", nullptr, Budget, 15000);
    QVERIFY(store.registerInstance("pet"));
    QList<AtlasPage> pages;
    for (int i = 0; i < 5; ++i)
        pages.append(pack.addPage(QStringLiteral("p%1.png").arg(i), i * 4, 4));
    QVERIFY(store.retainRun("pet", 1, pages, true));
    // Five pages are wanted, but the read log shows only p0 then p1, so prefetch decodes at most
    // the first two entries of its list.
    store.prefetch("pet", pages);
    QVERIFY(waitFor([&] { return settled(store) && store.isDecoded(pages.at(0)) && store.isDecoded(pages.at(1)); }));
    QCOMPARE(pack.reads(), (QStringList{"p0.png", "p1.png"}));
    QVERIFY(!store.isDecoded(pages.at(2)));
}

void TestSharedFrameStore::decodesASharedPageOnce()
{
    PackFixture pack;
    SharedFrameStore store(pack.reader(), "pack", nullptr, Budget, 15000);
    QSignalSpy ready(&store, &SharedFrameStore::resourceReady);
    const AtlasPage page = pack.addPage("shared.png", 0, 4);
    // Both instances retain and prefetch the same page, so the second request must join the first
    // instead of reading again.
    for (const QString &pet : {QStringLiteral("a"), QStringLiteral("b")}) {
        QVERIFY(store.registerInstance(pet));
        QVERIFY(store.retainRun(pet, 1, {page}, false));
        store.prefetch(pet, {page});
    }
    QVERIFY(waitFor([&] { return settled(store) && store.isDecoded(page); }));
    // One resourceReady carrying page.key() and one read of shared.png show a single decode
    // serving both instances.
    QCOMPARE(ready.count(), 1);
    QCOMPARE(ready.first().first().toString(), page.key());
    QCOMPARE(pack.reads(), QStringList{"shared.png"});
}

void TestSharedFrameStore::servesTheCellOfAFrame()
{
    PackFixture pack;
    SharedFrameStore store(pack.reader(), "pack", nullptr, Budget, 15000);
    QVERIFY(store.registerInstance("pet"));
    // The checks below treat this page as frames 10 to 19: frame 15 with size 6 gives a 6 x 6
    // premultiplied RGBA image whose centre pixel has that frame's colour.
    const AtlasPage page = pack.addPage("cells.png", 10, 10, 4, 6);
    QVERIFY(store.retainRun("pet", 1, {page}, false));
    QVERIFY(store.frameImage(page, 15, 6).isNull()); // not decoded yet
    store.prefetch("pet", {page});
    QVERIFY(waitFor([&] { return store.isDecoded(page); }));
    const QImage frame = store.frameImage(page, 15, 6);
    QCOMPARE(frame.size(), QSize(6, 6));
    QCOMPARE(frame.format(), QImage::Format_RGBA8888_Premultiplied);
    QCOMPARE(frame.pixelColor(3, 3).rgba(), PackFixture::cellColour(15).rgba());
    // Frames 9 and 20 lie just outside the page and size 0 is refused; each refusal is a null
    // image, not an exception.
    QVERIFY(store.frameImage(page, 9, 6).isNull());
    QVERIFY(store.frameImage(page, 20, 6).isNull());
    QVERIFY(store.frameImage(page, 15, 0).isNull());
    QVERIFY(store.frameImage(page, 19, 7).isNull()); // the cell would leave the image
}

void TestSharedFrameStore::decodesNeededPagesBeforeSounds()
{
    PackFixture pack;
    pack.setFile("purr.wav", QByteArray("RIFF-sound"));
    SharedFrameStore store(pack.reader(), "pack", nullptr, Budget, 15000);
    QSignalSpy audio(&store, &SharedFrameStore::audioReady);
    const AtlasPage a = pack.addPage("a.png", 0, 4);
    const AtlasPage b = pack.addPage("b.png", 0, 4);
    QVERIFY(store.registerInstance("pet-a") && store.registerInstance("pet-b"));
    QVERIFY(store.retainRun("pet-a", 1, {a}, false));
    store.prefetch("pet-a", {a});
    QVERIFY(store.retainRun("pet-b", 1, {b}, false));
    store.prefetch("pet-b", {b});
    // The sound is asked for last and must be read last, after both pages.
    store.requestAudio("pet-a", "purr.wav", 7);
    QVERIFY(waitFor([&] { return audio.count() == 1; }));
    QCOMPARE(pack.reads(), (QStringList{"a.png", "b.png", "purr.wav"}));
    // audioReady carries the instance, the request's token, the file bytes, and an error text that
    // is empty on success.
    const QList<QVariant> delivered = audio.first();
    QCOMPARE(delivered.at(0).toString(), QStringLiteral("pet-a"));
    QCOMPARE(delivered.at(1).toULongLong(), 7ull);
    QCOMPARE(delivered.at(2).toByteArray(), QByteArray("RIFF-sound"));
    QVERIFY(delivered.at(3).toString().isEmpty());
}

void TestSharedFrameStore::dropsIdlePagesAfterTheRetention()
{
    PackFixture pack;
    FakeClock clock;
    SharedFrameStore store(pack.reader(), "pack", nullptr, Budget, 15000, clock.clock());
    // The timer is found by object name, so the store must name it idleEviction.
    const auto idleTimer = store.findChild<QTimer *>("idleEviction");
    QVERIFY(idleTimer);
    QVERIFY(store.registerInstance("pet"));
    const AtlasPage first = pack.addPage("first.png", 0, 4);
    const AtlasPage second = pack.addPage("second.png", 0, 4);
    QVERIFY(store.retainRun("pet", 1, {first}, false));
    store.prefetch("pet", {first});
    QVERIFY(waitFor([&] { return store.isDecoded(first); }));

    // The next run leaves the first page unused: it stays for the retention time only.
    QVERIFY(store.retainRun("pet", 2, {second}, false));
    // Once the second run leaves first.png unused, the timer is armed for the full 15000 ms
    // retention.
    QVERIFY(idleTimer->isActive());
    QCOMPARE(idleTimer->interval(), 15000);
    clock.advance(14999);
    store.releaseInstance("nobody"); // runs the idle eviction
    QVERIFY(store.isDecoded(first));
    // At 14999 of 15000 ms the page stays and the timer is rearmed for the 1 ms left; one more
    // millisecond drops it.
    QCOMPARE(idleTimer->interval(), 1);
    clock.advance(1);
    store.releaseInstance("nobody");
    QVERIFY(!store.isDecoded(first));

    // Used again before the time is up, the page stays.
    QVERIFY(store.retainRun("pet", 3, {first}, false));
    store.prefetch("pet", {first});
    QVERIFY(waitFor([&] { return store.isDecoded(first); }));
    QVERIFY(store.retainRun("pet", 4, {second}, false));
    clock.advance(10000);
    // Reuse at 10000 ms clears the page's idle time, so even 60000 ms later it stays, and with
    // nothing idle the timer stops.
    QVERIFY(store.retainRun("pet", 5, {first}, false));
    clock.advance(60000);
    store.releaseInstance("nobody");
    QVERIFY(store.isDecoded(first));
    QVERIFY(!idleTimer->isActive());
}

void TestSharedFrameStore::consumesPassedPagesOfAPinnedRun()
{
    PackFixture pack;
    SharedFrameStore store(pack.reader(), "pack", nullptr, Budget, 15000);
    QVERIFY(store.registerInstance("pet"));
    // Pages start at frames 0, 64 and 128; frameShown crossing each start releases the page before
    // it.
    const AtlasPage p1 = pack.addPage("p1.png", 0, 64);
    const AtlasPage p2 = pack.addPage("p2.png", 64, 64);
    const AtlasPage p3 = pack.addPage("p3.png", 128, 23);
    QVERIFY(store.retainRun("pet", 1, {p1, p2, p3}, true));
    store.prefetch("pet", {p1, p2});
    QVERIFY(waitFor([&] { return settled(store) && store.isDecoded(p1) && store.isDecoded(p2); }));
    QVERIFY(store.frameShown("pet", 1, 63));
    QVERIFY(!store.frameShown("pet", 2, 63)); // another token

    store.prefetch("pet", {p2, p3});
    // Crossing into p2 at frame 64 frees p1 immediately, without waiting for the pending p3 decode
    // or the retention time.
    QVERIFY(store.frameShown("pet", 1, 64));
    QVERIFY(!store.isDecoded(p1)); // freed at once
    QVERIFY(store.isDecoded(p2));
    QVERIFY(store.frameShown("pet", 1, 65));
    QVERIFY(!store.frameShown("pet", 1, 64)); // never backwards
    QVERIFY(waitFor([&] { return settled(store) && store.isDecoded(p3); }));

    store.prefetch("pet", {p3});
    // Frame 128 enters p3 and frees p2 the same way.
    QVERIFY(store.frameShown("pet", 1, 128));
    QVERIFY(!store.isDecoded(p2));
    QVERIFY(store.isDecoded(p3));
}

void TestSharedFrameStore::releasingTheLastInstanceEmptiesTheStore()
{
    PackFixture pack;
    SharedFrameStore store(pack.reader(), "pack", nullptr, Budget, 15000);
    const AtlasPage page = pack.addPage("a.png", 0, 4);
    QVERIFY(store.registerInstance("a") && store.registerInstance("b"));
    QVERIFY(store.retainRun("a", 1, {page}, false));
    store.prefetch("a", {page});
    QVERIFY(waitFor([&] { return store.isDecoded(page); }));
    // Releasing b, which holds no run, keeps a's page; releasing the last instance frees every
    // page and brings decodedBytes to 0.
    store.releaseInstance("b");
    QVERIFY(store.isDecoded(page));
    store.releaseInstance("a");
    QVERIFY(!store.isDecoded(page));
    QCOMPARE(store.decodedBytes(), quint64(0));
}

void TestSharedFrameStore::revokeRefusesEverythingAndSignalsOnce()
{
    PackFixture pack;
    SharedFrameStore store(pack.reader(), "pack", nullptr, Budget, 15000);
    QSignalSpy revoked(&store, &SharedFrameStore::revoked);
    QSignalSpy audio(&store, &SharedFrameStore::audioReady);
    const AtlasPage page = pack.addPage("a.png", 0, 4);
    QVERIFY(store.registerInstance("pet"));
    QVERIFY(store.retainRun("pet", 1, {page}, false));
    store.prefetch("pet", {page});
    QVERIFY(waitFor([&] { return store.isDecoded(page); }));

    // A second revoke changes nothing, and the revoked signal fires once.
    store.revoke();
    store.revoke();
    QCOMPARE(revoked.count(), 1);
    QVERIFY(store.isRevoked());
    QVERIFY(!store.registerInstance("other"));
    QVERIFY(!store.retainRun("pet", 2, {page}, false));
    QVERIFY(store.frameImage(page, 0, 2).isNull());
    QCOMPARE(store.decodedBytes(), quint64(0));
    // Unlike budgetFailuresStick, where a bad sound name still gets an error audioReady, a revoked
    // store stays silent; releasing, cancelling and asking for page errors must still return
    // normally.
    store.requestAudio("pet", "bad name", 1);
    QCOMPARE(audio.count(), 0);
    store.releaseInstance("pet");
    store.cancelAudio("pet");
    QVERIFY(store.pageError(page).isEmpty());
}

void TestSharedFrameStore::budgetFailuresStick()
{
    PackFixture pack;
    // Room for the page's own bytes but not for the reserve a paged decode takes.
    SharedFrameStore store(pack.reader(), "pack", nullptr, 1024 * 1024, 15000);
    QSignalSpy failed(&store, &SharedFrameStore::resourceFailed);
    QSignalSpy audio(&store, &SharedFrameStore::audioReady);
    const AtlasPage page = pack.addPage("a.png", 0, 4);
    QVERIFY(store.registerInstance("pet"));
    QVERIFY(store.retainRun("pet", 1, {page}, false));
    // The failure is reported synchronously: the spy counts it right after prefetch, with no event
    // processing and no read.
    store.prefetch("pet", {page});
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(1).toString(), QStringLiteral("Scene decode budget exceeded"));
    // A new run and prefetch of the same page do not retry: no second signal after processing
    // events, pageError keeps the message, and the pack is never read.
    QVERIFY(store.retainRun("pet", 2, {page}, false));
    store.prefetch("pet", {page});
    QCoreApplication::processEvents();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(store.pageError(page), QStringLiteral("Scene decode budget exceeded"));
    QVERIFY(pack.reads().isEmpty());

    // Sound requests also answer at once with an error audioReady instead of reading: first for
    // the budget, then, with token 4 echoed, for a basename holding a path.
    store.requestAudio("pet", "purr.wav", 3);
    QCOMPARE(audio.count(), 1);
    QCOMPARE(audio.first().at(3).toString(), QStringLiteral("Scene audio input budget exceeded"));
    store.requestAudio("pet", "../purr.wav", 4);
    QCOMPARE(audio.count(), 2);
    QCOMPARE(audio.last().at(1).toULongLong(), 4ull);
    QCOMPARE(audio.last().at(3).toString(), QStringLiteral("Audio basename invalid"));
    QVERIFY(pack.reads().isEmpty());
}

void TestSharedFrameStore::dropsStaleResults_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("stored");
    // Each row makes a change while the request is pending; stored says whether the finished
    // decode should still be kept.
    QTest::newRow("content revoked") << "revoke" << false;
    QTest::newRow("new run without the page") << "new run" << false;
    QTest::newRow("another instance still wants it") << "other wants" << true;
    QTest::newRow("sound after a new run") << "sound" << false;
}

void TestSharedFrameStore::dropsStaleResults()
{
    QFETCH(QString, change);
    QFETCH(bool, stored);
    PackFixture pack;
    pack.setFile("purr.wav", QByteArray("RIFF"));
    SharedFrameStore store(pack.reader(), "pack", nullptr, Budget, 15000);
    QSignalSpy ready(&store, &SharedFrameStore::resourceReady);
    QSignalSpy failed(&store, &SharedFrameStore::resourceFailed);
    QSignalSpy audio(&store, &SharedFrameStore::audioReady);
    const AtlasPage page = pack.addPage("a.png", 0, 4);
    const AtlasPage other = pack.addPage("b.png", 0, 4);
    QVERIFY(store.registerInstance("pet") && store.registerInstance("friend"));
    if (change == "other wants") {
        QVERIFY(store.retainRun("friend", 1, {page}, false));
        store.prefetch("friend", {page});
    }
    pack.close();
    QVERIFY(store.retainRun("pet", 1, {page}, false));
    if (change == "sound")
        store.requestAudio("pet", "purr.wav", 1);
    else
        store.prefetch("pet", {page});

    if (change == "revoke")
        store.revoke();
    else
        QVERIFY(store.retainRun("pet", 2, {other}, false));
    pack.open(4);
    QVERIFY(waitFor([&] { return settled(store) && !pack.reads().isEmpty(); }));
    QCOMPARE(store.isDecoded(page), stored);
    QCOMPARE(ready.count(), stored ? 1 : 0);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(audio.count(), 0);
    // A kept page accounts for 4 bytes per pixel of width times height, a dropped one for none; no
    // stale result may raise any of the three signals.
    QCOMPARE(store.decodedBytes(), stored ? quint64(page.width * page.height * 4) : quint64(0));
}

void TestSharedFrameStore::staysWithinBudgetUnderALongRun()
{
    PackFixture pack;
    // Two decoded pages of 32 x 32 plus the reserve of one paged decode.
    const quint64 pageBytes = 32 * 32 * 4;
    // With pageBytes = 32 * 32 * 4 = 4096, the budget is SoundReserve + 16384 + 8192 =
    // SoundReserve + 24576 bytes.
    const quint64 budget = SoundReserve + 2 * (2 * pageBytes) + 2 * pageBytes;
    SharedFrameStore store(pack.reader(), "pack", nullptr, budget, 15000);
    quint64 highest = 0;
    // Sampling at every completion makes highest the peak reached, not just the value seen between
    // steps.
    auto watch = [&] { highest = qMax(highest, store.decodedBytes()); };
    connect(&store, &SharedFrameStore::resourceReady, &store, watch);
    connect(&store, &SharedFrameStore::resourceFailed, &store, watch);

    // The main pet plays a pinned run of 10 pages; a visitor churns through 60 other pages.
    QList<AtlasPage> run;
    for (int i = 0; i < 10; ++i)
        run.append(pack.addPage(QStringLiteral("run%1.png").arg(i), i * 64, 64, 8, 4));
    QList<AtlasPage> churn;
    for (int i = 0; i < 60; ++i)
        churn.append(pack.addPage(QStringLiteral("churn%1.png").arg(i), 0, 64, 8, 4));
    QVERIFY(store.registerInstance("pet") && store.registerInstance("visitor"));
    QVERIFY(store.retainRun("pet", 1, run, true));

    quint64 token = 1;
    for (int step = 0; step < 60; ++step) {
        // step / 6 shows each of the 10 run pages for 6 steps, prefetched together with the next;
        // step 59 gives index 9, which has no next page.
        const int index = step / 6;
        const AtlasPage &current = run.at(index);
        QList<AtlasPage> wanted{current};
        if (index + 1 < run.size())
            wanted.append(run.at(index + 1));
        store.prefetch("pet", wanted);
        // Each step gives the visitor a new token and one new churn page, leaving the previous one
        // unused; the budget check below requires the store to drop earlier pages rather than
        // exceed the budget.
        QVERIFY(store.retainRun("visitor", ++token, {churn.at(step)}, false));
        store.prefetch("visitor", {churn.at(step)});
        QVERIFY(waitFor([&] { return settled(store) && store.isDecoded(churn.at(step)) && store.isDecoded(current); }));
        // The page the pet shows now is never evicted, and its frames stay readable.
        QVERIFY(!store.frameImage(current, current.startFrame + step % 64, 4).isNull());
        // Frames startFrame + 0, 10, up to 50 move forward within the page; six steps later the
        // report crosses into the next page, which passes the old one as in
        // consumesPassedPagesOfAPinnedRun.
        QVERIFY(store.frameShown("pet", 1, current.startFrame + (step % 6) * 10));
        QVERIFY(store.decodedBytes() <= budget);
        QVERIFY(store.pageError(current).isEmpty());
    }
    // highest > 0 shows the watch saw at least one completion, so the peak check below measured
    // something.
    QVERIFY(highest > 0);
    QVERIFY(highest <= budget);
}

QTEST_GUILESS_MAIN(TestSharedFrameStore)
#include "tst_sharedframestore.moc"
