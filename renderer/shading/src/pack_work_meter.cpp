#include "vaelo/pack_work_meter.h"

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

void PackWorkMeter::reset(PackWorkAllowance allowance) {
    std::lock_guard lock(mutex_);
    floor_ = allowance.floor;
    perStoredByte_ = allowance.perStoredByte;
    stored_ = 0;
    spent_ = 0;
    loadedFiles_ = {};
}

void PackWorkMeter::addStoredBytes(std::uint64_t bytes) {
    std::uint64_t stored = stored_.load();
    while (!stored_.compare_exchange_weak(stored, saturatingAdd(stored, bytes))) {
    }
}

bool PackWorkMeter::charge(std::uint64_t units, std::string& reason) {
    std::uint64_t spent = spent_.load();
    while (true) {
        const std::uint64_t allowed = allowance();
        if (spent > allowed || units > allowed - spent) {
            reason = refusal(units);
            return false;
        }
        if (spent_.compare_exchange_weak(spent, spent + units)) {
            return true;
        }
    }
}

bool PackWorkMeter::chargeFile(std::uint64_t fileKey, std::uint64_t units, std::string& reason) {
    {
        std::lock_guard lock(mutex_);
        if (loadedFiles_.contains(fileKey)) {
            return true;
        }
    }
    return charge(units, reason);
}

void PackWorkMeter::fileLoaded(std::uint64_t fileKey) {
    std::lock_guard lock(mutex_);
    loadedFiles_.insert(fileKey);
}

std::uint64_t PackWorkMeter::spent() const {
    return spent_.load();
}

std::string PackWorkMeter::refusal(std::uint64_t units) const {
    return "it would take more work than the texture packs' size allows (" + std::to_string(units) + " units asked, " +
           std::to_string(left()) + " left of the " + std::to_string(allowance()) + " that " +
           std::to_string(stored_.load()) + " stored bytes allow)";
}

std::uint64_t PackWorkMeter::left() const {
    const std::uint64_t allowed = allowance();
    const std::uint64_t spent = spent_.load();
    return spent > allowed ? 0 : allowed - spent;
}

std::uint64_t PackWorkMeter::allowance() const {
    return saturatingAdd(floor_.load(), saturatingMultiply(stored_.load(), perStoredByte_.load()));
}

} // namespace Vaelo
