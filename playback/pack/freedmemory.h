#pragma once

namespace PetPlayback {

// Gives the memory that dropped frames and pages freed back to the system, once, two seconds after the
// last call. glibc keeps the freed pages of a large image resident when they lie inside its heap or a
// worker's arena (pages are decoded on a worker), so an action that has ended would otherwise leave
// its memory counted to the program until the next one reuses it. Any thread may call it; without
// glibc, or before the application object exists, it does nothing.
void releaseFreedMemorySoon();

} // namespace PetPlayback
