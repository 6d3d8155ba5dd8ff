// The play bar and the dashboard as windows, alone and inside the real main
// window, where frame information fed through the library's frame callback
// reaches the labels and the dashboard's controls through the
// record-information thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/tooltip.h>

#include <dvrgen/dvrgen.h>

#include "app_config.h"
#include "dashboard_dlg.h"
#include "desktop_services.h"
#include "language_table.h"
#include "library_binding.h"
#include "main_dlg.h"
#include "main_globals.h"
#include "message_box.h"
#include "play_bar_dlg.h"
#include "record_info.h"
#include "skin_resources.h"
#include "text_helpers.h"

#include "../support/main_window_suite.h"
#include "../support/wx_test_env.h"

// Last: Xlib defines names (None, Bool, Status) that the headers above use.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Bool
#undef Status

namespace kestrova {
// Declared here so the tests can call the frame callback directly. `Feed` below passes zero for
// all six trailing words.
void OnFrameInfo(uint32_t gopTime, const char* carId, const void* gps, const int32_t* gSensor, float voltage,
                 float speed, int32_t temperature, const uint8_t* alarm, int32_t tyreCount, const TyreRecord* tyres,
                 int32_t w11, int32_t w12, int32_t w13, int32_t w14, int32_t w15, int32_t w16);
}

using namespace kestrova;
namespace fs = std::filesystem;

namespace {

// The registration runs during static initialisation, and the pointer is kept only to force it.
// English strings and the skin folder are in place before any window is built.
const auto* const g_env = wxtest::AddWxEnvironment({.program = "desktop_dashboard_ui_test", .onStart = [] {
    SetDefaultLanguage();
    SetSkinResourceDir(wxString(KESTROVA_SOURCE_DIR "/desktop/res"));
}});

using wxtest::Pump;
using wxtest::PumpUntil;
using wxtest::RecordingBoxes;

// Stands in for the main window: collects what the play bar and its volume
// slider send.
class MessageSink : public wxEvtHandler {
public:
    // `m_pendingEvents` is wx's queued-event list and stays null until something is queued, so it
    // is checked before `IsEmpty`.
    bool HasPendingEvents() const { return m_pendingEvents && !m_pendingEvents->IsEmpty(); }
    MessageSink() {
        // Play bar messages carry the message code in the int and the sender's window id in the
        // extra long.
        Bind(EVT_PLAYBAR_MESSAGE, [this](wxCommandEvent& e) {
            messages.push_back(e.GetInt());
            wParams.push_back(e.GetExtraLong());
        });
        // Slider messages reach this handler as they are processed, without a pending-event pass.
        // `VolumeButtonsAndSlider` counts them straight after the mouse event.
        Bind(EVT_SLIDER_MESSAGE, [this](SliderMessageEvent& e) {
            sliderMessages.push_back(e.GetMessage());
            sliderIds.push_back(e.GetId());
            sliderPositions.push_back(e.GetPosition());
        });
    }
    std::vector<int> messages;
    std::vector<long> wParams;
    std::vector<int> sliderMessages, sliderIds, sliderPositions;
};

// Command events propagate to the parent chain, so handling the event on the button lets the play
// bar's handler see it as it would see a user click.
void Click(wxWindow* w) {
    wxCommandEvent click(wxEVT_BUTTON, w->GetId());
    click.SetEventObject(w);
    w->HandleWindowEvent(click);  // reaches the parent as a real click does
}

// The event is placed at x and the vertical middle. The left-button state is set only for a down
// event, so an up event reads as a release.
void Mouse(wxWindow* w, wxEventType type, int x) {
    wxMouseEvent e(type);
    e.SetEventObject(w);
    e.SetId(w->GetId());
    e.m_x = x;
    e.m_y = w->GetClientSize().y / 2;
    e.SetLeftDown(type == wxEVT_LEFT_DOWN);
    w->HandleWindowEvent(e);
}

// A frame holding one of the windows under test.
struct Host {
    // A shown frame at the origin gives the child windows real sizes and positions to compare.
    Host() {
        frame = new wxFrame(nullptr, wxID_ANY, "host", wxPoint(0, 0), wxSize(1000, 400));
        frame->Show();
    }
    // `Destroy` is deferred in wx, so the pump lets the frame and every child created with `new`
    // on it be deleted before the next test.
    ~Host() {
        frame->Destroy();
        Pump(50);
    }
    wxFrame* frame = nullptr;
};

}  // namespace

// ---- play bar -------------------------------------------------------------------------------

TEST(PlayBarWindow, EveryCommandButtonPostsItsMessageToTheMainWindow) {
    Host host;
    MessageSink sink;
    // The bar is owned by the host frame. The sink receives its messages in place of the main
    // window.
    auto* bar = new CPlayBarDlg(host.frame, &sink);
    bar->SetSize(3, 300, 920, 60);
    // Both vectors are cleared per button, so each button must produce exactly one message of its
    // own.
    for (const PlayBarButtonDef& b : kPlayBarButtons) {
        sink.messages.clear();
        sink.wParams.clear();
        Click(bar->Button(b.id));
        EXPECT_TRUE(sink.messages.empty()) << "posted, not sent";
        sink.ProcessPendingEvents();
        ASSERT_EQ(sink.messages.size(), 1u) << b.id;
        EXPECT_EQ(sink.messages[0], b.message) << b.id;
        // The extra long is the bar's own id, which lets the receiver tell which bar sent it.
        EXPECT_EQ(sink.wParams[0], bar->GetId()) << b.id;
    }
}

TEST(PlayBarWindow, CameraHoverUntilTheSnapshotResult) {
    Host host;
    MessageSink sink;
    RecordingBoxes boxes;
    // The recorder replaces the message box service, so no modal box blocks the test. It is
    // cleared again at the end.
    SetMessageBoxService(&boxes);
    auto* bar = new CPlayBarDlg(host.frame, &sink);
    bar->SetSize(3, 300, 920, 60);
    struct Case {
        int result;
        const wchar_t* box;
    } cases[] = {{2, nullptr}, {0, L"screen capture fail"}, {1, L"screen capture ok"}, {-1, nullptr}};
    for (const Case& c : cases) {
        boxes.texts.clear();
        Click(bar->Button(IDC_PB_CAM));
        EXPECT_TRUE(bar->Button(IDC_PB_CAM)->GetHover());
        bar->ShowSnapshotResult(c.result);
        EXPECT_FALSE(bar->Button(IDC_PB_CAM)->GetHover()) << c.result;
        if (c.box) {
            ASSERT_EQ(boxes.texts.size(), 1u) << c.result;
            EXPECT_EQ(boxes.texts[0], c.box);
        } else {
            EXPECT_TRUE(boxes.texts.empty()) << c.result;
        }
    }
    SetMessageBoxService(nullptr);
}

TEST(PlayBarWindow, VolumeButtonsAndSlider) {
    Host host;
    MessageSink sink;
    auto* bar = new CPlayBarDlg(host.frame, &sink);
    bar->SetSize(3, 300, 920, 60);
    // The loud button jumps the volume to 100 and the mute button to 0, with no slider message.
    Click(bar->Button(IDC_PB_VOICE2));
    EXPECT_EQ(bar->GetVolumePosition(), 100);
    Click(bar->Button(IDC_PB_VOICE1));
    EXPECT_EQ(bar->GetVolumePosition(), 0);
    // The volume buttons post nothing.
    Pump(50);
    // Events are processed only if something was queued, so an empty message list proves that
    // nothing was posted.
    if (sink.HasPendingEvents()) sink.ProcessPendingEvents();
    EXPECT_TRUE(sink.messages.empty());

    // A release on the slider without a drag still reports its position.
    CSlideVolumn* v = bar->VolumeSlider();
    ASSERT_EQ(v->GetSize(), wxSize(85, 15));
    // With a travel of 70 pixels, x = 35 maps to 35 * 100 / 70 = 50, and the bar's volume takes
    // the reported position.
    Mouse(v, wxEVT_LEFT_UP, 35);  // travel 70: 35 is half way
    ASSERT_EQ(sink.sliderMessages.size(), 1u);
    EXPECT_EQ(sink.sliderMessages[0], WM_VOLUME_CHANGED);
    EXPECT_EQ(sink.sliderIds[0], IDC_PB_VOLUME);
    EXPECT_EQ(sink.sliderPositions[0], 50);
    EXPECT_EQ(bar->GetVolumePosition(), 50);
}

// The eleven buttons in the case table sit 85 pixels apart from x = 0. Then the mute button at 765
// (35 wide), the slider at 765 + 35 = 800 (85 wide), and the loud button at 800 + 85 = 885.
TEST(PlayBarWindow, LayoutOf920PixelsAndThePlayPicture) {
    Host host;
    MessageSink sink;
    auto* bar = new CPlayBarDlg(host.frame, &sink);
    bar->SetSize(3, 300, 920, 60);
    struct Case {
        int id, x, y;
    } cases[] = {{IDC_PB_STOP, 0, 5},     {IDC_PB_STEPF, 85, 3},  {IDC_PB_BACK, 170, 3}, {IDC_PB_PLAY, 255, 3},
                 {IDC_PB_FOWARD, 340, 3}, {IDC_PB_STEPB, 425, 3}, {IDC_PB_CAM, 510, 3},  {IDC_PB_SPLIT, 595, 3},
                 {IDC_PB_CNT, 680, 3},    {IDC_PB_VOICE1, 765, 27}, {IDC_PB_VOICE2, 885, 27}};
    for (const Case& c : cases) {
        EXPECT_EQ(bar->Button(c.id)->GetPosition(), wxPoint(c.x, c.y)) << c.id;
        if (c.id != IDC_PB_VOICE1 && c.id != IDC_PB_VOICE2) {
            EXPECT_EQ(bar->Button(c.id)->GetSize(), wxSize(65, 65)) << c.id;  // the image, not 150 x 150
        }
    }
    EXPECT_EQ(bar->Button(IDC_PB_VOICE1)->GetSize(), wxSize(35, 26));
    EXPECT_EQ(bar->VolumeSlider()->GetPosition(), wxPoint(800, 32));
    // The pause button is never placed. Pausing shows as a different picture on the play button.
    EXPECT_FALSE(bar->Button(IDC_PB_PAUSE)->IsShown());
    EXPECT_EQ(bar->Button(IDC_PB_PAUSE)->GetSize(), wxSize(0, 0));

    EXPECT_FALSE(bar->ShowsPausePicture());
    // Setting the state alone does not change the picture; the next resize reads it. State 2 gives
    // the pause picture and state 3 the play picture.
    bar->SetUiState(2);
    bar->SetSize(3, 300, 900, 60);  // every resize takes the picture from the state
    EXPECT_TRUE(bar->ShowsPausePicture());
    bar->SetUiState(3);
    bar->SetSize(3, 300, 920, 60);
    EXPECT_FALSE(bar->ShowsPausePicture());
    bar->SetPausePicture(true);  // the status handling's own way
    EXPECT_TRUE(bar->ShowsPausePicture());
}

TEST(PlayBarWindow, ToolTipsFollowTheLanguage) {
    Host host;
    MessageSink sink;
    auto* bar = new CPlayBarDlg(host.frame, &sink);
    // Windows without a tooltip yield an empty string rather than a null dereference.
    auto tip = [](wxWindow* w) { return w->GetToolTip() ? w->GetToolTip()->GetTip() : wxString(); };
    EXPECT_EQ(tip(bar->Button(IDC_PB_PLAY)), wxT("play"));
    EXPECT_EQ(tip(bar->VolumeSlider()), wxT("audio volume"));
    // These lines override the two string ids as a language file would. The tips change only when
    // `RefreshToolTips` reads the table again.
    ApplyLanguageLine(L"IDS_STRING219=Abspielen");
    ApplyLanguageLine(L"IDS_STRING230=Lautstaerke");
    bar->RefreshToolTips();
    EXPECT_EQ(tip(bar->Button(IDC_PB_PLAY)), wxT("Abspielen"));
    EXPECT_EQ(tip(bar->VolumeSlider()), wxT("audio volume"));  // the volume controls keep theirs
    // Restores English so later tests see the default texts.
    SetDefaultLanguage();
}

// ---- dashboard ------------------------------------------------------------------------------

TEST(DashboardWindow, ControlsWhereTheLayoutPutsThem) {
    Host host;
    auto* db = new CLogInfoDlg(host.frame);
    db->SetSize(10, 10, 339, 102);
    // The layout function with the same size and layout code 4 must give every rectangle the
    // window placed, so the window has no layout rules of its own.
    const DashboardGeometry g = DashboardLayout(339, 102, 4);
    for (int i = 0; i < kDashboardLamps; ++i) EXPECT_EQ(db->Lamp(i)->GetRect(), g.lamps[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(db->GSensorReadout()->GetRect(), g.gsensor);
    EXPECT_EQ(db->Wave()->GetRect(), g.wave);
    EXPECT_EQ(db->SpeedReadout()->GetRect(), g.speed);
    EXPECT_EQ(db->TempReadout()->GetRect(), g.temperature);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(db->Tyre(i)->GetRect(), g.tyres[static_cast<size_t>(i)]) << i;
    // Never given a size.
    for (int i = 10; i < 12; ++i) EXPECT_EQ(db->Tyre(i)->GetSize(), wxSize(0, 0));
    // Tyre texts and the speed picture keep a zero size after layout, so only their values are
    // checked later.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(db->TyreText(i)->GetSize(), wxSize(0, 0));
    EXPECT_EQ(db->SpeedPic()->GetSize(), wxSize(0, 0));
    EXPECT_EQ(db->GetLayoutCode(), 4);
    // Lamp pictures.
    EXPECT_TRUE(db->Lamp(0)->m_bmp[0].IsLoaded());
    EXPECT_EQ(db->Lamp(9)->m_bmp[1].GetWidth(), 260);
}

TEST(DashboardWindow, SpeedGaugeFollowsTheSpeedUnitSetting) {
    Host host;
    auto* db = new CLogInfoDlg(host.frame);
    db->SetSize(10, 10, 339, 102);
    // `SpeedUnit` is a global that the gauge reads on each `SetSpeed`. It is saved here and
    // restored after the loop.
    const int saved = SpeedUnit;
    struct Case {
        int unit, v, state;
    } cases[] = {{0, 59, 0}, {0, 60, 1}, {0, 100, 2}, {0, -1, 2}, {1, 34, 0}, {1, 35, 1}, {1, 60, 2}};
    for (const Case& c : cases) {
        SpeedUnit = c.unit;
        db->SetSpeed(c.v);
        EXPECT_EQ(db->SpeedReadout()->GetValue(), c.v);
        EXPECT_EQ(db->SpeedPic()->GetState(), c.state) << c.unit << "/" << c.v;
    }
    SpeedUnit = saved;
}

TEST(DashboardWindow, TyresByLayoutCode) {
    Host host;
    auto* db = new CLogInfoDlg(host.frame);
    db->SetSize(10, 10, 339, 102);
    TyreRecord recs[14];
    // Record i holds {i + 1, 30.9 + i, 20 + i, (i % 5) + 1}. Record 0 gives state 1, temperature
    // 20 and pressure 30 (30.9 truncated), and record 11 gives 31, 41 and state 2.
    for (int i = 0; i < 14; ++i) recs[i] = TyreRecord{i + 1, 30.9f + static_cast<float>(i), 20 + i, (i % 5) + 1};
    int32_t words[6] = {2, 0, 0, 0, 0, 0};
    // The first word selects the layout code. With code 2 and a count of 6, exactly the first six
    // icons get a size.
    db->SetTyres(6, recs, words, L"\u2103", L"psi");
    EXPECT_EQ(db->GetLayoutCode(), 2);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(db->Tyre(i)->GetSize().x > 0, i < 6) << "icon " << i + 1;
    EXPECT_EQ(db->Tyre(0)->GetState(), 1);
    EXPECT_EQ(db->TyreText(0)->GetLine1(), L"20\u2103");
    EXPECT_EQ(db->TyreText(0)->GetLine2(), L"30psi");
    // Text 6 is beyond the count of 6 and stays empty.
    EXPECT_EQ(db->TyreText(6)->GetLine1(), L"");  // not given

    // Back to code 4: all hidden first, then ten placed; a count of 14
    // updates the first 12 only.
    words[0] = 4;
    // The pressure and temperature unit strings are appended to the numbers as given, so here the
    // texts end in the Fahrenheit sign and kpa.
    db->SetTyres(14, recs, words, L"\u2109", L"kpa");
    for (int i = 0; i < 10; ++i) EXPECT_GT(db->Tyre(i)->GetSize().x, 0) << "icon " << i + 1;
    EXPECT_EQ(db->TyreText(11)->GetLine1(), L"31\u2109");
    EXPECT_EQ(db->TyreText(11)->GetLine2(), L"41kpa");
    EXPECT_EQ(db->Tyre(11)->GetState(), 2);

    // Code 9 matches no layout, and the icons all stay at zero size after the hide-all step.
    words[0] = 9;  // no layout: nothing placed
    db->SetTyres(4, recs, words, L"\u2103", L"psi");
    for (int i = 0; i < 10; ++i) EXPECT_EQ(db->Tyre(i)->GetSize(), wxSize(0, 0));
}

TEST(DashboardWindow, LampsTakeTheirFlags) {
    Host host;
    auto* db = new CLogInfoDlg(host.frame);
    db->SetSize(10, 10, 339, 102);
    // Any nonzero flag lights its lamp, and 3 counts the same as 1.
    db->m_alarmFlags[0] = 1;
    db->m_alarmFlags[9] = 3;
    // The repaint count is taken before the update, so an unchanged lamp must not add an
    // invalidate.
    const int before = db->Lamp(1)->GetInvalidateCount();
    db->UpdateAlarmLamps();
    EXPECT_TRUE(db->Lamp(0)->IsOn());
    EXPECT_TRUE(db->Lamp(9)->IsOn());
    EXPECT_FALSE(db->Lamp(1)->IsOn());
    EXPECT_EQ(db->Lamp(1)->GetInvalidateCount(), before);  // unchanged lamps are not repainted
    db->m_alarmFlags[0] = 0;
    db->UpdateAlarmLamps();
    EXPECT_FALSE(db->Lamp(0)->IsOn());
}

// ---- inside the main window -------------------------------------------------------------------

namespace {

Display* g_display = nullptr;

// The whole screen as a PNG, for looking at (KESTROVA_SCREENSHOT=path).
void SaveScreen(const char* path) {
    // Opens its own display connection and returns quietly when no display is reachable.
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    const Window root = DefaultRootWindow(d);
    XWindowAttributes a{};
    XGetWindowAttributes(d, root, &a);
    XImage* img = XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (img) {
        wxImage out(a.width, a.height);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const unsigned long v = XGetPixel(img, x, y);
                // Each pixel is split as bits 16 to 23 for red, 8 to 15 for green and 0 to 7 for
                // blue.
                out.SetRGB(x, y, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
            }
        out.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
        XDestroyImage(img);
    }
    XCloseDisplay(d);
}

// Builds one frame with a fixed car id, voltage 12.6, a G-sensor of {gx, 20, -64} and twelve tyre
// records, then passes it to the frame callback.
void Feed(uint32_t time, float speed, int32_t temperature, int32_t gx, const uint8_t alarms[12],
          int32_t tyreCount = 10) {
    const char carId[16] = "KV-DASH";
    char gps[28];
    // The 28-byte block holds three fixed-width fields of 10, 11 and 7 characters with no
    // terminator. The last one is the altitude the GPS label shows.
    std::memcpy(gps, "2459.9952N", 10);
    std::memcpy(gps + 10, "12130.1625E", 11);
    std::memcpy(gps + 21, "  123.4", 7);
    const int32_t g[3] = {gx, 20, -64};
    TyreRecord tyres[12];
    // Tyre i gets temperature 25 + i and pressure 32.5, so tyre 1 reads 26 and 32 in the test.
    for (int i = 0; i < 12; ++i) tyres[i] = TyreRecord{i + 1, 32.5f, 25 + i, i % 6};
    OnFrameInfo(time, carId, gps, g, 12.6f, speed, temperature, alarms, tyreCount, tyres, 0, 0, 0, 0, 0, 0);
}

}  // namespace

class DashboardInMainWindow : public wxtest::MainWindowSuite {
protected:
    // The main window is opened once for the whole suite at the screen origin, and every test
    // shares it through `dlg`.
    static void SetUpTestSuite() {
        UseTestServices(false);
        wxtest::MainWindowStart start;
        start.atOrigin = true;
        OpenMainWindow(start);
    }
    static void TearDownTestSuite() {
        CloseMainWindow();
        (void)g_display;
    }
    // Any test that runs without the libraries or a started library fails here instead of deeper
    // inside.
    void SetUp() override {
        // Built with this test: missing libraries are a broken fixture.
        ASSERT_TRUE(haveLibraries) << "the playback and export libraries are missing from " KESTROVA_BIN_DIR;
        ASSERT_TRUE(dlg->IsLibraryStarted());
    }
};

TEST_F(DashboardInMainWindow, PanelsWhereTheMainLayoutPutsThem) {
    const MainLayout& l = dlg->CurrentLayout();
    EXPECT_EQ(dlg->PlayBar()->GetRect(), wxRect(l.playBar.x, l.playBar.y, l.playBar.w, l.playBar.h));
    EXPECT_EQ(dlg->Dashboard()->GetRect(), wxRect(l.dashboard.x, l.dashboard.y, l.dashboard.w, l.dashboard.h));
    EXPECT_TRUE(dlg->Dashboard()->IsShown());
    EXPECT_EQ(dlg->SeekSlider()->GetId(), IDC_SEEK_SLIDER);
    int max = 0, min = -1;
    // The range comes back as 0 to 100, the scale the progress thread sets the thumb on.
    dlg->SeekSlider()->GetRange(max, min);
    EXPECT_EQ(min, 0);
    EXPECT_EQ(max, 100);
}

TEST_F(DashboardInMainWindow, FrameInformationReachesTheLabelsAndTheDashboard) {
    // Forcing km/h and Celsius makes the expected texts independent of earlier settings. The same
    // commands run again at the end.
    dlg->ProcessMenuCommand(ID_SPEED_KMH);
    dlg->ProcessMenuCommand(ID_TEMPERATURE_C);
    const uint8_t alarms[12] = {1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0};
    const uint32_t t0 = 1446552000u;
    // Speed 57.5 rounds to 58, below the first gauge step of 60. G-sensor raw values scale by
    // 2/127, so x = 127 gives 2.0 and z = -64 gives -128/127.
    Feed(t0, 57.5f, 23, 127, alarms);
    // Setting the event wakes the record-information thread for a pass, and the wait below holds
    // until the time label shows its formatted value.
    dlg->Session().infoEvent.Set();  // as the playing result does
    ASSERT_TRUE(PumpUntil([] { return dlg->GetTimeLabel() == L"2015-11-03 12:00:00"; }, 5000));
    CLogInfoDlg* db = dlg->Dashboard();
    EXPECT_EQ(dlg->GetPlateLabel(), L"KV-DASH");
    EXPECT_EQ(dlg->GetSpeedLabel(), L"58 km/h");
    EXPECT_EQ(db->SpeedReadout()->GetValue(), 58);
    EXPECT_EQ(db->SpeedPic()->GetState(), 0);
    EXPECT_FLOAT_EQ(db->GSensorReadout()->GetX(), 2.0f);
    EXPECT_FLOAT_EQ(db->GSensorReadout()->GetZ(), -128.0f / 127);
    EXPECT_EQ(db->TempReadout()->GetUnitSuffix(), L"\u2103");
    EXPECT_TRUE(db->Lamp(0)->IsOn());
    EXPECT_FALSE(db->Lamp(1)->IsOn());
    EXPECT_TRUE(db->Lamp(3)->IsOn());
    EXPECT_TRUE(db->Lamp(9)->IsOn());
    EXPECT_EQ(db->GetLayoutCode(), 4);
    EXPECT_EQ(db->Tyre(1)->GetState(), 1);
    EXPECT_EQ(db->TyreText(1)->GetLine1(), L"26\u2103");
    EXPECT_EQ(db->TyreText(1)->GetLine2(), L"32psi");
    EXPECT_NE(dlg->GetGpsLabel().find(L"Altitude :   123.4 meter"), std::wstring::npos);
    // The record texts keep the frame time as raw decimal seconds, not the formatted label.
    EXPECT_EQ(GetRecordTexts().time, L"1446552000");
    EXPECT_EQ(GetRecordTexts().plate, L"KV-DASH");
    // The temperature shows from the pass whose unit equals the last one.
    ASSERT_TRUE(PumpUntil([&] { return db->TempReadout()->GetValue() == 23; }, 3000));

    // Later frames fill the chart.
    Feed(t0 + 1, 100.0f, 23, -127, alarms);
    // The second frame is chart index 1. Its x of -127 scales to -2.0, and speed 100 puts the
    // gauge in its top state.
    ASSERT_TRUE(PumpUntil([&] { return db->Wave()->GetLastIndex() == 1 && db->SpeedReadout()->GetValue() == 100; },
                          3000));
    EXPECT_EQ(db->SpeedPic()->GetState(), 2);
    EXPECT_EQ(db->Wave()->GetSamples()[1].accValid, 1);
    EXPECT_FLOAT_EQ(db->Wave()->GetSamples()[1].x, -2.0f);

    // Miles: the speed in miles, the chart starts again.
    dlg->ProcessMenuCommand(ID_SPEED_MPH);
    // 100 km/h converts to about 62.1 mph and shows as 62. The chart's samples are cleared while
    // its last index stays at 1.
    ASSERT_TRUE(PumpUntil([] { return dlg->GetSpeedLabel() == L"62 mile/h"; }, 3000));
    EXPECT_EQ(db->Wave()->GetLastIndex(), 1);
    EXPECT_EQ(db->Wave()->GetSamples()[1].accValid, 0);
    EXPECT_EQ(db->SpeedReadout()->GetValue(), 62);
    EXPECT_EQ(UnitTextForKind(0), L"mile/h");  // what the readout paints after its value

    // Fahrenheit: the suffix at once, the value from the next pass.
    dlg->ProcessMenuCommand(ID_TEMPERATURE_F);
    // 23 degrees Celsius converts to 73.4 and shows as 73.
    EXPECT_EQ(db->TempReadout()->GetUnitSuffix(), L"\u2109");
    ASSERT_TRUE(PumpUntil([&] { return db->TempReadout()->GetValue() == 73; }, 3000));

    // Only with the variable set, twelve more frames arrive about half a second apart before the
    // screen is saved.
    if (const char* shot = std::getenv("KESTROVA_SCREENSHOT")) {
        // A few seconds of a swaying G-sensor for the chart, then the picture.
        for (uint32_t i = 2; i < 14; ++i) {
            const int32_t gx = static_cast<int32_t>(60 * std::sin(static_cast<double>(i)));
            Feed(t0 + i, 80.0f + static_cast<float>(i), 23, gx, alarms);
            Pump(520);
        }
        SaveScreen(shot);
    }

    // The stop result's reset pass.
    const std::wstring speedBefore = dlg->GetSpeedLabel();
    // A reset request makes the next pass clear the time, plate, GPS, temperature, G-sensor, chart
    // and lamps.
    dlg->Session().infoResetRequest = 1;
    ASSERT_TRUE(PumpUntil([] { return dlg->GetTimeLabel().empty() && dlg->GetPlateLabel().empty(); }, 3000));
    // The cleared event marks the end of that pass, and the short pump lets the repaints settle.
    ASSERT_TRUE(PumpUntil([] { return !dlg->Session().infoEvent.IsSet(); }, 3000));
    Pump(100);
    EXPECT_EQ(dlg->GetGpsLabel(), L"");
    EXPECT_EQ(db->TempReadout()->GetValue(), 0);
    EXPECT_FLOAT_EQ(db->GSensorReadout()->GetX(), 0.0f);
    EXPECT_EQ(db->Wave()->GetSamples()[0].accValid, 0);
    EXPECT_EQ(dlg->GetSpeedLabel(), speedBefore);  // speed and voltage keep theirs
    for (int i = 0; i < kDashboardLamps; ++i) EXPECT_FALSE(db->Lamp(i)->IsOn()) << i;

    dlg->ProcessMenuCommand(ID_SPEED_KMH);
    dlg->ProcessMenuCommand(ID_TEMPERATURE_C);
}

TEST_F(DashboardInMainWindow, PlayBarMessagesReachTheHandlers) {
    // With nothing open the handlers refuse and give no command.
    EXPECT_EQ(dlg->OnPlayBarMessage(WM_PLAY_PAUSE), -1);
    // -1 means the handler refused with nothing open, while the pause message returns 0.
    EXPECT_EQ(dlg->OnPlayBarMessage(WM_FAST_FORWARD), -1);
    EXPECT_EQ(dlg->OnPlayBarMessage(WM_OPEN_EXPORT_DIALOG), -1);
    EXPECT_EQ(dlg->OnPlayBarMessage(WM_PLAYBAR_PAUSE), 0);
    // The click posts a play message to the main window. After the pump, no command may be left
    // waiting.
    Click(dlg->PlayBar()->Button(IDC_PB_PLAY));
    Pump(100);
    EXPECT_TRUE(dlg->CommandsIdle());
    // The volume button sets the slider at once.
    Click(dlg->PlayBar()->Button(IDC_PB_VOICE2));
    EXPECT_EQ(dlg->PlayBar()->GetVolumePosition(), 100);
}

TEST_F(DashboardInMainWindow, SeekSliderFollowsThePosition) {
    // Nothing open: the progress thread puts the thumb at 0.
    dlg->SeekSlider()->SetPos(40);
    // The thumb was moved by hand, and the progress thread must bring it back to 0 while nothing
    // is open.
    ASSERT_TRUE(PumpUntil([] { return dlg->SeekSlider()->GetPos() == 0; }, 3000));

    // The generated recording has four channels and 40 GOPs, and carries its own car id to look
    // for on the plate label.
    dvrgen::Recipe recipe;
    recipe.channels = 4;
    recipe.resCode = 6;
    recipe.gops = 40;
    recipe.carId = "KV-DASH-1";
    recipe.gopVariants = 2;
    dvrgen::Manifest m;
    try {
        // Generation problems throw, and they are turned into a test failure with the reason.
        m = dvrgen::EnsureFixture(recipe, KESTROVA_FIXTURE_DIR, "dashboard_play");
    } catch (const std::exception& e) {
        FAIL() << "no fixture: " << e.what();
    }
    // Only statuses recorded after this index count, so results from earlier tests cannot satisfy
    // the waits.
    const size_t from = dlg->StatusHistory().size();
    ASSERT_TRUE(lib::zOpen(kSourceFilePair, m.dvrPath.c_str(), m.inxPath.c_str()));
    dlg->PlaybackUiState = 1;
    // The state is set to 1 first so that the play/pause handler starts playback.
    dlg->OnPlayPause();
    auto seen = [&](uint32_t code) {
        const auto h = dlg->StatusHistory();
        return std::find(h.begin() + static_cast<long>(from), h.end(), code) != h.end();
    };
    ASSERT_TRUE(PumpUntil([&] { return seen(kStatusPlayDone) || seen(kStatusPlayFailed); }, 15000));
    // A failed status means the library refused the file; only a done status lets the checks below
    // run.
    ASSERT_TRUE(seen(kStatusPlayDone)) << "the library refused to play (result 6)";
    // The recording's own vehicle data reaches the window, and the thumb moves.
    EXPECT_TRUE(PumpUntil([] { return dlg->GetPlateLabel() == L"KV-DASH-1"; }, 10000)) << WideToUtf8(dlg->GetPlateLabel());
    EXPECT_TRUE(PumpUntil([] { return dlg->SeekSlider()->GetPos() > 0; }, 20000));
    EXPECT_GT(dlg->Dashboard()->GetLayoutCode(), 0);
    dlg->OnStopPlay();
    PumpUntil([&] { return seen(kStatusStopDone); }, 10000);
    // The long pump lets the stop finish and the threads settle before the shared window is used
    // again.
    Pump(1500);
}
