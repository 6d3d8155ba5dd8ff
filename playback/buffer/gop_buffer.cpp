/*
 * Holds two buffers for whole GOPs under one recursive lock. The producer calls Put or Mark, which
 * write the slot after the write index or, when both slots are unused, the start slot; the
 * consumer calls Take, reads the slot in place, then Release, which frees it and advances the read
 * index. m_held keeps a taken slot from being rewritten, and the generation that Reset and
 * AllocRaw raise makes a Take from before them release nothing.
 */
#include "buffer/gop_buffer.h"

#include <cstdlib>
#include <cstring>

namespace dunmoro {

// Zeroed first, so a failed malloc leaves no stale pointer behind.
bool InitRawSlot(RawGopSlot* slot) {
    if (!slot) return false;
    *slot = RawGopSlot{};
    slot->state = kSlotFree;
    slot->data = static_cast<uint8_t*>(std::malloc(kGopBufferSize));
    return slot->data != nullptr;
}

// Zeroing after the free makes a second call free only null.
void FreeRawSlot(RawGopSlot* slot) {
    if (!slot) return;
    std::free(slot->data);
    *slot = RawGopSlot{};
}

}  // namespace dunmoro

using namespace dunmoro;

// No buffers yet: Put and HasRoom refuse until AllocRaw.
CGopBuffer::CGopBuffer() {
    for (RawGopSlot& r : m_raw) {
        r = RawGopSlot{};
        r.state = kSlotFree;
    }
}

CGopBuffer::~CGopBuffer() {
    // The owner outlives every producer and consumer.
    for (int i = 0; i < kSlots; ++i) FreeSlotLocked(i);
}

void CGopBuffer::FreeSlotLocked(int i) {
    std::free(m_raw[i].data);
    m_raw[i] = RawGopSlot{};
    m_raw[i].state = kSlotFree;
}

// The new generation turns an outstanding Take stale; the held slot keeps m_held, so Put skips it
// and an empty ring starts at the other slot when slot 0 is held. A failed malloc leaves a slot
// with no buffer, which Put refuses.
void CGopBuffer::AllocRaw() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ++m_generation;
    m_readIndex = 0;
    m_writeIndex = 0;
    for (int i = 0; i < kSlots; ++i) {
        if (HeldLocked(i)) {
            // A consumer still reads this buffer, its length and version:
            // keep them, only mark the slot free.
            m_raw[i].state = kSlotFree;
            continue;
        }
        FreeSlotLocked(i);
        // Untouched pages cost no memory: only what GOPs fill becomes resident.
        m_raw[i].data = static_cast<uint8_t*>(std::malloc(kMaxGopLength));
    }
}

bool CGopBuffer::FreeRaw() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_held >= 0) return false;
    for (int i = 0; i < kSlots; ++i) FreeSlotLocked(i);
    return true;
}

// Unlike AllocRaw, keeps every buffer and length; only states and indexes change.
void CGopBuffer::Reset() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ++m_generation;
    m_readIndex = 0;
    m_writeIndex = 0;
    for (RawGopSlot& r : m_raw) r.state = kSlotFree;
}

bool CGopBuffer::IsEmpty() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return EmptyLocked();
}

int32_t CGopBuffer::FilledCount() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    int32_t n = 0;
    for (const RawGopSlot& r : m_raw) n += r.state == kSlotHoldsGop ? 1 : 0;
    return n;
}

// Only GOP slots count here: a mark in either slot makes this false, while Put and Mark refuse on
// any used slot.
bool CGopBuffer::IsFull() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_raw[0].state == kSlotHoldsGop && m_raw[1].state == kSlotHoldsGop;
}

// Example: write index 0 holding a GOP gives slot 1, write index 1 gives slot 0.
int32_t CGopBuffer::PutTargetLocked() const {
    if (EmptyLocked()) return StartSlotLocked();
    if (m_raw[m_writeIndex].state >= 1) return m_writeIndex;  // a mark at the write index is overwritten
    return (m_writeIndex + 1) % kSlots;
}

bool CGopBuffer::HasRoom() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (FullLocked()) return false;
    const int32_t target = PutTargetLocked();
    return !HeldLocked(target) && m_raw[target].data != nullptr;
}

void CGopBuffer::Put(const uint8_t* data, uint32_t length) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!data || length == 0 || length > kMaxGopLength) return;
    if (FullLocked()) return;

    const bool empty = EmptyLocked();
    const int32_t target = PutTargetLocked();
    // Never write over bytes a consumer is still reading.
    if (HeldLocked(target) || !m_raw[target].data) return;

    std::memcpy(m_raw[target].data, data, length);
    m_raw[target].length = length;
    m_raw[target].state = kSlotHoldsGop;
    // A Put into an empty ring also moves the read index, so Take finds this GOP.
    if (empty) m_readIndex = target;
    m_writeIndex = target;
}

bool CGopBuffer::Mark(int32_t mark) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (mark < 1 || mark > 3) return false;
    if (FullLocked()) return false;
    if (EmptyLocked()) {
        const int32_t start = StartSlotLocked();
        m_readIndex = start;
        m_writeIndex = start;
        // A mark into an empty ring is stored but reported as false, as no used slot lies before
        // it.
        m_raw[start].state = mark;
        return false;
    }
    if (m_raw[m_writeIndex].state >= 1) return false;  // no second mark in a row
    const int32_t next = (m_writeIndex + 1) % kSlots;
    m_raw[next].state = mark;
    m_writeIndex = next;
    return true;
}

RawGopSlot* CGopBuffer::Take() { return Take(nullptr); }

RawGopSlot* CGopBuffer::Take(uint64_t* generation, int32_t* state) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (EmptyLocked()) return nullptr;
    // Take does not advance the read index; taking again before Release returns the same slot.
    m_held = m_readIndex;
    m_heldGeneration = m_generation.load();
    if (generation != nullptr) *generation = m_heldGeneration;
    if (state != nullptr) *state = m_raw[m_readIndex].state;
    return &m_raw[m_readIndex];
}

bool CGopBuffer::Release() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A Release without a Take (m_held -1) still frees the read slot.
    const bool staleTake = m_held >= 0 && m_heldGeneration != m_generation;
    m_held = -1;
    if (staleTake) return false;  // the ring was reset under the reader
    if (EmptyLocked()) return false;
    RawGopSlot& slot = m_raw[m_readIndex];
    // A GOP slot becomes consumed, a mark slot free.
    slot.state = slot.state == kSlotHoldsGop ? kSlotConsumed : kSlotFree;
    m_readIndex = (m_readIndex + 1) % kSlots;
    return true;
}

bool CGopBuffer::Peek(RawGopSlot* out) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!out || EmptyLocked()) return false;
    *out = m_raw[m_readIndex];
    return true;
}

int32_t CGopBuffer::SlotState(int slot) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Out-of-range indexes report free.
    if (slot < 0 || slot >= kSlots) return kSlotFree;
    return m_raw[slot].state;
}
