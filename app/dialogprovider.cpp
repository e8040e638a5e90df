#include "app/dialogprovider.h"

namespace PetApp {

DialogProvider::~DialogProvider() = default;

} // namespace PetApp
