#pragma once

// The work that texture packs cause, on one meter per load of packs shared by all the packs of
// that load: reading and inflating their files, parsing their databases and building what they
// hold, matching their files against their filters, looking their files up, decoding their
// images, the buffers all that takes, and the textures made of them, at the load and later when
// the game draws what they replace. Packs are files strangers share, and a few kilobytes of one
// can describe gigabytes of work; so work is charged before it is done, and stays charged
// whether or not it succeeds (a file refused after being read and decoded has cost its read and
// its decode). What the meter allows grows with what the packs store: a floor, plus a multiple
// of their bytes. A small file can never buy much more work than its own size justifies, while
// real packs, whose images are real data, stay far inside it.
//
// A unit of work is about one byte of memory written or read once, some nanoseconds of a core at
// the most.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>

namespace Vaelo {

struct PackWorkAllowance {
    // What every load may spend, whatever its packs hold: enough for the largest image a small
    // pack may rightly hold (a 4096 x 4096 image of one colour).
    std::uint64_t floor = std::uint64_t(768) << 20;
    // And so much more per byte the packs store. A real PNG decodes to a few times its size, and
    // decoding and uploading an image touches it some five times.
    std::uint64_t perStoredByte = 64;
};

// What pieces of work cost, in units.
struct PackWork {
    // Reading a file of `bytes` whole: its buffer, and the read or inflation that fills it.
    static std::uint64_t fileRead(std::uint64_t bytes);
    // Looking a path up in a pack (a directory lookup of a folder, a hash lookup of an archive).
    static constexpr std::uint64_t pathLookup = 256;
    // Making a texture that holds `residentBytes` from `uploadBytes` written into an upload buffer:
    // the driver's objects, the memory, the writing of the buffer and the copy.
    static std::uint64_t textureMade(std::uint64_t residentBytes, std::uint64_t uploadBytes);
    static constexpr std::uint64_t textureObjects = 64 << 10;
};

class PackWorkMeter {
public:
    explicit PackWorkMeter(PackWorkAllowance allowance = {})
        : floor_(allowance.floor), perStoredByte_(allowance.perStoredByte) {}

    // A new load at `allowance`: nothing spent, nothing stored, no file loaded.
    void reset(PackWorkAllowance allowance);
    // The packs of the load store `bytes` more; what the meter allows grows by their multiple.
    void addStoredBytes(std::uint64_t bytes);
    // Charges `units` when they fit what is left: true. Otherwise nothing is charged, and false
    // with why in `reason`.
    bool charge(std::uint64_t units, std::string& reason);
    // Charges the work of making the file known by `fileKey` resident, unless it has been made
    // resident once since the load (`fileLoaded`): a streamed file the budget dropped is made
    // again when the game draws it again, as often as real packs need, at no further cost.
    bool chargeFile(std::uint64_t fileKey, std::uint64_t units, std::string& reason);
    void fileLoaded(std::uint64_t fileKey);

    std::uint64_t spent() const;
    std::uint64_t allowance() const;
    // What is left of the allowance.
    std::uint64_t left() const;
    // Why `units` more are refused.
    std::string refusal(std::uint64_t units) const;

private:
    // Charged many times a load (for every value a database holds): the counts are atomic, and
    // the mutex guards the set of loaded files alone. A reset happens with no other charger.
    std::atomic<std::uint64_t> floor_;
    std::atomic<std::uint64_t> perStoredByte_;
    std::atomic<std::uint64_t> stored_ = 0;
    std::atomic<std::uint64_t> spent_ = 0;
    std::mutex mutex_;
    std::unordered_set<std::uint64_t> loadedFiles_;
};

} // namespace Vaelo
