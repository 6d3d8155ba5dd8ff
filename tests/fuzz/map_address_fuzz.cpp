// Fuzzes the map page's "app:" addresses and the number parsing behind
// them: the address a page navigates to, its unit number (checked against
// the C library's own conversion), and the seek that a search address asks
// for, over quick and time indexes taken from the input.
// Input: [u16 address length][address, UTF-8][128 bytes quick header]
// [16 bytes time header][quick units, 128 bytes each][time units, 16 bytes
// each]. A unit the input does not hold is not there.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "map_address.h"
#include "text_helpers.h"

namespace {

constexpr size_t kQuick = 128;

struct Indexes {
    const uint8_t* quickHeader = nullptr;
    idxHd time{};
    std::vector<const uint8_t*> quickUnits;
    std::vector<const uint8_t*> timeUnits;
};

// The C library's reading of the same text, up to its first NUL.
int64_t LibraryDecimal(const std::wstring& text) {
    errno = 0;
    const long long v = std::wcstoll(text.c_str(), nullptr, 10);
    return static_cast<int64_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t addressLen = std::min<size_t>(static_cast<size_t>(data[0] | (data[1] << 8)), size - 2);
    const std::string utf8(reinterpret_cast<const char*>(data + 2), addressLen);
    const std::wstring url = kestrova::Utf8ToWide(utf8);
    const uint8_t* rest = data + 2 + addressLen;
    const size_t restLen = size - 2 - addressLen;

    const kestrova::MapAddress a = kestrova::ParseMapAddress(url);
    const bool app = kestrova::IsAppAddress(url);
    if ((a.request == kestrova::MapRequest::kNone) == app) __builtin_trap();

    // The number after any prefix, read both ways (up to the first NUL, where
    // the C library stops).
    for (size_t skip : {size_t{0}, kestrova::kAppSearch.size()}) {
        if (skip > url.size()) continue;
        std::wstring number = url.substr(skip);
        number = number.substr(0, number.find(L'\0'));
        if (kestrova::ParseDecimal64(number) != LibraryDecimal(number)) __builtin_trap();
    }
    if (a.request == kestrova::MapRequest::kSearch &&
        a.unit != static_cast<uint32_t>(kestrova::ParseDecimal64(std::wstring_view(url).substr(kestrova::kAppSearch.size())))) {
        __builtin_trap();
    }

    Indexes in;
    if (restLen >= kQuick + 16) {
        in.quickHeader = rest;
        std::memcpy(&in.time, rest + kQuick, sizeof in.time);
        const uint8_t* p = rest + kQuick + 16;
        size_t left = restLen - kQuick - 16;
        // Half of what follows is quick units, the rest time units.
        const size_t quickCount = left / 2 / kQuick;
        for (size_t i = 0; i < quickCount; ++i, p += kQuick, left -= kQuick) in.quickUnits.push_back(p);
        for (; left >= sizeof(idxData); p += sizeof(idxData), left -= sizeof(idxData)) in.timeUnits.push_back(p);
    }
    kestrova::MapIndexReader reader;
    reader.quickHeader = [&in](void* out) {
        if (in.quickHeader == nullptr) return false;
        std::memcpy(out, in.quickHeader, kQuick);
        return true;
    };
    reader.timeHeader = [&in](idxHd* out) {
        if (in.quickHeader == nullptr) return false;
        *out = in.time;
        return true;
    };
    // Unit n is the (n - first)-th record held, when there is one.
    auto pick = [](const std::vector<const uint8_t*>& units, uint32_t first, uint32_t n) -> const uint8_t* {
        const uint32_t k = (n - first) & kIndexUnitMax;
        return k < units.size() ? units[k] : nullptr;
    };
    uint32_t quickFirst = 0;
    if (in.quickHeader != nullptr) std::memcpy(&quickFirst, in.quickHeader + 4, 4);
    reader.quickUnit = [&](uint32_t n, void* out) {
        const uint8_t* u = pick(in.quickUnits, quickFirst, n);
        if (u == nullptr) return false;
        std::memcpy(out, u, kQuick);
        return true;
    };
    reader.timeUnit = [&](uint32_t n, idxData* out) {
        const uint8_t* u = pick(in.timeUnits, in.time.firstUnit, n);
        if (u == nullptr) return false;
        std::memcpy(out, u, sizeof *out);
        return true;
    };
    uint64_t offset = 0;
    (void)kestrova::QuickUnitSeekOffset(reader, a.unit, &offset);
    if (!in.quickUnits.empty()) (void)kestrova::QuickUnitSeekOffset(reader, quickFirst, &offset);
    return 0;
}
