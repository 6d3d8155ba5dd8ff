#include "audio/audio_out.h"

#include <SDL.h>
#include <kestrova/dunmoro_api.h>

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kHeaderDone = 0x1;
constexpr uint32_t kHeaderPrepared = 0x2;
constexpr uint32_t kHeaderQueued = 0x10;

template <typename T>
T Saturate(double v, double lo, double hi) {
    if (std::isnan(v)) return 0;
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    return static_cast<T>(std::trunc(v));
}

}  // namespace

CAudioOut::CAudioOut() = default;

CAudioOut::~CAudioOut() {
    Close();
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        stopDoneThread_ = true;
    }
    queueCv_.notify_all();
    if (doneThread_.joinable()) doneThread_.join();
}

void CAudioOut::SetDoneCallback(WaveCallback callback) { doneCallback_.store(callback); }

bool CAudioOut::SetFormat(uint32_t samplesPerSec, uint16_t bitsPerSample, uint16_t channels) {
    if (open_.load()) {
        dunmoro::SendMessageCode(kMessageAudioFormatWhileOpen, 0, 0);
        return false;
    }
    format_.wFormatTag = 1;
    format_.nChannels = channels;
    format_.nSamplesPerSec = samplesPerSec;
    format_.wBitsPerSample = bitsPerSample;
    format_.nBlockAlign = static_cast<uint16_t>(static_cast<uint32_t>(channels) * bitsPerSample / 8);
    format_.nAvgBytesPerSec = static_cast<uint32_t>(format_.nBlockAlign) * samplesPerSec;
    format_.cbSize = 0;
    return true;
}

bool CAudioOut::GetFormat(uint32_t* samplesPerSec, uint32_t* bitsPerSample, uint32_t* channels) const {
    if (samplesPerSec) *samplesPerSec = format_.nSamplesPerSec;
    if (bitsPerSample) *bitsPerSample = format_.wBitsPerSample;
    if (channels) *channels = format_.nChannels;
    return true;
}

void CAudioOut::FreeBlocks() {
    for (int i = 0; i < kBlockCount; ++i) {
        delete[] blocks_[i];
        blocks_[i] = nullptr;
        headers_[i] = WaveHeader{};
    }
}

bool CAudioOut::Open() {
    std::lock_guard<std::recursive_mutex> audio(audioLock_);
    if (open_.load()) {
        dunmoro::SendMessageCode(kMessageAudioAlreadyOpen, 0, 0);
        return false;
    }

    const WaveFormat f = format_;
    SDL_AudioFormat sdlFormat = 0;
    switch (f.wBitsPerSample) {
        case 8: sdlFormat = AUDIO_U8; break;
        case 16: sdlFormat = AUDIO_S16LSB; break;
        case 24:  // SDL has no packed 24-bit format: widened in the callback
        case 32: sdlFormat = AUDIO_S32LSB; break;
        default: break;
    }
    if (sdlFormat == 0 || f.nChannels == 0 || f.nChannels > 8 || f.nSamplesPerSec == 0 ||
        f.nSamplesPerSec > 384000) {
        dunmoro::SendMessageCode(kMessageAudioOpenFailed, 0, kWaveBadFormat);
        return false;
    }

    for (int i = 0; i < kBlockCount; ++i) {
        blocks_[i] = new (std::nothrow) uint8_t[kBlockBytes];
        if (!blocks_[i]) {
            FreeBlocks();
            dunmoro::SendMessageCode(kMessageAudioOpenFailed, 0, kWaveNoMemory);
            return false;
        }
        headers_[i] = WaveHeader{};
        headers_[i].lpData = blocks_[i];
        headers_[i].dwLoops = 1;
    }

    // A library must leave the host's SIGINT/SIGTERM alone; SDL would
    // otherwise turn them into quit events nobody reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        FreeBlocks();
        dunmoro::SendMessageCode(kMessageAudioNoDevice, 0, kWaveBadDeviceId);
        return false;
    }

    SDL_AudioSpec want{};
    want.freq = static_cast<int>(f.nSamplesPerSec);
    want.format = sdlFormat;
    want.channels = static_cast<Uint8>(f.nChannels);
    // About 20 ms per device period, a power of two as some drivers want.
    Uint16 samples = 256;
    while (samples < 4096 && samples * 50u < f.nSamplesPerSec) samples = static_cast<Uint16>(samples * 2);
    want.samples = samples;
    want.callback = &CAudioOut::SdlCallback;
    want.userdata = this;
    SDL_AudioSpec have{};
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        pending_.clear();
        finished_.clear();
        convert24_ = f.wBitsPerSample == 24;
        silence_ = sdlFormat == AUDIO_U8 ? 0x80 : 0;
    }
    const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev == 0) {
        const int devices = SDL_GetNumAudioDevices(0);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        FreeBlocks();
        if (devices == 0)
            dunmoro::SendMessageCode(kMessageAudioNoDevice, 0, kWaveBadDeviceId);
        else
            dunmoro::SendMessageCode(kMessageAudioOpenFailed, 0, kWaveError);
        return false;
    }
    sdlInited_ = true;

    if (!doneThread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(queueLock_);
            stopDoneThread_ = false;
        }
        doneThread_ = std::thread([this] { DoneThread(); });
    }

    device_.store(dev);
    open_.store(true);
    for (int i = 0; i < kBlockCount; ++i) {
        std::lock_guard<std::recursive_mutex> prepare(audioLock_);
        headers_[i].dwFlags |= kHeaderPrepared;
    }
    ringIndex_ = 0;
    SDL_PauseAudioDevice(dev, 0);
    return true;
}

WaveHeader* CAudioOut::NextHeader() {
    if (!open_.load()) return nullptr;
    WaveHeader* h = &headers_[ringIndex_];
    ringIndex_ = ringIndex_ >= kBlockCount - 1 ? 0 : ringIndex_ + 1;
    return h;
}

bool CAudioOut::WriteBlock(WaveHeader* header) {
    if (!open_.load() || !header) return false;
    // Only prepared headers of our own ring reach the device.
    if (header < &headers_[0] || header > &headers_[kBlockCount - 1] || !header->lpData ||
        header->dwBufferLength > kBlockBytes)
        return false;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        header->dwFlags = (header->dwFlags & ~kHeaderDone) | kHeaderQueued;
        pending_.push_back(Pending{header, 0});
    }
    return true;
}

bool CAudioOut::ApplyGain(uint8_t* data, int32_t length) {
    const double g = gain_.load();
    if (!data || length <= 0 || g == 1.0) return true;
    const int bytes = format_.wBitsPerSample / 8;
    if (format_.wBitsPerSample % 8 != 0 || bytes < 1 || bytes > 4) return true;
    for (int32_t i = 0; i + bytes <= length; i += bytes) {
        uint8_t* p = data + i;
        switch (bytes) {
            case 1: {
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

bool CAudioOut::Reset() {
    if (!open_.load()) return false;
    std::vector<WaveHeader*> dropped;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        for (const Pending& p : pending_) dropped.push_back(p.header);
        pending_.clear();
    }
    const HWaveOut dev = device_.load();
    for (WaveHeader* h : dropped) {
        h->dwFlags = (h->dwFlags & ~kHeaderQueued) | kHeaderDone;
        WaveOutProc(dev, WOM_DONE, reinterpret_cast<uintptr_t>(this), reinterpret_cast<uintptr_t>(h), 0);
    }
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
    const HWaveOut dev = device_.load();
    if (dev != 0) {
        SDL_PauseAudioDevice(dev, 1);
        SDL_CloseAudioDevice(dev);  // waits for a running callback
    }
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        pending_.clear();
        finished_.clear();
    }
    FreeBlocks();
    if (sdlInited_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        sdlInited_ = false;
    }
    device_.store(0);
    return true;
}

void CAudioOut::WaveOutProc(HWaveOut device, uint32_t message, uintptr_t instance, uintptr_t param1,
                            uintptr_t param2) {
    auto* self = reinterpret_cast<CAudioOut*>(instance);
    if (!self || !self->open_.load()) return;
    const WaveCallback cb = self->doneCallback_.load();
    if (!cb) return;
    cb(device, message, instance, param1, param2);
}

void CAudioOut::SdlCallback(void* user, uint8_t* stream, int len) {
    static_cast<CAudioOut*>(user)->Fill(stream, len);
}

void CAudioOut::Fill(uint8_t* stream, int len) {
    bool finishedAny = false;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        int pos = 0;
        while (!pending_.empty()) {
            Pending& p = pending_.front();
            const uint32_t length = p.header->dwBufferLength;
            if (!convert24_) {
                const uint32_t left = length - p.offset;
                const uint32_t n = std::min<uint32_t>(left, static_cast<uint32_t>(len - pos));
                if (n > 0) {
                    std::memcpy(stream + pos, p.header->lpData + p.offset, n);
                    pos += static_cast<int>(n);
                    p.offset += n;
                }
            } else {
                // Packed 24-bit little-endian to 32-bit: the low byte is 0.
                while (p.offset + 3 <= length && pos + 4 <= len) {
                    const uint8_t* s = p.header->lpData + p.offset;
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
                p.header->dwFlags = (p.header->dwFlags & ~kHeaderQueued) | kHeaderDone;
                finished_.push_back(p.header);
                pending_.pop_front();
                finishedAny = true;
                continue;
            }
            break;  // the device period is full
        }
        if (pos < len) std::memset(stream + pos, silence_, static_cast<size_t>(len - pos));
    }
    if (finishedAny) queueCv_.notify_all();
}

void CAudioOut::DoneThread() {
    std::unique_lock<std::mutex> lock(queueLock_);
    for (;;) {
        queueCv_.wait(lock, [this] { return stopDoneThread_ || !finished_.empty(); });
        if (stopDoneThread_) return;
        WaveHeader* h = finished_.front();
        finished_.pop_front();
        const HWaveOut dev = device_.load();
        // The done callback takes the audio lock: report without holding ours.
        lock.unlock();
        WaveOutProc(dev, WOM_DONE, reinterpret_cast<uintptr_t>(this), reinterpret_cast<uintptr_t>(h), 0);
        lock.lock();
    }
}
