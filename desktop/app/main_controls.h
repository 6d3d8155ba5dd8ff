#pragma once
// The main window's skinned background panels (title strip and middle
// area): a panel that paints a stretched skin bitmap.
#include <wx/panel.h>

#include "en_bitmap.h"

namespace kestrova {

// A panel filled with a skin bitmap stretched over its client area (or a
// plain colour until the bitmap is loaded).
class SkinPanel : public wxPanel {
public:
    SkinPanel(wxWindow* parent, wxWindowID id, const wxColour& fallback);
    bool LoadSkin(int number);
    bool IsSkinLoaded() const { return m_skin.IsLoaded(); }

private:
    void OnPaint(wxPaintEvent&);
    void OnSize(wxSizeEvent& e);
    CEnBitmap m_skin;
    wxColour m_fallback;
};

}  // namespace kestrova
