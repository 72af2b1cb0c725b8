#pragma once

// Walking the game's F3DEX2 display lists in guest memory, as the display-list scan, the
// boxed-picture patch and the display-list dump do on every graphics task.
//
// A walk follows the list the way the RSP would: segment table updates, calls with a
// 32-deep return stack, branches, the end of a list. It runs on data the game wrote, so it
// trusts none of it: every word is read through a bounds check against the guest memory
// window (an address outside ends the walk) and no walk visits more than
// kDisplayListCommandCap commands, so a list that loops or never ends costs a bounded time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/virtual_memory.h"

namespace glue {

// F3DEX2 command numbers (the top byte of a command's first word).
namespace gbi {
inline constexpr std::uint8_t G_VTX = 0x01;
inline constexpr std::uint8_t G_TRI1 = 0x05;
inline constexpr std::uint8_t G_TRI2 = 0x06;
inline constexpr std::uint8_t G_QUAD = 0x07;
inline constexpr std::uint8_t G_GEOMETRYMODE = 0xD9;
inline constexpr std::uint8_t G_MOVEWORD = 0xDB;
inline constexpr std::uint8_t G_MOVEMEM = 0xDC;
inline constexpr std::uint8_t G_DL = 0xDE;
inline constexpr std::uint8_t G_ENDDL = 0xDF;
inline constexpr std::uint8_t G_SETOTHERMODE_L = 0xE2;
inline constexpr std::uint8_t G_SETOTHERMODE_H = 0xE3;
inline constexpr std::uint8_t G_TEXRECT = 0xE4;
inline constexpr std::uint8_t G_TEXRECTFLIP = 0xE5;
inline constexpr std::uint8_t G_SETSCISSOR = 0xED;
inline constexpr std::uint8_t G_RDPSETOTHERMODE = 0xEF;
inline constexpr std::uint8_t G_FILLRECT = 0xF6;
inline constexpr std::uint8_t G_SETFILLCOLOR = 0xF7;
inline constexpr std::uint8_t G_SETBLENDCOLOR = 0xF9;
inline constexpr std::uint8_t G_SETPRIMCOLOR = 0xFA;
inline constexpr std::uint8_t G_SETENVCOLOR = 0xFB;
inline constexpr std::uint8_t G_SETCOMBINE = 0xFC;
inline constexpr std::uint8_t G_SETCIMG = 0xFF;

// G_MOVEWORD index of a segment base, G_MOVEMEM index of a viewport.
inline constexpr std::uint32_t G_MW_SEGMENT = 6;
inline constexpr std::uint32_t G_MV_VIEWPORT = 8;
} // namespace gbi

inline constexpr std::uint32_t kDisplayListCommandCap = 400000;
inline constexpr std::uint32_t kDisplayListStackDepth = 32;
inline constexpr std::uint32_t kDisplayListSegments = 16;
// Display-list addresses are physical: the low 29 bits of a guest address.
inline constexpr std::uint32_t kPhysicalAddressMask = 0x1FFFFFFFu;
// Offset of the data pointer (the display list) in an OSTask.
inline constexpr std::uint32_t kOsTaskDataPointerOffset = 0x30;

// Guest memory as the walks see it: `size` bytes of RDRAM from `rdram`, physical address p at
// offset p. The program's window is the runtime's whole RDRAM window; tests use smaller ones.
struct DisplayListMemory {
    std::uint8_t* rdram = nullptr;
    std::size_t size = platform::kRdramWindowSize;
};

// The word or halfword at physical address p (halfwords by the XOR 2 rule), or nothing when
// it lies outside the memory. Writes outside the memory are dropped and return false.
std::optional<std::uint32_t> read_dl_word(const DisplayListMemory& memory, std::uint32_t p);
bool write_dl_word(const DisplayListMemory& memory, std::uint32_t p, std::uint32_t value);
std::optional<std::uint16_t> read_dl_half(const DisplayListMemory& memory, std::uint32_t p);
bool write_dl_half(const DisplayListMemory& memory, std::uint32_t p, std::uint16_t value);

// The physical start address of the display list of the OSTask at guest address `task`
// (through address translation when `task` is not in KSEG0), or nothing when the task's data
// pointer lies outside the memory.
std::optional<std::uint32_t> task_display_list(const DisplayListMemory& memory, std::uint32_t task);

struct DisplayListCommand {
    std::uint32_t address; // physical
    std::uint32_t w0;
    std::uint32_t w1;

    std::uint8_t opcode() const { return static_cast<std::uint8_t>(w0 >> 24); }
};

// How many bytes a G_TEXRECTFLIP occupies: the RSP takes it with its two continuation words
// like G_TEXRECT, but the dump counts it as a single command.
enum class TexRectFlipForm { WithContinuation, SingleCommand };

// The segment table and return stack of one walk, and the control rules that pick the next
// command.
class DisplayListWalkState {
public:
    // ((segmented & 0xFFFFFF) + segment base) & 0x1FFFFFFF.
    std::uint32_t resolve(std::uint32_t segmented) const;

    // Applies a command's effect on the walk and returns the address of the next command, or
    // nothing when a G_ENDDL ends the outermost list. A call beyond the stack depth still
    // happens, but its return address is lost.
    std::optional<std::uint32_t> advance(const DisplayListCommand& command, TexRectFlipForm flip_form);

    std::uint32_t depth() const { return depth_; }

private:
    std::array<std::uint32_t, kDisplayListSegments> segments_{};
    std::array<std::uint32_t, kDisplayListStackDepth> stack_{};
    std::uint32_t depth_ = 0;
};

enum class WalkEnd {
    ListEnded,     // G_ENDDL with an empty return stack
    Stopped,       // the visitor asked to stop
    CommandCap,    // kDisplayListCommandCap commands visited
    OutsideMemory, // the next command lies outside the memory
};

struct WalkResult {
    WalkEnd end;
    std::uint32_t commands; // commands visited
};

// Walks the list from physical address `start`. `visit(command, state)` runs for each command
// before its control rule, may rewrite guest memory and returns false to stop the walk. The
// control rule always uses the words as read, so a command the visitor rewrites or displaces
// still steers the walk as it did.
template <class Visitor>
WalkResult walk_display_list(const DisplayListMemory& memory, std::uint32_t start, TexRectFlipForm flip_form,
                             Visitor&& visit) {
    DisplayListWalkState state;
    std::uint32_t p = start & kPhysicalAddressMask;
    for (std::uint32_t visited = 0; visited < kDisplayListCommandCap; visited++) {
        const std::optional<std::uint32_t> w0 = read_dl_word(memory, p);
        const std::optional<std::uint32_t> w1 = read_dl_word(memory, p + 4);
        if (!w0 || !w1) {
            return {WalkEnd::OutsideMemory, visited};
        }
        const DisplayListCommand command{p, *w0, *w1};
        if (!visit(command, static_cast<const DisplayListWalkState&>(state))) {
            return {WalkEnd::Stopped, visited + 1};
        }
        const std::optional<std::uint32_t> next = state.advance(command, flip_form);
        if (!next) {
            return {WalkEnd::ListEnded, visited + 1};
        }
        p = *next;
    }
    return {WalkEnd::CommandCap, kDisplayListCommandCap};
}

} // namespace glue
