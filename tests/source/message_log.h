// Records what the sources send to the host's message callback.
#pragma once

#include <mutex>
#include <vector>

#include "core/player_globals.h"

namespace srctest {

// The three values of one callback call, kept in arrival order.
struct Message {
    uint32_t code, err, value;
};

class MessageLog {
public:
    // Clears messages left by earlier tests before installing the recorder.
    MessageLog() {
        Clear();
        dunmoro::SetMessageCallback(&MessageLog::Callback);
    }
    ~MessageLog() { dunmoro::SetMessageCallback(nullptr); }

    static void Clear() {
        std::lock_guard<std::mutex> g(Mutex());
        Store().clear();
    }
    // Swapping under the lock hands back every message so far and leaves the store empty for the
    // next check.
    static std::vector<Message> Take() {
        std::lock_guard<std::mutex> g(Mutex());
        std::vector<Message> out;
        out.swap(Store());
        return out;
    }
    static std::vector<uint32_t> TakeCodes() {
        std::vector<uint32_t> codes;
        for (const Message& m : Take()) codes.push_back(m.code);
        return codes;
    }

private:
    // Can be called from the dispatcher's detect and watch threads, hence the lock.
    static void Callback(uint32_t code, uint32_t err, uint32_t value) {
        std::lock_guard<std::mutex> g(Mutex());
        Store().push_back({code, err, value});
    }
    // Function-local statics are created on first use, so the log never depends on the order in
    // which globals are set up.
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<Message>& Store() {
        static std::vector<Message> s;
        return s;
    }
};

}  // namespace srctest
