// Plays generated recordings from their first GOP to their end through the
// exported C interface, into a plain X window under Xvfb, with the sound going
// to SDL's disk driver: vehicle data, end notice, sound and pictures checked
// against what the generator wrote.
#include <gtest/gtest.h>

#include <atomic>

#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dvrgen/dvrgen.h>

#include "core/player_core.h"
#include "core/player_globals.h"
#include "playback_util.h"

namespace fs = std::filesystem;
using namespace playtest;
using namespace std::chrono_literals;

namespace {

constexpr int kWindowWidth = 960;
constexpr int kWindowHeight = 540;

struct Rgb {
    int r, g, b;
};

// Limited-range BT.601, as the scaler reads YV12.
Rgb YuvToRgb(const dvrgen::YuvColour& c) {
    const double y = 1.164 * (c.y - 16);
    auto clip = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0))); };
    return {clip(y + 1.596 * (c.v - 128)), clip(y - 0.392 * (c.u - 128) - 0.813 * (c.v - 128)),
            clip(y + 2.017 * (c.u - 128))};
}

int Distance(Rgb a, Rgb b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

Rgb PixelAt(const std::vector<uint8_t>& bgra, int width, int x, int y) {
    const uint8_t* p = bgra.data() + (static_cast<size_t>(y) * width + x) * 4;
    return Rgb{p[2], p[1], p[0]};
}

// The channel whose colour is nearest to the pixel.
int NearestChannel(Rgb p, int* distance) {
    int best = -1, bestD = 1 << 30;
    for (int c = 0; c < 8; ++c) {
        const int d = Distance(p, YuvToRgb(dvrgen::ChannelColours()[c]));
        if (d < bestD) best = c, bestD = d;
    }
    *distance = bestD;
    return best;
}

std::string ExpectedCaption(int channel, int w, int h, int fps) {
    char buf[64];
    if (w == 352 && h == 232) std::snprintf(buf, sizeof buf, "CH%d CIF @%d fps", channel + 1, fps);
    else if (w == 704 && h == 472) std::snprintf(buf, sizeof buf, "CH%d D1 @%d fps", channel + 1, fps);
    else std::snprintf(buf, sizeof buf, "CH%d %d x %d @%d fps", channel + 1, w, h, fps);
    return buf;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Bytes the output device received for one GOP: the kept channel at the
// stored width for linear PCM, expanded 16-bit samples for mu-law.
std::vector<uint8_t> ExpectedSound(const dvrgen::Manifest& m, int gop) {
    if (m.audioKind == 2) {
        const std::vector<int16_t> pcm = dvrgen::ExpectedChannelPcm16(m, gop, 0);
        std::vector<uint8_t> out(pcm.size() * 2);
        std::memcpy(out.data(), pcm.data(), out.size());
        return out;
    }
    // The walk keeps the second channel of interleaved sound.
    return dvrgen::ExpectedChannelAudio(m, gop, m.audioChannels > 1 ? 1 : 0);
}

class PlaybackE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr) << "needs an X display (run under xvfb-run)";
        win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, kWindowWidth, kWindowHeight, 0, 0, 0x404040);
        XSelectInput(dpy_, win_, StructureNotifyMask);
        XMapWindow(dpy_, win_);
        XEvent ev;
        do {
            XNextEvent(dpy_, &ev);
        } while (ev.type != MapNotify);
        XSync(dpy_, False);
        ASSERT_TRUE(zInit(win_, OnStatus, OnFrameInfo, nullptr, nullptr, nullptr, OnMessage));
        zDisplayOsd(1);
        ASSERT_TRUE(zSetVoiceVolume(50));  // gain 1: the samples reach the device unchanged
        dir_ = fs::temp_directory_path() / ("kestrova_play_" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    static void TearDownTestSuite() {
        zRelease();
        if (dpy_) {
            XDestroyWindow(dpy_, win_);
            XCloseDisplay(dpy_);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void SetUp() override { Rec().Clear(); }

    // Plays an open recording to its end; the sound goes to `soundFile`.
    void PlayToEnd(const std::string& soundFile, int gops) {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", soundFile.c_str(), 1);
        ASSERT_EQ(Command(kCmdPlay), kStatusPlayDone);
        ASSERT_TRUE(Rec().WaitFor(kStatusEndOfData, 1, std::chrono::seconds(20 + 5 * gops))) << "no end notice";
    }
    void StopAndClose() {
        EXPECT_EQ(Command(kCmdStop), kStatusStopDone);
        EXPECT_EQ(Command(kCmdClose), kStatusCloseDone);
    }

    // Opens a one-channel recording of `gops` GOPs of a second each, plays
    // it and returns once the first GOP was reported (or 20 s passed).
    static dvrgen::Manifest PlayUntilTheFirstGop(int gops, const std::string& name) {
        dvrgen::Recipe recipe;
        recipe.version = 4;
        recipe.channels = 1;
        recipe.resCode = 6;
        recipe.fps = 4;
        recipe.gops = gops;
        recipe.audioChannels = 1;
        const dvrgen::Manifest m = dvrgen::EnsureFixture(recipe, KESTROVA_FIXTURE_DIR, name);
        EXPECT_TRUE(zOpen(kSourceFilePair, m.dvrPath.c_str(), m.inxPath.c_str(), 0, 0));
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        EXPECT_EQ(Command(kCmdPlay), kStatusPlayDone);
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (Rec().Frames().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        return m;
    }
    static inline Display* dpy_ = nullptr;
    static inline Window win_ = 0;
    static inline fs::path dir_;
};

struct PlayCase {
    const char* name;
    int version;
    int channels;
    int resCode;
    int fps;  // 0: the version's default
    int gops;
    int audioChannels;
    int bitsCode;
};

class PlaybackCases : public PlaybackE2E, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(PlaybackCases, PlaysEveryGopWithSoundPicturesAndVehicleData) {
    const PlayCase& pc = GetParam();
    dvrgen::Recipe recipe;
    recipe.version = pc.version;
    recipe.channels = pc.channels;
    recipe.resCode = pc.resCode;
    recipe.fps = pc.fps;
    recipe.gops = pc.gops;
    recipe.audioChannels = pc.audioChannels;
    recipe.pcmBitsCode = pc.bitsCode;
    const dvrgen::Manifest m = dvrgen::EnsureFixture(recipe, KESTROVA_FIXTURE_DIR, std::string("play_") + pc.name);
    ASSERT_TRUE(zOpen(kSourceFilePair, m.dvrPath.c_str(), m.inxPath.c_str(), 0, 0));
    const std::string sound = (dir_ / (std::string(pc.name) + ".raw")).string();
    PlayToEnd(sound, pc.gops);

    // The canvas as the last GOP left it: every channel's colour in its cell,
    // with its caption.
    std::vector<uint8_t> canvas;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(ThePlayer().ForTests().Display().ReadCanvas(&canvas, &w, &h));
    ASSERT_EQ(w, kWindowWidth);
    ASSERT_EQ(h, kWindowHeight);
    const int layout = pc.channels == 8 ? 9 : pc.channels;
    int cutW = 0, cutH = 0;
    ASSERT_TRUE(dvrgen::CutSizeForRes(pc.resCode, &cutW, &cutH));
    const int shownFps = pc.version <= 3 ? m.displayFps * 2 : m.fps;
    for (int c = 0; c < pc.channels; ++c) {
        CellRect r{};
        ASSERT_TRUE(CVideoRender::CellRectFor(layout, c, w, h, &r));
        int d = 0;
        const Rgb p = PixelAt(canvas, w, r.left + r.width * 3 / 4, r.top + r.height / 2);
        EXPECT_EQ(NearestChannel(p, &d), c) << "cell " << c;
        EXPECT_LT(d, 40) << "cell " << c;
        EXPECT_EQ(ThePlayer().ForTests().Display().GetCaption(c), ExpectedCaption(c, cutW, cutH, shownFps));
        int white = 0;
        for (int y = r.top + r.height - 18; y < r.top + r.height - 2; ++y) {
            for (int x = r.left; x < r.left + 60; ++x) {
                const Rgb q = PixelAt(canvas, w, x, y);
                white += q.r > 220 && q.g > 220 && q.b > 220 ? 1 : 0;
            }
        }
        EXPECT_GT(white, 10) << "caption of cell " << c;
    }

    // One vehicle report per GOP, in order, with the generator's values.
    const std::vector<FrameInfo> frames = Rec().Frames();
    ASSERT_EQ(frames.size(), static_cast<size_t>(pc.gops));
    for (int g = 0; g < pc.gops; ++g) {
        const dvrgen::GopEntry& e = m.gops[g];
        EXPECT_EQ(frames[g].gopTime, e.time) << g;
        if (pc.version >= 1) {
            ASSERT_FALSE(e.vehicle.speed.empty());
            EXPECT_FLOAT_EQ(frames[g].speed, static_cast<float>(e.vehicle.speed[0].value)) << g;
            EXPECT_EQ(frames[g].carId, std::string(recipe.carId)) << g;
            ASSERT_TRUE(frames[g].hasGps);
            EXPECT_EQ(frames[g].latitude, e.vehicle.gps[0].lat) << g;
        }
    }

    StopAndClose();
    EXPECT_EQ(Rec().Count(kStatusEndOfData), 1);
    EXPECT_EQ(Rec().Count(kStatusRenderFailed), 0);

    // Each GOP's sound reached the device whole and in order.
    const std::vector<uint8_t> got = ReadFile(sound);
    auto from = got.begin();
    for (int g = 0; g < pc.gops; ++g) {
        const std::vector<uint8_t> want = ExpectedSound(m, g);
        ASSERT_FALSE(want.empty());
        const auto at = std::search(from, got.end(), want.begin(), want.end());
        ASSERT_NE(at, got.end()) << "sound of GOP " << g << " (" << want.size() << " bytes) not found in "
                                 << got.size() << " bytes";
        from = at + static_cast<std::ptrdiff_t>(want.size());
    }
    std::remove(sound.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, PlaybackCases,
    ::testing::Values(PlayCase{"v4_4ch_cif", 4, 4, 6, 5, 3, 1, 0}, PlayCase{"v4_8ch_d1", 4, 8, 4, 3, 2, 2, 0},
                      PlayCase{"v4_one_gop", 4, 4, 6, 4, 1, 1, 0}, PlayCase{"v4_two_gops", 4, 1, 6, 4, 2, 1, 0},
                      PlayCase{"v1_pcm16_stereo", 1, 4, 6, 0, 2, 2, 0}, PlayCase{"v1_pcm8_mono", 1, 4, 6, 0, 2, 1, 1},
                      PlayCase{"v3_pcm32", 3, 4, 6, 8, 2, 2, 2}),
    [](const ::testing::TestParamInfo<PlayCase>& i) { return std::string(i.param.name); });

// Copies a recording pair under a new stem.
dvrgen::Manifest CopyPair(const dvrgen::Manifest& m, const fs::path& stem) {
    dvrgen::Manifest c = m;
    c.dvrPath = stem.string() + ".dvr";
    c.inxPath = stem.string() + ".inx";
    fs::copy_file(m.dvrPath, c.dvrPath, fs::copy_options::overwrite_existing);
    fs::copy_file(m.inxPath, c.inxPath, fs::copy_options::overwrite_existing);
    return c;
}

TEST_F(PlaybackE2E, PicturesThatStopDecodingReportAndPlayOn) {
    dvrgen::Recipe recipe;
    recipe.version = 4;
    recipe.channels = 4;
    recipe.resCode = 6;
    recipe.fps = 5;
    recipe.gops = 3;
    recipe.audioChannels = 1;
    const dvrgen::Manifest m =
        CopyPair(dvrgen::EnsureFixture(recipe, KESTROVA_FIXTURE_DIR, "play_damage"), dir_ / "damaged");
    // Channel 0 of the middle GOP stops decoding after its second picture.
    {
        std::fstream f(m.dvrPath, std::ios::in | std::ios::out | std::ios::binary);
        const dvrgen::GopEntry& e = m.gops[1];
        for (const dvrgen::FrameEntry& fr : e.frames) {
            if (fr.channel != 0 || fr.frameNo < 3) continue;
            const std::vector<char> zeros(fr.length, 0);
            f.seekp(static_cast<std::streamoff>(e.fileOffset + fr.payloadOffset));
            f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        }
    }
    dunmoro::SetFixedWaitScale(30);
    ASSERT_TRUE(zOpen(kSourceFilePair, m.dvrPath.c_str(), m.inxPath.c_str(), 0, 0));
    PlayToEnd((dir_ / "damaged.raw").string(), recipe.gops);
    EXPECT_GE(Rec().Count(kStatusRenderFailed), 1);
    EXPECT_EQ(Rec().Frames().size(), 3u);
    StopAndClose();
    dunmoro::SetFixedWaitScale(100);
    EXPECT_EQ(Rec().Count(kStatusEndOfData), 1);
}

TEST_F(PlaybackE2E, SizeChangeAndUnknownResolutionPlayOn) {
    dvrgen::Recipe a;
    a.version = 4;
    a.channels = 4;
    a.resCode = 6;
    a.fps = 4;
    a.gops = 2;
    a.audio = false;    // a recording without sound
    a.vehicle = false;  // and without vehicle data
    dvrgen::Recipe b = a;
    b.resCode = 9;  // unknown code: the picture tells its size
    b.codedWidth = 320;
    b.codedHeight = 248;
    b.startTime = a.startTime + 10;
    const dvrgen::Manifest ma = dvrgen::EnsureFixture(a, KESTROVA_FIXTURE_DIR, "play_size_a");
    const dvrgen::Manifest mb = dvrgen::EnsureFixture(b, KESTROVA_FIXTURE_DIR, "play_size_b");
    ASSERT_EQ(ma.dvrSize % 512, 0u);

    // One pair: a's GOPs, then b's; the closing unit points behind b's data.
    const fs::path stem = dir_ / "spliced";
    {
        std::ofstream out(stem.string() + ".dvr", std::ios::binary);
        for (const std::string& p : {ma.dvrPath, mb.dvrPath}) {
            const std::vector<uint8_t> bytes = ReadFile(p);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
    }
    std::vector<uint8_t> inx = ReadFile(ma.inxPath);
    const uint32_t lastUnit = ma.lastUnit;
    ASSERT_GE(inx.size(), 16u * (lastUnit + 1));
    const uint64_t end = ma.dvrSize + mb.units.back().offset;
    std::memcpy(&inx[16 * lastUnit + 8], &end, 8);
    {
        std::ofstream out(stem.string() + ".inx", std::ios::binary);
        out.write(reinterpret_cast<const char*>(inx.data()), static_cast<std::streamsize>(inx.size()));
    }

    dunmoro::SetFixedWaitScale(30);
    ASSERT_TRUE(zOpen(kSourceFilePair, (stem.string() + ".dvr").c_str(), (stem.string() + ".inx").c_str(), 0, 0));
    PlayToEnd((dir_ / "spliced.raw").string(), 4);
    const std::vector<FrameInfo> frames = Rec().Frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].gopTime, ma.gops[0].time);
    EXPECT_EQ(frames[3].gopTime, mb.gops[1].time);
    EXPECT_FLOAT_EQ(frames[0].speed, -1.0f);  // no vehicle data
    EXPECT_EQ(Rec().Count(kStatusRenderFailed), 0);
    EXPECT_EQ(ThePlayer().ForTests().Display().GetCaption(2), ExpectedCaption(2, 320, 240, 4));
    int32_t lastWidth = 0, lastHeight = 0;
    ThePlayer().LastPictureSize(2, &lastWidth, &lastHeight);
    EXPECT_EQ(lastWidth, 320);
    EXPECT_EQ(lastHeight, 240);
    StopAndClose();
    dunmoro::SetFixedWaitScale(100);
    EXPECT_EQ(Rec().Count(kStatusEndOfData), 1);
}

TEST_F(PlaybackE2E, PauseThenPlayShowsEveryGop) {
    const dvrgen::Manifest m = PlayUntilTheFirstGop(5, "play_pause");
    // Pause after the first GOP was shown; the GOPs read ahead are read again.
    // Without a step timer the pause ends in idle: playing again reads on all the same.
    const uint32_t paused = Command(kCmdPause);
    EXPECT_TRUE(paused == kStatusPauseDone || paused == kStatusPauseFailed) << paused;
    ASSERT_EQ(Command(kCmdPlay), kStatusPlayDone);
    ASSERT_TRUE(Rec().WaitFor(kStatusEndOfData, 1, 60s));
    const std::vector<FrameInfo> frames = Rec().Frames();
    // Every GOP was reported, in order (the one shown at the pause may come twice).
    std::vector<uint32_t> times;
    for (const FrameInfo& f : frames) {
        if (times.empty() || times.back() != f.gopTime) times.push_back(f.gopTime);
    }
    ASSERT_EQ(times.size(), m.gops.size());
    for (size_t g = 0; g < times.size(); ++g) EXPECT_EQ(times[g], m.gops[g].time);
    StopAndClose();
}

TEST_F(PlaybackE2E, SeekWhilePlayingGoesOnFromTheTargetGop) {
    const dvrgen::Manifest m = PlayUntilTheFirstGop(12, "play_seek");
    ASSERT_FALSE(Rec().Frames().empty());

    // The first GOP is on show for a second, the next one is read ahead. Both
    // are dropped by the seek: the next GOP reported is the target, and play
    // goes on from it.
    constexpr size_t kTarget = 8;
    const size_t before = Rec().Frames().size();
    const uint64_t offset = m.gops[kTarget].fileOffset;
    ASSERT_EQ(Command(kCmdSeek, 0, static_cast<uint32_t>(offset), static_cast<uint32_t>(offset >> 32)), 19u);
    ASSERT_TRUE(Rec().WaitFor(kStatusEndOfData, 1, 60s));
    const std::vector<FrameInfo> frames = Rec().Frames();
    std::vector<uint32_t> after;
    for (size_t i = before; i < frames.size(); ++i) {
        if (after.empty() || after.back() != frames[i].gopTime) after.push_back(frames[i].gopTime);
    }
    std::vector<uint32_t> expected;
    for (size_t g = kTarget; g < m.gops.size(); ++g) expected.push_back(m.gops[g].time);
    EXPECT_EQ(after, expected);
    EXPECT_EQ(Rec().Count(kStatusEndOfData), 1);
    StopAndClose();
}

// Changing the fast-play speed (and between fast play on its thread and on
// the timer) keeps the last picture until the next one is drawn: the cells
// are never all black in between.
TEST_F(PlaybackE2E, FastPlaySpeedChangesKeepThePicture) {
    const dvrgen::Manifest m = PlayUntilTheFirstGop(80, "fast_speeds");
    ASSERT_FALSE(Rec().Frames().empty());
    std::vector<std::pair<int32_t, int32_t>> points;
    for (int y = 1; y < 5; ++y) {
        for (int x = 1; x < 5; ++x) points.emplace_back(kWindowWidth * x / 5, kWindowHeight * y / 5);
    }
    auto allBlack = [&points] {
        std::vector<uint32_t> rgb;
        if (!ThePlayer().ForTests().Display().ReadCanvasPixels(points, &rgb)) return true;
        return std::all_of(rgb.begin(), rgb.end(), [](uint32_t p) { return p == 0; });
    };
    struct Change {
        const char* name;
        uint32_t command;
        uintptr_t speed;
        int32_t state;
    };
    const Change changes[] = {
        {"playing to fast play", kCmdFastForward, 1, kStateFastPlay},
        {"fast play to fast forward", kCmdFastForward, 2, kStateFastForward},
        {"fast forward to fast backward", kCmdFastBackward, 1, kStateFastBackward},
        {"fast backward to fast play", kCmdFastForward, 1, kStateFastPlay},
        {"fast play to fast backward", kCmdFastBackward, 1, kStateFastBackward},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        const auto drawn = std::chrono::steady_clock::now() + 20s;
        while (allBlack() && std::chrono::steady_clock::now() < drawn) std::this_thread::sleep_for(5ms);
        ASSERT_FALSE(allBlack()) << "no picture before the change";
        std::atomic<bool> stop{false};
        std::atomic<int> blackSeen{0};
        std::thread probe([&] {
            while (!stop.load()) {
                if (allBlack()) ++blackSeen;
                std::this_thread::sleep_for(2ms);
            }
        });
        const size_t before = Rec().Frames().size();
        const uint32_t result = Command(c.command, c.speed);
        // Until the new mode has drawn its first picture.
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (Rec().Frames().size() <= before && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(50ms);  // its picture follows its report
        stop.store(true);
        probe.join();
        EXPECT_EQ(result, 2 * c.command + 5);
        EXPECT_EQ(zTellStatusType(), c.state);
        EXPECT_GT(Rec().Frames().size(), before) << "the new mode showed nothing";
        EXPECT_EQ(blackSeen.load(), 0);
    }
    StopAndClose();
}

// The decoders are reopened on a change of picture size once the render
// threads of the GOP before are through with them: the wait ends as soon as
// the last one is done, never later than its limit.
TEST(RenderThreadsWait, EndsWhenTheLastRenderThreadIsDone) {
    using Clock = std::chrono::steady_clock;
    CPlaybackPipeline& p = ThePlayer().ForTests().Pipeline();
    dunmoro::SetFixedWaitScale(100);
    auto msSince = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    };

    Clock::time_point start = Clock::now();
    EXPECT_TRUE(p.WaitRenderThreadsDone(800));  // none runs
    EXPECT_LT(msSince(start), 400);

    p.MarkRenderBusyForTests(3, true);
    std::thread finisher([&p] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        p.MarkRenderBusyForTests(3, false);  // done, and the waits woken
    });
    start = Clock::now();
    EXPECT_TRUE(p.WaitRenderThreadsDone(10000));
    const auto waited = msSince(start);
    finisher.join();
    EXPECT_GE(waited, 90);
    EXPECT_LT(waited, 5000);

    p.MarkRenderBusyForTests(5, true);  // one that never finishes: the limit ends the wait
    start = Clock::now();
    EXPECT_FALSE(p.WaitRenderThreadsDone(100));
    EXPECT_GE(msSince(start), 90);
    p.MarkRenderBusyForTests(5, false);
}

}  // namespace
