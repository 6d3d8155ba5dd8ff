/*
 * Builds ten command buttons from kPlayBarButtons, two volume buttons and a volume slider, places
 * them with PlayBarLayout on every resize, and turns each command click into an
 * EVT_PLAYBAR_MESSAGE event queued to the target handler. The two volume buttons act in place
 * through the playback library and post nothing. The copy of the playback state is read only by
 * PlaceControls, so a SetUiState call changes the play picture at the next layout.
 */
#include "play_bar_dlg.h"

#include <wx/app.h>
#include <wx/dcbuffer.h>

#include "library_binding.h"
#include "message_box.h"

namespace kestrova {

wxDEFINE_EVENT(EVT_PLAYBAR_MESSAGE, wxCommandEvent);

// The rows are in tooltip order. The index of each row is also the index of its button in
// m_buttons, which Button relies on. IDC_PB_STEPB posts WM_STEP_FORWARD and IDC_PB_STEPF posts
// WM_STEP_BACKWARD.
const std::array<PlayBarButtonDef, 10> kPlayBarButtons = {{
    {IDC_PB_BACK, 1024, StrId::IDS_STRING223, WM_FAST_BACKWARD},
    {IDC_PB_CAM, 1025, StrId::IDS_STRING227, WM_PLAYBAR_SNAPSHOT},
    {IDC_PB_CNT, 1026, StrId::IDS_STRING226, WM_OPEN_EXPORT_DIALOG},
    {IDC_PB_FOWARD, 1027, StrId::IDS_STRING224, WM_FAST_FORWARD},
    {IDC_PB_PLAY, kPlayBarPlayPicture, StrId::IDS_STRING219, WM_PLAY_PAUSE},
    {IDC_PB_SPLIT, 1029, StrId::IDS_STRING273, WM_SPLIT_SCREEN},
    {IDC_PB_STEPB, 1031, StrId::IDS_STRING222, WM_STEP_FORWARD},
    {IDC_PB_STEPF, 1030, StrId::IDS_STRING221, WM_STEP_BACKWARD},
    {IDC_PB_STOP, 1032, StrId::IDS_STRING225, WM_PLAY_STOP},
    {IDC_PB_PAUSE, kPlayBarPausePicture, StrId::IDS_STRING220, WM_PLAYBAR_PAUSE},
}};

// A linear search of the ten rows. A result of 0 tells OnButton that the click is not a play bar
// command.
int PlayBarMessageFor(int id) {
    for (const PlayBarButtonDef& b : kPlayBarButtons)
        if (b.id == id) return b.message;
    return 0;
}

// The step is (width - 155) / 9 in integer division. Stop, step back, fast back and play take the
// first four slots; pause sits on play's x with zero size, and the other five buttons follow. The
// volume group then takes 35 + 85 pixels. For width 1000: step 93, stop 0, play 279, export 744,
// volume-off 837, slider 872, full 957.
PlayBarGeometry PlayBarLayout(int clientWidth, int playbackState) {
    PlayBarGeometry g;
    g.step = (clientWidth - 155) / 9;
    const int step = g.step;
    int x = 0;
    g.stop = {x, 5, 150, 150};
    x += step;
    g.stepBackward = {x, 3, 150, 150};
    x += step;
    g.fastBackward = {x, 3, 150, 150};
    x += step;
    g.play = {x, 3, 150, 150};
    g.pause = {x, 3, 0, 0};
    // Playback states 2 and 4 put the pause picture on the play button; every other state puts the
    // play picture there.
    g.playBitmap = playbackState == 2 || playbackState == 4 ? kPlayBarPausePicture : kPlayBarPlayPicture;
    x += step;
    wxRect* rest[] = {&g.fastForward, &g.stepForward, &g.camera, &g.split, &g.exportBtn};
    for (wxRect* r : rest) {
        *r = {x, 3, 150, 150};
        x += step;
    }
    g.volumeOff = {x, 27, 200, 150};
    x += 35;
    g.volume = {x, 32, 85, 15};
    x += 85;
    g.volumeFull = {x, 27, 200, 150};
    return g;
}

}  // namespace kestrova

using namespace kestrova;

CPlayBarDlg::CPlayBarDlg(wxWindow* parent, wxEvtHandler* target)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(0, 0), wxNO_BORDER), m_target(target) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(*wxBLACK);

    m_nPlaybackState = 0;
    for (size_t i = 0; i < kPlayBarButtons.size(); ++i)
        m_buttons[i] = new CSkinButton(this, kPlayBarButtons[i].id, wxDefaultPosition, wxSize(0, 0));
    m_btnVoice1 = new CSkinButton(this, IDC_PB_VOICE1, wxDefaultPosition, wxSize(0, 0));
    m_btnVoice2 = new CSkinButton(this, IDC_PB_VOICE2, wxDefaultPosition, wxSize(0, 0));
    m_volume = new CSlideVolumn(this, IDC_PB_VOLUME, wxDefaultPosition, wxSize(0, 0));
    // Without a target the slider gets no message handler; PostToMain instead falls back to the
    // app's top window.
    if (m_target) m_volume->SetMessageTarget(m_target);

    // Tooltips: the command buttons from the string table, then the volume
    // controls.
    RefreshToolTips();
    m_btnVoice2->SetToolTip(wxString(Lang(StrId::IDS_STRING229)));
    m_btnVoice1->SetToolTip(wxString(Lang(StrId::IDS_STRING228)));
    m_volume->SetToolTip(wxString(Lang(StrId::IDS_STRING230)));

    // Bitmaps are loaded in this order, and a button that is already loaded is skipped. The inner
    // loop finds each id's skin number in the table.
    static constexpr int kLoadOrder[] = {IDC_PB_STOP, IDC_PB_STEPF, IDC_PB_BACK, IDC_PB_PLAY, IDC_PB_PAUSE,
                                         IDC_PB_FOWARD, IDC_PB_STEPB, IDC_PB_CAM, IDC_PB_SPLIT, IDC_PB_CNT};
    for (int id : kLoadOrder) {
        CSkinButton* b = Button(id);
        if (b->IsLoaded()) continue;
        for (const PlayBarButtonDef& d : kPlayBarButtons)
            if (d.id == id) b->LoadBitmap(d.bitmap);
    }
    m_volume->Init(kVolumeLeft, kVolumeRight, kVolumeThumb, wxS("progress.."));
    m_volume->SetRange(0, 100);
    m_volume->SetSize(510, 32, 85, 15);
    if (!m_btnVoice1->IsLoaded()) m_btnVoice1->LoadBitmap(1022);
    if (!m_btnVoice2->IsLoaded()) m_btnVoice2->LoadBitmap(1023);
    // The pause button stays hidden; the play button swaps between the play and pause pictures
    // instead.
    Button(IDC_PB_PAUSE)->Hide();

    Bind(wxEVT_SIZE, &CPlayBarDlg::OnSize, this);
    Bind(wxEVT_PAINT, &CPlayBarDlg::OnPaint, this);
    Bind(wxEVT_BUTTON, &CPlayBarDlg::OnButton, this);
}

CPlayBarDlg::~CPlayBarDlg() = default;

// The colour at the picture's centre becomes the panel's background, which the buttons'
// see-through corners show. For a 800 x 60 picture that is pixel (400, 30). The panel is repainted
// whether or not the load worked.
bool CPlayBarDlg::LoadBackground(int number) {
    const bool ok = m_bmpBack.LoadBitmap(number);
    if (ok) {
        // The buttons' see-through corners show the parent's colour: the
        // picture's own, not a black box around each button.
        const wxImage& img = m_bmpBack.GetImage();
        const int cx = img.GetWidth() / 2, cy = img.GetHeight() / 2;
        SetBackgroundColour(wxColour(img.GetRed(cx, cy), img.GetGreen(cx, cy), img.GetBlue(cx, cy)));
        for (wxWindow* child : GetChildren()) child->Refresh();
    }
    Refresh();
    return ok;
}

// The slider's id and unknown ids give null; the callers here pass only ids from the table or the
// two volume ids.
CSkinButton* CPlayBarDlg::Button(int id) const {
    for (size_t i = 0; i < kPlayBarButtons.size(); ++i)
        if (kPlayBarButtons[i].id == id) return m_buttons[i];
    if (id == IDC_PB_VOICE1) return m_btnVoice1;
    if (id == IDC_PB_VOICE2) return m_btnVoice2;
    return nullptr;
}

void CPlayBarDlg::OnPaint(wxPaintEvent&) {
    // A buffered DC keeps the backdrop from flickering; only the update region's bounding box is
    // redrawn.
    wxAutoBufferedPaintDC dc(this);
    m_bmpBack.DrawBackdrop(dc, GetClientSize(), GetUpdateRegion().GetBox());
}

void CPlayBarDlg::OnSize(wxSizeEvent& e) {
    e.Skip();
    PlaceControls();
}

void CPlayBarDlg::LoadPlayPicture(int number) {
    CSkinButton* play = Button(IDC_PB_PLAY);
    // The old bitmap is deleted before loading, and m_bPausePicture records which picture is now
    // shown. PlaceControls calls this on every resize.
    play->DeleteBitmap();
    play->LoadBitmap(number);
    m_bPausePicture = number == kPlayBarPausePicture;
    play->Refresh(true);
}

void CPlayBarDlg::SetPausePicture(bool pause) {
    LoadPlayPicture(pause ? kPlayBarPausePicture : kPlayBarPlayPicture);
}

void CPlayBarDlg::PlaceControls() {
    // Until the constructor has loaded the stop button's bitmap, size events place nothing.
    if (!Button(IDC_PB_STOP)->IsLoaded()) return;
    const PlayBarGeometry g = PlayBarLayout(GetClientSize().x, m_nPlaybackState);
    auto place = [](wxWindow* w, const wxRect& r) {
        w->SetSize(r.x, r.y, r.width, r.height, wxSIZE_ALLOW_MINUS_ONE);
        w->Refresh();
    };
    place(Button(IDC_PB_STOP), g.stop);
    place(Button(IDC_PB_STEPF), g.stepBackward);
    place(Button(IDC_PB_BACK), g.fastBackward);
    place(Button(IDC_PB_PLAY), g.play);
    place(Button(IDC_PB_PAUSE), g.pause);
    Button(IDC_PB_PAUSE)->Hide();
    LoadPlayPicture(g.playBitmap);
    place(Button(IDC_PB_FOWARD), g.fastForward);
    place(Button(IDC_PB_STEPB), g.stepForward);
    place(Button(IDC_PB_CAM), g.camera);
    place(Button(IDC_PB_SPLIT), g.split);
    place(Button(IDC_PB_CNT), g.exportBtn);
    place(m_btnVoice1, g.volumeOff);
    // The slider is set up again with the same skins and range on every layout, before it is
    // placed.
    m_volume->Init(kVolumeLeft, kVolumeRight, kVolumeThumb, wxS("progress.."));
    m_volume->SetRange(0, 100);
    place(m_volume, g.volume);
    place(m_btnVoice2, g.volumeFull);
}

void CPlayBarDlg::PostToMain(int message) {
    wxEvtHandler* target = m_target;
    // QueueEvent takes ownership of the heap event and delivers it later, so the main window
    // handles the message after OnButton has returned.
    if (!target && wxTheApp) target = wxTheApp->GetTopWindow();
    if (!target) return;
    auto* ev = new wxCommandEvent(EVT_PLAYBAR_MESSAGE, GetId());
    ev->SetInt(message);
    ev->SetExtraLong(GetId());
    ev->SetEventObject(this);
    target->QueueEvent(ev);
}

void CPlayBarDlg::OnButton(wxCommandEvent& e) {
    const int id = e.GetId();
    switch (id) {
    case IDC_PB_VOICE1:
        // The volume buttons set the library volume and move the slider to match; they post
        // nothing.
        lib::zSetVoiceVolume(0);
        m_volume->SetPos(0);
        return;
    case IDC_PB_VOICE2:
        lib::zSetVoiceVolume(100);
        m_volume->SetPos(100);
        return;
    case IDC_PB_CAM:
        // The camera button stays highlighted until ShowSnapshotResult clears the flag.
        Button(IDC_PB_CAM)->SetHover(true);
        break;
    default:
        break;
    }
    const int message = PlayBarMessageFor(id);
    if (message == 0) {
        // Skip lets the click travel on to the parent.
        e.Skip();  // not one of ours
        return;
    }
    PostToMain(message);
}

void CPlayBarDlg::SetVolumePosition(int position) { m_volume->SetPos(position); }
int CPlayBarDlg::GetVolumePosition() const { return m_volume->GetPos(); }

void CPlayBarDlg::ShowSnapshotResult(int result) {
    if (result == 0) MessageBoxes().Show(L"screen capture fail", kMessageBoxCaption, wxOK);
    else if (result == 1) MessageBoxes().Show(L"screen capture ok", kMessageBoxCaption, wxOK);
    Button(IDC_PB_CAM)->SetHover(false);
}

void CPlayBarDlg::RefreshToolTips() {
    // The texts are read from Lang again, so a language change made since the constructor shows
    // up.
    for (size_t i = 0; i < kPlayBarButtons.size(); ++i)
        m_buttons[i]->SetToolTip(wxString(Lang(kPlayBarButtons[i].tip)));
}
