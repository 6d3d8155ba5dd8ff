// The tool dialogs in the real main window with the real libraries: the time
// list of a generated recording, and a raw-copy export from the export dialog
// that opens again as a recording of its own.
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/datectrl.h>
#include <wx/textctrl.h>
#include <wx/timectrl.h>

#include <dvrgen/dvrgen.h>

#include "app_config.h"
#include "desktop_services.h"
#include "export_dlg.h"
#include "export_outputs.h"
#include "find_play_dlg.h"
#include "library_binding.h"
#include "main_dlg.h"
#include "main_globals.h"
#include "skin_resources.h"
#include "text_helpers.h"
#include "../support/main_window_suite.h"
#include "tools_test_support.h"

#include "../support/scripted_chooser.h"

using namespace kestrova;
using namespace toolstest;
namespace fs = std::filesystem;

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

using wxtest::ScriptedChooser;

std::vector<uint8_t> ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

// Video packets of a media file as ffprobe reads them; -1 when it cannot.
int ProbeVideoPackets(const fs::path& file) {
    const std::string cmd = "ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets "
                            "-of csv=p=0 '" + file.string() + "' 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    char buf[64] = {};
    const bool read = std::fgets(buf, sizeof buf, p) != nullptr;
    if (::pclose(p) != 0 || !read) return -1;
    return std::atoi(buf);
}

std::set<std::string> NamesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

class ToolsWithLibrary : public wxtest::MainWindowSuite {
protected:
    static void SetUpTestSuite() {
        UseTestServices();
        SetSkinResourceDir(wxString(KESTROVA_SOURCE_DIR "/desktop/res"));
        dvrgen::Recipe s;
        s.version = 4;
        s.channels = 4;
        s.resCode = 6;
        s.gops = 14;
        s.gopVariants = 2;
        s.startTime = 1700002790u;  // 10 s before a full hour
        s.carId = "KV/TOOLS.1";     // a '/' that must not reach a file name
        dvrgen::Recipe other;  // another format: 8 channels, GOP version 3
        other.version = 3;
        other.channels = 8;
        other.resCode = 6;
        other.gops = 9;
        other.gopVariants = 2;
        other.startTime = 1700100000u;
        other.carId = "KV-OTHER";
        try {
            recording = dvrgen::EnsureFixture(s, KESTROVA_FIXTURE_DIR, "desktop_tools_a");
            otherRecording = dvrgen::EnsureFixture(other, KESTROVA_FIXTURE_DIR, "desktop_tools_b");
        } catch (const std::exception& e) {
            fixtureError = e.what();
        }
        OpenMainWindow();
    }

    static void TearDownTestSuite() { CloseMainWindow(); }

    void SetUp() override {
        // Built with this test: missing libraries are a broken fixture.
        ASSERT_TRUE(haveLibraries) << "the playback and export libraries are missing from " KESTROVA_BIN_DIR;
        ASSERT_TRUE(fixtureError.empty()) << "no fixture: " << fixtureError;
        ASSERT_TRUE(dlg->IsLibraryStarted());
    }

    // Opens a recording and waits until it plays or at least is open.
    static bool Open(const std::string& path) {
        chooser.next = Utf8ToWide(path);
        dlg->ProcessMenuCommand(IDC_BTN_FILE);
        chooser.next.clear();
        return PumpUntil([&] { return dlg->GetPlaybackUiState() == 2 && dlg->CommandsIdle(); }, 15000) &&
               dlg->GetOpenedPath() == Utf8ToWide(path);
    }

    static bool WaitBox(const std::wstring& text, int ms = 30000) {
        return PumpUntil(
            [&] {
                const auto t = boxes.Texts();
                return std::find(t.begin(), t.end(), text) != t.end();
            },
            ms);
    }

    // Waits for a box whose text begins with `head`; its whole text, or
    // empty when none came.
    static std::wstring WaitBoxStartingWith(const std::wstring& head, int ms = 30000) {
        std::wstring found;
        PumpUntil(
            [&] {
                for (const auto& t : boxes.Texts()) {
                    if (t.rfind(head, 0) == 0) {
                        found = t;
                        return true;
                    }
                }
                return false;
            },
            ms);
        return found;
    }

    // Exports units 2 to 5 of the open recording into `out`: the raw copy,
    // and channel 1 as MOV and as AVI.
    static void StartFiveOutputExport(const fs::path& out, CDateTimePicker** dialog) {
        ASSERT_EQ(dlg->OnOpenExportDialog(), 0);
        CDateTimePicker* ex = dlg->ExportDialog();
        ASSERT_NE(ex, nullptr);
        ex->TargetEdit()->SetValue(wxString::FromUTF8(out.string()));
        ex->Check(CDateTimePicker::IDC_CHECK_RAW)->SetValue(true);
        ex->Check(CDateTimePicker::IDC_CHECK_MOV)->SetValue(true);
        ex->Check(CDateTimePicker::IDC_CHECK_AVI)->SetValue(true);
        ex->Check(CDateTimePicker::IDC_CHECK_CH1)->SetValue(true);
        ASSERT_TRUE(ex->SetTrackbarUnit(CDateTimePicker::IDC_START_BAR, 2));
        ASSERT_TRUE(ex->SetTrackbarUnit(CDateTimePicker::IDC_END_BAR, 6));
        boxes.Clear();
        ex->OnStart();
        ASSERT_TRUE(ex->IsExporting()) << WideToUtf8(boxes.Texts().empty() ? L"" : boxes.Texts()[0]);
        *dialog = ex;
    }

    // A fresh folder of the fixtures with an empty "out" folder in it and a
    // copy of the recording as <stem>.dvr and <stem>.inx, for a test that
    // damages its own copy.
    struct RecordingCopy {
        fs::path dir, data, index;
    };
    static RecordingCopy CopyTheRecording(const std::string& folder, const std::string& stem) {
        RecordingCopy c{fs::path(KESTROVA_FIXTURE_DIR) / folder, {}, {}};
        fs::remove_all(c.dir);
        fs::create_directories(c.dir / "out");
        c.data = c.dir / (stem + ".dvr");
        c.index = c.dir / (stem + ".inx");
        fs::copy_file(recording.dvrPath, c.data);
        fs::copy_file(recording.inxPath, c.index);
        return c;
    }

    static inline dvrgen::Manifest recording;
    static inline dvrgen::Manifest otherRecording;
    static inline std::string fixtureError;
};

TEST_F(ToolsWithLibrary, TimeListOfAGeneratedRecording) {
    ASSERT_TRUE(Open(recording.dvrPath));
    dlg->ProcessMenuCommand(ID_FIND_AND_PLAY);
    CFindLocateDlg* find = dlg->FindDialog();
    ASSERT_NE(find, nullptr);
    EXPECT_TRUE(find->IsShown());
    ASSERT_TRUE(PumpUntil([&] { return !find->IsListBusy() && !find->ListRows().empty(); }, 10000));
    Pump(50);
    const auto rows = find->ListRows();
    // The first unit, and the unit on the full hour; no events in a file pair.
    std::vector<std::pair<std::wstring, std::wstring>> expected;
    for (size_t i = 0; i < recording.units.size(); ++i) {
        const auto& u = recording.units[i];
        if (i == 0 || u.time % 3600 == 0) expected.push_back({RowTimeText(u.time), std::to_wstring(u.offset)});
    }
    ASSERT_EQ(expected.size(), 2u) << "the fixture should cross a full hour";
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][0], expected[i].first);
        EXPECT_EQ(rows[i][1], expected[i].second);
        EXPECT_EQ(rows[i][2], Lang(StrId::IDS_STRING451));
    }
    // The event list of a file pair stays empty, and says why in its place.
    find->OnEventRadio();
    ASSERT_TRUE(PumpUntil([&] { return !find->IsListBusy(); }, 5000));
    Pump(50);
    EXPECT_TRUE(find->ListRows().empty());
    EXPECT_EQ(find->ListNotice(), Lang(StrId::IDS_STRING_FIND_NO_INDEX));
    // A double click on a time row seeks there and hides the dialog.
    find->OnTimeRadio();
    ASSERT_TRUE(PumpUntil([&] { return !find->IsListBusy() && find->ListRows().size() == 2; }, 5000));
    EXPECT_EQ(find->ListNotice(), L"");
    find->OnListDblClk(1);
    EXPECT_FALSE(find->IsShown());
}

TEST_F(ToolsWithLibrary, JumpFieldsStartAtTheFirstTimeAndFindIt) {
    ASSERT_TRUE(Open(recording.dvrPath));
    dlg->ProcessMenuCommand(ID_FIND_AND_PLAY);
    CFindLocateDlg* find = dlg->FindDialog();
    ASSERT_NE(find, nullptr);
    ASSERT_TRUE(find->IsShown());
    ASSERT_TRUE(PumpUntil([&] { return !find->IsListBusy() && !find->ListRows().empty(); }, 10000));
    Pump(50);
    // The first unit lies 50 s past a minute.
    const uint32_t first = recording.units.at(recording.firstUnit - 1).time;
    const wxDateTime d = find->JumpDate()->GetValue();
    const wxDateTime t = find->JumpTime()->GetValue();
    EXPECT_EQ(UtcToEpoch(d.GetYear(), d.GetMonth() + 1, d.GetDay(), t.GetHour(), t.GetMinute(), t.GetSecond()),
              static_cast<int64_t>(first));
    boxes.Clear();
    find->OnJumpToDate();
    EXPECT_TRUE(boxes.Texts().empty()) << WideToUtf8(boxes.Texts().empty() ? L"" : boxes.Texts()[0]);
    EXPECT_FALSE(find->IsShown());  // the jump seeks and closes the dialog
}

TEST_F(ToolsWithLibrary, SnapshotNamesCarryTheCarId) {
    const fs::path pictures = fs::path(KESTROVA_FIXTURE_DIR) / "desktop_tools_pictures";
    fs::remove_all(pictures);
    fs::create_directories(pictures);
    JpegDir = Utf8ToWide(pictures.string());
    ASSERT_TRUE(Open(recording.dvrPath));
    dlg->TakeSnapshot(0);
    fs::path saved;
    ASSERT_TRUE(PumpUntil(
        [&] {
            for (const auto& e : fs::directory_iterator(pictures)) saved = e.path();
            return !saved.empty();
        },
        15000))
        << "no snapshot";
    // The generated car id, with its '/' made harmless.
    EXPECT_EQ(saved.filename().string().rfind("KV_TOOLS.1_", 0), 0u) << saved;
    EXPECT_EQ(saved.extension(), ".jpg");
}

TEST_F(ToolsWithLibrary, RawCopyExportOpensAgainAsARecording) {
    ASSERT_TRUE(Open(recording.dvrPath));
    dlg->ProcessMenuCommand(ID_FIND_AND_PLAY);  // whatever the other dialog does meanwhile
    ASSERT_EQ(dlg->OnOpenExportDialog(), 0);
    CDateTimePicker* ex = dlg->ExportDialog();
    ASSERT_NE(ex, nullptr);
    ASSERT_TRUE(ex->IsShown());
    EXPECT_TRUE(ex->Check(CDateTimePicker::IDC_CHECK_RAW)->GetValue());
    EXPECT_TRUE(ex->Check(CDateTimePicker::IDC_CHECK_MOV)->GetValue());  // version 4
    EXPECT_FALSE(ex->Check(CDateTimePicker::IDC_CHECK_MOSAIC)->IsShown());
    EXPECT_FALSE(ex->Check(CDateTimePicker::IDC_CHECK_CH1 + 2 * 4)->IsShown());  // 4 channels

    // Start after end is refused.
    boxes.Clear();
    ASSERT_TRUE(ex->SetTrackbarUnit(CDateTimePicker::IDC_START_BAR, 6));
    ASSERT_TRUE(ex->SetTrackbarUnit(CDateTimePicker::IDC_END_BAR, 2));
    ex->OnStart();
    EXPECT_EQ(boxes.Texts(), (std::vector<std::wstring>{Lang(StrId::IDS_STRING284)}));

    const fs::path out = fs::path(KESTROVA_FIXTURE_DIR) / "desktop_tools_export";
    fs::remove_all(out);
    ex->TargetEdit()->SetValue(wxString::FromUTF8((out / "raw").string()));  // made by the dialog
    ex->Check(CDateTimePicker::IDC_CHECK_MOV)->SetValue(false);
    ASSERT_TRUE(ex->SetTrackbarUnit(CDateTimePicker::IDC_START_BAR, 2));
    ASSERT_TRUE(ex->SetTrackbarUnit(CDateTimePicker::IDC_END_BAR, 6));
    boxes.Clear();
    ex->OnStart();
    EXPECT_TRUE(boxes.Texts().empty()) << WideToUtf8(boxes.Texts().empty() ? L"" : boxes.Texts()[0]);
    EXPECT_TRUE(ex->IsExporting());
    EXPECT_FALSE(ex->StartButton()->IsEnabled());
    const std::wstring done = WaitBoxStartingWith(Lang(StrId::IDS_STRING282));
    ASSERT_FALSE(done.empty());
    EXPECT_FALSE(ex->IsExporting());
    EXPECT_TRUE(ex->StartButton()->IsEnabled());
    EXPECT_EQ(ex->ProgressValue(), 100);
    EXPECT_FALSE(lib::zIsExtractOpened());

    // One data file and one index file, named from the filtered car id.
    fs::path data, index;
    for (const auto& e : fs::directory_iterator(out / "raw")) {
        if (e.path().extension() == ".dvr") data = e.path();
        if (e.path().extension() == ".inx") index = e.path();
    }
    ASSERT_FALSE(data.empty());
    ASSERT_FALSE(index.empty());
    EXPECT_EQ(data.filename().string().rfind("KV_TOOLS.1_", 0), 0u) << data;
    EXPECT_EQ(data.stem(), index.stem());
    // The finish message names the two files.
    EXPECT_EQ(done, Lang(StrId::IDS_STRING282) + L"\n" + ExportNamesText({data.string(), index.string()}));

    // The data are the GOPs of units 2 to 5 as stored.
    const auto original = ReadFile(recording.dvrPath);
    const uint64_t from = recording.units[1].offset, to = recording.units[5].offset;
    const auto copy = ReadFile(data);
    ASSERT_EQ(copy.size(), to - from);
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), original.begin() + static_cast<long>(from)));
    // The index: its first unit at offset 0 with unit 2's time, the closing
    // unit at the end of the data.
    const auto inx = ReadFile(index);
    ASSERT_EQ(inx.size(), 48u);
    EXPECT_EQ(Le32(inx.data()), kIndexMagic);
    EXPECT_EQ(Le32(inx.data() + 4), 1u);
    EXPECT_EQ(Le32(inx.data() + 8), 2u);
    EXPECT_EQ(Le32(inx.data() + 16), recording.units[1].time);
    EXPECT_EQ(Le64(inx.data() + 24), 0u);
    EXPECT_EQ(Le64(inx.data() + 40), copy.size());

    // The copy opens as a recording: the library reads its index.
    ex->OnCloseButton();
    EXPECT_FALSE(ex->IsShown());
    ASSERT_TRUE(Open(data.string()));
    idxHd hd{};
    ASSERT_TRUE(lib::zTellTimeInxHd(&hd));
    EXPECT_EQ(hd.firstUnit, 1u);
    EXPECT_EQ(hd.lastUnit, 2u);
    idxData first{};
    ASSERT_TRUE(lib::zTellTimeInxUnit(1, &first));
    EXPECT_EQ(first.time, recording.units[1].time);
    EXPECT_EQ(first.gopOffset, 0u);
    EXPECT_EQ(lib::zTellTotalLen(), copy.size());
}

// The export dialog follows the recording: another recording opened while
// it is open gives it that recording's range, channels and formats, and
// Start exports the new recording's range; a close closes it, and it comes
// back with the next recording.
TEST_F(ToolsWithLibrary, ExportDialogFollowsTheOpenRecording) {
    ASSERT_TRUE(Open(recording.dvrPath));
    ASSERT_EQ(dlg->OnOpenExportDialog(), 0);
    CDateTimePicker* ex = dlg->ExportDialog();
    ASSERT_NE(ex, nullptr);
    ASSERT_TRUE(ex->IsShown());
    const fs::path out = fs::path(KESTROVA_FIXTURE_DIR) / "desktop_tools_follow";
    fs::remove_all(out);
    fs::create_directories(out);
    ex->TargetEdit()->SetValue(wxString::FromUTF8(out.string()));
    ASSERT_TRUE(ex->SetTrackbarUnit(CDateTimePicker::IDC_START_BAR, 2));
    ASSERT_TRUE(ex->SetTrackbarUnit(CDateTimePicker::IDC_END_BAR, 3));
    EXPECT_FALSE(ex->Check(CDateTimePicker::IDC_CHECK_MOSAIC)->IsShown());

    boxes.Clear();
    ASSERT_TRUE(Open(otherRecording.dvrPath));
    ASSERT_TRUE(PumpUntil([&] { return ex->IsShown(); }, 5000));
    EXPECT_TRUE(boxes.Texts().empty()) << WideToUtf8(boxes.Texts()[0]);
    const auto& units = otherRecording.units;
    EXPECT_EQ(ex->StartUnit(), otherRecording.firstUnit);
    EXPECT_EQ(ex->EndUnit(), otherRecording.lastUnit);
    EXPECT_EQ(ex->LabelText(CDateTimePicker::IDC_START_TIME), EpochToText(units.front().time));
    EXPECT_EQ(ex->LabelText(CDateTimePicker::IDC_END_TIME), EpochToText(units.back().time));
    // Eight channels of GOP version 3: channel boxes 5 to 8 and the mosaic,
    // no MOV.
    EXPECT_TRUE(ex->Check(CDateTimePicker::IDC_CHECK_CH1 + 2 * 7)->IsShown());
    EXPECT_TRUE(ex->Check(CDateTimePicker::IDC_CHECK_MOSAIC)->IsShown());
    EXPECT_FALSE(ex->Check(CDateTimePicker::IDC_CHECK_MOV)->IsShown());
    EXPECT_TRUE(ex->Check(CDateTimePicker::IDC_CHECK_RAW)->GetValue());
    EXPECT_EQ(ex->TargetEdit()->GetValue().ToStdString(), out.string());  // the chosen folder stays

    // Start exports the whole of the new recording.
    ex->OnStart();
    ASSERT_TRUE(ex->IsExporting()) << WideToUtf8(boxes.Texts().empty() ? L"" : boxes.Texts()[0]);
    ASSERT_FALSE(WaitBoxStartingWith(Lang(StrId::IDS_STRING282)).empty())
        << WideToUtf8(boxes.Texts().empty() ? L"" : boxes.Texts()[0]);
    fs::path data;
    for (const auto& e : fs::directory_iterator(out)) {
        if (e.path().extension() == ".dvr") data = e.path();
    }
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(data.filename().string().rfind("KV-OTHER_", 0), 0u) << data;
    const auto original = ReadFile(otherRecording.dvrPath);
    const uint64_t from = units.front().offset, to = units.back().offset;
    const auto copy = ReadFile(data);
    ASSERT_EQ(copy.size(), to - from);
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), original.begin() + static_cast<long>(from)));

    // Closed with the recording, back with the next one.
    dlg->ProcessMenuCommand(ID_CLOSE_STOP);
    ASSERT_TRUE(PumpUntil([] { return dlg->GetPlaybackUiState() == 0 && dlg->CommandsIdle(); }, 15000));
    EXPECT_FALSE(ex->IsShown());
    ASSERT_TRUE(Open(recording.dvrPath));
    ASSERT_TRUE(PumpUntil([&] { return ex->IsShown(); }, 5000));
    EXPECT_EQ(ex->StartUnit(), recording.firstUnit);
    EXPECT_EQ(ex->EndUnit(), recording.lastUnit);
    EXPECT_FALSE(ex->Check(CDateTimePicker::IDC_CHECK_CH1 + 2 * 7)->IsShown());
    EXPECT_TRUE(ex->Check(CDateTimePicker::IDC_CHECK_MOV)->IsShown());
    ex->OnCloseButton();
}

// A recording whose data end part-way through the chosen range: the
// extraction fails after some GOPs reached the job. The outputs closed on
// those GOPs are kept under their final names and play to the last whole
// GOP; the message tells that the export ended early, and when.
TEST_F(ToolsWithLibrary, CutRecordingKeepsItsClipAndTellsWhereItEnds) {
    const auto [dir, cutData, cutIndex] = CopyTheRecording("desktop_tools_cut", "cut");
    // Units 2 and 3 stay readable; unit 4's GOP and all behind it are gone.
    const uint64_t from = recording.units[1].offset, cut = recording.units[3].offset;
    fs::resize_file(cutData, cut);
    int gops = 0;
    uint32_t lastTime = 0;
    for (const auto& g : recording.gops) {
        if (g.fileOffset < from || g.fileOffset >= cut) continue;
        ++gops;
        lastTime = g.time;
    }
    ASSERT_GT(gops, 0);
    ASSERT_TRUE(Open(cutData.string()));

    CDateTimePicker* ex = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartFiveOutputExport(dir / "out", &ex));
    const std::wstring head = Lang(StrId::IDS_STRING_EXPORT_CUT) + L" " + EpochToText(lastTime);
    const std::wstring text = WaitBoxStartingWith(head);
    ASSERT_FALSE(text.empty()) << WideToUtf8(boxes.Texts().empty() ? L"" : boxes.Texts()[0]);
    EXPECT_EQ(boxes.Texts().size(), 1u);
    EXPECT_FALSE(ex->IsExporting());
    EXPECT_TRUE(ex->StartButton()->IsEnabled());
    EXPECT_FALSE(lib::zIsExtractOpened());

    // Five files under final names, none under a temporary one, and the
    // message names each.
    const std::set<std::string> names = NamesIn(dir / "out");
    ASSERT_EQ(names.size(), 5u);
    fs::path data, index, movie, subtitles, avi;
    for (const std::string& n : names) {
        const fs::path f = dir / "out" / n;
        const std::string ext = f.extension().string();
        (ext == ".dvr" ? data : ext == ".inx" ? index : ext == ".mov" ? movie : ext == ".ssa" ? subtitles : avi) = f;
        EXPECT_NE(text.find(L"\n" + Utf8ToWide(n)), std::wstring::npos) << n;
        EXPECT_NE(n.rfind("temp_", 0), 0u) << n;
    }
    ASSERT_EQ(avi.extension(), ".avi");
    EXPECT_EQ(data.stem(), index.stem());
    EXPECT_EQ(movie.stem(), subtitles.stem());
    // The raw copy holds the GOPs up to the cut; the movies play all of them.
    EXPECT_EQ(fs::file_size(data), cut - from);
    const int pictures = gops * recording.framesPerGop;
    EXPECT_EQ(ProbeVideoPackets(movie), pictures);
    const int aviPackets = ProbeVideoPackets(avi);
    EXPECT_GE(aviPackets, pictures);
    EXPECT_LE(aviPackets, pictures + 1);  // the last picture may be given again to last as long as the sound
    ex->OnCloseButton();
}

// One unreadable GOP inside the range, through the real libraries: the clip
// keeps every other GOP, stays a success, and the message says which second
// is missing.
TEST_F(ToolsWithLibrary, UnreadableGopInsideTheRangeIsNamedInTheFinishMessage) {
    const auto [dir, data, index] = CopyTheRecording("desktop_tools_unreadable", "hole");
    // Units 2 to 5 are exported; unit 3's GOP loses its first header's magic.
    const uint64_t from = recording.units[1].offset, hole = recording.units[2].offset, end = recording.units[5].offset;
    const dvrgen::GopEntry* lost = nullptr;
    const dvrgen::GopEntry* after = nullptr;
    int kept = 0;
    for (const auto& g : recording.gops) {
        if (g.fileOffset == hole) lost = &g;
        if (lost != nullptr && after == nullptr && g.fileOffset > hole) after = &g;
        if (g.fileOffset >= from && g.fileOffset < end && g.fileOffset != hole) ++kept;
    }
    ASSERT_NE(lost, nullptr);
    ASSERT_NE(after, nullptr);
    {
        std::fstream f(data, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(hole));
        const char zero[4] = {};
        f.write(zero, sizeof zero);
        ASSERT_TRUE(f.good());
    }
    ASSERT_TRUE(Open(data.string()));
    CDateTimePicker* ex = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartFiveOutputExport(dir / "out", &ex));
    const std::wstring text = WaitBoxStartingWith(Lang(StrId::IDS_STRING282));
    ASSERT_FALSE(text.empty()) << WideToUtf8(boxes.Texts().empty() ? L"" : boxes.Texts()[0]);
    const std::wstring gap = L"\n1 s " + Lang(StrId::IDS_STRING_EXPORT_UNREAD) + L" " + EpochToText(lost->time) +
                             L" - " + EpochToText(after->time).substr(11) + L"\n";
    EXPECT_NE(text.find(gap), std::wstring::npos) << WideToUtf8(text);
    // Every output holds the other GOPs: the copy their bytes, the movies
    // their pictures.
    const std::set<std::string> names = NamesIn(dir / "out");
    ASSERT_EQ(names.size(), 5u);
    const int pictures = kept * recording.framesPerGop;
    for (const std::string& n : names) {
        const fs::path f = dir / "out" / n;
        const std::string ext = f.extension().string();
        if (ext == ".dvr") { EXPECT_EQ(fs::file_size(f), end - from - lost->storedSize); }
        if (ext == ".mov") { EXPECT_EQ(ProbeVideoPackets(f), pictures); }
        if (ext == ".avi") {
            const int packets = ProbeVideoPackets(f);
            EXPECT_GE(packets, pictures);
            EXPECT_LE(packets, pictures + 1);
        }
    }
    ex->OnCloseButton();
}

// A stop ends with its own text and the names of the files; a final name
// that is taken gives way to the next free one, with one stem for the pair;
// a close that fails (the target folder is gone) is reported as the failure
// it is and leaves nothing.
TEST_F(ToolsWithLibrary, StopNamesItsFilesAndReportsAFailedCloseAsAnError) {
    ASSERT_TRUE(Open(recording.dvrPath));
    ASSERT_EQ(dlg->OnOpenExportDialog(), 0);
    CDateTimePicker* ex = dlg->ExportDialog();
    ASSERT_NE(ex, nullptr);
    const fs::path dir = fs::path(KESTROVA_FIXTURE_DIR) / "desktop_tools_stop";
    fs::remove_all(dir);
    fs::create_directories(dir);
    struct Case {
        const char* name;
        bool dataNameTaken;
        bool folderGone;
        StrId shown;
        std::vector<std::string> placed;  // file names the message lists
    } cases[] = {
        {"taken", true, false, StrId::IDS_STRING291, {"taken_1.dvr", "taken_1.inx"}},
        {"free", false, false, StrId::IDS_STRING291, {"free.dvr", "free.inx"}},
        {"gone", false, true, StrId::IDS_STRING283, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        fs::create_directories(folder);
        const fs::path data = folder / (std::string(c.name) + ".dvr"), index = folder / (std::string(c.name) + ".inx");
        if (c.dataNameTaken) std::ofstream(data) << "kept";
        EXTRACT_PARAM p{};
        p.channelCount = 4;
        p.rawWanted = 1;
        std::snprintf(p.rawDataPath, sizeof p.rawDataPath, "%s", data.c_str());
        std::snprintf(p.rawIndexPath, sizeof p.rawIndexPath, "%s", index.c_str());
        ASSERT_TRUE(lib::zExtractPre(p));
        if (c.folderGone) fs::remove_all(folder);
        boxes.Clear();
        ExportDataCallback(3, 0, nullptr, 0, nullptr);
        std::vector<std::string> placed;
        for (const std::string& n : c.placed) placed.push_back((folder / n).string());
        std::wstring expected = Lang(c.shown);
        if (!placed.empty()) expected += L"\n" + ExportNamesText(placed);
        ASSERT_TRUE(WaitBox(expected)) << WideToUtf8(boxes.Texts().empty() ? L"" : boxes.Texts()[0]);
        EXPECT_EQ(boxes.Texts(), (std::vector<std::wstring>{expected}));
        EXPECT_FALSE(lib::zIsExtractOpened());
        if (c.folderGone) {
            EXPECT_FALSE(fs::exists(folder));
            continue;
        }
        std::set<std::string> expectNames(c.placed.begin(), c.placed.end());
        if (c.dataNameTaken) {
            const auto kept = ReadFile(data);
            EXPECT_EQ(std::string(kept.begin(), kept.end()), "kept");
            expectNames.insert(data.filename().string());
        }
        EXPECT_EQ(NamesIn(folder), expectNames);
    }
    ex->OnCloseButton();
}

// The frame table of a generated GOP as the playback library hands it over
// with stage 1 (what the export callback and a raw copy read of it).
std::unique_ptr<fmData> TableOf(const dvrgen::Manifest& m, const dvrgen::GopEntry& g, int channels) {
    auto t = std::make_unique<fmData>();
    std::memset(t.get(), 0, sizeof *t);
    t->channels = channels;
    t->gopVersion = g.version;
    t->gopTime = g.time;
    t->framesPerGop = g.framesPerGop;
    for (const dvrgen::FrameEntry& f : g.frames) {
        t->chWidth[f.channel] = t->lastWidth = f.width;
        t->chHeight[f.channel] = t->lastHeight = f.height;
        t->chFps[f.channel] = m.fps;
    }
    std::snprintf(t->carId, sizeof t->carId, "%s", m.recipe.carId.c_str());
    return t;
}

// The finish message says how much of the range was left out and where,
// beside the names of the files: the stretches the library passed over
// (stage -2 with its notice) and the GOPs the job refused (one claiming 16
// screens). The stages are handed to the export callback as the library
// sends them; a range that holds nothing readable fails and says so.
TEST_F(ToolsWithLibrary, FinishMessageNamesTheSecondsLeftOut) {
    ASSERT_TRUE(Open(recording.dvrPath));
    ASSERT_EQ(dlg->OnOpenExportDialog(), 0);
    CDateTimePicker* ex = dlg->ExportDialog();
    ASSERT_NE(ex, nullptr);
    const auto& gops = recording.gops;
    ASSERT_GE(gops.size(), 7u);
    const std::vector<uint8_t> dvr = ReadFile(recording.dvrPath);
    const fs::path dir = fs::path(KESTROVA_FIXTURE_DIR) / "desktop_tools_left_out";
    fs::remove_all(dir);
    fs::create_directories(dir);

    // A stage -2 notice of the stretch from GOP `from` to GOP `to`.
    auto notice = [&](size_t from, size_t to) {
        std::array<uint8_t, 24> n{};
        const uint64_t offsets[2] = {gops[from].fileOffset - gops[1].fileOffset, gops[to].fileOffset - gops[1].fileOffset};
        const uint32_t times[2] = {gops[from].time, gops[to].time};
        std::memcpy(n.data(), offsets, 16);
        std::memcpy(n.data() + 16, times, 8);
        return n;
    };
    auto gop = [&](size_t g, int channels) {
        const auto table = TableOf(recording, gops[g], channels);
        ExportDataCallback(1, 50, dvr.data() + gops[g].fileOffset, gops[g].storedSize, table.get());
    };
    auto span = [](uint32_t from, uint32_t to) { return EpochToText(from) + L" - " + EpochToText(to).substr(11); };
    struct Case {
        const char* name;
        bool anyGop;
    } cases[] = {{"gaps", true}, {"nothing readable", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / (c.anyGop ? "gaps" : "nothing");
        fs::create_directories(out);
        EXTRACT_PARAM p{};
        p.channelCount = 4;
        p.sampleRate = 8000;
        p.sampleBits = 16;
        p.rawWanted = 1;
        std::snprintf(p.targetFolder, sizeof p.targetFolder, "%s", out.c_str());
        // The range: GOPs 1 to 5, ending at GOP 6.
        BeginExportRun(p, gops[1].time, gops[6].time);
        boxes.Clear();
        std::wstring expected;
        if (c.anyGop) {
            gop(1, 4);
            const auto n = notice(2, 3);
            ExportDataCallback(-2, 0, n.data(), static_cast<uint32_t>(n.size()), nullptr);
            gop(3, 4);
            gop(4, 16);  // refused by the job
            gop(5, 4);
            ExportDataCallback(2, 0, nullptr, 0, nullptr);
            fs::path data, index;
            for (const auto& e : fs::directory_iterator(out)) {
                (e.path().extension() == ".dvr" ? data : index) = e.path();
            }
            ASSERT_FALSE(data.empty());
            // GOPs 1, 3 and 5 are in the copy.
            EXPECT_EQ(fs::file_size(data), uint64_t(gops[1].storedSize) + gops[3].storedSize + gops[5].storedSize);
            expected = Lang(StrId::IDS_STRING282) + L"\n1 s " + Lang(StrId::IDS_STRING_EXPORT_UNREAD) + L" " +
                       span(gops[2].time, gops[3].time) + L"\n1 s " + Lang(StrId::IDS_STRING_EXPORT_REFUSED) + L" " +
                       span(gops[4].time, gops[5].time) + L"\n" + ExportNamesText({data.string(), index.string()});
        } else {
            const auto n = notice(1, 6);
            ExportDataCallback(-2, 0, n.data(), static_cast<uint32_t>(n.size()), nullptr);
            ExportDataCallback(2, 0, nullptr, 0, nullptr);
            expected = Lang(StrId::IDS_STRING283) + L"\n5 s " + Lang(StrId::IDS_STRING_EXPORT_UNREAD) + L" " +
                       span(gops[1].time, gops[6].time);
            EXPECT_TRUE(NamesIn(out).empty());
        }
        ASSERT_TRUE(WaitBox(expected)) << WideToUtf8(boxes.Texts().empty() ? L"" : boxes.Texts()[0]);
        EXPECT_EQ(boxes.Texts().size(), 1u);
        EXPECT_FALSE(lib::zIsExtractOpened());
    }
    ex->OnCloseButton();
}

TEST_F(ToolsWithLibrary, ExportNeedsAnOpenRecording) {
    ASSERT_TRUE(Open(recording.dvrPath));
    dlg->ProcessMenuCommand(ID_CLOSE_STOP);
    ASSERT_TRUE(PumpUntil([] { return dlg->GetPlaybackUiState() == 0 && dlg->CommandsIdle(); }, 15000));
    EXPECT_EQ(dlg->OnOpenExportDialog(), -1);
    if (CDateTimePicker* ex = dlg->ExportDialog()) {
        ex->Hide();
        boxes.Clear();
        EXPECT_FALSE(ex->PrepareExport());
        EXPECT_EQ(boxes.Texts(), (std::vector<std::wstring>{Lang(StrId::IDS_STRING292)}));
    }
}

}  // namespace
