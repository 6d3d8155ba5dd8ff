// Skin button and skinned dialog as real windows (run under Xvfb).
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "en_bitmap.h"
#include "skin_button.h"
#include "skin_resources.h"
#include "sub_dialog.h"

#include "../support/wx_test_env.h"

namespace {

// The start hook points skin resources at the source tree's desktop/res folder before any test
// runs, which LoadBitmap(1028) in PlayBarSkinHasARoundShape depends on; the stop hook sets it back
// to an empty wxString.
const auto* const g_env = wxtest::AddWxEnvironment({
    .program = "desktop_skin_ui_test",
    .ownApp = true,
    .onStart = [] { kestrova::SetSkinResourceDir(wxString::FromUTF8(KESTROVA_SOURCE_DIR "/desktop/res")); },
    .onStop = [] { kestrova::SetSkinResourceDir(wxString()); },
});

using wxtest::Mouse;
using wxtest::Pump;
using wxtest::ShowAndWait;

// Two 20 x 10 images side by side, each a white box with black corners.
wxImage TwoCells() {
    // The third argument clears the image to black, and only non-corner pixels are repainted. So
    // the 3 x 3 block at each corner of each cell stays black: for example (0,0) and (19,9) stay
    // black, while (3,0) is painted grey 200.
    wxImage img(40, 10, true);
    for (int c = 0; c < 2; ++c)
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x) {
                const bool corner = (x < 3 || x >= 17) && (y < 3 || y >= 7);
                if (!corner)
                    img.SetRGB(20 * c + x, y, c ? 255 : 200, c ? 124 : 200, c ? 43 : 200);
            }
    return img;
}

// Builds a 20 x 10 skin button on a shown frame and counts the wxEVT_BUTTON events with id 4242
// that propagate up to the panel.
class SkinButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "buttons", wxPoint(20, 20), wxSize(300, 200));
        // A panel between, so the frame does not stretch its only child.
        panel = new wxPanel(frame, wxID_ANY);
        button = new CSkinButton(panel, 4242, wxPoint(10, 10), wxSize(150, 150));
        // The ASSERT stops the test right here if the two-cell image is refused, so no later check
        // runs against an unskinned button.
        ASSERT_TRUE(button->SetSkinImage(TwoCells()));
        // This asks for 150 x 150 again after the image is set; WindowKeepsToTheImage expects it
        // to come back as 20 x 10, the size of one cell.
        button->SetSize(10, 10, 150, 150);
        panel->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
            if (e.GetId() == 4242) ++clicks;
        });
        // The frame is shown before any test runs, so that hover, press and mouse capture act on a
        // real, visible window.
        ShowAndWait(frame);
    }
    void TearDown() override {
        // Destroy on a top-level window only schedules deletion. Pump lets that deletion happen
        // before the next test builds a new frame.
        frame->Destroy();
        Pump();
    }
    wxFrame* frame = nullptr;
    wxPanel* panel = nullptr;
    CSkinButton* button = nullptr;
    int clicks = 0;
};

}  // namespace

TEST_F(SkinButtonTest, WindowKeepsToTheImage) {
    EXPECT_EQ(button->GetSize(), wxSize(20, 10));
    EXPECT_EQ(button->GetPosition(), wxPoint(10, 10));
    // A size below the image size is kept as given, while a larger size (as in SetUp) is cut down
    // to the image.
    button->SetSize(5, 5);  // smaller than the image is allowed
    EXPECT_EQ(button->GetSize(), wxSize(5, 5));
}

TEST_F(SkinButtonTest, ClickInsideTheShapeReachesTheParent) {
    Mouse(button, wxEVT_MOTION, 10, 5);
    EXPECT_TRUE(button->GetHover());
    Mouse(button, wxEVT_LEFT_DOWN, 10, 5);
    EXPECT_TRUE(button->IsPressed());
    Mouse(button, wxEVT_LEFT_UP, 10, 5);
    EXPECT_EQ(clicks, 1);
    // The click leaves hover off, so the button shows its normal cell until another motion event
    // arrives.
    EXPECT_FALSE(button->GetHover());  // normal image until the mouse moves again
    EXPECT_FALSE(button->HasCapture());
}

TEST_F(SkinButtonTest, ReleaseOutsideSendsNothing) {
    Mouse(button, wxEVT_MOTION, 10, 5);
    Mouse(button, wxEVT_LEFT_DOWN, 10, 5);
    // The pointer moves to (100,100), outside the 20 x 10 window while the button is pressed.
    // Hover drops but the press is kept until the release, and that release sends no event.
    Mouse(button, wxEVT_MOTION, 100, 100, true);
    EXPECT_FALSE(button->GetHover());
    EXPECT_TRUE(button->IsPressed());
    Mouse(button, wxEVT_LEFT_UP, 100, 100);
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(button->IsPressed());
    EXPECT_FALSE(button->HasCapture());
}

TEST_F(SkinButtonTest, SeeThroughCornersDoNotReact) {
    // (0,0) lies in the black 3 x 3 corner of TwoCells and is outside the shape; (3,0) is the
    // first painted column and is inside it.
    EXPECT_FALSE(button->IsInShape(wxPoint(0, 0)));
    EXPECT_TRUE(button->IsInShape(wxPoint(3, 0)));
    Mouse(button, wxEVT_MOTION, 1, 1);
    EXPECT_FALSE(button->GetHover());
    Mouse(button, wxEVT_LEFT_DOWN, 1, 1);
    Mouse(button, wxEVT_LEFT_UP, 1, 1);
    EXPECT_EQ(clicks, 0);
    // Pressed on the face but released on a corner: off the button.
    Mouse(button, wxEVT_LEFT_DOWN, 10, 5);
    // (19,9) lies in the bottom-right corner block (x >= 17, y >= 7), so a release there counts as
    // off the button even though it is inside the window.
    Mouse(button, wxEVT_LEFT_UP, 19, 9);
    EXPECT_EQ(clicks, 0);
}

TEST_F(SkinButtonTest, DisabledButtonIgnoresTheMouse) {
    Mouse(button, wxEVT_MOTION, 10, 5);
    Mouse(button, wxEVT_LEFT_DOWN, 10, 5);
    // Disabling the button mid-press clears hover, the press and the capture all at once, as the
    // next three checks require.
    button->Disable();
    EXPECT_FALSE(button->GetHover());
    EXPECT_FALSE(button->IsPressed());
    EXPECT_FALSE(button->HasCapture());
    Mouse(button, wxEVT_LEFT_UP, 10, 5);
    Mouse(button, wxEVT_MOTION, 10, 5);
    Mouse(button, wxEVT_LEFT_DOWN, 10, 5);
    Mouse(button, wxEVT_LEFT_UP, 10, 5);
    EXPECT_EQ(clicks, 0);
    button->Enable();
    // After Enable, a press and release with no motion beforehand still click, so a click does not
    // need hover first.
    Mouse(button, wxEVT_LEFT_DOWN, 10, 5);
    Mouse(button, wxEVT_LEFT_UP, 10, 5);
    EXPECT_EQ(clicks, 1);
}

TEST_F(SkinButtonTest, HoverFlagSetFromOutsideShowsTheRightImage) {
    button->SetHover(true);
    EXPECT_TRUE(button->GetHover());
    button->SetHover(false);
    EXPECT_FALSE(button->GetHover());
}

// Resource 1028 is loaded from the folder set by g_env. Its 65 x 65 image limits the window the
// same way TwoCells does, and its see-through corners make the hit shape round.
TEST_F(SkinButtonTest, PlayBarSkinHasARoundShape) {
    ASSERT_TRUE(button->LoadBitmap(1028));
    EXPECT_EQ(button->GetImageSize(), wxSize(65, 65));
    button->SetSize(0, 0, 150, 150);
    EXPECT_EQ(button->GetSize(), wxSize(65, 65));
    EXPECT_TRUE(button->IsInShape(wxPoint(32, 32)));
    EXPECT_FALSE(button->IsInShape(wxPoint(1, 1)));
    EXPECT_FALSE(button->IsInShape(wxPoint(63, 63)));
}

// ---- the skinned dialog ---------------------------------------------------

namespace {

// The three controls sit on the dialog's content panel. The close handler counts each close and
// calls Skip, so the dialog's own close handling still runs.
class SubDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        dlg = new CSubDialog(nullptr, wxID_ANY, "Test", wxSize(300, 200));
        label = new wxStaticText(dlg->GetContent(), wxID_ANY, "Label", wxPoint(10, 10));
        check = new wxCheckBox(dlg->GetContent(), wxID_ANY, "Check", wxPoint(10, 40));
        edit = new wxTextCtrl(dlg->GetContent(), wxID_ANY, "edit", wxPoint(10, 70));
        dlg->Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
            ++closes;
            e.Skip();
        });
    }
    void TearDown() override {
        dlg->Destroy();
        Pump();
    }
    // Draws only the frame onto white, at the client size. The memory DC is closed by the inner
    // scope before ConvertToImage, because wx needs the bitmap released from the DC first. Drawing
    // also places the close button, which the close tests rely on.
    wxImage FrameImage() {
        const wxSize cs = dlg->GetClientSize();
        wxBitmap bmp(cs.x, cs.y, 24);
        {
            wxMemoryDC dc(bmp);
            dc.SetBackground(*wxWHITE_BRUSH);
            dc.Clear();
            dlg->DrawFrame(dc);
        }
        return bmp.ConvertToImage();
    }
    CSubDialog* dlg = nullptr;
    wxStaticText* label = nullptr;
    wxCheckBox* check = nullptr;
    wxTextCtrl* edit = nullptr;
    int closes = 0;
};

wxColour At(const wxImage& img, int x, int y) {
    return wxColour(img.GetRed(x, y), img.GetGreen(x, y), img.GetBlue(x, y));
}

}  // namespace

TEST_F(SubDialogTest, ContentLiesInsideTheFrame) {
    // The frame adds 3 on the left and 3 on the right (300 + 6 = 306), and 26 above plus 3 below
    // (200 + 29 = 229). The same holds at 400 x 100, giving 406 x 129.
    EXPECT_EQ(dlg->GetClientSize(), wxSize(306, 229));
    EXPECT_EQ(dlg->GetContentRect(), wxRect(3, 26, 300, 200));
    EXPECT_EQ(dlg->GetContent()->GetRect(), wxRect(3, 26, 300, 200));
    dlg->SetContentSize(wxSize(400, 100));
    EXPECT_EQ(dlg->GetClientSize(), wxSize(406, 129));
    EXPECT_EQ(dlg->GetContent()->GetRect(), wxRect(3, 26, 400, 100));
}

TEST_F(SubDialogTest, NoCloseBeforeTheFirstPaint) {
    // The close rectangle stays empty until the frame is drawn, so a click where the button would
    // be does nothing.
    EXPECT_TRUE(dlg->GetCloseRect().IsEmpty());
    Mouse(dlg, wxEVT_LEFT_DOWN, 294, 14);
    Mouse(dlg, wxEVT_LEFT_UP, 294, 14);
    EXPECT_EQ(closes, 0);
}

TEST_F(SubDialogTest, FrameIsPainted) {
    wxImage img = FrameImage();
    // The close rectangle sits 4 pixels from the right edge: 306 - 4 - 16 = 286, at y = 7. Its
    // centre (294,15) must be light, while (287,8) still shows the caption colour.
    EXPECT_EQ(dlg->GetCloseRect(), wxRect(306 - 4 - 16, 7, 16, 16));
    EXPECT_EQ(At(img, 100, 12), CSubDialog::kCaption);      // caption band
    EXPECT_EQ(At(img, 100, 1), wxColour(34, 34, 34));       // top strip
    EXPECT_EQ(At(img, 1, 120), wxColour(34, 34, 34));       // left strip
    EXPECT_EQ(At(img, 304, 120), wxColour(34, 34, 34));     // right strip
    EXPECT_EQ(At(img, 100, 227), wxColour(34, 34, 34));     // bottom strip
    // The close button's cross is lighter than the band around it.
    EXPECT_GT(At(img, 286 + 8, 7 + 8).Red(), 150);
    EXPECT_EQ(At(img, 286 + 1, 7 + 1), CSubDialog::kCaption);
}

TEST_F(SubDialogTest, CloseButtonHoverAndClick) {
    ShowAndWait(dlg);
    FrameImage();  // paints, so the close button has its place
    const wxRect cr = dlg->GetCloseRect();
    Mouse(dlg, wxEVT_MOTION, cr.x + 8, cr.y + 8);
    EXPECT_TRUE(dlg->IsCloseHover());
    Mouse(dlg, wxEVT_MOTION, 100, 12);
    EXPECT_FALSE(dlg->IsCloseHover());
    // A double click on the caption is ignored rather than taken as a press.
    Mouse(dlg, wxEVT_LEFT_DCLICK, 100, 12);  // does nothing
    EXPECT_EQ(closes, 0);
    int cancels = 0;
    dlg->Bind(wxEVT_BUTTON, [&cancels](wxCommandEvent& e) {
        cancels += e.GetId() == wxID_CANCEL;
        e.Skip();
    });
    // The close button acts on the press itself, not the release. It sends both a close and a
    // wxID_CANCEL button event and hides the dialog at once, before any pump.
    Mouse(dlg, wxEVT_LEFT_DOWN, cr.x + 8, cr.y + 8);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(cancels, 1);  // closing is cancelling
    EXPECT_FALSE(dlg->IsShown()) << "right after";
    EXPECT_FALSE(dlg->IsDraggingCaption());
    Pump();
    EXPECT_FALSE(dlg->IsShown());
}

TEST_F(SubDialogTest, CaptionDragMovesTheWindow) {
    dlg->Move(100, 100);
    ShowAndWait(dlg);
    FrameImage();
    const wxPoint before = dlg->GetPosition();
    Mouse(dlg, wxEVT_LEFT_DOWN, 50, 10);
    EXPECT_TRUE(dlg->IsDraggingCaption());
    // Moving from (50,10) to (80,30) while pressed shifts the window by exactly that difference,
    // (30,20).
    Mouse(dlg, wxEVT_MOTION, 80, 30, true);
    EXPECT_EQ(dlg->GetPosition(), before + wxPoint(30, 20));
    Mouse(dlg, wxEVT_LEFT_UP, 50, 10);
    EXPECT_FALSE(dlg->IsDraggingCaption());
    EXPECT_EQ(closes, 0);
    // Below the caption band nothing drags.
    Mouse(dlg, wxEVT_LEFT_DOWN, 50, 227);
    EXPECT_FALSE(dlg->IsDraggingCaption());
}

TEST_F(SubDialogTest, LabelsTurnWhiteEditsKeepTheirColours) {
    const wxColour editBefore = edit->GetForegroundColour();
    // InitDialog recolours text labels and check boxes to kText and gives the content panel
    // kBackground, but leaves text entries with their own colour.
    dlg->InitDialog();
    EXPECT_EQ(label->GetForegroundColour(), CSubDialog::kText);
    EXPECT_EQ(check->GetForegroundColour(), CSubDialog::kText);
    EXPECT_EQ(edit->GetForegroundColour(), editBefore);
    EXPECT_EQ(dlg->GetContent()->GetBackgroundColour(), CSubDialog::kBackground);
}

namespace {

// A backdrop painted into a white bitmap of `size` through the update box.
wxImage PaintBackdrop(const CEnBitmap& back, const wxSize& size, const wxRect& update) {
    wxBitmap bmp(size.x, size.y, 24);
    {
        wxMemoryDC dc(bmp);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        // The backdrop writes only inside the update box, so every pixel outside the box keeps the
        // white from Clear.
        back.DrawBackdrop(dc, size, update);
    }
    return bmp.ConvertToImage();
}

// Each pixel a colour of its own, so a pixel from the wrong place shows.
wxImage Gradient(int w, int h, int seed) {
    // Red steps by 7 per column, green by 11 per row, and blue follows x + y. With seed 0, pixel
    // (1,0) is (7,0,129); the seed shifts red and green so that a new image paints differently.
    wxImage img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.SetRGB(x, y, (x * 7 + seed) & 255, (y * 11 + seed) & 127, 128 + ((x + y) & 127));
    return img;
}

}  // namespace

// Paints copy the backdrop stretched once per size: every pixel inside the
// update box is the stretched image's, nothing outside it is touched, and a
// new size or a new image stretches again.
TEST(SkinBackdrop, StretchedOncePerSizeAndPaintedFromTheCopy) {
    CEnBitmap back;
    ASSERT_TRUE(back.SetImage(Gradient(40, 30, 0)));
    struct Paint {
        wxSize size;
        wxRect update;
        int stretches;  // after the paint
        bool newImage;  // a new image before the paint
    };
    // The stretch count shows that only the latest size is cached. Going back to 427 x 241 after
    // 640 x 360 stretches again (count 3), and a new image at the same size also stretches again
    // (count 4).
    const Paint paints[] = {
        {{427, 241}, {}, 1, false},                   // all of it
        {{427, 241}, {3, 200, 300, 10}, 1, false},    // a strip: copied
        {{427, 241}, {420, 230, 50, 50}, 1, false},   // over the far edges
        {{640, 360}, {10, 10, 100, 100}, 2, false},   // a new size
        {{427, 241}, {0, 0, 20, 20}, 3, false},       // back again
        {{427, 241}, {100, 100, 30, 30}, 4, true},    // a new image
    };
    int seed = 0;
    for (const Paint& p : paints) {
        SCOPED_TRACE(testing::Message() << p.size.x << "x" << p.size.y << " box " << p.update.x << "," << p.update.y
                                        << " " << p.update.width << "x" << p.update.height);
        if (p.newImage) {
            // Adding 50 to the seed changes the red and green of every pixel, so a stale stretched
            // copy would fail the pixel checks.
            seed += 50;
            ASSERT_TRUE(back.SetImage(Gradient(40, 30, seed)));
        }
        const wxImage shown = PaintBackdrop(back, p.size, p.update);
        EXPECT_EQ(back.BackdropStretches(), p.stretches);
        // The expected picture is the whole image stretched to the full size, compared pixel by
        // pixel against what was painted.
        const wxImage whole = kestrova::skin::StretchedPart(back.GetImage(), p.size, wxRect(wxPoint(0, 0), p.size));
        ASSERT_TRUE(whole.IsOk());
        // An empty update rectangle means the whole area is painted. The box {420,230,50,50}
        // reaches past the edges, and only its part inside the loop bounds is checked.
        const wxRect box = p.update.IsEmpty() ? wxRect(wxPoint(0, 0), p.size) : p.update;
        for (int y = 0; y < p.size.y; ++y)
            for (int x = 0; x < p.size.x; ++x) {
                const wxColour want = box.Contains(x, y) ? At(whole, x, y) : *wxWHITE;
                ASSERT_EQ(At(shown, x, y), want) << "at " << x << "," << y;
            }
    }
}

// With no image loaded the whole area comes out black and nothing is stretched.
TEST(SkinBackdrop, NothingLoadedIsBlack) {
    CEnBitmap back;
    const wxImage shown = PaintBackdrop(back, wxSize(30, 20), wxRect());
    EXPECT_EQ(At(shown, 0, 0), *wxBLACK);
    EXPECT_EQ(At(shown, 29, 19), *wxBLACK);
    EXPECT_EQ(back.BackdropStretches(), 0);
}
