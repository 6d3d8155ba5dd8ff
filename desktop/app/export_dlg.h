#pragma once
// The export dialog and the export callback.
//
// The dialog picks a range of time-index units on two trackbars, a target
// folder and the outputs, fills the export parameter block and asks the
// playback library to extract the range. The library's extract thread hands
// every GOP to ExportDataCallback, which runs the clip export library's job
// on that thread and reports progress and the result to the dialog by posted
// closures: it never waits for the UI thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <kestrova/extract_param.h>
#include <kestrova/fm_data.h>

#include "find_play_dlg.h"
#include "sub_dialog.h"

class wxCheckBox;
class wxGauge;
class wxSlider;
class wxStaticText;
class wxTextCtrl;
class wxButton;

namespace kestrova {

// The mosaic resolution box may still be shown (set each time the main window
// opens the dialog, cleared after the box).
extern std::atomic<uint8_t> g_bResolutionWarning;

// The cbExtract callback (the main window's OnExportData forwards here).
void ExportDataCallback(int32_t stage, uint32_t percent, const uint8_t* data, uint32_t length, fmData* info);

// Sets up the callback's view of an extraction about to start: the block
// the dialog filled and the times of the range's first and end units (the
// dialog does this before zStartExtract).
void BeginExportRun(const EXTRACT_PARAM& param, uint32_t rangeStartTime, uint32_t rangeEndTime);

// After the playback library was released (no extraction can call back any
// more): closes an export job that an extraction cut short left open.
void CloseExportLeftOpen();

// The car id as a piece of a file name: '/', '\', control characters and a
// leading '.' become '_', at most 16 bytes.
std::string FileNameSafeCarId(const char* carId, size_t size);

// The export result codes.
// kExportEndedEarly: the source stopped reading part-way; the outputs hold
// the range up to the last GOP read.
enum ExportResult : int {
    kExportOpenFail = 1,
    kExportDone = 2,
    kExportFail = 3,
    kExportStopped = 4,
    kExportEndedEarly = 5,
};

}  // namespace kestrova

class CDateTimePicker : public CSubDialog {
public:
    enum Id : int {
        IDC_START_TIME = 19031,
        IDC_START_BAR = 19001,
        IDC_END_TIME = 19002,
        IDC_END_BAR = 19004,
        IDC_TARGET_EDIT = 19006,
        IDC_BROWSE = 19007,
        IDC_CHECK_RAW = 19008,
        IDC_CHECK_MOSAIC = 19010,
        IDC_CHECK_CH1 = 19012,  // 19012 + 2 * (channel - 1)
        IDC_PROGRESS = 19028,
        IDC_START = 19029,
        IDC_CLOSE = 19030,
        IDC_CHECK_AVI = 19032,
        IDC_CHECK_MOV = 19034,
    };

    explicit CDateTimePicker(wxWindow* parent, kestrova::IndexQueries queries = kestrova::IndexQueries::Library());
    ~CDateTimePicker() override;

    // Before each showing; false (after its box) when nothing exportable is open.
    bool PrepareExport();
    // A recording or device was opened or closed: the dialog takes the open
    // recording's range, channels and formats, or closes while none is open
    // (and comes back with the next one). A running export ends first.
    void OnRecordingChanged();
    void ApplyTexts();
    void OnStart();
    void OnCloseButton();
    void OnBrowseFolder();
    // A trackbar moved: the time of its unit.
    void OnHScroll(int trackbarId);
    void OnExportResult(int code);
    // With the files the job placed, when it ended early the time of the
    // last GOP it holds, and the lines that say what of the range was left
    // out (ExportLeftOut::Text).
    void OnExportResult(int code, const std::vector<std::string>& placed, uint32_t endTime,
                        const std::wstring& leftOut);
    void OnExportProgress(uint32_t percent);
    void OnNcLButtonDown(const wxPoint& pt) override;

    // ---- state for the program and its tests ------------------------------------
    bool IsExporting() const { return m_bExporting; }
    // The units under the trackbars.
    uint32_t StartUnit() const;
    uint32_t EndUnit() const;
    // Puts a trackbar on a unit (as the operator would); false when the unit
    // is not in the index.
    bool SetTrackbarUnit(int trackbarId, uint32_t unit);
    wxCheckBox* Check(int id) const;
    wxTextCtrl* TargetEdit() const { return m_target; }
    wxButton* StartButton() const { return m_start; }
    int ProgressValue() const;
    std::wstring LabelText(int id) const;

private:
    void OnCheckClicked() {}
    wxPoint Du(int x, int y) const;
    wxSize DuSize(int w, int h) const;
    bool UnitTimeText(uint32_t unit, std::wstring* text) const;
    // The dialog's state for the open recording; boxes only when asked.
    bool Prepare(bool withBoxes);
    void FollowRecording();
    // The open recording's index header and its first and last units; false
    // when none is open that can be exported.
    bool ReadRecording(idxHd* header, idxData* first, idxData* last) const;
    // The trackbars show the open recording's index.
    bool ShowsOpenRecording() const;

    kestrova::IndexQueries m_q;
    bool m_bExporting = false;
    int32_t m_nGopVersion = 0;
    int32_t m_nChannelCount = 0;
    idxHd m_header{};  // the time index the trackbars show
    std::array<idxData, 2> m_endUnits{};  // its first and last units: they tell one recording from another
    bool m_followPending = false;  // the recording changed during an export
    bool m_hiddenByClose = false;  // closed because its recording was

    wxCheckBox* m_checkRaw = nullptr;
    wxCheckBox* m_checkChannel[8] = {};
    wxCheckBox* m_checkMosaic = nullptr;
    wxCheckBox* m_checkAvi = nullptr;
    wxCheckBox* m_checkMov = nullptr;
    wxStaticText* m_labelChannel[8] = {};
    wxStaticText* m_labelMosaic = nullptr;
    wxStaticText* m_labelAvi = nullptr;
    wxStaticText* m_labelMov = nullptr;
    wxStaticText* m_labelRaw = nullptr;
    wxStaticText* m_labelStart = nullptr;
    wxStaticText* m_labelEnd = nullptr;
    wxStaticText* m_labelTarget = nullptr;
    wxStaticText* m_startTime = nullptr;
    wxStaticText* m_endTime = nullptr;
    wxSlider* m_startBar = nullptr;
    wxSlider* m_endBar = nullptr;
    wxTextCtrl* m_target = nullptr;
    wxButton* m_browse = nullptr;
    wxButton* m_start = nullptr;
    wxButton* m_close = nullptr;
    wxGauge* m_progress = nullptr;
};
