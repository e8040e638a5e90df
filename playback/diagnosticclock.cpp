/*
 * A monotonic nanosecond counter whose function-local static timer starts, once, on the first
 * call.
 */
#include "playback/diagnosticclock.h"

#include <QElapsedTimer>

namespace PetPlayback {

qint64 diagnosticNs()
{
    static const QElapsedTimer base = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return base.nsecsElapsed();
}

} // namespace PetPlayback
