#pragma once
// Things the main window asks the desktop it runs on, behind small interfaces
// so that tests can answer them: the file chooser and the raw-device check.
#include <string>

#include <platform/device_probe.h>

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

// What the drives that the playback library searches for a DVR disk or card
// (loop-attached images included) allow this process.
enum class RawDeviceAccess {
    NoDevice,     // none opens for reading, and none could be a DVR disk or card
    NotReadable,  // none opens for reading, but one could be a DVR disk or card
    Readable,     // at least one opens for reading: the library searches them
};
// A drive could be a DVR disk or card when a mounted volume on it holds
// `timeindex`, or when it is removable media (a card, a removable drive, an
// attached image) that the running system does not use: nothing on it is
// mounted or built upon. A system disk that cannot be opened is no reason to
// ask for read permission.
RawDeviceAccess ProbeRawDeviceAccess(const platform::DeviceProbeRoots& roots);
// With the machine's roots, or those a test gave (null restores the machine's).
RawDeviceAccess RawDevices();
void SetDeviceProbeRootsForTesting(const platform::DeviceProbeRoots* roots);

}  // namespace kestrova
