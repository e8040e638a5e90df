#pragma once

#include "storage/clock.h"

#include <memory>

// One fake time for a test: the wall clock and the boot-time tick move together unless a test moves
// one alone (a wall-clock jump, or a suspend that only the tick sees).
class FakeClock
{
public:
    explicit FakeClock(qint64 wallMs = 1'780'000'000'000, qint64 tickMs = 10'000'000)
        : m_state(std::make_shared<State>(State {wallMs, tickMs}))
    {
    }

    Clock clock() const
    {
        const auto state = m_state;
        return Clock {[state] { return state->wall; }, [state] { return state->tick; }};
    }

    void advance(qint64 ms)
    {
        m_state->wall += ms;
        m_state->tick += ms;
    }
    void setWall(qint64 ms) { m_state->wall = ms; }
    void advanceTick(qint64 ms) { m_state->tick += ms; }
    qint64 wall() const { return m_state->wall; }
    qint64 tick() const { return m_state->tick; }

private:
    struct State
    {
        qint64 wall;
        qint64 tick;
    };
    std::shared_ptr<State> m_state;
};
