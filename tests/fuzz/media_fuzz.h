// Support of the DVR disk and card fuzzers: an in-memory drive (a memfd with
// a path that opens like a block device's) and the reads over an opened ring.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "source/disk_source.h"

namespace fuzzsupport {

class MemDevice {
public:
    explicit MemDevice(const char* name) {
        fd_ = ::memfd_create(name, MFD_CLOEXEC);
        if (fd_ >= 0) path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemDevice() {
        if (fd_ >= 0) ::close(fd_);
    }
    MemDevice(const MemDevice&) = delete;
    MemDevice& operator=(const MemDevice&) = delete;

    bool Put(uint64_t at, const uint8_t* p, size_t n) {
        return n == 0 || ::pwrite(fd_, p, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
    }
    bool Size(uint64_t n) { return ::ftruncate(fd_, static_cast<off_t>(n)) == 0; }
    const std::string& Path() const { return path_; }
    bool Ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::string path_;
};

// Forwards to the end, backwards to the beginning (each bounded), then skips
// from the middle; closes the source.
inline void ReadAroundRing(CRingSource& src) {
    std::vector<uint8_t> buf(64 * 1024);
    const int64_t capacity = static_cast<int64_t>(buf.size());
    int guard = 0;
    int64_t len = capacity;
    while (src.ReadNextGop(buf.data(), len) != kSourceEnd && ++guard < 64) len = capacity;
    guard = 0;
    len = capacity;
    while (src.ReadPrevGop(buf.data(), len) != kSourceBegin && ++guard < 64) len = capacity;
    src.Seek(src.GetTotalLength() / 2);
    len = capacity;
    src.SkipAndReadNextGop(2, buf.data(), len);
    len = capacity;
    src.SkipAndReadPrevGop(2, buf.data(), len);
    src.Close();
}

}  // namespace fuzzsupport
