// Fuzzes the DVR hard-disk reader: the mount table it searches for the index
// partition, the index files, and the open (end search behind the newest
// unit, oldest data, oldest unit) with reads over the ring.
// Input: [u16 index length][u16 mount-table length][u8 flags][index bytes]
// [mount-table text][ring bytes]. The index bytes are the time index (and
// the event and quick indexes). Flags: bit 0 no 10 MiB reserve behind the
// ring bytes, bit 1 a drive without the ring partition.
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "media_fuzz.h"
#include "source/disk_source.h"

namespace {

constexpr uint64_t kRingPartitionStart = 4096;
constexpr uint32_t kIndexMajor = 8, kIndexMinor = 33;

// The folder standing for the mounted index partition, made once per run.
const std::string& IndexDir() {
    static const std::string dir = [] {
        char name[] = "/tmp/disk_source_fuzz.XXXXXX";
        const char* made = ::mkdtemp(name);
        std::string d = made ? made : "";
        if (!d.empty()) {
            static std::string toRemove = d;
            std::atexit([] {
                std::error_code ec;
                std::filesystem::remove_all(toRemove, ec);
            });
        }
        return d;
    }();
    return dir;
}

bool WriteFile(const std::string& path, const uint8_t* p, size_t n) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(p, 1, n, f) == n;
    return std::fclose(f) == 0 && ok;
}

// One drive with the index partition and (unless left out) the ring
// partition; the mount table is the fuzzed text followed by the index
// partition's own line.
class OneDiskProbe : public platform::DeviceProbe {
public:
    OneDiskProbe(std::string drive, uint64_t ringLength, bool ringPartition, std::string mountText)
        : drive_(std::move(drive)), ringLength_(ringLength), ringPartition_(ringPartition),
          mountText_(std::move(mountText)) {}
    std::vector<platform::BlockDevice> ListBlockDevices() override {
        platform::BlockDevice d;
        d.name = "sdx";
        d.devPath = drive_;
        d.removable = true;
        platform::BlockPartition index;
        index.name = "sdx1";
        index.number = 1;
        index.startBytes = 512;
        index.sizeBytes = kRingPartitionStart - 512;
        index.major = kIndexMajor;
        index.minor = kIndexMinor;
        d.partitions.push_back(index);
        if (ringPartition_) {
            platform::BlockPartition ring;
            ring.name = "sdx2";
            ring.number = 2;
            ring.startBytes = kRingPartitionStart;
            ring.sizeBytes = ringLength_;
            ring.major = kIndexMajor;
            ring.minor = kIndexMinor + 1;
            d.partitions.push_back(ring);
        }
        return {d};
    }
    std::vector<platform::MountPoint> ListMounts() override {
        return platform::ParseMountInfo(mountText_ + "\n40 22 8:33 / " + IndexDir() + " rw - vfat /dev/sdx1 rw\n");
    }
    bool DeviceSize(const std::string&, uint64_t*, uint32_t*) override { return false; }
    bool CanOpenForReading(const std::string&) override { return true; }

private:
    std::string drive_;
    uint64_t ringLength_;
    bool ringPartition_;
    std::string mountText_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The harness's own folder and drive must be there, or nothing is fuzzed.
    if (IndexDir().empty()) std::abort();
    if (size < 5) return 0;
    size_t rest = size - 5;
    const size_t indexLen = std::min<size_t>(static_cast<size_t>(data[0] | (data[1] << 8)), rest);
    rest -= indexLen;
    const size_t mountLen = std::min<size_t>(static_cast<size_t>(data[2] | (data[3] << 8)), rest);
    rest -= mountLen;
    const uint8_t flags = data[4];
    const uint8_t* index = data + 5;
    const std::string mountText(reinterpret_cast<const char*>(index + indexLen), mountLen);
    const uint8_t* ring = index + indexLen + mountLen;
    const size_t ringLen = rest;

    // The mount-table reader on its own: every entry it gives names its device.
    for (const platform::MountPoint& m : platform::ParseMountInfo(mountText)) {
        if (m.mountPoint.size() > mountText.size()) __builtin_trap();
    }

    for (const char* name : {"timeindex", "eventindex", "quickindex"}) {
        if (!WriteFile(IndexDir() + "/" + name, index, indexLen)) std::abort();
    }
    fuzzsupport::MemDevice drive("drive");
    if (!drive.Ok()) std::abort();
    const uint64_t reserve = (flags & 1) ? 0 : static_cast<uint64_t>(dunmoro::kDiskRingReserve);
    const uint64_t ringLength = ((ringLen + 511) & ~uint64_t{511}) + reserve;
    if (!drive.Size(kRingPartitionStart + ringLength) || !drive.Put(kRingPartitionStart, ring, ringLen)) return 0;

    auto probe = std::make_shared<OneDiskProbe>(drive.Path(), ringLength, (flags & 2) == 0, mountText);
    CDiskSource src(probe);
    char p[4][dunmoro::kSourcePathSize] = {};
    if (!src.FindDvrDisk(p[0], p[1], p[2], p[3])) return 0;
    if (src.Open(p[0], p[1], p[2], p[3]) != 0) return 0;

    const int64_t total = src.GetTotalLength();
    if (total < 0 || src.GetPosition() != 0) __builtin_trap();
    idxHd hd{};
    idxData unit{};
    uint8_t quick[128];
    if (src.ReadTimeIndexHeader(&hd)) {
        for (uint32_t n : {hd.firstUnit, hd.lastUnit, 1u, 0xFFFFFu}) {
            if (src.ReadTimeIndexUnit(n, &unit) && unit.gopOffset != UINT64_MAX &&
                unit.gopOffset > static_cast<uint64_t>(total)) {
                __builtin_trap();
            }
        }
    }
    src.ReadEventIndexHeader(&hd);
    src.ReadEventIndexUnit(1, &unit);
    src.ReadQuickIndexHeader(quick);
    src.ReadQuickIndexUnit(1, quick);
    fuzzsupport::ReadAroundRing(src);
    return 0;
}
