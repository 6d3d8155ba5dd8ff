#pragma once
// From a seek-slider position (0 to 100) to a byte position of the recording
// and to the time text of the slider's tooltip, through the time index.
//
// Time-index units are numbered 1 to 0xFFFFF and wrap on DVR media (first unit
// greater than the last after a wrap); the ring helpers below are the only
// place here that knows it.
#include <cstdint>
#include <functional>
#include <string>

#include <kestrova/index_format.h>

namespace kestrova {

// ---- the unit ring -----------------------------------------------------------
// The unit after n (0xFFFFF is followed by 1).
uint32_t NextIndexUnit(uint32_t n);
// Units from first to last: last - first, or across the wrap when first > last.
// A single unit (first == last) has span 0.
uint32_t IndexUnitSpan(uint32_t first, uint32_t last);
// Whether n lies between first and last on the ring (both included).
bool IndexUnitInRange(uint32_t n, uint32_t first, uint32_t last);

// Where the slider math reads the time index; the library's queries unless a
// test gives others.
struct TimeIndexAccess {
    std::function<bool(idxHd*)> header;
    std::function<bool(uint32_t, idxData*)> unit;
    std::function<uint32_t()> begTime;
    std::function<uint32_t()> endTime;
};
TimeIndexAccess LibraryTimeIndex();

// The byte position to seek to for slider position p in min..max. False when
// there is nothing to seek to (no time index, a unit that cannot be read, a
// position outside the range).
bool SliderSeekTarget(int p, int min, int max, const TimeIndexAccess& index, uint64_t* target);

// The tooltip text for slider position p: a time "YYYY-MM-DD hh:mm:ss" (UTC),
// or a range "<time> ~ <time> (p%)" between two units; empty when the index
// gives no answer.
std::wstring SliderTimeTip(int p, const TimeIndexAccess& index);

}  // namespace kestrova
