#pragma once
// Units of the vehicle data as the windows show them, and the texts of the
// values with their units.
#include <cstdint>
#include <string>

namespace kestrova {

// 0 km/h, 1 mile/h.
std::wstring GetSpeedUnitText(int unit);
double KmhToUnit(int unit, double kmh);
double UnitToKmh(int unit, double value);
// 0 Celsius, 1 Fahrenheit.
std::wstring GetTemperatureUnitText(int unit);
double CelsiusToUnit(int unit, double celsius);
double UnitToCelsius(int unit, double value);
// 1 kPa, any other value psi.
std::wstring GetPressureUnitText(int unit);
// Rounds halves away from zero.
double RoundHalfAway(double x);
// RoundHalfAway as an int: NaN gives 0, values beyond the int range stop
// at its ends (the values come from recordings).
int RoundHalfAwayToInt(double x);
// A raw G-sensor value (signed byte of the recording) in g: raw x 2 / 127.
float GSensorRawToG(int32_t raw);
// The tyre layout code of a frame: 4 for 10 tyres, 3 for 8, 2 for 6, 1 for
// 4, else the frame's own code.
int TyreLayoutCode(int count, int frameCode);
// The altitude text in feet: the first 7 characters read as metres, times
// 3.28084 in single precision, "%5.0f". Locale-independent.
std::string AltitudeInFeet(const char* altitude);

// The label texts of the record display.
std::wstring SpeedLabelText(int value, const std::wstring& unit);      // "%d %s"
std::wstring TemperatureLabelText(int value, const std::wstring& unit);  // "%d %s"
std::wstring VoltageLabelText(float value);                             // "%2.1fV"

}  // namespace kestrova
