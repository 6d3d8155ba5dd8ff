// What the benchmarks share: CPU and memory figures of this process, the
// ffmpeg command line as the yardstick, and a recording's pictures of one
// channel as an elementary stream ffmpeg can read.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <dvrgen/dvrgen.h>

extern char** environ;

namespace bench {

inline double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// User plus system CPU seconds of RUSAGE_SELF or RUSAGE_CHILDREN (children
// that were waited for).
inline double Cpu(int who) {
    rusage ru{};
    getrusage(who, &ru);
    return Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

// A "Key:" line of /proc/self/status in KiB (VmRSS:, VmHWM:); -1 when absent.
inline long StatusKb(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(f, line))
        if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n + 1);
    return -1;
}

// Runs ffmpeg with these arguments (after its quiet options); false when
// it could not run or failed.
inline bool RunFfmpegWith(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs ffmpeg on one elementary stream, single-threaded and decode only;
// false when it could not run or failed.
inline bool RunFfmpeg(const std::string& input) { return RunFfmpegWith({"-threads", "1", "-i", input, "-f", "null", "-"}); }

// Voluntary context switches (sleeps that ended in a wake-up) of RUSAGE_SELF.
inline long VoluntarySwitches(int who) {
    rusage ru{};
    getrusage(who, &ru);
    return ru.ru_nvcsw;
}

// The same of another process, all its threads; 0 when unreadable.
inline long ProcessSwitches(long pid) {
    long total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream f(task.path() / "status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::atol(line.c_str() + 24);
    }
    return total;
}

// CPU seconds (user plus system) of another process from /proc (or of one
// thread, from its task's stat file); -1 when unreadable.
inline double StatCpu(const std::string& statPath) {
    std::ifstream f(statPath);
    std::string stat;
    if (!std::getline(f, stat)) return -1;
    // The command name may hold spaces: the fields start after its ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
inline double ProcessCpu(long pid) { return StatCpu("/proc/" + std::to_string(pid) + "/stat"); }

// The X server serving $DISPLAY (an Xvfb, Xorg or Xwayland process whose
// command line names the display); -1 when none is found.
inline long FindXServer() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr) return -1;
    std::string name(display);
    const size_t colon = name.find(':');
    if (colon == std::string::npos) return -1;
    name = name.substr(colon);
    const size_t dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::ifstream f(entry.path() / "cmdline", std::ios::binary);
        std::string cmd((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        std::string arg;
        for (char c : cmd) {
            if (c == '\0') {
                args.push_back(arg);
                arg.clear();
            } else {
                arg += c;
            }
        }
        if (args.empty()) continue;
        const std::string exe = std::filesystem::path(args[0]).filename().string();
        if (exe != "Xvfb" && exe != "Xorg" && exe != "X" && exe != "Xwayland") continue;
        if (std::find(args.begin(), args.end(), name) != args.end()) return std::atol(pid.c_str());
    }
    return -1;
}

inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Writes every picture of channel `ch` of the recording `dvr` (described by
// `m`) to `path` as one H.264 elementary stream, or behind what the file
// holds (each channel's stream starts with its own parameter sets and key
// picture, so channels one after the other decode as one stream). Returns
// the pictures written.
inline size_t WriteChannelStream(const std::string& path, const std::vector<uint8_t>& dvr, const dvrgen::Manifest& m,
                                 int ch, bool append = false) {
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    size_t pictures = 0;
    for (const dvrgen::GopEntry& g : m.gops)
        for (const dvrgen::FrameEntry& fe : g.frames)
            if (fe.channel == ch) {
                out.write(reinterpret_cast<const char*>(dvr.data() + g.fileOffset + fe.payloadOffset),
                          static_cast<std::streamsize>(fe.length));
                ++pictures;
            }
    return pictures;
}

// Writes the first picture of the recording as a stream of its own.
inline bool WriteOnePictureStream(const std::string& path, const std::vector<uint8_t>& dvr, const dvrgen::Manifest& m) {
    if (m.gops.empty() || m.gops[0].frames.empty()) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const dvrgen::FrameEntry& fe = m.gops[0].frames[0];
    out.write(reinterpret_cast<const char*>(dvr.data() + m.gops[0].fileOffset + fe.payloadOffset),
              static_cast<std::streamsize>(fe.length));
    return static_cast<bool>(out);
}

// ffmpeg's CPU to start, read one picture and exit (the least of a few
// runs): what every run costs besides the decoding; -1 when it fails.
inline double FfmpegStartupCpu(const std::string& onePicture) {
    double least = -1;
    for (int r = 0; r < 5; ++r) {
        const double start = Cpu(RUSAGE_CHILDREN);
        if (!RunFfmpeg(onePicture)) return -1;
        const double spent = Cpu(RUSAGE_CHILDREN) - start;
        if (least < 0 || spent < least) least = spent;
    }
    return least;
}

// ffmpeg's single-threaded decode-only CPU over the streams, its start-up
// taken off each run (the least of `repeats` passes); -1 when it fails.
inline double FfmpegDecodeCpu(const std::vector<std::string>& streams, double startup, int repeats) {
    double least = -1;
    for (int r = 0; r < repeats; ++r) {
        const double start = Cpu(RUSAGE_CHILDREN);
        for (const std::string& s : streams)
            if (!RunFfmpeg(s)) return -1;
        const double spent = Cpu(RUSAGE_CHILDREN) - start - startup * static_cast<double>(streams.size());
        if (least < 0 || spent < least) least = spent;
    }
    return least;
}

// The benchmarks' fixture directory, and the recording `name` of `recipe` in
// it (made when missing); false with the reason printed.
inline std::string FixtureDir() { return std::string(KESTROVA_FIXTURE_DIR) + "/bench"; }

// ffmpeg's moving test pattern (testsrc2) at the recipe's coded size and
// frame rate, as raw 4:2:0 pictures for the recipe's picture file: enough
// for every GOP variant of the first channel, the others start later in it.
inline bool MakePatternPictures(const dvrgen::Recipe& recipe) {
    int w = 0, h = 0;
    if (!dvrgen::CutSizeForRes(recipe.resCode, &w, &h)) return false;
    h += dvrgen::kCutRows;
    const int pictures = dvrgen::FramesPerGop(recipe) * std::clamp(recipe.gopVariants, 1, 256);
    const std::string partial = recipe.pictureFile + ".partial";
    const bool ok = RunFfmpegWith({"-f", "lavfi", "-i",
                                   "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
                                       ":rate=" + std::to_string(dvrgen::EffectiveFps(recipe)),
                                   "-frames:v", std::to_string(pictures), "-pix_fmt", "yuv420p", "-f", "rawvideo", "-y",
                                   partial});
    std::error_code ec;
    if (ok) std::filesystem::rename(partial, recipe.pictureFile, ec);
    return ok && !ec;
}
inline bool EnsureBenchFixture(const dvrgen::Recipe& recipe, const std::string& name, dvrgen::Manifest* m) {
    std::error_code ec;
    std::filesystem::create_directories(FixtureDir(), ec);
    if (!recipe.pictureFile.empty() && !std::filesystem::exists(recipe.pictureFile) && !MakePatternPictures(recipe)) {
        std::fprintf(stderr, "fixture: ffmpeg could not write %s\n", recipe.pictureFile.c_str());
        return false;
    }
    try {
        *m = dvrgen::EnsureFixture(recipe, FixtureDir(), name);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fixture: %s\n", e.what());
        return false;
    }
    return true;
}

// The realistic pictures the benchmarks play: 8 channels of 704x480 at
// 25 fps, a moving, noisy scene at about 1 Mbit/s a channel.
inline dvrgen::Recipe RealisticRecipe(int gops) {
    dvrgen::Recipe recipe;
    recipe.version = 4;
    recipe.channels = 8;
    recipe.resCode = 4;  // 704 x 480 coded, 704 x 472 shown
    recipe.fps = 25;
    recipe.gops = gops;
    recipe.gopVariants = 4;
    recipe.kbps = 1000;
    return recipe;
}

// The kinds of pictures the benchmarks measure: the dense scene above, whose
// few GOPs repeat, the cheaper pictures most recorders write (the same
// scene with less texture and noise at a rate that with its I-pictures
// comes to about 1 Mbit/s a channel, every GOP its own), and ffmpeg's
// test pattern at 1 Mbit/s, cheaper still to decode, like many cameras'
// pictures (so conversion and puts weigh more beside the decoding).
struct PictureKind {
    std::string name;
    std::string what;
    dvrgen::Recipe recipe;
};
inline std::vector<PictureKind> PictureKinds(int gops) {
    dvrgen::Recipe typical = RealisticRecipe(gops);
    typical.detail = 15;
    typical.kbps = 850;
    typical.gopVariants = std::clamp(gops, 1, 256);
    dvrgen::Recipe pattern = RealisticRecipe(gops);
    pattern.gopVariants = typical.gopVariants;
    pattern.pictureFile = FixtureDir() + "/testsrc2_704x480_25_" + std::to_string(pattern.gopVariants) + ".yuv";
    return {{"dense", "textured scene with sensor noise, 4 GOPs repeated", RealisticRecipe(gops)},
            {"typical", "less texture and noise, every GOP its own", typical},
            {"pattern", "ffmpeg's testsrc2 through libx264, every GOP its own", pattern}};
}

}  // namespace bench
