#include <mutex>
#include <string>
#include <vector>

#include <kestrova/index_format.h>

#include "codec/index_file_writer.h"
#include "core/record_files.h"

// Closes the pair after writing the closing unit and the unit count; both
// files are closed whatever fails. False when a write, seek or close failed.
static bool FinishRecording(platform::File& data, platform::File& index, uint32_t closingTime) {
    const int64_t dataSize = data.Size();
    bool ok = dataSize >= 0;
    int64_t indexSize = index.Size();
    ok = ok && indexSize >= 0 && index.Seek(indexSize);

    CIndexFileWriter writer(index);
    std::vector<uint8_t> unit;
    CIndexFileWriter::AddUnit(unit, closingTime, dataSize > 0 ? static_cast<uint64_t>(dataSize) : 0);
    ok = ok && writer.WriteUnits(unit);

    indexSize = index.Size();
    ok = ok && indexSize >= static_cast<int64_t>(2 * kIndexUnitSize);
    ok = ok && writer.WriteUnitCount(CIndexFileWriter::UnitCountFor(indexSize));

    const bool dataClosed = data.Close();
    const bool indexClosed = index.Close();
    return ok && dataClosed && indexClosed;
}

bool CRecordFiles::Set(const char* stem, uint8_t on) {
    std::lock_guard<std::mutex> lock(lock_);
    if (on == 0) {
        recordingState_.store(0);
        // No recording open: nothing to finish, and no file is touched.
        if (!recordData_.IsOpen() || !recordIndex_.IsOpen()) return false;
        return FinishRecording(recordData_, recordIndex_, closingTime_.load());
    }

    if (stem == nullptr) return false;
    // A recording still open is finished first, so that no stream is lost;
    // when that pair could not be finished, the caller hears of it.
    if (recordData_.IsOpen() && recordIndex_.IsOpen() && !FinishRecording(recordData_, recordIndex_, closingTime_.load())) {
        recordingState_.store(0);
        return false;
    }

    // The stem is taken as it is (a narrow path), whatever its length.
    const std::string dataName = std::string(stem) + ".dvr";
    const std::string indexName = std::string(stem) + ".inx";
    platform::File data, index;
    if (!data.Open(dataName, platform::File::Mode::CreateTruncate) ||
        !index.Open(indexName, platform::File::Mode::CreateTruncate)) {
        return false;  // what did open closes with its object
    }
    // Written at once, so that a target that cannot take it fails the start.
    if (!CIndexFileWriter(index).WriteHeader()) return false;

    recordData_ = std::move(data);
    recordIndex_ = std::move(index);
    recordingState_.store(1);
    return true;
}

void CRecordFiles::Shutdown() {
    std::lock_guard<std::mutex> lock(lock_);
    // A recording still open is finished as a stop would, so the pair is whole.
    if (recordData_.IsOpen() && recordIndex_.IsOpen()) FinishRecording(recordData_, recordIndex_, closingTime_.load());
    recordData_.Close();
    recordIndex_.Close();
    recordingState_.store(0);
}

CRecordFiles::TestView CRecordFiles::ForTests() {
    std::lock_guard<std::mutex> lock(lock_);
    return TestView{recordingState_.load(), recordData_.IsOpen(), recordIndex_.IsOpen()};
}

bool CRecordFiles::AppendDataForTests(const void* data, size_t size) {
    std::lock_guard<std::mutex> lock(lock_);
    return recordData_.IsOpen() && recordData_.Write(data, size);
}
