// The main window's record-information thread and how the UI thread shows
// each of its passes.
#include <algorithm>
#include <cstdio>

#include "app_config.h"
#include "dashboard_dlg.h"
#include "language_table.h"
#include "main_dlg.h"
#include "operation_log.h"
#include "record_info.h"
#include "text_helpers.h"

namespace kestrova {
// Each display the record thread makes reaches ShowRecordDisplay through this call, which passes
// the main dialog to fn.
void PostToMainDialog(std::function<void(COmbrantDlg&)> fn);
}  // namespace kestrova

using namespace kestrova;

// ---- the thread and the UI side ----------------------------------------------------------------------

void COmbrantDlg::RecordInfoThread() {
    RecordInfoPasses passes;
    // The display is moved into the posted closure, so it outlives the pass that made it.
    auto post = [](RecordDisplay d) {
        PostToMainDialog([d = std::move(d)](COmbrantDlg& dlg) { dlg.ShowRecordDisplay(d); });
    };
    while (m_session.infoRun) {
        m_session.infoEvent.Wait();
        // The run flag is read again after each wake, so a stop set during the wait ends the
        // thread with no further pass.
        if (!m_session.infoRun) break;
        if (m_session.infoResetRequest) {
            FrameInfoData.Clear();
            post(passes.ResetPass());
            // The event is reset only after the reset pass is posted; only then is the request
            // cleared.
            m_session.infoEvent.Reset();
            m_session.infoResetRequest = 0;
        }
        if (m_session.seekDoneRequest) {
            // The flag is cleared before the store is emptied. The continue goes back to the event
            // wait, so this wake makes no display pass.
            m_session.seekDoneRequest = 0;
            // A frame of the new position that came already is kept.
            FrameInfoData.ClearForSeek();
            post(passes.SeekDonePass());
            continue;
        }
        // Units are read afresh for each pass, so a unit change shows at the next pass.
        const PassUnits units{m_nSpeedUnit.load(), m_nTemperatureUnit.load(), SpeedUnit.load() != 0};
        uint64_t shown = 0;
        // shown receives the number of frames stored up to this copy. The wait below compares it
        // with frames that arrive later.
        RecordDisplay d = passes.DisplayPass(FrameInfoData.Copy(&shown), units);
        for (const std::wstring& line : d.logLines) OperationLog::Instance().WriteLog(line);
        post(std::move(d));
        // The next pass in 500 ms, or at once when a seek has been done (its
        // seek-done pass) and when the first frame of the new position is in,
        // so the labels follow the picture.
        switch (FrameInfoData.WaitBetweenPasses(500, shown, [this] { return m_threadStop.IsSet(); })) {
        case FrameInfoStore::PassWake::Stop: return;
        // A seek result seen during the wait sets the request, so the seek-done branch runs after
        // the next event wait. Timeout and NewPosition simply go on.
        case FrameInfoStore::PassWake::SeekDone: m_session.seekDoneRequest = 1; break;
        default: break;
        }
    }
}

void COmbrantDlg::ShowRecordDisplay(const RecordDisplay& r) {
    // The dashboard may be absent, so every use of db checks it first.
    CLogInfoDlg* db = m_dlgDashboard;
    switch (r.kind) {
    case RecordDisplay::Kind::Reset:
        OnMapCommand(1);
        SetTimeText(L"");
        SetPlateText(L"");
        SetGpsInfoText(L"");
        if (db) db->GSensorReadout()->SetValues(0, 0, 0);
        SetTemperatureText(0);
        break;
    case RecordDisplay::Kind::SeekDone:
        SetGpsInfoText(L"");
        break;
    case RecordDisplay::Kind::Display:
        if (r.hasTime) SetTimeText(r.timeText);
        if (r.hasPlate) SetPlateText(r.plate);
        StoreRecordTexts(r);
        if (r.hasGps) {
            // The map point is built from the texts just stored, not directly from r.
            const RecordTexts t = GetRecordTexts();
            OnMapCommand(2, MapPoint{t.plate, t.time, t.latitude, t.longitude});
            SetGpsInfoText(r.gpsLine);
        }
        if (r.hasGSensor && db) db->GSensorReadout()->SetValues(r.gx, r.gy, r.gz);
        if (r.hasSpeed) {
            if (db) db->SetSpeed(r.speed);
            SetSpeedText(r.speed);
        }
        if (r.hasVoltage) SetVoltageText(r.voltage);
        if (r.hasTemperature && db) db->TempReadout()->SetUnitSuffix(m_strTemperatureUnit);
        if (r.showTemperature) SetTemperatureText(r.temperature);
        if (db) {
            // Every flag is zeroed first, so any lamp this pass does not list goes dark.
            std::fill(std::begin(db->m_alarmFlags), std::end(db->m_alarmFlags), 0);
            for (size_t i = 0; i < r.lamps.size(); ++i) db->m_alarmFlags[i] = r.lamps[i];
            db->UpdateAlarmLamps();
        }
        break;
    }
    // The chart is set for any kind of pass, while tyres are set only for a display pass.
    if (r.chart && db) db->Wave()->SetSamples(r.history.data(), r.historyLast);
    if (r.kind == RecordDisplay::Kind::Display && r.hasTyres && db)
        db->SetTyres(r.tyreCount, r.tyres.data(), r.tyreWords, m_strTemperatureUnit, m_strPressureUnit);
}
