#include "desktop_services.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string_view>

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

bool ProbeBlockDevices() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block", ec)) {
        const std::string name = entry.path().filename().string();
        const std::string_view n(name);
        if (n.starts_with("loop") || n.starts_with("ram") || n.starts_with("zram")) continue;
        const std::string dev = "/dev/" + name;
        const int fd = ::open(dev.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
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
