// Picture decoder interface: one decoder per channel.
#pragma once

#include <cstdint>

class CDataDec {
public:
    virtual ~CDataDec() = default;

    // Prepares the decoder.
    virtual bool Open() = 0;
    // Releases what Open prepared; harmless when nothing is open.
    virtual void Close() = 0;
    // Decodes `length` bytes of one picture's payload at `data`. On success
    // writes the cut picture (planar Y, V, U) to `picture` and its size in
    // bytes, width and height to the out-values.
    virtual bool Decode(const uint8_t* data, int32_t length, uint8_t* picture, int32_t* pictureSize,
                        int32_t* width, int32_t* height) = 0;

protected:
    CDataDec() = default;
    CDataDec(const CDataDec&) = default;
    CDataDec& operator=(const CDataDec&) = default;
};
