// The map page's files and the index reader that the map's searches use.
#include "main_map.h"

#include <climits>
#include <cstring>
#include <mutex>

#include "library_binding.h"
#include "text_helpers.h"
#include "app_config.h"

namespace kestrova {

namespace {
// The lock guards the test override, which each MapPageFolder call reads.
std::mutex g_pageFolderLock;
std::string g_pageFolderOverride;
}  // namespace

std::string MapPageFolder() {
    {
        std::lock_guard<std::mutex> lock(g_pageFolderLock);
        if (!g_pageFolderOverride.empty()) return g_pageFolderOverride;
    }
    const std::string exeDir = ExecutableDirectory();
    if (exeDir.empty()) return {};
    // A root folder gives "/utilities/dep" rather than a path with a doubled slash.
    return (exeDir == "/" ? std::string() : exeDir) + "/utilities/dep";
}

void SetMapPageFolderForTesting(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_pageFolderLock);
    g_pageFolderOverride = folder;
}

std::wstring MapPagePath(const char* file) {
    const std::string folder = MapPageFolder();
    // A null file name gives an empty path, the same as an unknown folder.
    if (folder.empty() || !file) return {};
    return Utf8ToWide(folder + "/" + file);
}

const char* MapPageFile(int mapType) { return mapType == 1 ? kYandexPageFile : kGooglePageFile; }

// Each query is a lambda that captures nothing and forwards to its library call, so the reader
// itself holds no state.
MapIndexReader LibraryMapIndexReader() {
    MapIndexReader r;
    r.quickHeader = [](void* out) { return lib::zTellQuickInxHd(out); };
    r.timeHeader = [](idxHd* out) { return lib::zTellTimeInxHd(out); };
    r.quickUnit = [](uint32_t n, void* out) { return lib::zTellQuickInxUnit(n, out); };
    r.timeUnit = [](uint32_t n, idxData* out) { return lib::zTellTimeInxUnit(n, out); };
    return r;
}

}  // namespace kestrova
