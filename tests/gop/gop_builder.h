// Small GOP byte builder for the walk tests and the fuzz seeds. It writes the
// documented layout directly, word by word, and knows nothing of the parser.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

namespace goptest {

// Overwrites four bytes that must already exist, so callers size the buffer first, as Build does
// with its resize before each header.
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Append32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Append16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
// Has no bounds check, unlike the readers in gen_util.h: at + 4 must not exceed the size.
inline uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Per-frame header fields. Interleaved sets frameType 1 on each channel's first frame and 2 on the
// rest.
struct Frame {
    uint32_t channel = 0;
    uint32_t frameNo = 1;
    uint32_t payloadLen = 100;
    uint32_t resCode = 4;
    uint32_t fps = 15;
    uint32_t frameType = 1;
};

// Build writes one 40-byte header per frame, each followed by its payload, then the audio block,
// then the vehicle block. The word at byte 32 of every header holds the total GOP length, which is
// only known at the end.
struct Gop {
    // GOP-wide fields, written into every header as the recorder does.
    uint32_t version = 4;
    uint32_t screenCode = 2;
    uint32_t time = 1700000000;
    uint32_t prevLen = 0;
    uint32_t pal = 0;
    uint32_t bitsCode = 0;
    uint32_t rateCode = 1;
    uint32_t audioChCode = 2;
    uint32_t firstFps = 15;  // fps of a lone header (no frames)
    // Written as the frame length of the lone header. Build writes no payload bytes for that
    // header, whatever this holds.
    uint32_t loneFrameLen = 0;
    std::vector<Frame> frames;
    std::vector<uint8_t> audio;
    std::vector<uint8_t> vehicle;

    std::vector<uint8_t> Build() const {
        std::vector<uint8_t> out;
        const uint32_t vehicleLen = static_cast<uint32_t>(vehicle.size());
        const uint32_t audioLen = static_cast<uint32_t>(audio.size());
        std::vector<Frame> fs = frames;
        const bool lone = fs.empty();
        // With no frames, one header is still written: payloadLen 0, resCode 0 and firstFps, so
        // the GOP-wide fields and side blocks still have a header.
        if (lone) fs.push_back(Frame{0, 1, 0, 0, firstFps, 1});
        std::vector<size_t> headers;
        for (const Frame& f : fs) {
            const size_t at = out.size();
            headers.push_back(at);
            out.resize(at + 40);
            const uint32_t frameLen = lone ? loneFrameLen : f.payloadLen;
            Put32(out, at + 0, 0x000001FF);
            // Version in the low bits and frame number in the top byte: version 4 with frameNo 3
            // gives 0x03000004.
            Put32(out, at + 4, version | (f.frameNo << 24));
            // Channel in the low nibble, screen code from bit 4, resolution code from bit 8:
            // channel 2, screen 2, res 4 gives 0x422.
            Put32(out, at + 8, f.channel | (screenCode << 4) | (f.resCode << 8));
            Put32(out, at + 12, time);
            Put32(out, at + 16, prevLen | (pal << 23));
            // The frame length shares the word with codes at bits 22, 25 and 28. With the
            // defaults, a 100-byte frame gives 100 | 1<<25 | 2<<28 = 0x22000064.
            Put32(out, at + 20, frameLen | (bitsCode << 22) | (rateCode << 25) | (audioChCode << 28));
            // The vehicle length sits in the upper 16 bits, so it keeps only lengths up to 65535.
            Put32(out, at + 24, vehicleLen << 16);
            // Frame type in the low two bits, fps from bit 2: type 1 at 15 fps gives 0x3D.
            Put32(out, at + 28, f.frameType | (f.fps << 2));
            // Word 32 stays zero here and is filled in after every block is appended.
            Put32(out, at + 36, audioLen);
            if (!lone) {
                // Payload: a start code then a byte pattern (never the magic at its end).
                const size_t p = out.size();
                out.resize(p + f.payloadLen);
                // Bytes run from 0x40 to 0x7C. They never equal 0x00 or 0xFF, so only the start
                // code below contributes those values.
                for (uint32_t i = 0; i < f.payloadLen; ++i) out[p + i] = static_cast<uint8_t>(0x40 + (i % 61));
                // Payloads shorter than four bytes keep the pattern and get no start code.
                if (f.payloadLen >= 4) {
                    out[p] = 0;
                    out[p + 1] = 0;
                    out[p + 2] = 0;
                    out[p + 3] = 1;
                }
            }
        }
        out.insert(out.end(), audio.begin(), audio.end());
        out.insert(out.end(), vehicle.begin(), vehicle.end());
        // Every header gets the same total, counted after the audio and vehicle blocks.
        for (size_t at : headers) Put32(out, at + 32, static_cast<uint32_t>(out.size()));
        return out;
    }
};

// Frames of `channels` channels, frame numbers 1..perChannel, interleaved.
inline std::vector<Frame> Interleaved(uint32_t channels, uint32_t perChannel, uint32_t resCode = 4, uint32_t fps = 15) {
    std::vector<Frame> fs;
    for (uint32_t n = 1; n <= perChannel; ++n)
        for (uint32_t c = 0; c < channels; ++c) fs.push_back(Frame{c, n, 60 + 7 * c + n, resCode, fps, n == 1 ? 1u : 2u});
    return fs;
}

// Vehicle-data block writer.
struct Vehicle {
    std::vector<uint8_t> b;

    // The four-byte block head: group mask, two bytes, then a marker byte.
    explicit Vehicle(uint8_t groups, uint8_t b1 = 0, uint8_t b2 = 0, uint8_t mark = 0x5A) {
        b = {groups, b1, b2, mark};
    }
    Vehicle& SubHd(uint16_t count) {
        b.push_back(0xEE);
        Append16(b, count);
        return *this;
    }
    Vehicle& Status(const char* carId, int8_t temp, uint8_t alarms, uint8_t relays) {
        // A 14-byte field, not a C string: a 14-character id fills it whole.
        char id[14] = {};
        // At most 14 bytes are copied. Shorter ids are padded with zeros from the initializer.
        std::memcpy(id, carId, std::min(std::strlen(carId), sizeof id));
        b.insert(b.end(), id, id + 14);
        b.push_back(static_cast<uint8_t>(temp));
        b.push_back(alarms);
        b.push_back(relays);
        b.push_back(0xCC);
        return *this;
    }
    Vehicle& Word(uint16_t v) {
        Append16(b, v);
        return *this;
    }
    // Fields are copied by fixed width, not up to a terminator, so the arguments must hold at
    // least 10, 11 and 7 characters. Each record is 1 + 10 + 11 + 7 + 5 = 34 bytes.
    Vehicle& Gps(const char* lat10, const char* lon11, const char* alt7) {
        b.push_back(0x11);
        b.insert(b.end(), lat10, lat10 + 10);
        b.insert(b.end(), lon11, lon11 + 11);
        b.insert(b.end(), alt7, alt7 + 7);
        for (int i = 0; i < 5; ++i) b.push_back(0x22);
        return *this;
    }
    Vehicle& GSensor(int8_t x, int8_t y, int8_t z) {
        b.push_back(static_cast<uint8_t>(x));
        b.push_back(static_cast<uint8_t>(y));
        b.push_back(static_cast<uint8_t>(z));
        return *this;
    }
    // Like SubHd, with a tyre count byte added after the record count.
    Vehicle& TpmsHd(uint16_t count, uint8_t tyres) {
        b.push_back(0xEE);
        Append16(b, count);
        b.push_back(tyres);
        return *this;
    }
    Vehicle& Tyre(uint8_t number, uint8_t status, uint8_t temp, uint8_t pressure) {
        b.insert(b.end(), {number, status, temp, pressure});
        return *this;
    }
    Vehicle& Truck(uint8_t head, uint8_t t1, uint8_t t2, uint8_t link) {
        b.insert(b.end(), {head, t1, t2, link});
        return *this;
    }
    Vehicle& Raw(std::initializer_list<uint8_t> bytes) {
        b.insert(b.end(), bytes);
        return *this;
    }
};

// Version-4 audio block: AudioHeader, channel headers, then each channel's
// frames (4-byte frame header + payload). Payload byte j of frame k of
// channel i is (i * 100 + k + j) & 0xFF.
inline std::vector<uint8_t> MuLawBlock(const std::vector<uint32_t>& framesPerChannel, uint16_t payload = 80,
                                       uint16_t frameHeader = 4) {
    std::vector<uint8_t> b;
    const uint32_t n = static_cast<uint32_t>(framesPerChannel.size());
    // Fixed 20-byte start: magic, two 16-bit ones, data offset, channel count, a zero, payload
    // size, frame header size.
    Append32(b, 0xFF1001FF);
    Append16(b, 1);
    Append16(b, 1);
    // Frame data begins after the 40-byte header and one 32-bit length per channel: two channels
    // give 48.
    Append32(b, 40 + 4 * n);
    Append16(b, static_cast<uint16_t>(n));
    Append16(b, 0);
    Append16(b, payload);
    Append16(b, frameHeader);
    // Pads the 20 bytes written so far with zeros to the 40-byte header.
    b.resize(40, 0);
    // Byte count per channel: 5 frames of 80 + 4 bytes give 420.
    for (uint32_t f : framesPerChannel) Append32(b, f * (payload + frameHeader));
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t k = 0; k < framesPerChannel[i]; ++k) {
            for (uint16_t h = 0; h < frameHeader; ++h) b.push_back(0xA0);
            // Truncated to a byte. For example, channel 1, frame 2, byte 3 is 105.
            for (uint16_t j = 0; j < payload; ++j) b.push_back(static_cast<uint8_t>(i * 100 + k + j));
        }
    return b;
}

}  // namespace goptest
