// Two-slot ring that hands whole GOPs from the read thread to the play
// thread, behind one lock. A slot holds a GOP or a mark (end of data).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "codec/gop_slot.h"

namespace dunmoro {
// Set-up and release of the slot records for holders that keep one of their
// own. InitRawSlot allocates the full kGopBufferSize buffer; false when that
// fails (the record is then zeroed, state free, no buffer).
bool InitRawSlot(RawGopSlot* slot);
void FreeRawSlot(RawGopSlot* slot);
}  // namespace dunmoro

class CGopBuffer {
public:
    static constexpr int kSlots = 2;
    static constexpr uint32_t kMaxGopLength = dunmoro::kGopBufferSize;

    CGopBuffer();
    ~CGopBuffer();
    CGopBuffer(const CGopBuffer&) = delete;
    CGopBuffer& operator=(const CGopBuffer&) = delete;

    // Both indexes 0; both slots free with a buffer of kMaxGopLength bytes
    // (pages are only touched as GOPs fill them). A slot a consumer still
    // holds (Take without Release) keeps its buffer.
    void AllocRaw();
    // Frees both slot buffers. Refused (false, nothing changes) while a
    // consumer holds a slot.
    bool FreeRaw();
    // Both indexes 0, both slots free; buffers kept.
    void Reset();
    bool IsEmpty();
    int32_t FilledCount();
    bool IsFull();
    // Whether a Put now would store its GOP: not full, and the slot it would
    // go to is not held by a consumer (after a Reset under the consumer).
    bool HasRoom();
    // Stores a copy of the GOP. Nothing is stored when the buffer is full,
    // the length is 0 or above kMaxGopLength, data is null, the slots are not
    // allocated, or the target slot is still held by a consumer (its bytes
    // are being read); HasRoom tells beforehand.
    void Put(const uint8_t* data, uint32_t length);
    // Stores mark 1, 2 or 3; true only when stored behind a slot in use.
    bool Mark(int32_t mark);
    // The slot at the read index, or null when empty. Its bytes are not
    // written until Release (the consumer holds it until then).
    RawGopSlot* Take();
    // Take that also gives the generation the slot was taken in (a slot
    // whose generation is no longer current was dropped by a Reset) and the
    // slot's state at the take. A Reset may free the slot's state under its
    // holder, so the holder reads the state from here, never from the slot.
    RawGopSlot* Take(uint64_t* generation, int32_t* state = nullptr);
    // Counts Reset and AllocRaw calls; readable without the lock.
    uint64_t Generation() const { return m_generation.load(); }
    // Frees the slot at the read index and advances it; false when empty.
    // A Take made before a Reset or AllocRaw releases nothing.
    bool Release();

    // Copy of the slot at the read index without holding it; false when
    // empty. For diagnostics and tests.
    bool Peek(RawGopSlot* out);
    // State of raw slot 0 or 1 (for diagnostics and tests).
    int32_t SlotState(int slot);

private:
    bool InUseLocked(int i) const { return m_raw[i].state >= 0; }
    bool EmptyLocked() const { return !InUseLocked(0) && !InUseLocked(1); }
    bool FullLocked() const { return InUseLocked(0) && InUseLocked(1); }
    bool HeldLocked(int i) const { return m_held == i; }
    void FreeSlotLocked(int i);
    // The slot the next Put writes (a slot whose buffer may be missing or held).
    int32_t PutTargetLocked() const;
    // Start slot of an empty ring: 0 unless a consumer still holds it.
    int32_t StartSlotLocked() const { return HeldLocked(0) ? 1 : 0; }

    int32_t m_readIndex = 0;
    int32_t m_writeIndex = 0;
    RawGopSlot m_raw[kSlots];
    // Slot handed out by Take and not yet released (-1 none), and the
    // generation of Reset/AllocRaw it was taken in.
    int32_t m_held = -1;
    uint64_t m_heldGeneration = 0;
    std::atomic<uint64_t> m_generation{0};
    std::recursive_mutex m_lock;
};
