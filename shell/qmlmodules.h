#pragma once

namespace PetApp {

// Registers Mipo.Playback, Mipo.Room and Mipo.UiArt, in that order, before the engine exists.
void registerQmlModules();

} // namespace PetApp
