// The budget of one load of texture packs: what the packs' documents, databases and resolved
// records hold together, and what matching each pack's files against its filters takes, with the
// work of both charged on each pack's account of the load's work meter.

#include <algorithm>
#include <cstdint>
#include <string>

#include "vaelo/replacement_database.h"

namespace Vaelo {

void ReplacementLoadBudget::hold(std::uint64_t bytes, const char* what) {
    if (bytes > limits.memoryBytes || held > limits.memoryBytes - bytes) {
        std::string message =
            std::string(what) + " would take more than " + std::to_string(limits.memoryBytes) + " bytes";
        if (heldBefore > 0) {
            message += ", with the " + std::to_string(heldBefore) + " bytes the other packs hold";
        }
        throw ReplacementDatabaseTooLarge(message);
    }
    // What is held is built byte by byte.
    work(bytes);
    held += bytes;
}

void ReplacementLoadBudget::release(std::uint64_t bytes) {
    held -= std::min(bytes, held);
}

void ReplacementLoadBudget::startPack(PackWorkAccount* packAccount) {
    heldBefore = held;
    matched = 0;
    account = packAccount;
}

void ReplacementLoadBudget::match(std::uint64_t steps) {
    if (steps > limits.matchingWork || matched > limits.matchingWork - steps) {
        throw ReplacementDatabaseTooLarge("matching its files against its filters would take more than " +
                                          std::to_string(limits.matchingWork) + " steps");
    }
    work(steps);
    matched += steps;
}

void ReplacementLoadBudget::checkStopped() const {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
        throw PackLoadStopped{};
    }
}

void ReplacementLoadBudget::work(std::uint64_t units) {
    checkStopped();
    std::string reason;
    if (account != nullptr && !account->charge(units, reason)) {
        throw ReplacementDatabaseTooLarge(reason);
    }
}

void ReplacementLoadBudget::stored(std::uint64_t bytes) {
    if (account != nullptr) {
        account->addStoredBytes(bytes);
    }
}

std::uint64_t ReplacementLoadBudget::blockBytes(std::uint64_t bytes) {
    // The C library's heap: a size word before each block, blocks in steps of 16 bytes, 32 at least.
    return std::max<std::uint64_t>(32, (bytes + sizeof(std::size_t) + 15) & ~std::uint64_t(15));
}

std::uint64_t ReplacementLoadBudget::stringBytes(const std::string& text) {
    // A short text lives inside the string itself.
    const auto data = reinterpret_cast<std::uintptr_t>(text.data());
    const auto self = reinterpret_cast<std::uintptr_t>(&text);
    if (data >= self && data < self + sizeof(text)) {
        return 0;
    }
    return blockBytes(text.capacity() + 1);
}

std::uint64_t ReplacementLoadBudget::hashNodeBytes(std::uint64_t valueBytes) {
    // The link to the next node and, for keys whose hash is not trivial, the hash kept beside.
    return blockBytes(sizeof(void*) + valueBytes + sizeof(std::size_t));
}

std::uint64_t ReplacementLoadBudget::hashEntryBytes(std::uint64_t valueBytes) {
    // A table that grows as it fills keeps up to twice as many buckets as nodes.
    return hashNodeBytes(valueBytes) + 2 * sizeof(void*);
}

std::uint64_t ReplacementLoadBudget::bucketBytes(std::uint64_t buckets) {
    return blockBytes(buckets * sizeof(void*));
}

} // namespace Vaelo
