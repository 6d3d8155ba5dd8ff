/*
 * Turns a seek-slider position into a byte offset and a tooltip time, reading the time index
 * through the TimeIndexAccess callbacks. UnitAt maps the position's fraction onto the ring of
 * index units, giving a whole unit and how far it lies towards the next one. Both public functions
 * read the index header first, then that unit and possibly the next. When there are fewer than 100
 * units, the result is stepped between the two units in parts of span / 100 of their distance.
 */
#include "slider_math.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include <kestrova/unit_ring.h>

#include "library_binding.h"

namespace kestrova {

namespace {

constexpr uint32_t kUnitMax = kIndexUnitMax;            // 0xFFFFF
constexpr float kUnitWrap = static_cast<float>(kUnitMax);  // 1,048,575

struct UnitPoint {
    uint32_t n = 0;   // unit at or below the position
    float frac = 0;   // how far towards the next unit
    uint32_t span = 0;
};

// The slider position as a (fractional) unit of the index, held as a 32-bit
// float as the position always was.
UnitPoint UnitAt(float ratio, const idxHd& hd) {
    UnitPoint up;
    up.span = IndexUnitSpan(hd.firstUnit, hd.lastUnit);
    // Across a wrap the sum can pass the top unit. For example, with first 1048560, span 100 and
    // ratio 0.5, u is 1048610, which wraps to 35.
    float u = ratio * static_cast<float>(up.span) + static_cast<float>(hd.firstUnit);
    if (u > kUnitWrap) u -= kUnitWrap;
    up.n = static_cast<uint32_t>(u);
    up.frac = u - static_cast<float>(up.n);
    return up;
}

// Returns false when gmtime_r cannot convert the seconds. Otherwise the buffer holds a UTC time of
// exactly 19 characters.
bool FormatUtc(int64_t seconds, char* out, size_t size) {
    const time_t t = static_cast<time_t>(seconds);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return false;
    std::snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return true;
}

// Widens byte by byte, which is enough for the ASCII text that FormatUtc and snprintf produce
// here.
std::wstring Widen(const char* s) {
    std::wstring w;
    for (; *s; ++s) w.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*s)));
    return w;
}

}  // namespace

uint32_t NextIndexUnit(uint32_t n) { return UnitNext(n); }

// UnitCount counts both ends, so subtracting 1 gives the distance. An empty count gives 0 instead
// of wrapping round to 2^32 - 1.
uint32_t IndexUnitSpan(uint32_t first, uint32_t last) {
    const uint32_t count = UnitCount(first, last);
    return count > 0 ? count - 1 : 0;
}

bool IndexUnitInRange(uint32_t n, uint32_t first, uint32_t last) { return UnitInRange(n, first, last); }

TimeIndexAccess LibraryTimeIndex() {
    TimeIndexAccess a;
    a.header = [](idxHd* hd) { return lib::zTellTimeInxHd(hd); };
    a.unit = [](uint32_t n, idxData* d) { return lib::zTellTimeInxUnit(n, d); };
    a.begTime = [] { return lib::zTellBegTime(); };
    a.endTime = [] { return lib::zTellEndTime(); };
    return a;
}

bool SliderSeekTarget(int p, int min, int max, const TimeIndexAccess& index, uint64_t* target) {
    if (p > 110) p = 0;
    idxHd hd{};
    if (!index.header || !index.unit || !index.header(&hd)) return false;
    idxData d{};
    // The two ends of the slider go straight to the first or last unit's GOP, without any
    // arithmetic.
    if (p == min || p == max) {
        if (!index.unit(p == min ? hd.firstUnit : hd.lastUnit, &d)) return false;
        *target = d.gopOffset;
        return true;
    }
    if (p < min || p > max || max <= min) return false;

    const UnitPoint up = UnitAt(static_cast<float>(p) / static_cast<float>(max - min), hd);
    if (up.span == 0) {
        // One unit: every position is that unit.
        if (!index.unit(hd.firstUnit, &d)) return false;
        *target = d.gopOffset;
        return true;
    }
    if (!index.unit(up.n, &d)) return false;
    if (up.span >= 100) {
        *target = d.gopOffset;
        return true;
    }
    // Fewer units than slider steps: step between this unit's GOP and the
    // next one's in parts of span / 100 of their distance.
    idxData next{};
    if (!index.unit(NextIndexUnit(up.n), &next)) return false;
    const int64_t base = static_cast<int64_t>(d.gopOffset);
    const int64_t dist = static_cast<int64_t>(next.gopOffset - d.gopOffset);
    if (dist <= 0) {
        *target = d.gopOffset;
        return true;
    }
    // Worked example: dist 1000 and span 20 give a step of 200. A frac of 0.55 gives a goal of
    // base + 550. Since 550 > 200, t = base + (549 / 200) * 200, which is base + 400.
    int64_t step = static_cast<int64_t>(static_cast<double>(dist) * (static_cast<double>(up.span) / 100.0));
    if (step < 1) step = 1;
    const int64_t goal = static_cast<int64_t>(static_cast<double>(dist) * up.frac + static_cast<double>(base));
    int64_t t = base;
    if (goal - t > step) t += ((goal - t - 1) / step) * step;  // the last step point below the goal
    *target = static_cast<uint64_t>(t);
    return true;
}

std::wstring SliderTimeTip(int p, const TimeIndexAccess& index) {
    char a[64], b[64], text[160];
    // At the right end, the recording's end time is shown, as long as the library reports both a
    // start time and an end time above zero.
    if (p == 100 && index.begTime && index.endTime) {
        const int32_t beg = static_cast<int32_t>(index.begTime());
        const int32_t end = static_cast<int32_t>(index.endTime());
        if (beg > 0 && end > 0) return FormatUtc(end, a, sizeof a) ? Widen(a) : std::wstring();
    }
    idxHd hd{};
    if (!index.header || !index.unit || !index.header(&hd)) return {};
    const UnitPoint up = UnitAt(static_cast<float>(p) / 100.0f, hd);
    if (!IndexUnitInRange(up.n, hd.firstUnit, hd.lastUnit)) return {};
    idxData d{};
    if (!index.unit(up.n, &d)) return {};
    // A position within 2% of a unit counts as that unit, and only its time is shown.
    if (up.frac <= 0.02f) return FormatUtc(static_cast<int32_t>(d.time), a, sizeof a) ? Widen(a) : std::wstring();

    idxData next{};
    if (!index.unit(NextIndexUnit(up.n), &next)) return {};
    int64_t t1 = static_cast<int32_t>(d.time);
    int64_t t2 = static_cast<int32_t>(next.time);
    // A clock that stepped back (or stood still) between the units gives no
    // steps to interpolate: the two unit times are shown as they are.
    if (up.span < 100 && t2 > t1) {
        int64_t step =
            static_cast<int64_t>(static_cast<double>(t2 - t1) * (static_cast<double>(up.span) / 100.0));
        if (step == 0) step = 1;
        // Worked example: t2 - t1 of 60 s with span 10 gives a step of 6. A frac of 0.5 gives a
        // goal of t1 + 30. The range shown is then t1 + 24 to t1 + 30.
        const int64_t goal = static_cast<int64_t>(static_cast<double>(t2 - t1) * up.frac + static_cast<double>(t1));
        if (goal - t1 > step) t1 += ((goal - t1 - 1) / step) * step;
        t2 = t1 + step;
    }
    if (!FormatUtc(t1, a, sizeof a) || !FormatUtc(t2, b, sizeof b)) return {};
    std::snprintf(text, sizeof text, "%s ~ %s (%d%%)", a, b, p);
    return Widen(text);
}

}  // namespace kestrova
