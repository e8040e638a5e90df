#pragma once

#include "app/inputidlesource.h"

namespace MipoTest {

// An idle time the test sets; nothing means the desktop could not be asked.
class FakeIdleSource final : public InputIdleSource
{
public:
    std::optional<quint64> idle = 0;

    std::optional<quint64> idleMilliseconds() override { return idle; }
};

} // namespace MipoTest
