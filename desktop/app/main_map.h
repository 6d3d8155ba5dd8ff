#pragma once
// The map pages as the windows use them: where the page files are, the "app:"
// addresses a page navigates to, the seek that a page asks for by quick-index
// unit, and the texts of a vehicle position.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <kestrova/index_format.h>

namespace kestrova {

// Page files, in the folder "utilities/dep" beside the executable.
inline constexpr const char* kStartPageFile = "init.html";
inline constexpr const char* kGooglePageFile = "gis.html";
inline constexpr const char* kYandexPageFile = "yandex.html";

// Addresses by which a page talks to its window (exact, case-sensitive
// prefixes).
inline constexpr std::wstring_view kAppNomal = L"app:nomal&";
inline constexpr std::wstring_view kAppSearch = L"app:search&";
inline constexpr std::wstring_view kAppGetFocus = L"app:GetFocus&";
inline constexpr std::wstring_view kAppOnline = L"app:Online&";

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

// Decimal text read like the C library's wide conversion to a 64-bit integer:
// leading blanks, an optional sign, digits up to the first other character;
// 0 without digits; values beyond the range give the nearest limit.
int64_t ParseDecimal64(std::wstring_view text);

// Whether unit n lies between first and last (both included): a plain range
// when first <= last, else the wrapped ring of unit numbers.
bool MapUnitInRange(uint32_t n, uint32_t first, uint32_t last);

// Where a page's seek request reads the indexes: the library's queries unless
// a test gives others. The quick-index records are 128 bytes.
struct MapIndexReader {
    std::function<bool(void* header128)> quickHeader;
    std::function<bool(idxHd*)> timeHeader;
    std::function<bool(uint32_t unit, void* unit128)> quickUnit;
    std::function<bool(uint32_t unit, idxData*)> timeUnit;
};
MapIndexReader LibraryMapIndexReader();

// The GOP offset that quick-index unit n refers to: n within the quick index
// and within the time index, the time-index unit named by quick unit n (which
// must lie within the time index too), and that unit's GOP offset. False at
// the first failure.
bool QuickUnitSeekOffset(const MapIndexReader& reader, uint32_t n, uint64_t* offset);

}  // namespace kestrova
