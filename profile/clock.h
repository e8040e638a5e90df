#pragma once

#include <QtCore/qglobal.h>

#include <functional>

// The time every model reads: the wall clock, and a tick that keeps counting while the machine
// sleeps (deadlines and proofs measured on it expire across a suspend). An empty member reads the
// system; tests replace both with one fake (tests/support/fakeclock.h).
struct Clock
{
    std::function<qint64()> wallMs; // milliseconds since the Unix epoch
    std::function<qint64()> tickMs; // milliseconds since boot, suspend included

    qint64 wall() const { return wallMs ? wallMs() : systemWallMs(); }
    qint64 tick() const { return tickMs ? tickMs() : systemTickMs(); }

    static qint64 systemWallMs();
    // CLOCK_BOOTTIME: unlike CLOCK_MONOTONIC (std::chrono::steady_clock) it does not stop in suspend.
    static qint64 systemTickMs();
    static Clock system() { return {}; }
};
