#include "cpu_rendering.h"

#include <cstdlib>
#include <cstring>

namespace kestrova {

void PreferCpuRendering() {
    // GTK: no GLX probe for GL-capable visuals (the X default visual is used).
    setenv("GDK_GL", "disable", 0);
    // WebKit: the web process paints into shared memory instead of GPU buffers.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    // Without GPU buffers the web process needs no render device, and naming
    // one spares the UI process opening EGL to look it up. A user who turned
    // GPU buffers back on keeps WebKit's own lookup.
    const char* disabled = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    if (disabled != nullptr && std::strcmp(disabled, "0") != 0)
        setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", 0);
}

}  // namespace kestrova
