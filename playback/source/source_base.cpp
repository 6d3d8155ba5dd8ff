#include "source_base.h"

#include <platform/file64.h>

#include <cstring>
#include <memory>
#include <new>

#include "codec/gop_parser.h"
#include "codec/gop_slot.h"

namespace dunmoro {

bool StorePath(char (&field)[kSourcePathSize], const char* text) {
    field[0] = '\0';
    if (text == nullptr) return false;
    const size_t n = strnlen(text, kSourcePathSize);
    if (n >= kSourcePathSize) return false;
    std::memcpy(field, text, n + 1);
    return true;
}

}  // namespace dunmoro

CSourceBase::CSourceBase() = default;
CSourceBase::~CSourceBase() = default;

int32_t CSourceBase::ReadNextGopFrom(uint8_t* buffer, int64_t& len, int64_t* from, int64_t* gopStart) {
    // Reads only start on a sector boundary: a position inside a sector (left
    // by a failed read) passes nothing over up to the boundary.
    const int64_t here = GetPosition();
    const int64_t begin = here < 0 ? -1 : dunmoro::RoundUpToSector(here);
    const int32_t rc = ReadNextGop(buffer, len);
    const int64_t after = GetPosition();
    int64_t start = after;
    if (rc == kSourceOk && after >= 0 && after >= len) start = after - len;
    if (begin < 0 || start < begin) start = begin;
    *from = begin;
    *gopStart = start;
    return rc;
}

bool CSourceBase::ReadEventIndexHeader(idxHd*) { return false; }
bool CSourceBase::ReadEventIndexUnit(uint32_t, idxData*) { return false; }
bool CSourceBase::ReadQuickIndexHeader(uint8_t*) { return false; }
bool CSourceBase::ReadQuickIndexUnit(uint32_t, uint8_t*) { return false; }

bool CSourceBase::FindMedium(char (&)[dunmoro::kSourcePathSize], char (&)[dunmoro::kSourcePathSize],
                             char (&)[dunmoro::kSourcePathSize], char (&)[dunmoro::kSourcePathSize]) {
    return false;
}

int32_t CSourceBase::OpenMedium(const char*, const char*, const char*, const char*) { return -1; }

bool CSourceBase::IsPresent() { return false; }

int64_t CSourceBase::MoveFilePointer(platform::File& file, int64_t distance) {
    const int64_t here = file.Tell();
    if (here < 0) return -1;
    const int64_t target = here + distance;
    if (target < 0 || !file.Seek(target)) return -1;
    return target;
}

void CSourceBase::ClearPaths() {
    m_dataPath[0] = '\0';
    m_timeIndexPath[0] = '\0';
    m_eventIndexPath[0] = '\0';
    m_quickIndexPath[0] = '\0';
}

namespace {

// The car id that the walk of one GOP finds, or an empty text when the walk
// refuses the GOP.
void CopyCarIdOfGop(CGopParser& parser, const uint8_t* gop, uint32_t len, char (&carId)[16]) {
    carId[0] = '\0';
    std::unique_ptr<fmData> table(new (std::nothrow) fmData());
    if (!table) return;
    ResetFrameTable(table.get(), false);
    if (parser.WalkGop(gop, len, table.get(), false) < 0) return;
    static_assert(sizeof table->carId >= sizeof carId);
    std::memcpy(carId, table->carId, sizeof carId);
    carId[sizeof carId - 1] = '\0';
}

}  // namespace

void CSourceBase::ScanRecordingHeader(int32_t& channelCount, int32_t& gopVersion, char (&carId)[16]) {
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[dunmoro::kGopBufferSize]);
    if (!buffer) return;
    DecodedGopSlot slot{};
    slot.state = dunmoro::kSlotFree;
    CGopParser parser;
    for (int attempt = 0; attempt < dunmoro::kHeaderScanAttempts; ++attempt) {
        int64_t len = dunmoro::kGopBufferSize;
        // Each attempt reads the GOP behind the one before: a refused GOP
        // hides none of those after it.
        const int32_t rc = ReadNextGop(buffer.get(), len);
        if (rc == kSourceEnd) break;
        if (rc != kSourceOk) continue;
        if (parser.ParseHeader(buffer.get(), static_cast<uint32_t>(len), &slot) != 0) continue;
        channelCount = slot.channelCount;
        gopVersion = slot.gopVersion;
        dunmoro::SetSourceAudioFormat(static_cast<uint32_t>(slot.sampleRate), static_cast<uint32_t>(slot.sampleBits));
        // The header check leaves the car id empty; the recording carries it
        // in the vehicle data of this same GOP.
        CopyCarIdOfGop(parser, buffer.get(), static_cast<uint32_t>(len), carId);
        break;
    }
}
