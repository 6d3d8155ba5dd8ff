/*
 * Exercises the GOP reader end to end: the code tables and header field accessors, the walk that
 * fills a frame table with picture offsets, audio slices and vehicle rows, the header-only summary
 * into a slot, the table reset and the decoder routing. Each test builds a GOP with the goptest
 * builder (Gop, Frame, Vehicle, Interleaved, MuLawBlock), walks it with CGopParser into a fresh
 * fmData and then checks the table. The walk returns the GOP version on success and -1 when it
 * refuses the buffer. A damaged sound or vehicle block is shown to cost only that block. One
 * shared list of damaged GOPs feeds both the hostile-input test and a seed corpus written to disk.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "gop_builder.h"
#include "../support/temp_dir.h"
#include "codec/gop_format.h"
#include "codec/gop_parser.h"

using namespace goptest;

namespace {

// A cleared table with an audio buffer, freed at scope end.
struct Table {
    // Owns the table. The destructor below frees only the audio buffer, and the unique_ptr then
    // frees the struct itself.
    std::unique_ptr<fmData> t = std::make_unique<fmData>();
    // Clears every field, then lets ResetFrameTable attach an audio buffer when audio is true.
    // Table(false) leaves audioBuf null, which later tests use to check walks that must not need a
    // buffer.
    explicit Table(bool audio = true) {
        *t = fmData{};
        ResetFrameTable(t.get(), audio);
    }
    // The destructor body runs before the unique_ptr member is destroyed, so t is still valid
    // here.
    ~Table() { ReleaseFrameTableAudio(t.get()); }
    fmData* operator->() { return t.get(); }
    fmData* get() { return t.get(); }
};

// Saves each test from repeating the size cast, and returns WalkGop's result, which these tests
// expect to be the GOP version or -1. audioChannel picks which mu-law channel is copied.
int32_t Walk(const std::vector<uint8_t>& gop, fmData* t, bool copyAudio = true, uint32_t audioChannel = 0) {
    CGopParser p;
    return p.WalkGop(gop.data(), static_cast<uint32_t>(gop.size()), t, copyAudio, audioChannel);
}

}  // namespace

// ---- code tables and header fields ------------------------------------------

TEST(GopFormat, CodeTables) {
    struct Row {
        uint32_t code;
        int32_t rate, bits, channels, screens;
    };
    // Codes 8, 15 and 0xFFFFFFFF must read as 22050 Hz, 16 bits, one channel and no screens, the
    // same as code 0. Codes 6 and 7 differ from those values only in rate.
    const Row rows[] = {
        {0, 22050, 16, 1, 0},  {1, 8000, 8, 1, 1},   {2, 16000, 32, 2, 4}, {3, 22050, 16, 4, 8},
        {4, 32000, 16, 8, 16}, {5, 44100, 16, 16, 0}, {6, 4000, 16, 1, 0},  {7, 11025, 16, 1, 0},
        {8, 22050, 16, 1, 0},  {15, 22050, 16, 1, 0}, {0xFFFFFFFF, 22050, 16, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(SampleRateFromCode(r.code), r.rate);
        EXPECT_EQ(SampleBitsFromCode(r.code), r.bits);
        EXPECT_EQ(AudioChannelsFromCode(r.code), r.channels);
        EXPECT_EQ(ScreenCountFromCode(r.code), r.screens);
    }
}

TEST(GopFormat, ResolutionCodes) {
    struct Row {
        uint32_t code;
        bool known;
        int32_t w, h;
    };
    // Only codes 2 to 6 are known. For every other code the call returns false, and w and h must
    // end at 0.
    const Row rows[] = {{0, false, 0, 0},     {1, false, 0, 0},    {2, true, 1280, 712}, {3, true, 960, 472},
                        {4, true, 704, 472},  {5, true, 704, 240}, {6, true, 352, 232},  {7, false, 0, 0},
                        {15, false, 0, 0}};
    for (const Row& r : rows) {
        int32_t w = 0, h = 0;
        EXPECT_EQ(dunmoro::ResolutionFromCode(r.code, &w, &h), r.known) << r.code;
        EXPECT_EQ(w, r.w) << r.code;
        EXPECT_EQ(h, r.h) << r.code;
    }
}

// Every header field gets a distinct value, so a shifted or overlapping mask in an accessor shows
// up as a wrong read-back.
TEST(GopFormat, HeaderFieldsReadFromTheirBits) {
    Gop g;
    g.version = 3;
    g.screenCode = 3;
    // These values set many bits across their fields, so an accessor that masks too few bits reads
    // back a different value.
    g.time = 0x6543210F;
    g.prevLen = 0xABCDE;
    g.pal = 1;
    g.bitsCode = 2;
    g.rateCode = 5;
    g.audioChCode = 7;
    // The frame fields in order, as the checks below read them back: channel 6, frame number 27,
    // payload length 0x123, resolution code 5, fps 29, frame type 3.
    g.frames = {Frame{6, 27, 0x123, 5, 29, 3}};
    g.vehicle = Vehicle(0).b;
    // Twelve audio bytes give AudioLen a nonzero value to read. Vehicle(0) supplies the four bytes
    // that VehicleLen is expected to report.
    g.audio.assign(12, 0x33);
    const std::vector<uint8_t> b = g.Build();
    const frmhd h = dunmoro::ReadFrameHeader(b.data());
    using namespace dunmoro::frm;
    EXPECT_EQ(h.magic, FRMHD_MAGIC);
    EXPECT_EQ(Version(h), 3u);
    EXPECT_EQ(FrameNo(h), 27u);
    EXPECT_EQ(Channel(h), 6u);
    EXPECT_EQ(ScreenCode(h), 3u);
    EXPECT_EQ(ResCode(h), 5u);
    EXPECT_EQ(Time(h), 0x6543210Fu);
    EXPECT_EQ(PrevLen(h), 0xABCDEu);
    EXPECT_EQ(PalFlag(h), 1u);
    EXPECT_EQ(FrameLen(h), 0x123u);
    EXPECT_EQ(BitsCode(h), 2u);
    EXPECT_EQ(RateCode(h), 5u);
    EXPECT_EQ(AudioChCode(h), 7u);
    EXPECT_EQ(VehicleLen(h), 4u);
    EXPECT_EQ(FrameType(h), 3u);
    EXPECT_EQ(Fps(h), 29u);
    // GopLen must cover the whole built buffer, including headers, payloads, audio and the vehicle
    // block.
    EXPECT_EQ(GopLen(h), b.size());
    EXPECT_EQ(AudioLen(h), 12u);
}

TEST(GopFormat, VersionTable) {
    struct Row {
        uint32_t version, fps, screenCode;
        int32_t framesPerGop, channels, displayFps, headerRate;
        bool vehicle;
    };
    // In versions 0 to 2 framesPerGop is fixed (16, 16, 15), while in versions 3 and 4 it follows
    // fps. Channels depend on the screen code: for example, version 4 with screen code 1 gives one
    // channel and with code 9 gives none. Version 0 alone has no vehicle data.
    const Row rows[] = {
        {0, 25, 3, 16, 4, 25, 16, false}, {1, 12, 3, 16, 4, 12, 16, true}, {2, 25, 1, 15, 8, 15, 15, true},
        {3, 25, 2, 25, 4, 12, 12, true},  {3, 30, 3, 30, 8, 15, 15, true}, {4, 20, 3, 20, 8, 20, 20, true},
        {4, 12, 1, 12, 1, 12, 12, true},  {4, 15, 9, 15, 0, 15, 15, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.version);
        const dunmoro::GopVersionInfo vi = dunmoro::VersionInfo(r.version, r.fps, r.screenCode);
        EXPECT_EQ(vi.framesPerGop, r.framesPerGop);
        EXPECT_EQ(vi.channels, r.channels);
        // In every row displayChannels equals channels.
        EXPECT_EQ(vi.displayChannels, r.channels);
        EXPECT_EQ(vi.displayFps, r.displayFps);
        EXPECT_EQ(vi.headerFrameRate, r.headerRate);
        EXPECT_EQ(vi.hasVehicleData, r.vehicle);
    }
}

// ---- vehicle records ---------------------------------------------------------

TEST(GopFormat, TenthsWords) {
    const struct {
        uint16_t v;
        float value;
    } rows[] = {{0x5032, 50.5f}, {0x300C, 12.3f}, {0xA00C, 13.0f}, {0x0000, 0.0f}, {0xFFFF, 4095.0f + 1.5f}};
    // Each row fits the low 12 bits as the whole part plus the top four bits in tenths. For
    // example, 0x300C is 12 + 3/10 = 12.3, and 0xFFFF is 4095 + 15/10.
    for (const auto& r : rows) EXPECT_FLOAT_EQ(dunmoro::DecodeTenths(r.v), r.value) << std::hex << r.v;
}

TEST(GopFormat, TyreTemperatureAndState) {
    const struct {
        uint8_t v;
        int32_t t;
    } temps[] = {{0, 0}, {100, 100}, {205, 205}, {206, -1}, {255, -50}};
    for (const auto& r : temps) EXPECT_EQ(dunmoro::TyreTemperature(r.v), r.t) << int(r.v);

    // First matching rule wins: bit 2 clear, then bits 4, 5, 6, 1.
    const struct {
        uint8_t status;
        int32_t state;
    } states[] = {{0x00, 0}, {0xFB, 0}, {0x04, 1}, {0x14, 2}, {0x74, 2}, {0x24, 3},
                  {0x64, 3}, {0x44, 4}, {0x46, 4}, {0x06, 5}, {0x8C, 1}};
    // 0x8C has bit 2 set and none of bits 4, 5, 6 or 1, so it falls through to state 1. 0x74 shows
    // that bit 4 outranks bits 5 and 6.
    for (const auto& r : states) EXPECT_EQ(dunmoro::TyreState(r.status), r.state) << std::hex << int(r.status);

    // Link i reads bit i and bit i+3. It is 0 when bit i is clear, 1 when only bit i is set and 2
    // when both are set. So 0x26 (bits 1, 2, 5) gives 0, 1, 2, and 0x38, with only the upper bits
    // set, gives all 0.
    const struct {
        uint8_t bits;
        int32_t s0, s1, s2;
    } links[] = {{0x00, 0, 0, 0}, {0x07, 1, 1, 1}, {0x3F, 2, 2, 2}, {0x09, 2, 0, 0}, {0x38, 0, 0, 0}, {0x26, 0, 1, 2}};
    for (const auto& r : links) {
        EXPECT_EQ(dunmoro::TruckLinkState(r.bits, 0), r.s0) << std::hex << int(r.bits);
        EXPECT_EQ(dunmoro::TruckLinkState(r.bits, 1), r.s1) << std::hex << int(r.bits);
        EXPECT_EQ(dunmoro::TruckLinkState(r.bits, 2), r.s2) << std::hex << int(r.bits);
    }
}

TEST(GopFormat, TyreGroupConsistency) {
    const struct {
        uint8_t head, t1, t2;
        uint32_t tyres;
        bool ok;
    } rows[] = {
        {2, 1, 0, 8, true}, {2, 1, 0, 10, false}, {0, 0, 0, 0, true},    {6, 14, 14, 34, true},
        {7, 0, 0, 0, false}, {1, 15, 0, 4, false}, {1, 0, 15, 4, false}, {1, 7, 0, 10, true},
    };
    // The tyre count must match what the head and trailer codes add up to; head 2 with trailer 1
    // is 6 + 2 = 8, so 10 fails. Head code 7 and trailer code 15 in either slot are refused even
    // with a small count.
    for (const auto& r : rows) {
        const tpms_truck t{r.head, r.t1, r.t2, 0};
        EXPECT_EQ(dunmoro::TyreGroupConsistent(t, r.tyres), r.ok)
            << int(r.head) << "/" << int(r.t1) << "/" << int(r.t2) << " " << r.tyres;
    }
}

// ---- walk: frame records -------------------------------------------------------

TEST(GopWalk, InterleavedChannelsFillOffsetsSizesAndFps) {
    Gop g;
    g.version = 4;
    g.screenCode = 2;
    // Four channels of 15 frames. Channel 1 gets resolution code 3 (960 by 472) and channel 3 gets
    // fps 14, so per-channel values can be told apart from the shared ones.
    g.frames = Interleaved(4, 15, 2, 15);
    for (Frame& f : g.frames)
        if (f.channel == 1) f.resCode = 3;
    for (Frame& f : g.frames)
        if (f.channel == 3) f.fps = 14;
    const std::vector<uint8_t> b = g.Build();
    Table t;
    CGopParser p;
    ASSERT_EQ(p.WalkGop(b.data(), static_cast<uint32_t>(b.size()), t.get(), true), 4);
    // FrameNumber must match the 15 frames each channel holds.
    EXPECT_EQ(p.FrameNumber(), 15);
    // pos tracks each header as the builder lays frames out back to back. A stored offset points
    // just past the 40-byte header, and the table is indexed by channel and by frame number minus
    // one.
    uint32_t pos = 0;
    for (const Frame& f : g.frames) {
        EXPECT_EQ(t->frameOffset[f.channel][f.frameNo - 1], static_cast<int32_t>(pos + 40));
        EXPECT_EQ(t->frameLength[f.channel][f.frameNo - 1], static_cast<int32_t>(f.payloadLen));
        pos += 40 + f.payloadLen;
    }
    // Slot 15 stays empty on every channel and channels 4 to 7 get nothing, so the walk writes
    // only what the GOP has.
    for (int c = 0; c < 8; ++c) EXPECT_EQ(t->frameLength[c][15], 0);
    for (int c = 4; c < 8; ++c) EXPECT_EQ(t->frameLength[c][0], 0);
    EXPECT_EQ(t->chWidth[1], 960);
    EXPECT_EQ(t->chHeight[1], 472);
    EXPECT_EQ(t->chWidth[0], 1280);
    EXPECT_EQ(t->chHeight[2], 712);
    EXPECT_EQ(t->chWidth[4], 0);
    EXPECT_EQ(t->chFps[0], 15);
    EXPECT_EQ(t->chFps[3], 14);
    EXPECT_EQ(t->lastWidth, 1280);  // channel 3 was last
    EXPECT_EQ(t->framesPerGop, 15);
    EXPECT_EQ(t->channels, 4);
    EXPECT_EQ(t->displayChannels, 4);
    EXPECT_EQ(t->displayFps, 15);
    EXPECT_EQ(t->gopVersion, 4);
    EXPECT_EQ(t->gopTime, 1700000000u);
    EXPECT_EQ(t->secondIdx, 0);
}

TEST(GopWalk, UnknownResolutionRecordsNoSize) {
    Gop g;
    // Channel 1 uses code 9, which the table does not know. Its size therefore stays 0, while
    // lastWidth and lastHeight keep channel 0's 704 by 472 from code 4.
    g.frames = {Frame{0, 1, 50, 4, 15, 1}, Frame{1, 1, 50, 9, 15, 1}};
    const std::vector<uint8_t> b = g.Build();
    Table t;
    ASSERT_EQ(Walk(b, t.get()), 4);
    EXPECT_EQ(t->chWidth[1], 0);
    EXPECT_EQ(t->lastWidth, 704);
    EXPECT_EQ(t->lastHeight, 472);
}

TEST(GopWalk, GopWithoutPicturesIgnoresFirstFrameLen) {
    for (uint32_t version : {0u, 1u, 4u}) {
        SCOPED_TRACE(version);
        Gop g;
        g.version = version;
        g.firstFps = 12;
        // The builder writes one header and no picture. The frame length field of 500 must not
        // produce a listed frame, and audio must still be found right after that header.
        g.loneFrameLen = 500;  // not a picture: the lengths say so
        g.audio.assign(24, 0x31);
        g.bitsCode = 1;
        g.audioChCode = 0;
        // Version 0 has no vehicle block for the walk, but the rule still counts word 6.
        g.vehicle = Vehicle(0).b;
        const std::vector<uint8_t> b = g.Build();
        Table t;
        CGopParser p;
        // Audio is copied only for versions 0 and 1, where the checks below read it. Version 4
        // walks without copying.
        const int32_t r = p.WalkGop(b.data(), static_cast<uint32_t>(b.size()), t.get(), version != 4, 0);
        ASSERT_EQ(r, static_cast<int32_t>(version));
        for (int c = 0; c < 8; ++c)
            for (int f = 0; f < 30; ++f) EXPECT_EQ(t->frameLength[c][f], 0);
        // With no frame listed, FrameNumber must still equal framesPerGop.
        EXPECT_EQ(p.FrameNumber(), t->framesPerGop);
        if (version != 4) {
            EXPECT_EQ(t->audioBuf[0], 0x31);  // audio right behind the lone header
            EXPECT_EQ(t->audioLength, 24);
        }
    }
}

TEST(GopWalk, RefusesBadHeaders) {
    Gop g;
    g.frames = Interleaved(1, 3);
    const std::vector<uint8_t> good = g.Build();
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
    };
    // Word 4 holds the version in its low 24 bits and the frame number in its top byte. So 1u <<
    // 24 keeps frame number 1 while the version goes out of range, and both WalkGop and
    // ParseHeader must refuse it.
    const Case cases[] = {
        {"magic", 0, 0x000001FE},
        {"version 5", 4, 5 | (1u << 24)},
        {"version 0xFFFFFF", 4, 0xFFFFFF | (1u << 24)},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = good;
        Put32(b, c.at, c.value);
        Table t;
        EXPECT_EQ(Walk(b, t.get()), -1) << c.name;
        DecodedGopSlot slot{};
        CGopParser p;
        EXPECT_EQ(p.ParseHeader(b.data(), static_cast<uint32_t>(b.size()), &slot), -1) << c.name;
    }
    // gopLen larger than the buffer: refused before anything is walked.
    Table t;
    // One byte short of the length the header claims. The table must stay as reset, with no frame
    // length and framesPerGop 0.
    std::vector<uint8_t> shortBuf(good.begin(), good.end() - 1);
    EXPECT_EQ(Walk(shortBuf, t.get()), -1);
    EXPECT_EQ(t->frameLength[0][0], 0);
    EXPECT_EQ(t->framesPerGop, 0);
}

// ---- walk: audio -----------------------------------------------------------------

TEST(GopWalk, NoAudioCopyLeavesBufferAlone) {
    Gop g;
    g.version = 2;
    g.frames = Interleaved(8, 2);
    g.audio.assign(640, 0x55);
    g.vehicle = Vehicle(0).b;
    const std::vector<uint8_t> b = g.Build();
    // With no buffer at all, the walk must not need one, yet audioLength still reports the block's
    // 640 bytes.
    Table t(false);
    ASSERT_EQ(Walk(b, t.get(), false), 2);
    EXPECT_EQ(t->audioBuf, nullptr);
    EXPECT_EQ(t->audioLength, 640);

    // With a buffer present, a walk that does not copy leaves the bytes (preset to 0x77) and the
    // slice table untouched.
    Table t2;
    std::memset(t2->audioBuf, 0x77, 64);
    ASSERT_EQ(Walk(b, t2.get(), false), 2);
    EXPECT_EQ(t2->audioBuf[0], 0x77);
    EXPECT_EQ(t2->audioSliceLen[0], 0);
}

TEST(GopWalk, MuLawCopiesTheSelectedChannel) {
    for (uint32_t sel : {0u, 1u}) {
        SCOPED_TRACE(sel);
        Gop g;
        g.frames = Interleaved(4, 15);
        // Two mu-law channels of 100 frames each. sel picks one channel, and only its bytes land
        // in the buffer, as 100 slices of 80 bytes, 8000 bytes in all. The pattern sel * 100 + k +
        // j shows that the right channel was copied in order.
        g.audio = MuLawBlock({100, 100});
        g.vehicle = Vehicle(0).b;
        const std::vector<uint8_t> b = g.Build();
        Table t;
        CGopParser p;
        ASSERT_EQ(p.WalkGop(b.data(), static_cast<uint32_t>(b.size()), t.get(), true, sel), 4);
        // AudioChannelSetting echoes the channel passed to WalkGop.
        EXPECT_EQ(p.AudioChannelSetting(), static_cast<int32_t>(sel));
        EXPECT_EQ(t->audioLength, 8000);
        for (int k = 0; k < 100; ++k) {
            EXPECT_EQ(t->audioSliceOffset[k], 80 * k);
            EXPECT_EQ(t->audioSliceLen[k], 80);
            for (int j : {0, 79}) EXPECT_EQ(t->audioBuf[80 * k + j], static_cast<uint8_t>(sel * 100 + k + j));
        }
        // Entry 100, past the last frame, stays 0.
        EXPECT_EQ(t->audioSliceLen[100], 0);
    }
}

TEST(GopWalk, MuLawEmptyOrMissingChannelGivesNoAudio) {
    const struct {
        std::vector<uint32_t> frames;
        uint32_t sel;
    } rows[] = {{{100, 0}, 1}, {{100}, 1}, {{}, 0}, {{100, 100}, 7}};
    for (const auto& r : rows) {
        Gop g;
        g.frames = Interleaved(1, 2);
        g.audio = MuLawBlock(r.frames);
        const std::vector<uint8_t> b = g.Build();
        Table t;
        EXPECT_EQ(Walk(b, t.get(), true, r.sel), 4);
        EXPECT_EQ(t->audioLength, 0);
    }
}

TEST(GopWalk, PcmStereoKeepsSecondChannelAndSlices) {
    // For 16-bit stereo, 64000 bytes hold 16000 frames of 4 bytes, and only the second channel is
    // kept: 32000 bytes. Spread over 15 frames, 14 slices of 2132 bytes cover 29848, and the last
    // slice takes the remaining 2152.
    Gop g;
    g.version = 2;
    g.bitsCode = 0;     // 16 bits
    g.audioChCode = 2;  // 2 channels
    g.frames = Interleaved(8, 15);
    g.audio.resize(64000);
    for (size_t i = 0; i < g.audio.size(); i += 4) {
        // left counts bytes and right is 0x8000 | frame index, so each kept 16-bit sample j must
        // read 0x8000 | j.
        const uint16_t left = static_cast<uint16_t>(i), right = static_cast<uint16_t>(0x8000 | (i / 4));
        g.audio[i] = static_cast<uint8_t>(left);
        g.audio[i + 1] = static_cast<uint8_t>(left >> 8);
        g.audio[i + 2] = static_cast<uint8_t>(right);
        g.audio[i + 3] = static_cast<uint8_t>(right >> 8);
    }
    g.vehicle = Vehicle(0).b;
    const std::vector<uint8_t> b = g.Build();
    Table t;
    ASSERT_EQ(Walk(b, t.get()), 2);
    EXPECT_EQ(t->framesPerGop, 15);
    // audioLength reports the block's full size, not the kept bytes.
    EXPECT_EQ(t->audioLength, 64000);
    for (int k = 0; k < 14; ++k) {
        EXPECT_EQ(t->audioSliceOffset[k], 2132 * k);
        EXPECT_EQ(t->audioSliceLen[k], 2132);
    }
    EXPECT_EQ(t->audioSliceOffset[14], 2132 * 14);
    EXPECT_EQ(t->audioSliceLen[14], 2152);
    for (uint32_t j : {0u, 1u, 15999u}) {
        const uint16_t s = static_cast<uint16_t>(t->audioBuf[2 * j] | (t->audioBuf[2 * j + 1] << 8));
        EXPECT_EQ(s, static_cast<uint16_t>(0x8000 | j));
    }
}

TEST(GopWalk, PcmSlicesCoverOnlyTheKeptAudio) {
    struct Row {
        uint32_t bitsCode, audioChCode, audioLen;
        int32_t kept;
    };
    // mono 8-bit, stereo 8-bit, four channels of 16 bits, mono 32-bit
    const Row rows[] = {{1, 0, 1600, 1600}, {1, 2, 1600, 800}, {0, 3, 1600, 400}, {2, 1, 1600, 1600}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.audioChCode);
        Gop g;
        g.version = 1;
        g.bitsCode = r.bitsCode;
        g.audioChCode = r.audioChCode;
        g.frames = Interleaved(4, 16);
        g.audio.assign(r.audioLen, 0x10);
        const std::vector<uint8_t> b = g.Build();
        Table t;
        ASSERT_EQ(Walk(b, t.get()), 1);
        int32_t total = 0;
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(t->audioSliceOffset[k], total);
            total += t->audioSliceLen[k];
        }
        EXPECT_EQ(total, r.kept);
        EXPECT_EQ(t->audioLength, static_cast<int32_t>(r.audioLen));
    }
}

// ---- walk: vehicle data ---------------------------------------------------------

namespace {
// Builds a small GOP of the given version, screen code and fps that carries vehicle block v. fps
// matters because versions 3 and 4 keep as many rows as framesPerGop.
std::vector<uint8_t> WithVehicle(uint32_t version, uint32_t screenCode, const Vehicle& v, uint32_t fps = 15) {
    Gop g;
    g.version = version;
    g.screenCode = screenCode;
    g.frames = Interleaved(1, 2, 4, fps);
    g.vehicle = v.b;
    return g.Build();
}
}  // namespace

TEST(GopWalk, StatusGroupKeepsRowsButReadsAllRecords) {
    Vehicle v(0x03);
    v.SubHd(20);
    // Twenty status records with temperatures 0, -1, ..., -19. Version 2 keeps 15 rows, yet all 20
    // records must be read, or the speed group after them would be read from the wrong place.
    for (int i = 0; i < 20; ++i) v.Status(i == 0 ? "CAR-0001234567" : "OTHER", static_cast<int8_t>(-i), 0x0F, 0x05);
    v.SubHd(2).Word(0x5032).Word(0x300C);
    const std::vector<uint8_t> b = WithVehicle(2, 1, v);
    Table t;
    // carId is filled with '#' first, so the check can show which bytes the walk writes: 14 from
    // the first record and neither of the last two.
    std::memset(t->carId, '#', sizeof t->carId);
    ASSERT_EQ(Walk(b, t.get()), 2);
    EXPECT_EQ(t->temperatureCount, 15);
    EXPECT_EQ(t->alarmCount, 15);
    EXPECT_EQ(t->temperature[14], -14);
    EXPECT_EQ(t->temperature[15], 0);
    EXPECT_EQ(std::string(t->carId, 14), "CAR-0001234567");
    EXPECT_EQ(t->carId[14], '#');  // the last two bytes are left alone
    ASSERT_EQ(t->speedCount, 2);   // the speed group starts after the 20th status record
    EXPECT_FLOAT_EQ(t->speed[0], 50.5f);
    EXPECT_FLOAT_EQ(t->speed[1], 12.3f);
}

TEST(GopWalk, AlarmFlagsByVersionAndScreenCode) {
    struct Row {
        uint32_t version, screenCode;
        uint8_t expect[12];
    };
    // Entries 0 to 7 are inputs and 8 to 11 are outputs. Versions 1 and 2, and version 3 with
    // screen code 2, fill inputs 1 to 4 and clear 5 to 8. Version 3 or 4 with screen code 3 fills
    // all eight. Version 4 with screen code 1 leaves entries 4 to 7 at the preset 9.
    const uint8_t in = 0xA5, out = 0x0A;  // inputs 1,3,6,8; outputs 2,4
    const Row rows[] = {
        {1, 2, {1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1}}, {2, 3, {1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1}},
        {3, 2, {1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1}}, {3, 3, {1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0, 1}},
        {4, 3, {1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0, 1}}, {4, 1, {1, 0, 1, 0, 9, 9, 9, 9, 0, 1, 0, 1}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.version << "/" << r.screenCode);
        Vehicle v(0x01);
        v.SubHd(1).Status("X", 0, in, out);
        const std::vector<uint8_t> b = WithVehicle(r.version, r.screenCode, v);
        Table t;
        std::memset(t->alarm, 9, sizeof t->alarm);
        ASSERT_EQ(Walk(b, t.get()), static_cast<int32_t>(r.version));
        for (int k = 0; k < 12; ++k) EXPECT_EQ(t->alarm[0][k], r.expect[k]) << k;
    }
}

TEST(GopWalk, GpsGSensorAndVoltageRows) {
    // Mask 0x8C selects the GPS, g-sensor and voltage groups, read in that order. The GPS text is
    // compared by its fixed widths of 10, 11 and 7 bytes.
    Vehicle v(0x8C);
    v.SubHd(2).Gps("2232.1234N", "11405.5678E", "123.4M ").Gps("0000.0000S", "00000.0000W", "-5     ");
    v.SubHd(2).GSensor(-128, 0, 127).GSensor(1, -2, 3);
    v.SubHd(1).Word(0xA00C);
    const std::vector<uint8_t> b = WithVehicle(4, 2, v);
    Table t;
    ASSERT_EQ(Walk(b, t.get()), 4);
    ASSERT_EQ(t->gpsCount, 2);
    EXPECT_EQ(std::string(t->gps[0].latitude, 10), "2232.1234N");
    EXPECT_EQ(std::string(t->gps[0].longitude, 11), "11405.5678E");
    EXPECT_EQ(std::string(t->gps[0].altitude, 7), "123.4M ");
    EXPECT_EQ(std::string(t->gps[1].longitude, 11), "00000.0000W");
    ASSERT_EQ(t->gSensorCount, 2);
    // The extremes -128 and 127 check that the sign of each axis survives.
    EXPECT_EQ(t->gSensor[0][0], -128);
    EXPECT_EQ(t->gSensor[0][2], 127);
    EXPECT_EQ(t->gSensor[1][1], -2);
    ASSERT_EQ(t->voltageCount, 1);
    EXPECT_FLOAT_EQ(t->voltage[0], 13.0f);
}

TEST(GopWalk, SkippedGroupsBeforeVoltage) {
    // Mask 0xE0 brings two raw groups that the walk must step over before voltage. Reading 12.3
    // shows that each skip moved by its own group's length.
    Vehicle v(0xE0);
    v.Raw({1, 2, 3, 4, 5}).Raw({6, 7, 8, 9});
    v.SubHd(1).Word(0x300C);
    const std::vector<uint8_t> b = WithVehicle(3, 2, v, 20);
    Table t;
    ASSERT_EQ(Walk(b, t.get()), 3);
    ASSERT_EQ(t->voltageCount, 1);
    EXPECT_FLOAT_EQ(t->voltage[0], 12.3f);
}

TEST(GopWalk, LogHeaderMarkRequiresZeroBytes) {
    const struct {
        uint8_t b1, b2, mark;
        int32_t speedRows;
    } rows[] = {{0, 0, 0x5A, 1}, {1, 0, 0x5A, 0}, {0, 1, 0x5A, 0}, {0, 0, 0x5B, 0}};
    for (const auto& r : rows) {
        Vehicle v(0x02, r.b1, r.b2, r.mark);
        v.SubHd(1).Word(0x5032);
        const std::vector<uint8_t> b = WithVehicle(4, 2, v);
        Table t;
        EXPECT_EQ(Walk(b, t.get()), 4);
        EXPECT_EQ(t->speedCount, r.speedRows);
    }
}

TEST(GopWalk, ConsistentTyreGroupRepeatsEntriesPerRow) {
    Vehicle v(0x10);
    // Forty TPMS records of 8 tyres. Version 4 at 25 fps keeps 25 rows, each repeating the same
    // eight entries. The tyres cover states 0 to 5, and the temperatures cover the edges: 206
    // gives -1, 255 gives -50 and 205 stays.
    v.TpmsHd(40, 8)
        .Tyre(1, 0x04, 206, 30)
        .Tyre(2, 0x14, 255, 31)
        .Tyre(3, 0x24, 205, 32)
        .Tyre(4, 0x44, 0, 33)
        .Tyre(5, 0x06, 20, 34)
        .Tyre(6, 0x00, 21, 35)
        .Tyre(7, 0x04, 22, 36)
        .Tyre(8, 0x04, 23, 37)
        .Truck(2, 1, 0, 0x0B);
    const std::vector<uint8_t> b = WithVehicle(4, 2, v, 25);
    Table t;
    // Preset to 99 to show that the walk writes the trailer codes.
    t->truckTrailerCode[0] = t->truckTrailerCode[1] = 99;
    ASSERT_EQ(Walk(b, t.get()), 4);
    EXPECT_EQ(t->tyreCount, 8);
    EXPECT_EQ(t->tyreRowCount, 25);  // 40 records, 25 rows kept
    const int32_t states[8] = {1, 2, 3, 4, 5, 0, 1, 1};
    const int32_t temps[8] = {-1, -50, 205, 0, 20, 21, 22, 23};
    for (int r : {0, 24})
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(t->tyres[r][k].number, k + 1);
            EXPECT_EQ(t->tyres[r][k].state, states[k]);
            EXPECT_EQ(t->tyres[r][k].temperature, temps[k]);
            EXPECT_FLOAT_EQ(t->tyres[r][k].pressure, 30.0f + k);
        }
    EXPECT_EQ(t->tyres[25][0].number, 0);
    EXPECT_EQ(t->truckHeadCode, 2);
    EXPECT_EQ(t->truckTrailerCode[0], 0);
    EXPECT_EQ(t->truckTrailerCode[1], 0);
    // 0x0B sets bits 0, 1 and 3. Link 0 has bits 0 and 3 (state 2), link 1 has only bit 1 (state
    // 1), and link 2 has neither (state 0).
    EXPECT_EQ(t->truckLink[0], 2);
    EXPECT_EQ(t->truckLink[1], 1);
    EXPECT_EQ(t->truckLink[2], 0);
}

TEST(GopWalk, InconsistentTyreGroupEndsTheWalkButNotTheGop) {
    Vehicle v(0x96);  // speed, GPS, tyres, voltage
    v.SubHd(1).Word(0x5032);
    v.SubHd(1).Gps("2232.1234N", "11405.5678E", "1      ");
    v.TpmsHd(1, 10);
    for (uint8_t k = 0; k < 10; ++k) v.Tyre(k, 0x04, 30, 40);
    // Head 2 and trailer 1 mean 8 tyres but 10 are listed, so vehicle reading stops at this group.
    // Speed and GPS read before it stay, voltage after it and the truck links stay unset, and the
    // GOP still walks as version 4.
    v.Truck(2, 1, 0, 0x07);  // 6 + 2 + 0 != 10
    v.SubHd(1).Word(0x300C);
    const std::vector<uint8_t> b = WithVehicle(4, 2, v);
    Table t;
    ASSERT_EQ(Walk(b, t.get()), 4);
    EXPECT_EQ(t->speedCount, 1);
    EXPECT_EQ(t->gpsCount, 1);
    EXPECT_EQ(t->voltageCount, 0);
    EXPECT_EQ(t->truckLink[0], 0);
    EXPECT_EQ(t->secondIdx, 0);
}

TEST(GopWalk, VersionZeroHasNoVehicleBlock) {
    Gop g;
    g.version = 0;
    g.frames = Interleaved(4, 16);
    g.audio.assign(320, 0x01);
    g.bitsCode = 1;
    g.audioChCode = 0;
    const std::vector<uint8_t> b = g.Build();
    Table t;
    // Preset to 5 to show the walk clears vehicle rows even when the version has no vehicle block.
    t->speedCount = 5;
    ASSERT_EQ(Walk(b, t.get()), 0);
    EXPECT_EQ(t->speedCount, 0);
    EXPECT_EQ(t->framesPerGop, 16);
    EXPECT_EQ(t->channels, 4);
}

// ---- hostile input --------------------------------------------------------------

namespace {
// What the walk makes of a hostile GOP.
enum class Outcome {
    kRefused,    // the pictures cannot be trusted
    kSilence,    // a damaged sound block: pictures kept, no sound
    kNoVehicle,  // a damaged vehicle block: pictures kept, no vehicle data
    kKept,       // nothing lost
};

struct Hostile {
    const char* name;
    std::vector<uint8_t> bytes;
    Outcome outcome = Outcome::kRefused;
    bool onlyWithAudio = false;  // the damage shows only when the sound is copied
};

// Every case starts from one base GOP: two channels of three frames, a two-channel mu-law block of
// 320 bytes and two speed rows. patched rewrites one 32-bit word at a byte offset; by the case
// names, word 8 is the channel, 20 the frame length, 24 the vehicle length in its top half, 28 fps
// from bit 2, 32 the GOP length and 36 the audio length.
std::vector<Hostile> HostileGops() {
    std::vector<Hostile> out;
    auto base = [] {
        Gop g;
        g.frames = Interleaved(2, 3);
        g.audio = MuLawBlock({4, 4});
        Vehicle v(0x02);
        v.SubHd(2).Word(1).Word(2);
        g.vehicle = v.b;
        return g;
    };
    auto patched = [&](const char* name, size_t at, uint32_t value, Outcome outcome = Outcome::kRefused) {
        std::vector<uint8_t> b = base().Build();
        Put32(b, at, value);
        out.push_back({name, b, outcome});
    };
    const std::vector<uint8_t> good = base().Build();
    // Byte offset of the second frame header: the first header's 40 bytes plus its payload.
    const uint32_t secondHeader = 40 + base().frames[0].payloadLen;
    // Sets the low 20 bits to all ones while keeping the rest of the word.
    patched("oversize frameLen", 20, (Get32(good, 20) & ~0xFFFFFu) | 0xFFFFF);
    {
        Gop g = base();
        g.frames.resize(1);
        std::vector<uint8_t> b = g.Build();
        // With a single frame, one extra byte of frame length reaches into the block that follows.
        Put32(b, 20, Get32(b, 20) + 1);
        out.push_back({"frameLen into audio", b});
    }
    patched("channel 8", secondHeader + 8, Get32(good, secondHeader + 8) | 0x8);
    // The value 4 keeps version 4 in the low bits and sets frame number 0. A top byte of 31 is
    // past the table's 30 frame slots.
    patched("frameNo 0", secondHeader + 4, 4);
    patched("frameNo 31", secondHeader + 4, 4 | (31u << 24));
    patched("gopLen below header", 32, 39);
    patched("gopLen 0", 32, 0);
    patched("vehicleLen beyond gopLen", 24, 0xFFFFu << 16, Outcome::kNoVehicle);
    patched("audioLen beyond gopLen", 36, 0x7FFFFFFF, Outcome::kSilence);
    patched("audioLen plus vehicleLen beyond gopLen", 36, static_cast<uint32_t>(good.size()), Outcome::kSilence);
    // fps 31 must cost nothing: every picture, the sound and the vehicle rows are kept.
    patched("fps 31 in version 4", 28, 1 | (31u << 2), Outcome::kKept);
    {
        // The vehicle length points into the sound block: no vehicle header there.
        std::vector<uint8_t> b = good;
        // Adds 8 to the vehicle length in the top 16 bits and keeps the low half as it was.
        Put32(b, 24, (Get32(b, 24) & 0xFFFFu) | ((Get32(b, 24) >> 16) + 8) << 16);
        out.push_back({"vehicleLen into the sound block", b, Outcome::kNoVehicle});
    }
    {
        std::vector<uint8_t> b = good;
        b.resize(b.size() - 3);
        out.push_back({"truncated GOP", b});
        // Forty bytes is exactly one header, and 39 is one byte short of it.
        out.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 40)});
        out.push_back({"short of a header", std::vector<uint8_t>(good.begin(), good.begin() + 39)});
        out.push_back({"empty", {}});
    }
    {
        Gop g = base();
        g.version = 3;
        g.firstFps = 0;
        for (Frame& f : g.frames) f.fps = 0;
        g.audio.assign(64, 1);
        out.push_back({"fps 0 in version 3 with audio", g.Build(), Outcome::kSilence, true});
    }
    {
        Gop g = base();
        g.audio = MuLawBlock({4, 4, 4});
        out.push_back({"three mu-law channels", g.Build(), Outcome::kSilence, true});
        // These cases rewrite words inside the mu-law block itself, at offsets 40 and 8 of the
        // block, or cut it to 30 bytes. Each must silence the sound only.
        g.audio = MuLawBlock({4, 4}, 0, 0);
        Put32(g.audio, 40, 8);
        out.push_back({"mu-law frame of no bytes", g.Build(), Outcome::kSilence, true});
        g.audio = MuLawBlock({4, 4});
        Put32(g.audio, 40, 0x10000);
        out.push_back({"mu-law channel beyond the block", g.Build(), Outcome::kSilence, true});
        g.audio = MuLawBlock({4, 4});
        Put32(g.audio, 8, 0xFFFFFFF0);
        out.push_back({"mu-law data offset beyond the block", g.Build(), Outcome::kSilence, true});
        g.audio.assign(30, 0);
        out.push_back({"mu-law block shorter than its header", g.Build(), Outcome::kSilence, true});
        g.audio = MuLawBlock({2600, 1});  // 208000 bytes of payload
        out.push_back({"mu-law beyond the audio buffer", g.Build(), Outcome::kSilence, true});
    }
    {
        Gop g = base();
        g.version = 1;
        g.audioChCode = 0;
        // 204801 bytes of mono 8-bit PCM, a case named as larger than the audio buffer.
        g.audio.assign(204801, 1);
        out.push_back({"PCM beyond the audio buffer", g.Build(), Outcome::kSilence, true});
    }
    // Keeps the base pictures and audio and swaps in a damaged vehicle block. Each such case must
    // lose only the vehicle rows.
    auto vehicle = [&](const char* name, const Vehicle& v) {
        Gop g = base();
        g.vehicle = v.b;
        out.push_back({name, g.Build(), Outcome::kNoVehicle});
    };
    vehicle("log_hd cut short", Vehicle(0x02).Raw({}));
    {
        Vehicle v(0x01);
        v.b.resize(3);
        vehicle("vehicle block of 3 bytes", v);
    }
    vehicle("speed count beyond the block", Vehicle(0x02).SubHd(3).Word(1));
    vehicle("status count beyond the block", Vehicle(0x01).SubHd(0xFFFF).Status("A", 1, 1, 1));
    vehicle("group header cut short", Vehicle(0x08).Raw({0xEE, 0x01}));
    // A TPMS header announcing 37 tyres is refused.
    vehicle("tyre count 37", Vehicle(0x10).TpmsHd(1, 37));
    vehicle("tyre entries cut short", Vehicle(0x10).TpmsHd(1, 4).Tyre(1, 4, 4, 4));
    vehicle("tpms_truck missing", Vehicle(0x10).TpmsHd(1, 1).Tyre(1, 4, 4, 4));
    vehicle("skip group cut short", Vehicle(0x20).Raw({1, 2, 3}));
    return out;
}
}  // namespace

// Pictures that cannot be trusted are refused; a damaged sound or vehicle
// block costs that block alone.
TEST(GopWalk, HostileInput) {
    for (const Hostile& h : HostileGops()) {
        // Each case runs twice, once without and once with copying audio.
        for (bool copyAudio : {false, true}) {
            SCOPED_TRACE(testing::Message() << h.name << (copyAudio ? " (audio)" : ""));
            Table t;
            CGopParser p;
            // An empty case passes a null pointer with size 0, which the walk must refuse without
            // reading.
            const uint8_t* data = h.bytes.empty() ? nullptr : h.bytes.data();
            const int32_t r = p.WalkGop(data, static_cast<uint32_t>(h.bytes.size()), t.get(), copyAudio);
            if (h.outcome == Outcome::kRefused) {
                EXPECT_EQ(r, -1);
                continue;
            }
            ASSERT_GE(r, 0);
            int listed = 0;
            for (int c = 0; c < 8; ++c)
                for (int f = 0; f < 30; ++f) listed += t->frameLength[c][f] != 0;
            EXPECT_EQ(listed, 6);  // the base's 2 x 3 pictures
            // A case flagged onlyWithAudio keeps its sound when the sound is not copied, so it is
            // checked as not silent then.
            const bool silent = h.outcome == Outcome::kSilence && (copyAudio || !h.onlyWithAudio);
            if (silent) EXPECT_EQ(t->audioLength, 0);
            else EXPECT_GT(t->audioLength, 0);
            // The base's two speed rows, as far as the GOP keeps rows.
            EXPECT_EQ(t->speedCount, h.outcome == Outcome::kNoVehicle ? 0 : std::min(2, t->framesPerGop));
        }
    }
}

TEST(GopWalk, BaseOfHostileCasesWalks) {
    Gop g;
    g.frames = Interleaved(2, 3);
    g.audio = MuLawBlock({4, 4});
    Vehicle v(0x02);
    v.SubHd(2).Word(1).Word(2);
    g.vehicle = v.b;
    const std::vector<uint8_t> b = g.Build();
    Table t;
    // The undamaged base walks as version 4 with 320 audio bytes and both speed rows.
    EXPECT_EQ(Walk(b, t.get()), 4);
    EXPECT_EQ(t->audioLength, 320);
    EXPECT_EQ(t->speedCount, 2);
}

TEST(GopWalk, CopyAudioWithoutBufferIsRefused) {
    Gop g;
    g.frames = Interleaved(1, 1);
    g.audio = MuLawBlock({1});
    const std::vector<uint8_t> b = g.Build();
    Table t(false);
    // Asking to copy audio into a table that has no buffer refuses the whole GOP.
    EXPECT_EQ(Walk(b, t.get(), true), -1);
}

TEST(GopWalk, FrameNumbersAboveFramesPerGopStillFitTheTable) {
    Gop g;
    g.version = 2;  // 15 frames a channel
    // Version 2 keeps 15 frames a channel, yet frame 30 must still land in slot 29, the last of
    // the table's 30.
    g.frames = Interleaved(1, 30);
    const std::vector<uint8_t> b = g.Build();
    Table t;
    ASSERT_EQ(Walk(b, t.get()), 2);
    EXPECT_GT(t->frameLength[0][29], 0);
}

// ---- header check, slot and table resets ------------------------------------------

TEST(GopHeader, SummaryPerVersion) {
    struct Row {
        uint32_t version, screenCode, fps;
        int32_t channels, rate;
    };
    // ParseHeader reads only the first header. Channel count and frame rate follow the version
    // table for each screen code and fps; rateCode 5 gives 44100 Hz and bitsCode 1 gives 8 bits.
    const Row rows[] = {{0, 3, 25, 4, 16}, {1, 3, 25, 4, 16}, {2, 2, 25, 8, 15}, {3, 3, 25, 8, 12}, {4, 2, 25, 4, 25}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.version);
        Gop g;
        g.version = r.version;
        g.screenCode = r.screenCode;
        g.rateCode = 5;
        g.bitsCode = 1;
        g.time = 1234567;
        g.frames = {Frame{0, 1, 10, 4, r.fps, 1}};
        // Versions 1 to 4 carry two audio bytes so audioPresent reads 1. Version 0 carries none.
        g.audio.assign(r.version == 0 ? 0 : 2, 1);
        const std::vector<uint8_t> b = g.Build();
        DecodedGopSlot slot{};
        // These stale values must all be cleared by a successful parse.
        slot.state = -2;
        std::memset(slot.carId, 'x', sizeof slot.carId);
        slot.channelFlags[3] = 1;
        CGopParser p;
        ASSERT_EQ(p.ParseHeader(b.data(), static_cast<uint32_t>(b.size()), &slot), 0);
        EXPECT_EQ(slot.state, 0);
        EXPECT_EQ(slot.channelCount, r.channels);
        EXPECT_EQ(slot.frameRate, r.rate);
        EXPECT_EQ(slot.gopVersion, static_cast<int32_t>(r.version));
        EXPECT_EQ(slot.sampleRate, 44100);
        EXPECT_EQ(slot.sampleBits, 8);
        EXPECT_EQ(slot.gopTime, 1234567u);
        EXPECT_EQ(slot.audioPresent, r.version == 0 ? 0 : 1);
        EXPECT_EQ(slot.carId[0], 0);
        EXPECT_EQ(slot.channelFlags[3], 0);
    }
}

TEST(GopHeader, RefusedHeaderLeavesClearedSummary) {
    Gop g;
    g.frames = Interleaved(1, 1);
    const std::vector<uint8_t> b = g.Build();
    DecodedGopSlot slot{};
    slot.gopVersion = 3;
    slot.state = -2;
    CGopParser p;
    // A refused parse still clears the slot, setting version and state back to 0. A 20-byte
    // buffer, shorter than one header, and a null slot are refused as well.
    EXPECT_EQ(p.ParseHeader(b.data(), static_cast<uint32_t>(b.size() - 1), &slot), -1);
    EXPECT_EQ(slot.gopVersion, 0);
    EXPECT_EQ(slot.state, 0);
    EXPECT_EQ(p.ParseHeader(b.data(), 20, &slot), -1);
    EXPECT_EQ(p.ParseHeader(b.data(), static_cast<uint32_t>(b.size()), nullptr), -1);
}

TEST(GopTable, ResetFrameTable) {
    Table t(false);
    // Dirty a few entries, then reset with audio. The frame arrays and the first 30 slice offsets
    // clear, entry 30 survives, sampleBits clears, and a buffer of FM_AUDIO_BUF_SIZE bytes is
    // attached.
    t->frameOffset[7][29] = 5;
    t->frameLength[3][3] = 5;
    t->framePicture[1][1] = reinterpret_cast<uint8_t*>(t.get());
    t->audioSliceOffset[29] = 5;
    t->audioSliceOffset[30] = 6;
    t->sampleBits = 16;
    ResetFrameTable(t.get(), true);
    ASSERT_NE(t->audioBuf, nullptr);
    t->audioBuf[FM_AUDIO_BUF_SIZE - 1] = 1;  // the whole buffer is ours
    EXPECT_EQ(t->frameOffset[7][29], 0);
    EXPECT_EQ(t->frameLength[3][3], 0);
    EXPECT_EQ(t->framePicture[1][1], nullptr);
    EXPECT_EQ(t->audioSliceOffset[29], 0);
    EXPECT_EQ(t->audioSliceOffset[30], 6);
    EXPECT_EQ(t->sampleBits, 0);
    // Release frees the buffer and leaves the pointer null.
    ReleaseFrameTableAudio(t.get());
    EXPECT_EQ(t->audioBuf, nullptr);
}

// ---- decoder rows --------------------------------------------------------------

namespace {
// Reports its index as the width and the input length as the size, counts calls, and fails only
// for index 3. Each DecodeFrame call thereby shows which decoder it reached.
class FakeDec : public CDataDec {
public:
    explicit FakeDec(int id) : m_id(id) {}
    bool Open() override { return true; }
    void Close() override {}
    bool Decode(const uint8_t*, int32_t length, uint8_t*, int32_t* size, int32_t* w, int32_t* h) override {
        ++calls;
        *size = length;
        *w = m_id;
        *h = 0;
        return m_id != 3;
    }
    int calls = 0;

private:
    int m_id;
};
}  // namespace

TEST(GopParser, DecodeFrameRoutesByStream) {
    // One row of eight decoders, one per stream.
    FakeDec decs[8] = {FakeDec(0), FakeDec(1), FakeDec(2), FakeDec(3), FakeDec(4), FakeDec(5), FakeDec(6), FakeDec(7)};
    CDataDec* rows[1][8];
    for (int i = 0; i < 8; ++i) rows[0][i] = &decs[i];
    CGopParser p;
    int32_t size = 0, w = -1, h = 0;
    uint8_t pic[4] = {};
    // Before Init there is no row to route to.
    EXPECT_FALSE(p.DecodeFrame(0, 1, pic, 4, pic, &size, &w, &h));  // no rows yet
    // Asking for two rows is refused and leaves the row count at 0.
    EXPECT_FALSE(p.Init(rows, 2));
    EXPECT_EQ(p.RowCount(), 0);
    EXPECT_FALSE(p.DecodeFrame(0, 1, pic, 4, pic, &size, &w, &h));
    ASSERT_TRUE(p.Init(rows, 1));
    EXPECT_EQ(p.RowCount(), 1);
    // Streams 1 to 8 map to decoders 0 to 7. Stream 8 reaches index 7, and stream 4 reaches the
    // failing index 3, whose width still comes back. Stream 0 or 9, row 1 of a one-row parser and
    // row -1 are refused before any decoder runs, so w stays -1.
    const struct {
        int32_t row, stream;
        bool result;
        int32_t width;
    } cases[] = {{0, 1, true, 0}, {0, 8, true, 7}, {0, 4, false, 3}, {0, 0, false, -1},
                 {0, 9, false, -1}, {1, 1, false, -1}, {-1, 1, false, -1}};
    for (const auto& c : cases) {
        w = -1;
        EXPECT_EQ(p.DecodeFrame(c.row, c.stream, pic, 4, pic, &size, &w, &h), c.result) << c.row << "/" << c.stream;
        EXPECT_EQ(w, c.width) << c.row << "/" << c.stream;
    }
    // Decoders 0 and 7 each ran exactly once, so none of the refused cases reached them.
    EXPECT_EQ(decs[0].calls, 1);
    EXPECT_EQ(decs[7].calls, 1);
}

// Writes the GOPs of these tests as a seed corpus for the walk's fuzz target,
// into KESTROVA_GOP_SEED_DIR when that names a folder (else a folder of its
// own), and checks what it wrote: each seed reads back as written and every
// well-formed one walks as its version.
TEST(GopSeeds, WrittenSeedsReadBackAndTheWellFormedOnesWalk) {
    // A temporary folder is always made, but it is used only when the variable is unset or empty.
    testsupport::TempDir own;
    const char* asked = std::getenv("KESTROVA_GOP_SEED_DIR");
    const std::string dir = asked != nullptr && *asked != 0 ? std::string(asked) : own.Path();
    ASSERT_FALSE(dir.empty()) << "no folder for the seeds";
    std::vector<std::vector<uint8_t>> seeds;
    for (uint32_t version = 0; version <= 4; ++version) {
        Gop g;
        g.version = version;
        g.screenCode = 3;
        // Version 2 gets eight channels. Version 4 carries mu-law audio and the others 96 bytes of
        // PCM.
        g.frames = Interleaved(version == 2 ? 8 : 4, 3);
        if (version == 4) {
            g.audio = MuLawBlock({3, 3});
        } else {
            g.audio.assign(96, 0x20);
        }
        // Version 0 takes no vehicle block. The others carry every group that mask 0xFF selects,
        // including a consistent tyre group of head 2, trailer 1 and 8 tyres.
        if (version > 0) {
            Vehicle v(0xFF);
            v.SubHd(2).Status("SEED", 20, 0x5A, 0x03).Status("SEED", 21, 0, 0);
            v.SubHd(2).Word(0x5032).Word(0x300C);
            v.SubHd(1).Gps("2232.1234N", "11405.5678E", "12     ");
            v.SubHd(1).GSensor(1, 2, 3);
            v.TpmsHd(2, 8);
            for (uint8_t k = 0; k < 8; ++k) v.Tyre(k, 0x14, 206, 33);
            v.Truck(2, 1, 0, 0x0F);
            v.Raw({1, 2, 3, 4, 5}).Raw({1, 2, 3, 4});
            v.SubHd(1).Word(0xA00C);
            g.vehicle = v.b;
        }
        seeds.push_back(g.Build());
    }
    // Seeds before this index are well formed, and the hostile cases follow them.
    const size_t wellFormed = seeds.size();
    for (const Hostile& h : HostileGops()) seeds.push_back(h.bytes);
    for (size_t i = 0; i < seeds.size(); ++i) {
        const std::string path = dir + "/seed_" + std::to_string(i);
        {
            std::ofstream f(path, std::ios::binary);
            f.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
            f.close();
            // Checked after close, so a failed write or flush fails the test.
            ASSERT_TRUE(f.good()) << path;
        }
        const std::vector<uint8_t> back = testsupport::ReadFile(path);
        ASSERT_EQ(back, seeds[i]) << path;
        if (i < wellFormed) {
            Table t;
            // Seed i was built as version i, so walking it must return i.
            EXPECT_EQ(Walk(back, t.get()), static_cast<int32_t>(i)) << "seed of version " << i;
        }
    }
}
