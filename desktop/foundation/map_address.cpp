/*
 * Turns addresses from a map page into requests and resolves a page's seek by quick-index unit
 * into a GOP offset. ParseMapAddress hands the number of a search address to ParseDecimal64, and
 * QuickUnitSeekOffset reads the indexes only through the injected reader.
 */
#include "map_address.h"

#include <climits>
#include <cstring>

#include <kestrova/unit_ring.h>

namespace kestrova {

namespace {
uint32_t ReadU32(const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, sizeof v);  // little-endian, like the records
    return v;
}
}  // namespace

bool UrlHasPrefix(std::wstring_view url, std::wstring_view prefix) {
    return url.size() >= prefix.size() && url.compare(0, prefix.size(), prefix) == 0;
}

bool IsAppAddress(std::wstring_view url) {
    static constexpr std::wstring_view kScheme = L"app:";
    if (url.size() < kScheme.size()) return false;
    for (size_t i = 0; i < kScheme.size(); ++i) {
        wchar_t c = url[i];
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != kScheme[i]) return false;
    }
    return true;
}

MapAddress ParseMapAddress(std::wstring_view url) {
    MapAddress a;
    // The exact prefixes are tried before the case-insensitive scheme test, so "APP:search&5" is
    // kOther, not a search.
    if (UrlHasPrefix(url, kAppNomal)) {
        a.request = MapRequest::kNomal;
    } else if (UrlHasPrefix(url, kAppSearch)) {
        a.request = MapRequest::kSearch;
        // The 64-bit value is cut to its low 32 bits: "-1" gives 0xFFFFFFFF and "4294967297" gives
        // 1.
        a.unit = static_cast<uint32_t>(ParseDecimal64(url.substr(kAppSearch.size())));
    } else if (UrlHasPrefix(url, kAppGetFocus)) {
        a.request = MapRequest::kGetFocus;
    } else if (IsAppAddress(url)) {
        a.request = MapRequest::kOther;
    }
    return a;
}

int64_t ParseDecimal64(std::wstring_view text) {
    size_t i = 0;
    while (i < text.size() &&
           (text[i] == L' ' || text[i] == L'\t' || text[i] == L'\n' || text[i] == L'\v' || text[i] == L'\f' ||
            text[i] == L'\r'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
        negative = text[i] == L'-';
        ++i;
    }
    // Accumulate as a negative number, which reaches INT64_MIN.
    int64_t value = 0;
    bool saturated = false;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        const int digit = text[i] - L'0';
        if (saturated) continue;
        // True when value * 10 - digit would fall below INT64_MIN; further digits are still
        // consumed but ignored.
        if (value < (INT64_MIN + digit) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (saturated) return negative ? INT64_MIN : INT64_MAX;
    if (negative) return value;
    // Positive "9223372036854775808" accumulates to exactly INT64_MIN, which has no positive
    // counterpart, so it yields INT64_MAX.
    return value == INT64_MIN ? INT64_MAX : -value;
}

bool QuickUnitSeekOffset(const MapIndexReader& reader, uint32_t n, uint64_t* offset) {
    if (!reader.quickHeader || !reader.timeHeader || !reader.quickUnit || !reader.timeUnit || !offset) return false;
    uint8_t quickHeader[128] = {};
    if (!reader.quickHeader(quickHeader)) return false;
    // Bytes 4 and 8 of the quick header are read as the range bounds that n must lie within.
    if (!UnitInRange(n, ReadU32(quickHeader + 4), ReadU32(quickHeader + 8))) return false;
    idxHd timeHeader{};
    if (!reader.timeHeader(&timeHeader)) return false;
    if (!UnitInRange(n, timeHeader.firstUnit, timeHeader.lastUnit)) return false;
    uint8_t quickUnit[128] = {};
    if (!reader.quickUnit(n, quickUnit)) return false;
    // The unit number comes from the medium: it must name a unit of the time
    // index before the library is asked for it.
    const uint32_t timeUnitNumber = ReadU32(quickUnit);
    if (!UnitInRange(timeUnitNumber, timeHeader.firstUnit, timeHeader.lastUnit)) return false;
    idxData unit{};
    if (!reader.timeUnit(timeUnitNumber, &unit)) return false;
    *offset = unit.gopOffset;
    return true;
}

}  // namespace kestrova
