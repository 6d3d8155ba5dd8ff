// PCM output on SDL2 audio: opened with a format, it takes blocks of PCM
// (at most 50 waiting, 81,920 bytes each), scales them by a software gain,
// counts the blocks queued and tells its owner of each block played.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "core/player_reporting.h"

// Values kept in kMessageAudioNoDevice and kMessageAudioOpenFailed.
constexpr uint32_t kAudioError = 1;      // unspecified failure
constexpr uint32_t kAudioNoDevice = 2;   // no audio device
constexpr uint32_t kAudioNoMemory = 7;
constexpr uint32_t kAudioBadFormat = 32; // a format the output cannot play

struct AudioFormat {
    uint32_t sampleRate = 0;
    uint16_t bitsPerSample = 0;
    uint16_t channels = 0;

    uint16_t FrameBytes() const { return static_cast<uint16_t>(static_cast<uint32_t>(channels) * bitsPerSample / 8); }
    uint32_t BytesPerSecond() const { return static_cast<uint32_t>(FrameBytes()) * sampleRate; }
};

// Called once for every queued block that has played out or that Reset
// dropped, with the audio lock held.
using AudioDoneCallback = void (*)(void* context);

class CAudioOut {
public:
    static constexpr int kBlockCount = 50;
    static constexpr uint32_t kBlockBytes = 81920;

    CAudioOut();
    // Closes the device when still open and ends the done thread.
    ~CAudioOut();
    CAudioOut(const CAudioOut&) = delete;
    CAudioOut& operator=(const CAudioOut&) = delete;

    // The owner of playback registers here; null stops the reports.
    void SetDoneCallback(AudioDoneCallback callback, void* context);
    // Refused while open (kMessageAudioFormatWhileOpen).
    bool SetFormat(uint32_t samplesPerSec, uint16_t bitsPerSample, uint16_t channels);
    bool GetFormat(uint32_t* samplesPerSec, uint32_t* bitsPerSample, uint32_t* channels) const;
    const AudioFormat& Format() const { return format_; }
    // kMessageAudioAlreadyOpen when already open, kMessageAudioNoDevice without an
    // audio device, kMessageAudioOpenFailed otherwise.
    bool Open();
    // Copies `bytes` of PCM into the next block, scales it by the gain, queues
    // it at the device and counts it. False when closed, longer than a block,
    // or when every block still waits to be played.
    bool Queue(const uint8_t* pcm, uint32_t bytes);
    // Scales the samples in place by the gain, saturating at the sample range.
    bool ApplyGain(uint8_t* data, int32_t length);
    // The queued count: raised by Queue (or AddQueued), lowered by the owner
    // as it is told of finished blocks; never below 0.
    void AddQueued();
    void ReleaseQueued();
    int32_t GetQueued() const { return queued_.load(); }
    // Blocks the device has played to their end since construction.
    uint64_t PlayedBlocks() const { return played_.load(); }
    bool IsOpen() const { return open_.load(); }
    // False (and no change) for a negative, infinite or NaN gain.
    bool SetGain(float gain);
    float GetGain() const { return gain_.load(); }
    // Drops every block still queued at the device and reports each as done
    // on the caller's thread before returning. The device stays open.
    bool Reset();
    // True when it was open; the queued count is 0 afterwards in both cases.
    bool Close();

    // Guards the device calls of Open and Close, the write-and-count step and
    // the done callback. Innermost lock of the player; re-entrant.
    std::recursive_mutex& AudioLock() { return audioLock_; }

private:
    struct Pending {
        const uint8_t* data;
        uint32_t length;
        uint32_t offset;
    };
    static void SdlCallback(void* user, uint8_t* stream, int len);
    void Fill(uint8_t* stream, int len);
    void DoneThread();
    void ReportDone();
    void FreeBlocks();

    std::atomic<uint32_t> device_{0};  // SDL device id, 0 when closed
    AudioFormat format_{};
    uint8_t* blocks_[kBlockCount]{};
    int32_t ringIndex_ = 0;
    std::atomic<bool> open_{false};
    std::atomic<float> gain_{1.0f};
    std::atomic<int32_t> queued_{0};
    std::atomic<uint64_t> played_{0};
    std::recursive_mutex audioLock_;
    AudioDoneCallback doneCallback_ = nullptr;  // under audioLock_
    void* doneContext_ = nullptr;

    // Blocks at the device, in play order, and the count of finished blocks
    // waiting for the done thread. The SDL callback takes only queueLock_.
    std::mutex queueLock_;
    std::condition_variable queueCv_;
    std::deque<Pending> pending_;
    size_t finished_ = 0;
    bool stopDoneThread_ = false;
    bool convert24_ = false;  // 24-bit samples go to the device as 32-bit
    uint8_t silence_ = 0;
    bool sdlInited_ = false;
    std::thread doneThread_;
};
