// The generator's output read back byte by byte: GOP layout, index, audio and vehicle data.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "dvrgen/dvrgen.h"
#include "gen_util.h"

using gentest::U16;
using gentest::U32;
using gentest::U64;

namespace {

// Generates a recording from the recipe into dir under the given name. A failed Generate is only a
// non-fatal EXPECT, so the caller still gets the manifest as Generate left it and must check its
// contents itself.
dvrgen::Manifest Make(const dvrgen::Recipe& recipe, const gentest::TempDir& dir, const std::string& name = "rec") {
    dvrgen::Manifest m;
    std::string err;
    EXPECT_TRUE(dvrgen::Generate(recipe, dir.File(name), &m, &err)) << err;
    return m;
}

// Walks every GOP of an undamaged recording and checks it against the manifest.
void CheckLayout(const dvrgen::Manifest& m) {
    // The file must hold exactly the manifest's dvrSize bytes before any offset into it is
    // trusted.
    const auto dvr = gentest::ReadFile(m.dvrPath);
    ASSERT_EQ(dvr.size(), m.dvrSize);
    const dvrgen::Recipe& s = m.recipe;
    uint64_t expectOffset = 0;
    for (size_t gi = 0; gi < m.gops.size(); ++gi) {
        const auto& g = m.gops[gi];
        SCOPED_TRACE("gop " + std::to_string(gi));
        EXPECT_EQ(g.fileOffset, expectOffset);
        EXPECT_EQ(g.fileOffset % 512, 0u);
        EXPECT_EQ(g.storedSize % 512, 0u);
        // Each GOP is stored padded to whole 512-byte sectors; for example a gopLen of 1000 gives
        // a storedSize of 1024, and the next GOP starts right after that.
        EXPECT_EQ(g.storedSize, (g.gopLen + 511) / 512 * 512);
        expectOffset = g.fileOffset + g.storedSize;
        const uint64_t base = g.fileOffset;
        ASSERT_EQ(U32(dvr, base), dvrgen::kGopMagic);
        EXPECT_EQ(U32(dvr, base + 32), g.gopLen);
        EXPECT_EQ(U32(dvr, base + 36), g.audioLen);
        EXPECT_EQ(U32(dvr, base + 24) >> 16, g.vehicleLen);
        if (s.version == 0) {
            EXPECT_EQ(g.vehicleLen, 0u);
        }
        EXPECT_EQ(U32(dvr, base + 12), g.time);
        // GOP times step by GopSeconds from startTime, so GOP gi carries startTime + gi *
        // GopSeconds.
        EXPECT_EQ(g.time, s.startTime + gi * dvrgen::GopSeconds(s));
        // prevLen: bytes for 0-3, sectors for 4.
        const uint32_t prevLen = U32(dvr, base + 16) & 0xFFFFF;
        if (gi == 0) {
            EXPECT_EQ(prevLen, 0u);
        } else if (s.version <= 3) {
            EXPECT_EQ(prevLen, m.gops[gi - 1].gopLen);
        } else {
            EXPECT_EQ(prevLen * 512ull, m.gops[gi - 1].storedSize);
        }
        // Bit 23 of the same word must match the recipe's pal flag.
        EXPECT_EQ((U32(dvr, base + 16) >> 23) & 1, s.pal ? 1u : 0u);

        // Frame records: frame number by frame number, channel by channel.
        uint64_t pos = 0;
        size_t record = 0;
        // Frame records are a 40-byte header followed by the payload. The walk stops when fewer
        // than 40 bytes remain or the next word is not the GOP magic, which is where the audio
        // block must begin.
        while (pos + 40 <= g.gopLen && U32(dvr, base + pos) == dvrgen::kGopMagic) {
            ASSERT_LT(record, g.frames.size());
            const auto& fe = g.frames[record];
            const uint64_t h = base + pos;
            EXPECT_EQ(fe.headerOffset, pos);
            // Records come frame number by frame number, channel by channel. With 4 channels,
            // record 6 is channel 2, frame 2.
            EXPECT_EQ(fe.channel, static_cast<int>(record % s.channels));
            EXPECT_EQ(fe.frameNo, static_cast<int>(record / s.channels) + 1);
            // The word at 4 keeps the version in its low 24 bits and the frame number in its top
            // byte. The word at 8 packs channel, screen code and resolution code in successive
            // nibbles.
            EXPECT_EQ(U32(dvr, h + 4) & 0xFFFFFF, static_cast<uint32_t>(s.version));
            EXPECT_EQ(U32(dvr, h + 4) >> 24, static_cast<uint32_t>(fe.frameNo));
            EXPECT_EQ(U32(dvr, h + 8) & 0xF, static_cast<uint32_t>(fe.channel));
            EXPECT_EQ((U32(dvr, h + 8) >> 4) & 0xF, static_cast<uint32_t>(m.screenCode));
            EXPECT_EQ((U32(dvr, h + 8) >> 8) & 0xF, static_cast<uint32_t>(fe.resCode));
            // The word at 20 carries the payload length in its low 20 bits and the audio codes in
            // its upper bits. The word at 28 carries the frame kind (1 for the first frame, 2
            // otherwise) and the fps.
            EXPECT_EQ(U32(dvr, h + 20) & 0xFFFFF, fe.length);
            EXPECT_EQ((U32(dvr, h + 20) >> 22) & 3, static_cast<uint32_t>(m.bitsCode));
            EXPECT_EQ((U32(dvr, h + 20) >> 25) & 7, static_cast<uint32_t>(m.rateCode));
            EXPECT_EQ((U32(dvr, h + 20) >> 28) & 7, static_cast<uint32_t>(m.audioChCode));
            EXPECT_EQ(U32(dvr, h + 28) & 3, fe.frameNo == 1 ? 1u : 2u);
            EXPECT_EQ((U32(dvr, h + 28) >> 2) & 0x1F, static_cast<uint32_t>(m.fps));
            EXPECT_EQ(U32(dvr, h + 32), g.gopLen);  // GOP-wide fields repeated in every header
            // Payload: Annex B start code.
            EXPECT_TRUE(U32(dvr, h + 40) == 0x01000000u || (U32(dvr, h + 40) & 0xFFFFFF) == 0x010000u);
            // The stride uses the length field read from the file, not the manifest's, so a wrong
            // field shows up as misplaced records.
            pos += 40 + (U32(dvr, h + 20) & 0xFFFFF);
            ++record;
        }
        EXPECT_EQ(record, g.frames.size());
        EXPECT_EQ(record, static_cast<size_t>(s.channels * m.framesPerGop));
        EXPECT_EQ(pos, g.audioOffset);
        // After the frames come the audio block and then the vehicle block, and together they end
        // exactly at gopLen. The bytes from gopLen up to storedSize must be zero.
        EXPECT_EQ(pos + g.audioLen + g.vehicleLen, g.gopLen);
        for (uint64_t p = base + g.gopLen; p < base + g.storedSize; ++p) ASSERT_EQ(dvr[p], 0) << "padding at " << p;
    }
    EXPECT_EQ(expectOffset, m.dvrSize);

    // Index: header, one unit per GOP at its start, closing unit at the data end.
    const auto inx = gentest::ReadFile(m.inxPath);
    // The index is a 16-byte header plus one 16-byte unit per GOP plus a closing unit. Four GOPs
    // therefore give 16 + 16 * 5 = 96 bytes.
    ASSERT_EQ(inx.size(), 16 + 16 * (m.gops.size() + 1));
    EXPECT_EQ(U32(inx, 0), dvrgen::kIndexMagic);
    EXPECT_EQ(U32(inx, 4), 1u);
    EXPECT_EQ(U32(inx, 8), m.gops.size() + 1);
    EXPECT_EQ(U32(inx, 12), 0u);
    // Unit n (starting at 1) holds the time of GOP n - 1, a zero word and the GOP's 64-bit file
    // offset.
    for (size_t n = 1; n <= m.gops.size(); ++n) {
        EXPECT_EQ(U32(inx, 16 * n), m.gops[n - 1].time);
        EXPECT_EQ(U32(inx, 16 * n + 4), 0u);
        EXPECT_EQ(U64(inx, 16 * n + 8), m.gops[n - 1].fileOffset);
    }
    const size_t last = m.gops.size() + 1;
    // The closing unit points at the end of the data and carries the time the next GOP would have
    // had.
    EXPECT_EQ(U64(inx, 16 * last + 8), dvr.size());
    EXPECT_EQ(U32(inx, 16 * last), s.startTime + m.gops.size() * dvrgen::GopSeconds(s));
}

struct LayoutCase {
    const char* name;
    int version, channels, resCode, fps;
    bool pal;
};

class GenLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(GenLayout, GopsIndexAndLengthsAddUp) {
    const LayoutCase& c = GetParam();
    dvrgen::Recipe s;
    s.version = c.version;
    s.channels = c.channels;
    s.resCode = c.resCode;
    s.fps = c.fps;
    s.pal = c.pal;
    s.gops = 4;
    s.gopVariants = 2;
    gentest::TempDir dir;
    auto m = Make(s, dir);
    ASSERT_EQ(m.gops.size(), 4u);
    CheckLayout(m);
}

INSTANTIATE_TEST_SUITE_P(Versions, GenLayout,
                         ::testing::Values(LayoutCase{"v0", 0, 4, 5, 0, false}, LayoutCase{"v1", 1, 4, 6, 0, true},
                                           LayoutCase{"v2", 2, 8, 6, 0, false},
                                           LayoutCase{"v3_1ch", 3, 1, 6, 8, false},
                                           LayoutCase{"v3_4ch", 3, 4, 5, 12, false},
                                           LayoutCase{"v4_1ch", 4, 1, 6, 10, false},
                                           LayoutCase{"v4_8ch", 4, 8, 6, 15, false},
                                           LayoutCase{"v4_720p", 4, 1, 2, 5, false},
                                           LayoutCase{"v4_res3", 4, 1, 3, 5, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each version/channel pair listed must be refused with a non-empty error, including a version 5
// that the table does not hold.
TEST(GenLayout, VersionTableRefusesChannelCountsItCannotHold) {
    struct Bad {
        int version, channels;
    } bad[] = {{0, 1}, {0, 8}, {1, 8}, {2, 4}, {3, 2}, {4, 16}, {5, 4}};
    for (const auto& b : bad) {
        dvrgen::Recipe s;
        s.version = b.version;
        s.channels = b.channels;
        std::string err;
        EXPECT_FALSE(dvrgen::ValidateRecipe(s, &err)) << b.version << "/" << b.channels;
        EXPECT_FALSE(err.empty());
    }
}

TEST(GenLayout, PerChannelResolutionCodes) {
    dvrgen::Recipe s;
    s.version = 4;
    s.channels = 4;
    s.channelResCodes = {3, 2, 6, 5};
    s.gops = 2;
    s.fps = 4;
    gentest::TempDir dir;
    auto m = Make(s, dir);
    CheckLayout(m);
    // Widths and heights are the manifest's for resolution codes 3, 2, 6 and 5 in that order. Code
    // 6 gives 232 rows, which is 8 fewer than its 240 coded rows.
    const int w[] = {960, 1280, 352, 704}, h[] = {472, 712, 232, 240};
    for (int c = 0; c < 4; ++c) {
        // Frame 2 of the second GOP is looked up per channel, so the codes hold past the first GOP
        // and first frame.
        const auto* f = m.gops[1].Frame(c, 2);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->resCode, s.channelResCodes[c]);
        EXPECT_EQ(f->width, w[c]);
        EXPECT_EQ(f->height, h[c]);
    }
}

// ---- audio -------------------------------------------------------------------

int ZeroCrossings(const std::vector<int16_t>& v) {
    // Counts sign changes between neighbouring samples, with zero taken as non-negative. A tone
    // crosses twice per cycle, so 880 crossings over one second mean about 440 Hz.
    int n = 0;
    for (size_t i = 1; i < v.size(); ++i)
        if ((v[i - 1] < 0) != (v[i] < 0)) ++n;
    return n;
}

TEST(GenAudio, UlawExpansionMatchesG711Table) {
    struct {
        uint8_t b;
        int v;
    } cases[] = {{0x00, -8031}, {0x80, 8031}, {0x7F, 0},    {0xFF, 0},  {0x7E, -2},
                 {0xFE, 2},     {0x0F, -4191}, {0x8F, 4191}, {0x70, -30}, {0xF0, 30}};
    for (const auto& c : cases) EXPECT_EQ(dvrgen::UlawToLinear(c.b), c.v) << int(c.b);
    // Encoding then expanding stays within one quantisation step.
    for (int x = -8000; x <= 8000; x += 7) {
        int back = dvrgen::UlawToLinear(dvrgen::LinearToUlaw(x));
        int step = std::abs(x) < 32 ? 2 : std::abs(x) / 16 + 2;
        EXPECT_LE(std::abs(back - x), step) << x;
    }
}

struct PcmCase {
    int version, bitsCode, channels, rateCode;
    int toneStepHz = 0;
};
class GenPcm : public ::testing::TestWithParam<PcmCase> {};

TEST_P(GenPcm, BlockHoldsInterleavedTones) {
    const PcmCase& c = GetParam();
    dvrgen::Recipe s;
    s.version = c.version;
    // Version 2 is run with 8 video channels and the others with 4, since the version table
    // refuses other counts (see the refused pairs above).
    s.channels = c.version == 2 ? 8 : 4;
    s.resCode = 6;
    s.gops = 2;
    s.gopVariants = 1;
    s.pcmBitsCode = c.bitsCode;
    s.audioChannels = c.channels;
    s.pcmRateCode = c.rateCode;
    s.toneStepHz = c.toneStepHz;
    gentest::TempDir dir;
    auto m = Make(s, dir);
    ASSERT_EQ(m.audioKind, 1);
    const auto dvr = gentest::ReadFile(m.dvrPath);
    const int bytes = m.sampleBits / 8;
    for (int gi = 0; gi < 2; ++gi) {
        const auto& g = m.gops[gi];
        // The block holds samples * bytes per sample * audio channels bytes. For example, 16000
        // samples of 16-bit stereo give 64000 bytes.
        ASSERT_EQ(g.audioLen, static_cast<uint32_t>(g.audioSamples * bytes * c.channels));
        ASSERT_EQ(g.audioSamples, static_cast<uint32_t>(m.sampleRate * dvrgen::GopSeconds(s)));
        std::vector<std::vector<uint8_t>> ch;
        for (int a = 0; a < c.channels; ++a) ch.push_back(dvrgen::ExpectedChannelAudio(m, gi, a));
        const uint64_t at = g.fileOffset + g.audioOffset;
        // Samples are interleaved, so channel a's sample j starts at (j * channels + a) * bytes.
        // Every 97th sample is compared byte by byte with the expected channel audio.
        for (uint32_t j = 0; j < g.audioSamples; j += 97)
            for (int a = 0; a < c.channels; ++a)
                for (int k = 0; k < bytes; ++k)
                    ASSERT_EQ(dvr[at + (j * c.channels + a) * bytes + k], ch[a][j * bytes + k]);
        for (int a = 0; a < c.channels; ++a) {
            auto pcm = dvrgen::ExpectedChannelPcm16(m, gi, a);
            const double secs = static_cast<double>(pcm.size()) / m.sampleRate;
            // Half the crossing rate gives the tone frequency, which must come within 3 Hz of the
            // tone this GOP and channel should carry.
            EXPECT_NEAR(ZeroCrossings(pcm) / secs / 2, dvrgen::GopToneFrequency(s, a, gi), 3.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, GenPcm,
                         ::testing::Values(PcmCase{0, 0, 1, 1}, PcmCase{1, 0, 2, 1}, PcmCase{2, 1, 2, 2},
                                           PcmCase{3, 2, 4, 6}, PcmCase{1, 0, 2, 0}, PcmCase{3, 0, 1, 2, 110},
                                           PcmCase{3, 1, 2, 1, 110}));

TEST(GenAudio, UlawBlockLayout) {
    for (int channels : {1, 2}) {
        dvrgen::Recipe s;
        s.version = 4;
        s.channels = 1;
        s.resCode = 6;
        s.gops = 2;
        s.audioChannels = channels;
        gentest::TempDir dir;
        auto m = Make(s, dir);
        ASSERT_EQ(m.audioKind, 2);
        const auto dvr = gentest::ReadFile(m.dvrPath);
        const auto& g = m.gops[1];
        const uint64_t a = g.fileOffset + g.audioOffset;
        // The μ-law block must not start with the GOP magic, or the frame walk would take it for
        // another frame record.
        EXPECT_NE(U32(dvr, a), dvrgen::kGopMagic);
        // A 40-byte header is followed by one 4-byte length per channel, so the data starts at 40
        // + 4 * channels.
        EXPECT_EQ(U32(dvr, a + 8), 40u + 4 * channels);  // data offset
        EXPECT_EQ(U16(dvr, a + 12), static_cast<uint32_t>(channels));
        EXPECT_EQ(U16(dvr, a + 16), 80u);
        EXPECT_EQ(U16(dvr, a + 18), 4u);
        const uint32_t chLen = U32(dvr, a + 40);
        // Each channel holds 100 frames of 84 bytes: a 4-byte prefix and 80 samples. That gives
        // 8400 bytes and 8000 samples.
        EXPECT_EQ(chLen, 100u * 84);
        // For two channels this is 40 + 8 + 2 * 8400 = 16848 bytes.
        EXPECT_EQ(g.audioLen, 40 + 4 * channels + channels * chLen);
        for (int c = 0; c < channels; ++c) {
            EXPECT_EQ(U32(dvr, a + 40 + 4 * c), chLen);
            auto expect = dvrgen::ExpectedChannelAudio(m, 1, c);
            ASSERT_EQ(expect.size(), 8000u);
            // Channel c's frames start c * chLen bytes into the data. Each frame's 80 samples are
            // compared after skipping its 4-byte prefix.
            const uint64_t data = a + 40 + 4 * channels + static_cast<uint64_t>(c) * chLen;
            for (int k = 0; k < 100; ++k)
                for (int i = 0; i < 80; ++i)
                    ASSERT_EQ(dvr[data + k * 84 + 4 + i], expect[k * 80 + i]) << "frame " << k;
            auto pcm = dvrgen::ExpectedChannelPcm16(m, 1, c);
            // Dividing the crossings by 2 alone treats the block as one second long.
            EXPECT_NEAR(ZeroCrossings(pcm) / 2.0, dvrgen::ToneFrequency(c), 3.0);
            int peak = 0;
            for (auto v : pcm) peak = std::max(peak, std::abs(int(v)));
            EXPECT_NEAR(peak, dvrgen::kUlawTonePeak, 200);
        }
    }
}

TEST(GenAudio, NoAudioMeansZeroLength) {
    dvrgen::Recipe s;
    s.version = 4;
    s.channels = 1;
    s.resCode = 6;
    s.gops = 2;
    s.audio = false;
    gentest::TempDir dir;
    auto m = Make(s, dir);
    CheckLayout(m);
    for (const auto& g : m.gops) EXPECT_EQ(g.audioLen, 0u);
}

// ---- vehicle data ----------------------------------------------------------------

int HeadWheels(int code) {
    // Maps a head layout code to its wheel count. Codes outside the table give -1, so the wheel
    // sum below cannot match.
    static const int t[] = {0, 4, 6, 6, 8, 8, 10};
    return code >= 0 && code <= 6 ? t[code] : -1;
}
int TrailerWheels(int code) {
    // Maps a trailer layout code to its wheel count in the same way, with -1 for codes outside 0
    // to 14.
    static const int t[] = {0, 2, 4, 4, 6, 6, 8, 6, 8, 8, 10, 8, 10, 10, 12};
    return code >= 0 && code <= 14 ? t[code] : -1;
}
int StateOf(uint8_t b) {
    // Without bit 2 the state is 0. Otherwise bits 0x10, 0x20, 0x40 and 2 are tried in that order,
    // so the first one set decides it; with none of them set the state is 1.
    if (!(b & 4)) return 0;
    if (b & 0x10) return 2;
    if (b & 0x20) return 3;
    if (b & 0x40) return 4;
    if (b & 2) return 5;
    return 1;
}

// Reads the block as the format lays it out and compares with the manifest.
void CheckVehicle(const std::vector<uint8_t>& dvr, const dvrgen::GopEntry& g, const dvrgen::Recipe& s) {
    const dvrgen::VehicleBlock& v = g.vehicle;
    uint64_t p = g.fileOffset + g.vehicleOffset;
    const uint64_t end = g.fileOffset + g.gopLen;
    // The block starts with a groups byte followed by 00 00 5A. Each set bit in the groups byte
    // then adds one group, in ascending bit order.
    ASSERT_EQ(dvr[p + 1], 0);
    ASSERT_EQ(dvr[p + 2], 0);
    ASSERT_EQ(dvr[p + 3], 0x5A);
    const uint8_t groups = dvr[p];
    EXPECT_EQ(groups, v.groups);
    p += 4;
    // The car id is written as exactly 14 bytes, cut or padded with NULs. "CAR-ID-LONGER-THAN-14"
    // thus keeps only its first 14 characters.
    std::string car = s.carId.substr(0, 14);
    car.resize(14, '\0');
    for (int bit = 0; bit < 8; ++bit) {
        if (!(groups & (1 << bit))) continue;
        if (bit == 4) {
            // The tyre group has its record count as a u16 at +1 and its entry count at +3, then
            // 4-byte entries of number, status, temperature and pressure.
            const size_t count = dvr[p + 3];
            EXPECT_EQ(U16(dvr, p + 1), static_cast<uint32_t>(v.tyres.recordCount));
            ASSERT_EQ(count, v.tyres.entries.size());
            p += 4;
            for (size_t k = 0; k < count; ++k, p += 4) {
                const auto& e = v.tyres.entries[k];
                EXPECT_EQ(dvr[p], e.number);
                EXPECT_EQ(dvr[p + 1], e.status);
                EXPECT_EQ(StateOf(dvr[p + 1]), e.state);
                // Temperature bytes above 205 stand for negative values, so 210 reads as -5.
                const int t = dvr[p + 2] > 205 ? 205 - dvr[p + 2] : dvr[p + 2];
                EXPECT_EQ(t, e.temperature);
                EXPECT_EQ(dvr[p + 3], e.pressure);
            }
            // A 4-byte trailer follows the entries: head code, two trailer codes and the link
            // byte. The wheels named by the three codes must add up to the entry count.
            const int head = dvr[p], t1 = dvr[p + 1], t2 = dvr[p + 2];
            EXPECT_EQ(HeadWheels(head) + TrailerWheels(t1) + TrailerWheels(t2), static_cast<int>(count));
            EXPECT_EQ(dvr[p + 3], v.tyres.linkByte);
            for (int k = 0; k < 3; ++k) {
                // Link k is 0 when bit k is clear, 2 when bit k + 3 is also set, and 1 otherwise.
                const int want = !(dvr[p + 3] & (1 << k)) ? 0 : (dvr[p + 3] & (1 << (k + 3))) ? 2 : 1;
                EXPECT_EQ(v.tyres.link[k], want);
            }
            p += 4;
            continue;
        }
        // Every other group starts with a 3-byte header whose u16 count sits at +1.
        const uint32_t count = U16(dvr, p + 1);
        p += 3;
        // Groups 5 and 6 carry no records here, only 2 and 1 extra bytes, which are skipped
        // without checking.
        if (bit == 5) {
            p += 2;
            continue;
        }
        if (bit == 6) {
            p += 1;
            continue;
        }
        for (uint32_t i = 0; i < count; ++i) {
            switch (bit) {
                // A status record is 18 bytes: the car id, a signed temperature, alarms and
                // relays, plus one byte that is not compared.
                case 0: {
                    ASSERT_EQ(count, v.status.size());
                    const auto& r = v.status[i];
                    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&dvr[p]), 14), car);
                    EXPECT_EQ(static_cast<int8_t>(dvr[p + 14]), r.temperature);
                    EXPECT_EQ(dvr[p + 15], r.alarms);
                    EXPECT_EQ(dvr[p + 16], r.relays);
                    p += 18;
                    break;
                }
                case 1:
                case 7: {
                    const auto& list = bit == 1 ? v.speed : v.voltage;
                    ASSERT_EQ(count, list.size());
                    const uint32_t raw = U16(dvr, p);
                    EXPECT_EQ(raw, list[i].raw);
                    // A raw u16 value is the low 12 bits plus the top nibble in tenths. For
                    // example, raw 0x3041 gives 65 + 0.3 = 65.3.
                    EXPECT_DOUBLE_EQ((raw & 0xFFF) + ((raw >> 12) & 0xF) / 10.0, list[i].value);
                    p += 2;
                    break;
                }
                case 2: {
                    ASSERT_EQ(count, v.gps.size());
                    // A GPS record is 34 bytes. It holds fixed-width text for latitude (10 chars
                    // at +1), longitude (11 at +11) and altitude (7 at +22).
                    const std::string lat(reinterpret_cast<const char*>(&dvr[p + 1]), 10);
                    const std::string lon(reinterpret_cast<const char*>(&dvr[p + 11]), 11);
                    const std::string alt(reinterpret_cast<const char*>(&dvr[p + 22]), 7);
                    EXPECT_EQ(lat, v.gps[i].lat);
                    EXPECT_EQ(lon, v.gps[i].lon);
                    EXPECT_EQ(alt, v.gps[i].alt);
                    EXPECT_TRUE(std::regex_match(lat, std::regex("[0-9]{4}\\.[0-9]{4}[NS]"))) << lat;
                    EXPECT_TRUE(std::regex_match(lon, std::regex("[0-9]{5}\\.[0-9]{4}[EW]"))) << lon;
                    p += 34;
                    break;
                }
                case 3: {
                    ASSERT_EQ(count, v.gsensor.size());
                    EXPECT_EQ(static_cast<int8_t>(dvr[p]), v.gsensor[i].x);
                    EXPECT_EQ(static_cast<int8_t>(dvr[p + 1]), v.gsensor[i].y);
                    EXPECT_EQ(static_cast<int8_t>(dvr[p + 2]), v.gsensor[i].z);
                    p += 3;
                    break;
                }
            }
        }
    }
    // The last group must end exactly at gopLen, so the vehicle block is the last thing in the
    // GOP.
    EXPECT_EQ(p, end);
}

TEST(GenVehicle, BlockMatchesManifestForEveryTyreLayout) {
    for (int tyres : {0, 4, 6, 8, 10, 12}) {
        SCOPED_TRACE("tyres " + std::to_string(tyres));
        dvrgen::Recipe s;
        s.version = 4;
        s.channels = 1;
        s.resCode = 6;
        s.gops = 8;
        s.gopVariants = 1;
        s.fps = 5;
        s.tyres = tyres;
        s.carId = "CAR-ID-LONGER-THAN-14";
        gentest::TempDir dir;
        auto m = Make(s, dir);
        const auto dvr = gentest::ReadFile(m.dvrPath);
        // Over 8 GOPs the status records must show alarms both set and clear and at least one
        // relay. Any layout with tyres must also show a temperature below zero.
        bool anyAlarm = false, noAlarm = false, anyRelay = false, anyNegativeTyre = false;
        for (const auto& g : m.gops) {
            CheckVehicle(dvr, g, s);
            // With fps 5, each GOP carries five speed records.
            EXPECT_EQ(g.vehicle.speed.size(), 5u);
            (g.vehicle.status[0].alarms ? anyAlarm : noAlarm) = true;
            anyRelay |= g.vehicle.status[0].relays != 0;
            for (const auto& e : g.vehicle.tyres.entries) anyNegativeTyre |= e.temperature < 0;
        }
        EXPECT_TRUE(anyAlarm && noAlarm && anyRelay);
        if (tyres) {
            EXPECT_TRUE(anyNegativeTyre);
        }
    }
}

TEST(GenVehicle, MoreRecordsThanFramesAndGroupSelection) {
    dvrgen::Recipe s;
    s.version = 2;
    s.channels = 8;
    s.resCode = 6;
    s.gops = 2;
    s.gopVariants = 1;
    s.vehicleRecords = 20;     // more than the 15 rows a version-2 GOP keeps
    // Mask 0xE3 sets bits 0, 1, 5, 6 and 7. GPS (bit 2) is therefore left out and must come back
    // empty.
    s.vehicleGroups = 0xE3;    // status, speed, the two opaque groups, voltage
    gentest::TempDir dir;
    auto m = Make(s, dir);
    const auto dvr = gentest::ReadFile(m.dvrPath);
    for (const auto& g : m.gops) {
        CheckVehicle(dvr, g, s);
        EXPECT_EQ(g.vehicle.status.size(), 20u);
        EXPECT_TRUE(g.vehicle.gps.empty());
        EXPECT_EQ(g.vehicle.voltage.size(), 20u);
    }
}

TEST(GenVehicle, VersionZeroHasNoBlock) {
    dvrgen::Recipe s;
    s.version = 0;
    s.resCode = 6;
    s.gops = 2;
    gentest::TempDir dir;
    auto m = Make(s, dir);
    for (const auto& g : m.gops) {
        EXPECT_EQ(g.vehicleLen, 0u);
        EXPECT_EQ(g.vehicle.groups, 0);
    }
}

// ---- manifest and cache ------------------------------------------------------------

TEST(GenManifest, TextRoundTrip) {
    dvrgen::Recipe s;
    s.version = 3;
    s.channels = 4;
    s.resCode = 6;
    s.fps = 6;
    s.gops = 3;
    // A car id holding a space, '=' and '%' tests that the text form escapes its own separators.
    s.carId = "A B=C%";
    gentest::TempDir dir;
    auto m = Make(s, dir);
    const std::string text = dvrgen::ManifestToText(m);
    dvrgen::Manifest back;
    std::string err;
    ASSERT_TRUE(dvrgen::ManifestFromText(text, &back, &err)) << err;
    EXPECT_EQ(dvrgen::ManifestToText(back), text);
    EXPECT_EQ(back.recipe.carId, s.carId);
    EXPECT_EQ(dvrgen::RecipeHash(back.recipe), dvrgen::RecipeHash(s));
    // Half of a valid text must be refused rather than read as a shorter manifest.
    EXPECT_FALSE(dvrgen::ManifestFromText(text.substr(0, text.size() / 2), &back, &err));
}

// The moving scene's bit rate and detail are part of a recipe's text and hash
// (a fixture of another detail is never taken for this one); a recipe that
// leaves them as they were keeps its text.
TEST(GenManifest, MovingSceneSettingsRoundTrip) {
    dvrgen::Recipe plain;
    EXPECT_EQ(dvrgen::RecipeText(plain).find("detail="), std::string::npos);
    EXPECT_EQ(dvrgen::RecipeText(plain).find("kbps="), std::string::npos);
    dvrgen::Recipe s;
    s.kbps = 1000;
    s.detail = 30;
    dvrgen::Recipe back;
    ASSERT_TRUE(dvrgen::ParseRecipeText(dvrgen::RecipeText(s), &back));
    EXPECT_EQ(back.kbps, 1000);
    EXPECT_EQ(back.detail, 30);
    dvrgen::Recipe full = s;
    full.detail = 100;
    EXPECT_NE(dvrgen::RecipeHash(full), dvrgen::RecipeHash(s));
    std::string err;
    s.detail = 101;
    // A detail of 100 is accepted and hashed differently from 30, but 101 is refused.
    EXPECT_FALSE(dvrgen::ValidateRecipe(s, &err));
    // So is a picture file, whatever its name holds.
    EXPECT_EQ(dvrgen::RecipeText(plain).find("pictures="), std::string::npos);
    dvrgen::Recipe filed = full;
    // A picture file path with a space and '=' must come back unchanged, and it changes the hash.
    filed.pictureFile = "/tmp/a dir/pictures=1.yuv";
    ASSERT_TRUE(dvrgen::ParseRecipeText(dvrgen::RecipeText(filed), &back));
    EXPECT_EQ(back.pictureFile, filed.pictureFile);
    EXPECT_NE(dvrgen::RecipeHash(filed), dvrgen::RecipeHash(full));
}

TEST(GenManifest, EnsureFixtureReusesUntilRecipeOrFilesChange) {
    gentest::TempDir dir;
    dvrgen::Recipe s;
    s.version = 4;
    s.channels = 1;
    s.resCode = 6;
    s.gops = 2;
    bool generated = false;
    auto m1 = dvrgen::EnsureFixture(s, dir.Path(), "cached", &generated);
    EXPECT_TRUE(generated);
    // A second call with the same recipe reuses the files. Changing gops, or removing the index
    // file, makes it generate again.
    auto m2 = dvrgen::EnsureFixture(s, dir.Path(), "cached", &generated);
    EXPECT_FALSE(generated);
    EXPECT_EQ(dvrgen::ManifestToText(m1), dvrgen::ManifestToText(m2));
    s.gops = 3;
    auto m3 = dvrgen::EnsureFixture(s, dir.Path(), "cached", &generated);
    EXPECT_TRUE(generated);
    EXPECT_EQ(m3.gops.size(), 3u);
    std::filesystem::remove(m3.inxPath);
    dvrgen::EnsureFixture(s, dir.Path(), "cached", &generated);
    EXPECT_TRUE(generated);
    EXPECT_TRUE(std::filesystem::exists(m3.inxPath));
}

// ---- damage ----------------------------------------------------------------------

class GenDamage : public ::testing::TestWithParam<dvrgen::Damage> {};

TEST_P(GenDamage, DoesWhatItSays) {
    const dvrgen::Damage d = GetParam();
    dvrgen::Recipe s;
    s.version = 4;
    s.channels = 1;
    s.resCode = 6;
    s.fps = 5;
    s.gops = 5;
    s.gopVariants = 1;
    s.damage = d;
    // Damage is applied to GOP 2, so GOPs 1 and 3 are the neighbours checked around it.
    s.damageGop = 2;
    gentest::TempDir dir;
    auto m = Make(s, dir);
    const auto dvr = gentest::ReadFile(m.dvrPath);
    const auto inx = gentest::ReadFile(m.inxPath);
    ASSERT_EQ(dvr.size(), m.dvrSize);
    const auto& g1 = m.gops[1];
    const auto& g2 = m.gops[2];
    const auto& g3 = m.gops[3];
    const auto& last = m.gops.back();
    const size_t units = m.gops.size() + 1;
    // Apart from the two index damages, the index keeps its full size of one unit per GOP plus the
    // closing unit.
    if (d != dvrgen::kDamageNoIndex && d != dvrgen::kDamageTruncatedIndex) {
        ASSERT_EQ(inx.size(), 16 + 16 * units);
    }
    switch (d) {
        case dvrgen::kDamageTruncatedFile:
            // The data ends inside the last GOP, while that GOP's header and the closing unit
            // still describe the whole, sector-padded GOP.
            EXPECT_GT(dvr.size(), last.fileOffset);
            EXPECT_LT(dvr.size(), last.fileOffset + last.gopLen);
            EXPECT_EQ(U64(inx, 16 * units + 8), last.fileOffset + (last.gopLen + 511) / 512 * 512);
            EXPECT_EQ(U32(dvr, last.fileOffset + 32), last.gopLen);
            break;
        case dvrgen::kDamageShortGop:
            EXPECT_EQ(U32(dvr, g2.fileOffset + 32), g2.gopLen);  // header still claims the whole GOP
            EXPECT_LT(g2.storedSize, g2.gopLen);
            // Only half of GOP 2 is stored, padded to sectors. A gopLen of 3000 stores 1500 bytes
            // rounded up to 1536, and GOP 3 follows there with its index unit pointing at it.
            EXPECT_EQ(g3.fileOffset, g2.fileOffset + (g2.gopLen / 2 + 511) / 512 * 512);
            EXPECT_EQ(U32(dvr, g3.fileOffset), dvrgen::kGopMagic);
            EXPECT_EQ(U64(inx, 16 * 4 + 8), g3.fileOffset);
            break;
        case dvrgen::kDamageJunkSectors: {
            // Three junk sectors sit between GOPs 1 and 2. The middle one starts with the magic
            // but has gopLen 0, and the index skips to GOP 2.
            const uint64_t junk = g1.fileOffset + g1.storedSize;
            EXPECT_EQ(g2.fileOffset, junk + 3 * 512);
            EXPECT_NE(U32(dvr, junk), dvrgen::kGopMagic);
            EXPECT_EQ(U32(dvr, junk + 512), dvrgen::kGopMagic);
            EXPECT_EQ(U32(dvr, junk + 512 + 32), 0u);  // gopLen 0: not a GOP
            EXPECT_NE(U32(dvr, junk + 1024), dvrgen::kGopMagic);
            EXPECT_EQ(U64(inx, 16 * 3 + 8), g2.fileOffset);
            break;
        }
        case dvrgen::kDamageOversizeFrame:
            ASSERT_EQ(g2.frames.size(), 5u);
            // Frame 1 of GOP 2 has its length field set to the largest 20-bit value, yet frame 2
            // still follows at its true place, and GOP 1 keeps its true length.
            EXPECT_EQ(U32(dvr, g2.fileOffset + g2.frames[1].headerOffset + 20) & 0xFFFFF, 0xFFFFFu);
            EXPECT_EQ(g2.frames[1].frameLenField, 0xFFFFFu);
            EXPECT_EQ(U32(dvr, g2.fileOffset + g2.frames[2].headerOffset), dvrgen::kGopMagic);
            EXPECT_EQ(U32(dvr, g1.fileOffset + g1.frames[1].headerOffset + 20) & 0xFFFFF, g1.frames[1].length);
            break;
        case dvrgen::kDamageZeroClosing:
            EXPECT_EQ(U64(inx, 16 * units + 8), 0u);
            // A zero closing offset must not be confused with unit 1, whose offset is 0 for the
            // first GOP anyway.
            EXPECT_EQ(U64(inx, 16 * 1 + 8), 0u);  // unit 1 is the first GOP at 0 as usual
            EXPECT_EQ(U64(inx, 16 * 2 + 8), g1.fileOffset);
            break;
        case dvrgen::kDamageBadIndexMagic:
            EXPECT_EQ(U32(inx, 0), 0xDEADBEEFu);
            EXPECT_EQ(U32(inx, 8), units);
            break;
        case dvrgen::kDamageTruncatedIndex:
            // The index is 8 bytes short, which loses the closing unit's offset, while the header
            // still counts that unit.
            EXPECT_EQ(inx.size(), 16 + 16 * units - 8);
            EXPECT_EQ(U32(inx, 8), units);  // header still names the closing unit
            break;
        case dvrgen::kDamageNoIndex:
            EXPECT_FALSE(std::filesystem::exists(m.inxPath));
            EXPECT_FALSE(m.hasIndex);
            break;
        case dvrgen::kDamageBadVersion:
            EXPECT_EQ(U32(dvr, g2.fileOffset + 4) & 0xFFFFFF, 5u);
            EXPECT_EQ(U32(dvr, g1.fileOffset + 4) & 0xFFFFFF, 4u);
            EXPECT_EQ(U32(dvr, g3.fileOffset + 4) & 0xFFFFFF, 4u);
            break;
        default:
            // A damage kind without a case here fails the test, so any new kind needs checks of
            // its own.
            FAIL() << "untested damage kind";
    }
    // GOPs the damage did not touch are intact.
    for (const auto& g : m.gops) {
        // GOPs the manifest marks as untouched must still be sector-aligned, start with the magic
        // and carry their own gopLen.
        if (g.damage) continue;
        EXPECT_EQ(g.fileOffset % 512, 0u);
        EXPECT_EQ(U32(dvr, g.fileOffset), dvrgen::kGopMagic);
        EXPECT_EQ(U32(dvr, g.fileOffset + 32), g.gopLen);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, GenDamage, ::testing::ValuesIn(dvrgen::AllDamages()),
                         [](const auto& info) {
                             std::string n = dvrgen::DamageName(info.param);
                             // Test parameter names may hold only letters, digits and '_', so each
                             // '-' in a damage name is replaced.
                             for (auto& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

TEST(GenDamage, NamesRoundTrip) {
    for (auto d : dvrgen::AllDamages()) {
        dvrgen::Damage back;
        // Every damage name must parse back to its kind, and an unknown name must be refused.
        ASSERT_TRUE(dvrgen::ParseDamage(dvrgen::DamageName(d), &back));
        EXPECT_EQ(back, d);
    }
    dvrgen::Damage unused;
    EXPECT_FALSE(dvrgen::ParseDamage("melted", &unused));
}

}  // namespace
