#pragma once

// The replacement textures that stay resident until the packs are replaced (low-mip textures and
// preloads), counted across every loaded pack against the replacement memory budget: since none
// of them is ever dropped, one that does not fit must never be made. Each is reserved at its
// resident cost before it is created, so a refusal costs nothing but the reading of its header.

#include <cstdint>
#include <mutex>
#include <string>

namespace Vaelo {

class PermanentTextureBudget {
public:
    // Room for nothing until reset.
    PermanentTextureBudget() = default;
    PermanentTextureBudget(std::uint64_t byteLimit, std::uint64_t textureLimit)
        : byteLimit_(byteLimit), textureLimit_(textureLimit) {}
    // Forgets what was reserved; from now on at most `byteLimit` bytes in at most `textureLimit`
    // textures.
    void reset(std::uint64_t byteLimit, std::uint64_t textureLimit);
    // Reserves `textures` textures holding `bytes` in all when both fit; otherwise reserves
    // nothing and says why in `reason`.
    bool reserve(std::uint64_t bytes, std::uint64_t textures, std::string& reason);
    // Whether `reserve` would take them now, reserving nothing.
    bool fits(std::uint64_t bytes, std::uint64_t textures, std::string& reason) const;
    // Gives back a reservation whose textures were never made.
    void release(std::uint64_t bytes, std::uint64_t textures);
    std::uint64_t bytes() const;
    std::uint64_t textures() const;
    std::uint64_t texturesLeft() const;

private:
    bool fitsLocked(std::uint64_t bytes, std::uint64_t textures, std::string& reason) const;

    // A leaf lock: the stream workers reserve while the pack loading holds the texture-map mutex.
    mutable std::mutex mutex_;
    std::uint64_t byteLimit_ = 0;
    std::uint64_t textureLimit_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t textures_ = 0;
};

} // namespace Vaelo
