// Stand-in for the playback library with indexes the test sets: quick unit n
// belongs to time unit n + kTimeUnitShift, time unit u lies at GOP offset
// kOffsetBase + u * 0x1000. Commands are recorded instead of run.
#define DUNMORO_BUILDING
#include <kestrova/dunmoro_api.h>

#include <cstring>
#include <mutex>
#include <vector>

// Gives the test controls below C names and default visibility, so they are exported from the
// shared object alongside the DUNMORO_EXPORT functions.
#define FAKE_VISIBLE extern "C" __attribute__((visibility("default")))

namespace {

// zTellQuickInxUnit reports quick unit n as naming time unit n + 100; for example, quick unit 12
// names time unit 112.
constexpr uint32_t kTimeUnitShift = 100;
// The offset base lies above 32 bits, so time unit 3 sits at 0x100003000, a value that fits only
// in 64 bits.
constexpr uint64_t kOffsetBase = 0x100000000ull;

// Holds one recorded zPlayMSG call, with p1 widened from uintptr_t to 64 bits.
struct Command {
    uint32_t command;
    uint64_t p1;
    uint32_t p2, p3;
};

// Every setter, reader and export below takes this lock before it touches any of the globals in
// this namespace.
std::mutex g_lock;
// This flag is false by default, so both quick index exports fail until FakeMapSetIndexes turns it
// on.
bool g_hasQuick = false;
uint32_t g_quickFirst = 0, g_quickLast = 0, g_timeFirst = 0, g_timeLast = 0;
// The total starts with all bits set and keeps that value until FakeMapSetTotal changes it.
uint64_t g_total = ~0ull;
std::vector<Command> g_commands;
// Counts calls to the time and quick index exports, including quick calls that fail; the event
// index exports are not counted.
int g_indexQueries = 0;

// Writes v in host byte order at byte offset `at`; memcpy is used so the offset needs no
// alignment.
void PutU32(void* out, size_t at, uint32_t v) { std::memcpy(static_cast<char*>(out) + at, &v, 4); }

}  // namespace

// Replaces all the index bounds and the quick flag at once, but leaves the recorded commands and
// the query count as they are.
FAKE_VISIBLE void FakeMapSetIndexes(int hasQuick, uint32_t quickFirst, uint32_t quickLast, uint32_t timeFirst,
                                    uint32_t timeLast) {
    std::lock_guard<std::mutex> l(g_lock);
    g_hasQuick = hasQuick != 0;
    g_quickFirst = quickFirst;
    g_quickLast = quickLast;
    g_timeFirst = timeFirst;
    g_timeLast = timeLast;
}
FAKE_VISIBLE void FakeMapSetTotal(uint64_t total) {
    std::lock_guard<std::mutex> l(g_lock);
    g_total = total;
}
// Clears only what the fake records; the index bounds and the total set earlier stay in place.
FAKE_VISIBLE void FakeMapReset() {
    std::lock_guard<std::mutex> l(g_lock);
    g_commands.clear();
    g_indexQueries = 0;
}
FAKE_VISIBLE int FakeMapCommandCount() {
    std::lock_guard<std::mutex> l(g_lock);
    return static_cast<int>(g_commands.size());
}
// Command i as four words: command, p1, p2, p3 (false when there is none).
FAKE_VISIBLE bool FakeMapCommand(int i, uint32_t* command, uint64_t* p1, uint32_t* p2, uint32_t* p3) {
    std::lock_guard<std::mutex> l(g_lock);
    // A negative index or one past the end returns false and leaves all four outputs unwritten.
    if (i < 0 || static_cast<size_t>(i) >= g_commands.size()) return false;
    *command = g_commands[i].command;
    *p1 = g_commands[i].p1;
    *p2 = g_commands[i].p2;
    *p3 = g_commands[i].p3;
    return true;
}
FAKE_VISIBLE int FakeMapIndexQueries() {
    std::lock_guard<std::mutex> l(g_lock);
    return g_indexQueries;
}

DUNMORO_EXPORT void DunmoroInfo(char* version, char* buildTime, char* buildDate) {
    std::strcpy(version, "fake");
    std::strcpy(buildTime, "00:00:00");
    std::strcpy(buildDate, "Jan 1 2000");
}
DUNMORO_EXPORT bool zInit(DunmoroWindow, cbStatus, cbFrameInfo, cbDevice, cbReserved, cbExtract, cbMessage) {
    return true;
}
DUNMORO_EXPORT bool zRelease() { return true; }
DUNMORO_EXPORT bool zOpen(int32_t, const char*, const char*, uint32_t, uint32_t) { return true; }
DUNMORO_EXPORT int32_t zTellStatusType() { return 0; }
DUNMORO_EXPORT int32_t zTellOpenedType() { return 1; }
DUNMORO_EXPORT uint32_t zTellGopVersion() { return 4; }
// Records the call in order and always reports success; the text argument is ignored.
DUNMORO_EXPORT bool zPlayMSG(uint32_t command, uintptr_t p1, uint32_t p2, uint32_t p3, const char*) {
    std::lock_guard<std::mutex> l(g_lock);
    g_commands.push_back({command, static_cast<uint64_t>(p1), p2, p3});
    return true;
}
DUNMORO_EXPORT uint32_t zTellScreenNum() { return 4; }
DUNMORO_EXPORT uint32_t zTellSampleRate() { return 8000; }
DUNMORO_EXPORT uint32_t zTellSampleBits() { return 16; }
DUNMORO_EXPORT int32_t zTellFullScreenIdx() { return 0; }
DUNMORO_EXPORT bool zSetFullScreen(int32_t) { return true; }
DUNMORO_EXPORT int32_t zTellDivStatus() { return 0; }
DUNMORO_EXPORT bool zSetDivStatus(int32_t) { return true; }
DUNMORO_EXPORT uint32_t zTellCarId(char* out) {
    out[0] = 0;
    return 0;
}
DUNMORO_EXPORT bool zOpenVoice() { return true; }
DUNMORO_EXPORT bool zCloseVoice() { return true; }
DUNMORO_EXPORT bool zSetVoiceVolume(int32_t) { return true; }
DUNMORO_EXPORT bool zTellVoiceVolume(int32_t* v) {
    *v = 50;
    return true;
}
DUNMORO_EXPORT uint64_t zTellp() { return 0; }
DUNMORO_EXPORT uint64_t zTellTotalLen() {
    std::lock_guard<std::mutex> l(g_lock);
    return g_total;
}
DUNMORO_EXPORT uint32_t zTellBegTime() { return 0; }
DUNMORO_EXPORT uint32_t zTellEndTime() { return 0; }
DUNMORO_EXPORT int32_t zStartExtract(uint32_t, uint32_t, uint32_t, uint32_t) { return -1; }
DUNMORO_EXPORT int32_t zStopExtract() { return 0; }
// Always succeeds, filling the header from the current time bounds and counting one query.
DUNMORO_EXPORT bool zTellTimeInxHd(idxHd* out) {
    std::lock_guard<std::mutex> l(g_lock);
    ++g_indexQueries;
    *out = idxHd{kIndexMagic, g_timeFirst, g_timeLast, 0};
    return true;
}
// Succeeds for any unit, with no check against the bounds; unit 112 gives 0x100000000 + 0x70000 =
// 0x100070000.
DUNMORO_EXPORT bool zTellTimeInxUnit(uint32_t unit, idxData* out) {
    std::lock_guard<std::mutex> l(g_lock);
    ++g_indexQueries;
    *out = idxData{1000000 + unit, 0, kOffsetBase + uint64_t{unit} * 0x1000};
    return true;
}
DUNMORO_EXPORT bool zTellEvtInxHd(idxHd*) { return false; }
DUNMORO_EXPORT bool zTellEvtInxUnit(uint32_t, idxData*) { return false; }
// Counts the query before checking the flag; on success it zeroes 128 bytes of out and then writes
// the first unit at byte 4 and the last at byte 8.
DUNMORO_EXPORT bool zTellQuickInxHd(void* out) {
    std::lock_guard<std::mutex> l(g_lock);
    ++g_indexQueries;
    if (!g_hasQuick) return false;
    std::memset(out, 0, 128);
    PutU32(out, 4, g_quickFirst);
    PutU32(out, 8, g_quickLast);
    return true;
}
// Writes the named time unit in the first 4 bytes of a zeroed 128-byte buffer; the unit is not
// checked against the quick bounds.
DUNMORO_EXPORT bool zTellQuickInxUnit(uint32_t unit, void* out) {
    std::lock_guard<std::mutex> l(g_lock);
    ++g_indexQueries;
    if (!g_hasQuick) return false;
    std::memset(out, 0, 128);
    PutU32(out, 0, unit + kTimeUnitShift);
    return true;
}
DUNMORO_EXPORT bool zSetRecord(const char*, uint8_t) { return true; }
DUNMORO_EXPORT bool zSetAudioType(uint32_t) { return true; }
DUNMORO_EXPORT bool zGetGPSData(uint32_t, uint32_t, void*, void*) { return false; }
DUNMORO_EXPORT uint32_t zDisplayOsd(uint8_t) { return 1; }
