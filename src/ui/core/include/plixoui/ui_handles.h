#pragma once

// The handles of UI contexts and of the styles and elements inside them (slot-map handles:
// index in bits 0-19, version in bits 20-29).

#include <cstdint>

namespace plixoui {

using ContextId = std::uint32_t;
// A Style or Element inside one context; the same value names unrelated resources in two
// contexts. Bit 30 is set for Elements.
using ResourceId = std::uint32_t;

inline constexpr ContextId kNoContext = 0xFFFFFFFF;
// The id of a Style or Element that has not been added to a context.
inline constexpr ResourceId kNoResource = 0xFFFFFFFF;
// Never handed out: the mod UI API's name for a context's root element.
inline constexpr ResourceId kRootResource = 0xFFFFFFFE;
inline constexpr ResourceId kElementTag = 0x40000000;
inline constexpr ResourceId kResourceTagMask = 0xC0000000;

} // namespace plixoui
