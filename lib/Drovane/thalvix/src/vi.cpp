/*
 * Holds the video settings the game asks for and turns them into register values. Setters write to
 * the "next" of two records under the events mutex, so a change stays pending until ViTicker::tick
 * builds registers from that record and swaps the pair. The tick count is separate and atomic, so
 * it can be read without the mutex.
 */
#include "thalvix/vi.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "events_mutex.h"
#include "events_state.h"
#include "vi_records.h"

namespace thalvix {
namespace {

constexpr OSViFieldRegs kLan1Field{640, 0x400, 0x002501FF, 0x000E0204, 2};

// Handed out by address from default_vi_mode and kept in ViState::mode, so it needs static
// storage. Both fields are the same.
const OSViMode kNtscLan1{
    {0, 0, 0},
    2,
    {0x311E, 320, 0x03E52239, 525, 0x0C15, 0x0C150C15, 0x006C02EC, 0x200, 0},
    {kLan1Field, kLan1Field},
};

// Control word bits that osViSetSpecialFeatures changes.
constexpr std::uint32_t kCtrlGamma = 0x08;
constexpr std::uint32_t kCtrlGammaDither = 0x04;
constexpr std::uint32_t kCtrlDivot = 0x10;
constexpr std::uint32_t kCtrlDitherFilter = 0x10000;
constexpr std::uint32_t kCtrlAntiAlias = 0x300;

// current_index is 0 or 1 and picks the current record; the other is the next one. Both change
// under the events mutex.
ViState records[2];
int current_index = 0;
ViRegisters gfx_registers;
std::atomic<std::uint64_t> tick_count{0};

const OSViMode& mode_of(const ViState& state) {
    // Until the first VI tick before the game starts there is no mode yet; the console's
    // boot mode stands in rather than a null read.
    return state.mode != nullptr ? *state.mode : kNtscLan1;
}

// The lock covers the whole read-modify-write: a swap or another flag change in between would
// otherwise be lost.
void set_flag(std::uint32_t flag, bool on) {
    std::lock_guard lock(detail::events_mutex());
    ViState& next = detail::vi_next();
    next.flags = on ? (next.flags | flag) : (next.flags & ~flag);
}

} // namespace

namespace detail {

// 0 ^ 1 is 1 and 1 ^ 1 is 0. A reference obtained before a swap names the current record after it.
ViState& vi_next() {
    return records[current_index ^ 1];
}

ViState& vi_current() {
    return records[current_index];
}

// The flip comes first, so the copy overwrites the outgoing record. With index 0, records[1]
// becomes current and is copied into records[0]; a game that then sets just a framebuffer keeps
// its mode and flags.
void vi_swap_records() {
    current_index ^= 1;
    vi_next() = vi_current();
}

std::atomic<std::uint64_t>& vi_ticks() {
    return tick_count;
}

// Takes the events mutex itself, unlike the accessors above. Both records are cleared, since a
// leftover next record would become current at the following swap.
void reset_vi_state() {
    std::lock_guard lock(events_mutex());
    records[0] = ViState{};
    records[1] = ViState{};
    current_index = 0;
    gfx_registers = ViRegisters{};
    tick_count.store(0);
}

} // namespace detail

const OSViMode& default_vi_mode() {
    return kNtscLan1;
}

// A queue of 0 means no retrace message. The VI Thread reloads its countdown from retrace_count
// when the running countdown ends, so a new count does not shorten the one in progress.
void vi_set_event(std::uint32_t queue, std::uint32_t message, std::uint32_t retrace_count) {
    if (std::getenv("QX_PROF") != nullptr) {
        std::fprintf(stderr, "[prof] osViSetEvent -> mq %08X\n", queue);
    }
    std::lock_guard lock(detail::events_mutex());
    ViState& next = detail::vi_next();
    next.queue = queue;
    next.message = message;
    next.retrace_count = retrace_count;
}

// The record keeps a pointer into guest memory, so the mode must stay in place there while in use.
// The control word is copied, which lets vi_set_special_features change it without touching the
// game's mode; setting a mode again discards those changes.
void vi_set_mode(std::uint8_t* rdram, std::uint32_t mode) {
    const OSViMode& guest_mode = guest_struct<OSViMode>(rdram, mode);
    std::lock_guard lock(detail::events_mutex());
    ViState& next = detail::vi_next();
    next.mode = &guest_mode;
    next.control = guest_mode.comRegs.ctrl;
}

void vi_swap_buffer(std::uint32_t framebuffer) {
    std::lock_guard lock(detail::events_mutex());
    detail::vi_next().framebuffer = framebuffer;
}

void vi_black(bool on) {
    set_flag(kViBlack, on);
}

void vi_repeat_line(bool on) {
    set_flag(kViRepeatLine, on);
}

// Each feature has an "on" and an "off" bit, and with neither set it keeps its state. 0x42 turns
// gamma off and the dither filter on, and leaves divot alone.
void vi_set_special_features(std::uint32_t features) {
    std::lock_guard lock(detail::events_mutex());
    ViState& next = detail::vi_next();
    std::uint32_t& control = next.control;
    // The console tests the bits in this order, so an "off" bit wins over its "on" bit.
    if (features & 0x01) {
        control |= kCtrlGamma;
    }
    if (features & 0x02) {
        control &= ~kCtrlGamma;
    }
    if (features & 0x04) {
        control |= kCtrlGammaDither;
    }
    if (features & 0x08) {
        control &= ~kCtrlGammaDither;
    }
    if (features & 0x10) {
        control |= kCtrlDivot;
    }
    if (features & 0x20) {
        control &= ~kCtrlDivot;
    }
    if (features & 0x40) {
        // The dither filter replaces anti-aliasing.
        control &= ~(kCtrlDitherFilter | kCtrlAntiAlias);
        control |= kCtrlDitherFilter;
    }
    if (features & 0x80) {
        // Turning it off brings back the mode's own anti-aliasing.
        control &= ~kCtrlDitherFilter;
        // With the default mode, 0x311E & 0x300 restores 0x300.
        control |= mode_of(next).comRegs.ctrl & kCtrlAntiAlias;
    }
}

// Both read under the events mutex: the VI Thread swaps the records under it.
std::uint32_t vi_get_next_framebuffer() {
    std::lock_guard lock(detail::events_mutex());
    return detail::vi_next().framebuffer;
}

std::uint32_t vi_get_current_framebuffer() {
    std::lock_guard lock(detail::events_mutex());
    return detail::vi_current().framebuffer;
}

ViRegisters* current_vi_registers() {
    return &gfx_registers;
}

// Maps both direct-mapped segments to one physical address: 0x80700000 and 0xA0700000 both give
// 0x00700000. Addresses outside them pass through unchanged.
std::uint32_t virtual_to_physical(std::uint32_t address) {
    if (address >= 0x80000000u && address <= 0xBFFFFFFFu) {
        return address & 0x1FFFFFFFu;
    }
    return address;
}

// Takes its per-field values from field 0 alone. Pass a shared record with the events mutex held.
// Framebuffer 0x80700000 in the default mode gives origin 0x00700000 + 640 = 0x00700280.
ViRegisters build_vi_registers(const ViState& state) {
    const OSViMode& mode = mode_of(state);
    const OSViCommonRegs& common = mode.comRegs;
    const OSViFieldRegs& field = mode.fldRegs[0];
    const bool black = (state.flags & kViBlack) != 0;
    const bool repeat_line = (state.flags & kViRepeatLine) != 0;

    ViRegisters regs;
    regs.status = state.control;
    regs.origin = virtual_to_physical(state.framebuffer) + (repeat_line ? 0 : field.origin);
    regs.width = common.width;
    regs.intr = field.vIntr;
    regs.burst = common.burst;
    regs.v_sync = common.vSync;
    regs.h_sync = common.hSync;
    regs.leap = common.leap;
    // A zero horizontal range leaves no visible pixels, while the sync values stay valid.
    regs.h_start = black ? 0 : common.hStart;
    regs.v_start = field.vStart;
    regs.v_burst = field.vBurst;
    regs.x_scale = common.xScale;
    // Without a vertical step each output line shows the same source line, which is why the
    // field's origin offset is dropped too.
    regs.y_scale = repeat_line ? 0 : field.yScale;
    return regs;
}

std::uint64_t vi_tick_count() {
    return tick_count.load(std::memory_order_acquire);
}

// Compares for "different" rather than "one more", because a late tick skips numbers. The count
// moves before the records are swapped, so returning from here does not mean the swap is done.
// Something must be driving the ticker, or the loop does not end.
void wait_next_vi_tick() {
    const std::uint64_t seen = vi_tick_count();
    while (vi_tick_count() == seen) {
        std::this_thread::yield();
    }
}

} // namespace thalvix
