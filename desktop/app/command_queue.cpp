/*
 * Sends commands to the playback library one at a time from a deque. Enqueue puts an item at the
 * back, or at m_nextPos for the "Next" variants, and then calls Pump. Pump sends from the front
 * until a reporting command is in flight, a delay is pending or the queue is empty. One timer
 * serves both the delays and the result time limit; OnTimer clears the matching wait and pumps
 * again. A matching code passed to EndResult ends the in-flight wait, and BeginResult and
 * EndResult reset the insertion point for "Next" items.
 */
#include "command_queue.h"

#include <kestrova/dunmoro_api.h>

namespace kestrova {

CommandQueue::CommandQueue(Sender sender) : m_sender(std::move(sender)) {
    m_timer.Bind(wxEVT_TIMER, &CommandQueue::OnTimer, this);
}

CommandQueue::~CommandQueue() { Shutdown(); }

// Codes from kStatusCloseFailed to kStatusSnapshotDone come two per command, so halving the offset
// gives the command. For example, kStatusCloseFailed+5 maps to command 2. Two further codes are
// mapped by hand, and everything else is a notice (-1).
int CommandQueue::CommandOfResult(uint32_t code) {
    if (code >= kStatusCloseFailed && code <= kStatusSnapshotDone) {
        return static_cast<int>((code - kStatusCloseFailed) / 2);
    }
    if (code == kStatusReadModeStored) return kCmdReadMode;
    if (code == kStatusCloseRefused) return kCmdClose;
    return -1;
}

// Only these commands set m_inFlight in Pump. Every other command is followed at once by the next
// item.
bool CommandQueue::CommandReports(uint32_t command) { return command <= kCmdReadMode && command != kCmdRefresh; }

CommandQueue::Item CommandQueue::CommandItem(uint32_t command, uintptr_t p1, uint32_t p2, uint32_t p3,
                                             std::string text, int delayMs) {
    Item it;
    it.command = command;
    it.p1 = p1;
    it.p2 = p2;
    it.p3 = p3;
    // An empty text is later passed to the sender as a null pointer, not as "".
    it.hasText = !text.empty();
    it.text = std::move(text);
    it.delayMs = delayMs;
    return it;
}

CommandQueue::Item CommandQueue::ActionItem(std::function<void()> action, int delayMs) {
    Item it;
    it.isAction = true;
    it.action = std::move(action);
    it.delayMs = delayMs;
    return it;
}

void CommandQueue::Send(uint32_t command, uintptr_t p1, uint32_t p2, uint32_t p3, std::string text, int delayMs) {
    Enqueue(CommandItem(command, p1, p2, p3, std::move(text), delayMs), false);
}

void CommandQueue::SendNext(uint32_t command, uintptr_t p1, uint32_t p2, uint32_t p3, std::string text,
                            int delayMs) {
    Enqueue(CommandItem(command, p1, p2, p3, std::move(text), delayMs), true);
}

void CommandQueue::Then(std::function<void()> action, int delayMs) {
    Enqueue(ActionItem(std::move(action), delayMs), false);
}

void CommandQueue::ThenNext(std::function<void()> action, int delayMs) {
    Enqueue(ActionItem(std::move(action), delayMs), true);
}

void CommandQueue::Enqueue(Item item, bool next) {
    if (m_shutdown) return;
    if (next) {
        // m_nextPos can exceed the size after items were popped, so it is clamped. Each "Next"
        // insert then lands after the previous one: two SendNext calls starting from 0 go to
        // positions 0 and 1, in the order given.
        if (m_nextPos > m_queue.size()) m_nextPos = m_queue.size();
        m_queue.insert(m_queue.begin() + static_cast<std::ptrdiff_t>(m_nextPos), std::move(item));
        ++m_nextPos;
    } else {
        m_queue.push_back(std::move(item));
    }
    // When this is called from inside Pump (by an action or the sender), m_pumping makes Pump
    // return at once, and the running loop picks up the new item.
    Pump();
}

void CommandQueue::BeginResult() { m_nextPos = 0; }

void CommandQueue::EndResult(uint32_t code) {
    m_nextPos = 0;
    const int cmd = CommandOfResult(code);
    // A notice, or a result for another command, leaves the in-flight command waiting with its
    // timer running.
    if (m_inFlight && cmd >= 0 && static_cast<uint32_t>(cmd) == m_inFlightCommand) {
        m_inFlight = false;
        m_timer.Stop();
    }
    Pump();
}

void CommandQueue::Shutdown() {
    m_shutdown = true;
    m_queue.clear();
    m_timer.Stop();
    m_inFlight = false;
    m_waitingDelay = false;
}

void CommandQueue::Pump() {
    // Re-entrancy guard: only the outermost Pump runs the loop.
    if (m_pumping || m_shutdown) return;
    m_pumping = true;
    while (!m_shutdown && !m_inFlight && !m_waitingDelay && !m_queue.empty()) {
        Item& front = m_queue.front();
        // A delayed item costs two passes. The first pass starts the timer and stops; OnTimer then
        // sets m_delayDone, and the second pass sends the item. m_delayDone is cleared before the
        // pop, so the delay is spent on that one item only.
        if (front.delayMs > 0 && !m_delayDone) {
            m_waitingDelay = true;
            m_timer.StartOnce(front.delayMs);
            break;
        }
        m_delayDone = false;
        Item it = std::move(front);
        m_queue.pop_front();
        // Whatever this step queues as "next" goes first.
        m_nextPos = 0;
        if (it.isAction) {
            if (it.action) it.action();
            continue;
        }
        m_sender(it.command, it.p1, it.p2, it.p3, it.hasText ? it.text.c_str() : nullptr);
        if (m_nextPos > 0) --m_nextPos;
        if (CommandReports(it.command)) {
            m_inFlight = true;
            m_inFlightCommand = it.command;
            // The same timer now acts as the result time limit of 8000 ms.
            m_timer.StartOnce(kResultTimeoutMs);
        }
    }
    m_pumping = false;
}

void CommandQueue::OnTimer(wxTimerEvent&) {
    if (m_shutdown) return;
    if (m_waitingDelay) {
        m_waitingDelay = false;
        m_delayDone = true;
    } else if (m_inFlight) {
        // On a timeout the command is given up and the queue moves on; a result that arrives later
        // matches nothing.
        m_inFlight = false;  // the result never came: go on
    }
    Pump();
}

}  // namespace kestrova
