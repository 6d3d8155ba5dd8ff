// What the seek and volume sliders share: their messages to the main
// window, the position <-> pixel arithmetic, and the drag-and-paint base.
#pragma once

#include <wx/control.h>
#include <wx/event.h>

namespace kestrova {

constexpr int kWmUser = 0x0400;
constexpr int WM_SLIDER_PRESSED = kWmUser + 100;
constexpr int WM_SLIDER_DRAGGED = kWmUser + 101;
constexpr int WM_SLIDER_RELEASED = kWmUser + 102;
constexpr int WM_SLIDER_MOVED = kWmUser + 104;
constexpr int WM_VOLUME_CHANGED = kWmUser + 113;

// A slider's message: the message code (WM_SLIDER_*, WM_VOLUME_CHANGED),
// the slider's id (GetId) and a position in 0..100 (GetPosition, also
// GetInt).
class SliderMessageEvent : public wxCommandEvent {
public:
    SliderMessageEvent(wxEventType type = wxEVT_NULL, int message = 0, int id = 0, int position = 0);
    int GetMessage() const { return m_message; }
    int GetPosition() const { return GetInt(); }
    wxEvent* Clone() const override { return new SliderMessageEvent(*this); }

private:
    int m_message;
};

wxDECLARE_EVENT(EVT_SLIDER_MESSAGE, SliderMessageEvent);

// Clamp into what the messages carry.
int ClampSliderPosition(int p);

// Position under client x: minimum + (x / travel x (maximum - minimum))
// truncated toward zero. A slider without travel (not laid out yet) gives
// the minimum.
int SliderPositionAt(int x, int travel, int minimum, int maximum);

// Left edge of the thumb for a position: travel / (maximum - minimum) x
// (position - minimum) truncated, kept within 0 .. width - height.
int SliderThumbX(int position, int minimum, int maximum, int width, int height);

// The drag logic of both sliders on a bare window: position, range, drag
// flag, hand cursor, and the message target.
class SkinSlider : public wxControl {
public:
    // Stores and invalidates.
    void SetRange(int minimum, int maximum);
    void SetPos(int position);
    int GetPos() const { return m_nPos; }
    void GetRange(int& maximum, int& minimum) const {
        maximum = m_nMax;
        minimum = m_nMin;
    }
    bool IsDragging() const { return m_bDrag; }
    // Client width minus client height.
    int GetTravel() const;
    int ThumbX() const;
    // The text handed to Init (the owner shows its own tooltip).
    const wxString& GetTipText() const { return m_strTip; }

    // Where the messages go: the application's top window unless set.
    void SetMessageTarget(wxEvtHandler* target) { m_target = target; }

    virtual void Render(wxDC& dc, const wxSize& size) = 0;
    wxImage RenderToImage();

protected:
    SkinSlider() = default;
    ~SkinSlider() override;
    bool CreateSlider(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size);
    void Post(int message, int position);
    // The position under x, stored (clamped into 0..100) and shown at once.
    int TrackTo(int x);
    void StartDrag();
    void EndDrag();
    // Thumb: skin <number> stretched into a square of the client height at
    // the thumb's place, black see-through.
    void DrawThumb(wxDC& dc, const wxSize& size, int number);

    int m_nTravel = 0;  // recorded at every paint
    int m_nPos = 0;
    int m_nMax = 100;
    int m_nMin = 0;
    int m_nThumb = 0;
    bool m_bDrag = false;
    wxString m_strTip;

private:
    void OnPaint(wxPaintEvent&);
    void OnCaptureLost(wxMouseCaptureLostEvent&);
    wxEvtHandler* m_target = nullptr;
};

}  // namespace kestrova
