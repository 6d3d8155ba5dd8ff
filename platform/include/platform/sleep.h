#pragma once
#include <chrono>
#include <cstdint>
#include <thread>

namespace platform {

inline void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Milliseconds on a monotonic clock, for pacing and timeouts.
inline uint64_t TickMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace platform
