// A jump through a table of code addresses found by the function analysis.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace N64Plixo {

struct JumpTable {
    uint32_t vram = 0;       // guest address of the table
    uint32_t addend_reg = 0; // register holding the byte offset into the table at addu_vram
    uint32_t rom = 0;        // offset of the table in the context's code bytes
    uint32_t lw_vram = 0;    // the load of the entry
    uint32_t addu_vram = 0;  // the addition of the offset to the table base
    uint32_t jr_vram = 0;    // the jump
    uint16_t section_index = 0;
    std::optional<uint32_t> gp_offset; // gp-relative form: $gp offset of the table pointer
    std::vector<uint32_t> entries;     // jump targets in table order
};

} // namespace N64Plixo
