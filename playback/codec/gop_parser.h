// GOP walk: turns one GOP into its frame table (fmData) without decoding,
// and checks a GOP's first header for the sources.
#pragma once

#include <kestrova/fm_data.h>

#include <atomic>
#include <cstdint>

#include "data_dec.h"
#include "gop_slot.h"

// Which audio channel of a GOP is played (0 or 1); set by the player,
// copied by every walk.

class CGopParser {
public:
    static constexpr int kStreams = 8;

    CGopParser() = default;
    CGopParser(const CGopParser&) = delete;
    CGopParser& operator=(const CGopParser&) = delete;

    // Takes the decoder rows; only one row is accepted (rowCount 1), any
    // other count leaves the parser untouched and answers false.
    bool Init(CDataDec* const (*rows)[kStreams], int32_t rowCount);

    // Walks `len` bytes at `gop` into `table`. The audio of `audioChannel`
    // is copied into table->audioBuf (which must then be present) only when
    // copyAudio is true. Result: the GOP version (0..4), or -1 when the GOP
    // is refused; a refused table holds what was filled until then.
    int32_t WalkGop(const uint8_t* gop, uint32_t len, fmData* table, bool copyAudio, uint32_t audioChannel = 0);

    // Clears the slot's summary, checks the first header and fills the
    // summary: 0, or -1 when the header is refused.
    int32_t ParseHeader(const uint8_t* gop, uint32_t len, DecodedGopSlot* slot);

    // Decodes with the decoder of `stream` (1..8 = channel + 1) of `row`.
    bool DecodeFrame(int32_t row, int32_t stream, const uint8_t* data, int32_t length, uint8_t* picture,
                     int32_t* pictureSize, int32_t* width, int32_t* height);

    // frameNo of the last frame header of the last walk (framesPerGop for a
    // GOP without pictures). Several threads walk with one parser, so this is
    // whatever the last walk left.
    int32_t FrameNumber() const { return m_frameNo.load(std::memory_order_relaxed); }
    int32_t AudioChannelSetting() const { return m_audioChannel.load(std::memory_order_relaxed); }
    int32_t RowCount() const { return m_rowCount; }

private:
    CDataDec* m_rows[1][kStreams] = {};
    int32_t m_rowCount = 0;
    std::atomic<int32_t> m_frameNo{0};
    std::atomic<int32_t> m_audioChannel{0};
};

// Prepares a cleared table for a walk: picture offsets, lengths and
// pointers, the first 30 slice offsets and sampleBits become 0; audioBuf
// becomes a fresh FM_AUDIO_BUF_SIZE buffer when allocAudio is true, else
// null (an earlier buffer is not freed). Free it with ReleaseFrameTableAudio.
void ResetFrameTable(fmData* table, bool allocAudio);

// Frees the audio buffer that ResetFrameTable allocated and clears the pointer.
void ReleaseFrameTableAudio(fmData* table);
