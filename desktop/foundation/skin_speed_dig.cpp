/*
 * Formats and paints the digital speed readout. A mutex guards the program-wide unit text. The
 * layout sizes the font from the client rectangle and is shared with the temperature readout.
 * CSkinSpeedDig fills black, draws the background skin, then the "<speed> <unit>" text.
 */
#include "skin_speed_dig.h"

#include <mutex>

#include "en_bitmap.h"

namespace kestrova {
namespace {
std::mutex g_unitLock;
std::wstring g_strSpeedUnit = L"km/h";
}  // namespace

void SetSpeedUnitText(const std::wstring& text) {
    std::lock_guard<std::mutex> lk(g_unitLock);
    g_strSpeedUnit = text;
}

std::wstring UnitTextForKind(int kind) {
    // Only kind 0 has a unit; an empty unit leaves a trailing blank, as in "85 ".
    if (kind != 0)
        return std::wstring();
    std::lock_guard<std::mutex> lk(g_unitLock);
    return g_strSpeedUnit;
}

wxString SpeedDigText(int speed, const std::wstring& unit) {
    return wxString::Format(wxS("%d %s"), speed, wxString(unit));
}

ReadoutMetrics ReadoutLayout(const wxSize& client) {
    ReadoutMetrics m;
    m.text = wxRect(2, 0, client.x - 4, client.y);
    // Example: client 104×24 gives text rectangle 100×24 at x=2, font height 22, average width 10.
    m.fontHeight = m.text.height - 2;
    m.fontWidth = m.text.width / 10;
    return m;
}

void DrawReadoutText(wxDC& dc, const wxSize& size, const wxString& text) {
    const ReadoutMetrics m = ReadoutLayout(size);
    // A client narrower than 14 pixels gives width 0, so no text is drawn.
    if (m.fontHeight <= 0 || m.fontWidth <= 0)
        return;
    dc.SetFont(MakeSkinFont(dc, m.fontHeight, m.fontWidth));
    dc.SetTextForeground(*wxWHITE);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    DrawLine(dc, text, m.text, TextAlign::Left, true);
}

}  // namespace kestrova

bool CSkinSpeedDig::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size) {
    return CreateSkin(parent, id, pos, size, Background::Opaque);
}

void CSkinSpeedDig::SetValue(int speed) {
    m_nSpeed = speed;
    Invalidate(false);
}

void CSkinSpeedDig::Render(wxDC& dc, const wxSize& size) {
    dc.SetBrush(*wxBLACK_BRUSH);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(0, 0, size.x, size.y);
    CEnBitmap back;
    if (back.LoadBitmap(kestrova::kSpeedDigBackground))
        back.Draw(dc, back.GetRect());  // unscaled
    kestrova::DrawReadoutText(dc, size, kestrova::SpeedDigText(m_nSpeed, kestrova::UnitTextForKind(0)));
}
