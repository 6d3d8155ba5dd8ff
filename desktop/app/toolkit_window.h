// The GTK and GDK calls the windows need beyond wxWidgets. Kept apart so that
// the toolkit's X11 headers (and their macros) reach no other file.
#pragma once

#include <wx/gdicmn.h>
#include <wx/toplevel.h>
#include <wx/window.h>

namespace kestrova {

// What a press on a window's own surface asks the window manager for.
enum class WindowDrag { Move, TopLeft, Top, TopRight, Left, Right, BottomLeft, Bottom, BottomRight };

// The X11 window id of a window, made a native X window first. 0 when the
// display is no X11 display or the window cannot be realised.
unsigned long NativeWindowId(wxWindow* w);

// Hands a left-button press at a screen point to the window manager as a move
// or a resize of the top-level window.
void BeginWindowDrag(wxTopLevelWindow* tlw, WindowDrag drag, const wxPoint& screen);

// Lets the window manager resize a borderless top-level window from its edges.
void SetToolkitResizable(wxTopLevelWindow* tlw);

}  // namespace kestrova
