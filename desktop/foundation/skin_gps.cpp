/*
 * GpsLayout works out the row height, a font width and three label/value rows for a client size
 * and three values, kept apart from the window. CSkinGPS stores the values and invalidates. Render
 * fills black, draws each row's label left and value right in its colour with a font fitted to the
 * row, then draws a grey frame.
 */
#include "skin_gps.h"

namespace kestrova {

GpsReadout GpsLayout(const wxSize& client, float x, float y, float z) {
    GpsReadout g;
    // For a 92 x 62 client, R = 60 / 3 = 20 and fontWidth = 90 / 9 = 10, giving rows at tops 2, 22
    // and 42, each 86 wide.
    const int R = (client.y - 2) / 3;
    g.rowHeight = R;
    g.fontWidth = (client.x - 2) / 9;
    const int left = 2, right = client.x - 4;
    const wxString labels[3] = {wxS("Gx : "), wxS("Gy : "), wxS("Gz : ")};
    const float values[3] = {x, y, z};
    const ColorRef colours[3] = {kGxColour, kGyColour, kGzColour};
    for (int i = 0; i < 3; ++i) {
        GpsRow& r = g.rows[i];
        const int top = i * R + 2;
        r.rect = wxRect(left, top, right - left, R);
        r.label = labels[i];
        r.value = wxString::Format(wxS("%.2f"), static_cast<double>(values[i]));
        r.colour = colours[i];
    }
    return g;
}

}  // namespace kestrova

bool CSkinGPS::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size) {
    return CreateSkin(parent, id, pos, size, Background::Opaque);
}

void CSkinGPS::SetValues(float x, float y, float z) {
    m_fX = x;
    m_fY = y;
    m_fZ = z;
    Invalidate(false);
}

void CSkinGPS::Render(wxDC& dc, const wxSize& size) {
    dc.SetBrush(*wxBLACK_BRUSH);
    dc.SetPen(*wxBLACK_PEN);
    dc.DrawRectangle(0, 0, size.x, size.y);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    const kestrova::GpsReadout g = kestrova::GpsLayout(size, m_fX, m_fY, m_fZ);
    // A client under 5 px high or under 11 px wide gives a zero size, and then only the background
    // and frame are drawn.
    if (g.rowHeight > 0 && g.fontWidth > 0) {
        dc.SetFont(kestrova::MakeSkinFont(dc, g.rowHeight, g.fontWidth));
        for (const kestrova::GpsRow& r : g.rows) {
            dc.SetTextForeground(kestrova::ToColour(r.colour));
            kestrova::DrawLine(dc, r.label, r.rect, kestrova::TextAlign::Left, true);
            kestrova::DrawLine(dc, r.value, r.rect, kestrova::TextAlign::Right, true);
        }
    }
    dc.SetPen(wxPen(wxColour(112, 112, 112), 1));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(0, 0, size.x, size.y);
}
