/*
 * Tyre icon: six pictures loaded by skin number; TyreIconSlot maps the state to a slot, whose
 * picture is drawn over the client with black see-through.
 */
#include "skin_type.h"

namespace kestrova {
int TyreIconSlot(int state) {
    // Examples: 3 gives 3; 0, 7 and -2 give 0; -1 gives -1.
    if (state == -1)
        return -1;
    if (state >= 1 && state <= 5)
        return state;
    return 0;
}
}  // namespace kestrova

bool CSkinType::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size) {
    return CreateSkin(parent, id, pos, size, Background::SeeThrough);
}

void CSkinType::SetBitmaps(int s0, int s1, int s2, int s3, int s4, int s5) {
    const int n[kestrova::kTyreStates] = {s0, s1, s2, s3, s4, s5};
    for (int i = 0; i < kestrova::kTyreStates; ++i)
        m_bmpState[i].LoadBitmap(n[i]);
}

bool CSkinType::SetState(int state) {
    // Setting -1 again still repaints; any other unchanged state is skipped.
    if (state == m_nState && state != -1)
        return false;
    m_nState = state;
    Invalidate(false);
    return true;
}

bool CSkinType::IsSlotLoaded(int slot) const {
    return slot >= 0 && slot < kestrova::kTyreStates && m_bmpState[slot].IsLoaded();
}

void CSkinType::Render(wxDC& dc, const wxSize& size) {
    const int slot = kestrova::TyreIconSlot(m_nState);
    // Slot -1 or a picture that did not load draws nothing, so the parent shows through.
    if (!IsSlotLoaded(slot))
        return;
    m_bmpState[slot].TransparentDraw(dc, wxRect(0, 0, size.x, size.y), *wxBLACK);
}
