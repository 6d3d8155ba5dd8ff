// One G-sensor sample of the main window's history, as the wave chart
// draws it: 60 bytes, little-endian, fixed layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// Broken-down UTC time in nine 32-bit fields (the C library's struct tm
// has more fields here, so it is not used for the record itself).
struct GSensorTime {
    int32_t tm_sec = 0;
    int32_t tm_min = 0;
    int32_t tm_hour = 0;
    int32_t tm_mday = 0;
    int32_t tm_mon = 0;    // 0..11
    int32_t tm_year = 0;   // years since 1900
    int32_t tm_wday = 0;
    int32_t tm_yday = 0;
    int32_t tm_isdst = 0;

    static GSensorTime FromTm(const std::tm& t);
    std::tm ToTm() const;
    // UTC seconds since 1970 of a time broken down by gmtime.
    static GSensorTime FromUtc(std::time_t t);
};

struct GSensorSample {
    float x = 0.f;             // g
    float y = 0.f;             // g
    float z = 0.f;             // g
    int32_t speed = 0;         // display unit (km/h or mile/h)
    float temperature = 0.f;   // display unit (Celsius or Fahrenheit)
    GSensorTime time;          // UTC
    uint8_t timeValid = 0;
    uint8_t accValid = 0;
    uint8_t speedValid = 0;
    uint8_t tempValid = 0;

    GSensorSample() = default;
};

// The main window keeps this many samples; index 0 is the oldest.
constexpr int kGSensorHistory = 60;

static_assert(sizeof(GSensorTime) == 36, "GSensorTime size");
static_assert(sizeof(GSensorSample) == 60, "GSensorSample size");
static_assert(offsetof(GSensorSample, x) == 0, "GSensorSample.x");
static_assert(offsetof(GSensorSample, y) == 4, "GSensorSample.y");
static_assert(offsetof(GSensorSample, z) == 8, "GSensorSample.z");
static_assert(offsetof(GSensorSample, speed) == 12, "GSensorSample.speed");
static_assert(offsetof(GSensorSample, temperature) == 16, "GSensorSample.temperature");
static_assert(offsetof(GSensorSample, time) == 20, "GSensorSample.time");
static_assert(offsetof(GSensorSample, timeValid) == 56, "GSensorSample.timeValid");
static_assert(offsetof(GSensorSample, accValid) == 57, "GSensorSample.accValid");
static_assert(offsetof(GSensorSample, speedValid) == 58, "GSensorSample.speedValid");
static_assert(offsetof(GSensorSample, tempValid) == 59, "GSensorSample.tempValid");
static_assert(sizeof(GSensorSample) * kGSensorHistory == 3600, "history size");
