/*
 * Builds the system probe from text files under the configured sys root: each entry of its block
 * directory becomes a BlockDevice, whose partitions are the subdirectories that carry a
 * "partition" file, and mounts come from parsing the mountinfo text. Sizes in those files count
 * 512-byte units, so they are multiplied by 512 whatever the logical sector size. DeviceSize and
 * CanOpenForReading open the given path itself, so they need a real device or an image file, not
 * the fake tree. Devices come back sorted by name and partitions by number, since directory order
 * is unspecified.
 */
#include "platform/device_probe.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/fs.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

namespace fs = std::filesystem;

// Reads the whole file into a string; false only when it cannot be opened, so an empty file gives
// true with empty text.
bool ReadSmallFile(const fs::path& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return true;
}

// strtoull stops at the trailing newline of /sys files, so "2048\n" gives 2048; text without
// leading digits, or a value that overflows (ERANGE), gives false and leaves *value untouched.
bool ReadNumber(const fs::path& path, uint64_t* value) {
    std::string text;
    if (!ReadSmallFile(path, &text)) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(begin, &end, 10);
    if (end == begin || errno != 0) return false;
    *value = v;
    return true;
}

// Parses "major:minor" as in /sys dev files: "8:17\n" gives 8 and 17. Without a colon or a second
// number the outputs stay as they were, so callers keep 0:0.
bool ParseDevNumbers(const std::string& text, uint32_t* major, uint32_t* minor) {
    unsigned long ma = 0, mi = 0;
    char* end = nullptr;
    ma = std::strtoul(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != ':') return false;
    const char* second = end + 1;
    mi = std::strtoul(second, &end, 10);
    if (end == second) return false;
    *major = static_cast<uint32_t>(ma);
    *minor = static_cast<uint32_t>(mi);
    return true;
}

// rfind at position 0 only matches at the start of the name, so "md127" and "sr0" are skipped
// while "sda" and "loop0" are not.
bool Skipped(const std::string& name) {
    static const char* const kPrefixes[] = {"ram", "zram", "dm-", "md", "sr", "fd", "nbd"};
    for (const char* p : kPrefixes) {
        if (name.rfind(p, 0) == 0) return true;
    }
    return false;
}

// Whether a /sys block entry lists holders (devices built on top of it).
bool HasHolders(const fs::path& dir) {
    // A missing holders directory sets ec and counts as no holders rather than throwing.
    std::error_code ec;
    const fs::directory_iterator it(dir / "holders", ec);
    return !ec && it != fs::directory_iterator();
}

// Undoes the octal escapes (\040 for space and so on) of mountinfo fields.
std::string Unescape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // Needs three characters after the backslash, so a backslash near the end is copied
        // unchanged. "\040" becomes (0<<6)|(4<<3)|0 = 32, a space; the first digit is limited to
        // 0-3 so the value fits a byte (\377 is 255).
        if (s[i] == '\\' && i + 3 < s.size()) {
            const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>(((a - '0') << 6) | ((b - '0') << 3) | (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

class SystemDeviceProbe : public DeviceProbe {
public:
    explicit SystemDeviceProbe(DeviceProbeRoots roots) : roots_(std::move(roots)) {}

    std::vector<BlockDevice> ListBlockDevices() override {
        std::vector<BlockDevice> devices;
        std::error_code ec;
        const fs::path block = fs::path(roots_.sysRoot) / "block";
        // With the error code, a missing block directory yields an empty list instead of an
        // exception.
        for (const auto& entry : fs::directory_iterator(block, ec)) {
            const std::string name = entry.path().filename().string();
            if (Skipped(name)) continue;
            const fs::path dir = entry.path();
            BlockDevice dev;
            dev.name = name;
            dev.devPath = (fs::path(roots_.devRoot) / name).string();
            uint64_t v = 0;
            // "size" counts 512-byte units: 2048 gives 1,048,576 bytes even on a drive with
            // 4096-byte logical sectors.
            if (ReadNumber(dir / "size", &v)) dev.sizeBytes = v * 512;
            if (name.rfind("loop", 0) == 0 && dev.sizeBytes == 0) continue;  // no backing file
            if (ReadNumber(dir / "removable", &v)) dev.removable = v != 0;
            // Values outside 512..65536 keep the default of 512.
            if (ReadNumber(dir / "queue" / "logical_block_size", &v) && v >= 512 && v <= 65536) {
                dev.logicalSectorSize = static_cast<uint32_t>(v);
            }
            std::string text;
            if (ReadSmallFile(dir / "dev", &text)) ParseDevNumbers(text, &dev.major, &dev.minor);
            dev.held = HasHolders(dir);
            std::error_code ec2;
            // Entries such as queue or holders have no "partition" file, fail the read and are
            // passed over.
            for (const auto& sub : fs::directory_iterator(dir, ec2)) {
                const fs::path p = sub.path();
                uint64_t number = 0;
                if (!ReadNumber(p / "partition", &number)) continue;
                BlockPartition part;
                part.name = p.filename().string();
                part.devPath = (fs::path(roots_.devRoot) / part.name).string();
                part.number = static_cast<int>(number);
                if (ReadNumber(p / "start", &v)) part.startBytes = v * 512;
                if (ReadNumber(p / "size", &v)) part.sizeBytes = v * 512;
                if (ReadSmallFile(p / "dev", &text)) ParseDevNumbers(text, &part.major, &part.minor);
                // Holders on any one partition mark the whole drive as held.
                if (HasHolders(p)) dev.held = true;
                dev.partitions.push_back(std::move(part));
            }
            std::sort(dev.partitions.begin(), dev.partitions.end(),
                      [](const BlockPartition& a, const BlockPartition& b) { return a.number < b.number; });
            devices.push_back(std::move(dev));
        }
        std::sort(devices.begin(), devices.end(),
                  [](const BlockDevice& a, const BlockDevice& b) { return a.name < b.name; });
        return devices;
    }

    std::vector<MountPoint> ListMounts() override {
        std::string text;
        // An unreadable mountinfo file gives an empty list, the same as no mounts.
        if (!ReadSmallFile(roots_.mountInfo, &text)) return {};
        return ParseMountInfo(text);
    }

    // Block devices need both ioctls to succeed and a positive sector size; regular files report
    // their length with 512-byte sectors; any other file type gives false. Null outputs are
    // skipped.
    bool DeviceSize(const std::string& devPath, uint64_t* bytes, uint32_t* sectorSize) override {
        const int fd = ::open(devPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        bool ok = false;
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
            if (S_ISBLK(st.st_mode)) {
                uint64_t size = 0;
                int sector = 0;
                if (::ioctl(fd, BLKGETSIZE64, &size) == 0 && ::ioctl(fd, BLKSSZGET, &sector) == 0 && sector > 0) {
                    if (bytes) *bytes = size;
                    if (sectorSize) *sectorSize = static_cast<uint32_t>(sector);
                    ok = true;
                }
            } else if (S_ISREG(st.st_mode)) {
                // An image file stands in for a device.
                if (bytes) *bytes = static_cast<uint64_t>(st.st_size);
                if (sectorSize) *sectorSize = 512;
                ok = true;
            }
        }
        ::close(fd);
        return ok;
    }

    bool CanOpenForReading(const std::string& devPath) override {
        // Only tries the open; the descriptor is closed at once and nothing is read.
        const int fd = ::open(devPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }

private:
    DeviceProbeRoots roots_;
};

}  // namespace

// Fields split on whitespace: id, parent, major:minor, root, mount point, options, optional
// fields, "-", fstype, source. For "36 35 98:0 /mnt1 /mnt2 rw master:1 - ext3 /dev/root rw" the
// dash is at index 7, giving fstype ext3 and source /dev/root.
std::vector<MountPoint> ParseMountInfo(const std::string& text) {
    std::vector<MountPoint> mounts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string word;
        while (fields >> word) f.push_back(word);
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        if (f.size() < 7) continue;
        // The search starts at index 6 because the optional fields follow the six fixed ones;
        // requiring three fields from the dash on keeps dash + 1 and dash + 2 in range.
        auto dash = std::find(f.begin() + 6, f.end(), "-");
        if (dash == f.end() || std::distance(dash, f.end()) < 3) continue;
        MountPoint m;
        // A line whose device numbers do not parse is dropped.
        if (!ParseDevNumbers(f[2], &m.major, &m.minor)) continue;
        m.mountPoint = Unescape(f[4]);
        m.fsType = Unescape(*(dash + 1));
        m.source = Unescape(*(dash + 2));
        mounts.push_back(std::move(m));
    }
    return mounts;
}

std::unique_ptr<DeviceProbe> MakeSystemDeviceProbe(const DeviceProbeRoots& roots) {
    return std::make_unique<SystemDeviceProbe>(roots);
}

}  // namespace platform
