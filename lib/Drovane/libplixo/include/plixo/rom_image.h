#pragma once

// The ROM image of the running game: the whole cartridge in big-endian byte order, byte 0
// being ROM offset 0. The stored-ROM loader installs it on the Game Start Thread before any
// game code runs; cartridge DMA, the code translator and the mod loader read it afterwards.

#include <cstdint>
#include <span>
#include <vector>

namespace plixo {

// Makes `bytes` the image, taking its storage.
void set_rom_image(std::vector<std::uint8_t>&& bytes);
std::span<const std::uint8_t> rom_image();
bool is_rom_loaded();

} // namespace plixo
