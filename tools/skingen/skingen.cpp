// Draws the desktop program's skin bitmaps and writes them as
// skin_<number>.png plus an index (skins.txt) into the folder given on the
// command line. Runs without a display.
//
// Look: dark greys, one orange accent, anti-aliased shapes. Shapes are
// drawn on a transparent canvas and then flattened: fully transparent
// pixels become the bitmap's key colour, partly covered edge pixels are
// blended with a matte that matches what lies behind them on screen, so
// no halo of the key colour shows and no drawn pixel is taken for the key.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/filename.h>
#include <cairo.h>

#include <wx/brush.h>
#include <wx/font.h>
#include <wx/pen.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

namespace {

// Palette.
const wxColour kAccent(255, 124, 43);
const wxColour kAccentDark(196, 88, 24);
const wxColour kInk(228, 228, 228);       // icon glyphs
const wxColour kInkDim(150, 150, 150);
const wxColour kFace(58, 58, 58);         // button face
const wxColour kFaceHi(74, 74, 74);
const wxColour kRim(96, 96, 96);
const wxColour kPanel(38, 38, 38);        // backgrounds
const wxColour kPanelDark(28, 28, 28);
const wxColour kCaption(85, 85, 85);
const wxColour kGood(64, 184, 120);
const wxColour kBad(226, 62, 52);
const wxColour kWarn(240, 196, 52);

// Key colours. Render shifts any drawn pixel that equals a skin's key, so these values may also
// occur in artwork without becoming see-through.
const wxColour kBlack(0, 0, 0);
const wxColour kBlue(0, 0, 255);
const wxColour kLampKey(25, 25, 25);
// Because this colour fails IsOk(), Render fills the bare pixels of such skins with the matte, and
// the index lists their key as "none".
const wxColour kNone;  // invalid: opaque bitmap, no key

// number names the file and sets the order of the index. w and h give the whole bitmap, which
// Render divides into cells of equal width w / cells.
struct Skin {
    int number;
    int w, h;
    int cells;          // images side by side
    wxColour key;       // colour that is see-through, or kNone
    std::string what;
};

using Painter = std::function<void(wxGraphicsContext&, int cell, double cw, double ch)>;

// Draws `paint` once per cell on a transparent canvas, then flattens.
wxImage Render(const Skin& s, const wxColour& matte, const Painter& paint) {
    wxImage img(s.w, s.h, true);
    img.InitAlpha();
    // Alpha is zeroed first, so any pixel the painter never touches counts as bare and later takes
    // the key or the matte.
    std::fill(img.GetAlpha(), img.GetAlpha() + s.w * s.h, 0);
    {
        // The context is scoped so it is destroyed, and its drawing written back into img, before
        // the pixel data is read below.
        std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(img));
        gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
        // Each cell is shifted and clipped so the painter draws in its own 0..cw by 0..ch space.
        // PushState/PopState drop that transform and clip before the next cell.
        const double cw = static_cast<double>(s.w) / s.cells;
        for (int c = 0; c < s.cells; ++c) {
            gc->PushState();
            gc->Translate(cw * c, 0);
            gc->Clip(0, 0, cw, s.h);
            paint(*gc, c, cw, s.h);
            gc->PopState();
        }
    }
    unsigned char* rgb = img.GetData();
    const unsigned char* alpha = img.GetAlpha();
    const bool keyed = s.key.IsOk();
    // A bare pixel (alpha 0) takes the key or the matte, and an opaque one stays as drawn. A
    // partly covered one is blended with the matte: alpha 128 of red 255 over red 38 gives
    // (255*128 + 38*127) / 255 = 146.
    for (int i = 0; i < s.w * s.h; ++i) {
        unsigned char* p = rgb + 3 * i;
        const int a = alpha[i];
        if (a == 0) {
            const wxColour& fill = keyed ? s.key : matte;
            p[0] = fill.Red(); p[1] = fill.Green(); p[2] = fill.Blue();
            continue;
        }
        if (a < 255) {
            // The canvas holds straight (not premultiplied) colour.
            p[0] = static_cast<unsigned char>((p[0] * a + matte.Red() * (255 - a)) / 255);
            p[1] = static_cast<unsigned char>((p[1] * a + matte.Green() * (255 - a)) / 255);
            p[2] = static_cast<unsigned char>((p[2] * a + matte.Blue() * (255 - a)) / 255);
        }
        // Only the red channel moves, by one step toward the middle: a drawn pure blue on the blue
        // key becomes (1, 0, 255), and 255 would become 254.
        if (keyed && p[0] == s.key.Red() && p[1] == s.key.Green() && p[2] == s.key.Blue()) {
            // A drawn pixel must never read as the key.
            p[0] = static_cast<unsigned char>(p[0] < 255 ? p[0] + 1 : p[0] - 1);
        }
    }
    // The saved PNG has no alpha channel, so keyed skins rely only on the key colour for
    // see-through areas.
    img.ClearAlpha();
    return img;
}

// ---- drawing helpers --------------------------------------------------

void Fill(wxGraphicsContext& gc, const wxColour& c) {
    // Fill and Stroke each disable the other half, so a later Draw call either fills or outlines.
    // Glyph helpers that set no colour of their own draw with whatever the caller left set.
    gc.SetPen(*wxTRANSPARENT_PEN);
    gc.SetBrush(wxBrush(c));
}

void Stroke(wxGraphicsContext& gc, const wxColour& c, double width) {
    gc.SetBrush(*wxTRANSPARENT_BRUSH);
    wxGraphicsPenInfo info(c, width);
    info.Cap(wxCAP_ROUND).Join(wxJOIN_ROUND);
    gc.SetPen(gc.CreatePen(info));
}

// Draws a closed polygon through the points in order, filling it with the current brush. FillPath
// never strokes, so the pen is not used.
void Poly(wxGraphicsContext& gc, std::initializer_list<wxPoint2DDouble> pts) {
    wxGraphicsPath p = gc.CreatePath();
    bool first = true;
    for (const auto& pt : pts) {
        if (first) p.MoveToPoint(pt); else p.AddLineToPoint(pt);
        first = false;
    }
    p.CloseSubpath();
    gc.FillPath(p);
}

void VGradientRect(wxGraphicsContext& gc, double x, double y, double w, double h,
                   const wxColour& top, const wxColour& bottom, double radius = 0) {
    gc.SetPen(*wxTRANSPARENT_PEN);
    // The gradient runs along y only, from top at y to bottom at y + h. A radius above zero rounds
    // the corners.
    gc.SetBrush(gc.CreateLinearGradientBrush(0, y, 0, y + h, top, bottom));
    if (radius > 0)
        gc.DrawRoundedRectangle(x, y, w, h, radius);
    else
        gc.DrawRectangle(x, y, w, h);
}

// Text through cairo itself: wx fonts would need a display connection.
void Text(wxGraphicsContext& gc, const wxString& text, double cx, double cy,
          double px, const wxColour& colour) {
    // Draws nothing if the context has no native handle. Otherwise it uses the handle as a cairo
    // context and wraps the work in save/restore, so the font and colour do not stay behind.
    auto* cr = static_cast<cairo_t*>(gc.GetNativeContext());
    if (cr == nullptr)
        return;
    const wxScopedCharBuffer utf8 = text.utf8_str();
    cairo_save(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, px);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, utf8.data(), &ext);
    cairo_set_source_rgb(cr, colour.Red() / 255.0, colour.Green() / 255.0, colour.Blue() / 255.0);
    // The text is centred on its ink box rather than its baseline. The bearings cancel the offset
    // of the glyphs from the pen position, so (cx, cy) is the visual centre.
    cairo_move_to(cr, cx - ext.width / 2 - ext.x_bearing, cy - ext.height / 2 - ext.y_bearing);
    cairo_show_text(cr, utf8.data());
    cairo_restore(cr);
}

// Round play-bar style button face; hover cells get the accent rim.
void RoundFace(wxGraphicsContext& gc, bool hover, double cw, double ch) {
    // A 65 x 65 cell gives r = 32.5 - 2.5 = 30. The face is filled, then outlined. The pen stays
    // set afterwards, so callers must call Fill before drawing a glyph.
    const double r = std::min(cw, ch) / 2 - 2.5;
    const double cx = cw / 2, cy = ch / 2;
    gc.SetPen(*wxTRANSPARENT_PEN);
    gc.SetBrush(gc.CreateLinearGradientBrush(0, cy - r, 0, cy + r,
                                             hover ? wxColour(84, 84, 84) : kFaceHi,
                                             hover ? wxColour(52, 52, 52) : wxColour(40, 40, 40)));
    gc.DrawEllipse(cx - r, cy - r, 2 * r, 2 * r);
    Stroke(gc, hover ? kAccent : kRim, hover ? 2.2 : 1.4);
    gc.DrawEllipse(cx - r, cy - r, 2 * r, 2 * r);
}

wxColour GlyphColour(bool hover) { return hover ? kAccent : kInk; }

// ---- the glyphs of the play bar (65 x 65 cells) -------------------------

void Triangle(wxGraphicsContext& gc, double x, double cy, double w, double h, bool right) {
    // x is the left edge and w the width. right = true points the tip to x + w, otherwise the tip
    // sits at x.
    if (right) Poly(gc, {{x, cy - h / 2}, {x + w, cy}, {x, cy + h / 2}});
    else Poly(gc, {{x + w, cy - h / 2}, {x, cy}, {x + w, cy + h / 2}});
}

void GlyphPlay(wxGraphicsContext& gc, double cx, double cy) { Triangle(gc, cx - 7, cy, 18, 22, true); }
// Pause and stop use the current brush, which the play bar painter sets to the glyph colour just
// before.
void GlyphPause(wxGraphicsContext& gc, double cx, double cy) {
    gc.DrawRoundedRectangle(cx - 9, cy - 11, 6.5, 22, 1.5);
    gc.DrawRoundedRectangle(cx + 2.5, cy - 11, 6.5, 22, 1.5);
}
void GlyphStop(wxGraphicsContext& gc, double cx, double cy) { gc.DrawRoundedRectangle(cx - 10, cy - 10, 20, 20, 2.5); }
void GlyphFast(wxGraphicsContext& gc, double cx, double cy, bool fwd) {
    if (fwd) { Triangle(gc, cx - 13, cy, 13, 18, true); Triangle(gc, cx, cy, 13, 18, true); }
    else { Triangle(gc, cx - 13, cy, 13, 18, false); Triangle(gc, cx, cy, 13, 18, false); }
}
void GlyphStep(wxGraphicsContext& gc, double cx, double cy, bool fwd) {
    if (fwd) { Triangle(gc, cx - 9, cy, 14, 18, true); gc.DrawRoundedRectangle(cx + 6, cy - 9, 4, 18, 1); }
    else { gc.DrawRoundedRectangle(cx - 10, cy - 9, 4, 18, 1); Triangle(gc, cx - 5, cy, 14, 18, false); }
}
// Sets its own brushes. The lens ring is filled with the face colour so it reads as a hole between
// the ink body and the ink pupil.
void GlyphCamera(wxGraphicsContext& gc, double cx, double cy, const wxColour& ink, const wxColour& face) {
    Fill(gc, ink);
    gc.DrawRoundedRectangle(cx - 14, cy - 8, 28, 19, 3);
    Poly(gc, {{cx - 6, cy - 8}, {cx - 3, cy - 12}, {cx + 4, cy - 12}, {cx + 7, cy - 8}});
    Fill(gc, face);
    gc.DrawEllipse(cx - 6.5, cy - 5, 13, 13);
    Fill(gc, ink);
    gc.DrawEllipse(cx - 3.5, cy - 2, 7, 7);
}
void GlyphExport(wxGraphicsContext& gc, double cx, double cy, const wxColour& ink) {
    // A film strip with an arrow leaving it.
    Stroke(gc, ink, 2.4);
    // The frame and strip lines are outlines. The arrowhead is then filled in ink at the end of
    // the line at cy + 1.
    gc.DrawRoundedRectangle(cx - 14, cy - 9, 18, 20, 2);
    gc.StrokeLine(cx - 10, cy - 5, cx, cy - 5);
    gc.StrokeLine(cx - 10, cy + 7, cx, cy + 7);
    gc.StrokeLine(cx - 1, cy + 1, cx + 13, cy + 1);
    Fill(gc, ink);
    Poly(gc, {{cx + 9, cy - 5}, {cx + 16, cy + 1}, {cx + 9, cy + 7}});
}
void GlyphSplit(wxGraphicsContext& gc, double cx, double cy) {
    // A 2 x 2 grid of 11 px squares 13 px apart, spanning cx - 12 to cx + 12.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            gc.DrawRoundedRectangle(cx - 12 + c * 13, cy - 12 + r * 13, 11, 11, 2);
}

// ---- small caption glyphs (16 x 16) -----------------------------------

void CaptionButton(wxGraphicsContext& gc, int kind, bool hover) {
    // kind: 0 minimise, 1 maximise, 2 restore, 3 close
    Fill(gc, kCaption);
    // The caption colour fills the whole 16 x 16 cell first, so these opaque skins have no bare
    // pixels. A hover tint goes on top, in the accent colour for close.
    gc.DrawRectangle(0, 0, 16, 16);
    if (hover) {
        Fill(gc, kind == 3 ? kAccent : wxColour(110, 110, 110));
        gc.DrawRoundedRectangle(0, 0, 16, 16, 3);
    }
    const wxColour ink = hover ? wxColour(255, 255, 255) : kInk;
    Stroke(gc, ink, 1.6);
    switch (kind) {
    case 0: gc.StrokeLine(4, 11.5, 12, 11.5); break;
    // With Stroke set, DrawRectangle only outlines the box. Any kind other than 0..2 draws the
    // close cross.
    case 1: gc.DrawRectangle(4, 4, 8, 8); break;
    case 2:
        gc.DrawRectangle(3.5, 6.5, 6.5, 6.5);
        gc.StrokeLine(6.5, 3.5, 12.5, 3.5); gc.StrokeLine(12.5, 3.5, 12.5, 9.5);
        break;
    default:
        gc.StrokeLine(4.5, 4.5, 11.5, 11.5); gc.StrokeLine(11.5, 4.5, 4.5, 11.5);
        break;
    }
}

// ---- title-bar buttons (60 x 50 cells) --------------------------------

void TitleTile(wxGraphicsContext& gc, bool hover, double cw, double ch) {
    // Idle cells draw no tile, so their background stays bare and becomes the key colour. Hover
    // cells get a rounded tile with an accent bar 5 px above the bottom.
    if (!hover) return;
    Fill(gc, wxColour(60, 60, 60));
    gc.DrawRoundedRectangle(2, 2, cw - 4, ch - 4, 6);
    Fill(gc, kAccent);
    gc.DrawRoundedRectangle(10, ch - 5, cw - 20, 2.5, 1.2);
}

void TitleIcon(wxGraphicsContext& gc, int which, bool hover, double cw, double ch) {
    TitleTile(gc, hover, cw, ch);
    const wxColour ink = GlyphColour(hover);
    // cy sits one pixel above the middle. Any which other than 0..3 draws the map.
    const double cx = cw / 2, cy = ch / 2 - 1;
    switch (which) {
    case 0: {  // file: folder
        Fill(gc, ink);
        Poly(gc, {{cx - 15, cy - 10}, {cx - 5, cy - 10}, {cx - 2, cy - 7}, {cx + 15, cy - 7},
                  {cx + 15, cy + 11}, {cx - 15, cy + 11}});
        Fill(gc, hover ? kAccentDark : kInkDim);
        // The darker lower polygon is drawn over the folder body as its front part.
        Poly(gc, {{cx - 15, cy - 2}, {cx + 15, cy - 2}, {cx + 15, cy + 11}, {cx - 15, cy + 11}});
        break;
    }
    case 1: {  // hard disk
        Fill(gc, ink);
        gc.DrawRoundedRectangle(cx - 15, cy - 11, 30, 22, 4);
        Fill(gc, kPanelDark);
        gc.DrawEllipse(cx - 9, cy - 8, 13, 13);
        Fill(gc, ink);
        gc.DrawEllipse(cx - 4.5, cy - 3.5, 4, 4);
        Fill(gc, hover ? kGood : kAccent);
        gc.DrawEllipse(cx + 8, cy + 5, 3.5, 3.5);
        break;
    }
    case 2: {  // SD card
        Fill(gc, ink);
        Poly(gc, {{cx - 10, cy - 13}, {cx + 5, cy - 13}, {cx + 11, cy - 7}, {cx + 11, cy + 13},
                  {cx - 10, cy + 13}});
        Fill(gc, kPanelDark);
        for (int i = 0; i < 4; ++i)
            gc.DrawRectangle(cx - 7 + i * 4.2, cy - 10, 2.4, 6);
        break;
    }
    case 3: {  // settings: gear
        Fill(gc, ink);
        for (int i = 0; i < 8; ++i) {
            // Each of the eight teeth is drawn around the origin after moving to the centre and
            // turning by i * 45 degrees. PushState/PopState undo the move after each tooth.
            gc.PushState();
            gc.Translate(cx, cy);
            gc.Rotate(i * M_PI / 4);
            gc.DrawRoundedRectangle(-3, -13, 6, 7, 1.2);
            gc.PopState();
        }
        gc.DrawEllipse(cx - 9.5, cy - 9.5, 19, 19);
        // The hub hole is painted in the surrounding colour, not left bare: (60, 60, 60) matches
        // the hover tile and kPanel is used otherwise.
        Fill(gc, hover ? wxColour(60, 60, 60) : kPanel);
        gc.DrawEllipse(cx - 4, cy - 4, 8, 8);
        break;
    }
    default: {  // map: pin over a folded map
        Stroke(gc, hover ? kAccentDark : kInkDim, 2);
        gc.StrokeLine(cx - 15, cy + 12, cx - 5, cy + 8);
        gc.StrokeLine(cx - 5, cy + 8, cx + 5, cy + 12);
        gc.StrokeLine(cx + 5, cy + 12, cx + 15, cy + 8);
        Fill(gc, ink);
        wxGraphicsPath p = gc.CreatePath();
        p.MoveToPoint(cx, cy + 8);
        // The path starts at the pin tip (cx, cy + 8), joins an arc of radius 8.5 round (cx, cy -
        // 5), then closes back to the tip, giving the teardrop shape.
        p.AddArc(cx, cy - 5, 8.5, M_PI * 0.78, M_PI * 0.22, true);
        p.CloseSubpath();
        gc.FillPath(p);
        Fill(gc, hover ? wxColour(60, 60, 60) : kPanel);
        gc.DrawEllipse(cx - 3.2, cy - 8.2, 6.4, 6.4);
        break;
    }
    }
}

// ---- panel tabs --------------------------------------------------------

// dir: 0 left, 1 right, 2 up, 3 down
void Arrow(wxGraphicsContext& gc, double cx, double cy, double s, int dir) {
    // s sets the size: a left or right arrow is s wide and 2s tall, and an up or down arrow is 2s
    // wide and s tall. Any dir other than 0..2 points down.
    switch (dir) {
    case 0: Poly(gc, {{cx + s / 2, cy - s}, {cx - s / 2, cy}, {cx + s / 2, cy + s}}); break;
    case 1: Poly(gc, {{cx - s / 2, cy - s}, {cx + s / 2, cy}, {cx - s / 2, cy + s}}); break;
    case 2: Poly(gc, {{cx - s, cy + s / 2}, {cx, cy - s / 2}, {cx + s, cy + s / 2}}); break;
    default: Poly(gc, {{cx - s, cy - s / 2}, {cx, cy + s / 2}, {cx + s, cy - s / 2}}); break;
    }
}

void Tab(wxGraphicsContext& gc, bool hover, double cw, double ch, int dir) {
    VGradientRect(gc, 1, 1, cw - 2, ch - 2, hover ? wxColour(80, 80, 80) : wxColour(62, 62, 62),
                  hover ? wxColour(56, 56, 56) : wxColour(44, 44, 44), 4);
    Stroke(gc, hover ? kAccent : kRim, 1);
    gc.DrawRoundedRectangle(1.5, 1.5, cw - 3, ch - 3, 4);
    Fill(gc, GlyphColour(hover));
    // The arrow scales with the smaller side: a 24 x 64 cell gives s = 24 / 3.5 ≈ 6.9.
    Arrow(gc, cw / 2, ch / 2, std::min(cw, ch) / 3.5, dir);
}

// ---- dashboard ---------------------------------------------------------

void Lamp(wxGraphicsContext& gc, bool on, double w, double h, const wxString& label) {
    // A 130 x 130 lamp gives r = 59 and a round bezel at (6, 6) of 118 x 118. A 260 x 130 lamp is
    // wide (260 > 195), so it becomes a capsule 248 x 118 with radius 59.
    const double r = std::min(w, h) / 2 - 6;
    const bool wide = w > h * 1.5;
    const double bx = wide ? 6 : w / 2 - r, by = h / 2 - r;
    const double bw = wide ? w - 12 : 2 * r, bh = 2 * r;
    // Bezel.
    gc.SetPen(*wxTRANSPARENT_PEN);
    gc.SetBrush(gc.CreateLinearGradientBrush(0, by, 0, by + bh, wxColour(86, 86, 86), wxColour(34, 34, 34)));
    gc.DrawRoundedRectangle(bx, by, bw, bh, r);
    // Lens.
    const double in = 7;
    // The lens is inset 7 px inside the bezel. Lit lenses get a radial highlight above the centre,
    // and unlit ones a dark vertical gradient.
    if (on) {
        gc.SetBrush(gc.CreateRadialGradientBrush(bx + bw / 2, by + bh * 0.35, bx + bw / 2, by + bh / 2,
                                                 r, wxColour(255, 196, 140), kAccent));
    } else {
        gc.SetBrush(gc.CreateLinearGradientBrush(0, by, 0, by + bh, wxColour(52, 52, 52), wxColour(40, 40, 40)));
    }
    gc.DrawRoundedRectangle(bx + in, by + in, bw - 2 * in, bh - 2 * in, r - in);
    // The label is h * 0.34 px high (about 44 px at h = 130), dark on a lit lens and dim grey on
    // an unlit one.
    Text(gc, label, bx + bw / 2, by + bh / 2, h * 0.34, on ? wxColour(48, 20, 4) : kInkDim);
}

void Gauge(wxGraphicsContext& gc, int state, double w, double h) {
    // On a 200 px skin, r = 94. The scale covers 270 degrees starting at 0.75π; with y growing
    // downward this starts lower left, passes over the top and ends lower right.
    const double cx = w / 2, cy = h / 2, r = w / 2 - 6;
    Fill(gc, kPanelDark);
    gc.DrawEllipse(cx - r, cy - r, 2 * r, 2 * r);
    Stroke(gc, kRim, 2);
    gc.DrawEllipse(cx - r, cy - r, 2 * r, 2 * r);
    const double a0 = M_PI * 0.75, span = M_PI * 1.5;
    const wxColour zone[3] = {kGood, kAccent, kBad};
    // The three zones split the span equally, each shortened by 0.03 rad at both ends to leave
    // gaps. Only the zone matching state is coloured.
    for (int z = 0; z < 3; ++z) {
        Stroke(gc, z == state ? zone[z] : wxColour(70, 70, 70), 10);
        wxGraphicsPath p = gc.CreatePath();
        p.AddArc(cx, cy, r - 16, a0 + span * z / 3 + 0.03, a0 + span * (z + 1) / 3 - 0.03, true);
        gc.StrokePath(p);
    }
    Stroke(gc, kInk, 2);
    // Thirteen ticks span the whole scale, and every third one is drawn longer.
    for (int i = 0; i <= 12; ++i) {
        const double a = a0 + span * i / 12;
        const double r1 = r - 26, r2 = i % 3 == 0 ? r - 40 : r - 33;
        gc.StrokeLine(cx + r1 * std::cos(a), cy + r1 * std::sin(a), cx + r2 * std::cos(a), cy + r2 * std::sin(a));
    }
    // The needle points at the middle of its zone: state 1 gives a0 + span / 2 = 1.5π, straight
    // up. It is 50 px long on a 200 px skin.
    const double na = a0 + span * (state * 2 + 1) / 6;
    Stroke(gc, zone[state], 4);
    gc.StrokeLine(cx, cy, cx + (r - 44) * std::cos(na), cy + (r - 44) * std::sin(na));
    Fill(gc, kFaceHi);
    gc.DrawEllipse(cx - 9, cy - 9, 18, 18);
}

void Tyre(wxGraphicsContext& gc, int state, double w, double h) {
    // state: 0 no sensor, 1 normal, 2/3/4 alarms, 5 alarm with a badge
    const wxColour colours[6] = {wxColour(90, 90, 90), kGood, kAccent, kBad, kWarn, kBad};
    // state indexes a six-entry table, so only 0..5 may be passed.
    const wxColour c = colours[state];
    const double tw = 64, x = 8, y = 10, th = h - 20;
    gc.SetPen(*wxTRANSPARENT_PEN);
    gc.SetBrush(gc.CreateLinearGradientBrush(x, 0, x + tw, 0, wxColour(30, 30, 30), wxColour(62, 62, 62)));
    gc.DrawRoundedRectangle(x, y, tw, th, 14);
    Fill(gc, wxColour(40, 40, 40));
    // Eleven tread bars start at y + 10 and step by (th - 20) / 10.5, about 15.2 px when h = 200.
    for (int i = 0; i < 11; ++i)
        gc.DrawRoundedRectangle(x + 8, y + 10 + i * (th - 20) / 10.5, tw - 16, 6, 2);
    Stroke(gc, c, state == 0 ? 3 : 5);
    gc.DrawRoundedRectangle(x + 2.5, y + 2.5, tw - 5, th - 5, 12);
    // The badge is centred at x = w - 24, so the 108 px state-5 skin places it at 64..104.
    if (state == 5) {
        const double bx = w - 24, by = 28;
        Fill(gc, kWarn);
        Poly(gc, {{bx, by - 18}, {bx + 20, by + 16}, {bx - 20, by + 16}});
        Fill(gc, wxColour(40, 30, 4));
        gc.DrawRoundedRectangle(bx - 2, by - 7, 4, 14, 1.5);
        gc.DrawEllipse(bx - 2.2, by + 9, 4.4, 4.4);
    }
}

void TyreArea(wxGraphicsContext& gc, double w, double h) {
    // Top view of a two-axle vehicle: body and four wheels.
    Stroke(gc, kRim, 3);
    // After Stroke, setting a brush makes the next rounded rectangle both filled and outlined for
    // the body.
    gc.SetBrush(wxBrush(wxColour(44, 44, 44)));
    gc.DrawRoundedRectangle(w / 2 - 45, 20, 90, h - 40, 22);
    Fill(gc, wxColour(66, 66, 66));
    gc.DrawRoundedRectangle(w / 2 - 36, 38, 72, 44, 10);  // cab glass
    Stroke(gc, wxColour(80, 80, 80), 6);
    gc.StrokeLine(w / 2, 90, w / 2, h - 60);  // drive shaft
    gc.StrokeLine(w / 2 - 60, 70, w / 2 + 60, 70);
    gc.StrokeLine(w / 2 - 60, h - 70, w / 2 + 60, h - 70);
    Fill(gc, wxColour(90, 90, 90));
    // The wheel pairs sit on the axles at y = 70 and y = h - 70, just outside the 90 px body.
    for (double yy : {70.0, h - 70}) {
        gc.DrawRoundedRectangle(w / 2 - 82, yy - 28, 24, 56, 6);
        gc.DrawRoundedRectangle(w / 2 + 58, yy - 28, 24, 56, 6);
    }
}

// ---- backgrounds and strips ---------------------------------------------

void Noise(wxGraphicsContext& gc, double w, double h, const wxColour& top, const wxColour& bottom) {
    // Draws only a vertical gradient over the whole area.
    VGradientRect(gc, 0, 0, w, h, top, bottom);
}

}  // namespace

int main(int argc, char** argv) {
    wxInitializer init(argc, argv);
    wxLog::SetActiveTarget(new wxLogStderr);
    // SaveFile with wxBITMAP_TYPE_PNG needs this handler registered.
    wxImage::AddHandler(new wxPNGHandler);
    if (argc < 2) {
        std::fprintf(stderr, "usage: skingen <output folder>\n");
        return 2;
    }
    const wxString outDir = wxString::FromUTF8(argv[1]);
    // Missing folders are created together with any missing parents. Exit code 1 reports failure,
    // and 2 reports a missing argument.
    if (!wxFileName::DirExists(outDir) && !wxFileName::Mkdir(outDir, 0755, wxPATH_MKDIR_FULL)) {
        std::fprintf(stderr, "skingen: cannot create %s\n", argv[1]);
        return 1;
    }

    // Skins are only collected here, then sorted and rendered further down. Each skin carries its
    // own matte for blending edges and filling bare pixels.
    struct Entry { Skin s; wxColour matte; Painter paint; };
    std::vector<Entry> all;
    auto add = [&](Skin s, wxColour matte, Painter p) { all.push_back({std::move(s), matte, std::move(p)}); };

    // Title strip of the main window.
    add({1001, 1024, 83, 1, kNone, "title strip of the main window (stretched)"}, kPanel,
        [](wxGraphicsContext& gc, int, double w, double h) {
            // A 3 px dark rule runs along the bottom, with a 1 px accent line on its upper row.
            Noise(gc, w, h, wxColour(50, 50, 50), wxColour(30, 30, 30));
            Fill(gc, wxColour(22, 22, 22));
            gc.DrawRectangle(0, h - 3, w, 3);
            Fill(gc, kAccent);
            gc.DrawRectangle(0, h - 2, w, 1);
        });

    // Caption buttons (16 x 16, opaque on the caption colour).
    const struct { int n; int kind; bool hover; const char* what; } caps[] = {
        {1002, 0, false, "caption minimise button"}, {1003, 0, true, "caption minimise button, under the mouse"},
        {1004, 1, false, "caption maximise button"}, {1005, 2, false, "caption restore button"},
        {1006, 3, false, "caption close button"}, {1007, 3, true, "caption close button, under the mouse"}};
    for (const auto& c : caps) {
        const int kind = c.kind;
        const bool hover = c.hover;
        // kind and hover are copied into the painter, because the table entry is loop-local.
        add({c.n, 16, 16, 1, kNone, c.what}, kCaption,
            [kind, hover](wxGraphicsContext& gc, int, double, double) { CaptionButton(gc, kind, hover); });
    }

    // Title-bar buttons.
    const struct { int n; int which; const char* what; } titles[] = {
        {1009, 0, "title button File (open file)"}, {1011, 1, "title button HDD (open DVR disk)"},
        {1012, 2, "title button SD (open SD card)"}, {1013, 3, "title button Setting"},
        {1014, 4, "title button MAP (map panel on/off)"}};
    for (const auto& t : titles) {
        const int which = t.which;
        // A 120 px width with two cells gives two 60 x 50 icons: the idle one in cell 0 and the
        // hover one in cell 1.
        add({t.n, 120, 50, 2, kBlack, t.what}, wxColour(40, 40, 40),
            [which](wxGraphicsContext& gc, int cell, double cw, double ch) { TitleIcon(gc, which, cell == 1, cw, ch); });
    }

    add({1015, 192, 128, 1, kNone, "middle area and play bar background (stretched)"}, kPanel,
        [](wxGraphicsContext& gc, int, double w, double h) { Noise(gc, w, h, wxColour(36, 36, 36), wxColour(26, 26, 26)); });

    // Each tab skin holds two cells. The map tabs are 24 x 64 each and point left or right, and
    // the dashboard tabs are 64 x 24 each and point down or up.
    add({1016, 48, 64, 2, kBlack, "map panel tab, panel hidden: show it"}, kPanel,
        [](wxGraphicsContext& gc, int cell, double cw, double ch) { Tab(gc, cell == 1, cw, ch, 0); });
    add({1100, 48, 64, 2, kBlack, "map panel tab, panel shown: hide it"}, kPanel,
        [](wxGraphicsContext& gc, int cell, double cw, double ch) { Tab(gc, cell == 1, cw, ch, 1); });
    add({1064, 128, 24, 2, kBlack, "dashboard panel tab, panel shown: hide it"}, kPanel,
        [](wxGraphicsContext& gc, int cell, double cw, double ch) { Tab(gc, cell == 1, cw, ch, 3); });
    add({1101, 128, 24, 2, kBlack, "dashboard panel tab, panel hidden: show it"}, kPanel,
        [](wxGraphicsContext& gc, int cell, double cw, double ch) { Tab(gc, cell == 1, cw, ch, 2); });

    // Seek slider.
    add({1017, 68, 60, 1, kBlack, "seek slider thumb (drawn as a square of the slider height)"}, kPanel,
        [](wxGraphicsContext& gc, int, double w, double h) {
            // In a 68 x 60 canvas r = 28, so the thumb is a 56 px disc. The bare corners around it
            // become the black key.
            const double r = std::min(w, h) / 2 - 2;
            gc.SetPen(*wxTRANSPARENT_PEN);
            gc.SetBrush(gc.CreateRadialGradientBrush(w / 2, h / 2 - r / 3, w / 2, h / 2, r,
                                                     wxColour(255, 170, 110), kAccent));
            gc.DrawEllipse(w / 2 - r, h / 2 - r, 2 * r, 2 * r);
        });
    add({1018, 38, 10, 1, kNone, "seek slider bar (stretched)"}, kPanel,
        [](wxGraphicsContext& gc, int, double w, double h) {
            // The bar skins paint every pixel, so they need no key.
            Fill(gc, kPanel); gc.DrawRectangle(0, 0, w, h);
            Fill(gc, wxColour(72, 72, 72)); gc.DrawRectangle(0, 3, w, 4);
            Fill(gc, wxColour(96, 96, 96)); gc.DrawRectangle(0, 3, w, 1);
        });

    // Volume slider.
    add({1019, 100, 33, 1, kNone, "volume slider, part right of the thumb (stretched)"}, kPanel,
        [](wxGraphicsContext& gc, int, double w, double h) {
            Fill(gc, kPanel); gc.DrawRectangle(0, 0, w, h);
            Fill(gc, wxColour(72, 72, 72)); gc.DrawRectangle(0, 12, w, 9);
        });
    add({1020, 100, 33, 1, kNone, "volume slider, part left of the thumb (stretched)"}, kPanel,
        [](wxGraphicsContext& gc, int, double w, double h) {
            Fill(gc, kPanel); gc.DrawRectangle(0, 0, w, h);
            Fill(gc, kAccent); gc.DrawRectangle(0, 12, w, 9);
        });
    add({1021, 28, 31, 1, kBlack, "volume slider thumb"}, kPanel,
        [](wxGraphicsContext& gc, int, double w, double h) {
            const double r = std::min(w, h) / 2 - 1.5;
            gc.SetPen(*wxTRANSPARENT_PEN);
            gc.SetBrush(gc.CreateLinearGradientBrush(0, h / 2 - r, 0, h / 2 + r, wxColour(236, 236, 236), wxColour(170, 170, 170)));
            gc.DrawEllipse(w / 2 - r, h / 2 - r, 2 * r, 2 * r);
            Fill(gc, kAccent);
            gc.DrawEllipse(w / 2 - 4, h / 2 - 4, 8, 8);
        });

    // Volume buttons.
    for (int n : {1022, 1023}) {
        const bool full = n == 1023;
        add({n, 70, 26, 2, kBlack, full ? "volume button: full volume" : "volume button: volume off"}, kPanel,
            [full](wxGraphicsContext& gc, int cell, double cw, double ch) {
                const bool hover = cell == 1;
                const wxColour ink = GlyphColour(hover);
                // Each volume cell is 35 x 26. The speaker is moved 5 px left so the waves or the
                // cross fit to its right.
                const double cx = cw / 2 - 5, cy = ch / 2;
                Fill(gc, ink);
                Poly(gc, {{cx - 8, cy - 4}, {cx - 3, cy - 4}, {cx + 3, cy - 9}, {cx + 3, cy + 9},
                          {cx - 3, cy + 4}, {cx - 8, cy + 4}});
                Stroke(gc, ink, 1.8);
                if (full) {
                    wxGraphicsPath p = gc.CreatePath();
                    // Both waves are arcs of ±0.8 rad about the speaker's front edge at cx + 3,
                    // with radii 6 and 10.5.
                    p.AddArc(cx + 3, cy, 6, -0.8, 0.8, true);
                    gc.StrokePath(p);
                    wxGraphicsPath q = gc.CreatePath();
                    q.AddArc(cx + 3, cy, 10.5, -0.8, 0.8, true);
                    gc.StrokePath(q);
                } else {
                    gc.StrokeLine(cx + 7, cy - 4, cx + 14, cy + 4);
                    gc.StrokeLine(cx + 14, cy - 4, cx + 7, cy + 4);
                }
            });
    }

    // Play bar buttons.
    const struct { int n; int glyph; const char* what; } play[] = {
        {1024, 0, "play bar: fast backward"}, {1025, 1, "play bar: capture picture"},
        {1026, 2, "play bar: extract (export)"}, {1027, 3, "play bar: fast forward"},
        {1028, 4, "play bar: play"}, {1029, 5, "play bar: split screen 9/4"},
        {1030, 6, "play bar: step backward"}, {1031, 7, "play bar: step forward"},
        {1032, 8, "play bar: stop"}, {1070, 9, "play bar: pause (play button while playing)"}};
    for (const auto& p : play) {
        const int glyph = p.glyph;
        // 130 x 65 with two cells gives two 65 x 65 round faces, idle then hover. Glyph index 9
        // falls to the default case and draws pause.
        add({p.n, 130, 65, 2, kBlack, p.what}, kPanel,
            [glyph](wxGraphicsContext& gc, int cell, double cw, double ch) {
                const bool hover = cell == 1;
                RoundFace(gc, hover, cw, ch);
                const double cx = cw / 2, cy = ch / 2;
                const wxColour ink = GlyphColour(hover);
                Fill(gc, ink);
                switch (glyph) {
                case 0: GlyphFast(gc, cx, cy, false); break;
                case 1: GlyphCamera(gc, cx, cy, ink, hover ? wxColour(68, 68, 68) : wxColour(54, 54, 54)); break;
                case 2: GlyphExport(gc, cx, cy, ink); break;
                case 3: GlyphFast(gc, cx, cy, true); break;
                case 4: GlyphPlay(gc, cx, cy); break;
                case 5: GlyphSplit(gc, cx, cy); break;
                case 6: GlyphStep(gc, cx, cy, false); break;
                case 7: GlyphStep(gc, cx, cy, true); break;
                case 8: GlyphStop(gc, cx, cy); break;
                default: GlyphPause(gc, cx, cy); break;
                }
            });
    }

    // Speed gauge.
    for (int st = 0; st < 3; ++st) {
        static const char* what[3] = {"speed gauge, state 0 (low speed)", "speed gauge, state 1 (middle speed)",
                                      "speed gauge, state 2 (high speed)"};
        // The three gauge states use numbers 1033, 1034 and 1035. The bare corners around the dial
        // become the blue key.
        add({1033 + st, 200, 200, 1, kBlue, what[st]}, kPanel,
            [st](wxGraphicsContext& gc, int, double w, double h) { Gauge(gc, st, w, h); });
    }

    add({1050, 32, 16, 2, kBlack, "dashboard toggle button (never shown)"}, kPanel,
        [](wxGraphicsContext& gc, int cell, double cw, double ch) { Tab(gc, cell == 1, cw, ch, 3); });

    add({1052, 200, 300, 1, kBlack, "tyre area: vehicle seen from above (state-1 picture)"}, kPanel,
        [](wxGraphicsContext& gc, int, double w, double h) { TyreArea(gc, w, h); });

    // Tyre icons by state.
    const struct { int n; int state; int w; const char* what; } tyres[] = {
        {1058, 0, 80, "tyre icon, state 0 (no sensor data)"}, {1055, 1, 80, "tyre icon, state 1 (normal)"},
        {1057, 2, 80, "tyre icon, state 2 (alarm)"}, {1056, 3, 80, "tyre icon, state 3 (alarm)"},
        {1063, 4, 80, "tyre icon, state 4 (alarm)"}, {1059, 5, 108, "tyre icon, state 5 (alarm with warning badge)"}};
    for (const auto& t : tyres) {
        const int st = t.state;
        // Every tyre icon is 200 high, but state 5 is 108 wide to make room for its badge.
        add({t.n, t.w, 200, 1, kBlack, t.what}, kPanel,
            [st](wxGraphicsContext& gc, int, double w, double h) { Tyre(gc, st, w, h); });
    }

    // Border strips.
    add({1065, 1047, 6, 1, kNone, "border strip, top and bottom (stretched with border 50)"}, kPanel,
        [](wxGraphicsContext& gc, int, double w, double h) { Fill(gc, wxColour(34, 34, 34)); gc.DrawRectangle(0, 0, w, h); });
    add({1066, 3, 379, 1, kNone, "border strip, left and right (stretched with border 50)"}, kPanel,
        [](wxGraphicsContext& gc, int, double w, double h) { Fill(gc, wxColour(34, 34, 34)); gc.DrawRectangle(0, 0, w, h); });

    // Map window strip toggle labels.
    for (int n : {1068, 1069}) {
        const bool open = n == 1068;
        // Both strip labels are opaque and differ only in the arrow: left when open, right when
        // closed.
        add({n, 16, 120, 1, kNone, open ? "map window strip toggle: strip open" : "map window strip toggle: strip closed"},
            kPanel, [open](wxGraphicsContext& gc, int, double w, double h) {
                VGradientRect(gc, 0, 0, w, h, wxColour(58, 58, 58), wxColour(44, 44, 44));
                Fill(gc, kInk);
                Arrow(gc, w / 2, h / 2, 4, open ? 0 : 1);
            });
    }

    // Lamps: alarm inputs 1..8 (off, on), relays 1 and 2.
    for (int i = 0; i < 8; ++i) {
        for (int on = 0; on < 2; ++on) {
            const wxString label = wxString::Format("%d", i + 1);
            // Lamp numbers interleave off and on, 1071 + 2 * i + on: input 1 uses 1071 and 1072,
            // and input 8 uses 1085 and 1086. The relays follow at 1087..1090.
            add({1071 + 2 * i + on, 130, 130, 1, kLampKey,
                 wxString::Format("alarm input %d lamp, %s", i + 1, on ? "on" : "off").ToStdString()},
                kPanel, [on, label](wxGraphicsContext& gc, int, double w, double h) { Lamp(gc, on, w, h, label); });
        }
    }
    for (int i = 0; i < 2; ++i) {
        for (int on = 0; on < 2; ++on) {
            const wxString label = wxString::Format("R%d", i + 1);
            // Relay lamps are twice as wide, so Lamp draws them as capsules with "R1" and "R2"
            // labels.
            add({1087 + 2 * i + on, 260, 130, 1, kLampKey,
                 wxString::Format("relay output %d lamp, %s", i + 1, on ? "on" : "off").ToStdString()},
                kPanel, [on, label](wxGraphicsContext& gc, int, double w, double h) { Lamp(gc, on, w, h, label); });
        }
    }

    add({1097, 322, 97, 1, kNone, "speed readout background"}, kPanel,
        [](wxGraphicsContext& gc, int, double w, double h) {
            Fill(gc, kPanel); gc.DrawRectangle(0, 0, w, h);
            // The rounded inset keeps a 3 px border of panel colour, with a short accent bar near
            // the bottom left.
            VGradientRect(gc, 3, 3, w - 6, h - 6, wxColour(20, 20, 20), wxColour(32, 32, 32), 8);
            Stroke(gc, wxColour(70, 70, 70), 1.5);
            gc.DrawRoundedRectangle(3.5, 3.5, w - 7, h - 7, 8);
            Fill(gc, kAccent);
            gc.DrawRoundedRectangle(12, h - 9, 48, 3, 1.5);
        });
    add({1098, 339, 102, 1, kNone, "dashboard background (stretched)"}, kPanel,
        [](wxGraphicsContext& gc, int, double w, double h) { Noise(gc, w, h, wxColour(34, 34, 34), wxColour(24, 24, 24)); });

    // Sorting by number puts the PNG files and the index lines in ascending order, whatever order
    // they were added in.
    std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.s.number < b.s.number; });

    std::string index =
        "# Skin bitmaps of the desktop program, drawn by tools/skingen.\n"
        "# number | file | width x height | cells (images side by side) | key colour (see-through) | what\n";
    for (const Entry& e : all) {
        // The first PNG that cannot be written ends the run with exit code 1. PNGs already written
        // stay on disk, and skins.txt is not written.
        wxImage img = Render(e.s, e.matte, e.paint);
        const wxString file = wxString::Format("skin_%d.png", e.s.number);
        if (!img.SaveFile(wxFileName(outDir, file).GetFullPath(), wxBITMAP_TYPE_PNG)) {
            std::fprintf(stderr, "skingen: cannot write %s\n", static_cast<const char*>(file.utf8_str()));
            return 1;
        }
        char line[512];
        // The key is shown as #RRGGBB, for example kLampKey becomes #191919. Skins without a key
        // show "none".
        const std::string key = e.s.key.IsOk()
            ? wxString::Format("#%02X%02X%02X", e.s.key.Red(), e.s.key.Green(), e.s.key.Blue()).ToStdString()
            : std::string("none");
        // snprintf cuts any index line longer than 511 bytes.
        std::snprintf(line, sizeof line, "%d | %s | %dx%d | %d | %s | %s\n", e.s.number,
                      static_cast<const char*>(file.utf8_str()), e.s.w, e.s.h, e.s.cells, key.c_str(), e.s.what.c_str());
        index += line;
    }
    // The file is opened in binary mode, so the '\n' line ends are written unchanged.
    FILE* f = std::fopen(wxFileName(outDir, "skins.txt").GetFullPath().utf8_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "skingen: cannot write skins.txt\n");
        return 1;
    }
    std::fwrite(index.data(), 1, index.size(), f);
    std::fclose(f);
    std::printf("skingen: %zu skins written to %s\n", all.size(), argv[1]);
    return 0;
}
