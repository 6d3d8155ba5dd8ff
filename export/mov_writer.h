// One channel's QuickTime movie and the subtitles beside it: the H.264
// pictures copied (Annex B start codes turned into 4-byte lengths, parameter
// sets moved into avcC), the GOP's mu-law audio as one chunk per GOP.
// Samples stream into the movie as GOPs arrive; the sample tables go to side
// files and become the moov at the end. All numbers written are big-endian.
//
// Everything is written under temporary names beside the final ones and
// moved there, without replacing a file, only when every write succeeded;
// where a final name is taken, movie and subtitles go under the first free
// numbered names with one stem.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "export_errors.h"
#include "mov_format.h"
#include "ssa_writer.h"

class CMovWriter {
public:
    CMovWriter() = default;
    ~CMovWriter();  // abandons an open set
    CMovWriter(const CMovWriter&) = delete;
    CMovWriter& operator=(const CMovWriter&) = delete;

    // Starts the set `base`.mov and `base`.ssa of channel 0..7: every file
    // under a new temporary name. False when a file cannot be made (nothing
    // is left behind); the set is still marked as asked for.
    bool Open(const std::string& base, int32_t channel);
    // The samples of channel `channel` of the walked GOP, and the subtitles'
    // header before the first. Nothing once the set failed.
    void WriteGop(const telvask::MovGop& g, const uint8_t* gop, int32_t channel);
    // A subtitle line (cut at the longest line), unless the set failed.
    void WriteSubtitle(const std::string& text);
    // Writes the moov, closes the files and moves movie and subtitles to
    // their final names (or the first free numbered ones). Every failure is
    // handed to `failed`; false then, and nothing of the set is left.
    bool Finish(const std::function<void(telvask::ExportError)>& failed);
    // Closes and removes every temporary file.
    void Abandon();
    // Forgets the set (abandoned first).
    void Reset();

    // Asked for by the job (also when it did not open).
    bool Wanted() const { return m_wanted; }
    // Open, and nothing failed: it takes GOPs.
    bool Writing() const { return m_wanted && m_usable && !Failed(); }
    bool Failed() const { return m_failed || m_ssa.Failed(); }
    uint32_t Gops() const { return m_gops; }
    uint64_t AudioPosition() const { return m_audioPos; }
    uint64_t PreviousAudioPosition() const { return m_prevAudioPos; }
    // Where the last Finish placed the movie and its subtitles.
    const std::string& UsedMovPath() const { return m_usedMov; }
    const std::string& UsedSsaPath() const { return m_usedSsa; }
    // Rate of the sound track (the first GOP's), in samples per second.
    uint32_t AudioRate() const { return m_audioRate; }

private:
    void Put(int kind, const void* data, size_t n);
    void Put32(int kind, uint32_t v);
    void CloseFiles();
    bool CutParameterSets(const uint8_t* payload, const telvask::MovFrame& frame);
    void WriteHead();
    void WriteSamples(const telvask::MovGop& g, const uint8_t* gop, int32_t c);
    void WriteMoov();

    bool m_wanted = false;    // asked for by the block
    bool m_usable = false;    // every file opened
    bool m_failed = false;    // a write failed: the output is incomplete
    std::string m_finalMov, m_finalSsa;
    std::string m_usedMov, m_usedSsa;
    std::string m_path[telvask::kMovFileKinds];  // temporary names (movie, subtitles, side files)
    FILE* m_file[telvask::kMovFileKinds] = {};   // the movie and side files (subtitles: m_ssa)
    CSsaWriter m_ssa;
    uint32_t m_entries[telvask::kMovFileKinds] = {};
    std::vector<uint8_t> m_sps, m_pps;
    uint64_t m_audioPos = 0, m_prevAudioPos = 0;
    uint32_t m_videoSample = 0;
    uint64_t m_running = 0;   // bytes in the movie file
    bool m_headWritten = false;
    uint32_t m_gops = 0;        // GOPs written to this set
    uint32_t m_timeScale = 0;   // fixed by the first GOP
    uint32_t m_width = 0, m_height = 0;
    uint32_t m_sampleBits = 16;
    uint32_t m_audioRate = 8000;
    uint64_t m_videoDuration = 0;  // in timeScale units
    std::vector<uint8_t> m_copyBuffer;
    std::vector<uint8_t> m_resampled;
};
