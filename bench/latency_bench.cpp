// How soon seeks and single steps show their picture: the time from the
// command to the moment every channel's picture shows the new position, on
// a generated 8-channel 704x480 25 fps recording of moving, noisy pictures
// at about 1 Mbit/s a channel, drawn into a 1280x720 canvas and read back
// from it by the marks each picture carries. Beside the steps, the cores the
// process uses while it stays paused, before any step and after the steps.
//
//   latency_bench [gops] [rounds]
#include <dvrgen/dvrgen.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/player_core.h"

#include "bench_util.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kChannels = 8;
constexpr int kVariants = 8;  // GOP marks 0..7: a seek target is told from the GOPs around it

CPlayerCore& P() { return ThePlayer(); }

std::atomic<uint32_t> g_lastResult{~0u};
std::atomic<int> g_results{0};

void OnStatus(uint32_t code, uint32_t) {
    if (code >= 5 && code <= 29) {
        g_lastResult.store(code);
        g_results.fetch_add(1);
    }
}

struct Position {
    int gopMark = -1;
    int frame = -1;
    bool operator==(const Position& o) const { return gopMark == o.gopMark && frame == o.frame; }
};

// The mark cells of every channel's cell on the 1280x720 canvas (a 3 x 3
// grid): row A carries the frame index and channel, row B the GOP mark.
constexpr int kCanvasWidth = 1280, kCanvasHeight = 720;
constexpr int kPictureWidth = 704, kPictureHeight = 472;

std::vector<std::pair<int32_t, int32_t>> MarkPoints() {
    std::vector<std::pair<int32_t, int32_t>> points;
    const int cw = kCanvasWidth / 3, chh = kCanvasHeight / 3;
    for (int c = 0; c < kChannels; ++c)
        for (int row : {40, 72})
            for (int i = 0; i < 8; ++i) {
                const double x = (16 + 32 * i + 7.5) * cw / kPictureWidth;
                const double y = (row + 7.5) * chh / kPictureHeight;
                points.emplace_back((c % 3) * cw + static_cast<int>(x), (c / 3) * chh + static_cast<int>(y));
            }
    return points;
}

// What every channel's cell on the canvas shows now; gopMark -1 while the
// channels disagree on the GOP (some still show the old position), frame -1
// while they agree on the GOP only.
Position Shown() {
    static const std::vector<std::pair<int32_t, int32_t>> points = MarkPoints();
    std::vector<uint32_t> rgb;
    if (!P().ForTests().Display().ReadCanvasPixels(points, &rgb) || rgb.size() != points.size()) return {};
    auto bit = [&](size_t i) {
        const uint32_t p = rgb[i];
        const int luma = (299 * static_cast<int>(p >> 16) + 587 * static_cast<int>((p >> 8) & 0xFF) +
                          114 * static_cast<int>(p & 0xFF)) / 1000;
        return luma > 128 ? 1 : 0;
    };
    Position first;
    for (int c = 0; c < kChannels; ++c) {
        int codeA = 0, codeB = 0;
        for (int i = 0; i < 8; ++i) {
            codeA |= bit(static_cast<size_t>(c) * 16 + i) << i;
            codeB |= bit(static_cast<size_t>(c) * 16 + 8 + i) << i;
        }
        if (((codeA >> 5) & 7) != c) return {};  // not a picture of this channel (yet)
        const Position p{codeB, codeA & 31};
        if (c == 0) first = p;
        else if (p.gopMark != first.gopMark) return {};
        else if (p.frame != first.frame) first.frame = -1;
    }
    return first;
}

// Posts a command and waits for its result; false when it failed.
bool Command(uint32_t command, uintptr_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0) {
    const int before = g_results.load();
    P().PostCommand(command, p1, p2, p3, nullptr);
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (g_results.load() == before && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return g_results.load() != before && g_lastResult.load() == CommandDone(command);
}

// Milliseconds from now until `done` holds (polled every half millisecond); -1 after 5 s.
template <class Done>
double MsUntil(Clock::time_point start, Done done) {
    while (!done()) {
        if (Clock::now() - start > std::chrono::seconds(5)) return -1;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool WaitShowing(int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Shown().gopMark < 0) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct Figures {
    std::vector<double> ms;
    int failures = 0;
    void Print(const char* what, double goal) const {
        if (ms.empty()) {
            std::printf("%-32s no measurement (%d failures)\n", what, failures);
            return;
        }
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        std::printf("%-32s median %6.1f ms, worst %6.1f ms over %zu (goal %.0f ms): worst / goal = %.2f%s\n", what,
                    v[v.size() / 2], v.back(), v.size(), goal, v.back() / goal,
                    failures ? " (some did not show)" : "");
    }
};

// The cores the whole process uses while nothing is asked of the player:
// one figure per second.
struct IdleCores {
    std::vector<double> cores;
    void Measure(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            const double cpu = bench::Cpu(RUSAGE_SELF);
            const auto start = Clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const double wall = std::chrono::duration<double>(Clock::now() - start).count();
            cores.push_back((bench::Cpu(RUSAGE_SELF) - cpu) / wall);
        }
    }
    void Print(const char* what, double goal) const {
        if (cores.empty()) {
            std::printf("%-32s no measurement\n", what);
            return;
        }
        std::vector<double> v = cores;
        std::sort(v.begin(), v.end());
        const double median = v[v.size() / 2];
        std::printf("%-32s median %6.3f core, worst %6.3f over %zu s (goal %.2f): median / goal = %.2f\n", what, median,
                    v.back(), v.size(), goal, median / goal);
    }
};

// Seeks to a GOP whose mark differs from what is shown and times its first picture.
void SeekOnce(const dvrgen::Manifest& m, int round, Figures* f) {
    const Position now = Shown();
    const int gops = static_cast<int>(m.gops.size());
    // Neither the GOP on show nor the next one, which may follow it in the meantime.
    auto nearNow = [&](int t) { return t % kVariants == now.gopMark || t % kVariants == (now.gopMark + 1) % kVariants; };
    int target = (round * 37 + 11) % gops;
    for (int i = 0; i < gops && nearNow(target); ++i) target = (target + 1) % gops;
    const uint64_t offset = m.gops[target].fileOffset;
    const auto start = Clock::now();
    P().PostCommand(kCmdSeek, 0, static_cast<uint32_t>(offset), static_cast<uint32_t>(offset >> 32), nullptr);
    const double ms = MsUntil(start, [&] { return Shown().gopMark == target % kVariants; });
    if (ms < 0) ++f->failures;
    else f->ms.push_back(ms);
}

}  // namespace

int main(int argc, char** argv) {
    const int gops = argc > 1 ? std::max(16, std::atoi(argv[1])) : 60;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 12;
    setenv("SDL_AUDIODRIVER", "dummy", 0);

    dvrgen::Recipe recipe = bench::RealisticRecipe(gops);
    recipe.gopVariants = kVariants;
    const std::string dir = bench::FixtureDir();
    dvrgen::Manifest m;
    if (!bench::EnsureBenchFixture(recipe, "latency_bench_8ch_d1_1mbit_" + std::to_string(gops), &m)) return 1;

    P().ForTests().Display().SetMemorySize(kCanvasWidth, kCanvasHeight);
    if (!P().Init(0, OnStatus, nullptr, nullptr, nullptr, nullptr, nullptr) ||
        !P().Open(0, m.dvrPath.c_str(), m.inxPath.c_str(), 0, 0)) {
        std::fprintf(stderr, "cannot open the recording\n");
        return 1;
    }
    if (!Command(kCmdPlay) || !WaitShowing(10)) {
        std::fprintf(stderr, "playback did not start\n");
        return 1;
    }

    Figures seekPlaying, seekPaused, stepForward, stepBackward;
    for (int r = 0; r < rounds; ++r) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + 97 * (r % 7)));
        SeekOnce(m, r, &seekPlaying);
    }
    for (int r = 0; r < rounds; ++r) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + 53 * (r % 5)));
        if (!Command(kCmdPause)) {
            ++seekPaused.failures;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + 31 * (r % 4)));
        SeekOnce(m, rounds + r, &seekPaused);  // plays on from there
    }

    // Steps: a step is taken once the previous one was shown (as a user who
    // steps again on seeing the picture), over GOP boundaries both ways.
    if (!Command(kCmdPause)) {
        std::fprintf(stderr, "pause failed\n");
        return 1;
    }
    constexpr int kIdleSeconds = 5;
    IdleCores pausedFirst, pausedAfterForward, pausedAfterBackward;
    pausedFirst.Measure(kIdleSeconds);
    auto step = [&](uint32_t command, Figures* f) {
        const Position before = Shown();
        // A step asked for before the previous one was taken is refused: ask again.
        for (int attempt = 0; attempt < 50; ++attempt) {
            const auto start = Clock::now();
            if (!Command(command)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            const double ms = MsUntil(start, [&] {
                const Position p = Shown();
                return p.gopMark >= 0 && p.frame >= 0 && !(p == before);
            });
            if (ms < 0) {
                ++f->failures;
                std::fprintf(stderr, "step %u from GOP mark %d frame %d: no new picture\n", command, before.gopMark,
                             before.frame);
            } else {
                f->ms.push_back(ms);
            }
            return;
        }
        ++f->failures;
        std::fprintf(stderr, "step %u refused\n", command);
    };
    const int steps = std::max(rounds * 3, 40);
    for (int i = 0; i < steps; ++i) step(kCmdStepForward, &stepForward);
    pausedAfterForward.Measure(kIdleSeconds);
    for (int i = 0; i < steps; ++i) step(kCmdStepBackward, &stepBackward);
    pausedAfterBackward.Measure(kIdleSeconds);
    Command(kCmdStop);
    Command(kCmdClose);
    P().Release();

    std::printf("recording: %d GOPs, 8 channels, 704x480 at 25 fps, moving pictures at about 1 Mbit/s a channel; "
                "canvas 1280x720\n",
                gops);
    seekPlaying.Print("seek while playing:", 250);
    seekPaused.Print("seek from paused:", 250);
    stepForward.Print("step forward:", 100);
    stepBackward.Print("step backward:", 250);
    constexpr double kPausedGoal = 0.05;  // cores
    pausedFirst.Print("paused, before any step:", kPausedGoal);
    const std::string forward = "paused after " + std::to_string(steps) + " steps forward:";
    const std::string backward = "paused after " + std::to_string(steps) + " steps back:";
    pausedAfterForward.Print(forward.c_str(), kPausedGoal);
    pausedAfterBackward.Print(backward.c_str(), kPausedGoal);
    return 0;
}
