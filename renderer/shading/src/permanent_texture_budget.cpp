#include "vaelo/permanent_texture_budget.h"

#include <algorithm>

namespace Vaelo {

void PermanentTextureBudget::reset(std::uint64_t byteLimit, std::uint64_t textureLimit) {
    std::lock_guard lock(mutex_);
    byteLimit_ = byteLimit;
    textureLimit_ = textureLimit;
    bytes_ = 0;
    textures_ = 0;
}

bool PermanentTextureBudget::fitsLocked(std::uint64_t bytes, std::uint64_t textures, std::string& reason) const {
    if (textures > textureLimit_ - textures_) {
        reason = "the packs keep " + std::to_string(textures_) + " textures resident for good, and " +
                 std::to_string(textures) + " more would pass the limit of " + std::to_string(textureLimit_);
        return false;
    }
    if (bytes > byteLimit_ - bytes_) {
        reason = std::to_string(bytes) + " bytes are more than the " + std::to_string(byteLimit_ - bytes_) +
                 " left of the replacement memory budget of " + std::to_string(byteLimit_);
        return false;
    }
    return true;
}

bool PermanentTextureBudget::fits(std::uint64_t bytes, std::uint64_t textures, std::string& reason) const {
    std::lock_guard lock(mutex_);
    return fitsLocked(bytes, textures, reason);
}

bool PermanentTextureBudget::reserve(std::uint64_t bytes, std::uint64_t textures, std::string& reason) {
    std::lock_guard lock(mutex_);
    if (!fitsLocked(bytes, textures, reason)) {
        return false;
    }
    bytes_ += bytes;
    textures_ += textures;
    return true;
}

void PermanentTextureBudget::release(std::uint64_t bytes, std::uint64_t textures) {
    std::lock_guard lock(mutex_);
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

std::uint64_t PermanentTextureBudget::texturesLeft() const {
    std::lock_guard lock(mutex_);
    return textureLimit_ - textures_;
}

} // namespace Vaelo
