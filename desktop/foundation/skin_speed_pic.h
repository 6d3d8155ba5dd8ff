// Speed gauge picture: one of three skin pictures (1033, 1034, 1035) for
// low, middle and high speed; pure blue pixels are see-through.
#pragma once

#include "en_bitmap.h"
#include "skin_paint.h"

namespace kestrova {
constexpr int kSpeedPicFirst = 1033;
constexpr int kSpeedPicStates = 3;
// Skin number of gauge state 0..2, or 0 for a state that has no picture.
int SpeedPicBitmapFor(int state);
}  // namespace kestrova

class CSkinSpeedPic : public kestrova::SkinControl {
public:
    CSkinSpeedPic() = default;
    CSkinSpeedPic(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                  const wxSize& size = wxDefaultSize) {
        Create(parent, id, pos, size);
    }
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize);

    // Loads the picture of every state that has none yet.
    void LoadBitmaps();
    // 0..2; any other state shows nothing.
    void SetState(int state);
    int GetState() const { return m_nState; }
    bool IsStateLoaded(int state) const;

    void Render(wxDC& dc, const wxSize& size) override;

    static const wxColour kKey;  // pure blue

private:
    CEnBitmap m_bmpState[kestrova::kSpeedPicStates];
    int m_nState = 0;
};
