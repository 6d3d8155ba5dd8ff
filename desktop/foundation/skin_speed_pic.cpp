/*
 * Maps gauge states 0..2 to skins 1033..1035 and draws the chosen picture over the client
 * rectangle with pure blue see-through; the see-through control lets the parent show where nothing
 * is drawn.
 */
#include "skin_speed_pic.h"

namespace kestrova {
int SpeedPicBitmapFor(int state) {
    // Example: state 2 gives 1035, state 3 gives 0.
    return state >= 0 && state < kSpeedPicStates ? kSpeedPicFirst + state : 0;
}
}  // namespace kestrova

const wxColour CSkinSpeedPic::kKey(0, 0, 255);

bool CSkinSpeedPic::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size) {
    return CreateSkin(parent, id, pos, size, Background::SeeThrough);
}

void CSkinSpeedPic::LoadBitmaps() {
    for (int s = 0; s < kestrova::kSpeedPicStates; ++s)
        if (!m_bmpState[s].IsLoaded())
            m_bmpState[s].LoadBitmap(kestrova::SpeedPicBitmapFor(s));
}

void CSkinSpeedPic::SetState(int state) {
    m_nState = state;
    // Never compares with the stored state: every call asks for a repaint.
    Invalidate(true);
}

bool CSkinSpeedPic::IsStateLoaded(int state) const {
    return state >= 0 && state < kestrova::kSpeedPicStates && m_bmpState[state].IsLoaded();
}

void CSkinSpeedPic::Render(wxDC& dc, const wxSize& size) {
    // A state outside 0..2 has no picture (and must not index past the three).
    if (!IsStateLoaded(m_nState))
        return;
    m_bmpState[m_nState].TransparentDraw(dc, wxRect(0, 0, size.x, size.y), kKey);
}
