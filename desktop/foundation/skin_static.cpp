/*
 * Skinned label: SetText stores text, inset and colours and reports a change, leaving the repaint
 * to the caller. Render draws the background skin over the client, then fills the text rectangle
 * and draws the text in the parent's font, over several lines when it does not fit.
 */
#include "skin_static.h"

#include <algorithm>

bool CSkinStatic::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size) {
    return CreateSkin(parent, id, pos, size, Background::SeeThrough);
}

bool CSkinStatic::SetBitmap(int number) {
    return m_bmpBack.LoadBitmap(number);
}

bool CSkinStatic::SetText(const std::wstring& text, int leftInset, kestrova::ColorRef textColour,
                          kestrova::ColorRef fillColour) {
    // Returning false for unchanged values lets the caller skip the repaint.
    if (text == m_strText && leftInset == m_nInset && textColour == m_crText && fillColour == m_crFill) return false;
    m_strText = text;
    m_nInset = leftInset;
    m_crText = textColour;
    m_crFill = fillColour;
    return true;
}

wxRect CSkinStatic::TextRect(const wxSize& size) const {
    if (m_strText.empty())
        return wxRect();
    // Example: size 200×20, inset 30 gives (30,0,170×20); an inset at or beyond the width gives
    // width 0, which Render treats as empty.
    return wxRect(m_nInset, 0, std::max(0, size.x - m_nInset), size.y);
}

void CSkinStatic::Render(wxDC& dc, const wxSize& size) {
    if (m_bmpBack.IsLoaded() && size.x > 0 && size.y > 0)
        m_bmpBack.DrawWithBorders(dc, wxRect(0, 0, size.x, size.y), 0, 0);
    const wxRect r = TextRect(size);
    if (r.IsEmpty())
        return;
    dc.SetBrush(wxBrush(kestrova::ToColour(m_crFill)));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(r);
    const wxWindow* p = GetParent();
    // Uses the parent's font so the label matches the text around it, or its own without a parent.
    dc.SetFont(p ? p->GetFont() : GetFont());
    dc.SetTextForeground(kestrova::ToColour(m_crText));
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    // A text longer than the label (the GPS line) goes on more lines.
    kestrova::DrawFittedText(dc, wxString(m_strText), r);
}
