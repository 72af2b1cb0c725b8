/*
 * Limits the work packs may cause, counted in units derived from bytes read and uploaded. An
 * account spends an allowance proportional to its stored bytes first, and draws the rest from a
 * floor shared by the meter's accounts. A charge is paid in full or refused, and a refusal can
 * name another pack whose draws used up the floor.
 */
#include "vaelo/pack_work_meter.h"

#include <algorithm>
#include <limits>

namespace Vaelo {

namespace {

constexpr std::uint64_t Unbounded = std::numeric_limits<std::uint64_t>::max();

// Clamps at the largest value instead of wrapping, since a wrapped sum would make a huge job look
// cheap. The test subtracts first because a + b could itself overflow.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > Unbounded - b ? Unbounded : a + b;
}

std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > Unbounded / b ? Unbounded : a * b;
}

// A file costs its bytes twice (its buffer, and what fills it) and a page besides, however small.
constexpr std::uint64_t FileOverhead = 4096;

} // namespace

// A file of 1000 bytes costs 2 * 1000 + 4096 = 6096 units, and an empty one still costs 4096.
std::uint64_t PackWork::fileRead(std::uint64_t bytes) {
    return saturatingAdd(saturatingMultiply(bytes, 2), FileOverhead);
}

std::uint64_t PackWork::textureMade(std::uint64_t residentBytes, std::uint64_t uploadBytes) {
    // The upload buffer is written and then read by the copy, which writes the texture.
    return saturatingAdd(saturatingAdd(textureObjects, residentBytes), saturatingMultiply(uploadBytes, 2));
}

std::uint64_t PackWorkAccount::ownAllowance() const {
    return saturatingMultiply(stored_.load(), meter_.perStoredByte());
}

bool PackWorkAccount::charge(std::uint64_t units, std::string& reason, std::uint32_t* floorSpentBy) {
    if (floorSpentBy != nullptr) {
        *floorSpentBy = NoPack;
    }
    // Its own bytes pay first; the floor pays what they cannot. Nothing of its own is taken before
    // the floor has paid its part, so a refused charge never holds what another charge could use.
    std::lock_guard lock(chargeMutex_);
    // Read under chargeMutex_, so two charges on this account cannot both count on the same
    // remainder. With 30 left and 100 asked, the floor is asked for 70; if it has only 50, neither
    // side pays anything.
    const std::uint64_t ownLeftNow = ownLeft();
    const std::uint64_t own = std::min(units, ownLeftNow);
    std::uint64_t floorLeft = 0;
    std::uint32_t spentBy = NoPack;
    if (own < units && !meter_.drawFloor(units - own, pack_, floorLeft, spentBy)) {
        reason = refusal(units, ownLeftNow, floorLeft);
        if (floorSpentBy != nullptr) {
            *floorSpentBy = spentBy;
        }
        return false;
    }
    ownSpent_ += own;
    meter_.spent_ += units;
    return true;
}

void PackWorkAccount::addStoredBytes(std::uint64_t bytes) {
    std::uint64_t stored = stored_.load();
    // A failed exchange reloads stored, so the sum is taken again from the current value and no
    // concurrent addition is lost.
    while (!stored_.compare_exchange_weak(stored, saturatingAdd(stored, bytes))) {
    }
}

std::uint64_t PackWorkAccount::ownLeft() const {
    const std::uint64_t allowed = ownAllowance();
    const std::uint64_t spent = ownSpent_.load();
    return spent >= allowed ? 0 : allowed - spent;
}

std::uint64_t PackWorkAccount::left() const {
    return saturatingAdd(ownLeft(), meter_.floorLeft());
}

std::string PackWorkAccount::refusal(std::uint64_t units) const {
    return refusal(units, ownLeft(), meter_.floorLeft());
}

std::string PackWorkAccount::refusal(std::uint64_t units, std::uint64_t ownLeft, std::uint64_t floorLeft) const {
    return "it would take more work than its size allows (" + std::to_string(units) + " units asked; its " +
           std::to_string(stored_.load()) + " stored bytes buy " + std::to_string(ownAllowance()) + ", " +
           std::to_string(ownLeft) + " of them left, and the packs' shared floor has " + std::to_string(floorLeft) +
           " left)";
}

void PackWorkMeter::reset(PackWorkAllowance allowance) {
    std::lock_guard lock(mutex_);
    floor_ = allowance.floor;
    perStoredByte_ = allowance.perStoredByte;
    spent_ = 0;
    // Destroys the accounts, so references got from account or findAccount must not be used
    // afterwards.
    accounts_.clear();
    std::lock_guard floorLock(floorMutex_);
    floorSpent_ = 0;
    floorDrawn_.clear();
}

PackWorkAccount& PackWorkMeter::account(std::uint64_t key, std::uint64_t storedBytes, std::uint32_t pack) {
    std::lock_guard lock(mutex_);
    std::unique_ptr<PackWorkAccount>& account = accounts_[key];
    // The first call for a key fixes the stored bytes and the pack; later calls return the same
    // account and ignore both values.
    if (account == nullptr) {
        account = std::make_unique<PackWorkAccount>(*this, storedBytes, pack);
    }
    return *account;
}

PackWorkAccount* PackWorkMeter::findAccount(std::uint64_t key) {
    std::lock_guard lock(mutex_);
    const auto found = accounts_.find(key);
    return found == accounts_.end() ? nullptr : found->second.get();
}

void PackWorkMeter::fileLoaded(std::uint64_t key, std::uint64_t name) {
    if (PackWorkAccount* loaded = findAccount(key)) {
        loaded->setLoaded(name);
    }
}

std::uint64_t PackWorkMeter::floorLeft() const {
    const std::uint64_t floor = floor_.load();
    const std::uint64_t spent = floorSpent_.load();
    return spent >= floor ? 0 : floor - spent;
}

std::uint64_t PackWorkMeter::floorDrawnBy(std::uint32_t pack) {
    std::lock_guard lock(floorMutex_);
    const auto found = floorDrawn_.find(pack);
    return found == floorDrawn_.end() ? 0 : found->second;
}

bool PackWorkMeter::drawFloor(std::uint64_t units, std::uint32_t pack, std::uint64_t& left, std::uint32_t& spentBy) {
    std::lock_guard lock(floorMutex_);
    const std::uint64_t floor = floor_.load();
    const std::uint64_t spent = floorSpent_.load();
    left = spent >= floor ? 0 : floor - spent;
    if (units <= left) {
        floorSpent_ = spent + units;
        floorDrawn_[pack] += units;
        return true;
    }
    // Refused: the pack's own draws are its own; what the others drew is theirs to answer for
    // when, without it, the floor would have paid.
    std::uint64_t own = 0;
    std::uint64_t most = 0;
    for (const auto& [drawer, drawn] : floorDrawn_) {
        if (drawer == pack) {
            own = drawn;
        } else if (drawn > most || (drawn == most && drawer < spentBy)) {
            // On equal draws the lower pack number wins, so the answer does not depend on the
            // map's order.
            most = drawn;
            spentBy = drawer;
        }
    }
    // With a floor of 100, own draws of 20 and another pack's 70, a request for 30 blames that
    // pack, since 30 fits in 100 - 20. A request for 90 would fail even without the others, so it
    // blames nobody. Testing own >= floor first keeps the subtraction from wrapping.
    if (most == 0 || own >= floor || units > floor - own) {
        spentBy = NoPack;
    }
    return false;
}

} // namespace Vaelo
