// Closing the program while a tool dialog's work runs: a list being filled
// and an export on the library's extract thread. The end must be clean (no
// thread left, no use after free: the sanitizers watch) and the cut export's
// files closed.
#include <filesystem>
#include <fstream>

#include <wx/checkbox.h>
#include <wx/textctrl.h>

#include <dvrgen/dvrgen.h>

#include "desktop_services.h"
#include "export_dlg.h"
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

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

using wxtest::ScriptedChooser;

TEST(ToolsShutdown, ClosingDuringAListFillAndAnExportEndsCleanly) {
    // Built with this test: missing libraries are a broken fixture.
    ASSERT_TRUE(fs::exists(KESTROVA_BIN_DIR "/utilities/libDunmoro.so") &&
                fs::exists(KESTROVA_BIN_DIR "/utilities/libTelvask.so"))
        << "the playback and export libraries are missing from " KESTROVA_BIN_DIR;
    RecordingBoxes boxes;
    ScriptedChooser chooser;
    SetMessageBoxService(&boxes);
    SetFileChooser(&chooser);
    SetSkinResourceDir(wxString(KESTROVA_SOURCE_DIR "/desktop/res"));
    SetExecutableDirectoryForTesting(KESTROVA_BIN_DIR);
    ResetMainGlobalsForTesting();

    dvrgen::Recipe s;
    s.version = 4;
    s.channels = 4;
    s.resCode = 6;
    s.gops = 60;
    s.gopVariants = 2;
    s.carId = "KV-CLOSE";
    dvrgen::Manifest m;
    try {
        m = dvrgen::EnsureFixture(s, KESTROVA_FIXTURE_DIR, "desktop_tools_close");
    } catch (const std::exception& e) {
        FAIL() << "no fixture: " << e.what();
    }

    auto* dlg = new COmbrantDlg(nullptr);
    dlg->SetClientSize(1000, 640);
    dlg->Show();
    ASSERT_TRUE(PumpUntil([&] { return dlg->IsLibraryStarted(); }, 10000));
    chooser.next = Utf8ToWide(m.dvrPath);
    dlg->ProcessMenuCommand(IDC_BTN_FILE);
    ASSERT_TRUE(PumpUntil([&] { return dlg->GetPlaybackUiState() == 2 && dlg->CommandsIdle(); }, 15000));

    // An export of the whole recording, and a list started right before the end.
    ASSERT_EQ(dlg->OnOpenExportDialog(), 0);
    CDateTimePicker* ex = dlg->ExportDialog();
    ASSERT_NE(ex, nullptr);
    const fs::path out = fs::path(KESTROVA_FIXTURE_DIR) / "desktop_tools_close_out";
    fs::remove_all(out);
    ex->TargetEdit()->SetValue(wxString::FromUTF8(out.string()));
    ex->Check(CDateTimePicker::IDC_CHECK_MOV)->SetValue(false);
    ex->OnStart();
    ASSERT_TRUE(ex->IsExporting()) << (boxes.Texts().empty() ? "" : WideToUtf8(boxes.Texts()[0]));
    // A list thread starts too, and the window closes at once, while the
    // extraction runs (a raw copy is fast: it may also be over already).
    dlg->ProcessMenuCommand(ID_FIND_AND_PLAY);
    ASSERT_NE(dlg->FindDialog(), nullptr);

    dlg->Close(true);  // the end of the main window: threads, library, export
    EXPECT_FALSE(dlg->FindDialog()->IsListBusy());
    EXPECT_FALSE(lib::zIsExtractOpened());
    dlg->Destroy();
    Pump(200);

    // Whatever part was written, the copy's index is closed: a closing unit
    // at the end of the data and the unit count in the header.
    fs::path data, index;
    if (fs::exists(out))
        for (const auto& e : fs::directory_iterator(out)) {
            if (e.path().extension() == ".dvr") data = e.path();
            if (e.path().extension() == ".inx") index = e.path();
        }
    if (!index.empty()) {
        std::ifstream in(index, std::ios::binary);
        std::vector<uint8_t> inx((std::istreambuf_iterator<char>(in)), {});
        ASSERT_GE(inx.size(), 32u);
        EXPECT_EQ(inx.size() % 16, 0u);
        uint32_t count = 0;
        std::memcpy(&count, inx.data() + 8, 4);
        EXPECT_EQ(count, inx.size() / 16 - 1);
        uint64_t end = 0;
        std::memcpy(&end, inx.data() + inx.size() - 8, 8);
        EXPECT_EQ(end, fs::file_size(data));
    }
    SetMessageBoxService(nullptr);
    SetFileChooser(nullptr);
    SetExecutableDirectoryForTesting("");
}

}  // namespace
