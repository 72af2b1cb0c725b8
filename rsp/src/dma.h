#pragma once

#include <cstdint>

namespace rsp {

enum class DmaDirection { RdramToSp, SpToRdram };

// One transfer started by writing `length_register` to a DMA length register. The length
// register packs three fields as on the console: bits 11..0 row length - 1 (rounded up to
// 8 bytes), bits 19..12 row count - 1, bits 31..20 the RDRAM bytes skipped after each row.
// `sp_address` picks IMEM (bit 12 set) or DMEM and wraps inside that 4 KiB memory;
// `dram_address` is a 24-bit, 8-byte-aligned RDRAM address that wraps inside 16 MiB. So no
// register value can reach outside the two memories or the first 16 MiB of `rdram`.
void run_dma(DmaDirection direction, std::uint32_t length_register, std::uint32_t sp_address,
             std::uint32_t dram_address, std::uint8_t* rdram);

} // namespace rsp
