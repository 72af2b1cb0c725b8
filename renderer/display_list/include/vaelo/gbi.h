#pragma once

// The command table of one graphics-microcode family: the handler of every command byte, the
// hooks run when a task starts with it or a display list switches to it, and the numeric values
// the family gives the GBI constants whose numbering differs between families.

#include <array>
#include <cstdint>
#include <map>

#include "vaelo/display_list.h"

namespace Vaelo {

class State;

// The microcode family, which is also the index of its GBI in the manager.
enum class GBIUCode : std::uint32_t {
    Unsupported = 0,
    RDP = 1,
    F3D = 2,
    F3DVariant3 = 3,
    F3DVariant4 = 4,
    F3DVariant5 = 5,
    F3DEX = 6,
    F3DEX2 = 7,
    F3DZEX2 = 8,
    S2DEX = 9,
    S2DEX2 = 10,
    L3DEX2 = 11,
};

// Keys of `GBI::constants`: the GBI constants whose values differ between families.
struct GBIConstant {
    static constexpr int mtxModelView = 0;
    static constexpr int mtxProjection = 1;
    static constexpr int mtxMul = 2;
    static constexpr int mtxLoad = 3;
    static constexpr int mtxNoPush = 4;
    static constexpr int mtxPush = 5;
    static constexpr int textureEnable = 6;
    static constexpr int shadingSmooth = 7;
    static constexpr int cullFront = 8;
    static constexpr int cullBack = 9;
    static constexpr int cullBoth = 10;
};

using GBIResetFunction = void (*)(State* state);

// Reset hooks. F3D and F3DEX: the look-at directions and the fog factors the microcode starts
// with. S2DEX: the object render mode. S2DEX 2: the object render mode, the object buffer and
// the texture-load status words, and the load flag back to its reset value.
void gbiResetF3D(State* state);
void gbiResetS2DEX(State* state);
void gbiResetS2DEX2(State* state);

struct GBI {
    // Indices of `flags`, as the microcode database records them.
    static constexpr std::size_t flagLXLP = 0;
    static constexpr std::size_t flagNoN = 1;
    static constexpr std::size_t flagRej = 2;
    static constexpr std::size_t flagH = 3;

    // Unsupported (0) while the slot has not been set up.
    GBIUCode type = GBIUCode::Unsupported;
    // Run when a graphics task starts with this GBI; null: nothing to run.
    GBIResetFunction taskStartReset = nullptr;
    // Run when a display list loads this microcode in its middle.
    GBIResetFunction loadUCodeReset = nullptr;
    // Null entries skip their command.
    std::array<GBIFunction, 256> table = {};
    // The family's values of the constants keyed by `GBIConstant`; empty for the raw-RDP and
    // unsupported slots.
    std::map<int, int> constants;
    std::uint8_t flags[4] = {};
    // The microcode lights point lights by their position.
    bool pointLighting = false;

    // Installs the RDP commands every microcode passes on: command bytes 0xE4-0xFF with the RSP
    // numbering, the RDP's own ids 0x24-0x3F and the triangles 0x08-0x0F without it.
    static void setupCommonRDP(GBI& gbi, bool rspNumbering);
    // The family tables, each installed over the common RDP commands.
    static void setupF3D(GBI& gbi);
    static void setupF3DVariant3(GBI& gbi);
    static void setupF3DVariant4(GBI& gbi);
    static void setupF3DVariant5(GBI& gbi);
    static void setupF3DEX(GBI& gbi);
    static void setupF3DEX2(GBI& gbi);
    static void setupF3DZEX2(GBI& gbi);
    static void setupS2DEX(GBI& gbi);
    static void setupS2DEX2(GBI& gbi);
    static void setupL3DEX2(GBI& gbi);

    // The constant's value, or 0 when the family has none.
    int constant(int key) const {
        const auto found = constants.find(key);
        return found == constants.end() ? 0 : found->second;
    }
};

} // namespace Vaelo
