// Pixel operations of the skin bitmaps and the skin lookup; no display.
#include <cstdio>
#include <cstring>
#include <vector>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/image.h>

#include "en_bitmap.h"
#include "skin_button.h"
#include "skin_resources.h"

namespace sk = kestrova::skin;

namespace {

// Each pixel tells where it came from: the low bytes of x and y in red and
// green, their high bits in blue (plus 128, so no pixel is black).
wxImage Coords(int w, int h) {
    // Example: pixel (300, 5) gets red 44, green 5 and blue 128 + 1 = 129. Blue stays within 255
    // for x below 4096 and y below 2048.
    wxImage img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.SetRGB(x, y, x & 255, y & 255, 128 + (x >> 8) + 16 * (y >> 8));
    return img;
}
// Reverses Coords: with blue 129, hi is 1, so x = 44 + 256 × 1 = 300 and y = 5 + 256 × 0 = 5.
wxPoint Origin(const wxImage& img, int x, int y) {
    const int hi = img.GetBlue(x, y) - 128;
    return wxPoint(img.GetRed(x, y) + 256 * (hi & 15), img.GetGreen(x, y) + 256 * (hi >> 4));
}

struct StretchCase {
    const char* name;
    // w and h are the source size, rw and rh the target size, and x and y the border widths passed
    // to StretchWithBorders.
    int w, h, rw, rh, x, y;
    std::function<wxPoint(int, int)> from;  // target pixel -> source pixel
};

}  // namespace

class StretchWithBordersTest : public ::testing::TestWithParam<StretchCase> {};

TEST_P(StretchWithBordersTest, EveryPixelComesFromTheRightPlace) {
    const StretchCase& c = GetParam();
    wxImage out = sk::StretchWithBorders(Coords(c.w, c.h), c.rw, c.rh, c.x, c.y);
    ASSERT_TRUE(out.IsOk());
    ASSERT_EQ(out.GetWidth(), c.rw);
    ASSERT_EQ(out.GetHeight(), c.rh);
    // ASSERT stops at the first wrong pixel, so a broken stretch reports one position rather than
    // thousands.
    for (int y = 0; y < c.rh; ++y)
        for (int x = 0; x < c.rw; ++x)
            ASSERT_EQ(Origin(out, x, y), c.from(x, y)) << c.name << " at " << x << "," << y;
}

// In strip_grown the bottom piece is source rows 50..378 (329 rows), placed at target rows
// 171..499. The offset is 500 - 379 = 121, and rows 50..170 repeat row 50. When shrunk, the offset
// is the difference in height: 379 - 200 = 179 and 379 - 350 = 29. At 350 the bottom piece starts
// at 350 - 329 = 21, leaving rows 0..20 from the top.
INSTANTIATE_TEST_SUITE_P(
    Cases, StretchWithBordersTest,
    ::testing::Values(
        // Side strip grown: top 50 rows kept, row 50 repeated, rest at the bottom.
        StretchCase{"strip_grown", 3, 379, 3, 500, 0, 50,
                    [](int x, int y) { return wxPoint(x, y < 50 ? y : y <= 170 ? 50 : y - 121); }},
        // Side strip shrunk: the bottom part covers everything.
        StretchCase{"strip_shrunk", 3, 379, 3, 200, 0, 50,
                    [](int x, int y) { return wxPoint(x, y + 179); }},
        // Shrunk a little: the top rows still show above the bottom part.
        StretchCase{"strip_shrunk_partly", 3, 379, 3, 350, 0, 50,
                    [](int x, int y) { return wxPoint(x, y < 21 ? y : y + 29); }},
        // Top strip in a 300-wide window: the right part covers it all.
        StretchCase{"top_strip_narrow", 1047, 6, 300, 3, 50, 0,
                    [](int x, int y) { return wxPoint(x + 747, y); }},
        // Only a horizontal border, grown.
        StretchCase{"horizontal_grown", 10, 4, 16, 4, 3, 0,
                    [](int x, int y) { return wxPoint(x < 3 ? x : x < 9 ? 3 : x - 6, y); }},
        // Nine pieces, grown.
        StretchCase{"nine_pieces", 5, 5, 8, 7, 2, 2,
                    [](int x, int y) {
                        // Borders of 2 on 5 pixels grown to 8 by 7. Source columns 2..4 land at
                        // 5..7 (offset 8 - 5 = 3), and rows 2..4 land at 4..6 (offset 7 - 5 = 2).
                        // The gap between them repeats column or row 2.
                        return wxPoint(x < 2 ? x : x < 5 ? 2 : x - 3, y < 2 ? y : y < 4 ? 2 : y - 2);
                    }},
        // No borders: a plain 2x stretch.
        StretchCase{"no_borders", 2, 2, 4, 4, 0, 0, [](int x, int y) { return wxPoint(x / 2, y / 2); }},
        // A border past the bitmap is kept on its last column.
        StretchCase{"border_clamped", 4, 2, 6, 2, 9, 0,
                    [](int x, int y) { return wxPoint(x < 3 ? x : x < 5 ? 3 : 3, y); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StretchWithBorders, RefusesEmptyTargetsAndSources) {
    // A zero width, a negative height and an empty source each give an invalid image.
    EXPECT_FALSE(sk::StretchWithBorders(Coords(4, 4), 0, 4, 1, 1).IsOk());
    EXPECT_FALSE(sk::StretchWithBorders(Coords(4, 4), 4, -1, 1, 1).IsOk());
    EXPECT_FALSE(sk::StretchWithBorders(wxImage(), 4, 4, 1, 1).IsOk());
}

// A repaint of part of a stretched backdrop must show exactly the pixels
// the whole stretch has there, at any scale and wherever the part lies.
TEST(StretchedPart, MatchesTheWholeStretchInsideThePart) {
    struct Case {
        int w, h, ww, wh;
        wxRect part;
        wxRect expect;  // the part clipped to the whole; empty: no image
    };
    // Far edges: part 90,50 of 40x40 in a 97x61 window keeps 97 - 90 = 7 columns and 61 - 50 = 11
    // rows. Near edges: -5,-3 of 20x10 keeps 15 by 7 from 0,0. A part at x 97 starts just past the
    // last column, so nothing remains.
    const Case cases[] = {
        {40, 30, 1285, 647, {3, 567, 849, 10}, {3, 567, 849, 10}},     // grown, a thin strip
        {40, 30, 1285, 647, {0, 0, 1285, 647}, {0, 0, 1285, 647}},     // all of it
        {300, 200, 97, 61, {10, 7, 50, 40}, {10, 7, 50, 40}},          // shrunk
        {300, 200, 97, 61, {90, 50, 40, 40}, {90, 50, 7, 11}},         // over the far edges
        {300, 200, 97, 61, {-5, -3, 20, 10}, {0, 0, 15, 7}},           // over the near edges
        {300, 200, 97, 61, {97, 0, 10, 10}, {}},                       // beside it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.ww << "x" << c.wh << " part " << c.part.x
                                        << "," << c.part.y << " " << c.part.width << "x" << c.part.height);
        const wxImage src = Coords(c.w, c.h);
        const wxImage part = sk::StretchedPart(src, wxSize(c.ww, c.wh), c.part);
        if (c.expect.IsEmpty()) {
            EXPECT_FALSE(part.IsOk());
            continue;
        }
        // The reference is the whole source stretched onto a blank of the window size; the part
        // must match it at the clipped position.
        wxImage whole = sk::BlankImage(c.ww, c.wh);
        sk::Stretch(whole, 0, 0, c.ww, c.wh, src, 0, 0, c.w, c.h);
        ASSERT_TRUE(part.IsOk());
        ASSERT_EQ(part.GetWidth(), c.expect.width);
        ASSERT_EQ(part.GetHeight(), c.expect.height);
        for (int y = 0; y < part.GetHeight(); ++y)
            for (int x = 0; x < part.GetWidth(); ++x)
                ASSERT_EQ(Origin(part, x, y), Origin(whole, c.expect.x + x, c.expect.y + y)) << "at " << x << "," << y;
    }
    // An empty source or a window of zero width yields no image.
    EXPECT_FALSE(sk::StretchedPart(wxImage(), wxSize(10, 10), wxRect(0, 0, 5, 5)).IsOk());
    EXPECT_FALSE(sk::StretchedPart(Coords(4, 4), wxSize(0, 10), wxRect(0, 0, 5, 5)).IsOk());
}

struct CutCase {
    const char* name;
    // column and row count from 1, since row 0 is refused and column 1 starts at x 0; columns and
    // rows give the grid size.
    int w, h, column, row, columns, rows;
    bool ok;
    int cw, ch, sx, sy;  // cell size and where it starts in the source
};

class CutCellTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutCellTest, CutsTheCellOrRefuses) {
    const CutCase& c = GetParam();
    wxImage cell = sk::CutCell(Coords(c.w, c.h), c.column, c.row, c.columns, c.rows);
    ASSERT_EQ(cell.IsOk(), c.ok) << c.name;
    if (!c.ok)
        return;
    ASSERT_EQ(cell.GetWidth(), c.cw);
    ASSERT_EQ(cell.GetHeight(), c.ch);
    for (int y = 0; y < c.ch; ++y)
        for (int x = 0; x < c.cw; ++x)
            ASSERT_EQ(Origin(cell, x, y), wxPoint(c.sx + x, c.sy + y)) << c.name;
}

// Cell width is the whole width divided by columns. 7 / 2 gives 3, so column 2 starts at 3 and
// pixel column 6 falls in no cell; 3 / 4 gives 0 and is refused. In a 9x4 image cut 3 by 2, the
// last cell is 3 by 2 at 6,2.
INSTANTIATE_TEST_SUITE_P(
    Cases, CutCellTest,
    ::testing::Values(CutCase{"button_right_half", 130, 65, 2, 1, 2, 1, true, 65, 65, 65, 0},
                      CutCase{"button_left_half", 130, 65, 1, 1, 2, 1, true, 65, 65, 0, 0},
                      CutCase{"grid_3x2_last", 9, 4, 3, 2, 3, 2, true, 3, 2, 6, 2},
                      CutCase{"uneven_width", 7, 1, 2, 1, 2, 1, true, 3, 1, 3, 0},
                      CutCase{"zero_columns", 10, 10, 1, 1, 0, 1, false, 0, 0, 0, 0},
                      CutCase{"zero_rows", 10, 10, 1, 1, 1, 0, false, 0, 0, 0, 0},
                      CutCase{"column_past_grid", 10, 10, 3, 1, 2, 1, false, 0, 0, 0, 0},
                      CutCase{"row_zero", 10, 10, 1, 0, 1, 1, false, 0, 0, 0, 0},
                      CutCase{"cell_smaller_than_a_pixel", 3, 3, 1, 1, 4, 1, false, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// Builds an image from rows of characters: '.' black, '#' white,
// digits d: grey level d * 10.
wxImage Art(std::initializer_list<const char*> rows) {
    const int h = static_cast<int>(rows.size());
    const int w = static_cast<int>(std::strlen(*rows.begin()));
    // The true argument clears the image to black. Width is taken from the first row, so every row
    // must have that length.
    wxImage img(w, h, true);
    int y = 0;
    for (const char* r : rows) {
        for (int x = 0; x < w; ++x) {
            // '1' gives 10 and '9' gives 90, so each digit stands apart from the key colours used
            // below.
            int v = r[x] == '.' ? 0 : r[x] == '#' ? 255 : (r[x] - '0') * 10;
            img.SetRGB(x, y, v, v, v);
        }
        ++y;
    }
    return img;
}

// Each run is printed as (x,y,width), in the order NonKeyRuns returns them.
std::string Runs(const wxImage& img, const wxColour& key, const wxColour& tol) {
    std::ostringstream os;
    for (const wxRect& r : sk::NonKeyRuns(img, key, tol))
        os << "(" << r.x << "," << r.y << "," << r.width << ")";
    return os.str();
}

}  // namespace

TEST(BitmapToRegion, RunsOfNonKeyPixels) {
    const wxColour black(0, 0, 0);
    struct {
        const char* name;
        wxImage img;
        wxColour key, tol;
        std::string runs;
    } cases[] = {
        {"all_black", Art({"...", "..."}), black, black, ""},
        {"no_black", Art({"##", "##"}), black, black, "(0,0,2)(0,1,2)"},
        {"round_corners", Art({".##.", "####", ".##."}), black, black, "(1,0,2)(0,1,4)(1,2,2)"},
        {"two_runs_in_a_row", Art({"#..##"}), black, black, "(0,0,1)(3,0,2)"},
        // key 10 with tolerance 5: 10..15 are key, 9 and 16 are not ('1' = 10).
        {"tolerance", Art({"1#.1"}), wxColour(10, 10, 10), wxColour(5, 5, 5), "(1,0,2)"},
        // The range is capped at 255: white is a key pixel for key 250 + 10.
        {"tolerance_capped", Art({"#.#"}), wxColour(250, 250, 250), wxColour(10, 10, 10), "(1,0,1)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Runs(c.img, c.key, c.tol), c.runs) << c.name;
}

TEST(BitmapToRegion, RegionAnswersHitTests) {
    wxImage img = Art({".##.", "####", ".##."});
    // The region is built from the same runs, so the cut corners of the rounded shape fall outside
    // it.
    wxRegion r = sk::NonKeyRegion(img, *wxBLACK, *wxBLACK);
    EXPECT_EQ(r.Contains(1, 0), wxInRegion);
    EXPECT_EQ(r.Contains(0, 1), wxInRegion);
    EXPECT_NE(r.Contains(0, 0), wxInRegion);
    EXPECT_NE(r.Contains(3, 2), wxInRegion);
    // An image of key pixels only gives an empty region, and a full image gives a box of the whole
    // image.
    EXPECT_TRUE(sk::NonKeyRegion(Art({"..", ".."}), *wxBLACK, *wxBLACK).IsEmpty());
    EXPECT_EQ(sk::NonKeyRegion(Art({"##", "##"}), *wxBLACK, *wxBLACK).GetBox(), wxRect(0, 0, 2, 2));
}

// ---- the click sequences of a skin button -------------------------------

namespace {

struct Step {
    char what;     // m: move, d: down, u: up, r: reset (disabled, hidden, capture lost)
    bool inside;   // for m and d
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
    // clicks is the expected total over the sequence; hover, pressed and captured are the expected
    // final state.
    int clicks;
    bool hover, pressed, captured;
};

}  // namespace

TEST(SkinButtonState, ClickSequences) {
    const Sequence cases[] = {
        {"click", {{'m', true}, {'d', true}, {'u', false}}, 1, false, false, false},
        {"press_without_move", {{'d', true}, {'u', false}}, 1, false, false, false},
        {"press_drag_off_release", {{'m', true}, {'d', true}, {'m', false}, {'u', false}}, 0, false, false, false},
        {"press_drag_off_and_back", {{'m', true}, {'d', true}, {'m', false}, {'m', true}, {'u', false}},
         1, false, false, false},
        {"press_off_the_shape", {{'d', false}, {'u', false}}, 0, false, false, false},
        {"hover_then_leave", {{'m', true}, {'m', false}}, 0, false, false, false},
        {"hover_keeps_capture", {{'m', true}, {'m', true}}, 0, true, false, true},
        {"release_without_press", {{'m', true}, {'u', false}}, 0, false, false, false},
        {"disabled_while_pressed", {{'m', true}, {'d', true}, {'r', false}, {'u', false}}, 0, false, false, false},
        {"pressed_and_dragged_off_keeps_capture", {{'m', true}, {'d', true}, {'m', false}}, 0, false, true, true},
        {"two_clicks", {{'m', true}, {'d', true}, {'u', false}, {'m', true}, {'d', true}, {'u', false}},
         2, false, false, false},
    };
    for (const Sequence& c : cases) {
        kestrova::SkinButtonState st;
        int clicks = 0;
        int captures = 0;  // balance of capture and release
        for (const Step& s : c.steps) {
            kestrova::SkinButtonState::Actions a;
            switch (s.what) {
            case 'm': a = st.MouseMove(s.inside); break;
            case 'd': a = st.LeftDown(s.inside); break;
            // LeftUp takes no position, so whether a release is a click depends on what MouseMove
            // and LeftDown recorded, as press_drag_off_and_back shows.
            case 'u': a = st.LeftUp(); break;
            // 'r' and any other letter land here.
            default: a = st.Reset(); break;
            }
            clicks += a.click;
            captures += a.capture - a.release;
            // After every step the balance stays at 0 or 1: the button never asks for capture
            // twice without releasing, and never releases what it does not hold.
            ASSERT_GE(captures, 0) << c.name;
            ASSERT_LE(captures, 1) << c.name;
        }
        EXPECT_EQ(clicks, c.clicks) << c.name;
        EXPECT_EQ(st.hover(), c.hover) << c.name;
        EXPECT_EQ(st.pressed(), c.pressed) << c.name;
        EXPECT_EQ(st.captured(), c.captured) << c.name;
        // At the end the balance must agree with captured(), so a button left holding the mouse
        // asked for it exactly once.
        EXPECT_EQ(captures, c.captured ? 1 : 0) << c.name;
    }
}

// ---- skin lookup ---------------------------------------------------------

namespace {

// The skins of the source tree, wherever the test binary runs from.
const wxString kResDir = wxString::FromUTF8(KESTROVA_SOURCE_DIR "/desktop/res");

class SkinFilesTest : public ::testing::Test {
protected:
    // Each fixture test points the lookup at the source tree and clears it afterwards, so other
    // tests see the default directory.
    void SetUp() override { kestrova::SetSkinResourceDir(kResDir); }
    void TearDown() override { kestrova::SetSkinResourceDir(wxString()); }
};

}  // namespace

TEST(SkinLookup, PathByNumber) {
    kestrova::SetSkinResourceDir(wxS("/some/where"));
    // The path is the directory plus skin_<number>.png; 1000, 1102 and negative numbers give an
    // empty path.
    EXPECT_EQ(kestrova::SkinBitmapPath(1006), wxS("/some/where/skin_1006.png"));
    EXPECT_TRUE(kestrova::SkinBitmapPath(1000).empty());
    EXPECT_TRUE(kestrova::SkinBitmapPath(1102).empty());
    EXPECT_TRUE(kestrova::SkinBitmapPath(-1).empty());
    kestrova::SetSkinResourceDir(wxString());
    // By default the skins lie in res/ beside the executable.
    EXPECT_TRUE(kestrova::SkinResourceDir().EndsWith(wxS("/res")));
}

TEST(SkinLookup, MissingOrDamagedFilesLoadNothing) {
    // CreateTempFileName makes a file with a unique name, which is removed so a directory can take
    // its place.
    const wxString dir = wxFileName::CreateTempFileName(wxS("skins"));
    wxRemoveFile(dir);
    ASSERT_TRUE(wxFileName::Mkdir(dir));
    {
        std::ofstream bad((dir + wxS("/skin_1006.png")).utf8_string(), std::ios::binary);
        // A PNG signature followed by junk, so the file looks like PNG but cannot be decoded.
        bad << "\x89PNG\r\n\x1a\n not really";
    }
    kestrova::SetSkinResourceDir(dir);
    wxImage img;
    EXPECT_FALSE(kestrova::LoadSkinImage(1006, img));  // damaged
    EXPECT_FALSE(kestrova::LoadSkinImage(1007, img));  // missing
    EXPECT_FALSE(kestrova::LoadSkinImage(999, img));   // no such number
    // After three failed loads the image is still not valid.
    EXPECT_FALSE(img.IsOk());
    kestrova::SetSkinResourceDir(wxString());
    wxRemoveFile(dir + wxS("/skin_1006.png"));
    wxFileName::Rmdir(dir);
}

TEST_F(SkinFilesTest, SizesAreThoseTheWindowsExpect) {
    // Each row gives the first and last skin number and the width and height expected for all of
    // them.
    struct { int first, last, w, h; } sizes[] = {
        {1002, 1007, 16, 16},   {1015, 1015, 192, 128}, {1017, 1017, 68, 60},  {1018, 1018, 38, 10},
        {1019, 1020, 100, 33},  {1021, 1021, 28, 31},   {1022, 1023, 70, 26},  {1024, 1032, 130, 65},
        {1070, 1070, 130, 65},  {1033, 1035, 200, 200}, {1052, 1052, 200, 300}, {1055, 1058, 80, 200},
        {1063, 1063, 80, 200},  {1059, 1059, 108, 200}, {1065, 1065, 1047, 6}, {1066, 1066, 3, 379},
        {1071, 1086, 130, 130}, {1087, 1090, 260, 130}, {1097, 1097, 322, 97}, {1098, 1098, 339, 102},
    };
    for (const auto& s : sizes) {
        for (int n = s.first; n <= s.last; ++n) {
            wxImage img;
            ASSERT_TRUE(kestrova::LoadSkinImage(n, img)) << n;
            EXPECT_EQ(img.GetWidth(), s.w) << n;
            EXPECT_EQ(img.GetHeight(), s.h) << n;
            // None of the skins carries an alpha channel.
            EXPECT_FALSE(img.HasAlpha()) << n;
        }
    }
}

TEST_F(SkinFilesTest, IndexMatchesTheFiles) {
    std::ifstream in((kResDir + wxS("/skins.txt")).utf8_string());
    ASSERT_TRUE(in.good());
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        // Blank lines and lines starting with # are skipped.
        if (line.empty() || line[0] == '#')
            continue;
        int number = 0, w = 0, h = 0, cells = 0;
        char file[64] = {}, key[16] = {};
        // The line format is number | file | WxH | cells | key |, and all six fields must parse.
        // %63s and %15s stop within the buffers.
        ASSERT_EQ(std::sscanf(line.c_str(), "%d | %63s | %dx%d | %d | %15s |", &number, file, &w, &h, &cells, key), 6)
            << line;
        ++count;
        wxImage img;
        ASSERT_TRUE(kestrova::LoadSkinImage(number, img)) << line;
        EXPECT_EQ(wxString::Format("skin_%d.png", number), wxString::FromUTF8(file));
        EXPECT_EQ(img.GetWidth(), w) << line;
        EXPECT_EQ(img.GetHeight(), h) << line;
        ASSERT_GE(cells, 1);
        // The width must divide evenly by the cell count, so CutCell leaves no pixel column over.
        EXPECT_EQ(w % cells, 0) << line;
        if (std::string(key) == "none")
            continue;
        unsigned kr = 0, kg = 0, kb = 0;
        // The key is written as #RRGGBB in hexadecimal.
        ASSERT_EQ(std::sscanf(key, "#%02X%02X%02X", &kr, &kg, &kb), 3) << line;
        // Every image of a keyed bitmap has see-through and drawn pixels,
        // and the see-through ones include its corners.
        for (int c = 1; c <= cells; ++c) {
            wxImage cell = sk::CutCell(img, c, 1, cells, 1);
            ASSERT_TRUE(cell.IsOk());
            const wxColour keyc(kr, kg, kb);
            // A black tolerance is zero, so only the exact key colour counts as see-through.
            wxRegion shape = sk::NonKeyRegion(cell, keyc, *wxBLACK);
            EXPECT_FALSE(shape.IsEmpty()) << line;
            // The top-left corner must be see-through in every cell.
            EXPECT_NE(shape.Contains(0, 0), wxInRegion) << line << " cell " << c;
        }
    }
    // At least 60 entries must be present, so a cut-short index fails.
    EXPECT_GE(count, 60);
}
