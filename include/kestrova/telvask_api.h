#pragma once
// The exported C interface of the clip export library. Both the library and
// its host include this header; the host binds the functions by name at run
// time (dlopen/dlsym of utilities/libTelvask.so).
#include <cstdint>

#include <kestrova/extract_param.h>

#if defined(TELVASK_BUILDING)
#define TELVASK_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define TELVASK_EXPORT extern "C"
#endif

struct fmData;

// Writes the version "V1.1" and the build time and date, each at most 19 bytes
// with the terminator. A null pointer is passed over.
TELVASK_EXPORT void zExtractInfo(char* version, char* buildTime, char* buildDate);
// Opens an export job from the parameter block (passed by value; only its
// first 5,080 bytes are read). False when a job is open or the block is
// refused.
TELVASK_EXPORT bool zExtractPre(EXTRACT_PARAM param);
// Exports one GOP (type 1): 0 handled, 1 refused. The GOP is only read; the
// frame table receives the decoded-picture pointers of the pictures decoded
// for this GOP (valid until the next call).
TELVASK_EXPORT int32_t zExtractWrite(int32_t type, const uint8_t* gop, uint32_t length, fmData* info);
// Closes every output and ends the job. False when an output could not be
// completed or moved to its final name.
TELVASK_EXPORT bool zExtractFin();
// Whether a job is open.
TELVASK_EXPORT bool zIsExtractOpened();
// The files the last zExtractFin placed (a taken name gives way to the first
// free numbered one, so they may differ from the names asked for): full
// paths (UTF-8), each ended by '\n', into `names` of `size` bytes with a
// terminating zero; only whole names are written. The result is the byte
// count of the whole list without the zero.
TELVASK_EXPORT uint32_t zExtractOutputNames(char* names, uint32_t size);
