#pragma once
// What the machine has in block devices and mounts, for the sources that read
// DVR disks and cards. The roots are parameters so that tests run on fake
// trees and image files.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct BlockPartition {
    std::string name;       // "sdb1"
    std::string devPath;    // "<dev root>/sdb1"
    int number = 0;         // partition number (1..)
    uint64_t startBytes = 0;
    uint64_t sizeBytes = 0;
    uint32_t major = 0, minor = 0;
};

struct BlockDevice {
    std::string name;       // "sdb"
    std::string devPath;    // "<dev root>/sdb"
    bool removable = false;
    uint64_t sizeBytes = 0;
    uint32_t logicalSectorSize = 512;
    uint32_t major = 0, minor = 0;
    // Another block device (device-mapper, RAID) is built on the drive or on
    // one of its partitions: the drive is in use, whether mounted or not.
    bool held = false;
    std::vector<BlockPartition> partitions;  // by partition number
};

struct MountPoint {
    uint32_t major = 0, minor = 0;
    std::string source;      // device or source text, unescaped
    std::string mountPoint;  // unescaped
    std::string fsType;
};

struct DeviceProbeRoots {
    std::string sysRoot = "/sys";
    std::string devRoot = "/dev";
    std::string mountInfo = "/proc/self/mountinfo";
};

class DeviceProbe {
public:
    virtual ~DeviceProbe() = default;
    // Whole disks by name: loop devices with a backing file count (disk and card
    // images are examined that way); ram, zram, device-mapper and md devices do not.
    virtual std::vector<BlockDevice> ListBlockDevices() = 0;
    virtual std::vector<MountPoint> ListMounts() = 0;
    // Size and logical sector size of a block device or image file.
    virtual bool DeviceSize(const std::string& devPath, uint64_t* bytes, uint32_t* sectorSize) = 0;
    // "Administrator" for raw access: can this process open it for reading.
    virtual bool CanOpenForReading(const std::string& devPath) = 0;
};

// The probe over /sys, /dev and mountinfo (or the given roots).
std::unique_ptr<DeviceProbe> MakeSystemDeviceProbe(const DeviceProbeRoots& roots = {});

// Parses mountinfo text (octal escapes such as \040 undone).
std::vector<MountPoint> ParseMountInfo(const std::string& text);

}  // namespace platform
