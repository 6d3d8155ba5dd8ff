#include "desktop_services.h"

#include <platform/device_probe.h>

#include <atomic>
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

RawDeviceAccess ProbeRawDeviceAccess(const platform::DeviceProbeRoots& roots) {
    const std::unique_ptr<platform::DeviceProbe> probe = platform::MakeSystemDeviceProbe(roots);
    const std::vector<platform::BlockDevice> devices = probe->ListBlockDevices();
    if (devices.empty()) return RawDeviceAccess::NoDevice;
    for (const platform::BlockDevice& dev : devices) {
        if (probe->CanOpenForReading(dev.devPath)) return RawDeviceAccess::Readable;
    }
    return RawDeviceAccess::NotReadable;
}

RawDeviceAccess RawDevices() {
    platform::DeviceProbeRoots roots;
    {
        std::lock_guard<std::mutex> lk(g_rootsLock);
        if (g_testRoots) roots = *g_testRoots;
    }
    return ProbeRawDeviceAccess(roots);
}

void SetDeviceProbeRootsForTesting(const platform::DeviceProbeRoots* roots) {
    std::lock_guard<std::mutex> lk(g_rootsLock);
    if (roots) g_testRoots = *roots;
    else g_testRoots.reset();
}

}  // namespace kestrova
