/*
 * Writes the index file through a file the caller owns. WriteHeader writes a header unit whose
 * count word is still 0. AddUnit gathers unit records in memory and WriteUnits appends them.
 * WriteUnitCount then seeks back to offset 8 to store the count, so it runs after all units are
 * written.
 */
#include "codec/index_file_writer.h"

namespace {

// Bytes are stored little-endian whatever the host order is: 0x01020304 is written as 04 03 02 01.
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutLe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool CIndexFileWriter::WriteHeader() {
    uint8_t header[kIndexUnitSize];
    PutLe32(header, kIndexMagic);
    PutLe32(header + 4, 1);
    // Offset 8 is the unit count; it stays 0 until WriteUnitCount fills it in.
    PutLe32(header + 8, 0);
    PutLe32(header + 12, 0);
    return m_file.Write(header, sizeof header);
}

bool CIndexFileWriter::WriteUnits(const std::vector<uint8_t>& units) {
    // An empty vector writes nothing and still counts as success.
    return units.empty() || m_file.Write(units.data(), units.size());
}

bool CIndexFileWriter::WriteUnitCount(uint32_t count) {
    uint8_t word[4];
    PutLe32(word, count);
    // After this write the file position is 12, inside the header, so any later unit would land
    // there.
    return m_file.Seek(8) && m_file.Write(word, sizeof word);
}

void CIndexFileWriter::AddUnit(std::vector<uint8_t>& units, uint32_t time, uint64_t offset) {
    uint8_t rec[kIndexUnitSize];
    PutLe32(rec, time);
    PutLe32(rec + 4, 0);
    PutLe64(rec + 8, offset);
    units.insert(units.end(), rec, rec + sizeof rec);
}

uint32_t CIndexFileWriter::UnitCountFor(int64_t indexBytes) {
    // The integer division drops a partial trailing unit. A file no bigger than one unit gives 0.
    const int64_t units = indexBytes > 0 ? indexBytes / kIndexUnitSize - 1 : 0;
    return static_cast<uint32_t>(units > 0 ? units : 0);
}
