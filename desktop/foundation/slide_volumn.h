// Volume slider of the play bar: the left picture up to the thumb, the
// right picture after it, and the thumb. Drags and releases are reported
// to the main window as volume messages; the slider sets no volume.
#pragma once

#include "skin_slider.h"

class CSlideVolumn : public kestrova::SkinSlider {
public:
    CSlideVolumn() = default;
    CSlideVolumn(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize) {
        Create(parent, id, pos, size);
    }
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize);

    // Left, right and thumb skin numbers and the tip text; range 0..100,
    // position 0.
    void Init(int leftBitmap, int rightBitmap, int thumbBitmap, const wxString& tip);

    void Render(wxDC& dc, const wxSize& size) override;

protected:
    wxSize DoGetBestSize() const override { return wxSize(85, 15); }

private:
    void OnLeftDown(wxMouseEvent& e);
    void OnMotion(wxMouseEvent& e);
    void OnLeftUp(wxMouseEvent& e);

    int m_nThumbBmp = 0;
    int m_nLeftBmp = 0;
    int m_nRightBmp = 0;
};
