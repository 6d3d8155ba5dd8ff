/*
 * Text item of a menu bar that tracks hover from its own motion events. It captures the mouse
 * while hovered so that leaving can be seen, and releases it on leaving or on a click. A left
 * press clears hover, repaints and sends wxEVT_BUTTON with the item's id to the parent. Render
 * draws separator lines at both edges and, for non-empty text, a filled frame with the text
 * centred.
 */
#include "skin_menu_text.h"

bool CSkinMenuText::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size) {
    if (!CreateSkin(parent, id, pos, size, Background::SeeThrough))
        return false;
    Bind(wxEVT_MOTION, &CSkinMenuText::OnMotion, this);
    Bind(wxEVT_LEFT_DOWN, &CSkinMenuText::OnLeftDown, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &CSkinMenuText::OnCaptureLost, this);
    return true;
}

CSkinMenuText::~CSkinMenuText() {
    if (HasCapture())
        ReleaseMouse();
}

// Only stores the values; nothing is repainted until the caller invalidates.
void CSkinMenuText::SetText(const std::wstring& text, kestrova::ColorRef textColour, kestrova::ColorRef) {
    m_strText = text;
    m_crText = textColour;
}

void CSkinMenuText::RepaintNow() {
    Invalidate(true);
    // Update forces the paint now, so the hover colour changes while the mouse is still moving.
    Update();
}

void CSkinMenuText::OnMotion(wxMouseEvent& e) {
    const wxSize cs = GetClientSize();
    // The whole client rectangle counts as the item.
    const bool inside = wxRect(0, 0, cs.x, cs.y).Contains(e.GetPosition());
    if (inside) {
        if (!m_bHover) {
            m_bHover = true;
            RepaintNow();
            // Held so that leaving the item is seen.
            if (!HasCapture() && IsShownOnScreen())
                CaptureMouse();
        }
    } else if (m_bHover) {
        m_bHover = false;
        RepaintNow();
        if (HasCapture())
            ReleaseMouse();
    }
}

void CSkinMenuText::OnLeftDown(wxMouseEvent&) {
    m_bHover = false;
    if (HasCapture())
        ReleaseMouse();
    RepaintNow();
    wxCommandEvent evt(wxEVT_BUTTON, GetId());
    evt.SetEventObject(this);
    HandleWindowEvent(evt);  // synchronous; reaches the parent
}

void CSkinMenuText::OnCaptureLost(wxMouseCaptureLostEvent&) {
    // Losing the capture drops the hover colour, because leaving can no longer be seen.
    if (m_bHover) {
        m_bHover = false;
        RepaintNow();
    }
}

void CSkinMenuText::Render(wxDC& dc, const wxSize& size) {
    dc.SetPen(wxPen(kestrova::ToColour(kestrova::kMenuSeparator), 1));
    dc.DrawLine(0, 0, 0, size.y);
    dc.DrawLine(size.x, 0, size.x, size.y);  // lies just outside the item
    // Without text, only the separator lines are drawn and hover changes nothing visible.
    if (m_strText.empty())
        return;
    dc.SetBrush(wxBrush(m_bHover ? kestrova::ToColour(kestrova::kMenuHover) : *wxBLACK));
    dc.SetPen(wxPen(kestrova::ToColour(kestrova::kMenuFrame), 1));
    dc.DrawRectangle(0, 0, size.x, size.y);
    const wxWindow* p = GetParent();
    dc.SetFont(p ? p->GetFont() : GetFont());
    dc.SetTextForeground(kestrova::ToColour(m_crText));
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    wxRect r(0, 0, size.x, size.y);
    // Inset by one pixel so the text stays inside the frame.
    r.Deflate(1);
    kestrova::DrawLine(dc, wxString(m_strText), r, kestrova::TextAlign::Centre, true);
}
