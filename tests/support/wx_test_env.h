// What the window tests share: the toolkit for the whole run (under Xvfb),
// pumping the UI, synthetic mouse events, and message boxes answered by the
// test instead of a person.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/event.h>
#include <wx/log.h>
#include <wx/init.h>
#include <wx/utils.h>
#include <wx/window.h>

#include "cpu_rendering.h"
#include "message_box.h"

namespace wxtest {

// A failed toolkit check fails the test instead of opening a box nobody answers.
inline void FailOnWxAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                           const wxString& msg) {
    ADD_FAILURE() << "wx assert " << file << ":" << line << " " << func << ": " << cond << " " << msg;
}

struct WxEnvOptions {
    std::string program{};  // argv[0] for the toolkit
    // Installs a wxApp of our own and runs its OnInit/OnExit; otherwise
    // wxEntryStart makes the application object itself.
    bool ownApp = false;
    std::function<void()> onStart{};  // once the toolkit is up (language, skin folder, ...)
    std::function<void()> onStop{};   // before it goes down
};

// The toolkit, started once for the test program and ended after the last test.
class WxEnvironment : public ::testing::Environment {
public:
    explicit WxEnvironment(WxEnvOptions options) : options_(std::move(options)) {}

    void SetUp() override {
        argv_[0] = options_.program.data();
        kestrova::PreferCpuRendering();  // as the program starts the toolkit
        if (options_.ownApp) {
            wxSetAssertHandler(FailOnWxAssert);
            wxApp::SetInstance(new wxApp);
            started_ = wxEntryStart(argc_, argv_);
            ASSERT_TRUE(started_) << "no display";
            ASSERT_TRUE(wxTheApp->CallOnInit());
        } else {
            started_ = wxEntryStart(argc_, argv_);
            ASSERT_TRUE(started_);
            wxSetAssertHandler(FailOnWxAssert);
        }
        // The toolkit's own log goes to stderr: a message box of pending log
        // lines at exit would wait for a click that never comes.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        if (options_.onStart) options_.onStart();
    }

    void TearDown() override {
        if (!started_) return;
        if (options_.onStop) options_.onStop();
        if (options_.ownApp) wxTheApp->OnExit();
        wxEntryCleanup();
    }

private:
    WxEnvOptions options_;
    int argc_ = 1;
    char* argv_[2] = {nullptr, nullptr};
    bool started_ = false;
};

// Registers the toolkit environment for this test program.
inline ::testing::Environment* AddWxEnvironment(WxEnvOptions options) {
    return ::testing::AddGlobalTestEnvironment(new WxEnvironment(std::move(options)));
}

// Runs the UI until pred holds or ms have passed.
inline bool PumpUntil(const std::function<bool()>& pred, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        wxTheApp->Yield(true);
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    wxTheApp->Yield(true);
    return pred();
}

// Runs the UI for ms.
inline void Pump(int ms) {
    PumpUntil([] { return false; }, ms);
}

// Handles what is pending now, a few rounds deep.
inline void Pump() {
    for (int i = 0; i < 5; ++i)
        wxTheApp->Yield(true);
}

// Shows a top-level window and waits (boundedly) for its first paint, which
// comes after the X server mapped it, so no late map event undoes what the
// test does next.
inline void ShowAndWait(wxWindow* w) {
    bool painted = false;
    auto onPaint = [&painted](wxPaintEvent& e) {
        painted = true;
        e.Skip();
    };
    w->Bind(wxEVT_PAINT, onPaint);
    w->Show();
    for (int i = 0; i < 1000 && !painted; ++i) {
        wxTheApp->Yield(true);
        if (!painted)
            wxMilliSleep(2);
    }
    w->Unbind(wxEVT_PAINT, onPaint);
    Pump();
}

// A mouse event at (x, y) of w, handled as if the pointer did it.
inline void Mouse(wxWindow* w, wxEventType type, int x, int y, bool leftDown = false) {
    wxMouseEvent ev(type);
    ev.SetPosition(wxPoint(x, y));
    ev.SetEventObject(w);
    ev.SetId(w->GetId());
    ev.m_leftDown = leftDown;
    w->GetEventHandler()->ProcessEvent(ev);
}

// Answers every message box with OK and keeps its text. Boxes may come from
// worker threads, hence the lock; single-threaded tests may read `texts`.
class RecordingBoxes final : public kestrova::MessageBoxService {
public:
    int Show(const std::wstring& text, const std::wstring&, long) override {
        std::lock_guard<std::mutex> lk(m);
        texts.push_back(text);
        return wxOK;
    }
    std::vector<std::wstring> Texts() {
        std::lock_guard<std::mutex> lk(m);
        return texts;
    }
    void Clear() {
        std::lock_guard<std::mutex> lk(m);
        texts.clear();
    }
    std::mutex m;
    std::vector<std::wstring> texts;
};

}  // namespace wxtest
