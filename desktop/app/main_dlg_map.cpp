// The main window's side of the map page: its start and loads, the page's
// script calls, the seeks that a page or a tool dialog asks for and the
// "app:" addresses the page navigates to.
#include <climits>
#include <cstring>

#include "app_config.h"
#include "library_binding.h"
#include "main_dlg.h"
#include "main_map.h"
#include "map_dlg.h"
#include "text_helpers.h"

using namespace kestrova;

// ---- the main window's side of the page ----------------------------------------------

void COmbrantDlg::StartMapPage() {
    const std::wstring page = MapPagePath(kStartPageFile);
    if (page.empty() || !m_browser) return;
    m_startPage = page;
    m_browser->Navigate(page);
    if (m_page.AttachDocument(m_browser->get_Document())) {
        m_browser->Refresh();
        m_browser->Update();
    }
}

void COmbrantDlg::LoadMapPage(int type) {
    const std::wstring page = MapPagePath(MapPageFile(type));
    if (page.empty() || !m_browser) return;
    // The page caller stays with the document it was given at the start.
    m_browser->Navigate(page);
}

int COmbrantDlg::OnMapCommand(int command, const MapPoint& point) {
    if (m_shutDown) return 0;
    switch (command) {
    case 1:
        m_page.CallScriptFunction(kScriptClearAllN);
        if (m_browser) m_browser->Update();
        break;
    case 2: {
        const std::vector<std::wstring> args{point.plate, point.time, point.latitude, point.longitude};
        if (m_bMapInMainWindow) {
            m_page.CallScriptFunction(kScriptAddGLatLngN, args);
            if (m_browser) m_browser->Update();
        } else if (m_dlgMapWindow) {
            m_dlgMapWindow->Gis().Page().CallScriptFunction(kScriptAddGLatLngN, args);
            m_dlgMapWindow->Gis().UpdateBrowser();
        }
        break;
    }
    case 4:
        m_page.CallScriptFunction(kScriptClearAllO);
        break;
    default:
        break;
    }
    return 0;
}

int COmbrantDlg::OnSeekToPosition(int mode, const std::wstring& position) {
    if (m_shutDown) return 0;
    const int64_t pos = ParseDecimal64(position);
    // Nothing open answers all bits set, which no position is below.
    const int64_t total = static_cast<int64_t>(lib::zTellTotalLen());
    if (pos < 0 || pos >= total) return 0;
    m_session.seekDoneRequest = 1;
    const uint64_t p = static_cast<uint64_t>(pos);
    if (PlaybackUiState == 2) {
        SendCommand(kCmdSeek, 0, static_cast<uint32_t>(p), static_cast<uint32_t>(p >> 32));
    } else if (mode == 1) {
        m_session.pendingSeekPos = p;
        m_session.pendingSeek = 1;
    } else if (mode == 0) {
        m_session.pendingSeekPos = p;
        m_session.pendingSeek = 1;
        SendCommand(kCmdPlay, static_cast<uintptr_t>(AudioChannelSetting.load()));
    }
    m_session.sliderDragging = 0;
    return 0;
}

bool COmbrantDlg::OnBrowserNavigate(const std::wstring& url) {
    const MapAddress address = ParseMapAddress(url);
    switch (address.request) {
        case MapRequest::kSearch: {
            if (m_shutDown) return true;
            uint64_t offset = 0;
            if (!QuickUnitSeekOffset(LibraryMapIndexReader(), address.unit, &offset)) return true;
            m_session.pendingSeek = 1;
            SendCommand(kCmdSeek, 1, static_cast<uint32_t>(offset), static_cast<uint32_t>(offset >> 32));
            return true;
        }
        case MapRequest::kGetFocus:
            if (m_browser) m_browser->SetFocus();
            return true;
        case MapRequest::kNone: return false;
        // Other "app:" addresses are not this window's, but never leave the page.
        default: return true;
    }
}
