#pragma once
// What the find dialog reads of the open recording's indexes: the rows of its
// time, event and quick index lists and the threshold searches over the quick
// index, apart from any window so that tests and threads use them alone.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <kestrova/index_format.h>

namespace kestrova {

// Where the tool dialogs read the indexes of the open recording: the playback
// library's queries unless a test gives others. Each may be called from any
// thread.
struct IndexQueries {
    std::function<int32_t()> openedType;
    std::function<bool(idxHd*)> timeHeader;
    std::function<bool(uint32_t, idxData*)> timeUnit;
    std::function<bool(idxHd*)> eventHeader;
    std::function<bool(uint32_t, idxData*)> eventUnit;
    std::function<bool(uint8_t*)> quickHeader;             // 128 bytes
    std::function<bool(uint32_t, uint8_t*)> quickUnit;     // 128 bytes
    static IndexQueries Library();
};

// The main window's seek request: mode 0 seeks and plays, 1 seeks when play
// next starts; the position is a decimal GOP offset.
using SeekRequest = std::function<void(int mode, const std::wstring& position)>;

// ---- the quick index unit as this dialog reads it ----------------------------
struct QuickIndexUnit {
    uint32_t timeUnit = 0;
    uint16_t speed = 0;        // km/h
    int temperature = 0;       // Celsius (stored value above 127 means value - 256)
    int8_t accel[3] = {};      // g = 2 * value / 127
    int tyreCount = 0;         // as stored
    struct Tyre {
        uint8_t pressure = 0;  // PSI
        uint8_t temperature = 0;  // Celsius + 40; above 185 invalid
    };
    std::vector<Tyre> tyres;   // at most 56: never past the 128 bytes
    char latitude[10] = {};
    char longitude[11] = {};
    char altitude[7] = {};
};
QuickIndexUnit ParseQuickIndexUnit(const uint8_t* unit128);
// First and last unit of a quick index header (u32 at 4 and 8).
void QuickHeaderUnits(const uint8_t* header128, uint32_t* first, uint32_t* last);

// ---- list rows -------------------------------------------------------------------
using FindRow = std::vector<std::wstring>;

// "%04d/%02d/%02d %02d:%02d:%02d" of a UTC time.
std::wstring RowTimeText(uint32_t seconds);

// The rows of the time list (thinned to about one an hour plus every unit
// with an event) and of the event list. `stop` (optional) ends the walk early.
std::vector<FindRow> BuildTimeRows(const IndexQueries& q, const std::atomic<bool>* stop = nullptr);
std::vector<FindRow> BuildEventRows(const IndexQueries& q, const std::atomic<bool>* stop = nullptr);

// The threshold searches by their buttons' ids.
enum FindSearch : int {
    kSearchSpeed = 14014,
    kSearchGSensor = 14018,
    kSearchTemperature = 14022,
    kSearchTyreTemperature = 14027,
    kSearchPressureAbove = 14031,
    kSearchPressureBelow = 14035,
    kSearchPosition = 14046,
};
struct SearchValues {
    int search = 0;            // a FindSearch
    double threshold = 0;      // as entered, in the display unit
    double latitude = 0, longitude = 0, latitudeTolerance = 0, longitudeTolerance = 0;
};
struct UnitSettings {
    int speedUnit = 0;         // 0 km/h, 1 mile/h
    int temperatureUnit = 0;   // 0 Celsius, 1 Fahrenheit
};
bool QuickUnitMatches(const QuickIndexUnit& u, const SearchValues& v, const UnitSettings& units);
FindRow QuickIndexRow(const QuickIndexUnit& u, const IndexQueries& q, const idxHd* timeHeader,
                      const UnitSettings& units);
// The rows of a search over the quick index; false when the time index header
// cannot be read (no rows then).
bool RunQuickSearch(const IndexQueries& q, const SearchValues& v, const UnitSettings& units,
                    std::vector<FindRow>* rows, const std::atomic<bool>* stop = nullptr);
// A text as a whole number or a decimal number; false when it is none.
bool ReadWholeNumber(const std::wstring& text, double* out);
bool ReadDecimalNumber(const std::wstring& text, double* out);

// Epoch seconds of a calendar time taken as UTC (the inverse of gmtime).
int64_t UtcToEpoch(int year, int month, int day, int hour, int minute, int second);

}  // namespace kestrova
