// AVI, MOV and subtitle outputs of the export job, written from GOPs walked
// out of generated recordings and read back with libavformat/libavcodec.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <kestrova/frame_header.h>

#include "export_file.h"
#include "export_test_util.h"
#include "gop_exporter.h"

using telvask::ExportError;

namespace {

// ---- reading media back ------------------------------------------------------

struct Picture {
    // Filled by ReadMedia from each decoded frame. The planes are copied tightly packed, without
    // the decoder's row padding, so row y of Y starts at y * width and each chroma plane holds
    // (width / 2) * (height / 2) bytes.
    int width = 0, height = 0;
    std::vector<uint8_t> yv12;  // Y, V, U
    // The frame's best_effort_timestamp, in units of its stream's time base.
    int64_t pts = 0;
};

// What ReadMedia finds in a file. Only the first video stream and the first audio stream are
// looked at. When a stream is absent, its codec stays AV_CODEC_ID_NONE and its sizes stay zero.
// When the file cannot be opened, opened stays false and every other field keeps its default.
struct MediaInfo {
    bool opened = false;
    int streams = 0;
    AVCodecID videoCodec = AV_CODEC_ID_NONE, audioCodec = AV_CODEC_ID_NONE;
    int width = 0, height = 0;
    int sampleRate = 0;
    // Example: if the last picture's pts is 14, the time base is 1/5 and the average rate is 5,
    // this is 14 * 0.2 + 0.2 = 3.0 s.
    double videoSeconds = 0;     // last picture's time plus one frame
    double audioSeconds = 0;     // decoded samples / rate
    int64_t audioSamples = 0;
    // Packets of size zero on the video stream are neither counted nor kept in videoPacketData.
    int videoPackets = 0;        // packets holding a picture
    std::vector<std::vector<uint8_t>> videoPacketData;
    std::vector<uint8_t> audioBytes;  // raw audio packet bytes
    std::vector<Picture> pictures;
};

// Reads every packet of the file once. It counts and copies the packets of the first video and
// first audio stream. When asked, it decodes them, drains both decoders at the end of the file,
// and then derives both durations. The decode flags only add pictures and sample counts; the
// packet counts and bytes are filled either way.
MediaInfo ReadMedia(const std::string& path, bool decodeVideo, bool decodeAudio) {
    MediaInfo mi;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return mi;
    // The result is ignored. The call lets codecpar carry width, height and sample rate for
    // formats whose headers alone do not give them.
    avformat_find_stream_info(fmt, nullptr);
    mi.opened = true;
    mi.streams = static_cast<int>(fmt->nb_streams);
    int vi = -1, ai = -1;
    AVCodecContext* vdec = nullptr;
    AVCodecContext* adec = nullptr;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecParameters* par = fmt->streams[i]->codecpar;
        // The vi < 0 test keeps only the first video stream. Packets of any later video stream
        // match neither branch of the read loop and are dropped.
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && vi < 0) {
            vi = static_cast<int>(i);
            mi.videoCodec = par->codec_id;
            mi.width = par->width;
            mi.height = par->height;
            // Without decodeVideo, vdec stays null. The read loop then only counts and copies
            // packets, and takeVideo never runs.
            if (decodeVideo) {
                const AVCodec* c = avcodec_find_decoder(par->codec_id);
                vdec = avcodec_alloc_context3(c);
                avcodec_parameters_to_context(vdec, par);
                avcodec_open2(vdec, c, nullptr);
            }
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && ai < 0) {
            ai = static_cast<int>(i);
            mi.audioCodec = par->codec_id;
            mi.sampleRate = par->sample_rate;
            if (decodeAudio) {
                const AVCodec* c = avcodec_find_decoder(par->codec_id);
                adec = avcodec_alloc_context3(c);
                avcodec_parameters_to_context(adec, par);
                avcodec_open2(adec, c, nullptr);
            }
        }
    }
    // One packet and one frame are reused for both streams. Each packet is unreferenced at the end
    // of every loop pass.
    AVPacket* pkt = av_packet_alloc();
    AVFrame* fr = av_frame_alloc();
    // It stays -1 if no video packet carries a timestamp, and videoSeconds then stays 0.
    int64_t lastVideoPts = -1;
    // Takes every frame the decoder has ready after a send. The copy takes the frame as 8-bit
    // planar 4:2:0, where libav's data[1] is U and data[2] is V, and stores them in V, U order.
    auto takeVideo = [&]() {
        while (avcodec_receive_frame(vdec, fr) == 0) {
            Picture p;
            p.width = fr->width;
            p.height = fr->height;
            p.pts = fr->best_effort_timestamp;
            const int w = fr->width, h = fr->height;
            // Example: 352 x 232 gives 81664 bytes of Y plus two chroma planes of 176 * 116 =
            // 20416 bytes each, 122496 in all.
            p.yv12.resize(static_cast<size_t>(w) * h * 3 / 2);
            // Copied row by row because linesize may be wider than the picture.
            for (int y = 0; y < h; ++y) std::memcpy(&p.yv12[static_cast<size_t>(y) * w], fr->data[0] + y * fr->linesize[0], w);
            uint8_t* v = &p.yv12[static_cast<size_t>(w) * h];
            // U starts one chroma plane after V. For 352 x 232, V is at 81664 and U at 102080.
            uint8_t* u = v + static_cast<size_t>(w / 2) * (h / 2);
            for (int y = 0; y < h / 2; ++y) {
                std::memcpy(v + static_cast<size_t>(y) * (w / 2), fr->data[2] + y * fr->linesize[2], w / 2);
                std::memcpy(u + static_cast<size_t>(y) * (w / 2), fr->data[1] + y * fr->linesize[1], w / 2);
            }
            mi.pictures.push_back(std::move(p));
        }
    };
    // Only the number of decoded samples is kept. The raw audio bytes are collected separately in
    // the read loop.
    auto takeAudio = [&]() {
        while (avcodec_receive_frame(adec, fr) == 0) mi.audioSamples += fr->nb_samples;
    };
    // av_read_frame returns a negative value at the end of the file or on a read error; either one
    // ends the loop.
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == vi && pkt->size > 0) {
            ++mi.videoPackets;
            mi.videoPacketData.emplace_back(pkt->data, pkt->data + pkt->size);
            // Falls back to dts when a packet has no pts. std::max keeps the largest value seen,
            // so out-of-order timestamps still give the latest one.
            const int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            lastVideoPts = std::max(lastVideoPts, pts);
            // If the send fails, the packet is still counted and copied but gives no picture.
            if (vdec && avcodec_send_packet(vdec, pkt) >= 0) takeVideo();
        } else if (pkt->stream_index == ai) {
            mi.audioBytes.insert(mi.audioBytes.end(), pkt->data, pkt->data + pkt->size);
            if (adec && avcodec_send_packet(adec, pkt) >= 0) takeAudio();
        }
        av_packet_unref(pkt);
    }
    // A null packet puts the decoder into draining mode, so the pictures it still holds back come
    // out before the context is freed.
    if (vdec) {
        avcodec_send_packet(vdec, nullptr);
        takeVideo();
    }
    if (adec) {
        avcodec_send_packet(adec, nullptr);
        takeAudio();
    }
    // If the stream has no average frame rate, one time-base tick is used as the length of the
    // last picture.
    if (vi >= 0 && lastVideoPts >= 0) {
        const AVStream* st = fmt->streams[vi];
        const AVRational fr1 = st->avg_frame_rate.num ? av_inv_q(st->avg_frame_rate) : st->time_base;
        mi.videoSeconds = (lastVideoPts * av_q2d(st->time_base)) + av_q2d(fr1);
    }
    // Example: 24000 decoded samples at 8000 Hz give 3.0 s. A missing audio stream leaves the rate
    // at 0 and this at 0.
    if (mi.sampleRate > 0) mi.audioSeconds = double(mi.audioSamples) / mi.sampleRate;
    av_frame_free(&fr);
    av_packet_free(&pkt);
    // avcodec_free_context accepts a pointer to null, so a stream that was not decoded needs no
    // check.
    avcodec_free_context(&vdec);
    avcodec_free_context(&adec);
    avformat_close_input(&fmt);
    return mi;
}

// Mean Y, U, V of a w x h patch at (x, y) of a Y, V, U picture.
struct Mean {
    // Each component is an average of 8-bit samples, so it lies between 0 and 255.
    double y = 0, u = 0, v = 0;
};
// Samples every second column and row, starting at (x, y). Each sample adds one Y value and the
// chroma value covering that pixel. A 32 x 32 patch gives 16 * 16 = 256 samples. The patch must
// lie inside the picture, since no bound is checked.
Mean PatchMean(const Picture& p, int x, int y, int w, int h) {
    Mean m;
    const int W = p.width, H = p.height;
    const uint8_t* Y = p.yv12.data();
    // V follows the Y plane and U follows V, the layout ReadMedia stores.
    const uint8_t* V = Y + static_cast<size_t>(W) * H;
    const uint8_t* U = V + static_cast<size_t>(W / 2) * (H / 2);
    int n = 0;
    for (int j = y; j < y + h; j += 2) {
        for (int i = x; i < x + w; i += 2) {
            m.y += Y[static_cast<size_t>(j) * W + i];
            // Chroma is indexed at half the row and half the column, as 4:2:0 has one chroma
            // sample per 2 x 2 block.
            m.u += U[static_cast<size_t>(j / 2) * (W / 2) + i / 2];
            m.v += V[static_cast<size_t>(j / 2) * (W / 2) + i / 2];
            ++n;
        }
    }
    m.y /= n;
    m.u /= n;
    m.v /= n;
    return m;
}

// True only if all three components differ from the colour by strictly less than tol.
bool NearColour(const Mean& m, const dvrgen::YuvColour& c, double tol = 12) {
    return std::fabs(m.y - c.y) < tol && std::fabs(m.u - c.u) < tol && std::fabs(m.v - c.v) < tol;
}

// Which channel's colour a patch shows (-1: none, 8: black).
int ChannelOfPatch(const Mean& m) {
    // Channels are tried in order, so if a patch is near two colours, the lower channel wins.
    const auto& colours = dvrgen::ChannelColours();
    for (int c = 0; c < 8; ++c) {
        if (NearColour(m, colours[c])) return c;
    }
    // Black is only considered after no channel colour matched. It needs a dark Y and both chroma
    // values within 6 of the neutral 128.
    if (m.y < 24 && std::fabs(m.u - 128) < 6 && std::fabs(m.v - 128) < 6) return 8;
    return -1;
}

// ---- export jobs -------------------------------------------------------------

using exporttest::ParamFor;

// snprintf cuts a path that is too long to the field's size and always ends it with a zero byte.
void SetAvi(EXTRACT_PARAM& p, int c, const std::string& path) {
    p.aviWanted[c] = 1;
    std::snprintf(p.aviPath[c], sizeof p.aviPath[c], "%s", path.c_str());
}
void SetMosaic(EXTRACT_PARAM& p, const std::string& path) {
    p.mosaicWanted = 1;
    std::snprintf(p.mosaicPath, sizeof p.mosaicPath, "%s", path.c_str());
}
// Takes a base path with no extension; the tests expect the job to add ".mov" and ".ssa".
void SetMov(EXTRACT_PARAM& p, int c, const std::string& base) {
    p.movWanted[c] = 1;
    std::snprintf(p.movBasePath[c], sizeof p.movBasePath[c], "%s", base.c_str());
}

// Feeds every GOP to the job; every write is accepted.
void WriteAll(CGopExporter& job, exporttest::GopSet& set) {
    // ASSERT_EQ in a void helper only returns from WriteAll. The calling test goes on, with the
    // failure already recorded.
    for (auto& g : set.gops) {
        ASSERT_EQ(job.Write(1, g.bytes.data(), static_cast<uint32_t>(g.bytes.size()), g.table.get()), 0);
    }
}

// Lists only the names directly in dir, not in subfolders. As a set, the comparison does not
// depend on listing order.
std::set<std::string> FilesIn(const std::filesystem::path& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// An unreadable file gives an empty string, since ReadFileBytes returns no bytes for a stream that
// failed to open.
std::string ReadText(const std::string& path) {
    const auto b = exporttest::ReadFileBytes(path);
    return std::string(b.begin(), b.end());
}

// Builds the three recordings once per suite and shares them among its tests. Four has 4 channels
// and 3 GOPs, eight has 8 channels and 2 GOPs, and quiet has 4 channels and 2 GOPs with no audio
// or vehicle data.
class Fixtures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        four_ = new dvrgen::Manifest(dvrgen::EnsureFixture(exporttest::SmallRecipe(3), KESTROVA_FIXTURE_DIR, "export_small"));
        dvrgen::Recipe s8 = exporttest::SmallRecipe(2);
        s8.channels = 8;
        eight_ = new dvrgen::Manifest(dvrgen::EnsureFixture(s8, KESTROVA_FIXTURE_DIR, "export_small8"));
        dvrgen::Recipe quiet = exporttest::SmallRecipe(2);
        quiet.audio = false;
        quiet.vehicle = false;
        quiet_ = new dvrgen::Manifest(dvrgen::EnsureFixture(quiet, KESTROVA_FIXTURE_DIR, "export_quiet"));
    }
    static void TearDownTestSuite() {
        delete four_;
        delete eight_;
        delete quiet_;
    }
    // Plain static pointers, because the manifests are made in SetUpTestSuite and deleted in
    // TearDownTestSuite, outside any single test.
    static dvrgen::Manifest* four_;
    static dvrgen::Manifest* eight_;
    static dvrgen::Manifest* quiet_;
};
// Non-inline static members need one definition outside the class.
dvrgen::Manifest* Fixtures::four_ = nullptr;
dvrgen::Manifest* Fixtures::eight_ = nullptr;
dvrgen::Manifest* Fixtures::quiet_ = nullptr;

// ---- AVI -----------------------------------------------------------------------

TEST_F(Fixtures, ChannelAvisHoldTheirChannelsWithCaptionSoundInStep) {
    exporttest::GopSet set;
    exporttest::LoadGops(*four_, &set);
    exporttest::TempDir dir("avi");
    // The first GOP's walk sets the sizes of the whole job, which assumes every GOP has the same
    // channels and sizes.
    const fmData& t0 = *set.gops[0].table;
    EXTRACT_PARAM p = ParamFor(t0);
    SetAvi(p, 0, dir.File("ch1.avi"));
    SetAvi(p, 2, dir.File("ch3.avi"));
    CGopExporter job;
    // The job's last error name is streamed into the failure message.
    ASSERT_TRUE(job.Open(p)) << telvask::ExportErrorName(job.LastError());
    WriteAll(job, set);
    ASSERT_TRUE(job.Finish()) << telvask::ExportErrorName(job.LastError());
    // Only the final files remain: the temporary ones were moved.
    EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"ch1.avi", "ch3.avi"}));

    const int gops = static_cast<int>(set.gops.size());
    // Pictures per GOP as the walk reports them. Example: 5 per GOP over 3 GOPs gives 15 expected
    // packets and pictures.
    const int perGop = t0.chFps[0];
    const auto& colours = dvrgen::ChannelColours();
    // Channel numbers count from 0 and file names from 1, so channels 0 and 2 go to ch1.avi and
    // ch3.avi.
    for (int c : {0, 2}) {
        SCOPED_TRACE(c);
        const MediaInfo mi = ReadMedia(dir.File(c == 0 ? "ch1.avi" : "ch3.avi"), true, true);
        ASSERT_TRUE(mi.opened);
        EXPECT_EQ(mi.streams, 2);
        EXPECT_EQ(mi.videoCodec, AV_CODEC_ID_MPEG4);
        EXPECT_EQ(mi.audioCodec, AV_CODEC_ID_WMAV1);
        EXPECT_EQ(mi.width, t0.chWidth[c]);
        EXPECT_EQ(mi.height, t0.chHeight[c]);
        EXPECT_EQ(mi.sampleRate, 8000);
        EXPECT_EQ(mi.videoPackets, gops * perGop);
        ASSERT_EQ(static_cast<int>(mi.pictures.size()), gops * perGop);
        // Sound and pictures last as long as the recording, and as each other.
        const double seconds = double(gops) * four_->gops[0].audioSamples / 8000.0;
        // The tolerance is one picture's length: 0.2 s at 5 per second.
        EXPECT_NEAR(mi.videoSeconds, seconds, 1.0 / perGop + 1e-6);
        EXPECT_NEAR(mi.audioSeconds, seconds, 0.1);
        EXPECT_NEAR(mi.audioSeconds, mi.videoSeconds, 0.1);
        for (const Picture& pic : mi.pictures) {
            // The channel's own colour away from the marks and the caption.
            const Mean bg = PatchMean(pic, pic.width - 40, pic.height - 40, 32, 32);
            EXPECT_TRUE(NearColour(bg, colours[c])) << bg.y << " " << bg.u << " " << bg.v;
            // Caption: white text on a black box at the top left.
            int white = 0, black = 0;
            // The caption window is rows 4 to 15 and columns 4 to 119, 1392 pixels in all. At
            // least 41 must be bright and 201 dark.
            for (int y = 4; y < 16; ++y) {
                for (int x = 4; x < 120; ++x) {
                    const uint8_t v = pic.yv12[static_cast<size_t>(y) * pic.width + x];
                    white += v > 180;
                    black += v < 40;
                }
            }
            EXPECT_GT(white, 40);
            EXPECT_GT(black, 200);
        }
    }
}

TEST_F(Fixtures, MosaicGridsTheChannelsAndTheNinthCellIsBlack) {
    for (const dvrgen::Manifest* m : {four_, eight_}) {
        exporttest::GopSet set;
        exporttest::LoadGops(*m, &set);
        exporttest::TempDir dir("mosaic");
        const fmData& t0 = *set.gops[0].table;
        EXTRACT_PARAM p = ParamFor(t0);
        SetMosaic(p, dir.File("all.avi"));
        CGopExporter job;
        ASSERT_TRUE(job.Open(p));
        WriteAll(job, set);
        ASSERT_TRUE(job.Finish());
        // Four channels fit a 2 x 2 grid. Anything else here is the eight-channel recording, which
        // gets 3 x 3 with one cell left over.
        const int k = t0.channels == 4 ? 2 : 3;
        const MediaInfo mi = ReadMedia(dir.File("all.avi"), true, true);
        ASSERT_TRUE(mi.opened);
        EXPECT_EQ(mi.streams, 2);
        EXPECT_EQ(mi.width, t0.lastWidth * k);
        EXPECT_EQ(mi.height, t0.lastHeight * k);
        // Channel 0's pictures, one per picture of the recording, on a 30 fps
        // stream; the last one is given again to last until the sound ends.
        const int pictures = static_cast<int>(set.gops.size()) * t0.chFps[0];
        EXPECT_EQ(mi.videoPackets, pictures + 1);
        const double seconds = double(set.gops.size()) * m->gops[0].audioSamples / 8000.0;
        // The tolerance is one picture of the mosaic's 30 per second stream.
        EXPECT_NEAR(mi.videoSeconds, seconds, 1.0 / 30 + 1e-6);
        EXPECT_NEAR(mi.audioSeconds, mi.videoSeconds, 0.1);
        ASSERT_FALSE(mi.pictures.empty());
        // The last picture is checked because every channel has been drawn by then.
        const Picture& pic = mi.pictures.back();
        for (int cell = 0; cell < k * k; ++cell) {
            // Example: with k = 3, a 352 x 232 cell and cell 5 (column 2, row 1), the patch starts
            // at x = 2 * 352 + 312 = 1016 and y = 232 + 192 = 424.
            const int x = (cell % k) * t0.lastWidth + t0.lastWidth - 40;
            const int y = (cell / k) * t0.lastHeight + t0.lastHeight - 40;
            EXPECT_EQ(ChannelOfPatch(PatchMean(pic, x, y, 32, 32)), cell < t0.channels ? cell : 8)
                << "channels " << t0.channels << " cell " << cell;
        }
    }
}

// Channel 1 is given no size, so its AVI must take the walk's size. Channel 3 is given a stream 8
// rows taller than its pictures, so those rows must stay black.
TEST_F(Fixtures, ChannelWithoutSizeUsesTheWalksAndShortPicturesGetBlackRows) {
    exporttest::GopSet set;
    exporttest::LoadGops(*four_, &set);
    exporttest::TempDir dir("sizes");
    const fmData& t0 = *set.gops[0].table;
    EXTRACT_PARAM p = ParamFor(t0);
    SetAvi(p, 1, dir.File("undrawn.avi"));
    p.chWidth[1] = 0;  // the player has not drawn this channel
    p.chHeight[1] = 0;
    SetAvi(p, 3, dir.File("taller.avi"));
    p.chHeight[3] = t0.chHeight[3] + 8;  // the stream is 8 rows taller than the pictures
    CGopExporter job;
    ASSERT_TRUE(job.Open(p));
    WriteAll(job, set);
    ASSERT_TRUE(job.Finish());
    const MediaInfo a = ReadMedia(dir.File("undrawn.avi"), true, false);
    EXPECT_EQ(a.width, t0.chWidth[1]);
    EXPECT_EQ(a.height, t0.chHeight[1]);
    ASSERT_FALSE(a.pictures.empty());
    EXPECT_EQ(ChannelOfPatch(PatchMean(a.pictures[0], a.width - 40, a.height - 40, 32, 32)), 1);
    const MediaInfo b = ReadMedia(dir.File("taller.avi"), true, false);
    EXPECT_EQ(b.height, t0.chHeight[3] + 8);
    ASSERT_FALSE(b.pictures.empty());
    for (const Picture& pic : b.pictures) {
        // Samples rows height - 6 and height - 4, both inside the 8 black rows at the bottom.
        EXPECT_EQ(ChannelOfPatch(PatchMean(pic, 16, pic.height - 6, 64, 4)), 8);  // black rows at the bottom
        // The patch covers rows height - 56 to height - 25, above the black band, where the
        // channel's colour shows.
        EXPECT_EQ(ChannelOfPatch(PatchMean(pic, pic.width - 40, pic.height - 56, 32, 32)), 3);
    }
}

// GOPs whose frame headers give another number of frames per second than
// they hold pictures: every output takes the pictures the GOPs hold.
struct FpsFieldCase {
    const char* name;
    // Only the bits under FRMHD_FPS_MASK at FRMHD_FPS_SHIFT are replaced; the rest of the word
    // keeps its value.
    uint32_t fpsField;  // written into every frame header
};
// The values are 0, one below the 5 pictures each GOP holds, and one above them.
const FpsFieldCase kFpsFieldCases[] = {
    {"Zero", 0},
    {"BelowTheFramesHeld", 2},
    {"AboveTheFramesHeld", 9},
};

// Derives from Fixtures, so the parameterised tests reach the suite's shared recordings.
class FpsField : public Fixtures, public ::testing::WithParamInterface<FpsFieldCase> {};

// Rewrites the rate field of every frame header and walks each GOP again. The export then sees a
// rate that disagrees with the pictures actually held.
TEST_P(FpsField, EveryOutputHoldsThePicturesTheGopsHold) {
    exporttest::GopSet set;
    exporttest::LoadGops(*four_, &set);
    CDecoderPool pool;
    ASSERT_TRUE(pool.Open());
    for (size_t g = 0; g < set.gops.size(); ++g) {
        for (const dvrgen::FrameEntry& f : four_->gops[g].frames) {
            // The rate bits live in the little-endian 32-bit word 28 bytes past each frame's
            // header offset.
            uint8_t* word = set.gops[g].bytes.data() + f.headerOffset + 28;
            const uint32_t v = (exporttest::Le32(word) & ~(FRMHD_FPS_MASK << FRMHD_FPS_SHIFT)) |
                               (GetParam().fpsField << FRMHD_FPS_SHIFT);
            std::memcpy(word, &v, 4);
        }
        // WalkInto zeroes the whole table, which would lose the audio buffers of the first walk.
        // They are released first, and GopSet frees those of the new walk.
        ReleaseFrameTableAudio(set.gops[g].table.get());
        exporttest::WalkInto(pool, set.gops[g].bytes, set.gops[g].table.get());
    }
    pool.Close();
    const fmData& t0 = *set.gops[0].table;
    // Confirms that the walk reports the rewritten field, so the job really receives the
    // disagreeing rate.
    ASSERT_EQ(t0.chFps[0], static_cast<int32_t>(GetParam().fpsField));
    // The pictures each GOP actually holds come from the recipe, not from the headers.
    const int held = four_->recipe.fps;
    const int gops = static_cast<int>(set.gops.size());

    exporttest::TempDir dir(std::string("fps") + GetParam().name);
    EXTRACT_PARAM p = ParamFor(t0);
    // All four channel AVIs, the mosaic and channel 0's movie are written from the same GOPs in
    // one job.
    for (int c = 0; c < 4; ++c) SetAvi(p, c, dir.File("ch" + std::to_string(c + 1) + ".avi"));
    SetMosaic(p, dir.File("all.avi"));
    SetMov(p, 0, dir.File("ch1"));
    CGopExporter job;
    ASSERT_TRUE(job.Open(p));
    WriteAll(job, set);
    ASSERT_TRUE(job.Finish()) << telvask::ExportErrorName(job.LastError());

    const double seconds = double(gops) * four_->gops[0].audioSamples / 8000.0;
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        const MediaInfo mi = ReadMedia(dir.File("ch" + std::to_string(c + 1) + ".avi"), false, true);
        ASSERT_TRUE(mi.opened);
        // A stream faster than the pictures gives the last one once more.
        EXPECT_GE(mi.videoPackets, gops * held);
        EXPECT_LE(mi.videoPackets, gops * held + 1);
        EXPECT_NEAR(mi.audioSeconds, seconds, 0.1);
        EXPECT_NEAR(mi.videoSeconds, seconds, 1.0 / held + 1e-6);
    }
    // The mosaic's 30 fps stream gives the last picture once more.
    const MediaInfo all = ReadMedia(dir.File("all.avi"), false, true);
    EXPECT_EQ(all.videoPackets, gops * held + 1);
    EXPECT_NEAR(all.audioSeconds, seconds, 0.1);
    // The movie repeats nothing: exactly the pictures held.
    EXPECT_EQ(ReadMedia(dir.File("ch1.mov"), false, false).videoPackets, gops * held);
}

// Each case's name becomes the test's suffix, so names must contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, FpsField, ::testing::ValuesIn(kFpsFieldCases),
                         [](const ::testing::TestParamInfo<FpsFieldCase>& i) { return std::string(i.param.name); });

// Open with outputs but no Write at all. Finish must fail and count both AVIs and the mosaic as
// failed.
TEST_F(Fixtures, AviThatGetsNoPictureIsAFailureAndLeavesNoFile) {
    exporttest::GopSet set;
    exporttest::LoadGops(*four_, &set);
    exporttest::TempDir dir("nopicture");
    const fmData& t0 = *set.gops[0].table;
    // Opened with the player's size, and with the walk's: neither gets a GOP.
    EXTRACT_PARAM p = ParamFor(t0);
    SetAvi(p, 0, dir.File("drawn.avi"));
    SetAvi(p, 1, dir.File("undrawn.avi"));
    // The chained assignment clears both of channel 1's sizes.
    p.chWidth[1] = p.chHeight[1] = 0;
    SetMosaic(p, dir.File("all.avi"));
    CGopExporter job;
    ASSERT_TRUE(job.Open(p));
    EXPECT_FALSE(job.Finish());
    EXPECT_EQ(job.LastError(), ExportError::kNoPicture);
    EXPECT_EQ(job.FailedOutputs(), 3);
    EXPECT_TRUE(FilesIn(dir.Path()).empty());
}

// Final names taken while the job ran: every output kind goes under the first
// free numbered name, a set (the raw pair, a movie with its subtitles) under
// one stem, and nothing stays under a temporary name.
TEST_F(Fixtures, TakenNamesGiveWayToFreeNumberedNamesAndAFailedMoveIsAFailure) {
    exporttest::GopSet set;
    exporttest::LoadGops(*four_, &set);
    exporttest::TempDir dir("targets");
    const fmData& t0 = *set.gops[0].table;
    {
        EXTRACT_PARAM p = ParamFor(t0);
        SetAvi(p, 0, dir.File("taken.avi"));
        SetMov(p, 1, dir.File("mov"));
        SetMosaic(p, dir.File("all.avi"));
        p.rawWanted = 1;
        std::snprintf(p.rawDataPath, sizeof p.rawDataPath, "%s", dir.File("raw.dvr").c_str());
        std::snprintf(p.rawIndexPath, sizeof p.rawIndexPath, "%s", dir.File("raw.inx").c_str());
        CGopExporter job;
        ASSERT_TRUE(job.Open(p));
        WriteAll(job, set);
        // Taken after the job opened: the AVI's name and its first number,
        // the movie's name (its subtitles' name is free), the mosaic's name,
        // and the raw index's name and the raw data's first number.
        for (const char* name : {"taken.avi", "taken_1.avi", "mov.mov", "all.avi", "raw.inx", "raw_1.dvr"}) {
            // Each blocker holds its own name as text, so the later check proves that none of them
            // was overwritten.
            std::ofstream(dir.File(name)) << "keep " << name;
        }
        ASSERT_TRUE(job.Finish()) << telvask::ExportErrorName(job.LastError());
        EXPECT_EQ(job.FailedOutputs(), 0);
        for (const char* name : {"taken.avi", "taken_1.avi", "mov.mov", "all.avi", "raw.inx", "raw_1.dvr"}) {
            EXPECT_EQ(ReadText(dir.File(name)), std::string("keep ") + name);
        }
        // Example: taken.avi and taken_1.avi are taken, so the AVI goes to taken_2.avi. mov.mov is
        // taken, so both movie files move to number 1 although mov.ssa was free. raw.inx and
        // raw_1.dvr are taken, so the raw pair takes number 2.
        EXPECT_EQ(FilesIn(dir.Path()),
                  (std::set<std::string>{"taken.avi", "taken_1.avi", "taken_2.avi", "mov.mov", "mov_1.mov",
                                         "mov_1.ssa", "all.avi", "all_1.avi", "raw.inx", "raw_1.dvr", "raw_2.dvr",
                                         "raw_2.inx"}));
        // The names are full paths, compared as a set so their order does not matter.
        const std::vector<std::string> placed = job.PlacedNames();
        EXPECT_EQ(std::set<std::string>(placed.begin(), placed.end()),
                  (std::set<std::string>{dir.File("taken_2.avi"), dir.File("mov_1.mov"), dir.File("mov_1.ssa"),
                                         dir.File("all_1.avi"), dir.File("raw_2.dvr"), dir.File("raw_2.inx")}));
        // Whole outputs under the new names.
        EXPECT_EQ(ReadMedia(dir.File("taken_2.avi"), false, false).videoPackets,
                  static_cast<int>(set.gops.size()) * t0.chFps[0]);
        EXPECT_EQ(ReadMedia(dir.File("mov_1.mov"), false, false).videoPackets,
                  static_cast<int>(set.gops.size()) * t0.chFps[1]);
        EXPECT_TRUE(ReadMedia(dir.File("all_1.avi"), false, false).opened);
        uint64_t gopBytes = 0;
        for (const auto& g : set.gops) gopBytes += g.bytes.size();
        // The raw data file holds exactly the GOP bytes as fed, with nothing added.
        EXPECT_EQ(std::filesystem::file_size(dir.File("raw_2.dvr")), gopBytes);
        // The next job starts with an empty list.
        ASSERT_TRUE(job.Open(ParamFor(t0)));
        EXPECT_TRUE(job.PlacedNames().empty());
        ASSERT_TRUE(job.Finish());
    }
    {
        // The temporary file vanished under the job: the move fails, and
        // nothing is left under the final name or a temporary one.
        exporttest::TempDir lost("lost");
        EXTRACT_PARAM p = ParamFor(t0);
        SetAvi(p, 0, lost.File("lost.avi"));
        SetMov(p, 1, lost.File("gone"));
        CGopExporter job;
        ASSERT_TRUE(job.Open(p));
        WriteAll(job, set);
        // Deleting the AVI's temporary file before Finish makes its move fail. remove returns true
        // only if the file existed.
        ASSERT_TRUE(std::filesystem::remove(job.TempAviPath(0)));
        EXPECT_FALSE(job.Finish());
        EXPECT_EQ(job.LastError(), ExportError::kMoveFailed);
        EXPECT_EQ(job.FailedOutputs(), 1);
        // Only the AVI failed. The movie and its subtitles are still placed under their own names.
        EXPECT_EQ(FilesIn(lost.Path()), (std::set<std::string>{"gone.mov", "gone.ssa"}));
    }
}

TEST(AviWriter, SizesFontsBitRateSilenceAndShortPictures) {
    // Example: 1408 * 960 = 1351680 pixels, times 4, is 5406720.
    EXPECT_EQ(CAviWriter::VideoBitRate(1408, 960), 5406720);
    EXPECT_EQ(CAviWriter::CaptionHeightFor(352, 232), 15);
    EXPECT_EQ(CAviWriter::CaptionHeightFor(352, 240), 25);
    EXPECT_EQ(CAviWriter::CaptionHeightFor(1408, 960), 25);

    exporttest::TempDir dir("aviunit");
    CAviWriter w;
    // Refused: an odd width, a zero width, and a second Open while the writer is already open.
    EXPECT_FALSE(w.Open(dir.File("odd.avi").c_str(), 351, 232, 25, 8000, 16, 1));
    EXPECT_FALSE(w.Open(dir.File("zero.avi").c_str(), 0, 232, 25, 8000, 16, 1));
    ASSERT_TRUE(w.Open(dir.File("unit.avi").c_str(), 352, 232, 25, 8000, 16, 1)) << w.LastError();
    EXPECT_FALSE(w.Open(dir.File("again.avi").c_str(), 352, 232, 25, 8000, 16, 1));
    // Every byte is 128, a mid grey picture of the full 352 x 232 size.
    std::vector<uint8_t> pic(352 * 232 * 3 / 2, 128);
    std::vector<uint8_t> audio(1001, 0);
    // length is the size of the audio slice in bytes, and samplesAdded is how many 16-bit mono
    // samples the writer must take. Example: 640 bytes give 320 samples. An empty or odd-sized
    // slice gives 8000 / pictures samples of silence, which is 320 for 25.
    struct Case {
        int32_t length;
        int32_t pictures;
        int64_t samplesAdded;
    } cases[] = {
        {0, 25, 320},    // empty slice: 1/25 s of silence
        {1001, 25, 320}, // not whole samples: silence instead
        {640, 25, 320},  // 320 samples as given
        {1000, 5, 500},
    };
    for (const auto& c : cases) {
        const int64_t before = w.AudioSamples();
        EXPECT_EQ(w.WriteFrame(audio.data(), c.length, c.pictures, pic.data(), static_cast<int32_t>(pic.size()), 352,
                               232, 4),
                  0);
        EXPECT_EQ(w.AudioSamples() - before, c.samplesAdded) << c.length;
    }
    // A picture smaller than its size says: refused after its audio went in.
    const int64_t before = w.AudioSamples();
    // 1000 bytes is far less than the 122496 a 352 x 232 picture needs, so the picture is refused
    // with 1. Its 320 samples are still added.
    EXPECT_EQ(w.WriteFrame(audio.data(), 640, 25, pic.data(), 1000, 352, 232, 4), 1);
    EXPECT_EQ(w.AudioSamples() - before, 320);
    // The refused picture is not counted, leaving the four from the table.
    EXPECT_EQ(w.PicturesWritten(), 4);
    EXPECT_TRUE(w.Close());
    // Close succeeds once. After it, Close and WriteFrame are refused.
    EXPECT_FALSE(w.Close());
    EXPECT_EQ(w.WriteFrame(audio.data(), 640, 25, pic.data(), static_cast<int32_t>(pic.size()), 352, 232, 4), 1);
    const MediaInfo mi = ReadMedia(dir.File("unit.avi"), false, true);
    // The four pictures, and the last once more: the refused picture's sound
    // lasts beyond it.
    EXPECT_EQ(mi.videoPackets, 5);
    // Every sample given is in the file: the tail was flushed at close.
    EXPECT_GE(mi.audioSamples, 320 * 4 + 500);
}

// ---- MOV and subtitles -------------------------------------------------------------

// The Annex B payload as length-prefixed NAL units without SEI, SPS and PPS.
std::vector<uint8_t> AsMovSample(const uint8_t* payload, uint32_t n) {
    std::vector<uint8_t> out;
    for (const auto& nal : telvask::SplitNals(payload, n)) {
        // nal.offset points past the start code, at the unit's header byte, and nal.length counts
        // from there.
        const int type = payload[nal.offset] & 0x1F;
        if (type == 6 || type == 7 || type == 8 || type == 9) continue;
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(nal.length >> s));
        out.insert(out.end(), payload + nal.offset, payload + nal.offset + nal.length);
    }
    return out;
}

TEST_F(Fixtures, MovCopiesTheH264AndTheMuLawAndRemovesItsSideFiles) {
    exporttest::GopSet set;
    exporttest::LoadGops(*four_, &set);
    exporttest::TempDir dir("mov");
    const fmData& t0 = *set.gops[0].table;
    EXTRACT_PARAM p = ParamFor(t0);
    SetMov(p, 0, dir.File("ch1"));
    SetMov(p, 3, dir.File("ch4"));
    CGopExporter job;
    ASSERT_TRUE(job.Open(p));
    WriteAll(job, set);
    ASSERT_TRUE(job.Finish()) << telvask::ExportErrorName(job.LastError());
    EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"ch1.mov", "ch1.ssa", "ch4.mov", "ch4.ssa"}));

    // The expected movie samples are cut from the recording file itself, not from the walked
    // tables.
    const auto dvr = exporttest::ReadFileBytes(four_->dvrPath);
    for (int c : {0, 3}) {
        SCOPED_TRACE(c);
        const MediaInfo mi = ReadMedia(dir.File(c == 0 ? "ch1.mov" : "ch4.mov"), true, true);
        ASSERT_TRUE(mi.opened);
        EXPECT_EQ(mi.streams, 2);
        EXPECT_EQ(mi.videoCodec, AV_CODEC_ID_H264);
        EXPECT_EQ(mi.audioCodec, AV_CODEC_ID_PCM_MULAW);
        EXPECT_EQ(mi.sampleRate, 8000);
        // Every picture copied byte for byte (start codes become lengths).
        std::vector<std::vector<uint8_t>> expected;
        std::vector<uint8_t> audio;
        for (size_t g = 0; g < four_->gops.size(); ++g) {
            const auto& e = four_->gops[g];
            for (const auto& f : e.frames) {
                if (f.channel != c) continue;
                // Frame payload offsets are relative to their GOP, so the GOP's file offset is
                // added.
                expected.push_back(AsMovSample(dvr.data() + e.fileOffset + f.payloadOffset, f.length));
            }
            // Channels beyond the recorded audio channels carry the first one.
            const auto a = dvrgen::ExpectedChannelAudio(*four_, static_cast<int>(g), c < four_->audioChannels ? c : 0);
            audio.insert(audio.end(), a.begin(), a.end());
        }
        ASSERT_EQ(mi.videoPacketData.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(mi.videoPacketData[i], expected[i]) << i;
        EXPECT_EQ(mi.audioBytes, audio);
        // The pictures decode to the channel's colour and last as long as the sound.
        ASSERT_EQ(mi.pictures.size(), expected.size());
        const dvrgen::PictureId id = dvrgen::IdentifyYv12(mi.pictures[0].yv12.data(), mi.pictures[0].width,
                                                          mi.pictures[0].height);
        EXPECT_EQ(id.channel, c);
        const double seconds = double(four_->gops.size()) * four_->gops[0].audioSamples / 8000.0;
        // The movie's timing must match the sound to within a millisecond, far closer than the AVI
        // tests require.
        EXPECT_NEAR(mi.videoSeconds, seconds, 1e-3);
        EXPECT_NEAR(mi.audioSeconds, seconds, 1e-3);
    }

    // Subtitles: the sections, the Format line with Effect and Text, and per
    // GOP one Time and one Log event numbered across the four channels.
    const std::string ssa = ReadText(dir.File("ch1.ssa"));
    for (const char* part : {"[Script Info]\n", "ScriptType: v4.00\n", "PlayResX: 352\n", "PlayResY: 240\n",
                             "[V4 Styles]\n", "Style: Time,Tahoma,24,", "Style: Log,Tahoma,24,", "[Events]\n",
                             "Format: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"}) {
        EXPECT_NE(ssa.find(part), std::string::npos) << part;
    }
    // Events are sorted by the style marker that follows the Name field.
    std::istringstream lines(ssa);
    std::string line;
    std::vector<std::string> timeEvents, logEvents;
    while (std::getline(lines, line)) {
        if (line.find(",*Time,") != std::string::npos) timeEvents.push_back(line);
        if (line.find(",*Log,") != std::string::npos) logEvents.push_back(line);
    }
    ASSERT_EQ(timeEvents.size(), four_->gops.size());
    ASSERT_EQ(logEvents.size(), four_->gops.size());
    // Each GOP spans one second of subtitle time: GOP 0 runs from 0:00:00.00 to 0:00:01.00 and GOP
    // 1 starts at 0:00:01.00.
    EXPECT_EQ(timeEvents[0].rfind("Dialogue: Marked=0,0:00:00.00,0:00:01.00,*Time,1,0000,0000,0000,,", 0), 0u)
        << timeEvents[0];
    EXPECT_EQ(timeEvents[1].rfind("Dialogue: Marked=0,0:00:01.00,0:00:02.00,*Time,9,", 0), 0u) << timeEvents[1];
    // The log event's text starts with the recording's vehicle id.
    EXPECT_EQ(logEvents[0].rfind("Dialogue: Marked=0,0:00:00.00,0:00:01.00,*Log,5,0000,0000,0000,,KV-0001", 0), 0u)
        << logEvents[0];
    EXPECT_NE(logEvents[0].find("km/h "), std::string::npos);
    // 1700000000 is 2023-11-14 22:13:20 UTC.
    EXPECT_NE(timeEvents[0].find(",,Nov 14 22:13:20 2023"), std::string::npos) << timeEvents[0];
}

TEST_F(Fixtures, MovOfGopsWithoutSoundGetsSilenceAndNoLogEvents) {
    exporttest::GopSet set;
    exporttest::LoadGops(*quiet_, &set);
    exporttest::TempDir dir("quiet");
    EXTRACT_PARAM p = ParamFor(*set.gops[0].table);
    SetMov(p, 0, dir.File("q"));
    CGopExporter job;
    ASSERT_TRUE(job.Open(p));
    WriteAll(job, set);
    ASSERT_TRUE(job.Finish());
    const MediaInfo mi = ReadMedia(dir.File("q.mov"), false, false);
    ASSERT_TRUE(mi.opened);
    // One 8000-byte second per GOP, so the 2 GOPs give 16000 bytes.
    EXPECT_EQ(mi.audioBytes, std::vector<uint8_t>(8000 * set.gops.size(), 0xFF));  // mu-law silence
    const std::string ssa = ReadText(dir.File("q.ssa"));
    // Without vehicle data there are no Log events, but each GOP still has its Time event.
    EXPECT_EQ(ssa.find(",*Log,"), std::string::npos);
    EXPECT_NE(ssa.find(",*Time,"), std::string::npos);
}

// A movie that receives no picture is a failed output, as an AVI is: the
// job does not finish well and nothing is left. A set that gets no GOP, and
// one that gets GOPs whose pictures are all overwritten with zeros (headers
// intact), both end so.
TEST_F(Fixtures, MovieWithoutAPictureIsAFailureAndLeavesNoFile) {
    exporttest::GopSet set;
    exporttest::LoadGops(*four_, &set);
    // Only payload bytes are zeroed, so the headers and the walked tables stay as they were.
    for (size_t g = 0; g < set.gops.size(); ++g) {
        for (const dvrgen::FrameEntry& f : four_->gops[g].frames) {
            std::memset(set.gops[g].bytes.data() + f.payloadOffset, 0, f.length);
        }
    }
    // Not fed comes first, then fed. Each pass gets a fresh folder, since TempDir deletes anything
    // left under that name when it starts and at scope end.
    for (const bool fed : {false, true}) {
        SCOPED_TRACE(fed ? "zeroed pictures" : "no GOP");
        exporttest::TempDir dir("nomoviepicture");
        EXTRACT_PARAM p = ParamFor(*set.gops[0].table);
        SetMov(p, 0, dir.File("e"));
        SetMov(p, 2, dir.File("f"));
        CGopExporter job;
        ASSERT_TRUE(job.Open(p));
        if (fed) WriteAll(job, set);
        EXPECT_FALSE(job.Finish());
        EXPECT_EQ(job.LastError(), ExportError::kNoPicture);
        // Both movies, for channels 0 and 2, count as failed.
        EXPECT_EQ(job.FailedOutputs(), 2);
        EXPECT_TRUE(job.PlacedNames().empty());
        EXPECT_TRUE(FilesIn(dir.Path()).empty());
    }
}

// Damage to one GOP (the second of three): the movie takes every GOP the AVI
// takes and holds as many pictures. A sound block that does not hold
// together leaves that GOP silent, a vehicle block that does not gives it no
// log event; a GOP that does not fit the job (it claims 16 screens) is
// refused, counted, and left out of every output. Where the frame table is
// "as walked", it is the walk of the damaged GOP; otherwise the walk of the
// intact GOP with its sound or vehicle tables emptied, as the walk gives them
// for a damaged block.
struct MovDamageCase {
    const char* name;
    // Receives the GOP's bytes and its manifest entry, whose audio and vehicle offsets locate the
    // blocks it damages.
    void (*damage)(uint8_t* gop, const dvrgen::GopEntry& e);
    // If true, the table is walked again from the damaged bytes. If false, the intact walk is kept
    // and only edited to match.
    bool asWalked;
    bool soundDropped, vehicleDropped;
    bool refused;
};

// Writes the value in the host's byte order through memcpy, with no alignment needed.
void PutLe32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void PutLe16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Each case overwrites a field at a fixed offset, either from the GOP's start or from its audio or
// vehicle block, as given in the case.
const MovDamageCase kMovDamageCases[] = {
    {"SoundLengthZero", [](uint8_t* g, const dvrgen::GopEntry&) { PutLe32(g + 36, 0); }, true, true, false, false},
    {"SoundLengthHuge", [](uint8_t* g, const dvrgen::GopEntry&) { PutLe32(g + 36, 0xFFFFFFFFu); }, false, true, false,
     false},
    {"SoundChannelCount3", [](uint8_t* g, const dvrgen::GopEntry& e) { PutLe16(g + e.audioOffset + 12, 3); }, false,
     true, false, false},
    {"SoundDataOffsetHuge", [](uint8_t* g, const dvrgen::GopEntry& e) { PutLe32(g + e.audioOffset + 8, 0x7FFFFFF0u); },
     false, true, false, false},
    {"ZeroSoundFrame",
     [](uint8_t* g, const dvrgen::GopEntry& e) {
         PutLe16(g + e.audioOffset + 16, 0);
         PutLe16(g + e.audioOffset + 18, 0);
     },
     false, true, false, false},
    {"VehicleCountHuge", [](uint8_t* g, const dvrgen::GopEntry& e) { PutLe16(g + e.vehicleOffset + 5, 0xFFFF); },
     false, false, true, false},
    {"SixteenScreens",
     [](uint8_t* g, const dvrgen::GopEntry&) { PutLe32(g + 8, (exporttest::Le32(g + 8) & ~0xF0u) | (4u << 4)); },
     true, false, false, true},
};

class MovDamage : public Fixtures, public ::testing::WithParamInterface<MovDamageCase> {};

TEST_P(MovDamage, MovieTakesEveryGopTheAviTakes) {
    const MovDamageCase& dc = GetParam();
    exporttest::GopSet set;
    exporttest::LoadGops(*four_, &set);
    // The middle of the three GOPs is damaged, so one intact GOP lies on each side of it.
    constexpr size_t kDamaged = 1;
    exporttest::Gop& hit = set.gops[kDamaged];
    dc.damage(hit.bytes.data(), four_->gops[kDamaged]);
    fmData& table = *hit.table;
    // The audio buffers are released before walking again, because WalkInto zeroes the table.
    if (dc.asWalked) {
        ReleaseFrameTableAudio(&table);
        CDecoderPool pool;
        ASSERT_TRUE(pool.Open());
        exporttest::WalkInto(pool, hit.bytes, &table);
        pool.Close();
    }
    // Empties the sound length and slice tables, as the test's header comment says a walk gives
    // them for a damaged sound block.
    if (dc.soundDropped && !dc.asWalked) {
        table.audioLength = 0;
        std::memset(table.audioSliceOffset, 0, sizeof table.audioSliceOffset);
        std::memset(table.audioSliceLen, 0, sizeof table.audioSliceLen);
    }
    // Vehicle loss is done by hand in every case: all vehicle counts and the car id are cleared.
    if (dc.vehicleDropped) {
        table.temperatureCount = table.alarmCount = table.speedCount = table.gpsCount = 0;
        table.gSensorCount = table.tyreRowCount = table.voltageCount = table.tyreCount = 0;
        std::memset(table.carId, 0, sizeof table.carId);
    }

    exporttest::TempDir dir(std::string("movdamage") + dc.name);
    EXTRACT_PARAM p = ParamFor(*set.gops[0].table);
    SetAvi(p, 0, dir.File("ch1.avi"));
    SetMov(p, 0, dir.File("ch1"));
    CGopExporter job;
    ASSERT_TRUE(job.Open(p));
    for (size_t g = 0; g < set.gops.size(); ++g) {
        exporttest::Gop& gop = set.gops[g];
        // Only the damaged GOP of a refusing case must get 1 from Write; every other GOP must get
        // 0.
        const int32_t expected = dc.refused && g == kDamaged ? 1 : 0;
        EXPECT_EQ(job.Write(1, gop.bytes.data(), static_cast<uint32_t>(gop.bytes.size()), gop.table.get()), expected)
            << g;
    }
    EXPECT_EQ(job.RefusedGops(), dc.refused ? 1u : 0u);
    ASSERT_TRUE(job.Finish()) << telvask::ExportErrorName(job.LastError());

    const int gops = static_cast<int>(set.gops.size());
    // Example: 3 GOPs with one refused leave 2, which at 5 pictures each gives 10.
    const int kept = gops - (dc.refused ? 1 : 0);
    const int pictures = kept * four_->recipe.fps;
    const MediaInfo avi = ReadMedia(dir.File("ch1.avi"), false, false);
    const MediaInfo mov = ReadMedia(dir.File("ch1.mov"), false, false);
    ASSERT_TRUE(avi.opened && mov.opened);
    EXPECT_GE(avi.videoPackets, pictures);
    EXPECT_LE(avi.videoPackets, pictures + 1);  // the last picture may be given again to last as long as the sound
    EXPECT_EQ(mov.videoPackets, pictures);
    // A second of sound per GOP; the damaged GOP's is silence.
    ASSERT_EQ(mov.audioBytes.size(), size_t(kept) * 8000);
    const std::vector<uint8_t> first = dvrgen::ExpectedChannelAudio(*four_, 0, 0);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), mov.audioBytes.begin()));
    // When the GOP is refused, the second second belongs to GOP 2, so only the first second is
    // compared.
    if (!dc.refused) {
        const auto second = mov.audioBytes.begin() + 8000;
        const std::vector<uint8_t> sound = dvrgen::ExpectedChannelAudio(*four_, kDamaged, 0);
        if (dc.soundDropped) {
            EXPECT_TRUE(std::all_of(second, second + 8000, [](uint8_t b) { return b == 0xFF; }));
        } else {
            EXPECT_TRUE(std::equal(sound.begin(), sound.end(), second));
        }
    }
    int logs = 0;
    const std::string ssa = ReadText(dir.File("ch1.ssa"));
    // Counts occurrences by searching again one byte past each match.
    for (size_t at = ssa.find(",*Log,"); at != std::string::npos; at = ssa.find(",*Log,", at + 1)) ++logs;
    EXPECT_EQ(logs, kept - (dc.vehicleDropped ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Table, MovDamage, ::testing::ValuesIn(kMovDamageCases),
                         [](const ::testing::TestParamInfo<MovDamageCase>& i) { return std::string(i.param.name); });

TEST(MovFormat, SizesTimesNalsAndResolutions) {
    uint32_t entries[telvask::kMovFileKinds] = {};
    // With every entry count zero, the box sizes depend only on the last two arguments.
    const telvask::MoovSizes z = telvask::ComputeMoovSizes(entries, 10, 4);
    EXPECT_EQ(z.avcC, 33u);
    EXPECT_EQ(z.vstsd, 135u);
    EXPECT_EQ(z.astsd, 52u);

    uint32_t h, mm, ss, cc;
    // Example: 29788000 / 8000 = 3723.5 s, which is 1 h, 2 min, 3 s and 50 hundredths.
    ASSERT_TRUE(telvask::SplitSsaTime(29788000, 8000, &h, &mm, &ss, &cc));
    EXPECT_EQ(std::vector<uint32_t>({h, mm, ss, cc}), std::vector<uint32_t>({1, 2, 3, 50}));
    h = 77;
    // A rate of zero is refused, and the outputs keep their values: h is still 77.
    EXPECT_FALSE(telvask::SplitSsaTime(100, 0, &h, &mm, &ss, &cc));
    EXPECT_EQ(h, 77u);

    // SPS 10, PPS 4, SEI 6 bytes and the picture, each behind 00 00 00 01.
    std::vector<uint8_t> payload;
    // Each unit is a start code, its type byte and n - 1 filler bytes, so it is n bytes long
    // without the start code. 4 * 4 + 10 + 4 + 6 + 4964 = 5000.
    auto nal = [&](uint8_t type, size_t n) {
        payload.insert(payload.end(), {0, 0, 0, 1, type});
        payload.insert(payload.end(), n - 1, 0x55);
    };
    nal(0x67, 10);
    nal(0x68, 4);
    nal(0x06, 6);
    nal(0x65, 4964);
    ASSERT_EQ(payload.size(), 5000u);
    const auto nals = telvask::SplitNals(payload.data(), 5000);
    ASSERT_EQ(nals.size(), 4u);
    EXPECT_EQ(nals[0].length, 10u);
    EXPECT_EQ(nals[1].length, 4u);
    EXPECT_EQ(nals[2].length, 6u);
    EXPECT_EQ(nals[3].length, 4964u);
    // Only the 4964-byte unit survives, behind its 4-byte length: 4968 bytes.
    EXPECT_EQ(AsMovSample(payload.data(), 5000).size(), 4968u);

    uint32_t w, hh;
    // Expected sizes for the two argument pairs, checked by value only.
    telvask::MovPictureSize(3, 1, &w, &hh);
    EXPECT_EQ(w, 960u);
    EXPECT_EQ(hh, 576u);
    telvask::MovPictureSize(9, 0, &w, &hh);
    EXPECT_EQ(w, 352u);
    EXPECT_EQ(hh, 240u);
}

TEST(ExportFiles, TempNamesAreNewAndMovesNeverReplace) {
    exporttest::TempDir dir("files");
    // Two requests for the same target must create two distinct files in the target's own folder.
    const std::string a = telvask::CreateTempBeside(dir.File("x.avi"), "1", ".avi");
    const std::string b = telvask::CreateTempBeside(dir.File("x.avi"), "1", ".avi");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(telvask::FolderOf(a), dir.Path().string());
    // A target in a folder that does not exist gives an empty name.
    EXPECT_TRUE(telvask::CreateTempBeside(dir.File("missing/x.avi"), "1", ".avi").empty());
    int err = 0;
    // An existing target is refused and the source stays where it was.
    EXPECT_EQ(telvask::MoveNoReplace(a, b, &err), telvask::MoveResult::kTargetExists);
    EXPECT_TRUE(std::filesystem::exists(a));
    EXPECT_EQ(telvask::MoveNoReplace(a, dir.File("x.avi"), &err), telvask::MoveResult::kMoved);
    // a was already moved, so the source is missing and err is ENOENT.
    EXPECT_EQ(telvask::MoveNoReplace(a, dir.File("y.avi"), &err), telvask::MoveResult::kFailed);
    EXPECT_EQ(err, ENOENT);
    // Numbered names: before the extension of the file's own name.
    const struct {
        const char* path;
        int n;
        const char* numbered;
    } names[] = {
        {"/d/clip.avi", 0, "/d/clip.avi"},     {"/d/clip.avi", 2, "/d/clip_2.avi"},
        {"/d.x/clip", 1, "/d.x/clip_1"},       {"/d/.hidden", 1, "/d/.hidden_1"},
        {"clip.tar.gz", 3, "clip.tar_3.gz"},   {"/d/a_1.dvr", 1, "/d/a_1_1.dvr"},
    };
    for (const auto& c : names) EXPECT_EQ(telvask::NumberedName(c.path, c.n), c.numbered) << c.path;
    // A set moves under one number that is free for all of its files; on
    // failure its files are back under their temporary names.
    const std::string d1 = telvask::CreateTempBeside(dir.File("p.dvr"), "raw", ".dvr");
    const std::string i1 = telvask::CreateTempBeside(dir.File("p.inx"), "raw", ".inx");
    std::ofstream(dir.File("p.inx")) << "old";
    std::ofstream(dir.File("p_1.dvr")) << "old";
    std::vector<std::string> used;
    ASSERT_EQ(telvask::MoveToFreeNames({d1, i1}, {dir.File("p.dvr"), dir.File("p.inx")}, &used, &err),
              telvask::MoveResult::kMoved);
    EXPECT_EQ(used, (std::vector<std::string>{dir.File("p_2.dvr"), dir.File("p_2.inx")}));
    EXPECT_FALSE(std::filesystem::exists(dir.File("p.dvr")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("p_1.inx")));
    EXPECT_FALSE(std::filesystem::exists(d1));
    const std::string d2 = telvask::CreateTempBeside(dir.File("q.dvr"), "raw", ".dvr");
    // The second source does not exist, so the set fails. The first file must be back under its
    // temporary name, not left at q.dvr.
    EXPECT_EQ(telvask::MoveToFreeNames({d2, dir.File("none")}, {dir.File("q.dvr"), dir.File("q.inx")}, &used, &err),
              telvask::MoveResult::kFailed);
    EXPECT_TRUE(std::filesystem::exists(d2));
    EXPECT_FALSE(std::filesystem::exists(dir.File("q.dvr")));
    // Recorded text: control characters and the extra bytes become '_'.
    const char id[14] = {'A', '\n', '{', 'B', '%', 's', 0, 'Z'};
    EXPECT_EQ(telvask::CleanRecordedText(id, 14, "{}"), "A__B%s");
}

// File system calls that fail where a case says; the system's otherwise.
struct FaultyMoves {
    // Hooks held in static storage, because MoveCalls takes plain function pointers that cannot
    // carry captures. A null hook passes the call on to the system's version. The hooks are
    // shared, so each case must reset them.
    static inline std::function<int(const char*, const char*)> rename;
    static inline std::function<int(const char*)> unlink;
    static int Rename(const char* from, const char* to) {
        return rename ? rename(from, to) : telvask::SystemMoveCalls().renameNoReplace(from, to);
    }
    static int Link(const char* from, const char* to) { return telvask::SystemMoveCalls().link(from, to); }
    static int Unlink(const char* path) { return unlink ? unlink(path) : telvask::SystemMoveCalls().unlink(path); }
    // The table handed to MoveToFreeNames. Link always uses the system's call.
    static constexpr telvask::MoveCalls kCalls{&Rename, &Link, &Unlink};
};

// Fails the way a POSIX call does: it sets errno and returns -1.
int Fails(int e) {
    errno = e;
    return -1;
}

// Every step of a move is checked: a failed move leaves no second name of
// the file behind and removes only what the move itself placed.
TEST(ExportFiles, FailedMovesLeaveNoNameBehindAndRemoveOnlyTheirOwn) {
    exporttest::TempDir dir("moves");
    const std::string tempA = dir.File("temp_a.dvr"), tempB = dir.File("temp_b.inx");
    const std::string finalA = dir.File("clip.dvr"), finalB = dir.File("clip.inx");
    struct Case {
        const char* name;
        // Set up the faults; `dir` and the names above are at hand.
        std::function<void()> faults;
        telvask::MoveResult result;
        int err;
        std::vector<std::string> present;  // name=content after the move
        std::vector<std::string> absent;
    };
    // Makes every no-replace rename fail with EINVAL, which the move must answer by linking and
    // unlinking instead.
    auto noRenameNoReplace = [](const char*, const char*) { return Fails(EINVAL); };
    const Case cases[] = {
        {"renamed", [] {}, telvask::MoveResult::kMoved, 0, {finalA + "=a", finalB + "=b"}, {tempA, tempB}},
        {"linked where the rename cannot refuse to replace",
         [&] { FaultyMoves::rename = noRenameNoReplace; },
         telvask::MoveResult::kMoved, 0, {finalA + "=a", finalB + "=b"}, {tempA, tempB}},
        {"temporary name cannot be given up after the link",
         [&] {
             FaultyMoves::rename = noRenameNoReplace;
             FaultyMoves::unlink = [&](const char* p) {
                 // The comparison is on string contents, because tempA is a std::string.
                 return p == tempA ? Fails(EIO) : telvask::SystemMoveCalls().unlink(p);
             };
         },
         telvask::MoveResult::kFailed, EIO, {tempA + "=a", tempB + "=b"}, {finalA, finalB}},
        {"second file fails, the first cannot go back",
         [&] {
             FaultyMoves::rename = [&](const char* from, const char* to) {
                 // Failing renames from finalA blocks moving the first file back, so the first
                 // file cannot be returned to its temporary name.
                 if (from == tempB || from == finalA) return Fails(EIO);
                 return telvask::SystemMoveCalls().renameNoReplace(from, to);
             };
         },
         telvask::MoveResult::kFailed, EIO, {tempB + "=b"}, {finalA, finalB, tempA}},
        {"second file fails, the first's final name was taken over meanwhile",
         [&] {
             FaultyMoves::rename = [&](const char* from, const char* to) {
                 if (from == tempB) {
                     // Another program puts its own file where the first went.
                     std::filesystem::remove(finalA);
                     std::ofstream(finalA) << "theirs";
                     return Fails(EIO);
                 }
                 if (from == finalA) return Fails(EIO);
                 return telvask::SystemMoveCalls().renameNoReplace(from, to);
             };
         },
         telvask::MoveResult::kFailed, EIO, {finalA + "=theirs", tempB + "=b"}, {finalB, tempA}},
        {"second final name taken, the first cannot go back",
         [&] {
             std::ofstream(finalB) << "old";
             FaultyMoves::rename = [&](const char* from, const char* to) {
                 if (from == finalA) return Fails(EIO);
                 return telvask::SystemMoveCalls().renameNoReplace(from, to);
             };
         },
         telvask::MoveResult::kFailed, EIO, {finalB + "=old", tempB + "=b"}, {finalA, tempA, dir.File("clip_1.dvr")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is emptied before each case, so files from the previous case cannot take
        // names.
        for (const auto& e : std::filesystem::directory_iterator(dir.Path())) std::filesystem::remove(e.path());
        std::ofstream(tempA) << "a";
        std::ofstream(tempB) << "b";
        // The hooks are cleared before the case sets its faults, and again after the move, so the
        // checks below and later tests use the system's calls.
        FaultyMoves::rename = nullptr;
        FaultyMoves::unlink = nullptr;
        c.faults();
        std::vector<std::string> used;
        int err = -1;
        // err starts at -1, so a case expecting 0 proves that the move wrote it.
        EXPECT_EQ(telvask::MoveToFreeNames({tempA, tempB}, {finalA, finalB}, &used, &err, FaultyMoves::kCalls),
                  c.result);
        EXPECT_EQ(err, c.err);
        FaultyMoves::rename = nullptr;
        FaultyMoves::unlink = nullptr;
        for (const std::string& p : c.present) {
            // Each entry is split at its first '=' into a path and the text that file must hold.
            const size_t eq = p.find('=');
            EXPECT_EQ(ReadText(p.substr(0, eq)), p.substr(eq + 1)) << p;
        }
        for (const std::string& p : c.absent) EXPECT_FALSE(std::filesystem::exists(p)) << p;
    }
}

}  // namespace
