#pragma once
// glibc's allocator as the program uses it. Eight render threads each get an
// arena of their own, and after the first large block is freed glibc raises
// its mmap threshold (up to 32 MiB), so large blocks of varying size (GOP
// buffers, pictures, paint images) are carved from the heaps, and their
// freed pages stay resident. Two arenas and a fixed mmap threshold keep
// about 8 MiB of the playing program's memory off, at no measurable CPU cost.

namespace kestrova {

// Whether the user set the allocator up in the environment (GLIBC_TUNABLES
// with a malloc setting, or the older MALLOC_* variables): then the program
// leaves it as set.
bool UserTunesAllocator();

// Limits the arenas and fixes the mmap threshold, unless the user tuned the
// allocator. Call first in main(), before any other thread starts.
void TuneAllocator();

}  // namespace kestrova
