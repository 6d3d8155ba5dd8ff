#pragma once
// The map pages as the windows use them: where the page files are, the "app:"
// addresses a page navigates to, the seek that a page asks for by quick-index
// unit, and the texts of a vehicle position.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <kestrova/index_format.h>

#include "map_address.h"

namespace kestrova {

// Page files, in the folder "utilities/dep" beside the executable.
inline constexpr const char* kStartPageFile = "init.html";
inline constexpr const char* kGooglePageFile = "gis.html";
inline constexpr const char* kYandexPageFile = "yandex.html";

// Script functions of the pages.
inline constexpr const char* kScriptClearAllN = "ClearAll_N";
inline constexpr const char* kScriptClearAllO = "ClearAll_O";
inline constexpr const char* kScriptAddGLatLngN = "AddGLatLng_N";
inline constexpr const char* kScriptDrawHisPathN = "DrawHisPath_N";

// The page folder: "<program folder>/utilities/dep"; empty when the program's
// folder is unknown. Tests may put another folder in its place (empty: back
// to the real one).
std::string MapPageFolder();
void SetMapPageFolderForTesting(const std::string& folder);
// The full path of a page file; empty when the folder is unknown.
std::wstring MapPagePath(const char* file);
// The page of a map type: "yandex.html" for 1, "gis.html" for anything else.
const char* MapPageFile(int mapType);

// A vehicle position for the page: car id, record time as decimal seconds,
// latitude and longitude as signed decimal degrees.
struct MapPoint {
    std::wstring plate;
    std::wstring time;
    std::wstring latitude;
    std::wstring longitude;
};

// The library's queries (the map page's seek reads these).
MapIndexReader LibraryMapIndexReader();

}  // namespace kestrova
