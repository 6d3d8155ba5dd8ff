// The main window's commands: menus, tool buttons, the play bar's messages,
// opening recordings, playback control, the seek slider, layouts, units and
// the map type. Handlers give their command and return; the next step of a
// chain is taken when the command's result arrives (main_callbacks.cpp).
#include <sys/stat.h>

#include <wx/app.h>

#include "app_config.h"
#include "desktop_services.h"
#include "language_table.h"
#include "library_binding.h"
#include "export_dlg.h"
#include "find_play_dlg.h"
#include "main_dlg.h"
#include "map_dlg.h"
#include "message_box.h"
#include "operation_log.h"
#include "slider_math.h"
#include "track_dlg.h"
#include "text_helpers.h"

using namespace kestrova;

namespace {

// True only for an existing regular file; a directory with the index file's name does not count.
bool FileExists(const std::wstring& path) {
    struct stat st {};
    const std::string p = WideToUtf8(path);
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void Box(const std::wstring& text) { MessageBoxes().Show(text, kMessageBoxCaption, wxOK); }

// A tool dialog that is open may lie behind the main window (a message box
// closed over it, a click on the main window): its command brings it to the
// front instead of doing nothing.
bool RaiseIfOpen(wxTopLevelWindow* dialog) {
    // A hidden dialog gives false, so the caller prepares and shows it.
    if (!dialog->IsShown()) return false;
    dialog->Raise();
    return true;
}

// A DVR disk or card can be searched only when a drive is there that this
// process can read; otherwise the user is told which of the two is missing.
bool RawDevicesUsable() {
    switch (RawDevices()) {
    case RawDeviceAccess::Readable: return true;
    case RawDeviceAccess::NoDevice: Box(Lang(StrId::IDS_STRING418)); return false;
    case RawDeviceAccess::NotReadable: Box(Lang(StrId::IDS_STRING417)); return false;
    }
    // Reached only if RawDevices returns a value outside the three cases.
    return false;
}

}  // namespace

// Dropped after shutdown. While a result is being handled (m_inChain) the command becomes the
// chain's next step; otherwise it is queued as a new command. delayMs goes to the queue unchanged.
void COmbrantDlg::SendCommand(uint32_t command, uintptr_t p1, uint32_t p2, uint32_t p3, int delayMs,
                              std::string text) {
    if (m_shutDown) return;
    if (m_inChain) m_commands.SendNext(command, p1, p2, p3, std::move(text), delayMs);
    else m_commands.Send(command, p1, p2, p3, std::move(text), delayMs);
}

// ---- menus and buttons -------------------------------------------------------------------------

void COmbrantDlg::OnCommandEvent(wxCommandEvent& e) { ProcessMenuCommand(e.GetId()); }

// Menu items and the tool buttons that share their command reach the same handler; unknown ids do
// nothing.
void COmbrantDlg::ProcessMenuCommand(int id) {
    if (m_shutDown) return;
    switch (id) {
    case IDC_MENU_ITEM0:
    // The five menu bar entries map to indexes 0 to 4.
    case IDC_MENU_ITEM0 + 1:
    case IDC_MENU_ITEM0 + 2:
    case IDC_MENU_ITEM0 + 3:
    case IDC_MENU_ITEM0 + 4:
        OnMenuBarItem(id - IDC_MENU_ITEM0);
        break;
    case IDC_BTN_FILE:
    case ID_OPEN_FILE:
        OnOpenFile();
        break;
    case IDC_BTN_HDD:
    case ID_SEARCH_HDD:
        OnSearchHdd();
        break;
    case IDC_BTN_SD:
    case ID_SEARCH_SD:
        OnSearchSd();
        break;
    case ID_CLOSE_STOP:
        OnCloseOrStopSearch();
        break;
    case IDC_BTN_MAP:
    case IDC_BTN_MAP_PANEL:
        ToggleMapPanel();
        break;
    case IDC_BTN_DASH_PANEL:
        ToggleSecondPanel();
        break;
    case ID_SINGLE_SCREEN:
        OnSingleScreen();
        break;
    case ID_DOUBLE_SCREEN:
        OnDoubleScreen();
        break;
    case ID_SPEED_KMH:
    case ID_SPEED_MPH:
        // Unit 1 is mph or Fahrenheit, and 0 is km/h or Celsius; map type 1 is Yandex and 0 is
        // Google.
        OnSpeedUnit(id == ID_SPEED_MPH ? 1 : 0);
        break;
    case ID_TEMPERATURE_C:
    case ID_TEMPERATURE_F:
        OnTemperatureUnit(id == ID_TEMPERATURE_F ? 1 : 0);
        break;
    case ID_MAP_GOOGLE:
    case ID_MAP_YANDEX:
        OnMapType(id == ID_MAP_YANDEX ? 1 : 0);
        break;
    case ID_OPERATION_LOG:
        OnOperationLog();
        break;
    case IDC_BTN_SETTING:
    case ID_OTHER_SETTINGS:
        OnOtherSettings();
        break;
    case ID_ABOUT:
        OnAbout();
        break;
    case ID_FIND_AND_PLAY:
        OnFindAndPlay();
        break;
    case ID_DRAW_PATH:
        OnDrawPath();
        break;
    default:
        break;
    }
}

void COmbrantDlg::OnMenuBarItem(int index) {
    if (index < 0 || index > 4 || !m_menu[index]) return;
    // Find-and-play in menu 2 is enabled only while zTellOpenedType reports something other than
    // -1.
    if (index == 2) m_menu[2]->Enable(ID_FIND_AND_PLAY, lib::zTellOpenedType() != -1);
    UpdateMenuChecks();
    CSkinMenuText* item = m_wndMenuText[index];
    // The menu opens just below its text item: the item's bottom-left corner is converted to this
    // window's client coordinates.
    const wxPoint at = ScreenToClient(item->ClientToScreen(wxPoint(0, item->GetSize().y)));
    PopupMenu(m_menu[index].get(), at);
}

// Returns the handler's result, or 0 after shutdown.
int COmbrantDlg::OnPlayBarMessage(int message) {
    if (m_shutDown) return 0;
    switch (message) {
    case WM_PLAYBAR_SNAPSHOT: return OnSnapshot();
    case WM_PLAY_PAUSE: return OnPlayPause();
    case WM_PLAY_STOP:
        // The user's stop ends in the stopped state: a replay the end of the
        // recording asked for is called off.
        m_session.replayAfterStop = 0;
        return OnStopPlay();
    case WM_STEP_FORWARD: return OnStepForward();
    case WM_STEP_BACKWARD: return OnStepBackward();
    case WM_FAST_FORWARD: return OnFastForward();
    case WM_FAST_BACKWARD: return OnFastBackward();
    case WM_OPEN_EXPORT_DIALOG: return OnOpenExportDialog();
    case WM_SPLIT_SCREEN: return OnSplitScreen();
    default: return 0;  // WM_PLAYBAR_PAUSE has no handler
    }
}

void COmbrantDlg::OnPlayBarEvent(wxCommandEvent& e) { OnPlayBarMessage(e.GetInt()); }

// The sliders report on the UI thread while the mouse is handled; their
// messages are taken afterwards, as posted window messages would be.
void COmbrantDlg::OnSliderMessage(SliderMessageEvent& e) {
    // The values are copied out of the event, because the deferred call runs after the event
    // handler has returned.
    const int message = e.GetMessage();
    const int id = e.GetId();
    const int position = e.GetPosition();
    CallAfter([this, message, id, position] {
        if (m_shutDown) return;
        switch (message) {
        case WM_SLIDER_PRESSED: OnSliderPressed(id, position); break;
        case WM_SLIDER_DRAGGED: OnSliderMoved(id, position); break;
        case WM_SLIDER_MOVED:
            OnSliderMoved(id, position);
            // Only a finished move updates the seek tooltip; a drag only records the hover
            // position.
            if (id == IDC_SEEK_SLIDER) m_slider->SetToolTip(wxString(SliderToolTipText()));
            break;
        case WM_SLIDER_RELEASED: OnSliderReleased(id, position); break;
        case WM_VOLUME_CHANGED: OnVolumeChanged(id, position); break;
        default: break;
        }
    });
}

// ---- opening recordings --------------------------------------------------------------------------

void COmbrantDlg::OnOpenFile() {
    m_session.closeAfterStop = 1;  // stays set when the chooser is cancelled; the next play result clears it
    std::wstring path;
    if (!FileChoosers().ChooseFileToOpen(this, L"dvr", L"*.dvr",
                                         L"Dvr Files (*.dvr)|*.dvr;*.DVR|All Files (*.*)|*.*", &path))
        return;
    // The chooser is modal, so shutdown may have begun while it was open.
    if (m_shutDown) return;
    m_strOpenedPath = path;
    if (PlaybackUiState != 0) {
        // Stop; the stop result closes, the close result opens this file.
        m_bReopenAfterClose = true;
        // The closeAfterStop set above makes the stop result send the close, and the close result
        // then reopens.
        SendCommand(kCmdStop);
    } else {
        // After whatever is still on its way to the library.
        m_commands.Then([this] { InChain([this] { OpenDvrFile(); }); });
    }
}

// Accepts only a path ending in ".dvr" or ".DVR" that has an index file with the same stem, then
// opens the pair and starts playback.
void COmbrantDlg::OpenDvrFile() {
    if (m_shutDown) return;
    const std::wstring& path = m_strOpenedPath;
    const size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos) {
        Box(L"error1");
        return;
    }
    const std::wstring ext = path.substr(dot + 1);
    // The case must match exactly; "Dvr" is refused.
    if (ext != L"dvr" && ext != L"DVR") {
        Box(L"error2");
        return;
    }
    // "/a/rec.dvr" looks for "/a/rec.inx" first, then "/a/rec.INX".
    std::wstring index = path.substr(0, dot) + L".inx";
    if (!FileExists(index)) {
        index = path.substr(0, dot) + L".INX";
        if (!FileExists(index)) {
            Box(L"Error3");
            return;
        }
    }
    // If the library refuses the pair, nothing is shown and the state stays as it was.
    if (!lib::zOpen(kSourceFilePair, WideToUtf8(path).c_str(), WideToUtf8(index).c_str())) return;
    if (m_dlgExport) m_dlgExport->OnRecordingChanged();
    SetWindowTitleText(true);
    PlaybackUiState = 1;  // the play bar's copy follows with the play result
    SetStatusText(Lang(StrId::IDS_STATE_OPENED));
    SendCommand(kCmdPlay, 0);
}

// A refused search leaves the playing recording alone: the check comes first.
void COmbrantDlg::OnSearchHdd() {
    if (!RawDevicesUsable()) return;
    // Set so that the stop result sends the close, whether the stop succeeds or fails.
    m_session.closeAfterStop = 1;
    SendCommand(kCmdStop, 0, 0, 0, 500);
    // Queued after the stop, so the medium is opened only once what was sent before has gone out.
    m_commands.Then([this] { InChain([this] { OpenHdd(); }); });
}

void COmbrantDlg::OnSearchSd() {
    if (!RawDevicesUsable()) return;
    m_session.closeAfterStop = 1;
    SendCommand(kCmdStop, 0, 0, 0, 500);
    m_commands.Then([this] { InChain([this] { OpenSd(); }); });
}

namespace {
// Runs inside a chain, so the close and the deferred open are the chain's next steps. The open
// follows 1000 ms after the close; if zOpen fails, the status and the UI state are left unchanged.
void OpenMedium(COmbrantDlg* dlg, CommandQueue& q, int32_t type) {
    q.SendNext(kCmdClose);
    q.ThenNext(
        [dlg, type] {
            if (!lib::zOpen(type, nullptr, nullptr)) return;
            const bool disk = type == kSourceDisk;
            dlg->SetStatusText(disk ? L"opening HDD..." : L"opening SD..");
            dlg->PlaybackUiState = 1;
            if (dlg->PlayBar()) dlg->PlayBar()->SetUiState(1);
            OperationLog::Instance().WriteLog(Lang(disk ? StrId::IDS_STRING372 : StrId::IDS_STRING373));
        },
        1000);
}
}  // namespace

void COmbrantDlg::OpenHdd() { OpenMedium(this, m_commands, kSourceDisk); }
void COmbrantDlg::OpenSd() { OpenMedium(this, m_commands, kSourceSdCard); }

void COmbrantDlg::OnCloseOrStopSearch() {
    // The stop result then closes the recording or search.
    m_session.closeAfterStop = 1;
    SendCommand(kCmdStop);
}

// ---- playback control ---------------------------------------------------------------------------

int COmbrantDlg::OnPlayPause() {
    (void)lib::zTellStatusType();
    // Playing (2) pauses; opened, paused or fast (1, 3, 4) plays with the saved audio channel; any
    // other state returns -1 without a command.
    switch (PlaybackUiState.load()) {
    case 2:
        SendCommand(kCmdPause);
        return 0;
    case 1:
    case 3:
    case 4:
        SendCommand(kCmdPlay, static_cast<uintptr_t>(AudioChannelSetting.load()));
        return 0;
    default:
        return -1;
    }
}

int COmbrantDlg::OnStopPlay() {
    if (lib::zTellOpenedType() != 3) SendCommand(kCmdStop);
    return 0;
}

int COmbrantDlg::OnStepForward() {
    SendCommand(kCmdStepForward);
    return 0;
}

int COmbrantDlg::OnStepBackward() {
    SendCommand(kCmdStepBackward);
    return 0;
}

int COmbrantDlg::OnFastForward() {
    const int state = PlaybackUiState;
    // Fast play is offered only while playing or already fast.
    if (state != 2 && state != 4) return -1;
    int step = m_session.fastForwardStep;
    // The step runs from 1 to 7 and then starts again: 0 becomes 1, 6 becomes 7, and 7 becomes 1.
    // The status text then shows X2 to X128.
    if (step == 7) step = 0;
    step = step % 8 + 1;
    m_session.fastForwardStep = step;
    SendCommand(kCmdFastForward, static_cast<uintptr_t>(step));
    return 0;
}

int COmbrantDlg::OnFastBackward() {
    const int state = PlaybackUiState;
    if (state != 2 && state != 4) return -1;
    int step = m_session.fastBackwardStep;
    if (step == 7) step = 0;
    step = step % 8 + 1;
    m_session.fastBackwardStep = step;
    SendCommand(kCmdFastBackward, static_cast<uintptr_t>(step));
    return 0;
}

int COmbrantDlg::OnSplitScreen() {
    // Full screen is left before the layout changes.
    if (lib::zTellFullScreenIdx() > 0) lib::zSetFullScreen(0);
    // The layout cycles through 0, 1 and 2.
    m_session.splitLayout = (m_session.splitLayout + 1) % 3;
    lib::zSetDivStatus(m_session.splitLayout);
    // The library redraws the cells itself; the area is repainted a little later.
    CallAfter([this] {
        if (m_wndVideo) m_wndVideo->Refresh();
    });
    return 0;
}

void COmbrantDlg::ToggleFullScreenAt(const wxPoint& screenPoint) {
    if (!m_libraryStarted) return;
    const uint32_t screens = lib::zTellScreenNum();
    if (screens == 0xFFFFFFFFu) return;  // nothing open
    if (lib::zTellFullScreenIdx() > 0) {
        lib::zSetFullScreen(0);
        m_wndVideo->Refresh();
        return;
    }
    const wxRect r = m_wndVideo->GetScreenRect();
    const LayoutBox box{r.x, r.y, r.x + r.width, r.y + r.height};
    // Finds the channel whose cell holds the clicked point, from the screen count and the current
    // layout.
    const int channel = FullScreenChannelAt(screens, lib::zTellDivStatus(), screenPoint.x, screenPoint.y, box);
    if (channel == 0) return;  // no channel's cell
    lib::zSetFullScreen(channel);
    m_wndVideo->Refresh();
}

int COmbrantDlg::OnOpenExportDialog() {
    // Nothing open gives -1 and no dialog.
    if (PlaybackUiState == 0) return -1;
    g_bResolutionWarning = 1;
    // Made once and kept for later openings.
    if (!m_dlgExport) m_dlgExport = new CDateTimePicker(this);
    // An open dialog is only raised; otherwise it is shown only if PrepareExport succeeds.
    if (!RaiseIfOpen(m_dlgExport) && m_dlgExport->PrepareExport()) m_dlgExport->Show();
    return 0;
}

// The tool dialogs are made once and refreshed before each showing.
void COmbrantDlg::OnFindAndPlay() {
    if (!m_dlgFind) {
        m_dlgFind = new CFindLocateDlg(this);
        // Seek requests from the dialog go to OnSeekToPosition.
        m_dlgFind->SetSeekRequest([this](int mode, const std::wstring& pos) { OnSeekToPosition(mode, pos); });
    }
    if (RaiseIfOpen(m_dlgFind)) return;
    // Reloaded each time it is shown, with the current speed and temperature units.
    m_dlgFind->Reload(UnitSettings{GetSpeedUnit(), GetTemperatureUnit()});
    m_dlgFind->Show();
}

void COmbrantDlg::OnDrawPath() {
    if (!m_dlgTrack) {
        m_dlgTrack = new CDrawHisPathDlg(this);
        m_dlgTrack->SetSeekRequest([this](int mode, const std::wstring& pos) { OnSeekToPosition(mode, pos); });
        // The track dialog can stop playback through the normal command path.
        m_dlgTrack->SetStopPlayback([this] { SendCommand(kCmdStop); });
    }
    if (RaiseIfOpen(m_dlgTrack)) return;
    m_dlgTrack->RefreshTimes();
    m_dlgTrack->Show();
}

int COmbrantDlg::OnSnapshot() {
    TakeSnapshot(0);
    return 0;
}

// ---- seek slider --------------------------------------------------------------------------------------

int COmbrantDlg::OnSliderPressed(int id, int) {
    // The dragging flag is cleared when a seek is given on release, or by the next play result.
    if (id == IDC_SEEK_SLIDER) m_session.sliderDragging = 1;
    return 0;
}

int COmbrantDlg::OnSliderMoved(int id, int position) {
    if (id == IDC_SEEK_SLIDER) m_nSliderHoverPos = position;
    return 0;
}

int COmbrantDlg::OnSliderReleased(int id, int position) {
    if (id != IDC_SEEK_SLIDER) return 0;
    // Positions above 110 are taken as 0.
    const int p = position > 110 ? 0 : position;
    int sliderMax = 100, sliderMin = 0;
    m_slider->GetRange(sliderMax, sliderMin);
    uint64_t target = 0;
    // No target is found for the release, so no seek is made.
    if (!SliderSeekTarget(p, sliderMin, sliderMax, LibraryTimeIndex(), &target)) return 0;
    m_session.seekDoneRequest = 1;
    // While playing, the seek goes out at once. Otherwise the target is stored and playback is
    // started; the play result then sends the stored seek.
    if (PlaybackUiState == 2) {
        SendCommand(kCmdSeek, 0, static_cast<uint32_t>(target), static_cast<uint32_t>(target >> 32));
    } else {
        m_session.pendingSeekPos = target;
        m_session.pendingSeek = 1;
        CallAfter([this] {
            if (!m_shutDown) OnPlayPause();
        });
    }
    m_session.sliderDragging = 0;
    return 0;
}

std::wstring COmbrantDlg::SliderToolTipText() const {
    // No tooltip text until the library has started.
    if (!m_libraryStarted) return {};
    return SliderTimeTip(m_nSliderHoverPos, LibraryTimeIndex());
}

int COmbrantDlg::OnVolumeChanged(int id, int position) {
    if (id != IDC_PB_VOLUME) return 0;
    m_nVolume = position;
    lib::zSetVoiceVolume(m_nVolume);
    int32_t volume = m_nVolume;
    // The library may adjust the volume; when zTellVoiceVolume succeeds, the volume it reports
    // replaces the requested one before the play bar is updated.
    if (lib::zTellVoiceVolume(&volume)) m_nVolume = volume;
    if (m_dlgPlayBar) m_dlgPlayBar->SetVolumePosition(m_nVolume);
    return 0;
}

// ---- layouts, units, map type ------------------------------------------------------------------------

void COmbrantDlg::OnSingleScreen() {
    // Moves the map back into the main window; if it is already there, nothing happens.
    if (m_bMapInMainWindow) return;
    m_bMapInMainWindow = true;
    m_nLayoutCmd = ID_SINGLE_SCREEN;
    if (m_dlgMapWindow) m_dlgMapWindow->Hide();
    m_bMapPanel = false;
    ToggleMapPanel();
    if (m_dlgMapWindow) {
        m_dlgMapWindow->SetShownFlag(false);
        m_dlgMapWindow->Gis().Page().CallScriptFunction(kScriptClearAllO);
    }
    m_dlgPlayBar->Hide();
    m_dlgPlayBar->Refresh(false);
    m_dlgPlayBar->Show();
    m_wndMiddle->Refresh(false);
}

void COmbrantDlg::OnDoubleScreen() {
    m_nLayoutCmd = ID_DOUBLE_SCREEN;
    if (!m_dlgMapWindow) {
        m_dlgMapWindow = new CCarGisInfoDlg;
        m_dlgMapWindow->Create(this);  // a child window: it goes with the main window
    }
    // Each call flips where the map is shown.
    m_bMapInMainWindow = !m_bMapInMainWindow;
    m_wndMiddle->Refresh(false);
    m_dlgPlayBar->Hide();
    if (!m_dlgMapWindow->GetShownFlag()) {
        m_bMapPanel = true;
        ToggleMapPanel();  // the map panel leaves the main window
    } else {
        m_bMapPanel = false;
        ToggleMapPanel();
    }
    m_dlgMapWindow->SetShownFlag(true);
    m_dlgPlayBar->Show();
    m_dlgPlayBar->Refresh(false);
    m_wndMiddle->Refresh(false);
    m_dlgMapWindow->Show();
    m_dlgMapWindow->Gis().Page().CallScriptFunction(kScriptClearAllO);
}

// The unit is applied, kept in the global and as the checked menu id, and written to the
// configuration as "1" or "0".
void COmbrantDlg::OnSpeedUnit(int unit) {
    SetSpeedUnit(unit);
    SpeedUnit = unit;
    m_nSpeedUnitCmd = unit ? ID_SPEED_MPH : ID_SPEED_KMH;
    WriteAppConfigString(ini::kUnitSetting, ini::kDefaultSpeedUnit, unit ? L"1" : L"0");
}

void COmbrantDlg::OnTemperatureUnit(int unit) {
    SetTemperatureUnit(unit);
    TemperatureUnit = unit;
    m_nTemperatureUnitCmd = unit ? ID_TEMPERATURE_F : ID_TEMPERATURE_C;
    WriteAppConfigString(ini::kUnitSetting, ini::kDefaultTemperatureUnit, unit ? L"1" : L"0");
}

void COmbrantDlg::OnMapType(int type) {
    MapType = type;
    // The map page is reloaded for the new type, and an existing map window is switched too.
    LoadMapPage(type);
    m_nMapTypeCmd = type ? ID_MAP_YANDEX : ID_MAP_GOOGLE;
    if (m_dlgMapWindow) m_dlgMapWindow->Gis().SetMapType(type);
    WriteAppConfigString(ini::kUnitSetting, ini::kDefaultMapType, type ? L"1" : L"0");
}
