/*
 * Seek slider control. Create binds the mouse handlers, and Init sets the skins, the range 1..100
 * and position 1. Each mouse event becomes one posted slider message carrying a position, while
 * the drag state and thumb tracking come from SkinSlider through StartDrag, TrackTo and EndDrag.
 */
#include "slide_button.h"

#include "en_bitmap.h"

using namespace kestrova;

bool CSlideButton::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size) {
    if (!CreateSlider(parent, id, pos, size))
        return false;
    // No double-click handler: GTK delivers the second press as a plain
    // button-down as well.
    Bind(wxEVT_LEFT_DOWN, &CSlideButton::OnLeftDown, this);
    Bind(wxEVT_MOTION, &CSlideButton::OnMotion, this);
    Bind(wxEVT_LEFT_UP, &CSlideButton::OnLeftUp, this);
    return true;
}

void CSlideButton::Init(int barBitmap, int thumbBitmap, const wxString& tip) {
    m_nBarBmp = barBitmap;
    m_nThumbBmp = thumbBitmap;
    m_nMax = 100;
    m_nMin = 1;
    m_strTip = tip;
    SetPos(m_nMin);
}

void CSlideButton::OnLeftDown(wxMouseEvent&) {
    StartDrag();
    // The press reports the stored position, not the pointer's.
    Post(WM_SLIDER_PRESSED, m_nPos);
}

void CSlideButton::OnMotion(wxMouseEvent& e) {
    if (m_bDrag) {
        // While dragging, TrackTo moves the thumb to the pointer and the tracked position is
        // posted.
        Post(WM_SLIDER_DRAGGED, TrackTo(e.GetX()));
    } else {
        // Only tells where the mouse points; the thumb stays.
        Post(WM_SLIDER_MOVED, SliderPositionAt(e.GetX(), GetTravel(), m_nMin, m_nMax));
    }
}

void CSlideButton::OnLeftUp(wxMouseEvent& e) {
    EndDrag();
    // The release ends the drag and posts the final tracked position.
    Post(WM_SLIDER_RELEASED, TrackTo(e.GetX()));
}

void CSlideButton::Render(wxDC& dc, const wxSize& size) {
    dc.SetBrush(*wxBLACK_BRUSH);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(0, 0, size.x, size.y);
    CEnBitmap bar;
    // A bar skin that fails to load leaves the black fill; the thumb is drawn either way.
    if (bar.LoadBitmap(m_nBarBmp))
        bar.Draw(dc, wxRect(0, 0, size.x, size.y));
    DrawThumb(dc, size, m_nThumbBmp);
}
