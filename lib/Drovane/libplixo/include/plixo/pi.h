#pragma once

// The cartridge on the PI bus. No PI manager thread exists: the native replacements of the
// console library's PI calls copy at once, on the calling game thread, from the ROM image
// or the save memory, and post the completion message before they return, so a game
// thread that then waits on the return queue finds the message there.
//
// The natives have the form of a translated function: arguments in a0-a3 and then as
// words from guest sp + 16, the result in v0 sign-extended.

#include <cstdint>

#include "plixo/plixo_context.h"

namespace plixo {

// Physical PI address regions.
inline constexpr std::uint32_t kPiRomBase = 0x10000000u;
inline constexpr std::uint32_t kPiSramBase = 0x08000000u;

// Guest addresses of the PI handles this runtime hands out.
inline constexpr std::uint32_t kCartHandleAddress = 0x80800000u;
inline constexpr std::uint32_t kDriveRomHandleAddress = 0x8080005Cu;

// Copies `length` ROM bytes from physical ROM address `physical` to guest memory at the
// KSEG0 address `guest`, byte n of the ROM going to guest byte (guest + n). Bytes past the
// end of the ROM image read as 0.
void rom_to_rdram(std::uint8_t* rdram, std::uint32_t guest, std::uint32_t physical, std::uint32_t length);

// One PI transfer of `size` bytes between the guest buffer at `dram_address` (any guest
// virtual address) and physical PI address `physical`; `direction` 0 reads from the
// cartridge, anything else writes to it. Posts message 0 to `queue` (without blocking)
// once the data has moved, also when the request was dropped with a warning.
void do_dma(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t dram_address, std::uint32_t physical,
            std::uint32_t size, std::uint32_t direction);

// Native replacements.
void osCartRomInit_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osCreatePiManager_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osEPiStartDma_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osEPiRawStartDma_plixo(std::uint8_t* rdram, plixo_context* ctx);

// Same family, for game builds that name them.
void osPiStartDma_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osDriveRomInit_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osEPiReadIo_plixo(std::uint8_t* rdram, plixo_context* ctx);
void osPiRawStartDma_plixo(std::uint8_t* rdram, plixo_context* ctx);

} // namespace plixo
