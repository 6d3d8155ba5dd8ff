#include <gtest/gtest.h>
#include <kestrova/dunmoro_api.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "audio/audio_out.h"
#include "message_hook.h"

namespace {

// Records the reports of the device and lowers the count as the player's
// done handler does (unless the reset flag is set). Each report keeps the
// count of blocks played by then.
struct DoneRecorder {
    static inline CAudioOut* out = nullptr;
    static inline std::mutex lock;
    static inline std::condition_variable cv;
    static inline std::vector<uint64_t> reports;
    static inline std::atomic<bool> resetFlag{false};

    static void Proc(void* context) {
        auto* a = static_cast<CAudioOut*>(context);
        {
            std::lock_guard<std::recursive_mutex> audio(a->AudioLock());
            if (!resetFlag.load()) a->ReleaseQueued();
        }
        std::lock_guard<std::mutex> l(lock);
        reports.push_back(a->PlayedBlocks());
        cv.notify_all();
    }
    static void Attach(CAudioOut& a) {
        out = &a;
        {
            std::lock_guard<std::mutex> l(lock);
            reports.clear();
            resetFlag = false;
        }
        // Proc takes our lock inside the audio lock: never the other way round.
        a.SetDoneCallback(&Proc, &a);
    }
    // Waits (generously) until n reports have arrived.
    static bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> l(lock);
        return cv.wait_for(l, std::chrono::seconds(30), [n] { return reports.size() >= n; });
    }
    static std::vector<uint64_t> Take() {
        std::lock_guard<std::mutex> l(lock);
        return reports;
    }
};

class AudioOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        TakeMessages();
    }
};

// Queues a block the way the play thread does.
bool WriteTone(CAudioOut& a, uint32_t bytes, uint8_t fill = 0x10) {
    std::vector<uint8_t> pcm(bytes, fill);
    std::lock_guard<std::recursive_mutex> audio(a.AudioLock());
    return a.Queue(pcm.data(), bytes);
}

TEST_F(AudioOutTest, FormatFieldsAndDefaults) {
    CAudioOut a;
    EXPECT_FLOAT_EQ(a.GetGain(), 1.0f);
    EXPECT_EQ(a.GetQueued(), 0);
    EXPECT_FALSE(a.IsOpen());
    ASSERT_TRUE(a.SetFormat(22050, 16, 1));
    const AudioFormat& f = a.Format();
    EXPECT_EQ(f.channels, 1);
    EXPECT_EQ(f.sampleRate, 22050u);
    EXPECT_EQ(f.bitsPerSample, 16);
    EXPECT_EQ(f.FrameBytes(), 2);
    EXPECT_EQ(f.BytesPerSecond(), 44100u);
    uint32_t rate = 0, bits = 0, ch = 0;
    EXPECT_TRUE(a.GetFormat(&rate, &bits, &ch));
    EXPECT_EQ(rate, 22050u);
    EXPECT_EQ(bits, 16u);
    EXPECT_EQ(ch, 1u);
}

TEST_F(AudioOutTest, OpenTwiceAndSetFormatWhileOpenAreRefused) {
    CAudioOut a;
    a.SetFormat(8000, 16, 1);
    ASSERT_TRUE(a.Open());
    EXPECT_TRUE(a.IsOpen());
    EXPECT_TRUE(TakeMessages().empty());

    EXPECT_FALSE(a.Open());
    auto m = TakeMessages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].code, kMessageAudioAlreadyOpen);
    EXPECT_EQ(m[0].err, 0u);
    EXPECT_EQ(m[0].value, 0u);

    EXPECT_FALSE(a.SetFormat(44100, 8, 2));
    m = TakeMessages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].code, kMessageAudioFormatWhileOpen);
    EXPECT_EQ(a.Format().sampleRate, 8000u);
    EXPECT_EQ(a.Format().bitsPerSample, 16);

    EXPECT_TRUE(a.Close());
    EXPECT_FALSE(a.IsOpen());
    EXPECT_TRUE(a.SetFormat(44100, 8, 2));
}

TEST_F(AudioOutTest, CloseWhenClosedAndCountStaysAtZero) {
    CAudioOut a;
    EXPECT_FALSE(a.Close());
    EXPECT_EQ(a.GetQueued(), 0);
    a.ReleaseQueued();  // a report with the count at 0
    EXPECT_EQ(a.GetQueued(), 0);
    a.AddQueued();
    a.AddQueued();
    EXPECT_EQ(a.GetQueued(), 2);
    EXPECT_FALSE(a.Close());
    EXPECT_EQ(a.GetQueued(), 0);
}

TEST_F(AudioOutTest, NoAudioDeviceIsReportedNotFatal) {
    setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
    CAudioOut a;
    a.SetFormat(22050, 16, 1);
    EXPECT_FALSE(a.Open());
    auto m = TakeMessages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].code, kMessageAudioNoDevice);
    EXPECT_EQ(m[0].value, kAudioNoDevice);
    EXPECT_FALSE(a.IsOpen());
    const uint8_t pcm[4] = {};
    EXPECT_FALSE(a.Queue(pcm, 4));
    // Closed and without blocks: it opens once a device is there.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_TRUE(a.Open());
    EXPECT_TRUE(a.Close());
}

TEST_F(AudioOutTest, UnplayableFormatIsReported) {
    struct Case {
        uint32_t rate;
        uint16_t bits, channels;
    } cases[] = {{22050, 12, 1}, {22050, 0, 1}, {22050, 16, 0}, {0, 16, 1}};
    for (const Case& c : cases) {
        CAudioOut a;
        a.SetFormat(c.rate, c.bits, c.channels);
        EXPECT_FALSE(a.Open());
        auto m = TakeMessages();
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].code, kMessageAudioOpenFailed);
        EXPECT_EQ(m[0].value, kAudioBadFormat);
        uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        a.SetGain(2.0f);
        EXPECT_TRUE(a.ApplyGain(data, 8));  // unknown width: left alone
        if (c.bits != 16) {
            EXPECT_EQ(data[0], 1);
        }
    }
}

TEST_F(AudioOutTest, GainSetting) {
    CAudioOut a;
    EXPECT_FALSE(a.SetGain(-0.5f));
    EXPECT_FLOAT_EQ(a.GetGain(), 1.0f);
    EXPECT_FALSE(a.SetGain(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(a.SetGain(std::numeric_limits<float>::infinity()));
    EXPECT_FLOAT_EQ(a.GetGain(), 1.0f);
    EXPECT_TRUE(a.SetGain(0.0f));
    EXPECT_FLOAT_EQ(a.GetGain(), 0.0f);
    a.SetFormat(22050, 16, 1);
    int16_t s[3] = {1234, -32768, 32767};
    a.ApplyGain(reinterpret_cast<uint8_t*>(s), sizeof s);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1], 0);
    EXPECT_EQ(s[2], 0);
}

// Little-endian sample of `bytes` bytes (8-bit is unsigned around 128).
int64_t ReadSample(const uint8_t* p, int bytes) {
    if (bytes == 1) return static_cast<int64_t>(p[0]) - 128;
    uint64_t u = 0;
    for (int k = 0; k < bytes; ++k) u |= static_cast<uint64_t>(p[k]) << (8 * k);
    const int shift = 64 - 8 * bytes;
    return static_cast<int64_t>(u << shift) >> shift;
}

void WriteSample(uint8_t* p, int bytes, int64_t v) {
    if (bytes == 1) {
        p[0] = static_cast<uint8_t>(v + 128);
        return;
    }
    for (int k = 0; k < bytes; ++k) p[k] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * k));
}

TEST_F(AudioOutTest, GainSaturatesForEverySampleWidth) {
    struct Case {
        uint16_t bits;
        float gain;
        int64_t in, out;
    } cases[] = {
        {16, 2.0f, 20000, 32767},   // would wrap to -25536 without saturation
        {16, 2.0f, -20000, -32768},
        {16, 0.5f, 1001, 500},      // truncated toward zero
        {16, 0.5f, -1001, -500},
        {16, 3.0f, 10922, 32766},
        {8, 2.0f, 100, 127},
        {8, 2.0f, -100, -128},
        {8, 1.5f, 33, 49},
        {8, 3.0f, 0, 0},
        {24, 2.0f, 0x500000, 0x7FFFFF},
        {24, 2.0f, -0x500000, -0x800000},
        {24, 0.25f, -1000, -250},
        {32, 2.0f, 0x60000000, 2147483647},
        {32, 2.0f, -0x60000000, -2147483648LL},
        {32, 1.5f, 1000000, 1500000},
    };
    for (const Case& c : cases) {
        CAudioOut a;
        ASSERT_TRUE(a.SetFormat(22050, c.bits, 2));
        ASSERT_TRUE(a.SetGain(c.gain));
        const int bytes = c.bits / 8;
        // Two channels: both samples of the frame are scaled.
        std::vector<uint8_t> buf(static_cast<size_t>(bytes) * 2 + 1, 0xEE);
        WriteSample(buf.data(), bytes, c.in);
        WriteSample(buf.data() + bytes, bytes, c.in);
        EXPECT_TRUE(a.ApplyGain(buf.data(), static_cast<int32_t>(buf.size())));
        EXPECT_EQ(ReadSample(buf.data(), bytes), c.out) << "bits " << c.bits << " in " << c.in;
        EXPECT_EQ(ReadSample(buf.data() + bytes, bytes), c.out) << "bits " << c.bits << " in " << c.in;
        if (bytes > 1) {
            EXPECT_EQ(buf.back(), 0xEE);  // a trailing part sample is not touched
        }
    }
}

TEST_F(AudioOutTest, NoBlockIsOverwrittenBeforeItPlayed) {
    CAudioOut a;
    // 8-bit mono at 8 kHz: a full block plays for over ten seconds.
    a.SetFormat(8000, 8, 1);
    ASSERT_TRUE(a.Open());
    for (int i = 0; i < CAudioOut::kBlockCount; ++i) ASSERT_TRUE(WriteTone(a, CAudioOut::kBlockBytes)) << i;
    EXPECT_FALSE(WriteTone(a, CAudioOut::kBlockBytes));
    EXPECT_EQ(a.GetQueued(), CAudioOut::kBlockCount);
    a.Close();
}

TEST_F(AudioOutTest, WriteRefusals) {
    CAudioOut a;
    uint8_t data[16] = {};
    EXPECT_FALSE(a.Queue(data, 16));  // closed
    a.SetFormat(22050, 16, 1);
    ASSERT_TRUE(a.Open());
    EXPECT_FALSE(a.Queue(nullptr, 16));
    std::vector<uint8_t> tooLong(CAudioOut::kBlockBytes + 1);
    EXPECT_FALSE(a.Queue(tooLong.data(), CAudioOut::kBlockBytes + 1));
    EXPECT_EQ(a.GetQueued(), 0);
    a.Close();
}

TEST_F(AudioOutTest, QueuedCountFollowsTheDoneReportsInOrder) {
    for (uint16_t bits : {8, 16, 24, 32}) {
        CAudioOut a;
        DoneRecorder::Attach(a);
        a.SetFormat(8000, bits, 1);
        ASSERT_TRUE(a.Open()) << bits;
        const uint32_t bytes = 80u * (bits / 8);  // 10 ms each
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(WriteTone(a, bytes, 0x20));
        EXPECT_LE(a.GetQueued(), 5);
        ASSERT_TRUE(DoneRecorder::WaitFor(5)) << bits;
        const auto reports = DoneRecorder::Take();
        ASSERT_EQ(reports.size(), 5u);
        // A report never comes before its block has played.
        for (size_t i = 0; i < 5; ++i) EXPECT_GE(reports[i], i + 1);
        EXPECT_EQ(a.PlayedBlocks(), 5u);
        EXPECT_EQ(a.GetQueued(), 0);
        EXPECT_TRUE(a.Close());
    }
}

TEST_F(AudioOutTest, ResetReportsDroppedBlocksBeforeReturning) {
    CAudioOut a;
    DoneRecorder::Attach(a);
    a.SetFormat(22050, 16, 1);
    ASSERT_TRUE(a.Open());
    // Three full blocks: almost two seconds of sound each.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(WriteTone(a, CAudioOut::kBlockBytes));
    EXPECT_EQ(a.GetQueued(), 3);
    {
        std::lock_guard<std::recursive_mutex> audio(a.AudioLock());
        DoneRecorder::resetFlag = true;
    }
    EXPECT_TRUE(a.Reset());
    DoneRecorder::resetFlag = false;
    const auto reports = DoneRecorder::Take();
    ASSERT_EQ(reports.size(), 3u);
    // Completions of the reset do not lower the count.
    EXPECT_EQ(a.GetQueued(), 3);
    EXPECT_TRUE(a.Close());
    EXPECT_EQ(a.GetQueued(), 0);
    EXPECT_FALSE(a.Reset());
}

// Closes the output on the first report it gets, and counts every report.
struct CloseOnReport {
    static inline std::atomic<int> reports{0};
    static void Proc(void* context) {
        if (reports.fetch_add(1) == 0) static_cast<CAudioOut*>(context)->Close();
    }
};

TEST_F(AudioOutTest, NoReportsWithoutCallbackOrAfterClose) {
    CAudioOut a;
    a.SetFormat(8000, 16, 1);
    ASSERT_TRUE(a.Open());
    // Blocks of five seconds each: all still waiting when they are dropped.
    auto queueThree = [&] {
        for (int i = 0; i < 3; ++i) {
            if (!WriteTone(a, CAudioOut::kBlockBytes)) return false;
        }
        return true;
    };
    ASSERT_TRUE(queueThree());
    // Without a callback the drops are reported to no one.
    EXPECT_TRUE(a.Reset());
    // The first drop's report closes the output: the two after it come
    // after the close and go nowhere.
    ASSERT_TRUE(queueThree());
    CloseOnReport::reports = 0;
    a.SetDoneCallback(&CloseOnReport::Proc, &a);
    EXPECT_TRUE(a.Reset());
    EXPECT_EQ(CloseOnReport::reports.load(), 1);
    EXPECT_FALSE(a.IsOpen());
    EXPECT_FALSE(a.Reset());
    EXPECT_EQ(CloseOnReport::reports.load(), 1);
}

}  // namespace
