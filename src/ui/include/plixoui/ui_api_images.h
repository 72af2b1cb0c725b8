#pragma once

// Mod textures: pictures a mod hands over as raw RGBA32 pixels or as the bytes of an encoded image
// file in guest memory. Each gets a mod texture id, counted up from 0 and never reused, and the
// texture name "?/mod_api/<id>" under which the bytes are queued for the render interface; an
// image view shows the texture whose name is its source. Sizes are bounded: sides at
// kMaxModTextureSide, byte counts at the RDRAM window's size.

#include <cstddef>
#include <cstdint>
#include <string>

namespace plixoui {

inline constexpr std::uint32_t kMaxModTextureSide = 16384;

// A new live id.
std::uint32_t allocate_mod_texture_id();
// "?/mod_api/" and the id as a signed decimal number.
std::string mod_texture_name(std::uint32_t id);
// Forgets a live id and drops its texture and its queued bytes; an id that is not live ends
// the program.
void release_texture(std::uint32_t id);

} // namespace plixoui
