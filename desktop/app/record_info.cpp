// The record display: the G-sensor history and the passes of the
// record-information thread.
#include "record_info.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#include "app_config.h"
#include "dashboard_dlg.h"
#include "language_table.h"
#include "operation_log.h"
#include "text_helpers.h"

namespace kestrova {

// ---- history ----------------------------------------------------------------------------------

void GSensorHistory::Clear() {
    // With m_last at 0 and every record cleared, the next valid sample is stored in slot 0.
    m_last = 0;
    m_records.fill(GSensorSample{});
}

// Returns true only when the chart should be redrawn. A sample without a valid time is refused.
// The very first sample fills slot 0 but returns false. A sample no newer than the newest
// overwrites the newest. A newer one takes the next slot, or, when every slot is used, shifts
// slots 1..N-1 down to 0..N-2 and lands in N-1, leaving m_last at N-1.
bool GSensorHistory::Append(const GSensorSample& sample) {
    if (!sample.timeValid) return false;
    if (m_last == 0 && !m_records[0].timeValid) {
        m_records[0] = sample;
        return false;
    }
    // UTC seconds of both: only their order matters.
    std::tm ts = sample.time.ToTm();
    std::tm tn = m_records[static_cast<size_t>(m_last)].time.ToTm();
    const std::time_t sampleTime = timegm(&ts);
    const std::time_t newestTime = timegm(&tn);
    // A failed conversion refuses the sample.
    if (sampleTime == static_cast<std::time_t>(-1)) return false;
    if (sampleTime <= newestTime) {
        m_records[static_cast<size_t>(m_last)] = sample;
    } else if (m_last + 1 < kGSensorHistory) {
        ++m_last;
        m_records[static_cast<size_t>(m_last)] = sample;
    } else {
        std::move(m_records.begin() + 1, m_records.end(), m_records.begin());
        m_records[kGSensorHistory - 1] = sample;
    }
    return true;
}

// ---- record texts ---------------------------------------------------------------------------------

namespace {
// The texts are shared between the record-information thread and its readers; every access holds
// the lock, and readers get a copy.
std::mutex g_textsLock;
RecordTexts g_texts;
}  // namespace

RecordTexts GetRecordTexts() {
    std::lock_guard<std::mutex> lk(g_textsLock);
    return g_texts;
}

void StoreRecordTexts(const RecordDisplay& d) {
    std::lock_guard<std::mutex> lk(g_textsLock);
    // Only fields that the display carries are overwritten, so a frame without a plate keeps the
    // previous plate.
    if (d.hasPlate) g_texts.plate = d.plate;
    if (d.hasPosition) {
        g_texts.latitude = d.latitude;
        g_texts.longitude = d.longitude;
    }
    if (d.hasGps) g_texts.time = d.timeSeconds;
}

void ClearRecordTexts() {
    std::lock_guard<std::mutex> lk(g_textsLock);
    g_texts = RecordTexts{};
}

// ---- passes ---------------------------------------------------------------------------------------

void RecordInfoPasses::ClearHistory(RecordDisplay& d) {
    // The cleared records are copied out too, so the chart redraws empty.
    m_history.Clear();
    d.chart = true;
    std::copy(m_history.Records(), m_history.Records() + kGSensorHistory, d.history.begin());
    d.historyLast = 1;  // what the chart is told after a clear
}

RecordDisplay RecordInfoPasses::ResetPass() {
    RecordDisplay d;
    d.kind = RecordDisplay::Kind::Reset;
    // The accumulated sample is dropped as well, so no value from before the reset is appended to
    // the new history.
    m_sample = GSensorSample{};
    ClearHistory(d);
    return d;
}

RecordDisplay RecordInfoPasses::SeekDonePass() {
    RecordDisplay d;
    d.kind = RecordDisplay::Kind::SeekDone;
    m_sample = GSensorSample{};
    ClearHistory(d);
    return d;
}

// m_sample gathers values across frames: each field the frame has updates it, and absent fields
// keep their last value. The sample is then appended to the history.
RecordDisplay RecordInfoPasses::DisplayPass(const FrameInfo& f, const PassUnits& units) {
    RecordDisplay d;
    d.kind = RecordDisplay::Kind::Display;

    // Time.
    std::wstring timeText;
    // A time of 0 or less counts as none. timeText then stays empty, so an alarm's log line ends
    // right after the colon.
    if (f.time > 0) {
        timeText = EpochToText(f.time);
        d.hasTime = true;
        d.timeText = timeText;
        m_sample.time = GSensorTime::FromUtc(static_cast<std::time_t>(f.time));
        m_sample.timeValid = 1;
    }

    // Car id.
    if (f.carId[0] != 0) {
        d.hasPlate = true;
        d.plate = Utf8ToWide(std::string_view(f.carId, strnlen(f.carId, 16)));
    }

    // Position.
    GpsText gps;
    static_assert(sizeof f.gps == sizeof(GpsText), "GPS text size");
    std::memcpy(&gps, f.gps, sizeof gps);
    // A position needs both latitude and longitude. Altitude is cut to 7 characters, and the GPS
    // line is built only when the frame also has a time.
    if (gps.latitude[0] != 0 && gps.longitude[0] != 0) {
        char lon[64] = {}, lat[64] = {}, alt[64] = {};
        if (ParseGpsText(gps.longitude, gps.latitude, gps.altitude, lon, lat, alt)) {
            std::string altitude(alt, strnlen(alt, 7));
            if (units.altitudeInFeet) altitude = AltitudeInFeet(alt);
            d.hasPosition = true;
            d.longitude = Utf8ToWide(lon);
            d.latitude = Utf8ToWide(lat);
            if (f.time > 0) {
                d.hasGps = true;
                d.timeSeconds = std::to_wstring(f.time);
                d.gpsLine = Lang(StrId::IDC_STATIC_LO) + L" : " + d.longitude + L" , " + Lang(StrId::IDC_STATIC_LA) +
                            L" : " + d.latitude + L" , " + Lang(StrId::IDC_STATIC_AL) + L" : " +
                            Utf8ToWide(altitude) + L" " +
                            Lang(units.altitudeInFeet ? StrId::IDC_STATIC_FT : StrId::IDC_STATIC_MT);
            }
        }
    }

    // G-sensor.
    if (f.gsensor[0] != 255) {
        d.hasGSensor = true;
        d.gx = GSensorRawToG(f.gsensor[0]);
        d.gy = GSensorRawToG(f.gsensor[1]);
        d.gz = GSensorRawToG(f.gsensor[2]);
        m_sample.x = d.gx;
        m_sample.y = d.gy;
        m_sample.z = d.gz;
        m_sample.accValid = 1;
    }

    // Speed (a NaN from a recording counts as none).
    if (f.speed >= 0.0f) {
        const int unit = units.speedUnit;
        d.hasSpeed = true;
        d.speed = RoundHalfAwayToInt(KmhToUnit(unit, f.speed));
        // When the unit changes, the history and the sample are cleared and this frame's speed is
        // not recorded, though it is still displayed.
        if (unit == m_lastSpeedUnit) {
            m_sample.speed = d.speed;
            m_sample.speedValid = 1;
        } else {
            m_lastSpeedUnit = unit;
            m_sample = GSensorSample{};
            ClearHistory(d);
        }
    }

    // Voltage.
    if (f.voltage >= 0.0f) {
        d.hasVoltage = true;
        d.voltage = f.voltage;
    }

    // Temperature.
    if (f.temperature >= -127 && f.temperature <= 128) {
        const int unit = units.temperatureUnit;
        const int v = RoundHalfAwayToInt(CelsiusToUnit(unit, f.temperature));
        d.hasTemperature = true;
        if (unit == m_lastTemperatureUnit) {
            d.showTemperature = true;
            d.temperature = v;
            m_sample.temperature = static_cast<float>(v);
            m_sample.tempValid = 1;
        } else {
            m_lastTemperatureUnit = unit;
            m_sample = GSensorSample{};
            ClearHistory(d);
        }
    }

    // Lamps, and a log line for each alarm or relay that is on.
    for (size_t i = 0; i < d.lamps.size(); ++i) {
        // Any nonzero value lights the lamp, but only exactly 1 writes a log line. Indices 0..7
        // name Alarm1..8 and later ones name Relay1 onward, so i = 9 gives Relay2.
        d.lamps[i] = f.alarms[i] != 0 ? 1 : 0;
        if (f.alarms[i] != 1) continue;
        const std::wstring what = i < 8 ? L"Alarm" + std::to_wstring(i + 1) : L"Relay" + std::to_wstring(i - 7);
        d.logLines.push_back(L"You had " + what + L" Info :" + timeText);
    }

    // History.
    if (m_history.Append(m_sample)) {
        d.chart = true;
        std::copy(m_history.Records(), m_history.Records() + kGSensorHistory, d.history.begin());
        d.historyLast = m_history.Last();
    }

    // Tyres.
    if (f.tyreCount > 0) {
        // Tyres are shown only for a layout code above 0. The copy is clamped to the display's
        // tyre array, and the first word is replaced by the code.
        const int code = TyreLayoutCode(f.tyreCount, f.tyreWords[0]);
        if (code > 0) {
            d.hasTyres = true;
            d.tyreCount = f.tyreCount;
            const size_t n = std::min<size_t>(static_cast<size_t>(f.tyreCount), d.tyres.size());
            std::copy(f.tyres, f.tyres + n, d.tyres.begin());
            std::copy(std::begin(f.tyreWords), std::end(f.tyreWords), d.tyreWords);
            d.tyreWords[0] = code;
        }
    }
    return d;
}

}  // namespace kestrova
