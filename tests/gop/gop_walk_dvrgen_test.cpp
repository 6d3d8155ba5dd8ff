// Walks every GOP of generated recordings and checks the frame table against
// the generator's manifest.
#include <gtest/gtest.h>

#include <dvrgen/dvrgen.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "../support/gop_damage.h"
#include "codec/gop_parser.h"
#include "gop_builder.h"

namespace {

// One generated recording: GOP version, video channels, audio channels and PCM bits code.
struct Case {
    int version;
    int channels;
    int audioChannels;
    int pcmBitsCode;
};

// Serves as both the fixture name and the test name. Case{3,4,4,0} gives "gop_walk_v3_c4_a4_b0",
// so each case has its own fixture.
std::string CaseName(const Case& c) {
    return "gop_walk_v" + std::to_string(c.version) + "_c" + std::to_string(c.channels) + "_a" +
           std::to_string(c.audioChannels) + "_b" + std::to_string(c.pcmBitsCode);
}

// Reads the whole file. An unreadable path gives an empty vector, which the size assertion in the
// test catches.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// keep caps the expected row counts: 20 speed records with keep 15 expect speedCount 15. The
// vehicle fields must match the manifest's block, or a run of zero counts when the block is empty.
void CheckVehicle(const dvrgen::GopEntry& g, const fmData& t, int keep) {
    const dvrgen::VehicleBlock& v = g.vehicle;
    auto rows = [&](size_t n) { return static_cast<int32_t>(std::min<size_t>(n, static_cast<size_t>(keep))); };
    EXPECT_EQ(t.temperatureCount, rows(v.status.size()));
    EXPECT_EQ(t.alarmCount, rows(v.status.size()));
    if (!v.status.empty()) {
        // Compared as 14 raw bytes, not up to a terminator, since the field has no room for one.
        EXPECT_EQ(std::string(t.carId, 14), v.status[0].carId.substr(0, 14));
    }
    for (int i = 0; i < t.temperatureCount; ++i) {
        EXPECT_EQ(t.temperature[i], v.status[i].temperature);
        // Alarm bits 0–3 map to columns 0–3 and relay bits 0–3 to columns 8–11. Relays 0x5 set
        // columns 8 and 10.
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(t.alarm[i][k], (v.status[i].alarms >> k) & 1);
            EXPECT_EQ(t.alarm[i][8 + k], (v.status[i].relays >> k) & 1);
        }
    }
    EXPECT_EQ(t.speedCount, rows(v.speed.size()));
    for (int i = 0; i < t.speedCount; ++i) EXPECT_FLOAT_EQ(t.speed[i], static_cast<float>(v.speed[i].value));
    EXPECT_EQ(t.voltageCount, rows(v.voltage.size()));
    for (int i = 0; i < t.voltageCount; ++i) EXPECT_FLOAT_EQ(t.voltage[i], static_cast<float>(v.voltage[i].value));
    EXPECT_EQ(t.gpsCount, rows(v.gps.size()));
    for (int i = 0; i < t.gpsCount; ++i) {
        EXPECT_EQ(std::string(t.gps[i].latitude, 10), v.gps[i].lat);
        EXPECT_EQ(std::string(t.gps[i].longitude, 11), v.gps[i].lon);
        EXPECT_EQ(std::string(t.gps[i].altitude, 7), v.gps[i].alt);
    }
    EXPECT_EQ(t.gSensorCount, rows(v.gsensor.size()));
    for (int i = 0; i < t.gSensorCount; ++i) {
        EXPECT_EQ(t.gSensor[i][0], v.gsensor[i].x);
        EXPECT_EQ(t.gSensor[i][1], v.gsensor[i].y);
        EXPECT_EQ(t.gSensor[i][2], v.gsensor[i].z);
    }
    // Tyres are checked only when group bit 0x10 is set. The tyre count is not capped by keep;
    // only the rows are.
    if (v.groups & 0x10) {
        const dvrgen::TyreGroup& tg = v.tyres;
        EXPECT_EQ(t.tyreCount, static_cast<int32_t>(tg.entries.size()));
        EXPECT_EQ(t.tyreRowCount, rows(static_cast<size_t>(tg.recordCount)));
        // Every row is expected to repeat the same entries, in entry order.
        for (int r = 0; r < t.tyreRowCount; ++r)
            for (size_t k = 0; k < tg.entries.size(); ++k) {
                const dvrgen::TyreEntry& e = tg.entries[k];
                EXPECT_EQ(t.tyres[r][k].number, e.number);
                EXPECT_EQ(t.tyres[r][k].state, e.state);
                EXPECT_EQ(t.tyres[r][k].temperature, e.temperature);
                EXPECT_FLOAT_EQ(t.tyres[r][k].pressure, static_cast<float>(e.pressure));
            }
        EXPECT_EQ(t.truckHeadCode, tg.headCode);
        for (int u = 0; u < 3; ++u) EXPECT_EQ(t.truckLink[u], tg.link[u]);
    }
}

// The table lists exactly the GOP's pictures, where the manifest has them.
void CheckPictures(const dvrgen::GopEntry& g, const fmData& t) {
    // Counts non-zero lengths over the whole 8 by 30 grid, so a stray entry in any cell changes
    // the count. Frames sit at frameNo - 1, so numbering starts at 1.
    int listed = 0;
    for (int c = 0; c < 8; ++c)
        for (int f = 0; f < 30; ++f) listed += t.frameLength[c][f] != 0;
    EXPECT_EQ(listed, static_cast<int>(g.frames.size()));
    for (const dvrgen::FrameEntry& f : g.frames) {
        EXPECT_EQ(t.frameOffset[f.channel][f.frameNo - 1], static_cast<int32_t>(f.payloadOffset));
        EXPECT_EQ(t.frameLength[f.channel][f.frameNo - 1], static_cast<int32_t>(f.length));
    }
}

// Walks the GOP once per audio selection. Each pass starts from a reset table and a new parser, so
// nothing carries over between passes.
void CheckGop(const dvrgen::Manifest& m, size_t gi, const std::vector<uint8_t>& dvr) {
    const dvrgen::GopEntry& g = m.gops[gi];
    SCOPED_TRACE(testing::Message() << "GOP " << gi);
    // Checked before a pointer is taken into dvr, so the walk stays inside the file.
    ASSERT_LE(g.fileOffset + g.gopLen, dvr.size());
    const uint8_t* gop = dvr.data() + g.fileOffset;

    for (uint32_t sel : {0u, 1u}) {
        SCOPED_TRACE(testing::Message() << "audio channel " << sel);
        auto t = std::make_unique<fmData>();
        *t = fmData{};
        // The table is zeroed and then reset before each walk. ReleaseFrameTableAudio is called
        // after each walk.
        ResetFrameTable(t.get(), true);
        CGopParser p;
        const int32_t r = p.WalkGop(gop, g.gopLen, t.get(), true, sel);
        // A successful walk returns the GOP version. The other tests expect -1 for a refused GOP.
        ASSERT_EQ(r, g.version);

        EXPECT_EQ(t->gopVersion, g.version);
        EXPECT_EQ(t->gopTime, g.time);
        EXPECT_EQ(t->framesPerGop, g.framesPerGop);
        EXPECT_EQ(t->channels, g.channels);
        EXPECT_EQ(t->displayChannels, g.channels);
        EXPECT_EQ(t->displayFps, m.displayFps);

        // Pictures: exactly the manifest's, nothing else.
        CheckPictures(g, *t);
        for (const dvrgen::FrameEntry& f : g.frames) {
            EXPECT_EQ(t->chWidth[f.channel], f.width);
            EXPECT_EQ(t->chHeight[f.channel], f.height);
            EXPECT_EQ(t->chFps[f.channel], m.fps);
        }
        if (!g.frames.empty()) {
            EXPECT_EQ(p.FrameNumber(), g.frames.back().frameNo);
            EXPECT_EQ(t->lastWidth, g.frames.back().width);
            EXPECT_EQ(t->lastHeight, g.frames.back().height);
        }

        // Audio.
        if (m.audioKind == 1) {
            EXPECT_EQ(t->sampleRate, m.sampleRate);
            EXPECT_EQ(t->sampleBits, m.sampleBits);
            EXPECT_EQ(t->audioChannels, m.audioChannels);
            EXPECT_EQ(t->audioLength, static_cast<int32_t>(g.audioLen));
            // One channel is kept as it is; of several, the second.
            const std::vector<uint8_t> want = dvrgen::ExpectedChannelAudio(m, static_cast<int>(gi), m.audioChannels == 1 ? 0 : 1);
            ASSERT_FALSE(want.empty());
            EXPECT_TRUE(std::equal(want.begin(), want.end(), t->audioBuf));
            int32_t sum = 0;
            // Slices must be contiguous and aligned to whole samples: with 16-bit samples every
            // offset is even. Their sum is the whole channel.
            for (int k = 0; k < t->framesPerGop; ++k) {
                EXPECT_EQ(t->audioSliceOffset[k], sum);
                EXPECT_EQ(t->audioSliceOffset[k] % (m.sampleBits / 8), 0);
                sum += t->audioSliceLen[k];
            }
            EXPECT_EQ(sum, static_cast<int32_t>(want.size()));
        } else if (m.audioKind == 2) {
            const std::vector<uint8_t> want = dvrgen::ExpectedChannelAudio(m, static_cast<int>(gi), static_cast<int>(sel));
            EXPECT_EQ(t->audioLength, static_cast<int32_t>(want.size()));
            EXPECT_TRUE(std::equal(want.begin(), want.end(), t->audioBuf));
            // 800 bytes with an 80-byte payload give 10 slices at 0, 80, …, 720. Only the first
            // FM_MAX_SLICES are checked.
            const int32_t frames = static_cast<int32_t>(want.size()) / m.ulawPayload;
            for (int k = 0; k < std::min(frames, FM_MAX_SLICES); ++k) {
                EXPECT_EQ(t->audioSliceOffset[k], m.ulawPayload * k);
                EXPECT_EQ(t->audioSliceLen[k], m.ulawPayload);
            }
        }

        // Rows are capped at the GOP's frame count.
        CheckVehicle(g, *t, g.framesPerGop);
        ReleaseFrameTableAudio(t.get());

        // The header check agrees with the walk.
        DecodedGopSlot slot{};
        // ParseHeader fills its own slot and returns 0 on success. It must agree with the walk on
        // version, channels, time and whether audio is present.
        ASSERT_EQ(p.ParseHeader(gop, g.gopLen, &slot), 0);
        EXPECT_EQ(slot.gopVersion, g.version);
        EXPECT_EQ(slot.channelCount, g.channels);
        EXPECT_EQ(slot.gopTime, g.time);
        EXPECT_EQ(slot.audioPresent, g.audioLen != 0 ? 1 : 0);
    }
}

}  // namespace

class GopWalkGenerated : public testing::TestWithParam<Case> {};

TEST_P(GopWalkGenerated, FrameTableMatchesManifest) {
    const Case c = GetParam();
    dvrgen::Recipe s;
    s.version = c.version;
    s.channels = c.channels;
    s.audioChannels = c.audioChannels;
    s.pcmBitsCode = c.pcmBitsCode;
    s.resCode = 6;
    // Alternating codes are trimmed to the channel count: 4 channels give {6,5,6,5}.
    if (c.channels > 1) s.channelResCodes = {6, 5, 6, 5, 6, 5, 6, 5};
    s.channelResCodes.resize(static_cast<size_t>(c.channels));
    // A single-channel recording carries no per-channel list and relies on resCode alone.
    if (c.channels == 1) s.channelResCodes.clear();
    s.gops = 3;
    s.gopVariants = 1;
    s.threads = 2;
    // Only the version-3 cases set a frame rate here: 12.
    if (c.version == 3) s.fps = 12;
    // Builds the recording, or reuses it, under the fixture directory by case name, and returns
    // its manifest.
    const dvrgen::Manifest m = dvrgen::EnsureFixture(s, KESTROVA_FIXTURE_DIR, CaseName(c));
    const std::vector<uint8_t> dvr = ReadFile(m.dvrPath);
    ASSERT_EQ(dvr.size(), m.dvrSize);
    ASSERT_FALSE(m.gops.empty());
    for (size_t gi = 0; gi < m.gops.size(); ++gi) CheckGop(m, gi, dvr);
}

INSTANTIATE_TEST_SUITE_P(AllVersions, GopWalkGenerated,
                         testing::Values(Case{0, 4, 2, 0}, Case{1, 4, 1, 1}, Case{1, 4, 2, 2}, Case{2, 8, 2, 0},
                                         Case{3, 1, 2, 0}, Case{3, 4, 4, 0}, Case{3, 8, 1, 0}, Case{4, 1, 2, 0},
                                         Case{4, 4, 1, 0}, Case{4, 8, 2, 0}),
                         [](const testing::TestParamInfo<Case>& i) { return CaseName(i.param); });

// Damaged GOPs are refused; their neighbours still walk.
TEST(GopWalkGeneratedDamage, DamagedGopIsRefused) {
    // Only GOP 1 is damaged. GOPs 0 and 2 must still walk and return version 4.
    for (dvrgen::Damage d : {dvrgen::kDamageOversizeFrame, dvrgen::kDamageBadVersion}) {
        SCOPED_TRACE(dvrgen::DamageName(d));
        dvrgen::Recipe s;
        s.version = 4;
        s.channels = 4;
        s.resCode = 6;
        s.gops = 3;
        s.gopVariants = 1;
        s.threads = 2;
        s.damage = d;
        s.damageGop = 1;
        const dvrgen::Manifest m =
            dvrgen::EnsureFixture(s, KESTROVA_FIXTURE_DIR, std::string("gop_walk_damage_") + dvrgen::DamageName(d));
        const std::vector<uint8_t> dvr = ReadFile(m.dvrPath);
        for (const dvrgen::GopEntry& g : m.gops) {
            ASSERT_LE(g.fileOffset + g.gopLen, dvr.size());
            auto t = std::make_unique<fmData>();
            *t = fmData{};
            ResetFrameTable(t.get(), true);
            CGopParser p;
            const int32_t r = p.WalkGop(dvr.data() + g.fileOffset, g.gopLen, t.get(), true);
            // The manifest marks the damaged GOP, and only that one must be refused.
            EXPECT_EQ(r, g.damage != 0 ? -1 : 4) << "GOP " << g.index;
            ReleaseFrameTableAudio(t.get());
        }
    }
}

// A damaged sound or vehicle block costs that block alone: the pictures of
// the GOP are all listed, the other block is walked as before.
TEST(GopWalkSideBlockDamage, PicturesAreKept) {
    // GOP 1 of this fixture is damaged in turn by each kind.
    const dvrgen::Manifest m = dvrgen::EnsureFixture(gopdamage::Recipe(2), KESTROVA_FIXTURE_DIR, "gop_damage2");
    const std::vector<uint8_t> recording = ReadFile(m.dvrPath);
    const dvrgen::GopEntry& g = m.gops[1];
    ASSERT_LE(g.fileOffset + g.gopLen, recording.size());
    for (const gopdamage::Kind& kind : gopdamage::Kinds()) {
        // A fresh copy per kind, so damage from one kind never reaches the next.
        std::vector<uint8_t> dvr = recording;
        uint8_t* gop = dvr.data() + g.fileOffset;
        kind.apply(gop, g);
        for (uint32_t sel : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << kind.name << ", audio channel " << sel);
            auto t = std::make_unique<fmData>();
            *t = fmData{};
            ResetFrameTable(t.get(), true);
            CGopParser p;
            // The walk still succeeds with version 4 despite the damaged side block.
            ASSERT_EQ(p.WalkGop(gop, g.gopLen, t.get(), true, sel), 4);
            CheckPictures(g, *t);
            if (gopdamage::KeepsSound(kind.leaves)) {
                const std::vector<uint8_t> want = dvrgen::ExpectedChannelAudio(m, 1, static_cast<int>(sel));
                EXPECT_EQ(t->audioLength, static_cast<int32_t>(want.size()));
                EXPECT_TRUE(std::equal(want.begin(), want.end(), t->audioBuf));
            } else {
                EXPECT_EQ(t->audioLength, 0);
                // Besides the zero length, every slice length must be zero, so no stale slice
                // survives.
                for (int k = 0; k < FM_MAX_SLICES; ++k) EXPECT_EQ(t->audioSliceLen[k], 0) << k;
            }
            if (gopdamage::KeepsVehicle(kind.leaves)) {
                CheckVehicle(g, *t, g.framesPerGop);
            } else {
                // As for a GOP without vehicle data.
                EXPECT_EQ(t->carId[0], '\0');
                EXPECT_EQ(t->temperatureCount + t->alarmCount + t->speedCount + t->gpsCount + t->gSensorCount +
                              t->tyreRowCount + t->voltageCount + t->tyreCount,
                          0);
            }
            ReleaseFrameTableAudio(t.get());
        }
    }
}

// Where the frame records run into the sound block while the lengths are
// plausible, a picture length is wrong: the GOP is refused. Where a PCM
// GOP's sound length is impossible, its pictures stay and it is silent.
TEST(GopWalkSideBlockDamageRules, PictureRunningIntoTheSoundIsRefusedAnImpossiblePcmLengthIsSilence) {
    const dvrgen::Manifest m = dvrgen::EnsureFixture(gopdamage::Recipe(2), KESTROVA_FIXTURE_DIR, "gop_damage2");
    std::vector<uint8_t> dvr = ReadFile(m.dvrPath);
    const dvrgen::GopEntry& g = m.gops[1];
    std::vector<uint8_t> gop(dvr.begin() + static_cast<long>(g.fileOffset),
                             dvr.begin() + static_cast<long>(g.fileOffset + g.gopLen));
    // The last picture claims to reach over the whole sound block.
    const dvrgen::FrameEntry& last = g.frames.back();
    const uint32_t word5 = goptest::Get32(gop, last.headerOffset + 20);
    // Keeps the bits above the low 20 and replaces the frame length with it plus the sound length.
    // For example, 900 + 3200 gives 4100.
    goptest::Put32(gop, last.headerOffset + 20, (word5 & ~0xFFFFFu) | (last.length + g.audioLen));
    auto t = std::make_unique<fmData>();
    *t = fmData{};
    ResetFrameTable(t.get(), true);
    CGopParser p;
    EXPECT_EQ(p.WalkGop(gop.data(), g.gopLen, t.get(), true), -1);
    ReleaseFrameTableAudio(t.get());

    // A separate version-1 fixture with fps 0. The damage sets header word 9 to all ones in every
    // header; in the builder's layout that word holds the audio length at byte 36.
    dvrgen::Recipe s = gopdamage::Recipe(1);
    s.version = 1;
    s.fps = 0;
    const dvrgen::Manifest pcm = dvrgen::EnsureFixture(s, KESTROVA_FIXTURE_DIR, "gop_damage_pcm");
    std::vector<uint8_t> bytes = ReadFile(pcm.dvrPath);
    const dvrgen::GopEntry& e = pcm.gops[0];
    gopdamage::SetEveryHeaderWord(bytes.data() + e.fileOffset, e, 9, 0xFFFFFFFFu);
    *t = fmData{};
    ResetFrameTable(t.get(), true);
    // Version 1 is returned: the GOP is walked, not refused, even with an impossible sound length.
    ASSERT_EQ(p.WalkGop(bytes.data() + e.fileOffset, e.gopLen, t.get(), true), 1);
    CheckPictures(e, *t);
    EXPECT_EQ(t->audioLength, 0);
    CheckVehicle(e, *t, e.framesPerGop);
    ReleaseFrameTableAudio(t.get());
}
