#pragma once

// The debugger's free camera: a viewpoint of the developer's own that replaces the game's
// estimated view and projection on perspective projections. The debugger owns one; each
// workload carries a copy stamped in when it is queued, which is all the renderer threads read.
//
// Matrices are the renderer's row-vector float4x4s: `inverseView` rows 0 to 2 are the camera's
// right, up and backward axes in world space and row 3 its position.

#include <cstdint>

#include "vaelo/vector_math.h"

namespace Vaelo {

struct Workload;

// A mouse position or a display size in whole pixels.
struct CursorPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;

    constexpr bool operator==(const CursorPosition&) const = default;
};

// The mouse state one camera update reads.
struct CameraMouse {
    bool middleButton = false;
    bool leftCtrl = false;
    bool leftAlt = false;
    // The cursor is over an inspector window, which takes the mouse.
    bool captured = false;
};

struct FreeCamera {
    // Radians the camera turns per drag across the whole display.
    static constexpr float turnPerDisplay = 5.0f;

    bool enabled = false;
    // The transform index the renderer applies the camera to; always 0.
    std::uint32_t targetIndex = 0;
    float4x4 view = float4x4::identity();
    float4x4 inverseView = {};
    float4x4 projection = {};
    float nearPlane = 1.0f;
    float farPlane = 1000.0f;
    // Vertical, in radians.
    float fieldOfView = 0.75f;

    // The per-frame mouse control, from ImGui's mouse and keys: while the middle button is held
    // over the game view, Left Ctrl dollies, Left Alt turns and no modifier pans, each by the
    // cursor's movement as a fraction of the display. `previous` always follows `current`.
    void update(CursorPosition& previous, CursorPosition current, CursorPosition displaySize);
    // The same with the mouse state given.
    void applyMouse(const CameraMouse& mouse, CursorPosition& previous, CursorPosition current,
                    CursorPosition displaySize);
    // Moves the camera by `offset` in its own space.
    void translate(const float4& offset);
    // Turns by `yaw` radians about the world's Y axis and by `pitch` about the camera's X axis.
    void rotate(float yaw, float pitch);
    // Places the camera at `eye`, looking at `target` with the world's Y axis up.
    void lookAt(const float4& eye, const float4& target);
    // Switches the camera on with the estimated view and projection of projection `projectionIndex`
    // of framebuffer pair `pair`, which must exist.
    void initFromProjection(const Workload& workload, std::uint32_t pair, std::uint32_t projectionIndex);

private:
    // Takes the new matrices unless either has a non-finite element (a singular view): such a
    // step is dropped and the camera keeps what it had.
    bool accept(const float4x4& newView, const float4x4& newInverseView);
};

} // namespace Vaelo
