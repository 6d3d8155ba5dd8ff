// What the tool dialog tests share: the toolkit for the run, pumping the UI,
// answering message boxes, and an index of the test's own making.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "find_play_dlg.h"
#include "language_table.h"

#include "../support/wx_test_env.h"

namespace toolstest {

// The toolkit for the run, in the language the dialogs' texts are checked in.
class WxEnvironment : public wxtest::WxEnvironment {
public:
    WxEnvironment()
        : wxtest::WxEnvironment({.program = "desktop_tools_test", .onStart = [] { kestrova::SetDefaultLanguage(); }}) {}
};

using wxtest::Pump;
using wxtest::PumpUntil;
using wxtest::RecordingBoxes;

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
        int waiting = 0;  // reads held at the gate now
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
        ++g->waiting;
        g->cv.wait(lk, [&] { return !g->closed; });
        --g->waiting;
    }
    int WaitingAtGate() {
        std::lock_guard<std::mutex> lk(gate->lock);
        return gate->waiting;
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

// The fields of a 128-byte quick-index unit (MakeQuickUnit lays them out).
struct QuickUnit {
    uint32_t timeUnit = 1;
    uint16_t speed = 0;
    uint16_t temperature = 20;
    int8_t ax = 0, ay = 0, az = 0;
    std::vector<std::pair<uint8_t, uint8_t>> tyres;  // pressure, temperature byte
    const char* lat = "2459.9952N";
    const char* lon = "12130.1625E";
    const char* alt = "0012.30";
};

inline std::vector<uint8_t> MakeQuickUnit(const QuickUnit& s) {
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
