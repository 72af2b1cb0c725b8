#pragma once

// The database of a texture pack, "vaelo.json" at the pack's root: which replacement image
// stands for which texture hash, how each image is loaded (its operation) and whether it is
// drawn with a half-texel shift, with pack-wide defaults and wildcard filters for the entries
// that leave either to "auto". The texture cache reads one per pack and may edit and write back
// the database of a single loaded folder.

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "vaelo/pack_work_meter.h"

namespace Vaelo {

// The names around a pack.
inline constexpr std::string_view replacementDatabaseFilename = "vaelo.json";
inline constexpr std::string_view replacementLowMipCacheFilename = "vaelo-low-mip-cache.bin";
inline constexpr std::string_view replacementPackExtension = ".vlz";
// Replacement image extensions, in order of preference.
inline constexpr std::string_view replacementKnownExtensions[] = {".dds", ".png"};

// Each object of the file keeps, beside the fields it is read into, the members those do not
// hold: keys this reader does not know and names outside their table, as the file wrote them
// (JSON text of an object, empty when there are none). They are written back, so that a pack
// author's file keeps what the editor did not change; an edit of a field drops what was kept
// for it.

// The naming convention of the files of entries that name no path.
enum class ReplacementAutoPath : std::uint32_t {
    Vaelo = 0,
    Rice = 1,
};

enum class ReplacementOperation : std::uint32_t {
    Preload = 0,
    Stream = 1,
    Stall = 2,
    Auto = 3,
};

enum class ReplacementShift : std::uint32_t {
    None = 0,
    Half = 1,
    Auto = 2,
};

struct ReplacementConfiguration {
    ReplacementAutoPath autoPath = ReplacementAutoPath::Vaelo;
    ReplacementOperation defaultOperation = ReplacementOperation::Stream;
    ReplacementShift defaultShift = ReplacementShift::Half;
    // The layout version of the file; a read database always holds the current one.
    std::uint32_t configurationVersion = 3;
    // The texture-hash scheme the pack's hashes follow.
    std::uint32_t hashVersion = 5;
    std::string kept = {};

    // Edits: the value as the editor chose it.
    void setDefaultOperation(ReplacementOperation operation);
    void setDefaultShift(ReplacementShift shift);

    bool operator==(const ReplacementConfiguration&) const = default;
};

struct ReplacementHashes {
    // The 64-bit texture hash as hexadecimal text (16 lower-case digits in entries the texture
    // cache makes).
    std::string vaelo;
    // The same texture's key under the rice naming convention.
    std::string rice;
    std::string kept = {};

    bool operator==(const ReplacementHashes&) const = default;
};

struct ReplacementTexture {
    // Relative to the pack root with "/" separators; may be empty (found by its hash) and may
    // omit the image extension.
    std::string path;
    ReplacementHashes hashes;
    ReplacementOperation operation = ReplacementOperation::Auto;
    ReplacementShift shift = ReplacementShift::Auto;
    std::string kept = {};

    // Edits: the value as the editor chose it.
    void setOperation(ReplacementOperation value);
    void setShift(ReplacementShift value);

    bool operator==(const ReplacementTexture&) const = default;
};

struct ReplacementOperationFilter {
    std::string wildcard;
    ReplacementOperation operation = ReplacementOperation::Stream;
    std::string kept = {};

    bool operator==(const ReplacementOperationFilter&) const = default;
};

struct ReplacementShiftFilter {
    std::string wildcard;
    ReplacementShift shift = ReplacementShift::Half;
    std::string kept = {};

    bool operator==(const ReplacementShiftFilter&) const = default;
};

// The work of matching a path against a wildcard, or against every filter of a database (both
// lists), in steps of a nanosecond or less, at the most a match can do whatever the path holds:
// so many per byte of the path, and so many whatever its length.
struct ReplacementFilterWork {
    std::uint64_t perPathByte = 0;
    std::uint64_t fixed = 0;

    std::uint64_t of(std::size_t pathBytes) const { return perPathByte * pathBytes + fixed; }
};

// Defined by the pack scan: one resolved file of a layer, and a layer's map of them by hash.
struct ReplacementResolvedPath;
using ReplacementResolvedPathMap = std::unordered_map<std::uint64_t, ReplacementResolvedPath>;

struct ReplacementDatabase {
    ReplacementConfiguration configuration;
    std::vector<ReplacementTexture> textures;
    // Applied in order; the last filter whose wildcard matches decides.
    std::vector<ReplacementOperationFilter> operationFilters;
    std::vector<ReplacementShiftFilter> shiftFilters;
    // Kept and written back, with no other use.
    std::vector<std::string> extraFiles;
    std::string kept;

    // Adds `texture`, or overwrites every field of the entry indexed under its hash; returns the
    // entry's position.
    std::uint32_t addReplacement(const ReplacementTexture& texture);
    // A copy of the entry indexed under the hash, or an entry with default values.
    ReplacementTexture getReplacement(std::uint64_t hash) const;
    ReplacementTexture getReplacement(const std::string& hash) const;
    // Overwrites the entry indexed under `oldHash` with `texture` and indexes it under
    // `texture`'s hash instead; nothing when `oldHash` is not indexed.
    void changeReplacementHash(const std::string& oldHash, const ReplacementTexture& texture);

    // An operation other than auto stands; auto takes the default, then each matching filter in
    // turn. The result is auto itself when the default or a filter says so.
    ReplacementOperation resolveOperation(const std::string& path, ReplacementOperation operation) const;
    ReplacementShift resolveShift(const std::string& path, ReplacementShift shift) const;
    // Resolve every record of a layer again from its path and its entry's own value, after a
    // default changed.
    void resolveOperations(ReplacementResolvedPathMap& resolvedPathMap) const;
    void resolveShifts(ReplacementResolvedPathMap& resolvedPathMap) const;
    // What resolving a path's operation and shift takes, whether or not they are auto.
    ReplacementFilterWork filterWork() const;

    // Indexes every entry with a hash, a later entry winning over an earlier one with the same.
    void buildHashIndex();

    // Compares the index too, so a round trip through JSON must rebuild it alike.
    bool operator==(const ReplacementDatabase&) const = default;

private:
    // Parsed hash -> position in `textures`; every value is a valid position.
    std::unordered_map<std::uint64_t, std::uint32_t> hashIndex;
};

// The JSON form, as writeReplacementDatabase writes it. Reading (parseReplacementDatabase) takes
// every key as optional but raises the JSON library's error for a value of the wrong type, and
// for a version that does not fit 32 bits; names outside their table read as the table's first
// value and are written as its first name.
void to_json(nlohmann::json& json, const ReplacementDatabase& database);

// Bounds on loading texture packs, far above what one needs: a database lists file names and
// hashes, some two hundred bytes, five values and under a kilobyte parsed an entry, four levels
// deep. A few kilobytes of compressed text could otherwise parse into gigabytes, and a few
// filters make every file of a pack cost a match per filter.
struct ReplacementDatabaseLimits {
    // The file's size, checked before it is read: some 170,000 entries as this program writes them.
    std::uint64_t textBytes = std::uint64_t(32) << 20;
    std::uint32_t depth = 32;
    // Values of any kind (objects and arrays each count as one).
    std::uint64_t values = std::uint64_t(2) << 20;
    // What the packs of one load hold together, counted as this program lays it out: each parsed
    // document (its values, members and texts), the databases read from them and the records of
    // the files their entries resolve to.
    std::uint64_t memoryBytes = std::uint64_t(256) << 20;
    // The longest path of an entry and the longest wildcard of a filter.
    std::uint32_t pathBytes = 4096;
    // Per pack, the work of matching the path of every file it resolves against every filter of
    // both lists (wildcardMatchWork): a fraction of a second. A pack of 100,000 files of 100-byte
    // paths with a dozen filters takes about a third of it. The packs of a load together are held
    // to their work meter besides.
    std::uint64_t matchingWork = std::uint64_t(1) << 29;
};

// A pack that passes one of its limits; the message says which.
class ReplacementDatabaseTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What one load of packs holds and does, counted against its limits as it happens, before the
// memory is taken or the work done: a count past a limit raises ReplacementDatabaseTooLarge.
// With a pack's account, what is held and matched for the pack is work charged on it too.
// The stop of a load that a newer pack action, or the renderer's end, has made pointless: thrown
// from inside the load's long steps (parsing a database, matching its files) and caught by the
// load alone, which then throws its work away. Not a std::exception, so that no handler of a
// pack's faults takes it for one.
struct PackLoadStopped {};

class ReplacementLoadBudget {
public:
    explicit ReplacementLoadBudget(const ReplacementDatabaseLimits& limits) : limits(limits) {}

    // The load holds `bytes` more; `what` (the database, its entries, the pack's files) names
    // what would pass the limit.
    void hold(std::uint64_t bytes, const char* what);
    void release(std::uint64_t bytes);
    std::uint64_t heldBytes() const { return held; }
    // Back to what the load held before a pack whose parts have all gone.
    void releaseTo(std::uint64_t bytes) { held = bytes; }

    // The next pack's matching work starts from nothing, and its work is charged on `account`
    // (none: not charged); what the packs before it hold stays.
    void startPack(PackWorkAccount* account = nullptr);
    // Matching work of the current pack, within the pack's limit and its account.
    void match(std::uint64_t steps);
    // Other work (looking files up), charged on the pack's account.
    void work(std::uint64_t units);
    // The pack stores `bytes` more that its account's work reads (the names its listing gives).
    void stored(std::uint64_t bytes);
    // From now on the work charged, and checkStopped, throw PackLoadStopped once `flag` is set.
    void stopWhen(const std::atomic<bool>* flag) { stop = flag; }
    void checkStopped() const;

    // What this program's heap takes for a block of `bytes`, for the heap text of a string, for a
    // node of a hash map or set holding `valueBytes` (with its share of the buckets of a table
    // that grows as it fills), and for a hash table's bucket array.
    static std::uint64_t blockBytes(std::uint64_t bytes);
    static std::uint64_t stringBytes(const std::string& text);
    static std::uint64_t hashNodeBytes(std::uint64_t valueBytes);
    static std::uint64_t hashEntryBytes(std::uint64_t valueBytes);
    static std::uint64_t bucketBytes(std::uint64_t buckets);

    const ReplacementDatabaseLimits& limits;

private:
    PackWorkAccount* account = nullptr;
    const std::atomic<bool>* stop = nullptr;
    std::uint64_t held = 0;
    // What the packs before this one hold.
    std::uint64_t heldBefore = 0;
    std::uint64_t matched = 0;
};

// The database file's text: strict JSON (no comments) in, four-space indented JSON with sorted
// keys out. Errors are the JSON library's exceptions, and ReplacementDatabaseTooLarge for a
// text that nests, holds or takes more than `limits` allow (its size is the caller's to check),
// or that holds a longer path or wildcard, raised as soon as the parse gets there. With a
// budget, the database it returns stays held in it; the document parsed on the way is released.
ReplacementDatabase parseReplacementDatabase(std::string_view text, const ReplacementDatabaseLimits& limits = {});
ReplacementDatabase parseReplacementDatabase(std::string_view text, ReplacementLoadBudget& budget);
std::string writeReplacementDatabase(const ReplacementDatabase& database);

// The C library's unsigned base-16 conversion (strtoull): leading white space, an optional sign
// and 0x prefix, digits up to the first other character; 0 without digits, the largest value
// when too large.
std::uint64_t parseHexHash(const std::string& text);
// 16 lower-case hexadecimal digits, zero-padded ("%016llx").
std::string hashToString(std::uint64_t hash);
// The 32-bit form: 8 digits ("%08x").
std::string hashToString32(std::uint32_t hash);

// Whether the whole `text` matches the whole `wildcard`, byte by byte and case-sensitive: "?"
// matches any one byte, "*" any run of bytes, every other byte itself. Time linear in the text
// and the wildcard, as wildcardMatchWork counts it.
bool wildcardMatch(std::string_view text, std::string_view wildcard);
// The most one wildcardMatch against `wildcard` does, counted as the matcher counts its own
// operations (vaelo/wildcard_steps.h): what every match takes however short, the wildcard
// scanned, its head and tail compared, a search set up for every run between two stars (a
// wildcard of many short runs sets up many), and the text searched once at the dearest of those
// searches' costs per byte.
ReplacementFilterWork wildcardMatchWork(std::string_view wildcard);

} // namespace Vaelo
