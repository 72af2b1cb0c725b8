/*
 * Holds one reserved guest address range in base_, null when there is none, of which create opens
 * only the first kRdramWindowSize bytes for reading and writing.
 */
#include "platform/virtual_memory.h"

#include <utility>

namespace platform {

RdramReservation::~RdramReservation() {
    release();
}

RdramReservation::RdramReservation(RdramReservation&& other) noexcept : base_(std::exchange(other.base_, nullptr)) {}

RdramReservation& RdramReservation::operator=(RdramReservation&& other) noexcept {
    if (this != &other) {
        release();
        base_ = std::exchange(other.base_, nullptr);
    }
    return *this;
}

RdramReservation RdramReservation::create() {
    void* base = reserve_address_space(kGuestAddressSpaceSize);
    if (base == nullptr) {
        return {};
    }
    if (!protect_read_write(base, kRdramWindowSize)) {
        // No object owns base yet, so no destructor would release it.
        release_address_space(base, kGuestAddressSpaceSize);
        return {};
    }
    return RdramReservation(static_cast<std::uint8_t*>(base));
}

// base_ is cleared even when the release fails, so a later call returns true without trying again.
bool RdramReservation::release() {
    if (base_ == nullptr) {
        return true;
    }
    const bool ok = release_address_space(base_, kGuestAddressSpaceSize);
    base_ = nullptr;
    return ok;
}

} // namespace platform
