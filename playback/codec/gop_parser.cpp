#include "gop_parser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "gop_format.h"

namespace {

using namespace dunmoro;

constexpr int32_t kRefused = -1;

// Bounded reader over one block of a GOP: every record is taken through it,
// so nothing is read behind the block's end.
class Cursor {
public:
    Cursor(const uint8_t* base, size_t size) : m_base(base), m_size(size) {}

    // The next n bytes, or null when fewer are left.
    const uint8_t* Take(size_t n) {
        if (n > m_size - m_pos) return nullptr;
        const uint8_t* p = m_base + m_pos;
        m_pos += n;
        return p;
    }

private:
    const uint8_t* m_base;
    size_t m_size;
    size_t m_pos = 0;
};

// Header faults after the magic: the GOP does not fit the buffer, is shorter
// than its own header or too long for the table's offsets, or has an
// unknown version.
bool HeaderRefused(const frmhd& h, uint32_t len) {
    return len < h.gopLen || h.gopLen < FRMHD_SIZE ||
           h.gopLen > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
           frm::Version(h) > GOP_MAX_VERSION;
}

// Linear PCM (versions 0-3) at `src`, `audioLen` bytes: keeps one channel
// and cuts it into framesPerGop slices.
bool CopyPcm(const uint8_t* src, uint32_t audioLen, fmData* t) {
    const uint32_t b = static_cast<uint32_t>(t->sampleBits) / 8;  // 1, 2 or 4
    const uint32_t channels = static_cast<uint32_t>(t->audioChannels);
    uint32_t kept;
    if (channels <= 1) {
        if (audioLen > FM_AUDIO_BUF_SIZE) return false;
        std::memcpy(t->audioBuf, src, audioLen);
        kept = audioLen;
    } else {
        // Interleaved: keep the second channel of every sample group.
        const uint32_t groups = audioLen / b / channels;
        if (static_cast<uint64_t>(groups) * b > FM_AUDIO_BUF_SIZE) return false;
        for (uint32_t j = 0; j < groups; ++j) std::memcpy(t->audioBuf + j * b, src + b + j * channels * b, b);
        kept = groups * b;
    }
    const int32_t frames = t->framesPerGop;
    if (frames <= 0) return false;  // nothing to slice by
    uint32_t step = kept / static_cast<uint32_t>(frames);
    step -= step % b;
    for (int32_t k = 0; k < frames; ++k) {
        const uint32_t at = step * static_cast<uint32_t>(k);
        t->audioSliceOffset[k] = static_cast<int32_t>(at);
        t->audioSliceLen[k] = static_cast<int32_t>(k == frames - 1 ? kept - at : step);
    }
    return true;
}

// Version-4 mu-law block at `block`, `audioLen` bytes: copies the frames of
// the selected channel, one slice per audio frame.
bool CopyMuLaw(const uint8_t* block, uint32_t audioLen, int32_t selected, fmData* t) {
    Cursor c(block, audioLen);
    const uint8_t* raw = c.Take(sizeof(AudioHeader));
    if (!raw) return false;
    AudioHeader ah;
    std::memcpy(&ah, raw, sizeof ah);
    if (ah.channelCount >= 3) return false;
    const uint8_t* lengths = c.Take(static_cast<size_t>(ah.channelCount) * sizeof(ChannelHeader));
    if (!lengths) return false;

    const uint32_t payLen = ah.payloadLen;
    const uint32_t frameSize = static_cast<uint32_t>(ah.frameHeaderLen) + payLen;
    uint32_t frames = 0;
    for (uint32_t i = 0; i < ah.channelCount; ++i) {
        const uint32_t chLen = LoadLe32(lengths + 4 * i);
        if (chLen == 0 || static_cast<int32_t>(i) != selected) continue;
        const uint64_t start = static_cast<uint64_t>(ah.dataOffset) + static_cast<uint64_t>(i) * chLen;
        if (start + chLen > audioLen) return false;
        if (frameSize == 0) return false;  // would never advance
        const uint8_t* data = block + start;
        // Whole frames only; a trailing fragment is not audio of its own.
        for (uint32_t used = 0; chLen - used >= frameSize; used += frameSize) {
            if (static_cast<uint64_t>(frames + 1) * payLen > FM_AUDIO_BUF_SIZE) return false;
            std::memcpy(t->audioBuf + payLen * frames, data + used + ah.frameHeaderLen, payLen);
            if (frames < FM_MAX_SLICES) {
                t->audioSliceOffset[frames] = static_cast<int32_t>(payLen * frames);
                t->audioSliceLen[frames] = static_cast<int32_t>(payLen);
            }
            ++frames;
        }
    }
    t->audioLength = static_cast<int32_t>(payLen * frames);
    return true;
}

void SetAlarmRow(uint8_t* row, const uint8_t* rec, uint32_t version, uint32_t screenCode) {
    const uint8_t in = rec[15];
    const uint8_t out = rec[16];
    if (version == 0) {
        std::memset(row, 0, FM_ALARM_FLAGS);
        return;
    }
    for (int k = 0; k < 4; ++k) row[k] = (in >> k) & 1;
    if (version <= 2 || screenCode == 2) {
        for (int k = 4; k < 8; ++k) row[k] = 0;
    } else if (screenCode == 3) {
        for (int k = 4; k < 8; ++k) row[k] = (in >> k) & 1;
    }  // other screen codes leave inputs 5-8 as they are
    for (int k = 0; k < 4; ++k) row[8 + k] = (out >> k) & 1;
}

enum class VehicleResult { Done, Stopped, Refused };

// Records of a group that has a log_sub_hd: returns the first record and
// the count, or null when the group does not fit the block.
const uint8_t* TakeGroup(Cursor& c, size_t recordSize, uint32_t* count) {
    const uint8_t* sub = c.Take(sizeof(log_sub_hd));
    if (!sub) return nullptr;
    *count = LoadLe16(sub + 1);
    return c.Take(recordSize * *count);  // non-null for an empty group too
}

VehicleResult WalkVehicle(const uint8_t* block, uint32_t size, uint32_t version, uint32_t screenCode,
                          int32_t framesPerGop, fmData* t) {
    Cursor c(block, size);
    const uint8_t* hd = c.Take(sizeof(log_hd));
    if (!hd) return VehicleResult::Refused;
    if (hd[1] != 0 || hd[2] != 0 || hd[3] != LOG_HD_MARK) return VehicleResult::Done;
    const uint32_t groups = hd[0];
    // The tables hold 30 rows; a frame rate field of 31 asks for one more.
    const uint32_t keep = static_cast<uint32_t>(std::clamp(framesPerGop, 0, FM_MAX_ROWS));

    for (int bit = 0; bit < 8; ++bit) {
        if (!(groups & (1u << bit))) continue;
        uint32_t count = 0;
        switch (bit) {
        case LOG_GROUP_STATUS: {
            const uint8_t* r = TakeGroup(c, sizeof(dvr_data), &count);
            if (!r) return VehicleResult::Refused;
            if (count > 0) std::memcpy(t->carId, r, sizeof(dvr_data::carId));
            for (uint32_t i = 0; i < count && i < keep; ++i) {
                const uint8_t* rec = r + i * sizeof(dvr_data);
                t->temperature[i] = static_cast<int8_t>(rec[14]);
                t->temperatureCount = static_cast<int32_t>(i + 1);
                SetAlarmRow(t->alarm[i], rec, version, screenCode);
                t->alarmCount = static_cast<int32_t>(i + 1);
            }
            break;
        }
        case LOG_GROUP_SPEED: {
            const uint8_t* r = TakeGroup(c, sizeof(speed_data), &count);
            if (!r) return VehicleResult::Refused;
            for (uint32_t i = 0; i < count && i < keep; ++i) {
                t->speed[i] = DecodeTenths(LoadLe16(r + 2 * i));
                t->speedCount = static_cast<int32_t>(i + 1);
            }
            break;
        }
        case LOG_GROUP_GPS: {
            const uint8_t* r = TakeGroup(c, sizeof(gps_data), &count);
            if (!r) return VehicleResult::Refused;
            for (uint32_t i = 0; i < count && i < keep; ++i) {
                const uint8_t* rec = r + i * sizeof(gps_data);
                GpsText& g = t->gps[i];
                std::memcpy(g.latitude, rec + offsetof(gps_data, latitude), sizeof g.latitude);
                std::memcpy(g.longitude, rec + offsetof(gps_data, longitude), sizeof g.longitude);
                std::memcpy(g.altitude, rec + offsetof(gps_data, altitude), sizeof g.altitude);
                t->gpsCount = static_cast<int32_t>(i + 1);
            }
            break;
        }
        case LOG_GROUP_GSENSOR: {
            const uint8_t* r = TakeGroup(c, sizeof(g_sensor_data), &count);
            if (!r) return VehicleResult::Refused;
            for (uint32_t i = 0; i < count && i < keep; ++i) {
                for (int a = 0; a < 3; ++a) t->gSensor[i][a] = static_cast<int8_t>(r[3 * i + a]);
                t->gSensorCount = static_cast<int32_t>(i + 1);
            }
            break;
        }
        case LOG_GROUP_TYRES: {
            const uint8_t* sub = c.Take(sizeof(tpms_sub_hd));
            if (!sub) return VehicleResult::Refused;
            count = LoadLe16(sub + 1);
            const uint32_t tyres = sub[3];
            if (tyres > FM_MAX_TYRES) return VehicleResult::Refused;  // no layout has that many
            const uint8_t* entries = c.Take(tyres * sizeof(tpms_data_v2));
            const uint8_t* truckRaw = c.Take(sizeof(tpms_truck));
            if (!entries || !truckRaw) return VehicleResult::Refused;
            t->tyreCount = static_cast<int32_t>(tyres);
            // Every row carries the same entries: the first is decoded, the
            // others are copies of it.
            const uint32_t rows = std::min(count, std::min(keep, static_cast<uint32_t>(FM_MAX_ROWS)));
            if (rows > 0) {
                for (uint32_t k = 0; k < tyres; ++k) {
                    const uint8_t* e = entries + 4 * k;
                    TyreRecord& rec = t->tyres[0][k];
                    rec.number = e[0];
                    rec.state = TyreState(e[1]);
                    rec.temperature = TyreTemperature(e[2]);
                    rec.pressure = static_cast<float>(e[3]);
                }
                for (uint32_t r = 1; r < rows; ++r) std::memcpy(t->tyres[r], t->tyres[0], tyres * sizeof(TyreRecord));
                t->tyreRowCount = static_cast<int32_t>(rows);
            }
            tpms_truck truck;
            std::memcpy(&truck, truckRaw, sizeof truck);
            if (!TyreGroupConsistent(truck, tyres)) return VehicleResult::Stopped;
            t->truckHeadCode = truck.headCode;
            t->truckTrailerCode[0] = 0;
            t->truckTrailerCode[1] = 0;
            for (int u = 0; u < 3; ++u) t->truckLink[u] = TruckLinkState(truck.linkBits, u);
            break;
        }
        case LOG_GROUP_SKIP5:
            if (!c.Take(LOG_GROUP_SKIP5_BYTES)) return VehicleResult::Refused;
            break;
        case LOG_GROUP_SKIP6:
            if (!c.Take(LOG_GROUP_SKIP6_BYTES)) return VehicleResult::Refused;
            break;
        case LOG_GROUP_VOLTAGE: {
            const uint8_t* r = TakeGroup(c, sizeof(voltage_data), &count);
            if (!r) return VehicleResult::Refused;
            for (uint32_t i = 0; i < count && i < keep; ++i) {
                t->voltage[i] = DecodeTenths(LoadLe16(r + 2 * i));
                t->voltageCount = static_cast<int32_t>(i + 1);
            }
            break;
        }
        default: break;
        }
    }
    return VehicleResult::Done;
}

// Silence for a GOP whose sound block is damaged.
void ClearSound(fmData* t) {
    t->audioLength = 0;
    std::memset(t->audioSliceOffset, 0, sizeof t->audioSliceOffset);
    std::memset(t->audioSliceLen, 0, sizeof t->audioSliceLen);
}

// No row of any vehicle table filled.
void ClearVehicleRows(fmData* t) {
    t->temperatureCount = 0;
    t->alarmCount = 0;
    t->speedCount = 0;
    t->gpsCount = 0;
    t->gSensorCount = 0;
    t->tyreRowCount = 0;
    t->voltageCount = 0;
}

// No vehicle data, as for a GOP without a vehicle block.
void ClearVehicle(fmData* t) {
    ClearVehicleRows(t);
    std::memset(t->carId, 0, sizeof t->carId);
    t->tyreCount = 0;
    t->truckHeadCode = 0;
    std::memset(t->truckTrailerCode, 0, sizeof t->truckTrailerCode);
    std::memset(t->truckLink, 0, sizeof t->truckLink);
}

// The sound and vehicle blocks as far as they can be used, given where the
// frame records end.
struct BlockLengths {
    bool fit;            // false: a picture ran into the blocks
    bool soundDamaged;   // the sound length is impossible: left out
    uint32_t audioLen;   // 0 when left out
    uint32_t vehicleLen; // 0 when left out
};

BlockLengths SideBlocks(const uint8_t* gop, uint32_t gopLen, uint32_t framesEnd, uint32_t audioLen,
                        uint32_t vehicleLen) {
    const uint32_t behind = gopLen - framesEnd;
    if (static_cast<uint64_t>(audioLen) + vehicleLen <= behind) return {true, false, audioLen, vehicleLen};
    // A vehicle block always starts with its marked header: one that does
    // not fit behind the pictures, or is not found where its length says,
    // has a damaged length.
    bool vehicleDamaged = vehicleLen > behind;
    if (!vehicleDamaged && vehicleLen >= sizeof(log_hd)) {
        const uint8_t* hd = gop + gopLen - vehicleLen;
        vehicleDamaged = hd[1] != 0 || hd[2] != 0 || hd[3] != LOG_HD_MARK;
    }
    const uint32_t vehicleKept = vehicleDamaged ? 0 : vehicleLen;
    // A sound length is damaged only when the GOP cannot hold it beside the
    // vehicle block at all; otherwise the pictures overran the sound.
    // (framesEnd >= FRMHD_SIZE, so vehicleKept <= behind <= gopLen - FRMHD_SIZE.)
    const bool soundDamaged = audioLen > behind && audioLen > gopLen - FRMHD_SIZE - vehicleKept;
    const uint32_t audioKept = soundDamaged ? 0 : audioLen;
    const bool fit = (vehicleDamaged || soundDamaged) && static_cast<uint64_t>(audioKept) + vehicleKept <= behind;
    return {fit, soundDamaged, audioKept, vehicleKept};
}

}  // namespace

bool CGopParser::Init(CDataDec* const (*rows)[kStreams], int32_t rowCount) {
    if (rowCount != 1 || rows == nullptr) return false;
    for (int s = 0; s < kStreams; ++s) m_rows[0][s] = rows[0][s];
    m_rowCount = 1;
    return true;
}

int32_t CGopParser::WalkGop(const uint8_t* gop, uint32_t len, fmData* t, bool copyAudio, uint32_t audioChannel) {
    const int32_t selected = static_cast<int32_t>(audioChannel);
    m_audioChannel.store(selected, std::memory_order_relaxed);
    if (gop == nullptr || t == nullptr || len < FRMHD_SIZE) return kRefused;

    const frmhd first = ReadFrameHeader(gop);
    if (first.magic != FRMHD_MAGIC) return kRefused;
    t->sampleRate = SampleRateFromCode(frm::RateCode(first));
    t->sampleBits = SampleBitsFromCode(frm::BitsCode(first));
    t->gopTime = first.time;
    if (HeaderRefused(first, len)) return kRefused;

    const uint32_t version = frm::Version(first);
    const uint32_t gopLen = first.gopLen;
    const GopVersionInfo vi = VersionInfo(version, frm::Fps(first), frm::ScreenCode(first));
    t->framesPerGop = vi.framesPerGop;
    t->channels = vi.channels;
    t->displayFps = vi.displayFps;
    t->displayChannels = vi.displayChannels;
    t->gopVersion = static_cast<int32_t>(version);
    t->audioChannels = AudioChannelsFromCode(frm::AudioChCode(first));
    m_frameNo.store(vi.framesPerGop, std::memory_order_relaxed);

    const uint32_t vehicleBits = frm::VehicleLen(first);
    uint32_t vehicleLen = vi.hasVehicleData ? vehicleBits : 0;
    uint32_t audioLen = first.audioLen;
    t->audioLength = static_cast<int32_t>(audioLen);

    // The frame records: every header and picture must lie inside the GOP.
    uint32_t pos = FRMHD_SIZE;
    const bool hasFrames =
        static_cast<int64_t>(gopLen) - FRMHD_SIZE - vehicleBits != static_cast<int64_t>(audioLen);
    if (hasFrames) {
        frmhd h = first;
        for (;;) {
            const uint32_t channel = frm::Channel(h);
            const uint32_t frameNo = frm::FrameNo(h);
            const uint32_t frameLen = frm::FrameLen(h);
            if (channel >= FM_MAX_CHANNELS || frameNo == 0 || frameNo > FM_MAX_FRAMES) return kRefused;
            if (frameLen > gopLen - pos) return kRefused;
            t->frameOffset[channel][frameNo - 1] = static_cast<int32_t>(pos);
            t->frameLength[channel][frameNo - 1] = static_cast<int32_t>(frameLen);
            t->chFps[channel] = static_cast<int32_t>(frm::Fps(h));
            m_frameNo.store(static_cast<int32_t>(frameNo), std::memory_order_relaxed);
            int32_t w = 0, hgt = 0;
            if (ResolutionFromCode(frm::ResCode(h), &w, &hgt)) {
                t->chWidth[channel] = w;
                t->chHeight[channel] = hgt;
                t->lastWidth = w;
                t->lastHeight = hgt;
            }
            pos += frameLen;
            if (gopLen - pos < 4 || LoadLe32(gop + pos) != FRMHD_MAGIC) break;
            if (gopLen - pos < FRMHD_SIZE) return kRefused;
            h = ReadFrameHeader(gop + pos);
            pos += FRMHD_SIZE;
        }
    }

    // The sound and vehicle blocks lie behind the frame records. When their
    // lengths need more room than is left there, either a picture ran into
    // them (the pictures cannot be trusted) or a length is damaged: that block
    // is left out and the pictures are kept.
    const BlockLengths blocks = SideBlocks(gop, gopLen, pos, audioLen, vehicleLen);
    if (!blocks.fit) return kRefused;
    audioLen = blocks.audioLen;
    vehicleLen = blocks.vehicleLen;
    if (blocks.soundDamaged) ClearSound(t);

    if (copyAudio && audioLen != 0) {
        if (t->audioBuf == nullptr) return kRefused;
        const bool ok = version <= 3 ? CopyPcm(gop + pos, audioLen, t)
                                     : CopyMuLaw(gop + pos, audioLen, m_audioChannel.load(), t);
        // A damaged sound block: silence for this GOP.
        if (!ok) ClearSound(t);
    }

    ClearVehicleRows(t);
    if (vehicleLen > 0) {
        const VehicleResult r =
            WalkVehicle(gop + gopLen - vehicleLen, vehicleLen, version, frm::ScreenCode(first), vi.framesPerGop, t);
        // A damaged vehicle block: no vehicle data for this GOP.
        if (r == VehicleResult::Refused) ClearVehicle(t);
    }
    t->secondIdx = 0;
    return static_cast<int32_t>(version);
}

int32_t CGopParser::ParseHeader(const uint8_t* gop, uint32_t len, DecodedGopSlot* slot) {
    if (slot == nullptr) return kRefused;
    *slot = DecodedGopSlot{};
    if (gop == nullptr || len < FRMHD_SIZE) return kRefused;
    const frmhd h = ReadFrameHeader(gop);
    if (h.magic != FRMHD_MAGIC || HeaderRefused(h, len)) return kRefused;
    const uint32_t version = frm::Version(h);
    const GopVersionInfo vi = VersionInfo(version, frm::Fps(h), frm::ScreenCode(h));
    slot->channelCount = vi.channels;
    slot->frameRate = vi.headerFrameRate;
    slot->gopVersion = static_cast<int32_t>(version);
    slot->sampleRate = SampleRateFromCode(frm::RateCode(h));
    slot->sampleBits = SampleBitsFromCode(frm::BitsCode(h));
    slot->gopTime = h.time;
    slot->audioPresent = h.audioLen != 0 ? 1 : 0;
    return 0;
}

bool CGopParser::DecodeFrame(int32_t row, int32_t stream, const uint8_t* data, int32_t length, uint8_t* picture,
                             int32_t* pictureSize, int32_t* width, int32_t* height) {
    if (row < 0 || row >= m_rowCount || stream < 1 || stream > kStreams) return false;
    CDataDec* dec = m_rows[row][stream - 1];
    if (dec == nullptr) return false;
    return dec->Decode(data, length, picture, pictureSize, width, height);
}

void ResetFrameTable(fmData* t, bool allocAudio) {
    if (t == nullptr) return;
    for (int c = 0; c < FM_MAX_CHANNELS; ++c) {
        for (int f = 0; f < FM_MAX_FRAMES; ++f) {
            t->framePicture[c][f] = nullptr;
            t->frameOffset[c][f] = 0;
            t->frameLength[c][f] = 0;
        }
    }
    for (int k = 0; k < FM_MAX_FRAMES; ++k) t->audioSliceOffset[k] = 0;
    t->sampleBits = 0;
    t->audioBuf = allocAudio ? static_cast<uint8_t*>(std::calloc(FM_AUDIO_BUF_SIZE, 1)) : nullptr;
}

void ReleaseFrameTableAudio(fmData* t) {
    if (t == nullptr) return;
    std::free(t->audioBuf);
    t->audioBuf = nullptr;
}
