/* GOP record layouts: the 40-byte frame header and the records of the audio
 * and vehicle-data blocks. All integers are little-endian. Records inside a
 * GOP are not aligned: copy them out with memcpy, never cast a GOP pointer. */
#ifndef KESTROVA_FRAME_HEADER_H
#define KESTROVA_FRAME_HEADER_H

#include <stddef.h>
#include <stdint.h>

#ifndef KESTROVA_STATIC_ASSERT
#ifdef __cplusplus
#define KESTROVA_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define KESTROVA_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
#endif

/* First word of every frame header. */
#define FRMHD_MAGIC 0x000001FFu
#define FRMHD_SIZE 40u
#define GOP_MAX_VERSION 4u

/* Frame header: ten 32-bit words. Bit fields are documented per word and
 * read through the accessors of the GOP format code; a field is never read
 * through a C bit field (their order is compiler-defined). */
typedef struct frmhd {
    uint32_t magic;      /* word 0: FRMHD_MAGIC */
    uint32_t verFrame;   /* word 1: bits 0-23 version, 24-31 frameNo */
    uint32_t chanCodes;  /* word 2: bits 0-3 channel, 4-7 screenCode, 8-11 resCode */
    uint32_t time;       /* word 3: seconds since 1970, as stored */
    uint32_t prevPal;    /* word 4: bits 0-19 prevLen, bit 23 palFlag */
    uint32_t lenAudio;   /* word 5: bits 0-19 frameLen, 22-23 bitsCode, 25-27 rateCode, 28-30 audioChCode */
    uint32_t vehicle;    /* word 6: bits 16-31 vehicleLen */
    uint32_t typeFps;    /* word 7: bits 0-1 frameType, 2-6 fps */
    uint32_t gopLen;     /* word 8: total bytes of the GOP */
    uint32_t audioLen;   /* word 9: bytes of the audio block */
} frmhd;

KESTROVA_STATIC_ASSERT(sizeof(frmhd) == 40, "frmhd size");
KESTROVA_STATIC_ASSERT(offsetof(frmhd, magic) == 0, "frmhd.magic");
KESTROVA_STATIC_ASSERT(offsetof(frmhd, verFrame) == 4, "frmhd.verFrame");
KESTROVA_STATIC_ASSERT(offsetof(frmhd, chanCodes) == 8, "frmhd.chanCodes");
KESTROVA_STATIC_ASSERT(offsetof(frmhd, time) == 12, "frmhd.time");
KESTROVA_STATIC_ASSERT(offsetof(frmhd, prevPal) == 16, "frmhd.prevPal");
KESTROVA_STATIC_ASSERT(offsetof(frmhd, lenAudio) == 20, "frmhd.lenAudio");
KESTROVA_STATIC_ASSERT(offsetof(frmhd, vehicle) == 24, "frmhd.vehicle");
KESTROVA_STATIC_ASSERT(offsetof(frmhd, typeFps) == 28, "frmhd.typeFps");
KESTROVA_STATIC_ASSERT(offsetof(frmhd, gopLen) == 32, "frmhd.gopLen");
KESTROVA_STATIC_ASSERT(offsetof(frmhd, audioLen) == 36, "frmhd.audioLen");

/* Bit positions and masks of the header fields (shift, then mask). */
#define FRMHD_VERSION_SHIFT 0
#define FRMHD_VERSION_MASK 0xFFFFFFu
#define FRMHD_FRAMENO_SHIFT 24
#define FRMHD_FRAMENO_MASK 0xFFu
#define FRMHD_CHANNEL_SHIFT 0
#define FRMHD_CHANNEL_MASK 0xFu
#define FRMHD_SCREEN_SHIFT 4
#define FRMHD_SCREEN_MASK 0xFu
#define FRMHD_RES_SHIFT 8
#define FRMHD_RES_MASK 0xFu
#define FRMHD_PREVLEN_SHIFT 0
#define FRMHD_PREVLEN_MASK 0xFFFFFu
#define FRMHD_PAL_SHIFT 23
#define FRMHD_PAL_MASK 0x1u
#define FRMHD_FRAMELEN_SHIFT 0
#define FRMHD_FRAMELEN_MASK 0xFFFFFu
#define FRMHD_BITS_SHIFT 22
#define FRMHD_BITS_MASK 0x3u
#define FRMHD_RATE_SHIFT 25
#define FRMHD_RATE_MASK 0x7u
#define FRMHD_AUDIOCH_SHIFT 28
#define FRMHD_AUDIOCH_MASK 0x7u
#define FRMHD_VEHICLE_SHIFT 16
#define FRMHD_VEHICLE_MASK 0xFFFFu
#define FRMHD_FRAMETYPE_SHIFT 0
#define FRMHD_FRAMETYPE_MASK 0x3u
#define FRMHD_FPS_SHIFT 2
#define FRMHD_FPS_MASK 0x1Fu

#pragma pack(push, 1)

/* Version-4 audio block header. */
typedef struct AudioHeader {
    uint32_t magic;          /* 0xFF1001FF in built headers; never tested */
    uint16_t reserved4;
    uint16_t reserved6;
    uint32_t dataOffset;     /* first channel's data, from the start of this header */
    uint16_t channelCount;
    uint16_t reserved14;
    uint16_t payloadLen;     /* mu-law bytes per audio frame */
    uint16_t frameHeaderLen; /* bytes of the AFrameHeader before each frame */
    uint8_t reserved20[20];
} AudioHeader;

#define AUDIOHEADER_BUILT_MAGIC 0xFF1001FFu

/* One per audio channel, right behind the AudioHeader. */
typedef struct ChannelHeader {
    uint32_t length; /* bytes of this channel's data, 0 when empty */
} ChannelHeader;

/* In front of each audio frame; its real length is AudioHeader.frameHeaderLen. */
typedef struct AFrameHeader {
    uint32_t reserved;
} AFrameHeader;

/* Vehicle-data block header. */
typedef struct log_hd {
    uint8_t groups;   /* bit k: group k present */
    uint8_t zero[2];  /* 0 */
    uint8_t mark;     /* LOG_HD_MARK */
} log_hd;

#define LOG_HD_MARK 0x5Au

/* Header of groups 0-3 and 5-7. */
typedef struct log_sub_hd {
    uint8_t reserved;
    uint16_t count;
} log_sub_hd;

typedef struct dvr_data {
    char carId[14];        /* NUL-padded */
    int8_t temperature;
    uint8_t alarmIn;       /* bits 0-3 inputs 1-4, bits 4-7 inputs 5-8 */
    uint8_t relayOut;      /* bits 0-3 outputs 1-4 */
    uint8_t reserved17;
} dvr_data;

/* Bits 0-11 whole units, bits 12-15 tenths. */
typedef struct speed_data {
    uint16_t value;
} speed_data;

typedef struct gps_data {
    uint8_t reserved0;
    char latitude[10];
    char longitude[11];
    char altitude[7];
    uint8_t reserved29[5];
} gps_data;

typedef struct g_sensor_data {
    int8_t x;
    int8_t y;
    int8_t z;
} g_sensor_data;

typedef struct voltage_data {
    uint16_t value;
} voltage_data;

/* Header of the tyre group (group 4). */
typedef struct tpms_sub_hd {
    uint8_t reserved;
    uint16_t count;    /* rows the tyre entries hold for */
    uint8_t tyreCount; /* tyre entries that follow */
} tpms_sub_hd;

typedef struct tpms_data_v2 {
    uint8_t number;
    uint8_t status;
    uint8_t temperature; /* above 205: 205 - v */
    uint8_t pressure;
} tpms_data_v2;

typedef struct tpms_truck {
    uint8_t headCode;     /* 0-6 */
    uint8_t trailer1Code; /* 0-14 */
    uint8_t trailer2Code; /* 0-14 */
    uint8_t linkBits;     /* bit k present, bit k+3 alarm, k = 0..2 */
} tpms_truck;

#pragma pack(pop)

#define TPMS_MAX_TYRES 36
#define TRUCK_HEAD_CODES 7
#define TRAILER_CODES 15

/* Vehicle-data group bits of log_hd.groups. */
#define LOG_GROUP_STATUS 0
#define LOG_GROUP_SPEED 1
#define LOG_GROUP_GPS 2
#define LOG_GROUP_GSENSOR 3
#define LOG_GROUP_TYRES 4
#define LOG_GROUP_SKIP5 5
#define LOG_GROUP_SKIP6 6
#define LOG_GROUP_VOLTAGE 7
#define LOG_GROUP_SKIP5_BYTES 5 /* log_sub_hd + 2 */
#define LOG_GROUP_SKIP6_BYTES 4 /* log_sub_hd + 1 */

KESTROVA_STATIC_ASSERT(sizeof(AudioHeader) == 40, "AudioHeader size");
KESTROVA_STATIC_ASSERT(offsetof(AudioHeader, magic) == 0, "AudioHeader.magic");
KESTROVA_STATIC_ASSERT(offsetof(AudioHeader, reserved4) == 4, "AudioHeader.reserved4");
KESTROVA_STATIC_ASSERT(offsetof(AudioHeader, reserved6) == 6, "AudioHeader.reserved6");
KESTROVA_STATIC_ASSERT(offsetof(AudioHeader, dataOffset) == 8, "AudioHeader.dataOffset");
KESTROVA_STATIC_ASSERT(offsetof(AudioHeader, channelCount) == 12, "AudioHeader.channelCount");
KESTROVA_STATIC_ASSERT(offsetof(AudioHeader, reserved14) == 14, "AudioHeader.reserved14");
KESTROVA_STATIC_ASSERT(offsetof(AudioHeader, payloadLen) == 16, "AudioHeader.payloadLen");
KESTROVA_STATIC_ASSERT(offsetof(AudioHeader, frameHeaderLen) == 18, "AudioHeader.frameHeaderLen");
KESTROVA_STATIC_ASSERT(offsetof(AudioHeader, reserved20) == 20, "AudioHeader.reserved20");
KESTROVA_STATIC_ASSERT(sizeof(ChannelHeader) == 4, "ChannelHeader size");
KESTROVA_STATIC_ASSERT(offsetof(ChannelHeader, length) == 0, "ChannelHeader.length");
KESTROVA_STATIC_ASSERT(sizeof(AFrameHeader) == 4, "AFrameHeader size");
KESTROVA_STATIC_ASSERT(offsetof(AFrameHeader, reserved) == 0, "AFrameHeader.reserved");
KESTROVA_STATIC_ASSERT(sizeof(log_hd) == 4, "log_hd size");
KESTROVA_STATIC_ASSERT(offsetof(log_hd, groups) == 0, "log_hd.groups");
KESTROVA_STATIC_ASSERT(offsetof(log_hd, zero) == 1, "log_hd.zero");
KESTROVA_STATIC_ASSERT(offsetof(log_hd, mark) == 3, "log_hd.mark");
KESTROVA_STATIC_ASSERT(sizeof(log_sub_hd) == 3, "log_sub_hd size");
KESTROVA_STATIC_ASSERT(offsetof(log_sub_hd, reserved) == 0, "log_sub_hd.reserved");
KESTROVA_STATIC_ASSERT(offsetof(log_sub_hd, count) == 1, "log_sub_hd.count");
KESTROVA_STATIC_ASSERT(sizeof(dvr_data) == 18, "dvr_data size");
KESTROVA_STATIC_ASSERT(offsetof(dvr_data, carId) == 0, "dvr_data.carId");
KESTROVA_STATIC_ASSERT(offsetof(dvr_data, temperature) == 14, "dvr_data.temperature");
KESTROVA_STATIC_ASSERT(offsetof(dvr_data, alarmIn) == 15, "dvr_data.alarmIn");
KESTROVA_STATIC_ASSERT(offsetof(dvr_data, relayOut) == 16, "dvr_data.relayOut");
KESTROVA_STATIC_ASSERT(offsetof(dvr_data, reserved17) == 17, "dvr_data.reserved17");
KESTROVA_STATIC_ASSERT(sizeof(speed_data) == 2, "speed_data size");
KESTROVA_STATIC_ASSERT(offsetof(speed_data, value) == 0, "speed_data.value");
KESTROVA_STATIC_ASSERT(sizeof(gps_data) == 34, "gps_data size");
KESTROVA_STATIC_ASSERT(offsetof(gps_data, reserved0) == 0, "gps_data.reserved0");
KESTROVA_STATIC_ASSERT(offsetof(gps_data, latitude) == 1, "gps_data.latitude");
KESTROVA_STATIC_ASSERT(offsetof(gps_data, longitude) == 11, "gps_data.longitude");
KESTROVA_STATIC_ASSERT(offsetof(gps_data, altitude) == 22, "gps_data.altitude");
KESTROVA_STATIC_ASSERT(offsetof(gps_data, reserved29) == 29, "gps_data.reserved29");
KESTROVA_STATIC_ASSERT(sizeof(g_sensor_data) == 3, "g_sensor_data size");
KESTROVA_STATIC_ASSERT(offsetof(g_sensor_data, x) == 0, "g_sensor_data.x");
KESTROVA_STATIC_ASSERT(offsetof(g_sensor_data, y) == 1, "g_sensor_data.y");
KESTROVA_STATIC_ASSERT(offsetof(g_sensor_data, z) == 2, "g_sensor_data.z");
KESTROVA_STATIC_ASSERT(sizeof(voltage_data) == 2, "voltage_data size");
KESTROVA_STATIC_ASSERT(offsetof(voltage_data, value) == 0, "voltage_data.value");
KESTROVA_STATIC_ASSERT(sizeof(tpms_sub_hd) == 4, "tpms_sub_hd size");
KESTROVA_STATIC_ASSERT(offsetof(tpms_sub_hd, reserved) == 0, "tpms_sub_hd.reserved");
KESTROVA_STATIC_ASSERT(offsetof(tpms_sub_hd, count) == 1, "tpms_sub_hd.count");
KESTROVA_STATIC_ASSERT(offsetof(tpms_sub_hd, tyreCount) == 3, "tpms_sub_hd.tyreCount");
KESTROVA_STATIC_ASSERT(sizeof(tpms_data_v2) == 4, "tpms_data_v2 size");
KESTROVA_STATIC_ASSERT(offsetof(tpms_data_v2, number) == 0, "tpms_data_v2.number");
KESTROVA_STATIC_ASSERT(offsetof(tpms_data_v2, status) == 1, "tpms_data_v2.status");
KESTROVA_STATIC_ASSERT(offsetof(tpms_data_v2, temperature) == 2, "tpms_data_v2.temperature");
KESTROVA_STATIC_ASSERT(offsetof(tpms_data_v2, pressure) == 3, "tpms_data_v2.pressure");
KESTROVA_STATIC_ASSERT(sizeof(tpms_truck) == 4, "tpms_truck size");
KESTROVA_STATIC_ASSERT(offsetof(tpms_truck, headCode) == 0, "tpms_truck.headCode");
KESTROVA_STATIC_ASSERT(offsetof(tpms_truck, trailer1Code) == 1, "tpms_truck.trailer1Code");
KESTROVA_STATIC_ASSERT(offsetof(tpms_truck, trailer2Code) == 2, "tpms_truck.trailer2Code");
KESTROVA_STATIC_ASSERT(offsetof(tpms_truck, linkBits) == 3, "tpms_truck.linkBits");

/* Tyres per layout code: the head code's entry plus both trailer codes'
 * entries must equal the tyre group's tyre count. */
#ifdef __cplusplus
inline constexpr uint8_t truckHeadWheel[TRUCK_HEAD_CODES] = {0, 4, 6, 6, 8, 8, 10};
inline constexpr uint8_t trailerWheel[TRAILER_CODES] = {0, 2, 4, 4, 6, 6, 8, 6, 8, 8, 10, 8, 10, 10, 12};
#else
static const uint8_t truckHeadWheel[TRUCK_HEAD_CODES] = {0, 4, 6, 6, 8, 8, 10};
static const uint8_t trailerWheel[TRAILER_CODES] = {0, 2, 4, 4, 6, 6, 8, 6, 8, 8, 10, 8, 10, 10, 12};
#endif

#endif /* KESTROVA_FRAME_HEADER_H */
