// Laying a row of dialog controls out at sizes the toolkit can draw.
#include "control_row.h"

#include <algorithm>

#include <wx/window.h>

int LayControlRow(std::initializer_list<RowControl> controls, wxPoint origin, int gap) {
    int height = 0;
    for (const RowControl& c : controls)
        height = std::max({height, c.templateSize.y, c.window->GetBestSize().y});
    int x = origin.x;
    for (const RowControl& c : controls) {
        const int width = std::max(c.templateSize.x, c.window->GetBestSize().x);
        c.window->SetSize(x, origin.y, width, height);
        x += width + gap;
    }
    return height;
}
