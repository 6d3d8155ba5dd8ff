// The export job: open checks, refusals of Write, audio slicing, caption,
// mosaic composition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "export_test_util.h"
#include "codec/ulaw.h"
#include "gop_exporter.h"
#include "pcm_audio.h"

using telvask::ExportError;

namespace {

// Common job settings: 8 kHz 16-bit audio, 352x232 pictures, and no output asked for.
EXTRACT_PARAM BaseParam(int channels) {
    EXTRACT_PARAM p{};
    p.channelCount = channels;
    p.sampleRate = 8000;
    p.sampleBits = 16;
    p.width = 352;
    p.height = 232;
    return p;
}

struct OpenCase {
    const char* name;
    // Applies the case's change to the base settings, given the temporary folder to put paths in.
    void (*edit)(EXTRACT_PARAM&, const std::string& dir);
    bool opens;
    ExportError error;
};

// snprintf keeps both paths terminated within their fields, which the open checks require.
void SetRaw(EXTRACT_PARAM& p, const std::string& dir) {
    p.rawWanted = 1;
    std::snprintf(p.rawDataPath, sizeof p.rawDataPath, "%s/copy.dvr", dir.c_str());
    std::snprintf(p.rawIndexPath, sizeof p.rawIndexPath, "%s/copy.inx", dir.c_str());
}

// Of the channel counts tried, only 4 and 8 open. A path field that is empty or that fills its
// field without a terminator refuses the job, except the target folder; a MOV whose folder is
// missing lets the job open but records kMovOpenFailed.
const OpenCase kOpenCases[] = {
    {"nothing wanted", [](EXTRACT_PARAM&, const std::string&) {}, true, ExportError::kNone},
    {"raw copy", [](EXTRACT_PARAM& p, const std::string& d) { SetRaw(p, d); }, true, ExportError::kNone},
    {"8 channels raw", [](EXTRACT_PARAM& p, const std::string& d) { p.channelCount = 8; SetRaw(p, d); }, true,
     ExportError::kNone},
    {"6 channels", [](EXTRACT_PARAM& p, const std::string& d) { p.channelCount = 6; SetRaw(p, d); }, false,
     ExportError::kBadChannelCount},
    {"0 channels", [](EXTRACT_PARAM& p, const std::string&) { p.channelCount = 0; }, false,
     ExportError::kBadChannelCount},
    {"negative channels", [](EXTRACT_PARAM& p, const std::string&) { p.channelCount = -4; }, false,
     ExportError::kBadChannelCount},
    // AVI, mosaic and MOV outputs open; their paths must fit their fields.
    {"AVI of channel 2",
     [](EXTRACT_PARAM& p, const std::string& d) {
         SetRaw(p, d);
         p.aviWanted[1] = 1;
         p.chWidth[1] = 352;
         p.chHeight[1] = 232;
         p.chFps[1] = 5;
         std::snprintf(p.aviPath[1], sizeof p.aviPath[1], "%s/ch2.avi", d.c_str());
     },
     true, ExportError::kNone},
    {"mosaic",
     [](EXTRACT_PARAM& p, const std::string& d) {
         SetRaw(p, d);
         p.mosaicWanted = 1;
         std::snprintf(p.mosaicPath, sizeof p.mosaicPath, "%s/all.avi", d.c_str());
     },
     true, ExportError::kNone},
    {"MOV of channel 1",
     [](EXTRACT_PARAM& p, const std::string& d) {
         SetRaw(p, d);
         p.movWanted[0] = 1;
         std::snprintf(p.movBasePath[0], sizeof p.movBasePath[0], "%s/ch1", d.c_str());
     },
     true, ExportError::kNone},
    {"AVI path empty", [](EXTRACT_PARAM& p, const std::string& d) { SetRaw(p, d); p.aviWanted[0] = 1; }, false,
     ExportError::kPathNotTerminated},
    {"mosaic path fills its field",
     [](EXTRACT_PARAM& p, const std::string& d) {
         SetRaw(p, d);
         p.mosaicWanted = 1;
         std::memset(p.mosaicPath, 'm', sizeof p.mosaicPath);
     },
     false, ExportError::kPathNotTerminated},
    {"mosaic without picture size",
     [](EXTRACT_PARAM& p, const std::string& d) {
         SetRaw(p, d);
         p.mosaicWanted = 1;
         p.width = 0;
         std::snprintf(p.mosaicPath, sizeof p.mosaicPath, "%s/all.avi", d.c_str());
     },
     false, ExportError::kBadPictureSize},
    {"AVI folder missing",
     [](EXTRACT_PARAM& p, const std::string& d) {
         SetRaw(p, d);
         p.aviWanted[0] = 1;
         p.chWidth[0] = 352;
         p.chHeight[0] = 232;
         std::snprintf(p.aviPath[0], sizeof p.aviPath[0], "%s/no/such/ch1.avi", d.c_str());
     },
     false, ExportError::kTempCreateFailed},
    {"MOV folder missing: the job opens without it",
     [](EXTRACT_PARAM& p, const std::string& d) {
         SetRaw(p, d);
         p.movWanted[0] = 1;
         std::snprintf(p.movBasePath[0], sizeof p.movBasePath[0], "%s/no/such/ch1", d.c_str());
     },
     true, ExportError::kMovOpenFailed},
    // Only the first channel-count entries count.
    {"AVI flag beyond 4 channels", [](EXTRACT_PARAM& p, const std::string& d) { SetRaw(p, d); p.aviWanted[6] = 1; },
     true, ExportError::kNone},
    {"MOV flag beyond 4 channels", [](EXTRACT_PARAM& p, const std::string& d) { SetRaw(p, d); p.movWanted[5] = 1; },
     true, ExportError::kNone},
    {"data path fills its field",
     [](EXTRACT_PARAM& p, const std::string& d) { SetRaw(p, d); std::memset(p.rawDataPath, 'a', sizeof p.rawDataPath); },
     false, ExportError::kPathNotTerminated},
    {"index path fills its field",
     [](EXTRACT_PARAM& p, const std::string& d) {
         SetRaw(p, d);
         std::memset(p.rawIndexPath, 'b', sizeof p.rawIndexPath);
     },
     false, ExportError::kPathNotTerminated},
    {"empty data path", [](EXTRACT_PARAM& p, const std::string& d) { SetRaw(p, d); p.rawDataPath[0] = '\0'; }, false,
     ExportError::kRawOpenFailed},
    {"folder missing",
     [](EXTRACT_PARAM& p, const std::string& d) {
         SetRaw(p, d);
         std::snprintf(p.rawDataPath, sizeof p.rawDataPath, "%s/no/such/folder/copy.dvr", d.c_str());
     },
     false, ExportError::kRawOpenFailed},
    {"index under a file",
     [](EXTRACT_PARAM& p, const std::string& d) {
         SetRaw(p, d);
         std::snprintf(p.rawIndexPath, sizeof p.rawIndexPath, "%s/copy.dvr/copy.inx", d.c_str());
     },
     false, ExportError::kRawOpenFailed},
    // The target folder is the host's: the library never reads it, so an
    // unterminated one is harmless.
    {"target folder unterminated",
     [](EXTRACT_PARAM& p, const std::string& d) { SetRaw(p, d); std::memset(p.targetFolder, 'x', sizeof p.targetFolder); },
     true, ExportError::kNone},
};

class OpenChecks : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenChecks, OpensOrRefusesWithItsCode) {
    const OpenCase& c = GetParam();
    exporttest::TempDir dir("open");
    EXTRACT_PARAM p = BaseParam(4);
    // The case edits the base parameters with the temporary folder as its path root.
    c.edit(p, dir.Path().string());
    CGopExporter job;
    EXPECT_EQ(job.Open(p), c.opens);
    EXPECT_EQ(job.IsOpen(), c.opens);
    EXPECT_EQ(job.LastError(), c.error) << telvask::ExportErrorName(job.LastError());
    // A refused job may leave only copy.dvr, which the index-under-a-file case creates as the data
    // file before its index path fails.
    if (!c.opens) {
        // A refused job leaves no file behind (except the one in the way).
        for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
            EXPECT_EQ(e.path().filename(), "copy.dvr") << e.path();
        }
    }
    // A MOV that did not open is reported when the job ends, and so is an
    // AVI or MOV that got no picture (no GOP came).
    bool pictures = c.opens && p.mosaicWanted != 0;
    // Bounded by both the channel count and FM_MAX_CHANNELS, so flags beyond the count are ignored
    // and a negative count skips the loop.
    for (int ch = 0; ch < p.channelCount && ch < FM_MAX_CHANNELS; ++ch) {
        pictures = pictures || (c.opens && (p.aviWanted[ch] != 0 || p.movWanted[ch] != 0));
    }
    EXPECT_EQ(job.Finish(), c.error != ExportError::kMovOpenFailed && !pictures);
    EXPECT_FALSE(job.IsOpen());
}

// Non-alphanumeric characters in the case names become underscores so gtest accepts them as test
// names.
INSTANTIATE_TEST_SUITE_P(Table, OpenChecks, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return n;
                         });

// The refused second Open keeps the first job open; after Finish the same object opens again with
// 8 channels.
TEST(ExportJob, SecondOpenIsRefusedAndKeepsTheFirstJob) {
    exporttest::TempDir dir("second");
    EXTRACT_PARAM p = BaseParam(4);
    SetRaw(p, dir.Path().string());
    CGopExporter job;
    ASSERT_TRUE(job.Open(p));
    EXTRACT_PARAM q = BaseParam(8);
    EXPECT_FALSE(job.Open(q));
    EXPECT_EQ(job.LastError(), ExportError::kAlreadyOpen);
    EXPECT_TRUE(job.IsOpen());
    job.Finish();
    EXPECT_FALSE(job.IsOpen());
    // Reusable at once.
    EXPECT_TRUE(job.Open(q));
    job.Finish();
}

// Write returns 0 when it takes the GOP and 1 when it refuses it; before Open every write is
// refused with kNotOpen.
TEST(ExportJob, WriteRefusals) {
    CGopExporter job;
    fmData t{};
    t.channels = 4;
    t.lastWidth = 352;
    t.lastHeight = 232;
    std::vector<uint8_t> gop(512, 0);
    EXPECT_EQ(job.Write(1, gop.data(), 512, &t), 1);
    EXPECT_EQ(job.LastError(), ExportError::kNotOpen);

    ASSERT_TRUE(job.Open(BaseParam(4)));
    struct Case {
        int32_t type;
        int channels, w, h;
        bool nullGop, nullTable;
        int32_t result;
        ExportError error;
    } cases[] = {
        {1, 4, 352, 232, false, false, 0, ExportError::kNone},
        {0, 4, 352, 232, false, false, 1, ExportError::kBadType},
        {2, 4, 352, 232, false, false, 1, ExportError::kBadType},
        {1, 8, 352, 232, false, false, 1, ExportError::kGopMismatch},
        {1, 16, 352, 232, false, false, 1, ExportError::kGopMismatch},  // a GOP claiming 16 screens
        {1, 4, 704, 232, false, false, 1, ExportError::kGopMismatch},
        {1, 4, 352, 240, false, false, 1, ExportError::kGopMismatch},
        {1, 4, 352, 232, true, false, 1, ExportError::kNullArgument},
        {1, 4, 352, 232, false, true, 1, ExportError::kNullArgument},
    };
    // The table is reused with each case's channel count and picture size; a GOP must match the
    // job's 4 channels and 352x232.
    for (const auto& c : cases) {
        t.channels = c.channels;
        t.lastWidth = c.w;
        t.lastHeight = c.h;
        EXPECT_EQ(job.Write(c.type, c.nullGop ? nullptr : gop.data(), 512, c.nullTable ? nullptr : &t), c.result)
            << c.type << " " << c.channels << " " << c.w << "x" << c.h;
        EXPECT_EQ(job.LastError(), c.error);
    }
    // Every GOP refused is counted; index records (type 0) and other types
    // are no GOPs.
    EXPECT_EQ(job.RefusedGops(), 6u);
    job.Finish();
    EXPECT_EQ(job.RefusedGops(), 6u);
    ASSERT_TRUE(job.Open(BaseParam(4)));
    EXPECT_EQ(job.RefusedGops(), 0u);
    job.Finish();
}

struct SliceCase {
    int32_t bytes, frames;
    // per is the length of the first slice, lastLength the length of the last.
    int32_t per, lastLength;
};

// Each slice starts where the previous one ended, and the lengths add up to the whole block. 16000
// bytes over 15 frames gives 1066 each and 16000 - 14 * 1066 = 1076 for the last; 1000 over 3
// gives 334, 334, 332.
TEST(AudioSlices, SharesAndRemainder) {
    const SliceCase cases[] = {
        {16000, 15, 1066, 1076},
        {16000, 25, 640, 640},
        {1000, 3, 334, 332},
        {3, 3, 2, 1},  // the middle frame gets nothing, the last the rest
    };
    for (const auto& c : cases) {
        telvask::AudioSlices s;
        telvask::SliceAudio(c.bytes, c.frames, &s);
        int32_t sum = 0;
        int32_t expectOffset = 0;
        for (int f = 0; f < c.frames; ++f) {
            EXPECT_EQ(s.offset[f], expectOffset) << c.bytes << "/" << c.frames << " f" << f;
            expectOffset += s.length[f];
            sum += s.length[f];
        }
        EXPECT_EQ(sum, c.bytes);
        EXPECT_EQ(s.length[0], c.per);
        EXPECT_EQ(s.length[c.frames - 1], c.lastLength);
    }
    // The same slices object is reused, and the second call overwrites length[1] from 334 to 0, so
    // nothing is left over from an earlier call.
    telvask::AudioSlices s;
    telvask::SliceAudio(1000, 3, &s);
    EXPECT_EQ(s.length[1], 334);
    telvask::SliceAudio(3, 3, &s);
    EXPECT_EQ(s.length[1], 0);
}

TEST(AudioSlices, NothingToSliceOrNoFrames) {
    // A count of zero, below zero, or too large (31 and 1000) leaves every slice empty across all
    // kMaxFramesPerChannel entries, as does a block of zero bytes.
    const int32_t frames[] = {0, -1, 31, 1000};
    for (int32_t n : frames) {
        telvask::AudioSlices s;
        telvask::SliceAudio(16000, n, &s);
        for (int f = 0; f < telvask::kMaxFramesPerChannel; ++f) EXPECT_EQ(s.length[f], 0) << n;
    }
    telvask::AudioSlices s;
    telvask::SliceAudio(0, 15, &s);
    for (int f = 0; f < 15; ++f) EXPECT_EQ(s.length[f], 0);
}

TEST(AudioPrepare, UlawExpandedAndPcmKeptChannelAndBounded) {
    std::vector<uint8_t> audio(FM_AUDIO_BUF_SIZE, 0xFF);  // mu-law 0xFF is silence (0)
    audio[0] = 0x00;                                      // largest negative
    std::vector<uint8_t> work(telvask::kAudioWorkBytes + 16, 0xAA);
    fmData t{};
    t.audioBuf = audio.data();
    // Version 4 audio is mu-law: 400 code bytes expand to 400 16-bit samples, 800 bytes.
    t.gopVersion = 4;
    t.audioLength = 400;
    int16_t* table = BuildUlawTable();
    EXPECT_EQ(telvask::PrepareAudio(t, table, work.data()), 800);
    int16_t first;
    std::memcpy(&first, work.data(), 2);
    EXPECT_EQ(first, -8031);
    // Lengths beyond the buffers are bounded, never overrun.
    t.audioLength = 1 << 30;
    EXPECT_EQ(telvask::PrepareAudio(t, table, work.data()), telvask::kAudioWorkBytes);
    EXPECT_EQ(work[telvask::kAudioWorkBytes], 0xAA);
    // Linear PCM: the walk kept one channel and reports the whole block's
    // length; the kept channel comes out as 16-bit samples.
    t.gopVersion = 2;
    t.sampleRate = 8000;
    struct PcmCase {
        int32_t bits, channels, length, bytes;
    } pcm[] = {
        {16, 2, 64000, 32000},  // the second of two channels
        {16, 1, 64000, 64000},  // the only channel: all of it
        {8, 1, 8000, 16000},    // 8-bit samples widen
        {32, 2, 64000, 16000},
        {16, 1, 1001, 1000},    // whole samples only
    };
    for (const PcmCase& c : pcm) {
        t.sampleBits = c.bits;
        t.audioChannels = c.channels;
        t.audioLength = c.length;
        EXPECT_EQ(telvask::PrepareAudio(t, table, work.data(), 8000, telvask::kPcmWorkBytes), c.bytes) << c.bits;
    }
    // 8-bit unsigned 0x80 is the zero level; 0xFF the top.
    audio[0] = 0x80;
    audio[1] = 0xFF;
    t.sampleBits = 8;
    t.audioChannels = 1;
    t.audioLength = 2;
    ASSERT_EQ(telvask::PrepareAudio(t, table, work.data(), 8000, telvask::kPcmWorkBytes), 4);
    int16_t s16[2];
    std::memcpy(s16, work.data(), 4);
    EXPECT_EQ(s16[0], 0);
    EXPECT_EQ(s16[1], 127 * 256);
    // At another rate than the job's: brought to it, and bounded by the work buffer.
    t.sampleBits = 16;
    t.sampleRate = 16000;
    t.audioLength = 32000;
    EXPECT_EQ(telvask::PrepareAudio(t, table, work.data(), 8000, telvask::kPcmWorkBytes), 16000);
    EXPECT_EQ(telvask::PrepareAudio(t, table, work.data(), 32000, telvask::kPcmWorkBytes), 64000);
    std::fill(work.begin(), work.end(), 0xAA);
    EXPECT_EQ(telvask::PrepareAudio(t, table, work.data(), 192000, telvask::kAudioWorkBytes), telvask::kAudioWorkBytes);
    EXPECT_EQ(work[telvask::kAudioWorkBytes], 0xAA);
    // A negative length or a missing audio buffer yields no audio at all.
    t.audioLength = -5;
    EXPECT_EQ(telvask::PrepareAudio(t, table, work.data()), 0);
    t.audioLength = 100;
    t.audioBuf = nullptr;
    EXPECT_EQ(telvask::PrepareAudio(t, table, work.data()), 0);
    FreeUlawTable(table);
}

// The caption is the car id, two spaces, then UTC time as YYYY-MM-DD HH:MM:SS; 1700000000 seconds
// is 2023-11-14 22:13:20 UTC.
TEST(Caption, CarIdTwoSpacesAndUtcTime) {
    char timeText[64];
    char osd[128];
    telvask::FormatTimeText(0, timeText);
    telvask::FormatOsdText("ABC123", timeText, osd);
    EXPECT_STREQ(osd, "ABC123  1970-01-01 00:00:00");
    telvask::FormatTimeText(1700000000u, timeText);
    EXPECT_STREQ(timeText, "2023-11-14 22:13:20");
    // A car id that fills its 16 bytes without a terminator stays in bounds.
    char id[16];
    std::memset(id, 'Z', sizeof id);
    telvask::FormatOsdText(id, "T", osd);
    EXPECT_EQ(std::string(osd), std::string(16, 'Z') + "  T");
}

// Each picture is 4:2:0 (w*h luma bytes, then two chroma planes of w*h/4). Channel c gets luma
// 20c+1 and chroma 20c+2, so every output byte names its cell. Four channels fill a 2x2 grid and
// eight a 3x3, whose ninth cell is black: luma 16 and chroma 128.
TEST(Mosaic, GridsCellsAndBlackNinthCell) {
    constexpr int w = 4, h = 2;
    for (int channels : {4, 8}) {
        std::vector<std::vector<uint8_t>> pics(8, std::vector<uint8_t>(w * h * 3 / 2));
        const uint8_t* ptrs[8] = {};
        for (int c = 0; c < channels; ++c) {
            for (size_t i = 0; i < pics[c].size(); ++i) pics[c][i] = static_cast<uint8_t>(c * 20 + (i < w * h ? 1 : 2));
            ptrs[c] = pics[c].data();
        }
        const int k = channels == 4 ? 2 : 3;
        // Eight spare bytes of 0xEE past the mosaic show that nothing is written beyond size.
        std::vector<uint8_t> out(w * k * h * k * 3 / 2 + 8, 0xEE);
        int32_t size = 0, W = 0, H = 0;
        ASSERT_TRUE(telvask::ComposeMosaic(ptrs, channels, w, h, out.data(), static_cast<uint32_t>(out.size()), &size,
                                           &W, &H));
        EXPECT_EQ(W, w * k);
        EXPECT_EQ(H, h * k);
        EXPECT_EQ(size, W * H * 3 / 2);
        EXPECT_EQ(out[size], 0xEE);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                // Cells are read row-major: the cell at grid row y / h and column x / w is that
                // row times k plus the column.
                const int cell = (y / h) * k + x / w;
                const uint8_t want = cell < channels ? static_cast<uint8_t>(cell * 20 + 1) : 16;
                ASSERT_EQ(out[y * W + x], want) << channels << " " << x << "," << y;
            }
        }
        for (int plane = 0; plane < 2; ++plane) {
            // The two chroma planes follow the luma plane, each W/2 by H/2, with cells half as
            // wide and half as high as in luma.
            const uint8_t* base = out.data() + W * H + plane * (W / 2) * (H / 2);
            for (int y = 0; y < H / 2; ++y) {
                for (int x = 0; x < W / 2; ++x) {
                    const int cell = (y / (h / 2)) * k + x / (w / 2);
                    const uint8_t want = cell < channels ? static_cast<uint8_t>(cell * 20 + 2) : 128;
                    ASSERT_EQ(base[y * (W / 2) + x], want);
                }
            }
        }
    }
}

// Refused: 6 channels, 8 channels with pictures 4 to 7 null, an odd width, an output buffer of 10
// bytes when 2 * 4 * 2 * 2 * 3 / 2 = 48 are needed, and a width of 0.
TEST(Mosaic, Refusals) {
    std::vector<uint8_t> pic(4 * 2 * 3 / 2);
    std::vector<uint8_t> out(1024);
    const uint8_t* ptrs[8] = {pic.data(), pic.data(), pic.data(), pic.data()};
    int32_t s, W, H;
    EXPECT_FALSE(telvask::ComposeMosaic(ptrs, 6, 4, 2, out.data(), 1024, &s, &W, &H));
    EXPECT_FALSE(telvask::ComposeMosaic(ptrs, 8, 4, 2, out.data(), 1024, &s, &W, &H));  // pictures 4..7 missing
    EXPECT_FALSE(telvask::ComposeMosaic(ptrs, 4, 3, 2, out.data(), 1024, &s, &W, &H));  // odd width
    EXPECT_FALSE(telvask::ComposeMosaic(ptrs, 4, 4, 2, out.data(), 10, &s, &W, &H));    // output too small
    EXPECT_FALSE(telvask::ComposeMosaic(ptrs, 4, 0, 2, out.data(), 1024, &s, &W, &H));
}

TEST(PcmAudio, ChannelsWidthsRatesAndMuLaw) {
    // Interleaved 16-bit stereo: L0 R0 L1 R1.
    const int16_t stereo[] = {100, -200, 300, -400};
    int16_t out[4] = {};
    // KeptPcmChannel(2) selects the second channel, so out gets the right samples -200 and -400.
    EXPECT_EQ(telvask::PcmChannelTo16(reinterpret_cast<const uint8_t*>(stereo), sizeof stereo, 16, 2,
                                      telvask::KeptPcmChannel(2), out, 4),
              2u);
    EXPECT_EQ(out[0], -200);
    EXPECT_EQ(out[1], -400);
    EXPECT_EQ(telvask::KeptPcmChannel(1), 0);
    // A channel index equal to the channel count yields nothing; with mono input, the output
    // capacity of 3 caps the four available samples.
    EXPECT_EQ(telvask::PcmChannelTo16(reinterpret_cast<const uint8_t*>(stereo), sizeof stereo, 16, 2, 2, out, 4), 0u);
    EXPECT_EQ(telvask::PcmChannelTo16(reinterpret_cast<const uint8_t*>(stereo), sizeof stereo, 16, 1, 0, out, 3), 3u);
    const int32_t wide[] = {0x12345678, -0x10000};
    // 32-bit samples keep their top 16 bits: 0x12345678 gives 0x1234, and -0x10000 (0xFFFF0000)
    // gives -1.
    EXPECT_EQ(telvask::PcmChannelTo16(reinterpret_cast<const uint8_t*>(wide), sizeof wide, 32, 1, 0, out, 4), 2u);
    EXPECT_EQ(out[0], 0x1234);
    EXPECT_EQ(out[1], -1);

    // Linear interpolation: twice the rate puts the mean between neighbours.
    const int16_t ramp[] = {0, 100, 200};
    int16_t up[8] = {};
    // Upsampling three samples to twice the rate yields six; the last repeats 200 because nothing
    // follows it to interpolate toward.
    ASSERT_EQ(telvask::ResamplePcm16(ramp, 3, 8000, 16000, up, 8), 6u);
    EXPECT_EQ(std::vector<int16_t>(up, up + 6), (std::vector<int16_t>{0, 50, 100, 150, 200, 200}));
    EXPECT_EQ(telvask::ResamplePcm16(ramp, 3, 16000, 8000, up, 8), 2u);  // 1.5 rounds to 2
    // A zero source rate gives no samples; 8 kHz to 96 kHz would give 36 samples but is capped at
    // the output's 8.
    EXPECT_EQ(telvask::ResamplePcm16(ramp, 3, 0, 8000, up, 8), 0u);
    EXPECT_EQ(telvask::ResamplePcm16(ramp, 3, 8000, 96000, up, 8), 8u);  // bounded

    // G.711: silence, the extremes, and every code decodes back near its input.
    EXPECT_EQ(telvask::LinearToUlaw(0), 0xFF);
    EXPECT_EQ(telvask::LinearToUlaw(32767), 0x80);
    EXPECT_EQ(telvask::LinearToUlaw(-32768), 0x00);
    // Every seventh input is encoded and decoded; UlawToLinear is multiplied by 4 to compare on
    // the 16-bit scale, and magnitudes are clipped to 32635. The allowed error is 8 <<
    // floor(log2((magnitude + 132) / 128)): 8 near zero, 2048 at the top, where (32635 + 132) /
    // 128 is about 256.
    for (int v = -32768; v <= 32767; v += 7) {
        const int back = UlawToLinear(telvask::LinearToUlaw(static_cast<int16_t>(v))) * 4;
        const int magnitude = std::abs(v) > 32635 ? 32635 : std::abs(v);
        // Step of the segment the magnitude falls in, on the 16-bit scale.
        const int step = 8 << std::max(0, static_cast<int>(std::log2((magnitude + 132) / 128.0)));
        ASSERT_LE(std::abs(back - (v < 0 ? -magnitude : magnitude)), step) << v;
    }
}

// The job is opened with the first GOP's own channel count and picture size so Write accepts it.
// Audio and caption are prepared from that GOP's table: the audio doubles its length in bytes,
// channel 0's slices over chFps[0] frames add up to all of it, and the caption uses the GOP's
// time.
TEST(ExportJob, GopAudioSlicedForChannelZeroAndCaption) {
    const dvrgen::Manifest m = dvrgen::EnsureFixture(exporttest::SmallRecipe(3), KESTROVA_FIXTURE_DIR, "export_small");
    exporttest::GopSet set;
    exporttest::LoadGops(m, &set);
    const fmData& t = *set.gops[0].table;
    CGopExporter job;
    EXTRACT_PARAM p = BaseParam(t.channels);
    p.width = t.lastWidth;
    p.height = t.lastHeight;
    ASSERT_TRUE(job.Open(p));
    ASSERT_EQ(job.Write(1, set.gops[0].bytes.data(), static_cast<uint32_t>(set.gops[0].bytes.size()),
                        set.gops[0].table.get()),
              0);
    job.PrepareAudioAndCaption(t);
    EXPECT_EQ(job.AudioBytes(), t.audioLength * 2);
    int32_t sum = 0;
    for (int f = 0; f < t.chFps[0]; ++f) sum += job.Slices(0).length[f];
    EXPECT_EQ(sum, job.AudioBytes());
    char timeText[64];
    telvask::FormatTimeText(m.gops[0].time, timeText);
    EXPECT_EQ(std::string(job.OsdText()), m.recipe.carId + "  " + timeText);
    job.Finish();
}

}  // namespace
