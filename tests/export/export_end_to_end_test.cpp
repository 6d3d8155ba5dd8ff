// From a recording to a raw copy, driven as the desktop program drives it:
// the playback library extracts a unit range on its extract thread, the host's
// extract callback feeds the GOPs into an export job of the clip export
// library (bound with dlopen), and the copy then opens in the player.
#include <gtest/gtest.h>

#include <kestrova/dunmoro_api.h>
#include <kestrova/fm_data.h>
#include <kestrova/telvask_api.h>
#include <platform/event.h>

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#define EXPORTTEST_NO_CODEC
#include "export_test_util.h"

namespace {

struct Telvask {
    void* lib = nullptr;
    decltype(&zExtractPre) pre = nullptr;
    decltype(&zExtractWrite) write = nullptr;
    decltype(&zExtractFin) fin = nullptr;
    decltype(&zIsExtractOpened) opened = nullptr;
} g_tv;

struct Host {
    std::mutex lock;
    std::string dataPath, indexPath;
    std::vector<uint8_t> copied;  // the GOP bytes as handed over
    int gops = 0, refusedWrites = 0, indexRecords = 0, finalStage = 0;
    bool preFailed = false;
    platform::Event done{true, false};
    platform::Event status{true, false};
    std::atomic<uint32_t> lastStatus{0};
    // While set, the first GOP waits for `release` (holding tells it is there).
    std::atomic<bool> hold{false};
    platform::Event holding{true, false};
    platform::Event release{true, false};
} g_host;

// The desktop program's extract callback in short.
void OnExtract(int32_t stage, uint32_t, const uint8_t* data, uint32_t len, fmData* info) {
    if (stage == 1 && g_host.hold.exchange(false)) {
        g_host.holding.Set();
        g_host.release.Wait();
    }
    std::lock_guard<std::mutex> g(g_host.lock);
    switch (stage) {
        case 1:
            if (!g_tv.opened()) {
                EXTRACT_PARAM p = exporttest::RawParam(*info, g_host.dataPath, g_host.indexPath);
                if (!g_tv.pre(p)) {
                    g_host.preFailed = true;
                    return;
                }
            }
            if (g_tv.write(1, data, len, info) != 0) ++g_host.refusedWrites;
            g_host.copied.insert(g_host.copied.end(), data, data + len);
            ++g_host.gops;
            break;
        case 0:
            ++g_host.indexRecords;
            EXPECT_EQ(g_tv.write(0, data, len, nullptr), 1);  // the copy writes its own index
            break;
        default:
            if (g_tv.opened()) g_tv.fin();
            g_host.finalStage = stage;
            g_host.done.Set();
            break;
    }
}

void OnStatus(uint32_t code, uint32_t) {
    g_host.lastStatus.store(code);
    g_host.status.Set();
}

class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_tv.lib = dlopen(TELVASK_SO, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        ASSERT_NE(g_tv.lib, nullptr) << dlerror();
        g_tv.pre = reinterpret_cast<decltype(&zExtractPre)>(dlsym(g_tv.lib, "zExtractPre"));
        g_tv.write = reinterpret_cast<decltype(&zExtractWrite)>(dlsym(g_tv.lib, "zExtractWrite"));
        g_tv.fin = reinterpret_cast<decltype(&zExtractFin)>(dlsym(g_tv.lib, "zExtractFin"));
        g_tv.opened = reinterpret_cast<decltype(&zIsExtractOpened)>(dlsym(g_tv.lib, "zIsExtractOpened"));
        ASSERT_TRUE(zInit(0, OnStatus, nullptr, nullptr, nullptr, OnExtract, nullptr));
    }
    static void TearDownTestSuite() {
        zRelease();
        if (g_tv.lib) dlclose(g_tv.lib);
    }
    // Close through the command thread, as the host does, and wait for it.
    static void CloseRecording() {
        g_host.status.Reset();
        zPlayMSG(kCmdClose, 0, 0, 0, nullptr);
        ASSERT_TRUE(g_host.status.WaitFor(30000));
    }
};

TEST_F(EndToEnd, UnitRangeCopiedIntoARawCopyThatOpensAgain) {
    const dvrgen::Manifest m =
        dvrgen::EnsureFixture(exporttest::SmallRecipe(260), KESTROVA_FIXTURE_DIR, "export_e2e260");
    exporttest::TempDir dir("e2e");
    g_host.dataPath = dir.File("copy.dvr");
    g_host.indexPath = dir.File("copy.inx");

    ASSERT_TRUE(zOpen(kSourceFilePair, m.dvrPath.c_str(), m.inxPath.c_str(), 0, 0));
    constexpr uint32_t kFirst = 3, kLast = 252;  // units; GOPs 3..251 are copied
    idxData first{}, last{};
    ASSERT_TRUE(zTellTimeInxUnit(kFirst, &first));
    ASSERT_TRUE(zTellTimeInxUnit(kLast, &last));
    EXPECT_EQ(zStartExtract(static_cast<uint32_t>(first.gopOffset), static_cast<uint32_t>(first.gopOffset >> 32),
                            static_cast<uint32_t>(last.gopOffset), static_cast<uint32_t>(last.gopOffset >> 32)),
              0);
    ASSERT_TRUE(g_host.done.WaitFor(120000));
    CloseRecording();

    {
        std::lock_guard<std::mutex> g(g_host.lock);
        EXPECT_FALSE(g_host.preFailed);
        EXPECT_EQ(g_host.finalStage, 2);
        EXPECT_EQ(g_host.gops, static_cast<int>(kLast - kFirst));
        EXPECT_EQ(g_host.refusedWrites, 0);
        EXPECT_EQ(g_host.indexRecords, static_cast<int>(kLast - kFirst + 1) + 1);
    }
    EXPECT_FALSE(g_tv.opened());

    // The copy holds exactly the range's bytes.
    const std::vector<uint8_t> source = exporttest::ReadFileBytes(m.dvrPath);
    const std::vector<uint8_t> copy = exporttest::ReadFileBytes(g_host.dataPath);
    ASSERT_EQ(copy.size(), last.gopOffset - first.gopOffset);
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), source.begin() + static_cast<long>(first.gopOffset)));
    EXPECT_EQ(copy, g_host.copied);

    // And it opens in the player with an index of units 1, 121, 241 and the closing unit.
    ASSERT_TRUE(zOpen(kSourceFilePair, g_host.dataPath.c_str(), g_host.indexPath.c_str(), 0, 0));
    EXPECT_EQ(zTellTotalLen(), copy.size());
    EXPECT_EQ(zTellBegTime(), first.time);
    EXPECT_EQ(zTellEndTime(), m.gops[kLast - 2].time);  // the last GOP copied
    idxHd hd{};
    ASSERT_TRUE(zTellTimeInxHd(&hd));
    EXPECT_EQ(hd.magic, kIndexMagic);
    EXPECT_EQ(hd.firstUnit, 1u);
    EXPECT_EQ(hd.lastUnit, 4u);
    const uint32_t gopsWithUnit[] = {0, 120, 240};
    for (uint32_t u = 0; u < 3; ++u) {
        idxData unit{};
        ASSERT_TRUE(zTellTimeInxUnit(u + 1, &unit));
        const auto& gop = m.gops[kFirst - 1 + gopsWithUnit[u]];
        EXPECT_EQ(unit.gopOffset, gop.fileOffset - first.gopOffset) << u;
        EXPECT_EQ(unit.time, gop.time);
    }
    idxData closing{};
    ASSERT_TRUE(zTellTimeInxUnit(4, &closing));
    EXPECT_EQ(closing.gopOffset, copy.size());
    EXPECT_EQ(zTellScreenNum(), 4u);
    CloseRecording();
}

TEST_F(EndToEnd, ReleaseEndsARunningExtraction) {
    const dvrgen::Manifest m =
        dvrgen::EnsureFixture(exporttest::SmallRecipe(260), KESTROVA_FIXTURE_DIR, "export_e2e260");
    exporttest::TempDir dir("e2e_release");
    {
        std::lock_guard<std::mutex> g(g_host.lock);
        g_host.dataPath = dir.File("copy.dvr");
        g_host.indexPath = dir.File("copy.inx");
        g_host.finalStage = 0;
        g_host.done.Reset();
    }
    ASSERT_TRUE(zOpen(kSourceFilePair, m.dvrPath.c_str(), m.inxPath.c_str(), 0, 0));
    idxData first{}, last{};
    ASSERT_TRUE(zTellTimeInxUnit(1, &first));
    ASSERT_TRUE(zTellTimeInxUnit(261, &last));
    g_host.holding.Reset();
    g_host.release.Reset();
    g_host.hold.store(true);
    ASSERT_EQ(zStartExtract(0, 0, static_cast<uint32_t>(last.gopOffset), 0), 0);
    ASSERT_TRUE(g_host.holding.WaitFor(60000));
    // A second start while one runs is refused.
    EXPECT_EQ(zStartExtract(0, 0, static_cast<uint32_t>(last.gopOffset), 0), -1);
    // Closing the recording leaves the extraction to its own copy.
    CloseRecording();
    EXPECT_EQ(zStartExtract(0, 0, static_cast<uint32_t>(last.gopOffset), 0), -1);
    g_host.release.Set();
    // zRelease returns only when the extraction can no longer call back: by
    // then its final stage has been delivered.
    zRelease();
    {
        std::lock_guard<std::mutex> g(g_host.lock);
        EXPECT_TRUE(g_host.finalStage == 2 || g_host.finalStage == 3) << g_host.finalStage;
    }
    EXPECT_FALSE(g_tv.opened());
    ASSERT_TRUE(zInit(0, OnStatus, nullptr, nullptr, nullptr, OnExtract, nullptr));
}

}  // namespace
