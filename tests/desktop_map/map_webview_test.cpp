// The map bridge on a real web view (WebKitGTK under Xvfb) with the test
// pages of pages/: script calls and their arguments, the guard for missing
// functions, "app:" navigations, the main window's map and seeks (with a
// stand-in playback library whose indexes the test sets), and the map window.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/webview.h>

#include "app_config.h"
#include "language_table.h"
#include "library_binding.h"
#include "main_dlg.h"
#include "main_globals.h"
#include "main_map.h"
#include "map_dlg.h"
#include "message_box.h"
#include "track_dlg.h"
#include "skin_resources.h"
#include "web_bridge.h"

#include "page_query.h"

using namespace kestrova;
namespace fs = std::filesystem;

namespace {

const std::string kPages = MAP_TEST_PAGES;

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char arg0[] = "desktop_map_webview_test";
        static char* argv[] = {arg0, nullptr};
        ok_ = wxEntryStart(argc, argv);
        ASSERT_TRUE(ok_) << "no display";
        wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                              const wxString& msg) {
            ADD_FAILURE() << "wx assert " << file << ":" << line << " " << func << ": " << cond << " " << msg;
        });
        // Logged errors go to the output, never into a message box.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        SetDefaultLanguage();
        SetSkinResourceDir(wxString::FromUTF8(KESTROVA_SOURCE_DIR "/desktop/res"));
    }
    void TearDown() override {
        SetSkinResourceDir(wxString());
        if (ok_) wxEntryCleanup();
    }

private:
    bool ok_ = false;
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

// Runs the UI until pred holds; the bound only keeps a broken run from
// hanging, nothing is timed.
bool PumpUntil(const std::function<bool()>& pred, int ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        wxTheApp->Yield(true);
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    wxTheApp->Yield(true);
    return pred();
}

using maptest::Eval;

// Runs the UI for ms.
void Pump(int ms) { PumpUntil([] { return false; }, ms); }

// The page of `name` ("gis", ...) is loaded and its script ready.
bool WaitForPage(wxWebView* view, const std::string& name) {
    return PumpUntil([&] {
        return view->GetCurrentURL().utf8_string().find("/" + name + ".html") != std::string::npos &&
               !view->IsBusy() && Eval(view, "typeof pageName === 'string' ? pageName : ''") == name &&
               Eval(view, "typeof Calls") == "function";
    });
}

std::string Calls(wxWebView* view) { return Eval(view, "Calls()"); }

// Whatever test page the view shows, once it is ready.
bool WaitForAnyPage(wxWebView* view) {
    return PumpUntil([&] { return !view->IsBusy() && Eval(view, "typeof Calls") == "function"; });
}

// Windows destroyed by a test are gone before the next one.
void FlushDestroyed() {
    for (int i = 0; i < 200 && !wxTopLevelWindows.IsEmpty(); ++i) {
        wxTheApp->ProcessIdle();
        wxTheApp->Yield(true);
    }
}

std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// UTF-16 units of a text, as the page's charCodeAt gives them.
std::string Utf16Codes(const std::wstring& s) {
    std::string out;
    auto add = [&](uint32_t u) {
        if (!out.empty()) out += ',';
        out += std::to_string(u);
    };
    for (wchar_t wc : s) {
        const auto c = static_cast<uint32_t>(wc);
        if (c >= 0x10000) {
            add(0xD800 + ((c - 0x10000) >> 10));
            add(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            add(c);
        }
    }
    return out;
}

// ---- the bridge on its own ------------------------------------------------------------------

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame_ = new wxFrame(nullptr, wxID_ANY, wxS("bridge"), wxDefaultPosition, wxSize(400, 300));
        browser_ = new CExplorer1(frame_, 10008, wxPoint(0, 0), wxSize(400, 300));
        frame_->Show();
        ASSERT_NE(browser_->get_Document(), nullptr) << "no web engine";
        browser_->SetBeforeNavigate([this](const std::wstring& url) {
            seen_.push_back(url);
            if (onNavigate_) onNavigate_(url);
            return url.rfind(L"app:", 0) == 0 && url.find(L"GO-ON") == std::wstring::npos;
        });
        ASSERT_TRUE(browser_->Navigate(W(kPages + "/gis.html")));
        ASSERT_TRUE(WaitForPage(view(), "gis"));
        ASSERT_TRUE(page_.AttachDocument(browser_->get_Document()));
    }
    void TearDown() override {
        frame_->Destroy();
        FlushDestroyed();
    }
    wxWebView* view() { return browser_->get_Document(); }

    wxFrame* frame_ = nullptr;
    CExplorer1* browser_ = nullptr;
    CWebPage page_;
    std::vector<std::wstring> seen_;
    std::function<void(const std::wstring&)> onNavigate_;
};

TEST_F(BridgeTest, ArgumentsArriveAsStringsInOrder) {
    EXPECT_TRUE(page_.CallScriptFunction("DrawHisPath_N", {L"22.552057", L"114.094650", L"end"}));
    EXPECT_EQ(Calls(view()), R"([{"name":"DrawHisPath_N","args":["22.552057","114.094650","end"]}])");
    EXPECT_EQ(Eval(view(), "ArgTypes(0)"), "string,string,string");
    EXPECT_TRUE(page_.CallScriptFunction("ClearAll_N"));
    EXPECT_EQ(Eval(view(), "calls[1].name + ':' + calls[1].args.length"), "ClearAll_N:0");
}

TEST_F(BridgeTest, HostileTextsArriveUnchanged) {
    const std::vector<std::wstring> texts = {
        L"\");ClearAll_O();(\"",
        L"</script><script>ClearAll_O()</script>",
        L"a\\\"b'c`${x}",
        std::wstring(L"line\nbreak\r\ttab\x01\x7f", 18),
        L"\u00e9\u4eac\u2028\U0001F697",
        L"",
    };
    ASSERT_TRUE(page_.CallScriptFunction("AddGLatLng_N", texts));
    for (size_t j = 0; j < texts.size(); ++j)
        EXPECT_EQ(Eval(view(), "ArgCodes(0," + std::to_string(j) + ")"), Utf16Codes(texts[j])) << j;
    // Nothing but the one call ran.
    EXPECT_EQ(Eval(view(), "calls.length"), "1");
}

// Counts what reaches the log.
class CountingLog final : public wxLog {
public:
    int count = 0;

protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override { ++count; }
};

TEST_F(BridgeTest, MissingOrFailingFunctionsAreGuarded) {
    auto* counting = new CountingLog;
    wxLog* previous = wxLog::SetActiveTarget(counting);
    EXPECT_FALSE(page_.CallScriptFunction("NoSuchFunction_N", {L"x"}));
    EXPECT_FALSE(page_.CallScriptFunction("Broken_N"));
    EXPECT_FALSE(page_.CallScriptFunction("pageName"));     // a string, not a function
    EXPECT_FALSE(page_.CallScriptFunction("ClearAll_N()"));  // no identifier: never reaches the page
    wxLog::FlushActive();
    EXPECT_EQ(counting->count, 0);  // failures say nothing
    wxLog::SetActiveTarget(previous);
    delete counting;
    EXPECT_EQ(Calls(view()), "[]");
    // The page still works afterwards.
    EXPECT_TRUE(page_.CallScriptFunction("ClearAll_O"));
    EXPECT_EQ(Eval(view(), "calls.length"), "1");
}

TEST_F(BridgeTest, NothingWithoutADocument) {
    CWebPage empty;
    EXPECT_FALSE(empty.GetScript());
    EXPECT_FALSE(empty.CallScriptFunction("ClearAll_N"));
    EXPECT_FALSE(empty.AttachDocument(nullptr));
    EXPECT_FALSE(empty.CallScriptFunction("ClearAll_N"));
    EXPECT_EQ(Calls(view()), "[]");
}

TEST_F(BridgeTest, TheDocumentOutlivesNavigationsButNotItsView) {
    ASSERT_TRUE(browser_->Navigate(W(kPages + "/yandex.html")));
    ASSERT_TRUE(WaitForPage(view(), "yandex"));
    EXPECT_TRUE(page_.CallScriptFunction("ClearAll_N"));
    EXPECT_EQ(Eval(view(), "pageName + ':' + calls.length"), "yandex:1");

    // A page that is missing shows an empty page; calls do nothing.
    ASSERT_TRUE(browser_->Navigate(W(kPages + "/no-such-page.html")));
    ASSERT_TRUE(PumpUntil([&] {
        return browser_->CurrentUrl() == L"about:blank" && !view()->IsBusy() &&
               Eval(view(), "typeof Calls") == "undefined";
    }));
    EXPECT_FALSE(page_.CallScriptFunction("ClearAll_N"));

    browser_->Destroy();
    browser_ = nullptr;
    EXPECT_FALSE(page_.GetScript());
    EXPECT_FALSE(page_.CallScriptFunction("ClearAll_N"));
}

TEST_F(BridgeTest, AppAddressesAreVetoedOthersGoAhead) {
    Eval(view(), "Go('app:GetFocus&')");
    ASSERT_TRUE(PumpUntil([&] { return !browser_->CancelledUrls().empty(); }));
    EXPECT_EQ(browser_->CancelledUrls().back(), L"app:GetFocus&");
    // The page stayed.
    EXPECT_EQ(Eval(view(), "pageName"), "gis");

    // A navigation the handler lets go leaves the page.
    Eval(view(), "Go('" + std::string("file://") + kPages + "/init.html')");
    ASSERT_TRUE(WaitForPage(view(), "init"));
    EXPECT_EQ(browser_->CancelledUrls().size(), 1u);
}

TEST_F(BridgeTest, ACallFromInsideACallWaitsForIt) {
    // The page navigates to an "app:" address while its function runs; the
    // handler calls the page again, which must not nest the script loops.
    onNavigate_ = [this](const std::wstring& url) {
        if (url == L"app:GetFocus&") page_.CallScriptFunction("ClearAll_N", {L"from the handler"});
    };
    EXPECT_TRUE(page_.CallScriptFunction("AddGLatLng_N", {L"navigate", L"1", L"2", L"3"}));
    ASSERT_TRUE(PumpUntil([&] { return Eval(view(), "calls.length") == "2"; }));
    EXPECT_EQ(Eval(view(), "calls[0].name + '|' + calls[1].name + '|' + calls[1].args[0]"),
              "AddGLatLng_N|ClearAll_N|from the handler");
    // Answers did not get mixed up: a later call still reports its own result.
    EXPECT_FALSE(page_.CallScriptFunction("NoSuchFunction_N"));
    EXPECT_TRUE(page_.CallScriptFunction("ClearAll_O"));
}

// ---- the map window on its own ----------------------------------------------------------------

class MapWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetMapPageFolderForTesting(kPages);
        MapType = 0;
    }
    void TearDown() override {
        SetMapPageFolderForTesting("");
        MapType = 0;
        FlushDestroyed();
    }
};

TEST_F(MapWindowTest, ShowsThePageOfTheConfiguredType) {
    MapType = 1;
    auto* dlg = new CCarGisInfoDlg;
    ASSERT_TRUE(dlg->Create(nullptr));
    dlg->Show();
    CGisInfoDlg& gis = dlg->Gis();
    EXPECT_TRUE(gis.IsPageStarted());
    ASSERT_TRUE(WaitForPage(gis.Browser()->get_Document(), "yandex"));
    EXPECT_TRUE(gis.Page().CallScriptFunction("AddGLatLng_N", {L"CAR", L"1", L"22.5", L"114.1"}));
    EXPECT_EQ(Eval(gis.Browser()->get_Document(), "calls[0].name"), "AddGLatLng_N");

    // A later type change navigates at once.
    gis.SetMapType(0);
    ASSERT_TRUE(WaitForPage(gis.Browser()->get_Document(), "gis"));
    EXPECT_TRUE(gis.Page().CallScriptFunction("ClearAll_O"));
    dlg->Destroy();
}

TEST_F(MapWindowTest, ATypeChangeBeforeThePageOnlyStoresIt) {
    auto* parent = new wxFrame(nullptr, wxID_ANY, wxS("p"));
    auto* gis = new CGisInfoDlg;
    gis->SetMapType(1);
    EXPECT_FALSE(gis->IsPageStarted());
    EXPECT_EQ(gis->GetMapType(), 1);
    ASSERT_TRUE(gis->Create(parent));
    parent->Show();
    EXPECT_TRUE(WaitForPage(gis->Browser()->get_Document(), "yandex"));
    parent->Destroy();
}

// The four addresses any page may send, through the page: each window
// cancels every one and keeps its page.
const char* const kAppAddresses[] = {"app:nomal&3", "app:search&12", "app:GetFocus&", "app:Online&whatever"};

// Makes the page go to each address; every one must be cancelled and the
// page must still be there afterwards.
void ExpectEveryAddressCancelled(CExplorer1* b) {
    wxWebView* view = b->get_Document();
    ASSERT_TRUE(WaitForAnyPage(view));
    Eval(view, "window.stayed = 'yes'");
    for (const char* url : kAppAddresses) {
        const size_t before = b->CancelledUrls().size();
        Eval(view, std::string("Go('") + url + "')");
        ASSERT_TRUE(PumpUntil([&] { return b->CancelledUrls().size() == before + 1; })) << url;
        EXPECT_EQ(b->CancelledUrls().back(), W(url));
    }
    Pump(300);  // a navigation let through would have replaced the page by now
    EXPECT_EQ(Eval(view, "window.stayed"), "yes");
}

TEST_F(MapWindowTest, EveryAppAddressStaysOnThePage) {
    auto* dlg = new CCarGisInfoDlg;
    ASSERT_TRUE(dlg->Create(nullptr));
    dlg->Show();
    CExplorer1* b = dlg->Gis().Browser();
    ASSERT_TRUE(WaitForPage(b->get_Document(), "gis"));
    ExpectEveryAddressCancelled(b);
    EXPECT_EQ(Eval(b->get_Document(), "pageName"), "gis");
    // Cancelled whether or not they are the map window's own.
    for (const wchar_t* url : {L"app:search&12", L"app:nomal&", L"APP:ONLINE&"})
        EXPECT_TRUE(dlg->Gis().OnBrowserNavigate(url));
    EXPECT_FALSE(dlg->Gis().OnBrowserNavigate(L"file:///tmp/gis.html"));
    dlg->Destroy();
}

TEST_F(MapWindowTest, TheTrackDialogCancelsEveryAppAddress) {
    auto* dlg = new CDrawHisPathDlg(nullptr, IndexQueries{});
    dlg->Show();
    CExplorer1* b = dlg->Browser();
    ASSERT_NE(b->get_Document(), nullptr);
    ASSERT_TRUE(WaitForPage(b->get_Document(), "gis"));  // this dialog always shows the Google page
    ExpectEveryAddressCancelled(b);
    EXPECT_FALSE(dlg->OnBrowserNavigate(L"file:///tmp/gis.html"));
    dlg->Destroy();
}

TEST_F(MapWindowTest, CloseButtonHidesAndClearsTheShownFlag) {
    auto* dlg = new CCarGisInfoDlg;
    ASSERT_TRUE(dlg->Create(nullptr));
    dlg->SetShownFlag(true);
    dlg->Show();
    const wxSize s = dlg->GetClientSize();
    // Close button: 16 x 16 at (right of the caption band - 21, band top + 3).
    const wxPoint close(s.x - CCarGisInfoDlg::kDlgFrame - 21 + 8, CCarGisInfoDlg::kDlgFrame + 3 + 8);
    ASSERT_TRUE(PumpUntil([&] { return dlg->ButtonAt(close) == CCarGisInfoDlg::CaptionButton::Close; }));
    EXPECT_EQ(dlg->ButtonAt(wxPoint(close.x - 19, close.y)), CCarGisInfoDlg::CaptionButton::MaxRestore);
    EXPECT_EQ(dlg->ButtonAt(wxPoint(close.x - 38, close.y)), CCarGisInfoDlg::CaptionButton::Minimize);
    EXPECT_EQ(dlg->ButtonAt(wxPoint(s.x / 2, close.y)), CCarGisInfoDlg::CaptionButton::None);
    dlg->OnNcLButtonDown(close);
    EXPECT_FALSE(dlg->IsShown());
    EXPECT_FALSE(dlg->GetShownFlag());
    // The page dialog fills the client area below the 20-pixel label.
    const wxRect client = dlg->ClientArea();
    const wxRect page = dlg->Gis().GetRect();
    EXPECT_EQ(page.x, client.x);
    EXPECT_EQ(page.y, client.y + 20);
    EXPECT_EQ(page.width, client.width);
    EXPECT_EQ(page.height, client.height - 20);
    dlg->Destroy();
}

// ---- the main window's map ------------------------------------------------------------------

// The stand-in library's controls.
struct FakeLib {
    void (*setIndexes)(int, uint32_t, uint32_t, uint32_t, uint32_t) = nullptr;
    void (*setTotal)(uint64_t) = nullptr;
    void (*reset)() = nullptr;
    int (*count)() = nullptr;
    bool (*command)(int, uint32_t*, uint64_t*, uint32_t*, uint32_t*) = nullptr;
    int (*indexQueries)() = nullptr;
};

struct Cmd {
    uint32_t command;
    uint64_t p1;
    uint32_t p2, p3;
    bool operator==(const Cmd& o) const {
        return command == o.command && p1 == o.p1 && p2 == o.p2 && p3 == o.p3;
    }
};
void PrintTo(const Cmd& c, std::ostream* os) {
    *os << "{" << c.command << ", " << c.p1 << ", " << c.p2 << ", " << c.p3 << "}";
}

class RecordingBoxes final : public MessageBoxService {
public:
    int Show(const std::wstring& text, const std::wstring&, long) override {
        texts.push_back(text);
        return wxOK;
    }
    std::vector<std::wstring> texts;
};

class MainMapTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        iniPath_ = fs::temp_directory_path() / ("desktop_map_" + std::to_string(getpid()) + ".ini");
        IniFilePath = iniPath_.wstring();
        SetMessageBoxService(&boxes_);
        SetMapPageFolderForTesting(kPages);
        ResetLibraryBindingForTesting();
        SetExecutableDirectoryForTesting(MAP_FAKE_ROOT);
        MapType = 0;
        dlg_ = new COmbrantDlg(nullptr);
        dlg_->Show();
        // Start-up done: the libraries bound, the start page loaded.
        ASSERT_TRUE(PumpUntil([] { return dlg_->IsLibraryStarted(); })) << LastLibraryError();
        void* lib = dlopen((std::string(MAP_FAKE_ROOT) + "/utilities/libDunmoro.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(lib, nullptr);
        fake_.setIndexes = reinterpret_cast<decltype(fake_.setIndexes)>(dlsym(lib, "FakeMapSetIndexes"));
        fake_.setTotal = reinterpret_cast<decltype(fake_.setTotal)>(dlsym(lib, "FakeMapSetTotal"));
        fake_.reset = reinterpret_cast<decltype(fake_.reset)>(dlsym(lib, "FakeMapReset"));
        fake_.count = reinterpret_cast<decltype(fake_.count)>(dlsym(lib, "FakeMapCommandCount"));
        fake_.command = reinterpret_cast<decltype(fake_.command)>(dlsym(lib, "FakeMapCommand"));
        fake_.indexQueries = reinterpret_cast<decltype(fake_.indexQueries)>(dlsym(lib, "FakeMapIndexQueries"));
        dlclose(lib);  // RTLD_NOLOAD took a reference of its own
        ASSERT_TRUE(fake_.setIndexes && fake_.setTotal && fake_.reset && fake_.count && fake_.command);
    }
    static void TearDownTestSuite() {
        if (dlg_) {
            dlg_->Shutdown();
            dlg_->Destroy();
            dlg_ = nullptr;
        }
        FlushDestroyed();
        SetMessageBoxService(nullptr);
        SetMapPageFolderForTesting("");
        SetExecutableDirectoryForTesting("");
        ResetLibraryBindingForTesting();
        IniFilePath.clear();
        std::error_code ec;
        fs::remove(iniPath_, ec);
    }
    void SetUp() override {
        ASSERT_NE(dlg_, nullptr);
        ASSERT_TRUE(fake_.reset);
        fake_.reset();
        dlg_->Session().pendingSeek = 0;
        dlg_->Session().pendingSeekPos = 0;
        dlg_->Session().seekDoneRequest = 0;
        dlg_->PlaybackUiState = 0;
    }
    static std::vector<Cmd> Commands() {
        std::vector<Cmd> out;
        for (int i = 0; i < fake_.count(); ++i) {
            Cmd c{};
            fake_.command(i, &c.command, &c.p1, &c.p2, &c.p3);
            out.push_back(c);
        }
        return out;
    }
    // The page shown in the main browser, loaded and empty of calls.
    static wxWebView* MainView() { return dlg_->Browser()->get_Document(); }
    // Lets a command's result arrive, so the next one can go out.
    static void Result(uint32_t code) { dlg_->HandlePlayerStatus(code); }

    static inline COmbrantDlg* dlg_ = nullptr;
    static inline FakeLib fake_;
    static inline RecordingBoxes boxes_;
    static inline fs::path iniPath_;
};

TEST_F(MainMapTest, StartPageAndMapCommands) {
    ASSERT_TRUE(WaitForPage(MainView(), "init"));
    EXPECT_TRUE(dlg_->MainPage().GetScript());
    Eval(MainView(), "calls = []");

    dlg_->OnMapCommand(1);
    dlg_->OnMapCommand(4);
    MapPoint p{L"\u4eacA\");ClearAll_N();//", L"1700000000", L"22.552057", L"-114.094650"};
    dlg_->OnMapCommand(2, p);
    dlg_->OnMapCommand(3);  // no such command
    EXPECT_EQ(Eval(MainView(), "calls.map(function(c){return c.name;}).join(',')"),
              "ClearAll_N,ClearAll_O,AddGLatLng_N");
    EXPECT_EQ(Eval(MainView(), "ArgTypes(2)"), "string,string,string,string");
    EXPECT_EQ(Eval(MainView(), "ArgCodes(2,0)"), Utf16Codes(p.plate));
    EXPECT_EQ(Eval(MainView(), "calls[2].args.slice(1).join('|')"), "1700000000|22.552057|-114.094650");
}

TEST_F(MainMapTest, MapTypeLoadsItsPageAndCallsFollow) {
    dlg_->ProcessMenuCommand(ID_MAP_YANDEX);
    EXPECT_EQ(MapType.load(), 1);
    EXPECT_EQ(dlg_->GetMapTypeCmd(), ID_MAP_YANDEX);
    ASSERT_TRUE(WaitForPage(MainView(), "yandex"));
    dlg_->OnMapCommand(1);
    EXPECT_EQ(Calls(MainView()), R"([{"name":"ClearAll_N","args":[]}])");
    // The same type again navigates again: the points are gone.
    dlg_->ProcessMenuCommand(ID_MAP_GOOGLE);
    ASSERT_TRUE(WaitForPage(MainView(), "gis"));
    dlg_->OnMapCommand(1);
    Eval(MainView(), "window.marker = 1");
    dlg_->ProcessMenuCommand(ID_MAP_GOOGLE);
    ASSERT_TRUE(PumpUntil([] { return Eval(MainView(), "typeof window.marker") == "undefined"; }));
    ASSERT_TRUE(WaitForPage(MainView(), "gis"));
    EXPECT_EQ(Calls(MainView()), "[]");
}

TEST_F(MainMapTest, PageSearchSeeksToTheQuickUnitsGop) {
    ASSERT_TRUE(WaitForAnyPage(MainView()));
    fake_.setIndexes(1, 10, 20, 1, 200);
    CExplorer1* b = dlg_->Browser();
    auto go = [&](const std::string& url) {
        const size_t before = b->CancelledUrls().size();
        Eval(MainView(), "Go('" + url + "')");
        return PumpUntil([&] { return b->CancelledUrls().size() == before + 1; });
    };
    ASSERT_TRUE(go("app:search&12"));
    const uint64_t offset = 0x100000000ull + 112 * 0x1000;
    EXPECT_EQ(Commands(), (std::vector<Cmd>{{kCmdSeek, 1, static_cast<uint32_t>(offset), 1}}));
    EXPECT_EQ(dlg_->Session().pendingSeek.load(), 1);
    Result(kStatusSeekDone);  // the seek result clears the flag and asks for the seek-done pass
    EXPECT_EQ(dlg_->Session().pendingSeek.load(), 0);
    EXPECT_EQ(dlg_->Session().seekDoneRequest.load(), 1);

    // Cancelled, and nothing else happens.
    for (const char* url : {"app:search&abc", "app:search&25", "app:search&9", "app:search&-1", "app:nomal&5",
                            "app:nomal&"}) {
        fake_.reset();
        ASSERT_TRUE(go(url)) << url;
        EXPECT_TRUE(Commands().empty()) << url;
        EXPECT_EQ(dlg_->Session().pendingSeek.load(), 0) << url;
    }
    // A source without a quick index (a file): nothing.
    fake_.setIndexes(0, 0, 0, 1, 200);
    ASSERT_TRUE(go("app:search&12"));
    EXPECT_TRUE(Commands().empty());

    // Focus to the browser.
    dlg_->SeekSlider()->SetFocus();
    ASSERT_TRUE(go("app:GetFocus&"));
    EXPECT_EQ(b->CancelledUrls().back(), L"app:GetFocus&");
    EXPECT_TRUE(PumpUntil([&] { return b->BrowserHasFocus(); }, 5000));
    EXPECT_EQ(Eval(MainView(), "typeof Calls"), "function");  // still on its page
}

TEST_F(MainMapTest, EveryAppAddressStaysOnThePage) {
    fake_.setIndexes(0, 0, 0, 1, 200);  // a file: the search finds nothing
    ExpectEveryAddressCancelled(dlg_->Browser());
    EXPECT_TRUE(Commands().empty());
}

TEST_F(MainMapTest, ControlMenuOpensTheTrackDialog) {
    wxMenu* control = dlg_->PopupMenuAt(2);
    ASSERT_NE(control, nullptr);
    wxMenuItem* item = control->FindItem(ID_DRAW_PATH);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetItemLabelText(), wxString(Lang(StrId::ID_MENU_DRAW_HIS_PATH)));
    EXPECT_EQ(ID_DRAW_PATH, 3052);
    ASSERT_EQ(dlg_->TrackDialog(), nullptr);
    wxCommandEvent chosen(wxEVT_MENU, ID_DRAW_PATH);
    dlg_->GetEventHandler()->ProcessEvent(chosen);
    ASSERT_NE(dlg_->TrackDialog(), nullptr);
    EXPECT_TRUE(dlg_->TrackDialog()->IsShown());
    dlg_->TrackDialog()->Hide();
}

TEST_F(MainMapTest, AppAddressesInAnyCaseAreCancelledOnlyExactOnesAct) {
    fake_.setIndexes(1, 10, 20, 1, 200);
    // Not the window's addresses: cancelled, and nothing happens.
    for (const wchar_t* url : {L"APP:SEARCH&12", L"app:SEARCH&12", L"App:GetFocus&", L"app:getfocus&", L"app:Online&",
                               L"app:", L"app:something-else"})
        EXPECT_TRUE(dlg_->OnBrowserNavigate(url)) << std::string(url, url + wcslen(url));
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(fake_.indexQueries(), 0);
    // Other addresses are the browser's.
    for (const wchar_t* url : {L"file:///tmp/x.html", L"about:blank", L"apps:x", L"ap:x"})
        EXPECT_FALSE(dlg_->OnBrowserNavigate(url)) << std::string(url, url + wcslen(url));

    // Through the page: cancelled, no error page, the page stays.
    ASSERT_TRUE(WaitForAnyPage(MainView()));
    CExplorer1* b = dlg_->Browser();
    bool failed = false;
    auto onError = [&](wxWebViewEvent& e) {
        failed = true;
        e.Skip();
    };
    MainView()->Bind(wxEVT_WEBVIEW_ERROR, onError);
    const size_t cancelled = b->CancelledUrls().size();
    Eval(MainView(), "Go('APP:SEARCH&12')");
    ASSERT_TRUE(PumpUntil([&] { return b->CancelledUrls().size() == cancelled + 1; }));
    // The engine gives the scheme in lower case; the rest stays as written.
    EXPECT_EQ(b->CancelledUrls().back(), L"app:SEARCH&12");
    Pump(300);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(MainView()->Unbind(wxEVT_WEBVIEW_ERROR, onError));
    EXPECT_EQ(Eval(MainView(), "typeof Calls"), "function");
    EXPECT_TRUE(Commands().empty());
}

TEST_F(MainMapTest, SeekToPosition) {
    fake_.setTotal(1000);
    // Paused or stopped, mode 1: the position waits for the next play.
    dlg_->OnSeekToPosition(1, L"500");
    EXPECT_EQ(dlg_->Session().pendingSeek.load(), 1);
    EXPECT_EQ(dlg_->Session().pendingSeekPos.load(), 500u);
    EXPECT_EQ(dlg_->Session().seekDoneRequest.load(), 1);
    EXPECT_TRUE(Commands().empty());

    // Out of the recording, or a negative number: nothing.
    for (const wchar_t* text : {L"1000", L"-1", L"99999999999999999999"}) {
        dlg_->Session().pendingSeek = 0;
        dlg_->Session().seekDoneRequest = 0;
        dlg_->OnSeekToPosition(1, text);
        EXPECT_EQ(dlg_->Session().pendingSeek.load(), 0);
        EXPECT_EQ(dlg_->Session().seekDoneRequest.load(), 0);
    }
    // No number is position 0, which is valid.
    dlg_->OnSeekToPosition(1, L"abc");
    EXPECT_EQ(dlg_->Session().pendingSeek.load(), 1);
    EXPECT_EQ(dlg_->Session().pendingSeekPos.load(), 0u);

    // Mode 0: play, and the play result sends the seek.
    dlg_->OnSeekToPosition(0, L"  600");
    EXPECT_EQ(dlg_->Session().pendingSeekPos.load(), 600u);
    ASSERT_EQ(Commands().size(), 1u);
    EXPECT_EQ(Commands()[0].command, static_cast<uint32_t>(kCmdPlay));
    Result(kStatusPlayDone);
    ASSERT_TRUE(PumpUntil([] { return Commands().size() == 2; }, 5000));
    EXPECT_EQ(Commands()[1], (Cmd{kCmdSeek, 0, 600, 0}));
    Result(kStatusSeekDone);

    // Playing: seek at once.
    dlg_->PlaybackUiState = 2;
    dlg_->OnSeekToPosition(1, L"700");
    ASSERT_TRUE(PumpUntil([] { return Commands().size() == 3; }, 5000));
    EXPECT_EQ(Commands()[2], (Cmd{kCmdSeek, 0, 700, 0}));
    Result(kStatusSeekDone);

    // Nothing open: the library answers all bits set.
    fake_.setTotal(~0ull);
    dlg_->Session().seekDoneRequest = 0;
    dlg_->OnSeekToPosition(1, L"5");
    EXPECT_EQ(dlg_->Session().seekDoneRequest.load(), 0);
    EXPECT_EQ(Commands().size(), 3u);
    dlg_->PlaybackUiState = 0;
}

TEST_F(MainMapTest, DoubleScreenSendsPositionsToTheMapWindow) {
    // The Google page in the main window, whatever ran before.
    dlg_->ProcessMenuCommand(ID_MAP_GOOGLE);
    EXPECT_EQ(MapType.load(), 0);
    ASSERT_TRUE(WaitForPage(MainView(), "gis"));
    dlg_->ProcessMenuCommand(ID_DOUBLE_SCREEN);
    CCarGisInfoDlg* mw = dlg_->MapWindow();
    ASSERT_NE(mw, nullptr);
    EXPECT_TRUE(mw->IsShown());
    EXPECT_TRUE(mw->GetShownFlag());
    EXPECT_FALSE(dlg_->IsMapInMainWindow());
    EXPECT_EQ(dlg_->GetLayoutCmd(), ID_DOUBLE_SCREEN);
    wxWebView* mapView = mw->Gis().Browser()->get_Document();
    ASSERT_TRUE(WaitForPage(mapView, "gis"));
    ASSERT_TRUE(WaitForPage(MainView(), "gis"));
    Eval(MainView(), "calls = []");

    dlg_->OnMapCommand(2, MapPoint{L"CAR", L"5", L"1.5", L"2.5"});
    dlg_->OnMapCommand(1);  // the stop clears only the main page
    EXPECT_EQ(Eval(mapView, "calls.map(function(c){return c.name;}).join(',')"), "AddGLatLng_N");
    EXPECT_EQ(Eval(MainView(), "calls.map(function(c){return c.name;}).join(',')"), "ClearAll_N");

    // A map-type change reaches the map window's page too.
    dlg_->ProcessMenuCommand(ID_MAP_YANDEX);
    ASSERT_TRUE(WaitForPage(mapView, "yandex"));
    ASSERT_TRUE(WaitForPage(MainView(), "yandex"));

    // Back to one screen: the map window hides and its page is cleared.
    dlg_->ProcessMenuCommand(ID_SINGLE_SCREEN);
    EXPECT_FALSE(mw->IsShown());
    EXPECT_FALSE(mw->GetShownFlag());
    EXPECT_TRUE(dlg_->IsMapInMainWindow());
    EXPECT_EQ(Eval(mapView, "calls.map(function(c){return c.name;}).join(',')"), "ClearAll_O");
    dlg_->OnMapCommand(2, MapPoint{L"CAR", L"6", L"1.5", L"2.5"});
    EXPECT_EQ(Eval(MainView(), "calls[calls.length-1].name"), "AddGLatLng_N");
    dlg_->ProcessMenuCommand(ID_MAP_GOOGLE);
    ASSERT_TRUE(WaitForPage(MainView(), "gis"));
}

}  // namespace
