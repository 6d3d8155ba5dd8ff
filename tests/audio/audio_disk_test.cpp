// Plays a tone through SDL's disk driver and reads back what reached the
// "device": the samples at the set gain, saturated, in order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "audio/audio_out.h"

namespace {

std::mutex g_lock;
std::condition_variable g_cv;
int g_done = 0;

void OnDone(void*) {
    std::lock_guard<std::mutex> l(g_lock);
    ++g_done;
    g_cv.notify_all();
}

TEST(AudioDisk, ToneReachesTheDeviceAtTheSetGain) {
    char dir[] = "/tmp/kestrova_audio_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);  // no real-time pacing needed

    // Never zero, so the tone's start is found behind the leading silence.
    std::vector<int16_t> tone(2205);
    for (size_t i = 0; i < tone.size(); ++i) {
        const int tri = static_cast<int>(i * 613 % 40000) - 20000;
        tone[i] = static_cast<int16_t>(tri == 0 ? 7 : tri);
    }
    const float gain = 1.75f;

    {
        CAudioOut a;
        a.SetDoneCallback(&OnDone, nullptr);
        ASSERT_TRUE(a.SetFormat(22050, 16, 1));
        ASSERT_TRUE(a.SetGain(gain));
        ASSERT_TRUE(a.Open());
        // Two blocks, as the play thread cuts a GOP's sound.
        const size_t half = tone.size() / 2;
        const std::pair<size_t, size_t> parts[] = {{0, half}, {half, tone.size() - half}};
        for (auto [from, count] : parts) {
            ASSERT_TRUE(a.Queue(reinterpret_cast<const uint8_t*>(tone.data() + from), static_cast<uint32_t>(count * 2)));
        }
        std::unique_lock<std::mutex> l(g_lock);
        ASSERT_TRUE(g_cv.wait_for(l, std::chrono::seconds(30), [] { return g_done >= 2; }));
        l.unlock();
        EXPECT_TRUE(a.Close());
    }

    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in.good());
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> got(bytes.size() / 2);
    std::memcpy(got.data(), bytes.data(), got.size() * 2);
    size_t start = 0;
    while (start < got.size() && got[start] == 0) ++start;
    ASSERT_GE(got.size() - start, tone.size());
    int saturated = 0;
    for (size_t i = 0; i < tone.size(); ++i) {
        double v = tone[i] * static_cast<double>(gain);
        if (v > 32767) v = 32767, ++saturated;
        if (v < -32768) v = -32768, ++saturated;
        ASSERT_EQ(got[start + i], static_cast<int16_t>(v)) << "sample " << i;
    }
    EXPECT_GT(saturated, 0);
    // Silence after the tone.
    for (size_t i = start + tone.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0);

    std::remove(file.c_str());
    rmdir(dir);
}

}  // namespace
