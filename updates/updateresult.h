#pragma once

#include "updates/contentsnapshot.h"

namespace PetUpdates {

enum class UpdateStatus {
    Pending = 0, // a release newer than the activated one is stored and awaits activation
    Current = 1, // the service offers the release that is already active
    Busy = 2,    // another operation held the store; nothing was done
};

// What a check of the release service gave: for Pending and Current a leased snapshot of the
// release, empty for Busy.
struct UpdateResult
{
    UpdateStatus status = UpdateStatus::Busy;
    ContentSnapshot snapshot;
};

} // namespace PetUpdates
