#include "vaelo/pack_work_meter.h"

#include <algorithm>
#include <limits>

namespace Vaelo {

namespace {

constexpr std::uint64_t Unbounded = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > Unbounded - b ? Unbounded : a + b;
}

std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > Unbounded / b ? Unbounded : a * b;
}

// Takes up to `units` off what `spent` may still grow by below `limit`; how many it took.
std::uint64_t takeUpTo(std::atomic<std::uint64_t>& spent, std::uint64_t limit, std::uint64_t units) {
    std::uint64_t now = spent.load();
    while (true) {
        const std::uint64_t taken = now >= limit ? 0 : std::min(units, limit - now);
        if (taken == 0 || spent.compare_exchange_weak(now, now + taken)) {
            return taken;
        }
    }
}

// A file costs its bytes twice (its buffer, and what fills it) and a page besides, however small.
constexpr std::uint64_t FileOverhead = 4096;

} // namespace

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

bool PackWorkAccount::charge(std::uint64_t units, std::string& reason) {
    // Its own bytes pay first; the floor pays what they cannot. When the floor refuses, what was
    // taken of the own bytes is given back: a refused charge charges nothing.
    const std::uint64_t own = takeUpTo(ownSpent_, ownAllowance(), units);
    if (own < units && !meter_.drawFloor(units - own)) {
        ownSpent_ -= own;
        reason = refusal(units);
        return false;
    }
    meter_.spent_ += units;
    return true;
}

void PackWorkAccount::addStoredBytes(std::uint64_t bytes) {
    std::uint64_t stored = stored_.load();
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
    return "it would take more work than its size allows (" + std::to_string(units) + " units asked; its " +
           std::to_string(stored_.load()) + " stored bytes buy " + std::to_string(ownAllowance()) + ", " +
           std::to_string(ownLeft()) + " of them left, and the packs' shared floor has " +
           std::to_string(meter_.floorLeft()) + " left)";
}

void PackWorkMeter::reset(PackWorkAllowance allowance) {
    std::lock_guard lock(mutex_);
    floor_ = allowance.floor;
    perStoredByte_ = allowance.perStoredByte;
    floorSpent_ = 0;
    spent_ = 0;
    accounts_.clear();
}

PackWorkAccount& PackWorkMeter::account(std::uint64_t key, std::uint64_t storedBytes) {
    std::lock_guard lock(mutex_);
    std::unique_ptr<PackWorkAccount>& account = accounts_[key];
    if (account == nullptr) {
        account = std::make_unique<PackWorkAccount>(*this, storedBytes);
    }
    return *account;
}

PackWorkAccount* PackWorkMeter::findAccount(std::uint64_t key) {
    std::lock_guard lock(mutex_);
    const auto found = accounts_.find(key);
    return found == accounts_.end() ? nullptr : found->second.get();
}

void PackWorkMeter::fileLoaded(std::uint64_t key) {
    if (PackWorkAccount* loaded = findAccount(key)) {
        loaded->setLoaded();
    }
}

std::uint64_t PackWorkMeter::floorLeft() const {
    const std::uint64_t floor = floor_.load();
    const std::uint64_t spent = floorSpent_.load();
    return spent >= floor ? 0 : floor - spent;
}

bool PackWorkMeter::drawFloor(std::uint64_t units) {
    std::uint64_t spent = floorSpent_.load();
    while (true) {
        const std::uint64_t floor = floor_.load();
        if (spent > floor || units > floor - spent) {
            return false;
        }
        if (floorSpent_.compare_exchange_weak(spent, spent + units)) {
            return true;
        }
    }
}

} // namespace Vaelo
