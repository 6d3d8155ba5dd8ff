// The settings the program makes before the toolkit starts: GTK and WebKit
// stay off the GPU and the allocator is tuned, unless the user chose otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "allocator_settings.h"
#include "cpu_rendering.h"
#include "test_util.h"

namespace {

using desktop_test::ScopedEnv;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "(unset)";
}

TEST(CpuRendering, SetsOnlyWhatTheUserLeftUnsetAndNamesNoDeviceWhenGpuBuffersAreOn) {
    struct Case {
        const char* gdkGl;     // the user's values; null: unset
        const char* dmabufOff;
        const char* device;
        const char* wantGdkGl;
        const char* wantDmabufOff;
        const char* wantDevice;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "disable", "1", "/dev/null"},
        // A user's GTK choice stays; WebKit still goes without the GPU.
        {"always", nullptr, nullptr, "always", "1", "/dev/null"},
        // A user who turned GPU buffers back on keeps WebKit's own device lookup.
        {nullptr, "0", nullptr, "disable", "0", "(unset)"},
        {nullptr, "1", nullptr, "disable", "1", "/dev/null"},
        {nullptr, nullptr, "/dev/dri/renderD129", "disable", "1", "/dev/dri/renderD129"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.gdkGl ? c.gdkGl : "-") + " " + (c.dmabufOff ? c.dmabufOff : "-") + " " +
                     (c.device ? c.device : "-"));
        ScopedEnv gl("GDK_GL", c.gdkGl);
        ScopedEnv dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", c.dmabufOff);
        ScopedEnv device("WEBKIT_WEB_RENDER_DEVICE_FILE", c.device);
        kestrova::PreferCpuRendering();
        EXPECT_EQ(Env("GDK_GL"), c.wantGdkGl);
        EXPECT_EQ(Env("WEBKIT_DISABLE_DMABUF_RENDERER"), c.wantDmabufOff);
        EXPECT_EQ(Env("WEBKIT_WEB_RENDER_DEVICE_FILE"), c.wantDevice);
    }
}

TEST(AllocatorSettings, TheUsersOwnMallocSettingsWin) {
    struct Case {
        const char* tunables;
        const char* arenaMax;
        bool user;
    };
    const Case cases[] = {
        {nullptr, nullptr, false},
        {"glibc.rtld.optional_static_tls=512", nullptr, false},  // no malloc setting
        {"glibc.malloc.arena_max=8", nullptr, true},
        {"glibc.rtld.nns=2:glibc.malloc.mmap_threshold=65536", nullptr, true},
        {nullptr, "4", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tunables ? c.tunables : "-") + " " + (c.arenaMax ? c.arenaMax : "-"));
        ScopedEnv tunables("GLIBC_TUNABLES", c.tunables);
        ScopedEnv arenas("MALLOC_ARENA_MAX", c.arenaMax);
        EXPECT_EQ(kestrova::UserTunesAllocator(), c.user);
    }
}

}  // namespace
