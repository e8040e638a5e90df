/*
 * Tunes glibc's allocator so that freed image memory goes back to the system. One call fixes its
 * thresholds at startup; the other schedules a debounced malloc_trim on the application thread.
 */
#include "playback/pack/freedmemory.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace PetPlayback {

void releaseFreedMemorySoon()
{
#ifdef __GLIBC__
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    // Queued onto the application object, so the timer is created and restarted on that thread;
    // each call restarts the two-second wait.
    QMetaObject::invokeMethod(
        application,
        [] {
            // Lives on the application's thread; the application owns it.
            static QPointer<QTimer> settle;
            if (!settle) {
                settle = new QTimer(QCoreApplication::instance());
                settle->setObjectName(QStringLiteral("releaseFreedMemory"));
                settle->setSingleShot(true);
                settle->setInterval(2000);
                QObject::connect(settle, &QTimer::timeout, [] { malloc_trim(0); });
            }
            settle->start();
        },
        Qt::QueuedConnection);
#endif
}

void limitFreedMemoryRetention()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    mallopt(M_ARENA_MAX, 2);
#endif
}

} // namespace PetPlayback
