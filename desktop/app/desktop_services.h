#pragma once
// Things the main window asks the desktop it runs on, behind small interfaces
// so that tests can answer them: the file chooser and the raw-device check.
#include <functional>
#include <string>

class wxWindow;

namespace kestrova {

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // An open-file dialog. `filter` is in wxWidgets' form
    // ("Name (*.x)|*.x|..."). True with the chosen path; false when cancelled.
    virtual bool ChooseFileToOpen(wxWindow* parent, const std::wstring& defaultExtension,
                                  const std::wstring& initialName, const std::wstring& filter,
                                  std::wstring* path) = 0;
};

// The chooser in use: wxFileDialog unless a test installed another.
FileChooser& FileChoosers();
// Installs a chooser (not owned); null restores the wxFileDialog one.
void SetFileChooser(FileChooser* chooser);

// Whether this process may read the DVR's disk or card directly: it can open
// for reading one of the drives that the playback library searches. A test
// may replace the check (an empty function restores it).
bool CanReadRawDevices();
void SetRawDeviceCheckForTesting(std::function<bool()> check);

}  // namespace kestrova
