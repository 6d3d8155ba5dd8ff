// dvrgen: writes .dvr/.inx recording pairs for tests and benches.
//
// The writer lays out every byte itself (little-endian) and never uses the
// readers it is meant to check. Pictures are real H.264 from libx264; each
// picture shows which channel, frame and GOP it belongs to, and the helpers
// below read that back from a decoded, cut (top 8 rows removed) picture.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace dvrgen {

inline constexpr uint32_t kGopMagic = 0x000001FFu;
inline constexpr uint32_t kIndexMagic = 0x1738BABEu;
inline constexpr uint32_t kSectorSize = 512;
inline constexpr int kCutRows = 8;  // rows the player drops from the top of each coded picture

// Damage flags (Recipe::damage). "Damage GOP" is Recipe::damageGop (middle GOP when -1).
enum Damage : uint32_t {
    kDamageNone = 0,
    kDamageTruncatedFile = 1u << 0,   // .dvr ends in the middle of the last GOP; closing unit keeps the full size
    kDamageShortGop = 1u << 1,        // damage GOP stored only in part (header keeps the full gopLen); next GOP follows at the next sector
    kDamageJunkSectors = 1u << 2,     // 3 junk sectors before the damage GOP (one of them: magic with gopLen 0)
    kDamageOversizeFrame = 1u << 3,   // second frame header of the damage GOP claims frameLen 0xFFFFF
    kDamageZeroClosing = 1u << 4,     // closing index unit has GOP offset 0
    kDamageBadIndexMagic = 1u << 5,   // index header magic 0xDEADBEEF
    kDamageTruncatedIndex = 1u << 6,  // .inx ends 8 bytes into the closing unit
    kDamageNoIndex = 1u << 7,         // no .inx written
    kDamageBadVersion = 1u << 8,      // damage GOP's headers carry version 5
};

// Names used by the CLI and the manifest ("truncated-file", "short-gop", "junk",
// "oversize-frame", "zero-closing", "bad-index-magic", "truncated-index",
// "no-index", "bad-version").
const char* DamageName(Damage d);
bool ParseDamage(const std::string& name, Damage* out);
std::vector<Damage> AllDamages();

struct Recipe {
    int version = 4;        // GOP version 0..4
    int channels = 4;       // v0/v1: 4; v2: 8; v3/v4: 1, 4 or 8
    int resCode = 4;        // 2..6 (cut sizes 1280x712, 960x472, 704x472, 704x240, 352x232)
    std::vector<int> channelResCodes;  // optional per-channel resCode (empty: resCode for all)
    int codedWidth = 0;     // picture size for a resCode outside 2..6 (coded size, incl. the top 8 rows)
    int codedHeight = 0;
    bool pal = false;       // palFlag bit
    int fps = 0;            // fps field; 0: 16 for v0/v1, 15 for v2..v4. v3/v4: also frames per channel per GOP (1..31)
    int gops = 10;
    uint32_t startTime = 1700000000u;
    int gopVariants = 4;    // distinct encoded GOPs per channel; GOP g reuses variant g % gopVariants (1..256)

    bool audio = true;
    int audioChannels = 2;  // PCM (v0..v3): 1, 2 or 4; mu-law (v4): 1 or 2
    int pcmRateCode = 1;    // rateCode for PCM (8000 Hz)
    int pcmBitsCode = 0;    // bitsCode for PCM (0: 16 bits, 1: 8 bits unsigned, 2: 32 bits)
    int toneStepHz = 0;     // GOP g's tones are raised by toneStepHz x (g % 4): each GOP's sound tells which it is

    bool vehicle = true;    // vehicle-data block (v1..v4)
    uint8_t vehicleGroups = 0xFF;  // log_hd group bits to write
    int vehicleRecords = 0; // records per group per GOP; 0: one per frame (frames per GOP)
    int tyres = 12;         // 4, 6, 8, 10 or 12 (0: no tyre group)
    std::string carId = "KV-0001";  // at most 14 bytes are stored

    uint32_t damage = kDamageNone;  // Damage flags
    int damageGop = -1;
    std::vector<int> badVersionGops;  // GOPs whose headers carry version 5 (besides a bad-version damage GOP)

    int crf = 20;           // x264 constant rate factor
    // Picture mode: 0 draws the nearly still marks at the crf above; above 0 a
    // moving, noisy scene (the marks on top) encoded at this many kbit/s a channel.
    int kbps = 0;
    // Detail of the moving scene in percent (its texture and noise): lower
    // values give the cheaper pictures most recorders write.
    int detail = 100;
    int threads = 0;        // encoder worker threads; 0: hardware concurrency (at most 8)
    // With the moving mode (kbps above 0): a file of raw Y, U, V 4:2:0
    // pictures of the coded size whose pictures are encoded instead of the
    // drawn scene (no marks on them); channel c's GOP variant v takes the
    // pictures from (v + c) x frames on, wrapping at the end of the file.
    std::string pictureFile;
};

// Derived facts of a recipe, by the version table.
int FramesPerGop(const Recipe& s);      // 16, 16, 15, fps, fps
int DisplayFps(const Recipe& s);        // fps, fps, 15, fps / 2, fps
int GopSeconds(const Recipe& s);        // seconds between GOP times (>= 1)
int ScreenCode(const Recipe& s);        // screenCode written
int EffectiveFps(const Recipe& s);      // fps field written
bool CutSizeForRes(int resCode, int* width, int* height);  // 2..6 only
// Checks a recipe; false with a reason when it cannot be written.
bool ValidateRecipe(const Recipe& s, std::string* error);
// Canonical one-line text of a recipe (used for the fixture hash and the manifest).
std::string RecipeText(const Recipe& s);
bool ParseRecipeText(const std::string& text, Recipe* out);
uint64_t RecipeHash(const Recipe& s);

// ---- pictures ------------------------------------------------------------

struct YuvColour {
    uint8_t y, u, v;
};
// Flat background colour of channel 0..7 (well apart from each other, none near black or white).
const std::array<YuvColour, 8>& ChannelColours();

// Mark geometry, in cut-picture coordinates (coded row = cut row + 8).
//  - a white 16x16 square at x = SquareX(frameIndex, width), rows 8..23
//  - row A (rows 40..55): 8 cells of 16x16 at x = 16 + 32 i: bits 0-4 frame index, bits 5-7 channel
//  - row B (rows 72..87): 8 cells: GOP mark (GOP index % gopVariants, low 8 bits)
//  - the coded picture's top 8 rows are black (cut away by the player)
int SquareX(int frameIndex, int width);
inline constexpr int kMinPictureWidth = 272;
inline constexpr int kMinPictureHeight = 120;  // cut height

struct PictureId {
    bool ok = false;          // colour and cell code agree and every cell read clearly
    int channel = -1;         // from the background colour
    int codeChannel = -1;     // from the cells
    int frameIndex = -1;      // 0-based picture index within the channel's GOP (frameNo - 1), from the cells
    int squareFrame = -1;     // frame index from the square position
    int gopMark = -1;         // GOP index % gopVariants
    double colourDistance = 1e9;
};

// Planes of a cut picture (Y, V, U as the player hands them over) with strides.
PictureId IdentifyPicture(const uint8_t* y, int yStride, const uint8_t* v, int vStride, const uint8_t* u,
                          int uStride, int width, int height);
// Contiguous YV12 buffer: Y (w*h), then V (w/2*h/2), then U.
PictureId IdentifyYv12(const uint8_t* buf, int width, int height);

// ---- audio ---------------------------------------------------------------

// Tone of audio channel i (440, 880, 1320, 1760 Hz).
double ToneFrequency(int audioChannel);
// Tone of audio channel i in GOP g: ToneFrequency(i) + toneStepHz x (g % 4).
double GopToneFrequency(const Recipe& s, int audioChannel, int gopIndex);
// Amplitudes: PCM peak as a fraction of full scale, mu-law peak on the 14-bit G.711 scale.
inline constexpr double kPcmToneLevel = 0.25;
inline constexpr int kUlawTonePeak = 4000;
uint8_t LinearToUlaw(int sample14);   // G.711 mu-law of a 14-bit sample (-8159..8158)
int16_t UlawToLinear(uint8_t b);      // G.711 decoder output, largest magnitude 8031

// ---- manifest --------------------------------------------------------------

struct FrameEntry {
    int channel = 0;
    int frameNo = 0;              // 1-based, as stored
    uint32_t headerOffset = 0;    // within the GOP
    uint32_t payloadOffset = 0;   // headerOffset + 40
    uint32_t length = 0;          // frameLen as written (the real payload length)
    uint32_t frameLenField = 0;   // frameLen field (differs under kDamageOversizeFrame)
    int frameType = 0;            // 1 key frame, 2 other
    int resCode = 0;
    int width = 0, height = 0;    // cut size (coded height - 8)
};

struct StatusRecord {
    std::string carId;   // the 14 stored bytes (NUL padded)
    int temperature = 0;
    uint8_t alarms = 0;  // byte 15
    uint8_t relays = 0;  // byte 16
};
struct TenthsRecord {    // speed_data / voltage_data
    uint16_t raw = 0;
    double value = 0;    // whole + tenths / 10
};
struct GpsRecord {
    std::string lat, lon, alt;  // 10, 11, 7 characters
};
struct GSensorRecord {
    int x = 0, y = 0, z = 0;
};
struct TyreEntry {
    int number = 0;
    uint8_t status = 0;
    int state = 0;         // 0..5
    uint8_t tempByte = 0;
    int temperature = 0;
    int pressure = 0;
};
struct TyreGroup {
    int recordCount = 0;
    std::vector<TyreEntry> entries;
    int headCode = 0, trailer1Code = 0, trailer2Code = 0;
    uint8_t linkByte = 0;
    std::array<int, 3> link{};  // 0 absent, 1 present, 2 alarm
};
struct VehicleBlock {
    uint8_t groups = 0;
    std::vector<StatusRecord> status;
    std::vector<TenthsRecord> speed;
    std::vector<GpsRecord> gps;
    std::vector<GSensorRecord> gsensor;
    TyreGroup tyres;
    std::vector<TenthsRecord> voltage;
};

struct GopEntry {
    int index = 0;
    uint64_t fileOffset = 0;
    uint32_t gopLen = 0;
    uint32_t storedSize = 0;   // bytes this GOP occupies on storage (gopLen rounded up to 512; less when damaged)
    uint32_t time = 0;
    int version = 0;           // as written (5 under kDamageBadVersion)
    int channels = 0;
    int framesPerGop = 0;
    uint32_t prevLenField = 0;
    int variant = 0;           // GOP mark
    uint32_t damage = 0;       // flags that touched this GOP
    std::vector<FrameEntry> frames;  // storage order
    uint32_t audioOffset = 0;  // within the GOP
    uint32_t audioLen = 0;
    uint64_t audioFirstSample = 0;  // per-channel sample index of the block's first sample
    uint32_t audioSamples = 0;      // per channel
    uint32_t vehicleOffset = 0;
    uint32_t vehicleLen = 0;
    VehicleBlock vehicle;

    const FrameEntry* Frame(int channel, int frameNo) const;
};

struct IndexUnit {
    uint32_t time = 0;
    uint32_t flags = 0;
    uint64_t offset = 0;
};

struct Manifest {
    Recipe recipe;
    std::string dvrPath, inxPath;
    bool hasIndex = true;
    uint64_t dvrSize = 0;
    uint64_t inxSize = 0;
    int framesPerGop = 0, displayFps = 0, fps = 0, screenCode = 0;
    int audioKind = 0;          // 0 none, 1 PCM, 2 mu-law
    int sampleRate = 0, sampleBits = 0, audioChannels = 0;
    int rateCode = 0, bitsCode = 0, audioChCode = 0;
    int ulawPayload = 80, ulawFrameHeader = 4, ulawFramesPerGop = 0;
    std::vector<GopEntry> gops;
    uint32_t indexMagic = 0, firstUnit = 0, lastUnit = 0, fourthWord = 0;
    std::vector<IndexUnit> units;  // units[0] is unit 1; the last is the closing unit
};

// Audio of one GOP as stored, per audio channel: PCM samples of that channel in
// their stored width (little-endian), or the mu-law payload bytes in order
// (frame headers left out). Empty when the GOP has no such channel.
std::vector<uint8_t> ExpectedChannelAudio(const Manifest& m, int gopIndex, int audioChannel);
// Same audio as 16-bit samples: PCM converted to signed 16-bit (8-bit: (b-128)<<8,
// 32-bit: >>16), mu-law expanded on the G.711 scale (UlawToLinear).
std::vector<int16_t> ExpectedChannelPcm16(const Manifest& m, int gopIndex, int audioChannel);

// ---- generation --------------------------------------------------------------

// Writes <outStem>.dvr and <outStem>.inx. Returns false with a reason on failure.
bool Generate(const Recipe& recipe, const std::string& outStem, Manifest* manifest, std::string* error);

// Generates <dir>/<name>.dvr/.inx (and <name>.manifest) only when they are missing
// or were made from another Recipe (stamp file <name>.stamp holds its hash);
// otherwise loads the stored manifest. Safe against concurrent callers (file lock).
// Throws std::runtime_error on failure. `generated` (optional) tells whether it wrote.
Manifest EnsureFixture(const Recipe& recipe, const std::string& dir, const std::string& name = "fixture",
                       bool* generated = nullptr);

// Manifest as text (one record per line, key=value tokens) and back.
std::string ManifestToText(const Manifest& m);
bool ManifestFromText(const std::string& text, Manifest* out, std::string* error);
bool WriteManifestFile(const Manifest& m, const std::string& path, std::string* error);
bool ReadManifestFile(const std::string& path, Manifest* out, std::string* error);

// ---- DVR hard-disk and raw SD card images ------------------------------------
//
// A disk image is a drive with an MBR whose second partition is the GOP ring;
// its index partition is stood in for by a folder ("the mounted partition")
// holding timeindex, eventindex and quickindex. An SD image is a raw card:
// header sector at byte 15872, time/event/quick index areas of 16, 16 and 128
// MiB from T, then the GOP ring to the end of the card. Both take their GOPs,
// in time order, from a generated recording pair.
//
// Ring layout chosen here (the DVR's own behaviour where the layout leaves it
// open):
//  - not wrapped: the GOPs lie back to back from the ring's start (plus
//    `leadIn`), zeros behind them;
//  - wrapped: the newest GOPs lie back to back from the ring's start; behind
//    them `gapSectors` sectors of junk (the tail of an overwritten GOP); then
//    the oldest surviving GOPs back to back, the last of them ending exactly
//    where the older data ends (disk: 10 MiB before the end of the ring, the
//    rest zeros; card: the last byte of the card). The time index still holds
//    `overwrittenUnits` units of the previous lap whose GOPs are gone (their
//    offsets point into the newest data), its header's first unit is the
//    oldest of those, and the wrap marker (fourth word) is 1. Those lost
//    units start on the newer GOPs' starts, or with `straddle` one sector
//    into newer GOPs: the last lost GOP then began inside the newest GOP,
//    which overwrote its start, and the junk behind the newest data is that
//    GOP's tail.
//  - the newest `trailingGops` GOPs have no time unit (the reader finds them
//    behind the newest unit).
// Time units are numbered from `firstUnit` and wrap after 0xFFFFF to 1.

enum class MediaKind { kDisk = 1, kSdCard = 2 };

enum MediaDamage : uint32_t {
    kMediaDamageNone = 0,
    kMediaBadSignature = 1u << 0,       // SD: "SD RAW FORMAT" followed by 'X' instead of the terminator
    kMediaBadUnitNumbers = 1u << 1,     // time-index header: first unit 0, last unit 0xFFFFFFFF
    kMediaNewestOutsideRing = 1u << 2,  // newest time unit's GOP offset far beyond the ring
    kMediaShortTimeIndex = 1u << 3,     // disk: timeindex only 8 bytes long; SD: T points beyond the card
    kMediaOnePartition = 1u << 4,       // disk: the partition table has the index partition only
    kMediaNoGops = 1u << 5,             // ring holds zeros only (index as usual)
};

struct MediaRecipe {
    MediaKind kind = MediaKind::kDisk;
    bool wrapped = false;
    int olderGops = 4;          // wrapped: GOPs in the older part (at least 1)
    int trailingGops = 2;       // newest GOPs without a time unit
    int overwrittenUnits = 2;   // wrapped: units of the previous lap whose GOPs are gone
    int gapSectors = 3;         // wrapped: junk sectors between newest and oldest data
    bool straddle = false;      // wrapped: the newest GOP overwrote the start of a lost one
    int earlierLapUnits = 0;    // wrapped: units of the lap before, still in the index, pointing
                                // at the older data's GOPs (at most olderGops)
    uint32_t firstUnit = 1;     // number of the first time unit (1..0xFFFFF)
    int eventEvery = 2;         // an event unit for every n-th time unit
    uint64_t leadIn = 0;        // not wrapped: ring offset of the first GOP (multiple of 512)
    uint64_t sdTimeAreaStart = 0x100000;  // T
    uint32_t damage = kMediaDamageNone;
};

struct MediaGop {
    int gop = 0;               // index in the recording
    uint64_t ringOffset = 0;   // disk: from the ring partition's start; SD: card offset
    uint64_t dataOffset = 0;   // from the oldest GOP through the data as it runs round the ring
    uint32_t storedSize = 0;
    uint32_t time = 0;
    bool indexed = false;
    uint32_t unit = 0;         // its time unit when indexed
};

struct MediaUnit {
    uint32_t number = 0;
    uint32_t time = 0;
    uint32_t flags = 0;
    uint64_t offset = 0;       // as stored (ring/card offset)
    int64_t dataOffset = -1;   // expected data offset; -1 when its GOP is gone
};

struct MediaManifest {
    MediaKind kind = MediaKind::kDisk;
    std::string imagePath;     // the "physical drive"
    std::string indexDir;      // disk: the folder standing for the mounted index partition
    uint64_t imageSize = 0;
    // disk: the MBR's two partitions (bytes)
    uint64_t indexPartStart = 0, indexPartSize = 0;
    // ring: disk: the second partition; SD: ring start (card offset) and length to the card's end
    uint64_t ringStart = 0, ringLength = 0;
    uint64_t timeAreaStart = 0, eventAreaStart = 0, quickAreaStart = 0;  // SD
    bool wrapped = false;
    // Expected view of the reader (medium offsets as in the units).
    uint64_t segAStart = 0, segAEnd = 0, segBStart = 0, segBEnd = 0, totalLength = 0;
    uint32_t beginTime = 0, endTime = 0;
    uint32_t oldestUnit = 0;   // the unit the reader should take as the first
    std::vector<MediaGop> gops;  // data order, oldest first
    uint32_t timeMagic = kIndexMagic, timeFirst = 0, timeLast = 0, wrapMarker = 0;
    std::vector<MediaUnit> timeUnits;   // index order from timeFirst
    uint32_t eventFirst = 0, eventLast = 0;
    std::vector<MediaUnit> eventUnits;  // flags: time unit in bits 0-19, type in bits 20-23
    std::vector<uint8_t> quickHeader;   // 128 bytes
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> quickUnits;  // number, 128 bytes
    Manifest recording;
};

// Writes <dir>/<name>.img (and for a disk <dir>/<name>-index/). The GOPs come
// from `recording` (its .dvr must exist). False with a reason on failure.
bool WriteMediaImage(const MediaRecipe& recipe, const Manifest& recording, const std::string& dir,
                     const std::string& name, MediaManifest* out, std::string* error);

// Event type of the k-th event unit written (1..14).
int MediaEventType(int k);
// Quick unit of time unit `unit` (the j-th real unit): 128 bytes.
std::vector<uint8_t> MediaQuickUnit(uint32_t unit, int j);

}  // namespace dvrgen
