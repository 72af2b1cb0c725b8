/*
 * Ties the builder's output to the handler functions. run() copies the words into commands, looks
 * up each command's handler with rdpHandler, and hands that handler the State and the address of
 * the cursor, which the handler may move. State and RDP live inside the harness, so their contents
 * carry over from one run() to the next, and tests read the results through workload(), state and
 * rdp.
 */
#pragma once

// Runs RDP command lists built by the test kit's builder through the RDP handlers, the way the
// interpreter does: game lists one 8-byte command at a time (handlers may consume more), raw
// lists by the RDP's command lengths. The command tables are not involved.

#include <cstring>
#include <memory>
#include <vector>

#include "vaelo/display_list.h"
#include "vaelo/rdp.h"
#include "vaelo/rdp_commands.h"
#include "vaelo/state.h"
#include "vaelo/testing/display_list_builder.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/testing/state_harness.h"

namespace Vaelo::testing {

// The id is the low six bits of the command byte. Triangles exist only in raw lists, and the two
// texture rectangles have different handlers for raw and game lists. An id without a handler gives
// null, which run() skips.
inline GBIFunction rdpHandler(std::uint8_t id, bool raw) {
    if (id >= 0x08 && id <= 0x0F) {
        return raw ? gbiRDPTriangle : nullptr;
    }
    switch (id) {
    case 0x24:
        return raw ? gbiRDPTextureRectangle : gbiTextureRectangle;
    case 0x25:
        return raw ? gbiRDPTextureRectangleFlip : gbiTextureRectangleFlip;
    case 0x26:
    case 0x27:
    case 0x28:
        return gbiRDPSync;
    case 0x29:
        return gbiRDPFullSync;
    case 0x2A:
        return gbiSetKeyGB;
    case 0x2B:
        return gbiSetKeyR;
    case 0x2C:
        return gbiSetConvert;
    case 0x2D:
        return gbiSetScissor;
    case 0x2E:
        return gbiSetPrimDepth;
    case 0x2F:
        return gbiRDPSetOtherMode;
    case 0x30:
        return gbiLoadTLUT;
    case 0x32:
        return gbiSetTileSize;
    case 0x33:
        return gbiLoadBlock;
    case 0x34:
        return gbiLoadTile;
    case 0x35:
        return gbiSetTile;
    case 0x36:
        return gbiFillRectangle;
    case 0x37:
        return gbiSetFillColor;
    case 0x38:
        return gbiSetFogColor;
    case 0x39:
        return gbiSetBlendColor;
    case 0x3A:
        return gbiSetPrimColor;
    case 0x3B:
        return gbiSetEnvColor;
    case 0x3C:
        return gbiSetCombine;
    case 0x3D:
        return gbiRDPSetTextureImage;
    case 0x3E:
        return gbiRDPSetDepthImage;
    case 0x3F:
        return gbiRDPSetColorImage;
    default:
        return nullptr;
    }
}

class RDPFixture {
public:
    RDPFixture() : harness(std::make_unique<StateHarness>(&device)), state(*harness->state), rdp(*state.rdp) {}

    // Returns the number of commands dispatched.
    std::size_t run(const DisplayListBuilder& list, RDPNumbering numbering) {
        const std::vector<std::uint32_t>& words = list.words();
        // A DisplayList entry holds two 32-bit words, so a list of 10 words becomes 5 entries. The
        // copy stays in the member until the next run().
        commands.resize(words.size() / 2);
        std::memcpy(commands.data(), words.data(), commands.size() * sizeof(DisplayList));
        const bool raw = numbering == RDPNumbering::Raw;
        DisplayList* position = commands.data();
        DisplayList* const end = position + commands.size();
        std::size_t dispatched = 0;
        // A handler that sets the cursor to null ends the list.
        while (position != nullptr && position < end) {
            // Masking makes 0xE4 and 0x24 the same id, 0x24.
            const auto id = static_cast<std::uint8_t>(position->command() & 0x3F);
            if (const GBIFunction handler = rdpHandler(id, raw)) {
                handler(&state, &position);
                dispatched++;
            }
            // This step comes on top of any entries the handler consumed itself, and a command
            // without a handler is stepped over too.
            position += raw ? rdp.commandWordCount[id] : 1;
        }
        return dispatched;
    }

    Workload& workload() { return state.currentWorkload(); }

    // Members are initialised in this order: the harness takes the device's address, and the two
    // references point into the harness, so the order must stay.
    MockRenderDevice device;
    std::unique_ptr<StateHarness> harness;
    State& state;
    RDP& rdp;
    std::vector<DisplayList> commands;
};

} // namespace Vaelo::testing
