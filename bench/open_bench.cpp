// Time of zOpen on a file pair whose data file is 64 GiB (sparse) and whose
// index holds a million units, beside the time on a small generated
// recording. Opening reads the index header, the first and the closing unit
// and the first GOP, so both should take about the same, well under 20 ms.
// Each open is followed by a close through zPlayMSG. "warm" opens find the
// files in the page cache; "cold" opens drop them from it first (fadvise).
//
//   open_bench [opens per case]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <kestrova/dunmoro_api.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <dvrgen/dvrgen.h>

namespace {

// 64 GiB as 64 << 30 bytes; the operand is a uint64_t so the shift cannot overflow a 32-bit int.
constexpr uint64_t kDataBytes = uint64_t{64} << 30;
// The index gets kUnits + 1 entries, the last being the closing unit at the end of the data file.
constexpr uint32_t kUnits = 1000000;  // plus the closing unit
constexpr double kGoalMs = 20.0;

// Written by OnStatus and polled by CloseAndWait on the main thread, so it is atomic.
std::atomic<int> g_closed{0};

void OnStatus(uint32_t code, uint32_t) {
    if (code == kStatusCloseDone) g_closed.fetch_add(1);
}

// Returns the process's rchar count (bytes passed through read calls, page-cache hits included)
// from /proc/self/io, or 0 if the key is missing; reading that file itself adds to rchar.
uint64_t ReadBytesSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// Little-endian: 0x01020304 is stored as the bytes 04 03 02 01 from b[at] on; the caller must have
// sized b to hold at + 4 bytes.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// The low word goes first, so the whole 64-bit value is little-endian.
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    Put32(b, at, static_cast<uint32_t>(v));
    Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// A short read counts as failure; out is resized to len even when the read fails.
bool ReadAt(const std::string& path, uint64_t offset, uint32_t len, std::vector<uint8_t>* out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out->assign(len, 0);
    const bool ok = ::pread(fd, out->data(), len, static_cast<off_t>(offset)) == static_cast<ssize_t>(len);
    ::close(fd);
    return ok;
}

// Loops over partial writes; a zero return is treated as failure so the loop cannot spin forever.
bool WriteAll(int fd, const std::vector<uint8_t>& b, uint64_t offset) {
    size_t done = 0;
    while (done < b.size()) {
        const ssize_t n = ::pwrite(fd, b.data() + done, b.size() - done, static_cast<off_t>(offset + done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// <stem>.dvr: 64 GiB, sparse, with the recording's first GOP at 0 and its last
// GOP ending at 64 GiB. <stem>.inx: units 1..kUnits spread evenly from the
// first to the last GOP (sector aligned), closing unit at 64 GiB.
bool BuildSparsePair(const dvrgen::Manifest& m, const std::string& stem, std::string* error) {
    // Needs at least one GOP in the manifest; with one GOP, head and tail are the same entry.
    const dvrgen::GopEntry& head = m.gops.front();
    const dvrgen::GopEntry& tail = m.gops.back();
    std::vector<uint8_t> headBytes, tailBytes;
    if (!ReadAt(m.dvrPath, head.fileOffset, head.storedSize, &headBytes) ||
        !ReadAt(m.dvrPath, tail.fileOffset, tail.storedSize, &tailBytes)) {
        *error = "cannot read GOPs of " + m.dvrPath;
        return false;
    }
    // Puts the tail GOP as late as it fits below 64 GiB, rounded down to a sector boundary; the
    // mask assumes kSectorSize is a power of two.
    const uint64_t tailAt = (kDataBytes - tail.storedSize) & ~uint64_t{dvrgen::kSectorSize - 1};

    const std::string dvr = stem + ".dvr", inx = stem + ".inx";
    int fd = ::open(dvr.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = "cannot create " + dvr;
        return false;
    }
    // ftruncate sets the size without writing data, so only the head and tail GOPs take up blocks;
    // the && chain skips the writes once a step fails.
    bool ok = ::ftruncate(fd, static_cast<off_t>(kDataBytes)) == 0 && WriteAll(fd, headBytes, 0) &&
              WriteAll(fd, tailBytes, tailAt);
    // Close runs even after a failed write, and a failed close also fails the build.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        *error = "cannot write " + dvr;
        return false;
    }

    // A 16-byte header followed by 16-byte entries: 16 + 16 × 1000001 = 16000032 bytes,
    // zero-filled so unwritten fields stay 0.
    std::vector<uint8_t> idx(16 + 16 * (static_cast<size_t>(kUnits) + 1), 0);
    Put32(idx, 0, dvrgen::kIndexMagic);
    Put32(idx, 4, 1);
    Put32(idx, 8, kUnits + 1);
    // Each entry holds its time at +0 (head.time + i, one per unit) and its data offset at +8;
    // bytes 4 to 7 stay zero.
    for (uint32_t i = 0; i <= kUnits; ++i) {
        const size_t at = 16 + 16 * static_cast<size_t>(i);
        // Only the closing unit (i == kUnits) keeps kDataBytes, the end of the data file.
        uint64_t off = kDataBytes;
        // A fixed stride of tailAt / 999999 (about 68719 bytes) per unit, sector-aligned; unit 0
        // lands at 0, on the copied head GOP.
        if (i < kUnits) off = (tailAt / (kUnits - 1) * i) & ~uint64_t{dvrgen::kSectorSize - 1};
        // The last regular unit is pinned exactly to tailAt so it points at the copied tail GOP;
        // the stride's rounding would leave it short.
        if (i == kUnits - 1) off = tailAt;
        Put32(idx, at, head.time + i);
        Put64(idx, at + 8, off);
    }
    fd = ::open(inx.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = "cannot create " + inx;
        return false;
    }
    ok = WriteAll(fd, idx, 0);
    ok = ::close(fd) == 0 && ok;
    if (!ok) *error = "cannot write " + inx;
    return ok;
}

// Writes back and drops the pages of a file, so the next open reads the disk.
void DropFromCache(const std::string& path) {
    // If the file cannot be opened, nothing is dropped and the open that follows may be warm.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Takes the counter before posting the close so any later increment means this close finished;
// gives up after 5 s, polling every 200 µs.
bool CloseAndWait() {
    const int before = g_closed.load();
    zPlayMSG(kCmdClose, 0, 0, 0, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (g_closed.load() == before) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// ms gets one entry per open; the other fields come from the most recent open.
struct Figures {
    std::vector<double> ms;
    uint64_t bytesRead = 0;  // of the last open
    uint64_t totalLen = 0;
    uint32_t begTime = 0, endTime = 0;
    bool ok = true;
};

Figures TimeOpens(const std::string& dvr, const std::string& inx, int opens, bool cold) {
    Figures f;
    // probeCost is what one ReadBytesSoFar call adds to rchar itself; the r1 probe's own read lies
    // between r0 and r1, so it is taken off.
    const uint64_t probe0 = ReadBytesSoFar();
    const uint64_t probeCost = ReadBytesSoFar() - probe0;
    for (int i = 0; i < opens; ++i) {
        if (cold) {
            DropFromCache(dvr);
            DropFromCache(inx);
        }
        const uint64_t r0 = ReadBytesSoFar();
        const auto t0 = std::chrono::steady_clock::now();
        // Timing covers zOpen alone; the cache drop and the probes stay outside t0 to t1.
        const bool opened = zOpen(kSourceFilePair, dvr.c_str(), inx.c_str(), 0, 0);
        const auto t1 = std::chrono::steady_clock::now();
        const uint64_t r1 = ReadBytesSoFar();
        if (!opened) {
            std::fprintf(stderr, "zOpen failed on %s\n", dvr.c_str());
            f.ok = false;
            return f;
        }
        f.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        f.bytesRead = r1 - r0 - probeCost;
        // Read while the pair is still open, before CloseAndWait.
        f.totalLen = zTellTotalLen();
        f.begTime = zTellBegTime();
        f.endTime = zTellEndTime();
        if (!CloseAndWait()) {
            std::fprintf(stderr, "close did not finish\n");
            f.ok = false;
            return f;
        }
    }
    return f;
}

// Takes a copy so the caller's order is kept; {3,1,2,4} sorts to 1,2,3,4 and gives (2+3)/2 = 2.5.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Print(const char* name, const char* cache, const Figures& f) {
    const auto [lo, hi] = std::minmax_element(f.ms.begin(), f.ms.end());
    std::printf("%-22s %-5s %9.3f %9.3f %9.3f %12llu %14llu\n", name, cache, Median(f.ms), *lo, *hi,
                static_cast<unsigned long long>(f.bytesRead), static_cast<unsigned long long>(f.totalLen));
}

}  // namespace

int main(int argc, char** argv) {
    // At least one open; a non-numeric argument gives atoi 0 and so 1 open.
    const int opens = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    // The last argument 0 keeps any SDL_AUDIODRIVER already set in the environment.
    setenv("SDL_AUDIODRIVER", "dummy", 0);

    dvrgen::Recipe recipe;
    recipe.version = 4;
    recipe.channels = 4;
    recipe.resCode = 4;
    recipe.fps = 15;
    recipe.gops = 10;
    const std::string dir = std::string(KESTROVA_FIXTURE_DIR) + "/bench";
    std::filesystem::create_directories(dir);
    dvrgen::Manifest small;
    try {
        // Fixture errors arrive as exceptions and end the run with status 1.
        small = dvrgen::EnsureFixture(recipe, dir, "open_bench_4ch_v4_10");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fixture: %s\n", e.what());
        return 1;
    }

    // The pid in the name keeps concurrent runs from writing the same 64 GiB file.
    const std::string stem = dir + "/open_bench_sparse_" + std::to_string(::getpid());
    // Its destructor removes both sparse files on every return below, error returns included; the
    // error_code overload keeps removal from throwing.
    struct Cleanup {
        std::string stem;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove(stem + ".dvr", ec);
            std::filesystem::remove(stem + ".inx", ec);
        }
    } cleanup{stem};
    std::string error;
    if (!BuildSparsePair(small, stem, &error)) {
        std::fprintf(stderr, "sparse pair: %s\n", error.c_str());
        return 1;
    }
    struct stat st {};
    ::stat((stem + ".dvr").c_str(), &st);
    // st_blocks counts 512-byte blocks, giving the space the sparse file really takes.
    const uint64_t onDisk = static_cast<uint64_t>(st.st_blocks) * 512;
    ::stat((stem + ".inx").c_str(), &st);
    const uint64_t inxSize = static_cast<uint64_t>(st.st_size);

    // Registers OnStatus, without which CloseAndWait would never see kStatusCloseDone.
    if (!zInit(0, OnStatus, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        std::fprintf(stderr, "zInit failed\n");
        return 1;
    }

    const std::string bigDvr = stem + ".dvr", bigInx = stem + ".inx";
    // One open of each first, so that first-use costs stay out of the figures.
    Figures warmup = TimeOpens(small.dvrPath, small.inxPath, 1, false);
    if (warmup.ok) warmup = TimeOpens(bigDvr, bigInx, 1, false);
    const Figures smallWarm = warmup.ok ? TimeOpens(small.dvrPath, small.inxPath, opens, false) : warmup;
    const Figures bigWarm = smallWarm.ok ? TimeOpens(bigDvr, bigInx, opens, false) : smallWarm;
    const Figures smallCold = bigWarm.ok ? TimeOpens(small.dvrPath, small.inxPath, opens, true) : bigWarm;
    const Figures bigCold = smallCold.ok ? TimeOpens(bigDvr, bigInx, opens, true) : smallCold;
    // Released before the result check so the library is shut down on failure too.
    zRelease();
    if (!bigCold.ok) return 1;

    std::printf("zOpen of a file pair, %d opens per case, each followed by a close (zPlayMSG)\n", opens);
    std::printf("small: %s (%llu + %llu bytes, %zu GOPs)\n", small.dvrPath.c_str(),
                static_cast<unsigned long long>(small.dvrSize), static_cast<unsigned long long>(small.inxSize),
                small.gops.size());
    std::printf("large: %llu-byte sparse .dvr (%llu bytes on disk), %llu-byte .inx with %u units + closing unit\n",
                static_cast<unsigned long long>(kDataBytes), static_cast<unsigned long long>(onDisk),
                static_cast<unsigned long long>(inxSize), kUnits);
    // Begin and end times as reported on the last warm open of the large pair.
    std::printf("large: begin %u, end %u\n", bigWarm.begTime, bigWarm.endTime);
    std::printf("\n%-22s %-5s %9s %9s %9s %12s %14s\n", "case", "cache", "median ms", "min ms", "max ms",
                "bytes read", "total length");
    Print("small recording", "warm", smallWarm);
    Print("64 GiB / 1M units", "warm", bigWarm);
    Print("small recording", "cold", smallCold);
    Print("64 GiB / 1M units", "cold", bigCold);
    // The goal is judged on the worse of the warm and cold medians of the large pair.
    const double worst = std::max(Median(bigWarm.ms), Median(bigCold.ms));
    std::printf("\ngoal: under %.0f ms for the 64 GiB pair: %s (worst median %.3f ms)\n", kGoalMs,
                worst < kGoalMs ? "met" : "NOT met", worst);
    return 0;
}
