// What the library tells about an open recording through its exported C
// interface: the car id the recording carries, a recording at a path longer
// than the old fixed limit, and snapshots of a recording whose GOPs the open
// scan refused.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <dvrgen/dvrgen.h>

#include "core/player_core.h"
#include "core/player_globals.h"
#include "playback_util.h"

namespace fs = std::filesystem;
using namespace playtest;

namespace {

const std::string kFixtures = std::string(KESTROVA_FIXTURE_DIR) + "/playback_recording";

dvrgen::Recipe SmallRecipe() {
    dvrgen::Recipe s;
    s.version = 4;
    s.channels = 4;
    s.resCode = 6;
    s.gops = 3;
    s.gopVariants = 1;
    s.crf = 40;
    s.carId = "KV-0042";
    return s;
}

class RecordingQueries : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // No window: the library draws into memory, which snapshots save.
        ASSERT_TRUE(zInit(0, OnStatus, OnFrameInfo, nullptr, nullptr, nullptr, OnMessage));
        dir_ = fs::temp_directory_path() / ("kestrova_recording_" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    static void TearDownTestSuite() {
        zRelease();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void SetUp() override { Rec().Clear(); }
    void TearDown() override {
        if (zTellOpenedType() != kSourceNone) {
            Command(kCmdStop);
            Command(kCmdClose);
        }
    }

    // A snapshot of a 640 x 360 rectangle into `path`: the command's result code.
    static uint32_t Snapshot(const std::string& path) {
        DunmoroRect rect{0, 0, 640, 360};
        Recorder& r = Rec();
        size_t before;
        {
            std::lock_guard<std::mutex> l(r.lock);
            before = r.status.size();
        }
        zPlayMSG(kCmdSnapshot, reinterpret_cast<uintptr_t>(&rect), 0, 0, path.c_str());
        std::unique_lock<std::mutex> l(r.lock);
        uint32_t got = 0;
        r.cv.wait_for(l, std::chrono::seconds(30), [&] {
            for (size_t i = before; i < r.status.size(); ++i) {
                if (r.status[i] == kStatusSnapshotFailed || r.status[i] == kStatusSnapshotDone) {
                    got = r.status[i];
                    return true;
                }
            }
            return false;
        });
        return got;
    }

    static inline fs::path dir_;
};

TEST_F(RecordingQueries, CarIdOfARecordingAtALongPath) {
    const dvrgen::Manifest m = dvrgen::EnsureFixture(SmallRecipe(), kFixtures, "car_id");
    // Two folder levels, so that no single name exceeds the file system's
    // limit while the whole path is 300 bytes and more.
    const fs::path folder = dir_ / std::string(150, 'd') / std::string(120, 'e');
    fs::create_directories(folder);
    const std::string stem = (folder / "recording").string();
    const std::string dvr = stem + ".dvr", inx = stem + ".inx";
    ASSERT_GE(dvr.size(), 300u);
    ASSERT_LT(dvr.size(), static_cast<size_t>(PATH_MAX));
    fs::copy_file(m.dvrPath, dvr, fs::copy_options::overwrite_existing);
    fs::copy_file(m.inxPath, inx, fs::copy_options::overwrite_existing);

    ASSERT_TRUE(zOpen(kSourceFilePair, dvr.c_str(), inx.c_str(), 0, 0));
    EXPECT_EQ(zTellOpenedType(), kSourceFilePair);
    EXPECT_EQ(zTellBegTime(), m.units.at(m.firstUnit - 1).time);
    char car[17];
    std::memset(car, 'x', sizeof car);
    ASSERT_EQ(zTellCarId(car), 0u);
    EXPECT_STREQ(car, "KV-0042");
    EXPECT_EQ(Command(kCmdClose), kStatusCloseDone);

    // A path beyond the system's limit is refused, the index one with a message.
    const std::string tooLong(PATH_MAX, 'a');
    Rec().Clear();
    EXPECT_FALSE(zOpen(kSourceFilePair, dvr.c_str(), tooLong.c_str(), 0, 0));
    std::lock_guard<std::mutex> l(Rec().lock);
    EXPECT_EQ(Rec().messages, std::vector<uint32_t>{kMessageIndexOpenFailed});
}

// A recording whose first 100 GOPs carry an unknown version (the open scan
// gives up on them) and whose last one is sound.
dvrgen::Recipe RefusedScanRecipe() {
    dvrgen::Recipe s = SmallRecipe();
    s.gops = 101;
    for (int g = 0; g < 100; ++g) s.badVersionGops.push_back(g);
    return s;
}

TEST_F(RecordingQueries, SnapshotAfterAPlayedGopWhenTheOpenScanRefusedEveryGop) {
    // The open scan refuses all 100 GOPs it reads; playing refuses them too
    // and plays the last one.
    const dvrgen::Manifest m = dvrgen::EnsureFixture(RefusedScanRecipe(), kFixtures, "refused_scan_101");
    // The sound format comes from the last open scan that accepted a GOP:
    // open a whole recording first, as a session would have.
    const dvrgen::Manifest whole = dvrgen::EnsureFixture(SmallRecipe(), kFixtures, "car_id");
    ASSERT_TRUE(zOpen(kSourceFilePair, whole.dvrPath.c_str(), whole.inxPath.c_str(), 0, 0));
    ASSERT_EQ(Command(kCmdClose), kStatusCloseDone);
    ASSERT_TRUE(zOpen(kSourceFilePair, m.dvrPath.c_str(), m.inxPath.c_str(), 0, 0));
    EXPECT_EQ(zTellScreenNum(), 0xFFFFFFFFu) << "the fixture should leave the open scan without a GOP";

    const std::string before = (dir_ / "before.jpg").string();
    EXPECT_EQ(Snapshot(before), kStatusSnapshotFailed);
    EXPECT_FALSE(fs::exists(before));
    EXPECT_FALSE(zSetFullScreen(1));

    ASSERT_EQ(Command(kCmdPlay), kStatusPlayDone);
    ASSERT_TRUE(Rec().WaitFor(kStatusEndOfData, 1, std::chrono::seconds(30))) << "no end notice";
    {
        std::lock_guard<std::mutex> l(Rec().lock);
        ASSERT_EQ(Rec().frames.size(), 1u) << "one GOP should have played";
    }
    const std::string after = (dir_ / "after.jpg").string();
    EXPECT_EQ(Snapshot(after), kStatusSnapshotDone);
    EXPECT_TRUE(fs::exists(after));
    EXPECT_TRUE(zSetFullScreen(1));
    EXPECT_EQ(zTellFullScreenIdx(), 1);
}

// Recordings with GOPs of an unknown version, played through the exported
// interface: the sound format and the screen count come from the first GOP
// the open's scan accepts, or else from the first GOP played.
struct DamagedCase {
    const char* name;
    std::vector<int> badGops;
    int gops;
    bool scanFindsAGop;
};

dvrgen::Recipe DamagedRecipe(const DamagedCase& c) {
    dvrgen::Recipe s = SmallRecipe();
    s.gops = c.gops;
    s.badVersionGops = c.badGops;
    return s;
}

const DamagedCase kDamaged[] = {
    {"first_middle_last_refused", {0, 2, 5}, 6, true},
    {"scan_refuses_all", {}, 101, false},
};

// Run on its own by FreshProcess.RecordingsWithRefusedGopsPlay (the case named
// by KESTROVA_DAMAGED_CASE); in a shared run it plays every case.
TEST_F(RecordingQueries, RecordingWithRefusedGopsPlays) {
    const char* only = std::getenv("KESTROVA_DAMAGED_CASE");
    int played = 0;
    for (DamagedCase c : kDamaged) {
        if (only != nullptr && std::string(only) != c.name) continue;
        SCOPED_TRACE(c.name);
        ++played;
        if (c.badGops.empty()) c.badGops = RefusedScanRecipe().badVersionGops;
        const dvrgen::Manifest m = dvrgen::EnsureFixture(DamagedRecipe(c), kFixtures, std::string("damaged_") + c.name);
        Rec().Clear();
        ASSERT_TRUE(zOpen(kSourceFilePair, m.dvrPath.c_str(), m.inxPath.c_str(), 0, 0));
        if (c.scanFindsAGop) {
            EXPECT_EQ(zTellScreenNum(), 4u);
            EXPECT_NE(zTellSampleRate(), 0u);
        }
        ASSERT_EQ(Command(kCmdPlay), kStatusPlayDone);
        ASSERT_TRUE(Rec().WaitFor(kStatusEndOfData, 1, std::chrono::seconds(60))) << "no end notice";
        std::set<uint32_t> sound;
        for (int g = 0; g < c.gops; ++g) {
            if (std::find(c.badGops.begin(), c.badGops.end(), g) == c.badGops.end()) sound.insert(m.gops[g].time);
        }
        const std::vector<FrameInfo> frames = Rec().Frames();
        ASSERT_FALSE(frames.empty()) << "nothing was played";
        EXPECT_EQ(frames.front().gopTime, *sound.begin());
        for (const FrameInfo& f : frames) EXPECT_TRUE(sound.count(f.gopTime)) << f.gopTime;
        {
            std::lock_guard<std::mutex> l(Rec().lock);
            for (uint32_t code : Rec().messages) {
                EXPECT_NE(code, static_cast<uint32_t>(kMessageAudioOpenFailed));
                EXPECT_NE(code, static_cast<uint32_t>(kMessagePlayNoAudio));
            }
        }
        // The channels of the first GOP played.
        EXPECT_EQ(zTellFullScreenIdx(), 0);
        EXPECT_NE(zTellSampleRate(), 0u);
        const std::string jpg = (dir_ / (std::string(c.name) + ".jpg")).string();
        EXPECT_EQ(Snapshot(jpg), kStatusSnapshotDone);
        EXPECT_TRUE(fs::exists(jpg));
        EXPECT_EQ(Command(kCmdStop), kStatusStopDone);
        EXPECT_EQ(Command(kCmdClose), kStatusCloseDone);
    }
    EXPECT_GT(played, 0) << "no case named " << (only ? only : "");
}

// Each case once more in a process that has opened nothing before.
TEST(FreshProcess, RecordingsWithRefusedGopsPlay) {
    for (const DamagedCase& c : kDamaged) {
        SCOPED_TRACE(c.name);
        const std::string exe = fs::read_symlink("/proc/self/exe").string();
        const std::string filter = "--gtest_filter=RecordingQueries.RecordingWithRefusedGopsPlays";
        std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>(filter.c_str()), nullptr};
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "KESTROVA_DAMAGED_CASE=", 22) != 0) env.emplace_back(*e);
        }
        env.push_back(std::string("KESTROVA_DAMAGED_CASE=") + c.name);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the fresh process failed (its output is above)";
    }
}

}  // namespace
