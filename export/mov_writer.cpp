// One channel's QuickTime movie and the subtitles beside it.
#include "mov_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "export_file.h"
#include "pcm_audio.h"

using namespace telvask;

namespace telvask {

namespace {
// Used as both the creation and the modification time of every movie, track and media header, so
// each header carries the same fixed time.
constexpr uint32_t kMacEpoch = 2082844800u;  // 1970 in seconds since 1904
// Silent samples for a GOP without sound, counted at 8000 Hz and scaled to the track's rate before
// use; 8000 at 8000 Hz, 16000 at 16000 Hz, one second either way.
constexpr uint32_t kFillerSamples = 8000;
// The byte written for each silent sample when a GOP gives no sound.
constexpr uint8_t kUlawSilence = 0xFF;
// The unity transform matrix of movie and track headers: 1.0 in 16.16 on the diagonal, with the
// last value 1.0 in 2.30.
constexpr uint32_t kMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

// Builds big-endian atoms in memory.
class Be {
public:
    // All values are appended to `b` most significant byte first; U16 and U32 are built from U8
    // and keep only the low bits of their argument.
    void U8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
    void U16(uint32_t v) {
        U8(v >> 8);
        U8(v);
    }
    void U32(uint32_t v) {
        U16(v >> 16);
        U16(v & 0xFFFF);
    }
    void Type(const char* t) { b.insert(b.end(), t, t + 4); }
    void Zeros(size_t n) { b.insert(b.end(), n, 0); }
    void Bytes(const std::vector<uint8_t>& v) { b.insert(b.end(), v.begin(), v.end()); }
    void Text(const char* t) { b.insert(b.end(), t, t + std::strlen(t)); }
    // Atom size (header included) followed by the four-character type; a size of 0 is written for
    // mdat and patched in Finish.
    void Head(uint32_t size, const char* type) {
        U32(size);
        Type(type);
    }
    void Matrix() {
        for (uint32_t m : kMatrix) U32(m);
    }
    // Track header; width and height in 16.16.
    void TrackHeader(uint32_t trackId, uint32_t duration, uint32_t volume, uint32_t width, uint32_t height) {
        // 92 bytes: head 8, version and flags 4 (flags 15), times, id, reserved and duration 20,
        // reserved, layer and group 12, volume and reserved 4, matrix 36, width and height 8.
        Head(92, "tkhd");
        U32(15);
        U32(kMacEpoch);
        U32(kMacEpoch);
        U32(trackId);
        U32(0);
        U32(duration);
        Zeros(12);
        U16(volume);
        U16(0);
        Matrix();
        U32(width);
        U32(height);
    }
    void MediaHeader(uint32_t timeScale, uint32_t duration) {
        // 32 bytes: head, version and flags, two times, time scale, duration, and a last zero for
        // language and quality.
        Head(32, "mdhd");
        U32(0);
        U32(kMacEpoch);
        U32(kMacEpoch);
        U32(timeScale);
        U32(duration);
        U32(0);
    }
    // Media handler; the name is 12 characters.
    void Handler(const char* type, const char* name) {
        // The fixed size 45 holds only for a 12-byte name: head 8, four words 12, 12 zeros, the
        // length byte 12 and the name itself; both callers pass 12-character names.
        Head(45, "hdlr");
        U32(0);
        Type("mhlr");
        Type(type);
        Zeros(12);
        U8(12);
        Text(name);
    }
    // Data in this file.
    void DataInformation() {
        // 36 bytes in all: dref of 28 with one "url " entry whose flag 1 marks the media as lying
        // in this same file.
        Head(36, "dinf");
        Head(28, "dref");
        U32(0);
        U32(1);
        U32(12);
        Type("url ");
        U32(1);
    }
    std::vector<uint8_t> b;
};

// NAL units that are not part of a sample: SEI, SPS, PPS, AUD.
bool LeftOutOfSample(uint8_t nalHeader) {
    // The NAL unit type is the low five bits of its first byte.
    const uint8_t type = nalHeader & 0x1F;
    return type == 6 || type == 7 || type == 8 || type == 9;
}

// A frame is a picture when it carries a coded slice; anything else (a
// payload overwritten with zeros, say) is no sample of the movie.
bool HoldsPicture(const uint8_t* payload, const MovFrame& frame) {
    // Types 1 to 5 are coded slices; SplitNals never yields a zero-length unit, so the first
    // payload byte of each span exists.
    for (const NalSpan& nal : frame.nals) {
        const uint8_t type = payload[nal.offset] & 0x1F;
        if (type >= 1 && type <= 5) return true;
    }
    return false;
}
}  // namespace

}  // namespace telvask

// Leaves no temporary file behind when a set is destroyed without a successful Finish.
CMovWriter::~CMovWriter() { Abandon(); }

void CMovWriter::Put(int kind, const void* data, size_t n) {
    // Once a write has failed every later one is skipped; a short write marks the whole set
    // failed.
    if (Failed() || m_file[kind] == nullptr) return;
    if (n != 0 && std::fwrite(data, 1, n, m_file[kind]) != n) m_failed = true;
}

void CMovWriter::Put32(int kind, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v)};
    Put(kind, b, 4);
    // Only side-file writes are counted as table entries; the 4-byte NAL length prefixes written
    // into the movie are not.
    if (kind >= kVsttsA) ++m_entries[kind];
}

void CMovWriter::WriteSubtitle(const std::string& text) {
    if (!Failed()) m_ssa.WriteText(text.c_str());
}

void CMovWriter::CloseFiles() {
    for (FILE*& f : m_file) {
        if (f != nullptr) {
            // A failing close can mean buffered data never reached the disk, so it fails the set.
            if (std::fclose(f) != 0) m_failed = true;
            f = nullptr;
        }
    }
    m_ssa.Close();
}

void CMovWriter::Abandon() {
    // Every temporary file of the set, movie, subtitles and side files alike, is closed and
    // removed.
    CloseFiles();
    for (std::string& p : m_path) {
        RemoveQuietly(p);
        p.clear();
    }
    m_usable = false;
}

void CMovWriter::Reset() {
    Abandon();
    m_wanted = m_usable = m_failed = false;
    m_finalMov.clear();
    m_finalSsa.clear();
    m_usedMov.clear();
    m_usedSsa.clear();
    std::fill(std::begin(m_entries), std::end(m_entries), 0u);
    m_sps.clear();
    m_pps.clear();
    m_audioPos = m_prevAudioPos = 0;
    m_videoSample = 0;
    m_running = 0;
    m_headWritten = false;
    m_gops = 0;
    m_timeScale = 0;
    m_width = m_height = 0;
    // Defaults before any GOP: 16-bit sample size and an 8000 Hz sound track.
    m_sampleBits = 16;
    m_audioRate = 8000;
    m_videoDuration = 0;
}

bool CMovWriter::Open(const std::string& base, int32_t c) {
    Reset();
    m_wanted = true;
    m_finalMov = base + ".mov";
    m_finalSsa = base + ".ssa";
    // Channel index 0 gives the tag "ch1".
    const std::string tag = "ch" + std::to_string(c + 1);
    for (int k = 0; k < kMovFileKinds; ++k) {
        // Each of the twelve kinds gets its own temporary file beside the final movie; a failure
        // at any kind abandons those already made.
        m_path[k] = CreateTempBeside(m_finalMov, tag, std::string(".") + MovFileSuffix(k));
        if (m_path[k].empty()) {
            Abandon();
            return false;
        }
        const bool opened = k == kSsaFile ? m_ssa.Open(m_path[k])
                                          : (m_file[k] = std::fopen(m_path[k].c_str(), k < kVsttsA ? "wb" : "wb+")) != nullptr;
        if (!opened) {
            Abandon();
            return false;
        }
    }
    m_usable = true;
    return true;
}

bool CMovWriter::CutParameterSets(const uint8_t* payload, const MovFrame& frame) {
    bool found = false;
    for (const NalSpan& n : frame.nals) {
        const uint8_t type = payload[n.offset] & 0x1F;
        // Only parameter sets whose length fits the 16-bit length fields of avcC are kept; a later
        // key frame replaces the earlier copy.
        if ((type == 7 || type == 8) && n.length <= 0xFFFF) {
            (type == 7 ? m_sps : m_pps).assign(payload + n.offset, payload + n.offset + n.length);
            found = true;
        }
    }
    return found;
}

void CMovWriter::WriteHead() {
    // 20 bytes ftyp, 8 bytes wide and the 8-byte mdat head with a zero size, 36 bytes in all, so
    // media data starts at offset 36 and the mdat size field sits at offset 28.
    Be b;
    b.Head(20, "ftyp");
    b.Type("qt  ");
    b.U32(0x20050300);
    b.Type("qt  ");
    b.Head(8, "wide");
    b.Head(0, "mdat");
    Put(kMovFile, b.b.data(), b.b.size());
    m_running += b.b.size();
    m_headWritten = true;
}

void CMovWriter::WriteSamples(const MovGop& g, const uint8_t* gop, int32_t c) {
    if (!m_headWritten) WriteHead();
    if (m_timeScale == 0) {
        const uint32_t fps = g.seen[c] && g.fps[c] > 0 ? g.fps[c] : 25;
        // A hundred ticks per frame: 25 fps gives a 2500 time scale, the same default WriteMoov
        // uses.
        m_timeScale = fps * 100;
        MovPictureSize(g.seen[c] ? g.resCode[c] : 0, g.pal[c], &m_width, &m_height);
    }
    // The sound description's sample size and the sound track's rate are
    // fixed by the set's first GOP. A later GOP at another rate (a version change in
    // the recording) is brought to this one, so that every sample counts the
    // same time.
    if (m_gops == 0) {
        // Fixed from the first GOP only; before version 4 the sample size stays 16.
        m_sampleBits = g.version == 4 && g.bitsCode == 1 ? 8 : g.version == 4 && g.bitsCode == 2 ? 32 : 16;
        m_audioRate = g.audioRate > 0 ? g.audioRate : 8000;
    }

    uint32_t n = 0;
    for (const MovFrame& f : g.frames) {
        if (f.channel != c) continue;
        const uint8_t* payload = gop + f.payload;
        // Frames without a coded slice get no sample, chunk offset or duration.
        if (!HoldsPicture(payload, f)) continue;
        if (f.key) CutParameterSets(payload, f);
        uint64_t sample = 0;
        for (const NalSpan& nal : f.nals) {
            if (LeftOutOfSample(payload[nal.offset])) continue;
            // Each kept NAL unit is stored with a 4-byte length in front; units of 10 and 2000
            // bytes give a 2018-byte sample.
            sample += 4ull + nal.length;
        }
        if (m_running + sample > 0xFFFFFFFFull) {
            m_failed = true;  // beyond 32-bit chunk offsets
            return;
        }
        // Every picture is its own chunk; the single stsc entry added in Finish says one sample
        // per chunk.
        Put32(kVstco, static_cast<uint32_t>(m_running));
        ++m_videoSample;
        // Sync sample numbers are 1-based, counted over all pictures of the movie.
        if (f.key) Put32(kVstss, m_videoSample);
        Put32(kVstsz, static_cast<uint32_t>(sample));
        for (const NalSpan& nal : f.nals) {
            if (LeftOutOfSample(payload[nal.offset])) continue;
            Put32(kMovFile, nal.length);
            Put(kMovFile, payload + nal.offset, nal.length);
        }
        m_running += sample;
        ++n;
    }

    // Audio: the channel's samples, or silence when it has none here.
    const uint8_t* sound = nullptr;
    uint32_t S = g.samples[c];
    // Linear PCM comes already encoded as one shared mu-law buffer; structured mu-law is gathered
    // here from the GOP.
    if (S != 0 && !g.pcmUlaw.empty()) {
        sound = g.pcmUlaw.data();
    } else if (S != 0) {
        m_copyBuffer.clear();
        // Only the payload of each audio frame is copied, its frame header skipped; with a 4-byte
        // header, 160-byte payload and 1640 bytes this gives 10 frames and 1600 samples.
        for (uint32_t k = 0; k < g.audioBytes[c] / g.unit; ++k) {
            const uint8_t* at = gop + g.audioStart[c] + k * g.unit + g.headerBytes;
            m_copyBuffer.insert(m_copyBuffer.end(), at, at + g.payloadBytes);
        }
        sound = m_copyBuffer.data();
    }
    if (sound != nullptr && g.audioRate != m_audioRate && g.audioRate > 0) {
        // One spare sample of room: 16000 samples at 16000 Hz into an 8000 Hz track get room for
        // 8001.
        const size_t room = static_cast<size_t>(uint64_t(S) * m_audioRate / g.audioRate + 1);
        m_resampled.resize(room);
        S = static_cast<uint32_t>(ResampleUlaw(sound, S, static_cast<int32_t>(g.audioRate),
                                               static_cast<int32_t>(m_audioRate), m_resampled.data(), room));
        sound = m_resampled.data();
    }
    if (S == 0) {
        // A second of silence at the track's rate.
        sound = nullptr;
        // Both a GOP with no sound block and one whose sound did not hold together get one second
        // of silence at the track's rate.
        S = g.filler ? kFillerSamples * m_audioRate / 8000 : m_audioRate;
    }
    if (m_running + S > 0xFFFFFFFFull) {
        m_failed = true;
        return;
    }
    // Sound of one GOP is one chunk whose sample count goes to the astsc side file; mu-law is one
    // byte per sample, so S is also the byte count.
    m_prevAudioPos = m_audioPos;
    m_audioPos += S;
    Put32(kAstco, static_cast<uint32_t>(m_running));
    if (sound != nullptr) {
        Put(kMovFile, sound, S);
    } else {
        m_copyBuffer.assign(S, kUlawSilence);
        Put(kMovFile, m_copyBuffer.data(), S);
    }
    m_running += S;
    Put32(kAstsc, S);
    // The GOP's pictures together last as long as its sound, each as long as
    // the others; the rounding is carried into the first, so that pictures
    // and sound end together over any number of GOPs, and every picture
    // lasts at least one tick (the times only ever increase).
    if (n > 0) {
        // With time scale 2500, 8000 Hz and 8000 samples so far, end is 2500; 25 pictures then
        // give D 100, rest 2400 and first 100; a second GOP ending at 16050 samples gives end
        // 5015, so its first picture takes 115.
        const uint64_t end = m_audioPos * m_timeScale / m_audioRate;
        const uint64_t total = end > m_videoDuration ? end - m_videoDuration : 0;
        const uint64_t D = std::max<uint64_t>(total / n, 1);
        const uint64_t rest = D * (n - 1);
        const uint64_t first = total > rest ? total - rest : 1;
        // Counts go to the A file and durations to the B file, at most two stts entries per GOP;
        // WriteMoov pairs them entry by entry.
        Put32(kVsttsA, 1);
        Put32(kVsttsB, static_cast<uint32_t>(first));
        if (n > 1) {
            Put32(kVsttsA, n - 1);
            Put32(kVsttsB, static_cast<uint32_t>(D));
        }
        m_videoDuration += first + rest;
    }
    ++m_gops;
}

void CMovWriter::WriteGop(const MovGop& g, const uint8_t* gop, int32_t c) {
    // Nothing is written into a set that is not in a writing state.
    if (!Writing()) return;
    if (!m_ssa.HeaderWritten()) {
        // The subtitle header is written once, before the first samples, with the same picture
        // size WriteSamples picks for the first GOP.
        if (m_timeScale == 0) MovPictureSize(g.seen[c] ? g.resCode[c] : 0, g.pal[c], &m_width, &m_height);
        m_ssa.WriteHeader(m_width, m_height);
    }
    WriteSamples(g, gop, c);
}

void CMovWriter::WriteMoov() {
    // Sizes are known in advance from the entry counts, so every atom head is written before its
    // entries are streamed from the side files.
    const MoovSizes z = ComputeMoovSizes(m_entries, static_cast<uint32_t>(m_sps.size()),
                                         static_cast<uint32_t>(m_pps.size()));
    // Fallbacks keep the headers valid when no GOP set a time scale or rate.
    const uint32_t ts = m_timeScale ? m_timeScale : 2500;
    const uint32_t rate = m_audioRate ? m_audioRate : 8000;
    const uint32_t vdur = static_cast<uint32_t>(std::min<uint64_t>(m_videoDuration, 0xFFFFFFFFu));
    const uint32_t A = static_cast<uint32_t>(std::min<uint64_t>(m_audioPos, 0xFFFFFFFFu));
    // The sound track's length expressed in the movie's time scale, for its track header; the
    // media header keeps it in samples.
    const uint32_t adurMovie = static_cast<uint32_t>(std::min<uint64_t>(m_audioPos * ts / rate, 0xFFFFFFFFu));

    Be b;
    // Tables are written to the movie in pieces of about 64 KiB rather than built whole in memory;
    // m_running keeps following the file size.
    auto flushBe = [&]() {
        Put(kMovFile, b.b.data(), b.b.size());
        m_running += b.b.size();
        b.b.clear();
    };
    // Copies a side file's entries into the movie.
    auto copySide = [&](int kind) {
        FILE* f = m_file[kind];
        // Side-file entries are already big-endian 4-byte values, so they are copied from the
        // file's start as they are.
        if (f == nullptr || Failed()) return;
        if (std::fflush(f) != 0 || std::fseek(f, 0, SEEK_SET) != 0) {
            m_failed = true;
            return;
        }
        m_copyBuffer.resize(65536);
        uint64_t left = uint64_t(m_entries[kind]) * 4;
        while (left > 0) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(left, m_copyBuffer.size()));
            if (std::fread(m_copyBuffer.data(), 1, want, f) != want) {
                m_failed = true;
                return;
            }
            Put(kMovFile, m_copyBuffer.data(), want);
            m_running += want;
            left -= want;
        }
    };
    auto readEntry = [&](int kind) -> uint32_t {
        uint8_t v[4] = {};
        // A short read fails the set and yields a zero entry.
        if (m_file[kind] == nullptr || std::fread(v, 1, 4, m_file[kind]) != 4) m_failed = true;
        return uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3];
    };
    auto rewind = [&](int kind) {
        // Flushing before the seek makes entries still in the write buffer readable.
        if (m_file[kind] == nullptr || std::fflush(m_file[kind]) != 0 || std::fseek(m_file[kind], 0, SEEK_SET) != 0)
            m_failed = true;
    };
    // A table's atom head, version and entry count, written out before its entries.
    auto tableHead = [&](uint32_t size, const char* type, uint32_t count) {
        b.Head(size, type);
        b.U32(0);
        b.U32(count);
        flushBe();
    };
    // Sample-to-chunk: chunk k holds the side file's k-th count.
    auto chunkTable = [&](uint32_t size, int kind) {
        // Entry k says chunk k starts a run of that many samples with description 1; a single
        // entry covers every following chunk.
        tableHead(size, "stsc", m_entries[kind]);
        rewind(kind);
        for (uint32_t k = 1; k <= m_entries[kind] && !Failed(); ++k) {
            b.U32(k);
            b.U32(readEntry(kind));
            b.U32(1);
            if (b.b.size() >= 65536) flushBe();
        }
    };
    b.Head(z.moov, "moov");
    // 108 bytes: version and flags, two times, time scale, duration, rate 1.0, volume 1.0,
    // reserved 10, matrix, 24 zeros and the next track id 3 after tracks 1 and 2.
    b.Head(108, "mvhd");
    b.U32(0);
    b.U32(kMacEpoch);
    b.U32(kMacEpoch);
    b.U32(ts);
    b.U32(vdur);
    b.U32(0x00010000);
    b.U16(0x0100);
    b.Zeros(10);
    b.Matrix();
    b.Zeros(24);
    b.U32(3);

    // Video track.
    b.Head(z.vtrak, "trak");
    b.TrackHeader(1, vdur, 0, m_width << 16, m_height << 16);
    b.Head(z.vmdia, "mdia");
    b.MediaHeader(ts, vdur);
    b.Handler("vide", "VideoHandler");
    b.Head(z.vminf, "minf");
    b.Head(20, "vmhd");
    b.U32(1);
    b.Zeros(8);
    b.DataInformation();
    b.Head(z.vstbl, "stbl");
    b.Head(z.vstsd, "stsd");
    b.U32(0);
    b.U32(1);
    // The avc1 sample entry is all of stsd but its 16-byte head, version, flags and count.
    b.U32(z.vstsd - 16);
    b.Type("avc1");
    b.Zeros(6);
    b.U16(1);
    b.U32(0);
    b.Type("QIRV");
    b.U32(512);
    b.U32(512);
    b.U16(m_width);
    b.U16(m_height);
    b.U32(0x00480000);
    b.U32(0x00480000);
    b.U32(0);
    b.U16(1);
    b.Zeros(32);
    b.U16(24);
    b.U16(0xFFFF);
    b.Head(z.avcC, "avcC");
    // Configuration version 1, then profile, compatibility and level from SPS bytes 1 to 3 (byte 0
    // is the NAL header), with fixed fallbacks when no SPS of at least four bytes was kept.
    b.U8(1);
    // Profile, compatibility and level as the stream's own SPS says.
    b.U8(m_sps.size() >= 4 ? m_sps[1] : 0x42);
    b.U8(m_sps.size() >= 4 ? m_sps[2] : 0);
    b.U8(m_sps.size() >= 4 ? m_sps[3] : 0x1E);
    // The low bits mark 4-byte NAL lengths, matching the prefixes in WriteSamples; 0xE1 announces
    // exactly one SPS.
    b.U8(0xFF);
    b.U8(0xE1);
    b.U16(static_cast<uint32_t>(m_sps.size()));
    b.Bytes(m_sps);
    b.U8(1);
    b.U16(static_cast<uint32_t>(m_pps.size()));
    b.Bytes(m_pps);
    // stts: counts and durations side by side.
    tableHead(z.vstts, "stts", m_entries[kVsttsA]);
    rewind(kVsttsA);
    rewind(kVsttsB);
    for (uint32_t i = 0; i < m_entries[kVsttsA] && !Failed(); ++i) {
        b.U32(readEntry(kVsttsA));
        // A duration missing from the B file is written as zero so the entry count in the head
        // still holds.
        b.U32(i < m_entries[kVsttsB] ? readEntry(kVsttsB) : 0);
        if (b.b.size() >= 65536) flushBe();
    }
    tableHead(z.vstss, "stss", m_entries[kVstss]);
    copySide(kVstss);
    chunkTable(z.vstsc, kVstsc);
    // Sample size 0 means each picture's size follows from the side file.
    b.Head(z.vstsz, "stsz");
    b.U32(0);
    b.U32(0);
    b.U32(m_entries[kVstsz]);
    flushBe();
    copySide(kVstsz);
    tableHead(z.vstco, "stco", m_entries[kVstco]);
    copySide(kVstco);

    // Sound track.
    b.Head(z.atrak, "trak");
    // Volume 1.0 in 8.8 and no picture size for sound.
    b.TrackHeader(2, adurMovie, 0x0100, 0, 0);
    b.Head(z.amdia, "mdia");
    b.MediaHeader(rate, A);
    b.Handler("soun", "SoundHandler");
    b.Head(z.aminf, "minf");
    b.Head(16, "smhd");
    b.Zeros(8);
    b.DataInformation();
    b.Head(z.astbl, "stbl");
    b.Head(52, "stsd");
    b.U32(0);
    b.U32(1);
    // A 36-byte ulaw sound description of one channel; the rate is written as 16.16 fixed point,
    // its integer part in 16 bits.
    b.U32(36);
    b.Type("ulaw");
    b.Zeros(6);
    b.U16(1);
    b.Zeros(8);
    b.U16(1);
    b.U16(m_sampleBits);
    b.U16(0xFFFE);
    b.U16(0);
    b.U16(rate);
    b.U16(0);
    tableHead(z.astts, "stts", m_entries[kAstts]);
    rewind(kAstts);
    for (uint32_t i = 0; i < m_entries[kAstts] && !Failed(); ++i) {
        // Each audio time entry counts samples of duration 1.
        b.U32(readEntry(kAstts));
        b.U32(1);
    }
    chunkTable(z.astsc, kAstsc);
    b.Head(z.astsz, "stsz");
    b.U32(0);
    // A constant sample size of 1 byte, followed by the sample count copied from the side file.
    b.U32(1);
    flushBe();
    copySide(kAstsz);
    tableHead(z.astco, "stco", m_entries[kAstco]);
    copySide(kAstco);
}

bool CMovWriter::Finish(const std::function<void(ExportError)>& failed) {
    if (!m_wanted) return true;
    // A set that failed to open reports nothing here and is simply not moved.
    if (!m_usable) return false;  // counted when it did not open
    // A movie without a single picture is no export of the range.
    const bool pictures = m_videoSample > 0;
    if (!Failed() && pictures) {
        // The mdat runs from its head at offset 28 to the end of the media data, before the moov
        // is added.
        const uint64_t mdat = m_running - 28;
        // One chunk-map entry for the video, and the total sample count for the sound's stts and
        // stsz, close the side files before they are read.
        Put32(kVstsc, 1);
        Put32(kAstts, static_cast<uint32_t>(std::min<uint64_t>(m_audioPos, 0xFFFFFFFFu)));
        Put32(kAstsz, static_cast<uint32_t>(std::min<uint64_t>(m_audioPos, 0xFFFFFFFFu)));
        WriteMoov();
        if (!Failed()) {
            const uint8_t b[4] = {static_cast<uint8_t>(mdat >> 24), static_cast<uint8_t>(mdat >> 16),
                                  static_cast<uint8_t>(mdat >> 8), static_cast<uint8_t>(mdat)};
            // Patches the zero mdat size left by WriteHead.
            if (std::fseek(m_file[kMovFile], 28, SEEK_SET) != 0) m_failed = true;
            Put(kMovFile, b, 4);
        }
    }
    CloseFiles();
    // Side files are removed in every case; only movie and subtitles can outlive Finish.
    for (int k = kVsttsA; k < kMovFileKinds; ++k) {
        RemoveQuietly(m_path[k]);
        m_path[k].clear();
    }
    if (Failed() || !pictures) {
        RemoveQuietly(m_path[kMovFile]);
        RemoveQuietly(m_path[kSsaFile]);
        m_path[kMovFile].clear();
        m_path[kSsaFile].clear();
        m_usable = false;
        // The callback is told why this set was lost, and nothing of the set is left on disk.
        failed(Failed() ? ExportError::kOutputFailed : ExportError::kNoPicture);
        return false;
    }
    // Movie and subtitles keep one stem, so a player finds the subtitles.
    int err = 0;
    std::vector<std::string> used;
    // Movie and subtitles are moved as one set so both take the same numbered stem when the final
    // names are taken.
    const MoveResult r =
        MoveToFreeNames({m_path[kMovFile], m_path[kSsaFile]}, {m_finalMov, m_finalSsa}, &used, &err);
    if (r == MoveResult::kMoved) {
        m_usedMov = used[0];
        m_usedSsa = used[1];
    } else {
        // Temporary names are for the time of writing only.
        RemoveQuietly(m_path[kMovFile]);
        RemoveQuietly(m_path[kSsaFile]);
        failed(r == MoveResult::kTargetExists ? ExportError::kTargetExists : ExportError::kMoveFailed);
    }
    m_path[kMovFile].clear();
    m_path[kSsaFile].clear();
    m_usable = false;
    return r == MoveResult::kMoved;
}
