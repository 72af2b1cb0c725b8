/*
 * Reads and writes words and halfwords of guest memory with bounds checks, and follows a display
 * list one command at a time. A walk starts at the address task_display_list takes from a task;
 * each fetched command then goes to advance, which returns the address of the next one, or nullopt
 * when the list ends. The walk state keeps the segment table and the return stack between calls,
 * so commands must be passed in the order they execute.
 */
#include "glue/display_list_walk.h"

#include <cstring>

#include "glue/tlb.h"
#include "plixo/rdram.h"

namespace glue {
namespace {

// The sum is made in 64 bits, so an offset near 0xFFFFFFFF cannot wrap back below the size.
bool inside(const DisplayListMemory& memory, std::uint64_t offset, std::uint64_t bytes) {
    return memory.rdram != nullptr && offset + bytes <= memory.size;
}

// G_DL with this field zero is a call (the return address is pushed); non-zero is a branch.
constexpr std::uint32_t kDisplayListBranchField = 0xFF0000;
constexpr std::uint32_t kMoveWordIndexField = 0xFF0000;
constexpr std::uint32_t kSegmentMoveWordIndex = gbi::G_MW_SEGMENT << 16;
constexpr std::uint32_t kCommandSize = 8;
// A texture rectangle carries two 8-byte continuation words after its command.
constexpr std::uint32_t kTexRectSize = 24;

} // namespace

std::optional<std::uint32_t> read_dl_word(const DisplayListMemory& memory, std::uint32_t p) {
    if (!inside(memory, p, 4)) {
        return std::nullopt;
    }
    std::uint32_t value;
    std::memcpy(&value, memory.rdram + p, sizeof(value));
    return value;
}

bool write_dl_word(const DisplayListMemory& memory, std::uint32_t p, std::uint32_t value) {
    if (!inside(memory, p, 4)) {
        return false;
    }
    std::memcpy(memory.rdram + p, &value, sizeof(value));
    return true;
}

std::optional<std::uint16_t> read_dl_half(const DisplayListMemory& memory, std::uint32_t p) {
    // Words are held in host order, so the two halves of each word trade places: guest halfword
    // 0x100 is at 0x102, and 0x102 is at 0x100.
    const std::uint32_t host = p ^ 2u;
    if (!inside(memory, host, 2)) {
        return std::nullopt;
    }
    std::uint16_t value;
    std::memcpy(&value, memory.rdram + host, sizeof(value));
    return value;
}

bool write_dl_half(const DisplayListMemory& memory, std::uint32_t p, std::uint16_t value) {
    const std::uint32_t host = p ^ 2u;
    if (!inside(memory, host, 2)) {
        return false;
    }
    std::memcpy(memory.rdram + host, &value, sizeof(value));
    return true;
}

std::optional<std::uint32_t> task_display_list(const DisplayListMemory& memory, std::uint32_t task) {
    const std::uint32_t field = resolve_guest_address(task + kOsTaskDataPointerOffset);
    const std::optional<std::uint32_t> data = read_dl_word(memory, plixo::rdram_offset(field));
    if (!data) {
        return std::nullopt;
    }
    return *data & kPhysicalAddressMask;
}

std::uint32_t DisplayListWalkState::resolve(std::uint32_t segmented) const {
    // With segment 6 at 0x200000, 0x06001000 resolves to 0x201000. Only the low four bits of the
    // top byte pick a segment, so 0x80001000 goes through segment 0.
    return ((segmented & 0xFFFFFFu) + segments_[(segmented >> 24) & 0xFu]) & kPhysicalAddressMask;
}

std::optional<std::uint32_t> DisplayListWalkState::advance(const DisplayListCommand& command,
                                                           TexRectFlipForm flip_form) {
    const std::uint32_t p = command.address;
    switch (command.opcode()) {
    case gbi::G_MOVEWORD:
        if ((command.w0 & kMoveWordIndexField) == kSegmentMoveWordIndex) {
            // The field is a byte offset into a table of words: 0x18 selects segment 6.
            segments_[(command.w0 & 0x3Cu) >> 2] = command.w1 & kPhysicalAddressMask;
        }
        return p + kCommandSize;
    case gbi::G_DL:
        if ((command.w0 & kDisplayListBranchField) == 0 && depth_ < kDisplayListStackDepth) {
            stack_[depth_++] = p + kCommandSize;
        }
        return resolve(command.w1);
    case gbi::G_ENDDL:
        // With no caller left to return to, this ends the outermost list and so the walk.
        if (depth_ == 0) {
            return std::nullopt;
        }
        return stack_[--depth_];
    case gbi::G_TEXRECT:
        return p + kTexRectSize;
    case gbi::G_TEXRECTFLIP:
        return p + (flip_form == TexRectFlipForm::WithContinuation ? kTexRectSize : kCommandSize);
    default:
        return p + kCommandSize;
    }
}

} // namespace glue
