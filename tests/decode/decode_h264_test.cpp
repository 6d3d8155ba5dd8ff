// Decoding real H.264 payloads (encoded here with libx264) through CH264Dec
// and the decoder bank.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cstring>
#include <random>
#include <vector>

#include "codec/decoder_pool.h"
#include "codec/h264_dec.h"
#include "x264_frames.h"

namespace {

using decodetest::EncodeFrames;
using decodetest::EncodeOptions;
using decodetest::Planes;

// Encodes short clips with libx264 through EncodeFrames and feeds the payloads to CH264Dec and
// CDecoderPool, checking the picture each call yields. The tests fix the decoder's contract. An
// opened decoder turns one Annex B payload into a planar picture with its top eight rows dropped,
// laid out Y then V then U. A refused call leaves the output buffer untouched and size unset.
// Lossless encodes let decoded bytes be compared exactly against ExpectedCut of the source planes,
// while lossy ones are only compared between two decode paths. Every output buffer is sized by
// kCap, the decoder's own picture buffer size.
constexpr int32_t kCap = CH264Dec::kPictureBufferSize;

class QuietLog : public ::testing::Environment {
public:
    void SetUp() override { av_log_set_level(AV_LOG_QUIET); }
};
// Registering through a namespace-scope initialiser runs SetUp before any test in this binary, so
// libav logging is silenced for the damaged and refused payloads below.
const auto* const kQuiet = ::testing::AddGlobalTestEnvironment(new QuietLog);

struct Encoded {
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<Planes> sources;
};

// A failed encode records a non-fatal failure with its error text but still returns, so callers
// check the payload count themselves before indexing.
Encoded Encode(const EncodeOptions& o) {
    Encoded e;
    std::string err;
    EXPECT_TRUE(EncodeFrames(o, &e.payloads, &e.sources, &err)) << err;
    return e;
}

// The decoder entry points take a signed 32-bit length, so vector sizes are cast here.
int32_t Len(const std::vector<uint8_t>& p) { return static_cast<int32_t>(p.size()); }

// ok says whether the decoder must accept pictures of this size; name becomes the instantiated
// test's suffix.
struct SizeCase {
    const char* name;
    int w, h;
    bool ok;
};

class DecodeSize : public ::testing::TestWithParam<SizeCase> {};

// Two pictures are decoded in order on one decoder. For 704x480 the expected result is width 704,
// height 472 and size 704*472*3/2 = 498432 bytes.
TEST_P(DecodeSize, PicturesComeOutCutByEightRows) {
    const SizeCase& c = GetParam();
    EncodeOptions o;
    o.width = c.w;
    o.height = c.h;
    o.frames = 2;
    Encoded e = Encode(o);
    ASSERT_EQ(e.payloads.size(), 2u);

    CH264Dec dec;
    ASSERT_TRUE(dec.Open());
    // The 0xCD fill shows both a refused picture that was written anyway and any byte written past
    // size.
    std::vector<uint8_t> picture(kCap, 0xCD);
    for (size_t i = 0; i < e.payloads.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        int32_t size = -1, w = -1, h = -1;
        const bool ok = dec.Decode(e.payloads[i].data(), Len(e.payloads[i]), picture.data(), &size, &w, &h);
        // ASSERT stops at the first mismatch, so the comparisons below never read a picture that
        // was not produced.
        ASSERT_EQ(ok, c.ok);
        if (!ok) {
            EXPECT_EQ(size, -1);
            EXPECT_EQ(picture[0], 0xCD) << "refused picture touched the buffer";
            continue;
        }
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h - 8);
        EXPECT_EQ(size, c.w * (c.h - 8) * 3 / 2);
        // Lossless source: the luma rows 8.. then V then U, exactly.
        const std::vector<uint8_t> expected = decodetest::ExpectedCut(e.sources[i]);
        ASSERT_EQ(expected.size(), static_cast<size_t>(size));
        EXPECT_EQ(0, std::memcmp(picture.data(), expected.data(), expected.size()));
        // The byte right after the picture must still hold the fill, so Decode writes exactly size
        // bytes.
        EXPECT_EQ(picture[static_cast<size_t>(size)], 0xCD);
    }
}

// 2560x1440 must be refused; 48x16 keeps only 8 rows after the cut, 48*8*3/2 = 576 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, DecodeSize,
                         ::testing::Values(SizeCase{"d1_704x480", 704, 480, true},
                                           SizeCase{"hd_1280x720", 1280, 720, true},
                                           SizeCase{"fhd_1920x1080", 1920, 1080, true},
                                           SizeCase{"qhd_2560x1440_refused", 2560, 1440, false},
                                           SizeCase{"cif_352x240", 352, 240, true},
                                           SizeCase{"small_48x16", 48, 16, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Decode must equal the three-step path of DecodePacket, CopyPicture into a full-size buffer, then
// CropPicture. Two decoders are used so each sees the whole stream once and keeps its own
// references. The lossy encode is fine here because both paths decode the same bytes.
TEST(DecodeH264, DecodeMatchesCopyThenCut) {
    EncodeOptions o;
    o.width = 176;
    o.height = 144;
    o.frames = 3;
    o.lossless = false;
    Encoded e = Encode(o);
    CH264Dec a, b;
    ASSERT_TRUE(a.Open());
    ASSERT_TRUE(b.Open());
    std::vector<uint8_t> viaDecode(kCap), full(kCap), viaCut(kCap);
    for (const auto& p : e.payloads) {
        int32_t size = 0, w = 0, h = 0;
        ASSERT_TRUE(a.Decode(p.data(), Len(p), viaDecode.data(), &size, &w, &h));
        AVFrame* frame = nullptr;
        int32_t fw = 0, fh = 0;
        ASSERT_TRUE(b.DecodePacket(p.data(), Len(p), &frame, &fw, &fh));
        // CopyPicture takes capacity in as the buffer size and gives it back as the bytes written.
        int32_t capacity = kCap;
        ASSERT_TRUE(CH264Dec::CopyPicture(frame, fw, fh, full.data(), &capacity));
        int32_t cw = 0, ch = 0;
        ASSERT_TRUE(CH264Dec::CropPicture(full.data(), fw, fh, viaCut.data(), kCap, &cw, &ch));
        EXPECT_EQ(cw, w);
        EXPECT_EQ(ch, h);
        // Only the first size bytes are compared; the rest of both buffers is not part of the
        // result.
        EXPECT_EQ(0, std::memcmp(viaDecode.data(), viaCut.data(), static_cast<size_t>(size)));
    }
}

// A full-range YUVJ420P stream decodes in that format and is still accepted by Decode. 64x48 gives
// height 40 after the eight-row cut.
TEST(DecodeH264, FullRangeOutputIsAccepted) {
    EncodeOptions o;
    o.width = 64;
    o.height = 48;
    o.frames = 1;
    o.format = AV_PIX_FMT_YUVJ420P;
    Encoded e = Encode(o);
    ASSERT_EQ(e.payloads.size(), 1u);
    CH264Dec dec;
    ASSERT_TRUE(dec.Open());
    AVFrame* frame = nullptr;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(dec.DecodePacket(e.payloads[0].data(), Len(e.payloads[0]), &frame, &w, &h));
    EXPECT_EQ(frame->format, AV_PIX_FMT_YUVJ420P);
    ASSERT_TRUE(dec.Open());  // reopen: fresh decoder
    std::vector<uint8_t> picture(kCap);
    int32_t size = 0;
    EXPECT_TRUE(dec.Decode(e.payloads[0].data(), Len(e.payloads[0]), picture.data(), &size, &w, &h));
    EXPECT_EQ(h, 40);
}

// The 4:2:2 stream is refused by Decode, and neither the 0x11 fill nor size may change.
TEST(DecodeH264, OtherChromaLayoutsAreRefused) {
    EncodeOptions o;
    o.width = 64;
    o.height = 48;
    o.frames = 1;
    o.format = AV_PIX_FMT_YUV422P;
    Encoded e = Encode(o);
    ASSERT_EQ(e.payloads.size(), 1u);
    CH264Dec dec;
    ASSERT_TRUE(dec.Open());
    std::vector<uint8_t> picture(kCap, 0x11);
    int32_t size = -1, w = -1, h = -1;
    EXPECT_FALSE(dec.Decode(e.payloads[0].data(), Len(e.payloads[0]), picture.data(), &size, &w, &h));
    EXPECT_EQ(size, -1);
    EXPECT_EQ(picture[0], 0x11);
}

TEST(DecodeH264, PayloadsBeforeTheParameterSetsGiveNoPicture) {
    EncodeOptions o;
    o.width = 96;
    o.height = 64;
    o.frames = 3;
    Encoded e = Encode(o);
    CH264Dec dec;
    ASSERT_TRUE(dec.Open());
    std::vector<uint8_t> picture(kCap, 0x42);
    int32_t size = -1, w = -1, h = -1;
    // A later picture first: no parameter sets seen yet.
    EXPECT_FALSE(dec.Decode(e.payloads[1].data(), Len(e.payloads[1]), picture.data(), &size, &w, &h));
    // w staying -1 shows that the refused call set no dimensions either.
    EXPECT_EQ(w, -1);
    EXPECT_EQ(picture[0], 0x42);
    // Then the stream recovers at its key picture.
    EXPECT_TRUE(dec.Decode(e.payloads[0].data(), Len(e.payloads[0]), picture.data(), &size, &w, &h));
    // 96x64 decodes to height 56 once the key picture arrives.
    EXPECT_EQ(h, 56);
}

// Offset of the first slice NAL (type 1 or 5) in an Annex B stream.
size_t FirstSliceOffset(const std::vector<uint8_t>& p) {
    // Scans for three-byte start codes 00 00 01 and takes the NAL type from the low five bits of
    // the next byte. When a zero precedes the match, the offset of that four-byte start code is
    // returned. For example, 00 00 00 01 65 at offset 20 matches at i = 21 (type 5) and returns
    // 20. A payload without a slice returns p.size().
    for (size_t i = 0; i + 3 < p.size(); ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            const int type = p[i + 3] & 0x1F;
            if (type == 1 || type == 5) return (i > 0 && p[i - 1] == 0) ? i - 1 : i;
        }
    }
    return p.size();
}

// Only the bytes before the first slice of the key payload are fed. The two ASSERTs guarantee that
// a slice exists and that something precedes it. With no slice there is no picture, so Decode
// answers false and leaves the 0x42 fill.
TEST(DecodeH264, PayloadWithoutPictureAnswersFalse) {
    EncodeOptions o;
    o.width = 96;
    o.height = 64;
    o.frames = 1;
    Encoded e = Encode(o);
    const std::vector<uint8_t>& key = e.payloads[0];
    const size_t slice = FirstSliceOffset(key);
    ASSERT_LT(slice, key.size());
    ASSERT_GT(slice, 0u);
    const std::vector<uint8_t> headersOnly(key.begin(), key.begin() + static_cast<ptrdiff_t>(slice));
    CH264Dec dec;
    ASSERT_TRUE(dec.Open());
    std::vector<uint8_t> picture(kCap, 0x42);
    int32_t size = -1, w = -1, h = -1;
    EXPECT_FALSE(dec.Decode(headersOnly.data(), Len(headersOnly), picture.data(), &size, &w, &h));
    EXPECT_EQ(picture[0], 0x42);
}

// need = 64*40*3/2 = 3840 bytes for the cut 64x40 picture. DecodeTo with capacity 3839 must fail
// without writing a byte. Reopening then gives a fresh decoder for the same key payload, which
// fits exactly and reports size 3840.
TEST(DecodeH264, CapacityIsCheckedBeforeTheCopy) {
    EncodeOptions o;
    o.width = 64;
    o.height = 48;
    o.frames = 1;
    Encoded e = Encode(o);
    CH264Dec dec;
    ASSERT_TRUE(dec.Open());
    const int32_t need = 64 * 40 * 3 / 2;
    std::vector<uint8_t> picture(need, 0x33);
    int32_t size = -1, w = -1, h = -1;
    EXPECT_FALSE(dec.DecodeTo(e.payloads[0].data(), Len(e.payloads[0]), picture.data(), need - 1, &size, &w, &h));
    for (uint8_t b : picture) ASSERT_EQ(b, 0x33);
    ASSERT_TRUE(dec.Open());
    EXPECT_TRUE(dec.DecodeTo(e.payloads[0].data(), Len(e.payloads[0]), picture.data(), need, &size, &w, &h));
    EXPECT_EQ(size, need);
}

// Covers a never-opened decoder, null data, zero and negative lengths, a null output buffer, and a
// double Close; every Decode here answers false. The eight bytes hold only a start code and a few
// header bytes, never a whole picture.
TEST(DecodeH264, ClosedOrEmptyInputAnswersFalse) {
    CH264Dec dec;
    std::vector<uint8_t> picture(kCap);
    const uint8_t bytes[8] = {0, 0, 0, 1, 0x67, 0, 0, 0};
    int32_t size = 0, w = 0, h = 0;
    EXPECT_FALSE(dec.IsOpen());
    EXPECT_FALSE(dec.Decode(bytes, 8, picture.data(), &size, &w, &h));
    dec.Close();  // harmless when closed
    ASSERT_TRUE(dec.Open());
    EXPECT_FALSE(dec.Decode(nullptr, 8, picture.data(), &size, &w, &h));
    EXPECT_FALSE(dec.Decode(bytes, 0, picture.data(), &size, &w, &h));
    EXPECT_FALSE(dec.Decode(bytes, -5, picture.data(), &size, &w, &h));
    EXPECT_FALSE(dec.Decode(bytes, 8, nullptr, &size, &w, &h));
    dec.Close();
    dec.Close();
    EXPECT_FALSE(dec.Decode(bytes, 8, picture.data(), &size, &w, &h));
}

// Each of 40 rounds uses a fresh decoder and damages every payload in one of four ways, chosen by
// round % 4. The fixed seed makes failures repeat. Damaged input may still decode, so expectSane
// only requires that a success reports positive dimensions and a size equal to PictureSize(w, h)
// within kCap.
TEST(DecodeH264, DamagedPayloadsNeverCrash) {
    EncodeOptions o;
    o.width = 128;
    o.height = 96;
    o.frames = 4;
    o.lossless = false;
    Encoded e = Encode(o);
    std::mt19937 rng(1234);
    std::vector<uint8_t> picture(kCap);
    auto expectSane = [&](bool ok, int32_t size, int32_t w, int32_t h) {
        if (!ok) return;
        EXPECT_GT(w, 0);
        EXPECT_GT(h, 0);
        EXPECT_LE(size, kCap);
        EXPECT_EQ(size, CH264Dec::PictureSize(w, h));
    };
    for (int round = 0; round < 40; ++round) {
        CH264Dec dec;
        ASSERT_TRUE(dec.Open());
        for (size_t i = 0; i < e.payloads.size(); ++i) {
            std::vector<uint8_t> p = e.payloads[i];
            switch (round % 4) {
            case 0:  // random bytes after the first few
                // Starting at index 5 keeps the payload's leading bytes, so its start code
                // survives and only the rest becomes noise.
                for (size_t k = 5; k < p.size(); ++k) p[k] = static_cast<uint8_t>(rng());
                break;
            case 1:  // cut short
                // The new length is 1 to size bytes, never empty.
                p.resize(1 + rng() % p.size());
                break;
            case 2:  // flipped bits
                for (int k = 0; k < 20; ++k) p[rng() % p.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            default:  // pure noise
                for (uint8_t& b : p) b = static_cast<uint8_t>(rng());
                break;
            }
            int32_t size = 0, w = 0, h = 0;
            const bool ok = dec.Decode(p.data(), Len(p), picture.data(), &size, &w, &h);
            expectSane(ok, size, w, h);
        }
    }
    // Noise alone is never a picture.
    CH264Dec dec;
    ASSERT_TRUE(dec.Open());
    // A fresh decoder must refuse 4096 noise bytes. The same decoder then decodes key payload 0,
    // so the refusal left it usable.
    std::vector<uint8_t> noise(4096);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    int32_t size = 0, w = 0, h = 0;
    EXPECT_FALSE(dec.Decode(noise.data(), Len(noise), picture.data(), &size, &w, &h));
    // And the decoder still works afterwards.
    EXPECT_TRUE(dec.Decode(e.payloads[0].data(), Len(e.payloads[0]), picture.data(), &size, &w, &h));
}

// Before Open, every entry point answers -1 or false. Once open, only row 0 with streams 1 and 8
// is accepted among the cases; stream 0, stream 9, row 1 and row -1 are refused. The gop array is
// only passed while the pool is closed.
TEST(DecoderPool, ForwardsOnlyWhenOpenAndInRange) {
    EncodeOptions o;
    o.width = 64;
    o.height = 48;
    o.frames = 1;
    Encoded e = Encode(o);
    const auto& p = e.payloads[0];
    std::vector<uint8_t> picture(kCap);
    int32_t size = 0, w = 0, h = 0;
    fmData table{};
    DecodedGopSlot slot{};
    const uint8_t gop[64] = {0xFF, 0x01, 0, 0};

    CDecoderPool pool;
    EXPECT_FALSE(pool.IsOpen());
    EXPECT_EQ(pool.WalkGop(gop, sizeof gop, &table, false), -1);
    EXPECT_EQ(pool.ParseHeader(gop, sizeof gop, &slot), -1);
    EXPECT_FALSE(pool.DecodeFrame(0, 1, p.data(), Len(p), picture.data(), &size, &w, &h));

    ASSERT_TRUE(pool.Open());
    struct Case {
        int row, stream;
        bool ok;
    } cases[] = {{0, 0, false}, {0, 9, false}, {1, 1, false}, {-1, 1, false}, {0, 1, true}, {0, 8, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.row) + " stream " + std::to_string(c.stream));
        EXPECT_EQ(pool.DecodeFrame(c.row, c.stream, p.data(), Len(p), picture.data(), &size, &w, &h), c.ok);
    }
    // h comes from the last accepted call, stream 8, which decoded the 64x48 key picture to height
    // 40.
    EXPECT_EQ(h, 40);

    pool.Close();
    EXPECT_FALSE(pool.IsOpen());
    EXPECT_FALSE(pool.DecodeFrame(0, 1, p.data(), Len(p), picture.data(), &size, &w, &h));
    EXPECT_EQ(pool.WalkGop(gop, sizeof gop, &table, false), -1);
    pool.Close();
    // Opens again after closing, and twice in a row without leaking.
    ASSERT_TRUE(pool.Open());
    ASSERT_TRUE(pool.Open());
    // Stream 3 has seen no earlier payload, and the one it gets is the key picture, so it decodes
    // after the double Open.
    EXPECT_TRUE(pool.DecodeFrame(0, 3, p.data(), Len(p), picture.data(), &size, &w, &h));
    // Decoder(-1) and Decoder(8) give null, while Decoder(2) is a decoder the pool has opened.
    EXPECT_EQ(pool.Decoder(-1), nullptr);
    EXPECT_EQ(pool.Decoder(8), nullptr);
    ASSERT_NE(pool.Decoder(2), nullptr);
    EXPECT_TRUE(pool.Decoder(2)->IsOpen());
}

TEST(DecoderPool, EachChannelKeepsItsOwnStream) {
    // Two channels of different sizes fed interleaved: each decoder keeps its
    // own parameter sets and references.
    EncodeOptions a;
    a.width = 96;
    a.height = 64;
    a.frames = 3;
    a.lossless = true;
    // b copies a and changes only the size, so both are lossless three-frame clips.
    EncodeOptions b = a;
    b.width = 160;
    b.height = 120;
    Encoded ea = Encode(a);
    Encoded eb = Encode(b);
    CDecoderPool pool;
    ASSERT_TRUE(pool.Open());
    std::vector<uint8_t> picture(kCap);
    // Streams 1 and 2 alternate on every iteration. The exact matches against ExpectedCut would
    // fail if either stream decoded with the other's size or references.
    for (int i = 0; i < 3; ++i) {
        int32_t size = 0, w = 0, h = 0;
        ASSERT_TRUE(pool.DecodeFrame(0, 1, ea.payloads[i].data(), Len(ea.payloads[i]), picture.data(), &size, &w, &h));
        EXPECT_EQ(w, 96);
        EXPECT_EQ(0, std::memcmp(picture.data(), decodetest::ExpectedCut(ea.sources[i]).data(), size));
        ASSERT_TRUE(pool.DecodeFrame(0, 2, eb.payloads[i].data(), Len(eb.payloads[i]), picture.data(), &size, &w, &h));
        EXPECT_EQ(w, 160);
        EXPECT_EQ(0, std::memcmp(picture.data(), decodetest::ExpectedCut(eb.sources[i]).data(), size));
    }
}

}  // namespace
