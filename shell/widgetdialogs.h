#pragma once

#include "app/dialogprovider.h"

#include <memory>

namespace PetApp {

// The platform's message boxes and file dialogs (Qt Widgets, which only the shell links).
std::shared_ptr<DialogProvider> makeDialogProvider();

} // namespace PetApp
