/*
 * Runs two kinds of command list against the renderer state: game display lists, dispatched on the
 * top byte of each command through the loaded microcode's table, and raw RDP lists, dispatched on
 * a six-bit id through the RDP table. loadUCodeGBI picks the microcode's table and must have found
 * one before processDisplayLists can run a list. During a walk, readBegin and readEnd bound the
 * readable memory, and handlers steer by changing the command pointer they are given; null ends
 * the list. Both walks close in finishWalk. An RDP command cut off by the end of a buffer waits in
 * partialCommand until later buffers complete it.
 */
#include "vaelo/interpreter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "vaelo/extended_commands.h"
#include "vaelo/renderer_environment.h"
#include "vaelo/rsp.h"
#include "vaelo/state.h"
#include "vaelo/time_source.h"

namespace Vaelo {

namespace {

// Microcode addresses are 24-bit physical addresses of 8-byte aligned segments.
constexpr std::uint32_t microcodeAddressMask = 0xFFFFF8;

// Positions are compared as integers because a command pointer may lie outside the RDRAM
// allocation, where ordering raw pointers has no specified result.
std::uintptr_t addressOf(const void* pointer) {
    return reinterpret_cast<std::uintptr_t>(pointer);
}

} // namespace

Interpreter* interpreterOf(State* state) {
    return state != nullptr ? state->setupInfo.interpreter : nullptr;
}

Interpreter::Interpreter()
    : extendedHandler(runExtendedCommand), profile(RendererEnvironment::get().profile), clock(&TimeSource::system()) {}

// The table is looked up only when the masked address pair differs from the last one, but the
// reset hook runs on every call that has a table. A failed lookup leaves currentGBI null, which
// makes runGameList stop after the loading command.
void Interpreter::loadUCodeGBI(std::uint32_t textAddress, std::uint32_t dataAddress, bool fromTask) {
    if (!fromTask) {
        state->flush();
    }
    // The mask keeps bits 3 to 23, so 0x80123456 and 0x00123450 name the same microcode.
    const std::uint32_t text = textAddress & microcodeAddressMask;
    const std::uint32_t data = dataAddress & microcodeAddressMask;
    if (text != lastTextAddress || data != lastDataAddress) {
        currentGBI = gbiManager.getGBIForUCode(state->rdram, state->rdramSize, text, data);
        if (currentGBI != nullptr) {
            state->rsp->setGBI(*currentGBI);
        }
        // The pair is remembered after a failed lookup too, so loading the same unknown microcode
        // again does not repeat the search.
        lastTextAddress = text;
        lastDataAddress = data;
        // A different microcode gets its own message if its lists have to be skipped.
        skippedListReported = false;
    }
    if (currentGBI != nullptr) {
        const GBIResetFunction hook = fromTask ? currentGBI->taskStartReset : currentGBI->loadUCodeReset;
        if (hook != nullptr) {
            hook(state);
        }
    }
}

// True when the command and `following` more after it lie whole inside the bounds. With room for
// three commands left, 3 > 2 accepts two followers and 3 > 3 refuses three. The comparison with
// readEnd comes first so that the subtraction cannot wrap.
bool Interpreter::readable(const DisplayList* command, std::uint32_t following) const {
    const std::uintptr_t begin = addressOf(command);
    return begin >= addressOf(readBegin) && begin <= addressOf(readEnd) &&
           (addressOf(readEnd) - begin) / sizeof(DisplayList) > following;
}

// For handlers that read beyond their own command. Without a walk there are no bounds to test, so
// the answer is true. When a game list fails the test it is ended here and *command becomes null,
// so the handler must return without advancing it; in an RDP list the pointer is left alone.
bool Interpreter::canReadFollowing(DisplayList** command, std::uint32_t count) {
    if (walk == Walk::None || readable(*command, count)) {
        return true;
    }
    if (walk == Walk::GameList) {
        endList(command, "a command reads past the end of RDRAM");
    }
    return false;
}

void Interpreter::endList(DisplayList** command, const char* reason) {
    std::fprintf(stderr, "[WARN] Display list 0x%08X: %s; the list ends.\n",
                 state != nullptr ? state->displayListAddress : 0, reason);
    // The flag is needed besides the null pointer because runRDPList hands its table handlers a
    // copy of the pointer, and nulling a copy would not reach the loop.
    if (walk != Walk::None) {
        endedEarly = true;
    }
    *command = nullptr;
}

// Has to follow every walk: stale bounds would make canReadFollowing judge later commands against
// the wrong memory.
void Interpreter::finishWalk() {
    walk = Walk::None;
    readBegin = nullptr;
    readEnd = nullptr;
    endedEarly = false;
    // A list that ended at a bound may leave calls behind; the next list starts at the top.
    state->returnStack.clear();
}

void Interpreter::processDisplayLists(std::uint32_t address, DisplayList* list) {
    state->displayListTimer.start();
    state->displayListAddress = address;
    state->displayListCount++;
    state->syncFramebuffersFromRDRAM();

    // The clock is read only when profiling, so a normal run pays nothing for it.
    const std::int64_t start = profile ? clock->nowNanoseconds() : 0;
    std::uint64_t commandCount = 0;
    double slowest = 0.0;
    std::uint32_t slowestWords[2] = {};
    if (list != nullptr) {
        if (currentGBI == nullptr) {
            // No table to run the list through; the task still completes for the game.
            if (!skippedListReported) {
                skippedListReported = true;
                std::fprintf(stderr,
                             "[WARN] Display list 0x%08X is skipped: no GBI for the microcode at text 0x%06X, data "
                             "0x%06X.\n",
                             address, lastTextAddress, lastDataAddress);
            }
        } else {
            runGameList(list, commandCount, slowest, slowestWords);
        }
    }

    if (profile) {
        const double total = static_cast<double>(clock->nowNanoseconds() - start) / 1000000.0;
        if (total > slowListMilliseconds) {
            std::fprintf(stderr, "[prof] Vaelo display list: %.0f ms, %llu commands, slowest %.0f ms = %08X %08X\n",
                         total, static_cast<unsigned long long>(commandCount), slowest, slowestWords[0],
                         slowestWords[1]);
        }
    }
    state->displayListTimer.end();
}

// The handler gets the address of `current`, so branches and commands of several words work by
// moving it, and the loop then adds one. A handler that jumps must therefore leave the pointer one
// command before its target.
void Interpreter::runGameList(DisplayList* list, std::uint64_t& commandCount, double& slowest,
                              std::uint32_t* slowestWords) {
    walk = Walk::GameList;
    // The bounds are all of RDRAM rather than one list, since a handler may move the walk to
    // another address.
    readBegin = state->rdram;
    readEnd = state->rdram + state->rdramSize;
    DisplayList* current = list;
    // The count includes the command about to run, so the two exits that refuse a command take it
    // off again.
    commandCount = 1;
    while (true) {
        if (!readable(current, 0)) {
            char reason[96];
            std::snprintf(reason, sizeof(reason), "the command at 0x%" PRIX64 " lies outside RDRAM",
                          static_cast<std::uint64_t>(addressOf(current) - addressOf(readBegin)));
            endList(&current, reason);
            commandCount--;
            break;
        }
        // Stops a list that branches back into itself and would otherwise never return.
        if (commandCount > commandLimit) {
            endList(&current, "more than 400000 commands");
            commandCount--;
            break;
        }
        // The words are copied before dispatch because the handler may move or null `current`,
        // while the profile below still has to name the command that ran.
        const std::uint32_t w0 = current->w0;
        const std::uint32_t w1 = current->w1;
        const std::int64_t commandStart = profile ? clock->nowNanoseconds() : 0;
        const auto op = static_cast<std::uint8_t>(w0 >> 24);
        // An extendedOpcode of 0 switches extended commands off, so opcode 0 still goes to the
        // table. An opcode without a handler is stepped over as one command.
        if (extendedOpcode != 0 && op == extendedOpcode) {
            extendedHandler(state, &current);
        } else if (const GBIFunction handler = currentGBI->table[op]) {
            handler(state, &current);
        }
        if (profile) {
            const double duration = static_cast<double>(clock->nowNanoseconds() - commandStart) / 1000000.0;
            if (duration > slowest) {
                slowest = duration;
                slowestWords[0] = w0;
                slowestWords[1] = w1;
            }
        }
        // A microcode load in the list may have found nothing to run the rest with.
        if (current == nullptr || endedEarly || currentGBI == nullptr) {
            break;
        }
        current++;
        commandCount++;
    }
    finishWalk();
}

// If the last buffer stopped inside a command, its head is in partialCommand. The first bytes here
// complete it, it runs from the held copy, and the walk starts behind those bytes.
void Interpreter::processRDPLists(std::uint32_t address, DisplayList* begin, DisplayList* end) {
    state->displayListTimer.start();
    state->displayListAddress = address;
    state->displayListCount++;
    state->syncFramebuffersFromRDRAM();
    const GBI* rdpGBI = gbiManager.getRDPGBI();
    if (begin != nullptr && end != nullptr && addressOf(begin) < addressOf(end)) {
        RDP::PartialCommand& partial = state->rdp->partialCommand;
        auto* cursor = reinterpret_cast<std::uint8_t*>(begin);
        const auto* const limit = reinterpret_cast<const std::uint8_t*>(end);
        bool complete = true;
        if (partial.bytesMissing != 0) {
            const std::uint32_t available = static_cast<std::uint32_t>(limit - cursor);
            // With 24 bytes missing and 16 available, 16 are stored, 8 stay missing and nothing
            // runs yet. With 40 available, 24 are used and the walk starts at byte 24.
            const std::uint32_t copied = std::min(partial.bytesMissing, available);
            std::memcpy(partial.bytes + partial.bytesHeld, cursor, copied);
            cursor += copied;
            if (available < partial.bytesMissing) {
                partial.bytesHeld += copied;
                partial.bytesMissing -= copied;
                complete = false;
            } else {
                auto* held = reinterpret_cast<DisplayList*>(partial.bytes);
                if (const GBIFunction handler = rdpGBI->table[held->command() & 0x3F]) {
                    handler(state, &held);
                }
                partial.bytesHeld = 0;
                partial.bytesMissing = 0;
            }
        }
        if (complete) {
            std::uint64_t commandCount = 0;
            runRDPList(reinterpret_cast<DisplayList*>(cursor), end, commandCount);
        }
    }
    state->displayListTimer.end();
}

// Unlike a game list, the step comes from the RDP's word count for the command, not from its
// handler.
void Interpreter::runRDPList(DisplayList* begin, DisplayList* end, std::uint64_t& commandCount) {
    const GBI* rdpGBI = gbiManager.getRDPGBI();
    RDP& rdp = *state->rdp;
    walk = Walk::RDPList;
    readBegin = reinterpret_cast<const std::uint8_t*>(begin);
    readEnd = reinterpret_cast<const std::uint8_t*>(end);
    DisplayList* position = begin;
    while (position != nullptr && addressOf(position) < addressOf(end)) {
        if (++commandCount > commandLimit) {
            endList(&position, "more than 400000 commands");
            break;
        }
        // Only the low six bits count, so 0xE4 and 0x24 both select 0x24.
        const auto id = static_cast<std::uint8_t>(position->command() & 0x3F);
        std::uint32_t words = 1;
        if (extendedOpcode != 0 && id == extendedOpcode) {
            // This handler gets the real position, so it can move or end the walk; `words` stays 1
            // for the step after it.
            extendedHandler(state, &position);
        } else {
            // A length of 0 would never move on: such a command is one word.
            words = std::max<std::uint32_t>(rdp.commandWordCount[id], 1);
            // Opcode 0x0C takes 4 + 8 = 12 words. With 5 left in the buffer, 5 are held and 7 stay
            // missing.
            const std::uintptr_t remaining = addressOf(end) - addressOf(position);
            if (std::uintptr_t{words} * sizeof(DisplayList) > remaining) {
                // The rest of the command comes with the next buffer.
                RDP::PartialCommand& partial = rdp.partialCommand;
                const auto held =
                    static_cast<std::uint32_t>(std::min<std::uintptr_t>(remaining, sizeof(partial.bytes)));
                std::memcpy(partial.bytes, position, held);
                partial.bytesHeld = held;
                // Held and missing bytes together never exceed partial.bytes, which keeps the
                // copies in processRDPLists inside it.
                partial.bytesMissing = static_cast<std::uint32_t>(std::min<std::uintptr_t>(words * sizeof(DisplayList),
                                                                                           sizeof(partial.bytes))) -
                                       held;
                break;
            }
            if (const GBIFunction handler = rdpGBI->table[id]) {
                // RDP handlers cannot move the walk.
                DisplayList* copy = position;
                handler(state, &copy);
            }
        }
        if (position == nullptr || endedEarly) {
            break;
        }
        position += words;
    }
    finishWalk();
}

} // namespace Vaelo
