// The debugger tab's texts and decisions.

#include "vaelo/debugger_views.h"

#include <array>
#include <cstdarg>
#include <cstdio>

#include "vaelo/color_conversions.h"
#include "vaelo/framebuffer_operation.h"
#include "vaelo/vi.h"
#include "vaelo/workload.h"

namespace Vaelo {
namespace {

// Checked as the C library's C99 vsnprintf formats (gnu_printf: on Windows mingw-w64's own, not
// the system's, which knows no "%zu").
std::string text(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

// Formatting goes through a fixed 256-byte buffer. vsnprintf always terminates it, so longer text
// is cut after 255 characters instead of overrunning.
std::string text(const char* format, ...) {
    char buffer[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    return buffer;
}

// Extracts the bits from low to high, both ends included, and shifts them down to bit 0. With word
// 0x3216, bits 8 to 9 give (0x32 & 3) = 2. The field must be narrower than 32 bits, because the
// mask shifts 1u by the field's width and a shift by 32 is undefined.
std::uint32_t bits(std::uint32_t word, std::uint32_t low, std::uint32_t high) {
    return (word >> low) & ((1u << (high - low + 1)) - 1);
}

// Components are given as floats in r, g, b, a order; packRGBA8 decides the layout of the packed
// word.
std::uint32_t packColor(float r, float g, float b, float a) {
    const std::array<float, 4> color = {r, g, b, a};
    return packRGBA8(color);
}

// The four lines of a burst register, VI_BURST's fields.
void burstLines(TextLines& lines, std::uint32_t burst) {
    // As an example, 0x03E52239 prints 57 (0x39), 34 (0x22), 5 and 62 (0x3E) from the lowest field
    // up. Both burst registers go through here, so a change to a field shows in both sections of
    // the dump.
    lines.push_back({1, text("H Sync Width: %u", bits(burst, 0, 7))});
    lines.push_back({1, text("Color Width: %u", bits(burst, 8, 15))});
    lines.push_back({1, text("V Sync Width: %u", bits(burst, 16, 19))});
    lines.push_back({1, text("Color Start: %u", bits(burst, 20, 29))});
}

} // namespace

// The table is built by the lambda on the first call and kept for the life of the program. C++
// guarantees that this initialisation runs once, even with concurrent first calls, and callers
// share the same const object by reference.
const DebuggerColors& debuggerColors() {
    static const DebuggerColors colors = [] {
        DebuggerColors made;
        made.highlight = packColor(1.0f, 0.0f, 1.0f, 0.5f);
        made.groupZero = packColor(0.25f, 0.25f, 0.25f, 0.5f);
        made.noTextureTiles = packColor(0.25f, 0.25f, 0.25f, 0.5f);
        made.noNativeSampler = packColor(0.75f, 0.25f, 0.25f, 0.5f);
        made.someNativeSamplers = packColor(0.25f, 0.25f, 0.75f, 0.5f);
        made.allNativeSamplers = packColor(0.25f, 0.75f, 0.25f, 0.5f);
        return made;
    }();
    return colors;
}

const char* projectionTypeName(std::uint32_t type) {
    switch (type) {
    case Projection::Perspective:
        return "Perspective";
    case Projection::Orthographic:
        return "Orthographic";
    case Projection::Rectangle:
        return "Rectangle";
    case Projection::Triangle:
        return "Triangle";
    default:
        return "Unknown";
    }
}

// Reasons are plain numbers from 1 to 5, so they must stay in step with the code that records
// them. Zero and anything above 5 get the fallback text.
const char* flushReasonText(std::uint32_t reason) {
    switch (reason) {
    case 1:
        return "The next framebuffer pair samples from this color image.";
    case 2:
        return "The next framebuffer pair samples from this depth image.";
    case 3:
        return "The color image was changed.";
    case 4:
        return "The depth image was changed.";
    case 5:
        return "All display lists were processed.";
    default:
        return "No valid reason provided.";
    }
}

// Each line carries an indent level: 0 for a heading or a plain register, 1 for a field under the
// heading before it. The order of the pushes is the order on screen, so a field has to follow its
// own heading.
TextLines viDumpLines(const VI& vi) {
    // Both tables have four entries and are indexed by two-bit fields of the status word, so the
    // index cannot leave the table. A status of 0x3216 picks entry 2 in both: '16_BIT' from bits 0
    // to 1 and RESAMP_ONLY from bits 8 to 9.
    static constexpr const char* pixelTypes[] = {"'BLANK'", "'RESERVED'", "'16_BIT'", "'TYPE_32_BIT'"};
    static constexpr const char* antialiasingModes[] = {"RESAMP_ALWAYS_FETCH", "RESAMP_FETCH_IF_NEEDED", "RESAMP_ONLY",
                                                        "Unknown"};
    const std::uint32_t status = vi.status;
    TextLines lines;
    lines.push_back({0, "Status:"});
    lines.push_back({1, std::string("Type: ") + pixelTypes[bits(status, 0, 1)]});
    lines.push_back({1, text("Gamma Dither Enable: %u", bits(status, 2, 2))});
    lines.push_back({1, text("Gamma Correction Enable: %u", bits(status, 3, 3))});
    lines.push_back({1, text("Divot Enable: %u", bits(status, 4, 4))});
    lines.push_back({1, text("V Bus Clock Enable: %u", bits(status, 5, 5))});
    lines.push_back({1, text("Serrate: %u", bits(status, 6, 6))});
    lines.push_back({1, text("Test Mode: %u", bits(status, 7, 7))});
    lines.push_back({1, std::string("Anti-Aliasing Mode: ") + antialiasingModes[bits(status, 8, 9)]});
    lines.push_back({1, text("Reserved: %u", bits(status, 10, 10))});
    lines.push_back({1, text("Diagnostics: %u", bits(status, 11, 11))});
    lines.push_back({1, text("Pixel Advance: %u", bits(status, 12, 15))});
    lines.push_back({1, text("Dither Filter: %u", bits(status, 16, 16))});
    lines.push_back({0, text("Origin: %u / 0x%X", vi.origin, vi.origin)});
    lines.push_back({0, text("Width: %u", vi.width)});
    lines.push_back({0, text("Intr: %u", vi.intr)});
    lines.push_back({0, text("V Current Line: %u", vi.current)});
    lines.push_back({0, "Burst:"});
    burstLines(lines, vi.burst);
    lines.push_back({0, text("V Sync: %u", vi.vSync)});
    lines.push_back({0, "H Sync:"});
    lines.push_back({1, text("H Sync: %u", bits(vi.hSync, 0, 11))});
    lines.push_back({1, text("Leap: %u", bits(vi.hSync, 16, 20))});
    lines.push_back({0, "Leap:"});
    // The A value sits in the upper half of the register and the B value in the lower half, which
    // is why the higher bits are read first.
    lines.push_back({1, text("Leap A: %u", bits(vi.leap, 16, 27))});
    lines.push_back({1, text("Leap B: %u", bits(vi.leap, 0, 11))});
    lines.push_back({0, "H Region:"});
    // Start is in the upper half and end in the lower half, ten bits each. An hStart of 0x006C02EC
    // prints a start of 108 (0x6C) and an end of 748 (0x2EC). The vertical region below is split
    // the same way.
    lines.push_back({1, text("H Start: %u", bits(vi.hStart, 16, 25))});
    lines.push_back({1, text("H End: %u", bits(vi.hStart, 0, 9))});
    lines.push_back({0, "V Region:"});
    lines.push_back({1, text("V Start: %u", bits(vi.vStart, 16, 25))});
    lines.push_back({1, text("V End: %u", bits(vi.vStart, 0, 9))});
    // V_BURST shows the fields of VI_BURST's layout.
    lines.push_back({0, "V Burst:"});
    burstLines(lines, vi.vBurst);
    lines.push_back({0, "X Transform:"});
    // Scales and offsets come from VI's own methods, so these lines show derived values and not
    // raw register fields.
    lines.push_back({1, text("X Scale: %f", vi.inverseXScale())});
    lines.push_back({1, text("X Offset: %f", vi.xOffset())});
    lines.push_back({0, "Y Transform:"});
    lines.push_back({1, text("Y Scale: %f", vi.inverseYScale())});
    lines.push_back({1, text("Y Offset: %f", vi.yOffset())});
    return lines;
}

// The operation's type decides which of its records is read; the other records are left untouched.
// A type without a case yields the single line "Unknown".
TextLines framebufferOperationLines(const FramebufferOperation& operation) {
    TextLines lines;
    switch (operation.type) {
    case FramebufferOperation::ChangeDraw: {
        const FramebufferChangeDraw& draw = operation.changeDraw;
        lines.push_back({0, "WriteChanges"});
        lines.push_back({0, text("Address: 0x%08X", draw.address)});
        // The cast makes the argument match %llu on platforms where the 64-bit integer type is
        // unsigned long.
        lines.push_back({0, text("Tile ID: %llu", static_cast<unsigned long long>(draw.changeId))});
        break;
    }
    case FramebufferOperation::RegionCopy: {
        const FramebufferRegionCopy& copy = operation.regionCopy;
        const FramebufferTileCopy& tile = copy.tileCopy;
        lines.push_back({0, "CreateTileCopy"});
        // Two addresses are printed for a copy: the one stored with the operation here, and the
        // one stored in its tile record further down.
        lines.push_back({0, text("Address (Operation): 0x%08X", copy.address)});
        lines.push_back({0, text("Tile ID: %llu", static_cast<unsigned long long>(copy.copyTargetId))});
        lines.push_back({0, text("Address (Tile): 0x%08X", tile.address)});
        lines.push_back({0, text("Left: %u", tile.left)});
        lines.push_back({0, text("Top: %u", tile.top)});
        lines.push_back({0, text("Right: %u", tile.right)});
        lines.push_back({0, text("Bottom: %u", tile.bottom)});
        lines.push_back({0, "Pixel Size: " + pixelSizeName(tile.siz)});
        lines.push_back({0, "Pixel Format: " + imageFormatName(tile.format)});
        break;
    }
    case FramebufferOperation::Reinterpretation: {
        const FramebufferReinterpretation& r = operation.reinterpretation;
        lines.push_back({0, "ReinterpretTile"});
        lines.push_back({0, text("Source Tile ID: %llu", static_cast<unsigned long long>(r.sourceId))});
        lines.push_back({0, "Source Pixel Size: " + pixelSizeName(r.sourceSiz)});
        lines.push_back({0, "Source Pixel Format: " + imageFormatName(r.sourceFormat)});
        lines.push_back({0, text("Destination Tile ID: %llu", static_cast<unsigned long long>(r.destinationId))});
        lines.push_back({0, "Destination Pixel Size: " + pixelSizeName(r.destinationSiz)});
        lines.push_back({0, "Destination Pixel Format: " + imageFormatName(r.destinationFormat)});
        lines.push_back({0, text("UL Scale S: %d", r.scaleXApplies)});
        lines.push_back({0, text("UL Scale T: %d", r.scaleYApplies)});
        // The texel offset and stride travel as two 32-bit halves each (S, then T).
        const auto offset = static_cast<std::uint64_t>(r.texelOffset);
        const auto stride = static_cast<std::uint64_t>(r.texelStride);
        // Narrowing to 32 bits keeps the low half, which is printed first. An offset of
        // 0x0000000300000002 therefore shows as "2 3". The stride is split the same way but
        // printed in hexadecimal.
        lines.push_back({0, text("Texel Shift: %u %u", static_cast<std::uint32_t>(offset),
                                 static_cast<std::uint32_t>(offset >> 32))});
        lines.push_back({0, text("Texel Mask: 0x%X 0x%X", static_cast<std::uint32_t>(stride),
                                 static_cast<std::uint32_t>(stride >> 32))});
        lines.push_back({0, text("TLUT Hash: 0x%016llx", static_cast<unsigned long long>(r.paletteHash))});
        break;
    }
    default:
        lines.push_back({0, "Unknown"});
        break;
    }
    return lines;
}

// Picks the packed overlay colour for one draw call, or 0 when neither view has a colour for it.
// The native sampler view is tested first and always returns, so it wins when both flags are set.
std::uint32_t drawCallTint(const Workload& workload, const Projection& projection, const DrawCall& call,
                           bool viewTransformGroups, bool viewNativeSamplers) {
    const DrawData& data = workload.drawData;
    const DebuggerColors& colors = debuggerColors();
    if (viewNativeSamplers) {
        const std::uint32_t count = call.rdpTileCount;
        std::uint32_t native = 0;
        for (std::uint32_t i = 0; i < count; i++) {
            // The sum is made in 64 bits so that a large start index cannot wrap round to a low,
            // valid-looking tile. A tile past the end of the array is not counted as native, yet
            // it stays in count, so such a call can never be reported as all native.
            const std::uint64_t tile = std::uint64_t{call.rdpTileIndex} + i;
            if (tile < data.rdpTiles.size() && data.rdpTiles[tile].nativeSampler != 0) {
                native++;
            }
        }
        // This test must come before the comparison below: with no tiles, native and count are
        // both 0 and the call would be shown as all native. Otherwise, 2 native tiles out of 3
        // give the "some" colour.
        if (count == 0) {
            return colors.noTextureTiles;
        }
        if (native == count) {
            return colors.allNativeSamplers;
        }
        return native > 0 ? colors.someNativeSamplers : colors.noNativeSampler;
    }
    if (!viewTransformGroups || !projection.usesTransforms()) {
        return 0;
    }
    const std::uint32_t matrix = call.minModelMatrix;
    // The lookup takes two steps, from matrix index to group index to group record. The first test
    // guards the array read in the second, so their order matters.
    if (matrix >= data.worldTransformGroups.size() || data.worldTransformGroups[matrix] >= data.matrixGroups.size()) {
        return 0;
    }
    const std::uint32_t group = data.matrixGroups[data.worldTransformGroups[matrix]].id;
    if (group == MatrixGroup::neverPairedId) {
        return colors.groupZero;
    }
    // Seeded by the matrix index or the group id, so the same one always gets the same colour.
    std::uint32_t state = group == MatrixGroup::defaultId ? matrix : group;
    // The two draws are separate statements, which fixes their order. Inside one argument list the
    // order of evaluation would be unspecified and the colours could differ between compilers.
    const float r1 = nextRandom(state);
    const float r2 = nextRandom(state);
    // Default groups get blue shades and groups with their own id get red ones. For draws between
    // 0 and 1 the main channel runs from 0.25 to 1, for example 0.25 + 0.75 * 0.5 = 0.625, and the
    // minor channel stays at or below 0.25.
    if (group == MatrixGroup::defaultId) {
        return packColor(0.0f, 0.25f * r2, 0.25f + 0.75f * r1, 0.5f);
    }
    return packColor(0.25f + 0.75f * r2, 0.25f * r1, 0.0f, 0.5f);
}

// Moves the debugger's selection to what a warning refers to. A call warning names its draw call
// directly, while load and tile warnings hold only an index, so the calls are searched for one
// whose range contains it. If none does, or the kind is unknown, the debugger is left unchanged.
void selectWarning(Debugger& debugger, const Workload& workload, const WorkloadWarning& warning) {
    constexpr std::uint32_t loadWarning = 0;
    constexpr std::uint32_t tileWarning = 1;
    constexpr std::uint32_t callWarning = 2;
    if (warning.kind == callWarning) {
        // The index is the framebuffer pair; the 64-bit value packs the projection in its upper
        // half and the call in its lower half. A value of 0x0000000200000005 selects projection 2,
        // call 5. The load and tile selections are cleared with -1.
        debugger.selectedCall = {warning.index, static_cast<std::uint32_t>(warning.value >> 32),
                                 static_cast<std::uint32_t>(warning.value)};
        debugger.selectedLoadOperation = -1;
        debugger.selectedTextureTile = -1;
        debugger.applySelection = true;
        return;
    }
    if (warning.kind != loadWarning && warning.kind != tileWarning) {
        return;
    }
    const std::uint32_t target = warning.index;
    for (std::uint32_t k = 0; k < workload.pairCount; k++) {
        const FramebufferPair& pair = workload.pairs[k];
        for (std::uint32_t p = 0; p < pair.projectionCount; p++) {
            const Projection& projection = pair.projections[p];
            for (std::uint32_t c = 0; c < projection.drawCallCount; c++) {
                const DrawCall& call = projection.drawCalls[c];
                // Start and count are widened to 64 bits so that their sum cannot wrap. The range
                // is half open: start 10 with count 4 holds 10 to 13, and a count of 0 holds
                // nothing.
                const std::uint64_t start = warning.kind == tileWarning ? call.rdpTileIndex : call.loadStart;
                const std::uint64_t count = warning.kind == tileWarning ? call.rdpTileCount : call.loadCount;
                if (target < start || target >= start + count) {
                    continue;
                }
                // A later call that holds the index wins.
                if (warning.kind == tileWarning) {
                    debugger.selectedTextureTile = static_cast<std::int32_t>(target);
                } else {
                    debugger.selectedLoadOperation = static_cast<std::int32_t>(target);
                }
                debugger.selectedCall = {k, p, c};
                debugger.applySelection = true;
            }
        }
    }
}

} // namespace Vaelo
