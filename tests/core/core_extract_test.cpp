// Range extraction of damaged recordings through the shared library, as the
// host sees it: every GOP whose pictures can be trusted is handed over with
// all its pictures, only GOPs that start inside the range are, and every
// stretch passed over is told with where and how long it is (stage -2).
#include <gtest/gtest.h>
#include <kestrova/dunmoro_api.h>
#include <kestrova/fm_data.h>
#include <kestrova/gop_frames.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../support/gop_damage.h"
#include "../support/temp_dir.h"

namespace {

constexpr int kGops = 6;

struct Handed {
    uint32_t gopTime;
    uint32_t percent;
    int pictures;
    int32_t audioLength;
    int32_t speedRows;
};

struct Record {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<int32_t> stages;
    std::vector<Handed> gops;
    std::vector<ExtractGap> gaps;
    std::vector<uint32_t> status;
    bool ended = false;
} g_rec;

void OnExtract(int32_t stage, uint32_t a, const uint8_t* data, uint32_t len, fmData* info) {
    std::lock_guard<std::mutex> l(g_rec.lock);
    g_rec.stages.push_back(stage);
    if (stage == 1 && info != nullptr) {
        int pictures = 0;
        for (int c = 0; c < FM_MAX_CHANNELS; ++c) pictures += kestrova::HeldFrames(*info, c);
        g_rec.gops.push_back({info->gopTime, a, pictures, info->audioLength, info->speedCount});
    }
    if (stage == -2) {
        ExtractGap gap{};
        if (data != nullptr && len == sizeof gap) std::memcpy(&gap, data, sizeof gap);
        else gap.fromTime = gap.toTime = 0xFFFFFFFFu;  // a malformed notice
        g_rec.gaps.push_back(gap);
    }
    if (stage == 2 || stage == 3 || stage == -1 || stage == -3) {
        g_rec.ended = true;
        g_rec.cv.notify_all();
    }
}

void OnStatus(uint32_t code, uint32_t) {
    std::lock_guard<std::mutex> l(g_rec.lock);
    g_rec.status.push_back(code);
    g_rec.cv.notify_all();
}

class DamagedExtract : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        manifest_ = new dvrgen::Manifest(
            dvrgen::EnsureFixture(gopdamage::Recipe(kGops), KESTROVA_FIXTURE_DIR, "core_extract_damage"));
        ASSERT_TRUE(zInit(0, OnStatus, nullptr, nullptr, nullptr, OnExtract, nullptr));
    }
    static void TearDownTestSuite() {
        zRelease();
        delete manifest_;
        manifest_ = nullptr;
    }
    static void Forget() {
        std::lock_guard<std::mutex> l(g_rec.lock);
        g_rec.stages.clear();
        g_rec.gops.clear();
        g_rec.gaps.clear();
        g_rec.status.clear();
        g_rec.ended = false;
    }

    static const dvrgen::Manifest& M() { return *manifest_; }
    // Offset of unit n (1..kGops + 1, the last is the closing unit).
    static uint64_t UnitOffset(int n) { return M().units[static_cast<size_t>(n - 1)].offset; }
    static uint32_t UnitTime(int n) { return M().units[static_cast<size_t>(n - 1)].time; }

    // Writes the recording, changed by `damage`, into a folder of its own,
    // extracts units [startUnit, endUnit) from it and waits for the end.
    static void Extract(const std::function<void(std::vector<uint8_t>&)>& damage, int startUnit, int endUnit) {
        Forget();
        testsupport::TempDir dir;
        ASSERT_FALSE(dir.Path().empty());
        std::vector<uint8_t> dvr = testsupport::ReadFile(M().dvrPath);
        ASSERT_EQ(dvr.size(), M().dvrSize);
        damage(dvr);
        const std::string dvrPath = dir.File("r.dvr");
        std::ofstream(dvrPath, std::ios::binary).write(reinterpret_cast<const char*>(dvr.data()),
                                                       static_cast<std::streamsize>(dvr.size()));
        std::filesystem::copy_file(M().inxPath, dir.File("r.inx"));
        ASSERT_TRUE(zOpen(kSourceFilePair, dvrPath.c_str(), dir.File("r.inx").c_str(), 0, 0));
        const uint64_t start = UnitOffset(startUnit), end = UnitOffset(endUnit);
        // The extraction of the test before may still be winding down after
        // its last stage: a start is refused until it has.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int32_t started = -1;
        while ((started = zStartExtract(static_cast<uint32_t>(start), static_cast<uint32_t>(start >> 32),
                                        static_cast<uint32_t>(end), static_cast<uint32_t>(end >> 32))) != 0 &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(started, 0);
        std::unique_lock<std::mutex> l(g_rec.lock);
        ASSERT_TRUE(g_rec.cv.wait_for(l, std::chrono::seconds(60), [] { return g_rec.ended; }));
        g_rec.status.clear();
        l.unlock();
        zPlayMSG(kCmdClose, 0, 0, 0, nullptr);
        l.lock();
        ASSERT_TRUE(g_rec.cv.wait_for(l, std::chrono::seconds(30), [] {
            return std::find(g_rec.status.begin(), g_rec.status.end(), kStatusCloseDone) != g_rec.status.end();
        }));
    }

    static uint8_t* GopBytes(std::vector<uint8_t>& dvr, int gop) {
        return dvr.data() + M().gops[static_cast<size_t>(gop)].fileOffset;
    }

    static inline dvrgen::Manifest* manifest_ = nullptr;
};

// One process for the whole table: the library starts once.
TEST_F(DamagedExtract, SideBlockDamageHandsOverEveryGopWithAllItsPictures) {
    constexpr int kDamaged = 2;
    for (const gopdamage::Kind& kind : gopdamage::Kinds()) {
        SCOPED_TRACE(kind.name);
        Extract([&](std::vector<uint8_t>& dvr) { kind.apply(GopBytes(dvr, kDamaged), M().gops[kDamaged]); }, 1,
                kGops + 1);
        ASSERT_FALSE(HasFatalFailure());
        std::lock_guard<std::mutex> l(g_rec.lock);
        EXPECT_TRUE(g_rec.gaps.empty());
        ASSERT_FALSE(g_rec.stages.empty());
        EXPECT_EQ(g_rec.stages.back(), 2);
        ASSERT_EQ(g_rec.gops.size(), static_cast<size_t>(kGops));
        for (int i = 0; i < kGops; ++i) {
            SCOPED_TRACE(i);
            const Handed& h = g_rec.gops[static_cast<size_t>(i)];
            EXPECT_EQ(h.gopTime, M().gops[static_cast<size_t>(i)].time);
            EXPECT_EQ(h.pictures, static_cast<int>(M().gops[static_cast<size_t>(i)].frames.size()));
            const bool damaged = i == kDamaged;
            EXPECT_EQ(h.audioLength == 0, damaged && !gopdamage::KeepsSound(kind.leaves));
            EXPECT_EQ(h.speedRows == 0, damaged && !gopdamage::KeepsVehicle(kind.leaves));
        }
    }
}

// Damage that leaves GOPs out, and the stretches the host is told of.
struct LossCase {
    const char* name;
    void (*damage)(std::vector<uint8_t>& dvr, const dvrgen::Manifest& m);
    int startUnit, endUnit;       // units 1..kGops + 1
    std::vector<int> handed;      // GOPs handed over
    std::vector<std::pair<int, int>> gaps;  // [from, to) in units
};

void SetWord(std::vector<uint8_t>& dvr, const dvrgen::Manifest& m, int gop, int word, uint32_t v) {
    gopdamage::Put32(dvr.data() + m.gops[static_cast<size_t>(gop)].fileOffset + 4 * word, v);
}

// GOPs [first, last] overwritten with random bytes, as by a failing writer.
void Overwrite(std::vector<uint8_t>& dvr, const dvrgen::Manifest& m, int first, int last) {
    std::mt19937 random(28);
    const uint64_t from = m.gops[static_cast<size_t>(first)].fileOffset;
    const uint64_t to = m.gops[static_cast<size_t>(last)].fileOffset + m.gops[static_cast<size_t>(last)].storedSize;
    for (uint64_t i = from; i < to; ++i) dvr[i] = static_cast<uint8_t>(random());
}

// GOP `gop` loses its first magic, and a frame record's header of it (channel
// 1's second picture) lies on a sector boundary inside it, as records do by
// chance: carrying the GOP-wide words, it must not be taken for a GOP.
void DamageAboveAnAlignedRecord(std::vector<uint8_t>& dvr, const dvrgen::Manifest& m, int gop) {
    uint8_t* g = dvr.data() + m.gops[static_cast<size_t>(gop)].fileOffset;
    constexpr size_t kInside = 1024;
    std::memcpy(g + kInside, g, 40);
    gopdamage::Put32(g + kInside + 4, (2u << 24) | (gopdamage::Get32(g + 4) & 0xFFFFFFu));
    gopdamage::Put32(g + kInside + 8, (gopdamage::Get32(g + 8) & ~0xFu) | 1u);
    gopdamage::Put32(g, 0x000001FEu);
}

const LossCase kLossCases[] = {
    {"first_magic_damaged", [](auto& dvr, const auto& m) { SetWord(dvr, m, 2, 0, 0x000001FEu); }, 1, kGops + 1,
     {0, 1, 3, 4, 5}, {{3, 4}}},
    {"record_header_on_a_sector_boundary", [](auto& dvr, const auto& m) { DamageAboveAnAlignedRecord(dvr, m, 2); },
     1, kGops + 1, {0, 1, 3, 4, 5}, {{3, 4}}},
    {"gop_length_huge", [](auto& dvr, const auto& m) { SetWord(dvr, m, 2, 8, 0xFFFFFFFFu); }, 1, kGops + 1,
     {0, 1, 3, 4, 5}, {{3, 4}}},
    {"gop_length_13_mib", [](auto& dvr, const auto& m) { SetWord(dvr, m, 2, 8, 13u << 20); }, 1, kGops + 1,
     {0, 1, 3, 4, 5}, {{3, 4}}},
    // Read whole, but its pictures cannot be trusted: the walk refuses it.
    {"version_5", [](auto& dvr, const auto& m) { SetWord(dvr, m, 2, 1, (1u << 24) | 5u); }, 1, kGops + 1,
     {0, 1, 3, 4, 5}, {{3, 4}}},
    {"overwritten", [](auto& dvr, const auto& m) { Overwrite(dvr, m, 1, 3); }, 1, kGops + 1, {0, 4, 5}, {{2, 5}}},
    {"two_stretches", [](auto& dvr, const auto& m) {
         SetWord(dvr, m, 1, 0, 0);
         SetWord(dvr, m, 3, 8, 0xFFFFFFFFu);
     }, 1, kGops + 1, {0, 2, 4, 5}, {{2, 3}, {4, 5}}},
    // The range's only GOP is unreadable: the GOP behind the range is not
    // taken in its place, and nothing is handed over.
    {"only_gop_of_the_range", [](auto& dvr, const auto& m) { SetWord(dvr, m, 2, 0, 0); }, 3, 4, {}, {{3, 4}}},
    {"last_gop_to_the_data_end", [](auto& dvr, const auto& m) { SetWord(dvr, m, kGops - 1, 0, 0); }, kGops - 1,
     kGops + 1, {kGops - 2}, {{kGops, kGops + 1}}},
};

TEST_F(DamagedExtract, StretchesPassedOverAreToldWithTheirTimes) {
    for (const LossCase& c : kLossCases) {
        SCOPED_TRACE(c.name);
        Extract([&](std::vector<uint8_t>& dvr) { c.damage(dvr, M()); }, c.startUnit, c.endUnit);
        ASSERT_FALSE(HasFatalFailure());
        std::lock_guard<std::mutex> l(g_rec.lock);
        ASSERT_FALSE(g_rec.stages.empty());
        EXPECT_EQ(g_rec.stages.back(), 2);
        std::vector<uint32_t> handed, want;
        uint32_t lastPercent = 0;
        for (const Handed& h : g_rec.gops) {
            handed.push_back(h.gopTime);
            EXPECT_LE(h.percent, 100u);
            EXPECT_GE(h.percent, lastPercent);
            lastPercent = h.percent;
        }
        for (int g : c.handed) want.push_back(M().gops[static_cast<size_t>(g)].time);
        EXPECT_EQ(handed, want);
        ASSERT_EQ(g_rec.gaps.size(), c.gaps.size());
        const uint64_t start = UnitOffset(c.startUnit);
        for (size_t i = 0; i < c.gaps.size(); ++i) {
            SCOPED_TRACE(i);
            const ExtractGap& gap = g_rec.gaps[i];
            EXPECT_EQ(gap.fromOffset, UnitOffset(c.gaps[i].first) - start);
            EXPECT_EQ(gap.toOffset, UnitOffset(c.gaps[i].second) - start);
            EXPECT_EQ(gap.fromTime, UnitTime(c.gaps[i].first));
            EXPECT_EQ(gap.toTime, UnitTime(c.gaps[i].second));
        }
        // Each gap comes in data order between the GOPs around it.
        size_t gopsBefore = 0, gapIndex = 0;
        for (int32_t s : g_rec.stages) {
            if (s == 1) ++gopsBefore;
            if (s != -2) continue;
            ASSERT_LT(gapIndex, c.gaps.size());
            const int from = c.gaps[gapIndex++].first;
            size_t expectBefore = 0;
            for (int g : c.handed) expectBefore += g + 1 < from ? 1 : 0;
            EXPECT_EQ(gopsBefore, expectBefore);
        }
    }
}

}  // namespace
