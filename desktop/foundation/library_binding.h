#pragma once
// Binding of the playback library (libDunmoro.so) and the clip export library
// (libTelvask.so). Neither is linked: both are loaded from the folder
// "utilities" beside the executable, their exports looked up by name, and every
// call goes through a forwarder in kestrova::lib.
//
// Binding runs once on the UI thread before any other thread starts; the
// pointers are only read afterwards. Libraries are never unloaded.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <kestrova/dunmoro_api.h>
#include <kestrova/telvask_api.h>

namespace kestrova {

// Parts of the library paths, relative to the executable's folder.
inline constexpr const char* kDunmoroLibPart = "/utilities/libDunmoro.so";
inline constexpr const char* kTelvaskLibPart = "/utilities/libTelvask.so";

// Messages of a failed start of the libraries.
inline constexpr const wchar_t* kInitDunmoroFailText = L"InitDunmoroLib Fail, Please check and try again !";
inline constexpr const wchar_t* kPlayerInitErrorText = L"Player Init Error";
inline constexpr const wchar_t* kInitExtractFailText = L"InitzExtractLib fail, please check and try again!";

// Load the library at <executable folder><libPart> and bind its exports (36
// for the playback library, 5 for the export library). False when the
// executable's folder is unknown, the library does not load, it is already
// loaded, or any export is missing; the pointers stay empty then. The current
// directory is the library's folder during the load and is restored on every
// path.
bool InitDunmoroLib(const std::string& libPart = kDunmoroLibPart);
bool InitzExtractLib(const std::string& libPart = kTelvaskLibPart);

// The start of the libraries as the main dialog runs it: bind the playback
// library, initialise it through `initPlayer` (which calls lib::zInit), bind
// the export library. The first failure shows its message box and returns
// false; the caller then closes the main dialog.
bool StartLibraries(const std::function<bool()>& initPlayer);

// The last loader message of a failed load (empty when none); not shown.
std::string LastLibraryError();

// Tests: the folder taken as the executable's (empty: /proc/self/exe), and a
// full reset (unloads the libraries, clears every pointer).
void SetExecutableDirectoryForTesting(const std::string& folder);
void ResetLibraryBindingForTesting();

// True once each binder succeeded.
bool IsDunmoroBound();
bool IsTelvaskBound();

// Forwarders. Arguments pass unchanged; results pass unchanged unless noted.
// Before binding (or after a failed one) they do nothing and return the
// library's answer for "nothing open" or failure.
namespace lib {

void DunmoroInfo(char* version, char* buildTime, char* buildDate);
bool zInit(DunmoroWindow video, cbStatus status, cbFrameInfo frameInfo, cbDevice device, cbReserved reserved,
           cbExtract extract, cbMessage message);
bool zRelease();
bool zOpen(int32_t type, const char* dataPath, const char* indexPath);  // passes 0, 0 as the last two words
int32_t zTellStatusType();
int32_t zTellOpenedType();
uint32_t zTellGopVersion();
bool zPlayMSG(uint32_t command, uintptr_t p1, uint32_t p2, uint32_t p3, const char* text);
uint32_t zTellScreenNum();
uint32_t zTellSampleRate();
uint32_t zTellSampleBits();
int32_t zTellFullScreenIdx();
bool zSetFullScreen(int32_t index);
int32_t zTellDivStatus();
bool zSetDivStatus(int32_t layout);
uint32_t zTellCarId(char* out16);
bool zSetVoiceVolume(int32_t volume);
bool zTellVoiceVolume(int32_t* volume);
uint64_t zTellp();
uint64_t zTellTotalLen();
uint32_t zTellBegTime();
uint32_t zTellEndTime();
// 0 started, -1 refused: passed through as the 32-bit result.
int32_t zStartExtract(uint64_t start, uint64_t end);
int32_t zStopExtract();
bool zTellTimeInxHd(idxHd* out);
bool zTellTimeInxUnit(uint32_t unit, idxData* out);
bool zTellEvtInxHd(idxHd* out);
bool zTellEvtInxUnit(uint32_t unit, idxData* out);
bool zTellQuickInxHd(void* out128);
bool zTellQuickInxUnit(uint32_t unit, void* out128);
bool zSetAudioType(uint32_t channel);
bool zGetGPSData(uint32_t a, uint32_t b, void* c, void* d);
bool zDisplayOsd(uint8_t show);  // the export's word narrowed to its low byte

void zExtractInfo(char* version, char* buildTime, char* buildDate);
bool zExtractPre(const EXTRACT_PARAM& param);  // the block is copied onto the call
bool zExtractWrite(int32_t type, uint8_t* gop, uint32_t length, fmData* info);  // low byte: true = refused
bool zExtractFin();
bool zIsExtractOpened();
// The files the last zExtractFin placed (empty when the library cannot tell).
std::vector<std::string> zExtractOutputNames();

}  // namespace lib

}  // namespace kestrova
