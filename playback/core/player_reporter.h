// What the player tells the host: command results and notices through the
// status callback, each GOP's vehicle data through the frame-info callback,
// and the end of the data from a thread of its own (the notify thread), so
// that the thread that met the end never waits on the host.
#pragma once

#include <kestrova/dunmoro_api.h>
#include <kestrova/fm_data.h>
#include <platform/event.h>
#include <platform/thread.h>

#include <atomic>
#include <cstdint>

#include "core/player_reporting.h"

class CPlayerReporter {
public:
    CPlayerReporter() = default;
    CPlayerReporter(const CPlayerReporter&) = delete;
    CPlayerReporter& operator=(const CPlayerReporter&) = delete;
    ~CPlayerReporter() { StopNotifyThread(); }

    // The host's functions; null ones are not called.
    void SetExtractCallback(cbExtract extract) { cbExtract_.store(extract); }
    void SetHostCallbacks(cbStatus status, cbFrameInfo frameInfo) {
        cbStatus_.store(status);
        cbFrameInfo_.store(frameInfo);
    }
    // The message callback is process-wide: sources report through SendMessageCode.
    static void SetMessageCallback(cbMessage message);
    // Forgets every host function, so that a late caller cannot reach a host that has gone.
    void ClearHostCallbacks();

    // cbStatus (code, value) when the host gave one.
    void ReportStatus(uint32_t code, uint32_t value) const;
    // cbFrameInfo with the 16 words taken from a frame table, when the host
    // gave one. Row indexes and counts are checked against the table. A GOP
    // shown moves the position off the end.
    void ReportFrameInfo(const fmData& table) const;
    // The same for a picture shown again (a paused redraw): the position has
    // not moved, so an end already reported stays reported.
    void RepeatFrameInfo(const fmData& table) const;
    // The host's extract callback (null when none).
    cbExtract ExtractCallback() const { return cbExtract_.load(); }

    // The notify thread reports kStatusEndOfData for a NotifyEndOfData.
    bool StartNotifyThread();
    // Ends the notify thread and waits until it has ended.
    void StopNotifyThread();
    void NotifyEndOfData() { notifyEvent_.Set(); }
    // Drops an end of data not yet reported.
    void ForgetEndOfData() {
        notifyEvent_.Reset();
        PositionMoved();
    }
    // kStatusEndOfData, once until the position moves: a host hears of the
    // end once, however often a tick or a read meets it again.
    void ReportEndOfData();
    // The position may have moved (a command, a GOP shown): the next end is
    // reported again.
    void PositionMoved() { endReported_.store(false); }
    // Ends met again and not reported, since the start.
    uint64_t EndsHeldBack() const { return endsHeldBack_.load(); }

private:
    void NotifyThread();
    void SendFrameInfo(const fmData& table) const;

    std::atomic<cbStatus> cbStatus_{nullptr};
    std::atomic<cbFrameInfo> cbFrameInfo_{nullptr};
    std::atomic<cbExtract> cbExtract_{nullptr};

    mutable std::atomic<bool> endReported_{false};
    std::atomic<uint64_t> endsHeldBack_{0};
    platform::Event notifyEvent_{true, false};
    std::atomic<uint8_t> notifyRun_{0};
    platform::Thread notifyThread_;
};
