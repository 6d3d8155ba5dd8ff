#pragma once
// Laying a row of dialog controls out at sizes the toolkit can draw: a
// template's sizes were made for another toolkit, whose pickers need less
// room than GTK's (GTK's carry their own buttons beside the digits).
#include <initializer_list>

#include <wx/gdicmn.h>

class wxWindow;

struct RowControl {
    wxWindow* window;
    wxSize templateSize;  // the size the template gives it, in pixels
};

// Places the controls side by side from `origin`, left to right, `gap`
// pixels apart: each as wide as the larger of its template width and its
// best width, all as tall as the tallest template or best height of the row.
// Returns the row's height.
int LayControlRow(std::initializer_list<RowControl> controls, wxPoint origin, int gap);
