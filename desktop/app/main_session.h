#pragma once
// What the main window's command chains, its threads and the results of the
// playback library share while the window lives. The window owns it; the
// status handling runs on the UI thread, but the progress and
// record-information threads read some of it, so every field is atomic.
#include <atomic>
#include <cstdint>

#include <platform/event.h>

namespace kestrova {

struct MainSession {
    // ---- request flags of the command chains ----
    std::atomic<uint8_t> closeAfterStop{0};   // stop result: close the source
    std::atomic<uint8_t> replayAfterStop{0};  // stop result: play again
    std::atomic<int32_t> pendingSeek{0};      // a seek waits for the play result (or its own result)
    std::atomic<uint64_t> pendingSeekPos{0};
    std::atomic<int32_t> fastForwardStep{0};  // 0 .. 7
    std::atomic<int32_t> fastBackwardStep{0};
    std::atomic<int32_t> splitLayout{0};      // 0 all, 1 channels 1-4, 2 channels 5-8
    std::atomic<uint8_t> sliderDragging{0};   // the seek slider is held

    // ---- the window's threads ----
    std::atomic<uint8_t> progressRun{0};
    std::atomic<uint8_t> infoRun{0};
    platform::Event infoEvent;                // while set, the record display runs
    std::atomic<uint8_t> infoResetRequest{0};
    std::atomic<uint8_t> seekDoneRequest{0};
};

}  // namespace kestrova
