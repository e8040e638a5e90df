/*
 * Writes diagnostic events as compact JSON lines to a file and to stderr. Each line is stamped
 * with elapsed time, a diagnostic clock, the writer's and GUI thread's ids, and the GUI thread's
 * CPU time. An empty path disables everything, including the heartbeat thread. The heartbeat
 * thread records a watchdog line at each interval, reporting the last stage the GUI thread wrote;
 * counters and the file are shared under one mutex. The destructor writes a summary, stops and
 * joins the heartbeat, and then writes a final line.
 */
#include "playback/petwindow/inputdiagnostics.h"

#include "playback/diagnosticclock.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

class InputDiagnostics::Private
{
public:
    bool enabled = false;
    QFile file;
    QElapsedTimer clock;
    quint32 guiThreadId = 0;
    // The thread CPU clock of the GUI thread stands in for an opened thread handle.
    clockid_t guiThreadClock = 0;
    bool guiThreadClockValid = false;
    std::chrono::milliseconds heartbeatInterval{1000};

    mutable std::mutex mutex;
    std::condition_variable wakeUp;
    bool stop = false;
    std::thread heartbeat;

    quint64 lines = 0;
    quint64 bytes = 0;
    std::atomic<quint64> dropped{0};
    QString lastGuiStage;
    quint64 ticks = 0;
    quint64 frameSwaps = 0;
    qint64 lastTickMs = -1;

    static quint32 currentThreadId() { return static_cast<quint32>(gettid()); }

    void heartbeatLoop(InputDiagnostics *owner)
    {
        // Holds the mutex except while recording, which is where the snapshot of shared fields is
        // taken.
        std::unique_lock lock(mutex);
        while (!stop) {
            const auto deadline = std::chrono::steady_clock::now() + heartbeatInterval;
            // Wakes at the deadline, or early when the destructor sets stop and notifies.
            wakeUp.wait_until(lock, deadline, [this] { return stop; });
            if (stop)
                break;
            const QString stage = lastGuiStage;
            const qint64 tickAge = lastTickMs < 0 ? -1 : clock.elapsed() - lastTickMs;
            const QJsonObject fields{{QStringLiteral("lastGuiStage"), stage},
                                     {QStringLiteral("lastTickAgeMs"), tickAge},
                                     {QStringLiteral("ticks"), qint64(ticks)},
                                     {QStringLiteral("frameSwaps"), qint64(frameSwaps)}};
            // record() locks the same non-recursive mutex, so it must be released first or the
            // thread would block on itself.
            lock.unlock();
            owner->record(QStringLiteral("watchdog.heartbeat"), fields, false);
            lock.lock();
        }
    }
};

InputDiagnostics::InputDiagnostics(const QString &path, std::chrono::milliseconds heartbeatInterval)
    : d(std::make_unique<Private>())
{
    if (path.isEmpty())
        return;
    d->clock.start();
    d->file.setFileName(path);
    d->enabled = true;
    d->heartbeatInterval = heartbeatInterval;
    d->guiThreadId = Private::currentThreadId();
    // Created on the GUI thread, so this clock measures that thread's CPU time even when read from
    // the heartbeat thread.
    d->guiThreadClockValid = pthread_getcpuclockid(pthread_self(), &d->guiThreadClock) == 0;
    const bool opened = d->file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    record(QStringLiteral("diagnostics.start"),
           {{QStringLiteral("schema"), QStringLiteral("pet-qt-input-diagnostics/v1")},
            {QStringLiteral("fileOpened"), opened},
            {QStringLiteral("maxLines"), qint64(MaxLines)},
            {QStringLiteral("maxBytes"), qint64(MaxBytes)},
            {QStringLiteral("diagnosticOnly"), true}},
           true);
    // Started last, after the start line, so a heartbeat never comes before it.
    d->heartbeat = std::thread([this] { d->heartbeatLoop(this); });
}

InputDiagnostics::~InputDiagnostics()
{
    if (!d->enabled)
        return;
    QJsonObject summary;
    {
        std::lock_guard lock(d->mutex);
        summary = {{QStringLiteral("enabled"), true},
                   {QStringLiteral("lines"), qint64(d->lines)},
                   {QStringLiteral("bytes"), qint64(d->bytes)},
                   {QStringLiteral("dropped"), qint64(d->dropped.load())},
                   {QStringLiteral("ticks"), qint64(d->ticks)},
                   {QStringLiteral("frameSwaps"), qint64(d->frameSwaps)},
                   {QStringLiteral("lastGuiStage"), d->lastGuiStage}};
    }
    // The summary is taken under the lock and then recorded outside it, because record() locks
    // too.
    record(QStringLiteral("diagnostics.destroy.begin"), summary, true);
    {
        std::lock_guard lock(d->mutex);
        // Setting stop under the lock ensures the waiting predicate sees it.
        d->stop = true;
    }
    d->wakeUp.notify_all();
    if (d->heartbeat.joinable())
        d->heartbeat.join();
    detach();
    record(QStringLiteral("diagnostics.destroy.end"), {}, true);
    d->guiThreadClockValid = false;
}

bool InputDiagnostics::enabled() const
{
    return d->enabled;
}

qint64 InputDiagnostics::guiThreadCpuMs() const
{
    timespec spent{};
    // Returns -1 when the clock could not be obtained or read.
    if (!d->guiThreadClockValid || clock_gettime(d->guiThreadClock, &spent) != 0)
        return -1;
    // Example: 2 s and 345,678,901 ns give 2345 ms.
    return qint64(spent.tv_sec) * 1000 + spent.tv_nsec / 1000000;
}

void InputDiagnostics::record(const QString &kind, const QJsonObject &fields, bool important)
{
    if (!d->enabled)
        return;
    QJsonObject line = fields;
    line.insert(QStringLiteral("diagnosticNs"), PetPlayback::diagnosticNs());
    line.insert(QStringLiteral("stage"), kind);
    line.insert(QStringLiteral("ms"), d->clock.elapsed());
    line.insert(QStringLiteral("guiThreadCpuMs"), guiThreadCpuMs());
    const quint32 writer = Private::currentThreadId();
    line.insert(QStringLiteral("writerThreadId"), qint64(writer));
    line.insert(QStringLiteral("guiThreadId"), qint64(d->guiThreadId));

    // Important lines have limits of their own, so start and destroy lines can still be written
    // after ordinary ones are being dropped.
    const quint64 lineLimit = important ? MaxLines : OrdinaryMaxLines;
    const quint64 byteLimit = important ? MaxBytes : OrdinaryMaxBytes;
    std::lock_guard lock(d->mutex);
    // Every rejected line, whether over the line limit or the byte limit, adds to dropped. The
    // next written line reports that count.
    if (d->lines >= lineLimit) {
        ++d->dropped;
        return;
    }
    // seq is the count of lines written before this one, so it runs 0, 1, 2 with no gaps, even
    // when lines are dropped.
    line.insert(QStringLiteral("seq"), qint64(d->lines));
    line.insert(QStringLiteral("dropped"), qint64(d->dropped.load()));
    const QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    if (d->bytes + quint64(bytes.size()) > byteLimit) {
        ++d->dropped;
        return;
    }
    ++d->lines;
    d->bytes += quint64(bytes.size());
    // Only lines written from the GUI thread update the stage that the heartbeat reports.
    if (writer == d->guiThreadId)
        d->lastGuiStage = kind;
    if (d->file.isOpen()) {
        d->file.write(bytes);
        // Flushed per line so the file is complete up to the last event even if the process stops
        // abruptly.
        d->file.flush();
    }
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void InputDiagnostics::detach()
{
    // No window hooks or hit callback are ever attached in this program.
}
