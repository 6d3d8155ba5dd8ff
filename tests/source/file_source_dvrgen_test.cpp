// The file-pair back-end against recordings written by the generator: every
// GOP version, whole and damaged.
#include <gtest/gtest.h>

#include <dvrgen/dvrgen.h>

#include <map>
#include <memory>

#include "codec/gop_format.h"
#include "codec/gop_slot.h"
#include "message_log.h"
#include "source/file_source.h"
#include "source_test_util.h"

using srctest::MessageLog;

namespace {

// Generated recordings are stored under the build's fixture directory, in a source subfolder.
const std::string kFixtures = std::string(KESTROVA_FIXTURE_DIR) + "/source";

// Channel count depends on the version: 8 for v2, 1 for v3, 4 otherwise. pcmBitsCode is 1 only for
// v1. Start times differ by version, e.g. v2 starts at 1700002000.
dvrgen::Recipe BaseRecipe(int version) {
    dvrgen::Recipe s;
    s.version = version;
    s.channels = version == 2 ? 8 : version == 3 ? 1 : 4;
    s.resCode = 6;
    s.gops = 7;
    s.gopVariants = 2;
    s.crf = 40;
    s.pcmBitsCode = version == 1 ? 1 : 0;
    s.startTime = 1700000000u + 1000u * static_cast<uint32_t>(version);
    return s;
}

// Yields names such as "v4-d" followed by the damage value; the damage test appends the damaged
// GOP.
std::string FixtureName(const dvrgen::Recipe& s) { return "v" + std::to_string(s.version) + "-d" + std::to_string(s.damage); }

dvrgen::Manifest Fixture(const dvrgen::Recipe& s) { return dvrgen::EnsureFixture(s, kFixtures, FixtureName(s)); }

// The reader returns GOPs with their stored padding, so lengths are compared with the GOP length
// after RoundUp512, not the raw gopLen.
uint64_t StoredLength(const dvrgen::GopEntry& g) { return srctest::RoundUp512(g.gopLen); }

class DvrgenSourceTest : public ::testing::Test {
protected:
    MessageLog log;
    CFileSource src;
    // The whole buffer is offered on each read; Next and Prev pass its size in *len, and the
    // reader replaces it with the length delivered.
    std::vector<uint8_t> buf = std::vector<uint8_t>(dunmoro::kGopBufferSize);

    int32_t Next(int64_t* len) {
        *len = static_cast<int64_t>(buf.size());
        return src.ReadNextGop(buf.data(), *len);
    }
    int32_t Prev(int64_t* len) {
        *len = static_cast<int64_t>(buf.size());
        return src.ReadPrevGop(buf.data(), *len);
    }
    // Index of the manifest GOP starting at the position, or -1.
    static int GopAt(const dvrgen::Manifest& m, uint64_t offset) {
        // Linear search by file offset; the manifest index is returned, so reads at non-GOP
        // offsets give -1.
        for (const auto& g : m.gops)
            if (g.fileOffset == offset) return g.index;
        return -1;
    }
};

class DvrgenVersions : public DvrgenSourceTest, public ::testing::WithParamInterface<int> {};

TEST_P(DvrgenVersions, MatchesWhatTheGeneratorWrote) {
    const dvrgen::Manifest m = Fixture(BaseRecipe(GetParam()));
    // Success is 0, and a whole recording must log no message.
    ASSERT_EQ(src.Open(m.dvrPath.c_str(), m.inxPath.c_str(), 0, 0), 0);
    EXPECT_TRUE(MessageLog::Take().empty());

    // firstUnit and lastUnit are 1-based unit numbers. The closing unit's offset must equal both
    // the data file size and the reported total length.
    const dvrgen::IndexUnit& first = m.units.at(m.firstUnit - 1);
    const dvrgen::IndexUnit& closing = m.units.at(m.lastUnit - 1);
    EXPECT_EQ(static_cast<uint64_t>(src.GetTotalLength()), closing.offset);
    EXPECT_EQ(closing.offset, m.dvrSize);
    EXPECT_EQ(src.GetBeginTime(), first.time);
    EXPECT_EQ(src.GetEndTime(), closing.time);
    EXPECT_EQ(src.GetGopVersion(), m.recipe.version);
    EXPECT_EQ(src.GetChannelCount(), m.gops.at(0).channels);
    EXPECT_EQ(src.GetPosition(), 0);
    char car[16];
    ASSERT_EQ(src.GetCarId(car), 0);
    // From the vehicle data of the GOP the header scan accepted; version 0
    // carries none.
    EXPECT_STREQ(car, m.recipe.version == 0 ? "" : m.recipe.carId.c_str());
    // Audio format globals are only checked when the recipe produced audio.
    if (m.audioKind != 0) {
        EXPECT_EQ(dunmoro::AudioFormatRate(), static_cast<uint32_t>(SampleRateFromCode(m.rateCode)));
        EXPECT_EQ(dunmoro::AudioFormatBits(), static_cast<uint32_t>(SampleBitsFromCode(m.bitsCode)));
    }

    idxHd hd{};
    ASSERT_TRUE(src.ReadTimeIndexHeader(&hd));
    EXPECT_EQ(hd.magic, m.indexMagic);
    EXPECT_EQ(hd.firstUnit, m.firstUnit);
    EXPECT_EQ(hd.lastUnit, m.lastUnit);
    EXPECT_EQ(hd.fourth, m.fourthWord);
    // Units are addressed 1-based, so unit count + 1 is the first number that must fail.
    for (size_t i = 0; i < m.units.size(); ++i) {
        idxData u{};
        ASSERT_TRUE(src.ReadTimeIndexUnit(static_cast<uint32_t>(i + 1), &u));
        EXPECT_EQ(u.time, m.units[i].time);
        EXPECT_EQ(u.flags, m.units[i].flags);
        EXPECT_EQ(u.gopOffset, m.units[i].offset);
    }
    idxData u{};
    EXPECT_FALSE(src.ReadTimeIndexUnit(static_cast<uint32_t>(m.units.size() + 1), &u));

    // Forwards, every GOP in order, whole.
    std::vector<int> seen;
    int64_t len = 0;
    int32_t rc;
    uint64_t at = 0;
    // Forwards, rc is 0 per GOP and 1 at the end. The position after each read is the next GOP's
    // start, and the 32-bit word at byte 32 of the buffer holds the unstored GOP length.
    while ((rc = Next(&len)) == 0) {
        const int g = GopAt(m, at);
        ASSERT_GE(g, 0) << "no GOP starts at " << at;
        seen.push_back(g);
        EXPECT_EQ(static_cast<uint64_t>(len), StoredLength(m.gops[g]));
        EXPECT_EQ(srctest::Get32(buf.data() + 32), m.gops[g].gopLen);
        at = static_cast<uint64_t>(src.GetPosition());
    }
    EXPECT_EQ(rc, 1);
    ASSERT_EQ(seen.size(), m.gops.size());
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<int>(i));

    // Backwards from the end: every GOP, the last one first.
    std::vector<int> back;
    // Continues from the end reached above. After each backward read the position is the start of
    // the GOP just delivered, and rc 2 marks the beginning.
    while ((rc = Prev(&len)) == 0) {
        const int g = GopAt(m, static_cast<uint64_t>(src.GetPosition()));
        ASSERT_GE(g, 0);
        back.push_back(g);
        EXPECT_EQ(static_cast<uint64_t>(len), StoredLength(m.gops[g]));
    }
    EXPECT_EQ(rc, 2);
    ASSERT_EQ(back.size(), m.gops.size());
    for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], static_cast<int>(m.gops.size() - 1 - i));

    // Seeking to a unit's offset reads that unit's GOP.
    for (size_t i = 0; i + 1 < m.units.size(); ++i) {
        ASSERT_EQ(src.Seek(static_cast<int64_t>(m.units[i].offset)), 0);
        ASSERT_EQ(Next(&len), 0);
        EXPECT_EQ(srctest::Get32(buf.data() + 12), m.units[i].time);
        EXPECT_EQ(src.GetPosition(), static_cast<int64_t>(m.units[i].offset + StoredLength(m.gops[i])));
    }
    EXPECT_TRUE(MessageLog::Take().empty());
}

// Test names become V0 to V4.
INSTANTIATE_TEST_SUITE_P(AllVersions, DvrgenVersions, ::testing::Values(0, 1, 2, 3, 4),
                         [](const ::testing::TestParamInfo<int>& i) { return "V" + std::to_string(i.param); });

// Damaged pairs: the open result and message, and reads that always end.
struct DamageCase {
    dvrgen::Damage damage;
    // -1 leaves the damaged GOP to the generator; the test name shows it as Middle.
    int damageGop;
    int32_t openResult;
    int64_t message;      // -1: none
    bool allGopsForward;  // every undamaged GOP is delivered reading forwards
};

class DvrgenDamage : public DvrgenSourceTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DvrgenDamage, OpensAsExpectedAndReadsEnd) {
    const DamageCase c = GetParam();
    dvrgen::Recipe s = BaseRecipe(4);
    s.damage = c.damage;
    s.damageGop = c.damageGop;
    const dvrgen::Manifest m = dvrgen::EnsureFixture(s, kFixtures, FixtureName(s) + "-g" + std::to_string(c.damageGop));
    // Without an index a path that does not exist is passed, so opening it fails.
    const std::string inx = m.hasIndex ? m.inxPath : m.inxPath + ".absent";
    ASSERT_EQ(src.Open(m.dvrPath.c_str(), inx.c_str(), 0, 0), c.openResult);
    // Exactly one message code is expected when message is set, none otherwise.
    const std::vector<uint32_t> codes = MessageLog::TakeCodes();
    if (c.message < 0) {
        EXPECT_TRUE(codes.empty());
    } else {
        EXPECT_EQ(codes, std::vector<uint32_t>{static_cast<uint32_t>(c.message)});
    }
    if (c.openResult != 0) {
        EXPECT_FALSE(src.IsOpen());
        return;
    }
    EXPECT_EQ(src.GetPosition(), 0);
    // The first GOP the header check accepts gives the version.
    EXPECT_EQ(src.GetGopVersion(), 4);
    EXPECT_EQ(src.GetChannelCount(), 4);

    std::map<int, int> delivered;
    int calls = 0;
    int64_t len = 0;
    int32_t rc = 0;
    // At most 200 calls, so a reader that never reaches the end fails instead of hanging. Results
    // other than 0 and 1 must be -3. A delivered GOP is identified by its start, position minus
    // length.
    while (calls++ < 200 && (rc = Next(&len)) != 1) {
        if (rc == kSourceOk) {
            const int g = GopAt(m, static_cast<uint64_t>(src.GetPosition() - len));
            if (g >= 0) ++delivered[g];
        } else {
            EXPECT_EQ(rc, -3);
        }
    }
    EXPECT_EQ(rc, 1) << "forward reading did not end";
    if (c.allGopsForward) {
        for (const auto& g : m.gops) {
            // A GOP cut off by the truncated file cannot be delivered whole, so it is left out of
            // the check.
            if (g.damage & (dvrgen::kDamageTruncatedFile)) continue;
            EXPECT_EQ(delivered[g.index], 1) << "GOP " << g.index;
        }
    }
    calls = 0;
    // Backward reading is capped the same way and must end with 2.
    while (calls++ < 200 && (rc = Prev(&len)) != 2) {
        if (rc != 0) {
            EXPECT_EQ(rc, -3);
        }
    }
    EXPECT_EQ(rc, 2) << "backward reading did not end";
    EXPECT_TRUE(MessageLog::Take().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DvrgenDamage,
    ::testing::Values(DamageCase{dvrgen::kDamageTruncatedFile, -1, 0, -1, true},
                      DamageCase{dvrgen::kDamageShortGop, -1, 0, -1, false},
                      DamageCase{dvrgen::kDamageJunkSectors, -1, 0, -1, true},
                      DamageCase{dvrgen::kDamageJunkSectors, 0, 0, -1, true},
                      DamageCase{dvrgen::kDamageOversizeFrame, -1, 0, -1, true},
                      DamageCase{dvrgen::kDamageZeroClosing, -1, -1, kMessageIndexDamaged, false},
                      DamageCase{dvrgen::kDamageBadIndexMagic, -1, 0, -1, true},
                      DamageCase{dvrgen::kDamageTruncatedIndex, -1, -1, kMessageIndexDamaged, false},
                      DamageCase{dvrgen::kDamageNoIndex, -1, -1, kMessageIndexOpenFailed, false},
                      DamageCase{dvrgen::kDamageBadVersion, -1, 0, -1, true},
                      // The first GOP refused: the scan goes on to the second.
                      DamageCase{dvrgen::kDamageBadVersion, 0, 0, -1, true}),
    [](const ::testing::TestParamInfo<DamageCase>& i) {
        // Hyphens in the damage name are replaced with underscores, since test names allow only
        // letters, digits and underscores. The suffix is "_gopMiddle" or "_gop" plus the number.
        std::string n = dvrgen::DamageName(i.param.damage);
        for (char& ch : n)
            if (ch == '-') ch = '_';
        return n + "_gop" + (i.param.damageGop < 0 ? std::string("Middle") : std::to_string(i.param.damageGop));
    });

}  // namespace
