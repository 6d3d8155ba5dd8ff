// Walks and decodes every picture of generated recordings through the
// decoder bank: each cut picture must show its channel's colour, its frame
// and its GOP as the generator drew them.
#include <gtest/gtest.h>

#include <dvrgen/dvrgen.h>

extern "C" {
#include <libavutil/log.h>
}

#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/decoder_pool.h"
#include "codec/gop_parser.h"

namespace {

// Generates DVR recordings with dvrgen, cached under the fixture directory, and walks each GOP
// through CDecoderPool::WalkGop into an fmData frame table. Every listed payload is then decoded
// on stream channel+1. dvrgen::IdentifyYv12 reads each cut picture and must report the channel,
// frame index and GOP variant that the manifest and the walk assign to it. ReadFile returns the
// whole file, or an empty vector if it cannot be read. A second test damages payloads after the
// walk and requires failures, never crashes or out-of-range sizes.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The fields map one to one onto dvrgen::Recipe. A non-empty channelRes gives per-channel
// resolution codes, and name also names the fixture.
struct Case {
    const char* name;
    int version, channels, resCode, fps, gops;
    std::vector<int> channelRes;
};

dvrgen::Recipe RecipeOf(const Case& c) {
    dvrgen::Recipe s;
    s.version = c.version;
    s.channels = c.channels;
    s.resCode = c.resCode;
    s.fps = c.fps;
    s.gops = c.gops;
    s.gopVariants = 3;
    s.channelResCodes = c.channelRes;
    return s;
}

class DecodeRecording : public ::testing::TestWithParam<Case> {
protected:
    // Silences libav for this suite only; the damage test below belongs to another suite and sets
    // the level itself.
    static void SetUpTestSuite() { av_log_set_level(AV_LOG_QUIET); }
};

// One pool serves every GOP of a recording, so each stream's decoder keeps its state across GOP
// boundaries.
TEST_P(DecodeRecording, EveryPictureShowsItsChannelFrameAndGop) {
    const Case& c = GetParam();
    const dvrgen::Manifest m =
        dvrgen::EnsureFixture(RecipeOf(c), KESTROVA_FIXTURE_DIR, std::string("decode_") + c.name);
    const std::vector<uint8_t> dvr = ReadFile(m.dvrPath);
    ASSERT_FALSE(dvr.empty());

    CDecoderPool pool;
    ASSERT_TRUE(pool.Open());
    auto table = std::make_unique<fmData>();
    std::vector<uint8_t> picture(CH264Dec::kPictureBufferSize);
    size_t decoded = 0;
    size_t listed = 0;
    for (const dvrgen::GopEntry& g : m.gops) {
        SCOPED_TRACE("gop " + std::to_string(g.index));
        // The manifest's GOP must lie inside the file before its bytes are addressed.
        ASSERT_LE(g.fileOffset + g.gopLen, dvr.size());
        const uint8_t* gop = dvr.data() + g.fileOffset;
        *table = fmData{};
        ResetFrameTable(table.get(), false);
        ASSERT_EQ(pool.WalkGop(gop, g.gopLen, table.get(), false), c.version);
        listed += g.frames.size();
        for (int ch = 0; ch < table->channels; ++ch) {
            for (int f = 0; f < FM_MAX_FRAMES; ++f) {
                const int32_t off = table->frameOffset[ch][f];
                const int32_t len = table->frameLength[ch][f];
                // A zero length marks an unused frame slot in the table.
                if (len == 0) continue;
                SCOPED_TRACE("channel " + std::to_string(ch) + " frame " + std::to_string(f));
                // Offsets are relative to the GOP start. The sum is taken in 64 bits so a large
                // offset cannot wrap before the check.
                ASSERT_LE(static_cast<uint64_t>(off) + len, g.gopLen);
                int32_t size = 0, w = 0, h = 0;
                ASSERT_TRUE(pool.DecodeFrame(0, ch + 1, gop + off, len, picture.data(), &size, &w, &h));
                ++decoded;
                // The manifest numbers frames from 1, while the table and IdentifyYv12 count from
                // 0.
                const dvrgen::FrameEntry* fe = g.Frame(ch, f + 1);
                ASSERT_NE(fe, nullptr);
                EXPECT_EQ(w, fe->width);
                EXPECT_EQ(h, fe->height);
                EXPECT_EQ(w, table->chWidth[ch]);
                EXPECT_EQ(h, table->chHeight[ch]);
                EXPECT_EQ(size, w * h * 3 / 2);
                const dvrgen::PictureId id = dvrgen::IdentifyYv12(picture.data(), w, h);
                EXPECT_TRUE(id.ok) << "colour distance " << id.colourDistance;
                EXPECT_EQ(id.channel, ch);
                EXPECT_EQ(id.codeChannel, ch);
                EXPECT_EQ(id.frameIndex, f);
                EXPECT_EQ(id.squareFrame, f);
                EXPECT_EQ(id.gopMark, g.variant);
            }
        }
    }
    // Every frame the manifest lists must have been decoded, and at least one was.
    EXPECT_EQ(decoded, listed);
    EXPECT_GT(decoded, 0u);
}

// resCode and channelRes values go straight to dvrgen; the mixed case gives each of its four
// channels its own code.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DecodeRecording,
    ::testing::Values(Case{"v4_4ch_cif", 4, 4, 6, 8, 3, {}},
                      Case{"v4_8ch_d1", 4, 8, 4, 4, 2, {}},
                      Case{"v2_8ch_cif", 2, 8, 6, 0, 2, {}},
                      Case{"v3_4ch_half_d1", 3, 4, 5, 6, 2, {}},
                      Case{"v4_4ch_mixed", 4, 4, 4, 3, 2, {2, 3, 4, 6}},
                      Case{"v4_8ch_720p", 4, 8, 2, 2, 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each of six rounds uses a new pool. The walk runs on the intact GOP, and then the payloads the
// manifest locates are damaged. Even rounds replace everything after a payload's first four bytes
// with noise and must fail every decode. Odd rounds XOR thirty random bytes. Any success must
// report a size equal to PictureSize(w, h) within kPictureBufferSize.
TEST(DecodeRecordingDamage, DamagedPayloadsAreFailuresNotCrashes) {
    av_log_set_level(AV_LOG_QUIET);
    const Case c{"v4_4ch_cif", 4, 4, 6, 8, 3, {}};
    const dvrgen::Manifest m =
        dvrgen::EnsureFixture(RecipeOf(c), KESTROVA_FIXTURE_DIR, std::string("decode_") + c.name);
    const std::vector<uint8_t> dvr = ReadFile(m.dvrPath);
    std::mt19937 rng(77);
    std::vector<uint8_t> picture(CH264Dec::kPictureBufferSize);
    auto table = std::make_unique<fmData>();
    for (int round = 0; round < 6; ++round) {
        CDecoderPool pool;
        ASSERT_TRUE(pool.Open());
        for (const dvrgen::GopEntry& g : m.gops) {
            // Only a copy of the GOP is damaged, so every round starts from the file's intact
            // bytes.
            std::vector<uint8_t> gop(dvr.begin() + static_cast<ptrdiff_t>(g.fileOffset),
                                     dvr.begin() + static_cast<ptrdiff_t>(g.fileOffset + g.gopLen));
            *table = fmData{};
            ResetFrameTable(table.get(), false);
            ASSERT_GE(pool.WalkGop(gop.data(), static_cast<uint32_t>(gop.size()), table.get(), false), 0);
            // Damage the payloads only, so the walk still lists them.
            for (const dvrgen::FrameEntry& fe : g.frames) {
                uint8_t* p = gop.data() + fe.payloadOffset;
                if (round % 2 == 0) {
                    for (uint32_t k = 4; k < fe.length; ++k) p[k] = static_cast<uint8_t>(rng());
                } else {
                    // rng() % fe.length always picks a byte inside the payload; an XOR with zero
                    // leaves that byte as it was.
                    for (int k = 0; k < 30; ++k) p[rng() % fe.length] ^= static_cast<uint8_t>(rng());
                }
            }
            for (int ch = 0; ch < table->channels; ++ch) {
                for (int f = 0; f < FM_MAX_FRAMES; ++f) {
                    const int32_t len = table->frameLength[ch][f];
                    if (len == 0) continue;
                    int32_t size = 0, w = 0, h = 0;
                    const bool ok = pool.DecodeFrame(0, ch + 1, gop.data() + table->frameOffset[ch][f], len,
                                                     picture.data(), &size, &w, &h);
                    // Noise never gets past a decoder that saw no parameter sets.
                    if (round % 2 == 0) {
                        EXPECT_FALSE(ok);
                    }
                    if (ok) {
                        EXPECT_LE(size, CH264Dec::kPictureBufferSize);
                        EXPECT_EQ(size, CH264Dec::PictureSize(w, h));
                    }
                }
            }
        }
    }
}

}  // namespace
