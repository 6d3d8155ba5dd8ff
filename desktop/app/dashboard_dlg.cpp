/*
 * Computes the dashboard's geometry and gauge state as free functions, and applies them in the
 * CLogInfoDlg panel. The constructor creates every child at zero size, loads their bitmaps and
 * lays them out once. OnSize lays them out again from DashboardLayout, using the client size and
 * the current layout code. SetSpeed, SetTyres and UpdateAlarmLamps take values from the record
 * display and repaint what changed. SetTyres also re-lays the icons when the layout code changes.
 */
#include "dashboard_dlg.h"

#include <algorithm>

#include <wx/dcbuffer.h>

#include "app_config.h"

namespace kestrova {

// For example, speed 75 gives 1 in km/h (60 or more, under 100) but 2 in mile/h (60 or more).
int SpeedGaugeState(int unit, int speed, int current) {
    if (speed < 0) return current;
    const int high = unit == 1 ? 60 : 100;
    const int middle = unit == 1 ? 35 : 60;
    if (speed >= high) return 2;
    if (speed >= middle) return 1;
    return 0;
}

DashboardGeometry DashboardLayout(int W, int H, int layoutCode) {
    DashboardGeometry g;
    // The width is split into fifths. Worked for W=500: U=100, T=300, x0=210, B=290, S=48. Lamps 0
    // to 3 sit at x 210, 258, 306 and 354 on row y=0, and lamps 4 to 7 sit below them at y=48.
    const int U = W / 5;
    const int T = 3 * U;
    const int x0 = 2 * U + 10;
    // The lamps and the G-sensor block end at the right edge: three fifths
    // from 10 pixels past two fifths would run past it (the relay lamps cut).
    const int B = std::max(0, W - x0);
    const int S = B / 6;
    for (int i = 0; i < 4; ++i) {
        g.lamps[static_cast<size_t>(i)] = {x0 + i * S, 0, S, S};
        g.lamps[static_cast<size_t>(i + 4)] = {x0 + i * S, S, S, S};
    }
    // The two relay lamps are two cells wide. For W=500 they start at 402 and end at 498, inside
    // the width.
    g.lamps[8] = {x0 + 4 * S, 0, 2 * S, S};
    g.lamps[9] = {x0 + 4 * S, S, 2 * S, S};

    // The G-sensor numbers take a third of the block, so that "Gz : -2.00"
    // is drawn in a readable size; the chart the rest.
    const int Y1 = 2 * S + 10;
    const int G = std::max(S, B / 3);
    g.gsensor = {x0, Y1, G, H - Y1};
    g.wave = {x0 + G, Y1, B - G, H - Y1};

    // For W=500, L=190: speed and temperature sit at x=10, each a fifth of the height tall.
    const int L = W - T - 10;
    g.speed = {10, 0, L, H / 5};
    g.temperature = {10, H / 5, L, H / 5};

    // The tyre grid starts at two fifths of the height. Cells span columns 0 to 4 and rows 0 to 2,
    // so the grid ends by 10+L horizontally and by H vertically.
    const int X = 10, Y = 2 * (H / 5), w = L / 5, h = H / 5;
    struct Cell {
        int dx, dy;  // in icon widths and heights from (X, Y)
    };
    static constexpr Cell kCode1[] = {{0, 0}, {4, 0}, {0, 2}, {4, 2}};
    static constexpr Cell kCode2[] = {{0, 0}, {4, 0}, {0, 2}, {4, 2}, {1, 2}, {3, 2}};
    static constexpr Cell kCode3[] = {{0, 0}, {4, 0}, {0, 1}, {4, 1}, {0, 2}, {4, 2}, {1, 2}, {3, 2}};
    static constexpr Cell kCode4[] = {{0, 0}, {4, 0}, {0, 1}, {4, 1}, {1, 1},
                                      {3, 1}, {0, 2}, {4, 2}, {1, 2}, {3, 2}};
    const Cell* cells = nullptr;
    int n = 0;
    // Code 0 is treated like 4. For example, code 2 places six icons: the four corners, plus (1,2)
    // and (3,2).
    switch (layoutCode) {
    case 1: cells = kCode1; n = 4; break;
    case 2: cells = kCode2; n = 6; break;
    case 3: cells = kCode3; n = 8; break;
    case 0:
    case 4: cells = kCode4; n = 10; break;
    default: break;  // above 4 (or a negative code from a damaged frame): none
    }
    // Entries from n onward stay false, so LayoutControls leaves those icons at their current size
    // and place.
    g.tyresPlaced = n;
    for (int i = 0; i < n; ++i) {
        g.tyres[static_cast<size_t>(i)] = {X + cells[i].dx * w, Y + cells[i].dy * h, w, h};
        g.tyrePlaced[static_cast<size_t>(i)] = true;
    }
    return g;
}

}  // namespace kestrova

using namespace kestrova;

namespace {
void Place(wxWindow* w, const wxRect& r) {
    // Negative sizes from a small client become 0. wxSIZE_ALLOW_MINUS_ONE makes a -1 position be
    // taken literally, not as "keep current".
    w->SetSize(r.x, r.y, std::max(0, r.width), std::max(0, r.height), wxSIZE_ALLOW_MINUS_ONE);
    w->Refresh();
}
}  // namespace

CLogInfoDlg::CLogInfoDlg(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(0, 0), wxNO_BORDER) {
    // The paint background style lets OnPaint's buffered DC draw the whole background itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(*wxBLACK);
    const wxSize zero(0, 0);
    // Every child starts at zero size; LayoutControls gives them their places.
    m_speedPic = new CSkinSpeedPic(this, IDC_DB_SPEED_PIC, wxDefaultPosition, zero);
    m_speed = new CSkinSpeedDig(this, IDC_DB_SPEED, wxDefaultPosition, zero);
    for (int i = 0; i < kDashboardLamps; ++i)
        m_lamps[static_cast<size_t>(i)] = new CSkinAlarm(this, IDC_DB_LAMP0 + i, wxDefaultPosition, zero);
    m_temp = new CSkinTemp(this, IDC_DB_TEMP, wxDefaultPosition, zero);
    m_gsensor = new CSkinGPS(this, IDC_DB_GSENSOR, wxDefaultPosition, zero);
    m_wave = new CSkinWave(this, IDC_DB_WAVE, wxDefaultPosition, zero);
    m_btnToggle = new CSkinButton(this, IDC_DB_TOGGLE, wxDefaultPosition, zero);
    // The tyre area draws nothing in its only state (0, whose picture is never
    // loaded); it keeps no size here.
    m_tireArea = new CTireArea(this, IDC_DB_TIRE_AREA, wxDefaultPosition, zero);
    for (int i = 0; i < kDashboardTyres; ++i) {
        m_tyres[static_cast<size_t>(i)] = new CSkinType(this, IDC_DB_TIRE1 + i, wxDefaultPosition, zero);
        m_tyreTexts[static_cast<size_t>(i)] = new CSkinTypeText(this, IDC_DB_TIRETEXT1 + i, wxDefaultPosition, zero);
    }

    // Initialisation, as the dialog's own start-up.
    m_nLayoutCode = 4;
    // LayoutControls does nothing until this button reports loaded. The button itself is then kept
    // at zero size.
    if (!m_btnToggle->IsLoaded()) m_btnToggle->LoadBitmap(1050);
    m_btnToggle->SetSize(0, 0, 0, 0);
    m_speedPic->LoadBitmaps();
    m_speedPic->SetState(0);
    m_speed->SetValue(0);
    // Lamps 0 to 7 take consecutive bitmap pairs, 1071/1072 up to 1085/1086; lamps 8 and 9
    // continue with 1087 to 1090.
    for (int i = 0; i < 8; ++i) m_lamps[static_cast<size_t>(i)]->LoadBitmaps(1071 + 2 * i, 1072 + 2 * i);
    m_lamps[8]->LoadBitmaps(1087, 1088);
    m_lamps[9]->LoadBitmaps(1089, 1090);
    m_gsensor->SetValues(0, 0, 0);
    m_temp->SetValue(0);
    for (int i = 0; i < kDashboardTyres; ++i) {
        const int* b = kTyreIconBitmaps;
        m_tyres[static_cast<size_t>(i)]->SetBitmaps(b[0], b[1], b[2], b[3], b[4], b[5]);
        m_tyres[static_cast<size_t>(i)]->SetState(0);
        m_tyreTexts[static_cast<size_t>(i)]->SetLines(L"", L"");
        m_tyreTexts[static_cast<size_t>(i)]->SetFillColor(0x000000);
    }
    if (!m_tireArea->IsStateLoaded(1)) m_tireArea->LoadStateBitmap(1, 1052);

    Bind(wxEVT_SIZE, &CLogInfoDlg::OnSize, this);
    Bind(wxEVT_PAINT, &CLogInfoDlg::OnPaint, this);
    LayoutControls();
}

bool CLogInfoDlg::LoadBackground(int number) {
    const bool ok = m_bmpBack.LoadBitmap(number);
    Refresh();
    return ok;
}

void CLogInfoDlg::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    // Gets the client size and the bounding box of the area to repaint.
    m_bmpBack.DrawBackdrop(dc, GetClientSize(), GetUpdateRegion().GetBox());
}

void CLogInfoDlg::OnSize(wxSizeEvent& e) {
    // Skip keeps the default size handling running after this handler.
    e.Skip();
    LayoutControls();
    Refresh();
}

void CLogInfoDlg::LayoutControls() {
    if (!m_btnToggle || !m_btnToggle->IsLoaded()) return;
    m_btnToggle->SetSize(0, 0, 0, 0);
    const wxSize c = GetClientSize();
    const DashboardGeometry g = DashboardLayout(c.x, c.y, m_nLayoutCode);
    for (int i = 0; i < kDashboardLamps; ++i) Place(m_lamps[static_cast<size_t>(i)], g.lamps[static_cast<size_t>(i)]);
    Place(m_gsensor, g.gsensor);
    Place(m_wave, g.wave);
    Place(m_speed, g.speed);
    Place(m_temp, g.temperature);
    // Only ten icons can be placed; tyre icons 10 and 11 and the tyre texts are not positioned
    // here.
    for (int i = 0; i < 10; ++i)
        if (g.tyrePlaced[static_cast<size_t>(i)]) Place(m_tyres[static_cast<size_t>(i)], g.tyres[static_cast<size_t>(i)]);
}

void CLogInfoDlg::SetSpeed(int v) {
    m_speed->SetValue(v);
    const int state = SpeedGaugeState(SpeedUnit, v, m_speedPic->GetState());
    if (state != m_speedPic->GetState()) m_speedPic->SetState(state);
    m_speedPic->Refresh(true);
    m_speed->Refresh(true);
}

void CLogInfoDlg::SetTyres(int count, const TyreRecord* tyres, const int32_t words[6], const std::wstring& tempUnit,
                           const std::wstring& pressureUnit) {
    // Null words keep the current code. On a change, every icon and text is shrunk to zero, so one
    // the new code does not place vanishes instead of staying at its old spot.
    const int code = words ? words[0] : m_nLayoutCode;
    if (code != m_nLayoutCode) {
        m_nLayoutCode = code;
        for (int i = 0; i < 10; ++i) m_tyres[static_cast<size_t>(i)]->SetSize(0, 0, 0, 0);
        for (int i = 0; i < kDashboardTyres; ++i) m_tyreTexts[static_cast<size_t>(i)]->SetSize(0, 0, 0, 0);
        Refresh(true);
    }
    if (tyres) {
        // At most 12 records are used. Icons beyond count keep their previous state and lines.
        for (int i = 0; i < count && i < kDashboardTyres; ++i) {
            const TyreRecord& rec = tyres[i];
            m_tyres[static_cast<size_t>(i)]->SetState(rec.state);
            const auto lines = TyreLines(rec, tempUnit, pressureUnit);
            m_tyreTexts[static_cast<size_t>(i)]->SetLines(lines.first, lines.second);
        }
    }
    LayoutControls();
}

void CLogInfoDlg::UpdateAlarmLamps() {
    for (int i = 0; i < kDashboardLamps; ++i) {
        CSkinAlarm* lamp = m_lamps[static_cast<size_t>(i)];
        // Only lamps whose shown state differs from their flag are changed.
        const bool on = m_alarmFlags[i] != 0;
        if (lamp->IsOn() != on) lamp->SetOn(on);
    }
}
