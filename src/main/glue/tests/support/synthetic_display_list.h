#pragma once

// Guest memory for display-list tests: the first 16 MiB of RDRAM (the game's 8 MiB and the
// runtime's area above it, where the side-bar list lives), with helpers to lay out display
// lists and an OSTask that submits one.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "glue/display_list_walk.h"
#include "plixo/rdram.h"

namespace glue::test {

inline constexpr std::size_t kSyntheticRdramSize = 0x1000000;
// Where the tests' OSTask lives (physical).
inline constexpr std::uint32_t kTaskAddress = 0x00080000;

class SyntheticRdram {
public:
    explicit SyntheticRdram(std::size_t size = kSyntheticRdramSize) : bytes_(size, 0) {}

    DisplayListMemory memory() { return {bytes_.data(), bytes_.size()}; }
    std::uint8_t* rdram() { return bytes_.data(); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

    // Words in guest order from physical address `physical` on.
    void put(std::uint32_t physical, std::initializer_list<std::uint32_t> words) {
        for (const std::uint32_t word : words) {
            plixo::mem_u32(bytes_.data(), plixo::kKseg0Base + physical) = word;
            physical += 4;
        }
    }
    std::uint32_t word(std::uint32_t physical) { return plixo::mem_u32(bytes_.data(), plixo::kKseg0Base + physical); }
    std::vector<std::uint32_t> words(std::uint32_t physical, std::size_t count) {
        std::vector<std::uint32_t> result;
        for (std::size_t i = 0; i < count; i++) {
            result.push_back(word(physical + static_cast<std::uint32_t>(4 * i)));
        }
        return result;
    }

    // Writes an OSTask whose data pointer is the KSEG0 address of `list` and returns the task's
    // KSEG0 address.
    std::uint32_t task_for(std::uint32_t list) {
        put(kTaskAddress + kOsTaskDataPointerOffset, {plixo::kKseg0Base + list});
        return plixo::kKseg0Base + kTaskAddress;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace glue::test
