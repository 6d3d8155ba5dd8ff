// PCM output device on SDL2 audio: a ring of 50 blocks, a count of blocks
// queued at the device, a done callback per finished block and a software gain.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "core/player_reporting.h"

// Messages of the done callback, numbered as the host system's wave output does.
constexpr uint32_t WOM_OPEN = 955;
constexpr uint32_t WOM_CLOSE = 956;
constexpr uint32_t WOM_DONE = 957;

// Results of the device calls kept in kMessageAudioNoDevice and kMessageAudioOpenFailed.
constexpr uint32_t kWaveNoError = 0;
constexpr uint32_t kWaveError = 1;          // unspecified failure
constexpr uint32_t kWaveBadDeviceId = 2;    // no audio device
constexpr uint32_t kWaveNoMemory = 7;
constexpr uint32_t kWaveBadFormat = 32;     // a format the output cannot play

// One block of the ring. The writer fills lpData and sets dwBufferLength
// (at most kBlockBytes) before WriteBlock.
struct WaveHeader {
    uint8_t* lpData;
    uint32_t dwBufferLength;
    uint32_t dwBytesRecorded;
    uintptr_t dwUser;
    uint32_t dwFlags;
    uint32_t dwLoops;
    WaveHeader* lpNext;
    uintptr_t reserved;
};

struct WaveFormat {
    uint16_t wFormatTag;       // 1: PCM
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};

// The device handle: the SDL audio device id, 0 when closed.
using HWaveOut = uint32_t;

// (device, message, instance, parameter 1, parameter 2); for WOM_DONE
// parameter 1 is the finished WaveHeader*.
using WaveCallback = void (*)(HWaveOut device, uint32_t message, uintptr_t instance, uintptr_t param1,
                              uintptr_t param2);

class CAudioOut {
public:
    static constexpr int kBlockCount = 50;
    static constexpr uint32_t kBlockBytes = 81920;

    CAudioOut();
    // Closes the device when still open and ends the done thread.
    ~CAudioOut();
    CAudioOut(const CAudioOut&) = delete;
    CAudioOut& operator=(const CAudioOut&) = delete;

    void SetDoneCallback(WaveCallback callback);
    // Refused while open (kMessageAudioFormatWhileOpen).
    bool SetFormat(uint32_t samplesPerSec, uint16_t bitsPerSample, uint16_t channels);
    bool GetFormat(uint32_t* samplesPerSec, uint32_t* bitsPerSample, uint32_t* channels) const;
    const WaveFormat& Format() const { return format_; }
    // kMessageAudioAlreadyOpen when already open, kMessageAudioNoDevice without an
    // audio device, kMessageAudioOpenFailed otherwise.
    bool Open();
    // The header at the ring index; advances the index (49 -> 0). Null when closed.
    WaveHeader* NextHeader();
    // Queues the header's block at the device. False when not open or refused.
    bool WriteBlock(WaveHeader* header);
    // Scales the samples in place by the gain, saturating at the sample range.
    bool ApplyGain(uint8_t* data, int32_t length);
    void AddQueued();
    void ReleaseQueued();
    int32_t GetQueued() const { return queued_.load(); }
    bool IsOpen() const { return open_.load(); }
    HWaveOut GetHandle() const { return device_.load(); }
    // False (and no change) for a negative, infinite or NaN gain.
    bool SetGain(float gain);
    float GetGain() const { return gain_.load(); }
    // Drops every block still queued at the device and reports each as done
    // (WOM_DONE) on the caller's thread before returning. The device stays open.
    bool Reset();
    // True when it was open; the queued count is 0 afterwards in both cases.
    bool Close();

    // Guards the device calls of Open and Close, the write-and-count step and
    // the done callback. Innermost lock of the player; re-entrant.
    std::recursive_mutex& AudioLock() { return audioLock_; }

    // Hands a device report to the done callback; returns at once when the
    // output is not open or no callback is set. `instance` is the CAudioOut.
    static void WaveOutProc(HWaveOut device, uint32_t message, uintptr_t instance, uintptr_t param1,
                            uintptr_t param2);

private:
    struct Pending {
        WaveHeader* header;
        uint32_t offset;
    };
    static void SdlCallback(void* user, uint8_t* stream, int len);
    void Fill(uint8_t* stream, int len);
    void DoneThread();
    void FreeBlocks();

    std::atomic<HWaveOut> device_{0};
    WaveFormat format_{};
    WaveHeader headers_[kBlockCount]{};
    uint8_t* blocks_[kBlockCount]{};
    int32_t ringIndex_ = 0;
    std::atomic<bool> open_{false};
    std::atomic<float> gain_{1.0f};
    std::atomic<int32_t> queued_{0};
    std::recursive_mutex audioLock_;
    std::atomic<WaveCallback> doneCallback_{nullptr};

    // Blocks at the device, in play order, and finished blocks waiting for
    // the done thread. The SDL callback takes only queueLock_.
    std::mutex queueLock_;
    std::condition_variable queueCv_;
    std::deque<Pending> pending_;
    std::deque<WaveHeader*> finished_;
    bool stopDoneThread_ = false;
    bool convert24_ = false;  // 24-bit samples go to the device as 32-bit
    uint8_t silence_ = 0;
    bool sdlInited_ = false;
    std::thread doneThread_;
};
