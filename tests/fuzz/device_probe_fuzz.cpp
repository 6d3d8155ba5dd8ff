// Fuzzes the block-device listing over a fake /sys, /dev and mountinfo made
// from the input: the listing of disks and their partitions, the mount
// table, and the size and access checks of every device path found.
// Input: lines "path=content" make files under the fake /sys/block (path
// parts of letters, digits, '-', '_' and '.'; no "." or ".." parts; "\n" in
// a content stands for a line break), up to a line "--"; the rest is the
// mountinfo text.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "../support/temp_dir.h"
#include "platform/device_probe.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxFiles = 64;

bool SafePart(std::string_view part) {
    if (part.empty() || part == "." || part == ".." || part.size() > 64) return false;
    for (const char c : part) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// Writes one "path=content" line under root; false for a path it refuses.
bool PutFile(const fs::path& root, std::string_view line) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view path = line.substr(0, eq);
    fs::path at = root;
    int depth = 0;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!SafePart(part) || ++depth > 4) return false;
        at /= std::string(part);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    std::string content;
    const std::string_view raw = line.substr(eq + 1);
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 'n') {
            content += '\n';
            ++i;
        } else {
            content += raw[i];
        }
    }
    std::error_code ec;
    fs::create_directories(at.parent_path(), ec);
    if (fs::is_directory(at, ec)) return false;
    std::ofstream(at, std::ios::binary) << content;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static testsupport::TempDir folder;  // removed at exit
    if (folder.Path().empty() || size > (1u << 16)) return 0;
    const fs::path root = fs::path(folder.Path()) / "root";
    std::error_code ec;
    fs::remove_all(root, ec);
    const fs::path block = root / "sys" / "block";
    fs::create_directories(block, ec);
    fs::create_directories(root / "dev", ec);

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t pos = 0, files = 0;
    std::string_view mounts;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        const std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (line == "--") {
            mounts = text.substr(pos);
            break;
        }
        if (files < kMaxFiles && PutFile(block, line)) ++files;
    }
    const std::string mountPath = (root / "mountinfo").string();
    std::ofstream(mountPath, std::ios::binary) << mounts;

    platform::DeviceProbeRoots roots;
    roots.sysRoot = (root / "sys").string();
    roots.devRoot = (root / "dev").string();
    roots.mountInfo = mountPath;
    const auto probe = platform::MakeSystemDeviceProbe(roots);
    for (const platform::BlockDevice& d : probe->ListBlockDevices()) {
        if (d.name.empty() || d.logicalSectorSize < 512 || d.logicalSectorSize > 65536) __builtin_trap();
        int previous = -1;
        for (const platform::BlockPartition& p : d.partitions) {
            if (p.number < previous) __builtin_trap();  // listed by number
            previous = p.number;
        }
        uint64_t bytes = 0;
        uint32_t sector = 0;
        (void)probe->DeviceSize(d.devPath, &bytes, &sector);
        (void)probe->CanOpenForReading(d.devPath);
    }
    (void)probe->ListMounts();
    (void)platform::ParseMountInfo(std::string(mounts));
    return 0;
}
