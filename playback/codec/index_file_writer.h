// The index file of a recording pair (.inx) as both the recording writer and
// the raw copy write it: the header, a unit for each indexed GOP and the
// closing unit, then the unit count stored in the header. Every write is
// checked; the file itself belongs to the caller.
#pragma once

#include <kestrova/index_format.h>
#include <platform/file64.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class CIndexFileWriter {
public:
    explicit CIndexFileWriter(platform::File& file) : m_file(file) {}

    // The header of a pair with no unit yet, at the file's current position.
    bool WriteHeader();
    // Units gathered by AddUnit, at the file's current position.
    bool WriteUnits(const std::vector<uint8_t>& units);
    // Stores the count of units after the first in the header.
    bool WriteUnitCount(uint32_t count);

    // Appends one unit (time, 0, offset of the GOP in the data file) to `units`.
    static void AddUnit(std::vector<uint8_t>& units, uint32_t time, uint64_t offset);
    // The unit count stored for an index file of `indexBytes`: every unit but
    // the first (the header takes one unit's room).
    static uint32_t UnitCountFor(int64_t indexBytes);

private:
    platform::File& m_file;
};
