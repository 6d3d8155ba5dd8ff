// What the parts of the player share: the services the player object owns
// (source, display, audio output, decoder bank, reporting) and the state that
// more than one part reads or writes. Each part takes the references it needs
// from here, never the player object itself.
#pragma once

#include <kestrova/dunmoro_api.h>
#include <kestrova/fm_data.h>

#include <atomic>
#include <cstdint>
#include <cstring>

class CSourceDispatcher;
class CVideoRender;
class CAudioOut;
class CDecoderPool;
class CPlayerReporter;
class CWakeSignal;

// State of the player that several parts read and write.
struct PlayerShared {
    std::atomic<int32_t> state{0};  // PlayerState
    std::atomic<uint8_t> audioOn{0};
    // Audio channel the walks copy (0 or 1), set by play and zSetAudioType.
    std::atomic<uint32_t> audioChannel{0};
    // Screen layout: channels of the open source (-1: none), the channel shown
    // full screen (0: grid) and the 8-channel split.
    std::atomic<int32_t> screenCount{-1};
    std::atomic<int32_t> fullScreenIdx{0};
    std::atomic<int32_t> splitLayout{0};
    // Size of the last picture decoded per channel; zeroed by zOpen.
    std::atomic<int32_t> chWidth[FM_MAX_CHANNELS] = {};
    std::atomic<int32_t> chHeight[FM_MAX_CHANNELS] = {};
    // Commands the command thread has finished (reported or not).
    std::atomic<uint64_t> commandsRun{0};
    // Set while zRelease or the destructor tears the threads down: every
    // loop of the library's threads ends when it sees it.
    std::atomic<bool> releasing{false};
    // The mu-law table, built at the first start-up and kept to the end.
    std::atomic<int16_t*> ulawTable{nullptr};
};

namespace dunmoro {

// How long a command's result is out before the pictures and notices it
// brings follow, so that hosts take them in that order.
inline constexpr uint32_t kResultSettleMs = 20;

// Clears a frame table for the next walk and keeps its audio buffer, so that
// nothing of the previous GOP's rows is reported with the next one.
inline void ClearFrameTable(fmData* table) {
    uint8_t* audio = table->audioBuf;
    std::memset(static_cast<void*>(table), 0, sizeof(fmData));
    table->audioBuf = audio;
}

}  // namespace dunmoro

struct PlayerContext {
    CSourceDispatcher& source;
    CVideoRender& display;
    CAudioOut& audio;
    CDecoderPool& decoders;
    CPlayerReporter& reporter;
    CWakeSignal& wake;
    PlayerShared& shared;
};
