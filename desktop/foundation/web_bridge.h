#pragma once
// The map pages' side of the program. A browser window (CExplorer1, over
// wxWebView on WebKitGTK) shows a local page; a page caller (CWebPage) runs
// the page's script functions by name with text arguments. Pages talk back by
// navigating to "app:" addresses, which the hosting window sees before the
// browser leaves the page and may cancel.
//
// Every argument reaches the page as a JSON string literal, so no text (car
// ids and GPS texts come from recordings) can change what a script does.
//
// UI thread only. wxWebView::RunScript spins a nested event loop until the
// page answers; two such loops inside each other mix up their answers, so a
// call made while another one runs (from an event handled inside that loop)
// waits for it and runs right after it.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "map_address.h"

#include <wx/panel.h>
#include <wx/webview.h>
#include <wx/weakref.h>

namespace kestrova {

// The text as a JSON string literal, quotes included, in plain ASCII: '"' and
// '\' escaped, control characters, '<', '>', '&', U+007F and everything beyond
// ASCII as \uXXXX (surrogate pairs above U+FFFF). Values that are no Unicode
// scalar (lone surrogates, above U+10FFFF) become U+FFFD.
std::string JsonStringLiteral(std::wstring_view text);

// A plain script identifier: letters, digits, '_' and '$', not starting with a
// digit, at most 128 characters.
bool IsScriptIdentifier(std::string_view name);

// The script that calls the page's global function `name` with the arguments
// in order, all as string literals, when the page has such a function. It
// evaluates to true when the function was called, false when there is none.
// Empty when `name` is no identifier.
std::string BuildScriptCall(std::string_view name, const std::vector<std::wstring>& args);

// The file:// URL of an absolute local path (UTF-8), with every byte that is
// not unreserved or '/' percent-encoded.
std::string FileUrlFromPath(std::string_view utf8Path);

// UrlHasPrefix and IsAppAddress: map_address.h.

}  // namespace kestrova

// The browser control: a panel whose whole area is a web view. Without a web
// engine (none available) it stays an empty panel and navigates nowhere.
class CExplorer1 : public wxPanel {
public:
    CExplorer1() = default;
    CExplorer1(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize) {
        Create(wxString(), 0, pos, size, parent, id);
    }
    ~CExplorer1() override;

    // Window name, style (added to the panel's), position and size, parent,
    // control id. The web view is made at once.
    bool Create(const wxString& windowName, long style, const wxPoint& pos, const wxSize& size,
                wxWindow* parent, wxWindowID id);

    // Shows the page at an absolute local path. A path that names no readable
    // file shows an empty page, as does an empty path. Text that is no path
    // (it has a scheme, e.g. "about:blank") is loaded as a URL. False when
    // there is no web view.
    bool Navigate(const std::wstring& pathOrUrl);

    // The document whose scripts are called: the web view itself, which keeps
    // running the scripts of whatever page it shows. Null without a web view.
    wxWebView* get_Document() const { return m_view; }

    // Called before each navigation with its URL; true cancels it.
    using BeforeNavigateHandler = std::function<bool(const std::wstring& url)>;
    void SetBeforeNavigate(BeforeNavigateHandler handler) { m_beforeNavigate = std::move(handler); }

    // Keyboard focus to the page.
    void SetFocus() override;
    // Whether the web view (or the panel, without one) has the keyboard focus.
    bool BrowserHasFocus() const;

    // The URL the view shows (empty without a web view).
    std::wstring CurrentUrl() const;
    // URLs of the navigations it cancelled, newest last (diagnostics, tests).
    const std::vector<std::wstring>& CancelledUrls() const { return m_cancelled; }

private:
    void OnNavigating(wxWebViewEvent& e);
    void OnSize(wxSizeEvent& e);

    wxWebView* m_view = nullptr;
    BeforeNavigateHandler m_beforeNavigate;
    std::vector<std::wstring> m_cancelled;
};

// Calls a page's script functions. Empty until a document is attached; the
// document is kept for the life of the owner (a later navigation of the view
// needs no new attachment) and forgotten when its view is destroyed.
class CWebPage {
public:
    CWebPage() = default;
    virtual ~CWebPage();
    CWebPage(const CWebPage&) = delete;
    CWebPage& operator=(const CWebPage&) = delete;

    // Keeps the document; true when there was one.
    bool AttachDocument(wxWebView* document);
    // Whether the attached document can run scripts now.
    bool GetScript() const;

    // Calls the page's function `name` with the arguments in order. True when
    // the page had the function and it ran without an error. Failures are
    // only this false: no message, no log line. A call made while another
    // page call waits for its answer runs right after that one and gives true
    // (nothing can be learnt about it without nesting the calls).
    bool CallScriptFunction(std::string_view name, const std::vector<std::wstring>& args);
    bool CallScriptFunction(std::string_view name);

private:
    wxWeakRef<wxWebView> m_document;
};
