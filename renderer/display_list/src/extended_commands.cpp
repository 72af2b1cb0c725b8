/*
 * Decodes the display-list operations that share one extended opcode and are told apart by the low
 * 24 bits of w0. runExtendedCommand looks that index up in a table of handlers, and the handler
 * unpacks bit fields and passes them to the RSP, the RDP or the state. Operations that need more
 * operands read them from the following commands, which also moves the list past them.
 * runExtendedControl is a second way in, selected by the top four bits of w1, that switches the
 * opcode on or off, acknowledges, calls or branches. initExtendedCommandTable has to run first: an
 * empty table ignores every operation.
 */
#include "vaelo/extended_commands.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "state_units.h"
#include "vaelo/f3d_commands.h"
#include "vaelo/interpreter.h"
#include "vaelo/rdp.h"
#include "vaelo/rsp.h"
#include "vaelo/state.h"

namespace Vaelo {

namespace {

// Every enumerator stored by initExtendedCommandTable must stay below Count, because the store
// there does not check its index.
constexpr std::size_t operationCount = static_cast<std::size_t>(ExtendedCommand::Count);
constexpr std::uint32_t projectionPopFlag = 1u << 8;
// A null entry means an operation that is ignored. Writes happen inside the call_once of
// initExtendedCommandTable, and lookups take no lock.
std::array<GBIFunction, operationCount> operations = {};

// The cast to 16 bits is what restores the sign: 0xFFF00010 gives -16 here and 16 from signedLow.
std::int32_t signedHigh(std::uint32_t word) {
    return static_cast<std::int16_t>(word >> 16);
}
std::int32_t signedLow(std::uint32_t word) {
    return static_cast<std::int16_t>(word & 0xFFFF);
}

// The arguments of an operation that lie in the `count` commands after it; null when they are
// not there to read (a game list then ends, a raw RDP list ignores the operation). The
// interpreter resumes after the last one.
const DisplayList* consume(State* state, DisplayList** command, std::uint32_t count) {
    // The check runs before *command moves. With no interpreter behind the state nothing checks
    // the count, so whoever runs the command must have the arguments in place.
    Interpreter* interpreter = interpreterOf(state);
    if (interpreter != nullptr && !interpreter->canReadFollowing(command, count)) {
        return nullptr;
    }
    // The pointer is taken before the advance, which leaves *command on the last argument: with
    // count 2 at command n, the arguments are n + 1 and n + 2 and the list resumes at n + 3.
    // Handlers must therefore copy what they need from their own w0 and w1 before calling this.
    const DisplayList* arguments = *command + 1;
    *command += count;
    return arguments;
}

// Origins in two 12-bit fields of w1 from bit `shift` up; offsets 0 and no clamping.
RDPAlignment originsAt(std::uint32_t w1, std::uint32_t shift) {
    // With shift 2, for example, the left origin is bits 2 to 13 and the right one bits 14 to 25.
    // The remaining fields keep the defaults of RDPAlignment.
    RDPAlignment alignment;
    alignment.originLeft = static_cast<std::uint16_t>((w1 >> shift) & 0xFFF);
    alignment.originRight = static_cast<std::uint16_t>((w1 >> (shift + 12)) & 0xFFF);
    return alignment;
}

// Attributes 1-10 of a matrix group: bit 2, then eight two-bit fields from bit 3, then bit 19.
MatrixGroup matrixGroupAttributes(std::uint32_t word) {
    // The id is not part of this word, so setMatrixGroup fills it in afterwards. Bits 0 and 1 are
    // flags that the callers read themselves.
    MatrixGroup group;
    group.decompose = static_cast<std::uint8_t>((word >> 2) & 1);
    // The order of this array is the bit layout: position takes bits 3 and 4, rotation bits 5 and
    // 6, and so on up to order in bits 17 and 18. Moving an entry changes how display lists are
    // decoded.
    std::uint8_t* const pairs[8] = {&group.position,    &group.rotation, &group.scale, &group.skew,
                                    &group.perspective, &group.vertices, &group.tiles, &group.order};
    for (std::uint32_t i = 0; i < 8; i++) {
        *pairs[i] = static_cast<std::uint8_t>((word >> (3 + 2 * i)) & 3);
    }
    group.editable = static_cast<std::uint8_t>((word >> 19) & 1);
    return group;
}

void textureRectangle(State* state, DisplayList** command) {
    const std::uint32_t w1 = (*command)->w1;
    const DisplayList* arguments = consume(state, command, 2);
    if (arguments == nullptr) {
        return;
    }
    // The first argument holds the corners, upper left in w0 and lower right in w1, with x in the
    // high half. The second holds four signed 16-bit texture values.
    const DisplayList& corners = arguments[0];
    const DisplayList& texture = arguments[1];
    detail::rdpOf(state).textureRectAligned(
        signedHigh(corners.w0), signedLow(corners.w0), signedHigh(corners.w1), signedLow(corners.w1),
        static_cast<std::uint8_t>(w1 & 7), static_cast<std::int16_t>(signedHigh(texture.w0)),
        static_cast<std::int16_t>(signedLow(texture.w0)), static_cast<std::int16_t>(signedHigh(texture.w1)),
        static_cast<std::int16_t>(signedLow(texture.w1)), ((w1 >> 7) & 1) != 0, originsAt(w1, 3));
}

void fillRectangle(State* state, DisplayList** command) {
    // Read before consume, after which *command no longer points at this command.
    const std::uint32_t w1 = (*command)->w1;
    const DisplayList* corners = consume(state, command, 1);
    if (corners == nullptr) {
        return;
    }
    const std::int32_t ulx = signedHigh(corners->w0);
    const std::int32_t uly = signedLow(corners->w0);
    const std::int32_t lrx = signedHigh(corners->w1);
    const std::int32_t lry = signedLow(corners->w1);
    // Inverted rectangles are dropped on the raw corners, before the origins are applied. Equal
    // corners pass: ulx 10 with lrx 9 draws nothing, while lrx 10 still reaches the RDP. The
    // argument is already consumed, so the list continues at the right command either way.
    if (lrx < ulx || lry < uly) {
        return;
    }
    detail::rdpOf(state).fillRectAligned(ulx, uly, lrx, lry, originsAt(w1, 0));
}

void setViewport(State* state, DisplayList** command) {
    const std::uint32_t w1 = (*command)->w1;
    // The viewport's address is in the argument's w1 because this command's w1 carries the 12-bit
    // origin. The offsets are passed as zero; setViewportAlignment is the operation that supplies
    // them.
    if (const DisplayList* address = consume(state, command, 1)) {
        detail::rspOf(state).setViewportAligned(address->w1, static_cast<std::uint16_t>(w1 & 0xFFF), 0, 0);
    }
}

void setScissor(State* state, DisplayList** command) {
    const std::uint32_t w1 = (*command)->w1;
    if (const DisplayList* corners = consume(state, command, 1)) {
        // The two low bits of w1 are the scissor mode, which is why the origins start at bit 2
        // here and at bit 0 in fillRectangle.
        detail::rdpOf(state).setScissorAligned(static_cast<std::uint8_t>(w1 & 3), signedHigh(corners->w0),
                                               signedLow(corners->w0), signedHigh(corners->w1), signedLow(corners->w1),
                                               originsAt(w1, 2));
    }
}

// The alignment of operations 6 and 8: origins in w1, offsets in the next command.
RDPAlignment alignmentWithOffsets(std::uint32_t w1, const DisplayList& offsets) {
    // The clamping limits are left at their defaults. setScissorAlignment overwrites them, while
    // setRectangleAlignment passes them on as they are.
    RDPAlignment alignment = originsAt(w1, 0);
    alignment.offsetLeft = signedHigh(offsets.w0);
    alignment.offsetTop = signedLow(offsets.w0);
    alignment.offsetRight = signedHigh(offsets.w1);
    alignment.offsetBottom = signedLow(offsets.w1);
    return alignment;
}

void setRectangleAlignment(State* state, DisplayList** command) {
    const std::uint32_t w1 = (*command)->w1;
    if (const DisplayList* offsets = consume(state, command, 1)) {
        detail::rdpOf(state).setRectAlignment(alignmentWithOffsets(w1, *offsets));
    }
}

void setViewportAlignment(State* state, DisplayList** command) {
    const std::uint32_t w1 = (*command)->w1;
    if (const DisplayList* offsets = consume(state, command, 1)) {
        // One origin and one pair of offsets are enough for a viewport, so the argument's w1 is
        // skipped unread.
        detail::rspOf(state).setViewportAlignment(static_cast<std::uint16_t>(w1 & 0xFFF),
                                                  static_cast<std::int16_t>(signedHigh(offsets->w0)),
                                                  static_cast<std::int16_t>(signedLow(offsets->w0)));
    }
}

void setScissorAlignment(State* state, DisplayList** command) {
    const std::uint32_t w1 = (*command)->w1;
    const DisplayList* arguments = consume(state, command, 2);
    if (arguments == nullptr) {
        return;
    }
    RDPAlignment alignment = alignmentWithOffsets(w1, arguments[0]);
    const DisplayList& bounds = arguments[1];
    // The limits are unsigned, unlike the offsets just before them: a half of 0xFFFF becomes 65535
    // here, where signedHigh would give -1.
    alignment.minX = static_cast<std::int32_t>(bounds.w0 >> 16);
    alignment.minY = static_cast<std::int32_t>(bounds.w0 & 0xFFFF);
    alignment.maxX = static_cast<std::int32_t>(bounds.w1 >> 16);
    alignment.maxY = static_cast<std::int32_t>(bounds.w1 & 0xFFFF);
    detail::rdpOf(state).setScissorAlignment(alignment);
}

void setFramerateOverride(State* state, DisplayList** command) {
    state->setFramerateOverride(static_cast<std::uint16_t>((*command)->w1 & 0xFFFF));
}

void vertexTestZ(State* state, DisplayList** command) {
    detail::rspOf(state).vertexTestZ(static_cast<std::uint8_t>((*command)->w1 & 0xFF));
}

void endVertexTestZ(State* state, DisplayList**) {
    detail::rspOf(state).endVertexTestZ();
}

void setMatrixGroup(State* state, DisplayList** command) {
    const std::uint32_t id = (*command)->w1;
    if (const DisplayList* flags = consume(state, command, 1)) {
        MatrixGroup group = matrixGroupAttributes(flags->w0);
        group.id = id;
        // Bits 0 and 1 of the flags word go along as separate arguments because they are not
        // attributes stored in the group.
        detail::rspOf(state).setMatrixGroup(group, (flags->w0 & 1) != 0, ((flags->w0 >> 1) & 1) != 0);
    }
}

void popMatrixGroup(State* state, DisplayList** command) {
    const DisplayList& c = **command;
    // The flag is taken from w0 itself. runExtendedCommand strips that bit from its copy of the
    // index and leaves the command unchanged.
    detail::rspOf(state).popMatrixGroup(static_cast<std::uint8_t>(c.w1 & 0xFF), (c.w0 & projectionPopFlag) != 0);
}

void setExtendedBit0(State* state, DisplayList** command) {
    detail::rdpOf(state).setExtendedBit0(((*command)->w1 & 1) != 0);
}

void setExtendedBits1To2(State* state, DisplayList** command) {
    detail::rdpOf(state).setExtendedBits1To2(static_cast<std::uint8_t>((*command)->w1 & 3));
}

void setExtendedBit3(State* state, DisplayList** command) {
    detail::rdpOf(state).setExtendedBit3(((*command)->w1 & 1) != 0);
}

void forceBranch(State* state, DisplayList** command) {
    detail::rspOf(state).setForceBranch(((*command)->w1 & 1) != 0);
}

void setRenderToRAM(State* state, DisplayList** command) {
    state->setRenderToRAM(static_cast<std::uint8_t>((*command)->w1 & 1));
}

// Uses the same attribute word as setMatrixGroup, but w1 is an address instead of an id, so the
// group passed on keeps its default id. Bit 0 of the flags is not read here.
void editMatrixGroups(State* state, DisplayList** command) {
    const std::uint32_t address = (*command)->w1;
    if (const DisplayList* flags = consume(state, command, 1)) {
        detail::rspOf(state).editMatrixGroups(address, ((flags->w0 >> 1) & 1) != 0, matrixGroupAttributes(flags->w0));
    }
}

void verticesWithVelocity(State* state, DisplayList** command) {
    const std::uint32_t w1 = (*command)->w1;
    if (const DisplayList* address = consume(state, command, 1)) {
        // The address needs a whole word, so it moves to the argument, and this command's w1 keeps
        // the two byte-sized fields.
        detail::rspOf(state).loadVerticesWithVelocity(address->w1, static_cast<std::uint8_t>((w1 >> 8) & 0xFF),
                                                      w1 & 0xFF);
    }
}

// Turns a parameterless RSP method into a function of the table's handler type, so the push and
// pop operations need no handler of their own. rdpStack does the same for the RDP.
template <void (RSP::*operation)()> void rspStack(State* state, DisplayList**) {
    (detail::rspOf(state).*operation)();
}

template <void (RDP::*operation)()> void rdpStack(State* state, DisplayList**) {
    (detail::rdpOf(state).*operation)();
}

void setScale(State* state, DisplayList** command) {
    // The low half of w1 is a fixed-point number with 10 fraction bits: 1024 gives 1.0, 512 gives
    // 0.5, and the largest value, 65535, is just under 64.
    state->setExtendedScale(static_cast<float>((*command)->w1 & 0xFFFF) / 1024.0f);
}

void setDirectAddressing(State* state, DisplayList** command) {
    state->setDirectAddressing(((*command)->w1 & 1) != 0);
}

void setNearClipping(State* state, DisplayList** command) {
    // Near clipping on means the no-near-clipping flag off.
    detail::rspOf(state).setNoN(((*command)->w1 & 1) == 0 ? 1 : 0);
}

// Writes the value 1 to a word of RDRAM that the display list names, so the game can see that the
// command was handled. The argument is a segmented address of 28 bits, as runExtendedControl uses
// the top four for the operation.
void acknowledge(State* state, std::uint32_t argument) {
    const std::uint32_t physical = detail::rspOf(state).fromSegmentedMasked(argument);
    // Alignment is tested after translation, since the segment base can change the low bits. A
    // physical address of 0x102 is refused, and so is a word that does not lie in RDRAM.
    std::uint8_t* word = (physical & 3) == 0 ? state->fromRDRAM(physical, 4) : nullptr;
    if (word == nullptr) {
        std::fprintf(stderr,
                     "[WARN] Display list 0x%08X: the extended acknowledge at 0x%08X does not name a word of RDRAM "
                     "and is ignored.\n",
                     state->displayListAddress, physical);
        return;
    }
    // RDRAM keeps words in host order.
    const std::uint32_t one = 1;
    // memcpy stores the word without reading the byte buffer through a pointer of another type.
    std::memcpy(word, &one, sizeof(one));
}

} // namespace

void initExtendedCommandTable() {
    static std::once_flag filled;
    // Repeated or simultaneous calls are fine: the table is filled once, and a caller that arrives
    // meanwhile waits until it is complete.
    std::call_once(filled, [] {
        using E = ExtendedCommand;
        // Each operation is stored under its enumerator, so the order of the calls below does not
        // matter. The no-ops get a real handler, although an empty entry would have the same
        // effect.
        const auto set = [](E index, GBIFunction function) { operations[static_cast<std::size_t>(index)] = function; };
        set(E::Noop, gbiNoop);
        set(E::Noop1, gbiNoop);
        set(E::TextureRectangle, textureRectangle);
        set(E::FillRectangle, fillRectangle);
        set(E::SetViewport, setViewport);
        set(E::SetScissor, setScissor);
        set(E::SetRectangleAlignment, setRectangleAlignment);
        set(E::SetViewportAlignment, setViewportAlignment);
        set(E::SetScissorAlignment, setScissorAlignment);
        set(E::SetFramerateOverride, setFramerateOverride);
        set(E::VertexTestZ, vertexTestZ);
        set(E::EndVertexTestZ, endVertexTestZ);
        set(E::SetMatrixGroup, setMatrixGroup);
        set(E::PopMatrixGroup, popMatrixGroup);
        set(E::SetExtendedBit0, setExtendedBit0);
        set(E::SetExtendedBits1To2, setExtendedBits1To2);
        set(E::SetExtendedBit3, setExtendedBit3);
        set(E::ForceBranch, forceBranch);
        set(E::SetRenderToRAM, setRenderToRAM);
        set(E::EditMatrixGroups, editMatrixGroups);
        set(E::VerticesWithVelocity, verticesWithVelocity);
        set(E::PushViewport, rspStack<&RSP::pushViewport>);
        set(E::PopViewport, rspStack<&RSP::popViewport>);
        set(E::PushScissor, rdpStack<&RDP::pushScissor>);
        set(E::PopScissor, rdpStack<&RDP::popScissor>);
        set(E::PushOtherMode, rspStack<&RSP::pushOtherMode>);
        set(E::PopOtherMode, rspStack<&RSP::popOtherMode>);
        set(E::PushCombine, rdpStack<&RDP::pushCombine>);
        set(E::PopCombine, rdpStack<&RDP::popCombine>);
        set(E::PushProjectionMatrix, rspStack<&RSP::pushProjectionMatrix>);
        set(E::PopProjectionMatrix, rspStack<&RSP::popProjectionMatrix>);
        set(E::PushEnvColor, rdpStack<&RDP::pushEnvColor>);
        set(E::PopEnvColor, rdpStack<&RDP::popEnvColor>);
        set(E::PushBlendColor, rdpStack<&RDP::pushBlendColor>);
        set(E::PopBlendColor, rdpStack<&RDP::popBlendColor>);
        set(E::PushFogColor, rdpStack<&RDP::pushFogColor>);
        set(E::PopFogColor, rdpStack<&RDP::popFogColor>);
        set(E::PushFillColor, rdpStack<&RDP::pushFillColor>);
        set(E::PopFillColor, rdpStack<&RDP::popFillColor>);
        set(E::PushPrimColor, rdpStack<&RDP::pushPrimColor>);
        set(E::PopPrimColor, rdpStack<&RDP::popPrimColor>);
        set(E::PushGeometryMode, rspStack<&RSP::pushGeometryMode>);
        set(E::PopGeometryMode, rspStack<&RSP::popGeometryMode>);
        set(E::SetScale, setScale);
        set(E::SetDirectAddressing, setDirectAddressing);
        set(E::SetNearClipping, setNearClipping);
    });
}

void runExtendedCommand(State* state, DisplayList** command) {
    // The index is a copy that may be adjusted below; the handler still sees the original w0.
    std::uint32_t index = (*command)->p0(0, 24);
    // The matrix-group pop carries its projection flag in w0 bit 8, inside the index field.
    if ((index & ~projectionPopFlag) == static_cast<std::uint32_t>(ExtendedCommand::PopMatrixGroup)) {
        // If the pop's index is n, both n and n + 256 end up at n. Without this the second form
        // would miss its handler.
        index = static_cast<std::uint32_t>(ExtendedCommand::PopMatrixGroup);
    }
    // An unknown index skips this one command. Its arguments cannot be skipped, as their number is
    // not known, so the commands after it run as ordinary ones.
    if (index < operationCount && operations[index] != nullptr) {
        operations[index](state, command);
    }
}

void runExtendedControl(State* state, DisplayList** command) {
    const std::uint32_t w1 = (*command)->w1;
    // A w1 of 0x20001000 splits into operation 2 and argument 0x00001000.
    const std::uint32_t argument = w1 & 0x0FFFFFFF;
    switch (static_cast<ExtendedControl>(w1 >> 28)) {
    case ExtendedControl::Acknowledge:
        acknowledge(state, argument);
        break;
    case ExtendedControl::Enable:
        // The low byte of w1 becomes the opcode. This path does not depend on that opcode, so a
        // list can enable it from nothing through gbiSpNoop.
        state->setExtendedOpcode(static_cast<std::uint8_t>(w1 & 0xFF));
        break;
    case ExtendedControl::Disable:
        state->clearExtendedOpcode();
        break;
    case ExtendedControl::Call:
        // The return address has to be saved before the jump overwrites *command. When the stack
        // is full pushCall has already ended the list, and jumping then would start it again.
        if (pushCall(state, command)) {
            jumpToSegmented(state, command, argument);
        }
        break;
    case ExtendedControl::Branch:
        // Nothing is pushed, so the end of the target list returns to whoever called the current
        // one.
        jumpToSegmented(state, command, argument);
        break;
    default:
        break;
    }
}

} // namespace Vaelo
