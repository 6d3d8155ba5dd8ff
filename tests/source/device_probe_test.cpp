// The device probe on a fake /sys, /dev and mountinfo.
#include <gtest/gtest.h>
#include <platform/device_probe.h>

#include <filesystem>
#include <fstream>

#include "source_test_util.h"

namespace {

namespace fs = std::filesystem;

// Creates any missing parent folders first, so each fake sysfs attribute can be written at any
// depth in one call.
void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

class DeviceProbeTest : public ::testing::Test {
protected:
    // The tree holds sdb (removable, with sdb2 written before sdb1), nvme0n1, and five other
    // disks. The tests expect only loop1, nvme0n1 and sdb to be listed, so loop0 (size 0), ram0,
    // dm-0 and sr0 must be dropped by the probe.
    void SetUp() override {
        const fs::path root = dir.Path();
        const fs::path block = root / "sys" / "block";
        Write(block / "sdb" / "size", "2048\n");
        Write(block / "sdb" / "removable", "1\n");
        Write(block / "sdb" / "dev", "8:16\n");
        Write(block / "sdb" / "queue" / "logical_block_size", "512\n");
        Write(block / "sdb" / "sdb2" / "partition", "2\n");
        Write(block / "sdb" / "sdb2" / "start", "1024\n");
        Write(block / "sdb" / "sdb2" / "size", "1024\n");
        Write(block / "sdb" / "sdb2" / "dev", "8:18\n");
        Write(block / "sdb" / "sdb1" / "partition", "1\n");
        Write(block / "sdb" / "sdb1" / "start", "64\n");
        Write(block / "sdb" / "sdb1" / "size", "960\n");
        Write(block / "sdb" / "sdb1" / "dev", "8:17\n");
        // A single entry under holders is enough for sdb to be reported as held.
        Write(block / "sdb" / "holders" / "x", "");
        Write(block / "nvme0n1" / "size", "4096\n");
        Write(block / "nvme0n1" / "removable", "0\n");
        Write(block / "nvme0n1" / "queue" / "logical_block_size", "4096\n");
        // nvme0n1 must still count as held, because a holder sits under its partition nvme0n1p2.
        fs::create_directories(block / "nvme0n1" / "holders");  // empty: nothing built on the drive itself
        Write(block / "nvme0n1" / "nvme0n1p2" / "partition", "2\n");
        Write(block / "nvme0n1" / "nvme0n1p2" / "holders" / "dm-0", "");  // but on its partition
        Write(block / "loop0" / "size", "0\n");
        Write(block / "loop1" / "size", "8\n");
        Write(block / "ram0" / "size", "100\n");
        Write(block / "dm-0" / "size", "100\n");
        Write(block / "sr0" / "size", "100\n");
        // The device node is an image file here.
        fs::create_directories(root / "dev");
        // The node is a 1536-byte image while sysfs claims 2048 sectors, so DeviceSize results
        // show they come from the node itself.
        std::vector<uint8_t> image(3 * 512, 0);
        srctest::WriteBytes((root / "dev" / "sdb").string(), image);
        // Besides the sda1 root and the proc entry, the text has a mount point with an escaped
        // space and a garbage line. Only three mounts are expected, so the garbage line must be
        // skipped.
        Write(root / "mountinfo",
              "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
              "40 22 8:17 / /media/u/DVR\\040DISK rw,nosuid master:2 shared:7 - vfat /dev/sdb1 rw,uid=1000\n"
              "garbage line\n"
              "41 22 0:5 / /proc rw - proc proc rw\n");
        // Every path the probe reads is redirected into the temporary tree.
        roots.sysRoot = (root / "sys").string();
        roots.devRoot = (root / "dev").string();
        roots.mountInfo = (root / "mountinfo").string();
    }

    srctest::TempDir dir;
    platform::DeviceProbeRoots roots;
};

TEST_F(DeviceProbeTest, ListsWholeDisksWithPartitions) {
    auto probe = platform::MakeSystemDeviceProbe(roots);
    const auto devs = probe->ListBlockDevices();
    // Devices come back in name order, and only whole disks appear; partitions sit inside their
    // disk.
    ASSERT_EQ(devs.size(), 3u);  // loop1, nvme0n1, sdb
    EXPECT_EQ(devs[0].name, "loop1");
    EXPECT_FALSE(devs[0].held);
    EXPECT_EQ(devs[1].name, "nvme0n1");
    EXPECT_EQ(devs[1].logicalSectorSize, 4096u);
    EXPECT_FALSE(devs[1].removable);
    EXPECT_TRUE(devs[1].held);
    const platform::BlockDevice& sdb = devs[2];
    EXPECT_EQ(sdb.name, "sdb");
    EXPECT_EQ(sdb.devPath, roots.devRoot + "/sdb");
    EXPECT_TRUE(sdb.removable);
    EXPECT_TRUE(sdb.held);
    // Sizes are in 512-byte sectors even though nvme0n1's logical block size is 4096: 2048 × 512 =
    // 1,048,576 bytes.
    EXPECT_EQ(sdb.sizeBytes, 2048u * 512u);
    EXPECT_EQ(sdb.major, 8u);
    EXPECT_EQ(sdb.minor, 16u);
    ASSERT_EQ(sdb.partitions.size(), 2u);
    // The partitions are listed by number, although sdb2 was created before sdb1; its start is 64
    // × 512 = 32768 bytes.
    EXPECT_EQ(sdb.partitions[0].number, 1);
    EXPECT_EQ(sdb.partitions[0].startBytes, 64u * 512u);
    EXPECT_EQ(sdb.partitions[1].name, "sdb2");
    EXPECT_EQ(sdb.partitions[1].startBytes, 1024u * 512u);
    EXPECT_EQ(sdb.partitions[1].sizeBytes, 1024u * 512u);
    EXPECT_EQ(sdb.partitions[1].minor, 18u);
}

TEST_F(DeviceProbeTest, ReadsMountInfo) {
    auto probe = platform::MakeSystemDeviceProbe(roots);
    const auto mounts = probe->ListMounts();
    ASSERT_EQ(mounts.size(), 3u);
    // The octal escape \040 in mountinfo becomes a space.
    EXPECT_EQ(mounts[1].mountPoint, "/media/u/DVR DISK");
    EXPECT_EQ(mounts[1].fsType, "vfat");
    EXPECT_EQ(mounts[1].source, "/dev/sdb1");
    EXPECT_EQ(mounts[1].major, 8u);
    EXPECT_EQ(mounts[1].minor, 17u);
}

TEST_F(DeviceProbeTest, SizesOfImagesAndMissingNodes) {
    auto probe = platform::MakeSystemDeviceProbe(roots);
    uint64_t bytes = 0;
    uint32_t sector = 0;
    ASSERT_TRUE(probe->DeviceSize(roots.devRoot + "/sdb", &bytes, &sector));
    EXPECT_EQ(bytes, 3u * 512u);
    EXPECT_EQ(sector, 512u);
    EXPECT_TRUE(probe->CanOpenForReading(roots.devRoot + "/sdb"));
    EXPECT_FALSE(probe->DeviceSize(roots.devRoot + "/sdz", &bytes, &sector));
    EXPECT_FALSE(probe->CanOpenForReading(roots.devRoot + "/sdz"));
    // A directory is refused even though it exists.
    EXPECT_FALSE(probe->DeviceSize(roots.devRoot, &bytes, &sector));  // a directory
}

TEST_F(DeviceProbeTest, MissingRootsGiveNothing) {
    // Absent roots give empty lists rather than a failure.
    platform::DeviceProbeRoots none{dir.File("nosys"), dir.File("nodev"), dir.File("nomountinfo")};
    auto probe = platform::MakeSystemDeviceProbe(none);
    EXPECT_TRUE(probe->ListBlockDevices().empty());
    EXPECT_TRUE(probe->ListMounts().empty());
}

TEST(MountInfo, MalformedLinesAreSkipped) {
    // Only the fourth line survives. The first has no "-" separator, the second has a non-numeric
    // major:minor, and the third has nothing after the separator. The fourth ends in a backslash
    // with no octal digits, which stays literal.
    const auto mounts = platform::ParseMountInfo(
        "1 2 3 4 5 6 7\n"
        "1 2 x:y / /a rw - ext4 /dev/x rw\n"
        "1 2 8:1 / /b rw -\n"
        "1 2 8:1 / /tail\\ rw - ext4 /dev/x rw\n"
        "\n");
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0].mountPoint, "/tail\\");
}

}  // namespace
