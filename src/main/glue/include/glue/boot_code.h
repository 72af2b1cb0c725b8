#pragma once

// The game's own boot, done natively, and the following of its segment loads.
//
// on_game_init runs after the runtime's boot set-up and before the entry function: it copies
// part of the cartridge into guest memory, clears memory, decompresses the main code into
// place from that copy and sets the registers the entry function starts with.
//
// The game's segment loader reports the start (hook 0) and the end (hook 1) of every load.
// For a segment that holds translated code, the functions of that segment become callable
// where the game put it, and those of any earlier segment the load overwrote are forgotten.
// A segment translated for an address outside KSEG0 (reached through the TLB) is registered
// at that address as well.
//
// Guest addresses are used "through translation": KSEG0 addresses as they are, all others
// through the TLB emulation.

#include <cstdint>
#include <span>
#include <vector>

#include "glue/game_code_tables.h"
#include "plixo/plixo_context.h"

namespace glue {

struct LoadedCodeSegment {
    std::uint32_t vram;
    std::uint32_t size;
    bool operator==(const LoadedCodeSegment&) const = default;
};

// The GameEntry's initialisation callback, with the boot layout of the installed tables.
void on_game_init(std::uint8_t* rdram, plixo_context* ctx);

// Decompresses the main code from its stream in guest memory to its destination; returns the
// number of bytes written. The stream must hold its end marker.
std::uint32_t decompress_boot_main(std::uint8_t* rdram);
// The same, from `source` to `destination`.
std::uint32_t decompress_guest_stream(std::uint8_t* rdram, std::uint32_t source, std::uint32_t destination);

// Stores 0 at every word address start, start + 4, ... below end (nothing when start >= end).
void zero_guest_range(std::uint8_t* rdram, std::uint32_t start, std::uint32_t end);

// Hook 0: the game's loader starts loading the segment it names `rom` (its a0).
void on_load_begin(std::uint32_t rom);
// Hook 1: the segment the same thread began to load now lies at `vram`, `size` bytes.
void on_segment_loaded(std::uint8_t* rdram, std::uint32_t vram, std::uint32_t size);
// Registers the sections of image range [rom, rom + size) at vram, forgetting first every
// registered range that overlaps [vram, vram + size).
void track_loaded_segment(std::uint32_t rom, std::uint32_t vram, std::uint32_t size);

// The ranges at which translated segment code is registered, oldest first. Game threads only.
std::span<const LoadedCodeSegment> loaded_code_segments();

} // namespace glue
