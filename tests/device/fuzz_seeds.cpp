// Writes well-formed inputs for the card and disk fuzzers from generated
// media images, so that fuzzing starts past the header and layout checks.
// Usage: device_fuzz_seeds sd|disk DIR
#include <dvrgen/dvrgen.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kSdHeaderOffset = 15872;
constexpr uint64_t kDiskReserve = 10485760;

std::vector<uint8_t> ReadRange(const std::string& path, uint64_t at, uint64_t n) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> b(n);
    f.seekg(static_cast<std::streamoff>(at));
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
    if (!f) throw std::runtime_error("cannot read " + path);
    return b;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void PutU16(std::vector<uint8_t>& b, size_t v) {
    if (v > 0xFFFF) throw std::runtime_error("a seed part does not fit its 16-bit length");
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void Append(std::vector<uint8_t>& b, const std::vector<uint8_t>& part) { b.insert(b.end(), part.begin(), part.end()); }

// The fuzzers put zeros behind the ring bytes themselves.
std::vector<uint8_t> WithoutZeroTail(std::vector<uint8_t> b) {
    size_t n = b.size();
    while (n > 0 && b[n - 1] == 0) --n;
    b.resize(std::min(b.size(), (n + 511) / 512 * 512));
    return b;
}

// [u16 index length][512-byte header sector][time area up to its last unit][ring]
std::vector<uint8_t> SdSeed(const dvrgen::MediaManifest& m) {
    uint32_t maxUnit = 0;
    for (const auto& u : m.timeUnits) maxUnit = std::max(maxUnit, u.number);
    const uint64_t indexLen = 16ull * (maxUnit + 1);
    std::vector<uint8_t> seed;
    PutU16(seed, indexLen);
    Append(seed, ReadRange(m.imagePath, kSdHeaderOffset, 512));
    Append(seed, ReadRange(m.imagePath, m.timeAreaStart, indexLen));
    Append(seed, WithoutZeroTail(ReadRange(m.imagePath, m.ringStart, m.imageSize - m.ringStart)));
    return seed;
}

// [u16 index length][u16 mount-table length][u8 flags][timeindex][mount table][ring less its reserve]
std::vector<uint8_t> DiskSeed(const dvrgen::MediaManifest& m) {
    const std::vector<uint8_t> index = ReadAll(m.indexDir + "/timeindex");
    const std::string mounts =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "36 22 8:17 / /media/usb\\040stick rw,nosuid - vfat /dev/sdb1 rw\n"
        "37 22 0:21 / /proc rw - proc proc rw\n";
    const uint64_t ring = m.wrapped ? m.ringLength - kDiskReserve : m.ringLength;
    std::vector<uint8_t> seed;
    PutU16(seed, index.size());
    PutU16(seed, mounts.size());
    seed.push_back(0);
    Append(seed, index);
    seed.insert(seed.end(), mounts.begin(), mounts.end());
    Append(seed, WithoutZeroTail(ReadRange(m.imagePath, m.ringStart, ring)));
    return seed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::string(argv[1]) != "sd" && std::string(argv[1]) != "disk")) {
        std::fprintf(stderr, "usage: device_fuzz_seeds sd|disk DIR\n");
        return 2;
    }
    const bool sd = std::string(argv[1]) == "sd";
    const fs::path out = argv[2];
    std::error_code ec;
    const fs::path work = fs::temp_directory_path() / ("device_fuzz_seeds." + std::to_string(::getpid()));
    try {
        fs::create_directories(out);
        fs::create_directories(work);
        // A small recording keeps the seeds short.
        dvrgen::Spec s;
        s.version = 4;
        s.channels = 1;
        s.fps = 4;
        s.resCode = 6;
        s.gops = 10;
        s.gopVariants = 2;
        s.crf = 51;
        s.threads = 1;
        s.carId = "KV-SEED";
        const dvrgen::Manifest rec = dvrgen::EnsureFixture(s, work.string(), "recording");

        struct Layout {
            const char* name;
            bool wrapped;
            bool straddle;
            int trailing;
        };
        const Layout layouts[] = {
            {"plain", false, false, 2},
            {"wrapped", true, false, 2},
            {"straddle", true, true, 0},
            {"straddle_trailing", true, true, 2},
        };
        for (const Layout& l : layouts) {
            dvrgen::MediaSpec spec;
            spec.kind = sd ? dvrgen::MediaKind::kSdCard : dvrgen::MediaKind::kDisk;
            spec.wrapped = l.wrapped;
            spec.straddle = l.straddle;
            spec.trailingGops = l.trailing;
            spec.gapSectors = l.straddle ? 8 : 3;
            dvrgen::MediaManifest m;
            std::string err;
            if (!dvrgen::WriteMediaImage(spec, rec, work.string(), l.name, &m, &err)) {
                throw std::runtime_error(err);
            }
            const std::vector<uint8_t> seed = sd ? SdSeed(m) : DiskSeed(m);
            std::ofstream f(out / (std::string(argv[1]) + "_seed_" + l.name), std::ios::binary);
            f.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
            if (!f.good()) throw std::runtime_error("cannot write a seed into " + out.string());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "device_fuzz_seeds: %s\n", e.what());
        fs::remove_all(work, ec);
        return 1;
    }
    fs::remove_all(work, ec);
    return 0;
}
