// Real-time playback of a generated 8-channel 704x480 25 fps recording of
// moving pictures (about 1 Mbit/s a channel; three kinds of pictures, see
// bench_util.h) into an X window of 1280x720 and of 1920x1080 (run under
// xvfb-run): the CPU time of the library and of the X server beside the CPU
// time ffmpeg needs to decode the same pictures single-threaded (its start-up
// measured once and taken off). Playback and ffmpeg run in alternating
// rounds; each playback is set against the ffmpeg runs on either side of it,
// and min/median/max are printed, for the whole playback and for its steady
// part from the third GOP on (without the start-up: decoders opened, their
// first pictures' buffers, the canvas). The floor of each stage is measured
// apart: decoding alone (ffmpeg; and, to show what taking turns costs, the
// library's eight decoders taking turns on one thread), one conversion of
// every picture into its cell (single-threaded, into memory) and one
// shared-memory put of every cell, back to back (a round trip per round of 8
// cells; the client and the X server) and paced at 25 rounds a second as
// playback puts them (the server then wakes for every round, with cold caches).
// Also the peak resident memory beside the buffers the design allocates up
// front.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24 +extension MIT-SHM" playback_bench [gops] [rounds]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "codec/decoder_pool.h"
#include "core/player_core.h"
#include "display/video_render.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dvrgen/dvrgen.h>

#include "bench_util.h"

namespace {

using bench::Cpu;
using bench::StatusKb;

std::atomic<int> g_ends{0};
// The end is waited for, not polled: a poll would count as the library's
// wake-ups and CPU.
std::mutex g_endLock;
std::condition_variable g_endWake;
std::atomic<int> g_failures{0};
std::atomic<int> g_gops{0};
std::atomic<int> g_results{0};

void OnStatus(uint32_t code, uint32_t) {
    if (code == kStatusEndOfData) {
        {
            std::lock_guard<std::mutex> lock(g_endLock);
            g_ends.fetch_add(1);
        }
        g_endWake.notify_all();
    }
    else if (code == kStatusRenderFailed || code == kStatusReadFailed) g_failures.fetch_add(1);
    else g_results.fetch_add(1);
}

// The moment the third GOP of a playback is reported (the first two are
// shown): the steady part of the playback is measured from there.
std::function<void()> g_steadyMark;
std::atomic<int> g_markAt{-1};

void OnFrameInfo(uint32_t, const char*, const void*, const int32_t*, float, float, int32_t, const uint8_t*, int32_t,
                 const TyreRecord*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    if (g_gops.fetch_add(1) == g_markAt.load() && g_steadyMark) g_steadyMark();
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
    double puts = 0, syncs = 0;  // cells put, and the round trips that waited for them
    static Stages Now() {
        const CVideoRender::StageCosts& c = P().ForTests().Display().Costs();
        return Stages{P().ForTests().Pipeline().DecodeCpuNs() / 1e9,
                      c.scaleNs.load() / 1e9,
                      c.captionNs.load() / 1e9,
                      c.putNs.load() / 1e9,
                      static_cast<double>(c.puts.load()),
                      static_cast<double>(c.syncs.load())};
    }
    Stages operator-(const Stages& o) const {
        return Stages{decode - o.decode, scale - o.scale, caption - o.caption,
                      put - o.put,       puts - o.puts,   syncs - o.syncs};
    }
};

// CPU of the library's process and of the X server, and of the stages.
struct Sample {
    double cpu = 0, xCpu = 0;
    Stages stages;
    static Sample Now(long xServer) {
        return Sample{Cpu(RUSAGE_SELF), xServer > 0 ? bench::ProcessCpu(xServer) : 0, Stages::Now()};
    }
    Sample operator-(const Sample& o) const { return Sample{cpu - o.cpu, xCpu - o.xCpu, stages - o.stages}; }
};

struct Run {
    double cpu = 0;    // the library's process
    double xCpu = 0;   // the X server
    Sample steady;     // from the third GOP on: without the start-up and the first GOPs
    bool steadySeen = false;
    double wakeups = 0;   // the library's threads going to sleep and waking (voluntary context switches)
    double xWakeups = 0;  // the X server's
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
    std::mutex markLock;
    Sample mark;
    g_steadyMark = [&] {
        std::lock_guard<std::mutex> lock(markLock);
        mark = Sample::Now(xServer);
        run->steadySeen = true;
    };
    g_markAt.store(g_gops.load() + 2);
    const double cpu0 = Cpu(RUSAGE_SELF);
    const double x0 = xServer > 0 ? bench::ProcessCpu(xServer) : 0;
    const long wake0 = bench::VoluntarySwitches(RUSAGE_SELF), xWake0 = bench::ProcessSwitches(xServer);
    const Stages stages0 = Stages::Now();
    const auto wall0 = std::chrono::steady_clock::now();
    P().PostCommand(kCmdPlay, 0, 0, 0, nullptr);
    const auto limit = wall0 + std::chrono::seconds(30 + 3 * gops);
    {
        std::unique_lock<std::mutex> lock(g_endLock);
        g_endWake.wait_until(lock, limit, [] { return g_ends.load() != 0; });
    }
    run->wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    run->cpu = Cpu(RUSAGE_SELF) - cpu0;
    run->stages = Stages::Now() - stages0;
    run->xCpu = xServer > 0 ? bench::ProcessCpu(xServer) - x0 : 0;
    run->wakeups = static_cast<double>(bench::VoluntarySwitches(RUSAGE_SELF) - wake0);
    run->xWakeups = static_cast<double>(bench::ProcessSwitches(xServer) - xWake0);
    run->peakKb = StatusKb("VmHWM:");
    run->reachedEnd = g_ends.load() != 0;
    {
        std::lock_guard<std::mutex> lock(markLock);
        if (run->steadySeen) run->steady = Sample::Now(xServer) - mark;
        g_markAt.store(-1);
    }
    P().PostCommand(kCmdStop, 0, 0, 0, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    P().PostCommand(kCmdClose, 0, 0, 0, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    P().Release();
    g_steadyMark = nullptr;
    XDestroyWindow(dpy, win);
    XSync(dpy, False);
    return true;
}

// Figures of several rounds.
struct Spread {
    std::vector<double> v;
    void Add(double x) { v.push_back(x); }
    double Min() const { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
    double Max() const { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
    double Median() const {
        if (v.empty()) return 0;
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
    }
    std::string Text(const char* format = "%.2f") const {
        char a[32], b[32], c[32];
        std::snprintf(a, sizeof a, format, Min());
        std::snprintf(b, sizeof b, format, Median());
        std::snprintf(c, sizeof c, format, Max());
        return std::string(a) + "/" + b + "/" + c;
    }
};

// Every picture of the recording, decoded channel by channel interleaved as
// playback does it, handed to `use` (channel, planes); false on a failure.
template <class Use>
bool ForEachPicture(const std::vector<uint8_t>& dvr, const dvrgen::Manifest& m, Use use) {
    CDecoderPool pool;
    if (!pool.Open()) return false;
    auto table = std::make_unique<fmData>();
    bool ok = true;
    for (const dvrgen::GopEntry& g : m.gops) {
        const uint8_t* gop = dvr.data() + g.fileOffset;
        *table = fmData{};
        ResetFrameTable(table.get(), false);
        if (pool.WalkGop(gop, g.gopLen, table.get(), false) < 0) {
            ok = false;
            continue;
        }
        for (int f = 0; f < FM_MAX_FRAMES; ++f)
            for (int ch = 0; ch < table->channels; ++ch) {
                const int32_t n = table->frameLength[ch][f];
                const int32_t off = table->frameOffset[ch][f];
                if (n == 0 || static_cast<uint64_t>(off) + n > g.gopLen) continue;
                CH264Dec::CutPlanes cut;
                if (!pool.Decoder(ch)->DecodeCut(gop + off, n, &cut)) {
                    ok = false;
                    continue;
                }
                use(ch, cut);
            }
    }
    pool.Close();
    return ok;
}

// The conversion floor: every picture converted once into its cell of a
// canvas of width x height in memory, on one thread. CPU seconds. Also the
// decoding on that thread: the eight decoders taking turns, picture by
// picture, as in playback (not one channel after the other as ffmpeg).
double ConversionFloor(const std::vector<uint8_t>& dvr, const dvrgen::Manifest& m, int width, int height,
                       double* turnsDecode) {
    CVideoRender display;
    display.SetMemorySize(width, height);
    if (!display.Init(0)) return -1;
    const uint64_t before = display.Costs().scaleNs.load();
    const uint64_t cpu0 = CVideoRender::ThreadCpuNs();
    bool drawn = true;
    const bool ok = ForEachPicture(dvr, m, [&](int ch, const CH264Dec::CutPlanes& cut) {
        drawn = display.DrawPlanes(9, ch, -1, cut.plane, cut.stride, cut.width, cut.height) && drawn;
    });
    if (!ok || !drawn) return -1;
    const double scale = static_cast<double>(display.Costs().scaleNs.load() - before) / 1e9;
    *turnsDecode = static_cast<double>(CVideoRender::ThreadCpuNs() - cpu0) / 1e9 - scale;
    return scale;
}

// The put floor: `rounds` rounds of 8 shared-memory puts of the cells of a
// 9-cell grid, one round trip per round. CPU seconds of this thread and of
// the X server; false when shared memory is not offered.
bool PutFloor(Display* dpy, long xServer, int width, int height, size_t rounds, bool paced, double* client,
              double* server) {
    if (!XShmQueryExtension(dpy)) return false;
    const Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, static_cast<unsigned>(width),
                                           static_cast<unsigned>(height), 0, 0, 0);
    XSelectInput(dpy, win, StructureNotifyMask);
    XMapWindow(dpy, win);
    for (XEvent ev;;) {
        XNextEvent(dpy, &ev);
        if (ev.type == MapNotify) break;
    }
    const int screen = DefaultScreen(dpy);
    XShmSegmentInfo shm{};
    XImage* img = XShmCreateImage(dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(DefaultDepth(dpy, screen)),
                                  ZPixmap, nullptr, &shm, static_cast<unsigned>(width), static_cast<unsigned>(height));
    bool ok = img != nullptr;
    if (ok) {
        shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * height, IPC_CREAT | 0600);
        ok = shm.shmid >= 0;
    }
    if (ok) {
        shm.shmaddr = img->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
        shm.readOnly = False;
        ok = shm.shmaddr != reinterpret_cast<char*>(-1);
        shmctl(shm.shmid, IPC_RMID, nullptr);
    }
    if (ok) ok = XShmAttach(dpy, &shm) != 0;
    if (ok) {
        std::memset(img->data, 0x40, static_cast<size_t>(img->bytes_per_line) * height);
        GC gc = XCreateGC(dpy, win, 0, nullptr);
        XSync(dpy, False);
        const double x0 = bench::ProcessCpu(xServer);
        const uint64_t c0 = CVideoRender::ThreadCpuNs();
        auto next = std::chrono::steady_clock::now();
        for (size_t r = 0; r < rounds; ++r) {
            for (int cell = 0; cell < 8; ++cell) {
                CellRect rc{};
                CVideoRender::CellRectFor(9, cell, width, height, &rc);
                XShmPutImage(dpy, win, gc, img, rc.left, rc.top, rc.left, rc.top, static_cast<unsigned>(rc.width),
                             static_cast<unsigned>(rc.height), False);
                if (!paced) XFlush(dpy);
            }
            XSync(dpy, False);
            if (paced) {
                // A round every 40 ms, as 25 pictures a second come.
                next += std::chrono::milliseconds(40);
                std::this_thread::sleep_until(next);
            }
        }
        *client = static_cast<double>(CVideoRender::ThreadCpuNs() - c0) / 1e9;
        *server = bench::ProcessCpu(xServer) - x0;
        XFreeGC(dpy, gc);
        XShmDetach(dpy, &shm);
    }
    if (img) {
        if (shm.shmaddr && shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
        img->data = nullptr;
        XDestroyImage(img);
    }
    XDestroyWindow(dpy, win);
    XSync(dpy, False);
    return ok;
}

struct WindowSize {
    int width, height;
    double goal;  // (library + X server) / ffmpeg decoding
};
constexpr WindowSize kWindows[] = {{1280, 720, 1.9}, {1920, 1080, 2.5}};

// Plays, measures and prints one kind of pictures; 1 on a failure.
int MeasureKind(Display* dpy, long xServer, const bench::PictureKind& kind, int gops, int rounds, bool printMemory) {
    const dvrgen::Recipe& recipe = kind.recipe;
    const std::string dir = bench::FixtureDir();
    dvrgen::Manifest m;
    if (!bench::EnsureBenchFixture(recipe, "playback_bench_" + kind.name + "_" + std::to_string(gops), &m)) return 1;

    // The same pictures as one elementary stream, the channels one after the
    // other, for ffmpeg: one run, so its start-up (about as much CPU as
    // decoding a channel here) is taken off once, not eight times.
    const std::vector<uint8_t> dvr = bench::ReadWholeFile(m.dvrPath);
    size_t pictures = 0;
    const std::vector<std::string> streams = {dir + "/playback_bench_channels.h264"};
    for (int ch = 0; ch < recipe.channels; ++ch) pictures += bench::WriteChannelStream(streams[0], dvr, m, ch, ch > 0);
    const std::string tiny = dir + "/playback_bench_one.h264";
    const double startup = bench::WriteOnePictureStream(tiny, dvr, m) ? bench::FfmpegStartupCpu(tiny) : -1;
    std::filesystem::remove(tiny);
    if (startup < 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }

    // Rounds: ffmpeg, playback at the first size, ffmpeg, playback at the
    // second size, ..., ffmpeg.
    std::vector<double> ffmpeg;
    auto runFfmpeg = [&]() {
        const double c = bench::FfmpegDecodeCpu(streams, startup, 1);
        ffmpeg.push_back(c);
        return c > 0;
    };
    std::vector<Run> runs[2];
    std::vector<size_t> ffmpegBefore[2];
    if (!runFfmpeg()) return 1;
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < 2; ++i) {
            Run run;
            if (!PlayOnce(dpy, xServer, m, kWindows[i].width, kWindows[i].height, gops, &run)) return 1;
            if (!run.reachedEnd) {
                std::fprintf(stderr, "playback did not reach the end\n");
                return 1;
            }
            runs[i].push_back(run);
            ffmpegBefore[i].push_back(ffmpeg.size() - 1);
            if (!runFfmpeg()) {
                std::fprintf(stderr, "ffmpeg failed\n");
                return 1;
            }
        }
    }
    for (const std::string& s : streams) std::filesystem::remove(s);

    Spread ff;
    for (double c : ffmpeg) ff.Add(c);
    const double decodeFloor = ff.Median();
    std::printf("== %s pictures (%s)\n", kind.name.c_str(), kind.what.c_str());
    std::printf("recording: %d GOPs, 8 channels, 704x480 at 25 fps, %zu pictures, %.0f kbit/s a channel\n", gops,
                pictures, static_cast<double>(dvr.size()) * 8 / 1000 / (pictures / 8.0 / 25.0) / 8);
    std::printf("ffmpeg -threads 1 decode only (the 8 channels one after the other), %zu runs: %s s CPU min/median/max, %.0f us a picture "
                "(start-up of %.3f s a run taken off)\n",
                ffmpeg.size(), ff.Text("%.3f").c_str(), decodeFloor * 1e6 / pictures, startup);
    // Of the steady part (from the third GOP on) ffmpeg's share is taken by
    // its pictures.
    const double steadyShare = gops > 2 ? static_cast<double>(gops - 2) / gops : 1;
    for (int i = 0; i < 2; ++i) {
        const WindowSize& w = kWindows[i];
        double turnsDecode = -1;
        const double conversion = ConversionFloor(dvr, m, w.width, w.height, &turnsDecode);
        double putClient = -1, putServer = -1, pacedClient = -1, pacedServer = -1;
        const size_t pacedRounds = std::min<size_t>(pictures / 8, 100);
        if (!PutFloor(dpy, xServer, w.width, w.height, pictures / 8, false, &putClient, &putServer) ||
            !PutFloor(dpy, xServer, w.width, w.height, pacedRounds, true, &pacedClient, &pacedServer)) {
            std::fprintf(stderr, "the put floor needs MIT-SHM\n");
            return 1;
        }
        if (conversion < 0) {
            std::fprintf(stderr, "the conversion floor failed\n");
            return 1;
        }
        // The X server's part of the paced puts, for all the pictures (the
        // client's part is the same as back to back: it waits, it does not work).
        const double pacedServerPerPut = pacedServer / (pacedRounds * 8.0);
        const double floor = (decodeFloor + conversion + putClient + putServer) / decodeFloor;
        const double pacedFloor = (decodeFloor + conversion + putClient + pacedServerPerPut * pictures) / decodeFloor;
        std::printf("window %dx%d, %zu rounds:\n", w.width, w.height, runs[i].size());
        for (const bool steady : {false, true}) {
            Spread ratio, lib, xs, cores, stDecode, stScale, stCaption, stPut, stX, stRest, syncsPerRound, wakes,
                xWakes, xPerPut;
            for (size_t k = 0; k < runs[i].size(); ++k) {
                const Run& r = runs[i][k];
                if (steady && !r.steadySeen) continue;
                const size_t b = ffmpegBefore[i][k];
                // The ffmpeg runs on either side.
                const double yard = (ffmpeg[b] + ffmpeg[b + 1]) / 2 * (steady ? steadyShare : 1);
                const Sample all{r.cpu, r.xCpu, r.stages};
                const Sample& x = steady ? r.steady : all;
                const Stages& st = x.stages;
                ratio.Add((x.cpu + x.xCpu) / yard);
                lib.Add(x.cpu);
                cores.Add(r.cpu / r.wall);
                xs.Add(x.xCpu);
                stDecode.Add(st.decode / yard);
                stScale.Add(st.scale / yard);
                stCaption.Add(st.caption / yard);
                stPut.Add(st.put / yard);
                stX.Add(x.xCpu / yard);
                stRest.Add((x.cpu - st.decode - st.scale - st.caption - st.put) / yard);
                if (st.puts > 0) {
                    syncsPerRound.Add(st.syncs / (st.puts / 8));
                    xPerPut.Add(x.xCpu * 1e6 / st.puts);
                }
                wakes.Add(r.wakeups / static_cast<double>(pictures));
                xWakes.Add(r.xWakeups / static_cast<double>(pictures));
            }
            std::printf("  %s: library %s s (%s core) + X server %s s CPU; (library + X server) / ffmpeg decoding = "
                        "%s min/median/max (goal %.1f); playback / floor = %.2f, / paced floor = %.2f (median)\n",
                        steady ? "from the third GOP on (start-up and first two GOPs left out)" : "whole playback",
                        lib.Text().c_str(), cores.Text().c_str(), xs.Text().c_str(), ratio.Text().c_str(), w.goal,
                        ratio.Median() / floor, ratio.Median() / pacedFloor);
            std::printf("    stages / ffmpeg decoding (min/median/max): decode %s, conversion and scaling %s, captions "
                        "%s, image put and its wait %s, X server %s (%s us a put), pacing, sound, reading and the "
                        "rest %s\n",
                        stDecode.Text().c_str(), stScale.Text().c_str(), stCaption.Text("%.3f").c_str(),
                        stPut.Text().c_str(), stX.Text().c_str(), xPerPut.Text("%.0f").c_str(),
                        stRest.Text().c_str());
            if (!steady)
                std::printf("    round trips to the X server per round of 8 cell puts: %s min/median/max; wake-ups "
                            "(voluntary context switches) a picture: library %s, X server %s\n",
                            syncsPerRound.Text().c_str(), wakes.Text().c_str(), xWakes.Text().c_str());
        }
        std::printf("  floor / ffmpeg decoding, each stage measured apart: decode 1.00 (the eight decoders taking "
                    "turns on one thread: %.2f), conversion %.2f (%.0f us a picture), image put %.2f, X server %.2f "
                    "(%.0f us a put, back to back): floor %.2f; the puts paced as playback puts them (a round of 8 "
                    "every 40 ms): X server %.0f us a put (client %.0f): paced floor %.2f\n",
                    turnsDecode / decodeFloor, conversion / decodeFloor, conversion * 1e6 / pictures,
                    putClient / decodeFloor, putServer / decodeFloor, putServer * 1e6 / pictures, floor,
                    pacedServerPerPut * 1e6, pacedClient * 1e6 / (pacedRounds * 8.0), pacedFloor);
    }
    if (printMemory) {
        const Run& r = runs[0].front();
        std::printf("memory: VmRSS %.1f MiB before play, peak VmHWM %.1f MiB while playing; "
                    "the design's static buffers alone: %.1f MiB\n",
                    r.rssBeforeKb / 1024.0, r.peakKb / 1024.0, StaticBuffersMiB());
    }
    std::printf("GOPs reported so far %d, decode/draw/read failures %d\n", g_gops.load(), g_failures.load());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int gops = argc > 1 ? std::max(2, std::atoi(argv[1])) : 12;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    setenv("SDL_AUDIODRIVER", "dummy", 0);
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
    bool first = true;
    for (const bench::PictureKind& kind : bench::PictureKinds(gops)) {
        if (MeasureKind(dpy, xServer, kind, gops, rounds, first) != 0) return 1;
        first = false;
    }
    XCloseDisplay(dpy);
    return 0;
}
