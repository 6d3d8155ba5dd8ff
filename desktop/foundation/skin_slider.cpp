/*
 * Implements the slider base: the position-to-pixel arithmetic, the drag flag with mouse capture,
 * and delivery of SliderMessageEvent. A derived slider's Render calls DrawThumb, which records the
 * thumb edge and travel for the painted size. TrackTo reads the travel from the current client
 * size, so a drag before the first paint still maps. Post picks its target on every call: the set
 * target, else the application's top window, else the parent.
 */
#include "skin_slider.h"

#include <algorithm>
#include <cmath>

#include <wx/app.h>
#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>

#include "en_bitmap.h"

namespace kestrova {

wxDEFINE_EVENT(EVT_SLIDER_MESSAGE, SliderMessageEvent);

// The position goes in through SetInt, so GetPosition and GetInt read the same value.
SliderMessageEvent::SliderMessageEvent(wxEventType type, int message, int id, int position)
    : wxCommandEvent(type, id), m_message(message) {
    SetInt(position);
}

int ClampSliderPosition(int p) {
    // The range is fixed whatever SetRange set: -5 gives 0 and 130 gives 100.
    return std::clamp(p, 0, 100);
}

namespace {
// Truncates toward zero within the int range.
int TruncInt(double v) {
    // Casting NaN to int is undefined, so it maps to 0; the clamp to ±2e9 keeps the cast inside
    // int.
    if (std::isnan(v))
        return 0;
    return static_cast<int>(std::clamp(std::trunc(v), -2.0e9, 2.0e9));
}
}  // namespace

int SliderPositionAt(int x, int travel, int minimum, int maximum) {
    // Before the first layout there is no travel to divide by.
    if (travel <= 0)
        return minimum;
    // The offset is truncated before the minimum is added: x=35, travel=100, range 10..20 gives
    // 3.5, then 3, then 13.
    const double off = static_cast<double>(x) / travel * (static_cast<double>(maximum) - minimum);
    return TruncInt(static_cast<double>(minimum) + TruncInt(off));
}

int SliderThumbX(int position, int minimum, int maximum, int width, int height) {
    const int travel = width - height;
    int x = 0;
    // Equal minimum and maximum would divide by zero; the thumb then stays at 0.
    if (maximum != minimum)
        x = TruncInt(static_cast<double>(travel) / (static_cast<double>(maximum) - minimum) *
                     (static_cast<double>(position) - minimum));
    if (x < 0)
        x = 0;
    // Checked last, so a control taller than wide yields width - height, below 0.
    if (x > width - height)
        x = width - height;
    return x;
}

SkinSlider::~SkinSlider() {
    // Releasing here keeps a slider destroyed mid-drag from keeping the capture.
    if (HasCapture())
        ReleaseMouse();
}

bool SkinSlider::CreateSlider(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size) {
    // Set before Create, as some ports require for this style; the buffered paint then covers
    // every pixel without an erase.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // The thumb position depends on the width, so every resize repaints everything.
    if (!wxControl::Create(parent, id, pos, size, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE))
        return false;
    SetCursor(wxCursor(wxCURSOR_HAND));
    Bind(wxEVT_PAINT, &SkinSlider::OnPaint, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &SkinSlider::OnCaptureLost, this);
    return true;
}

void SkinSlider::SetRange(int minimum, int maximum) {
    m_nMin = minimum;
    m_nMax = maximum;
    Refresh(true);
}

void SkinSlider::SetPos(int position) {
    m_nPos = position;
    Refresh(true);
}

int SkinSlider::GetTravel() const {
    const wxSize cs = GetClientSize();
    return cs.x - cs.y;
}

int SkinSlider::ThumbX() const {
    const wxSize cs = GetClientSize();
    return SliderThumbX(m_nPos, m_nMin, m_nMax, cs.x, cs.y);
}

void SkinSlider::Post(int message, int position) {
    wxEvtHandler* target = m_target;
    if (!target && wxTheApp)
        target = wxTheApp->GetTopWindow();
    if (!target)
        target = GetParent();
    if (!target)
        return;
    SliderMessageEvent ev(EVT_SLIDER_MESSAGE, message, GetId(), ClampSliderPosition(position));
    ev.SetEventObject(this);
    // ProcessEvent runs the handler before Post returns; the event is not queued.
    target->ProcessEvent(ev);
}

int SkinSlider::TrackTo(int x) {
    // The travel of the current size: the one recorded at the last paint
    // is 0 before the first paint.
    m_nTravel = GetTravel();
    // Clamped to 0..100, not to the range set with SetRange.
    m_nPos = ClampSliderPosition(SliderPositionAt(x, m_nTravel, m_nMin, m_nMax));
    Refresh(false);
    // Update paints at once, so the thumb follows the pointer instead of waiting for the next idle
    // repaint.
    Update();
    return m_nPos;
}

void SkinSlider::StartDrag() {
    m_bDrag = true;
    // The drag flag is set even when the window is hidden and no capture is taken.
    if (!HasCapture() && IsShownOnScreen())
        CaptureMouse();
}

void SkinSlider::EndDrag() {
    m_bDrag = false;
    if (HasCapture())
        ReleaseMouse();
}

void SkinSlider::OnCaptureLost(wxMouseCaptureLostEvent&) {
    // Someone else took the mouse: the drag is over, nothing is reported.
    m_bDrag = false;
}

void SkinSlider::DrawThumb(wxDC& dc, const wxSize& size, int number) {
    m_nThumb = SliderThumbX(m_nPos, m_nMin, m_nMax, size.x, size.y);
    CEnBitmap thumb;
    // When the skin fails to load, no thumb is drawn but the travel is still recorded.
    if (thumb.LoadBitmap(number))
        thumb.TransparentDraw(dc, wxRect(m_nThumb, 0, size.y, size.y), *wxBLACK);
    m_nTravel = size.x - size.y;
}

void SkinSlider::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    Render(dc, GetClientSize());
}

wxImage SkinSlider::RenderToImage() {
    const wxSize size = GetClientSize();
    if (size.x <= 0 || size.y <= 0)
        return wxImage();
    // A zero-sized bitmap is invalid, hence the early return; black is what a see-through thumb
    // shows through.
    wxBitmap bmp(size.x, size.y, 24);
    {
        wxMemoryDC dc(bmp);
        dc.SetBackground(*wxBLACK_BRUSH);
        dc.Clear();
        Render(dc, size);
    }
    // The memory DC has left scope by now, which deselects the bitmap before conversion.
    return bmp.ConvertToImage();
}

}  // namespace kestrova
