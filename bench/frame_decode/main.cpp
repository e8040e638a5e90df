// Decodes every page of an action pack through SharedFrameStore and, in the same run, with a plain
// QImage PNG load of the same files; prints both times, their ratio and the peak memory.
//
//   bench_frame_decode [pack dir] [rounds]

#include "playback/pack/actioncatalog.h"
#include "storage/contentlimits.h"
#include "storage/resourcereader.h"
#include "playback/pack/sharedframestore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QMap>

#include <algorithm>
#include <cstdio>

using namespace PetPlayback;

namespace {

// The decoded-pixel budget handed to the store; main also compares the store's peak decoded bytes
// against it to choose the exit code.
constexpr quint64 Budget = 64ull * 1024 * 1024;

// Reads the VmHWM line of /proc/self/status, whose value is in kB, e.g. "VmHWM:   51200 kB" gives
// 51200; returns -1 when the file cannot be opened or has no such line.
qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Takes the list by value so sorting leaves the caller's copy alone; for an even count it picks
// the upper middle, e.g. index 2 of four values. The list must not be empty, which rounds >= 1
// guarantees.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

struct StoreRun {
    double ms = 0.0;
    int failures = 0;
};

// Asks the store for one page at a time and waits in a nested event loop until that page's key
// reports ready or failed, so the time covers each decode to completion. token is shared across
// calls, so every retainRun gets a fresh value.
StoreRun decodeThroughStore(SharedFrameStore &store, const QList<AtlasPage> &pages, quint64 &token,
                            quint64 &highestDecoded)
{
    StoreRun run;
    QEventLoop loop;
    QString waitingFor;
    // Every signal updates the peak of decoded bytes, but only the awaited key ends the wait.
    const auto done = [&](const QString &key) {
        highestDecoded = qMax(highestDecoded, store.decodedBytes());
        if (key == waitingFor)
            loop.quit();
    };
    const auto ready = QObject::connect(&store, &SharedFrameStore::resourceReady, &loop, done);
    const auto failed = QObject::connect(&store, &SharedFrameStore::resourceFailed, &loop,
                                         [&](const QString &key, const QString &error) {
                                             std::fprintf(stderr, "failed %s: %s\n", qPrintable(key), qPrintable(error));
                                             ++run.failures;
                                             done(key);
                                         });
    QElapsedTimer timer;
    timer.start();
    for (const AtlasPage &page : pages) {
        waitingFor = page.key();
        store.retainRun(QStringLiteral("bench"), ++token, {page}, false);
        store.prefetch(QStringLiteral("bench"), {page});
        // A page already decoded or already failed sends no further signal, so waiting for it
        // would never return.
        if (!store.isDecoded(page) && store.pageError(page).isEmpty())
            loop.exec();
    }
    run.ms = timer.nsecsElapsed() / 1e6;
    // The store outlives this call, so the connections must go before the lambdas' captured locals
    // do.
    QObject::disconnect(ready);
    QObject::disconnect(failed);
    return run;
}

// Plain loads force the PNG format; their failures are only printed and never counted, so they do
// not affect the exit code.
double decodePlain(const QString &packDir, const QList<AtlasPage> &pages)
{
    QElapsedTimer timer;
    timer.start();
    for (const AtlasPage &page : pages) {
        QImage image;
        if (!image.load(packDir + QLatin1Char('/') + page.file, "png"))
            std::fprintf(stderr, "plain load failed: %s\n", qPrintable(page.file));
    }
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString packDir = args.value(1, QStringLiteral(MIPO_DEFAULT_PACK_DIR));
    // A non-numeric rounds argument reads as 0 and is raised to 1.
    const int rounds = qMax(1, args.value(2, QStringLiteral("7")).toInt());

    QString error;
    const ReadResult manifest = readFolderFile(packDir, QStringLiteral("manifest.json"), ContentLimits::kManifestBytes);
    // At most one of manifest.error and error is non-empty, since the catalog is parsed only after
    // a clean read, so the message below prints whichever applies.
    const auto catalog = manifest.error.isEmpty() ? parseActionCatalog(manifest.bytes, &error) : std::nullopt;
    if (!catalog) {
        std::fprintf(stderr, "cannot read the pack in %s: %s%s\n", qPrintable(packDir), qPrintable(manifest.error),
                     qPrintable(error));
        return 1;
    }
    // Pages shared by several clips are decoded once; keying by page.key() also gives both
    // decoders the same sorted order.
    QMap<QString, AtlasPage> unique;
    for (const ActionClip &clip : catalog->clips) {
        for (const AtlasPage &page : clip.pages)
            unique.insert(page.key(), page);
    }
    const QList<AtlasPage> pages = unique.values();
    qint64 pixels = 0;
    // Widened before multiplying, so a large page cannot overflow int.
    for (const AtlasPage &page : pages)
        pixels += qint64(page.width) * page.height;

    SharedFrameStore store(makeFolderReader(packDir), catalog->manifestSha256 + QStringLiteral(":{bench}"), nullptr,
                           Budget, 15000);
    store.registerInstance(QStringLiteral("bench"));
    quint64 token = 0;
    quint64 highestDecoded = 0;
    int failures = 0;

    // One warm-up round each: file cache, pool thread, image plug-in.
    failures += decodeThroughStore(store, pages, token, highestDecoded).failures;
    decodePlain(packDir, pages);

    QList<double> storeTimes;
    QList<double> plainTimes;
    // Store and plain runs alternate within each round, so any drift in machine load falls on
    // both.
    for (int round = 0; round < rounds; ++round) {
        const StoreRun run = decodeThroughStore(store, pages, token, highestDecoded);
        failures += run.failures;
        storeTimes.append(run.ms);
        plainTimes.append(decodePlain(packDir, pages));
    }
    const double storeMs = median(storeTimes);
    const double plainMs = median(plainTimes);
    const double ratio = storeMs / plainMs;

    std::printf("pack: %s (%lld pages, %.1f Mpx)\n", qPrintable(packDir), qlonglong(pages.size()), pixels / 1e6);
    std::printf("rounds: %d (median)\n", rounds);
    std::printf("SharedFrameStore: %.1f ms\n", storeMs);
    std::printf("plain QImage:     %.1f ms\n", plainMs);
    // E.g. 110 ms against 100 ms prints 1.100 ok, while 130 ms prints 1.300 OVER.
    std::printf("ratio: %.3f (target <= 1.25) %s\n", ratio, ratio <= 1.25 ? "ok" : "OVER");
    std::printf("store peak decoded: %.1f MiB of a %.1f MiB budget %s\n", highestDecoded / 1048576.0,
                Budget / 1048576.0, highestDecoded <= Budget ? "ok" : "OVER");
    std::printf("process peak memory (VmHWM): %.1f MiB\n", peakResidentKiB() / 1024.0);
    if (failures > 0)
        std::printf("page failures: %d\n", failures);
    // Success needs no page failure in any round, warm-up included, and a peak within the budget;
    // the ratio target is only printed.
    return failures == 0 && highestDecoded <= Budget ? 0 : 1;
}
