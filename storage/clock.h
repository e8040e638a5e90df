#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/qglobal.h>

#include <functional>

#include <time.h>

// The time every model reads: the wall clock, and a tick that keeps counting while the machine
// sleeps (deadlines and proofs measured on it expire across a suspend). An empty member reads the
// system; tests replace both with one fake (tests/support/fakeclock.h).
struct Clock
{
    std::function<qint64()> wallMs; // milliseconds since the Unix epoch
    std::function<qint64()> tickMs; // milliseconds since boot, suspend included

    qint64 wall() const { return wallMs ? wallMs() : systemWallMs(); }
    qint64 tick() const { return tickMs ? tickMs() : systemTickMs(); }
    // The wall time as written into records: ISO 8601 in UTC, to the second.
    QString wallIso() const { return QDateTime::fromMSecsSinceEpoch(wall(), Qt::UTC).toString(Qt::ISODate); }

    static qint64 systemWallMs() { return QDateTime::currentMSecsSinceEpoch(); }
    // CLOCK_BOOTTIME: unlike CLOCK_MONOTONIC (std::chrono::steady_clock) it does not stop in suspend.
    static qint64 systemTickMs()
    {
        timespec ts {};
        ::clock_gettime(CLOCK_BOOTTIME, &ts);
        return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
    static Clock system() { return {}; }
};
