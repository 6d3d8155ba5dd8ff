/*
 * Checks the environment for the user's own glibc malloc settings and, only when there are none,
 * caps malloc at two arenas and pins the mmap threshold at 128 KiB.
 */
#include "allocator_settings.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace kestrova {

bool UserTunesAllocator() {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    // Any glibc.malloc tunable counts, whatever its value.
    if (tunables != nullptr && std::strstr(tunables, "glibc.malloc.") != nullptr) return true;
    for (const char* name : {"MALLOC_ARENA_MAX", "MALLOC_MMAP_THRESHOLD_", "MALLOC_TRIM_THRESHOLD_",
                             "MALLOC_TOP_PAD_", "MALLOC_MMAP_MAX_"})
        if (std::getenv(name) != nullptr) return true;
    return false;
}

void TuneAllocator() {
    if (UserTunesAllocator()) return;
    mallopt(M_ARENA_MAX, 2);
    // Setting it also stops glibc from raising it on its own.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

}  // namespace kestrova
