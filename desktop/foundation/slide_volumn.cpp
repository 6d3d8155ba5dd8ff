/*
 * Volume slider control with range 0..100. A press only starts a drag; moves during a drag and the
 * release each post a volume message. Render splits the bar at the thumb into a left picture and a
 * right picture, then draws the thumb.
 */
#include "slide_volumn.h"

#include "en_bitmap.h"

using namespace kestrova;

bool CSlideVolumn::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size) {
    if (!CreateSlider(parent, id, pos, size))
        return false;
    // No double-click handler: GTK delivers the second press as a plain
    // button-down as well.
    Bind(wxEVT_LEFT_DOWN, &CSlideVolumn::OnLeftDown, this);
    Bind(wxEVT_MOTION, &CSlideVolumn::OnMotion, this);
    Bind(wxEVT_LEFT_UP, &CSlideVolumn::OnLeftUp, this);
    return true;
}

void CSlideVolumn::Init(int leftBitmap, int rightBitmap, int thumbBitmap, const wxString& tip) {
    m_nLeftBmp = leftBitmap;
    m_nRightBmp = rightBitmap;
    m_nThumbBmp = thumbBitmap;
    m_nMax = 100;
    m_nMin = 0;
    m_strTip = tip;
    SetPos(m_nMin);
}

void CSlideVolumn::OnLeftDown(wxMouseEvent&) {
    // No message on press, so the volume only changes once the pointer moves or is released.
    StartDrag();
}

void CSlideVolumn::OnMotion(wxMouseEvent& e) {
    // Plain hover moves post nothing here, unlike the seek slider.
    if (m_bDrag)
        Post(WM_VOLUME_CHANGED, TrackTo(e.GetX()));
}

void CSlideVolumn::OnLeftUp(wxMouseEvent& e) {
    EndDrag();
    Post(WM_VOLUME_CHANGED, TrackTo(e.GetX()));
}

void CSlideVolumn::Render(wxDC& dc, const wxSize& size) {
    dc.SetBrush(*wxBLACK_BRUSH);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(0, 0, size.x, size.y);
    // Both pictures use this one x as their shared edge, so they meet with no gap or overlap.
    const int tx = SliderThumbX(m_nPos, m_nMin, m_nMax, size.x, size.y);
    CEnBitmap part;
    if (part.LoadBitmap(m_nLeftBmp))
        part.Draw(dc, wxRect(0, 0, tx, size.y));
    // The same CEnBitmap is reloaded for the right part. A failed load skips that side, leaving
    // the black fill there.
    if (part.LoadBitmap(m_nRightBmp))
        part.Draw(dc, wxRect(tx, 0, size.x - tx, size.y));
    DrawThumb(dc, size, m_nThumbBmp);
}
