/*
 * Records each code passed to dunmoro::SendMessageCode in a mutex-guarded list; TakeMessages swaps
 * the list out under the same lock, so each message is returned to one caller only once.
 */
#include "message_hook.h"

#include <mutex>

#include "audio/audio_out.h"

namespace {
std::mutex g_lock;
std::vector<RecordedMessage> g_messages;
}  // namespace

namespace dunmoro {
void SendMessageCode(uint32_t code, uint32_t err, uint32_t value) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_messages.push_back({code, err, value});
}
}  // namespace dunmoro

std::vector<RecordedMessage> TakeMessages() {
    std::lock_guard<std::mutex> lock(g_lock);
    std::vector<RecordedMessage> out;
    out.swap(g_messages);
    return out;
}
