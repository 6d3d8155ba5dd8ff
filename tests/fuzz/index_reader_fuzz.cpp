// Fuzzes the file-pair reader: index header and units, the header scan at
// open, and forward, backward and skipping GOP reads over arbitrary data.
// Input: [u16 index length][u16 read capacity][u8 ops][index bytes][data bytes].
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "source/file_source.h"

namespace {

// An in-memory file with a path that opens like any other.
class MemFile {
public:
    MemFile(const char* name, const uint8_t* data, size_t size) {
        fd_ = ::memfd_create(name, MFD_CLOEXEC);
        if (fd_ < 0) return;
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    const char* Path() const { return path_.c_str(); }
    bool Ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace

// Splits the input into a 5-byte head, the index file and the data file; both files then live only
// for this call, and the source is declared after them so it goes before they close.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    // The index length is little-endian and clamped to what follows the head: bytes 0x10 0x01 ask
    // for 272, cut to size - 5 on a shorter input.
    const size_t indexLen = std::min<size_t>(static_cast<size_t>(data[0] | (data[1] << 8)), size - 5);
    // The read buffer ranges from 512 to 512 + 65535 * 16 = 1049072 bytes; bytes 2 0 give 544.
    const int64_t capacity = 512 + static_cast<int64_t>(data[2] | (data[3] << 8)) * 16;
    const uint8_t ops = data[4];
    const uint8_t* index = data + 5;
    const uint8_t* gops = index + indexLen;
    const size_t gopsLen = size - 5 - indexLen;

    MemFile inx("inx", index, indexLen);
    MemFile dvr("dvr", gops, gopsLen);
    if (!inx.Ok() || !dvr.Ok()) return 0;

    CFileSource src;
    if (src.Open(dvr.Path(), inx.Path(), 0, 0) != 0) return 0;

    idxHd hd{};
    if (src.ReadTimeIndexHeader(&hd)) {
        idxData u{};
        // Beyond the header's own first and last units, these probe one past the end and very
        // large unit numbers.
        const uint32_t probes[] = {0, 1, 2, hd.firstUnit, hd.lastUnit, hd.lastUnit + 1, 0x10000001u, 0x80000000u};
        for (uint32_t n : probes) {
            // With ops bit 0 set, each unit found moves the read position to its GOP offset before
            // the walks.
            if (src.ReadTimeIndexUnit(n, &u) && (ops & 1)) src.Seek(static_cast<int64_t>(u.gopOffset));
        }
    }
    (void)src.GetTotalLength();
    (void)src.GetBeginTime();
    (void)src.GetEndTime();
    char car[16];
    src.GetCarId(car);
    // The car id must come back NUL-terminated within its 16 bytes.
    if (std::memchr(car, 0, sizeof car) == nullptr) __builtin_trap();

    std::vector<uint8_t> buf(static_cast<size_t>(capacity));
    const int kCalls = 64;
    for (int i = 0; i < kCalls; ++i) {
        int64_t len = capacity;
        const int32_t rc = (ops & 2) && i % 5 == 4 ? src.SkipAndReadNextGop(1 + i % 3, buf.data(), len)
                                                   : src.ReadNextGop(buf.data(), len);
        // A successful forward read must fill a positive, 512-aligned length no larger than the
        // buffer.
        if (rc == kSourceOk && (len <= 0 || len > capacity || len % 512 != 0)) __builtin_trap();
        if (rc == kSourceEnd) break;
    }
    // With ops bit 2 set, the backward walk starts from the end instead of where the forward walk
    // stopped.
    if (ops & 4) src.Seek(src.GetTotalLength());
    for (int i = 0; i < kCalls; ++i) {
        int64_t len = capacity;
        const int32_t rc = (ops & 8) && i % 4 == 3 ? src.SkipAndReadPrevGop(1 + i % 2, buf.data(), len)
                                                   : src.ReadPrevGop(buf.data(), len);
        if (rc == kSourceOk && (len <= 0 || len > capacity)) __builtin_trap();
        // A backward read must never leave the position below zero.
        if (src.GetPosition() < 0) __builtin_trap();
        if (rc == kSourceBegin) break;
    }
    src.Close();
    return 0;
}
