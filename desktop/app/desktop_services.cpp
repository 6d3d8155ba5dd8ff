/*
 * Provides two process-wide services: choosing a file to open, and finding out whether raw block
 * devices can be read. FileChoosers returns the installed chooser, or else a wxWidgets open
 * dialog. RawDevices probes the system, or roots set for tests, through ProbeRawDeviceAccess. That
 * function lists the devices and mounts, then sorts the outcome into Readable, NotReadable or
 * NoDevice.
 */
#include "desktop_services.h"

#include <platform/device_probe.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <wx/filedlg.h>

namespace kestrova {

namespace {

class WxFileChooser final : public FileChooser {
public:
    bool ChooseFileToOpen(wxWindow* parent, const std::wstring& defaultExtension, const std::wstring& initialName,
                          const std::wstring& filter, std::wstring* path) override {
        wxFileDialog dlg(parent, wxFileSelectorPromptStr, wxString(), wxString(initialName), wxString(filter),
                         wxFD_OPEN);
        (void)defaultExtension;  // an open dialog names an existing file; the extension is not added
        if (dlg.ShowModal() != wxID_OK) return false;
        *path = dlg.GetPath().ToStdWstring();
        return true;
    }
};

// Storing null returns FileChoosers to the built-in dialog. The code never deletes an installed
// chooser, so its owner must keep it alive.
std::atomic<FileChooser*> g_chooser{nullptr};
std::mutex g_rootsLock;
std::optional<platform::DeviceProbeRoots> g_testRoots;

}  // namespace

FileChooser& FileChoosers() {
    static WxFileChooser wx;
    FileChooser* c = g_chooser.load();
    return c ? *c : wx;
}

void SetFileChooser(FileChooser* chooser) { g_chooser.store(chooser); }

namespace {

bool MountedOn(const platform::BlockDevice& dev, const platform::MountPoint& mount) {
    // A mount with major 0 has no block device behind it and can never match.
    if (mount.major == 0) return false;  // no block device behind it (network, memory, overlay)
    // Matches the whole device or any of its partitions, by major and minor number.
    if (dev.major == mount.major && dev.minor == mount.minor) return true;
    for (const platform::BlockPartition& part : dev.partitions) {
        if (part.major == mount.major && part.minor == mount.minor) return true;
    }
    return false;
}

// The media a DVR card comes on: flagged removable, an SD/MMC card (which the
// kernel never flags removable, its slot being what is removable), or an
// image attached as a loop device.
bool RemovableKind(const platform::BlockDevice& dev) {
    // rfind(prefix, 0)==0 is a prefix test: "mmcblk0" and "loop3" match, while "sda" matches only
    // when flagged removable.
    return dev.removable || dev.name.rfind("mmcblk", 0) == 0 || dev.name.rfind("loop", 0) == 0;
}

bool CouldBeDvrMedium(const platform::BlockDevice& dev, const std::vector<platform::MountPoint>& mounts) {
    namespace fs = std::filesystem;
    bool inUse = dev.held;
    for (const platform::MountPoint& mount : mounts) {
        if (!MountedOn(dev, mount)) continue;
        std::error_code ec;
        // A mount holding a timeindex file at its root marks a DVR disk, even when the device is
        // in use. Any other mount only marks the device as in use.
        if (fs::is_regular_file(fs::path(mount.mountPoint) / "timeindex", ec)) return true;  // a DVR disk
        inUse = true;
    }
    return !inUse && RemovableKind(dev);
}

}  // namespace

RawDeviceAccess ProbeRawDeviceAccess(const platform::DeviceProbeRoots& roots) {
    const std::unique_ptr<platform::DeviceProbe> probe = platform::MakeSystemDeviceProbe(roots);
    const std::vector<platform::BlockDevice> devices = probe->ListBlockDevices();
    const std::vector<platform::MountPoint> mounts = probe->ListMounts();
    bool candidate = false;
    for (const platform::BlockDevice& dev : devices) {
        // The first device that opens for reading ends the probe. Otherwise a free removable-kind
        // device gives NotReadable; for example, an unmounted, unreadable mmcblk0.
        if (probe->CanOpenForReading(dev.devPath)) return RawDeviceAccess::Readable;
        if (CouldBeDvrMedium(dev, mounts)) candidate = true;
    }
    return candidate ? RawDeviceAccess::NotReadable : RawDeviceAccess::NoDevice;
}

RawDeviceAccess RawDevices() {
    platform::DeviceProbeRoots roots;
    {
        std::lock_guard<std::mutex> lk(g_rootsLock);
        // The roots are copied under the lock, and the probe runs outside it.
        if (g_testRoots) roots = *g_testRoots;
    }
    return ProbeRawDeviceAccess(roots);
}

void SetDeviceProbeRootsForTesting(const platform::DeviceProbeRoots* roots) {
    std::lock_guard<std::mutex> lk(g_rootsLock);
    // The roots are copied in; null goes back to the default roots.
    if (roots) g_testRoots = *roots;
    else g_testRoots.reset();
}

}  // namespace kestrova
