// Lays out GOPs and the index byte by byte and writes the file pair.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "internal.h"

namespace dvrgen {

// Linear search by channel and frameNo. frameNo is 1-based as Generate stores it, and a pair that
// is not present gives nullptr.
const FrameEntry* GopEntry::Frame(int channel, int frameNo) const {
    for (const auto& f : frames)
        if (f.channel == channel && f.frameNo == frameNo) return &f;
    return nullptr;
}

namespace {

using detail::EncodedGop;
using detail::LeWriter;
using detail::RoundUpSector;

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Masks the code to three bits so that any code selects one of the eight entries.
int RateFromCode(int code) {
    static const int kRates[8] = {22050, 8000, 16000, 22050, 32000, 44100, 4000, 11025};
    return kRates[code & 7];
}
// Code 1 means 8-bit, code 2 means 32-bit, and any other code means 16-bit.
int BitsFromCode(int code) { return code == 1 ? 8 : code == 2 ? 32 : 16; }
// Four channels map to code 3, two channels to code 2, and any other count to code 1.
int ChCodeFor(int channels) { return channels == 4 ? 3 : channels == 2 ? 2 : 1; }

// A zero-length write succeeds without calling fwrite.
bool WriteAll(FILE* f, const uint8_t* p, size_t n) { return n == 0 || std::fwrite(p, 1, n, f) == n; }

// Deterministic junk (never starts with the GOP magic).
std::vector<uint8_t> JunkSector(uint32_t seed) {
    // Mixes the seed into the state, then takes each byte from the top of a linear congruential
    // step, so the same seed always gives the same sector. If the first four bytes happen to form
    // the GOP magic pattern, byte 0 is cleared.
    std::vector<uint8_t> s(kSectorSize);
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : s) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    if (s[0] == 0xFF && s[1] == 0x01 && s[2] == 0 && s[3] == 0) s[0] = 0;
    return s;
}

// codedHeight includes kCutRows. variants[v] holds the encoded pictures of GOP variant v.
struct ChannelVideo {
    int resCode = 0;
    int codedWidth = 0, codedHeight = 0;
    std::vector<EncodedGop> variants;
};

// Encodes every (channel, variant) pair on 1 to 8 threads, counting the calling thread. Workers
// take job indices from an atomic counter, and each writes only its own variants slot, so only the
// error string needs the mutex. The first failure is kept, and the counter is pushed to the end so
// no further jobs start.
bool EncodeAll(const Recipe& s, int frames, int fps, int variants, std::vector<ChannelVideo>& video,
               std::string* error) {
    struct Job {
        int channel, variant;
    };
    std::vector<Job> jobs;
    for (int c = 0; c < s.channels; ++c) {
        video[c].variants.resize(variants);
        for (int v = 0; v < variants; ++v) jobs.push_back({c, v});
    }
    int threads = s.threads > 0 ? s.threads : static_cast<int>(std::thread::hardware_concurrency());
    threads = std::clamp(threads, 1, 8);
    threads = std::min<int>(threads, static_cast<int>(jobs.size()));
    std::atomic<size_t> next{0};
    std::mutex mu;
    std::string firstError;
    auto worker = [&]() {
        for (;;) {
            size_t i = next.fetch_add(1);
            if (i >= jobs.size()) return;
            const Job& j = jobs[i];
            ChannelVideo& cv = video[j.channel];
            std::string err;
            if (!detail::EncodeGopVariant(cv.codedWidth, cv.codedHeight, fps, frames, j.channel, j.variant, s.crf,
                                          s.kbps, s.detail, s.pictureFile, &cv.variants[j.variant], &err)) {
                std::lock_guard<std::mutex> lock(mu);
                if (firstError.empty()) firstError = err;
                next = jobs.size();
                return;
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (auto& t : pool) t.join();
    if (!firstError.empty()) {
        if (error) *error = firstError;
        return false;
    }
    return true;
}

}  // namespace

// Validates the recipe, fixes the audio format, encodes the pictures, writes each GOP in turn with
// any requested damage, then writes the index. The manifest is filled only on success.
bool Generate(const Recipe& recipe, const std::string& outStem, Manifest* manifest, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    std::string why;
    if (!ValidateRecipe(recipe, &why)) return fail(why);

    Manifest m;
    m.recipe = recipe;
    m.dvrPath = outStem + ".dvr";
    m.inxPath = outStem + ".inx";
    m.hasIndex = !(recipe.damage & kDamageNoIndex);
    m.framesPerGop = FramesPerGop(recipe);
    m.displayFps = DisplayFps(recipe);
    m.fps = EffectiveFps(recipe);
    m.screenCode = ScreenCode(recipe);
    const int frames = m.framesPerGop;
    const int gopSeconds = GopSeconds(recipe);
    // The variant count is gopVariants clamped to 1..max(gops,1). With 10 GOPs and 3 variants, GOP
    // g reuses the pictures of variant g%3.
    const int variants = std::max(1, std::min(recipe.gopVariants, std::max(recipe.gops, 1)));

    // Audio format.
    uint32_t samplesPerGop = 0;
    // Version 4 carries mu-law at 8000 Hz, with 100 frames per second and samples per GOP equal to
    // frames times payload size. Other versions carry PCM at rate times GOP seconds, e.g. 16000
    // samples for 8000 Hz and a 2-second GOP.
    if (recipe.version == 4) {
        m.rateCode = 1;
        m.bitsCode = 0;
        m.audioChCode = recipe.audio ? ChCodeFor(recipe.audioChannels) : 0;
        m.sampleRate = 8000;
        m.sampleBits = 16;
        if (recipe.audio) {
            m.audioKind = 2;
            m.audioChannels = recipe.audioChannels;
            m.ulawFramesPerGop = 100 * gopSeconds;
            samplesPerGop = static_cast<uint32_t>(m.ulawFramesPerGop * m.ulawPayload);
        }
    } else {
        m.rateCode = recipe.pcmRateCode;
        m.bitsCode = recipe.pcmBitsCode;
        // PCM versions write a channel code even without audio, as 1.
        m.audioChCode = ChCodeFor(recipe.audio ? recipe.audioChannels : 1);
        m.sampleRate = RateFromCode(m.rateCode);
        m.sampleBits = BitsFromCode(m.bitsCode);
        if (recipe.audio) {
            m.audioKind = 1;
            m.audioChannels = recipe.audioChannels;
            samplesPerGop = static_cast<uint32_t>(m.sampleRate) * gopSeconds;
        }
    }
    // When vehicleRecords is not positive, there is one vehicle record per picture.
    const int records = recipe.vehicleRecords > 0 ? recipe.vehicleRecords : frames;
    const bool hasVehicle = recipe.version >= 1 && recipe.vehicle;

    // Pictures.
    std::vector<ChannelVideo> video(recipe.channels);
    for (int c = 0; c < recipe.channels; ++c) {
        ChannelVideo& cv = video[c];
        cv.resCode = recipe.channelResCodes.empty() ? recipe.resCode : recipe.channelResCodes[c];
        int w = 0, h = 0;
        // A known resolution code gives the visible size, and the coded size adds kCutRows. Frame
        // entries subtract kCutRows again for their height.
        if (CutSizeForRes(cv.resCode, &w, &h)) {
            cv.codedWidth = w;
            cv.codedHeight = h + kCutRows;
        } else {
            cv.codedWidth = recipe.codedWidth;
            cv.codedHeight = recipe.codedHeight;
        }
    }
    if (recipe.gops > 0 && !EncodeAll(recipe, frames, m.fps, variants, video, &why)) return fail(why);

    File dvr(std::fopen(m.dvrPath.c_str(), "wb"));
    if (!dvr) return fail("cannot create " + m.dvrPath);

    // Damage applies to damageGop when it is set, otherwise to the middle GOP (GOP 3 of 7). With
    // no GOPs, -1 matches none.
    const int damageGop = recipe.gops == 0 ? -1 : recipe.damageGop >= 0 ? recipe.damageGop : recipe.gops / 2;
    uint64_t offset = 0;
    uint64_t nominalEnd = 0;  // where the data would end without a truncated last GOP
    uint32_t prevGopLen = 0;
    std::vector<uint8_t> gop;
    for (int g = 0; g < recipe.gops; ++g) {
        const bool isDamageGop = g == damageGop;
        const bool isLast = g == recipe.gops - 1;
        GopEntry e;
        e.index = g;
        e.time = recipe.startTime + static_cast<uint32_t>(g) * static_cast<uint32_t>(gopSeconds);
        const bool badVersion = (isDamageGop && (recipe.damage & kDamageBadVersion)) ||
                                std::find(recipe.badVersionGops.begin(), recipe.badVersionGops.end(), g) !=
                                    recipe.badVersionGops.end();
        // A bad-version GOP carries version 5 in every one of its headers.
        e.version = badVersion ? 5 : recipe.version;
        e.channels = recipe.channels;
        e.framesPerGop = frames;
        e.variant = g % variants;
        if (isDamageGop) e.damage = recipe.damage & (kDamageShortGop | kDamageJunkSectors | kDamageOversizeFrame |
                                                   kDamageBadVersion);
        if (badVersion) e.damage |= kDamageBadVersion;
        if (isLast && (recipe.damage & kDamageTruncatedFile)) e.damage |= kDamageTruncatedFile;

        // Three sectors come before the GOP: junk, a sector starting with the magic but with
        // gopLen 0, and more junk. Both offset and nominalEnd move past them, so the GOP's
        // fileOffset points after the junk.
        if (isDamageGop && (recipe.damage & kDamageJunkSectors)) {
            std::vector<uint8_t> junk = JunkSector(static_cast<uint32_t>(g));
            std::vector<uint8_t> empty(kSectorSize, 0);
            detail::PutU32At(empty, 0, kGopMagic);  // looks like a header but gopLen is 0
            std::vector<uint8_t> junk2 = JunkSector(static_cast<uint32_t>(g) + 7777u);
            if (!WriteAll(dvr.get(), junk.data(), junk.size()) || !WriteAll(dvr.get(), empty.data(), empty.size()) ||
                !WriteAll(dvr.get(), junk2.data(), junk2.size()))
                return fail("write failed: " + m.dvrPath);
            offset += 3 * kSectorSize;
            nominalEnd += 3 * kSectorSize;
        }

        // Audio and vehicle blocks first: their lengths go into every header.
        std::vector<uint8_t> audio;
        if (m.audioKind == 1) {
            e.audioFirstSample = static_cast<uint64_t>(g) * samplesPerGop;
            e.audioSamples = samplesPerGop;
            audio = detail::PcmBlock(recipe, g, m.sampleRate, m.sampleBits, m.audioChannels, e.audioFirstSample,
                                     samplesPerGop);
        } else if (m.audioKind == 2) {
            e.audioFirstSample = static_cast<uint64_t>(g) * samplesPerGop;
            e.audioSamples = samplesPerGop;
            // The mu-law block is a header with channel count, payload and frame-header sizes, and
            // one length per channel. Then, channel by channel, come its frames in order, each a
            // four-byte header followed by a slice of that channel's samples.
            const uint32_t chLen = static_cast<uint32_t>(m.ulawFramesPerGop) * (m.ulawFrameHeader + m.ulawPayload);
            LeWriter w(audio);
            w.U32(0xFF1001FFu);
            w.U16(1);
            w.U16(1);
            w.U32(40 + 4 * static_cast<uint32_t>(m.audioChannels));
            w.U16(static_cast<uint32_t>(m.audioChannels));
            w.U16(0);
            w.U16(static_cast<uint32_t>(m.ulawPayload));
            w.U16(static_cast<uint32_t>(m.ulawFrameHeader));
            w.Zeros(20);
            for (int c = 0; c < m.audioChannels; ++c) w.U32(chLen);
            for (int c = 0; c < m.audioChannels; ++c) {
                std::vector<uint8_t> payload = detail::UlawChannelPayload(recipe, g, c, e.audioFirstSample, samplesPerGop);
                for (int k = 0; k < m.ulawFramesPerGop; ++k) {
                    w.U8(0x00);  // frame header: sequence-ish bytes the readers skip
                    w.U8(0x01);
                    w.U8(static_cast<uint32_t>(m.ulawPayload));
                    w.U8(static_cast<uint32_t>(k & 0xFF));
                    w.Bytes(payload.data() + static_cast<size_t>(k) * m.ulawPayload, m.ulawPayload);
                }
            }
        }
        std::vector<uint8_t> vehicle;
        if (hasVehicle) {
            e.vehicle = detail::MakeVehicle(recipe, g, records);
            vehicle = detail::VehicleBytes(e.vehicle);
            // The vehicle length is stored in the upper 16 bits of a header word, so it must fit
            // in 16 bits.
            if (vehicle.size() > 0xFFFF) return fail("vehicle-data block longer than 65535 bytes");
        }

        // Each picture record is a 40-byte header of ten words plus its payload. Audio and vehicle
        // data are added once, at the end.
        uint64_t total = audio.size() + vehicle.size();
        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < recipe.channels; ++c) {
                const auto& payload = video[c].variants[e.variant].frames[f];
                if (payload.size() > 0xFFFFF) return fail("a picture is longer than the 20-bit frameLen field");
                total += 40 + payload.size();
            }
        if (total > 0xFFFFFFFFull) return fail("GOP longer than 4 GiB");
        e.gopLen = static_cast<uint32_t>(total);
        // Versions 0-3 store the previous GOP's byte length in a 20-bit field, so each GOP must
        // fit there.
        if (recipe.version <= 3 && e.gopLen > 0xFFFFF)
            return fail("GOP longer than the 20-bit prevLen field allows for versions 0-3");
        e.audioLen = static_cast<uint32_t>(audio.size());
        e.vehicleLen = static_cast<uint32_t>(vehicle.size());
        // The GOP is laid out as records, then audio, then vehicle, so both offsets count back
        // from the end.
        e.audioOffset = e.gopLen - e.audioLen - e.vehicleLen;
        e.vehicleOffset = e.gopLen - e.vehicleLen;
        if (g == 0) {
            e.prevLenField = 0;
        } else if (recipe.version <= 3) {
            e.prevLenField = prevGopLen;
        } else {
            // Version 4 and later count the previous GOP in sectors, rounded up: a GOP of 2.5
            // sectors gives 3.
            e.prevLenField = static_cast<uint32_t>(RoundUpSector(prevGopLen) / kSectorSize);
        }
        if (e.prevLenField > 0xFFFFF) return fail("previous GOP too long for the 20-bit prevLen field");

        gop.clear();
        gop.reserve(e.gopLen);
        LeWriter w(gop);
        int recordNo = 0;
        for (int f = 0; f < frames; ++f) {
            for (int c = 0; c < recipe.channels; ++c, ++recordNo) {
                const ChannelVideo& cv = video[c];
                const auto& payload = cv.variants[e.variant].frames[f];
                FrameEntry fe;
                fe.channel = c;
                fe.frameNo = f + 1;
                fe.headerOffset = static_cast<uint32_t>(w.Size());
                fe.payloadOffset = fe.headerOffset + 40;
                fe.length = static_cast<uint32_t>(payload.size());
                fe.frameLenField = fe.length;
                // Oversize damage puts the largest 20-bit length in the second record's field
                // while its real payload is written, so the field disagrees with the bytes that
                // follow.
                if ((e.damage & kDamageOversizeFrame) && recordNo == 1) fe.frameLenField = 0xFFFFF;
                fe.frameType = f == 0 ? 1 : 2;
                fe.resCode = cv.resCode;
                fe.width = cv.codedWidth;
                fe.height = cv.codedHeight - kCutRows;
                // Header words in order: magic; version with frameNo in the top byte; channel,
                // screen code and resolution code; time; prevLen with the PAL flag at bit 23;
                // frame length with the audio bits, rate and channel codes; vehicle length; frame
                // type with fps from bit 2; gopLen; audioLen.
                w.U32(kGopMagic);
                w.U32((static_cast<uint32_t>(e.version) & 0xFFFFFF) | (static_cast<uint32_t>(fe.frameNo) << 24));
                w.U32((static_cast<uint32_t>(c) & 0xF) | (static_cast<uint32_t>(m.screenCode) << 4) |
                      ((static_cast<uint32_t>(cv.resCode) & 0xF) << 8));
                w.U32(e.time);
                w.U32((e.prevLenField & 0xFFFFF) | (recipe.pal ? (1u << 23) : 0u));
                w.U32((fe.frameLenField & 0xFFFFF) | (static_cast<uint32_t>(m.bitsCode & 3) << 22) |
                      (static_cast<uint32_t>(m.rateCode & 7) << 25) | (static_cast<uint32_t>(m.audioChCode & 7) << 28));
                w.U32(e.vehicleLen << 16);
                w.U32(static_cast<uint32_t>(fe.frameType) | (static_cast<uint32_t>(m.fps & 0x1F) << 2));
                w.U32(e.gopLen);
                w.U32(e.audioLen);
                w.Bytes(payload);
                e.frames.push_back(fe);
            }
        }
        w.Bytes(audio);
        w.Bytes(vehicle);
        if (gop.size() != e.gopLen) return fail("internal: GOP length mismatch");

        e.fileOffset = offset;
        // Normally the GOP is zero-padded to whole sectors. Short-GOP damage keeps only half its
        // bytes, still padded, while every header goes on claiming the full gopLen.
        size_t toWrite = gop.size();
        uint64_t stored = RoundUpSector(gop.size());
        if (e.damage & kDamageShortGop) {
            toWrite = gop.size() / 2;
            stored = RoundUpSector(toWrite);
        }
        bool truncatedHere = (e.damage & kDamageTruncatedFile) != 0;
        // Truncation keeps at most half the bytes with no padding. If that length lands exactly on
        // a sector multiple, one more byte is dropped so the file ends mid-sector; half of exactly
        // two sectors loses one byte.
        if (truncatedHere) {
            toWrite = std::min(toWrite, gop.size() / 2);
            if (toWrite % kSectorSize == 0 && toWrite > 0) --toWrite;
            stored = toWrite;
        }
        gop.resize(truncatedHere ? toWrite : stored, 0);
        if (!WriteAll(dvr.get(), gop.data(), gop.size())) return fail("write failed: " + m.dvrPath);
        e.storedSize = static_cast<uint32_t>(stored);
        offset += stored;
        // For a truncated last GOP, nominalEnd still counts the full rounded length, so it marks
        // where complete data would end.
        nominalEnd += (e.damage & kDamageShortGop) ? stored : RoundUpSector(e.gopLen);
        prevGopLen = e.gopLen;
        m.gops.push_back(std::move(e));
    }
    // Releasing before fclose keeps the deleter from closing the file again and lets the close
    // error be checked.
    if (std::fclose(dvr.release()) != 0) return fail("write failed: " + m.dvrPath);
    m.dvrSize = offset;

    // Index: one unit per GOP, then the closing unit.
    m.indexMagic = (recipe.damage & kDamageBadIndexMagic) ? 0xDEADBEEFu : kIndexMagic;
    // Units are numbered 1..gops+1. There is one unit per GOP at its time and fileOffset, then a
    // closing unit one GOP past the last, whose offset is nominalEnd, or 0 under zero-closing
    // damage.
    m.firstUnit = 1;
    m.lastUnit = static_cast<uint32_t>(recipe.gops) + 1;
    m.fourthWord = 0;
    for (const auto& e : m.gops) m.units.push_back({e.time, 0, e.fileOffset});
    IndexUnit closing;
    closing.time = recipe.startTime + static_cast<uint32_t>(recipe.gops) * static_cast<uint32_t>(gopSeconds);
    closing.offset = (recipe.damage & kDamageZeroClosing) ? 0 : nominalEnd;
    m.units.push_back(closing);

    // The index file is four header words followed by 16 bytes per unit: time, flags and a 64-bit
    // offset.
    std::vector<uint8_t> inx;
    LeWriter w(inx);
    w.U32(m.indexMagic);
    w.U32(m.firstUnit);
    w.U32(m.lastUnit);
    w.U32(m.fourthWord);
    for (const auto& u : m.units) {
        w.U32(u.time);
        w.U32(u.flags);
        w.U64(u.offset);
    }
    // Dropping the last 8 bytes cuts off the closing unit's offset.
    if (recipe.damage & kDamageTruncatedIndex) inx.resize(inx.size() - 8);
    // Any old index is deleted first so that a recipe without an index leaves no stale file
    // behind.
    std::remove(m.inxPath.c_str());
    if (m.hasIndex) {
        File f(std::fopen(m.inxPath.c_str(), "wb"));
        if (!f) return fail("cannot create " + m.inxPath);
        if (!WriteAll(f.get(), inx.data(), inx.size())) return fail("write failed: " + m.inxPath);
        if (std::fclose(f.release()) != 0) return fail("write failed: " + m.inxPath);
        m.inxSize = inx.size();
    }
    if (manifest) *manifest = std::move(m);
    return true;
}

}  // namespace dvrgen
