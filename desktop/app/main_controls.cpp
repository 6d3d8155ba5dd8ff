/*
 * Paints a panel with its skin bitmap through DrawBackdrop over the client area, or with a
 * fallback colour while no skin is loaded. Loading a skin also sets the panel's background colour
 * from the bitmap. Painting and resizing both ask for repaints without erasing.
 */
#include "main_controls.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>

namespace kestrova {

// ---- SkinPanel -------------------------------------------------------------------

SkinPanel::SkinPanel(wxWindow* parent, wxWindowID id, const wxColour& fallback)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER), m_fallback(fallback) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &SkinPanel::OnPaint, this);
    Bind(wxEVT_SIZE, &SkinPanel::OnSize, this);
}

bool SkinPanel::LoadSkin(int number) {
    if (!m_skin.LoadBitmap(number)) return false;
    // Controls that let the parent's colour show through get the skin's own.
    const wxImage& img = m_skin.GetImage();
    // The colour is sampled at the bitmap's centre pixel; for example, a 200x100 bitmap gives the
    // pixel at (100, 50).
    const int cx = img.GetWidth() / 2, cy = img.GetHeight() / 2;
    SetBackgroundColour(wxColour(img.GetRed(cx, cy), img.GetGreen(cx, cy), img.GetBlue(cx, cy)));
    Refresh(false);
    return true;
}

void SkinPanel::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize sz = GetClientSize();
    if (m_skin.IsLoaded() && sz.x > 0 && sz.y > 0) {
        // Children updating over the panel repaint small parts of it.
        m_skin.DrawBackdrop(dc, sz, GetUpdateRegion().GetBox());
    } else {
        dc.SetBackground(wxBrush(m_fallback));
        dc.Clear();
    }
}

void SkinPanel::OnSize(wxSizeEvent& e) {
    Refresh(false);
    e.Skip();
}

}  // namespace kestrova
