#pragma once

// The extended display-list commands: renderer features the console's microcodes do not have,
// driven from the game's lists. A G_SPNOOP whose w0 bits 0-23 hold the magic 0x564C4F is a
// control command (w1 bits 28-31: 0 acknowledge, 1 enable, 2 disable, 3 call, 4 branch). Once
// enabled, every command whose byte equals the chosen opcode runs one of 46 operations, chosen by
// w0 bits 0-23; some take arguments from the commands after it, which they consume.

#include <cstdint>

#include "vaelo/display_list.h"

namespace Vaelo {

constexpr std::uint32_t extendedCommandMagic = 0x564C4F;

enum class ExtendedCommand : std::uint32_t {
    Noop = 0,
    Noop1,
    TextureRectangle,
    FillRectangle,
    SetViewport,
    SetScissor,
    SetRectangleAlignment,
    SetViewportAlignment,
    SetScissorAlignment,
    SetFramerateOverride,
    VertexTestZ,
    EndVertexTestZ,
    SetMatrixGroup,
    PopMatrixGroup,
    SetExtendedBit0,
    SetExtendedBits1To2,
    SetExtendedBit3,
    ForceBranch,
    SetRenderToRAM,
    EditMatrixGroups,
    VerticesWithVelocity,
    PushViewport,
    PopViewport,
    PushScissor,
    PopScissor,
    PushOtherMode,
    PopOtherMode,
    PushCombine,
    PopCombine,
    PushProjectionMatrix,
    PopProjectionMatrix,
    PushEnvColor,
    PopEnvColor,
    PushBlendColor,
    PopBlendColor,
    PushFogColor,
    PopFogColor,
    PushFillColor,
    PopFillColor,
    PushPrimColor,
    PopPrimColor,
    PushGeometryMode,
    PopGeometryMode,
    SetScale,
    SetDirectAddressing,
    SetNearClipping,
    Count,
};

// Sub-commands of the control command.
enum class ExtendedControl : std::uint32_t {
    Acknowledge = 0,
    Enable = 1,
    Disable = 2,
    Call = 3,
    Branch = 4,
};

// Fills the operations' table; idempotent.
void initExtendedCommandTable();
// The interpreter's extended handler: runs the operation the command selects (indices above
// 45 do nothing).
void runExtendedCommand(State* state, DisplayList** command);
// The control command of a G_SPNOOP that carries the magic.
void runExtendedControl(State* state, DisplayList** command);

} // namespace Vaelo
