// What the benchmarks share: CPU and memory figures of this process, the
// ffmpeg command line as the yardstick, and a recording's pictures of one
// channel as an elementary stream ffmpeg can read.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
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

// Runs ffmpeg on one elementary stream, single-threaded and decode only;
// false when it could not run or failed.
inline bool RunFfmpeg(const std::string& input) {
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1",
                                     "-i",     input,      "-f",           "null",      "-"};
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

inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Writes every picture of channel `ch` of the recording `dvr` (described by
// `m`) to `path` as one H.264 elementary stream. Returns the pictures written.
inline size_t WriteChannelStream(const std::string& path, const std::vector<uint8_t>& dvr, const dvrgen::Manifest& m,
                                 int ch) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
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

}  // namespace bench
