// Recording index writer: zSetRecord creates a .dvr/.inx pair with its index
// header on start, and on stop appends the closing unit and stores the unit
// count. Nothing writes GOPs into the data file.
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

}  // namespace

// Closes the pair after writing the closing unit and the unit count. Write
// errors are not reported (the stop always succeeds).
static void FinishRecording(FILE*& data, FILE*& index) {
    std::fseek(data, 0, SEEK_END);
    std::fseek(index, 0, SEEK_END);
    const off_t dataSize = ftello(data);

    uint8_t unit[kIndexUnitSize];
    PutLe32(unit, dunmoro::g_recordTime.load());
    PutLe32(unit + 4, 0);
    PutLe64(unit + 8, dataSize > 0 ? static_cast<uint64_t>(dataSize) : 0);
    std::fwrite(unit, 1, sizeof unit, index);

    const off_t indexSize = ftello(index);
    const int64_t units = indexSize > 0 ? indexSize / kIndexUnitSize - 1 : 0;
    uint8_t count[4];
    PutLe32(count, static_cast<uint32_t>(units > 0 ? units : 0));
    if (std::fseek(index, 8, SEEK_SET) == 0) std::fwrite(count, 1, sizeof count, index);

    std::fclose(data);
    std::fclose(index);
    data = nullptr;
    index = nullptr;
}

bool CPlayerCore::SetRecord(const char* stem, uint8_t on) {
    std::lock_guard<std::mutex> lock(g_recordLock);
    if (on == 0) {
        recordingState_.store(0);
        // No recording open: nothing to finish, and no file is touched.
        if (recordData_ == nullptr || recordIndex_ == nullptr) return false;
        FinishRecording(recordData_, recordIndex_);
        return true;
    }

    if (stem == nullptr) return false;
    // A recording still open is finished first, so that no stream is lost.
    if (recordData_ != nullptr && recordIndex_ != nullptr) FinishRecording(recordData_, recordIndex_);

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
    std::fwrite(header, 1, sizeof header, index);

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
