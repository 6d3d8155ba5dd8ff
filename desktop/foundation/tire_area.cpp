/*
 * Picks and draws the tyre-area picture for the current state. PictureFor maps state 0 to its own
 * slot with red as the see-through colour, and states 1 to 4 to array slots 0 to 3 with black.
 * Loading, the loaded check and drawing all go through this mapping. SetState only stores the
 * state and asks for a repaint, and Render draws nothing for an unloaded or out-of-range state.
 */
#include "tire_area.h"

bool CTireArea::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size) {
    return CreateSkin(parent, id, pos, size, Background::SeeThrough);
}

bool CTireArea::LoadStateBitmap(int state, int number) {
    if (state == 0)
        return m_bmpState0.LoadBitmap(number);
    if (state >= 1 && state <= 4)
        return m_bmpState[state - 1].LoadBitmap(number);
    return false;
}

const CEnBitmap* CTireArea::PictureFor(int state, wxColour* key) const {
    if (state == 0) {
        if (key)
            *key = wxColour(255, 0, 0);
        return &m_bmpState0;
    }
    // A state beyond the four slots has no picture.
    if (state >= 1 && state <= 4) {
        if (key)
            *key = *wxBLACK;
        return &m_bmpState[state - 1];
    }
    return nullptr;
}

bool CTireArea::IsStateLoaded(int state) const {
    const CEnBitmap* b = PictureFor(state, nullptr);
    return b && b->IsLoaded();
}

void CTireArea::SetState(int state) {
    m_nState = state;
    Invalidate(false);
}

void CTireArea::Render(wxDC& dc, const wxSize& size) {
    wxColour key;
    const CEnBitmap* b = PictureFor(m_nState, &key);
    if (b && b->IsLoaded())
        b->TransparentDraw(dc, wxRect(0, 0, size.x, size.y), key);
}
