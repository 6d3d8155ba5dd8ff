// Decoder bank against the ffmpeg command line: CPU time to decode every
// picture of a generated 8-channel 704x480 recording of moving, noisy
// pictures at about 1 Mbit/s a channel (both kinds of pictures, see
// bench_util.h), the channels interleaved picture by picture as playback
// decodes them, and the resident memory of a
// playback-like pass (GOP buffer, 8 decoders, picture buffers). ffmpeg's
// start-up is measured once and taken off each of its runs.
//
//   decode_bench [gops] [repeats]
#include <dvrgen/dvrgen.h>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "buffer/gop_buffer.h"
#include "codec/decoder_pool.h"
#include "codec/gop_parser.h"

#include "bench_util.h"

namespace {

using bench::Cpu;
using bench::RunFfmpeg;
using bench::StatusKb;

struct Pass {
    double cpu = 0;
    size_t pictures = 0;
    size_t failures = 0;
};

// Walks every GOP and decodes every listed picture, like the render threads.
Pass DecodeAll(const std::vector<uint8_t>& dvr, const dvrgen::Manifest& m, CGopBuffer* buffer,
               const std::vector<uint8_t*>& pictures, bool cut = true) {
    Pass pass;
    CDecoderPool pool;
    if (!pool.Open()) return pass;
    auto table = std::make_unique<fmData>();
    const double start = Cpu(RUSAGE_SELF);
    for (const dvrgen::GopEntry& g : m.gops) {
        const uint8_t* gop = dvr.data() + g.fileOffset;
        uint32_t len = g.gopLen;
        if (buffer) {
            buffer->Put(gop, len);
            RawGopSlot* slot = buffer->Take();
            if (!slot) continue;
            gop = slot->data;
            len = slot->length;
        }
        *table = fmData{};
        ResetFrameTable(table.get(), false);
        if (pool.WalkGop(gop, len, table.get(), false) >= 0) {
            // Picture by picture across the channels, in the order playback
            // decodes them (each channel's decoder is left between its pictures).
            for (int f = 0; f < FM_MAX_FRAMES; ++f)
                for (int ch = 0; ch < table->channels; ++ch) {
                    const int32_t n = table->frameLength[ch][f];
                    const int32_t off = table->frameOffset[ch][f];
                    if (n == 0 || static_cast<uint64_t>(off) + n > len) continue;
                    int32_t size = 0, w = 0, h = 0;
                    const bool ok = cut ? pool.DecodeFrame(0, ch + 1, gop + off, n, pictures[ch], &size, &w, &h)
                                        : pool.Decoder(ch)->DecodePacket(gop + off, n, nullptr, &w, &h);
                    if (ok)
                        ++pass.pictures;
                    else
                        ++pass.failures;
                }
        }
        if (buffer) buffer->Release();
    }
    pass.cpu = Cpu(RUSAGE_SELF) - start;
    pool.Close();
    return pass;
}

// Decodes the pictures of one kind and prints the figures; 1 on a failure.
int MeasureKind(const bench::PictureKind& kind, int gops, int repeats) {
    const dvrgen::Recipe recipe = kind.recipe;
    const std::string dir = bench::FixtureDir();
    dvrgen::Manifest m;
    if (!bench::EnsureBenchFixture(recipe, "decode_bench_" + kind.name + "_" + std::to_string(gops), &m)) return 1;
    std::printf("== %s pictures (%s)\n", kind.name.c_str(), kind.what.c_str());
    const std::vector<uint8_t> dvr = bench::ReadWholeFile(m.dvrPath);

    // The same pictures as one elementary stream per channel.
    std::vector<std::string> streams;
    size_t totalPictures = 0;
    for (int ch = 0; ch < recipe.channels; ++ch) {
        const std::string path = dir + "/decode_bench_ch" + std::to_string(ch) + ".h264";
        totalPictures += bench::WriteChannelStream(path, dvr, m, ch);
        streams.push_back(path);
    }
    // A one-picture stream to measure ffmpeg's start-up cost.
    const std::string tiny = dir + "/decode_bench_one.h264";
    if (!bench::WriteOnePictureStream(tiny, dvr, m)) {
        std::fprintf(stderr, "cannot write %s\n", tiny.c_str());
        return 1;
    }

    const double seconds = static_cast<double>(totalPictures) / recipe.channels / recipe.fps;
    std::printf("recording: %d GOPs, %d channels, 704x480 at %d fps, %zu pictures, %.1f MiB (%.0f kbit/s a "
                "channel)\n",
                gops, recipe.channels, recipe.fps, totalPictures, static_cast<double>(dvr.size()) / (1 << 20),
                static_cast<double>(dvr.size()) * 8 / 1000 / seconds / recipe.channels);

    // Memory of a playback-like pass: GOP buffer, decoder bank, one picture
    // buffer per channel. Peak counted from here (clear_refs 5 resets it).
    {
        std::ofstream("/proc/self/clear_refs") << "5";
    }
    const long rssBefore = StatusKb("VmRSS:");
    Pass firstPass;
    {
        CGopBuffer buffer;
        buffer.AllocRaw();
        // Picture buffers as the player allocates them: only what the
        // pictures fill becomes resident.
        std::vector<uint8_t*> pictures;
        for (int i = 0; i < 8; ++i) pictures.push_back(static_cast<uint8_t*>(std::malloc(CH264Dec::kPictureBufferSize)));
        firstPass = DecodeAll(dvr, m, &buffer, pictures);
        for (uint8_t* p : pictures) std::free(p);
        const long peak = StatusKb("VmHWM:");
        std::printf("playback-like pass: %zu pictures, %zu failures; resident %ld KiB before, peak %ld KiB "
                    "during (+%ld KiB for buffer, bank and pictures; the recording in memory is %zu KiB)\n",
                    firstPass.pictures, firstPass.failures, rssBefore, peak, peak - rssBefore, dvr.size() / 1024);
        buffer.FreeRaw();
    }

    std::vector<std::vector<uint8_t>> buffers(8, std::vector<uint8_t>(CH264Dec::kPictureBufferSize));
    std::vector<uint8_t*> pictures;
    for (auto& b : buffers) pictures.push_back(b.data());
    double ours = 1e9;
    double decodeOnly = 1e9;
    for (int r = 0; r < repeats; ++r) {
        decodeOnly = std::min(decodeOnly, DecodeAll(dvr, m, nullptr, pictures, false).cpu);
        const Pass p = DecodeAll(dvr, m, nullptr, pictures);
        if (p.pictures != totalPictures) {
            std::fprintf(stderr, "decoded %zu of %zu pictures\n", p.pictures, totalPictures);
            return 1;
        }
        ours = std::min(ours, p.cpu);
    }

    const double startup = bench::FfmpegStartupCpu(tiny);
    const double theirs = startup < 0 ? -1 : bench::FfmpegDecodeCpu(streams, startup, repeats);
    for (const std::string& s : streams) std::filesystem::remove(s);
    std::filesystem::remove(tiny);
    if (theirs <= 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }

    std::printf("decoder bank:            %.3f s CPU (%.1f us a picture; decode alone %.1f us)\n", ours,
                ours * 1e6 / totalPictures, decodeOnly * 1e6 / totalPictures);
    std::printf("  of which the cut copy: %.3f s (decode alone %.3f s)\n", ours - decodeOnly, decodeOnly);
    std::printf("ffmpeg -threads 1 x %zu:  %.3f s CPU decoding (start-up of %.3f s a run taken off)\n",
                streams.size(), theirs, startup);
    std::printf("ratio decoder bank / ffmpeg decoding: %.3f\n", ours / theirs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int gops = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    av_log_set_level(AV_LOG_QUIET);
    for (const bench::PictureKind& kind : bench::PictureKinds(gops))
        if (MeasureKind(kind, gops, repeats) != 0) return 1;
    return 0;
}
