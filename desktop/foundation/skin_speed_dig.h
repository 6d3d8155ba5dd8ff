// Digital speed readout of the dashboard: "<speed> <unit>" in white over
// the readout background (skin 1097).
#pragma once

#include <string>

#include "skin_paint.h"

namespace kestrova {

// The program-wide speed-unit text ("km/h" or "mile/h"), kept by the main
// window. Safe from any thread.
void SetSpeedUnitText(const std::wstring& text);
// A copy of the speed-unit text for kind 0; empty for other kinds.
std::wstring UnitTextForKind(int kind);

// "85 km/h".
wxString SpeedDigText(int speed, const std::wstring& unit);

// Text rectangle and font size of a readout of `client` size: the client
// rectangle less 2 pixels left and right; font height = its height - 2,
// average width = its width / 10. Shared with the temperature readout.
struct ReadoutMetrics {
    wxRect text;
    int fontHeight;
    int fontWidth;
};
ReadoutMetrics ReadoutLayout(const wxSize& client);
// Draws `text` in white, left-aligned, in the readout layout of `size`.
void DrawReadoutText(wxDC& dc, const wxSize& size, const wxString& text);

constexpr int kSpeedDigBackground = 1097;

}  // namespace kestrova

// Setters and painting belong to the UI thread.
class CSkinSpeedDig : public kestrova::SkinControl {
public:
    CSkinSpeedDig() = default;
    CSkinSpeedDig(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                  const wxSize& size = wxDefaultSize) {
        Create(parent, id, pos, size);
    }
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize);

    void SetValue(int speed);
    int GetValue() const { return m_nSpeed; }

    void Render(wxDC& dc, const wxSize& size) override;

private:
    int m_nSpeed = 0;
};
