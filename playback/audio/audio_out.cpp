/*
 * Plays PCM through an SDL2 audio device. Queue copies each buffer into the next of a ring of
 * preallocated blocks, scales it by the gain and appends it to pending_. The SDL callback Fill
 * drains pending_ into the device stream, pads with silence and counts each block it finishes. A
 * separate done thread turns each counted block into one done callback. queueLock_ is never held
 * while audioLock_ is being taken, and the SDL callback takes only queueLock_.
 */
#include "audio/audio_out.h"

#include <SDL.h>
#include <kestrova/dunmoro_api.h>

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

template <typename T>
T Saturate(double v, double lo, double hi) {
    if (std::isnan(v)) return 0;
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    return static_cast<T>(std::trunc(v));
}

}  // namespace

CAudioOut::CAudioOut() = default;

// Close first stops the device callback; stopDoneThread_ is set under queueLock_ so the waiting
// done thread cannot miss the wake-up.
CAudioOut::~CAudioOut() {
    Close();
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        stopDoneThread_ = true;
    }
    queueCv_.notify_all();
    if (doneThread_.joinable()) doneThread_.join();
}

// Set under audioLock_, the lock ReportDone holds while calling, so the pair never changes
// mid-call.
void CAudioOut::SetDoneCallback(AudioDoneCallback callback, void* context) {
    std::lock_guard<std::recursive_mutex> audio(audioLock_);
    doneCallback_ = callback;
    doneContext_ = context;
}

bool CAudioOut::SetFormat(uint32_t samplesPerSec, uint16_t bitsPerSample, uint16_t channels) {
    if (open_.load()) {
        dunmoro::SendMessageCode(kMessageAudioFormatWhileOpen, 0, 0);
        return false;
    }
    format_.sampleRate = samplesPerSec;
    format_.bitsPerSample = bitsPerSample;
    format_.channels = channels;
    return true;
}

bool CAudioOut::GetFormat(uint32_t* samplesPerSec, uint32_t* bitsPerSample, uint32_t* channels) const {
    if (samplesPerSec) *samplesPerSec = format_.sampleRate;
    if (bitsPerSample) *bitsPerSample = format_.bitsPerSample;
    if (channels) *channels = format_.channels;
    return true;
}

void CAudioOut::FreeBlocks() {
    for (int i = 0; i < kBlockCount; ++i) {
        delete[] blocks_[i];
        blocks_[i] = nullptr;
    }
}

bool CAudioOut::Open() {
    std::lock_guard<std::recursive_mutex> audio(audioLock_);
    if (open_.load()) {
        dunmoro::SendMessageCode(kMessageAudioAlreadyOpen, 0, 0);
        return false;
    }

    const AudioFormat f = format_;
    SDL_AudioFormat sdlFormat = 0;
    // 8, 16 and 32 bits map to SDL formats and 24-bit goes out as 32-bit; any other width leaves
    // sdlFormat 0 and is refused below.
    switch (f.bitsPerSample) {
        case 8: sdlFormat = AUDIO_U8; break;
        case 16: sdlFormat = AUDIO_S16LSB; break;
        case 24:  // SDL has no packed 24-bit format: widened in the callback
        case 32: sdlFormat = AUDIO_S32LSB; break;
        default: break;
    }
    if (sdlFormat == 0 || f.channels == 0 || f.channels > 8 || f.sampleRate == 0 || f.sampleRate > 384000) {
        dunmoro::SendMessageCode(kMessageAudioOpenFailed, 0, kAudioBadFormat);
        return false;
    }

    // Every block is allocated up front; on a failure FreeBlocks deletes the ones made so far, the
    // rest still being null.
    for (int i = 0; i < kBlockCount; ++i) {
        blocks_[i] = new (std::nothrow) uint8_t[kBlockBytes];
        if (!blocks_[i]) {
            FreeBlocks();
            dunmoro::SendMessageCode(kMessageAudioOpenFailed, 0, kAudioNoMemory);
            return false;
        }
    }

    // A library must leave the host's SIGINT/SIGTERM alone; SDL would
    // otherwise turn them into quit events nobody reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        FreeBlocks();
        dunmoro::SendMessageCode(kMessageAudioNoDevice, 0, kAudioNoDevice);
        return false;
    }

    SDL_AudioSpec want{};
    want.freq = static_cast<int>(f.sampleRate);
    want.format = sdlFormat;
    want.channels = static_cast<Uint8>(f.channels);
    // About 20 ms per device period, a power of two as some drivers want.
    Uint16 samples = 256;
    while (samples < 4096 && samples * 50u < f.sampleRate) samples = static_cast<Uint16>(samples * 2);
    // Doubles from 256 while under about 20 ms and below 4096: 48000 Hz stops at 1024 (21 ms),
    // 8000 Hz keeps 256, 384000 Hz ends at 4096.
    want.samples = samples;
    want.callback = &CAudioOut::SdlCallback;
    want.userdata = this;
    // No allowed changes are passed, so SDL converts to the hardware itself and have is not read.
    SDL_AudioSpec have{};
    {
        // Set before the device exists, so the first callback sees an empty queue and the right
        // conversion and silence byte.
        std::lock_guard<std::mutex> lock(queueLock_);
        pending_.clear();
        finished_ = 0;
        convert24_ = f.bitsPerSample == 24;
        silence_ = sdlFormat == AUDIO_U8 ? 0x80 : 0;
    }
    const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev == 0) {
        // Counted before the subsystem is shut down, to tell no device apart from a device that
        // would not open.
        const int devices = SDL_GetNumAudioDevices(0);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        FreeBlocks();
        if (devices == 0)
            dunmoro::SendMessageCode(kMessageAudioNoDevice, 0, kAudioNoDevice);
        else
            dunmoro::SendMessageCode(kMessageAudioOpenFailed, 0, kAudioError);
        return false;
    }
    sdlInited_ = true;

    // The done thread is started once and survives Close and later Opens; only the destructor ends
    // it.
    if (!doneThread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(queueLock_);
            stopDoneThread_ = false;
        }
        doneThread_ = std::thread([this] { DoneThread(); });
    }

    device_.store(dev);
    open_.store(true);
    ringIndex_ = 0;
    SDL_PauseAudioDevice(dev, 0);
    return true;
}

bool CAudioOut::Queue(const uint8_t* pcm, uint32_t bytes) {
    std::lock_guard<std::recursive_mutex> audio(audioLock_);
    // A zero-length block with null pcm is accepted: Fill finishes it at once, so it still yields
    // one done report.
    if (!open_.load() || (pcm == nullptr && bytes > 0) || bytes > kBlockBytes) return false;
    uint8_t* block = blocks_[ringIndex_];
    {
        // A block still waiting at the device is never overwritten.
        std::lock_guard<std::mutex> lock(queueLock_);
        // Blocks are used in ring order and leave pending_ in that order, so fewer than 50 pending
        // means the block at ringIndex_ is free. Fill can only shrink pending_ between this check
        // and the push below.
        if (pending_.size() >= static_cast<size_t>(kBlockCount)) return false;
    }
    if (bytes > 0) std::memcpy(block, pcm, bytes);
    ApplyGain(block, static_cast<int32_t>(bytes));
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        pending_.push_back(Pending{block, bytes, 0});
    }
    ringIndex_ = ringIndex_ >= kBlockCount - 1 ? 0 : ringIndex_ + 1;
    AddQueued();
    return true;
}

// Takes the sample width from format_; widths outside 1 to 4 bytes and a gain of exactly 1 leave
// the data as is, and a trailing partial sample is skipped. Always returns true.
bool CAudioOut::ApplyGain(uint8_t* data, int32_t length) {
    const double g = gain_.load();
    if (!data || length <= 0 || g == 1.0) return true;
    const int bytes = format_.bitsPerSample / 8;
    if (format_.bitsPerSample % 8 != 0 || bytes < 1 || bytes > 4) return true;
    for (int32_t i = 0; i + bytes <= length; i += bytes) {
        uint8_t* p = data + i;
        switch (bytes) {
            case 1: {
                // 8-bit samples are unsigned around 128: 200 at gain 2 becomes 72, then 144,
                // saturated to 127, stored as 255.
                const int s = static_cast<int>(p[0]) - 128;
                p[0] = static_cast<uint8_t>(Saturate<int>(s * g, -128.0, 127.0) + 128);
                break;
            }
            case 2: {
                int16_t s;
                std::memcpy(&s, p, 2);
                s = Saturate<int16_t>(s * g, -32768.0, 32767.0);
                std::memcpy(p, &s, 2);
                break;
            }
            case 3: {
                int32_t s = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                                 (static_cast<uint32_t>(p[2]) << 16));
                // Sign-extends the 24-bit value: 0xFFFFFF becomes -1.
                if (s & 0x800000) s -= 0x1000000;
                s = Saturate<int32_t>(s * g, -8388608.0, 8388607.0);
                const uint32_t u = static_cast<uint32_t>(s);
                p[0] = static_cast<uint8_t>(u);
                p[1] = static_cast<uint8_t>(u >> 8);
                p[2] = static_cast<uint8_t>(u >> 16);
                break;
            }
            case 4: {
                int32_t s;
                std::memcpy(&s, p, 4);
                s = Saturate<int32_t>(s * g, -2147483648.0, 2147483647.0);
                std::memcpy(p, &s, 4);
                break;
            }
        }
    }
    return true;
}

void CAudioOut::AddQueued() { queued_.fetch_add(1); }

// Decrements only while positive; a failed compare_exchange_weak reloads q, so concurrent calls
// never push the count below 0.
void CAudioOut::ReleaseQueued() {
    int32_t q = queued_.load();
    while (q > 0 && !queued_.compare_exchange_weak(q, q - 1)) {
    }
}

bool CAudioOut::SetGain(float gain) {
    if (!(gain >= 0.0f) || std::isinf(gain)) return false;
    gain_.store(gain);
    return true;
}

// Drops pending_ including a partly played front block; blocks Fill already finished are still
// reported by the done thread. ReportDone relocks the recursive audioLock_ held here.
bool CAudioOut::Reset() {
    std::lock_guard<std::recursive_mutex> audio(audioLock_);
    if (!open_.load()) return false;
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        dropped = pending_.size();
        pending_.clear();
    }
    for (size_t i = 0; i < dropped; ++i) ReportDone();
    return true;
}

bool CAudioOut::Close() {
    // Reports that arrive during the teardown return at once; of two racing
    // closes only one tears down.
    if (!open_.exchange(false)) {
        queued_.store(0);
        return false;
    }
    queued_.store(0);
    std::lock_guard<std::recursive_mutex> audio(audioLock_);
    const uint32_t dev = device_.load();
    if (dev != 0) {
        SDL_PauseAudioDevice(dev, 1);
        SDL_CloseAudioDevice(dev);  // waits for a running callback
    }
    {
        // After the device closed no callback runs, so the blocks can be freed; clearing finished_
        // keeps the done thread from reporting blocks of this session.
        std::lock_guard<std::mutex> lock(queueLock_);
        pending_.clear();
        finished_ = 0;
    }
    FreeBlocks();
    if (sdlInited_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        sdlInited_ = false;
    }
    device_.store(0);
    return true;
}

void CAudioOut::ReportDone() {
    std::lock_guard<std::recursive_mutex> audio(audioLock_);
    // Reports that arrive during or after a close go nowhere.
    if (!open_.load() || doneCallback_ == nullptr) return;
    doneCallback_(doneContext_);
}

void CAudioOut::SdlCallback(void* user, uint8_t* stream, int len) {
    static_cast<CAudioOut*>(user)->Fill(stream, len);
}

// Runs on the SDL audio thread: moves pending bytes into the stream front to back, pops each block
// it finishes and counts it for the done thread.
void CAudioOut::Fill(uint8_t* stream, int len) {
    bool finishedAny = false;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        int pos = 0;
        while (!pending_.empty()) {
            Pending& p = pending_.front();
            const uint32_t length = p.length;
            if (!convert24_) {
                const uint32_t left = length - p.offset;
                const uint32_t n = std::min<uint32_t>(left, static_cast<uint32_t>(len - pos));
                if (n > 0) {
                    std::memcpy(stream + pos, p.data + p.offset, n);
                    pos += static_cast<int>(n);
                    p.offset += n;
                }
            } else {
                // Packed 24-bit little-endian to 32-bit: the low byte is 0.
                while (p.offset + 3 <= length && pos + 4 <= len) {
                    // Each 3 input bytes become 4 output bytes: a 4096-byte period takes 1024
                    // samples, 3072 bytes of the block.
                    const uint8_t* s = p.data + p.offset;
                    stream[pos] = 0;
                    stream[pos + 1] = s[0];
                    stream[pos + 2] = s[1];
                    stream[pos + 3] = s[2];
                    pos += 4;
                    p.offset += 3;
                }
                if (p.offset + 3 > length) p.offset = length;  // a partial sample is not played
            }
            if (p.offset >= length) {
                ++finished_;
                played_.fetch_add(1);
                pending_.pop_front();
                finishedAny = true;
                continue;
            }
            break;  // the device period is full
        }
        // Whatever the queue could not fill is silence: 0x80 for unsigned 8-bit, 0 otherwise.
        if (pos < len) std::memset(stream + pos, silence_, static_cast<size_t>(len - pos));
    }
    // Notified after queueLock_ is released, so the woken done thread can take it at once.
    if (finishedAny) queueCv_.notify_all();
}

// Makes one ReportDone per finished block; a stop request wins over reports still counted.
void CAudioOut::DoneThread() {
    std::unique_lock<std::mutex> lock(queueLock_);
    for (;;) {
        queueCv_.wait(lock, [this] { return stopDoneThread_ || finished_ > 0; });
        if (stopDoneThread_) return;
        --finished_;
        // The report takes the audio lock: never while holding ours.
        lock.unlock();
        ReportDone();
        lock.lock();
    }
}
