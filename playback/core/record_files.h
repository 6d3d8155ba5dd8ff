// Recording index writer of zSetRecord: a start creates a .dvr/.inx pair with
// its index header; a stop appends the closing unit and stores the unit
// count. Nothing writes GOPs into the data file. Every write and close is
// checked: a start or stop that did not reach the files gives false.
#pragma once

#include <platform/file64.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

class CRecordFiles {
public:
    CRecordFiles() = default;
    CRecordFiles(const CRecordFiles&) = delete;
    CRecordFiles& operator=(const CRecordFiles&) = delete;

    // Starts (on != 0) or stops a recording of files `stem`.dvr and `stem`.inx.
    bool Set(const char* stem, uint8_t on);
    // Finishes a recording still open, as a stop would, so the pair is whole.
    void Shutdown();

    // For tests: whether a recording is on and its files are open.
    struct TestView {
        uint8_t recording;
        bool dataOpen;
        bool indexOpen;
    };
    TestView ForTests();
    // For tests: bytes into the open data file, as a recorder would put them.
    bool AppendDataForTests(const void* data, size_t size);
    // For tests: the time the closing unit carries (0 unless set here).
    void SetClosingTimeForTests(uint32_t time) { closingTime_.store(time); }

private:
    // zSetRecord may come from any host thread, and zRelease closes what is open.
    std::mutex lock_;
    std::atomic<uint8_t> recordingState_{0};
    std::atomic<uint32_t> closingTime_{0};
    platform::File recordData_;
    platform::File recordIndex_;
};
