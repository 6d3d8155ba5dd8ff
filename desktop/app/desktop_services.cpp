#include "desktop_services.h"

#include <platform/device_probe.h>

#include <atomic>
#include <memory>
#include <mutex>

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
std::mutex g_checkLock;
std::function<bool()> g_rawCheck;

// The drives the playback library's search reads (loop-attached images
// included): one of them must open for reading.
bool ProbeBlockDevices() {
    const std::unique_ptr<platform::DeviceProbe> probe = platform::MakeSystemDeviceProbe();
    for (const platform::BlockDevice& dev : probe->ListBlockDevices()) {
        if (probe->CanOpenForReading(dev.devPath)) return true;
    }
    return false;
}

}  // namespace

FileChooser& FileChoosers() {
    static WxFileChooser wx;
    FileChooser* c = g_chooser.load();
    return c ? *c : wx;
}

void SetFileChooser(FileChooser* chooser) { g_chooser.store(chooser); }

bool CanReadRawDevices() {
    std::function<bool()> check;
    {
        std::lock_guard<std::mutex> lk(g_checkLock);
        check = g_rawCheck;
    }
    return check ? check() : ProbeBlockDevices();
}

void SetRawDeviceCheckForTesting(std::function<bool()> check) {
    std::lock_guard<std::mutex> lk(g_checkLock);
    g_rawCheck = std::move(check);
}

}  // namespace kestrova
