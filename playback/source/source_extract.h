// Range extraction: the copy of a stretch of GOP data, one GOP at a time,
// to a stage callback, followed by the index of the copied data. Runs on the
// dispatcher's extract thread over a private, reopened copy of the back-end.
#pragma once

#include <cstdint>

#include "source_base.h"

class CSourceDispatcher;

namespace dunmoro {

// Why the last extraction ended as it did (kExtractOk for stages 2 and 3).
enum class ExtractError : int32_t {
    kExtractOk = 0,
    kExtractNotOpen,          // nothing open, or the back-end of the open type has no medium
    kExtractNoCallback,       // no stage callback
    kExtractBusy,             // an extraction is still running
    kExtractThreadFailed,     // the extract thread could not be started
    kExtractReopenFailed,     // the private copy did not open again (stage -1)
    kExtractBadRange,         // negative, empty or reversed range, or beyond the data
    kExtractIndexUnreadable,  // no time-index header
    kExtractBadIndexHeader,   // its first or last unit is no unit number
    kExtractStartNotAUnit,    // no unit points at the start offset
    kExtractEndNotAUnit,      // no unit after the start unit points at the end offset
    kExtractSeekFailed,
    kExtractNoMemory,
    kExtractDataEnded,        // end of data or a refused read before the end offset
    kExtractReadErrors,       // too many read errors in a row
    kExtractUnitUnreadable,   // a unit of the range could not be read for the hand-over
};
const char* ExtractErrorName(ExtractError e);

// The way the last extraction of the process ended.
ExtractError LastExtractError();

// What differs between the back-ends in the range copy.
struct ExtractRangeOptions {
    // The file pair and the disk check both ends against the data's length.
    bool checkTotalLength = true;
    // Called once the two units are found (the card sets its length to end).
    void (*unitsFound)(CSourceBase& source, int64_t end) = nullptr;
    // Position used for the percent of a GOP (the card maps positions beyond
    // its data); null: the back-end's position.
    int64_t (*percentPosition)(CSourceBase& source, int64_t position) = nullptr;
};

// The range copy shared by all back-ends: finds the units at both ends,
// hands every GOP that starts from start up to (not including) end to the
// stage callback (stage 1; stage -2 with an ExtractGap for each stretch
// passed over), then the index header and the units of the range with their
// offsets counted from start (stage 0). 0 done (also after a stop), -1
// failed with *error set.
int32_t RunExtractRange(CSourceBase& source, int64_t start, int64_t end, ExtractStageProc stage,
                        const ExtractRangeOptions& options, ExtractError* error);

// The stretch of the range that the GOP now being handed over (stage 1) takes
// up, as stage -2 tells a stretch: for the stage callback, on the extract
// thread, during that call. A GOP the callback cannot use after all is told
// to the host with it.
const ExtractGap& HandedOverGop();

// Asks a running extraction of this dispatcher to stop and waits until its
// thread can no longer call anything. Called from the extract thread itself
// it only asks. Used by the player's shutdown (zRelease).
void StopAndJoinExtract(CSourceDispatcher& dispatcher);

// Whether an extraction of this dispatcher still runs.
bool ExtractRunning(const CSourceDispatcher& dispatcher);

}  // namespace dunmoro
