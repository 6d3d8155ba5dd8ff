#pragma once
// The main window's way of giving commands to the playback library.
//
// The library keeps one pending command and reports each command's result
// through its status callback; a command given before the previous one was
// taken replaces it. So commands go out one at a time: the next leaves when
// the previous one's result has arrived (or, should a result never come, after
// a time limit, so that nothing hangs). The fixed pauses between the steps of
// a chain (stop, then close, then open) are delays on a UI timer, not sleeps.
//
// UI thread only.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include <wx/timer.h>

namespace kestrova {

class CommandQueue {
public:
    using Sender = std::function<bool(uint32_t command, uintptr_t p1, uint32_t p2, uint32_t p3, const char* text)>;

    // Results that never come are given up after this long.
    static constexpr int kResultTimeoutMs = 8000;

    explicit CommandQueue(Sender sender);
    ~CommandQueue();
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    // A command or a step of our own, after everything already queued.
    void Send(uint32_t command, uintptr_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0, std::string text = {},
              int delayMs = 0);
    void Then(std::function<void()> action, int delayMs = 0);

    // The same, as the next steps of the chain being handled now: ahead of
    // anything queued earlier, in the order given.
    void SendNext(uint32_t command, uintptr_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0, std::string text = {},
                  int delayMs = 0);
    void ThenNext(std::function<void()> action, int delayMs = 0);

    // A status code arrived. Call BeginResult before handling it (so that the
    // handler's SendNext/ThenNext come first) and EndResult after.
    void BeginResult();
    void EndResult(uint32_t code);

    // Drops everything queued and stops the timer; nothing is sent afterwards.
    void Shutdown();

    bool Idle() const { return !m_inFlight && !m_waitingDelay && m_queue.empty(); }
    size_t Pending() const { return m_queue.size(); }

    // The command a status code answers (-1 for notices).
    static int CommandOfResult(uint32_t code);
    // Whether the library reports a result for this command.
    static bool CommandReports(uint32_t command);

private:
    struct Item {
        bool isAction = false;
        uint32_t command = 0;
        uintptr_t p1 = 0;
        uint32_t p2 = 0, p3 = 0;
        std::string text;
        bool hasText = false;
        std::function<void()> action;
        int delayMs = 0;
    };
    static Item CommandItem(uint32_t command, uintptr_t p1, uint32_t p2, uint32_t p3, std::string text, int delayMs);
    static Item ActionItem(std::function<void()> action, int delayMs);
    void Enqueue(Item item, bool next);
    void Pump();
    void OnTimer(wxTimerEvent&);

    Sender m_sender;
    std::deque<Item> m_queue;
    size_t m_nextPos = 0;
    bool m_inFlight = false;
    uint32_t m_inFlightCommand = 0;
    bool m_waitingDelay = false;
    bool m_delayDone = false;
    bool m_pumping = false;
    bool m_shutdown = false;
    wxTimer m_timer;
};

}  // namespace kestrova
