#pragma once
// Plain stand-ins for the main window's skin pieces until their own classes
// exist: a panel that paints a stretched skin bitmap, a text strip (labels and
// menu-bar items), and the play bar with ordinary buttons and a volume slider.
#include <functional>
#include <string>

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/slider.h>

#include "en_bitmap.h"

namespace kestrova {

// A panel filled with a skin bitmap stretched over its client area (or a
// plain colour until the bitmap is loaded).
class SkinPanel : public wxPanel {
public:
    SkinPanel(wxWindow* parent, wxWindowID id, const wxColour& fallback);
    bool LoadSkin(int number);
    bool IsSkinLoaded() const { return m_skin.IsLoaded(); }
    // Paints the part of the background that lies under `child`.
    void PaintUnder(wxDC& dc, const wxWindow* child) const;

private:
    void OnPaint(wxPaintEvent&);
    void OnSize(wxSizeEvent& e);
    CEnBitmap m_skin;
    wxColour m_fallback;
};

// One line of text on the parent's background (or on a fill colour). A click
// is reported to the parent as a button event with the strip's id.
class TextStrip : public wxWindow {
public:
    TextStrip(wxWindow* parent, wxWindowID id, const wxString& text = wxString());
    // inset: left margin in pixels; fill 0 means the parent's background shows.
    void SetText(const std::wstring& text, int inset, uint32_t textColour, uint32_t fillColour);
    void SetText(const std::wstring& text);
    void SetTextColour(uint32_t rgb);
    std::wstring GetText() const { return m_text; }
    void SetClickable(bool on) { m_clickable = on; }

private:
    void OnPaint(wxPaintEvent&);
    void OnLeftUp(wxMouseEvent&);
    std::wstring m_text;
    int m_inset = 0;
    uint32_t m_textColour = 0xFFFFFF;
    uint32_t m_fillColour = 0;
    bool m_clickable = false;
};

// The seek slider: a bar with a thumb, range min..max. The owner hears of a
// press, of every position under the mouse (dragged or only hovered) and of
// the release; setting the value from outside reports nothing.
class SeekBar : public wxWindow {
public:
    struct Sinks {
        std::function<void(int)> pressed, dragged, moved, released;
    };
    SeekBar(wxWindow* parent, wxWindowID id, Sinks sinks);
    void SetRange(int min, int max);
    int GetMin() const { return m_min; }
    int GetMax() const { return m_max; }
    void SetValue(int value);
    int GetValue() const { return m_value; }
    // The position under client x.
    int PositionAt(int x) const;

private:
    void OnPaint(wxPaintEvent&);
    void OnLeftDown(wxMouseEvent& e);
    void OnLeftUp(wxMouseEvent& e);
    void OnMotion(wxMouseEvent& e);
    void OnCaptureLost(wxMouseCaptureLostEvent&);
    Sinks m_sinks;
    CEnBitmap m_bar, m_thumb;
    int m_min = 0, m_max = 100, m_value = 0;
    bool m_dragging = false;
};

// Window messages of the play bar to the main window.
enum class PlayBarMessage {
    Snapshot,
    PlayPause,
    Stop,
    StepForward,
    StepBackward,
    FastForward,
    FastBackward,
    OpenExportDialog,
    SplitScreen,
};

inline constexpr int kVolumeSliderId = 10012;

// The play bar: buttons that send the play bar's messages, and the volume
// slider (id 10012).
class PlayBarPanel : public SkinPanel {
public:
    using MessageSink = std::function<void(PlayBarMessage)>;
    using VolumeSink = std::function<void(int id, int position)>;
    PlayBarPanel(wxWindow* parent, MessageSink messages, VolumeSink volume);

    // The play button shows the play (false) or pause (true) picture.
    void SetPausePicture(bool pause);
    bool ShowsPausePicture() const { return m_pausePicture; }
    void SetUiState(int state) { m_uiState = state; }
    int GetUiState() const { return m_uiState; }
    void SetVolumePosition(int position);
    int GetVolumePosition() const;
    void RefreshToolTips();
    // The snapshot result: 0 "screen capture fail", 1 "screen capture ok",
    // other values no box.
    void ShowSnapshotResult(int result);

private:
    void Arrange();
    MessageSink m_messages;
    VolumeSink m_volumeSink;
    wxButton* m_play = nullptr;
    std::vector<std::pair<wxButton*, PlayBarMessage>> m_buttons;
    wxSlider* m_volume = nullptr;
    bool m_pausePicture = false;
    int m_uiState = 0;
};

}  // namespace kestrova
