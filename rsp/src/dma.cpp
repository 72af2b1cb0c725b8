/*
 * Copies rows of bytes between RDRAM and one of the two signal processor memories. The packed
 * length register is split once into row length, row count and skip; each row is then copied, as
 * one block if it fits on both sides and byte by byte if it wraps, before both offsets move on.
 * The transfer is complete on return.
 */
#include "dma.h"

#include <cstring>

#include "rsp/interpreter.h"
#include "rsp/memories.h"

namespace rsp {
namespace {

constexpr std::uint32_t kSpSelectImem = 0x1000;
constexpr std::uint32_t kDramAddressMask = kDmaRdramSpan - 1;
constexpr std::uint32_t kAlign8 = ~7u;

} // namespace

void run_dma(DmaDirection direction, std::uint32_t length_register, std::uint32_t sp_address,
             std::uint32_t dram_address, std::uint8_t* rdram) {
    // Setting the low three bits before adding 1 rounds up to 8: a field of 0x00A becomes 0x00F,
    // so 16 bytes.
    const std::uint32_t row_length = ((length_register & 0xFFF) | 7u) + 1;
    const std::uint32_t row_count = ((length_register >> 12) & 0xFF) + 1;
    const std::uint32_t skip = length_register >> 20;

    auto* sp_memory = reinterpret_cast<std::uint8_t*>((sp_address & kSpSelectImem) ? rsp_imem.data() : rsp_dmem.data());
    std::uint32_t sp_offset = sp_address & kMemoryMask & kAlign8;
    std::uint32_t dram = dram_address & kDramAddressMask & kAlign8;

    for (std::uint32_t row = 0; row < row_count; row++) {
        // Both sides hold host-order words and both offsets are 8-aligned, so a row that
        // wraps neither memory copies as one block; the XOR-3 byte order comes along.
        if (sp_offset + row_length <= kMemorySize && dram + row_length <= kDmaRdramSpan) {
            if (direction == DmaDirection::RdramToSp) {
                std::memcpy(sp_memory + sp_offset, rdram + dram, row_length);
            } else {
                std::memcpy(rdram + dram, sp_memory + sp_offset, row_length);
            }
        } else {
            for (std::uint32_t i = 0; i < row_length; i++) {
                std::uint8_t& sp_byte = sp_memory[((sp_offset + i) & kMemoryMask) ^ 3u];
                std::uint8_t& dram_byte = rdram[((dram + i) & kDramAddressMask) ^ 3u];
                if (direction == DmaDirection::RdramToSp) {
                    sp_byte = dram_byte;
                } else {
                    dram_byte = sp_byte;
                }
            }
        }
        sp_offset = (sp_offset + row_length) & kMemoryMask;
        // Only the RDRAM side skips. Aligning again drops the odd part of a skip: from 0, a row of
        // 8 and a skip of 12 give 20, so the next row starts at 16.
        dram = (dram + row_length + skip) & kDramAddressMask & kAlign8;
    }
}

} // namespace rsp
