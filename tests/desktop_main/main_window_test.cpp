// The real main dialog driving the real playback library, in this process,
// with the file chooser and the message boxes answered by the test. The
// video panel's pixels are read back from the X server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <wx/app.h>
#include <wx/init.h>

#include <dvrgen/dvrgen.h>

#include "command_queue.h"
#include "desktop_services.h"
#include "export_dlg.h"
#include "find_play_dlg.h"
#include "language_table.h"
#include "library_binding.h"
#include "main_dlg.h"
#include "main_globals.h"
#include "message_box.h"
#include "skin_resources.h"
#include "slider_math.h"
#include "text_helpers.h"
#include "toolkit_window.h"
#include "track_dlg.h"

#include "../support/scripted_chooser.h"
#include "../support/main_window_suite.h"
#include "../support/temp_dir.h"
#include "../support/wx_test_env.h"

// Last: Xlib defines names (None, Bool, Status) that the headers above use.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Bool
#undef Status

using namespace kestrova;
namespace fs = std::filesystem;

namespace {

// ---- the toolkit for the whole run, answers of the test -------------------------------------------

const auto* const g_env = wxtest::AddWxEnvironment({.program = "desktop_main_window_test", .onStart = [] {
    SetDefaultLanguage();
}});

using wxtest::Pump;
using wxtest::PumpUntil;
using wxtest::RecordingBoxes;
using wxtest::ScriptedChooser;

// ---- command queue ---------------------------------------------------------------------------------

struct Sent {
    uint32_t command;
    uintptr_t p1;
};

TEST(CommandQueue, SendsOneCommandPerResult) {
    std::vector<Sent> sent;
    CommandQueue q([&](uint32_t c, uintptr_t p1, uint32_t, uint32_t, const char*) {
        sent.push_back({c, p1});
        return true;
    });
    q.Send(kCmdPause);
    q.Send(kCmdPlay, 1);
    q.Send(kCmdStop);
    ASSERT_EQ(sent.size(), 1u);
    q.BeginResult();
    q.EndResult(kStatusPauseDone);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].command, kCmdPlay);
    EXPECT_EQ(sent[1].p1, 1u);
    q.BeginResult();
    q.EndResult(kStatusPlayFailed);  // a failure is a result too
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].command, kCmdStop);
    q.BeginResult();
    q.EndResult(kStatusEndOfData);  // a notice answers nothing
    EXPECT_FALSE(q.Idle());
    q.BeginResult();
    q.EndResult(kStatusStopDone);
    EXPECT_TRUE(q.Idle());
}

TEST(CommandQueue, ChainStepsGoAheadInOrder) {
    std::vector<uint32_t> sent;
    CommandQueue q([&](uint32_t c, uintptr_t, uint32_t, uint32_t, const char*) {
        sent.push_back(c);
        return true;
    });
    q.Send(kCmdStop);
    q.Send(kCmdPause);  // given by the user meanwhile
    q.BeginResult();
    q.SendNext(kCmdClose);
    q.ThenNext([&] { q.SendNext(kCmdPlay); });
    q.EndResult(kStatusStopDone);
    ASSERT_EQ(sent, (std::vector<uint32_t>{kCmdStop, kCmdClose}));
    q.BeginResult();
    q.EndResult(kStatusCloseDone);
    ASSERT_EQ(sent, (std::vector<uint32_t>{kCmdStop, kCmdClose, kCmdPlay}));
    q.BeginResult();
    q.EndResult(kStatusPlayDone);
    EXPECT_EQ(sent.back(), kCmdPause);
    EXPECT_EQ(CommandQueue::CommandOfResult(kStatusCloseRefused), static_cast<int>(kCmdClose));
    EXPECT_EQ(CommandQueue::CommandOfResult(kStatusReadModeStored), static_cast<int>(kCmdReadMode));
    EXPECT_FALSE(CommandQueue::CommandReports(kCmdRefresh));
}

TEST(CommandQueue, DelaysRunOnTheTimer) {
    std::vector<uint32_t> sent;
    CommandQueue q([&](uint32_t c, uintptr_t, uint32_t, uint32_t, const char*) {
        sent.push_back(c);
        return true;
    });
    q.Send(kCmdClose, 0, 0, 0, {}, 50);
    EXPECT_TRUE(sent.empty());
    ASSERT_TRUE(PumpUntil([&] { return !sent.empty(); }, 5000));
    EXPECT_EQ(sent[0], kCmdClose);
    q.Shutdown();
    q.Send(kCmdPlay);
    EXPECT_EQ(sent.size(), 1u);
}

// ---- the dialog with the library -------------------------------------------------------------------

std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Colour of a YUV triple as the display shows it (BT.601, video range).
void YuvToRgb(const dvrgen::YuvColour& c, int rgb[3]) {
    const double y = 1.164 * (c.y - 16), u = c.u - 128.0, v = c.v - 128.0;
    rgb[0] = std::clamp(static_cast<int>(y + 1.596 * v), 0, 255);
    rgb[1] = std::clamp(static_cast<int>(y - 0.813 * v - 0.391 * u), 0, 255);
    rgb[2] = std::clamp(static_cast<int>(y + 2.018 * u), 0, 255);
}

struct Picture {
    int w = 0, h = 0;
    std::vector<uint32_t> px;  // 0xRRGGBB
    bool ok() const { return w > 0 && h > 0; }
    bool operator==(const Picture&) const = default;
};

Picture ReadWindow(unsigned long xid) {
    Picture p;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return p;
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, xid, &a) && a.width > 0 && a.height > 0 && a.map_state == IsViewable) {
        XImage* img = XGetImage(d, xid, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        if (img) {
            p.w = a.width;
            p.h = a.height;
            p.px.resize(static_cast<size_t>(p.w) * p.h);
            auto shiftOf = [](unsigned long mask) {
                int s = 0;
                while (mask && !(mask & 1)) {
                    mask >>= 1;
                    ++s;
                }
                return s;
            };
            const int rs = shiftOf(img->red_mask), gs = shiftOf(img->green_mask), bs = shiftOf(img->blue_mask);
            for (int y = 0; y < p.h; ++y)
                for (int x = 0; x < p.w; ++x) {
                    const unsigned long v = XGetPixel(img, x, y);
                    const uint32_t r = (v & img->red_mask) >> rs, g = (v & img->green_mask) >> gs,
                                   b = (v & img->blue_mask) >> bs;
                    p.px[static_cast<size_t>(y) * p.w + x] = (r << 16) | (g << 8) | b;
                }
            XDestroyImage(img);
        }
    }
    XCloseDisplay(d);
    return p;
}

// The channel whose colour is nearest to the average of a small block.
int NearestChannel(const Picture& p, int cx, int cy, double* distance) {
    long sum[3] = {0, 0, 0};
    int n = 0;
    for (int y = cy - 2; y <= cy + 2; ++y)
        for (int x = cx - 2; x <= cx + 2; ++x) {
            if (x < 0 || y < 0 || x >= p.w || y >= p.h) continue;
            const uint32_t v = p.px[static_cast<size_t>(y) * p.w + x];
            sum[0] += (v >> 16) & 0xFF;
            sum[1] += (v >> 8) & 0xFF;
            sum[2] += v & 0xFF;
            ++n;
        }
    if (n == 0) return -1;
    int best = -1;
    double bestD = 1e9;
    const auto& colours = dvrgen::ChannelColours();
    for (int ch = 0; ch < 8; ++ch) {
        int rgb[3];
        YuvToRgb(colours[ch], rgb);
        double d = 0;
        for (int k = 0; k < 3; ++k) d += std::pow(static_cast<double>(sum[k]) / n - rgb[k], 2);
        d = std::sqrt(d);
        if (d < bestD) {
            bestD = d;
            best = ch;
        }
    }
    *distance = bestD;
    return best;
}

bool Contains(const std::vector<uint32_t>& v, uint32_t code, size_t from = 0) {
    return std::find(v.begin() + std::min(from, v.size()), v.end(), code) != v.end();
}

class MainWindow : public wxtest::MainWindowSuite {
protected:
    static void SetUpTestSuite() {
        UseTestServices();
        SetSkinResourceDir(wxString(KESTROVA_SOURCE_DIR "/desktop/res"));

        dvrgen::Recipe a;
        a.channels = 4;
        a.resCode = 6;
        a.gops = 20;
        a.carId = "KV-MAIN-1";
        a.gopVariants = 2;
        dvrgen::Recipe b = a;
        b.carId = "KV-MAIN-2";
        b.gops = 8;
        try {
            first = dvrgen::EnsureFixture(a, KESTROVA_FIXTURE_DIR, "main_window_a");
            second = dvrgen::EnsureFixture(b, KESTROVA_FIXTURE_DIR, "main_window_b");
        } catch (const std::exception& e) {
            fixtureError = e.what();
        }
        OpenMainWindow();
    }

    static void TearDownTestSuite() { CloseMainWindow(); }

    // The libraries are built with this test and the recordings made by it:
    // without them the fixture is broken, which is a failure.
    void SetUp() override {
        ASSERT_TRUE(haveLibraries) << "the playback and export libraries are missing from " KESTROVA_BIN_DIR;
        ASSERT_TRUE(fixtureError.empty()) << "no fixture: " << fixtureError;
        ASSERT_NE(dlg, nullptr);
    }


    static std::wstring Opened(const dvrgen::Manifest& m) { return W(m.dvrPath); }

    bool WaitState(int state, int ms = 15000) {
        return PumpUntil([&] { return dlg->GetPlaybackUiState() == state; }, ms);
    }

    void OpenWithChooser(const std::wstring& path, int id = IDC_BTN_FILE) {
        chooser.next = path;
        dlg->ProcessMenuCommand(id);
        chooser.next.clear();
    }

    // Opens `m` and waits until the library plays it; a refused
    // play fails the test.
    void OpenAndPlay(const dvrgen::Manifest& m) {
        const size_t from = dlg->StatusHistory().size();
        OpenWithChooser(Opened(m));
        ASSERT_TRUE(PumpUntil([&] { return dlg->GetTitle() == wxString(L"Kestrova - " + Opened(m)); }, 10000))
            << dlg->GetTitle();
        ASSERT_TRUE(PumpUntil(
            [&] {
                const auto h = dlg->StatusHistory();
                return Contains(h, kStatusPlayDone, from) || Contains(h, kStatusPlayFailed, from);
            },
            15000))
            << ::testing::PrintToString(dlg->StatusHistory());
        ASSERT_TRUE(Contains(dlg->StatusHistory(), kStatusPlayDone, from))
            << "the library refused to play: " << ::testing::PrintToString(dlg->StatusHistory());
        ASSERT_TRUE(WaitState(2)) << ::testing::PrintToString(dlg->StatusHistory());
    }

    // What the playing tests start from: a recording playing. A test may run
    // alone in a process of its own, so it gets there itself unless an
    // earlier test left the window playing.
    void EnsurePlaying() {
        if (dlg->GetPlaybackUiState() == 2) return;
        OpenAndPlay(first);
    }

    // Until the library has drawn all four cells with their colours.
    bool FourColours(Picture* shown) {
        return PumpUntil(
            [&] {
                *shown = ReadWindow(dlg->VideoWindowId());
                if (!shown->ok()) return false;
                for (int i = 0; i < 4; ++i) {
                    const int cx = (i % 2) * (shown->w / 2) + shown->w / 2 * 65 / 100;
                    const int cy = (i / 2) * (shown->h / 2) + shown->h / 2 * 60 / 100;
                    double d = 0;
                    if (NearestChannel(*shown, cx, cy, &d) != i || d > 40) return false;
                }
                return true;
            },
            10000);
    }

    static inline dvrgen::Manifest first, second;
    static inline std::string fixtureError;
};

TEST_F(MainWindow, StartsTheLibraryWithTheVideoPanelsWindow) {
    ASSERT_TRUE(dlg->IsLibraryStarted()) << (boxes.texts.empty() ? std::string() : WideToUtf8(boxes.texts.back()));
    EXPECT_NE(dlg->VideoWindowId(), 0u);
    EXPECT_EQ(dlg->GetTitle(), wxT("Kestrova"));
    EXPECT_EQ(dlg->GetStatusLabel(), Lang(StrId::IDS_STATE_READY));
    EXPECT_EQ(dlg->GetPlaybackUiState(), 0);
    EXPECT_EQ(dlg->GetLayoutCmd(), ID_SINGLE_SCREEN);
    EXPECT_TRUE(dlg->IsMapPanelShown());
    EXPECT_TRUE(dlg->IsSecondPanelShown());
    EXPECT_EQ(EventTypeName(0), Lang(StrId::IDS_STRING451));
    EXPECT_EQ(EventTypeName(4), L"");
    EXPECT_EQ(EventTypeName(14), Lang(StrId::IDS_STRING465));
    // The video panel lies where the layout puts it.
    const MainLayout& l = dlg->CurrentLayout();
    EXPECT_EQ(dlg->VideoPanel()->GetSize(), wxSize(l.video.w, l.video.h));
}

TEST_F(MainWindow, WrongNamesAndMissingIndexShowTheirMessages) {
    const fs::path dir = fs::path(KESTROVA_FIXTURE_DIR) / "main_window_bad";
    fs::create_directories(dir);
    auto touch = [&](const char* name) {
        std::ofstream(dir / name) << "x";
        return W((dir / name).string());
    };
    const std::wstring lone = touch("lonely.dvr");  // no index beside it
    const std::wstring mixed = touch("mixed.Dvr");
    const std::wstring upper = touch("upper.DVR");
    touch("upper.INX");  // an index only in capitals: accepted, the library then judges the pair
    struct Case {
        std::wstring path;
        const wchar_t* box;
    } cases[] = {
        {W((dir / "noext").string()), L"error1"},
        {mixed, L"error2"},
        {W((dir / "clip.avi").string()), L"error2"},
        {lone, L"Error3"},
    };
    for (const Case& c : cases) {
        boxes.texts.clear();
        OpenWithChooser(c.path);
        PumpUntil([] { return !boxes.texts.empty(); }, 3000);
        ASSERT_EQ(boxes.texts.size(), 1u) << WideToUtf8(c.path);
        EXPECT_EQ(boxes.texts[0], c.box);
        EXPECT_EQ(dlg->GetTitle(), wxT("Kestrova"));
        EXPECT_EQ(dlg->GetPlaybackUiState(), 0);
    }
    // x.DVR with x.INX gets past the name checks to the library, which refuses
    // this one-byte file: no title, no state.
    boxes.texts.clear();
    OpenWithChooser(upper);
    PumpUntil([] { return dlg->CommandsIdle(); }, 3000);
    Pump(300);
    EXPECT_EQ(dlg->GetPlaybackUiState(), 0);
    for (const auto& t : boxes.texts) EXPECT_NE(t, L"Error3");
    // A cancelled chooser changes nothing.
    OpenWithChooser(L"");
    EXPECT_EQ(dlg->GetTitle(), wxT("Kestrova"));
}

TEST_F(MainWindow, PlayWithNothingOpenSendsNothing) {
    EXPECT_EQ(dlg->OnPlayPause(), -1);
    EXPECT_EQ(dlg->OnFastForward(), -1);
    EXPECT_EQ(dlg->OnOpenExportDialog(), -1);
    EXPECT_TRUE(dlg->CommandsIdle());
    // A double click in the video area with nothing open does nothing.
    dlg->ToggleFullScreenAt(dlg->VideoPanel()->GetScreenRect().GetPosition() + wxPoint(5, 5));
    EXPECT_EQ(lib::zTellFullScreenIdx() > 0, false);
}

TEST_F(MainWindow, OpensAFileAndPlaysIt) {
    ASSERT_NO_FATAL_FAILURE(OpenAndPlay(first));
    EXPECT_EQ(dlg->GetStatusLabel(), Lang(StrId::IDS_STATE_PLAYING));
    EXPECT_TRUE(dlg->IsPlaying());
    EXPECT_TRUE(dlg->PlayBar()->ShowsPausePicture());
    EXPECT_EQ(dlg->PlayBar()->GetUiState(), 2);
}

TEST_F(MainWindow, VideoPanelShowsTheFourChannelsInTheirCells) {
    ASSERT_NO_FATAL_FAILURE(EnsurePlaying());
    Picture shown;
    EXPECT_TRUE(FourColours(&shown)) << "picture " << shown.w << "x" << shown.h;
}

TEST_F(MainWindow, PauseFreezesThePicture) {
    ASSERT_NO_FATAL_FAILURE(EnsurePlaying());
    ASSERT_EQ(dlg->OnPlayPause(), 0);
    ASSERT_TRUE(WaitState(3));
    EXPECT_EQ(dlg->GetStatusLabel(), Lang(StrId::IDS_STATE_PAUSE));
    EXPECT_FALSE(dlg->PlayBar()->ShowsPausePicture());
    Pump(400);
    const Picture a = ReadWindow(dlg->VideoWindowId());
    Pump(1200);
    const Picture b = ReadWindow(dlg->VideoWindowId());
    ASSERT_TRUE(a.ok());
    EXPECT_TRUE(a == b) << "the picture moved while paused";
    ASSERT_EQ(dlg->OnPlayPause(), 0);  // play again with the configured audio channel
    ASSERT_TRUE(WaitState(2));
}

TEST_F(MainWindow, SliderSeeksThroughTheTimeIndex) {
    ASSERT_NO_FATAL_FAILURE(EnsurePlaying());
    size_t from = dlg->StatusHistory().size();
    dlg->OnSliderPressed(IDC_SEEK_SLIDER, 0);
    EXPECT_EQ(dlg->Session().sliderDragging.load(), 1);
    dlg->OnSliderReleased(IDC_SEEK_SLIDER, 75);
    EXPECT_EQ(dlg->Session().sliderDragging.load(), 0);
    ASSERT_TRUE(PumpUntil([&] { return Contains(dlg->StatusHistory(), kStatusSeekDone, from); }, 10000));
    // Where the library now reads lies at or past the GOP of the unit the
    // slider named (about three quarters into the recording).
    EXPECT_GE(lib::zTellp(), first.units.at(first.units.size() / 2).offset);

    // While paused the seek starts play first and goes out on its result.
    ASSERT_EQ(dlg->OnPlayPause(), 0);
    ASSERT_TRUE(WaitState(3));
    from = dlg->StatusHistory().size();
    dlg->OnSliderReleased(IDC_SEEK_SLIDER, 0);
    ASSERT_TRUE(PumpUntil([&] { return Contains(dlg->StatusHistory(), kStatusSeekDone, from); }, 10000));
    const auto h = dlg->StatusHistory();
    const auto play = std::find(h.begin() + from, h.end(), 7u);
    const auto seek = std::find(h.begin() + from, h.end(), 19u);
    EXPECT_LT(play, seek);
    EXPECT_EQ(dlg->GetPlaybackUiState(), 2);
    EXPECT_EQ(dlg->Session().pendingSeek.load(), 0);
    // The tooltip names a time of the recording.
    dlg->OnSliderMoved(IDC_SEEK_SLIDER, 100);
    EXPECT_EQ(dlg->SliderToolTipText().size(), 19u);
}

// After a slider seek the labels show the new time within 250 ms of the
// picture. The picture's moment is when the library hands over the vehicle
// data of the first GOP at the new place, which it does just before it draws
// that GOP's pictures.
TEST_F(MainWindow, LabelsFollowASeekWithThePicture) {
    ASSERT_NO_FATAL_FAILURE(EnsurePlaying());
    ASSERT_TRUE(PumpUntil([] { return !dlg->GetTimeLabel().empty(); }, 5000));
    ASSERT_GE(first.gops.size(), 10u);
    const uint32_t firstTime = first.gops.front().time, lastTime = first.gops.back().time;
    auto shownTime = [] { return FrameInfoData.Copy().time; };
    // Away from where it plays now: to the start, or towards the end.
    const bool toEnd = shownTime() < (firstTime + lastTime) / 2;
    const int position = toEnd ? 75 : 0;
    uint64_t offset = 0;
    ASSERT_TRUE(SliderSeekTarget(position, 0, 100, LibraryTimeIndex(), &offset));
    const auto gop = std::find_if(first.gops.begin(), first.gops.end(),
                                  [&](const dvrgen::GopEntry& g) { return g.fileOffset == offset; });
    ASSERT_NE(gop, first.gops.end()) << "the slider names no GOP: " << offset;
    const uint32_t target = gop->time;
    // The GOP sought or the one after it (the picture may have moved on).
    auto atTarget = [&](uint32_t t) { return t == target || t == target + 1; };
    std::vector<std::wstring> targetTexts;
    for (uint32_t t = target; t <= target + 1; ++t) targetTexts.push_back(EpochToText(t));
    auto labelAtTarget = [&] {
        const std::wstring label = dlg->GetTimeLabel();
        return std::find(targetTexts.begin(), targetTexts.end(), label) != targetTexts.end();
    };
    ASSERT_FALSE(labelAtTarget());

    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> picture, label;
    dlg->OnSliderPressed(IDC_SEEK_SLIDER, position);
    dlg->OnSliderReleased(IDC_SEEK_SLIDER, position);
    const bool both = PumpUntil(
        [&] {
            const auto now = Clock::now();
            if (!picture && atTarget(shownTime())) picture = now;
            if (!label && labelAtTarget()) label = now;
            return picture && label;
        },
        10000);
    ASSERT_TRUE(picture.has_value()) << "the library never played at the new place";
    ASSERT_TRUE(both) << "the time label never showed the new place: " << WideToUtf8(dlg->GetTimeLabel());
    const auto lag = std::chrono::duration_cast<std::chrono::milliseconds>(*label - *picture).count();
    RecordProperty("label_lag_ms", static_cast<int>(lag));
    EXPECT_LE(lag, 250) << "the labels followed the picture after " << lag << " ms";
    // The same pass gave the GPS line and the speed.
    EXPECT_FALSE(dlg->GetGpsLabel().empty());
    EXPECT_FALSE(dlg->GetSpeedLabel().empty());
}

TEST_F(MainWindow, StopShowsOpenedAndClearsTheLabels) {
    ASSERT_NO_FATAL_FAILURE(EnsurePlaying());
    PumpUntil([] { return !dlg->GetTimeLabel().empty(); }, 4000);
    ASSERT_EQ(dlg->OnStopPlay(), 0);
    ASSERT_TRUE(WaitState(1));
    EXPECT_EQ(dlg->GetStatusLabel(), Lang(StrId::IDS_STATE_OPENED));
    // A display pass that was under way may show its frame once more; the
    // reset pass that follows empties the labels again.
    PumpUntil([] { return dlg->GetTimeLabel().empty() && dlg->GetPlateLabel().empty() && dlg->GetGpsLabel().empty(); },
              3000);
    EXPECT_EQ(dlg->GetTimeLabel(), L"");
    EXPECT_EQ(dlg->GetPlateLabel(), L"");
    EXPECT_EQ(dlg->GetGpsLabel(), L"");
    EXPECT_FALSE(dlg->IsPlaying());
    EXPECT_EQ(dlg->GetTitle(), wxString(L"Kestrova - " + Opened(first)));  // still open
}

TEST_F(MainWindow, EndOfDataPlaysAgainFromTheStart) {
    if (dlg->GetPlaybackUiState() != 1) {  // not yet stopped with a recording open
        ASSERT_NO_FATAL_FAILURE(EnsurePlaying());
        ASSERT_EQ(dlg->OnStopPlay(), 0);
        ASSERT_TRUE(WaitState(1));
    }
    const size_t from = dlg->StatusHistory().size();
    ASSERT_EQ(dlg->OnPlayPause(), 0);  // play from the stopped state
    ASSERT_TRUE(WaitState(2));
    ASSERT_TRUE(PumpUntil([&] { return Contains(dlg->StatusHistory(), kStatusEndOfData, from); }, 60000));
    const size_t end = dlg->StatusHistory().size();
    ASSERT_TRUE(PumpUntil(
        [&] {
            const auto h = dlg->StatusHistory();
            return Contains(h, kStatusStopDone, end - 1) && Contains(h, kStatusPlayDone, end);
        },
        15000));
    EXPECT_EQ(dlg->GetPlaybackUiState(), 2);
    EXPECT_EQ(dlg->Session().replayAfterStop.load(), 0);
}

TEST_F(MainWindow, StopDuringTheReplayAtTheEndEndsStopped) {
    if (dlg->GetPlaybackUiState() != 1) {  // not yet stopped with a recording open
        ASSERT_NO_FATAL_FAILURE(EnsurePlaying());
        ASSERT_EQ(dlg->OnStopPlay(), 0);
        ASSERT_TRUE(WaitState(1));
    }
    const size_t from = dlg->StatusHistory().size();
    ASSERT_EQ(dlg->OnPlayPause(), 0);
    ASSERT_TRUE(WaitState(2));
    ASSERT_TRUE(PumpUntil([&] { return Contains(dlg->StatusHistory(), kStatusEndOfData, from); }, 60000));
    // The replay is under way when the user stops.
    ASSERT_TRUE(PumpUntil([] { return dlg->Session().replayAfterStop.load() == 1; }, 5000));
    const size_t end = dlg->StatusHistory().size();
    ASSERT_EQ(dlg->OnPlayBarMessage(WM_PLAY_STOP), 0);
    ASSERT_TRUE(PumpUntil(
        [&] { return Contains(dlg->StatusHistory(), kStatusStopDone, end - 1) && dlg->CommandsIdle(); }, 30000));
    EXPECT_FALSE(Contains(dlg->StatusHistory(), kStatusPlayDone, end)) << "played again after the user's stop";
    EXPECT_EQ(dlg->GetPlaybackUiState(), 1);
    EXPECT_EQ(kestrova::lib::zTellStatusType(), kStateStopped);
    EXPECT_EQ(dlg->Session().replayAfterStop.load(), 0);
}

TEST_F(MainWindow, OpeningAnotherFileWhilePlayingSwitchesToIt) {
    ASSERT_NO_FATAL_FAILURE(EnsurePlaying());
    ASSERT_EQ(dlg->GetPlaybackUiState(), 2);
    const size_t from = dlg->StatusHistory().size();
    OpenWithChooser(Opened(second), ID_OPEN_FILE);
    ASSERT_TRUE(PumpUntil([&] { return dlg->GetTitle() == wxString(L"Kestrova - " + Opened(second)); }, 15000));
    ASSERT_TRUE(WaitState(2));
    const auto h = dlg->StatusHistory();
    const auto close = std::find(h.begin() + from, h.end(), 5u);
    ASSERT_NE(close, h.end());
    EXPECT_NE(std::find(close, h.end(), 7u), h.end());
    EXPECT_EQ(dlg->GetOpenedPath(), Opened(second));
    Picture shown;
    EXPECT_TRUE(FourColours(&shown));
}

TEST_F(MainWindow, CommandsFasterThanResultsAreAllCarriedOut) {
    ASSERT_NO_FATAL_FAILURE(EnsurePlaying());
    ASSERT_EQ(dlg->GetPlaybackUiState(), 2);
    const size_t from = dlg->StatusHistory().size();
    EXPECT_EQ(dlg->OnFastForward(), 0);
    EXPECT_EQ(dlg->OnFastForward(), 0);
    EXPECT_EQ(dlg->OnFastForward(), 0);
    EXPECT_EQ(dlg->Session().fastForwardStep.load(), 3);
    dlg->OnStepForward();
    ASSERT_TRUE(PumpUntil([] { return dlg->CommandsIdle(); }, 30000));
    // Every command got its own result.
    const auto h = dlg->StatusHistory();
    const auto results = std::count_if(h.begin() + from, h.end(), [](uint32_t c) {
        return c == 14 || c == 15 || c == 10 || c == 11;
    });
    EXPECT_EQ(results, 4);
    ASSERT_EQ(dlg->OnPlayPause(), 0);
    ASSERT_TRUE(WaitState(2));
}

TEST_F(MainWindow, DoubleClickShowsOneChannelAndBack) {
    ASSERT_NO_FATAL_FAILURE(EnsurePlaying());
    const wxRect r = dlg->VideoPanel()->GetScreenRect();
    dlg->ToggleFullScreenAt(r.GetPosition() + wxPoint(r.width * 3 / 4, r.height / 4));  // cell 2
    EXPECT_EQ(lib::zTellFullScreenIdx(), 2);
    dlg->ToggleFullScreenAt(r.GetPosition() + wxPoint(5, 5));
    EXPECT_EQ(lib::zTellFullScreenIdx(), 0);
}

TEST_F(MainWindow, UnitsAndLayoutCommands) {
    dlg->ProcessMenuCommand(ID_SPEED_MPH);
    EXPECT_EQ(dlg->GetSpeedUnitCmd(), ID_SPEED_MPH);
    EXPECT_EQ(dlg->GetSpeedUnit(), 1);
    dlg->ProcessMenuCommand(ID_SPEED_KMH);
    EXPECT_EQ(dlg->GetSpeedUnit(), 0);
    dlg->ProcessMenuCommand(ID_TEMPERATURE_F);
    EXPECT_EQ(dlg->GetTemperatureUnitCmd(), ID_TEMPERATURE_F);
    dlg->ProcessMenuCommand(ID_TEMPERATURE_C);
    dlg->ProcessMenuCommand(IDC_BTN_MAP);
    EXPECT_FALSE(dlg->IsMapPanelShown());
    EXPECT_EQ(dlg->VideoPanel()->GetSize().x, dlg->CurrentLayout().video.w);
    dlg->ProcessMenuCommand(IDC_BTN_MAP_PANEL);
    EXPECT_TRUE(dlg->IsMapPanelShown());
    dlg->ProcessMenuCommand(IDC_BTN_DASH_PANEL);
    EXPECT_FALSE(dlg->IsSecondPanelShown());
    dlg->ProcessMenuCommand(IDC_BTN_DASH_PANEL);
    // Double screen twice moves the map target away and back.
    dlg->ProcessMenuCommand(ID_DOUBLE_SCREEN);
    EXPECT_FALSE(dlg->IsMapPanelShown());
    dlg->ProcessMenuCommand(ID_DOUBLE_SCREEN);
    EXPECT_TRUE(dlg->IsMapPanelShown());
    EXPECT_EQ(dlg->GetLayoutCmd(), ID_DOUBLE_SCREEN);
}

// Laying the window out again while a recording plays keeps what its labels
// say: the status the player's state, the record labels the frame on show.
TEST_F(MainWindow, SizeEventWhilePlayingKeepsTheStatusAndTheLabels) {
    ASSERT_NO_FATAL_FAILURE(EnsurePlaying());
    ASSERT_TRUE(PumpUntil([] { return !dlg->GetTimeLabel().empty() && !dlg->GetGpsLabel().empty(); }, 5000));
    const wxSize client = dlg->GetClientSize();
    const std::wstring plate = dlg->GetPlateLabel();
    ASSERT_FALSE(plate.empty());
    auto expectKept = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(dlg->GetStatusLabel(), Lang(StrId::IDS_STATE_PLAYING));
        EXPECT_FALSE(dlg->GetTimeLabel().empty());
        EXPECT_EQ(dlg->GetPlateLabel(), plate);
        EXPECT_FALSE(dlg->GetGpsLabel().empty());
        EXPECT_FALSE(dlg->GetSpeedLabel().empty());
    };
    // The size event itself, before any display pass could fill a label again.
    wxSizeEvent size(dlg->GetSize(), dlg->GetId());
    size.SetEventObject(dlg);
    dlg->GetEventHandler()->ProcessEvent(size);
    expectKept("size event");
    // A real resize, and the panel toggles, which lay out too.
    dlg->SetClientSize(client + wxSize(120, 60));
    Pump(100);
    expectKept("resize");
    dlg->ToggleSecondPanel();
    dlg->ToggleSecondPanel();
    expectKept("panel toggles");
    dlg->SetClientSize(client);
    Pump(100);
    EXPECT_EQ(dlg->GetPlaybackUiState(), 2);
}

namespace {

// Every control the window shows lies whole inside the client area and
// inside each window it is placed in; the middle background alone runs 5
// pixels past the right edge (nothing of its own shows there).
void ExpectEveryControlWhole(wxWindow* top) {
    const wxRect client(wxPoint(0, 0), top->GetClientSize());
    std::function<void(wxWindow*, const wxRect&)> walk = [&](wxWindow* w, const wxRect& visible) {
        for (wxWindow* child : w->GetChildren()) {
            if (child->IsTopLevel() || !child->IsShown()) continue;
            const wxSize size = child->GetSize();
            if (size.x <= 0 || size.y <= 0) continue;
            const wxRect r(top->ScreenToClient(child->GetScreenPosition()), size);
            if (child->GetId() != IDC_MIDDLE) {
                EXPECT_TRUE(visible.Contains(r))
                    << "control " << child->GetId() << " (" << child->GetClassInfo()->GetClassName() << ") at "
                    << r.x << "," << r.y << " " << r.width << "x" << r.height << " outside " << visible.x << ","
                    << visible.y << " " << visible.width << "x" << visible.height;
            }
            const wxRect inner(top->ScreenToClient(child->ClientToScreen(wxPoint(0, 0))), child->GetClientSize());
            walk(child, visible.Intersect(inner));
        }
    };
    walk(top, client);
}

}  // namespace

// At the smallest size and at the size the program starts with, in each
// panel state, no control is cut: the dashboard's relay lamps R1 and R2
// included.
TEST_F(MainWindow, EveryControlWholeAtTheSmallestAndTheStartSize) {
    const wxSize before = dlg->GetClientSize();
    for (const wxSize size : {wxSize(kMinClientWidth, kMinClientHeight), wxSize(kMinClientWidth, 638)}) {
        dlg->SetClientSize(size);
        ASSERT_TRUE(PumpUntil([&] { return dlg->GetClientSize() == size; }, 3000)) << size.x << "x" << size.y;
        Pump(50);
        for (int state = 0; state < 3; ++state) {
            SCOPED_TRACE(testing::Message() << size.x << "x" << size.y << " panels " << state);
            if (state == 1) dlg->ToggleSecondPanel();  // map without dashboard
            if (state == 2) dlg->ToggleMapPanel();     // no map
            Pump(50);
            ExpectEveryControlWhole(dlg);
            // The relay lamps by name.
            if (state == 0) {
                const wxRect board(wxPoint(0, 0), dlg->Dashboard()->GetClientSize());
                EXPECT_TRUE(board.Contains(dlg->Dashboard()->Lamp(8)->GetRect()));
                EXPECT_TRUE(board.Contains(dlg->Dashboard()->Lamp(9)->GetRect()));
            }
        }
        dlg->ToggleMapPanel();
        dlg->ToggleSecondPanel();
        ASSERT_TRUE(dlg->IsMapPanelShown() && dlg->IsSecondPanelShown());
    }
    dlg->SetClientSize(before);
    Pump(100);
}

namespace {

// Stacking position of the top-level X window that holds `w` among the
// root window's children (higher is nearer the front); -1 when not found.
int StackPosition(wxWindow* w) {
    unsigned long xid = NativeWindowId(w);
    Display* d = XOpenDisplay(nullptr);
    if (!d || xid == 0) {
        if (d) XCloseDisplay(d);
        return -1;
    }
    const ::Window rootWindow = DefaultRootWindow(d);
    int position = -1;
    for (;;) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, xid, &root, &parent, &children, &n)) break;
        if (children) XFree(children);
        if (parent != rootWindow) {
            xid = parent;
            continue;
        }
        ::Window* top = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, rootWindow, &root, &parent, &top, &count)) {
            for (unsigned int i = 0; i < count; ++i)
                if (top[i] == xid) position = static_cast<int>(i);
            if (top) XFree(top);
        }
        break;
    }
    XCloseDisplay(d);
    return position;
}

}  // namespace

// A tool dialog left open behind the main window (as after the export's
// finish message) comes to the front when its command is given again,
// keeping what it shows.
TEST_F(MainWindow, ToolCommandsBringTheirOpenDialogToTheFront) {
    ASSERT_NO_FATAL_FAILURE(EnsurePlaying());
    const struct {
        const char* name;
        std::function<void()> command;
        std::function<wxWindow*()> dialog;
    } cases[] = {
        {"export", [] { ASSERT_EQ(dlg->OnPlayBarMessage(WM_OPEN_EXPORT_DIALOG), 0); },
         [] { return static_cast<wxWindow*>(dlg->ExportDialog()); }},
        {"find and play", [] { dlg->ProcessMenuCommand(ID_FIND_AND_PLAY); },
         [] { return static_cast<wxWindow*>(dlg->FindDialog()); }},
        {"track drawing", [] { dlg->ProcessMenuCommand(ID_DRAW_PATH); },
         [] { return static_cast<wxWindow*>(dlg->TrackDialog()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.Clear();
        c.command();
        wxWindow* tool = c.dialog();
        ASSERT_NE(tool, nullptr);
        ASSERT_TRUE(tool->IsShown()) << ::testing::PrintToString(boxes.Texts().size());
        ASSERT_TRUE(PumpUntil([&] { return StackPosition(tool) > StackPosition(dlg); }, 3000));
        dlg->Raise();
        ASSERT_TRUE(PumpUntil([&] { return StackPosition(dlg) > StackPosition(tool); }, 3000));
        c.command();
        EXPECT_TRUE(tool->IsShown());
        EXPECT_TRUE(PumpUntil([&] { return StackPosition(tool) > StackPosition(dlg); }, 3000))
            << "still behind the main window";
        EXPECT_TRUE(boxes.Texts().empty());
        tool->Hide();
    }
}

// Without a readable drive the HDD and SD buttons say what is missing: a
// drive that could be a DVR disk or card but cannot be read asks for read
// permission; a system disk that cannot be read (every user's lot on an
// ordinary desktop) does not, and with nothing else the drive is missing.
// The trees are those of the media tests: no node under dev, so no user can
// open the drive. The recording that plays goes on.
TEST_F(MainWindow, RefusedDeviceSearchSaysWhyAndLeavesTheRecordingPlaying) {
    ASSERT_NO_FATAL_FAILURE(EnsurePlaying());
    ASSERT_EQ(dlg->GetPlaybackUiState(), 2);
    const testsupport::TempDir tree;
    ASSERT_FALSE(tree.Path().empty());
    auto write = [](const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    };
    // A drive under sys/block (device numbers major:0, its partitions 1 and 2
    // major:1 and major:2) and no node under dev; `mounted` names the folder
    // its first partition is mounted on (empty: not mounted).
    auto drive = [&](const fs::path& root, const std::string& name, const std::string& part, int major, bool removable,
                     const std::string& mounted) {
        const fs::path dev = root / "sys" / "block" / name;
        write(dev / "size", "8192\n");
        write(dev / "removable", removable ? "1\n" : "0\n");
        write(dev / "dev", std::to_string(major) + ":0\n");
        for (int n = 1; n <= 2; ++n) {
            write(dev / (name + part + std::to_string(n)) / "partition", std::to_string(n) + "\n");
            write(dev / (name + part + std::to_string(n)) / "dev", std::to_string(major) + ":" + std::to_string(n) + "\n");
        }
        if (mounted.empty()) return;
        fs::create_directories(root / mounted);
        std::ofstream(root / "mountinfo", std::ios::app) << "30 1 " << major << ":1 / " << (root / mounted).string()
                                                         << " rw - ext4 /dev/" << name << part << "1 rw\n";
    };
    enum Tree { SystemDisk, RemovableDrive, SdCard, DvrDisk };
    const struct {
        const char* name;
        std::vector<Tree> drives;
        RawDeviceAccess access;
        StrId text;
    } cases[] = {
        {"none", {}, RawDeviceAccess::NoDevice, StrId::IDS_STRING418},
        {"system-disk", {SystemDisk}, RawDeviceAccess::NoDevice, StrId::IDS_STRING418},
        {"removable", {SystemDisk, RemovableDrive}, RawDeviceAccess::NotReadable, StrId::IDS_STRING417},
        {"sd-card", {SystemDisk, SdCard}, RawDeviceAccess::NotReadable, StrId::IDS_STRING417},
        {"dvr-disk", {SystemDisk, DvrDisk}, RawDeviceAccess::NotReadable, StrId::IDS_STRING417},
    };
    const size_t from = dlg->StatusHistory().size();
    const uint8_t closeAfterStop = dlg->Session().closeAfterStop.load();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = fs::path(tree.Path()) / c.name;
        fs::create_directories(root / "sys" / "block");
        fs::create_directories(root / "dev");
        write(root / "mountinfo", "23 1 0:21 / /proc rw - proc proc rw\n");
        write(root / "sys" / "block" / "ram0" / "size", "100\n");  // not a drive the search reads
        for (Tree t : c.drives) {
            switch (t) {
            case SystemDisk: drive(root, "sda", "", 8, false, "rootfs"); break;
            case RemovableDrive: drive(root, "sdb", "", 65, true, ""); break;
            // The kernel leaves an SD card's removable flag clear.
            case SdCard: drive(root, "mmcblk0", "p", 179, false, ""); break;
            case DvrDisk:
                drive(root, "sdc", "", 66, false, "dvr-index");
                write(root / "dvr-index" / "timeindex", "index");
                break;
            }
        }
        const platform::DeviceProbeRoots roots{(root / "sys").string(), (root / "dev").string(),
                                               (root / "mountinfo").string()};
        EXPECT_EQ(ProbeRawDeviceAccess(roots), c.access);
        SetDeviceProbeRootsForTesting(&roots);
        boxes.Clear();
        for (int id : {IDC_BTN_HDD, IDC_BTN_SD, ID_SEARCH_HDD, ID_SEARCH_SD}) dlg->ProcessMenuCommand(id);
        EXPECT_EQ(boxes.Texts(), std::vector<std::wstring>(4, Lang(c.text)));
        SetDeviceProbeRootsForTesting(nullptr);
    }
    // No stop was sent (unless the recording reached its end and played
    // again): it plays on.
    Pump(800);
    if (!Contains(dlg->StatusHistory(), kStatusEndOfData, from)) {
        EXPECT_FALSE(Contains(dlg->StatusHistory(), kStatusStopDone, from));
    }
    EXPECT_EQ(dlg->GetPlaybackUiState(), 2);
    EXPECT_TRUE(dlg->IsPlaying());
    EXPECT_EQ(dlg->Session().closeAfterStop.load(), closeAfterStop);
    EXPECT_EQ(Lang(StrId::IDS_STRING418), L"No DVR disk or SD card was found.");
    EXPECT_EQ(Lang(StrId::IDS_STRING417),
              L"No readable DVR disk or SD card: reading one needs read permission on its device.");
}

TEST_F(MainWindow, ClosingWhilePlayingEndsQuickly) {
    ASSERT_NO_FATAL_FAILURE(EnsurePlaying());
    ASSERT_EQ(dlg->GetPlaybackUiState(), 2);
    const auto t0 = std::chrono::steady_clock::now();
    dlg->Close();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 2000);
    EXPECT_FALSE(dlg->IsLibraryStarted());
    EXPECT_FALSE(dlg->IsShown());
    EXPECT_EQ(dlg->Session().progressRun.load(), 0);
    EXPECT_EQ(dlg->Session().infoRun.load(), 0);
    // Nothing the library might still have posted reaches the window.
    const size_t seen = dlg->StatusHistory().size();
    Pump(300);
    EXPECT_EQ(dlg->StatusHistory().size(), seen);
}

// Destroyed while playing, without a close first: the library and the
// window's threads end before the window goes, and nothing they queued
// reaches it afterwards.
TEST_F(MainWindow, DestroyedWhilePlayingWithoutClose) {
    ASSERT_NO_FATAL_FAILURE(EnsurePlaying());
    Pump(600);  // vehicle data and map updates are on their way
    dlg->Destroy();
    EXPECT_FALSE(dlg->IsLibraryStarted());
    EXPECT_EQ(dlg->Session().progressRun.load(), 0);
    EXPECT_EQ(dlg->Session().infoRun.load(), 0);
    dlg = nullptr;
    Pump(800);
}

}  // namespace
