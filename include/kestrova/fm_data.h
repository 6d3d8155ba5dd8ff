/* Frame table of one GOP, as the GOP walk fills it. Shared in memory by the
 * playback library, the export library and the desktop program (the extract
 * callback hands it over), so its layout is fixed here. Pointers are native
 * 64-bit pointers. */
#ifndef KESTROVA_FM_DATA_H
#define KESTROVA_FM_DATA_H

#include <stddef.h>
#include <stdint.h>

#ifndef KESTROVA_STATIC_ASSERT
#ifdef __cplusplus
/* The same macro name covers C++ static_assert and C11 _Static_assert. The #ifndef guard lets
   another header that defines it first keep its definition. */
#define KESTROVA_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define KESTROVA_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
#endif

/* First index of the per-channel arrays framePicture, frameOffset, frameLength, chWidth, chHeight
   and chFps. */
#define FM_MAX_CHANNELS 8
/* Second index of the frame arrays: at most 30 pictures for each of the 8 channels. */
#define FM_MAX_FRAMES 30      /* pictures per channel, and vehicle rows */
/* Rows of every vehicle array: gps, gSensor, voltage, speed, temperature, tyres and alarm. */
#define FM_MAX_ROWS 30
/* Same value as TPMS_MAX_TYRES, the tyres of one row. */
#define FM_MAX_TYRES 36
/* Bounds audioSliceOffset and audioSliceLen: 200 entries of 4 bytes each, which is the 800 bytes
   between 3968 and 4768. */
#define FM_MAX_SLICES 200
#define FM_AUDIO_BUF_SIZE 204800
/* Two bytes wider than the 14-byte dvr_data carId it is filled from. */
#define FM_CARID_SIZE 16
/* Twelve flags per alarm row: 30 rows take 360 bytes. */
#define FM_ALARM_FLAGS 12     /* inputs 1-8, then outputs 1-4 */

/* One tyre of one row. */
typedef struct TyreRecord {
    int32_t number;
    float pressure;
    int32_t temperature;
    int32_t state; /* 0..5 */
} TyreRecord;

/* Fixed-width GPS texts, no terminators. */
typedef struct GpsText {
    /* The widths 10, 11 and 7 match gps_data's text fields. With no terminator, readers must take
       exactly these counts. */
    char latitude[10];
    char longitude[11];
    char altitude[7];
} GpsText;

/* Each Count field tells how many leading rows of its array hold data. Rows past the count are not
   meaningful, and HasVehicleData tests only the counts. */
typedef struct fmData {
    int32_t secondIdx;
    int32_t framesPerGop;
    int32_t channels;
    int32_t gopVersion;
    /* gopTime ends at byte 20, so four bytes of padding align framePicture to 24 for its 8-byte
       pointers. */
    uint32_t gopTime;
    /* 8 x 30 pointers of 8 bytes take 1920 bytes, placing frameOffset at 24 + 1920 = 1944. */
    uint8_t* framePicture[FM_MAX_CHANNELS][FM_MAX_FRAMES];
    int32_t frameOffset[FM_MAX_CHANNELS][FM_MAX_FRAMES];
    int32_t frameLength[FM_MAX_CHANNELS][FM_MAX_FRAMES];
    int32_t chWidth[FM_MAX_CHANNELS];
    int32_t chHeight[FM_MAX_CHANNELS];
    int32_t chFps[FM_MAX_CHANNELS];
    /* 3960 is a multiple of 8, so the pointer needs no padding after chFps. */
    uint8_t* audioBuf; /* FM_AUDIO_BUF_SIZE bytes or null */
    int32_t audioSliceOffset[FM_MAX_SLICES];
    int32_t audioSliceLen[FM_MAX_SLICES];
    int32_t sampleBits;
    int32_t audioChannels;
    int32_t sampleRate;
    int32_t audioLength;
    int32_t displayFps;
    int32_t displayChannels;
    int32_t lastWidth;
    int32_t lastHeight;
    char carId[FM_CARID_SIZE];
    int32_t gpsCount;
    /* 30 rows of 28-byte GpsText take 840 bytes: 5620 + 840 = 6460. */
    GpsText gps[FM_MAX_ROWS];
    int32_t gSensorCount;
    /* Three axis values per row: 30 x 3 x 4 = 360 bytes, so voltageCount sits at 6824. */
    int32_t gSensor[FM_MAX_ROWS][3];
    int32_t voltageCount;
    float voltage[FM_MAX_ROWS];
    int32_t speedCount;
    /* VehicleLogLine reads speed[0] only when speedCount is above 0. */
    float speed[FM_MAX_ROWS];
    int32_t temperatureCount;
    int32_t temperature[FM_MAX_ROWS];
    int32_t tyreCount;
    int32_t tyreRowCount;
    /* 30 x 36 records of 16 bytes take 17280 bytes: 7204 + 17280 = 24484. */
    TyreRecord tyres[FM_MAX_ROWS][FM_MAX_TYRES];
    int32_t truckHeadCode;
    int32_t truckTrailerCode[2];
    int32_t truckLink[3];
    int32_t alarmCount;
    /* alarm ends at 24512 + 360 = 24872, which is a multiple of 8, so the struct has no tail
       padding. */
    uint8_t alarm[FM_MAX_ROWS][FM_ALARM_FLAGS];
} fmData;

/* The layout is pinned, so any reorder or resize of a field fails the build instead of silently
   breaking the libraries and host that share this struct. */
KESTROVA_STATIC_ASSERT(sizeof(TyreRecord) == 16, "TyreRecord size");
KESTROVA_STATIC_ASSERT(offsetof(TyreRecord, number) == 0, "TyreRecord.number");
KESTROVA_STATIC_ASSERT(offsetof(TyreRecord, pressure) == 4, "TyreRecord.pressure");
KESTROVA_STATIC_ASSERT(offsetof(TyreRecord, temperature) == 8, "TyreRecord.temperature");
KESTROVA_STATIC_ASSERT(offsetof(TyreRecord, state) == 12, "TyreRecord.state");

KESTROVA_STATIC_ASSERT(sizeof(GpsText) == 28, "GpsText size");
KESTROVA_STATIC_ASSERT(offsetof(GpsText, latitude) == 0, "GpsText.latitude");
KESTROVA_STATIC_ASSERT(offsetof(GpsText, longitude) == 10, "GpsText.longitude");
KESTROVA_STATIC_ASSERT(offsetof(GpsText, altitude) == 21, "GpsText.altitude");

/* The pointer width is checked first, so a 32-bit build stops with this message before the offset
   checks fail. */
KESTROVA_STATIC_ASSERT(sizeof(void*) == 8, "fmData layout assumes 64-bit pointers");
/* This size must stay in step with every program that exchanges the struct through the extract
   callback. */
KESTROVA_STATIC_ASSERT(sizeof(fmData) == 24872, "fmData size");
KESTROVA_STATIC_ASSERT(offsetof(fmData, secondIdx) == 0, "fmData.secondIdx");
KESTROVA_STATIC_ASSERT(offsetof(fmData, framesPerGop) == 4, "fmData.framesPerGop");
KESTROVA_STATIC_ASSERT(offsetof(fmData, channels) == 8, "fmData.channels");
KESTROVA_STATIC_ASSERT(offsetof(fmData, gopVersion) == 12, "fmData.gopVersion");
KESTROVA_STATIC_ASSERT(offsetof(fmData, gopTime) == 16, "fmData.gopTime");
KESTROVA_STATIC_ASSERT(offsetof(fmData, framePicture) == 24, "fmData.framePicture");
KESTROVA_STATIC_ASSERT(offsetof(fmData, frameOffset) == 1944, "fmData.frameOffset");
KESTROVA_STATIC_ASSERT(offsetof(fmData, frameLength) == 2904, "fmData.frameLength");
KESTROVA_STATIC_ASSERT(offsetof(fmData, chWidth) == 3864, "fmData.chWidth");
KESTROVA_STATIC_ASSERT(offsetof(fmData, chHeight) == 3896, "fmData.chHeight");
KESTROVA_STATIC_ASSERT(offsetof(fmData, chFps) == 3928, "fmData.chFps");
KESTROVA_STATIC_ASSERT(offsetof(fmData, audioBuf) == 3960, "fmData.audioBuf");
KESTROVA_STATIC_ASSERT(offsetof(fmData, audioSliceOffset) == 3968, "fmData.audioSliceOffset");
KESTROVA_STATIC_ASSERT(offsetof(fmData, audioSliceLen) == 4768, "fmData.audioSliceLen");
KESTROVA_STATIC_ASSERT(offsetof(fmData, sampleBits) == 5568, "fmData.sampleBits");
KESTROVA_STATIC_ASSERT(offsetof(fmData, audioChannels) == 5572, "fmData.audioChannels");
KESTROVA_STATIC_ASSERT(offsetof(fmData, sampleRate) == 5576, "fmData.sampleRate");
KESTROVA_STATIC_ASSERT(offsetof(fmData, audioLength) == 5580, "fmData.audioLength");
KESTROVA_STATIC_ASSERT(offsetof(fmData, displayFps) == 5584, "fmData.displayFps");
KESTROVA_STATIC_ASSERT(offsetof(fmData, displayChannels) == 5588, "fmData.displayChannels");
KESTROVA_STATIC_ASSERT(offsetof(fmData, lastWidth) == 5592, "fmData.lastWidth");
KESTROVA_STATIC_ASSERT(offsetof(fmData, lastHeight) == 5596, "fmData.lastHeight");
KESTROVA_STATIC_ASSERT(offsetof(fmData, carId) == 5600, "fmData.carId");
KESTROVA_STATIC_ASSERT(offsetof(fmData, gpsCount) == 5616, "fmData.gpsCount");
KESTROVA_STATIC_ASSERT(offsetof(fmData, gps) == 5620, "fmData.gps");
KESTROVA_STATIC_ASSERT(offsetof(fmData, gSensorCount) == 6460, "fmData.gSensorCount");
KESTROVA_STATIC_ASSERT(offsetof(fmData, gSensor) == 6464, "fmData.gSensor");
KESTROVA_STATIC_ASSERT(offsetof(fmData, voltageCount) == 6824, "fmData.voltageCount");
KESTROVA_STATIC_ASSERT(offsetof(fmData, voltage) == 6828, "fmData.voltage");
KESTROVA_STATIC_ASSERT(offsetof(fmData, speedCount) == 6948, "fmData.speedCount");
KESTROVA_STATIC_ASSERT(offsetof(fmData, speed) == 6952, "fmData.speed");
KESTROVA_STATIC_ASSERT(offsetof(fmData, temperatureCount) == 7072, "fmData.temperatureCount");
KESTROVA_STATIC_ASSERT(offsetof(fmData, temperature) == 7076, "fmData.temperature");
KESTROVA_STATIC_ASSERT(offsetof(fmData, tyreCount) == 7196, "fmData.tyreCount");
KESTROVA_STATIC_ASSERT(offsetof(fmData, tyreRowCount) == 7200, "fmData.tyreRowCount");
KESTROVA_STATIC_ASSERT(offsetof(fmData, tyres) == 7204, "fmData.tyres");
KESTROVA_STATIC_ASSERT(offsetof(fmData, truckHeadCode) == 24484, "fmData.truckHeadCode");
KESTROVA_STATIC_ASSERT(offsetof(fmData, truckTrailerCode) == 24488, "fmData.truckTrailerCode");
KESTROVA_STATIC_ASSERT(offsetof(fmData, truckLink) == 24496, "fmData.truckLink");
KESTROVA_STATIC_ASSERT(offsetof(fmData, alarmCount) == 24508, "fmData.alarmCount");
KESTROVA_STATIC_ASSERT(offsetof(fmData, alarm) == 24512, "fmData.alarm");

#endif /* KESTROVA_FM_DATA_H */
