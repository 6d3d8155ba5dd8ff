/*
 * SkinButtonState turns mouse events into Actions flags without touching a window. CSkinButton's
 * handlers feed it a hit test against the shown image's opaque region, and Apply then captures,
 * releases, repaints, focuses or reports a click. Each skin change rebuilds the two cells and
 * their shapes, and DoSetSize and FitToImage keep the window no larger than one cell. Painting
 * fills with the parent's background, then draws the cell with black keyed out and the label
 * centred on it.
 */
#include "skin_button.h"

#include <algorithm>

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>

namespace kestrova {

// Entering sets hover and captures the mouse so that leaving is seen. Leaving clears hover but
// releases only when not pressed: a pressed button keeps the capture until LeftUp.
SkinButtonState::Actions SkinButtonState::MouseMove(bool inside) {
    Actions a;
    if (inside) {
        if (!m_hover) {
            m_hover = true;
            a.repaint = true;
            if (!m_captured) {
                a.capture = true;
                m_captured = true;
            }
        }
    } else if (m_hover) {
        m_hover = false;
        a.repaint = true;
        if (!m_pressed && m_captured) {
            a.release = true;
            m_captured = false;
        }
    }
    return a;
}

SkinButtonState::Actions SkinButtonState::LeftDown(bool inside) {
    Actions a;
    if (!inside)
        return a;
    m_pressed = true;
    m_hover = true;
    a.repaint = true;
    a.focus = true;
    // Keep the mouse until the button goes up, wherever it goes.
    if (!m_captured) {
        a.capture = true;
        m_captured = true;
    }
    return a;
}

// Pressing on the shape and releasing there gives release plus click. Pressing, dragging off
// (MouseMove(false) clears hover but keeps the capture) and releasing gives release without a
// click.
SkinButtonState::Actions SkinButtonState::LeftUp() {
    Actions a;
    if (m_captured) {
        a.release = true;
        m_captured = false;
    }
    const bool wasPressed = m_pressed;
    m_pressed = false;
    a.repaint = true;
    if (m_hover) {
        m_hover = false;
        // Only a press that began on the button is a click: a button-up
        // after a press somewhere else is not.
        a.click = wasPressed;
    }
    return a;
}

// Clears all three flags and asks for a repaint only if something was shown as hover or pressed.
SkinButtonState::Actions SkinButtonState::Reset() {
    Actions a;
    a.repaint = m_hover || m_pressed;
    a.release = m_captured;
    m_hover = m_pressed = m_captured = false;
    return a;
}

}  // namespace kestrova

CSkinButton::CSkinButton(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                         const wxSize& size, const wxString& label) {
    Create(parent, id, pos, size, label);
}

bool CSkinButton::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                         const wxSize& size, const wxString& label) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // Remembered so that FitToImage can later size the window to the loaded image.
    m_autoSize = size == wxDefaultSize;
    if (!wxControl::Create(parent, id, pos, size, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE))
        return false;
    SetLabel(label);
    Bind(wxEVT_PAINT, &CSkinButton::OnPaint, this);
    Bind(wxEVT_ERASE_BACKGROUND, &CSkinButton::OnEraseBackground, this);
    Bind(wxEVT_LEFT_DOWN, &CSkinButton::OnLeftDown, this);
    // Double-clicks go to the press handler too, so a fast second click is not lost.
    Bind(wxEVT_LEFT_DCLICK, &CSkinButton::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &CSkinButton::OnLeftUp, this);
    Bind(wxEVT_MOTION, &CSkinButton::OnMotion, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &CSkinButton::OnCaptureLost, this);
    Bind(wxEVT_SET_FOCUS, &CSkinButton::OnFocus, this);
    Bind(wxEVT_KILL_FOCUS, &CSkinButton::OnFocus, this);
    return true;
}

CSkinButton::~CSkinButton() {
    // A capture still held would otherwise outlive the window.
    if (HasCapture())
        ReleaseMouse();
}

bool CSkinButton::LoadBitmap(int number) {
    CEnBitmap bmp;
    if (!bmp.LoadBitmap(number)) {
        // A failed load also drops the old skin, so the button is left empty rather than stale.
        DeleteBitmap();
        return false;
    }
    return SetSkinImage(bmp.GetImage());
}

bool CSkinButton::SetSkinImage(const wxImage& image) {
    if (!m_skin.SetImage(image)) {
        DeleteBitmap();
        return false;
    }
    RebuildCells();
    FitToImage();
    Refresh(false);
    return true;
}

void CSkinButton::DeleteBitmap() {
    m_skin.DeleteObject();
    RebuildCells();
    Refresh(false);
}

void CSkinButton::RebuildCells() {
    for (int i = 0; i < 2; ++i) {
        m_cells[i].DeleteObject();
        m_shapes[i] = wxRegion();
        // For each cell, the shape is the cell's opaque region with black as the key. It stays
        // empty when nothing is loaded or the cut fails, and then the cell can never be hit.
        if (m_skin.IsLoaded() && m_skin.CutCell(m_cells[i], i + 1, 1, 2, 1))
            m_shapes[i] = m_cells[i].BitmapToRegion(m_key, *wxBLACK);
    }
}

wxSize CSkinButton::GetImageSize() const {
    if (!m_cells[0].IsLoaded())
        return wxSize(0, 0);
    return wxSize(m_cells[0].GetWidth(), m_cells[0].GetHeight());
}

wxSize CSkinButton::DoGetBestSize() const {
    wxSize s = GetImageSize();
    // With nothing loaded, the button still asks for a 16 x 16 window.
    return s.x > 0 ? s : wxSize(16, 16);
}

void CSkinButton::DoSetSize(int x, int y, int width, int height, int sizeFlags) {
    // The image is the button: a window larger than it would only cover
    // neighbours with see-through corners that still catch the mouse.
    const wxSize img = GetImageSize();
    if (img.x > 0) {
        // Negative values keep their wx meaning of "not given" and pass through unclipped.
        if (width >= 0)
            width = std::min(width, img.x);
        if (height >= 0)
            height = std::min(height, img.y);
    }
    wxControl::DoSetSize(x, y, width, height, sizeFlags);
}

void CSkinButton::FitToImage() {
    const wxSize img = GetImageSize();
    const wxSize cur = GetSize();
    // A button created without a size takes the image's size; otherwise only a window larger than
    // the image is shrunk.
    if (img.x > 0 && m_autoSize)
        SetSize(img);  // created without a size: take the image's
    else if (img.x > 0 && (cur.x > img.x || cur.y > img.y))
        SetSize(std::min(cur.x, img.x), std::min(cur.y, img.y));
}

wxRegion CSkinButton::GetShape() const {
    wxRegion r = m_shapes[m_state.hover() ? 1 : 0];
    if (!r.IsEmpty()) {
        const wxSize cs = GetClientSize();
        // Clipped to the client area so that a window smaller than the image does not report hits
        // outside itself.
        r.Intersect(wxRect(0, 0, cs.x, cs.y));
    }
    return r;
}

bool CSkinButton::IsInShape(const wxPoint& pt) const {
    const wxRegion r = GetShape();
    return !r.IsEmpty() && r.Contains(pt) == wxInRegion;
}

void CSkinButton::SetHover(bool on) {
    if (m_state.hover() == on)
        return;
    m_state.SetHover(on);
    Refresh(false);
}

bool CSkinButton::Enable(bool enable) {
    // Dropping hover, press and capture before disabling keeps a disabled button from holding the
    // mouse or showing a pressed image.
    if (!enable)
        Apply(m_state.Reset());
    return wxControl::Enable(enable);
}

bool CSkinButton::Show(bool show) {
    if (!show)
        Apply(m_state.Reset());
    return wxControl::Show(show);
}

void CSkinButton::Apply(const kestrova::SkinButtonState::Actions& a) {
    // Capture is only taken while the window is actually on screen.
    if (a.capture && !HasCapture() && IsShownOnScreen())
        CaptureMouse();
    if (a.release && HasCapture())
        ReleaseMouse();
    if (a.repaint) {
        Refresh(false);
        // Update paints at once, so the hover image follows the mouse without waiting for idle
        // time.
        Update();
    }
    if (a.focus)
        SetFocus();
    if (a.click) {
        wxCommandEvent evt(wxEVT_BUTTON, GetId());
        evt.SetEventObject(this);
        HandleWindowEvent(evt);  // synchronous; propagates to the parent
    }
}

void CSkinButton::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    // See-through pixels show the parent's colour.
    wxColour back = GetParent() ? GetParent()->GetBackgroundColour() : GetBackgroundColour();
    dc.SetBackground(wxBrush(back));
    dc.Clear();
    const CEnBitmap& cell = m_cells[m_state.hover() ? 1 : 0];
    if (!cell.IsLoaded())
        return;
    const wxRect r(0, 0, cell.GetWidth(), cell.GetHeight());
    cell.TransparentDraw(dc, r, m_key);
    const wxString text = GetLabel();
    if (!text.empty()) {
        dc.SetFont(GetParent() ? GetParent()->GetFont() : GetFont());
        dc.SetTextForeground(*wxBLACK);
        dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
        dc.DrawLabel(text, r, wxALIGN_CENTER);
    }
}

void CSkinButton::OnLeftDown(wxMouseEvent& event) {
    if (!IsEnabled())
        return;
    Apply(m_state.LeftDown(IsInShape(event.GetPosition())));
}

void CSkinButton::OnLeftUp(wxMouseEvent& event) {
    if (!IsEnabled())
        return;
    // The shape decides, not the window: a release on a see-through
    // corner is off the button.
    if (m_state.hover() && !IsInShape(event.GetPosition()))
        m_state.MouseMove(false);
    Apply(m_state.LeftUp());
}

void CSkinButton::OnMotion(wxMouseEvent& event) {
    if (!IsEnabled())
        return;
    Apply(m_state.MouseMove(IsInShape(event.GetPosition())));
}

void CSkinButton::OnCaptureLost(wxMouseCaptureLostEvent&) {
    // The capture is already gone; only the flags and the image follow.
    kestrova::SkinButtonState::Actions a = m_state.Reset();
    // The capture is already gone, so it is not released a second time.
    a.release = false;
    Apply(a);
}
