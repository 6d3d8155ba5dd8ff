#pragma once
// The dashboard inside the main window: ten alarm and relay lamps, the
// G-sensor numbers and wave chart, the speed and temperature readouts and
// the tyre icons. It is fed by the main window's record display (on the UI
// thread); it reads no vehicle data itself.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <wx/panel.h>

#include <kestrova/fm_data.h>

#include "en_bitmap.h"
#include "skin_alarm.h"
#include "skin_button.h"
#include "skin_gps.h"
#include "skin_speed_dig.h"
#include "skin_speed_pic.h"
#include "skin_temp.h"
#include "skin_type.h"
#include "skin_type_text.h"
#include "skin_wave.h"
#include "tire_area.h"

namespace kestrova {

// Control ids of the dashboard.
enum DashboardId : int {
    IDC_DB_SPEED_PIC = 11000,
    IDC_DB_SPEED = 11002,
    IDC_DB_LAMP0 = 11003,  // .. 11012
    IDC_DB_TEMP = 11013,
    IDC_DB_GSENSOR = 11014,
    IDC_DB_WAVE = 11016,
    IDC_DB_TOGGLE = 11017,
    IDC_DB_TIRE_AREA = 11022,
    IDC_DB_TIRE1 = 11026,      // .. 11037
    IDC_DB_TIRETEXT1 = 11038,  // .. 11049
};

constexpr int kDashboardLamps = 10;
constexpr int kDashboardTyres = 12;
constexpr int kDashboardBackground = 1098;

// Speed gauge state for a speed in the unit (0 km/h, 1 mile/h): km/h 100 and
// above 2, 60 and above 1, else 0; mile/h 60 and 35. A negative speed keeps
// the current state.
int SpeedGaugeState(int unit, int speed, int current);

// Where the dashboard's layout puts its controls for a client size and tyre
// layout code.
struct DashboardGeometry {
    std::array<wxRect, kDashboardLamps> lamps;
    wxRect gsensor, wave, speed, temperature;
    // Tyre icons placed by the layout code (icon i at tyres[i]); those not
    // placed keep their size.
    std::array<wxRect, 10> tyres;
    int tyresPlaced = 0;  // how many of the first icons the code places
    std::array<bool, 10> tyrePlaced{};
};
DashboardGeometry DashboardLayout(int W, int H, int layoutCode);

}  // namespace kestrova

class CLogInfoDlg : public wxPanel {
public:
    explicit CLogInfoDlg(wxWindow* parent);

    // The background picture (the main window loads 1098 into it).
    bool LoadBackground(int number);

    // The readout takes v; the gauge state follows the speed-unit setting.
    void SetSpeed(int v);
    // Tyre records (at most the first 12 are shown), the six tyre words
    // (the first is the layout code), and the unit texts of the two lines.
    void SetTyres(int count, const TyreRecord* tyres, const int32_t words[6], const std::wstring& tempUnit,
                  const std::wstring& pressureUnit);
    // Every lamp whose shown state differs from its flag takes the flag and
    // is repainted.
    void UpdateAlarmLamps();

    // Places the controls for the client size and layout code.
    void LayoutControls();
    int GetLayoutCode() const { return m_nLayoutCode; }

    // Written by the record display, copied into the lamps by UpdateAlarmLamps.
    uint8_t m_alarmFlags[kestrova::kDashboardLamps] = {};

    CSkinSpeedPic* SpeedPic() const { return m_speedPic; }
    CSkinSpeedDig* SpeedReadout() const { return m_speed; }
    CSkinAlarm* Lamp(int i) const { return m_lamps[static_cast<size_t>(i)]; }
    CSkinGPS* GSensorReadout() const { return m_gsensor; }
    CSkinTemp* TempReadout() const { return m_temp; }
    CSkinWave* Wave() const { return m_wave; }
    CTireArea* TireArea() const { return m_tireArea; }
    CSkinType* Tyre(int i) const { return m_tyres[static_cast<size_t>(i)]; }
    CSkinTypeText* TyreText(int i) const { return m_tyreTexts[static_cast<size_t>(i)]; }

private:
    void OnSize(wxSizeEvent& e);
    void OnPaint(wxPaintEvent&);

    CEnBitmap m_bmpBack;
    CSkinSpeedPic* m_speedPic = nullptr;
    CSkinSpeedDig* m_speed = nullptr;
    std::array<CSkinAlarm*, kestrova::kDashboardLamps> m_lamps{};
    CSkinGPS* m_gsensor = nullptr;
    CSkinTemp* m_temp = nullptr;
    CSkinWave* m_wave = nullptr;
    CTireArea* m_tireArea = nullptr;
    std::array<CSkinType*, kestrova::kDashboardTyres> m_tyres{};
    std::array<CSkinTypeText*, kestrova::kDashboardTyres> m_tyreTexts{};
    int m_nLayoutCode = 4;
    CSkinButton* m_btnToggle = nullptr;
};
