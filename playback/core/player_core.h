// The player object: one per process, behind every export of the playback
// library. It owns the shared services (source, display, audio output,
// decoder bank, snapshot) and the state the parts share, and its parts, each
// with private state: reporting, the commands, the playback pipeline, trick
// play and the recording files. The parts reach the services through a
// context of references, never through the player object.
#pragma once

#include <kestrova/dunmoro_api.h>
#include <kestrova/fm_data.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "audio/audio_out.h"
#include "codec/decoder_pool.h"
#include "core/gps_track.h"
#include "core/playback_pipeline.h"
#include "core/player_commands.h"
#include "core/player_context.h"
#include "core/player_reporter.h"
#include "core/record_files.h"
#include "core/snapshot.h"
#include "core/trick_play.h"
#include "core/wake_signal.h"
#include "display/video_render.h"
#include "source/source_dispatcher.h"

namespace dunmoro {

// Volume 0..100 to the output gain and back (the gain runs 0.0 to 3.0,
// 50 is unity). False for a volume outside 0..100 or a gain outside 0..3.
bool VolumeToGain(int32_t volume, float* gain);
bool GainToVolume(float gain, int32_t* volume);

}  // namespace dunmoro

class CPlayerCore {
public:
    CPlayerCore();
    // Stops whatever still runs (as zRelease does) before the members go.
    ~CPlayerCore();
    CPlayerCore(const CPlayerCore&) = delete;
    CPlayerCore& operator=(const CPlayerCore&) = delete;

    // ---- the exported interface -------------------------------------------
    bool Init(DunmoroWindow video, cbStatus status, cbFrameInfo frameInfo, cbDevice device, cbReserved reserved,
              cbExtract extract, cbMessage message);
    // Stops every library thread and timer and returns only when none of
    // them can call back any more. Always true.
    bool Release();

    bool Open(int32_t type, const char* dataPath, const char* indexPath, uint32_t a, uint32_t b);
    bool OpenEx(const uint32_t* words, int32_t count);
    bool OpenRx(const uint32_t* words, int32_t count);
    bool Download(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    uint32_t StopDownload();

    // Puts a command into the slot and wakes the command thread. Always true.
    bool PostCommand(uint32_t command, uintptr_t p1, uint32_t p2, uint32_t p3, const char* text) {
        return commands_.Post(command, p1, p2, p3, text);
    }

    int32_t TellStatusType() const { return shared_.state.load(); }
    int32_t TellOpenedType() const { return source_.GetSourceType(); }
    uint32_t TellGopVersion();
    uint32_t TellScreenNum();
    uint32_t TellSampleRate();
    uint32_t TellSampleBits();
    int32_t TellFullScreenIdx();
    bool SetFullScreen(int32_t index);
    int32_t TellDivStatus();
    bool SetDivStatus(int32_t layout);
    uint32_t TellCarId(char* out);
    bool OpenVoice();
    bool CloseVoice();
    bool SetVoiceVolume(int32_t volume);
    bool TellVoiceVolume(int32_t* volume);
    uint64_t Tellp();
    uint64_t TellTotalLen();
    uint32_t TellBegTime();
    uint32_t TellEndTime();
    bool TellTimeInxHd(idxHd* out);
    bool TellTimeInxUnit(uint32_t unit, idxData* out);
    bool TellEvtInxHd(idxHd* out);
    bool TellEvtInxUnit(uint32_t unit, idxData* out);
    bool TellQuickInxHd(void* out);
    bool TellQuickInxUnit(uint32_t unit, void* out);
    bool SetAudioType(uint32_t channel);
    uint32_t DisplayOsd(uint8_t show);

    // Range extraction (player_extract.cpp): 0 started, -1 refused; stop 0.
    int32_t StartExtract(uint64_t start, uint64_t end);
    int32_t StopExtract();
    // Recording index writer (record_files.h).
    bool SetRecord(const char* stem, uint8_t on) { return record_.Set(stem, on); }
    // The next position of a recorded range (gps_track.h).
    bool GetGpsData(uint32_t start, uint32_t end, char* latitude, char* longitude) {
        return gpsTrack_.Next(source_, start, end, latitude, longitude);
    }

    // ---- services for the library's threads ------------------------------
    // The host's extract callback (null when none).
    cbExtract ExtractCallback() const { return reporter_.ExtractCallback(); }
    // Size of the last picture decoded on channel `c` (0 x 0: none since zOpen).
    void LastPictureSize(int32_t c, int32_t* width, int32_t* height) const {
        *width = shared_.chWidth[c].load();
        *height = shared_.chHeight[c].load();
    }
    // Commands the command thread has finished (reported or not), and the
    // text the slot holds now; for tests and diagnostics.
    uint64_t CommandsRun() const { return commands_.CommandsRun(); }
    bool PeekSlotText(std::string* out) { return commands_.PeekSlotText(out); }

    // What tests reach of the player beyond its exported interface, in one place.
    class TestAccess;
    TestAccess ForTests();

private:
    friend class TestAccess;
    void ReleaseAll();

    // Shutdown hooks that zRelease and the destructor run once the command
    // thread has ended; each waits until its threads and timers are gone.
    void ShutdownExtract();  // player_extract.cpp: running extraction

    // ---- members (order as built; destroyed in reverse) -------------------
    PlayerShared shared_;
    CWakeSignal wake_;

    CSourceDispatcher source_;
    dunmoro::CGpsTrack gpsTrack_;
    CVideoRender display_;
    CAudioOut audio_;
    CDecoderPool decoders_;
    CSnapshot snapshot_;
    CPlayerReporter reporter_;
    const PlayerContext context_{source_, display_, audio_, decoders_, reporter_, wake_, shared_};

    CPlaybackPipeline pipeline_{context_};
    CTrickPlay trick_{context_, pipeline_};

    CRecordFiles record_;

    // Built last: its handlers use every part above, and it goes first.
    CPlayerCommands commands_{context_, pipeline_, trick_, snapshot_};

    std::mutex lifeLock_;  // Init and Release
    bool initialised_ = false;
};

class CPlayerCore::TestAccess {
public:
    explicit TestAccess(CPlayerCore& player) : p_(player) {}
    CTrickPlay& Trick() { return p_.trick_; }
    CPlaybackPipeline& Pipeline() { return p_.pipeline_; }
    CVideoRender& Display() { return p_.display_; }
    CAudioOut& Audio() { return p_.audio_; }
    CSourceDispatcher& Source() { return p_.source_; }
    CRecordFiles& Record() { return p_.record_; }
    CPlayerReporter& Reporter() { return p_.reporter_; }
    // Payloads the player's decoders were handed since the process started.
    uint64_t DecodeCalls() const { return p_.decoders_.DecodeCalls(); }
    int32_t ScreenChannels() const { return p_.shared_.screenCount.load(); }
    uint8_t AudioOn() const { return p_.shared_.audioOn.load(); }
    uint32_t AudioChannel() const { return p_.shared_.audioChannel.load(); }
    void SetAudioChannel(uint32_t channel) { p_.shared_.audioChannel.store(channel); }
    // Puts the player into a state that no command sequence reaches with
    // nothing open (step ticks serve requests only while paused).
    void SetState(int32_t state) { p_.shared_.state.store(state); }

private:
    CPlayerCore& p_;
};

inline CPlayerCore::TestAccess CPlayerCore::ForTests() { return TestAccess(*this); }

// The player of the process; built when the library is loaded.
CPlayerCore& ThePlayer();
