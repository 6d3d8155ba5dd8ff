// A generated recording in the real main window with the real libraries: the
// find dialog's date and time jump starts at the recording's first time and
// finds it, and snapshots are named after the recording's car id.
#include <filesystem>

#include <wx/datectrl.h>
#include <wx/timectrl.h>

#include <dvrgen/dvrgen.h>

#include "app_config.h"
#include "desktop_services.h"
#include "find_play_dlg.h"
#include "library_binding.h"
#include "main_dlg.h"
#include "main_globals.h"
#include "skin_resources.h"
#include "text_helpers.h"
#include "tools_test_support.h"

#include "../support/scripted_chooser.h"

using namespace kestrova;
using namespace toolstest;
namespace fs = std::filesystem;

namespace {

// Registering the wx environment at static initialisation puts it in place before gtest runs any
// test; the pointer is kept only so the call has somewhere to go.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

using wxtest::ScriptedChooser;

// All tests share one main window, one message box recorder, one scripted chooser and one
// generated recording, set up once for the suite.
class RecordingInMainWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The services are installed before the window is built, so any message box or file choice
        // it makes goes to the recorders.
        SetMessageBoxService(&boxes);
        SetFileChooser(&chooser);
        SetSkinResourceDir(wxString(KESTROVA_SOURCE_DIR "/desktop/res"));
        SetExecutableDirectoryForTesting(KESTROVA_BIN_DIR);
        ResetMainGlobalsForTesting();
        dvrgen::Spec s;
        s.version = 4;
        s.channels = 4;
        s.resCode = 6;
        s.gops = 6;
        s.gopVariants = 2;
        s.crf = 40;
        s.startTime = 1700002797u;  // 57 s past a minute
        s.carId = "KV-0042";
        recording = dvrgen::EnsureFixture(s, KESTROVA_FIXTURE_DIR, "desktop_tools_recording");
        snapshots = fs::path(KESTROVA_FIXTURE_DIR) / "desktop_tools_recording_pic";
        dlg = new COmbrantDlg(nullptr);
        dlg->SetClientSize(1000, 640);
        dlg->Show();
        // The wait ends on a started library or a window that closed. Its result is not checked
        // here; SetUp asserts the started library, so a failed start fails each test instead.
        PumpUntil([] { return dlg->IsLibraryStarted() || !dlg->IsShown(); }, 10000);
    }

    static void TearDownTestSuite() {
        if (dlg) {
            // Pumping after Destroy lets the pending deletion run before the services are reset to
            // null.
            dlg->Destroy();
            Pump(100);
            dlg = nullptr;
        }
        SetMessageBoxService(nullptr);
        SetFileChooser(nullptr);
        SetExecutableDirectoryForTesting("");
    }

    void SetUp() override {
        ASSERT_TRUE(fs::exists(KESTROVA_BIN_DIR "/utilities/libDunmoro.so")) << "the playback library is not built";
        ASSERT_TRUE(fs::exists(KESTROVA_BIN_DIR "/utilities/libTelvask.so")) << "the export library is not built";
        ASSERT_TRUE(dlg->IsLibraryStarted());
        // Cleared per test so each one sees only its own message boxes.
        boxes.Clear();
    }

    // Opens the recording and waits until it plays.
    static bool Open() {
        // The chooser hands this path to the file dialog that IDC_BTN_FILE opens. It is cleared
        // afterwards so a later chooser call does not get the same path. True only if playback
        // reaches state 2 with idle commands within 15 s and the opened path is the recording's.
        chooser.next = Utf8ToWide(recording.dvrPath);
        dlg->ProcessMenuCommand(IDC_BTN_FILE);
        chooser.next.clear();
        return PumpUntil([&] { return dlg->GetPlaybackUiState() == 2 && dlg->CommandsIdle(); }, 15000) &&
               dlg->GetOpenedPath() == Utf8ToWide(recording.dvrPath);
    }

    static inline COmbrantDlg* dlg = nullptr;
    static inline RecordingBoxes boxes;
    static inline ScriptedChooser chooser;
    static inline dvrgen::Manifest recording;
    static inline fs::path snapshots;
};

TEST_F(RecordingInMainWindow, JumpFieldsStartAtTheFirstTimeAndFindIt) {
    ASSERT_TRUE(Open());
    dlg->ProcessMenuCommand(ID_FIND_AND_PLAY);
    CFindLocateDlg* find = dlg->FindDialog();
    ASSERT_NE(find, nullptr);
    ASSERT_TRUE(find->IsShown());
    ASSERT_TRUE(PumpUntil([&] { return !find->IsListBusy() && !find->ListRows().empty(); }, 10000));
    Pump(50);
    // firstUnit counts from 1, hence the -1; at() throws rather than reading past the list.
    const uint32_t first = recording.units.at(recording.firstUnit - 1).time;
    const wxDateTime d = find->JumpDate()->GetValue();
    const wxDateTime t = find->JumpTime()->GetValue();
    // wxDateTime months count from 0, so +1 gives the calendar month for UtcToEpoch.
    EXPECT_EQ(UtcToEpoch(d.GetYear(), d.GetMonth() + 1, d.GetDay(), t.GetHour(), t.GetMinute(), t.GetSecond()),
              static_cast<int64_t>(first));

    find->OnJumpToDate();
    EXPECT_TRUE(boxes.Texts().empty()) << WideToUtf8(boxes.Texts().empty() ? L"" : boxes.Texts()[0]);
    EXPECT_FALSE(find->IsShown());  // the jump seeks and closes the dialog
}

TEST_F(RecordingInMainWindow, SnapshotNamesCarryTheCarId) {
    fs::remove_all(snapshots);
    fs::create_directories(snapshots);
    JpegDir = Utf8ToWide(snapshots.string());
    ASSERT_TRUE(Open());
    dlg->TakeSnapshot(0);
    fs::path saved;
    // The folder was emptied first, so any file that appears is the snapshot.
    ASSERT_TRUE(PumpUntil(
        [&] {
            for (const auto& e : fs::directory_iterator(snapshots)) saved = e.path();
            return !saved.empty();
        },
        15000))
        << "no snapshot";
    // rfind at position 0 returning 0 is a prefix test on the file name.
    EXPECT_EQ(saved.filename().string().rfind("KV-0042_", 0), 0u) << saved;
    EXPECT_EQ(saved.extension(), ".jpg");
}

}  // namespace
