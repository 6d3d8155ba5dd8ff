// Range extraction in the playback library: the stage sequences of the
// extract thread and of the range copy, the ring-aware unit walk, and the
// index handed over after the GOPs.
#include <gtest/gtest.h>

#include <kestrova/index_format.h>
#include <platform/event.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "export_test_util.h"
#include "source/file_source.h"
#include "source/source_dispatcher.h"
#include "source/source_extract.h"
#include "source/unit_ring.h"

using dunmoro::ExtractError;

namespace {

// One call of the stage callback as it was received; data holds a copy of the bytes, or stays
// empty when the callback got a null pointer, and a is checked below as a progress percentage for
// GOPs and units and as 1 for the header.
struct Stage {
    int32_t stage;
    uint32_t a;
    std::vector<uint8_t> data;
};

// Everything the stage callback received; the callback is a plain function,
// so the record is process-wide.
struct Recorder {
    std::mutex lock;
    std::vector<Stage> stages;
    // Set by RecordStage on the stages that end an extract thread's sequence (2, 3, -1, -3); stage
    // -2 does not set it, since RunExtractRange callers wait for its return instead.
    platform::Event done{true, false};
    CSourceDispatcher* stopAt = nullptr;  // StopExtract after this many stage-1 calls
    // -1 can never equal the GOP count, which starts at 1 on the first stage-1 call, so no stop is
    // requested.
    int stopAfter = -1;
    // Number of stage-1 calls since the last Reset; stopAfter is compared against it.
    int gops = 0;

    // The record outlives every test, so each test clears it, under the lock, before starting an
    // extraction.
    void Reset() {
        std::lock_guard<std::mutex> g(lock);
        stages.clear();
        done.Reset();
        stopAt = nullptr;
        stopAfter = -1;
        gops = 0;
    }
} g_rec;

// Copies the bytes so the tests can inspect them after the callback returns; a null data pointer
// records an empty vector whatever len says.
void RecordStage(int32_t stage, uint32_t a, const uint8_t* data, uint32_t len) {
    CSourceDispatcher* stop = nullptr;
    {
        std::lock_guard<std::mutex> g(g_rec.lock);
        g_rec.stages.push_back({stage, a, data ? std::vector<uint8_t>(data, data + len) : std::vector<uint8_t>{}});
        // With stopAfter 2 the second stage-1 call picks up stopAt; the pointer is taken under the
        // lock but used after it is released, so g_rec.lock is not held across the dispatcher
        // call.
        if (stage == 1 && ++g_rec.gops == g_rec.stopAfter) stop = g_rec.stopAt;
    }
    if (stop) stop->StopExtract();
    // Wakes the test thread waiting on done; every stage in this list closes a sequence in the
    // cases below.
    if (stage == 2 || stage == 3 || stage == -1 || stage == -3) g_rec.done.Set();
}

// Snapshot of the stage codes alone, in arrival order, taken under the lock so a running
// extraction cannot append mid-copy.
std::vector<int32_t> StageList() {
    std::lock_guard<std::mutex> g(g_rec.lock);
    std::vector<int32_t> out;
    for (const auto& s : g_rec.stages) out.push_back(s.stage);
    return out;
}

// Stage list shorthand: n GOPs, then the header and u units.
std::vector<int32_t> Seq(int gops, std::vector<int32_t> middle, int units, std::vector<int32_t> tail) {
    // The GOP stages come first, one stage-1 entry per GOP.
    std::vector<int32_t> v(static_cast<size_t>(gops), 1);
    v.insert(v.end(), middle.begin(), middle.end());
    // units + 1 zeros stand for the header and the units, all stage 0; with units 0 not even the
    // header is added. Example: Seq(4, {}, 5, {2}) gives 1,1,1,1,0,0,0,0,0,0,2.
    if (units > 0) v.insert(v.end(), static_cast<size_t>(units + 1), 0);
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

// Unit numbers run from 1 to kIndexUnitMax and wrap; 0 is never a unit. A range whose first is
// above its last crosses the wrap, so 0xFFFF0..3 holds kIndexUnitMax and 2 but not 4.
// UnitCount(kIndexUnitMax - 1, 2) counts kIndexUnitMax-1, kIndexUnitMax, 1, 2 = 4, and any end
// outside the ring gives 0.
TEST(UnitRing, NextPreviousRangeCount) {
    using namespace dunmoro;
    EXPECT_EQ(UnitNext(5), 6u);
    EXPECT_EQ(UnitNext(kIndexUnitMax), 1u);
    EXPECT_EQ(UnitPrev(1), kIndexUnitMax);
    EXPECT_EQ(UnitPrev(7), 6u);
    EXPECT_TRUE(UnitInRange(5, 1, 9));
    EXPECT_FALSE(UnitInRange(10, 1, 9));
    EXPECT_TRUE(UnitInRange(kIndexUnitMax, 0xFFFF0, 3));
    EXPECT_TRUE(UnitInRange(2, 0xFFFF0, 3));
    EXPECT_FALSE(UnitInRange(4, 0xFFFF0, 3));
    EXPECT_FALSE(UnitInRange(0, 1, 9));
    EXPECT_EQ(UnitCount(5, 9), 5u);
    EXPECT_EQ(UnitCount(kIndexUnitMax - 1, 2), 4u);
    EXPECT_EQ(UnitCount(0, 9), 0u);
    EXPECT_EQ(UnitCount(1, kIndexUnitMax + 1), 0u);
}

// The twelve-GOP recording is built or found once per suite and shared read-only by every test;
// manifest_ is allocated in SetUpTestSuite and freed in TearDownTestSuite.
class ExtractFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        manifest_ = new dvrgen::Manifest(
            dvrgen::EnsureFixture(exporttest::SmallRecipe(12), KESTROVA_FIXTURE_DIR, "export_extract12"));
    }
    static void TearDownTestSuite() {
        delete manifest_;
        manifest_ = nullptr;
    }
    void SetUp() override { g_rec.Reset(); }
    // Units are numbered from 1, so unit 5 is manifest_->units[4].
    static uint64_t UnitOffset(int unit) { return manifest_->units[static_cast<size_t>(unit - 1)].offset; }
    static dvrgen::Manifest* manifest_;
};
dvrgen::Manifest* ExtractFixture::manifest_ = nullptr;

struct ThreadCase {
    const char* name;
    int64_t startDelta;  // added to unit 5's offset
    // Unit whose offset ends the range; zero or negative makes end equal start.
    int endUnit;
    int stopAfter;       // -1: no stop
    bool hideData;       // the copy cannot open its data file
    std::vector<int32_t> stages;
    ExtractError error;
};

class ExtractThreadCases : public ExtractFixture, public ::testing::WithParamInterface<ThreadCase> {};

// Opens a private copy of the recording, starts the extract thread, waits for a closing stage,
// joins, then checks the stage list and the last error.
TEST_P(ExtractThreadCases, StageSequence) {
    const ThreadCase& c = GetParam();
    exporttest::TempDir dir(std::string("thr_") + c.name);
    // A private pair so the data file can be taken away under the open source.
    std::filesystem::copy_file(manifest_->dvrPath, dir.File("r.dvr"));
    // Copies both files before Open so the case can rename the data file without touching the
    // shared fixture.
    std::filesystem::copy_file(manifest_->inxPath, dir.File("r.inx"));
    CSourceDispatcher d;
    ASSERT_EQ(d.Open(kSourceFilePair, dir.File("r.dvr").c_str(), dir.File("r.inx").c_str(), 0, 0, 0, 0), 0);
    // Renamed only after Open succeeded, so the dispatcher is open while the copy later fails to
    // open the data file and reports -1.
    if (c.hideData) std::filesystem::rename(dir.File("r.dvr"), dir.File("gone.dvr"));
    // Set before StartExtract so the extract thread sees stopAt and stopAfter from its first GOP
    // on.
    if (c.stopAfter > 0) {
        std::lock_guard<std::mutex> g(g_rec.lock);
        g_rec.stopAt = &d;
        g_rec.stopAfter = c.stopAfter;
    }
    const int64_t start = static_cast<int64_t>(UnitOffset(5)) + c.startDelta;
    // An endUnit of zero or less gives an empty range, which the thread refuses with
    // kExtractBadRange.
    const int64_t end = c.endUnit > 0 ? static_cast<int64_t>(UnitOffset(c.endUnit)) : start;
    ASSERT_EQ(d.StartExtract(start, end, &RecordStage), 0);
    // The wait bounds a hung extraction to 60 s; the join that follows ensures the thread is done
    // before ExtractRunning and the stage list are checked.
    ASSERT_TRUE(g_rec.done.WaitFor(60000));
    dunmoro::StopAndJoinExtract(d);
    EXPECT_FALSE(dunmoro::ExtractRunning(d));
    EXPECT_EQ(StageList(), c.stages);
    EXPECT_EQ(dunmoro::LastExtractError(), c.error) << dunmoro::ExtractErrorName(dunmoro::LastExtractError());
    d.Close();
}

// Units 5 to 9 hold four GOPs and five units, so a normal run hands over 4 GOPs, the header, 5
// units and stage 2; stopped at the second GOP, the run still hands over the header and units but
// ends with 3. A start 512 bytes past a unit, or a failed reopen, yields a single closing stage.
const ThreadCase kThreadCases[] = {
    {"normal", 0, 9, -1, false, Seq(4, {}, 5, {2}), ExtractError::kExtractOk},
    {"stop_midway", 0, 9, 2, false, Seq(2, {}, 5, {3}), ExtractError::kExtractOk},
    {"start_not_a_unit", 512, 9, -1, false, {-3}, ExtractError::kExtractStartNotAUnit},
    {"end_not_a_unit", 0, -1, -1, false, {-3}, ExtractError::kExtractBadRange},  // start == end
    {"reopen_fails", 0, 9, -1, true, {-1}, ExtractError::kExtractReopenFailed},
};
// Test names are taken from the case names, which are already valid identifiers.
INSTANTIATE_TEST_SUITE_P(Table, ExtractThreadCases, ::testing::ValuesIn(kThreadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExtractFixture, NormalRangeHandsOverGopsHeaderAndUnitsFromTheStart) {
    CSourceDispatcher d;
    ASSERT_EQ(d.Open(kSourceFilePair, manifest_->dvrPath.c_str(), manifest_->inxPath.c_str(), 0, 0, 0, 0), 0);
    const uint64_t start = UnitOffset(5);
    const uint64_t end = UnitOffset(9);
    ASSERT_EQ(d.StartExtract(static_cast<int64_t>(start), static_cast<int64_t>(end), &RecordStage), 0);
    ASSERT_TRUE(g_rec.done.WaitFor(60000));
    dunmoro::StopAndJoinExtract(d);
    const std::vector<uint8_t> dvr = exporttest::ReadFileBytes(manifest_->dvrPath);
    std::lock_guard<std::mutex> g(g_rec.lock);
    // Four GOPs, then the header and five units (six stage-0 calls), then stage 2.
    ASSERT_EQ(g_rec.stages.size(), 4u + 6u + 1u);
    for (int i = 0; i < 4; ++i) {
        // The range's first GOP is the fifth of the recording, and its bytes must equal the data
        // file at its stored offset.
        const auto& gop = manifest_->gops[static_cast<size_t>(4 + i)];
        const Stage& s = g_rec.stages[static_cast<size_t>(i)];
        ASSERT_EQ(s.data.size(), gop.storedSize);
        EXPECT_TRUE(std::equal(s.data.begin(), s.data.end(), dvr.begin() + static_cast<long>(gop.fileOffset)));
        // Progress is the share of the range done once this GOP ends, truncated: a GOP ending
        // halfway between start and end gives 50.
        EXPECT_EQ(s.a, static_cast<uint32_t>((gop.fileOffset + gop.storedSize - start) * 100 / (end - start)));
    }
    // The handed-over index header is 16 bytes with a = 1; the word at 4 is the first unit,
    // renumbered to 1, and the word at 8 the last, 5, for units 5 to 9.
    const Stage& h = g_rec.stages[4];
    ASSERT_EQ(h.data.size(), 16u);
    EXPECT_EQ(h.a, 1u);
    EXPECT_EQ(exporttest::Le32(h.data.data()), kIndexMagic);
    EXPECT_EQ(exporttest::Le32(h.data.data() + 4), 1u);
    EXPECT_EQ(exporttest::Le32(h.data.data() + 8), 5u);
    // Unit progress steps evenly over the five units: u * 100 / 4.
    const uint32_t percents[] = {0, 25, 50, 75, 100};
    for (int u = 0; u < 5; ++u) {
        const Stage& s = g_rec.stages[static_cast<size_t>(5 + u)];
        ASSERT_EQ(s.data.size(), 16u);
        EXPECT_EQ(s.a, percents[u]);
        EXPECT_EQ(exporttest::Le32(s.data.data()), manifest_->units[static_cast<size_t>(4 + u)].time);
        // Unit offsets are rebased to the range start, so unit 5 lands at 0.
        EXPECT_EQ(exporttest::Le64(s.data.data() + 8), UnitOffset(5 + u) - start);
    }
    EXPECT_EQ(g_rec.stages.back().stage, 2);
}

TEST_F(ExtractFixture, SecondStartWhileRunningIsRefusedAndCloseLeavesTheCopyRunning) {
    CSourceDispatcher d;
    ASSERT_EQ(d.Open(kSourceFilePair, manifest_->dvrPath.c_str(), manifest_->inxPath.c_str(), 0, 0, 0, 0), 0);
    // Hold the extraction on its first GOP until the checks are done.
    static platform::Event release{true, false};
    static platform::Event holding{true, false};
    release.Reset();
    holding.Reset();
    // Blocks the extract thread on every stage-1 call until release is set, then records the stage
    // as usual.
    auto holdingStage = [](int32_t stage, uint32_t a, const uint8_t* data, uint32_t len) {
        if (stage == 1) {
            holding.Set();
            release.Wait();
        }
        RecordStage(stage, a, data, len);
    };
    // Units 2 to 6: four units apart, so five units follow the header.
    ASSERT_EQ(d.StartExtract(static_cast<int64_t>(UnitOffset(2)), static_cast<int64_t>(UnitOffset(6)), holdingStage), 0);
    ASSERT_TRUE(holding.WaitFor(60000));
    EXPECT_TRUE(dunmoro::ExtractRunning(d));
    // A second start while the first copy runs is refused with -1 and kExtractBusy.
    EXPECT_EQ(d.StartExtract(static_cast<int64_t>(UnitOffset(2)), static_cast<int64_t>(UnitOffset(6)), &RecordStage),
              -1);
    EXPECT_EQ(dunmoro::LastExtractError(), ExtractError::kExtractBusy);
    // Closing the source does not disturb the copy.
    EXPECT_EQ(d.Close(), 0);
    // Requests the stop the held copy will see once released; a second request finds nothing
    // pending and still returns 0.
    EXPECT_EQ(d.StopExtract(), 0);
    EXPECT_EQ(d.StopExtract(), 0);  // nothing left to stop
    // The held GOP is recorded, the stop takes effect, and the header and five units still follow
    // before stage 3.
    release.Set();
    ASSERT_TRUE(g_rec.done.WaitFor(60000));
    dunmoro::StopAndJoinExtract(d);
    EXPECT_EQ(StageList(), Seq(1, {}, 5, {3}));
    // Nothing open now: refused.
    EXPECT_EQ(d.StartExtract(0, 512, &RecordStage), -1);
    EXPECT_EQ(dunmoro::LastExtractError(), ExtractError::kExtractNotOpen);
}

// A dispatcher never opened: stopping and joining are harmless and starting is refused.
TEST(ExtractIdle, StopWithNothingRunning) {
    CSourceDispatcher d;
    EXPECT_EQ(d.StopExtract(), 0);
    dunmoro::StopAndJoinExtract(d);  // returns at once
    EXPECT_EQ(d.StartExtract(0, 512, &RecordStage), -1);
}

// A file source whose n-th GOP read fails once, as a bad sector would.
class FlakySource : public CFileSource {
public:
    int failOnRead = -1;
    int reads = 0;
    int32_t ReadNextGop(uint8_t* buffer, int64_t& len) override {
        // Fails without calling the file source, so the next read asks for the same GOP again.
        if (reads++ == failOnRead) return kSourceReadError;
        return CFileSource::ReadNextGop(buffer, len);
    }
};

struct RangeCase {
    const char* name;
    // Damage kind the recipe applies to GOP 11 of the recording.
    uint32_t damage;
    int failOnRead;
    int startUnit, endUnit;  // 0: closing unit
    std::vector<int32_t> stages;  // of the range copy alone
    // Return value of RunExtractRange: 0 on success, -1 on failure in these cases.
    int32_t result;
    ExtractError error;
};

class ExtractRangeCases : public ::testing::TestWithParam<RangeCase> {};

// Each case builds its own recording since the damage differs, and clears the recorder itself
// because this suite has no fixture SetUp.
TEST_P(ExtractRangeCases, StageSequence) {
    const RangeCase& c = GetParam();
    dvrgen::Recipe recipe = exporttest::SmallRecipe(12);
    recipe.damage = c.damage;
    recipe.damageGop = 11;
    const dvrgen::Manifest m =
        dvrgen::EnsureFixture(recipe, KESTROVA_FIXTURE_DIR, std::string("export_range_") + c.name);
    g_rec.Reset();
    FlakySource src;
    ASSERT_EQ(src.Open(m.dvrPath.c_str(), m.inxPath.c_str()), 0);
    src.reads = 0;  // the open's header scan read too
    src.failOnRead = c.failOnRead;
    // endUnit 0 takes the recording's last unit as the end.
    const size_t endIndex = c.endUnit > 0 ? static_cast<size_t>(c.endUnit - 1) : m.units.size() - 1;
    const int64_t start = static_cast<int64_t>(m.units[static_cast<size_t>(c.startUnit - 1)].offset);
    const int64_t end = static_cast<int64_t>(m.units[endIndex].offset);
    ExtractError error = ExtractError::kExtractOk;
    // RunExtractRange runs on the calling thread, so the stages are complete once it returns.
    EXPECT_EQ(dunmoro::RunExtractRange(src, start, end, &RecordStage, {}, &error), c.result);
    EXPECT_EQ(error, c.error) << dunmoro::ExtractErrorName(error);
    EXPECT_EQ(StageList(), c.stages);
    src.Close();
}

// Units 3 to 9 cover six GOPs; the tail lists the header and seven units as eight stage-0 calls.
// From unit 9 to the closing unit, three GOPs arrive before the data ends and -2 is reported, with
// no header. A start after the end is refused before any stage.
const RangeCase kRangeCases[] = {
    // One read fails in the middle and the next one at the same place
    // succeeds: nothing was passed over, so no -2; every GOP comes.
    {"read_error_inside", dvrgen::kDamageNone, 2, 3, 9, Seq(6, {}, 0, {0, 0, 0, 0, 0, 0, 0, 0}), 0,
     ExtractError::kExtractOk},
    // The data file ends inside the last GOP: its read fails, then the data
    // ends before the range does.
    {"data_ends_early", dvrgen::kDamageTruncatedFile, -1, 9, 0, Seq(3, {-2}, 0, {}), -1,
     ExtractError::kExtractDataEnded},
    {"reversed", dvrgen::kDamageNone, -1, 9, 5, {}, -1, ExtractError::kExtractBadRange},
};
INSTANTIATE_TEST_SUITE_P(Table, ExtractRangeCases, ::testing::ValuesIn(kRangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An index ring that has wrapped: units 0xFFFFE, 0xFFFFF, 1, 2, 3 point at
// GOPs of one sector each.
class RingSource : public CNoMediumSource {
public:
    // units[0] is UnitPrev(kIndexUnitMax), that is kIndexUnitMax - 1, so the walk must cross the
    // wrap after the second entry.
    uint32_t units[5] = {dunmoro::UnitPrev(kIndexUnitMax), kIndexUnitMax, 1, 2, 3};
    int64_t position = 0;
    bool IsOpen() const override { return true; }
    int64_t GetTotalLength() const override { return 4 * 512; }
    int64_t GetPosition() const override { return position; }
    // Offsets are rounded up to the next sector before they become the read position.
    int32_t Seek(int64_t offset) override {
        position = dunmoro::RoundUpToSector(offset);
        return 0;
    }
    // Returns 1 once the four sectors are used up; otherwise each GOP is one sector filled with
    // its sector number.
    int32_t ReadNextGop(uint8_t* buffer, int64_t& len) override {
        if (position >= 4 * 512) return 1;
        std::memset(buffer, static_cast<int>(position / 512), 512);
        position += 512;
        len = 512;
        return 0;
    }
    // The fourth header field, 0x5A5A, is checked below to be carried into the handed-over header
    // unchanged.
    bool ReadTimeIndexHeader(idxHd* out) override {
        *out = idxHd{kIndexMagic, units[0], units[4], 0x5A5A};
        return true;
    }
    // The unit at table entry i has time 1000 + i and offset i * 512; a number not in the table is
    // not found.
    bool ReadTimeIndexUnit(uint32_t n, idxData* out) override {
        for (int i = 0; i < 5; ++i) {
            if (units[i] == n) {
                *out = idxData{1000u + i, 0, uint64_t(i) * 512};
                return true;
            }
        }
        return false;
    }
};

// 512 to 2048 covers entries 1 to 4 (kIndexUnitMax, 1, 2, 3) and three data sectors, so three
// GOPs, the header and four units come. The header is renumbered 1 to 4, and unit u has time 1001
// + u and offset u * 512 after rebasing to 512.
TEST(ExtractRing, WrappedUnitsAreWalkedInRingOrder) {
    g_rec.Reset();
    RingSource src;
    ExtractError error;
    ASSERT_EQ(dunmoro::RunExtractRange(src, 512, 4 * 512, &RecordStage, {}, &error), 0);
    EXPECT_EQ(StageList(), Seq(3, {}, 4, {}));
    std::lock_guard<std::mutex> g(g_rec.lock);
    const Stage& h = g_rec.stages[3];
    EXPECT_EQ(exporttest::Le32(h.data.data() + 4), 1u);
    EXPECT_EQ(exporttest::Le32(h.data.data() + 8), 4u);
    EXPECT_EQ(exporttest::Le32(h.data.data() + 12), 0x5A5Au);  // the wrap marker stays
    for (int u = 0; u < 4; ++u) {
        const Stage& s = g_rec.stages[static_cast<size_t>(4 + u)];
        EXPECT_EQ(exporttest::Le32(s.data.data()), 1001u + u);
        EXPECT_EQ(exporttest::Le64(s.data.data() + 8), uint64_t(u) * 512);
    }
}

// A first unit of 0 lies outside the ring, so the header is refused with kExtractBadIndexHeader
// before any stage is handed over.
TEST(ExtractRing, UnitNumbersOutsideTheRingAreRefused) {
    g_rec.Reset();
    RingSource src;
    src.units[0] = 0;
    ExtractError error;
    EXPECT_EQ(dunmoro::RunExtractRange(src, 512, 4 * 512, &RecordStage, {}, &error), -1);
    EXPECT_EQ(error, ExtractError::kExtractBadIndexHeader);
    EXPECT_TRUE(StageList().empty());
}

}  // namespace
