#pragma once

// Native replacements of the console library's EEPROM calls. The EEPROM is addressed in
// 8-byte blocks and lives at the start of the save memory; transfers are synchronous.
// Block numbers are the low 8 bits of a1, the guest buffer is a2, and the long forms take
// their length in a3.

#include <cstdint>

#include "plixo/plixo_context.h"

namespace plixo {

inline constexpr std::uint32_t kEepromBlockSize = 8;

// v0: the kind of EEPROM the save type carries (1 4 Kbit, 2 16 Kbit, 0 none).
void osEepromProbe_plixo(std::uint8_t* rdram, plixo_context* ctx);
// v0: 0, or -1 when the range lies outside the save memory or the buffer outside guest
// memory (nothing is transferred then).
void osEepromWrite_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osEepromLongWrite_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osEepromRead_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osEepromLongRead_plixo(std::uint8_t* rdram, plixo_context* ctx);

} // namespace plixo
