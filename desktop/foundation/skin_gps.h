// G-sensor readout (the name is historic): three rows "Gx : ", "Gy : ",
// "Gz : " with the values right-aligned, each row in its series colour,
// on black inside a grey frame.
#pragma once

#include "skin_paint.h"

namespace kestrova {

// Series colours of the G-sensor readout and the wave chart.
constexpr ColorRef kGxColour = MakeColorRef(216, 0, 0);
constexpr ColorRef kGyColour = MakeColorRef(237, 184, 0);
constexpr ColorRef kGzColour = MakeColorRef(18, 124, 0);

struct GpsRow {
    wxRect rect;        // label left-aligned, value right-aligned in it
    wxString label;     // "Gx : "
    wxString value;     // "%.2f"
    ColorRef colour;
};
struct GpsReadout {
    int rowHeight;      // (client height - 2) / 3
    int fontWidth;      // (client width - 2) / 9
    GpsRow rows[3];
};
GpsReadout GpsLayout(const wxSize& client, float x, float y, float z);

}  // namespace kestrova

class CSkinGPS : public kestrova::SkinControl {
public:
    CSkinGPS() = default;
    CSkinGPS(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
             const wxSize& size = wxDefaultSize) {
        Create(parent, id, pos, size);
    }
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize);

    void SetValues(float x, float y, float z);
    float GetX() const { return m_fX; }
    float GetY() const { return m_fY; }
    float GetZ() const { return m_fZ; }

    void Render(wxDC& dc, const wxSize& size) override;

private:
    float m_fX = 0.f, m_fY = 0.f, m_fZ = 0.f;
};
