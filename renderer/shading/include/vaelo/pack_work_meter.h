#pragma once

// The work that texture packs cause, on one meter per load of packs: reading and inflating their
// files, parsing their databases and building what they hold, matching their files against their
// filters, looking their files up, decoding their images, the buffers all that takes, and the
// textures made of them, at the load and later when the game draws what they replace. Packs are
// files strangers share, and a few kilobytes of one can describe gigabytes of work; so work is
// charged before it is done, and stays charged whether or not it succeeds (a file refused after
// being read and decoded has cost its read and its decode).
//
// Each piece of work is paid by the bytes that cause it, on an account of their own: a
// replacement file's reading, decoding and texture by that file's stored bytes, a low-mip cache's
// textures by the cache file's, and what a pack's database causes (holding it, looking its
// entries' files up, matching the files against its filters, listing the pack for entries found
// by their hash) by the database file's bytes and the listed names. An account's own bytes buy a
// multiple of their size; past that it draws on one floor that all the accounts of a load share,
// for the few files real packs hold that pack tighter than the multiple allows. Bytes that no work
// reads (padding, members nothing names, other packs) buy nothing, so a small file never buys
// more work than its own size justifies, whatever lies beside it.
//
// A unit of work is about one byte of memory written or read once, some nanoseconds of a core at
// the most.
//
// The floor goes to whichever account asks first; a charge it refuses because other packs spent
// it is told against the pack that spent the most of it, not against the pack whose file was
// left out (PackWorkAccount::charge gives that pack).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Vaelo {

struct PackWorkAllowance {
    // What the accounts of one load may draw past what their own bytes buy, all together: enough
    // for the largest image a small pack may rightly hold (a 4096 x 4096 image of one colour), or
    // the few flat images (a sky of one colour, a mostly empty HUD) a real pack holds.
    std::uint64_t floor = std::uint64_t(768) << 20;
    // What each stored byte buys of the work its file causes. A PNG costs five to six units per
    // decoded RGBA8 byte and some 70 Ki units a texture besides: this admits images that pack up
    // to about 80 to 1 against RGBA8 (75 to 1 at 128 x 128, 90 when large), where cartoon art
    // upscaled with a smooth filter packs 15 to 25 to 1 as a whole and its small tiles up to about
    // 50, while nearest-neighbour upscales (200 to 370 to 1) and images of one colour live on the
    // floor. A database takes about half of what its bytes buy.
    std::uint64_t perStoredByte = 512;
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

class PackWorkMeter;

// The pack an account's input belongs to (its layer in the texture cache), or none.
inline constexpr std::uint32_t NoPack = UINT32_MAX;

// The work one input of a load causes, paid from what its own stored bytes buy and then from
// the load's floor. Charged from any thread; made and kept by the meter until its next reset.
class PackWorkAccount {
public:
    PackWorkAccount(PackWorkMeter& meter, std::uint64_t storedBytes, std::uint32_t pack = NoPack)
        : meter_(meter), stored_(storedBytes), pack_(pack) {}
    PackWorkAccount(const PackWorkAccount&) = delete;
    PackWorkAccount& operator=(const PackWorkAccount&) = delete;

    // Charges `units` when what the account's bytes have left and the floor together cover them:
    // true. Otherwise nothing is charged, and false with why in `reason` (with the counts, for the
    // log). Each charge of an account is decided and taken in one step: a charge being refused
    // holds nothing meanwhile, and the reason gives the counts the decision saw. When the floor
    // would have covered the charge but other packs spent it, `floorSpentBy` (when given) is set
    // to the pack that drew the most of it; otherwise to NoPack.
    bool charge(std::uint64_t units, std::string& reason, std::uint32_t* floorSpentBy = nullptr);
    // The input stores `bytes` more (the names of a pack's files as its listing reads them).
    void addStoredBytes(std::uint64_t bytes);
    // What the account could still pay, its own and the floor's.
    std::uint64_t left() const;
    // Why `units` more are refused.
    std::string refusal(std::uint64_t units) const;
    // The pack the input belongs to, or NoPack.
    std::uint32_t pack() const { return pack_; }
    // Whether the input was made resident once since the load under the name `name` (its
    // loadedTextureKey): a streamed file the memory budget dropped is made again when the game
    // draws it again, as often as real packs need, at no further charge. Under another name the
    // file would be another texture, which its bytes pay for again.
    bool loadedAs(std::uint64_t name) const { return loaded_.load() && loadedName_.load() == name; }
    void setLoaded(std::uint64_t name) {
        loadedName_ = name;
        loaded_ = true;
    }

    std::uint64_t storedBytes() const { return stored_.load(); }
    // What its own bytes buy, and what of that it has spent.
    std::uint64_t ownAllowance() const;
    std::uint64_t ownSpent() const { return ownSpent_.load(); }

private:
    // What its own bytes have left.
    std::uint64_t ownLeft() const;
    std::string refusal(std::uint64_t units, std::uint64_t ownLeft, std::uint64_t floorLeft) const;

    PackWorkMeter& meter_;
    std::atomic<std::uint64_t> stored_;
    const std::uint32_t pack_;
    // Taken by each charge from its decision until what it takes is taken: what its own bytes have
    // spent changes under it alone.
    std::mutex chargeMutex_;
    std::atomic<std::uint64_t> ownSpent_ = 0;
    std::atomic<bool> loaded_ = false;
    std::atomic<std::uint64_t> loadedName_ = 0;
};

class PackWorkMeter {
public:
    explicit PackWorkMeter(PackWorkAllowance allowance = {})
        : floor_(allowance.floor), perStoredByte_(allowance.perStoredByte) {}
    PackWorkMeter(const PackWorkMeter&) = delete;
    PackWorkMeter& operator=(const PackWorkMeter&) = delete;

    // A new load at `allowance`: nothing spent, no account. Happens with no other user of the meter
    // or of its accounts.
    void reset(PackWorkAllowance allowance);
    // The account of the input `key` (a pack file's PackSet::fileKey) of `pack`, made with
    // `storedBytes` the first time the load asks for it; later asks return it as it stands, so an
    // input's bytes count once however often it is read.
    PackWorkAccount& account(std::uint64_t key, std::uint64_t storedBytes, std::uint32_t pack = NoPack);
    // The account of `key` when the load has made one; null otherwise.
    PackWorkAccount* findAccount(std::uint64_t key);
    // The file `key` has been made resident under the name `name` (PackWorkAccount::setLoaded),
    // when it has an account.
    void fileLoaded(std::uint64_t key, std::uint64_t name);

    // Everything charged since the reset, and what the floor has left.
    std::uint64_t spent() const { return spent_.load(); }
    std::uint64_t floorLeft() const;
    std::uint64_t perStoredByte() const { return perStoredByte_.load(); }

    // What `pack`'s accounts have drawn on the floor since the reset.
    std::uint64_t floorDrawnBy(std::uint32_t pack);

private:
    friend class PackWorkAccount;
    // Takes `units` off the floor for `pack` when it has them. Otherwise false, with what the floor
    // had left, and in `spentBy` the other pack that drew the most of it when the floor would have
    // had the units without the other packs' draws (else NoPack).
    bool drawFloor(std::uint64_t units, std::uint32_t pack, std::uint64_t& left, std::uint32_t& spentBy);

    // Charged many times a load (for every value a database holds): the counts are atomic, and the
    // mutex guards the accounts' table alone. The floor is drawn on rarely (by the few files that
    // pack tighter than the multiple), under a leaf mutex of its own that guards who drew it.
    std::atomic<std::uint64_t> floor_;
    std::atomic<std::uint64_t> perStoredByte_;
    std::atomic<std::uint64_t> floorSpent_ = 0;
    std::atomic<std::uint64_t> spent_ = 0;
    std::mutex mutex_;
    std::unordered_map<std::uint64_t, std::unique_ptr<PackWorkAccount>> accounts_;
    std::mutex floorMutex_;
    std::unordered_map<std::uint32_t, std::uint64_t> floorDrawn_;
};

} // namespace Vaelo
