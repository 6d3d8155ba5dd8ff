#include "disk_source.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>

#include "codec/gop_parser.h"
#include "codec/gop_slot.h"
#include "gop_sector.h"
#include "unit_ring.h"

using dunmoro::GopWord;
using dunmoro::StoredGopLength;

namespace {

// Offsets and lengths from the medium stay far below this, so sums never overflow.
constexpr int64_t kMaxMediumOffset = int64_t{1} << 60;

int64_t RoundDownToSector(int64_t v) { return v & ~(dunmoro::kSectorSize - 1); }

// A GOP offset as stored, as a signed medium offset (-1 when it cannot be one).
int64_t StoredOffset(uint64_t v) {
    return v > static_cast<uint64_t>(kMaxMediumOffset) ? -1 : static_cast<int64_t>(v);
}

}  // namespace

// ---------------------------------------------------------------------------
// CRingSource

CRingSource::CRingSource(std::shared_ptr<platform::DeviceProbe> probe)
    : m_probe(probe ? std::move(probe) : std::shared_ptr<platform::DeviceProbe>(platform::MakeSystemDeviceProbe())) {}

CRingSource::~CRingSource() { m_drive.Close(); }

void CRingSource::ResetRingState() {
    m_ringLo = m_ringHi = m_fileBase = 0;
    m_position = 0;
    m_inSegB = false;
    m_segAStart = m_segAEnd = m_segBStart = m_segBEnd = 0;
    m_total = 0;
    m_wrapped = false;
    m_beginTime = m_endTime = 0;
    m_firstUnitOverride = 0;
    m_lastUnit = 0;
    m_channelCount = -1;
    m_carId[0] = '\0';
    m_gopVersion = -1;
    m_lastFailure = -1;
    m_failuresInRow = 0;
}

bool CRingSource::ReadDrive(int64_t position, void* out, int64_t n) {
    if (!m_drive.IsOpen() || position < 0 || n < 0) return false;
    return m_drive.ReadAt(m_fileBase + position, out, static_cast<size_t>(n)) == n;
}

void CRingSource::LimitTotalLength(int64_t end) {
    if (end >= 0 && end < m_total) m_total = end;
}

int64_t CRingSource::MediumToLogical(int64_t r) const {
    if (r < m_ringLo || r > m_ringHi) return -1;
    if (r >= m_segAStart && r <= m_segAEnd) return r - m_segAStart;
    if (m_wrapped && r >= m_segBStart && r <= m_segBEnd) return (m_segAEnd - m_segAStart) + (r - m_segBStart);
    return -1;
}

bool CRingSource::LogicalToPos(int64_t d, int64_t* r, bool* inSegB) const {
    if (d < 0 || d > m_total) return false;
    const int64_t lenA = m_segAEnd - m_segAStart;
    // After a wrap, the end of the older data is the start of the newer: the
    // GOP at data offset lenA lies at the ring's start.
    if (!m_wrapped || d < lenA) {
        *r = m_segAStart + d;
        *inSegB = false;
        return true;
    }
    const int64_t rest = d - lenA;
    if (rest > m_segBEnd - m_segBStart) return false;
    *r = m_segBStart + rest;
    *inSegB = true;
    return true;
}

// Where the read position lies in the data. The segment is tracked with the
// position: when the ring is full to the last sector, the end of the newest
// data and the start of the oldest are the same ring offset.
int64_t CRingSource::PosLogical() const {
    const int64_t r = m_position;
    if (m_inSegB) {
        if (!m_wrapped || r < m_segBStart || r > m_segBEnd) return -1;
        return (m_segAEnd - m_segAStart) + (r - m_segBStart);
    }
    if (r < m_segAStart || r > m_segAEnd) return -1;
    return r - m_segAStart;
}

bool CRingSource::IsPastSegmentA(int64_t r) const { return m_wrapped && !m_inSegB && r >= m_segAEnd; }

bool CRingSource::SeekPos(int64_t r, bool inSegB) {
    if (!m_drive.IsOpen() || r < 0) return false;
    r = dunmoro::RoundUpToSector(r);
    if (r < m_ringLo || r > m_ringHi) return false;
    m_position = r;
    m_inSegB = inSegB;
    return true;
}

bool CRingSource::SeekLogical(int64_t d) {
    int64_t r = 0;
    bool inSegB = false;
    return LogicalToPos(d, &r, &inSegB) && SeekPos(r, inSegB);
}

int32_t CRingSource::Seek(int64_t offset) {
    int64_t r = 0;
    bool inSegB = false;
    if (!m_drive.IsOpen() || !LogicalToPos(offset, &r, &inSegB)) {
        dunmoro::SendMessageCode(SeekOutOfRangeMessage(), 0, 0);
        return -1;
    }
    if (!SeekPos(r, inSegB)) return -1;
    m_lastFailure = -1;
    m_failuresInRow = 0;
    return 0;
}

int32_t CRingSource::ReadFailed(int direction, int64_t callStart) {
    // A spot that fails twice is passed by one sector, so that no reader
    // stays on damaged or vanished data for ever.
    int64_t here = PosLogical();
    if (direction < 0 || here < 0) here = callStart;
    if (m_failuresInRow > 0 && callStart == m_lastFailure && callStart >= 0) {
        const int64_t base = dunmoro::RoundUpToSector(callStart);
        int64_t next = direction > 0 ? std::max(here, base + dunmoro::kSectorSize)
                                     : std::min(here, base - dunmoro::kSectorSize);
        here = std::clamp<int64_t>(next, 0, m_total);
    }
    if (here >= 0) SeekLogical(here);
    m_lastFailure = callStart;
    ++m_failuresInRow;
    return kSourceReadError;
}

int32_t CRingSource::ReadNextGop(uint8_t* buffer, int64_t& len) { return ReadNext(0, buffer, len); }

int32_t CRingSource::SkipAndReadNextGop(int32_t count, uint8_t* buffer, int64_t& len) {
    if (count < 1) return -1;
    return ReadNext(count, buffer, len);
}

int32_t CRingSource::ReadNext(int32_t skip, uint8_t* buffer, int64_t& len) {
    if (!m_drive.IsOpen() || buffer == nullptr || len < 0) return -1;
    const int64_t capacity = len;
    const int64_t callStart = PosLogical();
    int32_t passed = 0;
    // After a failure or a sector passed over the reader no longer stands
    // where a GOP ended: it searches for the next GOP's first header.
    bool searching = m_failuresInRow > 0;
    uint8_t sector[dunmoro::kSectorSize];
    for (;;) {
        // Behind the older data the newer data goes on at the ring's start.
        if (IsPastSegmentA(m_position)) SeekPos(m_segBStart, true);
        if (m_position % dunmoro::kSectorSize != 0 && !SeekPos(m_position, m_inSegB)) return kSourceEnd;
        const int64_t d = PosLogical();
        if (d < 0 || d >= m_total) return kSourceEnd;
        if (!ReadDrive(m_position, sector, dunmoro::kSectorSize)) return ReadFailed(1, callStart);
        if (!dunmoro::OpensGop(sector, searching)) {
            m_position += dunmoro::kSectorSize;
            searching = true;
            continue;
        }
        const int64_t gopLen = StoredGopLength(sector);
        if (passed < skip) {
            ++passed;
            m_position += gopLen;
            continue;
        }
        if (gopLen > capacity) return ReadFailed(1, callStart);
        if (!ReadDrive(m_position, buffer, gopLen)) return ReadFailed(1, callStart);
        m_position += gopLen;
        len = gopLen;
        m_failuresInRow = 0;
        m_lastFailure = -1;
        return kSourceOk;
    }
}

int32_t CRingSource::ReadPrevGop(uint8_t* buffer, int64_t& len) { return ReadPrev(0, buffer, len); }

int32_t CRingSource::SkipAndReadPrevGop(int32_t count, uint8_t* buffer, int64_t& len) {
    if (count < 1) return -1;
    return ReadPrev(count, buffer, len);
}

// Backward steps are made in data offsets, so they cross from the newer data
// back into the older.
int32_t CRingSource::ReadPrev(int32_t skip, uint8_t* buffer, int64_t& len) {
    if (!m_drive.IsOpen() || buffer == nullptr || len < 0) return -1;
    const int64_t capacity = len;
    const int64_t callStart = PosLogical();
    int32_t passed = 0;
    uint8_t sector[dunmoro::kSectorSize];
    auto toBeginning = [this]() {
        SeekLogical(0);
        m_failuresInRow = 0;
        m_lastFailure = -1;
        return kSourceBegin;
    };
    // At the data end no GOP starts at the position: the GOP before it is the last GOP.
    bool fromEnd = callStart >= m_total;
    for (;;) {
        int64_t d;
        dunmoro::BackScanStop stop = dunmoro::BackScanStop::None;
        for (;;) {
            // The end of the older data is where the newer data starts.
            if (IsPastSegmentA(m_position)) SeekPos(m_segBStart, true);
            d = PosLogical();
            if (d <= 0) return kSourceBegin;  // nothing moves
            if (d % dunmoro::kSectorSize != 0) {
                d = dunmoro::RoundUpToSector(d);
                if (!SeekLogical(d)) return kSourceBegin;
            }
            // Nothing of the data lies at or behind its end: step back without reading there.
            if (d >= m_total) {
                const int64_t back = RoundDownToSector(m_total - 1);
                if (back <= 0) return toBeginning();
                SeekLogical(back);
                continue;
            }
            if (!ReadDrive(m_position, sector, dunmoro::kSectorSize)) return ReadFailed(-1, callStart);
            stop = dunmoro::BackScanStopAt(sector, d, m_total, &fromEnd);
            if (stop != dunmoro::BackScanStop::None) break;
            const int64_t q = d - dunmoro::kSectorSize;
            if (q <= 0) return toBeginning();
            SeekLogical(q);
        }
        const auto [prev, back] = dunmoro::GopToReadBack(sector, stop);
        const int64_t after = d + dunmoro::kSectorSize;
        if (after < back) return toBeginning();
        if (!SeekLogical(after - back)) {
            dunmoro::SendMessageCode(SeekOutOfRangeMessage(), 0, 0);
            return toBeginning();
        }
        if (passed < skip) {
            ++passed;
            continue;
        }
        if (prev > capacity) return ReadFailed(-1, callStart);
        if (!ReadDrive(m_position, buffer, prev)) return ReadFailed(-1, callStart);
        len = prev;
        m_failuresInRow = 0;
        m_lastFailure = -1;
        return kSourceOk;
    }
}

int64_t CRingSource::GetTotalLength() const { return m_drive.IsOpen() ? m_total : -1; }

int64_t CRingSource::GetPosition() const { return m_drive.IsOpen() ? PosLogical() : -1; }

uint32_t CRingSource::GetBeginTime() const { return m_drive.IsOpen() ? m_beginTime : 0; }

uint32_t CRingSource::GetEndTime() const { return m_drive.IsOpen() ? m_endTime : 0; }

int32_t CRingSource::GetChannelCount() const { return m_drive.IsOpen() ? m_channelCount : -1; }

int32_t CRingSource::GetGopVersion() const { return m_drive.IsOpen() ? m_gopVersion : -1; }

int32_t CRingSource::GetCarId(char* out) const {
    if (!m_drive.IsOpen() || out == nullptr) return -1;
    std::memcpy(out, m_carId, sizeof m_carId);
    out[sizeof m_carId - 1] = '\0';
    return 0;
}

// After a wrap, the units older than the oldest one found at open lost their
// GOPs to the newer data, even where their offsets now point into it.
bool CRingSource::UnitLive(uint32_t timeUnit) const {
    if (!m_wrapped || !dunmoro::UnitValid(timeUnit)) return true;
    return dunmoro::UnitInRange(timeUnit, m_firstUnitOverride, m_lastUnit);
}

bool CRingSource::MapUnit(idxData* unit, uint32_t timeUnit) const {
    const int64_t r = StoredOffset(unit->gopOffset);
    const int64_t d = r < 0 || !UnitLive(timeUnit) ? -1 : MediumToLogical(r);
    unit->gopOffset = static_cast<uint64_t>(d);
    return true;
}

bool CRingSource::ReadTimeIndexHeader(idxHd* out) {
    if (out == nullptr || !RawIndexHeader(kTimeIndex, reinterpret_cast<uint8_t*>(out), sizeof *out)) return false;
    // The oldest unit found at open; the medium itself is never written.
    if (m_firstUnitOverride != 0) out->firstUnit = m_firstUnitOverride;
    return true;
}

bool CRingSource::ReadTimeIndexUnit(uint32_t unit, idxData* out) {
    if (out == nullptr || !RawIndexUnit(kTimeIndex, unit, reinterpret_cast<uint8_t*>(out), sizeof *out)) return false;
    return MapUnit(out, unit);
}

bool CRingSource::ReadEventIndexHeader(idxHd* out) {
    return out != nullptr && RawIndexHeader(kEventIndex, reinterpret_cast<uint8_t*>(out), sizeof *out);
}

bool CRingSource::ReadEventIndexUnit(uint32_t unit, idxData* out) {
    if (out == nullptr || !RawIndexUnit(kEventIndex, unit, reinterpret_cast<uint8_t*>(out), sizeof *out)) return false;
    // An event names its time unit in the low 20 bits of its flags.
    return MapUnit(out, out->flags & kIndexUnitMax);
}

bool CRingSource::ReadQuickIndexHeader(uint8_t* out128) {
    return out128 != nullptr && RawIndexHeader(kQuickIndex, out128, kQuickIndexRecordSize);
}

bool CRingSource::ReadQuickIndexUnit(uint32_t unit, uint8_t* out128) {
    return out128 != nullptr && RawIndexUnit(kQuickIndex, unit, out128, kQuickIndexRecordSize);
}

bool CRingSource::IsPresent() {
    if (!m_drive.IsOpen()) return false;
    // Gone from the system, or no longer answering reads.
    if (!m_probe->CanOpenForReading(m_dataPath)) return false;
    uint8_t sector[dunmoro::kSectorSize];
    return m_drive.ReadAt(m_fileBase + m_ringLo, sector, sizeof sector) == static_cast<int64_t>(sizeof sector);
}

// What the open's searches accept as a GOP: a sector that starts one, and a
// first header the parser takes.
struct CRingSource::GopCheck {
    std::unique_ptr<uint8_t[]> buffer{new (std::nothrow) uint8_t[dunmoro::kGopBufferSize]};
    DecodedGopSlot slot{};
    CGopParser parser;

    GopCheck() { slot.state = dunmoro::kSlotFree; }
    bool Accepts(int64_t len) {
        return parser.ParseHeader(buffer.get(), static_cast<uint32_t>(len), &slot) == 0;
    }
};

// Reads a GOP in medium positions without mapping (the segments are not
// known yet). 1 at the limit, or after more than 100 sectors in a row
// without a GOP.
int32_t CRingSource::ProbeRead(uint8_t* buffer, int64_t capacity, int64_t limit, int64_t& len, int& misses) {
    uint8_t sector[dunmoro::kSectorSize];
    for (;;) {
        m_position = dunmoro::RoundUpToSector(m_position);
        if (m_position >= limit) return kSourceEnd;
        if (!ReadDrive(m_position, sector, dunmoro::kSectorSize)) return kSourceReadError;
        if (!dunmoro::OpensGop(sector, misses > 0)) {
            m_position += dunmoro::kSectorSize;
            if (++misses > dunmoro::kProbeMissLimit) return kSourceEnd;
            continue;
        }
        misses = 0;
        const int64_t gopLen = StoredGopLength(sector);
        if (gopLen > capacity || m_position + gopLen > limit) return kSourceEnd;
        if (!ReadDrive(m_position, buffer, gopLen)) return kSourceReadError;
        m_position += gopLen;
        len = gopLen;
        return kSourceOk;
    }
}

// Behind the newest unit the DVR may have written more GOPs before the index;
// they run on in time until the old data of the previous lap.
void CRingSource::FindDataEnd(GopCheck& check, int64_t newest, uint32_t newestTime, int64_t limit, int64_t* end,
                              uint32_t* endTime) {
    *end = dunmoro::RoundUpToSector(newest);
    *endTime = newestTime;
    if (!check.buffer) return;
    m_position = *end;
    int misses = 0;
    for (;;) {
        int64_t len = 0;
        if (ProbeRead(check.buffer.get(), dunmoro::kGopBufferSize, limit, len, misses) != kSourceOk) break;
        if (!check.Accepts(len)) break;
        const uint32_t time = GopWord(check.buffer.get(), 3);
        if (time < newestTime) break;  // old data of the previous lap
        *end = m_position;
        *endTime = time;
    }
}

// The oldest data of a wrapped ring starts at the first GOP that the newest
// data left whole: the first accepted GOP header at or after the newest
// data's end. What lies between is the tail of one overwritten GOP, so the
// search goes no further than one GOP's largest length.
bool CRingSource::FindOldestGop(GopCheck& check, int64_t from, int64_t limit, int64_t* at, uint32_t* time) {
    if (!check.buffer) return false;
    const int64_t stop = std::min(limit, from + dunmoro::kGopBufferSize + dunmoro::kSectorSize);
    uint8_t sector[dunmoro::kSectorSize];
    for (int64_t p = dunmoro::RoundUpToSector(from); p < stop; p += dunmoro::kSectorSize) {
        if (!ReadDrive(p, sector, dunmoro::kSectorSize)) return false;
        if (!dunmoro::OpensGop(sector, true)) continue;
        const int64_t gopLen = StoredGopLength(sector);
        if (gopLen > dunmoro::kGopBufferSize || p + gopLen > limit) continue;
        if (!ReadDrive(p, check.buffer.get(), gopLen)) return false;
        if (!check.Accepts(gopLen)) continue;
        *at = p;
        *time = GopWord(sector, 3);
        return true;
    }
    return false;
}

// Newest to oldest, the units whose GOPs are still in the data lie further
// back in the data with every step; the first unit that breaks this (its GOP
// was overwritten, or lies outside the data) ends the walk. The walk is
// bounded by the ring of unit numbers, whatever the header says.
uint32_t CRingSource::FindOldestUnit(const idxHd& header, int64_t newest) {
    uint32_t oldest = header.lastUnit;
    uint32_t n = header.lastUnit;
    int64_t later = MediumToLogical(newest);
    for (uint32_t step = 0; later >= 0 && step < kIndexUnitMax; ++step) {
        if (n == header.firstUnit) break;
        n = dunmoro::UnitPrev(n);
        idxData unit{};
        // A unit that cannot be read (a bad sector) hides only itself.
        if (!RawIndexUnit(kTimeIndex, n, reinterpret_cast<uint8_t*>(&unit), sizeof unit)) continue;
        const int64_t r = StoredOffset(unit.gopOffset);
        const int64_t d = r < 0 ? -1 : MediumToLogical(r);
        if (d < 0 || d > later) break;
        oldest = n;
        later = d;
    }
    return oldest;
}

// Without a GOP header within reach behind the newest data (a long blank or
// damaged stretch) the index still tells where the older lap lies. Walking
// back from the newest unit past the newest lap, the older lap's units point
// past the newest data, each further back than the one after it; the first
// that does not (its GOP was overwritten, or it is of a lap before) ends it.
bool CRingSource::FindOldestLiveUnit(const idxHd& header, int64_t end, int64_t olderEnd, int64_t* at,
                                     uint32_t* time) {
    bool found = false;
    int64_t later = olderEnd;
    uint32_t n = header.lastUnit;
    for (uint32_t step = 0; step < kIndexUnitMax; ++step) {
        if (step > 0) {
            if (n == header.firstUnit) break;
            n = dunmoro::UnitPrev(n);
        }
        idxData unit{};
        if (!RawIndexUnit(kTimeIndex, n, reinterpret_cast<uint8_t*>(&unit), sizeof unit)) continue;
        const int64_t r = StoredOffset(unit.gopOffset);
        if (r < m_ringLo || r >= olderEnd) break;
        if (r < end) {
            if (found) break;  // overwritten by the newest lap
            continue;          // still the newest lap
        }
        if (r > later) break;
        found = true;
        later = r;
        *at = r;
        *time = unit.time;
    }
    return found;
}

int32_t CRingSource::OpenRing(int64_t ringLo, int64_t ringHi, int64_t fileBase, int64_t reserve) {
    ResetRingState();
    if (ringLo < 0 || ringHi <= ringLo || ringHi > kMaxMediumOffset || fileBase < 0 || fileBase > kMaxMediumOffset ||
        reserve < 0) {
        return -1;
    }
    m_ringLo = ringLo;
    m_ringHi = ringHi;
    m_fileBase = fileBase;

    idxHd header{};
    if (!RawIndexHeader(kTimeIndex, reinterpret_cast<uint8_t*>(&header), sizeof header)) return -1;
    idxData first{};
    idxData last{};
    if (!RawIndexUnit(kTimeIndex, header.firstUnit, reinterpret_cast<uint8_t*>(&first), sizeof first) ||
        !RawIndexUnit(kTimeIndex, header.lastUnit, reinterpret_cast<uint8_t*>(&last), sizeof last)) {
        return -1;
    }
    const int64_t newest = StoredOffset(last.gopOffset);
    m_wrapped = header.fourth != 0;
    m_lastUnit = header.lastUnit;
    GopCheck check;

    if (!m_wrapped) {
        int64_t segAStart = StoredOffset(first.gopOffset);
        if (newest < ringLo || newest >= ringHi || segAStart < ringLo || segAStart >= ringHi) return -1;
        m_segAStart = dunmoro::RoundUpToSector(segAStart);
        int64_t end = 0;
        FindDataEnd(check, newest, last.time, ringHi, &end, &m_endTime);
        if (end < m_segAStart) return -1;
        m_segAEnd = end;
        m_total = m_segAEnd - m_segAStart;
        m_beginTime = first.time;
    } else {
        // The newest data runs from the ring's start; the oldest from behind
        // it up to the ring's end less its reserve.
        const int64_t olderEnd = ringHi - reserve;
        if (olderEnd <= ringLo || newest < ringLo || newest >= olderEnd) return -1;
        int64_t end = 0;
        FindDataEnd(check, newest, last.time, olderEnd, &end, &m_endTime);
        int64_t oldest = olderEnd;
        uint32_t oldestTime = 0;
        bool olderData = FindOldestGop(check, end, olderEnd, &oldest, &oldestTime);
        if (!olderData && FindOldestLiveUnit(header, end, olderEnd, &oldest, &oldestTime)) {
            oldest = dunmoro::RoundUpToSector(oldest);
            olderData = oldest < olderEnd;
        }
        m_segAStart = oldest;
        m_segAEnd = olderEnd;
        m_segBStart = ringLo;
        m_segBEnd = end;
        m_total = (m_segAEnd - m_segAStart) + (m_segBEnd - m_segBStart);
        m_firstUnitOverride = FindOldestUnit(header, newest);
        idxData oldestUnit{};
        if (olderData) {
            m_beginTime = oldestTime;
        } else if (RawIndexUnit(kTimeIndex, m_firstUnitOverride, reinterpret_cast<uint8_t*>(&oldestUnit),
                                sizeof oldestUnit)) {
            m_beginTime = oldestUnit.time;
        }
    }
    if (!SeekPos(m_segAStart, false)) return -1;

    ScanRecordingHeader(m_channelCount, m_gopVersion, m_carId);

    if (!SeekPos(m_segAStart, false)) return -1;
    m_lastFailure = -1;
    m_failuresInRow = 0;
    return 0;
}

// ---------------------------------------------------------------------------
// CDiskSource

namespace {

const char* const kIndexFileNames[3] = {"timeindex", "eventindex", "quickindex"};

}  // namespace

CDiskSource::CDiskSource(std::shared_ptr<platform::DeviceProbe> probe) : CRingSource(std::move(probe)) {}

CDiskSource::~CDiskSource() {
    for (auto& f : m_index) f.Close();
}

bool CDiskSource::FindDvrDisk(char (&dataPath)[dunmoro::kSourcePathSize],
                              char (&timePath)[dunmoro::kSourcePathSize],
                              char (&eventPath)[dunmoro::kSourcePathSize],
                              char (&quickPath)[dunmoro::kSourcePathSize]) {
    namespace fs = std::filesystem;
    const std::vector<platform::BlockDevice> devices = m_probe->ListBlockDevices();
    for (const platform::MountPoint& mount : m_probe->ListMounts()) {
        if (mount.major == 0) continue;  // no block device behind it (network, memory)
        const platform::BlockDevice* drive = nullptr;
        for (const auto& dev : devices) {
            for (const auto& part : dev.partitions) {
                if (part.major == mount.major && part.minor == mount.minor) drive = &dev;
            }
            if (drive) break;
        }
        if (drive == nullptr) continue;
        std::error_code ec;
        if (!fs::is_regular_file(fs::path(mount.mountPoint) / kIndexFileNames[0], ec)) continue;

        // This volume is the DVR disk; its drive must be readable and hold the ring.
        if (!m_probe->CanOpenForReading(drive->devPath)) return false;
        if (drive->partitions.size() < 2) return false;
        const platform::BlockPartition& ring = drive->partitions[1];
        const std::string paths[3] = {mount.mountPoint + "/" + kIndexFileNames[0],
                                      mount.mountPoint + "/" + kIndexFileNames[1],
                                      mount.mountPoint + "/" + kIndexFileNames[2]};
        if (ring.startBytes > static_cast<uint64_t>(kMaxMediumOffset) ||
            ring.sizeBytes > static_cast<uint64_t>(kMaxMediumOffset)) {
            return false;
        }
        if (!dunmoro::StorePath(dataPath, drive->devPath.c_str()) || !dunmoro::StorePath(timePath, paths[0].c_str()) ||
            !dunmoro::StorePath(eventPath, paths[1].c_str()) || !dunmoro::StorePath(quickPath, paths[2].c_str())) {
            continue;
        }
        m_ringStart = static_cast<int64_t>(ring.startBytes);
        m_ringLength = static_cast<int64_t>(ring.sizeBytes);
        return true;
    }
    return false;
}

int32_t CDiskSource::Open(const char* dataPath, const char* timePath, const char* eventPath,
                          const char* quickPath) {
    if (m_drive.IsOpen() || m_ringStart < 0 || m_ringLength < 0) return -1;
    const char* in[4] = {dataPath, timePath, eventPath, quickPath};
    char paths[4][dunmoro::kSourcePathSize];
    for (int i = 0; i < 4; ++i) {
        if (in[i] == nullptr || in[i][0] == '\0' || !dunmoro::StorePath(paths[i], in[i])) return -1;
    }
    // A failed open leaves nothing open behind it.
    auto fail = [this]() {
        m_drive.Close();
        for (auto& f : m_index) f.Close();
        ResetRingState();
        return -1;
    };
    for (auto& f : m_index) f.Close();
    if (!m_drive.Open(paths[0], platform::File::Mode::Read)) return fail();
    for (int i = 0; i < 3; ++i) {
        if (!m_index[i].Open(paths[i + 1], platform::File::Mode::Read)) return fail();
    }
    // Positions are ring offsets; the ring begins at its partition's start.
    if (OpenRing(0, m_ringLength, m_ringStart, dunmoro::kDiskRingReserve) != 0) return fail();
    dunmoro::StorePath(m_dataPath, paths[0]);
    dunmoro::StorePath(m_timeIndexPath, paths[1]);
    dunmoro::StorePath(m_eventIndexPath, paths[2]);
    dunmoro::StorePath(m_quickIndexPath, paths[3]);
    return 0;
}

int32_t CDiskSource::Reopen() {
    if (m_drive.IsOpen()) return -1;
    if (m_dataPath[0] == '\0' || m_timeIndexPath[0] == '\0' || m_eventIndexPath[0] == '\0' ||
        m_quickIndexPath[0] == '\0') {
        return -1;
    }
    char paths[4][dunmoro::kSourcePathSize];
    dunmoro::StorePath(paths[0], m_dataPath);
    dunmoro::StorePath(paths[1], m_timeIndexPath);
    dunmoro::StorePath(paths[2], m_eventIndexPath);
    dunmoro::StorePath(paths[3], m_quickIndexPath);
    return Open(paths[0], paths[1], paths[2], paths[3]);
}

int32_t CDiskSource::Close() {
    m_drive.Close();
    for (auto& f : m_index) f.Close();
    m_ringStart = -1;
    m_ringLength = -1;
    ResetRingState();
    ClearPaths();
    return 0;
}

bool CDiskSource::RawIndexHeader(int which, uint8_t* out, size_t size) {
    platform::File& f = m_index[which];
    if (!f.IsOpen()) return false;
    return f.ReadAt(0, out, size) == static_cast<int64_t>(size);
}

bool CDiskSource::RawIndexUnit(int which, uint32_t unit, uint8_t* out, size_t size) {
    platform::File& f = m_index[which];
    // Unit numbers run 1..0xFFFFF; anything else is no unit.
    if (!f.IsOpen() || !dunmoro::UnitValid(unit)) return false;
    const int64_t at = static_cast<int64_t>(unit) * static_cast<int64_t>(size);
    return f.ReadAt(at, out, size) == static_cast<int64_t>(size);
}

std::unique_ptr<CSourceBase> CDiskSource::CloneForExtract() const {
    auto copy = std::make_unique<CDiskSource>(m_probe);
    std::memcpy(copy->m_dataPath, m_dataPath, sizeof m_dataPath);
    std::memcpy(copy->m_timeIndexPath, m_timeIndexPath, sizeof m_timeIndexPath);
    std::memcpy(copy->m_eventIndexPath, m_eventIndexPath, sizeof m_eventIndexPath);
    std::memcpy(copy->m_quickIndexPath, m_quickIndexPath, sizeof m_quickIndexPath);
    copy->m_ringStart = m_ringStart;
    copy->m_ringLength = m_ringLength;
    return copy;
}
