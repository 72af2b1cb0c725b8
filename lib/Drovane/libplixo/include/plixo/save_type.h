#pragma once

// Which kind of save memory the running game's cartridge carries. The save services allow
// only the accesses the cartridge could make.

#include <cstdint>

namespace plixo {

enum class SaveType : std::uint32_t {
    None = 0,
    Eep4k = 1,    // EEPROM, 4 Kbit
    Eep16k = 2,   // EEPROM, 16 Kbit
    Sram = 3,     // SRAM, 256 Kbit
    Flashram = 4, // flash, 1 Mbit
    AllowAll = 5, // every kind allowed
};

// The save type of the launched game; None until a game starts.
void set_save_type(SaveType type);
SaveType get_save_type();

bool eeprom_allowed();
bool sram_allowed();
bool flashram_allowed();

} // namespace plixo
