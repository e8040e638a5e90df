#pragma once

namespace PetPlayback {

// Gives the memory that dropped frames and pages freed back to the system, once, two seconds after the
// last call. glibc keeps the freed pages of a large image resident when they lie inside its heap or a
// worker's arena (pages are decoded on a worker), so an action that has ended would otherwise leave
// its memory counted to the program until the next one reuses it. Any thread may call it; without
// glibc, or before the application object exists, it does nothing.
void releaseFreedMemorySoon();

// Called once, before any thread starts. glibc raises its threshold for mapping a block on its own each
// time such a block is freed, so after the first page is dropped the next pages and frames land in the
// heap or a worker's arena, where the holes they leave stay resident; and every thread that allocates
// gets an arena of its own. A fixed threshold of 1 MiB gives decoded pages back the moment they are
// freed, while frames (smaller, copied every tick) keep reusing the heap; two arenas are plenty for a
// GUI thread and a one-thread decoding pool.
void limitFreedMemoryRetention();

} // namespace PetPlayback
