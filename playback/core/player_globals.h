// Process-wide state of the playback library outside the player object: the
// audio format the open source found, the host's message callback, the
// result of the last source close, the one-shot read mode and the fixed waits.
#pragma once

#include <kestrova/dunmoro_api.h>

#include <atomic>
#include <cstdint>

#include "core/player_reporting.h"

namespace dunmoro {

// Audio format of the open source (both 0 at load). Sources store it when
// their header scan finds it (SetSourceAudioFormat); the play command and the
// queries read it.
uint32_t AudioFormatRate();
uint32_t AudioFormatBits();

// The host's diagnostics callback (SendMessageCode reports through it); null
// until zInit stores it.
void SetMessageCallback(::cbMessage callback);

// Second word of every command result: the result of the last source close.
extern std::atomic<uint32_t> g_statusValue;
// One-shot read mode of command 11: 0 next GOP, 1 back 20 GOPs, 2 forward 20.
extern std::atomic<uint32_t> g_readMode;

// Every fixed wait of the player goes through here. The scale (percent, 100
// by default) lets tests shorten the waits; a wait ends early when the player
// is being released, so shutdown never sits out a long pause.
void FixedWait(uint32_t ms);
void SetFixedWaitScale(uint32_t percent);
uint32_t FixedWaitScale();
// `ms` at the scale of the fixed waits; every scaled wait takes its length here.
uint64_t ScaledWaitMs(uint32_t ms);
// Ends every wait in progress and makes later waits return at once until
// cleared (used by shutdown).
void InterruptFixedWaits(bool on);

}  // namespace dunmoro
