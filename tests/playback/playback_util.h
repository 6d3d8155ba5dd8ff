// What the playback tests record from the library's callbacks, and helpers
// to drive a session through the exported C interface.
#pragma once

#include <kestrova/dunmoro_api.h>
#include <kestrova/fm_data.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace playtest {

// Holds the fields that OnFrameInfo keeps from one frame callback; the other callback arguments
// are dropped. latitude holds exactly 10 bytes of the GpsText, NULs included, and is set only when
// the callback passed a position.
struct FrameInfo {
    uint32_t gopTime = 0;
    std::string carId;
    float speed = 0;
    float voltage = 0;
    int32_t temperature = 0;
    bool hasGps = false;
    std::string latitude;
};

// Every member is guarded by lock. The cv is notified after each status code and each frame, but
// not after a message, so a waiter sees a new message only when a later status or frame wakes it.
struct Recorder {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<uint32_t> status;  // every cbStatus code, in order
    std::vector<uint32_t> messages;
    std::vector<FrameInfo> frames;

    void Clear() {
        std::lock_guard<std::mutex> l(lock);
        status.clear();
        messages.clear();
        frames.clear();
    }
    int Count(uint32_t code) {
        std::lock_guard<std::mutex> l(lock);
        int n = 0;
        for (uint32_t c : status) n += c == code ? 1 : 0;
        return n;
    }
    // Waits until `code` has been reported at least `n` times.
    bool WaitFor(uint32_t code, int n, std::chrono::milliseconds limit) {
        // Counts every matching code since the last Clear, not only codes reported after this
        // call, so callers Clear before starting what they wait on.
        std::unique_lock<std::mutex> l(lock);
        return cv.wait_for(l, limit, [&] {
            int k = 0;
            for (uint32_t c : status) k += c == code ? 1 : 0;
            return k >= n;
        });
    }
    // Returns a copy taken under the lock, so the caller can iterate while callbacks keep
    // appending.
    std::vector<FrameInfo> Frames() {
        std::lock_guard<std::mutex> l(lock);
        return frames;
    }
};

// A single process-wide recorder shared by all callbacks and tests; tests call Clear to start from
// empty lists.
inline Recorder& Rec() {
    static Recorder r;
    return r;
}

inline void OnStatus(uint32_t code, uint32_t) {
    Recorder& r = Rec();
    {
        std::lock_guard<std::mutex> l(r.lock);
        r.status.push_back(code);
    }
    // Notifies after the lock is released, so a woken waiter does not block on it at once.
    r.cv.notify_all();
}

inline void OnMessage(uint32_t code, uint32_t, uint32_t) {
    Recorder& r = Rec();
    std::lock_guard<std::mutex> l(r.lock);
    r.messages.push_back(code);
}

inline void OnFrameInfo(uint32_t gopTime, const char* carId, const void* gps, const int32_t*, float voltage,
                        float speed, int32_t temperature, const uint8_t*, int32_t, const TyreRecord*, int32_t, int32_t,
                        int32_t, int32_t, int32_t, int32_t) {
    FrameInfo f;
    f.gopTime = gopTime;
    // strnlen bounds the read at FM_CARID_SIZE, so an id without a terminator is cut at that size.
    if (carId != nullptr) f.carId.assign(carId, strnlen(carId, FM_CARID_SIZE));
    f.speed = speed;
    f.voltage = voltage;
    f.temperature = temperature;
    if (gps != nullptr) {
        f.hasGps = true;
        f.latitude.assign(static_cast<const GpsText*>(gps)->latitude, 10);
    }
    Recorder& r = Rec();
    {
        std::lock_guard<std::mutex> l(r.lock);
        r.frames.push_back(f);
    }
    r.cv.notify_all();
}

// Posts a command and waits for its result code (2c + 4 or 2c + 5).
inline uint32_t Command(uint32_t command, uintptr_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0,
                        std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    Recorder& r = Rec();
    size_t before;
    {
        std::lock_guard<std::mutex> l(r.lock);
        // Only codes reported after this index count, so an older result of the same command is
        // not taken for this one.
        before = r.status.size();
    }
    zPlayMSG(command, p1, p2, p3, nullptr);
    std::unique_lock<std::mutex> l(r.lock);
    // Stays 0xFFFFFFFF when no result code arrives within the limit.
    uint32_t got = 0xFFFFFFFFu;
    r.cv.wait_for(l, limit, [&] {
        for (size_t i = before; i < r.status.size(); ++i) {
            const uint32_t c = r.status[i];
            // A command numbered 3, for example, ends on 10 or 11. A close also ends on code 27.
            if (c == 2 * command + 4 || c == 2 * command + 5 || (command == kCmdClose && c == 27)) {
                got = c;
                return true;
            }
        }
        return false;
    });
    return got;
}

}  // namespace playtest
