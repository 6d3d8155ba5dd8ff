#pragma once
// The exported C interface of the playback library. Both the library and its
// host include this header; the host binds the functions by name at run time.
#include <cstddef>
#include <cstdint>

#include <kestrova/index_format.h>

#if defined(DUNMORO_BUILDING)
#define DUNMORO_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define DUNMORO_EXPORT extern "C"
#endif

struct fmData;
struct TyreRecord;

// The X11 window id of the host's video panel (0: draw into memory only).
using DunmoroWindow = unsigned long;

// Callbacks run on the library's threads; pointers they receive are valid only
// during the call.
using cbStatus = void (*)(uint32_t code, uint32_t value);
using cbFrameInfo = void (*)(uint32_t gopTime, const char* carId, const void* gps, const int32_t* gSensor,
                             float voltage, float speed, int32_t temperature, const uint8_t* alarm,
                             int32_t tyreCount, const TyreRecord* tyres, int32_t truck1, int32_t truck2,
                             int32_t truck3, int32_t truck4, int32_t truck5, int32_t truck6);
using cbDevice = void (*)(uint32_t type, const char* dataPath, uint32_t state);
using cbReserved = void (*)(uint32_t, uint32_t, uint32_t, uint32_t);
using cbExtract = void (*)(int32_t stage, uint32_t a, const uint8_t* data, uint32_t len, fmData* info);

// Stage -2 of cbExtract: a stretch of the range that was passed over without
// any GOP of it handed to the host (no GOP header there, a GOP that could not
// be read, or one whose pictures cannot be trusted). `data` points at one
// ExtractGap and `len` is its size; `a` is 0 and `info` null. Gaps come in
// data order between the stage-1 GOPs around them, never overlap, and one
// may begin where the one before ended. A read that failed and then
// succeeded at the same place passed over nothing and gives no gap.
// toTime - fromTime are the seconds left out.
struct ExtractGap {
    uint64_t fromOffset;  // start, counted from the range's start as the units of stage 0
    uint64_t toOffset;    // end (not included): the next GOP handed over, or the range's end
    uint32_t fromTime;    // time of the last index unit at or before the start
    uint32_t toTime;      // time of the first index unit at or after the end; never below fromTime
};
static_assert(sizeof(ExtractGap) == 24);
static_assert(offsetof(ExtractGap, fromOffset) == 0);
static_assert(offsetof(ExtractGap, toOffset) == 8);
static_assert(offsetof(ExtractGap, fromTime) == 16);
static_assert(offsetof(ExtractGap, toTime) == 20);
using cbMessage = void (*)(uint32_t code, uint32_t systemError, uint32_t checkedValue);

// Source types of zOpen.
enum SourceType : int32_t {
    kSourceNone = -1,
    kSourceFilePair = 0,
    kSourceDisk = 1,
    kSourceSdCard = 2,
    kSourceOpenEx = 3,  // zOpenEx's type: no back-end, never stored
    kSourceOpenRx = 4,  // zOpenRx's type: refused
};

// Commands of zPlayMSG.
enum PlayCommand : uint32_t {
    kCmdClose = 0,
    kCmdPlay = 1,
    kCmdPause = 2,
    kCmdStepForward = 3,
    kCmdStepBackward = 4,
    kCmdFastForward = 5,
    kCmdFastBackward = 6,
    kCmdSeek = 7,
    kCmdStop = 8,
    kCmdSnapshot = 9,
    kCmdRefresh = 10,
    kCmdReadMode = 11,
};

// zTellStatusType.
enum PlayerState : int32_t {
    kStateIdle = 0,
    kStatePlaying = 1,
    kStatePaused = 2,
    kStateFastForward = 3,
    kStateFastBackward = 4,
    kStateStopped = 5,
    kStateFastPlay = 6,
};

// cbStatus codes. Every command but refresh reports its result: 2 x command + 5
// when done, 2 x command + 4 when it failed. The rest are notices.
inline constexpr uint32_t CommandFailed(uint32_t command) { return 2 * command + 4; }
inline constexpr uint32_t CommandDone(uint32_t command) { return 2 * command + 5; }

enum StatusCode : uint32_t {
    kStatusEndOfData = 0,  // the read thread reached the end of the data
    kStatusReadFailed = 2,  // reading a GOP failed
    kStatusCloseFailed = CommandFailed(kCmdClose),
    kStatusCloseDone = CommandDone(kCmdClose),
    kStatusPlayFailed = CommandFailed(kCmdPlay),
    kStatusPlayDone = CommandDone(kCmdPlay),
    kStatusPauseFailed = CommandFailed(kCmdPause),
    kStatusPauseDone = CommandDone(kCmdPause),
    kStatusStepForwardFailed = CommandFailed(kCmdStepForward),
    kStatusStepForwardDone = CommandDone(kCmdStepForward),
    kStatusStepBackwardFailed = CommandFailed(kCmdStepBackward),
    kStatusStepBackwardDone = CommandDone(kCmdStepBackward),
    kStatusFastForwardFailed = CommandFailed(kCmdFastForward),
    kStatusFastForwardDone = CommandDone(kCmdFastForward),
    kStatusFastBackwardFailed = CommandFailed(kCmdFastBackward),
    kStatusFastBackwardDone = CommandDone(kCmdFastBackward),
    kStatusSeekFailed = CommandFailed(kCmdSeek),
    kStatusSeekDone = CommandDone(kCmdSeek),
    kStatusStopFailed = CommandFailed(kCmdStop),
    kStatusStopDone = CommandDone(kCmdStop),
    kStatusSnapshotFailed = CommandFailed(kCmdSnapshot),
    kStatusSnapshotDone = CommandDone(kCmdSnapshot),
    kStatusRenderFailed = 24,     // decoding or drawing a frame failed
    kStatusReadModeStored = 25,   // the result of the read-mode command
    kStatusCloseRefused = 27,     // close found nothing to close, or the wrong state
};

// cbMessage codes (first word). The second word is the system error where
// noted, the third the value under test where noted; both are 0 otherwise.
enum MessageCode : uint32_t {
    kMessagePlayFormatRefused = 40001,       // the audio output is open
    kMessagePlayStepTimerStopFailed = 40002,
    kMessagePlayFastTimerStopFailed = 40003,
    kMessagePlayReadThreadFailed = 40004,    // second word: errno
    kMessagePlayNoAudio = 40005,             // the audio output did not open
    kMessageAudioFormatWhileOpen = 40010,
    kMessageStepTimerNotRunning = 40011,     // third word: the stored timer id
    kMessageFastTimerNotRunning = 40012,     // third word: the stored timer id
    kMessageAudioNoDevice = 40013,           // third word: the device result
    kMessageAudioOpenFailed = 40014,         // third word: the device result
    kMessageAudioAlreadyOpen = 40015,
    kMessageCloseNothingOpen = 40017,
    kMessageCloseBadType = 40018,
    kMessageCloseFailed = 40019,
    kMessageCloseDataFailed = 40020,
    kMessageCloseIndexFailed = 40021,
    kMessagePauseRefused = 40022,
    kMessageStepTimerFailed = 40023,
    kMessagePauseFailed = 40024,
    kMessageStepForwardRefused = 40025,
    kMessageStepBackwardRefused = 40028,
    kMessageFastForwardRefused = 40031,
    kMessageFastForwardSpeed = 40032,        // speed not in 1..7
    kMessageFastSpeedTooLow = 40033,
    kMessageFastTimerFailed = 40034,
    kMessageFastForwardFailed = 40035,
    kMessageFastBackwardRefused = 40036,
    kMessageFastBackwardSpeed = 40037,       // speed not in 1..7
    kMessageFastBackwardFailed = 40038,
    kMessageSeekRefused = 40039,
    kMessageSeekNoLength = 40040,            // nothing open
    kMessageSeekOutOfRange = 40041,
    kMessageSeekIdleNothingOpen = 40042,
    kMessageSeekIdleFailed = 40043,
    kMessageSeekPlayingFailed = 40044,
    kMessageSeekPausedFailed = 40045,
    kMessageSeekFastFailed = 40046,
    kMessageSeekFailed = 40047,
    kMessagePositionNothingOpen = 40048,
    kMessagePositionBadType = 40049,
    kMessagePositionNotOpen = 40050,
    kMessagePositionOutOfRange = 40051,
    kMessagePositionFailed = 40052,
    kMessagePositionDiskFailed = 40053,
    kMessagePositionSdFailed = 40054,
    kMessageSnapshotNothingOpen = 40056,
    kMessageSnapshotNothingShown = 40057,
    kMessageIndexOpenFailed = 40100,         // second word: errno
    kMessageIndexDamaged = 40101,            // second word: errno
};

// cbDevice states of the disk and SD card detection.
enum DeviceState : uint32_t {
    kDeviceOpenFailed = 0,
    kDeviceOpened = 1,
    kDeviceRemoved = 2,
};

// Results of the recording sources' operations.
enum SourceResult : int32_t {
    kSourceOk = 0,
    kSourceEnd = 1,          // reading forward: end of the data
    kSourceBegin = 2,        // reading backward: beginning of the data
    kSourceFailed = -1,      // not open, refused or bad argument
    kSourceReadError = -3,
};

// A screen rectangle handed to the snapshot command by pointer (p1).
struct DunmoroRect {
    int32_t left, top, right, bottom;
};

DUNMORO_EXPORT bool zInit(DunmoroWindow video, cbStatus status, cbFrameInfo frameInfo, cbDevice device,
                          cbReserved reserved, cbExtract extract, cbMessage message);
DUNMORO_EXPORT bool zRelease();
DUNMORO_EXPORT void DunmoroInfo(char* version, char* buildTime, char* buildDate);
DUNMORO_EXPORT bool zOpen(int32_t type, const char* dataPath, const char* indexPath, uint32_t a, uint32_t b);
DUNMORO_EXPORT bool zOpenEx(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4, uint32_t w5, uint32_t w6,
                            uint32_t w7, uint32_t w8, uint32_t w9, uint32_t w10, uint32_t w11, uint32_t w12,
                            uint32_t w13, uint32_t w14, uint32_t w15, uint32_t w16, uint32_t w17, uint32_t w18,
                            uint32_t w19);
DUNMORO_EXPORT bool zOpenRx(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4, uint32_t w5, uint32_t w6);
DUNMORO_EXPORT bool zDownload(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4);
DUNMORO_EXPORT uint32_t zStopDownload();
// p1 carries a pointer for the snapshot command, so it is pointer-wide.
DUNMORO_EXPORT bool zPlayMSG(uint32_t command, uintptr_t p1, uint32_t p2, uint32_t p3, const char* text);
DUNMORO_EXPORT int32_t zTellStatusType();
DUNMORO_EXPORT int32_t zTellOpenedType();
DUNMORO_EXPORT uint32_t zTellGopVersion();
DUNMORO_EXPORT uint32_t zTellScreenNum();
DUNMORO_EXPORT uint32_t zTellSampleRate();
DUNMORO_EXPORT uint32_t zTellSampleBits();
DUNMORO_EXPORT int32_t zTellFullScreenIdx();
DUNMORO_EXPORT bool zSetFullScreen(int32_t index);
DUNMORO_EXPORT int32_t zTellDivStatus();
DUNMORO_EXPORT bool zSetDivStatus(int32_t layout);
DUNMORO_EXPORT uint32_t zTellCarId(char* out);
DUNMORO_EXPORT bool zOpenVoice();
DUNMORO_EXPORT bool zCloseVoice();
DUNMORO_EXPORT bool zSetVoiceVolume(int32_t volume);
DUNMORO_EXPORT bool zTellVoiceVolume(int32_t* volume);
DUNMORO_EXPORT uint64_t zTellp();
DUNMORO_EXPORT uint64_t zTellTotalLen();
DUNMORO_EXPORT uint32_t zTellBegTime();
DUNMORO_EXPORT uint32_t zTellEndTime();
DUNMORO_EXPORT int32_t zStartExtract(uint32_t startLow, uint32_t startHigh, uint32_t endLow, uint32_t endHigh);
DUNMORO_EXPORT int32_t zStopExtract();
DUNMORO_EXPORT bool zTellTimeInxHd(idxHd* out);
DUNMORO_EXPORT bool zTellTimeInxUnit(uint32_t unit, idxData* out);
DUNMORO_EXPORT bool zTellEvtInxHd(idxHd* out);
DUNMORO_EXPORT bool zTellEvtInxUnit(uint32_t unit, idxData* out);
DUNMORO_EXPORT bool zTellQuickInxHd(void* out);
DUNMORO_EXPORT bool zTellQuickInxUnit(uint32_t unit, void* out);
DUNMORO_EXPORT bool zSetRecord(const char* stem, uint8_t on);
DUNMORO_EXPORT bool zSetAudioType(uint32_t channel);
/* The next GPS position of the range between two unit times: 10 latitude
 * and 11 longitude characters (GpsText form, no terminators) for each ten
 * seconds of the range; false when no more come. */
DUNMORO_EXPORT bool zGetGPSData(uint32_t start, uint32_t end, void* latitude, void* longitude);
DUNMORO_EXPORT uint32_t zDisplayOsd(uint8_t show);
