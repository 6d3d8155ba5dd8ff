#include "skin_type_text.h"

#include <cmath>
#include <limits>

#include <wx/string.h>

namespace kestrova {
namespace {

// Truncation toward zero that stays defined for whatever float a recording
// holds: NaN gives 0, values beyond the int range stop at its ends.
int TruncToInt(float v) {
    if (std::isnan(v))
        return 0;
    // Working in double lets the bounds below be compared exactly, so a float of 3e9 stops at the
    // int maximum instead of reaching an undefined conversion.
    const double d = std::trunc(static_cast<double>(v));
    if (d <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (d >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(d);
}

}  // namespace

std::pair<std::wstring, std::wstring> TyreLines(const TyreRecord& rec, const std::wstring& tempUnit,
                                                const std::wstring& pressureUnit) {
    std::wstring l1 = std::to_wstring(rec.temperature) + tempUnit;
    // Pressure is truncated toward zero: 2.9 gives "2" and -1.7 gives "-1".
    std::wstring l2 = std::to_wstring(TruncToInt(rec.pressure)) + pressureUnit;
    return {std::move(l1), std::move(l2)};
}

wxSize TyreTextFontSize(const wxSize& client, const std::wstring& line1) {
    const int n = static_cast<int>(line1.size()) + 2;
    return wxSize(client.x / n, client.y / 2);
}

}  // namespace kestrova

bool CSkinTypeText::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size) {
    return CreateSkin(parent, id, pos, size, Background::Opaque);
}

bool CSkinTypeText::SetLines(const std::wstring& line1, const std::wstring& line2) {
    // Identical text returns false without invalidating, so the same record can be fed every
    // update without a repaint.
    if (line1 == m_strLine1 && line2 == m_strLine2)
        return false;
    m_strLine1 = line1;
    m_strLine2 = line2;
    Invalidate(false);
    return true;
}

void CSkinTypeText::Render(wxDC& dc, const wxSize& size) {
    dc.SetBrush(wxBrush(kestrova::ToColour(m_crFill)));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(0, 0, size.x, size.y);
    const wxSize f = kestrova::TyreTextFontSize(size, m_strLine1);
    // In a very small client, one of the font sizes can become zero; then only the fill is
    // painted.
    if (f.x <= 0 || f.y <= 0)
        return;
    dc.SetFont(kestrova::MakeSkinFont(dc, f.y, f.x, wxFONTWEIGHT_LIGHT));
    dc.SetTextForeground(*wxWHITE);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    // With an odd height such as 41, half is 20 and both rectangles are 21 high, so they share one
    // row.
    const int half = size.y / 2;
    kestrova::DrawLine(dc, wxString(m_strLine1), wxRect(0, 0, size.x, size.y - half),
                       kestrova::TextAlign::Left, false);
    kestrova::DrawLine(dc, wxString(m_strLine2), wxRect(0, half, size.x, size.y - half),
                       kestrova::TextAlign::Left, false);
}
