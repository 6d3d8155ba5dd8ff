#include <atomic>
#include <chrono>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/event.h"
#include "platform/file64.h"
#include "platform/media_timer.h"
#include "platform/sleep.h"
#include "platform/thread.h"

using namespace platform;

TEST(Event, ManualStaysSetAutoClears) {
    Event manual(true);
    Event autoReset(false);
    EXPECT_FALSE(manual.WaitFor(1));
    manual.Set();
    autoReset.Set();
    EXPECT_TRUE(manual.WaitFor(0));
    EXPECT_TRUE(manual.WaitFor(0));
    EXPECT_TRUE(autoReset.WaitFor(0));
    EXPECT_FALSE(autoReset.WaitFor(0));
    manual.Reset();
    EXPECT_FALSE(manual.IsSet());
}

TEST(Thread, TimedJoinLeavesSlowThreadOwned) {
    Event release(true);
    std::atomic<bool> ran{false};
    {
        Thread t;
        ASSERT_TRUE(t.Start([&] {
            release.Wait();
            ran = true;
        }));
        EXPECT_FALSE(t.Start([] {}));  // still busy
        EXPECT_FALSE(t.JoinFor(20));
        EXPECT_FALSE(t.IsFinished());
        release.Set();
        EXPECT_TRUE(t.JoinFor(5000));
        EXPECT_TRUE(ran);
        EXPECT_TRUE(t.Start([] {}));  // reusable once ended
    }  // destructor joins the second run
}

TEST(MediaTimer, FiresAndKillsIncludingFromInsideCallback) {
    // What the callbacks touch outlives the timer, which joins their threads.
    std::atomic<uint32_t> selfId{0};
    std::atomic<int> selfCount{0};
    Event killed(true);
    MediaTimer timer;
    std::atomic<int> count{0};
    uint32_t id = timer.Start(5, [&] { ++count; });
    ASSERT_NE(id, 0u);
    while (count < 3) SleepMs(1);
    EXPECT_TRUE(timer.Kill(id));
    const int after = count;
    SleepMs(30);
    EXPECT_EQ(count, after);
    EXPECT_FALSE(timer.Kill(id));

    selfId = timer.Start(2, [&] {
        if (++selfCount == 2) {
            while (selfId == 0) SleepMs(1);
            timer.Kill(selfId);
            killed.Set();
        }
    });
    ASSERT_TRUE(killed.WaitFor(5000));
    SleepMs(20);
    EXPECT_EQ(selfCount, 2);
    EXPECT_EQ(timer.ActiveCount(), 0);
    EXPECT_EQ(timer.Start(0, [] {}), 0u);
}

TEST(File, ReadWriteSeekAcrossFourGigabytes) {
    std::string path = testing::TempDir() + "/platform_file_test.bin";
    File f;
    ASSERT_TRUE(f.Open(path, File::Mode::CreateTruncate));
    const int64_t far = (int64_t{5} << 30) + 3;  // sparse, beyond 32 bits
    ASSERT_TRUE(f.Seek(far));
    ASSERT_TRUE(f.Write("abc", 3));
    EXPECT_EQ(f.Size(), far + 3);
    char buf[8] = {};
    EXPECT_EQ(f.ReadAt(far + 1, buf, 8), 2);
    EXPECT_EQ(std::string(buf, 2), "bc");
    ASSERT_TRUE(f.Truncate(10));
    EXPECT_EQ(f.Size(), 10);
    f.Close();
    unlink(path.c_str());

    File dir;
    EXPECT_FALSE(dir.Open(testing::TempDir(), File::Mode::Read));
    EXPECT_FALSE(dir.Open(testing::TempDir() + "/no/such/file", File::Mode::Read));
}

// One read into two places: every byte lands where a plain read at the same
// offset would put it, and the count is short only at the end of the file.
TEST(File, ReadAtTwoPartsFillsBothInOrder) {
    const std::string path = testing::TempDir() + "/platform_two_parts.bin";
    File f;
    ASSERT_TRUE(f.Open(path, File::Mode::CreateTruncate));
    ASSERT_TRUE(f.Write("0123456789", 10));
    struct Case {
        int64_t offset;
        size_t first, second;
        int64_t got;
        const char* a;
        const char* b;
    } cases[] = {
        {0, 4, 3, 7, "0123", "456"},
        {2, 5, 3, 8, "23456", "789"},   // ends with the file
        {4, 4, 4, 6, "4567", "89"},     // ends in the second part
        {7, 5, 2, 3, "789", ""},        // ends in the first part
        {10, 2, 2, 0, "", ""},          // at the end
        {3, 0, 4, 4, "", "3456"},       // nothing in the first part
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        char a[16] = {}, b[16] = {};
        EXPECT_EQ(f.ReadAtTwoParts(c.offset, a, c.first, b, c.second), c.got);
        EXPECT_STREQ(a, c.a);
        EXPECT_STREQ(b, c.b);
    }
    char a[4], b[4];
    EXPECT_EQ(f.ReadAtTwoParts(-1, a, 4, b, 4), -1);
    f.Close();
    EXPECT_EQ(f.ReadAtTwoParts(0, a, 4, b, 4), -1);
    unlink(path.c_str());
}
