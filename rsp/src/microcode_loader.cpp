#include "microcode_loader.h"

#include <array>
#include <cstdio>
#include <cstring>

#include <xxhash.h>

#include "rsp/memories.h"

namespace rsp {
namespace {

constexpr std::uint32_t kPhysicalWordMask = 0x1FFFFFFC;

std::uint32_t loaded_ucode_address = 0;
std::uint32_t loaded_ucode_size = 0;

} // namespace

void load_microcode(std::uint8_t* rdram, std::uint32_t ucode_address) {
    std::uint32_t size = rsp_dmem[kTaskUcodeSizeAddress / 4];
    if (size == 0 || size > kMaxMicrocodeSize) {
        size = kMaxMicrocodeSize;
    }
    const std::uint32_t word_count = (size + 3) / 4;

    std::array<std::uint32_t, kMaxMicrocodeSize / 4> text;
    for (std::uint32_t i = 0; i < word_count; i++) {
        std::memcpy(&text[i], rdram + ((ucode_address + 4 * i) & kPhysicalWordMask), 4);
    }
    std::uint32_t* const destination = rsp_imem.data() + kMicrocodeStart / 4;
    const std::size_t byte_count = std::size_t{word_count} * 4;

    // IMEM can change behind the key (DMA into IMEM, a tool loading its own code), so the
    // bytes themselves decide, not only where they came from.
    if (ucode_address == loaded_ucode_address && size == loaded_ucode_size &&
        XXH3_64bits(text.data(), byte_count) == XXH3_64bits(destination, byte_count)) {
        return;
    }
    std::memcpy(destination, text.data(), byte_count);
    loaded_ucode_address = ucode_address;
    loaded_ucode_size = size;
    std::fprintf(stderr, "[qx] RSP interpreter: microcode 0x%08X size 0x%X, first word %08X\n", ucode_address, size,
                 rsp_imem[kMicrocodeStart / 4]);
}

} // namespace rsp
