#include "file_source.h"

#include <kestrova/frame_header.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "gop_sector.h"

using dunmoro::GopWord;
using dunmoro::StoredGopLength;

CFileSource::~CFileSource() {
    m_data.Close();
    m_index.Close();
}

bool CFileSource::MoveData(int64_t offset) {
    m_atEof = false;
    return offset >= 0 && m_data.Seek(offset);
}

bool CFileSource::ReadData(void* out, int64_t n) {
    const int64_t got = m_data.Read(out, static_cast<size_t>(n));
    if (got == n) return true;
    if (got >= 0) m_atEof = true;  // short read: the file ended
    const int64_t actual = m_data.Tell();
    if (actual >= 0) m_position = actual;
    return false;
}

bool CFileSource::ReadDataAt(int64_t offset, void* out, int64_t n) {
    const int64_t got = m_data.ReadAt(offset, out, static_cast<size_t>(n));
    if (got == n) return true;
    if (got >= 0) m_atEof = true;  // short read: the file ended
    m_position = offset + (got > 0 ? got : 0);
    return false;
}

int32_t CFileSource::ReadFailed(int direction, int64_t callStart) {
    m_aheadAt = -1;
    // Damaged or unreadable data must not hold a reader on one spot. A
    // backward read never leaves the position behind where it started (a
    // short read would otherwise carry it forward again), and a second
    // failure starting from the same position moves on by one sector.
    if (direction < 0 && m_position > callStart) m_position = callStart;
    if (m_failuresInRow > 0 && callStart == m_lastFailure) {
        const int64_t base = dunmoro::RoundUpToSector(callStart);
        int64_t next = direction > 0 ? std::max(m_position, base + dunmoro::kSectorSize)
                                     : std::min(m_position, base - dunmoro::kSectorSize);
        if (next < 0) next = 0;
        m_position = next;
    }
    const bool atEof = m_atEof;
    MoveData(m_position);
    m_atEof = atEof && direction > 0;
    m_lastFailure = callStart;
    ++m_failuresInRow;
    return kSourceReadError;
}

int32_t CFileSource::Open(const char* dataPath, const char* indexPath, uint32_t, uint32_t) {
    if (m_data.IsOpen() || m_index.IsOpen()) return -1;
    if (dataPath == nullptr || indexPath == nullptr) return -1;
    m_aheadAt = -1;
    // Paths the system could not open either fail as their opens would.
    if (strnlen(dataPath, dunmoro::kSourcePathSize) >= dunmoro::kSourcePathSize) return -1;
    if (strnlen(indexPath, dunmoro::kSourcePathSize) >= dunmoro::kSourcePathSize) {
        dunmoro::SendMessageCode(kMessageIndexOpenFailed, ENAMETOOLONG, 0);
        return -1;
    }
    // The copy made for an extraction opens from its own stored paths.
    char dataCopy[dunmoro::kSourcePathSize];
    char indexCopy[dunmoro::kSourcePathSize];
    dunmoro::StorePath(dataCopy, dataPath);
    dunmoro::StorePath(indexCopy, indexPath);

    if (!m_data.Open(dataCopy, platform::File::Mode::Read)) {
        Close();
        return -1;
    }
    if (!m_index.Open(indexCopy, platform::File::Mode::Read)) {
        const int err = m_index.LastError();
        Close();
        dunmoro::SendMessageCode(kMessageIndexOpenFailed, static_cast<uint32_t>(err), 0);
        return -1;
    }
    auto indexFailure = [this]() {
        const int err = errno;
        Close();
        dunmoro::SendMessageCode(kMessageIndexDamaged, static_cast<uint32_t>(err), 0);
        return -1;
    };
    idxHd header{};
    if (!ReadTimeIndexHeader(&header)) return indexFailure();
    idxData first{};
    if (!ReadTimeIndexUnit(header.firstUnit, &first)) return indexFailure();
    idxData last{};
    if (!ReadTimeIndexUnit(header.lastUnit, &last)) return indexFailure();
    if (last.gopOffset == 0) return indexFailure();

    m_beginTime = first.time;
    m_endTime = last.time;
    // No file reaches 2^62 bytes; the bound keeps the offset arithmetic in range.
    constexpr uint64_t kMaxDataEnd = uint64_t{1} << 62;
    m_dataEnd = static_cast<int64_t>(last.gopOffset > kMaxDataEnd ? kMaxDataEnd : last.gopOffset);
    MoveData(0);
    m_position = 0;
    dunmoro::StorePath(m_dataPath, dataCopy);
    dunmoro::StorePath(m_timeIndexPath, indexCopy);
    m_eventIndexPath[0] = '\0';
    m_quickIndexPath[0] = '\0';
    m_channelCount = -1;
    m_gopVersion = -1;
    m_carId[0] = '\0';
    m_lastFailure = -1;
    m_failuresInRow = 0;

    ScanRecordingHeader(m_channelCount, m_gopVersion, m_carId);

    MoveData(0);
    m_position = 0;
    m_lastFailure = -1;
    m_failuresInRow = 0;
    return 0;
}

int32_t CFileSource::Reopen() {
    if (m_data.IsOpen() || m_index.IsOpen()) return -1;
    if (m_dataPath[0] == '\0' || m_timeIndexPath[0] == '\0') return -1;
    return Open(m_dataPath, m_timeIndexPath, 0, 0);
}

int32_t CFileSource::Close() {
    int32_t result = 0;
    m_aheadAt = -1;
    if (m_data.IsOpen()) {
        if (!m_data.Close()) {
            dunmoro::SendMessageCode(kMessageCloseDataFailed, 0, 0);
            result = -1;
        }
        m_dataPath[0] = '\0';
    }
    if (m_index.IsOpen()) {
        if (!m_index.Close()) {
            dunmoro::SendMessageCode(kMessageCloseIndexFailed, 0, 0);
            result = -1;
        }
        m_timeIndexPath[0] = '\0';
    }
    m_atEof = false;
    return result;
}

int32_t CFileSource::Seek(int64_t offset) {
    if (!m_data.IsOpen()) {
        dunmoro::SendMessageCode(kMessagePositionNotOpen, 0, 0);
        return -1;
    }
    if (offset < 0 || offset > m_dataEnd) {
        dunmoro::SendMessageCode(kMessagePositionOutOfRange, 0, 0);
        return -1;
    }
    const int64_t target = dunmoro::RoundUpToSector(offset);
    if (target > m_dataEnd) {
        dunmoro::SendMessageCode(kMessagePositionOutOfRange, 0, 0);
        return -1;
    }
    if (!MoveData(target)) {
        dunmoro::SendMessageCode(kMessagePositionFailed, 0, 0);
        return -1;
    }
    m_position = target;
    m_lastFailure = -1;
    m_failuresInRow = 0;
    return 0;
}

int32_t CFileSource::ReadNextGop(uint8_t* buffer, int64_t& len) { return ReadNext(0, buffer, len); }

int32_t CFileSource::SkipAndReadNextGop(int32_t count, uint8_t* buffer, int64_t& len) {
    if (count < 1) return -1;
    return ReadNext(count, buffer, len);
}

int32_t CFileSource::ReadNext(int32_t skip, uint8_t* buffer, int64_t& len) {
    if (!m_data.IsOpen() || buffer == nullptr || len < 0) return -1;
    const int64_t capacity = len;
    const int64_t callStart = m_position;
    int32_t passed = 0;
    // After a failure or a sector passed over the reader no longer stands
    // where a GOP ended: it searches for the next GOP's first header.
    bool searching = m_failuresInRow > 0;
    uint8_t sector[dunmoro::kSectorSize];
    // Forward reads go by offset (the file's own position is only used by
    // the backward reads, which set it first).
    for (;;) {
        if (m_atEof) return kSourceEnd;
        if (m_position >= m_dataEnd) return kSourceEnd;
        if (m_position % dunmoro::kSectorSize != 0) {
            const int64_t aligned = dunmoro::RoundUpToSector(m_position);
            if (aligned >= m_dataEnd) return kSourceEnd;
            m_position = aligned;
        }
        if (m_aheadAt == m_position) {
            std::memcpy(sector, m_ahead, sizeof sector);
        } else if (!ReadDataAt(m_position, sector, dunmoro::kSectorSize)) {
            return ReadFailed(1, callStart);
        }
        m_aheadAt = -1;
        if (!dunmoro::OpensGop(sector, searching)) {
            m_position += dunmoro::kSectorSize;
            searching = true;
            continue;
        }

        const int64_t gopLen = StoredGopLength(sector);
        if (gopLen < dunmoro::kSectorSize) {  // a damaged length: not a GOP to stop on
            m_position += dunmoro::kSectorSize;
            searching = true;
            continue;
        }
        if (passed < skip) {
            ++passed;
            m_position += gopLen;
            if (m_position >= m_dataEnd) return kSourceEnd;
            continue;
        }
        if (gopLen > capacity) return ReadFailed(1, callStart);
        const int64_t start = m_position;
        // The header sector is in hand: the rest of the GOP and the
        // sector behind it come in one read.
        std::memcpy(buffer, sector, sizeof sector);
        const int64_t rest = gopLen - dunmoro::kSectorSize;
        const int64_t got = m_data.ReadAtTwoParts(start + dunmoro::kSectorSize, buffer + dunmoro::kSectorSize,
                                                  static_cast<size_t>(rest), m_ahead, sizeof m_ahead);
        if (got < rest) {
            if (got >= 0) m_atEof = true;  // short read: the file ended
            m_position = got >= 0 ? start + dunmoro::kSectorSize + got : start;
            return ReadFailed(1, callStart);
        }
        if (got == rest + static_cast<int64_t>(sizeof m_ahead)) m_aheadAt = start + gopLen;
        m_position = start + gopLen;
        len = gopLen;
        m_failuresInRow = 0;
        m_lastFailure = -1;
        return kSourceOk;
    }
}

int32_t CFileSource::ReadPrevGop(uint8_t* buffer, int64_t& len) { return ReadPrev(0, false, buffer, len); }

int32_t CFileSource::SkipAndReadPrevGop(int32_t count, uint8_t* buffer, int64_t& len) {
    if (count < 1) return -1;
    return ReadPrev(count, true, buffer, len);
}

int32_t CFileSource::ReadPrev(int32_t skip, bool checkMagic, uint8_t* buffer, int64_t& len) {
    if (!m_data.IsOpen() || buffer == nullptr || len < 0) return -1;
    const int64_t capacity = len;
    const int64_t callStart = m_position;
    int32_t passed = 0;
    uint8_t sector[dunmoro::kSectorSize];
    auto toBeginning = [this]() {
        MoveData(0);
        m_position = 0;
        m_failuresInRow = 0;
        m_lastFailure = -1;
        return kSourceBegin;
    };
    // At the data end no GOP starts at the position: the GOP before it is the last GOP.
    bool fromEnd = m_position >= m_dataEnd;
    for (;;) {
        dunmoro::BackScanStop stop = dunmoro::BackScanStop::None;
        // Find the nearest GOP header at or before the position that names a
        // previous GOP (from the data end: the last GOP's first header).
        for (;;) {
            if (m_position <= 0) return toBeginning();
            if (m_position % dunmoro::kSectorSize != 0) {
                const int64_t aligned = dunmoro::RoundUpToSector(m_position);
                if (aligned <= 0) return toBeginning();
                m_position = aligned;
            }
            // No GOP lies at or beyond the data end: step back without reading there.
            if (m_position >= m_dataEnd) {
                const int64_t back = dunmoro::RoundUpToSector(m_dataEnd) - dunmoro::kSectorSize;
                if (back <= 0) return toBeginning();
                m_position = std::min(m_position - dunmoro::kSectorSize, back);
                if (!MoveData(m_position)) return ReadFailed(-1, callStart);
                continue;
            }
            if (!MoveData(m_position)) return ReadFailed(-1, callStart);
            if (!ReadData(sector, dunmoro::kSectorSize)) return ReadFailed(-1, callStart);
            m_position += dunmoro::kSectorSize;
            stop = dunmoro::BackScanStopAt(sector, m_position - dunmoro::kSectorSize, m_dataEnd, &fromEnd);
            if (stop != dunmoro::BackScanStop::None) break;
            if (m_position - 2 * dunmoro::kSectorSize <= 0) return toBeginning();
            m_position -= 2 * dunmoro::kSectorSize;
        }
        const auto [prev, back] = dunmoro::GopToReadBack(sector, stop);
        if (m_position < back) return toBeginning();
        m_position -= back;  // the start of the GOP before the position
        if (!MoveData(m_position)) return ReadFailed(-1, callStart);
        if (passed < skip) {
            ++passed;
            continue;
        }
        if (prev > capacity) return ReadFailed(-1, callStart);
        const int64_t start = m_position;
        if (!ReadData(buffer, prev)) return ReadFailed(-1, callStart);
        MoveData(start);
        m_position = start;
        if (checkMagic && GopWord(buffer, 0) != FRMHD_MAGIC) continue;
        len = prev;
        m_failuresInRow = 0;
        m_lastFailure = -1;
        return kSourceOk;
    }
}

int64_t CFileSource::GetTotalLength() const { return m_data.IsOpen() ? m_dataEnd : -1; }

int64_t CFileSource::GetPosition() const { return m_data.IsOpen() ? m_position : -1; }

uint32_t CFileSource::GetBeginTime() const { return m_data.IsOpen() ? m_beginTime : 0; }

uint32_t CFileSource::GetEndTime() const { return m_data.IsOpen() ? m_endTime : 0; }

int32_t CFileSource::GetChannelCount() const { return m_data.IsOpen() ? m_channelCount : -1; }

int32_t CFileSource::GetGopVersion() const { return m_data.IsOpen() ? m_gopVersion : -1; }

int32_t CFileSource::GetCarId(char* out) const {
    if (!m_data.IsOpen() || out == nullptr) return -1;
    std::memcpy(out, m_carId, sizeof m_carId);
    out[sizeof m_carId - 1] = '\0';
    return 0;
}

bool CFileSource::ReadTimeIndexHeader(idxHd* out) {
    if (!m_index.IsOpen() || out == nullptr) return false;
    return m_index.ReadAt(0, out, sizeof *out) == static_cast<int64_t>(sizeof *out);
}

bool CFileSource::ReadTimeIndexUnit(uint32_t unit, idxData* out) {
    if (static_cast<int32_t>(unit) < 1 || !m_index.IsOpen() || out == nullptr) return false;
    // 64-bit offset: a large unit number must fail, never wrap onto another unit.
    const int64_t offset = static_cast<int64_t>(IndexUnitOffset(unit));
    return m_index.ReadAt(offset, out, sizeof *out) == static_cast<int64_t>(sizeof *out);
}

std::unique_ptr<CSourceBase> CFileSource::CloneForExtract() const {
    auto copy = std::make_unique<CFileSource>();
    std::memcpy(copy->m_dataPath, m_dataPath, sizeof m_dataPath);
    std::memcpy(copy->m_timeIndexPath, m_timeIndexPath, sizeof m_timeIndexPath);
    std::memcpy(copy->m_eventIndexPath, m_eventIndexPath, sizeof m_eventIndexPath);
    std::memcpy(copy->m_quickIndexPath, m_quickIndexPath, sizeof m_quickIndexPath);
    return copy;
}
