#pragma once
// The play bar: a row of skin buttons for the playback commands, a volume
// slider and two volume buttons, inside the main window. It does not act on
// playback: every command button posts its message to the main window.
#include <array>
#include <functional>

#include <wx/event.h>
#include <wx/panel.h>

#include "en_bitmap.h"
#include "language_table.h"
#include "skin_button.h"
#include "skin_slider.h"
#include "slide_volumn.h"

namespace kestrova {

// Messages of the play bar to the main window.
constexpr int WM_PLAYBAR_SNAPSHOT = kWmUser + 120;
constexpr int WM_PLAY_PAUSE = kWmUser + 121;
constexpr int WM_PLAYBAR_PAUSE = kWmUser + 122;
constexpr int WM_PLAY_STOP = kWmUser + 123;
constexpr int WM_STEP_FORWARD = kWmUser + 124;
constexpr int WM_STEP_BACKWARD = kWmUser + 125;
constexpr int WM_FAST_FORWARD = kWmUser + 126;
constexpr int WM_FAST_BACKWARD = kWmUser + 127;
constexpr int WM_OPEN_EXPORT_DIALOG = kWmUser + 128;
constexpr int WM_SPLIT_SCREEN = kWmUser + 129;

// Control ids of the play bar.
enum PlayBarId : int {
    IDC_PB_VOLUME = 10012,
    IDC_PB_VOICE1 = 10013,  // volume off
    IDC_PB_VOICE2 = 10014,  // full volume
    IDC_PB_BACK = 10015,
    IDC_PB_CAM = 10016,
    IDC_PB_CNT = 10017,
    IDC_PB_FOWARD = 10018,
    IDC_PB_PLAY = 10019,
    IDC_PB_SPLIT = 10020,
    IDC_PB_STEPB = 10021,  // steps forward (the names are historic)
    IDC_PB_STEPF = 10022,  // steps backward
    IDC_PB_STOP = 10023,
    IDC_PB_PAUSE = 10030,
};

// Skin numbers.
constexpr int kPlayBarPlayPicture = 1028;
constexpr int kPlayBarPausePicture = 1070;
constexpr int kPlayBarBackground = 1015;
constexpr int kVolumeLeft = 1020, kVolumeRight = 1019, kVolumeThumb = 1021;

// One command button of the play bar.
struct PlayBarButtonDef {
    int id;
    int bitmap;
    StrId tip;
    int message;  // what a click posts to the main window
};
// The ten command buttons, in the order their tooltips are made.
extern const std::array<PlayBarButtonDef, 10> kPlayBarButtons;

// The message a click on control `id` posts; 0 for the volume controls and
// unknown ids.
int PlayBarMessageFor(int id);

// A play bar message as the main window receives it: GetInt() the message,
// GetExtraLong() the wParam (the play bar's own id); lParam is always 0.
wxDECLARE_EVENT(EVT_PLAYBAR_MESSAGE, wxCommandEvent);

// Where the play bar's layout puts its controls, for a client width and the
// playback state (x, y, width, height as asked of the window; the skin
// buttons keep within their image).
struct PlayBarGeometry {
    int step = 0;
    wxRect stop, stepBackward, fastBackward, play, pause, fastForward, stepForward, camera, split, exportBtn;
    wxRect volumeOff, volume, volumeFull;
    int playBitmap = kPlayBarPlayPicture;
};
PlayBarGeometry PlayBarLayout(int clientWidth, int playbackState);

}  // namespace kestrova

class CPlayBarDlg : public wxPanel {
public:
    // target: the main window, which gets the play bar's and the volume
    // slider's messages.
    CPlayBarDlg(wxWindow* parent, wxEvtHandler* target);
    ~CPlayBarDlg() override;

    // The background picture (the main window loads 1015 into it).
    bool LoadBackground(int number);

    // The copy of the main window's playback state (0..4).
    void SetUiState(int state) { m_nPlaybackState = state; }
    int GetUiState() const { return m_nPlaybackState; }
    // The play button shows the pause picture (1070) or the play picture
    // (1028), as the status handling asks.
    void SetPausePicture(bool pause);
    bool ShowsPausePicture() const { return m_bPausePicture; }

    void SetVolumePosition(int position);
    int GetVolumePosition() const;

    // 0 shows "screen capture fail", 1 "screen capture ok", any other value
    // no box; the camera button's hover flag is cleared in every case.
    void ShowSnapshotResult(int result);
    // The ten command buttons take their tooltip texts again.
    void RefreshToolTips();

    CSkinButton* Button(int id) const;
    CSlideVolumn* VolumeSlider() const { return m_volume; }

    // Lays the controls out for the current client size (every resize).
    void PlaceControls();

private:
    void OnSize(wxSizeEvent& e);
    void OnPaint(wxPaintEvent&);
    void OnButton(wxCommandEvent& e);
    void PostToMain(int message);
    void LoadPlayPicture(int number);

    wxEvtHandler* m_target = nullptr;
    int m_nPlaybackState = 0;
    bool m_bPausePicture = false;
    CEnBitmap m_bmpBack;
    std::array<CSkinButton*, 10> m_buttons{};
    CSkinButton* m_btnVoice1 = nullptr;
    CSkinButton* m_btnVoice2 = nullptr;
    CSlideVolumn* m_volume = nullptr;
};
