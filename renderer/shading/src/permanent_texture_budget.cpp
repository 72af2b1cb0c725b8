/*
 * Keeps count of the bytes and textures that packs hold resident for good, against a limit for
 * each. While a new set loads, the budget of the set still shown counts beside it, so a load may
 * fit now, fit once the shown set goes, or not fit at all. Textures taken over from the shown set
 * move from its share to this one.
 */
#include "vaelo/permanent_texture_budget.h"

#include <algorithm>
#include <utility>

namespace Vaelo {

void PermanentTextureBudget::reset(std::uint64_t byteLimit, std::uint64_t textureLimit,
                                   std::shared_ptr<const PermanentTextureBudget> shown) {
    std::lock_guard lock(mutex_);
    byteLimit_ = byteLimit;
    textureLimit_ = textureLimit;
    bytes_ = 0;
    textures_ = 0;
    takenOverBytes_ = 0;
    takenOverTextures_ = 0;
    shown_ = std::move(shown);
}

// Adds without checking the limits. The taken-over amounts are subtracted from the shown share, so
// nothing counts twice: if the shown set holds 600 bytes and 200 are taken over, this budget has
// 200 and the shown share falls to 400.
void PermanentTextureBudget::takeOverFromShown(std::uint64_t bytes, std::uint64_t textures) {
    std::lock_guard lock(mutex_);
    bytes_ += bytes;
    textures_ += textures;
    takenOverBytes_ += bytes;
    takenOverTextures_ += textures;
}

// From here on the shown share is zero, so a load that got OnceShownGo may fit when asked again.
std::shared_ptr<const PermanentTextureBudget> PermanentTextureBudget::releaseShown() {
    std::lock_guard lock(mutex_);
    return std::exchange(shown_, nullptr);
}

std::uint64_t PermanentTextureBudget::shownBytesLocked() const {
    // This takes the shown budget's mutex while this one's is held, so two budgets must not show
    // each other.
    const std::uint64_t held = shown_ != nullptr ? shown_->bytes() : 0;
    return held - std::min(held, takenOverBytes_);
}

std::uint64_t PermanentTextureBudget::shownTexturesLocked() const {
    const std::uint64_t held = shown_ != nullptr ? shown_->textures() : 0;
    return held - std::min(held, takenOverTextures_);
}

// The caller must hold mutex_. With a limit of 1000 bytes, 300 held here and 500 shown, 200 more
// fit, 400 must wait for the shown set to go, and 800 can never fit beside the 300. The reason is
// left untouched when the load fits.
PermanentTextureBudget::Room PermanentTextureBudget::roomLocked(std::uint64_t bytes, std::uint64_t textures,
                                                                std::string& reason) const {
    // What this load alone takes decides whether they can ever fit; the packs shown only delay them.
    if (textures > textureLimit_ - std::min(textures_, textureLimit_)) {
        reason = "the packs keep " + std::to_string(textures_) + " textures resident for good, and " +
                 std::to_string(textures) + " more would pass the limit of " + std::to_string(textureLimit_);
        return Room::Never;
    }
    const std::uint64_t left = byteLimit_ - std::min(bytes_, byteLimit_);
    if (bytes > left) {
        reason = std::to_string(bytes) + " bytes are more than the " + std::to_string(left) +
                 " left of the replacement memory budget of " + std::to_string(byteLimit_);
        return Room::Never;
    }
    const std::uint64_t shownBytes = shownBytesLocked();
    const std::uint64_t shownTextures = shownTexturesLocked();
    if (textures > textureLimit_ - std::min(textures_ + shownTextures, textureLimit_) ||
        bytes > left - std::min(shownBytes, left)) {
        reason = "the packs shown keep " + std::to_string(shownBytes) + " bytes in " + std::to_string(shownTextures) +
                 " textures resident until they are replaced";
        return Room::OnceShownGo;
    }
    return Room::Fits;
}

PermanentTextureBudget::Room PermanentTextureBudget::room(std::uint64_t bytes, std::uint64_t textures,
                                                          std::string& reason) const {
    std::lock_guard lock(mutex_);
    return roomLocked(bytes, textures, reason);
}

PermanentTextureBudget::Room PermanentTextureBudget::reserve(std::uint64_t bytes, std::uint64_t textures,
                                                             std::string& reason) {
    std::lock_guard lock(mutex_);
    // Checked and added under one lock, so two loads cannot both take the last room, as they could
    // by calling room first.
    const Room room = roomLocked(bytes, textures, reason);
    if (room == Room::Fits) {
        bytes_ += bytes;
        textures_ += textures;
    }
    return room;
}

void PermanentTextureBudget::release(std::uint64_t bytes, std::uint64_t textures) {
    std::lock_guard lock(mutex_);
    // Clamped so that releasing more than is held leaves zero instead of wrapping to a huge count.
    bytes_ -= std::min(bytes, bytes_);
    textures_ -= std::min(textures, textures_);
}

std::uint64_t PermanentTextureBudget::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::uint64_t PermanentTextureBudget::textures() const {
    std::lock_guard lock(mutex_);
    return textures_;
}

std::uint64_t PermanentTextureBudget::takenOverBytes() const {
    std::lock_guard lock(mutex_);
    return takenOverBytes_;
}

std::uint64_t PermanentTextureBudget::shownBytes() const {
    std::lock_guard lock(mutex_);
    return shownBytesLocked();
}

// Leaves the shown set's textures out, so a reservation within this number can still get
// OnceShownGo.
std::uint64_t PermanentTextureBudget::texturesLeft() const {
    std::lock_guard lock(mutex_);
    return textureLimit_ - std::min(textures_, textureLimit_);
}

} // namespace Vaelo
