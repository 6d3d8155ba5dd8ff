/*
 * Gives wx windows the GTK and X11 operations that the wx API does not offer here: the native X
 * window id, move and resize drags handed to the window manager, and turning resizing back on.
 * Each function returns at once, doing nothing or giving 0, when it has no window or no widget to
 * work with.
 */
#include "toolkit_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace kestrova {

unsigned long NativeWindowId(wxWindow* w) {
    if (!w) return 0;
    GdkDisplay* display = gdk_display_get_default();
    // An XID exists only on an X11 display. Under any other GDK backend, 0 is returned.
    if (!display || !GDK_IS_X11_DISPLAY(display)) return 0;
    // A widget that has not been realized has no GdkWindow yet. Realizing it makes one, so the XID
    // can be returned before the window is shown.
    if (!w->GTKGetDrawingWindow()) gtk_widget_realize(w->GetHandle());
    GdkWindow* window = w->GTKGetDrawingWindow();
    return window ? gdk_x11_window_get_xid(window) : 0;
}

// The window manager carries out the drag, starting from the given screen point with the left
// button. Move starts a move; every other value picks the edge to resize from.
void BeginWindowDrag(wxTopLevelWindow* tlw, WindowDrag drag, const wxPoint& screen) {
    GtkWidget* widget = tlw ? tlw->GetHandle() : nullptr;
    if (!widget) return;
    GtkWindow* window = GTK_WINDOW(widget);
    constexpr int kLeftButton = 1;
    constexpr guint32 kNow = GDK_CURRENT_TIME;
    GdkWindowEdge edge = GDK_WINDOW_EDGE_NORTH_WEST;
    switch (drag) {
    case WindowDrag::Move:
        gtk_window_begin_move_drag(window, kLeftButton, screen.x, screen.y, kNow);
        return;
    case WindowDrag::TopLeft: edge = GDK_WINDOW_EDGE_NORTH_WEST; break;
    case WindowDrag::Top: edge = GDK_WINDOW_EDGE_NORTH; break;
    case WindowDrag::TopRight: edge = GDK_WINDOW_EDGE_NORTH_EAST; break;
    case WindowDrag::Left: edge = GDK_WINDOW_EDGE_WEST; break;
    case WindowDrag::Right: edge = GDK_WINDOW_EDGE_EAST; break;
    case WindowDrag::BottomLeft: edge = GDK_WINDOW_EDGE_SOUTH_WEST; break;
    case WindowDrag::Bottom: edge = GDK_WINDOW_EDGE_SOUTH; break;
    case WindowDrag::BottomRight: edge = GDK_WINDOW_EDGE_SOUTH_EAST; break;
    }
    gtk_window_begin_resize_drag(window, edge, kLeftButton, screen.x, screen.y, kNow);
}

void SetToolkitResizable(wxTopLevelWindow* tlw) {
    GtkWidget* widget = tlw ? tlw->GetHandle() : nullptr;
    if (widget) gtk_window_set_resizable(GTK_WINDOW(widget), TRUE);
}

}  // namespace kestrova
