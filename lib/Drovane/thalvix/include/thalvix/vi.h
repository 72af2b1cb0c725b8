#pragma once

// The video interface as the game drives it. The game's VI calls change the next VI record;
// every VI tick makes it the current one and turns it into the register values the
// renderer reads to show a frame.

#include <cstdint>

#include "thalvix/ultra_types.h"

namespace thalvix {

// ViState flags.
inline constexpr std::uint32_t kViBlack = 0x20;
inline constexpr std::uint32_t kViRepeatLine = 0x40;

struct ViState {
    const OSViMode* mode = nullptr;  // the guest mode in use (host address)
    std::uint32_t framebuffer = 0;   // guest address
    std::uint32_t queue = 0;         // retrace message queue; 0 = none
    std::uint32_t message = 0;       // retrace message
    std::uint32_t flags = 0;         // kViBlack, kViRepeatLine
    std::uint32_t control = 0;       // the VI control word
    std::uint32_t retrace_count = 1; // the retrace message goes out every this many ticks
};

// The VI registers in the hardware's order. `current` is never set.
struct ViRegisters {
    std::uint32_t status = 0;
    std::uint32_t origin = 0;
    std::uint32_t width = 0;
    std::uint32_t intr = 0;
    std::uint32_t current = 0;
    std::uint32_t burst = 0;
    std::uint32_t v_sync = 0;
    std::uint32_t h_sync = 0;
    std::uint32_t leap = 0;
    std::uint32_t h_start = 0;
    std::uint32_t v_start = 0;
    std::uint32_t v_burst = 0;
    std::uint32_t x_scale = 0;
    std::uint32_t y_scale = 0;

    friend bool operator==(const ViRegisters&, const ViRegisters&) = default;
};

// The console's NTSC LAN1 mode (320 x 240, 16-bit, anti-aliased), which the VI shows until
// the game sets a mode of its own.
const OSViMode& default_vi_mode();

// The game's VI calls. They write the next record under the events mutex.
// osViSetEvent: the retrace message goes to `queue` every `retrace_count` ticks.
void vi_set_event(std::uint32_t queue, std::uint32_t message, std::uint32_t retrace_count);
// osViSetMode, with the guest address of an OSViMode.
void vi_set_mode(std::uint8_t* rdram, std::uint32_t mode);
void vi_swap_buffer(std::uint32_t framebuffer);
void vi_black(bool on);
void vi_repeat_line(bool on);
// osViSetSpecialFeatures: gamma, gamma dither, divot and dither filter on or off.
void vi_set_special_features(std::uint32_t features);
std::uint32_t vi_get_next_framebuffer();
std::uint32_t vi_get_current_framebuffer();

// The registers the renderer reads: written by the Gfx Thread when it takes a screen update
// from the VI Thread and read on the Gfx Thread only.
ViRegisters* current_vi_registers();

// KSEG0 and KSEG1 addresses become physical addresses; others stay as they are.
std::uint32_t virtual_to_physical(std::uint32_t address);

// The registers a record asks for, from field 0 of its mode (the default mode when it has
// none).
ViRegisters build_vi_registers(const ViState& state);

// VI ticks so far, as the VI Thread counts them (it skips the ticks it was late for).
std::uint64_t vi_tick_count();
// Returns once the tick count has moved on, yielding the processor meanwhile.
void wait_next_vi_tick();

} // namespace thalvix
