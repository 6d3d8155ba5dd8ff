// What the tool dialog tests share: the toolkit for the run, pumping the UI,
// answering message boxes, and an index of the test's own making.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>

#include "find_play_dlg.h"
#include "language_table.h"
#include "message_box.h"

namespace toolstest {

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char arg0[] = "desktop_tools_test";
        static char* argv[] = {arg0, nullptr};
        ok_ = wxEntryStart(argc, argv);
        ASSERT_TRUE(ok_);
        wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                              const wxString& msg) {
            ADD_FAILURE() << "wx assert " << file << ":" << line << " " << func << ": " << cond << " " << msg;
        });
        kestrova::SetDefaultLanguage();
    }
    void TearDown() override {
        if (ok_) wxEntryCleanup();
    }

private:
    bool ok_ = false;
};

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

inline void Pump(int ms) {
    PumpUntil([] { return false; }, ms);
}

class RecordingBoxes final : public kestrova::MessageBoxService {
public:
    int Show(const std::wstring& text, const std::wstring&, long) override {
        std::lock_guard<std::mutex> lk(m);
        texts.push_back(text);
        return 0x0004;  // wxOK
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

// An index of the test's own making, answered as the library would.
struct FakeIndex {
    int32_t type = 1;
    bool timeHeaderOk = true;
    idxHd time{kIndexMagic, 0, 0, 0};
    std::map<uint32_t, idxData> timeUnits;
    idxHd event{kIndexMagic, 0, 0, 0};
    std::map<uint32_t, idxData> eventUnits;
    uint32_t quickFirst = 0, quickLast = 0;
    bool haveQuick = true;
    std::map<uint32_t, std::vector<uint8_t>> quickUnits;
    // A unit read waits while the gate is closed (a list thread kept busy).
    struct GateState {
        std::mutex lock;
        std::condition_variable cv;
        bool closed = false;
    };
    std::shared_ptr<GateState> gate = std::make_shared<GateState>();

    void CloseGate() {
        std::lock_guard<std::mutex> lk(gate->lock);
        gate->closed = true;
    }
    void OpenGate() {
        {
            std::lock_guard<std::mutex> lk(gate->lock);
            gate->closed = false;
        }
        gate->cv.notify_all();
    }
    void Gate() {
        std::shared_ptr<GateState> g = gate;
        std::unique_lock<std::mutex> lk(g->lock);
        g->cv.wait(lk, [&] { return !g->closed; });
    }

    kestrova::IndexQueries Queries() {
        kestrova::IndexQueries q;
        q.openedType = [this] { return type; };
        q.timeHeader = [this](idxHd* h) {
            if (!timeHeaderOk) return false;
            *h = time;
            return true;
        };
        q.timeUnit = [this](uint32_t n, idxData* d) {
            Gate();
            auto it = timeUnits.find(n);
            if (it == timeUnits.end()) return false;
            *d = it->second;
            return true;
        };
        q.eventHeader = [this](idxHd* h) {
            *h = event;
            return true;
        };
        q.eventUnit = [this](uint32_t n, idxData* d) {
            auto it = eventUnits.find(n);
            if (it == eventUnits.end()) return false;
            *d = it->second;
            return true;
        };
        q.quickHeader = [this](uint8_t* h) {
            if (!haveQuick) return false;
            std::memset(h, 0, 128);
            std::memcpy(h + 4, &quickFirst, 4);
            std::memcpy(h + 8, &quickLast, 4);
            return true;
        };
        q.quickUnit = [this](uint32_t n, uint8_t* u) {
            auto it = quickUnits.find(n);
            if (it == quickUnits.end()) return false;
            std::memcpy(u, it->second.data(), 128);
            return true;
        };
        return q;
    }
};

// A 128-byte quick unit.
struct QuickSpec {
    uint32_t timeUnit = 1;
    uint16_t speed = 0;
    uint16_t temperature = 20;
    int8_t ax = 0, ay = 0, az = 0;
    std::vector<std::pair<uint8_t, uint8_t>> tyres;  // pressure, temperature byte
    const char* lat = "2459.9952N";
    const char* lon = "12130.1625E";
    const char* alt = "0012.30";
};

inline std::vector<uint8_t> MakeQuickUnit(const QuickSpec& s) {
    std::vector<uint8_t> u(128, 0);
    std::memcpy(u.data(), &s.timeUnit, 4);
    std::memcpy(u.data() + 4, &s.speed, 2);
    std::memcpy(u.data() + 6, &s.temperature, 2);
    u[8] = static_cast<uint8_t>(s.ax);
    u[9] = static_cast<uint8_t>(s.ay);
    u[10] = static_cast<uint8_t>(s.az);
    u[12] = static_cast<uint8_t>(s.tyres.size());
    for (size_t i = 0; i < s.tyres.size() && 17 + 2 * i < 128; ++i) {
        u[16 + 2 * i] = s.tyres[i].first;
        u[17 + 2 * i] = s.tyres[i].second;
    }
    std::memcpy(u.data() + 84, s.lat, std::min<size_t>(10, std::strlen(s.lat)));
    std::memcpy(u.data() + 96, s.lon, std::min<size_t>(11, std::strlen(s.lon)));
    std::memcpy(u.data() + 108, s.alt, std::min<size_t>(7, std::strlen(s.alt)));
    return u;
}

}  // namespace toolstest
