#pragma once

#include <stdexcept>

namespace PetUpdates {

// The service offers a release that is not newer than the activated one and is not the active one:
// an older release, another document under a used sequence, or one the store fell back from. Only
// a newer release can be taken from then on.
class ReleaseReplayRejected : public std::runtime_error
{
public:
    ReleaseReplayRejected()
        : std::runtime_error("Release replay/equivocation rejected")
    {
    }
};

} // namespace PetUpdates
