// Why an export job refused or failed.
#pragma once

#include <cstdint>

namespace telvask {

// Why the last Open or Write was refused (kNone after a success).
enum class ExportError : int32_t {
    kNone = 0,
    kAlreadyOpen,         // a job is open
    kBadChannelCount,     // channel count not 4 or 8
    kPathNotTerminated,   // a path the job needs does not end within its 260 bytes
    kTempCreateFailed,    // no temporary file could be made in a target folder
    kAviOpenFailed,       // an AVI writer did not open (see the writer's LastError)
    kBadPictureSize,      // mosaic asked for without a usable picture size in the block
    kRawOpenFailed,       // raw copy files could not be created (see RawCopyError)
    kNotOpen,             // Write without a job
    kBadType,             // Write with a type other than 1 (index records)
    kNullArgument,        // Write without GOP or frame table
    kGopMismatch,         // GOP's channel count or picture size differs from the job's
    kRawWriteFailed,      // the raw copy could not take a GOP: it fails and is removed at the end (see RawCopyError)
    kMovOpenFailed,       // a MOV set did not open; the job goes on without it
    kOutputFailed,        // an output could not be written completely (its temporary file is removed)
    kTargetExists,        // a finished file was not moved: its final name is taken (the temporary file stays)
    kMoveFailed,          // a finished file could not be moved to its final name (the temporary file stays)
    kNoPicture,           // an output (AVI, mosaic, movie) received no picture: removed, never reported complete
};
const char* ExportErrorName(ExportError e);

}  // namespace telvask
