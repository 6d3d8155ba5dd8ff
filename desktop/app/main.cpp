#include <cstdlib>

#include <wx/app.h>

#include "allocator_settings.h"
#include "cpu_rendering.h"
#include "kestrova_app.h"

int main(int argc, char** argv) {
    kestrova::TuneAllocator();
    // The playback library draws into the video panel through its own X11
    // connection, so GTK must run on X11 too.
    setenv("GDK_BACKEND", "x11", 1);
    kestrova::PreferCpuRendering();
    return wxEntry(argc, argv);
}
