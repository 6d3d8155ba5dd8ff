// The playback commands of zPlayMSG: the command slot and its thread, and the
// handlers it runs one at a time (also zOpenEx's stop and close, on the
// host's thread). The handlers drive the playback pipeline and trick play
// and report failures as message codes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/command_slot.h"
#include "core/player_context.h"

class CPlaybackPipeline;
class CSnapshot;
class CTrickPlay;

class CPlayerCommands {
public:
    CPlayerCommands(const PlayerContext& context, CPlaybackPipeline& pipeline, CTrickPlay& trick, CSnapshot& snapshot);
    CPlayerCommands(const CPlayerCommands&) = delete;
    CPlayerCommands& operator=(const CPlayerCommands&) = delete;

    bool StartThread();
    // Ends the command thread after the command it runs; first at shutdown,
    // so that no handler starts a thread or timer behind the others' ends.
    void StopThread() { slot_.StopThread(); }
    void ForgetWakeUp() { slot_.ForgetWakeUp(); }

    // Puts a command into the slot and wakes the command thread. Always true.
    bool Post(uint32_t command, uintptr_t p1, uint32_t p2, uint32_t p3, const char* text) {
        return slot_.Post(command, p1, p2, p3, text);
    }
    uint64_t CommandsRun() const { return slot_.CommandsRun(); }
    bool PeekSlotText(std::string* out) { return slot_.PeekText(out); }

    // What zOpenEx does when something is open: stop and close it, with no
    // report, each as one handler.
    void StopAndClose();

private:
    // One command as the command thread runs it, with its pre- and post-steps.
    // Returns false when nothing is to be reported.
    bool RunCommand(PlayerCommand& cmd, uint32_t* result);

    uint32_t CmdClose();
    uint32_t CmdPlay(const PlayerCommand& cmd);
    uint32_t CmdPause();
    uint32_t CmdStepForward();
    uint32_t CmdStepBackward();
    // Fast forward and fast backward.
    uint32_t CmdFast(const PlayerCommand& cmd);
    uint32_t CmdSeek(const PlayerCommand& cmd);
    uint32_t CmdStop();
    uint32_t CmdSnapshot(const PlayerCommand& cmd);
    uint32_t SetReadMode(uint32_t mode);

    // Ends the play thread; a source rewound over the GOPs read ahead leaves
    // the step position to be read again.
    void StopPlaying();
    // Sets the audio format of the open source (1 channel); kMessagePlayFormatRefused when refused.
    bool SetPlayAudioFormat();

    const PlayerContext& ctx_;
    CPlaybackPipeline& pipeline_;
    CTrickPlay& trick_;
    CSnapshot& snapshot_;

    CCommandSlot slot_;
    // One handler at a time (the command thread, or zOpenEx on the host's
    // thread). Re-entrant: a host may call zOpenEx from inside a callback.
    std::recursive_mutex handlerLock_;
};
