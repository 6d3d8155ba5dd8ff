// The export dialog and the export callback.
#include "export_dlg.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <kestrova/unit_ring.h>

#include "app_config.h"
#include "export_outputs.h"
#include "language_table.h"
#include "library_binding.h"
#include "message_box.h"
#include "operation_log.h"
#include "folder_chooser.h"
#include "text_helpers.h"

namespace kestrova {

std::atomic<uint8_t> g_bResolutionWarning{1};

namespace {

// The export parameter block of the running extraction: filled by the dialog
// before zStartExtract, completed and read by the callback afterwards on the
// extract thread (the thread's start orders the two).
EXTRACT_PARAM g_param{};

// The callback's view of the running extraction (extract thread only, reset
// by the dialog before the extraction starts).
struct ExtractRun {
    bool openFailed = false;   // the job did not open: later GOPs are dropped
    bool resultSent = false;   // a result went to the dialog
    uint32_t lastGopTime = 0;  // time of the last GOP handed to the job
    ExportLeftOut leftOut;     // what of the range did not reach the job
};
ExtractRun g_run;
// Set from a successful start until the extraction's last stage.
std::atomic<bool> g_extractActive{false};

// The dialog the callback reports to; null while there is none.
std::mutex g_targetLock;
CDateTimePicker* g_target = nullptr;

// Runs fn on the UI thread with the dialog, if the dialog still exists then.
// Never waits for the UI thread.
void PostToExportDialog(std::function<void(CDateTimePicker&)> fn) {
    std::lock_guard<std::mutex> lk(g_targetLock);
    CDateTimePicker* d = g_target;
    if (!d) return;
    d->CallAfter([d, fn = std::move(fn)] { fn(*d); });
}

// The result, with what the range lost on the way (the extraction is over).
void PostResult(int code, std::vector<std::string> placed = {}, uint32_t endTime = 0) {
    g_run.resultSent = true;
    g_run.leftOut.Close();
    PostToExportDialog([code, placed = std::move(placed), endTime, leftOut = g_run.leftOut.Text()](CDateTimePicker& d) {
        d.OnExportResult(code, placed, endTime, leftOut);
    });
}

// Ends the job. True when every output is complete under its name, which
// `placed` then lists; otherwise what the job placed is cleared again, so a
// failed export leaves nothing under a final name.
bool CloseJob(std::vector<std::string>* placed) {
    const bool finished = lib::zExtractFin();
    *placed = lib::zExtractOutputNames();
    if (!finished) {
        RemoveExportOutputs(*placed);
        placed->clear();
    }
    return finished;
}

void Log(StrId id) { OperationLog::Instance().WriteLog(Lang(id)); }

// Formats into a 260-byte path field; false when the text does not fit.
bool FormatPath(char* field, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool FormatPath(char* field, const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= kExtractPathBytes) return false;
    std::memcpy(field, buf, static_cast<size_t>(n) + 1);
    return true;
}

int ChannelCountOf(const fmData* info) { return std::clamp(info->channels, 0, static_cast<int>(FM_MAX_CHANNELS)); }

void HalveFrameRates(fmData* info) {
    if (info->gopVersion >= 4) return;
    for (int c = 0; c < ChannelCountOf(info); ++c) info->chFps[c] /= 2;
}

// Completes the block from the first GOP's frame table. False when a file
// name does not fit its field.
bool FillParamFromFirstGop(fmData* info) {
    EXTRACT_PARAM& p = g_param;
    HalveFrameRates(info);
    for (int c = 0; c < ChannelCountOf(info); ++c) {
        p.chWidth[c] = info->chWidth[c];
        int h = info->chHeight[c];
        if (h == 712 && info->chWidth[c] == 1280) h = 720;
        if (h == 472 && info->chWidth[c] == 960) h = 480;
        p.chHeight[c] = h;
        p.chFps[c] = info->chFps[c];
    }
    p.width = info->lastWidth;
    p.height = info->lastHeight;

    char timeText[64];  // room for any year the clock may give
    const std::time_t now = std::time(nullptr);
    std::tm lt{};
    localtime_r(&now, &lt);
    std::snprintf(timeText, sizeof timeText, "%d%02d%02d_%02d%02d_%02d", lt.tm_year + 1900, lt.tm_mon + 1,
                  lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    char folder[kExtractPathBytes];
    std::memcpy(folder, p.targetFolder, sizeof folder);
    folder[sizeof folder - 1] = '\0';
    const std::string car = FileNameSafeCarId(info->carId, sizeof info->carId);

    bool ok = true;
    for (int c = 0; c < static_cast<int>(kExtractMaxChannels); ++c) {
        if (p.aviWanted[c])
            ok = ok && FormatPath(p.aviPath[c], "%s/%s_%s_ch%d_%dX%d@%dfps.avi", folder, car.c_str(), timeText, c + 1,
                                  p.chWidth[c], p.chHeight[c], info->chFps[c]);
        if (p.movWanted[c])
            ok = ok && FormatPath(p.movBasePath[c], "%s/%s_%s_ch%d_%dX%d@%dfps", folder, car.c_str(), timeText, c + 1,
                                  p.chWidth[c], p.chHeight[c], info->chFps[c]);
    }
    if (p.mosaicWanted) ok = ok && FormatPath(p.mosaicPath, "%s/%s_%s_ch_all.avi", folder, car.c_str(), timeText);
    if (p.rawWanted) {
        ok = ok && FormatPath(p.rawDataPath, "%s/%s_%s.dvr", folder, car.c_str(), timeText);
        ok = ok && FormatPath(p.rawIndexPath, "%s/%s_%s.inx", folder, car.c_str(), timeText);
    }
    return ok;
}

// Hands one GOP to the open job, which only reads it (its decoder copies
// each payload into padded memory of its own, and a movie's filler sound is
// written from the job's own buffer).
void WriteGop(const uint8_t* data, uint32_t length, fmData* info) {
    // A GOP the job refuses (one that does not fit the job) is left out of
    // every output: the finish message names its time.
    if (lib::zExtractWrite(1, const_cast<uint8_t*>(data), length, info) != 0) {
        g_run.leftOut.Refused(info->gopTime);
        return;
    }
    g_run.leftOut.Kept(info->gopTime);
    g_run.lastGopTime = info->gopTime;
}

// True when every channel with a picture has the first one's width.
bool MosaicFit(const fmData* info) {
    int reference = 0;
    for (int c = 0; c < ChannelCountOf(info); ++c) {
        const int w = info->chWidth[c];
        if (reference == 0) reference = w;
        else if (w != reference) return false;
    }
    return true;
}

void FinishRun() {
    g_extractActive = false;
}

}  // namespace

void BeginExportRun(const EXTRACT_PARAM& param, uint32_t rangeStartTime, uint32_t rangeEndTime) {
    if (&param != &g_param) g_param = param;
    g_run = ExtractRun{};
    g_run.leftOut = ExportLeftOut(rangeStartTime, rangeEndTime);
}

void CloseExportLeftOpen() {
    if (lib::zIsExtractOpened()) {
        std::vector<std::string> placed;
        (void)CloseJob(&placed);
    }
    g_extractActive = false;
}

std::string FileNameSafeCarId(const char* carId, size_t size) {
    std::string s;
    for (size_t i = 0; i < size && i < 16 && carId[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(carId[i]);
        s.push_back(c < 0x20 || c == 0x7F || c == '/' || c == '\\' ? '_' : static_cast<char>(c));
    }
    if (!s.empty() && s[0] == '.') s[0] = '_';
    return s;
}

void ExportDataCallback(int32_t stage, uint32_t percent, const uint8_t* data, uint32_t length, fmData* info) {
    switch (stage) {
    case 1: {
        if (!info || !data || g_run.openFailed) return;
        if (g_param.mosaicWanted == 1 && !MosaicFit(info)) {
            if (g_bResolutionWarning.exchange(0)) {
                PostToExportDialog([](CDateTimePicker&) {
                    MessageBoxes().Show(L"Resolution not same type can't be Encode to the avi file",
                                        kMessageBoxCaption, wxOK);
                });
            }
            g_run.leftOut.Refused(info->gopTime);
            return;
        }
        if (lib::zIsExtractOpened()) {
            HalveFrameRates(info);
            WriteGop(data, length, info);
            PostToExportDialog([percent](CDateTimePicker& d) { d.OnExportProgress(percent); });
            return;
        }
        if (!FillParamFromFirstGop(info) || !lib::zExtractPre(g_param)) {
            // Nothing more can be written: the extraction is stopped rather
            // than failing again on every further GOP.
            g_run.openFailed = true;
            PostResult(kExportOpenFail);
            (void)lib::zStopExtract();
            return;
        }
        WriteGop(data, length, info);
        PostToExportDialog([percent](CDateTimePicker& d) { d.OnExportProgress(percent); });
        return;
    }
    case 0:
        if (lib::zIsExtractOpened() && data) (void)lib::zExtractWrite(0, const_cast<uint8_t*>(data), length, nullptr);
        return;
    case 2:
    case 3:
        if (lib::zIsExtractOpened()) {
            // An output that could not be completed or moved is a failure,
            // never "completed" nor a plain stop.
            std::vector<std::string> placed;
            if (!CloseJob(&placed)) {
                PostResult(kExportFail);
                Log(StrId::IDS_STRING401);
            } else {
                PostResult(stage == 2 ? kExportDone : kExportStopped, std::move(placed));
                Log(stage == 2 ? StrId::IDS_STRING400 : StrId::IDS_STRING291);
            }
        } else if (!g_run.resultSent) {
            // No job was ever opened (every GOP unfit): the dialog still
            // learns that the extraction is over.
            PostResult(stage == 2 ? kExportFail : kExportStopped);
        }
        FinishRun();
        return;
    case -1:
    case -3:
        if (lib::zIsExtractOpened()) {
            // The source stopped reading part-way. The outputs closed on the
            // GOPs written so far are whole and play to the last of them:
            // for a damaged recording that clip is what was asked for.
            std::vector<std::string> placed;
            if (CloseJob(&placed)) PostResult(kExportEndedEarly, std::move(placed), g_run.lastGopTime);
            else PostResult(kExportFail);
        } else {
            PostResult(kExportFail);
        }
        Log(StrId::IDS_STRING401);
        FinishRun();
        return;
    case -2:
        // A stretch of the range the library passed over; the copy goes on.
        g_run.leftOut.Unread(data, length);
        return;
    default:
        return;
    }
}

}  // namespace kestrova

using namespace kestrova;

// ---- the dialog ----------------------------------------------------------------------------

wxPoint CDateTimePicker::Du(int x, int y) const { return GetContent()->ConvertDialogToPixels(wxPoint(x, y)); }
wxSize CDateTimePicker::DuSize(int w, int h) const { return GetContent()->ConvertDialogToPixels(wxSize(w, h)); }

CDateTimePicker::CDateTimePicker(wxWindow* parent, IndexQueries queries) : m_q(std::move(queries)) {
    Create(parent, 112, wxEmptyString, wxSize(100, 100));
    SetContentSize(GetContent()->ConvertDialogToPixels(wxSize(401, 230)));
    wxPanel* c = GetContent();

    m_startTime = new wxStaticText(c, IDC_START_TIME, wxEmptyString, Du(60, 6), DuSize(330, 9), wxALIGN_CENTRE_HORIZONTAL);
    m_labelStart = new wxStaticText(c, 19000, wxEmptyString, Du(8, 20), DuSize(50, 9));
    m_startBar = new wxSlider(c, IDC_START_BAR, 0, 0, 1, Du(60, 16), DuSize(330, 16));
    m_endTime = new wxStaticText(c, IDC_END_TIME, wxEmptyString, Du(60, 38), DuSize(330, 9), wxALIGN_CENTRE_HORIZONTAL);
    m_labelEnd = new wxStaticText(c, 19003, wxEmptyString, Du(8, 52), DuSize(50, 9));
    m_endBar = new wxSlider(c, IDC_END_BAR, 0, 0, 1, Du(60, 48), DuSize(330, 16));
    m_labelTarget = new wxStaticText(c, 19005, wxEmptyString, Du(8, 74), DuSize(60, 9));
    m_target = new wxTextCtrl(c, IDC_TARGET_EDIT, wxEmptyString, Du(70, 72), DuSize(290, 13));
    m_browse = new wxButton(c, IDC_BROWSE, wxS("..."), Du(364, 72), DuSize(26, 13));

    auto check = [&](int id, int x, int y, wxStaticText** label) {
        auto* box = new wxCheckBox(c, id, wxEmptyString, Du(x, y));
        *label = new wxStaticText(c, id + 1, wxEmptyString, Du(x + 12, y + 1), DuSize(70, 9));
        return box;
    };
    m_checkAvi = check(IDC_CHECK_AVI, 8, 94, &m_labelAvi);
    m_checkMov = check(IDC_CHECK_MOV, 100, 94, &m_labelMov);
    m_checkRaw = check(IDC_CHECK_RAW, 8, 112, &m_labelRaw);
    m_checkMosaic = check(IDC_CHECK_MOSAIC, 100, 112, &m_labelMosaic);
    for (int i = 0; i < 8; ++i)
        m_checkChannel[i] = check(IDC_CHECK_CH1 + 2 * i, 8 + (i % 4) * 95, 130 + (i / 4) * 16, &m_labelChannel[i]);

    m_progress = new wxGauge(c, IDC_PROGRESS, 100, Du(8, 172), DuSize(382, 12));
    m_start = new wxButton(c, IDC_START, wxEmptyString, Du(230, 200), DuSize(75, 16));
    m_close = new wxButton(c, IDC_CLOSE, wxEmptyString, Du(315, 200), DuSize(75, 16));

    m_browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowseFolder(); });
    m_start->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnStart(); });
    m_close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCloseButton(); });
    m_startBar->Bind(wxEVT_SLIDER, [this](wxCommandEvent&) { OnHScroll(IDC_START_BAR); });
    m_endBar->Bind(wxEVT_SLIDER, [this](wxCommandEvent&) { OnHScroll(IDC_END_BAR); });
    // The caption's close button while exporting does nothing (see OnNcLButtonDown).
    Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
        if (!m_bExporting) e.Skip();
    }, wxID_CANCEL);

    m_progress->SetRange(100);
    ApplyTexts();

    std::lock_guard<std::mutex> lk(g_targetLock);
    g_target = this;
}

CDateTimePicker::~CDateTimePicker() {
    {
        std::lock_guard<std::mutex> lk(g_targetLock);
        if (g_target == this) g_target = nullptr;
    }
}

void CDateTimePicker::ApplyTexts() {
    m_labelStart->SetLabel(wxString(Lang(StrId::IDC_TEXT_STIME)));
    m_labelEnd->SetLabel(wxString(Lang(StrId::IDC_TEXT_ETIME)));
    m_labelRaw->SetLabel(wxString(Lang(StrId::IDC_TEXT_GOP)));
    m_labelMosaic->SetLabel(wxString(Lang(StrId::IDC_TEXT_ALL_AVI)));
    for (int i = 0; i < 8; ++i) {
        const bool hidden = i >= 4 && m_nChannelCount == 4;
        m_labelChannel[i]->SetLabel(hidden ? wxString() : wxString::Format(wxS("CH%d"), i + 1));
    }
    m_labelTarget->SetLabel(wxString(Lang(StrId::IDC_TARGET_DIR)));
    m_start->SetLabel(wxString(Lang(StrId::IDC_BTN_START)));
    m_close->SetLabel(wxString(Lang(StrId::IDC_BTN_CLOSE)));
}

bool CDateTimePicker::UnitTimeText(uint32_t unit, std::wstring* text) const {
    idxData d{};
    if (!m_q.timeUnit || !m_q.timeUnit(unit, &d)) return false;
    *text = EpochToText(d.time);
    return true;
}

// The trackbars run over the ring of units from the header's first unit:
// position k is the unit k steps after it, so a wrapped index (first > last)
// is shown in order as well.
uint32_t CDateTimePicker::StartUnit() const { return UnitAdvance(m_header.firstUnit, static_cast<uint32_t>(m_startBar->GetValue())); }
uint32_t CDateTimePicker::EndUnit() const { return UnitAdvance(m_header.firstUnit, static_cast<uint32_t>(m_endBar->GetValue())); }

bool CDateTimePicker::SetTrackbarUnit(int trackbarId, uint32_t unit) {
    const int64_t k = UnitDistance(m_header.firstUnit, m_header.lastUnit, unit);
    if (k < 0) return false;
    wxSlider* bar = trackbarId == IDC_START_BAR ? m_startBar : m_endBar;
    bar->SetValue(static_cast<int>(k));
    OnHScroll(trackbarId);
    return true;
}

bool CDateTimePicker::PrepareExport() {
    m_followPending = m_hiddenByClose = false;
    return Prepare(true);
}

bool CDateTimePicker::ReadRecording(idxHd* header, idxData* first, idxData* last) const {
    const int32_t type = m_q.openedType ? m_q.openedType() : -1;
    if (type != 0 && type != 1 && type != 2) return false;
    *header = idxHd{};
    *first = idxData{};
    *last = idxData{};
    if (!m_q.timeHeader || !m_q.timeHeader(header) || UnitCount(header->firstUnit, header->lastUnit) == 0) return false;
    if (m_q.timeUnit) {
        (void)m_q.timeUnit(header->firstUnit, first);
        (void)m_q.timeUnit(header->lastUnit, last);
    }
    return true;
}

bool CDateTimePicker::Prepare(bool withBoxes) {
    m_nChannelCount = static_cast<int32_t>(lib::zTellScreenNum());
    m_nGopVersion = static_cast<int32_t>(lib::zTellGopVersion());
    ApplyTexts();
    m_progress->SetValue(0);
    m_bExporting = false;

    auto box = [withBoxes](StrId id) {
        if (withBoxes) MessageBoxes().Show(Lang(id), kMessageBoxCaption, wxOK);
    };
    const int32_t type = m_q.openedType ? m_q.openedType() : -1;
    if (type == -1) {
        box(StrId::IDS_STRING292);
        return false;
    }
    if (type != 0 && type != 1 && type != 2) {
        box(StrId::IDS_STRING293);
        return false;
    }
    idxHd hd{};
    if (!m_q.timeHeader || !m_q.timeHeader(&hd) || UnitCount(hd.firstUnit, hd.lastUnit) == 0) {
        box(StrId::IDS_STRING294);
        return false;
    }
    idxData first{}, last{};
    if (!ReadRecording(&m_header, &first, &last)) m_header = hd;
    m_endUnits = {first, last};
    const int span = static_cast<int>(UnitCount(hd.firstUnit, hd.lastUnit) - 1);
    m_startBar->SetRange(0, std::max(span, 1));
    m_endBar->SetRange(0, std::max(span, 1));
    m_startBar->SetPageSize(1);
    m_endBar->SetPageSize(1);
    m_startBar->SetValue(0);
    m_endBar->SetValue(span);
    std::wstring text;
    m_startTime->SetLabel(UnitTimeText(hd.firstUnit, &text) ? wxString(text) : wxString());
    m_endTime->SetLabel(UnitTimeText(hd.lastUnit, &text) ? wxString(text) : wxString());

    m_checkRaw->SetValue(true);
    for (auto* b : m_checkChannel) b->SetValue(false);
    m_checkMosaic->SetValue(false);
    for (int i = 4; i < 8; ++i) m_checkChannel[i]->Show(m_nChannelCount != 4);

    if (m_nGopVersion == 4) {
        m_checkMov->SetValue(true);
        m_checkMov->Show();
        m_labelMov->SetLabel(wxS("MOV"));
        m_checkAvi->SetValue(false);
        m_checkAvi->Show();
        m_labelAvi->SetLabel(wxS("AVI"));
        m_checkMosaic->Hide();
        m_labelMosaic->SetLabel(wxEmptyString);
    } else {
        m_checkMov->SetValue(false);
        m_checkMov->Hide();
        m_labelMov->SetLabel(wxEmptyString);
        m_checkAvi->SetValue(true);
        m_checkAvi->Hide();
        m_labelAvi->SetLabel(wxEmptyString);
        m_checkMosaic->Show();
        m_labelMosaic->SetLabel(wxString(Lang(StrId::IDC_TEXT_ALL_AVI)));
    }
    // Following a recording keeps the folder the operator chose.
    if (withBoxes) m_target->SetValue(wxString(ScreenCaptureDir));
    return true;
}

void CDateTimePicker::OnRecordingChanged() {
    // A running extraction reads a copy of its own and goes on; the dialog
    // follows once its result is shown.
    if (m_bExporting) {
        m_followPending = true;
        return;
    }
    FollowRecording();
}

void CDateTimePicker::FollowRecording() {
    m_followPending = false;
    if (!IsShown() && !m_hiddenByClose) return;  // prepared again before its next showing
    if (Prepare(false)) {
        m_hiddenByClose = false;
        if (!IsShown()) Show();
    } else if (IsShown()) {
        // Nothing exportable is open; back with the next recording (a
        // close is how another recording's opening begins).
        Hide();
        m_hiddenByClose = true;
    }
}

bool CDateTimePicker::ShowsOpenRecording() const {
    idxHd hd{};
    idxData first{}, last{};
    if (!ReadRecording(&hd, &first, &last)) return false;
    auto same = [](const idxData& a, const idxData& b) { return a.time == b.time && a.gopOffset == b.gopOffset; };
    return hd.firstUnit == m_header.firstUnit && hd.lastUnit == m_header.lastUnit && same(first, m_endUnits[0]) &&
           same(last, m_endUnits[1]);
}

void CDateTimePicker::OnHScroll(int trackbarId) {
    std::wstring text;
    if (trackbarId == IDC_START_BAR) {
        if (UnitTimeText(StartUnit(), &text)) m_startTime->SetLabel(wxString(text));
    } else if (trackbarId == IDC_END_BAR) {
        if (UnitTimeText(EndUnit(), &text)) m_endTime->SetLabel(wxString(text));
    }
}

void CDateTimePicker::OnBrowseFolder() {
    std::wstring path;
    if (FolderChoosers().ChooseFolder(this, &path)) m_target->SetValue(wxString(path));
}

void CDateTimePicker::OnStart() {
    auto box = [](StrId id) { MessageBoxes().Show(Lang(id), kMessageBoxCaption, wxOK); };
    if (!ShowsOpenRecording()) {
        // The trackbars' units belong to another recording: never used.
        FollowRecording();
        box(StrId::IDS_STRING289);
        return;
    }
    if (m_startBar->GetValue() >= m_endBar->GetValue()) {
        box(StrId::IDS_STRING284);
        return;
    }
    bool any = m_checkRaw->GetValue() || m_checkMosaic->GetValue();
    for (auto* b : m_checkChannel) any = any || b->GetValue();
    if (!any) {
        box(StrId::IDS_STRING285);
        return;
    }
    const std::wstring folder = m_target->GetValue().ToStdWstring();
    const std::string folderUtf8 = StringToUtf8(folder);
    if (folderUtf8.empty() || folderUtf8.size() >= kExtractPathBytes ||
        (!DirectoryExists(folder) && !CreateDirectoryPath(folder))) {
        // A folder whose text does not fit the block's field cannot be used either.
        box(StrId::IDS_STRING287);
        return;
    }
    if (g_extractActive) {
        // The previous extraction has not ended yet; one at a time.
        Log(StrId::IDS_STRING399);
        box(StrId::IDS_STRING290);
        return;
    }

    g_param = EXTRACT_PARAM{};
    const uint32_t channels = lib::zTellScreenNum();
    const uint32_t rate = lib::zTellSampleRate();
    const uint32_t bits = lib::zTellSampleBits();
    if (channels == 0xFFFFFFFFu || rate == 0xFFFFFFFFu || bits == 0xFFFFFFFFu) {
        box(StrId::IDS_STRING288);
        return;
    }
    EXTRACT_PARAM& p = g_param;
    p.channelCount = static_cast<int32_t>(channels);
    p.sampleRate = static_cast<int32_t>(rate);
    p.sampleBits = static_cast<int32_t>(bits);
    std::memcpy(p.targetFolder, folderUtf8.data(), folderUtf8.size());
    p.rawWanted = m_checkRaw->GetValue() ? 1 : 0;
    if (m_checkAvi->GetValue()) {
        for (int i = 0; i < 8; ++i) p.aviWanted[i] = m_checkChannel[i]->GetValue() ? 1 : 0;
        p.mosaicWanted = m_checkMosaic->GetValue() ? 1 : 0;
    }
    if (m_checkMov->GetValue())
        for (int i = 0; i < 8; ++i) p.movWanted[i] = m_checkChannel[i]->GetValue() ? 1 : 0;

    idxData start{}, end{};
    if (!m_q.timeUnit || !m_q.timeUnit(StartUnit(), &start) || !m_q.timeUnit(EndUnit(), &end)) {
        box(StrId::IDS_STRING289);
        return;
    }
    BeginExportRun(g_param, start.time, end.time);
    g_extractActive = true;
    if (lib::zStartExtract(start.gopOffset, end.gopOffset) == -1) {
        g_extractActive = false;
        Log(StrId::IDS_STRING399);
        box(StrId::IDS_STRING290);
        return;
    }
    Log(StrId::IDS_STRING398);
    m_bExporting = true;
    m_start->Disable();
}

void CDateTimePicker::OnCloseButton() {
    if (m_bExporting) (void)lib::zStopExtract();
    m_hiddenByClose = false;
    Hide();
}

void CDateTimePicker::OnNcLButtonDown(const wxPoint& pt) {
    if (m_bExporting) return;
    CSubDialog::OnNcLButtonDown(pt);
}

void CDateTimePicker::OnExportResult(int code) { OnExportResult(code, {}, 0, {}); }

void CDateTimePicker::OnExportResult(int code, const std::vector<std::string>& placed, uint32_t endTime,
                                     const std::wstring& leftOut) {
    std::wstring text;
    switch (code) {
    case kExportOpenFail:
        text = Lang(StrId::IDS_STRING281);
        m_progress->SetValue(0);
        break;
    case kExportDone: text = Lang(StrId::IDS_STRING282); break;
    case kExportFail:
        text = Lang(StrId::IDS_STRING283);
        m_progress->SetValue(0);
        break;
    case kExportStopped: text = Lang(StrId::IDS_STRING291); break;
    case kExportEndedEarly: text = Lang(StrId::IDS_STRING_EXPORT_CUT) + L" " + EpochToText(endTime); break;
    default: return;
    }
    if (!leftOut.empty()) text += L"\n" + leftOut;
    const std::wstring names = ExportNamesText(placed);
    if (!names.empty()) text += L"\n" + names;
    m_bExporting = false;
    m_start->Enable();
    MessageBoxes().Show(text, kMessageBoxCaption, wxOK);
    // A recording opened or closed meanwhile is followed now.
    if (m_followPending) FollowRecording();
}

void CDateTimePicker::OnExportProgress(uint32_t percent) {
    m_progress->SetValue(static_cast<int>(std::min<uint32_t>(percent, 100)));
}

wxCheckBox* CDateTimePicker::Check(int id) const {
    if (id == IDC_CHECK_RAW) return m_checkRaw;
    if (id == IDC_CHECK_MOSAIC) return m_checkMosaic;
    if (id == IDC_CHECK_AVI) return m_checkAvi;
    if (id == IDC_CHECK_MOV) return m_checkMov;
    for (int i = 0; i < 8; ++i)
        if (id == IDC_CHECK_CH1 + 2 * i) return m_checkChannel[i];
    return nullptr;
}

int CDateTimePicker::ProgressValue() const { return m_progress->GetValue(); }

std::wstring CDateTimePicker::LabelText(int id) const {
    wxWindow* w = GetContent()->FindWindow(id);
    return w ? w->GetLabel().ToStdWstring() : std::wstring();
}
