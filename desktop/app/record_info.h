#pragma once
// The record display: the G-sensor history of the dashboard's chart, and
// the passes of the record-information
// thread. A pass runs on that thread over a copy of the latest frame
// information and yields a RecordDisplay: the values to show, which the UI
// thread then puts on the labels and the dashboard (widgets are changed on
// the UI thread only).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <kestrova/fm_data.h>

#include "gsensor_sample.h"
#include "main_globals.h"
#include "vehicle_units.h"

namespace kestrova {

// ---- G-sensor history ----------------------------------------------------------------------
// The last 60 samples in ascending time order: index 0 the oldest, Last()
// the newest.
class GSensorHistory {
public:
    GSensorHistory() { Clear(); }
    // Empties the history: every record zeroed, the newest index 0. The chart
    // is then told about index 1.
    void Clear();
    // Adds a sample: nothing without its time; the first sample of an empty
    // history goes to index 0 without telling the chart; a sample not later
    // than the newest replaces it; a later one goes after it, the oldest
    // dropping out when all 60 are used. True when the chart is to be told.
    bool Append(const GSensorSample& sample);
    const GSensorSample* Records() const { return m_records.data(); }
    const GSensorSample& Record(int i) const { return m_records[static_cast<size_t>(i)]; }
    int Last() const { return m_last; }

private:
    std::array<GSensorSample, kGSensorHistory> m_records;
    int m_last = 0;
};

// ---- texts the map reads -------------------------------------------------------------------
// The last car id, record time ("%u", seconds), latitude and longitude texts
// of the record display. Safe from any thread.
struct RecordTexts {
    std::wstring plate, time, latitude, longitude;
};
RecordTexts GetRecordTexts();
void ClearRecordTexts();

// ---- the passes ------------------------------------------------------------------------------
// What one pass of the record-information thread shows.
struct RecordDisplay {
    enum class Kind { Reset, SeekDone, Display };
    Kind kind = Kind::Display;

    // Reset pass: labels emptied, G-sensor numbers and temperature 0, chart
    // and map track cleared. Seek-done pass: GPS line emptied, chart cleared.

    // Display pass; a field without its flag leaves the shown value alone.
    bool hasTime = false;
    std::wstring timeText;
    bool hasPlate = false;
    std::wstring plate;
    bool hasPosition = false;  // latitude and longitude texts
    std::wstring latitude, longitude;
    bool hasGps = false;       // the GPS line, the time text and a map point
    std::wstring gpsLine;
    std::wstring timeSeconds;  // "%u"
    bool hasGSensor = false;
    float gx = 0, gy = 0, gz = 0;
    bool hasSpeed = false;
    int speed = 0;
    bool hasVoltage = false;
    float voltage = 0;
    bool hasTemperature = false;      // the readout's unit suffix is set
    bool showTemperature = false;     // the label and readout take `temperature`
    int temperature = 0;
    std::array<uint8_t, 10> lamps{};  // Display: flag of each lamp
    std::vector<std::wstring> logLines;
    bool hasTyres = false;
    int tyreCount = 0;
    std::array<TyreRecord, 12> tyres{};
    int32_t tyreWords[6] = {};

    // The chart's new history (all passes that change it).
    bool chart = false;
    std::array<GSensorSample, kGSensorHistory> history{};
    int historyLast = 0;
};

// Takes the texts of a display pass (on the UI thread, before the map is told).
void StoreRecordTexts(const RecordDisplay& d);

// Units a display pass works in.
struct PassUnits {
    int speedUnit = 0;        // the main window's speed unit
    int temperatureUnit = 0;  // the main window's temperature unit
    bool altitudeInFeet = false;  // the speed-unit setting is miles
};

// The state the record-information thread keeps over its passes: the last
// speed and temperature units, the sample being built and the history.
class RecordInfoPasses {
public:
    RecordDisplay ResetPass();
    RecordDisplay SeekDonePass();
    RecordDisplay DisplayPass(const FrameInfo& f, const PassUnits& units);

    const GSensorHistory& History() const { return m_history; }
    const GSensorSample& Sample() const { return m_sample; }

private:
    void ClearHistory(RecordDisplay& d);
    int m_lastSpeedUnit = 0;
    int m_lastTemperatureUnit = 0;
    GSensorSample m_sample;
    GSensorHistory m_history;
};

}  // namespace kestrova
