// Resident memory of the desktop program itself, idle with nothing open and
// playing an 8-channel recording, and of the web view's processes beside it.
// Starts its own Xvfb, starts bin/Kestrova on it and drives the window with
// xdotool (both must be installed): the "Open file" button, the file
// chooser's location field, then the recording plays by itself.
//
//   memory_bench [--seconds N] [--bin DIR]
#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "bench_util.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr double kGoalMiB = 150.0;

double MiB(long kb) { return static_cast<double>(kb) / 1024.0; }

// Starts a program with extra environment entries, its output into `log`
// (or /dev/null); -1 when it could not start.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            const std::string& log = "/dev/null", const std::string& workDir = "") {
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
    for (const std::string& kv : extraEnv) {
        const std::string key = kv.substr(0, kv.find('=') + 1);
        std::erase_if(envText, [&](const std::string& s) { return s.compare(0, key.size(), key) == 0; });
        envText.push_back(kv);
    }
    std::vector<char*> argv, envp;
    std::vector<std::string> argText = args;
    for (std::string& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Runs a program to its end with its standard output into `out`; false when
// it could not run or failed.
bool RunCapture(const std::vector<std::string>& args, const std::vector<std::string>& env, std::string* out) {
    char path[] = "/tmp/memory_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    close(fd);
    const pid_t pid = Spawn(args, env, path);
    int status = 0;
    const bool ran = pid > 0 && waitpid(pid, &status, 0) == pid;
    if (out) {
        std::ifstream f(path);
        out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    unlink(path);
    return ran && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Ends a process this program started: a polite signal, then a hard one.
void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(100ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

long StatusKbOf(long pid, const char* key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(f, line))
        if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n + 1);
    return -1;
}

// Every process below `root` (the web view's processes below the program).
std::vector<long> Descendants(long root) {
    std::map<long, long> parentOf;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::ifstream f(entry.path() / "stat");
        std::string stat;
        if (!std::getline(f, stat)) continue;
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        parentOf[std::atol(name.c_str())] = ppid;
    }
    std::vector<long> found{root};
    for (size_t i = 0; i < found.size(); ++i)
        for (const auto& [pid, ppid] : parentOf)
            if (ppid == found[i]) found.push_back(pid);
    found.erase(found.begin());
    return found;
}

// CPU seconds and name of every thread of a process.
struct ThreadCpu {
    double cpu = 0;
    std::string name;
};
std::map<long, ThreadCpu> ThreadsCpu(long pid) {
    std::map<long, ThreadCpu> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const long tid = std::atol(task.path().filename().c_str());
        std::ifstream comm(task.path() / "comm");
        ThreadCpu t;
        std::getline(comm, t.name);
        t.cpu = bench::StatCpu((task.path() / "stat").string());
        if (t.cpu >= 0) out[tid] = t;
    }
    return out;
}

std::string CommandName(long pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(f, name);
    return name;
}

// Where a process's resident pages are: code and read-only data of
// libraries and the program (file pages), the libraries' data the loader
// relocated (private copies), the main heap, other anonymous mappings
// (thread arenas, large blocks, stacks) and shared memory (image transfer
// to the X server).
// PSS divides each shared page among the processes that map it (the web
// view's processes map most of the same libraries); USS counts only the pages
// no other process maps (what ending the process would give back).
struct Breakdown {
    long rss = 0, pss = 0, uss = 0, fileCode = 0, relocated = 0, heap = 0, otherAnon = 0, shared = 0;
    std::map<std::string, long> byFile;  // resident pages of each mapped file
};

Breakdown ReadBreakdown(long pid) {
    Breakdown b;
    std::ifstream f("/proc/" + std::to_string(pid) + "/smaps");
    std::string line, name;
    long rss = 0;
    auto account = [&](long anon) {
        if (name.empty()) return;
        b.rss += rss;
        const bool isShared = name.rfind("/SYSV", 0) == 0 || name.rfind("/memfd:", 0) == 0 ||
                              name.rfind("/dev/shm", 0) == 0;
        if (isShared) b.shared += rss;
        else if (name == "[heap]") b.heap += rss;
        else if (name[0] == '/') {
            b.byFile[fs::path(name).filename().string()] += rss;
            b.relocated += anon;
            b.fileCode += rss - anon;
        } else b.otherAnon += rss;
    };
    long anon = 0;
    while (std::getline(f, line)) {
        const size_t dash = line.find('-');
        const bool header = dash != std::string::npos && dash > 0 &&
                            std::all_of(line.begin(), line.begin() + static_cast<long>(dash),
                                        [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
        if (header) {
            account(anon);
            std::istringstream in(line);
            std::string range, perms, offset, dev, inode;
            in >> range >> perms >> offset >> dev >> inode;
            name.clear();
            std::getline(in >> std::ws, name);
            if (name.empty()) name = "[anon]";
            rss = anon = 0;
        } else if (line.rfind("Rss:", 0) == 0) {
            rss = std::atol(line.c_str() + 4);
        } else if (line.rfind("Pss:", 0) == 0) {
            b.pss += std::atol(line.c_str() + 4);
        } else if (line.rfind("Private_Clean:", 0) == 0) {
            b.uss += std::atol(line.c_str() + 14);
        } else if (line.rfind("Private_Dirty:", 0) == 0) {
            b.uss += std::atol(line.c_str() + 14);
        } else if (line.rfind("Anonymous:", 0) == 0) {
            anon = std::atol(line.c_str() + 10);
        }
    }
    account(anon);
    return b;
}

struct Sample {
    long rssKb = -1;
    Breakdown parts;
    long webKb = 0;
    std::vector<std::pair<std::string, long>> web;
};

Sample Take(long pid) {
    Sample s;
    s.rssKb = StatusKbOf(pid, "VmRSS:");
    s.parts = ReadBreakdown(pid);
    for (long child : Descendants(pid)) {
        const long kb = StatusKbOf(child, "VmRSS:");
        if (kb <= 0) continue;
        s.webKb += kb;
        s.web.emplace_back(CommandName(child), kb);
    }
    return s;
}

// Samples over `seconds`, keeping the one with the largest RSS.
Sample Peak(long pid, double seconds) {
    Sample best = Take(pid);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(500ms);
        Sample s = Take(pid);
        if (s.rssKb > best.rssKb) best = s;
        if (s.webKb > best.webKb) {
            best.webKb = s.webKb;
            best.web = s.web;
        }
    }
    return best;
}

void Print(const char* what, const Sample& s) {
    const Breakdown& b = s.parts;
    std::printf("%s: Kestrova RSS %.1f MiB = library and program code %.1f + their relocated data %.1f"
                " + heap %.1f + other anonymous %.1f + shared memory %.1f (PSS %.1f, USS %.1f)\n",
                what, MiB(s.rssKb), MiB(b.fileCode), MiB(b.relocated), MiB(b.heap), MiB(b.otherAnon),
                MiB(b.shared), MiB(b.pss), MiB(b.uss));
    std::vector<std::pair<long, std::string>> files;
    for (const auto& [file, kb] : b.byFile) files.emplace_back(kb, file);
    std::sort(files.rbegin(), files.rend());
    std::printf("%s: largest mapped files:", what);
    for (size_t i = 0; i < files.size() && i < 10; ++i)
        std::printf("%s %s %.1f", i ? "," : "", files[i].second.c_str(), MiB(files[i].first));
    std::printf(" MiB\n");
    // The floor under which our own data cannot take the process: the pages
    // of the libraries alone, and the largest shares in them.
    long mesa = 0, webkit = 0;
    for (const auto& [file, kb] : b.byFile) {
        const auto has = [&](const char* part) { return file.find(part) != std::string::npos; };
        if (has("LLVM") || has("_dri.so") || has("libEGL") || has("libGL") || has("libgbm") || has("libglapi"))
            mesa += kb;
        else if (has("webkit2gtk") || has("javascriptcoregtk") || has("libflite"))
            webkit += kb;
    }
    std::printf("%s: libraries alone (code + relocated data) %.1f MiB, of which GL libraries %.1f (with a GL driver"
                " and LLVM when GTK or the web view probe the GPU), WebKit, JavaScriptCore and flite %.1f\n",
                what, MiB(b.fileCode + b.relocated), MiB(mesa), MiB(webkit));
    std::printf("%s: web view processes RSS %.1f MiB (", what, MiB(s.webKb));
    for (size_t i = 0; i < s.web.size(); ++i)
        std::printf("%s%s %.1f", i ? ", " : "", s.web[i].first.c_str(), MiB(s.web[i].second));
    std::printf(")\n");
}

// The first window of `pid` whose name matches `pattern` (xdotool's search),
// waiting up to `seconds`; empty when none appeared.
std::string FindWindow(const std::vector<std::string>& env, const std::string& pattern, double seconds,
                       long pid = -1) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        std::vector<std::string> args = {"xdotool", "search", "--onlyvisible"};
        if (pid > 0) args.insert(args.end(), {"--pid", std::to_string(pid)});
        args.insert(args.end(), {"--name", pattern});
        std::string out;
        if (RunCapture(args, env, &out) && !out.empty()) return out.substr(0, out.find('\n'));
        std::this_thread::sleep_for(250ms);
    } while (std::chrono::steady_clock::now() < end);
    return {};
}

bool XdoTool(const std::vector<std::string>& env, std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return RunCapture(args, env, nullptr);
}

int FreeDisplay() {
    for (int n = 140; n < 400; ++n)
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            return n;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    double playSeconds = 30;
    std::string bin = KESTROVA_BIN_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--seconds") playSeconds = std::atof(argv[i + 1]);
        else if (a == "--bin") bin = argv[i + 1];
    }
    if (!fs::exists(bin + "/Kestrova")) {
        std::fprintf(stderr, "no %s/Kestrova: build the Kestrova target first\n", bin.c_str());
        return 1;
    }

    // Long enough to play through the whole measurement.
    dvrgen::Manifest m;
    if (!bench::EnsureBenchFixture(bench::RealisticRecipe(static_cast<int>(playSeconds) + 60), "memory8", &m))
        return 1;
    const std::string recording = fs::absolute(m.dvrPath).string();

    const int display = FreeDisplay();
    if (display < 0) {
        std::fprintf(stderr, "no free X display number\n");
        return 1;
    }
    const std::string displayName = ":" + std::to_string(display);
    const pid_t xvfb = Spawn({"Xvfb", displayName, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, {});
    if (xvfb <= 0) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(display)); ++i)
        std::this_thread::sleep_for(100ms);

    // A home of its own: no settings or last folders from earlier runs.
    const std::string home = bench::FixtureDir() + "/memory_home";
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::create_directories(home, ec);
    const std::vector<std::string> xenv = {"DISPLAY=" + displayName};
    // Only what a headless run needs: the program chooses its own rendering
    // (GTK and WebKit variables) as it does for a user.
    const std::vector<std::string> appEnv = {"DISPLAY=" + displayName, "SDL_AUDIODRIVER=dummy",
                                             "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                             "XDG_CACHE_HOME=" + home + "/.cache",
                                             "XDG_DATA_HOME=" + home + "/.local/share"};
    const pid_t app = Spawn({bin + "/Kestrova"}, appEnv, home + "/kestrova.log", bin);
    int rc = 1;
    do {
        if (app <= 0) {
            std::fprintf(stderr, "cannot start Kestrova\n");
            break;
        }
        const std::string main = FindWindow(xenv, "^Kestrova$", 30, app);
        if (main.empty()) {
            std::fprintf(stderr, "Kestrova's window did not appear (is xdotool installed?)\n");
            break;
        }
        XdoTool(xenv, {"windowsize", main, "1280", "720"});
        std::this_thread::sleep_for(10s);  // the map page and the library settle
        const Sample idle = Peak(app, 5);

        // Open file: the first title-bar button, then the chooser's location field.
        XdoTool(xenv, {"mousemove", "--window", main, "30", "42", "click", "1"});
        const std::string chooser = FindWindow(xenv, "Select a file", 15, app);
        if (chooser.empty()) {
            std::fprintf(stderr, "the file chooser did not open\n");
            break;
        }
        XdoTool(xenv, {"windowfocus", "--sync", chooser});
        XdoTool(xenv, {"key", "--window", chooser, "ctrl+l"});
        std::this_thread::sleep_for(500ms);
        XdoTool(xenv, {"type", "--delay", "10", recording});
        std::this_thread::sleep_for(300ms);
        XdoTool(xenv, {"key", "Return"});
        if (FindWindow(xenv, "^Kestrova - ", 20, app).empty()) {
            std::fprintf(stderr, "the recording did not open\n");
            break;
        }
        // Playing shows as the program's CPU.
        std::this_thread::sleep_for(3s);
        const double cpu0 = bench::ProcessCpu(app);
        const std::map<long, ThreadCpu> threads0 = ThreadsCpu(app);
        const auto t0 = std::chrono::steady_clock::now();
        const Sample playing = Peak(app, playSeconds);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cores = (bench::ProcessCpu(app) - cpu0) / wall;
        // The program's own threads: the UI thread and the toolkit's named
        // threads; the rest (unnamed, as the library's threads are) is
        // taken for the library, the desktop's two small worker threads
        // with it.
        double ui = 0, toolkit = 0, rest = 0;
        for (const auto& [tid, t] : ThreadsCpu(app)) {
            const auto before = threads0.find(tid);
            const double spent = t.cpu - (before != threads0.end() ? before->second.cpu : 0);
            if (tid == app) ui += spent;
            else if (t.name != "Kestrova") toolkit += spent;
            else rest += spent;
        }

        std::printf("recording: %s (8 channels 704x480, 25 fps, about 1 Mbit/s a channel), window 1280x720\n",
                    recording.c_str());
        // Variables of this shell that change what the program loads or how
        // it allocates: the figures hold for them only.
        for (const char* name : {"GDK_GL", "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER",
                                 "WEBKIT_WEB_RENDER_DEVICE_FILE", "GLIBC_TUNABLES"})
            if (const char* value = std::getenv(name)) std::printf("inherited: %s=%s\n", name, value);
        Print("idle, nothing open", idle);
        Print("playing 8 channels (peak)", playing);
        std::printf("playing: Kestrova used %.2f core over %.0f s%s: its UI thread %.3f, the toolkit's threads %.3f, "
                    "the library's (unnamed) threads %.3f core; program / library alone = %.2f (goal 1.15)\n",
                    cores, wall, cores < 0.1 ? " (too little: is it playing?)" : "", ui / wall, toolkit / wall,
                    rest / wall, rest > 0 ? (ui + toolkit + rest) / rest : 0.0);
        const double peak = MiB(playing.rssKb);
        std::printf("goal: Kestrova's own RSS playing 8 channels under %.0f MiB: %.1f MiB, ratio %.2f (%s)\n",
                    kGoalMiB, peak, peak / kGoalMiB, peak < kGoalMiB ? "met" : "not met");
        rc = cores < 0.1 ? 1 : 0;
    } while (false);

    std::vector<long> web = app > 0 ? Descendants(app) : std::vector<long>{};
    Stop(app);
    std::this_thread::sleep_for(500ms);
    for (long pid : web)
        if (kill(static_cast<pid_t>(pid), 0) == 0) kill(static_cast<pid_t>(pid), SIGKILL);
    Stop(xvfb);
    return rc;
}
