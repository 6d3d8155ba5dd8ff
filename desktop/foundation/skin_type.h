// Tyre icon: one of six pictures chosen by the tyre's state; black pixels
// are see-through. State -1 (never set) shows nothing.
#pragma once

#include "en_bitmap.h"
#include "skin_paint.h"

namespace kestrova {
constexpr int kTyreStates = 6;
// Picture slot for a state: -1 for none (state -1), 1..5 their own, any
// other value the state-0 picture.
int TyreIconSlot(int state);
// The dashboard's pictures for states 0..5.
constexpr int kTyreIconBitmaps[kTyreStates] = {1058, 1055, 1057, 1056, 1063, 1059};
}  // namespace kestrova

// Setters and painting belong to the UI thread.
class CSkinType : public kestrova::SkinControl {
public:
    CSkinType() = default;
    CSkinType(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize) {
        Create(parent, id, pos, size);
    }
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize);

    // Skin numbers of the pictures for states 0 to 5.
    void SetBitmaps(int s0, int s1, int s2, int s3, int s4, int s5);
    // Stores and invalidates, unless the state is the one shown (and not -1).
    // Returns whether a repaint was asked for.
    bool SetState(int state);
    int GetState() const { return m_nState; }
    bool IsSlotLoaded(int slot) const;

    void Render(wxDC& dc, const wxSize& size) override;

private:
    CEnBitmap m_bmpState[kestrova::kTyreStates];
    int m_nState = -1;
};
