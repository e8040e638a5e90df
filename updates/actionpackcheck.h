#pragma once

#include "storage/resourcereader.h"
#include "updates/verify/contentrelease.h"

namespace PetUpdates {

// The store's check of a "pet.actions" module: its manifest is an action catalog of the module's
// schema and every sound and atlas image the catalog uses is signed, readable and, for images, of
// the catalog's digest and pixel size. Throws std::runtime_error.
void validatePetActionsModule(const ContentModule &module, PetPlayback::ResourceReader reader);

} // namespace PetUpdates
