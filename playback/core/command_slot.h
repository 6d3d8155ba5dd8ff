// The one command slot of zPlayMSG and the command thread that empties it.
// A post overwrites what the slot holds (the host sends one command at a
// time); the thread copies the slot under its lock, runs the command with
// the runner it was started with, reports the result and counts the command.
#pragma once

#include <platform/event.h>
#include <platform/thread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CPlayerReporter;
class CWakeSignal;

// A command as the command thread copied it from the slot.
struct PlayerCommand {
    uint32_t command = 0;
    uintptr_t p1 = 0;
    uint32_t p2 = 0;
    uint32_t p3 = 0;
    bool hasText = false;
    std::string text;
};

class CCommandSlot {
public:
    // Runs one command; false when nothing is to be reported, else the
    // result to report goes to *result.
    using Runner = std::function<bool(PlayerCommand& command, uint32_t* result)>;

    // `commandsRun` counts the commands finished (reported or not).
    CCommandSlot(CPlayerReporter& reporter, CWakeSignal& wake, std::atomic<uint64_t>& commandsRun)
        : reporter_(reporter), wake_(wake), commandsRun_(commandsRun) {}
    CCommandSlot(const CCommandSlot&) = delete;
    CCommandSlot& operator=(const CCommandSlot&) = delete;
    ~CCommandSlot() { StopThread(); }

    // Starts the command thread; a wake-up left from before is dropped.
    bool StartThread(Runner runner);
    // Ends the command thread (after the command it runs) and waits for it.
    void StopThread();
    // Drops a wake-up posted while no thread runs.
    void ForgetWakeUp() { commandEvent_.Reset(); }

    // Puts a command into the slot and wakes the command thread. Always true.
    bool Post(uint32_t command, uintptr_t p1, uint32_t p2, uint32_t p3, const char* text);

    uint64_t CommandsRun() const { return commandsRun_.load(); }
    // The text the slot holds now; false when it holds none.
    bool PeekText(std::string* out);

private:
    void CommandThread();

    CPlayerReporter& reporter_;
    CWakeSignal& wake_;
    std::atomic<uint64_t>& commandsRun_;
    Runner runner_;

    // Written by zPlayMSG, copied by the command thread.
    std::mutex slotLock_;
    struct {
        uint32_t command = 0;
        uintptr_t p1 = 0;
        uint32_t p2 = 0;
        uint32_t p3 = 0;
        std::unique_ptr<char[]> text;
        uint64_t textSerial = 0;  // which post stored the text
    } slot_;
    uint64_t postSerial_ = 0;  // guarded by slotLock_

    platform::Event commandEvent_{true, false};
    std::atomic<uint8_t> commandRun_{0};
    platform::Thread commandThread_;
};
