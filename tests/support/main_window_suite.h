// The main window as the program builds it, for the suites that test it whole
// with the real libraries of the build: built once a suite, closed (library
// released, threads joined) and destroyed as the program ends. The test's
// message boxes and file chooser answer in place of the user's.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "desktop_services.h"
#include "library_binding.h"
#include "main_dlg.h"
#include "main_globals.h"
#include "message_box.h"
#include "scripted_chooser.h"
#include "wx_test_env.h"

namespace wxtest {

struct MainWindowStart {
    int width = 1000;
    int height = 640;
    bool atOrigin = false;       // moved to the screen's corner
    bool waitForPaint = false;   // shown and painted before the start is awaited
    int startMs = 10000;         // how long the library start may take
};

class MainWindowSuite : public ::testing::Test {
protected:
    // The test's services and the build's executable folder; whether the
    // build put both libraries there.
    static void UseTestServices(bool withFileChooser = true) {
        kestrova::SetMessageBoxService(&boxes);
        if (withFileChooser) kestrova::SetFileChooser(&chooser);
        kestrova::SetExecutableDirectoryForTesting(KESTROVA_BIN_DIR);
        kestrova::ResetMainGlobalsForTesting();
        haveLibraries = std::filesystem::exists(KESTROVA_BIN_DIR "/utilities/libDunmoro.so") &&
                        std::filesystem::exists(KESTROVA_BIN_DIR "/utilities/libTelvask.so");
    }

    // Builds and shows the window and waits until its library has started
    // (or the window gave up and hid).
    static void OpenMainWindow(const MainWindowStart& start = {}) {
        dlg = new COmbrantDlg(nullptr);
        dlg->SetClientSize(start.width, start.height);
        if (start.atOrigin) dlg->Move(0, 0);
        if (start.waitForPaint) {
            ShowAndWait(dlg);
        } else {
            dlg->Show();
        }
        PumpUntil([] { return dlg->IsLibraryStarted() || !dlg->IsShown(); }, start.startMs);
    }

    // As the program ends: closed first, then destroyed; the services go back
    // to the program's own. `shutdownOnly` ends the window's work without the
    // close event.
    static void CloseMainWindow(bool shutdownOnly = false) {
        if (dlg) {
            if (shutdownOnly) {
                dlg->Shutdown();
            } else {
                dlg->Close();
            }
            dlg->Destroy();
            Pump(100);
            dlg = nullptr;
        }
        kestrova::SetMessageBoxService(nullptr);
        kestrova::SetFileChooser(nullptr);
        kestrova::SetExecutableDirectoryForTesting("");
    }

    static inline COmbrantDlg* dlg = nullptr;
    static inline RecordingBoxes boxes;
    static inline ScriptedChooser chooser;
    static inline bool haveLibraries = false;
};

}  // namespace wxtest
