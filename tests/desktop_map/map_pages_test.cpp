// The map pages delivered with the program (bin/utilities/dep), in the real
// web view (WebKitGTK under Xvfb) with no network: each loads from the built
// tree, draws the live track and the history path from the texts the program
// sends, clears its layers, shows program text only as text, and talks back
// with "app:GetFocus&" on a click. The page answers what it shows through its
// MapState() script query.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/webview.h>

#include "web_bridge.h"

#include "page_query.h"

#include "../support/wx_test_env.h"

namespace {

using wxtest::Pump;
using wxtest::PumpUntil;

const auto* const g_env = wxtest::AddWxEnvironment({.program = "desktop_map_pages_test"});

const std::string kPageDir = KESTROVA_BIN_DIR "/utilities/dep";

using maptest::Eval;
using maptest::State;

std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

class MapPage : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        frame_ = new wxFrame(nullptr, wxID_ANY, wxS("map page"), wxDefaultPosition, wxSize(640, 480));
        browser_ = new CExplorer1(frame_, 10008, wxPoint(0, 0), frame_->GetClientSize());
        browser_->SetBeforeNavigate([](const std::wstring& url) { return kestrova::IsAppAddress(url); });
        wxtest::ShowAndWait(frame_);
        ASSERT_NE(view(), nullptr) << "no web engine";
        ASSERT_TRUE(browser_->Navigate(W(kPageDir + "/" + GetParam() + ".html")));
        ASSERT_TRUE(PumpUntil(
            [&] { return !view()->IsBusy() && Eval(view(), "typeof MapState") == "function"; }, 30000))
            << "the page did not load from " << kPageDir;
        ASSERT_TRUE(page_.AttachDocument(view()));
    }
    void TearDown() override {
        frame_->Destroy();
        Pump(50);
    }
    wxWebView* view() { return browser_->get_Document(); }
    bool Call(const char* name, const std::vector<std::wstring>& args = {}) {
        return page_.CallScriptFunction(name, args);
    }

    wxFrame* frame_ = nullptr;
    CExplorer1* browser_ = nullptr;
    CWebPage page_;
};

TEST_P(MapPage, LoadsWithLeafletAndOffersTheFunctions) {
    EXPECT_EQ(State(view(), "page"), std::string("\"") + GetParam() + "\"");
    EXPECT_EQ(Eval(view(), "typeof L.map"), "function");  // Leaflet, from beside the page
    for (const char* f : {"ClearAll_N", "ClearAll_O", "AddGLatLng_N", "DrawHisPath_N"})
        EXPECT_EQ(Eval(view(), std::string("typeof ") + f), "function") << f;
    // Without network: the grid is drawn and the scale bar shows a distance.
    EXPECT_NE(Eval(view(), "document.querySelector('.leaflet-control-scale-line').textContent"), "");
    const std::string inked =
        "(function(){var c=document.querySelector('canvas.kestrova-grid');"
        "var d=c.getContext('2d').getImageData(0,0,c.width,c.height).data,n=0;"
        "for(var i=3;i<d.length;i+=4)if(d[i])n++;return n;})()";
    EXPECT_GT(std::stoi(Eval(view(), inked)), 100);
    // The tile map is tried, and found missing, only on the two map types.
    if (std::string(GetParam()) == "init") {
        EXPECT_EQ(State(view(), "tiles"), "\"none\"");
    } else {
        EXPECT_TRUE(PumpUntil([&] { return State(view(), "tiles") == "\"offline\""; }, 30000))
            << Eval(view(), "MapState()");
    }
}

// At the size of the main window's map panel and of a wide one, at the start
// view and zoomed in on a car, every grid label is drawn whole: none runs into
// another, none lies beneath the zoom buttons or another control.
TEST_P(MapPage, GridLabelsNeitherOverlapNorHideBeneathControls) {
    const std::string check =
        "(function(){var s=JSON.parse(MapState()).grid,L=s.labels,C=s.controls,lng=0,lat=0;"
        "function ov(a,b){return a[0]<b[0]+b[2]&&b[0]<a[0]+a[2]&&a[1]<b[1]+b[3]&&b[1]<a[1]+a[3];}"
        "if(C.length<2)return 'controls '+C.length;"
        "for(var i=0;i<L.length;i++){if(L[i][1]==2)lng++;else lat++;"
        "for(var j=i+1;j<L.length;j++)if(ov(L[i],L[j]))return 'labels '+JSON.stringify([L[i],L[j]]);"
        "for(var k=0;k<C.length;k++)if(ov(L[i],C[k]))return 'beneath '+JSON.stringify([L[i],C[k]]);}"
        "if(lng<2||lat<2)return 'labels '+lng+' '+lat;return 'ok';})()";
    for (int zoomedIn = 0; zoomedIn < 2; ++zoomedIn) {
        // The start view of the whole world, then a car's position close up.
        if (zoomedIn) {
            ASSERT_TRUE(Call("AddGLatLng_N", {L"KV-1", L"1700000000", L" 22.551200", L" 114.092500"}));
        }
        for (const wxSize size : {wxSize(356, 340), wxSize(900, 600)}) {
            SCOPED_TRACE(testing::Message() << size.x << "x" << size.y << (zoomedIn ? " zoomed in" : ""));
            frame_->SetClientSize(size);
            browser_->SetSize(size);
            std::string result;
            EXPECT_TRUE(PumpUntil(
                [&] {
                    Eval(view(), "window.dispatchEvent(new Event('resize')), void 0");
                    result = Eval(view(), check);
                    return result == "ok";
                },
                10000))
                << result;
        }
    }
}

TEST_P(MapPage, LiveTrackFollowsTheCar) {
    // The texts exactly as the program sends them (fixed-width decimal degrees).
    const std::vector<std::vector<std::wstring>> points = {
        {L"KV-0001", L"1700000000", L" 5.205760", L"  8.500000"},
        {L"KV-0001", L"1700000010", L" 5.206000", L"  8.500400"},
        {L"KV-0001", L"1700000020", L"-5.205760", L" -8.500000"},
        {L"KV-0001", L"1700000030", L"22.552057", L"114.094650"},
        {L"KV-0001", L"1700000040", L"-22.55205", L"-114.09465"},
    };
    for (const auto& p : points) EXPECT_TRUE(Call("AddGLatLng_N", p));
    EXPECT_EQ(State(view(), "live.points"), "5");
    EXPECT_EQ(State(view(), "live.marker"), "[-22.55205,-114.09465]");
    EXPECT_EQ(State(view(), "live.label"), "\"KV-0001  2023-11-14 22:14:00\"");
    EXPECT_EQ(State(view(), "live.inView"), "true");  // the view follows

    // Texts that are no position draw nothing.
    for (const auto& bad : std::vector<std::pair<std::wstring, std::wstring>>{
             {L"", L""}, {L"abc", L"8.5"}, {L"91.000000", L"8.500000"}, {L"5.2", L"181.0"}, {L"5.2e1", L"8"}})
        EXPECT_TRUE(Call("AddGLatLng_N", {L"KV-0001", L"1700000050", bad.first, bad.second}));
    EXPECT_EQ(State(view(), "live.points"), "5");
    EXPECT_EQ(State(view(), "live.marker"), "[-22.55205,-114.09465]");
}

TEST_P(MapPage, ProgramTextIsShownAsText) {
    const std::wstring plate = L"<img src=x onerror=\"ClearAll_N()\"><b>&amp;</b>";
    EXPECT_TRUE(Call("AddGLatLng_N", {plate, L"not a time <i>", L"22.552057", L"114.094650"}));
    EXPECT_EQ(Eval(view(), "JSON.parse(MapState()).live.label"),
              "<img src=x onerror=\"ClearAll_N()\"><b>&amp;</b>  not a time <i>");
    EXPECT_EQ(Eval(view(), "document.querySelectorAll('.kestrova-label *').length"), "0");
    Pump(200);
    EXPECT_EQ(State(view(), "live.points"), "1");
}

TEST_P(MapPage, HistoryPathIsDrawnAndFittedOnEnd) {
    // A path far from where the view is, ending with the last point's texts
    // again, as the track drawing sends it.
    std::vector<std::vector<std::wstring>> calls;
    for (int i = 0; i < 12; ++i) {
        char lat[16], lon[16];
        std::snprintf(lat, sizeof lat, "%9f", 22.55 + i * 0.004);
        std::snprintf(lon, sizeof lon, "%10f", 114.09 + i * 0.006);
        calls.push_back({W(lat), W(lon), L"start"});
    }
    for (const auto& c : calls) EXPECT_TRUE(Call("DrawHisPath_N", c));
    Eval(view(), "void 0");
    EXPECT_EQ(State(view(), "history.points"), "12");
    EXPECT_EQ(State(view(), "history.ended"), "false");
    EXPECT_EQ(State(view(), "history.inView"), "false");  // not fitted yet: the view stays on the first point
    EXPECT_TRUE(Call("DrawHisPath_N", {calls.back()[0], calls.back()[1], L"end"}));
    EXPECT_EQ(State(view(), "history.points"), "12");
    EXPECT_EQ(State(view(), "history.ended"), "true");
    EXPECT_EQ(State(view(), "history.inView"), "true");

    // An end with empty texts (nothing was drawn before it) draws nothing.
    EXPECT_TRUE(Call("ClearAll_N"));
    EXPECT_TRUE(Call("DrawHisPath_N", {L"", L"", L"end"}));
    EXPECT_EQ(State(view(), "history.points"), "0");
    EXPECT_EQ(State(view(), "history.ended"), "true");
    EXPECT_TRUE(Call("DrawHisPath_N", {L"22.5", L"114.1", L"middle"}));  // neither start nor end: ignored
    EXPECT_EQ(State(view(), "history.points"), "0");
}

TEST_P(MapPage, ClearsEmptyTheirLayers) {
    EXPECT_TRUE(Call("AddGLatLng_N", {L"KV", L"1700000000", L"22.552057", L"114.094650"}));
    EXPECT_TRUE(Call("AddGLatLng_N", {L"KV", L"1700000001", L"22.552157", L"114.094750"}));
    EXPECT_TRUE(Call("DrawHisPath_N", {L"22.5", L"114.1", L"start"}));
    // The other layer alone: the current drawing stays.
    EXPECT_TRUE(Call("ClearAll_O"));
    EXPECT_EQ(State(view(), "live.points"), "2");
    EXPECT_EQ(State(view(), "history.points"), "1");
    // The current layer: emptied, its tracks kept greyed in the other layer.
    EXPECT_TRUE(Call("ClearAll_N"));
    EXPECT_EQ(State(view(), "live"), R"({"points":0,"marker":null,"label":""})");
    EXPECT_EQ(State(view(), "history.points"), "0");
    EXPECT_EQ(State(view(), "otherTracks"), "2");
    EXPECT_TRUE(Call("ClearAll_O"));
    EXPECT_EQ(State(view(), "otherTracks"), "0");
    // Drawing starts afresh after the clears.
    EXPECT_TRUE(Call("AddGLatLng_N", {L"KV", L"1700000002", L"22.552257", L"114.094850"}));
    EXPECT_EQ(State(view(), "live.points"), "1");
}

TEST_P(MapPage, AClickAsksForTheKeyboard) {
    const size_t before = browser_->CancelledUrls().size();
    Eval(view(), "document.getElementById('map').dispatchEvent(new MouseEvent('mousedown', {bubbles: true}))");
    ASSERT_TRUE(PumpUntil([&] { return browser_->CancelledUrls().size() == before + 1; }, 10000));
    EXPECT_EQ(browser_->CancelledUrls().back(), L"app:GetFocus&");
    Pump(200);
    EXPECT_EQ(Eval(view(), "typeof MapState"), "function");  // the page stayed
}

INSTANTIATE_TEST_SUITE_P(Pages, MapPage, ::testing::Values("init", "gis", "yandex"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace
