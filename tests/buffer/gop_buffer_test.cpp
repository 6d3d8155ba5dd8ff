// Ring semantics and misuse of the two-slot GOP buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "buffer/gop_buffer.h"

namespace {

using dunmoro::kGopBufferSize;

// A GOP whose bytes say which one it is.
std::vector<uint8_t> Gop(int id, uint32_t length = 1000) {
    // Byte i of GOP id is id*31+i cut to eight bits (id 1 starts 31, 32, 33), so a slot's bytes
    // can be compared against a GOP rebuilt from its id.
    std::vector<uint8_t> g(length);
    for (uint32_t i = 0; i < length; ++i) g[i] = static_cast<uint8_t>(id * 31 + i);
    return g;
}

// One step of a script: an operation, its expected result, and the expected
// slot states, queries and next GOP afterwards.
struct Step {
    std::string op;  // "put N", "mark M", "take", "release", "reset", "alloc", "free"
    int result;      // bool result (0/1), or -1 when the operation answers nothing
    // Expected SlotState of slots 0 and 1: -2 free, -1 released after reading, 0 holding a GOP, or
    // the number a mark was stored with.
    int state0, state1;
    bool empty, full;
    // FilledCount counts GOPs only: a lone mark leaves it 0 while empty is already false.
    int filled;
    int takeId;  // id of the GOP at the read index; 0: empty; -1 a mark
};

struct Script {
    const char* name;
    std::vector<Step> steps;
};

// Each Script runs against one freshly allocated buffer that all its steps share in order.
class GopBufferScript : public ::testing::TestWithParam<Script> {};

TEST_P(GopBufferScript, StatesFollowTheRing) {
    CGopBuffer buf;
    buf.AllocRaw();
    for (size_t n = 0; n < GetParam().steps.size(); ++n) {
        const Step& s = GetParam().steps[n];
        SCOPED_TRACE("step " + std::to_string(n) + ": " + s.op);
        // Put, reset and alloc answer nothing, so their rows expect this default of -1.
        int result = -1;
        // rfind(prefix, 0) == 0 tests that op starts with the prefix; the number after it is the
        // GOP id or the mark value.
        if (s.op.rfind("put ", 0) == 0) {
            // The default length of 1000 matches the GOP that the Peek check rebuilds from takeId.
            const auto g = Gop(std::stoi(s.op.substr(4)));
            buf.Put(g.data(), static_cast<uint32_t>(g.size()));
        } else if (s.op.rfind("mark ", 0) == 0) {
            result = buf.Mark(std::stoi(s.op.substr(5))) ? 1 : 0;
        } else if (s.op == "release") {
            result = buf.Release() ? 1 : 0;
        } else if (s.op == "reset") {
            buf.Reset();
        } else if (s.op == "alloc") {
            buf.AllocRaw();
        } else if (s.op == "free") {
            result = buf.FreeRaw() ? 1 : 0;
        } else {
            // FAIL returns from the test, so a mistyped op stops the script instead of checking
            // states after an unknown step.
            FAIL() << "bad op";
        }
        EXPECT_EQ(result, s.result);
        EXPECT_EQ(buf.SlotState(0), s.state0);
        EXPECT_EQ(buf.SlotState(1), s.state1);
        EXPECT_EQ(buf.IsEmpty(), s.empty);
        EXPECT_EQ(buf.IsFull(), s.full);
        EXPECT_EQ(buf.FilledCount(), s.filled);
        RawGopSlot next{};
        // Peek runs after every step, so it must leave the buffer as the next row expects; it
        // fills next with the slot at the read index.
        const bool any = buf.Peek(&next);
        if (s.takeId == 0) {
            EXPECT_FALSE(any);
        } else if (s.takeId < 0) {
            ASSERT_TRUE(any);
            // A mark's bytes are whatever the slot held before, so only its state of 1 or more is
            // checked.
            EXPECT_GE(next.state, 1);
        } else {
            ASSERT_TRUE(any);
            EXPECT_EQ(next.state, 0);
            const auto g = Gop(s.takeId);
            ASSERT_EQ(next.length, g.size());
            EXPECT_EQ(0, std::memcmp(next.data, g.data(), g.size()));
        }
    }
}

// Rows read: op, result, state of slot 0 and 1, empty, full, filled count, id at the read index.
// In fill_and_drain puts 1 and 2 fill both slots, so put 3 is dropped; the first release sets slot
// 0 to -1 and moves reading to GOP 2, and the next put 3 reuses slot 0. In mark_on_empty a mark on
// an empty ring is stored but answers 0, and with a GOP and a mark in the slots IsFull stays false
// while puts and marks are refused. In wraps_round, once drained, put 2 lands in slot 0 again.
INSTANTIATE_TEST_SUITE_P(
    Ring, GopBufferScript,
    ::testing::Values(
        Script{"fill_and_drain",
               {{"put 1", -1, 0, -2, false, false, 1, 1},
                {"put 2", -1, 0, 0, false, true, 2, 1},
                {"put 3", -1, 0, 0, false, true, 2, 1},  // full: nothing stored
                {"release", 1, -1, 0, false, false, 1, 2},
                {"put 3", -1, 0, 0, false, true, 2, 2},
                {"release", 1, 0, -1, false, false, 1, 3},
                {"release", 1, -1, -1, true, false, 0, 0},
                {"release", 0, -1, -1, true, false, 0, 0}}},
        Script{"mark_on_empty",
               {{"mark 1", 0, 1, -2, false, false, 0, -1},
                {"mark 1", 0, 1, -2, false, false, 0, -1},  // no second mark in a row
                {"put 5", -1, 0, -2, false, false, 1, 5},     // overwrites the mark's slot
                {"mark 2", 1, 0, 2, false, false, 1, 5},
                {"put 6", -1, 0, 2, false, false, 1, 5},      // both slots in use: refused
                {"mark 1", 0, 0, 2, false, false, 1, 5},     // likewise
                {"release", 1, -1, 2, false, false, 0, -1},
                {"put 6", -1, -1, 0, false, false, 1, 6},     // mark at the write index overwritten
                {"release", 1, -1, -1, true, false, 0, 0}}},
        Script{"mark_behind_gop_then_drain",
               {{"put 1", -1, 0, -2, false, false, 1, 1},
                {"mark 1", 1, 0, 1, false, false, 1, 1},
                {"mark 3", 0, 0, 1, false, false, 1, 1},
                {"release", 1, -1, 1, false, false, 0, -1},
                {"release", 1, -1, -2, true, false, 0, 0}}},
        Script{"bad_marks",
               {{"mark 0", 0, -2, -2, true, false, 0, 0},
                {"mark 4", 0, -2, -2, true, false, 0, 0},
                {"mark -1", 0, -2, -2, true, false, 0, 0}}},
        Script{"reset_drops_gops",
               {{"put 1", -1, 0, -2, false, false, 1, 1},
                {"put 2", -1, 0, 0, false, true, 2, 1},
                {"reset", -1, -2, -2, true, false, 0, 0},
                {"put 7", -1, 0, -2, false, false, 1, 7}}},
        Script{"wraps_round",
               {{"put 1", -1, 0, -2, false, false, 1, 1},
                {"release", 1, -1, -2, true, false, 0, 0},
                {"put 2", -1, 0, -2, false, false, 1, 2},
                {"put 3", -1, 0, 0, false, true, 2, 2},
                {"release", 1, -1, 0, false, false, 1, 3},
                {"put 4", -1, 0, 0, false, true, 2, 3},
                {"release", 1, 0, -1, false, false, 1, 4}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GopBuffer, MarksKeepTheSlotBytesAndFreeOnRelease) {
    CGopBuffer buf;
    buf.AllocRaw();
    const auto g1 = Gop(1, 700), g2 = Gop(2, 900);
    buf.Put(g1.data(), 700);
    buf.Put(g2.data(), 900);
    // Take hands out a pointer to the buffer's own slot, so s0 shows the state and length changes
    // made by the later Release and Mark calls.
    RawGopSlot* s0 = buf.Take();
    ASSERT_NE(s0, nullptr);
    EXPECT_EQ(s0->length, 700u);
    EXPECT_TRUE(buf.Release());
    EXPECT_EQ(s0->state, -1);
    EXPECT_TRUE(buf.Mark(1));  // behind GOP 2, into slot 0
    EXPECT_EQ(s0->state, 1);
    EXPECT_EQ(s0->length, 700u) << "a mark keeps the bytes and length the slot held";
    RawGopSlot* s1 = buf.Take();
    ASSERT_NE(s1, nullptr);
    EXPECT_NE(s1, s0);
    EXPECT_EQ(s1->length, 900u);
    EXPECT_TRUE(buf.Release());
    EXPECT_EQ(s1->state, -1);
    EXPECT_EQ(buf.Take(), s0);  // a consumer may take the mark: stale bytes
    EXPECT_EQ(0, std::memcmp(s0->data, g1.data(), 700));
    EXPECT_TRUE(buf.Release());
    EXPECT_EQ(s0->state, -2) << "a released mark becomes free, not consumed";
    EXPECT_TRUE(buf.IsEmpty());
}

TEST(GopBuffer, PutIntoFullBufferLeavesBothSlots) {
    CGopBuffer buf;
    buf.AllocRaw();
    const auto a = Gop(1, 300), b = Gop(2, 400), c = Gop(3, 500);
    buf.Put(a.data(), 300);
    buf.Put(b.data(), 400);
    ASSERT_TRUE(buf.IsFull());
    // A Put into a full ring drops the new GOP; neither stored GOP is overwritten, as the takes
    // below show.
    buf.Put(c.data(), 500);
    RawGopSlot* first = buf.Take();
    EXPECT_EQ(first->length, 300u);
    EXPECT_EQ(0, std::memcmp(first->data, a.data(), 300));
    buf.Release();
    RawGopSlot* second = buf.Take();
    EXPECT_EQ(second->length, 400u);
    EXPECT_EQ(0, std::memcmp(second->data, b.data(), 400));
}

TEST(GopBuffer, RefusedPutsStoreNothing) {
    CGopBuffer buf;
    buf.AllocRaw();
    // One byte more than kGopBufferSize, the largest length a slot accepts.
    std::vector<uint8_t> big(kGopBufferSize + 1, 0x5A);
    struct Case {
        const char* name;
        const uint8_t* data;
        uint32_t length;
    } cases[] = {
        {"longer than a slot", big.data(), kGopBufferSize + 1},
        {"huge length", big.data(), 0xFFFFFFFFu},
        {"empty", big.data(), 0},
        {"null data", nullptr, 100},
    };
    // Each refused Put must leave the ring empty with nothing to take; the cases share one buffer,
    // so a wrongly stored case would also fail every later case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        buf.Put(c.data, c.length);
        EXPECT_TRUE(buf.IsEmpty());
        EXPECT_EQ(buf.Take(), nullptr);
    }
    // The largest GOP fits.
    buf.Put(big.data(), kGopBufferSize);
    // Exactly kGopBufferSize is stored, so the limit includes its own value.
    EXPECT_EQ(buf.FilledCount(), 1);
    EXPECT_EQ(buf.Take()->length, kGopBufferSize);
    buf.Release();
}

TEST(GopBuffer, EmptyBufferRefusesTakeAndRelease) {
    CGopBuffer buf;  // not even allocated
    EXPECT_TRUE(buf.IsEmpty());
    EXPECT_EQ(buf.Take(), nullptr);
    EXPECT_FALSE(buf.Release());
    EXPECT_EQ(buf.FilledCount(), 0);
    buf.Reset();
    EXPECT_TRUE(buf.IsEmpty());
    EXPECT_EQ(buf.Take(), nullptr);
    // FreeRaw answers true on a buffer that holds nothing, even one never allocated and even twice
    // in a row.
    EXPECT_TRUE(buf.FreeRaw());
    EXPECT_TRUE(buf.FreeRaw());
}

TEST(GopBuffer, PutBeforeAllocOrAfterFreeStoresNothing) {
    CGopBuffer buf;
    const auto g = Gop(1, 200);
    // Before AllocRaw, Put stores nothing.
    buf.Put(g.data(), 200);
    EXPECT_TRUE(buf.IsEmpty());
    buf.AllocRaw();
    buf.Put(g.data(), 200);
    EXPECT_EQ(buf.FilledCount(), 1);
    // FreeRaw with no slot taken drops the stored GOP, and later puts are refused until the next
    // AllocRaw.
    EXPECT_TRUE(buf.FreeRaw());
    EXPECT_TRUE(buf.IsEmpty());
    buf.Put(g.data(), 200);
    EXPECT_TRUE(buf.IsEmpty());
}

TEST(GopBuffer, HeldSlotIsNeitherFreedNorOverwritten) {
    CGopBuffer buf;
    buf.AllocRaw();
    const auto a = Gop(1, 5000), b = Gop(2, 5000), c = Gop(3, 5000);
    buf.Put(a.data(), 5000);
    RawGopSlot* held = buf.Take();
    ASSERT_NE(held, nullptr);
    // The held data pointer is kept to check that FreeRaw, Reset, AllocRaw and later puts neither
    // move nor overwrite the bytes the reader holds.
    const uint8_t* bytes = held->data;

    EXPECT_FALSE(buf.FreeRaw()) << "a consumer still reads the slot";
    EXPECT_EQ(held->data, bytes);
    EXPECT_EQ(held->length, 5000u);

    // Reset under the reader: the ring starts again in the other slot, so
    // the bytes being read stay as they are.
    buf.Reset();
    EXPECT_TRUE(buf.HasRoom());
    buf.Put(b.data(), 5000);
    // b goes into the slot that is not held, while a keeps its bytes, as the next line checks.
    EXPECT_EQ(buf.FilledCount(), 1);
    EXPECT_EQ(0, std::memcmp(bytes, a.data(), 5000));
    EXPECT_FALSE(buf.IsFull());
    EXPECT_FALSE(buf.HasRoom()) << "a reader must not read a GOP the held slot would refuse";
    buf.Put(c.data(), 5000);  // the next target is the held slot
    EXPECT_EQ(buf.FilledCount(), 1);
    EXPECT_EQ(0, std::memcmp(bytes, a.data(), 5000));
    buf.AllocRaw();  // keeps the held buffer
    EXPECT_EQ(held->data, bytes);
    EXPECT_EQ(held->length, 5000u) << "the holder still reads its length";
    EXPECT_EQ(0, std::memcmp(bytes, a.data(), 5000));
    EXPECT_FALSE(buf.FreeRaw());

    // The stale Release frees nothing that came after the reset.
    buf.Put(c.data(), 5000);
    EXPECT_FALSE(buf.Release());
    EXPECT_TRUE(buf.HasRoom()) << "the held slot is free once released";
    // Only one GOP waits and Peek shows it is c, so b no longer waits to be read.
    EXPECT_EQ(buf.FilledCount(), 1);
    RawGopSlot next{};
    ASSERT_TRUE(buf.Peek(&next));
    EXPECT_EQ(0, std::memcmp(next.data, c.data(), 5000));
    EXPECT_TRUE(buf.FreeRaw()) << "nothing held any more";
    EXPECT_EQ(buf.SlotState(0), -2);
}

// The holder reads its slot's bytes, length and state (from Take) while a
// command thread resets and refills the ring; under the thread checker any
// write to what the holder reads shows up here.
TEST(GopBuffer, HolderReadsItsSlotWhileAnotherThreadResets) {
    CGopBuffer buf;
    buf.AllocRaw();
    const auto a = Gop(1, 4000), b = Gop(2, 4000);
    std::atomic<bool> done{false};
    // The other thread keeps resetting, refilling with b, adding a mark and now and then
    // reallocating, while this thread puts a and takes; the two meet only through the buffer.
    std::thread other([&] {
        for (unsigned i = 0; !done.load(); ++i) {
            buf.Reset();
            buf.Put(b.data(), 4000);
            buf.Mark(1);
            if (i % 16 == 0) buf.AllocRaw();  // new buffers are slow under the checkers
            std::this_thread::yield();
        }
    });
    int taken = 0;
    for (int round = 0; round < 500; ++round) {
        buf.Put(a.data(), 4000);
        uint64_t generation = 0;
        int32_t state = dunmoro::kSlotFree;
        // The checks below use the state Take reported for the slot, not a later read of
        // slot->state.
        RawGopSlot* slot = buf.Take(&generation, &state);
        // The other thread's Reset can empty the ring between this Put and Take, so a null take
        // just skips the round.
        if (slot == nullptr) continue;
        ++taken;
        EXPECT_NE(state, dunmoro::kSlotFree) << "a taken slot holds a GOP or a mark";
        if (state == dunmoro::kSlotHoldsGop) {
            ASSERT_EQ(slot->length, 4000u);
            const bool isA = std::memcmp(slot->data, a.data(), 4000) == 0;
            const bool isB = std::memcmp(slot->data, b.data(), 4000) == 0;
            EXPECT_TRUE(isA || isB) << "the held bytes are one whole GOP";
        }
        buf.Release();
    }
    done.store(true);
    other.join();
    // At least one of the 500 rounds must get a slot, or nothing was checked.
    EXPECT_GT(taken, 0);
}

TEST(GopBuffer, MarkedSlotTakenIsNotOverwrittenByPut) {
    CGopBuffer buf;
    buf.AllocRaw();
    const auto a = Gop(1, 100);
    buf.Put(a.data(), 100);
    buf.Release();
    buf.Mark(1);  // empty: slot 0 holds the mark, stale bytes of GOP 1
    RawGopSlot* marked = buf.Take();
    ASSERT_NE(marked, nullptr);
    const auto b = Gop(2, 100);
    // As with put 5 in mark_on_empty, the next put targets the mark's own slot; with that slot
    // held, the put is refused.
    buf.Put(b.data(), 100);
    EXPECT_EQ(buf.FilledCount(), 0) << "refused: it would overwrite the held slot";
    EXPECT_EQ(0, std::memcmp(marked->data, a.data(), 100));
    EXPECT_TRUE(buf.Release());
    EXPECT_TRUE(buf.IsEmpty());
    // Once the mark is released, the same put is stored.
    buf.Put(b.data(), 100);
    EXPECT_EQ(buf.FilledCount(), 1);
}

TEST(GopBuffer, RawSlotSetUpAndRelease) {
    RawGopSlot r{};
    ASSERT_TRUE(dunmoro::InitRawSlot(&r));
    EXPECT_EQ(r.state, -2);
    EXPECT_EQ(r.length, 0u);
    // Writing the last byte shows data spans kGopBufferSize bytes.
    r.data[kGopBufferSize - 1] = 1;
    dunmoro::FreeRawSlot(&r);
    EXPECT_EQ(r.data, nullptr);
    // Freeing an already freed slot, whose data is now null, must be allowed.
    dunmoro::FreeRawSlot(&r);
}

TEST(GopBuffer, OneProducerOneConsumerKeepOrder) {
    CGopBuffer buf;
    buf.AllocRaw();
    constexpr int kGops = 300;
    std::atomic<bool> failed{false};
    std::thread producer([&] {
        for (int i = 1; i <= kGops; ++i) {
            // Lengths grow by 37 bytes per GOP, so a swapped or repeated GOP shows in its length
            // as well as its bytes.
            const auto g = Gop(i, 1000 + static_cast<uint32_t>(i) * 37);
            while (buf.IsFull()) std::this_thread::yield();
            // A Put into a full ring is dropped, so the producer waits for room first; it is the
            // only writer, so the ring cannot fill again between the check and the Put.
            buf.Put(g.data(), static_cast<uint32_t>(g.size()));
        }
        // An end mark stored into an empty ring answers false, so test for
        // the empty ring first: only this thread can fill it again.
        for (;;) {
            if (buf.IsEmpty()) {
                buf.Mark(1);
                break;
            }
            // With a GOP still waiting, Mark answers true once a slot is free for it and false
            // while both slots are in use.
            if (buf.Mark(1)) break;
            std::this_thread::yield();
        }
    });
    int expected = 1;
    for (;;) {
        RawGopSlot* s = buf.Take();
        if (!s) {
            std::this_thread::yield();
            continue;
        }
        // A state of 1 or more is the producer's end mark: it is released and reading stops.
        if (s->state >= 1) {
            buf.Release();
            break;
        }
        const auto g = Gop(expected, 1000 + static_cast<uint32_t>(expected) * 37);
        // A wrong GOP only sets the flag, and reading goes on to the mark, so the producer is
        // never left spinning on a full ring and join returns.
        if (s->length != g.size() || std::memcmp(s->data, g.data(), g.size()) != 0) failed = true;
        ++expected;
        buf.Release();
    }
    producer.join();
    EXPECT_FALSE(failed);
    // expected ends at kGops + 1 only if every GOP came once and in order before the mark.
    EXPECT_EQ(expected, kGops + 1);
}

}  // namespace
