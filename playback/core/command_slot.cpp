/*
 * Runs host commands one at a time on a thread fed from a single slot that each post overwrites.
 * Post copies the text, fills the slot and raises postSerial_ under slotLock_, then sets
 * commandEvent_. The thread wakes, copies the slot and the serial under the lock, and runs the
 * runner without the lock. It then takes the lock again and resets the event only if no post
 * arrived in the meantime. StopThread clears the run flag and wakes the thread so the loop ends.
 */
#include "core/command_slot.h"

#include <kestrova/dunmoro_api.h>

#include <cstring>

#include "core/player_globals.h"
#include "core/player_reporter.h"
#include "core/wake_signal.h"

bool CCommandSlot::StartThread(Runner runner) {
    runner_ = std::move(runner);
    // Dropping a wake-up left by a post made while no thread ran keeps a stale command from
    // running at start.
    commandEvent_.Reset();
    commandRun_.store(1);
    return commandThread_.Start([this] { CommandThread(); });
}

void CCommandSlot::StopThread() {
    // The flag is cleared before the event is set so that the woken thread sees it. Join waits for
    // a command that is already running.
    commandRun_.store(0);
    commandEvent_.Set();
    commandThread_.Join();
}

void CCommandSlot::CommandThread() {
    while (commandRun_.load()) {
        commandEvent_.Wait();
        // A wake-up from StopThread leaves without reading the slot.
        if (!commandRun_.load()) break;

        PlayerCommand cmd;
        uint64_t serial = 0;
        {
            std::lock_guard<std::mutex> lock(slotLock_);
            cmd.command = slot_.command;
            cmd.p1 = slot_.p1;
            cmd.p2 = slot_.p2;
            cmd.p3 = slot_.p3;
            cmd.hasText = slot_.text != nullptr;
            // The text is copied into the string while locked, so a later Post that replaces
            // slot_.text cannot free it while the runner uses it.
            if (cmd.hasText) cmd.text = slot_.text.get();
            serial = postSerial_;
        }

        uint32_t result = 0;
        // Running outside the lock keeps Post and PeekText from waiting on a long command.
        const bool report = runner_(cmd, &result);

        {
            std::lock_guard<std::mutex> lock(slotLock_);
            // The snapshot consumes its text: later snapshots need a new one.
            if (cmd.command == kCmdSnapshot && slot_.textSerial <= serial) {
                slot_.text.reset();
            }
            // A command posted while this one ran keeps its wake-up and runs next.
            if (postSerial_ == serial) commandEvent_.Reset();
        }

        if (report) reporter_.ReportStatus(result, dunmoro::g_statusValue.load());
        commandsRun_.fetch_add(1);
        // Waiters are woken after the counter is raised, so the count they read includes this
        // command.
        wake_.WakeWaiters();
    }
}

bool CCommandSlot::PeekText(std::string* out) {
    std::lock_guard<std::mutex> lock(slotLock_);
    if (slot_.text == nullptr) return false;
    if (out != nullptr) *out = slot_.text.get();
    return true;
}

bool CCommandSlot::Post(uint32_t command, uintptr_t p1, uint32_t p2, uint32_t p3, const char* text) {
    std::unique_ptr<char[]> copy;
    // The copy is made before the lock is taken. A null text leaves the slot's earlier text in
    // place.
    if (text != nullptr) {
        const size_t n = std::strlen(text);
        copy.reset(new char[n + 1]);
        std::memcpy(copy.get(), text, n + 1);
    }
    {
        std::lock_guard<std::mutex> lock(slotLock_);
        // The serial lets the thread tell whether a post arrived while it ran.
        ++postSerial_;
        slot_.command = command;
        slot_.p1 = p1;
        slot_.p2 = p2;
        slot_.p3 = p3;
        if (copy) {
            slot_.text = std::move(copy);
            slot_.textSerial = postSerial_;
        }
    }
    commandEvent_.Set();
    return true;
}
