/*
 * Keeps decoded atlas pages and queued sound reads for up to eight registered pet instances that
 * share one resource reader. Each instance registers, names its run's pages with retainRun and its
 * current and next page with prefetch. pump then starts one background job at a time: a sound read
 * when no instance's current page is still outstanding, else the first page that is neither
 * decoded nor failed. The job's watcher keeps the result only if the generation and the wanting
 * instance's run serial are unchanged. evictIdle drops pages nothing names once their retention
 * time passes, and drops pages a whole run has moved past at once; makeRoom evicts the least
 * recently used pages so decodedBytes stays within the budget.
 */
#include "playback/pack/sharedframestore.h"

#include "playback/pack/freedmemory.h"
#include "storage/contentlimits.h"

#include <QHash>
#include <QFutureWatcher>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <limits>
#include <stdexcept>

namespace PetPlayback {

namespace {

// A read-only image over one cell of a decoded page. It keeps its own reference to the page's pixels, so
// it stays valid when the store drops the page; writing to it detaches a private copy, as with any QImage.
QImage cellView(const QImage &page, const QRect &rect)
{
    // The heap copy shares the page's pixel data and is deleted by the cleanup function when the
    // last copy of the view goes, so the view's borrowed pointer keeps its buffer alive.
    auto *owner = new QImage(page);
    // Byte offset of the cell's top-left pixel: row rect.y(), then rect.x() pixels of depth()/8
    // bytes each; for a 32-bit page and x = 128 that is 512 bytes into the row.
    const uchar *first = owner->constScanLine(rect.y()) + qsizetype(rect.x()) * (owner->depth() / 8);
    // The view uses the page's stride, so each of its rows steps over the page's full width.
    QImage view(first, rect.width(), rect.height(), owner->bytesPerLine(), owner->format(),
                [](void *info) { delete static_cast<QImage *>(info); }, owner);
    view.setDevicePixelRatio(page.devicePixelRatio());
    return view;
}

// Limits checked by registerInstance, pinnable and the constructor.
constexpr int MaxInstances = 8;
constexpr int MaxRunFrames = 720;
constexpr quint64 MaxBudget = 536870912;
constexpr unsigned MaxRetentionMs = 60000;
// A sound file of the largest size a pack may hold.
constexpr quint64 SoundReserve = ContentLimits::kModuleFileBytes;

// Error texts sent through resourceFailed and audioReady; a failed page keeps its text in failed
// until revoke, so pageError keeps returning it and pump never retries that key.
const QString DecodeBudgetExceeded = QStringLiteral("Scene decode budget exceeded");
const QString AudioBudgetExceeded = QStringLiteral("Scene audio input budget exceeded");
const QString AudioNameInvalid = QStringLiteral("Audio basename invalid");

bool isAllowedSoundName(const QString &file)
{
    // Anchored match of the whole name: an alphanumeric first character, then alphanumerics, '_',
    // '.' or '-', ending in one of four extensions in any case; "a.WAV" passes, while ".wav" and
    // "x/y.wav" do not.
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9_.-]*\\.(m4a|wav|caf|aiff)\\z"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(file).hasMatch();
}

// True when both lists name the same page keys in the same order; prefetch uses it to leave idle
// times alone when nothing changed.
bool sameKeys(const QList<AtlasPage> &a, const QList<AtlasPage> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a.at(i).key() != b.at(i).key())
            return false;
    }
    return true;
}

bool containsKey(const QList<AtlasPage> &pages, const QString &key)
{
    for (const AtlasPage &page : pages) {
        if (page.key() == key)
            return true;
    }
    return false;
}

// A whole run may be pinned only as one gapless, paged run of at most 720 frames.
bool pinnable(const QList<AtlasPage> &pages)
{
    // Each page must start exactly where the previous one ended, beginning at frame 0, hold 1 to
    // 64 frames and appear once; pages of 64, 64 and 20 frames give next = 148 and pass.
    if (pages.isEmpty() || pages.size() > MaxRunFrames)
        return false;
    QSet<QString> keys;
    int next = 0;
    for (const AtlasPage &page : pages) {
        if (!page.paged || page.startFrame != next || page.frameCount < 1 || page.frameCount > 64)
            return false;
        const QString key = page.key();
        if (keys.contains(key))
            return false;
        keys.insert(key);
        next += page.frameCount;
        if (next > MaxRunFrames)
            return false;
    }
    return true;
}

quint64 pageNeed(const AtlasPage &page)
{
    // Bytes reserved before a decode: 4 per pixel, and for a paged page twice that plus one module
    // file's size; a 1024×1024 page needs 4194304 unpaged, or 8388608 plus kModuleFileBytes paged.
    const quint64 decoded = static_cast<quint64>(page.width) * static_cast<quint64>(page.height) * 4u;
    return page.paged ? 2 * decoded + ContentLimits::kModuleFileBytes : decoded;
}

} // namespace

class SharedFrameStore::Private
{
public:
    // Per-instance run state: token is the caller's run token, which must keep growing; serial
    // changes on every register and retainRun so job watchers can tell that a run was replaced;
    // pinned holds a whole run's pages; consumed holds the pinned keys playback has passed;
    // lastShown is the last frame reported to frameShown.
    struct RunRecord {
        quint64 token = 0;
        qint64 serial = 0;
        QList<AtlasPage> pinned;
        QSet<QString> consumed;
        int lastShown = -1;
    };
    struct DecodedPage {
        QImage image;
        // lastUse orders eviction in makeRoom; idleSince is -1 while some run or prefetch names
        // the page, and otherwise the store time at which evictIdle first found it unwanted.
        qint64 lastUse = 0;
        qint64 idleSince = -1;
        // Cells handed out so far, by cell index and cell size: views into image, so a frame shown again is
        // the same image (same cacheKey) and nothing is copied.
        QHash<quint64, QImage> cells;
    };
    // One queued sound read per instance; a newer request replaces the older one.
    struct PendingSound {
        QString file;
        quint64 generation = 0;
    };

    ResourceReader reader;
    QString identity;
    quint64 budget = 0;
    unsigned retention = 0;
    Clock clock;
    qint64 clockBase = 0;

    // wanted holds the one or two pages from each instance's last prefetch, and its keys are the
    // registered instances; runKeys holds every key of each current run, which keeps those pages
    // from idle eviction; failed maps keys whose decode failed to their error.
    QMap<QString, QList<AtlasPage>> wanted;
    QMap<QString, QSet<QString>> runKeys;
    QMap<QString, RunRecord> runs;
    QMap<QString, DecodedPage> decoded;
    QMap<QString, QString> failed;
    QMap<QString, PendingSound> pendingSounds;
    // Sum of sizeInBytes over every image in decoded; every insert and erase must adjust it.
    quint64 decodedBytes = 0;

    // Bumped by revoke; jobs capture it when they start and discard their result if it has
    // changed.
    qint64 generation = 1;
    // Counter stamped into lastUse when a page is stored and on each frameImage hit.
    qint64 useClock = 0;
    qint64 runSerialCounter = 0;
    // True while a pool job runs; pump starts nothing else until that job's watcher clears it.
    bool busy = false;
    bool revoked = false;

    QTimer *idleTimer = nullptr;
    QThreadPool pool;

    // Store time since construction, in the clock's units, compared against retention in
    // evictIdle.
    qint64 now() const { return clock.tick() - clockBase; }

    void dropDecoded(QMap<QString, DecodedPage>::iterator it)
    {
        decodedBytes -= static_cast<quint64>(it->image.sizeInBytes());
        decoded.erase(it);
    }

    // Used when the last instance goes and on revoke.
    void dropAllDecoded()
    {
        decoded.clear();
        decodedBytes = 0;
    }

    bool isDecodedOrFailed(const QString &key) const { return decoded.contains(key) || failed.contains(key); }

    // Least recently used first; pages the scheduler is about to need are spared.
    void makeRoom(quint64 need, const QSet<QString> &protectedKeys)
    {
        // Evicts one page per pass until need fits; it returns with the budget still short when
        // only protected pages remain, so callers check the sum again. With a 10 MB budget, 8 MB
        // held and 4 MB needed, the least used unprotected page goes first, and so on.
        while (decodedBytes + need > budget) {
            auto victim = decoded.end();
            for (auto it = decoded.begin(); it != decoded.end(); ++it) {
                if (protectedKeys.contains(it.key()))
                    continue;
                if (victim == decoded.end() || it->lastUse < victim->lastUse)
                    victim = it;
            }
            if (victim == decoded.end())
                return;
            dropDecoded(victim);
        }
    }
};

SharedFrameStore::SharedFrameStore(ResourceReader reader, const QString &contentIdentity, QObject *parent,
                                   quint64 byteBudget, unsigned retentionMs, Clock clock)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    // Throws std::invalid_argument for a null reader, an empty or over-256-character identity, or
    // a budget or retention outside its range.
    if (!reader || contentIdentity.isEmpty() || contentIdentity.size() > 256 || byteBudget < 1
        || byteBudget > MaxBudget || retentionMs < 1 || retentionMs > MaxRetentionMs)
        throw std::invalid_argument("Verified reader, content identity and finite budget required");
    d->reader = std::move(reader);
    d->identity = contentIdentity;
    d->budget = byteBudget;
    d->retention = retentionMs;
    d->clock = std::move(clock);
    d->clockBase = d->clock.tick();
    // With one worker thread, decodes and sound reads run strictly one after another, in step with
    // the busy flag; an idle thread expires after a second.
    d->pool.setMaxThreadCount(1);
    d->pool.setExpiryTimeout(1000);
    // Single-shot: evictIdle restarts it for the soonest page whose retention ends.
    d->idleTimer = new QTimer(this);
    d->idleTimer->setSingleShot(true);
    d->idleTimer->setTimerType(Qt::PreciseTimer);
    d->idleTimer->setObjectName(QStringLiteral("idleEviction"));
    connect(d->idleTimer, &QTimer::timeout, this, &SharedFrameStore::evictIdle);
}

SharedFrameStore::~SharedFrameStore()
{
    // Revoking first means a job that finishes during the wait finds a changed generation.
    revoke();
    d->pool.waitForDone();
    // A finished job's watcher must not report into the state that goes next.
    const auto watchers = findChildren<QFutureWatcherBase *>(Qt::FindDirectChildrenOnly);
    for (QFutureWatcherBase *watcher : watchers) {
        watcher->disconnect(this);
        delete watcher;
    }
}

bool SharedFrameStore::registerInstance(const QString &instance)
{
    // Fails after revoke, for a blank or over-256-character name, for a name already registered,
    // or once 8 instances are held.
    if (d->revoked || instance.trimmed().isEmpty() || instance.size() > 256 || d->wanted.contains(instance)
        || d->wanted.size() >= MaxInstances)
        return false;
    d->wanted.insert(instance, {});
    // The new record has token 0, so the first retainRun needs a token of at least 1.
    Private::RunRecord record;
    record.serial = ++d->runSerialCounter;
    d->runs.insert(instance, record);
    return true;
}

void SharedFrameStore::releaseInstance(const QString &instance)
{
    d->wanted.remove(instance);
    d->runKeys.remove(instance);
    d->pendingSounds.remove(instance);
    d->runs.remove(instance);
    // With no instance left, every decoded page goes at once; otherwise evictIdle starts the
    // retention time of this instance's pages and pump turns to work for the others.
    if (d->wanted.isEmpty())
        d->dropAllDecoded();
    evictIdle();
    pump();
}

bool SharedFrameStore::retainRun(const QString &instance, quint64 runToken, const QList<AtlasPage> &pages,
                                 bool wholeRun)
{
    if (d->revoked)
        return false;
    const auto record = d->runs.find(instance);
    // Tokens must strictly increase per instance; a repeated or older token is refused.
    if (record == d->runs.end() || runToken <= record->token)
        return false;
    // A whole run that fails pinnable is refused before any state changes.
    if (wholeRun && !pinnable(pages))
        return false;

    // A fresh record clears pinned, consumed and lastShown, and its new serial makes jobs started
    // for the old run drop their results.
    Private::RunRecord next;
    next.token = runToken;
    next.serial = ++d->runSerialCounter;
    if (wholeRun)
        next.pinned = pages;
    *record = next;

    // The old run's prefetch and queued sound no longer apply; the caller prefetches again.
    d->wanted[instance].clear();
    d->pendingSounds.remove(instance);
    if (pages.isEmpty()) {
        d->runKeys.remove(instance);
    } else {
        QSet<QString> keys;
        for (const AtlasPage &page : pages)
            keys.insert(page.key());
        d->runKeys.insert(instance, keys);
    }
    // Pages of the old run that no key set names now start their retention time.
    evictIdle();
    return true;
}

void SharedFrameStore::prefetch(const QString &instance, const QList<AtlasPage> &pages)
{
    if (d->revoked || !d->wanted.contains(instance))
        return;
    // Only the first two pages count: the current page and the next one.
    const QList<AtlasPage> next = pages.mid(0, 2);
    QList<AtlasPage> &current = d->wanted[instance];
    if (!sameKeys(current, next)) {
        current = next;
        evictIdle();
    }
    pump();
}

QImage SharedFrameStore::frameImage(const AtlasPage &page, int frame, int cellSize)
{
    return frameImage(page, page.key(), frame, cellSize);
}

QImage SharedFrameStore::frameImage(const AtlasPage &page, const QString &key, int frame, int cellSize)
{
    // Frames outside the page, cell sizes outside 1..512 and undecoded pages all give a null
    // image.
    if (d->revoked || page.columns <= 0 || cellSize < 1 || cellSize > 512 || frame < page.startFrame
        || frame >= page.startFrame + page.frameCount)
        return {};
    const auto entry = d->decoded.find(key);
    if (entry == d->decoded.end())
        return {};
    const int cell = frame - page.startFrame;
    // Cells run left to right, then top to bottom: with 8 columns and cellSize 256, cell 10 sits
    // at (512, 256).
    const QRect rect(cellSize * (cell % page.columns), cellSize * (cell / page.columns), cellSize, cellSize);
    // A cell that does not fit inside the decoded image gives a null image instead of a view past
    // its edge.
    if (!entry->image.rect().contains(rect))
        return {};
    entry->lastUse = ++d->useClock;
    // Cell index in the high 32 bits and size in the low 32 bits, so one page can hold views of
    // several sizes.
    const quint64 cellKey = (quint64(cell) << 32) | quint64(cellSize);
    auto cached = entry->cells.constFind(cellKey);
    if (cached != entry->cells.constEnd())
        return *cached;
    const QImage view = cellView(entry->image, rect);
    entry->cells.insert(cellKey, view);
    return view;
}

// Advances a pinned whole run. It returns true only when the frame lies on a pinned page that is
// decoded and is also the instance's first wanted page, and frames never go back. On the first
// frame reported on a new page, every pinned page ending at or before that frame leaves runKeys
// and is marked consumed. With pages 0–63 and 64–127, frame 64 consumes the first page, and
// evictIdle frees it at once.
bool SharedFrameStore::frameShown(const QString &instance, quint64 runToken, int frame)
{
    if (d->revoked)
        return false;
    const auto record = d->runs.find(instance);
    if (record == d->runs.end() || record->token != runToken || record->pinned.isEmpty()
        || frame < record->lastShown)
        return false;
    const AtlasPage *covering = nullptr;
    for (const AtlasPage &page : std::as_const(record->pinned)) {
        if (page.startFrame <= frame && frame < page.startFrame + page.frameCount) {
            covering = &page;
            break;
        }
    }
    if (!covering || !d->decoded.contains(covering->key()))
        return false;
    const QList<AtlasPage> &wantedPages = d->wanted.value(instance);
    if (wantedPages.isEmpty() || wantedPages.constFirst().key() != covering->key())
        return false;
    if (frame != record->lastShown) {
        const int previous = record->lastShown;
        record->lastShown = frame;
        if (previous < covering->startFrame) {
            // Playback entered this page: the pinned pages behind it are never shown again.
            const auto keys = d->runKeys.find(instance);
            for (const AtlasPage &page : std::as_const(record->pinned)) {
                if (page.startFrame + page.frameCount > frame)
                    break;
                if (keys != d->runKeys.end())
                    keys->remove(page.key());
                record->consumed.insert(page.key());
            }
            evictIdle();
        }
    }
    return true;
}

QString SharedFrameStore::pageError(const AtlasPage &page) const
{
    return pageError(page.key());
}

QString SharedFrameStore::pageError(const QString &key) const
{
    return d->failed.value(key);
}

void SharedFrameStore::requestAudio(const QString &instance, const QString &file, quint64 generation)
{
    if (d->revoked || !d->wanted.contains(instance))
        return;
    // An invalid name is answered at once through audioReady; a valid one replaces any queued
    // request of this instance and waits for pump.
    if (!isAllowedSoundName(file)) {
        emit audioReady(instance, generation, QByteArray(), AudioNameInvalid);
        return;
    }
    d->pendingSounds.insert(instance, Private::PendingSound{file, generation});
    pump();
}

void SharedFrameStore::cancelAudio(const QString &instance)
{
    // Drops only a request that pump has not started yet.
    d->pendingSounds.remove(instance);
}

bool SharedFrameStore::isRevoked() const
{
    return d->revoked;
}

void SharedFrameStore::revoke()
{
    // Calling it a second time does nothing. After it, the changing calls and frameImage return
    // early, and the reader is dropped.
    if (d->revoked)
        return;
    d->revoked = true;
    ++d->generation;
    d->idleTimer->stop();
    d->wanted.clear();
    d->runKeys.clear();
    d->runs.clear();
    d->pendingSounds.clear();
    d->dropAllDecoded();
    d->failed.clear();
    d->reader = nullptr;
    emit revoked();
}

QString SharedFrameStore::contentIdentity() const
{
    return d->identity;
}

quint64 SharedFrameStore::decodedBytes() const
{
    return d->decodedBytes;
}

quint64 SharedFrameStore::byteBudget() const
{
    return d->budget;
}

bool SharedFrameStore::isDecoded(const AtlasPage &page) const
{
    return d->decoded.contains(page.key());
}

void SharedFrameStore::evictIdle()
{
    d->idleTimer->stop();
    if (d->revoked)
        return;
    // Pages named by any run's keys or any prefetch stay and have their idle time reset; consumed
    // pages go at once; every other page gets idleSince the first time it is seen and goes once
    // retention has passed, and the timer is armed for the soonest remaining. With retention 5000
    // and a page idle since 1000, a call at 4000 keeps it and arms the timer for 2000.
    QSet<QString> active;
    for (const QSet<QString> &keys : std::as_const(d->runKeys))
        active.unite(keys);
    for (const QList<AtlasPage> &pages : std::as_const(d->wanted)) {
        for (const AtlasPage &page : pages)
            active.insert(page.key());
    }
    QSet<QString> consumed;
    for (const Private::RunRecord &record : std::as_const(d->runs))
        consumed.unite(record.consumed);

    const qint64 now = d->now();
    qint64 soonest = std::numeric_limits<qint64>::max();
    const qsizetype pagesBefore = d->decoded.size();
    for (auto it = d->decoded.begin(); it != d->decoded.end();) {
        if (active.contains(it.key())) {
            it->idleSince = -1;
            ++it;
            continue;
        }
        if (consumed.contains(it.key())) {
            d->decodedBytes -= static_cast<quint64>(it->image.sizeInBytes());
            it = d->decoded.erase(it);
            continue;
        }
        if (it->idleSince == -1)
            it->idleSince = now;
        const qint64 left = it->idleSince + d->retention - now;
        if (left > 0) {
            soonest = qMin(soonest, left);
            ++it;
        } else {
            d->decodedBytes -= static_cast<quint64>(it->image.sizeInBytes());
            it = d->decoded.erase(it);
        }
    }
    if (soonest != std::numeric_limits<qint64>::max())
        d->idleTimer->start(static_cast<int>(qMin<qint64>(soonest, std::numeric_limits<int>::max())));
    // The freed-memory release is asked for only when this pass dropped a page.
    if (d->decoded.size() < pagesBefore)
        releaseFreedMemorySoon();
}

void SharedFrameStore::pump()
{
    if (d->busy || d->revoked)
        return;

    // Candidates are collected slot by slot: every instance's first wanted page comes before any
    // second page, each key once, so current pages decode before the prefetched next pages.
    QList<AtlasPage> candidates;
    QSet<QString> candidateKeys;
    for (int slot = 0; slot < 2; ++slot) {
        for (const QList<AtlasPage> &pages : std::as_const(d->wanted)) {
            if (pages.size() <= slot)
                continue;
            const AtlasPage &page = pages.at(slot);
            const QString key = page.key();
            if (candidateKeys.contains(key))
                continue;
            candidateKeys.insert(key);
            candidates.append(page);
        }
    }
    const AtlasPage *nextPage = nullptr;
    for (const AtlasPage &page : std::as_const(candidates)) {
        if (!d->isDecodedOrFailed(page.key())) {
            nextPage = &page;
            break;
        }
    }
    // urgent when some instance's current page is neither decoded nor failed; sound reads wait
    // until none is.
    bool urgent = false;
    for (const QList<AtlasPage> &pages : std::as_const(d->wanted)) {
        if (!pages.isEmpty() && !d->isDecodedOrFailed(pages.constFirst().key())) {
            urgent = true;
            break;
        }
    }

    // A sound read goes first only when nothing is urgent; the queued instance with the smallest
    // name is served first.
    if (!d->pendingSounds.isEmpty() && !urgent) {
        const auto first = d->pendingSounds.begin();
        const QString instance = first.key();
        const Private::PendingSound sound = first.value();
        d->pendingSounds.erase(first);
        const qint64 generationAtStart = d->generation;
        const qint64 serialAtStart = d->runs.value(instance).serial;
        // A sound read reserves the largest module size, evicting unprotected pages; if it still
        // cannot fit, the request fails, and pump runs again later through the event queue, not
        // from inside this call.
        d->makeRoom(SoundReserve, candidateKeys);
        if (d->decodedBytes + SoundReserve > d->budget) {
            emit audioReady(instance, sound.generation, QByteArray(), AudioBudgetExceeded);
            QMetaObject::invokeMethod(this, &SharedFrameStore::pump, Qt::QueuedConnection);
            return;
        }
        d->busy = true;
        auto *watcher = new QFutureWatcher<ReadResult>(this);
        connect(watcher, &QFutureWatcherBase::finished, this,
                [this, watcher, generationAtStart, instance, sound, serialAtStart] {
                    const ReadResult result = watcher->result();
                    watcher->deleteLater();
                    d->busy = false;
                    const auto record = d->runs.constFind(instance);
                    // The bytes are delivered only if the store is not revoked and the instance
                    // still has the run serial it had when the read began.
                    if (!d->revoked && d->generation == generationAtStart && d->wanted.contains(instance)
                        && record != d->runs.constEnd() && record->serial == serialAtStart)
                        emit audioReady(instance, sound.generation, result.bytes, result.error);
                    pump();
                });
        watcher->setFuture(QtConcurrent::run(&d->pool, &SharedFrameStore::readSound, d->reader, sound.file));
        return;
    }
    if (!nextPage)
        return;

    const AtlasPage page = *nextPage;
    const QString key = page.key();
    // Records which instances wanted this page and under which run serial, so the result is kept
    // if any one of them still wants it.
    QMap<QString, qint64> wantedBy;
    for (auto it = d->wanted.cbegin(); it != d->wanted.cend(); ++it) {
        if (containsKey(it.value(), key))
            wantedBy.insert(it.key(), d->runs.value(it.key()).serial);
    }
    const qint64 generationAtStart = d->generation;
    const quint64 need = pageNeed(page);
    d->makeRoom(need, candidateKeys);
    // A page that cannot fit even after eviction is marked failed, so pump does not try it again
    // until revoke.
    if (d->decodedBytes + need > d->budget) {
        d->failed.insert(key, DecodeBudgetExceeded);
        emit resourceFailed(key, DecodeBudgetExceeded);
        QMetaObject::invokeMethod(this, &SharedFrameStore::pump, Qt::QueuedConnection);
        return;
    }
    d->busy = true;
    auto *watcher = new QFutureWatcher<DecodedAtlas>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generationAtStart, key, wantedBy] {
        const DecodedAtlas result = watcher->result();
        watcher->deleteLater();
        d->busy = false;
        bool stillWanted = false;
        for (auto it = wantedBy.cbegin(); it != wantedBy.cend() && !stillWanted; ++it) {
            const auto record = d->runs.constFind(it.key());
            stillWanted = record != d->runs.constEnd() && record->serial == it.value()
                && containsKey(d->wanted.value(it.key()), key);
        }
        if (!d->revoked && d->generation == generationAtStart && stillWanted) {
            if (result.error.isEmpty()) {
                // A page of the same key may have been stored meanwhile only through this one job.
                Private::DecodedPage entry{result.image, ++d->useClock, -1, {}};
                // Replacing through dropDecoded keeps decodedBytes in step.
                const auto existing = d->decoded.find(key);
                if (existing != d->decoded.end())
                    d->dropDecoded(existing);
                d->decoded.insert(key, entry);
                d->decodedBytes += static_cast<quint64>(result.image.sizeInBytes());
                emit resourceReady(key);
            } else {
                d->failed.insert(key, result.error);
                emit resourceFailed(key, result.error);
            }
        }
        // pump runs again for the next item whether or not the result was kept.
        pump();
    });
    watcher->setFuture(QtConcurrent::run(&d->pool, &SharedFrameStore::decodeAtlasPage, page, d->reader));
}

} // namespace PetPlayback
