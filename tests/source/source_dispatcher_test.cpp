// The dispatcher: forwarding, answers with nothing open, and the device
// detect and watch threads over a fake medium.
#include <gtest/gtest.h>
#include <platform/event.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "message_log.h"
#include "source/source_dispatcher.h"
#include "source_test_util.h"

using srctest::MessageLog;

namespace {

// Upper bound on waiting for a callback, in milliseconds.
constexpr uint32_t kWaitMs = 20000;  // bound for a callback that must come; never reached when all is well

struct DeviceCall {
    uint32_t type;
    std::string path;  // "(null)" for a null path
    uint32_t state;
};

// File-scope state, because the device callback is a plain function pointer with no context
// argument. SetUp clears it for each test.
std::mutex g_callsMutex;
std::vector<DeviceCall> g_calls;
platform::Event g_callArrived(false, false);

// The lock is released before the event is set, so a woken waiter can take it straight away.
void OnDevice(uint32_t type, const char* path, uint32_t state) {
    {
        std::lock_guard<std::mutex> g(g_callsMutex);
        g_calls.push_back({type, path ? path : "(null)", state});
    }
    g_callArrived.Set();
}

// Returns a copy, so callers can look at it while callbacks keep arriving.
std::vector<DeviceCall> Calls() {
    std::lock_guard<std::mutex> g(g_callsMutex);
    return g_calls;
}

// A medium that appears after a few polls and can be pulled.
class FakeMedium : public CNoMediumSource {
public:
    // Counts FindMedium calls.
    std::atomic<int> findCalls{0};
    // FindMedium fails until its call count reaches this value: 2 finds the medium on the second
    // call, 1 on the first.
    std::atomic<int> foundAfter{2};
    std::atomic<bool> openSucceeds{true};
    std::atomic<bool> present{true};
    std::atomic<bool> open{false};
    // Counts IsPresent polls by the watch thread.
    std::atomic<int> presentCalls{0};
    // The data, time, event and quick index paths last given to OpenMedium.
    std::string opened[4];

    bool FindMedium(char (&d)[dunmoro::kSourcePathSize], char (&t)[dunmoro::kSourcePathSize],
                    char (&e)[dunmoro::kSourcePathSize], char (&q)[dunmoro::kSourcePathSize]) override {
        if (++findCalls < foundAfter.load()) return false;
        dunmoro::StorePath(d, "/dev/fake0");
        dunmoro::StorePath(t, "/fake/timeindex");
        dunmoro::StorePath(e, "/fake/eventindex");
        dunmoro::StorePath(q, "/fake/quickindex");
        return true;
    }
    int32_t OpenMedium(const char* d, const char* t, const char* e, const char* q) override {
        opened[0] = d;
        opened[1] = t;
        opened[2] = e;
        opened[3] = q;
        if (!openSucceeds) return -1;
        open = true;
        return 0;
    }
    bool IsPresent() override {
        ++presentCalls;
        return present.load();
    }
    bool IsOpen() const override { return open; }
    int32_t Close() override {
        open = false;
        return 0;
    }
    // 4096 while open, -1 when closed.
    int64_t GetTotalLength() const override { return open ? 4096 : -1; }
    bool ReadEventIndexHeader(idxHd* out) override {
        if (!open) return false;
        *out = idxHd{kIndexMagic, 1, 7, 1};
        return true;
    }
};

class DispatcherTest : public ::testing::Test {
protected:
    // The globals outlive each test, so calls and a pending signal from an earlier test are
    // dropped here.
    void SetUp() override {
        std::lock_guard<std::mutex> g(g_callsMutex);
        g_calls.clear();
        g_callArrived.Reset();
    }

    // Loops because one signal can stand for several calls. It returns false only after a wait of
    // kWaitMs times out with fewer than n calls recorded.
    bool WaitForCalls(size_t n) {
        for (;;) {
            if (Calls().size() >= n) return true;
            if (!g_callArrived.WaitFor(kWaitMs)) return Calls().size() >= n;
        }
    }

    srctest::TempDir dir;
    MessageLog log;
    CSourceDispatcher disp;
};

// With nothing open, reads answer -3, lengths and positions UINT64_MAX, and times 0xFFFFFFFF. Only
// Seek and Close send messages, and Close answers -1 each time.
TEST_F(DispatcherTest, AnswersWithNothingOpen) {
    EXPECT_EQ(disp.GetSourceType(), -1);
    std::vector<uint8_t> buf(4096);
    int64_t len = 4096;
    EXPECT_EQ(disp.ReadNextGop(buf.data(), len), -3);
    EXPECT_EQ(disp.ReadPrevGop(buf.data(), len), -3);
    EXPECT_EQ(disp.SkipAndReadNextGop(1, buf.data(), len), -3);
    EXPECT_EQ(disp.SkipAndReadPrevGop(1, buf.data(), len), -3);
    EXPECT_EQ(disp.GetTotalLength(), UINT64_MAX);
    EXPECT_EQ(disp.GetPosition(), UINT64_MAX);
    EXPECT_EQ(disp.GetBeginTime(), 0xFFFFFFFFu);
    EXPECT_EQ(disp.GetEndTime(), 0xFFFFFFFFu);
    EXPECT_EQ(disp.GetChannelCount(), -1);
    EXPECT_EQ(disp.GetGopVersion(), -1);
    char car[16];
    EXPECT_EQ(disp.GetCarId(car), -1);
    idxHd hd;
    idxData u;
    uint8_t quick[128];
    EXPECT_FALSE(disp.ReadTimeIndexHeader(&hd));
    EXPECT_FALSE(disp.ReadTimeIndexUnit(1, &u));
    EXPECT_FALSE(disp.ReadEventIndexHeader(&hd));
    EXPECT_FALSE(disp.ReadEventIndexUnit(1, &u));
    EXPECT_FALSE(disp.ReadQuickIndexHeader(quick));
    EXPECT_FALSE(disp.ReadQuickIndexUnit(1, quick));
    EXPECT_EQ(disp.StartExtract(0, 512, [](int32_t, uint32_t, const uint8_t*, uint32_t) {}), -1);
    EXPECT_EQ(disp.StopExtract(), 0);
    EXPECT_TRUE(MessageLog::Take().empty());

    EXPECT_EQ(disp.Seek(0), -1);
    EXPECT_EQ(disp.Close(), -1);
    EXPECT_EQ(disp.Close(), -1);
    EXPECT_EQ(MessageLog::TakeCodes(), (std::vector<uint32_t>{kMessagePositionNothingOpen, kMessageCloseNothingOpen, kMessageCloseNothingOpen}));
}

// Type 3 is accepted by OpenEx but stores no source type; types 0 and 4 and the other Ex calls are
// refused without any message.
TEST_F(DispatcherTest, PlaceholdersForTypesWithoutBackEnd) {
    const uint32_t words[19] = {};
    EXPECT_EQ(disp.OpenEx(3, words, 19), 0);
    EXPECT_EQ(disp.GetSourceType(), -1);  // stores nothing
    EXPECT_EQ(disp.OpenEx(0, words, 19), -1);
    EXPECT_EQ(disp.OpenEx(4, words, 19), -1);
    EXPECT_EQ(disp.StartEx(), -1);
    EXPECT_EQ(disp.StopEx(), -1);
    uint32_t a = 0, b = 0, c = 0;
    EXPECT_EQ(disp.ReadEx(nullptr, &a, &b, &c), -3);
    EXPECT_EQ(disp.Download(1, 2, 3, 4), -1);
    disp.StopDownload();
    EXPECT_TRUE(MessageLog::Take().empty());
}

TEST_F(DispatcherTest, FilePairForwardsAndCloses) {
    // Each brace gives gopLen, version, time and tag, so the two GOPs sit at times 50 and 51 and
    // the end time is 52.
    const srctest::HandPair p = srctest::BuildPair(dir.File("rec"), {{1000, 4, 50, 1}, {2000, 4, 51, 2}});
    ASSERT_EQ(disp.Open(0, p.dvr.c_str(), p.inx.c_str(), 0, 0, 0, 0), 0);
    EXPECT_EQ(disp.GetSourceType(), 0);
    EXPECT_EQ(disp.GetTotalLength(), p.dataEnd);
    EXPECT_EQ(disp.GetPosition(), 0u);
    EXPECT_EQ(disp.GetBeginTime(), 50u);
    EXPECT_EQ(disp.GetEndTime(), 52u);
    EXPECT_EQ(disp.GetGopVersion(), 4);
    idxHd hd{};
    EXPECT_TRUE(disp.ReadTimeIndexHeader(&hd));
    EXPECT_EQ(hd.lastUnit, 3u);
    EXPECT_FALSE(disp.ReadEventIndexHeader(&hd));  // the file pair has no event index
    std::vector<uint8_t> buf(1 << 16);
    int64_t len = static_cast<int64_t>(buf.size());
    ASSERT_EQ(disp.ReadNextGop(buf.data(), len), 0);
    EXPECT_EQ(buf[40], 1);
    len = static_cast<int64_t>(buf.size());
    ASSERT_EQ(disp.ReadNextGop(buf.data(), len), 0);
    EXPECT_EQ(buf[40], 2);
    EXPECT_EQ(disp.Seek(static_cast<int64_t>(p.dataEnd) + 1), -1);
    EXPECT_EQ(MessageLog::TakeCodes(), std::vector<uint32_t>{kMessagePositionOutOfRange});

    // A second open of any type is refused and leaves the pair open.
    EXPECT_EQ(disp.Open(0, p.dvr.c_str(), p.inx.c_str(), 0, 0, 0, 0), -1);
    EXPECT_EQ(disp.Open(1, nullptr, nullptr, 0, 0, 0, 0), -1);
    EXPECT_EQ(disp.GetSourceType(), 0);

    EXPECT_EQ(disp.Close(), 0);
    EXPECT_EQ(disp.GetSourceType(), -1);
    EXPECT_EQ(disp.Close(), -1);
    EXPECT_EQ(MessageLog::TakeCodes(), std::vector<uint32_t>{kMessageCloseNothingOpen});
}

TEST_F(DispatcherTest, FailedFileOpenLeavesNothingOpen) {
    EXPECT_EQ(disp.Open(0, dir.File("a.dvr").c_str(), dir.File("a.inx").c_str(), 0, 0, 0, 0), -1);
    EXPECT_EQ(disp.GetSourceType(), -1);
    // Null paths are refused too, and nothing stays open.
    EXPECT_EQ(disp.Open(0, nullptr, nullptr, 0, 0, 0, 0), -1);
    EXPECT_EQ(disp.GetSourceType(), -1);
}

TEST_F(DispatcherTest, OtherTypesRefusedWithoutHoldingTheLock) {
    // Negative types and types above the known ones are all refused.
    for (int32_t type : {3, 4, 5, -1, -7}) EXPECT_EQ(disp.Open(type, "a", "b", 0, 0, 0, 0), -1) << type;
    EXPECT_EQ(disp.GetSourceType(), -1);
    int32_t closeResult = 0;
    // If a refused open left the dispatcher's lock held, this Close on another thread would block
    // and join would never return.
    std::thread other([&] { closeResult = disp.Close(); });
    other.join();
    EXPECT_EQ(closeResult, -1);
    EXPECT_EQ(MessageLog::TakeCodes(), std::vector<uint32_t>{kMessageCloseNothingOpen});
}

// With no medium, a device open starts detection and nothing is reported.
class DispatcherNoMedium : public DispatcherTest, public ::testing::WithParamInterface<int32_t> {};

// Without a medium, a device open still succeeds and keeps its type until Close. Calls are
// forwarded to the closed device back-end, so ReadNextGop answers -1 here, not the -3 given when
// nothing is open.
TEST_P(DispatcherNoMedium, DetectsUntilClosed) {
    const int32_t type = GetParam();
    disp.SetDeviceCallback(&OnDevice);
    ASSERT_EQ(disp.Open(type, "ignored", "ignored", 0, 0, 0, 0), 0);
    EXPECT_EQ(disp.GetSourceType(), type);
    const srctest::HandPair p = srctest::BuildPair(dir.File("rec"), {{1000, 4, 50, 1}});
    EXPECT_EQ(disp.Open(0, p.dvr.c_str(), p.inx.c_str(), 0, 0, 0, 0), -1);
    EXPECT_EQ(disp.GetTotalLength(), UINT64_MAX);  // forwarded to a closed back-end
    std::vector<uint8_t> buf(4096);
    int64_t len = 4096;
    EXPECT_EQ(disp.ReadNextGop(buf.data(), len), -1);
    EXPECT_EQ(disp.Close(), 0);
    EXPECT_EQ(disp.GetSourceType(), -1);
    EXPECT_TRUE(Calls().empty());
    // Detection can start again after a close.
    ASSERT_EQ(disp.Open(type, nullptr, nullptr, 0, 0, 0, 0), 0);
    EXPECT_EQ(disp.Close(), 0);
    EXPECT_TRUE(MessageLog::Take().empty());
}

INSTANTIATE_TEST_SUITE_P(Types, DispatcherNoMedium, ::testing::Values(1, 2));

// Installs the fake as the first device back-end, used for type 1. Since foundAfter is 2, at least
// two searches run before the open.
TEST_F(DispatcherTest, DeviceFoundOpenedAndPulled) {
    auto disk = std::make_unique<FakeMedium>();
    FakeMedium* medium = disk.get();
    ASSERT_TRUE(disp.SetDeviceBackEnds(std::move(disk), nullptr));
    disp.SetDeviceCallback(&OnDevice);
    ASSERT_EQ(disp.Open(1, nullptr, nullptr, 0, 0, 0, 0), 0);
    ASSERT_TRUE(WaitForCalls(1));
    std::vector<DeviceCall> calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].type, 1u);
    EXPECT_EQ(calls[0].path, "/dev/fake0");
    EXPECT_EQ(calls[0].state, kDeviceOpened);
    EXPECT_GE(medium->findCalls.load(), 2);
    EXPECT_EQ(medium->opened[1], "/fake/timeindex");
    EXPECT_EQ(medium->opened[3], "/fake/quickindex");
    EXPECT_EQ(disp.GetTotalLength(), 4096u);
    idxHd hd{};
    EXPECT_TRUE(disp.ReadEventIndexHeader(&hd));
    EXPECT_EQ(hd.lastUnit, 7u);
    // Back-ends cannot be replaced while a device is open.
    EXPECT_FALSE(disp.SetDeviceBackEnds(nullptr, nullptr));  // not while open

    // The watch thread reports the removal with a null path but does not close anything; the
    // source type and the medium's open state stay until the host calls Close.
    medium->present = false;
    ASSERT_TRUE(WaitForCalls(2));
    calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].type, 1u);
    EXPECT_EQ(calls[1].path, "(null)");
    EXPECT_EQ(calls[1].state, kDeviceRemoved);
    EXPECT_EQ(disp.GetSourceType(), 1);  // stays until the host closes
    EXPECT_TRUE(medium->open);

    EXPECT_EQ(disp.Close(), 0);
    EXPECT_FALSE(medium->open);
    EXPECT_EQ(disp.GetSourceType(), -1);
    EXPECT_EQ(Calls().size(), 2u);
}

// The second back-end serves type 2. A failed open is reported, the source type still stays 2, and
// no watch is started.
TEST_F(DispatcherTest, DeviceOpenFailureReported) {
    auto card = std::make_unique<FakeMedium>();
    card->openSucceeds = false;
    card->foundAfter = 1;
    FakeMedium* medium = card.get();
    ASSERT_TRUE(disp.SetDeviceBackEnds(nullptr, std::move(card)));
    disp.SetDeviceCallback(&OnDevice);
    ASSERT_EQ(disp.Open(2, nullptr, nullptr, 0, 0, 0, 0), 0);
    ASSERT_TRUE(WaitForCalls(1));
    const std::vector<DeviceCall> calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].type, 2u);
    EXPECT_EQ(calls[0].path, "/dev/fake0");
    EXPECT_EQ(calls[0].state, kDeviceOpenFailed);
    EXPECT_EQ(disp.GetSourceType(), 2);
    EXPECT_EQ(disp.Close(), 0);
    EXPECT_EQ(disp.GetSourceType(), -1);
    EXPECT_EQ(medium->presentCalls.load(), 0);  // no watch after a failed open
}

// The count is read right after Close returns, so any poll still running would show up as a
// change.
TEST_F(DispatcherTest, CloseWhileWatchingStopsTheThreads) {
    auto disk = std::make_unique<FakeMedium>();
    disk->foundAfter = 1;
    FakeMedium* medium = disk.get();
    ASSERT_TRUE(disp.SetDeviceBackEnds(std::move(disk), nullptr));
    disp.SetDeviceCallback(&OnDevice);
    ASSERT_EQ(disp.Open(1, nullptr, nullptr, 0, 0, 0, 0), 0);
    ASSERT_TRUE(WaitForCalls(1));
    EXPECT_EQ(disp.Close(), 0);
    // Close has joined the watch thread: the medium is asked no more.
    const int polls = medium->presentCalls.load();
    medium->present = false;
    EXPECT_EQ(medium->presentCalls.load(), polls);
    EXPECT_EQ(Calls().size(), 1u);
}

// foundAfter is never reached, so detection is still searching when the dispatcher is destroyed;
// the test passes only if destruction returns.
TEST_F(DispatcherTest, DestroyedWhileDetecting) {
    auto own = std::make_unique<CSourceDispatcher>();
    auto disk = std::make_unique<FakeMedium>();
    disk->foundAfter = 1000000;
    ASSERT_TRUE(own->SetDeviceBackEnds(std::move(disk), nullptr));
    ASSERT_EQ(own->Open(1, nullptr, nullptr, 0, 0, 0, 0), 0);
    own.reset();  // joins the detect thread
}

TEST_F(DispatcherTest, ConcurrentReadersAndSeeks) {
    std::vector<srctest::HandGop> gops;
    // 40 GOPs, with lengths 600 + 97 * i, times from 100 and tags 1..40.
    for (int i = 0; i < 40; ++i) gops.push_back({static_cast<uint32_t>(600 + 97 * i), 4, 100u + i, static_cast<uint8_t>(i + 1)});
    const srctest::HandPair p = srctest::BuildPair(dir.File("rec"), gops);
    ASSERT_EQ(disp.Open(0, p.dvr.c_str(), p.inx.c_str(), 0, 0, 0, 0), 0);
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    // Thread 0 reads forwards and thread 1 backwards; thread 2 reads forwards and seeks on every
    // seventh turn. A thread that reaches the end seeks to 0. The shared position interleaves
    // freely, so only the integrity of each delivered GOP is checked.
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            std::vector<uint8_t> buf(1 << 16);
            for (int i = 0; i < 300; ++i) {
                int64_t len = static_cast<int64_t>(buf.size());
                const int32_t rc = (t == 1) ? disp.ReadPrevGop(buf.data(), len) : disp.ReadNextGop(buf.data(), len);
                // A delivered GOP must start with the magic word and carry a tag from 1 to 40.
                if (rc == kSourceOk && (srctest::Get32(buf.data()) != 0x1FFu || buf[40] == 0 || buf[40] > 40)) bad = true;
                if (t == 2 && i % 7 == 0) disp.Seek(static_cast<int64_t>(p.offsets[i % 40]));
                if (rc == kSourceEnd) disp.Seek(0);
                disp.GetPosition();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(bad);
    EXPECT_EQ(disp.Close(), 0);
}

}  // namespace
