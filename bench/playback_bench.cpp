// Real-time playback of a generated 8-channel 704x480 25 fps recording of
// moving, noisy pictures (about 1 Mbit/s a channel) into an X window of
// 1280x720 and of 1920x1080 (run under xvfb-run): the CPU time of the library
// and of the X server beside the CPU time ffmpeg needs to decode the same
// pictures single-threaded (its start-up measured once and taken off), and
// the peak resident memory beside the buffers the design allocates up front.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24 +extension MIT-SHM" playback_bench [gops]
#include <X11/Xlib.h>

#include "core/player_core.h"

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
using bench::StatusKb;

std::atomic<int> g_ends{0};
std::atomic<int> g_failures{0};
std::atomic<int> g_gops{0};
std::atomic<int> g_results{0};

void OnStatus(uint32_t code, uint32_t) {
    if (code == kStatusEndOfData) g_ends.fetch_add(1);
    else if (code == kStatusRenderFailed || code == kStatusReadFailed) g_failures.fetch_add(1);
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

CPlayerCore& P() { return ThePlayer(); }

// CPU seconds of the render stages so far.
struct Stages {
    double decode = 0, scale = 0, caption = 0, put = 0;
    static Stages Now() {
        const CVideoRender::StageCosts& c = P().ForTests().Display().Costs();
        return Stages{P().ForTests().Pipeline().DecodeCpuNs() / 1e9, c.scaleNs.load() / 1e9, c.captionNs.load() / 1e9,
                      c.putNs.load() / 1e9};
    }
    Stages operator-(const Stages& o) const {
        return Stages{decode - o.decode, scale - o.scale, caption - o.caption, put - o.put};
    }
};

struct Run {
    double cpu = 0;    // the library's process
    double xCpu = 0;   // the X server
    double wall = 0;
    Stages stages;
    long rssBeforeKb = 0;
    long peakKb = 0;
    bool reachedEnd = false;
};

// Plays the whole recording once into a window of width x height.
bool PlayOnce(Display* dpy, long xServer, const dvrgen::Manifest& m, int width, int height, int gops, Run* run) {
    const Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, static_cast<unsigned>(width),
                                           static_cast<unsigned>(height), 0, 0, 0);
    XSelectInput(dpy, win, StructureNotifyMask);
    XMapWindow(dpy, win);
    for (XEvent ev;;) {
        XNextEvent(dpy, &ev);
        if (ev.type == MapNotify) break;
    }
    XSync(dpy, False);
    g_ends.store(0);
    if (!P().Init(win, OnStatus, OnFrameInfo, nullptr, nullptr, nullptr, nullptr)) {
        std::fprintf(stderr, "zInit failed\n");
        return false;
    }
    P().DisplayOsd(1);
    if (!P().Open(0, m.dvrPath.c_str(), m.inxPath.c_str(), 0, 0)) {
        std::fprintf(stderr, "zOpen failed\n");
        return false;
    }
    {
        std::ofstream("/proc/self/clear_refs") << "5";  // peak counted from here
    }
    run->rssBeforeKb = StatusKb("VmRSS:");
    const double cpu0 = Cpu(RUSAGE_SELF);
    const double x0 = xServer > 0 ? bench::ProcessCpu(xServer) : 0;
    const Stages stages0 = Stages::Now();
    const auto wall0 = std::chrono::steady_clock::now();
    P().PostCommand(kCmdPlay, 0, 0, 0, nullptr);
    const auto limit = wall0 + std::chrono::seconds(30 + 3 * gops);
    while (g_ends.load() == 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run->wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    run->cpu = Cpu(RUSAGE_SELF) - cpu0;
    run->stages = Stages::Now() - stages0;
    run->xCpu = xServer > 0 ? bench::ProcessCpu(xServer) - x0 : 0;
    run->peakKb = StatusKb("VmHWM:");
    run->reachedEnd = g_ends.load() != 0;
    P().PostCommand(kCmdStop, 0, 0, 0, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    P().PostCommand(kCmdClose, 0, 0, 0, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    P().Release();
    XDestroyWindow(dpy, win);
    XSync(dpy, False);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int gops = argc > 1 ? std::max(2, std::atoi(argv[1])) : 12;
    setenv("SDL_AUDIODRIVER", "dummy", 0);

    const dvrgen::Spec spec = bench::RealisticSpec(gops);
    const std::string dir = bench::FixtureDir();
    dvrgen::Manifest m;
    if (!bench::EnsureBenchFixture(spec, "playback_bench_8ch_d1_1mbit_" + std::to_string(gops), &m)) return 1;

    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        std::fprintf(stderr, "needs an X display (run under xvfb-run)\n");
        return 1;
    }
    const long xServer = bench::FindXServer();
    if (xServer < 0) {
        std::fprintf(stderr, "cannot find the X server's process: its CPU would be left out\n");
        return 1;
    }
    struct WindowSize {
        int width, height;
        double goal;
    };
    const WindowSize windows[] = {{1280, 720, 1.5}, {1920, 1080, 1.7}};
    Run runs[2];
    for (int i = 0; i < 2; ++i) {
        if (!PlayOnce(dpy, xServer, m, windows[i].width, windows[i].height, gops, &runs[i])) return 1;
        if (!runs[i].reachedEnd) {
            std::fprintf(stderr, "playback did not reach the end\n");
            return 1;
        }
    }
    XCloseDisplay(dpy);

    // The same pictures as one elementary stream per channel, for ffmpeg.
    const std::vector<uint8_t> dvr = bench::ReadWholeFile(m.dvrPath);
    size_t pictures = 0;
    std::vector<std::string> streams;
    for (int ch = 0; ch < spec.channels; ++ch) {
        streams.push_back(dir + "/playback_bench_ch" + std::to_string(ch) + ".h264");
        pictures += bench::WriteChannelStream(streams.back(), dvr, m, ch);
    }
    const std::string tiny = dir + "/playback_bench_one.h264";
    const double startup = bench::WriteOnePictureStream(tiny, dvr, m) ? bench::FfmpegStartupCpu(tiny) : -1;
    const double ffmpegCpu = startup < 0 ? -1 : bench::FfmpegDecodeCpu(streams, startup, 2);
    for (const std::string& s : streams) std::filesystem::remove(s);
    std::filesystem::remove(tiny);
    if (ffmpegCpu <= 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }

    std::printf("recording: %d GOPs, 8 channels, 704x480 at 25 fps, %zu pictures, %.0f kbit/s a channel\n", gops,
                pictures, static_cast<double>(dvr.size()) * 8 / 1000 / (pictures / 8.0 / 25.0) / 8);
    std::printf("GOPs reported %d, decode/draw/read failures %d\n", g_gops.load(), g_failures.load());
    std::printf("ffmpeg -threads 1 decode only (8 streams): %.2f s CPU (start-up of %.3f s a run taken off)\n",
                ffmpegCpu, startup);
    for (int i = 0; i < 2; ++i) {
        const Run& r = runs[i];
        std::printf("window %dx%d: library %.2f s + X server %.2f s CPU over %.2f s wall = %.3f core; "
                    "(library + X server) / ffmpeg decoding = %.2f (goal %.1f)\n",
                    windows[i].width, windows[i].height, r.cpu, r.xCpu, r.wall, (r.cpu + r.xCpu) / r.wall,
                    (r.cpu + r.xCpu) / ffmpegCpu, windows[i].goal);
        // Where it goes, each stage against ffmpeg's decoding.
        const Stages& st = r.stages;
        const double rest = r.cpu - st.decode - st.scale - st.caption - st.put;
        std::printf("  stages / ffmpeg decoding: decode %.2f, conversion and scaling %.2f, captions %.3f, "
                    "image put %.2f, X server %.2f, pacing, sound, reading and the rest %.2f\n",
                    st.decode / ffmpegCpu, st.scale / ffmpegCpu, st.caption / ffmpegCpu, st.put / ffmpegCpu,
                    r.xCpu / ffmpegCpu, rest / ffmpegCpu);
    }
    std::printf("memory: VmRSS %.1f MiB before play, peak VmHWM %.1f MiB while playing; "
                "the design's static buffers alone: %.1f MiB\n",
                runs[0].rssBeforeKb / 1024.0, runs[0].peakKb / 1024.0, StaticBuffersMiB());
    return 0;
}
