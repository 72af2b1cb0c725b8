#pragma once

// The record that connects the renderer to the emulated machine: where the game's memory
// and the hardware registers the renderer reads and writes live on the host.

#include <cstdint>

#include "vaelo/vi.h"

namespace Vaelo {

struct ApplicationCore {
    // The game window on the host, or null when the renderer is to create its own.
    void* window = nullptr;
    // 64 bytes in the place of the ROM header; not read by the renderer.
    std::uint8_t* header = nullptr;
    // Physical address 0 of the console's RDRAM.
    std::uint8_t* rdram = nullptr;
    // 4 KiB each in the places of the RSP data and instruction memories; not read by the renderer.
    std::uint8_t* dmem = nullptr;
    std::uint8_t* imem = nullptr;
    // The MI interrupt word, in which the renderer raises the SP and DP bits.
    std::uint32_t* miInterruptRegister = nullptr;
    // DPC start, end, current, status, clock, buffer busy, pipe busy, TMEM.
    std::uint32_t* dpcRegisters[8] = {};
    // Status, origin, width, interrupt line, current line, burst, vertical sync, horizontal
    // sync, leap, horizontal start, vertical start, vertical burst, X scale, Y scale: read at
    // every screen update.
    std::uint32_t* viRegisters[14] = {};
    // Called after the renderer set an MI interrupt bit.
    void (*checkInterrupts)() = nullptr;

    // The VI registers as the renderer reads them at a screen update: origin keeps its low 24
    // bits, width its low 12, the interrupt, current and vertical-sync lines their low 10 (the
    // bits the console's VI implements); the other nine words are taken whole.
    VI readVI() const;
};

static_assert(sizeof(ApplicationCore) == 29 * sizeof(void*));

} // namespace Vaelo
