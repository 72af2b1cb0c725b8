#include "plixo/rom_image.h"

#include <utility>

namespace plixo {
namespace {

// Written only on the Game Start Thread before the game's threads exist, so readers need no
// lock.
std::vector<std::uint8_t> loaded_rom;

} // namespace

void set_rom_image(std::vector<std::uint8_t>&& bytes) {
    if (&bytes != &loaded_rom) {
        loaded_rom = std::move(bytes);
    }
}

std::span<const std::uint8_t> rom_image() {
    return loaded_rom;
}

bool is_rom_loaded() {
    return !loaded_rom.empty();
}

} // namespace plixo
