// Recording index writer: zSetRecord creates a .dvr/.inx pair with its index
// header on start, and on stop appends the closing unit and stores the unit
// count. Nothing writes GOPs into the data file. Every write and close is
// checked: a start or stop that did not reach the files gives false.
#include <sys/types.h>

#include <cstdio>
#include <mutex>
#include <string>

#include <kestrova/index_format.h>

#include "core/player_core.h"
#include "core/player_globals.h"

namespace {

// zSetRecord may come from any host thread, and zRelease closes what is open.
std::mutex g_recordLock;

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutLe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

FILE* OpenForWriting(const std::string& path) {
    // "e": close-on-exec, like every file of ours.
    return std::fopen(path.c_str(), "wbe");
}

bool WriteAll(FILE* f, const void* p, size_t n) { return std::fwrite(p, 1, n, f) == n; }

}  // namespace

// Closes the pair after writing the closing unit and the unit count; both
// files are closed whatever fails. False when a write, seek or close failed.
static bool FinishRecording(FILE*& data, FILE*& index) {
    bool ok = std::fseek(data, 0, SEEK_END) == 0 && std::fseek(index, 0, SEEK_END) == 0;
    const off_t dataSize = ftello(data);
    ok = ok && dataSize >= 0;

    uint8_t unit[kIndexUnitSize];
    PutLe32(unit, dunmoro::g_recordTime.load());
    PutLe32(unit + 4, 0);
    PutLe64(unit + 8, dataSize > 0 ? static_cast<uint64_t>(dataSize) : 0);
    ok = ok && WriteAll(index, unit, sizeof unit);

    const off_t indexSize = ftello(index);
    ok = ok && indexSize >= static_cast<off_t>(2 * kIndexUnitSize);
    const int64_t units = indexSize > 0 ? indexSize / kIndexUnitSize - 1 : 0;
    uint8_t count[4];
    PutLe32(count, static_cast<uint32_t>(units > 0 ? units : 0));
    ok = ok && std::fseek(index, 8, SEEK_SET) == 0 && WriteAll(index, count, sizeof count);

    // Buffered bytes go out at close: its result counts as much as a write's.
    const bool dataClosed = std::fclose(data) == 0;
    const bool indexClosed = std::fclose(index) == 0;
    data = nullptr;
    index = nullptr;
    return ok && dataClosed && indexClosed;
}

bool CPlayerCore::SetRecord(const char* stem, uint8_t on) {
    std::lock_guard<std::mutex> lock(g_recordLock);
    if (on == 0) {
        recordingState_.store(0);
        // No recording open: nothing to finish, and no file is touched.
        if (recordData_ == nullptr || recordIndex_ == nullptr) return false;
        return FinishRecording(recordData_, recordIndex_);
    }

    if (stem == nullptr) return false;
    // A recording still open is finished first, so that no stream is lost;
    // when that pair could not be finished, the caller hears of it.
    if (recordData_ != nullptr && recordIndex_ != nullptr && !FinishRecording(recordData_, recordIndex_)) {
        recordingState_.store(0);
        return false;
    }

    // The stem is taken as it is (a narrow path), whatever its length.
    const std::string dataName = std::string(stem) + ".dvr";
    const std::string indexName = std::string(stem) + ".inx";
    FILE* data = OpenForWriting(dataName);
    FILE* index = OpenForWriting(indexName);
    if (data == nullptr || index == nullptr) {
        if (data != nullptr) std::fclose(data);
        if (index != nullptr) std::fclose(index);
        return false;
    }

    uint8_t header[16];
    PutLe32(header, kIndexMagic);
    PutLe32(header + 4, 1);
    PutLe32(header + 8, 0);
    PutLe32(header + 12, 0);
    // Flushed at once, so that a target that cannot take it fails the start.
    if (!WriteAll(index, header, sizeof header) || std::fflush(index) != 0) {
        std::fclose(data);
        std::fclose(index);
        return false;
    }

    recordData_ = data;
    recordIndex_ = index;
    recordingState_.store(1);
    return true;
}

void CPlayerCore::ShutdownRecord() {
    std::lock_guard<std::mutex> lock(g_recordLock);
    // A recording still open is finished as a stop would, so the pair is whole.
    if (recordData_ != nullptr && recordIndex_ != nullptr) FinishRecording(recordData_, recordIndex_);
    if (recordData_ != nullptr) std::fclose(recordData_);
    if (recordIndex_ != nullptr) std::fclose(recordIndex_);
    recordData_ = nullptr;
    recordIndex_ = nullptr;
    recordingState_.store(0);
}
