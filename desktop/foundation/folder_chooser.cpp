/*
 * Supplies the folder chooser in use: a built-in one backed by wxDirDialog, or one a test
 * installed through SetFolderChooser.
 */
#include "folder_chooser.h"

#include <wx/dirdlg.h>

namespace kestrova {

namespace {

class WxFolderChooser final : public FolderChooser {
public:
    bool ChooseFolder(wxWindow* parent, std::wstring* path) override {
        wxDirDialog dlg(parent, wxEmptyString, wxEmptyString, wxDD_DEFAULT_STYLE);
        // Cancelling leaves *path untouched.
        if (dlg.ShowModal() != wxID_OK) return false;
        *path = dlg.GetPath().ToStdWstring();
        return true;
    }
};

// Not owned; null selects the built-in chooser.
FolderChooser* g_folderChooser = nullptr;

}  // namespace

FolderChooser& FolderChoosers() {
    static WxFolderChooser standard;
    return g_folderChooser ? *g_folderChooser : standard;
}

void SetFolderChooser(FolderChooser* chooser) { g_folderChooser = chooser; }

}  // namespace kestrova
