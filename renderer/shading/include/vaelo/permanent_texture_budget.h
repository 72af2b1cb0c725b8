#pragma once

// The replacement textures that stay resident until the packs are replaced (low-mip textures and
// preloads), counted across every loaded pack against the replacement memory budget: since none
// of them is ever dropped, one that does not fit must never be made. Each is reserved at its
// resident cost before it is created, so a refusal costs nothing but the reading of its header.
//
// A load is built beside the packs shown, whose permanent textures stay resident until the load
// replaces them: its budget holds their room too, so that both sets together stay within the one
// budget. What the load keeps of the packs shown moves from their room to its own; what fits only
// once the packs shown are gone waits for them.

#include <cstdint>
#include <memory>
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
    // textures, beside what `shown` (the budget of the packs shown, kept alive until
    // `releaseShown`) reserves meanwhile, when given.
    void reset(std::uint64_t byteLimit, std::uint64_t textureLimit,
               std::shared_ptr<const PermanentTextureBudget> shown = nullptr);
    // Reserves a texture of the packs shown that this load keeps: it takes no room beside them.
    void takeOverFromShown(std::uint64_t bytes, std::uint64_t textures);
    // The packs shown have been replaced, or this load will not replace them: their room is no
    // longer counted here. Returns the budget of theirs it held, with what keeps it alive, for the
    // caller to let go where it will.
    std::shared_ptr<const PermanentTextureBudget> releaseShown();

    // Whether `textures` textures holding `bytes` fit now, only once the packs shown are gone, or
    // never; why not in `reason`.
    enum class Room { Fits, OnceShownGo, Never };
    Room room(std::uint64_t bytes, std::uint64_t textures, std::string& reason) const;
    // Reserves them when they fit now: Fits. Otherwise reserves nothing and says why.
    Room reserve(std::uint64_t bytes, std::uint64_t textures, std::string& reason);
    // Gives back a reservation whose textures were never made.
    void release(std::uint64_t bytes, std::uint64_t textures);
    // What this load reserved, of it what it took over from the packs shown, and what it leaves
    // room for of theirs.
    std::uint64_t bytes() const;
    std::uint64_t textures() const;
    std::uint64_t takenOverBytes() const;
    std::uint64_t shownBytes() const;
    // How many more textures could ever fit, the packs shown gone.
    std::uint64_t texturesLeft() const;

private:
    Room roomLocked(std::uint64_t bytes, std::uint64_t textures, std::string& reason) const;
    // What the packs shown hold beside what this load took over of them.
    std::uint64_t shownBytesLocked() const;
    std::uint64_t shownTexturesLocked() const;

    // A leaf lock but for the shown budget's, which is taken under it: the stream workers reserve
    // while the pack loading holds the texture-map mutex. The shown budget never takes this one.
    mutable std::mutex mutex_;
    std::uint64_t byteLimit_ = 0;
    std::uint64_t textureLimit_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t textures_ = 0;
    std::uint64_t takenOverBytes_ = 0;
    std::uint64_t takenOverTextures_ = 0;
    std::shared_ptr<const PermanentTextureBudget> shown_;
};

} // namespace Vaelo
