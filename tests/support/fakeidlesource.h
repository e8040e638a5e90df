#pragma once

#include "app/inputidlesource.h"

namespace MipoTest {

// An idle time the test sets; nothing means the desktop could not be asked. `touch` is the user's
// hand: the time goes back to nothing and, when the source reports input, its listener hears of it.
class FakeIdleSource final : public InputIdleSource
{
public:
    std::optional<quint64> idle = 0;
    bool reports = true;

    std::optional<quint64> idleMilliseconds() override { return idle; }
    bool reportsInput() const override { return reports; }

    void touch()
    {
        idle = 0;
        if (reports)
            inputSeen();
    }
};

} // namespace MipoTest
