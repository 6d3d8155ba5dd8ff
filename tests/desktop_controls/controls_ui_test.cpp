// The dashboard controls, tyre controls, wave chart and sliders as real
// windows (run under Xvfb): what they paint and what they report.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include "gsensor_sample.h"
#include "skin_alarm.h"
#include "skin_gps.h"
#include "skin_menu_text.h"
#include "skin_paint.h"
#include "skin_resources.h"
#include "skin_speed_dig.h"
#include "skin_speed_pic.h"
#include "skin_static.h"
#include "skin_temp.h"
#include "skin_type.h"
#include "skin_type_text.h"
#include "skin_wave.h"
#include "slide_button.h"
#include "slide_volumn.h"
#include "tire_area.h"

#include "../support/wx_test_env.h"

using namespace kestrova;

// Readable colours in failure messages.
void PrintTo(const wxColour& c, std::ostream* os) {
    *os << "rgb(" << int(c.Red()) << ", " << int(c.Green()) << ", " << int(c.Blue()) << ")";
}

namespace {

// Registers the wx environment with gtest. onStart points skin loading at the source tree's
// resources, and onStop clears that setting again.
const auto* const g_env = wxtest::AddWxEnvironment({
    .program = "desktop_controls_ui_test",
    .ownApp = true,
    .onStart = [] { SetSkinResourceDir(wxString::FromUTF8(KESTROVA_SOURCE_DIR "/desktop/res")); },
    .onStop = [] { SetSkinResourceDir(wxString()); },
});

using wxtest::Mouse;
using wxtest::Pump;
using wxtest::ShowAndWait;

// Reads one pixel as a colour; callers keep x and y inside the image.
wxColour At(const wxImage& img, int x, int y) {
    return wxColour(img.GetRed(x, y), img.GetGreen(x, y), img.GetBlue(x, y));
}

// Tests pass this as the colour behind the control, so finding it at a pixel means the control
// left that pixel unpainted.
const wxColour kUnder(255, 0, 255);  // what a see-through control lets show

// Loads a skin picture to compare against. A failed load is a non-fatal failure naming the number,
// and it returns an empty image.
wxImage Skin(int number) {
    wxImage img;
    EXPECT_TRUE(LoadSkinImage(number, img)) << number;
    return img;
}

// A pixel of `img` that is neither the key colour nor black.
wxPoint OpaquePixel(const wxImage& img, const wxColour& key) {
    // The scan starts a quarter of the way in, away from the edges and corners where see-through
    // pixels lie. It returns (-1, -1) when no pixel qualifies, and callers assert against that.
    for (int y = img.GetHeight() / 4; y < img.GetHeight(); ++y)
        for (int x = img.GetWidth() / 4; x < img.GetWidth(); ++x) {
            const wxColour c = At(img, x, y);
            if (c != key && c != *wxBLACK && c != kUnder)
                return wxPoint(x, y);
        }
    return wxPoint(-1, -1);
}
// Returns the first pixel in row order that equals key, or (-1, -1) if there is none.
wxPoint PixelOf(const wxImage& img, const wxColour& key) {
    for (int y = 0; y < img.GetHeight(); ++y)
        for (int x = 0; x < img.GetWidth(); ++x)
            if (At(img, x, y) == key)
                return wxPoint(x, y);
    return wxPoint(-1, -1);
}

// The bounds are inclusive through GetRight and GetBottom, so wxRect(2, 0, 150, 97) counts x
// 2..151 and y 0..96.
int CountPixels(const wxImage& img, const wxRect& r, bool (*pred)(const wxColour&)) {
    int n = 0;
    for (int y = r.y; y < r.GetBottom() + 1; ++y)
        for (int x = r.x; x < r.GetRight() + 1; ++x)
            n += pred(At(img, x, y)) ? 1 : 0;
    return n;
}
// Loose thresholds let anti-aliased text and lines still count.
bool IsWhite(const wxColour& c) { return c.Red() > 200 && c.Green() > 200 && c.Blue() > 200; }
bool IsRedSeries(const wxColour& c) { return c.Red() > 150 && c.Green() < 60 && c.Blue() < 60; }

// Each test gets a fresh 900 x 700 frame with a panel, and controls made on the panel go away with
// the frame.
class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "controls", wxPoint(0, 0), wxSize(900, 700));
        panel = new wxPanel(frame, wxID_ANY);
    }
    void TearDown() override {
        // Destroy defers deleting a top-level window, so pumping events lets the deletion finish
        // before the next test builds its own frame.
        frame->Destroy();
        Pump();
    }
    wxFrame* frame = nullptr;
    wxPanel* panel = nullptr;
};

}  // namespace

// ---- speed readout and gauge ------------------------------------------------

TEST_F(ControlsTest, SpeedReadoutDrawsWhiteTextOverItsBackground) {
    auto* dig = new CSkinSpeedDig(panel, 11002, wxPoint(0, 0), wxSize(322, 97));
    const wxImage back = Skin(kSpeedDigBackground);
    const wxImage zero = dig->RenderToImage();
    // Right of a short text the background shows unchanged.
    EXPECT_EQ(At(zero, 310, 90), At(back, 310, 90));
    // Even the value 0 leaves white digits in the text rectangle.
    EXPECT_GT(CountPixels(zero, wxRect(2, 0, 150, 97), IsWhite), 100);
    // SetValue must invalidate exactly once.
    const int before = dig->GetInvalidateCount();
    dig->SetValue(128);
    EXPECT_EQ(dig->GetValue(), 128);
    EXPECT_EQ(dig->GetInvalidateCount(), before + 1);
    const wxImage fast = dig->RenderToImage();
    // 128 has more digits than 0, so it leaves more white pixels.
    EXPECT_GT(CountPixels(fast, wxRect(2, 0, 318, 97), IsWhite),
              CountPixels(zero, wxRect(2, 0, 318, 97), IsWhite));
    // Wider than its background: the rest is black.
    EXPECT_EQ(At(dig->RenderToImage(wxSize(400, 97)), 398, 95), *wxBLACK);
}

TEST_F(ControlsTest, SpeedGaugeShowsThePictureOfItsState) {
    auto* pic = new CSkinSpeedPic(panel, 11000, wxPoint(0, 0), wxSize(200, 200));
    // Nothing loaded: nothing drawn.
    EXPECT_EQ(At(pic->RenderToImage(wxDefaultSize, kUnder), 100, 100), kUnder);
    // LoadBitmaps takes pictures 1033 to 1035 for states 0 to 2.
    pic->LoadBitmaps();
    for (int state = 0; state < 3; ++state) {
        EXPECT_TRUE(pic->IsStateLoaded(state));
        pic->SetState(state);
        const wxImage skin = Skin(1033 + state);
        const wxImage img = pic->RenderToImage(wxDefaultSize, kUnder);
        // In these pictures pure blue (kKey) is see-through. An opaque pixel must match the skin,
        // and a key pixel must show the colour underneath.
        const wxPoint p = OpaquePixel(skin, CSkinSpeedPic::kKey);
        ASSERT_GE(p.x, 0);
        EXPECT_EQ(At(img, p.x, p.y), At(skin, p.x, p.y)) << state;
        const wxPoint k = PixelOf(skin, CSkinSpeedPic::kKey);
        if (k.x >= 0) {
            EXPECT_EQ(At(img, k.x, k.y), kUnder) << "pure blue is see-through";
        }
    }
    // The three pictures differ somewhere.
    pic->SetState(0);
    const wxImage s0 = pic->RenderToImage();
    pic->SetState(2);
    const wxImage s2 = pic->RenderToImage();
    // Compares the raw RGB bytes, 3 per pixel, of the two 200 x 200 renders.
    EXPECT_NE(std::memcmp(s0.GetData(), s2.GetData(), 200 * 200 * 3), 0);
    // A state without a picture shows nothing.
    pic->SetState(3);
    EXPECT_EQ(At(pic->RenderToImage(wxDefaultSize, kUnder), 100, 100), kUnder);
}

// ---- lamps -------------------------------------------------------------------

TEST_F(ControlsTest, LampShowsOnOrOffAndLetsKeyPixelsThrough) {
    auto* lamp = new CSkinAlarm(panel, 11003, wxPoint(0, 0), wxSize(130, 130));
    // With no pictures loaded, the lamp draws nothing.
    EXPECT_EQ(At(lamp->RenderToImage(wxDefaultSize, kUnder), 65, 65), kUnder);
    // The first picture is shown when off and the second when on.
    ASSERT_TRUE(lamp->LoadBitmaps(1071, 1072));
    const wxImage off = Skin(1071), on = Skin(1072);
    // A pixel where the two pictures differ.
    wxPoint d(-1, -1);
    // The outer condition stops the row scan once the inner loop has found a pixel.
    for (int y = 0; y < 130 && d.x < 0; ++y)
        for (int x = 0; x < 130; ++x)
            if (At(off, x, y) != At(on, x, y) && At(off, x, y) != CSkinAlarm::kKey &&
                At(on, x, y) != CSkinAlarm::kKey) {
                d = wxPoint(x, y);
                break;
            }
    ASSERT_GE(d.x, 0);
    // Index 0 is the off picture.
    EXPECT_EQ(lamp->PictureIndex(), 0);
    EXPECT_EQ(At(lamp->RenderToImage(wxDefaultSize, kUnder), d.x, d.y), At(off, d.x, d.y));
    lamp->m_bOn = 1;  // the owner writes the flag directly
    // The render follows the flag without any call to SetOn.
    EXPECT_EQ(At(lamp->RenderToImage(wxDefaultSize, kUnder), d.x, d.y), At(on, d.x, d.y));
    const wxPoint k = PixelOf(off, CSkinAlarm::kKey);
    ASSERT_GE(k.x, 0) << "the lamp pictures have see-through corners";
    // Switching back to off means the key pixel is checked on the off picture it was found in.
    lamp->SetOn(false);
    EXPECT_EQ(At(lamp->RenderToImage(wxDefaultSize, kUnder), k.x, k.y), kUnder);
    // Stretched to half size the key still shows through at the corner.
    const wxImage half = lamp->RenderToImage(wxSize(65, 65), kUnder);
    // In the half-size render, the picture's key pixel (k.x, k.y) lands at (k.x / 2, k.y / 2).
    EXPECT_EQ(At(half, k.x / 2, k.y / 2), kUnder);
    // SetOn repaints only on a change: off to off adds nothing, while off to on adds one
    // invalidate.
    const int n = lamp->GetInvalidateCount();
    lamp->SetOn(false);
    EXPECT_EQ(lamp->GetInvalidateCount(), n);
    lamp->SetOn(true);
    EXPECT_EQ(lamp->GetInvalidateCount(), n + 1);
}

// ---- G-sensor readout and temperature ---------------------------------------

TEST_F(ControlsTest, GSensorReadoutRowsAndFrame) {
    auto* g = new CSkinGPS(panel, 11014, wxPoint(0, 0), wxSize(120, 92));
    g->SetValues(-0.5f, 1.f, 0.25f);
    const wxImage img = g->RenderToImage();
    // A one-pixel grey frame runs along all four edges, checked at the middle of each edge, with
    // black just inside it.
    EXPECT_EQ(At(img, 0, 45), wxColour(112, 112, 112));
    EXPECT_EQ(At(img, 60, 0), wxColour(112, 112, 112));
    EXPECT_EQ(At(img, 119, 45), wxColour(112, 112, 112));
    EXPECT_EQ(At(img, 60, 91), wxColour(112, 112, 112));
    EXPECT_EQ(At(img, 60, 1), *wxBLACK);
    // Row 1 is red: the label at the left, the value at the right.
    const int R = (92 - 2) / 3;
    // Row 1 has red ink both in its label on the left and in its value on the right.
    EXPECT_GT(CountPixels(img, wxRect(2, 2, 40, R), IsRedSeries), 5);
    EXPECT_GT(CountPixels(img, wxRect(80, 2, 35, R), IsRedSeries), 5);
    // Row 2 is drawn in yellow and contains no red at all.
    auto isYellow = [](const wxColour& c) { return c.Red() > 150 && c.Green() > 100 && c.Blue() < 60; };
    int yellow = 0;
    for (int y = 2 + R; y < 2 + 2 * R; ++y)
        for (int x = 2; x < 116; ++x)
            yellow += isYellow(At(img, x, y)) ? 1 : 0;
    EXPECT_GT(yellow, 10);
    EXPECT_EQ(CountPixels(img, wxRect(2, 2 + R, 114, R), IsRedSeries), 0);
}

TEST_F(ControlsTest, TemperatureReadout) {
    auto* t = new CSkinTemp(panel, 11013, wxPoint(0, 0), wxSize(200, 50));
    const int n = t->GetInvalidateCount();
    // A new suffix is only stored and causes no invalidate; the next SetValue causes exactly one.
    t->SetUnitSuffix(L"\u2103");
    EXPECT_EQ(t->GetInvalidateCount(), n);  // stored only
    t->SetValue(23);
    EXPECT_EQ(t->GetInvalidateCount(), n + 1);
    const wxImage img = t->RenderToImage();
    // The background corner is black, and the white text lies within the 2-pixel inset.
    EXPECT_EQ(At(img, 199, 0), *wxBLACK);
    EXPECT_GT(CountPixels(img, wxRect(2, 0, 196, 50), IsWhite), 30);
}

// ---- menu text and label -----------------------------------------------------

TEST_F(ControlsTest, MenuItemTurnsOrangeUnderTheMouseAndReportsClicks) {
    auto* item = new CSkinMenuText(panel, 3001, wxPoint(10, 10), wxSize(80, 24));
    item->SetText(L"File", MakeColorRef(255, 255, 255));
    int clicks = 0;
    // The item reports a click as wxEVT_BUTTON carrying its id. Being a command event, it travels
    // up to the panel, where only id 3001 is counted.
    panel->Bind(wxEVT_BUTTON, [&clicks](wxCommandEvent& e) { clicks += e.GetId() == 3001; });
    // Simulated mouse input needs the frame to be shown.
    ShowAndWait(frame);
    const wxColour orange(255, 124, 43);
    // (5, 5) is black while the item is not hovered and turns orange when it is.
    EXPECT_EQ(At(item->RenderToImage(), 5, 5), *wxBLACK);
    EXPECT_EQ(At(item->RenderToImage(), 0, 5), wxColour(225, 225, 225));  // frame over the line
    Mouse(item, wxEVT_MOTION, 40, 12);
    EXPECT_TRUE(item->GetHover());
    EXPECT_EQ(At(item->RenderToImage(), 5, 5), orange);
    // Moving outside the 80 x 24 item ends the hover and leaves the mouse uncaptured.
    Mouse(item, wxEVT_MOTION, 200, 12);
    EXPECT_FALSE(item->GetHover());
    EXPECT_FALSE(item->HasCapture());
    EXPECT_EQ(At(item->RenderToImage(), 5, 5), *wxBLACK);
    Mouse(item, wxEVT_MOTION, 40, 12);
    // A click is reported once and drops the hover look.
    Mouse(item, wxEVT_LEFT_DOWN, 40, 12);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(item->GetHover());
    EXPECT_FALSE(item->HasCapture());
    EXPECT_EQ(At(item->RenderToImage(), 5, 5), *wxBLACK);
    // Without text only the separator line is drawn.
    item->SetText(L"", 0);
    const wxImage empty = item->RenderToImage(wxDefaultSize, kUnder);
    EXPECT_EQ(At(empty, 0, 5), wxColour(34, 34, 34));
    EXPECT_EQ(At(empty, 5, 5), kUnder);
}

TEST_F(ControlsTest, LabelFillsBehindItsTextOnly) {
    auto* label = new CSkinStatic(panel, wxID_ANY, wxPoint(0, 0), wxSize(120, 20));
    // Until a bitmap is set, the label draws nothing.
    EXPECT_EQ(At(label->RenderToImage(wxDefaultSize, kUnder), 60, 10), kUnder);
    ASSERT_TRUE(label->SetBitmap(1015));
    const wxImage withBack = label->RenderToImage(wxDefaultSize, kUnder);
    EXPECT_NE(At(withBack, 5, 10), kUnder);
    // SetText returns true only when one of its four arguments changed and so a repaint is needed.
    EXPECT_TRUE(label->SetText(L"Car", 30, MakeColorRef(255, 255, 255), MakeColorRef(0, 0, 200)));
    // The same again changes nothing to repaint; any one of the four does.
    EXPECT_FALSE(label->SetText(L"Car", 30, MakeColorRef(255, 255, 255), MakeColorRef(0, 0, 200)));
    EXPECT_TRUE(label->SetText(L"Car", 30, MakeColorRef(255, 255, 255), MakeColorRef(0, 0, 201)));
    EXPECT_TRUE(label->SetText(L"Car", 30, MakeColorRef(255, 255, 254), MakeColorRef(0, 0, 201)));
    EXPECT_TRUE(label->SetText(L"Car", 29, MakeColorRef(255, 255, 254), MakeColorRef(0, 0, 201)));
    EXPECT_TRUE(label->SetText(L"Cars", 29, MakeColorRef(255, 255, 254), MakeColorRef(0, 0, 201)));
    // Restores the original values before rendering.
    label->SetText(L"Car", 30, MakeColorRef(255, 255, 255), MakeColorRef(0, 0, 200));
    const wxImage img = label->RenderToImage(wxDefaultSize, kUnder);
    // The second argument acts as a left inset. At x = 5 the background shows through, while the
    // fill and the text start at the inset, checked from x = 30 onward.
    EXPECT_EQ(At(img, 5, 10), At(withBack, 5, 10));   // left of the inset
    EXPECT_EQ(At(img, 118, 18), wxColour(0, 0, 200));  // fill
    EXPECT_GT(CountPixels(img, wxRect(30, 0, 90, 20), IsWhite), 5);
    // Empty text draws no fill, so the background shows where the fill was.
    label->SetText(L"", 30, 0xFFFFFF, MakeColorRef(0, 0, 200));
    EXPECT_EQ(At(label->RenderToImage(wxDefaultSize, kUnder), 118, 18), At(withBack, 118, 18));
}

// A text longer than its label (the GPS line above the map, 2Q - 14 wide and
// 30 high at the window's smallest size) is drawn whole: broken after its
// commas onto lines that each fit, all within the height, no line cut.
TEST_F(ControlsTest, LongTextGoesOnMoreLinesWithinTheLabel) {
    const wxString gps = wxS("Longitude : 114.115746 , Latitude : 22.567757 , Altitude : 12345.0 meter");
    // Each case gives a label size and the fewest lines the text must take at that size; at 900
    // wide it fits on one line.
    const struct {
        wxSize size;
        size_t minLines;
    } cases[] = {{wxSize(356, 30), 2}, {wxSize(260, 30), 2}, {wxSize(900, 30), 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.x << "x" << c.size.y);
        wxBitmap bmp(c.size);
        wxMemoryDC dc(bmp);
        dc.SetFont(panel->GetFont());
        // DrawFittedText picks both the line breaks and the font, and returns them.
        const FittedText fitted = DrawFittedText(dc, gps, wxRect(c.size));
        EXPECT_EQ(dc.GetFont(), panel->GetFont());  // the DC's font is given back
        const std::vector<wxString>& lines = fitted.lines;
        ASSERT_GE(lines.size(), c.minLines);
        dc.SetFont(fitted.font);
        wxString joined;
        for (const wxString& l : lines) {
            // Joining the lines with single spaces must give back the original text, so every
            // break falls at a space and only that space is dropped.
            joined += (joined.empty() ? wxS("") : wxS(" ")) + l;
            EXPECT_LE(dc.GetTextExtent(l).x, c.size.x) << l;
        }
        EXPECT_EQ(joined, gps);  // nothing left out
        // The lines, stacked at the fitted font's height, fit within the label.
        EXPECT_LE(dc.GetCharHeight() * static_cast<int>(lines.size()), c.size.y);
        // The font may shrink to fit, but not below half the panel font's size.
        EXPECT_GE(fitted.font.GetFractionalPointSize(), panel->GetFont().GetFractionalPointSize() / 2);
    }
    // A label draws its long text on two lines: ink in both halves.
    auto* label = new CSkinStatic(panel, wxID_ANY, wxPoint(0, 0), wxSize(356, 30));
    // Inset 0, with background colour 0.
    label->SetText(gps.ToStdWstring(), 0, MakeColorRef(255, 255, 255), 0);
    const wxImage img = label->RenderToImage(wxDefaultSize, kUnder);
    // At 30 high, the halves 0..14 and 15..29 must each hold white ink.
    EXPECT_GT(CountPixels(img, wxRect(0, 0, 356, 15), IsWhite), 20);
    EXPECT_GT(CountPixels(img, wxRect(0, 15, 356, 15), IsWhite), 20);
}

// ---- tyres -------------------------------------------------------------------

TEST_F(ControlsTest, TyreIconFollowsItsState) {
    auto* icon = new CSkinType(panel, 11026, wxPoint(0, 0), wxSize(80, 200));
    icon->SetBitmaps(1058, 1055, 1057, 1056, 1063, 1059);
    // A new icon is in state -1 and draws nothing.
    EXPECT_EQ(icon->GetState(), -1);
    const wxImage never = icon->RenderToImage(wxDefaultSize, kUnder);
    EXPECT_EQ(CountPixels(never, wxRect(0, 0, 80, 200), [](const wxColour& c) { return c != kUnder; }), 0);
    struct Case { int state; int bitmap; };
    // States 7 and -3 fall back to slot 0 and so show 1058, just as TyreIconSlot maps them.
    const Case cases[] = {{0, 1058}, {1, 1055}, {2, 1057}, {3, 1056}, {4, 1063}, {7, 1058}, {-3, 1058}};
    for (const Case& c : cases) {
        EXPECT_TRUE(icon->SetState(c.state));
        const wxImage skin = Skin(c.bitmap);
        const wxImage img = icon->RenderToImage(wxDefaultSize, kUnder);
        // In the tyre pictures, black is the see-through colour.
        const wxPoint p = OpaquePixel(skin, *wxBLACK);
        ASSERT_GE(p.x, 0);
        EXPECT_EQ(At(img, p.x, p.y), At(skin, p.x, p.y)) << c.state;
        const wxPoint k = PixelOf(skin, *wxBLACK);
        if (k.x >= 0) {
            EXPECT_EQ(At(img, k.x, k.y), kUnder) << c.state;
        }
    }
    // State 5's picture is wider (108 x 200) and squeezed into the icon.
    EXPECT_TRUE(icon->SetState(5));
    // Setting the same state again returns false and does not invalidate.
    const int n = icon->GetInvalidateCount();
    EXPECT_FALSE(icon->SetState(5));
    EXPECT_EQ(icon->GetInvalidateCount(), n);
    // -1 returns true both times.
    EXPECT_TRUE(icon->SetState(-1));
    EXPECT_TRUE(icon->SetState(-1));  // -1 always repaints
}

TEST_F(ControlsTest, TyreTextTwoLinesOnItsFill) {
    auto* text = new CSkinTypeText(panel, 11038, wxPoint(0, 0), wxSize(60, 40));
    // The default fill is (0, 216, 255).
    EXPECT_EQ(text->GetFillColor(), MakeColorRef(0, 216, 255));
    text->SetFillColor(0);
    // The fields in order are number 3, pressure 31.9, temperature 27 and state 1, which gives
    // "27℃" and "31psi".
    TyreRecord rec{3, 31.9f, 27, 1};
    const auto lines = TyreLines(rec, L"\u2103", L"psi");
    EXPECT_TRUE(text->SetLines(lines.first, lines.second));
    const int n = text->GetInvalidateCount();
    // The same lines as before return false and cause no invalidate.
    EXPECT_FALSE(text->SetLines(L"27\u2103", L"31psi"));
    EXPECT_EQ(text->GetInvalidateCount(), n);
    const wxImage img = text->RenderToImage();
    // The black fill shows at the right edge of the upper half.
    EXPECT_EQ(At(img, 59, 19), *wxBLACK);
    EXPECT_GT(CountPixels(img, wxRect(0, 0, 60, 20), IsWhite), 5);
    EXPECT_GT(CountPixels(img, wxRect(0, 20, 60, 20), IsWhite), 5);
    // Only line 2: the upper half stays the fill colour.
    text->SetFillColor(MakeColorRef(0, 216, 255));
    text->SetLines(L"", L"31psi");
    const wxImage lower = text->RenderToImage();
    EXPECT_EQ(CountPixels(lower, wxRect(0, 0, 60, 20), IsWhite), 0);
    // The upper-left corner keeps the fill colour.
    EXPECT_EQ(At(lower, 1, 1), wxColour(0, 216, 255));
}

TEST_F(ControlsTest, TyreAreaPictureByState) {
    auto* area = new CTireArea(panel, 11022, wxPoint(0, 0), wxSize(200, 300));
    // Only state 1 gets a picture.
    ASSERT_TRUE(area->LoadStateBitmap(1, 1052));
    // State 0 has no picture loaded: nothing shows.
    EXPECT_EQ(area->GetState(), 0);
    EXPECT_EQ(At(area->RenderToImage(wxDefaultSize, kUnder), 100, 150), kUnder);
    area->SetState(1);
    const wxImage skin = Skin(1052);
    const wxImage img = area->RenderToImage(wxDefaultSize, kUnder);
    const wxPoint p = OpaquePixel(skin, *wxBLACK);
    ASSERT_GE(p.x, 0);
    EXPECT_EQ(At(img, p.x, p.y), At(skin, p.x, p.y));
    // State 0 keys pure red out.
    wxImage red(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            red.SetRGB(x, y, x < 2 ? 255 : 10, 0, x < 2 ? 0 : 200);
    // State 0's picture is replaced directly through the member.
    ASSERT_TRUE(area->m_bmpState0.SetImage(red));
    area->SetState(0);
    // At 4 x 4 the render maps pixels one to one. Column 0 shows the red keyed out, and column 3
    // keeps its own colour.
    const wxImage z = area->RenderToImage(wxSize(4, 4), kUnder);
    EXPECT_EQ(At(z, 0, 0), kUnder);
    EXPECT_EQ(At(z, 3, 0), wxColour(10, 0, 200));
    area->SetState(9);  // no such picture
    EXPECT_EQ(At(area->RenderToImage(wxDefaultSize, kUnder), 100, 150), kUnder);
}

// ---- wave chart --------------------------------------------------------------

TEST_F(ControlsTest, WaveChartGridLabelsAndLines) {
    auto* wave = new CSkinWave(panel, 11016, wxPoint(0, 0), wxSize(488, 100));
    // Grid lines are drawn in (75, 75, 75).
    const wxColour grid(75, 75, 75);
    // All samples invalid: grid and labels only.
    GSensorSample none[kGSensorHistory];
    wave->SetSamples(none, 59);
    const wxImage empty = wave->RenderToImage();
    // Vertical grid lines sit at x0 = 25 and at the right edge 487. Horizontal ones sit at the top
    // row, the zero line y = 50 and the bottom row 99, with black between them.
    EXPECT_EQ(At(empty, 25, 10), grid);
    EXPECT_EQ(At(empty, 487, 10), grid);
    EXPECT_EQ(At(empty, 200, 0), grid);
    EXPECT_EQ(At(empty, 200, 50), grid);
    EXPECT_EQ(At(empty, 200, 99), grid);
    EXPECT_EQ(At(empty, 200, 30), *wxBLACK);
    // No series is drawn when no sample is valid.
    EXPECT_EQ(CountPixels(empty, wxRect(26, 1, 460, 97), IsRedSeries), 0);
    // Small white labels (anti-aliased): 2, 0 and -2 right-aligned.
    auto light = [](const wxColour& c) { return c.Red() > 120 && c.Red() == c.Blue(); };
    // "2" sits at the top, "0" at the zero line and "-2" at the bottom, each in the 25-pixel
    // margin left of x0. Nothing is drawn in between.
    EXPECT_GT(CountPixels(empty, wxRect(12, 0, 12, 20), light), 3);    // "2"
    EXPECT_GT(CountPixels(empty, wxRect(12, 38, 12, 25), light), 3);   // "0"
    EXPECT_GT(CountPixels(empty, wxRect(0, 77, 24, 22), light), 3);    // "-2"
    EXPECT_EQ(CountPixels(empty, wxRect(0, 20, 24, 17), light), 0);    // nothing between

    // x = 1.0 in the ten newest samples: a red line 25 above the zero line,
    // from X0 to X0 + 9 steps.
    GSensorSample h[kGSensorHistory];
    // Every sample is valid, with x = 1, y = -2 and z = 0.5.
    for (auto& s : h) {
        s.x = 1.f;
        s.y = -2.f;
        s.z = 0.5f;
        s.accValid = 1;
    }
    // Last index 9 draws ten points, from x0 to x0 + 9 * 8 = 97.
    wave->SetSamples(h, 9);
    EXPECT_EQ(wave->GetLastIndex(), 9);
    const wxImage img = wave->RenderToImage();
    // x = 1 sits at y = 50 - 25 = 25. Four steps in (x = 57) the pixel is red; twenty steps in (x
    // = 185) lies past the ten samples.
    EXPECT_TRUE(IsRedSeries(At(img, 25 + 4 * 8, 25)));
    EXPECT_FALSE(IsRedSeries(At(img, 25 + 20 * 8, 25)));
    // y = -2.0 lies at Y0 + 50, just below the last row: not visible.
    EXPECT_EQ(At(img, 25 + 4 * 8, 37).Green(), 124);  // z = 0.5 at trunc(50 - 12.5)
}

// ---- sliders -----------------------------------------------------------------

namespace {

// One reported slider message: its code, the window id and the position.
struct Msg {
    int message;
    int id;
    int pos;
    bool operator==(const Msg& o) const { return message == o.message && id == o.id && pos == o.pos; }
};
// Prints the code as its offset from 0x400, so a failure shows {101, 10011, 50}, for example.
std::ostream& operator<<(std::ostream& os, const Msg& m) {
    return os << "{" << m.message - 0x400 << ", " << m.id << ", " << m.pos << "}";
}

class SliderTest : public ControlsTest {
protected:
    void SetUp() override {
        ControlsTest::SetUp();
        // Messages sent to sink are recorded in order, and SetMessageTarget points both sliders at
        // sink.
        sink.Bind(EVT_SLIDER_MESSAGE, [this](SliderMessageEvent& e) {
            msgs.push_back({e.GetMessage(), e.GetId(), e.GetPosition()});
        });
        // At 300 x 20 the travel is 280, so position = x * 100 / 280.
        seek = new CSlideButton(panel, 10011, wxPoint(10, 10), wxSize(300, 20));
        seek->Init(1018, 1017, "slider bar");
        // Init leaves the range at 1..100, and these tests want 0..100.
        seek->SetRange(0, 100);
        seek->SetMessageTarget(&sink);
        volume = new CSlideVolumn(panel, 10012, wxPoint(10, 50), wxSize(300, 20));
        volume->Init(1020, 1019, 1021, "progress..");
        volume->SetRange(0, 100);
        volume->SetMessageTarget(&sink);
        // Real mouse handling, capture included, needs the frame to be shown.
        ShowAndWait(frame);
    }
    wxEvtHandler sink;
    std::vector<Msg> msgs;
    CSlideButton* seek = nullptr;
    CSlideVolumn* volume = nullptr;
};

}  // namespace

TEST_F(SliderTest, InitSetsRangeAndPosition) {
    CSlideButton* s = new CSlideButton(panel, 1, wxPoint(0, 100), wxSize(300, 20));
    s->Init(1018, 1017, "slider bar");
    int mx = 0, mn = 0;
    // GetRange fills the maximum first, then the minimum.
    s->GetRange(mx, mn);
    EXPECT_EQ(mx, 100);
    EXPECT_EQ(mn, 1);
    EXPECT_EQ(s->GetPos(), 1);
    EXPECT_EQ(s->GetTipText(), "slider bar");
    volume->GetRange(mx, mn);
    EXPECT_EQ(mn, 0);
    EXPECT_EQ(volume->GetPos(), 0);
    // The travel is the width minus the square thumb: 300 - 20.
    EXPECT_EQ(seek->GetTravel(), 280);
}

TEST_F(SliderTest, DragReportsPressDragRelease) {
    seek->SetPos(30);
    // The press reports the current position, 30, not the one under the cursor.
    Mouse(seek, wxEVT_LEFT_DOWN, 140, 10);
    EXPECT_TRUE(seek->IsDragging());
    EXPECT_EQ(seek->GetPos(), 30);  // a press alone does not move the thumb
    Mouse(seek, wxEVT_MOTION, 140, 10, true);
    // Drags report the cursor's position, clamped: 140 → 50, 279 → 99, 400 → 100 and -20 → 0.
    Mouse(seek, wxEVT_MOTION, 279, 10, true);
    Mouse(seek, wxEVT_MOTION, 400, 10, true);   // past the right end
    Mouse(seek, wxEVT_MOTION, -20, 10, true);   // past the left end
    // The release at 70 reports 25 and moves the thumb there, ending both the drag and the
    // capture.
    Mouse(seek, wxEVT_LEFT_UP, 70, 10);
    EXPECT_FALSE(seek->IsDragging());
    EXPECT_FALSE(seek->HasCapture());
    const std::vector<Msg> want = {{WM_SLIDER_PRESSED, 10011, 30}, {WM_SLIDER_DRAGGED, 10011, 50},
                                   {WM_SLIDER_DRAGGED, 10011, 99}, {WM_SLIDER_DRAGGED, 10011, 100},
                                   {WM_SLIDER_DRAGGED, 10011, 0},  {WM_SLIDER_RELEASED, 10011, 25}};
    EXPECT_EQ(msgs, want);
    EXPECT_EQ(seek->GetPos(), 25);
}

TEST_F(SliderTest, ClickWithoutMovementAndPlainMoves) {
    seek->SetPos(10);
    // For a press and release in place, the press reports the old 10 and the release reports the
    // cursor's 50.
    Mouse(seek, wxEVT_LEFT_DOWN, 140, 10);
    Mouse(seek, wxEVT_LEFT_UP, 140, 10);
    std::vector<Msg> want = {{WM_SLIDER_PRESSED, 10011, 10}, {WM_SLIDER_RELEASED, 10011, 50}};
    EXPECT_EQ(msgs, want);
    msgs.clear();
    // Moves without a press report WM_SLIDER_MOVED for the position under the cursor (28 → 10, 56
    // → 20, and 299 → 106, clamped to 100) and leave the thumb where it is.
    Mouse(seek, wxEVT_MOTION, 28, 10);
    Mouse(seek, wxEVT_MOTION, 56, 10);
    Mouse(seek, wxEVT_MOTION, 299, 10);
    want = {{WM_SLIDER_MOVED, 10011, 10}, {WM_SLIDER_MOVED, 10011, 20}, {WM_SLIDER_MOVED, 10011, 100}};
    EXPECT_EQ(msgs, want);
    EXPECT_EQ(seek->GetPos(), 50);  // the thumb stays
}

TEST_F(SliderTest, PressedPositionIsClampedForTheMessage) {
    // SetPos keeps 250 unchanged; only the pressed message clamps it to 100.
    seek->SetPos(250);  // the main window may store anything
    Mouse(seek, wxEVT_LEFT_DOWN, 0, 10);
    Mouse(seek, wxEVT_LEFT_UP, 0, 10);
    const std::vector<Msg> want = {{WM_SLIDER_PRESSED, 10011, 100}, {WM_SLIDER_RELEASED, 10011, 0}};
    EXPECT_EQ(msgs, want);
}

TEST_F(SliderTest, VolumeReportsDragsAndEveryRelease) {
    // The volume slider reports only WM_VOLUME_CHANGED. It does so for a drag (28 → 10) and for
    // every release, including 500 clamped to 100 and a release with no press before it.
    Mouse(volume, wxEVT_MOTION, 140, 10);  // not dragging: nothing
    Mouse(volume, wxEVT_LEFT_DOWN, 140, 10);
    Mouse(volume, wxEVT_MOTION, 28, 10, true);
    Mouse(volume, wxEVT_LEFT_UP, 500, 10);
    Mouse(volume, wxEVT_LEFT_UP, 56, 10);  // no drag before: still reported
    const std::vector<Msg> want = {{WM_VOLUME_CHANGED, 10012, 10}, {WM_VOLUME_CHANGED, 10012, 100},
                                   {WM_VOLUME_CHANGED, 10012, 20}};
    EXPECT_EQ(msgs, want);
    EXPECT_EQ(volume->GetPos(), 20);
}

TEST_F(SliderTest, CaptureLossEndsTheDragSilently) {
    Mouse(seek, wxEVT_LEFT_DOWN, 10, 10);
    // A lost capture ends the drag without a release message, so the next motion is a plain move.
    // msgs then holds only the press and that move.
    wxMouseCaptureLostEvent lost(seek->GetId());
    seek->GetEventHandler()->ProcessEvent(lost);
    EXPECT_FALSE(seek->IsDragging());
    Mouse(seek, wxEVT_MOTION, 140, 10);
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[1].message, WM_SLIDER_MOVED);
}

TEST_F(SliderTest, ThumbIsDrawnAtItsPlace) {
    // 1017 is the thumb picture and 1018 the bar.
    const wxImage thumb = Skin(1017);
    // Thumb square of the client height (20) at 0, 140, 280.
    struct Case { int pos; int x; };
    const Case cases[] = {{0, 0}, {50, 140}, {100, 280}};
    const wxImage bar = Skin(1018);
    for (const Case& c : cases) {
        seek->SetPos(c.pos);
        const wxImage img = seek->RenderToImage();
        EXPECT_EQ(seek->ThumbX(), c.x);
        // Compare with the bar alone: the thumb changes pixels only in its square.
        int changedIn = 0, changedOut = 0;
        // Draws the bar alone, stretched to 300 x 20 like the slider's, to serve as the baseline.
        CEnBitmap b;
        ASSERT_TRUE(b.SetImage(bar));
        wxBitmap only(300, 20, 24);
        {
            // The inner scope releases the bitmap from the memory DC before it is converted to an
            // image.
            wxMemoryDC dc(only);
            b.Draw(dc, wxRect(0, 0, 300, 20));
        }
        const wxImage base = only.ConvertToImage();
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 300; ++x) {
                // Pixels that match the bare bar are skipped. Every differing pixel must lie
                // inside the thumb's 20-pixel-wide square that starts at ThumbX.
                if (At(img, x, y) == At(base, x, y))
                    continue;
                (x >= c.x && x < c.x + 20 ? changedIn : changedOut)++;
            }
        EXPECT_GT(changedIn, 20) << c.pos;
        EXPECT_EQ(changedOut, 0) << c.pos;
    }
}

TEST_F(SliderTest, VolumePartsSplitAtTheThumb) {
    // Position 50 puts the thumb at x = 140, so the left picture covers 0..140 and the right one
    // 140..300.
    volume->SetPos(50);
    const wxImage img = volume->RenderToImage();
    const wxImage left = Skin(1020), right = Skin(1019);
    // Away from the thumb, each side shows its own picture's middle row.
    EXPECT_EQ(At(img, 5, 10), At(left, 5 * 100 / 140, 10 * 33 / 20));
    EXPECT_EQ(At(img, 295, 10), At(right, (295 - 140) * 100 / 160, 10 * 33 / 20));
}
