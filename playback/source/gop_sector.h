// The words the sources read from a sector that may start a GOP, before the
// GOP itself is read: enough to find it, step over it and step back from it.
#pragma once

#include <kestrova/frame_header.h>

#include <cstdint>

#include "codec/gop_format.h"
#include "source_base.h"

namespace dunmoro {

// Word i of a GOP header (little-endian, any alignment).
inline uint32_t GopWord(const uint8_t* p, int index) { return LoadLe32(p + 4 * index); }

// A sector starts a GOP when word 0 is the magic and the total length is not 0.
inline bool IsGopHeader(const uint8_t* sector) {
    return GopWord(sector, 0) == FRMHD_MAGIC && GopWord(sector, 8) != 0;
}

// Every frame record's header carries the GOP-wide words, so inside a GOP a
// record that happens to start on a sector boundary looks like a GOP header.
// Only channel 0's first picture (or a GOP's lone header) opens a GOP: a
// search over damaged data takes nothing else, or it would read the tail of
// a damaged GOP as a GOP of its own and swallow the GOP behind it.
inline bool IsGopFirstHeader(const uint8_t* sector) {
    const uint32_t frameNo = GopWord(sector, 1) >> 24;
    const uint32_t channel = GopWord(sector, 2) & 0xFu;
    return frameNo <= 1 && channel == 0;
}

// A header a forward read may stop on: while it searches over damaged data,
// only a GOP's first header.
inline bool OpensGop(const uint8_t* sector, bool searching) {
    return IsGopHeader(sector) && (!searching || IsGopFirstHeader(sector));
}

// Bytes the GOP whose header this is occupies: its total length in whole sectors.
inline int64_t StoredGopLength(const uint8_t* sector) { return RoundUpToSector(GopWord(sector, 8)); }

// Length in bytes of the GOP before the one whose header this is (0: none).
inline int64_t PreviousGopLength(const uint8_t* sector) {
    const uint32_t prevLen = GopWord(sector, 4) & FRMHD_PREVLEN_MASK;
    const uint32_t version = GopWord(sector, 1) & FRMHD_VERSION_MASK;
    if (version >= 4) return static_cast<int64_t>(prevLen) * kSectorSize;
    return RoundUpToSector(prevLen);
}

// What a scan back for the GOP before the read position makes of the sector
// at `at`. From the data end (`*fromEnd`), where no GOP starts, the first GOP
// header met opens the last GOP, and that GOP is the one before the position;
// a frame record inside it may start a sector too, so only a GOP's first
// header counts there. Anywhere else a header that names a previous GOP leads
// to that GOP.
enum class BackScanStop { None, ThisGop, PreviousGop };
inline BackScanStop BackScanStopAt(const uint8_t* sector, int64_t at, int64_t end, bool* fromEnd) {
    const bool header = OpensGop(sector, *fromEnd);
    if (header && *fromEnd) {
        *fromEnd = false;
        // One cut short by the data end cannot be read whole: passed over.
        if (at + StoredGopLength(sector) <= end) return BackScanStop::ThisGop;
    }
    return header && PreviousGopLength(sector) != 0 ? BackScanStop::PreviousGop : BackScanStop::None;
}

// The GOP a scan back reads once it stopped on the header in `sector`: its
// stored length, and how far before the sector's end it starts.
struct GopBehind {
    int64_t length;
    int64_t back;
};
inline GopBehind GopToReadBack(const uint8_t* sector, BackScanStop stop) {
    if (stop == BackScanStop::ThisGop) return {StoredGopLength(sector), kSectorSize};
    const int64_t prev = PreviousGopLength(sector);
    return {prev, prev + kSectorSize};
}

}  // namespace dunmoro
