// A damaged recording played to its end through the exported C interface:
// GOPs whose sound or vehicle block is damaged are shown, and a stretch
// overwritten with random data is passed over with one read-failure notice.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <dvrgen/dvrgen.h>

#include "../support/gop_damage.h"
#include "../support/temp_dir.h"
#include "core/player_globals.h"
#include "playback_util.h"

using namespace playtest;
using namespace std::chrono_literals;

namespace {

// Linear search by name over every damage kind; an unknown name throws, so a misspelt kind ends
// the test instead of leaving the GOP undamaged.
const gopdamage::Kind& KindNamed(const std::string& name) {
    for (const gopdamage::Kind& k : gopdamage::Kinds()) {
        if (name == k.name) return k;
    }
    throw std::runtime_error("no damage kind " + name);
}

TEST(PlaybackDamage, DamagedSideBlocksPlayAndAnOverwrittenStretchIsReportedOnce) {
    const dvrgen::Manifest m =
        dvrgen::EnsureFixture(gopdamage::Recipe(8), std::string(KESTROVA_FIXTURE_DIR) + "/playback_damage", "damage8");
    std::vector<uint8_t> dvr = testsupport::ReadFile(m.dvrPath);
    ASSERT_EQ(dvr.size(), m.dvrSize);
    // Returns a reference into m.gops with no bounds check; gop(7) below needs at least eight
    // entries.
    auto gop = [&](int i) -> const dvrgen::GopEntry& { return m.gops[static_cast<size_t>(i)]; };
    // The damage is applied to the in-memory copy only, starting at the GOP's first byte; the
    // fixture on disk stays intact.
    KindNamed("sound_channels_3").apply(dvr.data() + gop(1).fileOffset, gop(1));
    KindNamed("tyres_200").apply(dvr.data() + gop(2).fileOffset, gop(2));
    // GOPs 3 to 6 overwritten while the recording plays, as by a failing writer.
    std::mt19937 random(5);
    // The range stops at GOP 7's first byte, so GOP 7 stays whole and playback can resume there.
    for (uint64_t i = gop(3).fileOffset; i < gop(7).fileOffset; ++i) dvr[i] = static_cast<uint8_t>(random());

    testsupport::TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    std::ofstream(dir.File("r.dvr"), std::ios::binary)
        .write(reinterpret_cast<const char*>(dvr.data()), static_cast<std::streamsize>(dvr.size()));
    // The index is copied unchanged, so it still points at GOPs 3 to 6.
    std::filesystem::copy_file(m.inxPath, dir.File("r.inx"));

    // Set to 10 for this test and put back to 100 at its end.
    dunmoro::SetFixedWaitScale(10);
    ASSERT_TRUE(zInit(0, OnStatus, OnFrameInfo, nullptr, nullptr, nullptr, OnMessage));
    Rec().Clear();
    ASSERT_TRUE(zOpen(kSourceFilePair, dir.File("r.dvr").c_str(), dir.File("r.inx").c_str(), 0, 0));
    EXPECT_EQ(Command(kCmdPlay), kStatusPlayDone);
    EXPECT_TRUE(Rec().WaitFor(kStatusEndOfData, 1, 60s));

    std::vector<int> shown;
    float damagedSpeed = 0;
    for (const FrameInfo& f : Rec().Frames()) {
        // The GOP time less the first GOP's time gives the index, and each run of frames from one
        // GOP adds a single entry to shown.
        const int index = static_cast<int>(f.gopTime - m.gops[0].time);
        if (shown.empty() || shown.back() != index) shown.push_back(index);
        if (index == 2) damagedSpeed = f.speed;
    }
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 7}));
    EXPECT_EQ(damagedSpeed, -1.0f) << "no vehicle data for the GOP whose vehicle block is damaged";
    // The whole overwritten stretch of four GOPs yields exactly one read-failure notice.
    EXPECT_EQ(Rec().Count(kStatusReadFailed), 1);
    EXPECT_EQ(Rec().Count(kStatusEndOfData), 1);

    EXPECT_EQ(Command(kCmdStop), kStatusStopDone);
    EXPECT_EQ(Command(kCmdClose), kStatusCloseDone);
    zRelease();
    dunmoro::SetFixedWaitScale(100);
}

}  // namespace
