/*
 * Lays out and paints the G-sensor chart. WaveLayout turns the client size and value range into
 * plot geometry, WaveSeries maps one axis of the stored history onto it, and CSkinWave::Render
 * draws the grid, labels and three series. Render reads only the copy that SetSamples made, so the
 * caller's buffer need not outlive that call.
 */
#include "skin_wave.h"

#include "skin_gps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrova {

WaveGeometry WaveLayout(const wxSize& client, int vmin, int vmax) {
    WaveGeometry g;
    // The value range spans 4*q pixels around y0 = 2*q. For a 200 x 120 client, q = 30, step = 192
    // / 59 = 3, y0 = 60 and scale = 120 / 4 = 30 px per unit, so +2 lands at y 0 and -2 at y 120.
    g.q = client.y / 4;
    g.step = (client.x - 8) / 59;
    g.top = 0;
    g.x0 = 25;
    g.yb = client.y - 1;
    g.xr = client.x - 1;
    g.y0 = g.top + 2 * g.q;
    const int range = vmax - vmin;
    // An empty range gives scale 0, which puts every sample on the zero line instead of dividing
    // by zero.
    g.scale = range != 0 ? 4.0 * g.q / range : 0.0;
    return g;
}

std::vector<wxPoint> WaveSeries(const WaveGeometry& g, const GSensorSample* samples, int last, int axis) {
    std::vector<wxPoint> pts;
    if (!samples || axis < 0 || axis > 2)
        return pts;
    // Walking from last down to 0 puts the newest sample at x0 and each older one a step further
    // right. Skipped samples still advance x, so gaps keep their place.
    last = std::min(last, kGSensorHistory - 1);
    int x = g.x0 - g.step;
    for (int i = last; i >= 0; --i) {
        x += g.step;
        const GSensorSample& s = samples[i];
        if (!s.accValid)
            continue;
        const float v = axis == 0 ? s.x : axis == 1 ? s.y : s.z;
        if (!std::isfinite(v))
            continue;
        // Far-off values stay far off, but within what a pixel can hold.
        double y = std::trunc(g.y0 - static_cast<double>(v) * g.scale);
        // The clamp keeps the int conversion defined even for huge values or scales.
        y = std::clamp(y, -1e6, 1e6);
        pts.emplace_back(x, static_cast<int>(y));
    }
    return pts;
}

}  // namespace kestrova

bool CSkinWave::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size) {
    return CreateSkin(parent, id, pos, size, Background::Opaque);
}

void CSkinWave::SetSamples(const GSensorSample* history, int last) {
    // A null history keeps the previous samples, but the index is still updated and a repaint is
    // requested.
    if (history)
        std::memcpy(static_cast<void*>(m_samples), history, sizeof(m_samples));
    // An index of -1 makes WaveSeries loop zero times, so no series is drawn.
    m_nLast = std::clamp(last, -1, kGSensorHistory - 1);
    Invalidate(false);
}

void CSkinWave::Render(wxDC& dc, const wxSize& size) {
    using namespace kestrova;
    dc.SetBrush(*wxBLACK_BRUSH);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(0, 0, size.x, size.y);
    const WaveGeometry g = WaveLayout(size, m_nMin, m_nMax);
    const int L = 0, T = g.top;

    dc.SetPen(wxPen(ToColour(kWaveGrid), 1));
    dc.DrawLine(g.x0, T, g.x0, g.yb);
    dc.DrawLine(g.x0, g.yb, g.xr, g.yb);
    dc.DrawLine(g.xr, g.yb, g.xr, T);
    dc.DrawLine(g.x0, T, g.xr, T);

    // Labels need a positive font height. In a client under 4 pixels tall, q is 0 and only the
    // grid lines are drawn.
    if (g.q > 0) {
        dc.SetFont(MakeSkinFont(dc, g.q, 6));
        dc.SetTextForeground(*wxWHITE);
        dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
        const int labelW = g.x0 - L;
        DrawLine(dc, wxString::Format(wxS("%d"), m_nMax),
                 wxRect(L, T, labelW, static_cast<int>(g.q * 0.8)), TextAlign::Right, true);
        DrawLine(dc, wxString::Format(wxS("%d"), 0), wxRect(L, g.y0 - g.q / 2, labelW, g.q / 2 * 2),
                 TextAlign::Right, true);
        const int h = static_cast<int>(g.q * 0.9);
        DrawLine(dc, wxString::Format(wxS("%d"), m_nMin), wxRect(L, g.yb - h, labelW, h),
                 TextAlign::Right, true);
    }
    dc.DrawLine(g.x0, g.y0, g.xr, g.y0);
    dc.DrawLine(g.x0, g.yb, g.xr, g.yb);

    const ColorRef colours[3] = {kGxColour, kGyColour, kGzColour};
    for (int axis = 0; axis < 3; ++axis) {
        std::vector<wxPoint> pts = WaveSeries(g, m_samples, m_nLast, axis);
        // DrawLines needs at least two points to draw a segment.
        if (pts.size() < 2)
            continue;  // a lone point is only a move, nothing is drawn
        dc.SetPen(wxPen(ToColour(colours[axis]), 1));
        dc.DrawLines(static_cast<int>(pts.size()), pts.data());
    }
}
