#pragma once

#include "storage/resourcereader.h"
#include "updates/verify/contentrelease.h"

#include <functional>

namespace PetUpdates {

// The check of one kind of module, run each time a stored release is opened: the module and a
// reader over its stored files. Throws std::runtime_error when the content is not acceptable.
using ModuleValidator = std::function<void(const ContentModule &module, PetPlayback::ResourceReader reader)>;

} // namespace PetUpdates
