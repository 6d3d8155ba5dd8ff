// A dashboard-like panel with every skin control, the seek slider and the
// volume slider, filled with sample values, to look at them.
// Usage: desktop_controls_demo [milliseconds before quitting]
#include <cmath>
#include <cstdlib>

#include <wx/app.h>
#include <wx/dcbuffer.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include "en_bitmap.h"
#include "gsensor_sample.h"
#include "skin_alarm.h"
#include "skin_gps.h"
#include "skin_menu_text.h"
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

namespace {

// A panel with a skin bitmap stretched over it, like the dashboard's.
class BackPanel : public wxPanel {
public:
    // Paints skin number `skin` stretched over the whole client area on every paint event.
    BackPanel(wxWindow* parent, const wxPoint& pos, const wxSize& size, int skin)
        : wxPanel(parent, wxID_ANY, pos, size) {
        // The paint background style lets wxAutoBufferedPaintDC be used without the system erasing
        // the background first.
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        m_back.LoadBitmap(skin);
        Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
            wxAutoBufferedPaintDC dc(this);
            const wxSize cs = GetClientSize();
            // If the skin failed to load, the handler draws nothing.
            if (m_back.IsLoaded())
                m_back.Draw(dc, wxRect(0, 0, cs.x, cs.y));
        });
    }

private:
    CEnBitmap m_back;
};

}  // namespace

class DemoApp : public wxApp {
public:
    bool OnInit() override {
        // Falls back to the source tree's resources when the configured skin directory does not
        // exist.
        if (!wxFileName::DirExists(kestrova::SkinResourceDir()))
            kestrova::SetSkinResourceDir(wxString::FromUTF8(KESTROVA_SOURCE_DIR "/desktop/res"));
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Controls demo", wxPoint(0, 0), wxSize(1000, 700),
                                  wxBORDER_NONE);
        frame->SetBackgroundColour(wxColour(30, 30, 30));
        auto* root = new wxPanel(frame, wxID_ANY);
        root->SetBackgroundColour(wxColour(30, 30, 30));

        // Menu bar items and a label.
        const wchar_t* items[] = {L"File", L"Play", L"Tools", L"Language", L"Help"};
        // Five 90-pixel items end at x = 450, left of the label at x = 470.
        int x = 0;
        for (int i = 0; i < 5; ++i) {
            auto* m = new CSkinMenuText(root, 3000 + i, wxPoint(x, 0), wxSize(90, 24));
            m->SetText(items[i], kestrova::MakeColorRef(255, 255, 255));
            x += 90;
        }
        auto* label = new CSkinStatic(root, wxID_ANY, wxPoint(470, 0), wxSize(300, 24));
        label->SetBitmap(1015);
        label->SetText(L"Car ID: TRUCK-0042", 40, kestrova::MakeColorRef(255, 255, 255),
                       kestrova::MakeColorRef(40, 40, 40));

        // Dashboard, laid out as the dashboard does (W 900, H 400).
        const int W = 900, H = 400;
        auto* dash = new BackPanel(root, wxPoint(0, 30), wxSize(W, H), 1098);
        // With W = 900 this gives U = 180, T = 540 and S = 90.
        const int U = W / 5, T = 3 * U, S = T / 6;
        // Lamps 0 to 3 fill the top row from x = 2U + 10 = 370 (at 370, 460, 550 and 640), and
        // lamps 4 to 7 fill the row at y = 90. Lamps 8 and 9 are twice as wide, at x = 730 on
        // those two rows.
        for (int i = 0; i < 10; ++i) {
            auto* lamp = new CSkinAlarm(dash, 11003 + i);
            if (i < 4)
                lamp->SetSize(2 * U + 10 + i * S, 0, S, S);
            else if (i < 8)
                lamp->SetSize(2 * U + 10 + (i - 4) * S, S, S, S);
            else
                lamp->SetSize(2 * U + 10 + 4 * S, (i - 8) * S, 2 * S, S);
            // Lamp i loads pictures 1071 + 2i and 1072 + 2i as off and on; lamps 8 and 9 continue
            // the same numbering with 1087/1088 and 1089/1090.
            if (i < 8)
                lamp->LoadBitmaps(1071 + 2 * i, 1072 + 2 * i);
            else
                lamp->LoadBitmaps(i == 8 ? 1087 : 1089, i == 8 ? 1088 : 1090);
            // Lamps 1, 5 and 8 start switched on.
            lamp->SetOn(i == 1 || i == 5 || i == 8);
        }
        // Y1 = 190 places a 90 x 210 readout at x = 370 and a 450 x 210 wave chart beside it.
        const int Y1 = 2 * S + 10;
        auto* gs = new CSkinGPS(dash, 11014, wxPoint(2 * U + 10, Y1), wxSize(S, H - Y1));
        gs->SetValues(-0.5f, 0.12f, 0.98f);
        auto* wave = new CSkinWave(dash, 11016, wxPoint(2 * U + 10 + S, Y1), wxSize(T - S, H - Y1));
        // Static storage keeps the array alive for the whole program, not just for OnInit's frame.
        static GSensorSample hist[kGSensorHistory];
        for (int i = 0; i < kGSensorHistory; ++i) {
            hist[i].x = static_cast<float>(0.8 * std::sin(i / 6.0));
            hist[i].y = static_cast<float>(0.5 * std::cos(i / 4.0) - 0.3);
            hist[i].z = static_cast<float>(1.0 + 0.2 * std::sin(i / 3.0));
            // Samples 5, 22, 39 and 56 are marked invalid, which gives gaps in the lines.
            hist[i].accValid = i % 17 != 5;
        }
        // Last index 49 makes samples 0 to 49 the ones drawn, with sample 49 as the newest.
        wave->SetSamples(hist, 49);

        // L = 350: the speed readout is 350 x 80 at the top, with the temperature readout of the
        // same size below it.
        const int L = W - T - 10;
        kestrova::SetSpeedUnitText(L"km/h");
        auto* dig = new CSkinSpeedDig(dash, 11002, wxPoint(10, 0), wxSize(L, H / 5));
        dig->SetValue(85);
        auto* temp = new CSkinTemp(dash, 11013, wxPoint(10, H / 5), wxSize(L, H / 5));
        temp->SetUnitSuffix(L"\u2103");
        temp->SetValue(23);

        // Tyres: layout code 4 (ten icons), texts beside the gauge.
        const int X = 10, Y = 2 * (H / 5), w = L / 5, h = H / 5;
        // X = 10, Y = 160, w = 70 and h = 80. The outer columns at x = 10 and 290 span three rows,
        // and the inner columns at 80 and 220 fill the lower two.
        const wxPoint places[10] = {{X, Y},         {X + 4 * w, Y},     {X, Y + h},
                                    {X + 4 * w, Y + h}, {X + w, Y + h},     {X + 3 * w, Y + h},
                                    {X, Y + 2 * h}, {X + 4 * w, Y + 2 * h}, {X + w, Y + 2 * h},
                                    {X + 3 * w, Y + 2 * h}};
        for (int i = 0; i < 10; ++i) {
            auto* icon = new CSkinType(dash, 11026 + i, places[i], wxSize(w, h));
            // Six pictures, one for each state slot from 0 to 5.
            icon->SetBitmaps(1058, 1055, 1057, 1056, 1063, 1059);
            // Icon states run 0..5, then 0..3, so every picture appears.
            icon->SetState(i % 6);
        }
        // The area sits at x = 140, is 90 wide and 240 tall, and spans all three tyre rows between
        // the inner columns.
        auto* area = new CTireArea(dash, 11022, wxPoint(X + 2 * w - 10, Y), wxSize(w + 20, 3 * h));
        // Only state 1 gets a picture, and the area is then put into that state.
        area->LoadStateBitmap(1, 1052);
        area->SetState(1);

        // Below the dashboard: gauge pictures, tyre texts, the sliders.
        for (int s = 0; s < 3; ++s) {
            auto* pic = new CSkinSpeedPic(root, 11000, wxPoint(10 + s * 130, 440), wxSize(120, 120));
            pic->LoadBitmaps();
            // The three gauges show states 0, 1 and 2.
            pic->SetState(s);
        }
        // Records are number, pressure, temperature and state; they read as 27℃ / 31psi, -5℃ /
        // 220kpa and 0℃ / 0psi.
        const TyreRecord recs[3] = {{1, 31.9f, 27, 1}, {2, 220.4f, -5, 3}, {3, 0.f, 0, 0}};
        const wchar_t* pu[3] = {L"psi", L"kpa", L"psi"};
        for (int i = 0; i < 3; ++i) {
            auto* t = new CSkinTypeText(root, 11038 + i, wxPoint(420 + i * 80, 440), wxSize(70, 50));
            // The third text is drawn on a black fill.
            if (i == 2)
                t->SetFillColor(0);
            const auto lines = kestrova::TyreLines(recs[i], L"\u2103", pu[i]);
            t->SetLines(lines.first, lines.second);
        }
        auto* seek = new CSlideButton(root, 10011, wxPoint(10, 600), wxSize(600, 20));
        // Takes the bar picture, the thumb picture and the tip text.
        seek->Init(1018, 1017, "slider bar");
        // Init leaves the range at 1..100, as the UI test checks, so 0..100 is set here.
        seek->SetRange(0, 100);
        seek->SetPos(35);
        // The volume sliders sit on a panel that shows skin 1015.
        auto* bar = new BackPanel(root, wxPoint(620, 580), wxSize(300, 60), 1015);
        auto* vol = new CSlideVolumn(bar, 10012, wxPoint(20, 22), wxSize(85, 15));
        vol->Init(1020, 1019, 1021, "progress..");
        vol->SetRange(0, 100);
        vol->SetPos(60);
        // vol2 keeps whatever range Init gives it.
        auto* vol2 = new CSlideVolumn(bar, 10013, wxPoint(130, 15), wxSize(150, 30));
        vol2->Init(1020, 1019, 1021, "progress..");
        vol2->SetPos(25);

        frame->Show();
        // With an argument, the app closes itself after that many milliseconds; atoi reads a
        // non-number as 0.
        if (argc > 1) {
            // m_timer is a member, so it outlives OnInit and can still fire.
            m_timer.Bind(wxEVT_TIMER, [frame](wxTimerEvent&) { frame->Close(true); });
            m_timer.StartOnce(std::atoi(argv[1].utf8_str()));
        }
        return true;
    }

private:
    wxTimer m_timer;
};

wxIMPLEMENT_APP(DemoApp);
