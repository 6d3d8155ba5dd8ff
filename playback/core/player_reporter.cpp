/*
 * Forwards player events to the host's status and frame-info callbacks, loading each callback
 * atomically so that ClearHostCallbacks can cut them off at any time. SendFrameInfo unpacks one
 * row of a frame table into the frame-info callback's arguments, and passes null or a sentinel for
 * anything the row lacks. End of data goes through NotifyEndOfData's event to the notify thread,
 * which calls ReportEndOfData; endReported_ lets only the first end through until ReportFrameInfo
 * or PositionMoved clears it.
 */
#include "core/player_reporter.h"

#include "core/player_globals.h"

void CPlayerReporter::SetMessageCallback(cbMessage message) { dunmoro::SetMessageCallback(message); }

void CPlayerReporter::ClearHostCallbacks() {
    cbStatus_.store(nullptr);
    cbFrameInfo_.store(nullptr);
    cbExtract_.store(nullptr);
    dunmoro::SetMessageCallback(nullptr);
}

void CPlayerReporter::ReportStatus(uint32_t code, uint32_t value) const {
    if (cbStatus cb = cbStatus_.load()) cb(code, value);
}

void CPlayerReporter::ReportFrameInfo(const fmData& t) const {
    endReported_.store(false);
    SendFrameInfo(t);
}

void CPlayerReporter::RepeatFrameInfo(const fmData& t) const { SendFrameInfo(t); }

void CPlayerReporter::SendFrameInfo(const fmData& t) const {
    cbFrameInfo cb = cbFrameInfo_.load();
    if (cb == nullptr) return;
    // The row is secondIdx; each array is used only when the row lies within both FM_MAX_ROWS and
    // that array's own count, so row 3 with gpsCount 3 gives null GPS.
    const int32_t row = t.secondIdx;
    const bool rowOk = row >= 0 && row < FM_MAX_ROWS;
    auto has = [&](int32_t count) { return rowOk && row < count; };

    const char* carId = t.carId[0] != '\0' ? t.carId : nullptr;
    const void* gps = has(t.gpsCount) ? static_cast<const void*>(&t.gps[row]) : nullptr;
    const int32_t* gSensor = has(t.gSensorCount) ? t.gSensor[row] : nullptr;
    const float voltage = has(t.voltageCount) ? t.voltage[row] : -1.0f;
    const float speed = has(t.speedCount) ? t.speed[row] : -1.0f;
    const int32_t temperature = has(t.temperatureCount) ? t.temperature[row] : 255;
    const uint8_t* alarm = has(t.alarmCount) ? t.alarm[row] : nullptr;
    const bool tyresOk = has(t.tyreRowCount);
    // The host reads this many records from the table: never more than it holds.
    int32_t tyreCount = tyresOk ? t.tyreCount : -1;
    // Clamped into 0..FM_MAX_TYRES: a count of -2 becomes 0, and one above the maximum becomes
    // FM_MAX_TYRES; -1 is left only when there is no tyre row.
    if (tyresOk && (tyreCount < 0 || tyreCount > FM_MAX_TYRES)) tyreCount = tyreCount < 0 ? 0 : FM_MAX_TYRES;
    const TyreRecord* tyres = tyresOk ? t.tyres[row] : nullptr;

    cb(t.gopTime, carId, gps, gSensor, voltage, speed, temperature, alarm, tyreCount, tyres, t.truckHeadCode,
       t.truckTrailerCode[0], t.truckTrailerCode[1], t.truckLink[0], t.truckLink[1], t.truckLink[2]);
}

bool CPlayerReporter::StartNotifyThread() {
    notifyEvent_.Reset();
    notifyRun_.store(1);
    return notifyThread_.Start([this] { NotifyThread(); });
}

void CPlayerReporter::StopNotifyThread() {
    notifyRun_.store(0);
    notifyEvent_.Set();
    notifyThread_.Join();
    notifyEvent_.Reset();
}

void CPlayerReporter::NotifyThread() {
    while (notifyRun_.load()) {
        notifyEvent_.Wait();
        if (!notifyRun_.load()) break;
        // Reset before reporting, so an end of data set meanwhile is not lost.
        notifyEvent_.Reset();
        ReportEndOfData();
    }
}

void CPlayerReporter::ReportEndOfData() {
    if (endReported_.exchange(true)) {
        endsHeldBack_.fetch_add(1);
        return;
    }
    ReportStatus(kStatusEndOfData, 0);
}
