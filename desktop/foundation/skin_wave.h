// G-sensor wave chart: the x, y and z accelerations of the last 60
// samples as three lines over a black field with a three-line grid and the
// labels 2, 0, -2. The newest sample is at the left edge of the plot,
// older ones run to the right.
#pragma once

#include <vector>

#include "gsensor_sample.h"
#include "skin_paint.h"

namespace kestrova {

constexpr ColorRef kWaveGrid = MakeColorRef(75, 75, 75);

struct WaveGeometry {
    int q;        // client height / 4
    int step;     // (client width - 8) / 59
    int x0;       // left edge of the plot
    int yb;       // bottom line
    int xr;       // right line
    int y0;       // zero line
    int top;
    double scale; // pixels per g
};
WaveGeometry WaveLayout(const wxSize& client, int vmin, int vmax);

// Points of one series (axis 0 x, 1 y, 2 z) in drawing order, newest
// first. Samples without valid acceleration (or with a value that is not a
// number) are skipped without breaking the line.
std::vector<wxPoint> WaveSeries(const WaveGeometry& g, const GSensorSample* samples, int last, int axis);

}  // namespace kestrova

// Setters and painting belong to the UI thread.
class CSkinWave : public kestrova::SkinControl {
public:
    CSkinWave() = default;
    CSkinWave(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize) {
        Create(parent, id, pos, size);
    }
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize);

    // Copies a whole 60-sample history and the index of its newest sample.
    // A last index above 59 is taken as 59; below 0 nothing is drawn.
    void SetSamples(const GSensorSample* history, int last);
    int GetLastIndex() const { return m_nLast; }
    const GSensorSample* GetSamples() const { return m_samples; }

    void Render(wxDC& dc, const wxSize& size) override;

private:
    int m_nLast = kGSensorHistory - 1;
    int m_nMin = -2;
    int m_nMax = 2;
    GSensorSample m_samples[kGSensorHistory];
};
