#pragma once

#include "storage/clock.h"

#include <algorithm>

// The service's clock as seen from here: a server time sampled at a moment of the local tick (which
// keeps counting in suspend) and carried forward on that tick. Without a sample it reads the local
// wall clock. The sync, the joint activity and each shown visit keep one each.
class ServerClock
{
public:
    // A start missed by up to this many milliseconds is still caught up by seeking forward.
    static constexpr double MaxLatenessMs = 350;

    explicit ServerClock(Clock clock = {}) : m_clock(std::move(clock)) {}

    // The server's time was serverTime at the local tick sampleTick.
    void sample(double serverTime, double sampleTick)
    {
        m_serverTime = serverTime;
        m_tick = sampleTick;
    }
    void sampleNow(double serverTime) { sample(serverTime, localTick()); }
    void reset() { sample(0, -1); }

    bool hasSample() const { return m_tick >= 0; }
    double sampleTick() const { return m_tick; }
    // Milliseconds since the sample; only meaningful with one.
    double sampleAge() const { return localTick() - m_tick; }
    double localTick() const { return double(m_clock.tick()); }

    // The estimated server time now; the elapsed part never runs backwards.
    double now() const
    {
        if (!hasSample())
            return double(m_clock.wall());
        return m_serverTime + std::max(0.0, localTick() - m_tick);
    }

    // How late a start at startAt is now, in whole milliseconds (halves away from zero); negative
    // while it lies ahead.
    double lateness(double startAt) const;
    static bool tooLate(double lateness) { return lateness > MaxLatenessMs; }
    // A start that is neither ahead nor missed.
    static bool onTime(double lateness) { return lateness >= 0 && !tooLate(lateness); }

private:
    Clock m_clock;
    double m_serverTime = 0;
    double m_tick = -1;
};
