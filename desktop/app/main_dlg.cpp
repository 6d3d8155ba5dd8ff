// The main window: construction, start-up, layout, frame handling, labels,
// the worker threads and the end.
#include "main_dlg.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/tooltip.h>

#include "app_config.h"
#include "language_table.h"
#include "export_dlg.h"
#include "find_play_dlg.h"
#include "library_binding.h"
#include "message_box.h"
#include "operation_log.h"
#include "record_info.h"
#include "slider_math.h"
#include "text_helpers.h"
#include "toolkit_window.h"
#include "track_dlg.h"
#include "user_accounts.h"

namespace kestrova {
// AttachPostTarget and DetachPostTarget bracket the time in which PostToMainDialog can reach this
// window. StartLibraryAndThreads attaches before zInit, and Shutdown detaches before zRelease.
void AttachPostTarget(COmbrantDlg* dlg);
void DetachPostTarget(COmbrantDlg* dlg);
void PostToMainDialog(std::function<void(COmbrantDlg&)> fn);
// These are the callbacks StartLibraryAndThreads hands to lib::zInit.
void OnPlayerStatus(uint32_t code, uint32_t value);
void OnFrameInfo(uint32_t gopTime, const char* carId, const void* gps, const int32_t* gSensor, float voltage,
                 float speed, int32_t temperature, const uint8_t* alarm, int32_t tyreCount, const TyreRecord* tyres,
                 int32_t w11, int32_t w12, int32_t w13, int32_t w14, int32_t w15, int32_t w16);
void OnOpenResult(uint32_t type, const char* path, uint32_t state);
void OnPlayerReserved(uint32_t, uint32_t, uint32_t, uint32_t);
void OnPlayerError(uint32_t code, uint32_t systemError, uint32_t checkedValue);
void OnExportData(int32_t, uint32_t, const uint8_t*, uint32_t, fmData*);
}  // namespace kestrova

using namespace kestrova;

namespace {

// Hands a press on the window's own surfaces to the window manager as a move
// or a resize from the given edge.
void BeginFrameDrag(wxTopLevelWindow* tlw, FrameHit hit, const wxPoint& screen) {
    // FrameHit::Client keeps the Move default, so a press that is not on an edge or a corner drags
    // the whole window.
    WindowDrag drag = WindowDrag::Move;
    switch (hit) {
    case FrameHit::TopLeft: drag = WindowDrag::TopLeft; break;
    case FrameHit::Top: drag = WindowDrag::Top; break;
    case FrameHit::TopRight: drag = WindowDrag::TopRight; break;
    case FrameHit::Left: drag = WindowDrag::Left; break;
    case FrameHit::Right: drag = WindowDrag::Right; break;
    case FrameHit::BottomLeft: drag = WindowDrag::BottomLeft; break;
    case FrameHit::Bottom: drag = WindowDrag::Bottom; break;
    case FrameHit::BottomRight: drag = WindowDrag::BottomRight; break;
    case FrameHit::Client: break;
    }
    BeginWindowDrag(tlw, drag, screen);
}

// Sizes from the layout go to the toolkit at 0 or more.
void Place(wxWindow* w, const LayoutRect& r) {
    if (!w) return;
    // wxSIZE_ALLOW_MINUS_ONE makes -1 in x or y a real coordinate rather than "keep the current
    // one". Clamping keeps a negative width or height from reaching the toolkit.
    w->SetSize(r.x, r.y, std::max(0, r.w), std::max(0, r.h), wxSIZE_ALLOW_MINUS_ONE);
}

// The same for the map panel's controls, which are hidden while the layout
// gives them no area.
void PlaceOrHide(wxWindow* w, const LayoutRect& r) {
    if (!w) return;
    Place(w, r);
    // The control is shown only while HasArea accepts its rect, and it is placed first, so it
    // reappears at its new place.
    w->Show(HasArea(r));
}

// These are the language strings of the five menu-bar items, in the same order as m_wndMenuText
// and m_menu.
constexpr StrId kMenuBarTexts[5] = {StrId::ID_MENU_FILE, StrId::ID_MENU_WINDOW, StrId::ID_MENU_CONTROL,
                                    StrId::ID_MENU_SETTING, StrId::ID_MENU_HELP};

}  // namespace

// ---- construction ---------------------------------------------------------------------

COmbrantDlg::COmbrantDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxT("Kestrova"), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxCLOSE_BOX | wxRESIZE_BORDER),
      m_commands([](uint32_t c, uintptr_t p1, uint32_t p2, uint32_t p3, const char* text) {
          // Every queued command reaches the library through zPlayMSG with its parameters passed
          // as they are.
          return lib::zPlayMSG(c, p1, p2, p3, text);
      }) {
    m_bOsdShown = false;
    m_nVolume = 0;
    LoadUserAccountLists();  // kept for the run, read by nothing else
    OperationLog::Instance().SetDirectory(WideToUtf8(LogDir));

    SetBackgroundColour(wxColour(30, 30, 30));
    // OnFrameMotion starts the OSD timer and Shutdown stops it.
    m_osdTimer.Bind(wxEVT_TIMER, &COmbrantDlg::OnHideOsdTimer, this);

    // The controls of the window, in the order they are bound.
    m_wndMenuBarBack = new wxWindow(this, IDC_MENUBAR_BACK, wxDefaultPosition, wxSize(0, 0));
    // This window is kept hidden and zero-sized; OnSizeEvent only checks that it exists before
    // laying out.
    m_wndMenuBarBack->Hide();
    m_wndTitle = new SkinPanel(this, IDC_TITLE, wxColour(24, 40, 64));
    // The five menu-bar texts take the ids IDC_MENU_ITEM0 to IDC_MENU_ITEM0 + 4. They are children
    // of the title strip, so they paint over its skin.
    for (int i = 0; i < 5; ++i) {
        m_wndMenuText[i] = new CSkinMenuText(m_wndTitle, IDC_MENU_ITEM0 + i);
    }
    m_btnFile = new CSkinButton(m_wndTitle, IDC_BTN_FILE);
    m_btnHdd = new CSkinButton(m_wndTitle, IDC_BTN_HDD);
    m_btnSd = new CSkinButton(m_wndTitle, IDC_BTN_SD);
    m_btnMap = new CSkinButton(m_wndTitle, IDC_BTN_MAP);
    m_btnSetting = new CSkinButton(m_wndTitle, IDC_BTN_SETTING);
    m_wndMiddle = new SkinPanel(this, IDC_MIDDLE, wxColour(45, 45, 45));
    m_wndVideo = new wxPanel(m_wndMiddle, IDC_VIDEO, wxDefaultPosition, wxSize(16, 16), wxNO_BORDER);
    m_wndVideo->SetBackgroundColour(*wxBLACK);
    m_browser = new CExplorer1(m_wndMiddle, IDC_BROWSER);
    // The browser asks this window before every navigation; a true result from OnBrowserNavigate
    // cancels it.
    m_browser->SetBeforeNavigate([this](const std::wstring& url) { return OnBrowserNavigate(url); });
    m_slider = new CSlideButton(m_wndMiddle, IDC_SEEK_SLIDER);
    // The slider's messages come back as EVT_SLIDER_MESSAGE, which is bound below.
    m_slider->SetMessageTarget(this);
    m_btnMapPanel = new CSkinButton(m_wndMiddle, IDC_BTN_MAP_PANEL);
    m_btnDashPanel = new CSkinButton(m_wndMiddle, IDC_BTN_DASH_PANEL);
    m_lblGps = new CSkinStatic(m_wndMiddle, IDC_GPS_LINE);
    m_lblStatus = new CSkinStatic(m_wndMiddle, IDC_STATUS);
    m_lblPlate = new CSkinStatic(m_wndMiddle, IDC_PLATE);
    m_lblTime = new CSkinStatic(m_wndMiddle, IDC_TIME);
    m_lblSpeed = new CSkinStatic(m_wndMiddle, IDC_SPEED);
    m_lblTemperature = new CSkinStatic(m_wndMiddle, IDC_TEMPERATURE);
    m_lblVoltage = new CSkinStatic(m_wndMiddle, IDC_VOLTAGE);
    // The sliders' and the play bar's messages.
    Bind(EVT_SLIDER_MESSAGE, &COmbrantDlg::OnSliderMessage, this);
    Bind(EVT_PLAYBAR_MESSAGE, &COmbrantDlg::OnPlayBarEvent, this);

    Bind(wxEVT_INIT_DIALOG, &COmbrantDlg::OnInitDialogEvent, this);
    Bind(wxEVT_CLOSE_WINDOW, &COmbrantDlg::OnCloseEvent, this);
    Bind(wxEVT_SIZE, &COmbrantDlg::OnSizeEvent, this);
    Bind(wxEVT_BUTTON, &COmbrantDlg::OnCommandEvent, this);
    Bind(wxEVT_MENU, &COmbrantDlg::OnCommandEvent, this);
    // The dialog and both skin panels share the frame handlers, and the dashboard is added at
    // start-up. A press on any of their free areas therefore moves or resizes the window.
    BindFrameMouse(this);
    BindFrameMouse(m_wndTitle);
    BindFrameMouse(m_wndMiddle);
    // The video panel gets double click and motion but not left-down, so a press on the video
    // never starts a window drag.
    m_wndVideo->Bind(wxEVT_LEFT_DCLICK, &COmbrantDlg::OnVideoLeftDClick, this);
    m_wndVideo->Bind(wxEVT_MOTION, &COmbrantDlg::OnFrameMotion, this);

    // The template's size, but never below the size at which every text and
    // button shows whole.
    SetMinClientSize(wxSize(kMinClientWidth, kMinClientHeight));
    // Dialog units make the start size follow the system font. For example, if 500x300 converts to
    // 750x450 pixels and kMinClientHeight is 520, the client becomes 750x520.
    const wxSize templateSize = ConvertDialogToPixels(wxSize(500, 300));
    SetClientSize(wxSize(std::max(templateSize.x, kMinClientWidth), std::max(templateSize.y, kMinClientHeight)));
}

COmbrantDlg::~COmbrantDlg() {
    // Shutdown returns at once once m_shutDown is set, so after a close or Destroy the destructor
    // does nothing more.
    Shutdown();
}

void COmbrantDlg::BindFrameMouse(wxWindow* w) {
    w->Bind(wxEVT_LEFT_DOWN, &COmbrantDlg::OnFrameLeftDown, this);
    w->Bind(wxEVT_LEFT_DCLICK, &COmbrantDlg::OnFrameLeftDClick, this);
    w->Bind(wxEVT_MOTION, &COmbrantDlg::OnFrameMotion, this);
}

// ---- start-up ---------------------------------------------------------------------------

void COmbrantDlg::OnInitDialogEvent(wxInitDialogEvent& e) {
    // The event is skipped so the default init handling still runs.
    e.Skip();
    if (m_initStarted) return;  // once, whatever shows the window again
    m_initStarted = true;

    FillEventTypeNames();
    m_btnFile->SetToolTip(wxString(Lang(StrId::ID_MENU_OPENFILE)));
    m_btnHdd->SetToolTip(wxString(Lang(StrId::ID_MENU_SEARCH_HDD)));
    m_btnSd->SetToolTip(wxString(Lang(StrId::ID_MENU_SEARCH_SD)));
    m_btnMap->SetToolTip(wxString(Lang(StrId::ID_BUTTON_MAP_ON_OFF)));
    m_btnSetting->SetToolTip(wxString(Lang(StrId::ID_BUTTON_OTHER_SETTING)));
    wxToolTip::Enable(true);

    // The menus must exist before their texts are applied. The black bar text set here is replaced
    // by white when LayoutControls runs below.
    BuildMenus();
    ApplyMenuTexts();
    ApplyMenuBarTexts(0x000000);

    // The dashboard and the play bar are made here, not in the constructor. Until m_dlgPlayBar
    // exists, OnSizeEvent and LayoutControls skip the layout.
    m_dlgDashboard = new CLogInfoDlg(this);
    m_dlgPlayBar = new CPlayBarDlg(this, this);
    BindFrameMouse(m_dlgDashboard);

    // These are the start-up defaults: state 0 including the play bar, a ready status, both panels
    // shown, single-screen layout, and the map in the main window.
    SetPlaybackState(0, true);
    SetStatusText(Lang(StrId::IDS_STATE_READY));
    AudioChannelSetting = 0;
    m_bPlaying = false;
    m_session.closeAfterStop = 0;
    m_bMapPanel = true;
    m_bSecondPanel = true;
    m_nLayoutCmd = ID_SINGLE_SCREEN;
    m_bMapInMainWindow = true;
    m_bReopenAfterClose = false;

    // LoadSkin uses the play bar and dashboard made above. LayoutControls then places everything
    // with the flags just set.
    LoadSkin();
    LayoutControls();

    // The map browser's start page.
    const std::string exeDir = ExecutableDirectory();
    if (exeDir.empty()) return;  // no libraries without the program's folder
    StartMapPage();

    // The video panel becomes a native X window once the dialog is on the
    // screen; the library is started with its id right after that.
    CallAfter(&COmbrantDlg::StartLibraryAndThreads);
}

void COmbrantDlg::StartLibraryAndThreads() {
    // CallAfter can run this after a close. m_shutDown keeps a late call from starting the library
    // on an ending window, and m_libraryStarted keeps it from starting twice.
    if (m_shutDown || m_libraryStarted) return;
    // The id is read only now, when the panel has a native window; the library draws into it.
    m_videoXid = NativeWindowId(m_wndVideo);
    // Whatever is laid over the video area stays above the native window.
    m_btnMapPanel->Raise();

    // The window is attached before zInit, so reports sent during the library's start already find
    // it.
    AttachPostTarget(this);
    // m_libraryStarted comes from zInit's result inside the lambda, while StartLibraries' own
    // result decides the branch below.
    const bool ok = StartLibraries([this] {
        m_libraryStarted = lib::zInit(m_videoXid, &OnPlayerStatus, &OnFrameInfo, &OnOpenResult, &OnPlayerReserved,
                                      &OnExportData, &OnPlayerError);
        return m_libraryStarted;
    });
    if (!ok) {
        // On failure the window ends as a close does. With m_libraryStarted false, Shutdown skips
        // zRelease and only detaches the post target.
        Shutdown();
        if (IsModal()) EndModal(wxID_OK);
        else HideOrEnd();
        return;
    }

    // The threads start only after zInit succeeds, because the progress thread polls zTellp and
    // zTellTotalLen.
    StartThreads();

    int32_t volume = 0;
    // The play bar starts at the library's volume; if the query fails, m_nVolume stays 0.
    if (lib::zTellVoiceVolume(&volume)) {
        m_nVolume = volume;
        m_dlgPlayBar->SetVolumePosition(volume);
    }

    m_nHistoryLast = 0;
    SetSpeedUnit(SpeedUnit);
    // The menu check ids follow the saved settings: any non-zero SpeedUnit means miles,
    // TemperatureUnit means Fahrenheit, and MapType means Yandex.
    m_nSpeedUnitCmd = SpeedUnit != 0 ? ID_SPEED_MPH : ID_SPEED_KMH;
    SetTemperatureUnit(TemperatureUnit);
    m_nTemperatureUnitCmd = TemperatureUnit != 0 ? ID_TEMPERATURE_F : ID_TEMPERATURE_C;
    SetPressureUnit(PressureUnit);
    m_nMapTypeCmd = MapType != 0 ? ID_MAP_YANDEX : ID_MAP_GOOGLE;
}

void COmbrantDlg::LoadSkin() {
    // Each skin panel and button loads its bitmap only while it has none, so a second call leaves
    // them alone. The play bar, dashboard and slider are set on every call.
    if (!m_wndTitle->IsSkinLoaded()) m_wndTitle->LoadSkin(1001);
    if (!m_btnFile->IsLoaded()) m_btnFile->LoadBitmap(1009);
    if (!m_btnHdd->IsLoaded()) m_btnHdd->LoadBitmap(1011);
    if (!m_btnSd->IsLoaded()) m_btnSd->LoadBitmap(1012);
    if (!m_btnMap->IsLoaded()) m_btnMap->LoadBitmap(1014);
    if (!m_btnSetting->IsLoaded()) m_btnSetting->LoadBitmap(1013);
    if (!m_wndMiddle->IsSkinLoaded()) m_wndMiddle->LoadSkin(1015);
    if (!m_btnMapPanel->IsLoaded()) m_btnMapPanel->LoadBitmap(1016);
    if (!m_btnDashPanel->IsLoaded()) m_btnDashPanel->LoadBitmap(1064);
    m_dlgPlayBar->LoadBackground(kPlayBarBackground);
    m_dlgDashboard->LoadBackground(kDashboardBackground);
    m_slider->Init(1018, 1017, wxS("slider bar"));
    // The slider works in percent, which matches the 0..100 positions ProgressThread posts.
    m_slider->SetRange(0, 100);
}

void COmbrantDlg::BuildMenus() {
    // All five popups are made first, because ApplyMenuTexts and UpdateMenuChecks call FindItem on
    // every entry of m_menu.
    for (auto& m : m_menu) m = std::make_unique<wxMenu>();
    m_menu[0]->Append(ID_OPEN_FILE, wxS("Open file"));
    m_menu[0]->Append(ID_SEARCH_HDD, wxS("Search hdd"));
    m_menu[0]->Append(ID_SEARCH_SD, wxS("Search sd"));
    m_menu[0]->Append(ID_CLOSE_STOP, wxS("Close/Stop search"));

    // The submenus are created with plain new. Appending them gives their ownership to the parent
    // menu, which its unique_ptr in m_menu deletes.
    auto* layout = new wxMenu;
    layout->AppendCheckItem(ID_SINGLE_SCREEN, wxS("single screen"));
    layout->AppendCheckItem(ID_DOUBLE_SCREEN, wxS("double screen"));
    auto* units = new wxMenu;
    auto* speed = new wxMenu;
    speed->AppendCheckItem(ID_SPEED_KMH, wxS("KM"));
    speed->AppendCheckItem(ID_SPEED_MPH, wxS("Mile"));
    auto* temperature = new wxMenu;
    temperature->AppendCheckItem(ID_TEMPERATURE_C, wxS("?"));
    temperature->AppendCheckItem(ID_TEMPERATURE_F, wxS("?"));
    units->AppendSubMenu(speed, wxS("Speed per Hour"));
    units->AppendSubMenu(temperature, wxS("Temperature"));
    auto* map = new wxMenu;
    map->AppendCheckItem(ID_MAP_GOOGLE, wxS("Google"));
    map->AppendCheckItem(ID_MAP_YANDEX, wxS("Yandex"));
    m_menu[1]->AppendSubMenu(layout, wxS("Layout"));
    m_menu[1]->AppendSubMenu(units, wxS("Unit Setting"));
    m_menu[1]->AppendSubMenu(map, wxS("Map"));

    m_menu[2]->Append(ID_FIND_AND_PLAY, wxS("Find and play"));
    m_menu[2]->Append(ID_OPERATION_LOG, wxS("Operation log"));
    m_menu[2]->Append(ID_DRAW_PATH, wxS("Draw History Path"));
    m_menu[3]->Append(ID_OTHER_SETTINGS, wxS("Other"));
    m_menu[4]->Append(ID_ABOUT, wxS("About"));

    // wxMenu::SetLabel also finds items inside submenus, so the two temperature items nested in
    // the units popup get the Celsius and Fahrenheit signs.
    m_menu[1]->SetLabel(ID_TEMPERATURE_C, wxString(L"\u2103"));
    m_menu[1]->SetLabel(ID_TEMPERATURE_F, wxString(L"\u2109"));
}

void COmbrantDlg::ApplyMenuTexts() {
    struct ItemText {
        int id;
        StrId text;
    };
    static constexpr ItemText kItems[] = {
        {ID_OPEN_FILE, StrId::ID_MENU_OPENFILE},    {ID_SEARCH_HDD, StrId::ID_MENU_SEARCH_HDD},
        {ID_SEARCH_SD, StrId::ID_MENU_SEARCH_SD},   {ID_CLOSE_STOP, StrId::ID_MENU_CLOSE},
        {ID_SINGLE_SCREEN, StrId::ID_MENU_SIGDISP}, {ID_DOUBLE_SCREEN, StrId::ID_MENU_DBLDISP},
        {ID_FIND_AND_PLAY, StrId::ID_MENU_FINDLOCATE}, {ID_OPERATION_LOG, StrId::ID_MENU_LOG_MGR},
        {ID_OTHER_SETTINGS, StrId::ID_MENU_OTHER},  {ID_ABOUT, StrId::ID_MENU_ABOUT},
        {ID_DRAW_PATH, StrId::ID_MENU_DRAW_HIS_PATH},
    };
    // An empty language string leaves the English label from BuildMenus in place. Otherwise the
    // first menu that holds the id, submenus included, takes the text.
    for (const ItemText& it : kItems) {
        const std::wstring text = Lang(it.text);
        if (text.empty()) continue;  // a menu item keeps a text
        for (auto& m : m_menu) {
            if (m->FindItem(it.id)) {
                m->SetLabel(it.id, wxString(text));
                break;
            }
        }
    }
    // The popups of the second menu, by position.
    wxMenu* windows = m_menu[1].get();
    // The three popups of m_menu[1] have no ids, so they are renamed by position in BuildMenus
    // order: 0 layout, 1 units, 2 map.
    const StrId popups[3] = {StrId::ID_MENU_WINDOW_TYPE, StrId::ID_MENU_UNIT_SETTING, StrId::ID_MENU_MAP_TYPE};
    for (size_t i = 0; i < 3 && i < windows->GetMenuItemCount(); ++i)
        if (!Lang(popups[i]).empty()) windows->FindItemByPosition(i)->SetItemLabel(wxString(Lang(popups[i])));
    if (windows->GetMenuItemCount() > 1) {
        // Position 1 is the units popup, and its speed and temperature submenus are likewise
        // renamed by position.
        wxMenu* units = windows->FindItemByPosition(1)->GetSubMenu();
        const StrId sub[2] = {StrId::ID_MENU_SPEED_PER_HOUR_UNIT, StrId::ID_MENU_TEMPERATRUE_UNIT};
        for (size_t i = 0; units && i < 2 && i < units->GetMenuItemCount(); ++i)
            if (!Lang(sub[i]).empty()) units->FindItemByPosition(i)->SetItemLabel(wxString(Lang(sub[i])));
    }
}

void COmbrantDlg::ApplyMenuBarTexts(uint32_t textColour) {
    for (int i = 0; i < 5; ++i) {
        m_wndMenuText[i]->Refresh(false);
        m_wndMenuText[i]->SetText(Lang(kMenuBarTexts[i]), textColour, 0xFFFFFF);
    }
}

void COmbrantDlg::UpdateMenuChecks() {
    // An item is checked exactly when its id equals the group's current command, so at most one
    // item of each pair is checked. An id found in no menu is skipped.
    auto check = [this](int id, int current) {
        for (auto& m : m_menu)
            if (wxMenuItem* item = m->FindItem(id)) {
                item->Check(id == current);
                return;
            }
    };
    check(ID_SINGLE_SCREEN, m_nLayoutCmd);
    check(ID_DOUBLE_SCREEN, m_nLayoutCmd);
    check(ID_SPEED_KMH, m_nSpeedUnitCmd);
    check(ID_SPEED_MPH, m_nSpeedUnitCmd);
    check(ID_TEMPERATURE_C, m_nTemperatureUnitCmd);
    check(ID_TEMPERATURE_F, m_nTemperatureUnitCmd);
    check(ID_MAP_GOOGLE, m_nMapTypeCmd);
    check(ID_MAP_YANDEX, m_nMapTypeCmd);
}

void COmbrantDlg::ApplyLanguageTexts() {
    FillEventTypeNames();
    m_btnFile->SetToolTip(wxString(Lang(StrId::ID_MENU_OPENFILE)));
    m_btnHdd->SetToolTip(wxString(Lang(StrId::ID_MENU_SEARCH_HDD)));
    m_btnSd->SetToolTip(wxString(Lang(StrId::ID_MENU_SEARCH_SD)));
    m_btnMap->SetToolTip(wxString(Lang(StrId::ID_BUTTON_MAP_ON_OFF)));
    m_btnSetting->SetToolTip(wxString(Lang(StrId::ID_BUTTON_OTHER_SETTING)));
    // ApplyMenuTexts dereferences every m_menu entry, so it runs only once BuildMenus has made
    // them.
    if (m_menu[0]) ApplyMenuTexts();
    ApplyMenuBarTexts(0xFFFFFF);
    m_lblStatus->Refresh(false);
    if (m_dlgPlayBar) m_dlgPlayBar->RefreshToolTips();
}

// ---- layout ---------------------------------------------------------------------------------

void COmbrantDlg::LayoutControls() {
    if (!m_dlgPlayBar) return;  // before the start-up built the panels
    const wxSize client = GetClientSize();
    // The layout is recomputed on every call from the client size and the two panel flags, and
    // kept for CurrentLayout.
    m_layout = ComputeMainLayout(client.x, client.y, m_bMapPanel, m_bSecondPanel);
    const MainLayout& l = m_layout;

    Place(m_wndTitle, l.title);
    for (int i = 0; i < 5; ++i) {
        Place(m_wndMenuText[i], l.menuItems[i]);
        // The menu-bar texts are set again in white on every layout.
        m_wndMenuText[i]->SetText(Lang(kMenuBarTexts[i]), 0xFFFFFF, 0xFFFFFF);
        m_wndMenuText[i]->Refresh(false);
    }
    CSkinButton* buttons[5] = {m_btnFile, m_btnHdd, m_btnSd, m_btnMap, m_btnSetting};
    for (int i = 0; i < 5; ++i) Place(buttons[i], l.buttons[i]);
    Place(m_wndMiddle, l.middle);

    Place(m_wndVideo, l.video);
    // The map-panel button's bitmap number comes from the layout, so its picture changes with the
    // panel flags.
    m_btnMapPanel->LoadBitmap(l.mapPanelButtonSkin);
    Place(m_btnMapPanel, l.mapPanelButton);
    // Laying out moves the labels and keeps their texts: the status goes on
    // showing the player's state, the record labels the frame on show.
    PlaceOrHide(m_lblGps, l.gpsLine);
    PlaceOrHide(m_browser, l.browser);
    // A zero dashPanelButtonSkin keeps the bitmap the button already has.
    if (l.dashPanelButtonSkin) m_btnDashPanel->LoadBitmap(l.dashPanelButtonSkin);
    PlaceOrHide(m_btnDashPanel, l.dashPanelButton);

    Place(m_slider, l.slider);
    m_slider->Refresh();
    Place(m_lblStatus, l.status);
    Place(m_lblTime, l.time);
    Place(m_lblPlate, l.plate);
    Place(m_lblTemperature, l.temperature);
    Place(m_lblSpeed, l.speed);
    Place(m_lblVoltage, l.voltage);

    Place(m_dlgPlayBar, l.playBar);
    m_dlgPlayBar->Show();
    // While the progress thread is running, every layout resyncs the play bar's volume from the
    // library.
    if (m_session.progressRun) {
        int32_t volume = 0;
        if (lib::zTellVoiceVolume(&volume)) {
            m_nVolume = volume;
            m_dlgPlayBar->SetVolumePosition(volume);
        }
    }
    if (l.dashboardShown) {
        Place(m_dlgDashboard, l.dashboard);
        m_dlgDashboard->Show();
    } else {
        m_dlgDashboard->Hide();
    }
    // m_rcOsd is the client-coordinate box that OnFrameMotion tests. m_rcSlider is taken in screen
    // coordinates only after the slider has been placed.
    m_rcOsd = l.osd;
    m_rcSlider = m_slider->GetScreenRect();
    // The button is raised last, so it stays above the video area's native window after every
    // placement.
    m_btnMapPanel->Raise();
}

void COmbrantDlg::ToggleMapPanel() {
    // The middle panel is invalidated before the flag flips, so the area the map leaves is
    // repainted.
    m_wndMiddle->Refresh(false);
    m_bMapPanel = !m_bMapPanel;
    LayoutControls();
    if (m_dlgPlayBar) m_dlgPlayBar->Refresh(false);
}

void COmbrantDlg::ToggleSecondPanel() {
    m_bSecondPanel = !m_bSecondPanel;
    LayoutControls();
}

void COmbrantDlg::OnSizeEvent(wxSizeEvent& e) {
    e.Skip();
    // Early size events can come before start-up has made the play bar; until then only a repaint
    // is requested.
    if (m_wndMenuBarBack && m_wndMiddle && m_dlgPlayBar) LayoutControls();
    else Refresh(false);
}

// ---- labels and title --------------------------------------------------------------------

void COmbrantDlg::SetStripText(CSkinStatic* label, const std::wstring& text) {
    // The record passes set most labels to the text they show already.
    if (label->SetText(text, 0, 0xFFFFFF, 0)) label->Refresh();
}

void COmbrantDlg::SetStatusText(const std::wstring& text) { SetStripText(m_lblStatus, text); }
void COmbrantDlg::SetPlateText(const std::wstring& text) { SetStripText(m_lblPlate, text); }
void COmbrantDlg::SetTimeText(const std::wstring& text) { SetStripText(m_lblTime, text); }
void COmbrantDlg::SetGpsInfoText(const std::wstring& text) { SetStripText(m_lblGps, text); }

void COmbrantDlg::SetSpeedText(int value) {
    // For example, 88 with m_strSpeedUnit equal to L"km/h" gives L"88 km/h".
    SetStripText(m_lblSpeed, std::to_wstring(value) + L" " + m_strSpeedUnit);
}

void COmbrantDlg::SetVoltageText(float value) { SetStripText(m_lblVoltage, VoltageLabelText(value)); }

void COmbrantDlg::SetTemperatureText(int value) {
    SetStripText(m_lblTemperature, std::to_wstring(value) + L" " + m_strTemperatureUnit);
    // The dashboard readout gets the bare number; SetTemperatureUnit sets its unit suffix.
    if (m_dlgDashboard) m_dlgDashboard->TempReadout()->SetValue(value);
}

std::wstring COmbrantDlg::GetStatusLabel() const { return m_lblStatus->GetText(); }
std::wstring COmbrantDlg::GetPlateLabel() const { return m_lblPlate->GetText(); }
std::wstring COmbrantDlg::GetTimeLabel() const { return m_lblTime->GetText(); }
std::wstring COmbrantDlg::GetGpsLabel() const { return m_lblGps->GetText(); }
std::wstring COmbrantDlg::GetSpeedLabel() const { return m_lblSpeed->GetText(); }
// This returns a copy, so callers keep a snapshot while the window goes on appending.
std::vector<uint32_t> COmbrantDlg::StatusHistory() const { return m_statusHistory; }

void COmbrantDlg::SetWindowTitleText(bool withPath) {
    if (withPath) SetTitle(wxString(L"Kestrova - " + m_strOpenedPath));
    else SetTitle(wxT("Kestrova"));
}

void COmbrantDlg::SetSpeedUnit(int unit) {
    m_nSpeedUnit = unit;
    m_strSpeedUnit = GetSpeedUnitText(unit);
    // SetSpeedUnitText is called with the same text, so the dashboard readouts are repainted
    // afterwards.
    SetSpeedUnitText(m_strSpeedUnit);  // what the dashboard's speed readout paints
    if (m_dlgDashboard) {
        m_dlgDashboard->Refresh(true);
        m_dlgDashboard->SpeedReadout()->Refresh(false);
    }
}

void COmbrantDlg::SetTemperatureUnit(int unit) {
    m_nTemperatureUnit = unit;
    m_strTemperatureUnit = GetTemperatureUnitText(unit);
    if (m_dlgDashboard) m_dlgDashboard->TempReadout()->SetUnitSuffix(m_strTemperatureUnit);
}

void COmbrantDlg::SetPressureUnit(int unit) {
    m_nPressureUnit = unit;
    // Only unit 1 means kpa; any other value, 0 included, gives psi.
    m_strPressureUnit = unit == 1 ? L"kpa" : L"psi";
}

// ---- window frame --------------------------------------------------------------------------

void COmbrantDlg::OnFrameLeftDown(wxMouseEvent& e) {
    auto* w = static_cast<wxWindow*>(e.GetEventObject());
    // The event may come from the dialog, a skin panel or the dashboard, each with its own client
    // origin. The point is therefore taken to the screen before the hit test.
    const wxPoint screen = w->ClientToScreen(e.GetPosition());
    const wxPoint origin = ClientToScreen(wxPoint(0, 0));
    const wxSize size = GetClientSize();
    const LayoutBox box{origin.x, origin.y, origin.x + size.x, origin.y + size.y};
    // A maximized window is neither moved nor resized; the press goes on to normal handling.
    if (IsMaximized()) {
        e.Skip();
        return;
    }
    // MainFrameHitTest uses the screen point and the client box to decide whether the press is on
    // an edge, a corner or the client area.
    BeginFrameDrag(this, MainFrameHitTest(screen.x, screen.y, box), screen);
}

void COmbrantDlg::OnFrameLeftDClick(wxMouseEvent& e) {
    auto* w = static_cast<wxWindow*>(e.GetEventObject());
    const wxPoint screen = w->ClientToScreen(e.GetPosition());
    // A double click over the video toggles full size for the channel there instead of maximizing
    // the window.
    if (m_wndVideo->GetScreenRect().Contains(screen)) {
        ToggleFullScreenAt(screen);
        return;
    }
    Maximize(!IsMaximized());
    Refresh();
}

void COmbrantDlg::OnVideoLeftDClick(wxMouseEvent& e) {
    ToggleFullScreenAt(m_wndVideo->ClientToScreen(e.GetPosition()));
}

void COmbrantDlg::OnFrameMotion(wxMouseEvent& e) {
    e.Skip();
    const int state = PlaybackUiState;
    // The OSD follows the mouse only in playback states 2 and 4; in other states it is left as it
    // is.
    if (state != 2 && state != 4) return;
    auto* w = static_cast<wxWindow*>(e.GetEventObject());
    const wxPoint p = ScreenToClient(w->ClientToScreen(e.GetPosition()));
    // The comparisons are strict, so a point on the box's border counts as outside.
    const bool inside = p.x > m_rcOsd.left && p.x < m_rcOsd.right && p.y > m_rcOsd.top && p.y < m_rcOsd.bottom;
    if (inside) {
        // Entering the box shows the OSD at once and cancels a pending hide. Leaving it arms a
        // one-shot hide after 10000 ms.
        if (!m_bOsdShown) {
            m_bOsdShown = true;
            lib::zDisplayOsd(1);
            m_osdTimer.Stop();
        }
    } else if (m_bOsdShown) {
        m_bOsdShown = false;
        m_osdTimer.StartOnce(10000);
    }
}

void COmbrantDlg::OnHideOsdTimer(wxTimerEvent&) {
    // The timer sends the current flag, which is false unless the mouse came back.
    // m_libraryStarted stops calls after Shutdown has released the library.
    if (m_libraryStarted) lib::zDisplayOsd(m_bOsdShown ? 1 : 0);
    m_osdTimer.Stop();
}

// ---- the end ----------------------------------------------------------------------------------

void COmbrantDlg::OnCloseEvent(wxCloseEvent&) {
    // The event is not skipped, so the default close handling does not run. The window always ends
    // here, whether it is modal or not.
    Shutdown();
    if (IsModal()) EndModal(wxID_CANCEL);
    else HideOrEnd();
}

bool COmbrantDlg::Destroy() {
    Shutdown();
    return wxDialog::Destroy();
}

void COmbrantDlg::HideOrEnd() {
    Hide();
    // Only a window marked by SetEndsApplication ends the application's loop; any other window
    // just hides.
    if (m_endsApplication && wxTheApp) wxTheApp->ExitMainLoop();
}

void COmbrantDlg::Shutdown() {
    // Close, Destroy and the destructor all call Shutdown, and m_shutDown makes the sequence run
    // only once.
    if (m_shutDown) return;
    m_shutDown = true;
    m_commands.Shutdown();
    m_osdTimer.Stop();
    // The stop is sent straight to zPlayMSG, outside the command queue that was just shut down,
    // and only while the library runs and the state is not 0.
    if (m_libraryStarted && PlaybackUiState != 0) lib::zPlayMSG(kCmdStop, 0, 0, 0, nullptr);
    // The window's own threads are joined before the library is released, because both of them
    // call into it.
    StopThreads();
    // The tool dialogs' threads use the library: they end before it does.
    if (m_dlgFind) m_dlgFind->StopListThread();
    if (m_dlgTrack) m_dlgTrack->StopTrackThread();
    // Nothing the library reports from here on reaches the window.
    DetachPostTarget(this);
    if (m_libraryStarted) {
        lib::zRelease();
        m_libraryStarted = false;
        // No extraction can call back now: an export cut short is closed.
        CloseExportLeftOpen();
    }
    // The snapshot rectangles are freed only after zRelease, because the library reads them until
    // then.
    m_snapshotRects.clear();
}

// ---- worker threads -------------------------------------------------------------------------

void COmbrantDlg::StartThreads() {
    // m_threadStop is reset so an earlier Set does not end the new progress thread at once.
    m_threadStop.Reset();
    // Each run flag is set before its thread starts, so the thread's loop does not exit on its
    // first check.
    m_session.progressRun = 1;
    m_progressThread = std::thread([this] { ProgressThread(); });
    m_session.infoResetRequest = 0;
    m_session.infoEvent.Reset();
    m_session.infoRun = 1;
    m_infoThread = std::thread([this] { RecordInfoThread(); });
}

void COmbrantDlg::StopThreads() {
    // The flags are cleared first, and then every wait is woken: m_threadStop for the progress
    // thread, FrameInfoData's waiters and infoEvent for the record thread.
    m_session.progressRun = 0;
    m_session.infoRun = 0;
    m_threadStop.Set();
    FrameInfoData.WakeWaiters();  // the record thread may wait between passes
    m_session.infoEvent.Set();  // or be parked on its event
    if (m_progressThread.joinable()) m_progressThread.join();
    if (m_infoThread.joinable()) m_infoThread.join();
    // infoEvent is left clear after the joins.
    m_session.infoEvent.Reset();
}

void COmbrantDlg::SetSliderFromProgress(int position) {
    // A position from the progress thread is dropped during a drag, so the thumb stays under the
    // mouse.
    if (m_session.sliderDragging || m_slider->IsDragging()) return;
    m_slider->SetPos(position);
}

void COmbrantDlg::ProgressThread() {
    // This loop runs on its own thread. It reads the library and hands the result to the UI thread
    // through PostToMainDialog, without touching any control itself.
    while (m_session.progressRun) {
        if (!m_session.sliderDragging) {
            const int64_t pos = static_cast<int64_t>(lib::zTellp());
            const int64_t total = static_cast<int64_t>(lib::zTellTotalLen());
            int slider = 0;
            // The position is computed in double, so pos times 100 cannot overflow. For example,
            // pos 2500 of total 10000 gives 25. A negative pos or a zero total gives 0, and the
            // clamp keeps the value in 0..100 if pos passes total.
            if (pos >= 0 && total > 0) slider = static_cast<int>(static_cast<double>(pos) * 100.0 / total);
            slider = std::clamp(slider, 0, 100);
            PostToMainDialog([slider](COmbrantDlg& d) { d.SetSliderFromProgress(slider); });
        }
        // The thread waits 500 ms between polls. WaitFor returns true once StopThreads sets
        // m_threadStop, so the thread ends without finishing the wait.
        if (m_threadStop.WaitFor(500)) break;
    }
}

// RecordInfoThread: record_info.cpp.
