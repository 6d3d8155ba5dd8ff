// Picture of the vehicle's tyre area chosen by a state: state 0 shows its
// own picture with pure red see-through, states 1 to 4 theirs with black
// see-through. The owner loads the pictures into the slots.
#pragma once

#include "en_bitmap.h"
#include "skin_paint.h"

class CTireArea : public kestrova::SkinControl {
public:
    CTireArea() = default;
    CTireArea(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize) {
        Create(parent, id, pos, size);
    }
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize);

    // Loads skin <number> as the picture of state 0..4.
    bool LoadStateBitmap(int state, int number);
    bool IsStateLoaded(int state) const;
    void SetState(int state);
    int GetState() const { return m_nState; }

    // The picture and its see-through colour for a state; null for a state
    // outside 0..4.
    const CEnBitmap* PictureFor(int state, wxColour* key) const;

    void Render(wxDC& dc, const wxSize& size) override;

    int m_nState = 0;
    CEnBitmap m_bmpState[4];  // states 1..4
    CEnBitmap m_bmpState0;
};
