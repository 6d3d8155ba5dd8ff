/*
 * Converts speed and temperature between base and display units, rounds and scales recorded
 * values, and formats the label texts. Each unit function treats code 1 as the alternate unit and
 * every other code as the base unit. An unknown code therefore shows km/h, Celsius or psi.
 */
#include "vehicle_units.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "text_helpers.h"

namespace kestrova {

std::wstring GetSpeedUnitText(int unit) { return unit == 1 ? L"mile/h" : L"km/h"; }
// With unit 1, 100 km/h shows as 62.2 mile/h.
double KmhToUnit(int unit, double kmh) { return unit == 1 ? kmh * 0.622 : kmh; }
double UnitToKmh(int unit, double value) { return unit == 1 ? value * 1.608 : value; }
std::wstring GetTemperatureUnitText(int unit) { return unit == 1 ? L"\u2109" : L"\u2103"; }
// With unit 1, 100 °C gives 212 °F, and UnitToCelsius turns 212 back into 100.
double CelsiusToUnit(int unit, double celsius) { return unit == 1 ? celsius * 9 / 5 + 32 : celsius; }
double UnitToCelsius(int unit, double value) { return unit == 1 ? (value - 32) * 5 / 9 : value; }
std::wstring GetPressureUnitText(int unit) { return unit == 1 ? L"kpa" : L"psi"; }

// 2.5 gives 3 and -2.5 gives -3, where floor(x + 0.5) alone would give -2.
double RoundHalfAway(double x) { return x < 0 ? std::ceil(x - 0.5) : std::floor(x + 0.5); }

int RoundHalfAwayToInt(double x) {
    if (std::isnan(x)) return 0;
    const double r = RoundHalfAway(x);
    // The rounded double is compared with the int ends before the cast, so the conversion never
    // goes out of range; 1e12 gives INT_MAX.
    if (r <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (r >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(r);
}

// 127 gives 2.0 g and -64 gives about -1.008 g.
float GSensorRawToG(int32_t raw) { return static_cast<float>(raw) * 2.0f / 127.0f; }

int TyreLayoutCode(int count, int frameCode) {
    switch (count) {
    case 10: return 4;
    case 8: return 3;
    case 6: return 2;
    case 4: return 1;
    default: return frameCode;
    }
}

std::string AltitudeInFeet(const char* altitude) {
    // The leading number of the 7 characters, as atof reads it, but in the C
    // locale whatever the program's locale is.
    char field[8] = {};
    if (altitude) std::memcpy(field, altitude, strnlen(altitude, 7));
    // from_chars accepts neither leading whitespace nor '+', so both are skipped here as atof
    // would skip them; an unreadable number counts as 0 metres. For example, "  123.4" is about
    // 404.86 feet and prints as "  405".
    const char* p = field;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    if (*p == '+') ++p;
    double metres = 0;
    const auto res = std::from_chars(p, field + std::strlen(field), metres);
    if (res.ec != std::errc()) metres = 0;
    const float feet = static_cast<float>(metres) * 3.28084f;
    char out[64];
    std::snprintf(out, sizeof out, "%5.0f", static_cast<double>(feet));
    return out;
}

std::wstring SpeedLabelText(int value, const std::wstring& unit) { return std::to_wstring(value) + L" " + unit; }
std::wstring TemperatureLabelText(int value, const std::wstring& unit) {
    return std::to_wstring(value) + L" " + unit;
}
std::wstring VoltageLabelText(float value) {
    char text[64];
    // 12.34 prints as "12.3V".
    std::snprintf(text, sizeof text, "%2.1fV", static_cast<double>(value));
    return Utf8ToWide(text);
}

}  // namespace kestrova
