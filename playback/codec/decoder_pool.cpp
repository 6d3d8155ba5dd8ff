/*
 * Owns eight H.264 decoders and, once all of them open, a GOP parser that holds pointers to them
 * as its single row of streams. The walk, header and decode calls forward to that parser and give
 * -1 or false while no parser is held. Close releases the parser before it closes the decoders.
 */
#include "decoder_pool.h"

#include <new>

CDecoderPool::CDecoderPool() = default;

CDecoderPool::~CDecoderPool() { Close(); }

bool CDecoderPool::Open() {
    // Dropping the old parser first means a failed Open leaves IsOpen false.
    m_parser.reset();
    for (CH264Dec& decoder : m_decoders) {
        if (!decoder.Open()) return false;
    }
    std::unique_ptr<CGopParser> parser(new (std::nothrow) CGopParser());
    if (!parser) return false;
    // Decoder i is stream i + 1 in DecodeFrame, because the parser looks up stream - 1.
    CDataDec* const row[CGopParser::kStreams] = {&m_decoders[0], &m_decoders[1], &m_decoders[2], &m_decoders[3],
                                                 &m_decoders[4], &m_decoders[5], &m_decoders[6], &m_decoders[7]};
    // The parser's Init takes only a row count of 1 and copies the eight pointers, so the local
    // array need not outlive this call.
    if (!parser->Init(&row, 1)) return false;
    m_parser = std::move(parser);
    return true;
}

void CDecoderPool::Close() {
    m_parser.reset();
    for (CH264Dec& decoder : m_decoders) decoder.Close();
}

int32_t CDecoderPool::WalkGop(const uint8_t* gop, uint32_t len, fmData* table, bool copyAudio, uint32_t audioChannel) {
    if (!m_parser) return -1;
    return m_parser->WalkGop(gop, len, table, copyAudio, audioChannel);
}

int32_t CDecoderPool::ParseHeader(const uint8_t* gop, uint32_t len, DecodedGopSlot* slot) {
    if (!m_parser) return -1;
    return m_parser->ParseHeader(gop, len, slot);
}

bool CDecoderPool::DecodeFrame(int32_t row, int32_t stream, const uint8_t* data, int32_t length, uint8_t* picture,
                               int32_t* pictureSize, int32_t* width, int32_t* height) {
    if (!m_parser) return false;
    return m_parser->DecodeFrame(row, stream, data, length, picture, pictureSize, width, height);
}

CH264Dec* CDecoderPool::Decoder(int channel) {
    if (channel < 0 || channel >= kDecoders) return nullptr;
    return &m_decoders[channel];
}

uint64_t CDecoderPool::DecodeCalls() const {
    uint64_t calls = 0;
    for (const CH264Dec& decoder : m_decoders) calls += decoder.DecodeCalls();
    return calls;
}
