// The shared library's exports when allocations fail: no exception reaches
// the host; each export gives its failure result. The test program replaces
// the global allocation functions, which the library takes from it.
#include <gtest/gtest.h>
#include <kestrova/dunmoro_api.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Allocations of at least this many bytes fail (0: none do).
std::atomic<size_t> g_failFrom{0};

bool Fails(size_t size) {
    const size_t from = g_failFrom.load(std::memory_order_relaxed);
    return from != 0 && size >= from;
}

void* Allocate(size_t size) noexcept { return Fails(size) ? nullptr : std::malloc(size == 0 ? 1 : size); }

void* AllocateOrThrow(size_t size) {
    void* p = Allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(size_t size) { return AllocateOrThrow(size); }
void* operator new[](size_t size) { return AllocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

constexpr size_t kTimerGopBytes = 12582912;

TEST(CoreExportAlloc, FailedAllocationsGiveTheExportsFailureResults) {
    // Nothing can be had: the player itself cannot be built. (First in the
    // process: no export has built it yet.)
    g_failFrom = 1;
    const int32_t state = zTellStatusType();
    const uint32_t screens = zTellScreenNum();
    const bool started = zInit(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    const bool posted = zPlayMSG(kCmdPlay, 0, 0, 0, "text");
    g_failFrom = 0;
    EXPECT_EQ(state, kStateIdle);
    EXPECT_EQ(screens, 0xFFFFFFFFu);
    EXPECT_FALSE(started);
    EXPECT_FALSE(posted);

    // Only the timers' GOP buffer cannot be had: the player starts; only
    // pausing and the fast modes would be refused.
    g_failFrom = kTimerGopBytes;
    const bool startedWithoutTimerGop = zInit(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    g_failFrom = 0;
    EXPECT_TRUE(startedWithoutTimerGop);
    EXPECT_EQ(zTellStatusType(), kStateIdle);
    EXPECT_TRUE(zRelease());
}

}  // namespace
