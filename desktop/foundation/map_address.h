#pragma once
// The "app:" addresses by which a map page talks to its window, the numbers
// they carry, and the seek a page asks for by quick-index unit. No toolkit
// here: the fuzz build takes it on its own.
#include <cstdint>
#include <functional>
#include <string_view>

#include <kestrova/index_format.h>

namespace kestrova {

// Addresses by which a page talks to its window (exact, case-sensitive
// prefixes).
inline constexpr std::wstring_view kAppNomal = L"app:nomal&";
inline constexpr std::wstring_view kAppSearch = L"app:search&";
inline constexpr std::wstring_view kAppGetFocus = L"app:GetFocus&";
inline constexpr std::wstring_view kAppOnline = L"app:Online&";

// Whether url begins with prefix, compared exactly (case-sensitive).
bool UrlHasPrefix(std::wstring_view url, std::wstring_view prefix);

// Whether url is an address by which a page talks to its window: its scheme
// is "app" (in any case, as schemes are). A window cancels every such
// address, since the browser would replace the page with an error page.
bool IsAppAddress(std::wstring_view url);

// What an address asks the main window for.
enum class MapRequest {
    kNone,      // not an "app:" address: the page may go there
    kNomal,     // nothing to do
    kSearch,    // a seek to the GOP of quick-index unit `unit`
    kGetFocus,  // the keyboard to the page
    kOther,     // another window's "app:" address: cancelled, nothing done
};
struct MapAddress {
    MapRequest request = MapRequest::kNone;
    uint32_t unit = 0;  // kSearch: the unit number as the page wrote it (cut to 32 bits)
};
MapAddress ParseMapAddress(std::wstring_view url);

// Decimal text read like the C library's wide conversion to a 64-bit integer:
// leading blanks, an optional sign, digits up to the first other character;
// 0 without digits; values beyond the range give the nearest limit.
int64_t ParseDecimal64(std::wstring_view text);

// Where a page's seek request reads the indexes: the library's queries unless
// a test gives others. The quick-index records are 128 bytes.
struct MapIndexReader {
    std::function<bool(void* header128)> quickHeader;
    std::function<bool(idxHd*)> timeHeader;
    std::function<bool(uint32_t unit, void* unit128)> quickUnit;
    std::function<bool(uint32_t unit, idxData*)> timeUnit;
};

// The GOP offset that quick-index unit n refers to: n within the quick index
// and within the time index, the time-index unit named by quick unit n (which
// must lie within the time index too), and that unit's GOP offset; ranges on
// the ring of unit numbers (unit_ring.h). False at the first failure.
bool QuickUnitSeekOffset(const MapIndexReader& reader, uint32_t n, uint64_t* offset);

}  // namespace kestrova
