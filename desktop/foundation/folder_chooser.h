#pragma once
// The folder picker behind a small interface so that tests can answer it.
#include <string>

class wxWindow;

namespace kestrova {

class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // True with the chosen folder's path; false when cancelled.
    virtual bool ChooseFolder(wxWindow* parent, std::wstring* path) = 0;
};

// The chooser in use: wxDirDialog unless a test installed another.
FolderChooser& FolderChoosers();
// Installs a chooser (not owned); null restores the wxDirDialog one.
void SetFolderChooser(FolderChooser* chooser);

}  // namespace kestrova
