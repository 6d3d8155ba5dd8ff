// Helpers of the device tests: generated media images, and fake /sys, /dev and
// mountinfo trees that make them look attached.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <dvrgen/dvrgen.h>
#include <platform/device_probe.h>

#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace devtest {

namespace fs = std::filesystem;

// Creates the parent directories first, so a nested /sys entry can be written in one call. The
// stream is a temporary, so the file is closed at the end of the statement, and a failed write
// goes unnoticed.
inline void WriteText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Hash of a file's size and data extents (holes read as zeros and are skipped).
inline uint64_t HashFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened hashes to 0, so two missing files compare equal.
    if (fd < 0) return 0;
    // h starts from a fixed basis, and mix folds a 64-bit value into it one byte at a time, lowest
    // byte first, with an xor and then a multiply.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    };
    // The size is mixed in before any data, so two files that differ only in length, or only in a
    // trailing hole, hash differently.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    mix(static_cast<uint64_t>(size));
    std::vector<uint8_t> buf(1 << 20);
    off_t at = 0;
    while (at < size) {
        // SEEK_DATA finds the next data extent at or after `at`. It fails once no data is left,
        // which ends the loop.
        off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0) break;
        // If the end of the extent cannot be found, the rest of the file up to its size is read as
        // data.
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0) hole = size;
        // The extent's offset is mixed in, so the same bytes at another place in the file give
        // another hash.
        mix(static_cast<uint64_t>(data));
        for (off_t p = data; p < hole;) {
            // Each read takes at most the 1 MiB buffer and never runs past the extent. A read that
            // returns nothing or fails abandons the extent, and the loop goes on from its end.
            const ssize_t n = ::pread(fd, buf.data(), std::min<size_t>(buf.size(), static_cast<size_t>(hole - p)), p);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                h ^= buf[static_cast<size_t>(i)];
                h *= 1099511628211ull;
            }
            p += n;
        }
        at = hole;
    }
    ::close(fd);
    return h;
}

// A fake machine: an unrelated system disk, and the medium under `name`
// with /dev/<name> a link to the image.
class FakeMachine {
public:
    // `roots` points the probe at this tree rather than the real /sys, /dev and mountinfo. The
    // system disk sda has 4096 sectors, and its one partition sda1 starts at sector 2048 and is
    // 2048 sectors long.
    explicit FakeMachine(const fs::path& root) : root_(root) {
        roots.sysRoot = (root / "sys").string();
        roots.devRoot = (root / "dev").string();
        roots.mountInfo = (root / "mountinfo").string();
        fs::create_directories(root / "dev");
        // The system disk: readable, all zeros, mounted at / without index files.
        const fs::path sda = root / "sys" / "block" / "sda";
        WriteText(sda / "size", "4096\n");
        WriteText(sda / "removable", "0\n");
        WriteText(sda / "dev", "8:0\n");
        WriteText(sda / "sda1" / "partition", "1\n");
        WriteText(sda / "sda1" / "start", "2048\n");
        WriteText(sda / "sda1" / "size", "2048\n");
        WriteText(sda / "sda1" / "dev", "8:1\n");
        {
            // /dev/sda is a real file of 4096 * 512 zero bytes, so reads of the system disk
            // succeed.
            std::ofstream f(root / "dev" / "sda", std::ios::binary);
            f << std::string(4096 * 512, '\0');
        }
        fs::create_directories(root / "rootfs");
        // The base table is kept in mountinfo_, so that Attach and Detach can rewrite the file
        // from it rather than appending to it.
        mountinfo_ = "22 1 8:1 / " + (root / "rootfs").string() + " rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                     "23 22 0:21 / /proc rw - proc proc rw\n";
        WriteText(root / "mountinfo", mountinfo_);
    }

    // Attaches a generated medium as it would appear on this machine.
    void Attach(const dvrgen::MediaManifest& m, int partitions = 2) {
        // A disk medium appears as sdx with partitions and a mounted index partition. Any other
        // kind appears as mmcblk0 with neither.
        const bool disk = m.kind == dvrgen::MediaKind::kDisk;
        name_ = disk ? "sdx" : "mmcblk0";
        const fs::path dev = root_ / "sys" / "block" / name_;
        // Sizes and starts are written in 512-byte sectors, rounded down. For example, an
        // imageSize of 1048576 gives "2048".
        WriteText(dev / "size", std::to_string(m.imageSize / 512) + "\n");
        WriteText(dev / "removable", "1\n");
        WriteText(dev / "dev", disk ? "8:32\n" : "179:0\n");
        WriteText(dev / "queue" / "logical_block_size", "512\n");
        if (disk) {
            WriteText(dev / "sdx1" / "partition", "1\n");
            WriteText(dev / "sdx1" / "start", std::to_string(m.indexPartStart / 512) + "\n");
            WriteText(dev / "sdx1" / "size", std::to_string(m.indexPartSize / 512) + "\n");
            WriteText(dev / "sdx1" / "dev", "8:33\n");
            // With `partitions` below 2, only the index partition sdx1 is listed.
            if (partitions >= 2) {
                WriteText(dev / "sdx2" / "partition", "2\n");
                WriteText(dev / "sdx2" / "start", std::to_string(m.ringStart / 512) + "\n");
                WriteText(dev / "sdx2" / "size", std::to_string(m.ringLength / 512) + "\n");
                WriteText(dev / "sdx2" / "dev", "8:34\n");
            }
            // The table is rebuilt from the base one, with the index partition mounted at
            // m.indexDir.
            WriteText(root_ / "mountinfo",
                      mountinfo_ + "40 22 8:33 / " + m.indexDir + " rw,nosuid - vfat /dev/sdx1 rw\n");
        }
        // std::filesystem::create_symlink throws if the node already exists, so a second Attach
        // needs a Detach first.
        fs::create_symlink(m.imagePath, DevPath());
    }

    // Pulls the medium: its node and its /sys entry go.
    void Detach() {
        // An error_code is used so that removing entries that are already gone does not throw.
        std::error_code ec;
        fs::remove(DevPath(), ec);
        fs::remove_all(root_ / "sys" / "block" / name_, ec);
        WriteText(root_ / "mountinfo", mountinfo_);
    }

    // The name is the one set by the last Attach.
    std::string DevPath() const { return (root_ / "dev" / name_).string(); }

    platform::DeviceProbeRoots roots;

private:
    fs::path root_;
    std::string name_;
    std::string mountinfo_;
};

// What the dispatcher reports through the device callback.
class DeviceEvents {
public:
    // The path is copied into a string. hasPath tells a null path apart from an empty one.
    struct Event {
        uint32_t type;
        std::string path;
        bool hasPath;
        uint32_t state;
    };
    // The callback is static, so it can be handed over as a plain function pointer. It appends
    // under the lock and wakes any WaitFor.
    static void Callback(uint32_t type, const char* path, uint32_t state) {
        std::lock_guard<std::mutex> g(M());
        Events().push_back({type, path ? path : "", path != nullptr, state});
        Cv().notify_all();
    }
    static void Clear() {
        std::lock_guard<std::mutex> g(M());
        Events().clear();
    }
    // Waits until `count` events came (a generous bound keeps a broken build from hanging).
    static std::vector<Event> WaitFor(size_t count) {
        std::unique_lock<std::mutex> g(M());
        // After the 30-second bound, the wait returns even with fewer events. The caller must
        // check the size of the returned copy.
        Cv().wait_for(g, std::chrono::seconds(30), [count] { return Events().size() >= count; });
        return Events();
    }
    static std::vector<Event> Snapshot() {
        std::lock_guard<std::mutex> g(M());
        return Events();
    }

private:
    // These are function-local statics, shared by every test in the process, so tests call Clear
    // to start from an empty list.
    static std::mutex& M() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& Cv() {
        static std::condition_variable c;
        return c;
    }
    static std::vector<Event>& Events() {
        static std::vector<Event> e;
        return e;
    }
};

}  // namespace devtest
