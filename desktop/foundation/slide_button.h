// Seek slider of the main window: a bar picture stretched over the
// control with a thumb on it. Press, drag, release and plain moves are
// reported to the main window as slider messages; the slider does not seek.
#pragma once

#include "skin_slider.h"

class CSlideButton : public kestrova::SkinSlider {
public:
    CSlideButton() = default;
    CSlideButton(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize) {
        Create(parent, id, pos, size);
    }
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize);

    // Bar and thumb skin numbers and the tip text; range 1..100, position 1.
    void Init(int barBitmap, int thumbBitmap, const wxString& tip);

    void Render(wxDC& dc, const wxSize& size) override;

protected:
    wxSize DoGetBestSize() const override { return wxSize(300, 20); }

private:
    void OnLeftDown(wxMouseEvent& e);
    void OnMotion(wxMouseEvent& e);
    void OnLeftUp(wxMouseEvent& e);

    int m_nThumbBmp = 0;
    int m_nBarBmp = 0;
};
