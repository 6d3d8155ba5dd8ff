// What the sources and the audio output report to the player core. The core
// defines these functions (player_globals.cpp); tests of a single part link
// their own stand-ins.
#pragma once

#include <cstdint>

namespace dunmoro {

// Reports a message code to the host's message callback, if it gave one.
void SendMessageCode(uint32_t code, uint32_t err, uint32_t value);

// Stores the audio format (sample rate, sample bits) that a source's header
// scan found in the open recording.
void SetSourceAudioFormat(uint32_t rate, uint32_t bits);

}  // namespace dunmoro
