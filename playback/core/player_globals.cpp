/*
 * Holds the process-wide atomics behind the audio format, the host's message callback and the
 * fixed-wait scale, and a gate that shutdown uses to cut waits short. FixedWait scales its length,
 * then sleeps on the gate's condition variable until the time passes or InterruptFixedWaits(true)
 * sets the flag; while the flag stays set, every later wait returns at once.
 */
#include "core/player_globals.h"

#include <chrono>
#include <condition_variable>
#include <mutex>


namespace dunmoro {

namespace {

std::atomic<uint32_t> g_audioRate{0};
std::atomic<uint32_t> g_audioBits{0};
std::atomic<::cbMessage> g_cbMessage{nullptr};
std::atomic<uint32_t> g_waitScale{100};

// Fixed waits sleep on this so that shutdown can cut them short.
struct WaitGate {
    std::mutex mutex;
    std::condition_variable cv;
    bool interrupted = false;
};

WaitGate& Gate() {
    static WaitGate gate;
    return gate;
}

}  // namespace

std::atomic<uint32_t> g_statusValue{0};
std::atomic<uint32_t> g_readMode{0};

void SetSourceAudioFormat(uint32_t rate, uint32_t bits) {
    g_audioRate.store(rate);
    g_audioBits.store(bits);
}

uint32_t AudioFormatRate() { return g_audioRate.load(); }
uint32_t AudioFormatBits() { return g_audioBits.load(); }

void SetMessageCallback(::cbMessage callback) { g_cbMessage.store(callback); }

void SendMessageCode(uint32_t code, uint32_t err, uint32_t value) {
    if (::cbMessage cb = g_cbMessage.load()) cb(code, err, value);
}

// Computed in 64 bits, so the product of two 32-bit values cannot overflow: 200 ms at scale 50
// gives 200 * 50 / 100 = 100 ms.
uint64_t ScaledWaitMs(uint32_t ms) { return static_cast<uint64_t>(ms) * g_waitScale.load() / 100; }

void FixedWait(uint32_t ms) {
    const uint64_t scaled = ScaledWaitMs(ms);
    if (scaled == 0) return;
    WaitGate& gate = Gate();
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.cv.wait_for(lock, std::chrono::milliseconds(scaled), [&] { return gate.interrupted; });
}

void SetFixedWaitScale(uint32_t percent) { g_waitScale.store(percent); }
uint32_t FixedWaitScale() { return g_waitScale.load(); }

void InterruptFixedWaits(bool on) {
    WaitGate& gate = Gate();
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        // Set under the mutex so that a waiter between its predicate check and its sleep cannot
        // miss the notify.
        gate.interrupted = on;
    }
    if (on) gate.cv.notify_all();
}

}  // namespace dunmoro
