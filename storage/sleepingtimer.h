#pragma once

#include <QTimer>

// A periodic timer that runs only while it has work: stopped without any, started with some. A timer
// already running keeps its phase.
inline void runTimerWhile(QTimer &timer, bool hasWork)
{
    if (!hasWork)
        timer.stop();
    else if (!timer.isActive())
        timer.start();
}
