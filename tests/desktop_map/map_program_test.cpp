// The map in the real program: the main window with the real libraries and
// the pages delivered with it (bin/utilities/dep), a generated recording with
// a moving position, no network. While the recording plays the car moves on
// the main page; the track drawing, opened from the Control menu, draws the
// positions of a range in detail mode; hiding the map panel leaves the video
// visible where the browser was.
//
// With KESTROVA_MAP_SCREENSHOTS set to a folder, the screen is saved there as
// PNG at the moments worth looking at.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <wx/image.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/webview.h>

#include <dvrgen/dvrgen.h>

#include "desktop_services.h"
#include "main_dlg.h"
#include "language_table.h"
#include "library_binding.h"
#include "main_globals.h"
#include "main_map.h"
#include "map_dlg.h"
#include "skin_resources.h"
#include "text_helpers.h"
#include "track_dlg.h"
#include "web_bridge.h"

#include "page_query.h"

#include "../support/scripted_chooser.h"
#include "../support/main_window_suite.h"
#include "../support/wx_test_env.h"

// Last: Xlib's macros would clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Bool
#undef Status

using namespace kestrova;
namespace fs = std::filesystem;

namespace {

using wxtest::Pump;
using wxtest::PumpUntil;
using wxtest::RecordingBoxes;
using wxtest::ScriptedChooser;

const auto* const g_env = wxtest::AddWxEnvironment({.program = "desktop_map_program_test", .onStart = [] {
                                                        SetDefaultLanguage();
                                                    }});

constexpr uint32_t kT0 = 1700000000u;  // 2023-11-14 22:13:20 UTC

using maptest::Eval;
using maptest::State;
bool PageReady(wxWebView* view);
int Points(wxWebView* view, const std::string& layer) {
    const std::string n = State(view, layer + ".points");
    return n.empty() || n[0] < '0' || n[0] > '9' ? -1 : std::stoi(n);
}
bool PageReady(wxWebView* view) {
    return view && !view->IsBusy() && Eval(view, "typeof MapState") == "function";
}

// A rectangle of the screen as the X server shows it, 0xRRGGBB.
struct Screen {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

Screen ReadScreen(const wxRect& r) {
    Screen s;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return s;
    XImage* img = XGetImage(d, DefaultRootWindow(d), r.x, r.y, r.width, r.height, AllPlanes, ZPixmap);
    if (img) {
        s.w = r.width;
        s.h = r.height;
        s.px.resize(static_cast<size_t>(s.w) * s.h);
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                const unsigned long v = XGetPixel(img, x, y);
                const auto channel = [&](unsigned long mask) {
                    int shift = 0;
                    while (mask && !(mask & 1)) {
                        mask >>= 1;
                        ++shift;
                    }
                    return static_cast<uint32_t>((v >> shift) & mask);
                };
                s.px[static_cast<size_t>(y) * s.w + x] =
                    (channel(img->red_mask) << 16) | (channel(img->green_mask) << 8) | channel(img->blue_mask);
            }
        XDestroyImage(img);
    }
    XCloseDisplay(d);
    return s;
}

void SaveScreenshot(const char* name) {
    const char* dir = std::getenv("KESTROVA_MAP_SCREENSHOTS");
    if (!dir || !*dir) return;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    const int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
    XCloseDisplay(d);
    const Screen s = ReadScreen(wxRect(0, 0, w, h));
    if (s.px.empty()) return;
    wxImage img(s.w, s.h);
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            const uint32_t v = s.at(x, y);
            img.SetRGB(x, y, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
        }
    img.SaveFile(wxString::FromUTF8(std::string(dir) + "/" + name + ".png"), wxBITMAP_TYPE_PNG);
}

// The colour channel 0's pictures show (BT.601, video range).
uint32_t ChannelZeroColour() {
    const dvrgen::YuvColour c = dvrgen::ChannelColours()[0];
    const double y = 1.164 * (c.y - 16), u = c.u - 128.0, v = c.v - 128.0;
    const auto clamp = [](double x) { return static_cast<uint32_t>(std::clamp(static_cast<int>(x), 0, 255)); };
    return (clamp(y + 1.596 * v) << 16) | (clamp(y - 0.813 * v - 0.391 * u) << 8) | clamp(y + 2.018 * u);
}

double Distance(uint32_t a, uint32_t b) {
    double d = 0;
    for (int s = 0; s < 24; s += 8) d += std::pow(static_cast<double>((a >> s) & 0xFF) - ((b >> s) & 0xFF), 2);
    return std::sqrt(d);
}

// The decimal-degree texts the program makes of a GPS record.
std::pair<std::string, std::string> Degrees(const dvrgen::GpsRecord& g) {
    char lon[16] = {}, lat[16] = {}, alt[16] = {};
    if (!ParseGpsText(g.lon.c_str(), g.lat.c_str(), nullptr, lon, lat, alt)) return {};
    return {lat, lon};
}

class MapProgram : public wxtest::MainWindowSuite {
protected:
    static void SetUpTestSuite() {
        UseTestServices();
        SetSkinResourceDir(wxString(KESTROVA_SOURCE_DIR "/desktop/res"));
        SetMapPageFolderForTesting(KESTROVA_BIN_DIR "/utilities/dep");  // the pages as the build delivers them
        dvrgen::Recipe s;
        s.version = 4;
        s.channels = 1;
        s.resCode = 6;
        s.gops = 200;  // one GOP a second
        s.gopVariants = 2;
        s.startTime = kT0;
        s.carId = "KV-MAP-1";
        recording = dvrgen::EnsureFixture(s, KESTROVA_FIXTURE_DIR, "desktop_map_program");
        wxtest::MainWindowStart start;
        start.width = 1200;
        start.height = 760;
        start.waitForPaint = true;
        start.startMs = 15000;
        OpenMainWindow(start);
    }
    static void TearDownTestSuite() {
        CloseMainWindow(true);
        SetMapPageFolderForTesting("");
    }
    void SetUp() override {
        ASSERT_EQ(recording.gops.size(), 200u);
        ASSERT_TRUE(dlg->IsLibraryStarted()) << "the libraries did not start from " KESTROVA_BIN_DIR "/utilities";
    }
    static wxWebView* MainView() { return dlg->Browser()->get_Document(); }
    static int LivePoints() { return Points(MainView(), "live"); }

    // Opens the recording and waits until it plays.
    static bool OpenAndPlay() {
        if (dlg->GetPlaybackUiState() == 2) return true;
        chooser.next = Utf8ToWide(recording.dvrPath);
        dlg->ProcessMenuCommand(IDC_BTN_FILE);
        chooser.next.clear();
        return PumpUntil([] { return dlg->GetPlaybackUiState() == 2 && dlg->CommandsIdle(); }, 20000);
    }

    static inline dvrgen::Manifest recording;
};

TEST_F(MapProgram, TheCarMovesOnTheMainPageWhileARecordingPlays) {
    ASSERT_TRUE(PumpUntil([] { return PageReady(MainView()); }, 30000))
        << WideToUtf8(dlg->Browser()->CurrentUrl()) << " busy " << MainView()->IsBusy() << " "
        << Eval(MainView(), "typeof MapState") << Eval(MainView(), "document.documentElement.outerHTML.substr(0, 300)");
    EXPECT_EQ(State(MainView(), "page"), "\"init\"");  // the start page, from the built tree
    ASSERT_TRUE(OpenAndPlay());
    ASSERT_TRUE(PumpUntil([] { return LivePoints() >= 3; }, 20000))
        << Eval(MainView(), "MapState()");
    EXPECT_EQ(State(MainView(), "live.inView"), "true");
    // The marker carries the car id and a time of the recording, and stands
    // where the recording's positions lie.
    const std::string label = Eval(MainView(), "JSON.parse(MapState()).live.label");
    EXPECT_EQ(label.rfind("KV-MAP-1  2023-11-14 22:1", 0), 0u) << label;
    const double lat = std::stod(Eval(MainView(), "JSON.parse(MapState()).live.marker[0]"));
    const double lng = std::stod(Eval(MainView(), "JSON.parse(MapState()).live.marker[1]"));
    EXPECT_GT(lat, 22.55);
    EXPECT_LT(lat, 23.5);
    EXPECT_GT(lng, 114.09);
    EXPECT_LT(lng, 115.5);
}

// The map page draws on the CPU: neither GTK nor the web view's UI side loads
// a GL driver (with Mesa, LLVM: some 50 MiB of the program's memory).
TEST_F(MapProgram, TheMapLeavesNoGlDriverInTheProgram) {
    ASSERT_TRUE(PumpUntil([] { return PageReady(MainView()); }, 30000));
    ASSERT_TRUE(OpenAndPlay());
    ASSERT_TRUE(PumpUntil([] { return LivePoints() >= 1; }, 20000)) << Eval(MainView(), "MapState()");
    std::ifstream maps("/proc/self/maps");
    ASSERT_TRUE(maps.is_open());
    std::string line;
    int lines = 0;
    while (std::getline(maps, line)) {
        ++lines;
        for (const char* driver : {"_dri.so", "libEGL_mesa", "libGLX_mesa", "libLLVM"})
            EXPECT_EQ(line.find(driver), std::string::npos) << line;
    }
    EXPECT_GT(lines, 0);
}

TEST_F(MapProgram, TrackDrawingFromTheMenuDrawsTheRangeInDetailMode) {
    ASSERT_TRUE(OpenAndPlay());
    boxes.Clear();
    wxCommandEvent chosen(wxEVT_MENU, ID_DRAW_PATH);
    dlg->GetEventHandler()->ProcessEvent(chosen);
    CDrawHisPathDlg* track = dlg->TrackDialog();
    ASSERT_NE(track, nullptr);
    ASSERT_TRUE(track->IsShown());
    track->SetSize(wxRect(dlg->GetScreenPosition() + wxPoint(60, 60), track->GetSize()));
    wxWebView* view = track->Browser()->get_Document();
    ASSERT_TRUE(PumpUntil([&] { return PageReady(view); }, 30000));
    EXPECT_EQ(State(view, "page"), "\"gis\"");
    EXPECT_EQ(track->SourceStartText(), L"2023-11-14 22:13:20");

    // 22:14 to 22:16: units +40 to +160, 120 s, 13 positions at +40 .. +150
    // and the end, +160.
    track->SetDrawTimes(kT0 + 40, kT0 + 160);
    track->OnDraw();
    EXPECT_EQ(boxes.Texts(), std::vector<std::wstring>{Lang(StrId::IDS_STRING610)});
    ASSERT_TRUE(PumpUntil([&] { return !track->TrackRunning() && State(view, "history.ended") == "true"; }, 30000))
        << Eval(view, "MapState()");
    EXPECT_EQ(track->TrackStart(), kT0 + 40);
    EXPECT_EQ(track->TrackEnd(), kT0 + 160);
    EXPECT_EQ(State(view, "history.points"), "13");
    EXPECT_EQ(State(view, "history.inView"), "true");
    // The path ends on the position of the range's end.
    const auto last = Degrees(recording.gops.at(160).vehicle.gps.at(0));
    ASSERT_FALSE(last.first.empty());
    const double lat = std::stod(last.first), lng = std::stod(last.second);
    EXPECT_EQ(Eval(view, "(function(){var s=JSON.parse(MapState());return s.history.last[0].toFixed(6)+','+"
                         "s.history.last[1].toFixed(6);})()"),
              [&] {
                  char b[64];
                  std::snprintf(b, sizeof b, "%.6f,%.6f", lat, lng);
                  return std::string(b);
              }());
    // The drawing stopped playback at its end.
    EXPECT_TRUE(PumpUntil([] { return dlg->GetPlaybackUiState() != 2; }, 10000));
    Pump(300);
    SaveScreenshot("track_dialog");
    track->Hide();
}

// The track dialog starts at the recording's first and last second; drawing
// that range draws the whole recording, its last second included.
TEST_F(MapProgram, TrackDrawingOfTheWholeRecordingIncludesItsLastSecond) {
    ASSERT_TRUE(OpenAndPlay());
    boxes.Clear();
    dlg->ProcessMenuCommand(ID_DRAW_PATH);
    CDrawHisPathDlg* track = dlg->TrackDialog();
    ASSERT_NE(track, nullptr);
    ASSERT_TRUE(track->IsShown());
    wxWebView* view = track->Browser()->get_Document();
    ASSERT_TRUE(PumpUntil([&] { return PageReady(view); }, 30000));
    track->OnClear();  // a drawing of an earlier test goes to the other layer
    track->OnClear();
    // The index ends with its closing unit at the end of the last GOP, +200.
    const uint32_t first = recording.gops.front().time, last = recording.units.back().time;
    ASSERT_EQ(recording.gops.back().time, kT0 + 199);
    ASSERT_EQ(last, kT0 + 200);
    EXPECT_EQ(track->DrawStart(), first);
    EXPECT_EQ(track->DrawEnd(), last);
    EXPECT_EQ(track->EndField()->GetValue().ToStdWstring(), L"2023-11-14 22:16:40");
    track->OnDraw();
    EXPECT_EQ(boxes.Texts(), std::vector<std::wstring>{Lang(StrId::IDS_STRING610)});
    ASSERT_TRUE(PumpUntil([&] { return !track->TrackRunning() && State(view, "history.ended") == "true"; }, 30000))
        << Eval(view, "MapState()");
    EXPECT_EQ(track->TrackStart(), first);
    EXPECT_EQ(track->TrackEnd(), last);
    // +0, +10 .. +190 and the last second's GOP, +199.
    EXPECT_EQ(State(view, "history.points"), "21");
    const auto end = Degrees(recording.gops.back().vehicle.gps.at(0));
    ASSERT_FALSE(end.first.empty());
    char want[64];
    std::snprintf(want, sizeof want, "%.6f,%.6f", std::stod(end.first), std::stod(end.second));
    EXPECT_EQ(Eval(view, "(function(){var s=JSON.parse(MapState());return s.history.last[0].toFixed(6)+','+"
                         "s.history.last[1].toFixed(6);})()"),
              std::string(want));
    EXPECT_TRUE(PumpUntil([] { return dlg->GetPlaybackUiState() != 2; }, 10000));
    track->Hide();
}

TEST_F(MapProgram, HiddenMapPanelLeavesTheVideoVisible) {
    ASSERT_TRUE(OpenAndPlay());
    ASSERT_TRUE(dlg->IsMapPanelShown());
    ASSERT_TRUE(PumpUntil([] { return LivePoints() >= 2; }, 20000));
    Pump(500);
    SaveScreenshot("main_window_playing");
    const wxRect oldBrowser = dlg->Browser()->GetScreenRect();
    ASSERT_GT(oldBrowser.width, 50);

    auto checkVideoBeneath = [&](const char* how) {
        EXPECT_FALSE(dlg->Browser()->IsShown()) << how;
        const wxRect area = oldBrowser.Intersect(dlg->VideoPanel()->GetScreenRect());
        ASSERT_GT(area.width, 50) << how;
        ASSERT_GT(area.height, 50) << how;
        // The library draws the grown video window on its next frames.
        Screen shown;
        const uint32_t video = ChannelZeroColour();
        int near = 0;
        PumpUntil(
            [&] {
                shown = ReadScreen(area);
                near = 0;
                for (int y = 0; y < shown.h; y += 4)
                    for (int x = 0; x < shown.w; x += 4) near += Distance(shown.at(x, y), video) < 40 ? 1 : 0;
                return near * 16 > shown.w * shown.h * 8 / 10;
            },
            10000);
        EXPECT_GT(near * 16, shown.w * shown.h * 8 / 10) << how << ": the old browser rectangle shows no video";
    };

    dlg->ProcessMenuCommand(IDC_BTN_MAP);
    ASSERT_FALSE(dlg->IsMapPanelShown());
    checkVideoBeneath("map panel hidden");
    SaveScreenshot("map_panel_hidden");

    // Shown again: the browser is back, its page with it.
    dlg->ProcessMenuCommand(IDC_BTN_MAP);
    EXPECT_TRUE(dlg->Browser()->IsShown());
    EXPECT_EQ(dlg->Browser()->GetScreenRect(), oldBrowser);
    EXPECT_NE(State(MainView(), "live.points"), "0");

    // Double screen, then the map window closed by its caption button.
    dlg->ProcessMenuCommand(ID_DOUBLE_SCREEN);
    CCarGisInfoDlg* mw = dlg->MapWindow();
    ASSERT_NE(mw, nullptr);
    Pump(200);
    const wxSize s = mw->GetClientSize();
    mw->OnNcLButtonDown(wxPoint(s.x - CCarGisInfoDlg::kDlgFrame - 21 + 8, CCarGisInfoDlg::kDlgFrame + 3 + 8));
    EXPECT_FALSE(mw->IsShown());
    checkVideoBeneath("double screen, map window closed");
    dlg->ProcessMenuCommand(ID_SINGLE_SCREEN);
    EXPECT_TRUE(dlg->Browser()->IsShown());
}

}  // namespace
