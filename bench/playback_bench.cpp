// Real-time playback of a generated 8-channel 704x480 25 fps recording into a
// 1280x720 X window (run under xvfb-run): CPU time against wall time, beside
// the CPU time ffmpeg needs to decode the same pictures, and the peak
// resident memory beside the buffers the design allocates up front.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24 +extension MIT-SHM" playback_bench [gops]
#include <X11/Xlib.h>

#include <kestrova/dunmoro_api.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <dvrgen/dvrgen.h>

#include "bench_util.h"

namespace {

using bench::Cpu;
using bench::RunFfmpeg;
using bench::StatusKb;

std::atomic<int> g_ends{0};
std::atomic<int> g_failures{0};
std::atomic<int> g_gops{0};
std::atomic<int> g_results{0};

void OnStatus(uint32_t code, uint32_t) {
    if (code == 0) g_ends.fetch_add(1);
    else if (code == 24 || code == 2) g_failures.fetch_add(1);
    else g_results.fetch_add(1);
}

void OnFrameInfo(uint32_t, const char*, const void*, const int32_t*, float, float, int32_t, const uint8_t*, int32_t,
                 const TyreRecord*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    g_gops.fetch_add(1);
}

// Buffers the design sets aside for playback whatever is played: 16 display
// picture buffers of 12 MiB, two GOP slots, the read thread's buffer and own
// slot, the timer's GOP buffer (12 MiB each), eight decoder picture buffers
// of 4147200 bytes, 50 audio blocks of 81920 bytes, the play thread's audio
// block and frame-table audio buffer.
double StaticBuffersMiB() {
    const double mib = 1 << 20;
    return (16 * 12582912.0 + 5 * 12582912.0 + 8 * 4147200.0 + 50 * 81920.0 + 81920.0 + 204800.0) / mib;
}

}  // namespace

int main(int argc, char** argv) {
    const int gops = argc > 1 ? std::max(2, std::atoi(argv[1])) : 12;
    setenv("SDL_AUDIODRIVER", "dummy", 0);

    dvrgen::Spec spec;
    spec.version = 4;
    spec.channels = 8;
    spec.resCode = 4;  // 704 x 480 coded
    spec.fps = 25;
    spec.gops = gops;
    spec.gopVariants = 4;
    const std::string dir = std::string(KESTROVA_FIXTURE_DIR) + "/bench";
    std::filesystem::create_directories(dir);
    dvrgen::Manifest m;
    try {
        m = dvrgen::EnsureFixture(spec, dir, "playback_bench_8ch_d1_25_" + std::to_string(gops));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fixture: %s\n", e.what());
        return 1;
    }

    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        std::fprintf(stderr, "needs an X display (run under xvfb-run)\n");
        return 1;
    }
    const Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1280, 720, 0, 0, 0);
    XSelectInput(dpy, win, StructureNotifyMask);
    XMapWindow(dpy, win);
    for (XEvent ev;;) {
        XNextEvent(dpy, &ev);
        if (ev.type == MapNotify) break;
    }
    XSync(dpy, False);

    if (!zInit(win, OnStatus, OnFrameInfo, nullptr, nullptr, nullptr, nullptr)) {
        std::fprintf(stderr, "zInit failed\n");
        return 1;
    }
    zDisplayOsd(1);
    if (!zOpen(0, m.dvrPath.c_str(), m.inxPath.c_str(), 0, 0)) {
        std::fprintf(stderr, "zOpen failed\n");
        return 1;
    }
    {
        std::ofstream("/proc/self/clear_refs") << "5";  // peak counted from here
    }
    const long rssBefore = StatusKb("VmRSS:");
    const double cpu0 = Cpu(RUSAGE_SELF);
    const auto wall0 = std::chrono::steady_clock::now();
    zPlayMSG(1, 0, 0, 0, nullptr);
    const auto limit = wall0 + std::chrono::seconds(30 + 3 * gops);
    while (g_ends.load() == 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = Cpu(RUSAGE_SELF) - cpu0;
    const long peakKb = StatusKb("VmHWM:");
    zPlayMSG(8, 0, 0, 0, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    zPlayMSG(0, 0, 0, 0, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    zRelease();
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
    if (g_ends.load() == 0) {
        std::fprintf(stderr, "playback did not reach the end\n");
        return 1;
    }

    // The same pictures as one elementary stream per channel, for ffmpeg.
    const std::vector<uint8_t> dvr = bench::ReadWholeFile(m.dvrPath);
    size_t pictures = 0;
    double ffmpegCpu = 0;
    for (int ch = 0; ch < spec.channels; ++ch) {
        const std::string path = dir + "/playback_bench_ch" + std::to_string(ch) + ".h264";
        pictures += bench::WriteChannelStream(path, dvr, m, ch);
        const double c0 = Cpu(RUSAGE_CHILDREN);
        if (!RunFfmpeg(path)) {
            std::fprintf(stderr, "ffmpeg failed on %s\n", path.c_str());
            return 1;
        }
        ffmpegCpu += Cpu(RUSAGE_CHILDREN) - c0;
        std::filesystem::remove(path);
    }

    std::printf("recording: %d GOPs, 8 channels, 704x480 at 25 fps, %zu pictures; window 1280x720\n", gops,
                pictures);
    std::printf("GOPs reported %d, end notices %d, decode/draw/read failures %d\n", g_gops.load(), g_ends.load(),
                g_failures.load());
    std::printf("playback:   %.2f s CPU over %.2f s wall = %.3f core\n", cpu, wall, cpu / wall);
    std::printf("ffmpeg -threads 1 decode only (8 streams): %.2f s CPU; playback/ffmpeg = %.2f\n", ffmpegCpu,
                cpu / std::max(ffmpegCpu, 1e-6));
    std::printf("memory:     VmRSS %.1f MiB before play, peak VmHWM %.1f MiB while playing; "
                "the design's static buffers alone: %.1f MiB\n",
                rssBefore / 1024.0, peakKb / 1024.0, StaticBuffersMiB());
    return 0;
}
