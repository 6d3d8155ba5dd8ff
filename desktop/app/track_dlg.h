#pragma once
// The track drawing dialog: draws the vehicle's path between two times on a
// map page of its own, from the quick index (simple mode) or point by point
// from the playback library on a worker thread (detail mode).
//
// The worker never touches a widget or the page: every point reaches the
// dialog as a posted closure, so every script call runs on the UI thread. The
// thread is joined before the dialog goes away.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "find_play_dlg.h"
#include "sub_dialog.h"

class CExplorer1;
class CWebPage;
class wxTextCtrl;
class wxButton;
class wxStaticText;
class wxStaticBox;

namespace kestrova {
// A call of the page's script function with its text arguments.
using MapScriptCall = std::function<void(const std::string& function, const std::vector<std::wstring>& args)>;
// The GPS point source of the detail drawing (zGetGPSData): the range's two
// unit times and buffers of 11 and 12 bytes for the latitude and longitude
// texts; false when no more points come.
using GpsPointSource = std::function<bool(uint32_t start, uint32_t end, char* latitude, char* longitude)>;
}  // namespace kestrova

class CDrawHisPathDlg : public CSubDialog {
public:
    enum Id : int {
        IDC_SRC_START = 15001,
        IDC_SRC_END = 15003,
        IDC_DRAW_START = 15005,
        IDC_DRAW_END = 15007,
        IDC_DRAW = 15008,
        IDC_CLEAR = 15009,
        IDC_BROWSER = 15010,
    };

    explicit CDrawHisPathDlg(wxWindow* parent, kestrova::IndexQueries queries = kestrova::IndexQueries::Library());
    ~CDrawHisPathDlg() override;

    void SetSeekRequest(kestrova::SeekRequest seek) { m_seek = std::move(seek); }
    // Where the page's script calls go; by default the dialog's own page.
    void SetMapScript(kestrova::MapScriptCall call) { m_script = std::move(call); }
    void SetGpsSource(kestrova::GpsPointSource source) { m_gps = std::move(source); }
    // Stopping playback at the end of a detail drawing (UI thread).
    void SetStopPlayback(std::function<void()> stop) { m_stopPlayback = std::move(stop); }

    // Before each showing.
    void RefreshTimes();
    void ApplyTexts();
    void OnDraw();
    void OnClear();
    // The browser's before-navigate handler; true cancels the navigation.
    bool OnBrowserNavigate(const std::wstring& url);
    // The map commands: 1 clear; 2 a point (lParam 1: the end of the path).
    void OnMapCommand(int wParam, int lParam);
    bool HasUnitAtOrAfter(int64_t t) const;
    void DrawSimple(int64_t t1, int64_t t2);
    void DrawDetail(int64_t t1, int64_t t2);
    // Ends a running track thread and waits for it (UI thread).
    void StopTrackThread();

    // ---- state for the program and its tests ---------------------------------------
    void SetDrawTimes(int64_t start, int64_t end);  // the draw times, to the second (UTC)
    bool IsSimpleMode() const { return m_bSimpleMode; }
    bool TrackRunning() const { return m_trackRunning.load(); }
    int64_t TrackStart() const { return m_tTrackStart; }
    int64_t TrackEnd() const { return m_tTrackEnd; }
    std::wstring SourceStartText() const;
    std::wstring SourceEndText() const;
    CExplorer1* Browser() const { return m_browser; }
    // The draw times as shown and typed, "YYYY-MM-DD hh:mm:ss" (UTC), the
    // form of the program's other times.
    wxTextCtrl* StartField() const { return m_start; }
    wxTextCtrl* EndField() const { return m_end; }
    // The times the fields hold; -1 for a text that is no such time.
    int64_t DrawStart() const { return FieldTime(m_start); }
    int64_t DrawEnd() const { return FieldTime(m_end); }

private:
    void LayOutDrawTimes();
    void TrackPathThread(uint32_t start, uint32_t end, int32_t seconds);
    int64_t FieldTime(wxTextCtrl* field) const;
    void SetField(wxTextCtrl* field, uint32_t t);
    void CallScript(const std::string& function, const std::vector<std::wstring>& args);
    wxPoint Du(int x, int y) const;
    wxSize DuSize(int w, int h) const;

    kestrova::IndexQueries m_q;
    kestrova::SeekRequest m_seek;
    kestrova::MapScriptCall m_script;
    kestrova::GpsPointSource m_gps;
    std::function<void()> m_stopPlayback;

    std::unique_ptr<CWebPage> m_page;
    CExplorer1* m_browser = nullptr;
    wxTextCtrl* m_start = nullptr;
    wxTextCtrl* m_end = nullptr;
    wxTextCtrl* m_srcStart = nullptr;
    wxTextCtrl* m_srcEnd = nullptr;
    wxStaticText* m_label[4] = {};
    wxStaticBox* m_sourceBox = nullptr;
    wxStaticBox* m_drawBox = nullptr;
    wxButton* m_draw = nullptr;
    wxButton* m_clear = nullptr;

    std::thread m_trackThread;
    std::atomic<bool> m_stopTrack{false};
    std::atomic<bool> m_trackRunning{false};
    bool m_bSimpleMode = false;
    bool m_bPathLayerCleared = false;
    int64_t m_tTrackStart = 0;
    int64_t m_tTrackEnd = 0;
    int32_t m_nOpenedType = -1;
    // Texts of the last point, the arguments of the next path call.
    std::wstring m_strTrackLatitude, m_strTrackLongitude;
};
