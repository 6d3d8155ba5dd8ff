#pragma once
// The main window: the program's own title strip with its menu bar and tool
// buttons, the video area the playback library draws into, the map browser,
// the seek slider, the labels, the play bar and the dashboard; the start and
// end of the playback library, its callbacks (handled on the UI thread), the
// commands of the menus and buttons, and the window's two worker threads.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include <kestrova/dunmoro_api.h>

#include "command_queue.h"
#include "dashboard_dlg.h"
#include "main_controls.h"
#include "main_globals.h"
#include "main_layout.h"
#include "main_session.h"
#include "main_map.h"
#include "play_bar_dlg.h"
#include "skin_button.h"
#include "skin_menu_text.h"
#include "skin_static.h"
#include "slide_button.h"
#include "web_bridge.h"

class CCarGisInfoDlg;
class CFindLocateDlg;
class CDateTimePicker;
class CDrawHisPathDlg;
namespace kestrova {
struct RecordDisplay;
}

// Control and command ids.
enum MainId : int {
    IDC_TITLE = 10000,
    IDC_BTN_FILE = 10002,
    IDC_BTN_HDD = 10003,
    IDC_BTN_SD = 10004,
    IDC_BTN_MAP = 10005,
    IDC_BTN_SETTING = 10006,
    IDC_VIDEO = 10007,
    IDC_BROWSER = 10008,
    IDC_MIDDLE = 10009,
    IDC_BTN_MAP_PANEL = 10010,
    IDC_SEEK_SLIDER = 10011,
    IDC_MENUBAR_BACK = 10024,
    IDC_MENU_ITEM0 = 10025,  // .. 10029
    IDC_GPS_LINE = 10031,
    IDC_STATUS = 10032,
    IDC_PLATE = 10033,
    IDC_TIME = 10034,
    IDC_SPEED = 10035,
    IDC_TEMPERATURE = 10036,
    IDC_VOLTAGE = 10037,
    IDC_BTN_DASH_PANEL = 11052,

    ID_OPEN_FILE = 3010,
    ID_SEARCH_HDD = 3011,
    ID_SEARCH_SD = 3012,
    ID_CLOSE_STOP = 3013,
    ID_SINGLE_SCREEN = 3030,
    ID_DOUBLE_SCREEN = 3031,
    ID_SPEED_KMH = 3043,
    ID_SPEED_MPH = 3044,
    ID_TEMPERATURE_C = 3045,
    ID_TEMPERATURE_F = 3046,
    ID_MAP_GOOGLE = 3048,
    ID_MAP_YANDEX = 3049,
    ID_FIND_AND_PLAY = 3050,
    ID_DRAW_PATH = 3052,
    ID_OPERATION_LOG = 3053,
    ID_OTHER_SETTINGS = 3055,
    ID_ABOUT = 3056,
};

class COmbrantDlg : public wxDialog {
public:
    explicit COmbrantDlg(wxWindow* parent);
    ~COmbrantDlg() override;

    // ---- operations other windows call (UI thread) ---------------------------------
    void SetStatusText(const std::wstring& text);
    void SetPlateText(const std::wstring& text);
    void SetTimeText(const std::wstring& text);
    void SetGpsInfoText(const std::wstring& text);
    void SetSpeedText(int value);
    void SetVoltageText(float value);
    void SetTemperatureText(int value);
    void SetWindowTitleText(bool withPath);
    void LayoutControls();
    void ToggleMapPanel();
    void ToggleSecondPanel();
    void ApplyLanguageTexts();

    void SetSpeedUnit(int unit);
    void SetTemperatureUnit(int unit);
    void SetPressureUnit(int unit);

    // ---- commands -----------------------------------------------------------------
    void OnOpenFile();
    void OpenDvrFile();
    void OnSearchHdd();
    void OnSearchSd();
    void OpenHdd();
    void OpenSd();
    void OnCloseOrStopSearch();
    int OnPlayPause();
    int OnStopPlay();
    int OnStepForward();
    int OnStepBackward();
    int OnFastForward();
    int OnFastBackward();
    int OnSplitScreen();
    int OnOpenExportDialog();
    int OnSnapshot();
    void OnSingleScreen();
    void OnDoubleScreen();
    void OnSpeedUnit(int unit);
    void OnTemperatureUnit(int unit);
    void OnMapType(int type);
    // The modal settings, log browser and About dialogs.
    void OnOtherSettings();
    void OnOperationLog();
    void OnFindAndPlay();
    void OnDrawPath();
    void OnAbout();
    // Full size of the channel under a double click (screen coordinates).
    void ToggleFullScreenAt(const wxPoint& screenPoint);
    // Seek slider messages (control id, position 0..100).
    int OnSliderPressed(int id, int position);
    int OnSliderMoved(int id, int position);
    int OnSliderReleased(int id, int position);
    int OnVolumeChanged(int id, int position);
    // The slider's tooltip text for the last position under the mouse.
    std::wstring SliderToolTipText() const;
    // A play bar message (WM_PLAYBAR_SNAPSHOT .. WM_SPLIT_SCREEN); -1 where
    // the handler refuses.
    int OnPlayBarMessage(int message);
    // Shows one pass of the record display (UI thread).
    void ShowRecordDisplay(const kestrova::RecordDisplay& r);
    // A command of a menu item, tool button or menu-bar item, by id.
    void ProcessMenuCommand(int id);
    // The snapshot request (mode 0).
    void TakeSnapshot(int mode);

    // ---- the playback library's reports, on the UI thread -----------------------------
    void HandlePlayerStatus(uint32_t code);
    void HandleOpenResult(uint32_t type, uint32_t state);
    void HandlePlayerError(uint32_t code, uint32_t systemError, uint32_t checkedValue);

    // ---- state ------------------------------------------------------------------------
    int GetPlaybackUiState() const { return PlaybackUiState.load(); }
    bool IsPlaying() const { return m_bPlaying; }
    const std::wstring& GetOpenedPath() const { return m_strOpenedPath; }
    bool IsLibraryStarted() const { return m_libraryStarted; }
    bool IsMapPanelShown() const { return m_bMapPanel; }
    bool IsSecondPanelShown() const { return m_bSecondPanel; }
    int GetVolume() const { return m_nVolume; }
    int GetLayoutCmd() const { return m_nLayoutCmd; }
    int GetSpeedUnitCmd() const { return m_nSpeedUnitCmd; }
    int GetTemperatureUnitCmd() const { return m_nTemperatureUnitCmd; }
    int GetMapTypeCmd() const { return m_nMapTypeCmd; }
    int GetSpeedUnit() const { return m_nSpeedUnit.load(); }
    int GetTemperatureUnit() const { return m_nTemperatureUnit.load(); }

    // The panel the playback library draws into, and its X11 window id (0 until
    // the window is realised).
    wxPanel* VideoPanel() const { return m_wndVideo; }
    unsigned long VideoWindowId() const { return m_videoXid; }
    CSlideButton* SeekSlider() const { return m_slider; }
    CPlayBarDlg* PlayBar() const { return m_dlgPlayBar; }
    CLogInfoDlg* Dashboard() const { return m_dlgDashboard; }
    std::wstring GetStatusLabel() const;
    std::wstring GetPlateLabel() const;
    std::wstring GetTimeLabel() const;
    std::wstring GetGpsLabel() const;
    std::wstring GetSpeedLabel() const;
    // Status codes seen so far (newest last), for tests and diagnostics.
    std::vector<uint32_t> StatusHistory() const;
    // Commands queued or waiting for their result.
    bool CommandsIdle() const { return m_commands.Idle(); }
    const kestrova::MainLayout& CurrentLayout() const { return m_layout; }

    // ---- the map (main_map.cpp) -----------------------------------------------------
    // The start page in the browser, and the page caller attached to it.
    void StartMapPage();
    // The page of a map type in the browser (0 Google, 1 Yandex).
    void LoadMapPage(int type);
    // 1: clear the track; 2: the position on the page that receives it; 4:
    // clear the page's other layer. Returns 0.
    int OnMapCommand(int command, const kestrova::MapPoint& point = {});
    // Seek to a byte position given as decimal text; mode 0 seek and play, 1
    // seek at the next play. Returns 0.
    int OnSeekToPosition(int mode, const std::wstring& position);
    // The browser's before-navigate handler; true cancels the navigation.
    bool OnBrowserNavigate(const std::wstring& url);
    CExplorer1* Browser() const { return m_browser; }
    CWebPage& MainPage() { return m_page; }
    CCarGisInfoDlg* MapWindow() const { return m_dlgMapWindow; }
    // The tool dialogs, made by their commands (null before).
    CFindLocateDlg* FindDialog() const { return m_dlgFind; }
    CDateTimePicker* ExportDialog() const { return m_dlgExport; }
    CDrawHisPathDlg* TrackDialog() const { return m_dlgTrack; }
    // The popup menu of menu-bar item 0..4 (null before start-up).
    wxMenu* PopupMenuAt(int index) const { return index >= 0 && index < 5 ? m_menu[index].get() : nullptr; }
    bool IsMapInMainWindow() const { return m_bMapInMainWindow; }

    // The end of the window: stop, join the threads, release the library.
    // Runs once; the close event and the destructor call it.
    void Shutdown();
    // Destroying the window ends the library and the threads first, as closing
    // does, so nothing they queued can reach a window that is going.
    bool Destroy() override;
    // The program's own main window: closing it ends the application's loop.
    void SetEndsApplication(bool ends) { m_endsApplication = ends; }
    void HideOrEnd();

private:
    // Start-up.
    void OnInitDialogEvent(wxInitDialogEvent& e);
    void StartLibraryAndThreads();
    void LoadSkin();
    void BuildMenus();
    void ApplyMenuTexts();
    void UpdateMenuChecks();
    void ApplyMenuBarTexts(uint32_t textColour);
    void StartThreads();
    void StopThreads();
    void ProgressThread();
    void RecordInfoThread();

    // Events.
    void OnCloseEvent(wxCloseEvent& e);
    void OnSizeEvent(wxSizeEvent& e);
    void OnCommandEvent(wxCommandEvent& e);
    void OnMenuBarItem(int index);
    void OnFrameLeftDown(wxMouseEvent& e);
    void OnFrameLeftDClick(wxMouseEvent& e);
    void OnFrameMotion(wxMouseEvent& e);
    void OnVideoLeftDClick(wxMouseEvent& e);
    void OnHideOsdTimer(wxTimerEvent& e);
    void BindFrameMouse(wxWindow* w);
    void SetPlaybackState(int state, bool playBarToo);
    void SetStripText(CSkinStatic* label, const std::wstring& text);
    void OnSliderMessage(kestrova::SliderMessageEvent& e);
    void OnPlayBarEvent(wxCommandEvent& e);
    // Runs fn as a step of the command chain being handled: the commands it
    // gives go ahead of anything queued before.
    template <class Fn>
    void InChain(Fn&& fn) {
        const bool was = m_inChain;
        m_inChain = true;
        fn();
        m_inChain = was;
    }
    void SendCommand(uint32_t command, uintptr_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0, int delayMs = 0,
                     std::string text = {});
    void SetSliderFromProgress(int position);

public:
    // Shared with the callbacks and threads.
    std::atomic<int> PlaybackUiState{0};
    kestrova::MainSession& Session() { return m_session; }

private:
    bool m_bMapInMainWindow = false;
    std::wstring m_strOpenedPath;
    bool m_bReopenAfterClose = false;
    bool m_bPlaying = false;
    std::atomic<int> m_nSliderHoverPos{0};
    bool m_bMapPanel = false;
    bool m_bSecondPanel = false;
    int m_nLayoutCmd = ID_SINGLE_SCREEN;
    int m_nSpeedUnitCmd = ID_SPEED_KMH;
    int m_nTemperatureUnitCmd = ID_TEMPERATURE_C;
    int m_nMapTypeCmd = ID_MAP_GOOGLE;
    kestrova::LayoutBox m_rcOsd;
    int m_nVolume = 0;
    bool m_bOsdShown = false;

    kestrova::MainLayout m_layout;
    kestrova::SkinPanel* m_wndTitle = nullptr;
    wxWindow* m_wndMenuBarBack = nullptr;
    CSkinMenuText* m_wndMenuText[5] = {};
    std::unique_ptr<wxMenu> m_menu[5];
    CSkinButton* m_btnFile = nullptr;
    CSkinButton* m_btnHdd = nullptr;
    CSkinButton* m_btnSd = nullptr;
    CSkinButton* m_btnMap = nullptr;
    CSkinButton* m_btnSetting = nullptr;
    kestrova::SkinPanel* m_wndMiddle = nullptr;
    wxPanel* m_wndVideo = nullptr;
    CExplorer1* m_browser = nullptr;
    CWebPage m_page;                          // script calls on the browser's page
    CFindLocateDlg* m_dlgFind = nullptr;    // tool dialogs: children, made once, then hidden and shown
    CDateTimePicker* m_dlgExport = nullptr;
    CDrawHisPathDlg* m_dlgTrack = nullptr;
    CCarGisInfoDlg* m_dlgMapWindow = nullptr;  // floating map window, made by the double-screen command
    CSlideButton* m_slider = nullptr;
    CSkinStatic* m_lblGps = nullptr;
    CSkinStatic* m_lblStatus = nullptr;
    CSkinStatic* m_lblPlate = nullptr;
    CSkinStatic* m_lblTime = nullptr;
    CSkinButton* m_btnMapPanel = nullptr;
    CSkinButton* m_btnDashPanel = nullptr;
    CSkinStatic* m_lblSpeed = nullptr;
    CSkinStatic* m_lblTemperature = nullptr;
    CSkinStatic* m_lblVoltage = nullptr;
    wxRect m_rcSlider;
    CLogInfoDlg* m_dlgDashboard = nullptr;
    CPlayBarDlg* m_dlgPlayBar = nullptr;

    std::atomic<int> m_nSpeedUnit{0};
    std::wstring m_strSpeedUnit;
    std::atomic<int> m_nTemperatureUnit{0};
    std::wstring m_strTemperatureUnit;
    int m_nPressureUnit = 0;
    std::wstring m_strPressureUnit;
    int m_nHistoryLast = 0;

    wxTimer m_osdTimer;
    kestrova::CommandQueue m_commands;
    unsigned long m_videoXid = 0;
    bool m_initStarted = false;
    bool m_libraryStarted = false;
    bool m_shutDown = false;
    bool m_endsApplication = false;
    std::wstring m_startPage;  // the page the map browser starts with
    std::vector<uint32_t> m_statusHistory;

    std::thread m_progressThread;
    std::thread m_infoThread;
    platform::Event m_threadStop;  // wakes the progress thread at the end
    kestrova::MainSession m_session;
    bool m_inChain = false;
    std::vector<std::unique_ptr<DunmoroRect>> m_snapshotRects;  // read by the library until it is released
};
