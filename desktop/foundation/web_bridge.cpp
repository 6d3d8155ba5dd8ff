/*
 * Builds the texts that pass into the embedded browser and runs page functions in it.
 * JsonStringLiteral, BuildScriptCall and FileUrlFromPath turn wide text, script calls and file
 * paths into escaped ASCII strings. CExplorer1 is a panel holding a web view; it turns a local
 * path or a URL into the address it loads and lets a callback veto navigations. CWebPage calls
 * named page functions on an attached view, on the main thread only. A call that arrives while
 * another runs is queued in file-scope state and run by the outermost call.
 */
#include "web_bridge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>

#include <wx/log.h>
#include <wx/thread.h>
#include <wx/webview.h>

#include "text_helpers.h"

namespace kestrova {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

void AppendU16Escape(std::string& out, uint32_t unit) {
    out += "\\u";
    out += kHex[(unit >> 12) & 0xF];
    out += kHex[(unit >> 8) & 0xF];
    out += kHex[(unit >> 4) & 0xF];
    out += kHex[unit & 0xF];
}

}  // namespace

std::string JsonStringLiteral(std::wstring_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const wchar_t wc : text) {
        const uint32_t c = static_cast<uint32_t>(wc);
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
        }
        // Markup characters and quotes are escaped too, so a literal stays
        // harmless wherever a page or a wrapper puts it (an HTML script block,
        // a single-quoted string).
        if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '&' || c == '\'') {
            AppendU16Escape(out, c);
        } else if (c < 0x7F) {
            out += static_cast<char>(c);
        } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            AppendU16Escape(out, 0xFFFD);
        } else if (c <= 0xFFFF) {
            AppendU16Escape(out, c);
        } else {
            const uint32_t v = c - 0x10000;
            AppendU16Escape(out, 0xD800 + (v >> 10));
            AppendU16Escape(out, 0xDC00 + (v & 0x3FF));
        }
    }
    out += '"';
    return out;
}

bool IsScriptIdentifier(std::string_view name) {
    // Accepts only ASCII letters, '_', '$' and digits after the first character, up to 128
    // characters; anything else makes BuildScriptCall return an empty string.
    if (name.empty() || name.size() > 128) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

// For name "show" and the single argument L"a" the result is (function(){if(typeof
// show!=='function')return false;show("a");return true;})(). That expression yields true only when
// the page defines the function.
std::string BuildScriptCall(std::string_view name, const std::vector<std::wstring>& args) {
    if (!IsScriptIdentifier(name)) return {};
    const std::string n(name);
    std::string call = n + "(";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) call += ',';
        call += JsonStringLiteral(args[i]);
    }
    call += ")";
    // typeof on a name the page never declared is no error.
    return "(function(){if(typeof " + n + "!=='function')return false;" + call + ";return true;})()";
}

std::string FileUrlFromPath(std::string_view utf8Path) {
    std::string url = "file://";
    for (const char ch : utf8Path) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHexUpper[c >> 4];
            url += kHexUpper[c & 0xF];
        }
    }
    return url;
}

}  // namespace kestrova

using namespace kestrova;

namespace {

constexpr const char* kEmptyPage = "about:blank";

bool IsReadableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

// A scheme: letters first, then letters, digits, '+', '-', '.', up to ':'.
bool HasScheme(std::wstring_view text) {
    const size_t colon = text.find(L':');
    if (colon == std::wstring_view::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
        const wchar_t c = text[i];
        const bool letter = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
        const bool other = (c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.';
        if (!letter && !(other && i > 0)) return false;
    }
    return true;
}

// Page calls waiting for the one in progress.
struct PendingCall {
    // The weak reference lets a queued call skip a view that was destroyed before its turn.
    wxWeakRef<wxWebView> view;
    std::string script;
};
bool g_scriptRunning = false;
std::deque<PendingCall> g_pendingCalls;

bool RunPageScript(wxWebView* view, const std::string& script) {
    // A script error is only a false result: the web view would log it, and
    // the log shows errors in a message box.
    wxLogNull quiet;
    wxString result;
    if (!view->RunScript(wxString::FromUTF8(script), &result)) return false;
    // The wrapper returns true only when the function exists, so a missing function and a failed
    // run both give false.
    return result == wxS("true");
}

}  // namespace

// ---- CExplorer1 -------------------------------------------------------------------------

CExplorer1::~CExplorer1() = default;

bool CExplorer1::Create(const wxString& windowName, long style, const wxPoint& pos, const wxSize& size,
                        wxWindow* parent, wxWindowID id) {
    // An empty window name becomes "browser".
    if (!wxPanel::Create(parent, id, pos, size, style | wxNO_BORDER | wxTAB_TRAVERSAL,
                         windowName.empty() ? wxString(wxS("browser")) : windowName))
        return false;
    SetBackgroundColour(*wxWHITE);
    Bind(wxEVT_SIZE, &CExplorer1::OnSize, this);
    // Without a web view backend, or when creating the view fails, Create still succeeds and
    // leaves a white panel; Navigate then returns false.
    if (!wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) return true;  // an empty panel
    m_view = wxWebView::New(this, wxID_ANY, wxString::FromAscii(kEmptyPage), wxPoint(0, 0), GetClientSize(),
                            wxWebViewBackendDefault, wxBORDER_NONE);
    if (!m_view) return true;
    m_view->EnableContextMenu(false);
    m_view->Bind(wxEVT_WEBVIEW_NAVIGATING, &CExplorer1::OnNavigating, this);
    return true;
}

bool CExplorer1::Navigate(const std::wstring& pathOrUrl) {
    if (!m_view) return false;
    std::string url = kEmptyPage;
    // Only an absolute path to a readable regular file loads as a file URL. A missing file, a
    // relative path or text without a scheme loads the empty page instead, and the result is still
    // true.
    if (!pathOrUrl.empty() && pathOrUrl[0] == L'/') {
        const std::string path = WideToUtf8(pathOrUrl);
        if (IsReadableFile(path)) url = FileUrlFromPath(path);
    } else if (HasScheme(pathOrUrl)) {
        url = WideToUtf8(pathOrUrl);
    }
    m_view->LoadURL(wxString::FromUTF8(url));
    return true;
}

void CExplorer1::OnNavigating(wxWebViewEvent& e) {
    const std::wstring url = e.GetURL().ToStdWstring();
    // A callback returning true cancels the navigation and appends its URL to m_cancelled; without
    // a callback every navigation goes ahead.
    if (m_beforeNavigate && m_beforeNavigate(url)) {
        m_cancelled.push_back(url);
        e.Veto();
    }
}

void CExplorer1::OnSize(wxSizeEvent& e) {
    // Skip lets the panel's own size handling run as well.
    e.Skip();
    if (m_view) m_view->SetSize(0, 0, std::max(0, GetClientSize().x), std::max(0, GetClientSize().y));
}

void CExplorer1::SetFocus() {
    if (m_view) m_view->SetFocus();
    else wxPanel::SetFocus();
}

bool CExplorer1::BrowserHasFocus() const {
    const wxWindow* focus = wxWindow::FindFocus();
    const wxWindow* target = m_view ? static_cast<const wxWindow*>(m_view) : this;
    // The walk goes up from the focused window, so focus on a child of the web view also counts.
    for (; focus; focus = focus->GetParent())
        if (focus == target) return true;
    return false;
}

std::wstring CExplorer1::CurrentUrl() const { return m_view ? m_view->GetCurrentURL().ToStdWstring() : std::wstring(); }

// ---- CWebPage -----------------------------------------------------------------------------

CWebPage::~CWebPage() = default;

bool CWebPage::AttachDocument(wxWebView* document) {
    if (!document) return false;
    m_document = document;
    return true;
}

// True while m_document still yields an attached document.
bool CWebPage::GetScript() const { return m_document.get() != nullptr; }

bool CWebPage::CallScriptFunction(std::string_view name, const std::vector<std::wstring>& args) {
    // Off the main thread nothing is run or queued.
    if (!wxIsMainThread()) return false;
    wxWebView* view = m_document.get();
    if (!view) return false;
    std::string script = BuildScriptCall(name, args);
    if (script.empty()) return false;
    // The comment below names a nested loop during a run; a call arriving then is queued and
    // reported true at once, so its caller never sees its script's own result.
    if (g_scriptRunning) {
        g_pendingCalls.push_back({wxWeakRef<wxWebView>(view), std::move(script)});
        return true;
    }
    g_scriptRunning = true;
    const bool ok = RunPageScript(view, script);
    // Calls that arrived inside the nested loop, in their order; each may
    // let further ones arrive.
    while (!g_pendingCalls.empty()) {
        PendingCall next = std::move(g_pendingCalls.front());
        g_pendingCalls.pop_front();
        if (wxWebView* v = next.view.get()) RunPageScript(v, next.script);
    }
    // The flag clears only after the queue is empty, so each call made while the queue drains is
    // queued and run in this same loop.
    g_scriptRunning = false;
    // This is the result of this call's own script, not of the queued ones.
    return ok;
}

bool CWebPage::CallScriptFunction(std::string_view name) { return CallScriptFunction(name, {}); }
