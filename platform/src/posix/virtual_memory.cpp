/*
 * Wraps the system's mapping calls and builds on them an owner of one address range. The whole
 * range is reserved without access, then only its start is opened for reading and writing. A
 * moved-from owner holds null, so the range is unmapped by one owner only.
 */
#include "platform/virtual_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

namespace platform {

void* reserve_address_space(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool protect_read_write(void* address, std::size_t size) {
    return mprotect(address, size, PROT_READ | PROT_WRITE) == 0;
}

bool release_address_space(void* address, std::size_t size) {
    return munmap(address, size) == 0;
}

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

RdramReservation::~RdramReservation() {
    release();
}

RdramReservation::RdramReservation(RdramReservation&& other) noexcept : base_(std::exchange(other.base_, nullptr)) {}

RdramReservation& RdramReservation::operator=(RdramReservation&& other) noexcept {
    if (this != &other) {
        // Its own range goes first, or the pointer to it would be lost; the check above keeps a
        // self-move from unmapping it.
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
    // Past the window the range stays PROT_NONE, so a stray access there faults.
    if (!protect_read_write(base, kRdramWindowSize)) {
        release_address_space(base, kGuestAddressSpaceSize);
        return {};
    }
    return RdramReservation(static_cast<std::uint8_t*>(base));
}

bool RdramReservation::release() {
    if (base_ == nullptr) {
        return true;
    }
    const bool ok = release_address_space(base_, kGuestAddressSpaceSize);
    // Cleared even when unmapping failed, so a later call returns true and does not try again.
    base_ = nullptr;
    return ok;
}

} // namespace platform
