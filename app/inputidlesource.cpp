#include "app/inputidlesource.h"

#include "app/x11inputidlesource.h"

InputIdleSource::~InputIdleSource() = default;

namespace {

// Where no X server answers there is no idle time to read; the user counts as present.
class NeverIdleSource final : public InputIdleSource
{
public:
    std::optional<quint64> idleMilliseconds() override { return 0; }
};

} // namespace

std::shared_ptr<InputIdleSource> makeInputIdleSource()
{
    auto x11 = std::make_shared<X11InputIdleSource>();
    if (x11->isOpen())
        return x11;
    return std::make_shared<NeverIdleSource>();
}
