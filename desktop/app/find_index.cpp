// The find dialog's reading of the open recording's indexes: the rows of its
// lists and the threshold searches over the quick index.
#include "find_index.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <kestrova/unit_ring.h>

#include "language_table.h"
#include "library_binding.h"
#include "main_globals.h"
#include "text_helpers.h"
#include "vehicle_units.h"

namespace kestrova {

// Each query forwards to the playback library call of the same role; tests build an IndexQueries
// of their own instead.
IndexQueries IndexQueries::Library() {
    IndexQueries q;
    q.openedType = [] { return lib::zTellOpenedType(); };
    q.timeHeader = [](idxHd* h) { return lib::zTellTimeInxHd(h); };
    q.timeUnit = [](uint32_t n, idxData* d) { return lib::zTellTimeInxUnit(n, d); };
    q.eventHeader = [](idxHd* h) { return lib::zTellEvtInxHd(h); };
    q.eventUnit = [](uint32_t n, idxData* d) { return lib::zTellEvtInxUnit(n, d); };
    q.quickHeader = [](uint8_t* h) { return lib::zTellQuickInxHd(h); };
    q.quickUnit = [](uint32_t n, uint8_t* u) { return lib::zTellQuickInxUnit(n, u); };
    return q;
}

namespace {

// Reads little-endian values byte by byte, so neither the host's byte order nor the buffer's
// alignment matters; the top byte is widened first so its shift stays unsigned.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

std::wstring Narrow(const char* s) { return Utf8ToWide(std::string_view(s)); }

std::wstring Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::wstring Format(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf cuts output longer than the 511 characters the buffer can hold and always ends the
    // buffer with a terminator.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return Narrow(buf);
}

// Walks the units of an index header in ring order; fn returns false to stop.
template <class Fn>
void ForEachUnit(const idxHd& hd, const std::atomic<bool>* stop, Fn&& fn) {
    const uint32_t count = UnitCount(hd.firstUnit, hd.lastUnit);
    uint32_t n = hd.firstUnit;
    for (uint32_t i = 0; i < count; ++i, n = UnitNext(n)) {
        // The stop flag is read before each unit, so a stop request ends the walk at most one unit
        // later.
        if (stop && stop->load(std::memory_order_relaxed)) return;
        if (!fn(n)) return;
    }
}

FindRow IndexRow(const idxData& d) {
    // Bits 20 to 23 of flags hold the 4-bit event type; the low 20 bits are the time unit an event
    // points at (BuildEventRows).
    const unsigned type = (d.flags >> 20) & 15;
    return {RowTimeText(d.time), std::to_wstring(d.gopOffset), EventTypeName(type)};
}

bool ParseDouble(const std::string& s, double* out) {
    const char* b = s.data();
    const char* e = b + s.size();
    // std::from_chars does not accept a leading '+', so one is skipped first; the whole text must
    // be consumed, so "1.5x" fails.
    if (b != e && *b == '+') ++b;
    auto r = std::from_chars(b, e, *out);
    return r.ec == std::errc() && r.ptr == e;
}

std::string Trimmed(const std::wstring& text) {
    std::string s = WideToUtf8(text);
    const size_t a = s.find_first_not_of(" \t");
    // A text of only blanks and tabs gives an empty string, which both number readers refuse.
    if (a == std::string::npos) return {};
    const size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

}  // namespace

QuickIndexUnit ParseQuickIndexUnit(const uint8_t* p) {
    QuickIndexUnit u;
    u.timeUnit = Le32(p);
    u.speed = Le16(p + 4);
    const uint16_t t = Le16(p + 6);
    // The stored word has 256 taken off when above 127, so 200 gives -56 and 20 stays 20.
    u.temperature = t > 127 ? static_cast<int>(t) - 256 : t;
    for (int i = 0; i < 3; ++i) u.accel[i] = static_cast<int8_t>(p[8 + i]);
    u.tyreCount = p[12];
    // Tyre pairs start at byte 16, two bytes each, and are capped by what fits in the record: with
    // 128 bytes that is (128 - 16) / 2 = 56 pairs.
    const int pairs = std::min(u.tyreCount, (static_cast<int>(kQuickIndexRecordSize) - 16) / 2);
    for (int i = 0; i < pairs; ++i) u.tyres.push_back({p[16 + 2 * i], p[17 + 2 * i]});
    std::memcpy(u.latitude, p + 84, sizeof u.latitude);
    std::memcpy(u.longitude, p + 96, sizeof u.longitude);
    std::memcpy(u.altitude, p + 108, sizeof u.altitude);
    return u;
}

void QuickHeaderUnits(const uint8_t* h, uint32_t* first, uint32_t* last) {
    *first = Le32(h + 4);
    *last = Le32(h + 8);
}

std::wstring RowTimeText(uint32_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    std::tm tm{};
    // gmtime_r reads the seconds as UTC, so the row shows the stored time without any local
    // offset.
    gmtime_r(&t, &tm);
    return Format("%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec);
}

int64_t UtcToEpoch(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm normalises fields out of range rather than failing; e.g. day 32 of month 1 becomes 1
    // February.
    return static_cast<int64_t>(timegm(&tm));
}

std::vector<FindRow> BuildTimeRows(const IndexQueries& q, const std::atomic<bool>* stop) {
    std::vector<FindRow> rows;
    idxHd hd{};
    if (!q.timeHeader || !q.timeHeader(&hd)) return rows;
    int64_t mark = 0;
    ForEachUnit(hd, stop, [&](uint32_t n) {
        idxData d{};
        // An unreadable unit is passed over and the walk goes on.
        if (!q.timeUnit(n, &d)) return true;
        const int64_t t = d.time;
        bool row = false;
        // The first unit opens a row and sets the mark to the start of its hour; e.g. time 7265
        // gives mark 7200.
        if (rows.empty() || mark == 0) {
            mark = t - t % 3600;
            row = true;
        } else if (t % 3600 == 0) {
            mark = t;
            row = true;
        } else if (t - mark >= 3600) {
            mark = t / 60 * 60;
            row = true;
        } else {
            // Between marks, only units whose event type bits are non-zero get a row.
            row = ((d.flags >> 20) & 15) != 0;
        }
        if (row) rows.push_back(IndexRow(d));
        return true;
    });
    return rows;
}

std::vector<FindRow> BuildEventRows(const IndexQueries& q, const std::atomic<bool>* stop) {
    std::vector<FindRow> rows;
    const int32_t type = q.openedType ? q.openedType() : -1;
    idxHd time{};
    // Event rows are built only when the opened type is 1 or 2 and the time index header can be
    // read; any other case gives an empty list.
    if ((type != 1 && type != 2) || !q.timeHeader || !q.timeHeader(&time)) return rows;
    idxHd ev{};
    if (!q.eventHeader || !q.eventHeader(&ev)) return rows;
    ForEachUnit(ev, stop, [&](uint32_t n) {
        idxData d{};
        if (!q.eventUnit(n, &d)) return true;
        // An event is listed only when the time unit it points at lies within the time index's
        // current first-to-last range.
        if (UnitInRange(d.flags & 0xFFFFF, time.firstUnit, time.lastUnit)) rows.push_back(IndexRow(d));
        return true;
    });
    return rows;
}

bool QuickUnitMatches(const QuickIndexUnit& u, const SearchValues& v, const UnitSettings& units) {
    switch (v.search) {
    case kSearchSpeed: {
        const auto threshold = static_cast<int32_t>(RoundHalfAway(UnitToKmh(units.speedUnit, v.threshold)));
        // The threshold is converted to km/h and rounded half away from zero before comparing; as
        // both sides are compared unsigned, a negative threshold becomes a value of at least 2^31
        // that no 16-bit speed exceeds.
        return static_cast<uint32_t>(u.speed) > static_cast<uint32_t>(threshold);
    }
    case kSearchGSensor:
        for (int8_t a : u.accel)
            if (std::fabs(2.0 * a / 127.0) > v.threshold) return true;
        return false;
    case kSearchTemperature:
        return u.temperature > RoundHalfAway(UnitToCelsius(units.temperatureUnit, v.threshold));
    case kSearchTyreTemperature: {
        // Tyre temperatures are stored with 40 added, so the threshold gets 40 too; e.g. 50
        // degrees Celsius compares against stored values above 90.
        const double threshold = RoundHalfAway(UnitToCelsius(units.temperatureUnit, v.threshold)) + 40;
        for (const auto& t : u.tyres)
            if (t.temperature > threshold) return true;
        return false;
    }
    case kSearchPressureAbove:
        for (const auto& t : u.tyres)
            if (t.pressure > v.threshold) return true;
        return false;
    case kSearchPressureBelow:
        for (const auto& t : u.tyres)
            if (t.pressure < v.threshold) return true;
        return false;
    case kSearchPosition: {
        char lon[16] = {}, lat[16] = {}, alt[16] = {};
        // A unit whose GPS text cannot be parsed, or whose longitude or latitude text is not a
        // number, never matches.
        if (!ParseGpsText(u.longitude, u.latitude, nullptr, lon, lat, alt)) return false;
        double x = 0, y = 0;
        if (!ParseDouble(lon, &x) || !ParseDouble(lat, &y)) return false;
        // The box is inclusive on all four sides; e.g. longitude 10 with tolerance 0.5 takes 9.5
        // through 10.5.
        return x >= v.longitude - v.longitudeTolerance && x <= v.longitude + v.longitudeTolerance &&
               y >= v.latitude - v.latitudeTolerance && y <= v.latitude + v.latitudeTolerance;
    }
    default:
        return false;
    }
}

FindRow QuickIndexRow(const QuickIndexUnit& u, const IndexQueries& q, const idxHd* timeHeader,
                      const UnitSettings& units) {
    FindRow row;
    row.push_back(Format("%d", static_cast<int32_t>(u.timeUnit)));
    idxData d{};
    // The time column is filled only when the quick unit's time unit lies in the time index's
    // range and can be read; otherwise it shows "-".
    if (timeHeader && UnitInRange(u.timeUnit, timeHeader->firstUnit, timeHeader->lastUnit) && q.timeUnit &&
        q.timeUnit(u.timeUnit, &d))
        row.push_back(RowTimeText(d.time));
    else
        row.push_back(L"-");
    row.push_back(Format("%.0f", RoundHalfAway(KmhToUnit(units.speedUnit, u.speed))));
    row.push_back(Format("%.2f/%.2f/%.2f", 2.0 * u.accel[0] / 127, 2.0 * u.accel[1] / 127, 2.0 * u.accel[2] / 127));
    row.push_back(Format("%.0f", RoundHalfAway(CelsiusToUnit(units.temperatureUnit, u.temperature))));
    char lon[16] = {}, lat[16] = {}, alt[16] = {};
    if (ParseGpsText(u.longitude, u.latitude, nullptr, lon, lat, alt))
        row.push_back(Format("%s/%s", lon, lat));
    else
        row.push_back(L"-");
    row.push_back(Format("%d", u.tyreCount));
    std::wstring tyres;
    for (size_t i = 0; i < u.tyres.size(); ++i) {
        const auto& t = u.tyres[i];
        // A stored tyre temperature above 185 shows "error" in place of a value; otherwise 40 is
        // taken off and the converted value is rounded by adding 0.5 and truncating.
        if (t.temperature > 185) {
            tyres += Format(" %d:%d/error", static_cast<int>(i + 1), t.pressure);
        } else {
            const int c = static_cast<int>(CelsiusToUnit(units.temperatureUnit, t.temperature - 40) + 0.5);
            tyres += Format(" %d:%d/%d", static_cast<int>(i + 1), t.pressure, c);
        }
    }
    row.push_back(tyres);
    return row;
}

bool RunQuickSearch(const IndexQueries& q, const SearchValues& v, const UnitSettings& units,
                    std::vector<FindRow>* rows, const std::atomic<bool>* stop) {
    rows->clear();
    idxHd time{};
    if (!q.timeHeader || !q.timeHeader(&time)) return false;
    uint8_t header[kQuickIndexRecordSize] = {};
    // A readable time header without a quick header still returns true with no rows, so the caller
    // shows an empty result rather than a failure.
    if (!q.quickHeader || !q.quickHeader(header)) return true;
    idxHd quick{};
    QuickHeaderUnits(header, &quick.firstUnit, &quick.lastUnit);
    ForEachUnit(quick, stop, [&](uint32_t n) {
        uint8_t raw[kQuickIndexRecordSize] = {};
        if (!q.quickUnit(n, raw)) return true;
        const QuickIndexUnit u = ParseQuickIndexUnit(raw);
        // Quick units whose time unit lies outside the time index's range are passed over.
        if (!UnitInRange(u.timeUnit, time.firstUnit, time.lastUnit)) return true;
        if (QuickUnitMatches(u, v, units)) rows->push_back(QuickIndexRow(u, q, &time, units));
        return true;
    });
    return true;
}

bool ReadWholeNumber(const std::wstring& text, double* out) {
    const std::string s = Trimmed(text);
    if (s.empty()) return false;
    const char* b = s.data();
    const char* e = b + s.size();
    // s is not empty here, so *b is in range; one leading '+' is allowed.
    if (*b == '+') ++b;
    long long v = 0;
    auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e) return false;
    *out = static_cast<double>(v);
    return true;
}

bool ReadDecimalNumber(const std::wstring& text, double* out) {
    const std::string s = Trimmed(text);
    // Parsed results that are infinite or NaN, e.g. from "inf", are refused.
    return !s.empty() && ParseDouble(s, out) && std::isfinite(*out);
}

}  // namespace kestrova
