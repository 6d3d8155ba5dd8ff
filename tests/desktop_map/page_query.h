// Questions the map tests put to a page in a web view: a script's answer as
// text, and a field of what a delivered map page says it shows (MapState()).
#pragma once

#include <string>

#include <wx/webview.h>

namespace maptest {

// The script's answer, "<error>" when it fails (the test's own calls, never
// nested in a page call).
inline std::string Eval(wxWebView* view, const std::string& script) {
    wxString out;
    if (!view || !view->RunScript(wxString::FromUTF8(script), &out)) return "<error>";
    return out.utf8_string();
}

// A field of the page's state as JSON text, e.g. "live.points" -> "3".
inline std::string State(wxWebView* view, const std::string& field) {
    return Eval(view, "JSON.stringify(JSON.parse(MapState())." + field + ")");
}

}  // namespace maptest
