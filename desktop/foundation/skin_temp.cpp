/*
 * Temperature readout: value and suffix become "<value> <unit>", drawn in white on black with the
 * speed readout's layout.
 */
#include "skin_temp.h"

#include "skin_speed_dig.h"

namespace kestrova {
wxString TempText(int value, const std::wstring& suffix) {
    // An empty suffix leaves a trailing blank, as in "21 ".
    return wxString::Format(wxS("%d %s"), value, wxString(suffix));
}
}  // namespace kestrova

bool CSkinTemp::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size) {
    return CreateSkin(parent, id, pos, size, Background::Opaque);
}

void CSkinTemp::SetValue(int value) {
    m_nValue = value;
    // Only SetValue asks for a repaint; a new suffix waits for the next one.
    Invalidate(false);
}

void CSkinTemp::Render(wxDC& dc, const wxSize& size) {
    dc.SetBrush(*wxBLACK_BRUSH);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(0, 0, size.x, size.y);
    kestrova::DrawReadoutText(dc, size, kestrova::TempText(m_nValue, m_strUnit));
}
