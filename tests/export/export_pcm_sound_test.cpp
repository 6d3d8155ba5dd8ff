// Exports of recordings whose GOPs carry linear PCM (versions before 4): the
// channel AVI, the mosaic and the movie each last the range, their sound lasts
// the range, every GOP's stretch of sound plays that GOP's own tone, and the
// movie holds the pictures the AVI holds.
// Outputs are measured with the ffprobe and ffmpeg programs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "export_test_util.h"
#include "gop_exporter.h"

namespace {

// Output of a command (stdout), and whether it ended with status 0.
bool RunCapture(const std::string& command, std::string* out) {
    out->clear();
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    return ::pclose(p) == 0;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// One value that ffprobe prints for the first stream of a kind ("a" or "v"),
// or for the container (kind empty).
std::string Probe(const std::string& path, const std::string& kind, const std::string& entry) {
    std::string cmd = "ffprobe -v error ";
    if (kind.empty()) {
        cmd += "-show_entries format=" + entry;
    } else {
        cmd += "-select_streams " + kind + ":0 -show_entries stream=" + entry;
    }
    cmd += " -of default=noprint_wrappers=1:nokey=1 " + Quoted(path);
    std::string out;
    if (!RunCapture(cmd, &out)) return "";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Video packets (pictures) of the first video stream; -1 when unreadable.
int VideoPackets(const std::string& path) {
    std::string out;
    if (!RunCapture("ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets "
                    "-of csv=p=0 " + Quoted(path),
                    &out) || out.empty()) {
        return -1;
    }
    return std::atoi(out.c_str());
}

// End of the last video packet (its time plus its duration), in seconds.
double VideoEnd(const std::string& path) {
    std::string out;
    if (!RunCapture("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,duration_time -of csv=p=0 " +
                        Quoted(path),
                    &out)) {
        return -1;
    }
    double end = -1;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        double pts = 0, dur = 0;
        if (std::sscanf(line.c_str(), "%lf,%lf", &pts, &dur) >= 1) end = std::max(end, pts + dur);
    }
    return end;
}

// The first sound stream decoded to 16-bit mono at its own rate.
std::vector<int16_t> DecodeSound(const std::string& path) {
    std::string out;
    if (!RunCapture("ffmpeg -nostdin -v error -i " + Quoted(path) + " -map 0:a:0 -ac 1 -f s16le -acodec pcm_s16le -",
                    &out)) {
        return {};
    }
    std::vector<int16_t> pcm(out.size() / 2);
    std::memcpy(pcm.data(), out.data(), pcm.size() * 2);
    return pcm;
}

// The strongest frequency (10 Hz steps, 200 to 3000 Hz) of pcm[from, to).
double StrongestFrequency(const std::vector<int16_t>& pcm, size_t from, size_t to, int rate) {
    double best = 0, bestPower = -1;
    for (int f = 200; f <= 3000 && f < rate / 2; f += 10) {
        // Goertzel filter at f.
        const double w = 2 * M_PI * f / rate;
        const double k = 2 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (size_t i = from; i < to && i < pcm.size(); ++i) {
            const double s0 = pcm[i] + k * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

struct SoundCase {
    const char* name;
    int version;
    int audioChannels;
    int rateCode;   // 1: 8000 Hz, 2: 16000 Hz
    int bitsCode;   // 0: 16 bits, 1: 8 bits
    int blockRate;  // the job's rate; 0: the recording's own
};

class PcmSound : public ::testing::TestWithParam<SoundCase> {};

TEST_P(PcmSound, AviMosaicAndMovieLastTheRangeWithEachGopsTone) {
    const SoundCase& sc = GetParam();
    dvrgen::Recipe recipe;
    recipe.version = sc.version;
    recipe.channels = sc.version == 2 ? 8 : 4;
    recipe.resCode = 6;  // 352 x 232
    recipe.fps = sc.version == 3 ? 10 : 0;
    recipe.gops = 4;
    recipe.gopVariants = 2;
    recipe.audioChannels = sc.audioChannels;
    recipe.pcmRateCode = sc.rateCode;
    recipe.pcmBitsCode = sc.bitsCode;
    recipe.toneStepHz = 110;
    const dvrgen::Manifest m =
        dvrgen::EnsureFixture(recipe, KESTROVA_FIXTURE_DIR, std::string("export_pcm_") + sc.name);
    ASSERT_EQ(m.audioKind, 1);
    exporttest::GopSet set;
    exporttest::LoadGops(m, &set);
    ASSERT_EQ(set.gops.size(), 4u);
    const fmData& t0 = *set.gops[0].table;
    ASSERT_EQ(t0.gopVersion, sc.version);

    exporttest::TempDir dir(std::string("pcm_") + sc.name);
    EXTRACT_PARAM p = exporttest::ParamFor(t0, sc.blockRate > 0 ? sc.blockRate : m.sampleRate, m.sampleBits);
    p.aviWanted[1] = 1;
    std::snprintf(p.aviPath[1], sizeof p.aviPath[1], "%s", dir.File("ch2.avi").c_str());
    p.mosaicWanted = 1;
    std::snprintf(p.mosaicPath, sizeof p.mosaicPath, "%s", dir.File("all.avi").c_str());
    p.movWanted[1] = 1;
    std::snprintf(p.movBasePath[1], sizeof p.movBasePath[1], "%s", dir.File("ch2").c_str());

    CGopExporter job;
    ASSERT_TRUE(job.Open(p)) << telvask::ExportErrorName(job.LastError());
    for (auto& g : set.gops) {
        ASSERT_EQ(job.Write(1, g.bytes.data(), static_cast<uint32_t>(g.bytes.size()), g.table.get()), 0);
    }
    ASSERT_TRUE(job.Finish()) << telvask::ExportErrorName(job.LastError());

    const double gopSeconds = double(m.gops[0].audioSamples) / m.sampleRate;
    const double range = gopSeconds * static_cast<double>(m.gops.size());
    // The kept channel: the second of two, the only one of one.
    const int kept = sc.audioChannels >= 2 ? 1 : 0;
    struct Output {
        const char* file;
        const char* soundCodec;
        int soundRate;
        double videoSlack;  // one picture of the stream
    } outputs[] = {
        {"ch2.avi", "wmav1", p.sampleRate, 1.0 / t0.chFps[1]},
        {"all.avi", "wmav1", p.sampleRate, 1.0 / 30},
        {"ch2.mov", "pcm_mulaw", m.sampleRate, 1.0 / t0.chFps[1]},
    };
    for (size_t i = 0; i < std::size(outputs); ++i) {
        const Output& o = outputs[i];
        SCOPED_TRACE(o.file);
        const std::string path = dir.File(o.file);
        ASSERT_EQ(Probe(path, "a", "codec_name"), o.soundCodec);
        ASSERT_EQ(Probe(path, "a", "sample_rate"), std::to_string(o.soundRate));
        EXPECT_NEAR(std::atof(Probe(path, "", "duration").c_str()), range, 0.15);
        EXPECT_NEAR(VideoEnd(path), range, o.videoSlack + 0.02);
        const std::vector<int16_t> pcm = DecodeSound(path);
        EXPECT_NEAR(double(pcm.size()) / o.soundRate, range, 0.15);
        for (size_t g = 0; g < m.gops.size(); ++g) {
            // The middle of the GOP's stretch, clear of codec edges.
            const size_t from = static_cast<size_t>((g * gopSeconds + 0.25) * o.soundRate);
            const size_t to = static_cast<size_t>(((g + 1) * gopSeconds - 0.25) * o.soundRate);
            ASSERT_LE(to, pcm.size()) << "GOP " << g;
            EXPECT_NEAR(StrongestFrequency(pcm, from, to, o.soundRate),
                        dvrgen::GopToneFrequency(m.recipe, kept, static_cast<int>(g)), 10.0)
                << "GOP " << g;
        }
    }

    // The movie holds every picture the channel's AVI holds (which may give
    // its last picture once more, to last as long as its sound).
    const int pictures = static_cast<int>(m.gops.size()) * m.framesPerGop;
    EXPECT_EQ(VideoPackets(dir.File("ch2.mov")), pictures);
    const int aviPictures = VideoPackets(dir.File("ch2.avi"));
    EXPECT_GE(aviPictures, pictures);
    EXPECT_LE(aviPictures, pictures + 1);

    // The subtitles beside the movie are timed by the same sound.
    const std::vector<uint8_t> ssaBytes = exporttest::ReadFileBytes(dir.File("ch2.ssa"));
    const std::string ssa(ssaBytes.begin(), ssaBytes.end());
    for (size_t g = 0; g < m.gops.size(); ++g) {
        auto stamp = [](double seconds) {
            const int cs = static_cast<int>(std::lround(seconds * 100));
            char b[32];
            std::snprintf(b, sizeof b, "%d:%02d:%02d.%02d", cs / 360000, cs / 6000 % 60, cs / 100 % 60, cs % 100);
            return std::string(b);
        };
        const std::string event = "Marked=0," + stamp(g * gopSeconds) + "," + stamp((g + 1) * gopSeconds) + ",*Time,";
        EXPECT_NE(ssa.find(event), std::string::npos) << event;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, PcmSound,
    ::testing::Values(SoundCase{"mono8k", 3, 1, 1, 0, 0}, SoundCase{"mono16k", 3, 1, 2, 0, 0},
                      SoundCase{"stereo8k", 3, 2, 1, 0, 0}, SoundCase{"stereo16k", 3, 2, 2, 0, 0},
                      SoundCase{"stereo16k_8bit", 3, 2, 2, 1, 0},
                      // The job's rate is not the recording's: the sound is brought to it.
                      SoundCase{"mono16k_job8k", 3, 1, 2, 0, 8000},
                      // Older layouts carry the same kind of sound.
                      SoundCase{"v0_mono8k", 0, 1, 1, 0, 0}, SoundCase{"v1_mono8k", 1, 1, 1, 0, 0},
                      SoundCase{"v2_stereo16k", 2, 2, 2, 0, 0}),
    [](const ::testing::TestParamInfo<SoundCase>& i) { return std::string(i.param.name); });


// Packet times (dts) of the first video stream, in its time base.
std::vector<long long> VideoDts(const std::string& path) {
    std::string out;
    std::vector<long long> dts;
    if (!RunCapture("ffprobe -v error -select_streams v:0 -show_entries packet=dts -of csv=p=0 " + Quoted(path), &out)) {
        return dts;
    }
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) dts.push_back(std::atoll(line.c_str()));
    return dts;
}

// A version-3 GOP (linear PCM, GOPs of two seconds) inside a recording of
// version-4 GOPs (mu-law at 8000 Hz, a second each).
struct MixedCase {
    const char* name;
    int rateCode;  // of the version-3 GOP
    bool v3First;  // the version-3 GOP opens the range: the movie takes its rate
};

class MixedVersions : public ::testing::TestWithParam<MixedCase> {};

TEST_P(MixedVersions, MovieTimesIncreaseAndSoundLastsAsLongAsThePictures) {
    dvrgen::Recipe v4 = exporttest::SmallRecipe(3);
    v4.audioChannels = 1;
    v4.toneStepHz = 220;  // GOP g: 440 + 220 g Hz, the version-3 GOP 440 Hz
    v4.gopVariants = 3;
    const dvrgen::Manifest m4 = dvrgen::EnsureFixture(v4, KESTROVA_FIXTURE_DIR, "export_mixed_v4");
    dvrgen::Recipe v3 = v4;
    v3.version = 3;
    v3.fps = 10;  // 10 pictures shown at 5 a second
    v3.gops = 1;
    v3.pcmRateCode = GetParam().rateCode;
    v3.toneStepHz = 0;
    v3.audioChannels = 1;
    const dvrgen::Manifest m3 =
        dvrgen::EnsureFixture(v3, KESTROVA_FIXTURE_DIR, std::string("export_mixed_v3_") + GetParam().name);
    exporttest::GopSet set4, set3;
    exporttest::LoadGops(m4, &set4);
    exporttest::LoadGops(m3, &set3);
    ASSERT_EQ(set4.gops.size(), 3u);
    ASSERT_EQ(set3.gops.size(), 1u);
    ASSERT_EQ(set3.gops[0].table->gopVersion, 3);
    const double v3Seconds = double(m3.gops[0].audioSamples) / m3.sampleRate;
    ASSERT_NEAR(v3Seconds, 2.0, 1e-9);

    exporttest::TempDir dir(std::string("mixed_") + GetParam().name);
    EXTRACT_PARAM p = exporttest::ParamFor(*set4.gops[0].table);
    p.movWanted[0] = 1;
    std::snprintf(p.movBasePath[0], sizeof p.movBasePath[0], "%s", dir.File("ch1").c_str());
    CGopExporter job;
    ASSERT_TRUE(job.Open(p));
    const exporttest::Gop* order[] = {&set4.gops[1], &set3.gops[0], &set4.gops[2], &set4.gops[0]};
    if (GetParam().v3First) std::swap(order[0], order[1]);
    for (const exporttest::Gop* g : order) {
        ASSERT_EQ(job.Write(1, g->bytes.data(), static_cast<uint32_t>(g->bytes.size()), g->table.get()), 0);
    }
    ASSERT_TRUE(job.Finish()) << telvask::ExportErrorName(job.LastError());

    const std::string path = dir.File("ch1.mov");
    const double range = 3.0 + v3Seconds;
    const int rate = GetParam().v3First ? m3.sampleRate : 8000;
    ASSERT_EQ(Probe(path, "a", "sample_rate"), std::to_string(rate));
    const std::vector<long long> dts = VideoDts(path);
    ASSERT_EQ(dts.size(), size_t(3 * v4.fps + v3.fps));
    for (size_t i = 1; i < dts.size(); ++i) EXPECT_GT(dts[i], dts[i - 1]) << "packet " << i;
    const std::vector<int16_t> pcm = DecodeSound(path);
    EXPECT_NEAR(double(pcm.size()) / rate, range, 0.01);
    EXPECT_NEAR(VideoEnd(path), double(pcm.size()) / rate, 0.01);
    // Each stretch at its own time, in its own tone (a GOP kept at the wrong
    // rate would be heard lower or higher).
    struct Stretch {
        double seconds, tone;
    } stretches[] = {
        {1.0, dvrgen::GopToneFrequency(m4.recipe, 0, 1)},
        {v3Seconds, dvrgen::GopToneFrequency(m3.recipe, 0, 0)},
        {1.0, dvrgen::GopToneFrequency(m4.recipe, 0, 2)},
    };
    if (GetParam().v3First) std::swap(stretches[0], stretches[1]);
    double at = 0;
    for (const Stretch& st : stretches) {
        const size_t from = static_cast<size_t>((at + 0.2) * rate);
        const size_t to = static_cast<size_t>((at + st.seconds - 0.2) * rate);
        EXPECT_NEAR(StrongestFrequency(pcm, from, to, rate), st.tone, 10.0) << "from " << at << " s";
        at += st.seconds;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MixedVersions,
                         ::testing::Values(MixedCase{"pcm8k", 1, false}, MixedCase{"pcm16k", 2, false},
                                           MixedCase{"pcm11k", 7, false}, MixedCase{"pcm16k_first", 2, true}),
                         [](const ::testing::TestParamInfo<MixedCase>& i) { return std::string(i.param.name); });

}  // namespace
