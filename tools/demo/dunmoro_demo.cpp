// Plays one recording through libDunmoro and prints every callback.
//   dunmoro_demo <file.dvr> [--seconds N]
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <kestrova/dunmoro_api.h>

namespace {

// Written by the callbacks below and read by main's loop and WaitStatus; -1 until the first status
// arrives.
std::atomic<int> g_lastStatus{-1};
std::atomic<bool> g_endOfData{false};
std::atomic<bool> g_playFailed{false};
std::atomic<int> g_frames{0};

// The two flags end main's play loop; the code is stored last so WaitStatus sees each status, and
// a later status replaces an earlier one.
void OnStatus(uint32_t code, uint32_t value) {
    std::printf("status %u (value %u)\n", code, value);
    if (code == kStatusEndOfData) g_endOfData = true;
    if (code == kStatusPlayFailed) g_playFailed = true;
    g_lastStatus = static_cast<int>(code);
    std::fflush(stdout);
}

void OnFrameInfo(uint32_t gopTime, const char* carId, const void* gps, const int32_t* g, float voltage,
                 float speed, int32_t temperature, const uint8_t*, int32_t tyreCount, const TyreRecord*, int32_t,
                 int32_t, int32_t, int32_t, int32_t, int32_t) {
    // 16 bytes of car id plus a terminator, since the id need not end in NUL; unprintable bytes
    // become '?', while NULs stay and end the printed text.
    char id[17] = {};
    if (carId) std::memcpy(id, carId, 16);
    for (char& c : id)
        if (c && (c < 0x20 || c > 0x7e)) c = '?';
    // Same treatment for the 28 GPS bytes.
    char gpsText[29] = {};
    if (gps) std::memcpy(gpsText, gps, 28);
    for (char& c : gpsText)
        if (c && (c < 0x20 || c > 0x7e)) c = '?';
    // A null g-sensor pointer prints as 0/0/0.
    std::printf("frame time %u car \"%s\" speed %.1f km/h volt %.1f temp %d g %d/%d/%d tyres %d gps \"%s\"\n", gopTime,
                id, speed, voltage, temperature, g ? g[0] : 0, g ? g[1] : 0, g ? g[2] : 0, tyreCount, gpsText);
    std::fflush(stdout);
    // Counts frame-info callbacks; main reports this count as GOPs played.
    ++g_frames;
}

void OnDevice(uint32_t type, const char* path, uint32_t state) {
    std::printf("device type %u path %s state %u\n", type, path ? path : "(none)", state);
}

void OnReserved(uint32_t, uint32_t, uint32_t, uint32_t) {}
void OnExtract(int32_t, uint32_t, const uint8_t*, uint32_t, fmData*) {}

void OnMessage(uint32_t code, uint32_t err, uint32_t value) {
    std::printf("message %u (error %u, value %u)\n", code, err, value);
    std::fflush(stdout);
}

// Polls every 10 ms for ms/10 rounds: 5000 gives 500 checks, and a value below 10 checks nothing
// and returns false.
bool WaitStatus(int code, int ms) {
    for (int i = 0; i < ms / 10; ++i) {
        if (g_lastStatus == code) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file.dvr> [--seconds N]\n", argv[0]);
        return 2;
    }
    std::string data = argv[1];
    int seconds = 0;
    // A "--seconds" without a following value is ignored; the last one given wins, and a
    // non-number gives 0, which means no limit.
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
    if (data.size() < 4 || data.compare(data.size() - 4, 4, ".dvr") != 0) {
        std::fprintf(stderr, "not a .dvr file: %s\n", data.c_str());
        return 2;
    }
    // The index file is the data file's sibling: "a.dvr" becomes "a.inx".
    std::string index = data.substr(0, data.size() - 4) + ".inx";

    char version[32] = {}, buildTime[32] = {}, buildDate[32] = {};
    DunmoroInfo(version, buildTime, buildDate);
    std::printf("Dunmoro %s\n", version);

    // Xlib requires this before any other Xlib call when it is used from several threads.
    XInitThreads();
    Display* display = XOpenDisplay(nullptr);
    // Stays 0 when there is no display; zInit is then handed 0.
    Window window = 0;
    if (display) {
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1280, 720, 0, 0, 0);
        XStoreName(display, window, "Dunmoro demo");
        XMapWindow(display, window);
        XSync(display, False);
    } else {
        std::printf("no X display: drawing into memory only\n");
    }

    if (!zInit(window, OnStatus, OnFrameInfo, OnDevice, OnReserved, OnExtract, OnMessage)) {
        std::fprintf(stderr, "zInit failed\n");
        return 1;
    }
    int rc = 0;
    if (!zOpen(kSourceFilePair, data.c_str(), index.c_str(), 0, 0)) {
        std::fprintf(stderr, "cannot open %s\n", data.c_str());
        rc = 1;
    } else {
        std::printf("opened: %u channels, GOP version %u, %llu bytes, %u..%u\n", zTellScreenNum(), zTellGopVersion(),
                    static_cast<unsigned long long>(zTellTotalLen()), zTellBegTime(), zTellEndTime());
        // After play starts, the loop drains X events so the window is serviced, and checks the
        // end flags every 20 ms.
        zPlayMSG(kCmdPlay, 0, 0, 0, nullptr);
        const auto start = std::chrono::steady_clock::now();
        while (!g_endOfData && !g_playFailed) {
            if (display) {
                while (XPending(display)) {
                    XEvent ev;
                    XNextEvent(display, &ev);
                }
            }
            // A time limit only applies when seconds is above 0.
            if (seconds > 0 && std::chrono::steady_clock::now() - start > std::chrono::seconds(seconds)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Stop, then close, each waiting up to 5 s for its done status; a timeout is not reported.
        zPlayMSG(kCmdStop, 0, 0, 0, nullptr);
        WaitStatus(kStatusStopDone, 5000);
        zPlayMSG(kCmdClose, 0, 0, 0, nullptr);
        WaitStatus(kStatusCloseDone, 5000);
        std::printf("played %d GOPs\n", g_frames.load());
        if (g_playFailed) {
            std::fprintf(stderr, "play failed (is there a sound device? SDL_AUDIODRIVER=dummy plays silently)\n");
            rc = 1;
        }
    }
    // The library is released before the X window and display it was given are destroyed.
    zRelease();
    if (display) {
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    return rc;
}
