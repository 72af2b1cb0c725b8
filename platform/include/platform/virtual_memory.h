#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Address-space reservation for guest memory. The reservation is inaccessible until
// parts of it are made read-write; pages are backed only once they are touched.

// Reserves `size` bytes of address space with no access. Returns null on failure.
void* reserve_address_space(std::size_t size);

// Makes [address, address + size) of a reservation readable and writable.
bool protect_read_write(void* address, std::size_t size);

// Releases a whole reservation. Only call this once no thread can touch it any more.
bool release_address_space(void* address, std::size_t size);

// Size of one page of the host, the granularity of protect_read_write.
std::size_t page_size();

// `size` rounded up to a whole number of pages.
inline std::size_t round_up_to_pages(std::size_t size) {
    return (size + page_size() - 1) / page_size() * page_size();
}

inline constexpr std::size_t kGuestAddressSpaceSize = std::size_t{1} << 32;
inline constexpr std::size_t kRdramWindowSize = std::size_t{512} << 20;

// The guest's 4 GiB reservation whose first 512 MiB are the read-write RDRAM window.
// Any access past the window faults, which is how stray guest pointers are caught.
class RdramReservation {
public:
    RdramReservation() = default;
    ~RdramReservation();
    RdramReservation(RdramReservation&& other) noexcept;
    RdramReservation& operator=(RdramReservation&& other) noexcept;
    RdramReservation(const RdramReservation&) = delete;
    RdramReservation& operator=(const RdramReservation&) = delete;

    // Reserves and opens the window; an invalid reservation when either step fails.
    static RdramReservation create();

    bool valid() const { return base_ != nullptr; }
    std::uint8_t* rdram() const { return base_; }

    // Gives the reservation back early; returns false when the OS refused.
    bool release();

private:
    explicit RdramReservation(std::uint8_t* base) : base_(base) {}
    std::uint8_t* base_ = nullptr;
};

} // namespace platform
