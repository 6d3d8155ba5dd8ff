// Decoder bank: one H.264 decoder per channel and the GOP walk over them.
#pragma once

#include <kestrova/fm_data.h>

#include <cstdint>
#include <memory>

#include "gop_parser.h"
#include "gop_slot.h"
#include "h264_dec.h"

class CDecoderPool {
public:
    static constexpr int kDecoders = 8;

    CDecoderPool();
    ~CDecoderPool();
    CDecoderPool(const CDecoderPool&) = delete;
    CDecoderPool& operator=(const CDecoderPool&) = delete;

    // Opens the 8 decoders, then makes the parser over them. False when a
    // decoder fails to open (no parser then; Close releases what opened).
    bool Open();
    // Deletes the parser, then closes the decoders. Harmless when closed.
    void Close();

    // Forward to the parser; -1 when the pool holds no parser.
    int32_t WalkGop(const uint8_t* gop, uint32_t len, fmData* table, bool copyAudio, uint32_t audioChannel = 0);
    int32_t ParseHeader(const uint8_t* gop, uint32_t len, DecodedGopSlot* slot);
    // Decodes with the decoder of `stream` (channel + 1) of `row` (0);
    // false when the pool holds no parser or row/stream are out of range.
    // `picture` must hold CH264Dec::kPictureBufferSize bytes.
    bool DecodeFrame(int32_t row, int32_t stream, const uint8_t* data, int32_t length, uint8_t* picture,
                     int32_t* pictureSize, int32_t* width, int32_t* height);

    bool IsOpen() const { return m_parser != nullptr; }
    CGopParser* Parser() { return m_parser.get(); }
    // Decoder of channel 0..7, or null.
    CH264Dec* Decoder(int channel);
    // Payloads handed to the bank's decoders since construction.
    uint64_t DecodeCalls() const;

private:
    std::unique_ptr<CGopParser> m_parser;
    CH264Dec m_decoders[kDecoders];
};
